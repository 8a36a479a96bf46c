#pragma once
// A QVL billing file: 128-byte records without line ends, a header record 0000 first, a control
// record 0990 last and the invoices between them. The constructor checks the header and control
// records; LoadAll builds the records and invoices, checks the structure and the service values
// and applies the 6a and Ost fee reductions where the invoices ask for them.

#include "qvl_pad/QVLrzSatz.h"
#include "qvl_pad/Record128File.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CZiffernGruppe;

// The header of the record read last.
using QVLSatzKopf = Record128Header;

class QVLrzDatei : public Record128File {
public:
    static constexpr std::int32_t kSatzLaenge = 128;
    static constexpr std::int32_t kKopfLaenge = 15;
    static constexpr std::int32_t kNutzLaenge = 113;
    // An invoice amount above this many cents is refused.
    static constexpr std::int32_t kMaxRechnungsbetrag = 100000000;

    // Opens the file and, unless noPrepare is set, checks its control and header records and
    // makes the empty record and invoice tables. Raises CQuzException (-1 when the file cannot
    // be opened; the codes of PrepareFile). The constructor calls no virtual operation.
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
    // Builds the invoices once (false on a loaded file, changing nothing); a record's object is
    // made from the file when it is asked for, with the body the reductions gave it. Raises
    // CQuzException on a structural fault; a field read on a 0390 record raises the record
    // engine's CSatzLayoutException. What was built up to a failure stays in the tables.
    bool LoadAll() override;
    // Statistics text of the fee reductions of a loaded file and its classification 0 to 4.
    int GetMinderungsStatistik(CZiffernChecks* groups, std::string& out,
                               COstabschlagTabelle* reductions) override;
    const char* GetSollSchnittstelle() override; // "[]"
    const char* GetSollVersion() override;       // none: raises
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

    QVLSatzKopf K;                  // header of the record read last
    std::string m_kennz6a = "I";    // 0300 field 14 of the latest 0300 record
    std::string OSTMIND_FLAG = "I"; // 0300 field 15; equal in all invoices

protected:
    std::unique_ptr<CSatz> ErzeugeSatz(std::size_t s, std::int32_t satzart, bool markiert) override;
    std::vector<CSatzLayout> AktuelleLayouts() const override;

private:
    struct LoadState;
    struct Schritte;
    struct Rechnung;
    struct Sicht;
    // What the reductions of an invoice start from: the state the records before it left.
    struct Kontext {
        std::string kennz6a, ostmind, schluessel, prozent6aText;
        std::int32_t prozent6aSatz = -1;
    };
    void Grundwerte();
    int Vorbereiten();
    const char* LeseSatz(int i);
    const char* LeseSatz(int i, QVLSatzKopf& kopf);
    // The ranges of the n data records with the state each starts from (the pass over the types).
    std::vector<LoadState> PlaneTeile(std::int32_t n);
    // Reads what the records before a range leave, where the pass over the types found them.
    void StarteLauf(LoadState& st);
    // The 128 characters of file record i converted, without the header check; raises 34 when short.
    const char* LeseKopie(std::int64_t i) { return ReadCopy(i); }
    void LoadSatz(LoadState& st, int s);
    void Lade0300(LoadState& st, Sicht& x);
    // The values a 0300 record leaves for the records after it; with pruefen its Ost flag must
    // agree with the file's.
    void Werte0300(LoadState& st, Sicht& x, bool pruefen);
    // The reductions of a service line and of the totals: false when the body stays as read,
    // else true with the rebuilt body in neu (a service line's only when neu is given).
    bool LadeLeistung(LoadState& st, Sicht& x, std::string* neu);
    // Whether the load's field check of service line x is settled without its rebuilt body.
    static bool LeistungGeprueft(LoadState& st, const Sicht& x);
    bool LadeSummen(LoadState& st, Sicht& x, int s, std::string& neu);
    static bool IsMindernd(const LoadState& st);
    // Makes the objects of the invoice that holds data record s again, with the bodies the
    // reductions gave them; false when s lies in no invoice.
    bool ErzeugeRechnungsSaetze(std::size_t s);
    // The field as a number for arithmetic; raises -1 naming record, field and content otherwise.
    std::int64_t Zahl(Sicht& satz, int feld) const;
    // The number of field feld of satz, read as wert.
    static std::int64_t Zahl(const Sicht& satz, int feld, std::string_view wert);
    std::int64_t Zahl(const CSatz& satz, int feld) const;
    // Field feld of satz, read as wert, signed by its sign field vorzeichen.
    static std::int64_t Vorzeichen(const Sicht& satz, std::string_view vorzeichen, int feld,
                                   std::string_view wert);
    bool SummeRechnungen(std::int64_t& summe);

    bool m_umgeschrieben = false; // the load rebuilt a body
};
