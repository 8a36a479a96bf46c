#pragma once
// One invoice of a DDS-RZ billing file: the invoice base with the attachments that belong to it
// (at most 25), and the split of its lab-cost services into external-lab and own-lab costs.

#include "dds/CAnlage.h"
#include "model/CRechnung.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One lab-cost item of an invoice.
struct LabItem {
    std::int32_t betrag = 0; // cents, never 0
    char kategorie = 0;      // 'F' external lab, 'E' own lab

    bool operator==(const LabItem&) const = default;
};

class DDSrzRechnung : public CRechnung {
public:
    static constexpr int kMaxAnlagen = 25;

    DDSrzRechnung(std::int32_t index, std::int32_t nummer, std::int32_t ersterSatz, std::string sysRechNr,
                  std::int32_t kennzWert, CSatzPosition saetze, std::int32_t waehrung,
                  CAbrechnungsDatei* datei, std::string_view text = {});

    // Appends an attachment (not owned: it belongs to the file's attachment list) and returns the
    // new count. A 26th raises CQuzException -1 and leaves the list at 25.
    int AddAnlage(CAnlage* anlage);
    // Forgets the attachments; the entries themselves are not touched.
    void ResetAnlagen();

    // One item per matched lab-cost service of the invoice's unflagged 0500 and 0510 records.
    // kategorie 'F' consults the external keywords, 'E' the own-lab ones, 'A' both (external first).
    std::vector<LabItem> ClassifyLaborkosten(char kategorie, const std::vector<std::string>& fremd,
                                             const std::vector<std::string>& eigen) const;
    // Normalises text (ASCII letters lowered; blanks, '.', '-', '/' removed) and looks for the
    // keywords as substrings; a hit sets kategorie to 'F' or 'E'.
    static bool MatchLaborKeyword(std::string_view text, char& kategorie,
                                  const std::vector<std::string>& fremd,
                                  const std::vector<std::string>& eigen);

    std::array<CAnlage*, kMaxAnlagen> m_pAnlagen{};
    std::int32_t m_anzahlAnlagen = 0;
};
