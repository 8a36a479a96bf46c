#pragma once
// One invoice of a PAD file and its conversion into records of the QVL 1.1 layouts: the head
// records 0200, 0201, 0250 and 0300, the service lines with the 6a and Ost reductions applied,
// a time line after each service that carries a time, the text records as they are and the
// recomputed totals. The conversion also gives the invoice amount.

#include "model/CRechnung.h"
#include "model/CSatz.h"
#include "qvl_pad/PADSatz.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CPADDatei;
struct COstabschlagTabelle;

class PADRechnung : public CRechnung {
public:
    // The largest amount a converted amount field of eight digits holds, in cents.
    static constexpr std::int64_t kMaxBetrag = 99999999;

    PADRechnung(std::int32_t index, std::int32_t nummer, std::int32_t ersterSatz, std::string sysRechNr,
                CSatzPosition saetze, std::int32_t waehrung, CPADDatei* datei,
                COstabschlagTabelle* ostTabelle, double prozent6a);
    ~PADRechnung() override;

    // Builds the converted records and the amounts m_betrag, m_betrag2, m_betrag3 and m_betrag5.
    // Raises CQuzException: 34 for an unknown invoice currency, -1 for a currency other than the
    // file's, an invoice without 0200 or 0300 record, unvalued services, a percentage outside
    // [0, 100) and an amount too wide for its field. What was converted up to then stays.
    void ConvertToQVLSaetze();
    // The conversion's amounts and every one of its checks, without keeping the converted records:
    // the load runs this, and the records are built when they are first asked for.
    void BerechneBetraege();

    // The amounts a conversion leaves (whole or up to the check that failed), so that a load
    // converts on an invoice of its own and takes them over when the whole load got that far.
    struct Betraege {
        std::int64_t summeA = 0, summeB = 0, summeC = 0;
        std::int32_t betrag = 0, betrag2 = 0, betrag3 = 0, betrag5 = 0;
    };
    Betraege GetBetraege() const;
    void SetzeBetraege(const Betraege& b);

    // Converted record i, or null; the conversion runs on first use.
    CSatz* GetQVLSatz(int i) const;
    // The first converted record of a type number (700 for 0700), or null.
    CSatz* FindQVLSatz(int satzart) const;
    std::int32_t GetQVLAnzahl() const;

    // True for "EUR", false for "DEM" and "DM" (trimmed, any case); raises 34 for anything else.
    static bool CheckWaehrung(std::string_view waehrung);
    // Appends the time line of a service and empties both texts.
    void AddUhrzeitSatz(std::string& zeit, std::string& datum);

    // Cuts a name at commas into at most three trimmed parts; empty pieces are skipped.
    static void SplitNamen(std::string_view text, std::string& teil1, std::string& teil2, std::string& teil3);
    // Splits a text at its first run of digits: the prefix before it (without leading white space
    // and trailing blanks and hyphens), the number of the run's last five digits, and the trimmed
    // rest after the run. A text without digits is all rest.
    static void SplitNummer(std::string_view text, std::string& prefix, int& nummer, std::string& rest);
    // The amount reduced by p percent, rounded half up (see the free function).
    static std::int64_t ApplyMinderung(std::int64_t betrag, double prozent);

    bool m_6a = false;                  // marked for the 6a reduction by the file's load
    std::int64_t m_summeA = 0;          // reduced 0700 field-6 amounts
    std::int64_t m_summeB = 0;          // reduced 0700 field-10 amounts
    std::int64_t m_summeC = 0;          // 0700 field-12 amounts
    COstabschlagTabelle* m_pOstTabelle; // not owned
    double m_prozent6a;                 // percentage of the 6a reduction

private:
    CPADDatei& Datei() const;
    // The conversion; mitSaetzen false only counts the converted records it would build.
    void Umsetzen(bool mitSaetzen);
    // The converted records, built once when first asked for.
    void Umgesetzt() const;
    void Anhaengen(int satzart, std::string_view body);
    // A service line: ostGruppe tells whether the invoice's group key may exempt its code from
    // the Ost reduction.
    void Leistung(const PADSatzText& x, bool ostGruppe, std::string& zeit, std::string& datum, int position);
    void Summen(const PADSatzText& x);

    std::vector<std::unique_ptr<CSatz>> m_qvlSaetze; // converted records in the order built
    bool m_mitSaetzen = true;                        // the conversion running keeps its records
    bool m_umgesetzt = false;                        // m_qvlSaetze holds the whole conversion
    std::int32_t m_qvlAnzahl = 0;                    // converted records of the conversion running
};
