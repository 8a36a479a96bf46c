/*
 * Keeps a capped list of attachment pointers for an invoice and sorts its lab costs into external
 * and own. ClassifyLaborkosten walks the invoice's records through m_pDatei, looks at up to four
 * service groups in each and lets MatchLaborKeyword decide the category from the text. The two
 * halves share no state.
 */
#include "dds/DDSrzRechnung.h"

#include "model/CAbrechnungsDatei.h"
#include "model/CQuzException.h"
#include "platform/codepage.h"
#include "platform/number.h"
#include "platform/text.h"

#include <fmt/printf.h>

DDSrzRechnung::DDSrzRechnung(std::int32_t index, std::int32_t nummer, std::int32_t ersterSatz,
                             std::string sysRechNr, std::int32_t kennzWert, CSatzPosition saetze,
                             std::int32_t waehrung, CAbrechnungsDatei* datei, std::string_view text)
    : CRechnung(index, nummer, ersterSatz, std::move(sysRechNr), kennzWert, saetze, waehrung, datei, text) {}

int DDSrzRechnung::AddAnlage(CAnlage* anlage) {
    // The count doubles as the next free index, so this check must come before the write: with 25
    // entries the next slot would be index 25, one past the array.
    if (m_anzahlAnlagen >= kMaxAnlagen)
        THROW_QUZ(-1, fmt::sprintf("Rechnung %s enthält mehr als %d Anlagen!",
                                   platform::cp1252_to_utf8(platform::trim_space(m_sysRechNr)), kMaxAnlagen));
    m_pAnlagen[static_cast<std::size_t>(m_anzahlAnlagen)] = anlage;
    return ++m_anzahlAnlagen;
}

void DDSrzRechnung::ResetAnlagen() {
    // Old pointers stay in m_pAnlagen until overwritten, so readers must stop at m_anzahlAnlagen.
    m_anzahlAnlagen = 0;
}

bool DDSrzRechnung::MatchLaborKeyword(std::string_view text, char& kategorie,
                                      const std::vector<std::string>& fremd,
                                      const std::vector<std::string>& eigen) {
    // Only the text is normalised, not the keywords: "Dental-Labor" becomes "dentallabor", and a
    // keyword containing a capital or a hyphen can't match.
    std::string t;
    t.reserve(text.size());
    for (char c : text) {
        if (c == ' ' || c == '.' || c == '-' || c == '/')
            continue;
        t += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    bool treffer = false;
    if (kategorie == 'F' || kategorie == 'A') {
        for (const std::string& k : fremd) {
            if (t.find(k) != std::string::npos) {
                kategorie = 'F';
                treffer = true;
            }
        }
    }
    // An external hit has already turned 'A' into 'F', which skips this block and lets the
    // external list win.
    if (kategorie == 'E' || kategorie == 'A') {
        for (const std::string& k : eigen) {
            if (t.find(k) != std::string::npos) {
                kategorie = 'E';
                treffer = true;
            }
        }
    }
    return treffer;
}

std::vector<LabItem> DDSrzRechnung::ClassifyLaborkosten(char kategorie, const std::vector<std::string>& fremd,
                                                        const std::vector<std::string>& eigen) const {
    std::vector<LabItem> items;
    if (!m_pDatei)
        return items;
    for (int r = 0; r < m_anzahlSaetze; ++r) {
        CSatz* satz = m_pDatei->GetSatz(m_ersterSatz + r);
        if (!satz || satz->m_markiert || (satz->m_satzart != 500 && satz->m_satzart != 510))
            continue;
        // Groups lie five fields apart, so group 1 of a 0500 record has its text in field 5,
        // amount in 7 and marker in 8.
        for (int g = 0; g < 4; ++g) {
            // A fresh copy per group, because a hit overwrites it: an 'F' from group 0 would
            // otherwise bar group 1 from the own-lab keywords.
            char c = kategorie;
            if (satz->GetFeld(5 * g + 3) == "-")
                continue;
            if (!MatchLaborKeyword(satz->GetFeld(5 * g), c, fremd, eigen))
                continue;
            std::int32_t betrag = platform::atoi_c(satz->GetFeld(5 * g + 2));
            if (betrag != 0)
                items.push_back({betrag, c});
        }
    }
    return items;
}
