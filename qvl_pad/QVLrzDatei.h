#pragma once
// A QVL billing file: 128-byte records without line ends, a header record 0000 first, a control
// record 0990 last and the invoices between them. The constructor checks the header and control
// records; LoadAll builds the records and invoices, checks the structure and the service values
// and applies the 6a and Ost fee reductions where the invoices ask for them.

#include "model/CAbrechnungsDatei.h"
#include "model/CRechnung.h"
#include "model/CSatz.h"
#include "qvl_pad/QVLrzSatz.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CZiffernGruppe;

// The header of the record read last.
struct QVLSatzKopf {
    std::int32_t kndnr = -1;   // customer number, characters 0 to 5
    std::string sysRechNr;     // system invoice number, characters 6 to 11
    std::int32_t satzart = -1; // type number, characters 12 to 14 (700 for 0700)
};

class QVLrzDatei : public CAbrechnungsDatei {
public:
    static constexpr std::int32_t kSatzLaenge = 128;
    static constexpr std::int32_t kKopfLaenge = 15;
    static constexpr std::int32_t kNutzLaenge = 113;
    // An invoice amount above this many cents is refused.
    static constexpr std::int32_t kMaxRechnungsbetrag = 100000000;

    // Opens the file and, unless noPrepare is set, checks its control and header records and
    // makes the empty record and invoice tables. Raises CQuzException (-1 when the file cannot
    // be opened; the codes of PrepareFile).
    QVLrzDatei(const std::string& path, std::int32_t waehrungPflicht, bool euroDefault, std::int32_t strict,
               std::int32_t noPrepare);
    ~QVLrzDatei() override;

    std::string GetFormatName() override; // "QVL"
    bool IsVersionSupported() override;   // true
    // Field check of every data record, then the total check. Needs a completed LoadAll. Raises
    // -77 on a field (with raise set) and -105 on a wrong total.
    bool CheckAll(bool raise) override;
    // Sum of the invoice amounts against the declared total; sum -1 and false when an invoice
    // amount exceeds 100000000 cents or the sum leaves the 32-bit range.
    bool CheckGesamtbetrag(std::int32_t& sum) override;
    // Builds records and invoices once (false on a loaded file, changing nothing). Raises
    // CQuzException on a structural fault; a field read on a 0390 record raises the record
    // engine's CSatzLayoutException. What was built up to a failure stays in the tables.
    bool LoadAll() override;
    // Statistics text of the fee reductions of a loaded file and its classification 0 to 4.
    int GetMinderungsStatistik(CZiffernChecks* groups, std::string& out,
                               COstabschlagTabelle* reductions) override;
    int GetKundenNr() override;
    int GetStapelNr() override;
    std::string GetVertragsNr() override;          // "%06d" of the customer number
    std::string GetStapelNrText() override;        // "%d" of the batch number
    std::string GetRechnungsAnzahlText() override; // "%d" of the declared invoice count
    const char* GetSollSchnittstelle() override;   // "[]"
    const char* GetSollVersion() override;         // none: raises
    const std::string* GetSchnittstelle() override;
    const std::string* GetKennung1() override;    // header record field 1
    const std::string* GetKennung2() override;    // control record field 1, trimmed
    const std::string* GetZeichensatz() override; // control record field 2
    const std::string* GetDatumText() override;   // creation date YYYYMMDD
    const std::string* GetVersandName() override; // "MA<customer>.<batch mod 1000>"
    CRechnung* GetRechnung(int i) override;       // invoice i below the declared count, else null
    // Data record i for 0 <= i < m_saetze - 2; raises -1 for any other index.
    CSatz* GetSatz(int i) override;
    void InitMembers() override;
    // Length check, control record, header record and the record-count check; returns 1.
    int PrepareFile() override;
    // The 128 characters of file record i after the header check and the character
    // conversion; null for i outside the file. The text lives until the next ReadSatz of this
    // file. Raises 34 on a short record or a zero byte, 23 on a bad header.
    const char* ReadSatz(int i) override;

    // Sets the record layouts of a version for every QVL record of the process; true. Raises -10
    // for a version below 1.0, or above 1.3 when strict is set (the layouts stay as they were).
    static bool SetSatzLayouts(std::string_view version, bool strict);

    // Reads the control record: version, layouts, invoice count, total and character set.
    // satzAnzahl receives the declared record count.
    std::unique_ptr<QVLrzSatz0990> ParseKontrollsatz(const char* text, std::int32_t& satzAnzahl);
    // Reads the header record: customer number, header text, creation date, batch number,
    // currency and send name. stapelNr receives the batch number.
    std::unique_ptr<QVLrzSatz0000> ParseKopfsatz(const char* text, std::int32_t& stapelNr);

    CSatzTabelle m_satzTabelle;         // data record i at entry i
    CRechnungTabelle m_rechnungTabelle; // invoices in file order
    std::int32_t m_kndnr = -1;          // the file's customer number
    std::int32_t m_stapelNr = -1;       // header record field 4
    std::string m_kennung1;             // header record field 1
    std::string m_kennung2;             // control record field 1, trimmed
    std::string m_zeichensatz;          // character-set code of the control record
    std::string m_datum;                // creation date YYYYMMDD
    std::string m_versandName;          // send name
    QVLSatzKopf K;                      // header of the record read last
    std::string m_kennz6a = "I";        // 0300 field 14 of the latest 0300 record
    std::string OSTMIND_FLAG = "I";     // 0300 field 15; equal in all invoices
    std::string m_schnittstelle = "00";

private:
    struct LoadState;
    void LoadSatz(LoadState& st, int s);
    void LadeLeistung(LoadState& st, CSatz& satz);
    void LadeSummen(LoadState& st, CSatz& satz, int s);
    bool IsMindernd() const { return m_kennz6a == "M" || OSTMIND_FLAG == "M"; }
    // The field as a number for arithmetic; raises -1 naming record, field and content otherwise.
    std::int64_t Zahl(const CSatz& satz, int feld) const;
    // The field signed by its sign field.
    std::int64_t Vorzeichen(const CSatz& satz, int vorzeichenFeld, int feld) const;
    bool SummeRechnungen(std::int64_t& summe);

    std::array<char, kSatzLaenge + 1> m_satzPuffer{}; // the record ReadSatz gave last
    std::vector<char> m_lesePuffer;                   // file bytes from m_leseStart on
    std::int64_t m_leseStart = 0;
    bool m_leseEof = false; // m_lesePuffer ends where the file ends
};
