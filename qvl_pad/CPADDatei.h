#pragma once
// A PAD billing file: 128-byte records, back to back or each followed by a line end (130 bytes),
// a header record 0000 first, a control record 0990 last and the invoices between them. The
// constructor checks the header and control records and counts the invoices; LoadAll builds the
// records, groups them into invoices, checks the structure and the service values, and converts
// every invoice into QVL-layout records with the fee reductions applied.

#include "qvl_pad/PADRechnung.h"
#include "qvl_pad/PADSatz.h"
#include "qvl_pad/Record128File.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct COstabschlagTabelle;

// The header of the record read last.
using PADSatzKopf = Record128Header;

class CPADDatei : public Record128File {
public:
    static constexpr std::int32_t kSatzLaenge = 128;
    static constexpr std::int32_t kKopfLaenge = 15;
    static constexpr std::int32_t kNutzLaenge = 113;

    // Opens the file and, unless noPrepare is set, checks its header and control records, counts
    // its invoices and makes the empty record and invoice tables. zeilenende: records of 130
    // bytes. Raises CQuzException (-1 when the file cannot be opened; the codes of PrepareFile);
    // nothing it made is left behind then. The constructor calls no virtual operation.
    CPADDatei(const std::string& path, std::int32_t waehrungPflicht, bool euroDefault, bool zeilenende,
              COstabschlagTabelle* ostTabelle, double prozent6a, std::int32_t strict, std::int32_t noPrepare);
    ~CPADDatei() override;

    std::string GetFormatName() override; // "PAD"
    bool IsVersionSupported() override;   // true
    // Field check of every data record; needs a completed LoadAll. Raises -77 with raise set.
    bool CheckAll(bool raise) override;
    bool CheckGesamtbetrag(std::int32_t& sum) override; // true, nothing checked
    // Builds records and invoices and converts the invoices, once (false on a loaded file).
    // Raises CQuzException on a structural fault or a failed conversion; what was built up to
    // then stays in the tables.
    bool LoadAll() override;
    // Statistics text of the fee reductions of a loaded file and its classification 0 to 4.
    int GetMinderungsStatistik(CZiffernChecks* groups, std::string& out,
                               COstabschlagTabelle* reductions) override;
    const char* GetSollSchnittstelle() override; // "[]"
    const char* GetSollVersion() override;       // none: raises
    // Invoice i as the PAD invoice it is, or null.
    PADRechnung* GetPADRechnung(int i);
    void InitMembers() override;
    // Length check, header record, control record and the record-count check; returns 1.
    int PrepareFile() override;
    // The 128 characters of file record i after the header check and the character
    // conversion; null for i outside the file. The text lives until the next ReadSatz of this
    // file. Raises 34 on a short record or a zero byte, 23 on a bad header.
    const char* ReadSatz(int i) override;
    // SHA-1 of every byte after the header record into m_hash. Raises 34 on a short record.
    void CalcHash() override;

    // Data record s (0-based) as its type and body, without an object (an object's body when one
    // was made); false when the load did not take it. Raises 34 when it can no longer be read.
    // The body is viewed where it stays while an invoice is converted (the object, the records
    // the load's range keeps), else copied into satz.
    bool LeseSatzText(std::size_t s, PADSatzText& satz);
    // The first record of a type number among the invoice's records, as LeseSatzText reads it.
    bool FindeSatzText(const CRechnung& rechnung, int satzart, PADSatzText& satz);

    // Sets the layouts of the 14 record types for the version; true.
    static bool SetSatzLayouts(std::string_view version, bool strict);
    // Reads the header record: customer number, version, layouts, texts, creation date and
    // currency. stapelNr receives -1.
    std::unique_ptr<PADSatz0000> ParseKopfsatz(const char* text, std::int32_t& stapelNr);
    // Reads the control record; satzAnzahl receives the declared record count.
    std::unique_ptr<PADSatz0990> ParseKontrollsatz(const char* text, std::int32_t& satzAnzahl);
    // Counts the 0200 records among the data records into m_rechnungen.
    void CountRechnungen();

    bool m_zeilenende = false;                    // records of 130 bytes
    bool m_erweitert = false;                     // the version asks for the extended form
    std::int32_t m_anzahl6a = 0;                  // invoices marked for the 6a reduction
    COstabschlagTabelle* m_pOstTabelle = nullptr; // not owned
    double m_prozent6a = 0.0;
    PADSatzKopf K;
    // The class of each data record as the count read it, for the load's pass over the types;
    // emptied by the load.
    std::vector<std::uint8_t, OhneVorbelegung<std::uint8_t>> m_klassen;

protected:
    std::unique_ptr<CSatz> ErzeugeSatz(std::size_t s, std::int32_t satzart, bool markiert) override;
    std::vector<CSatzLayout> AktuelleLayouts() const override;

private:
    struct LoadState;
    struct Schritte;
    void Grundwerte();
    int Vorbereiten();
    const char* LeseSatz(int i);
    // The record after the header check into kopf, in the file's character set converted unless
    // umwandeln is false (the count reads the headers only).
    const char* LeseSatz(int i, PADSatzKopf& kopf, bool umwandeln = true);
    // The ranges of the n data records with the state each starts from (the pass over the types).
    std::vector<LoadState> PlaneTeile(std::int32_t n);
    // Reads what the records before a range leave, where the pass over the types found them.
    void StarteLauf(LoadState& st);
    void LoadSatz(LoadState& st, int i);
    // Converts invoice r of a range, its records complete with anzahl records, for its amounts
    // and checks, into the range's conversions.
    void Umsetzen(LoadState& st, const PADRechnung& r, std::int32_t anzahl);
    // The 128 bytes of file record i in the file's character set converted, without the header
    // check; raises 34 when the record is short.
    const char* LeseKopie(std::int64_t i) { return ReadCopy(i); }
    // Data record s as the calling thread's range read it for the invoice it converts, else null.
    const char* GelesenerSatz(std::size_t s) const;
};
