/*
 * Holds named groups of allowed value ranges and judges values against them. Loading empties the
 * table, reads the group names from the settings and parses the text of each into a group, which
 * enters the table only when the whole text is accepted. Lookups walk the used slots in order, and
 * codes are trimmed both when stored and when sought. A code without an entry passes the plain
 * check, while the graded check reports it with a class of its own.
 */
#include "model/CZiffernChecks.h"

#include "app/CClientApp.h"
#include "platform/number.h"
#include "platform/text.h"

#include <vector>

using platform::split_text;
using platform::trim_space;

CZiffernGruppe::~CZiffernGruppe() = default;

void CZiffernGruppe::Clear() {
    m_name.clear();
    m_anzahl = 0;
    m_eintraege.fill(Eintrag{});
}

bool CZiffernGruppe::Parse(std::string_view ranges) {
    // Entries of an earlier text or of a refused one must never count for this one.
    m_anzahl = 0;
    m_eintraege.fill(Eintrag{});
    for (std::string_view teil : split_text(ranges, ';')) {
        std::size_t gleich = teil.find('=');
        if (gleich == std::string_view::npos)
            continue;
        // For "0101=100-200" the '=' is at 4 and the '-' at 8: min is read from "100-200" and
        // stops at the dash, max from "200".
        std::size_t strich = teil.find('-');
        if (strich == std::string_view::npos) {
            m_anzahl = 0;
            m_eintraege.fill(Eintrag{});
            return false;
        }
        int min = platform::atoi_c(teil.substr(gleich + 1));
        int max = platform::atoi_c(teil.substr(strich + 1));
        // The result is not used: entries beyond the thirtieth are dropped and the text still
        // counts as accepted.
        Add(teil.substr(0, gleich), min, max);
    }
    return true;
}

bool CZiffernGruppe::Add(std::string_view code, int min, int max) {
    if (m_anzahl >= kMaxEintraege)
        return false;
    m_eintraege[m_anzahl] = Eintrag{std::string(trim_space(code)), min, max};
    ++m_anzahl;
    return true;
}

const CZiffernGruppe::Eintrag* CZiffernGruppe::Find(std::string_view code) const {
    code = trim_space(code);
    // Add does not look for duplicates, so the first entry of a code decides.
    for (int i = 0; i < m_anzahl; ++i)
        if (m_eintraege[i].code == code)
            return &m_eintraege[i];
    return nullptr;
}

bool CZiffernGruppe::Check(std::string_view code, int value) const {
    const Eintrag* e = Find(code);
    return !e || (e->min <= value && value <= e->max);
}

int CZiffernGruppe::CheckMinderung(std::string_view code, int value, double percent, int year) const {
    const Eintrag* e = Find(code);
    if (!e)
        return 2;
    // The full range is tested before the reduced one. With 100-200 and 10 percent the reduced
    // range is 90-180: 95 gives 1, 185 gives 0 and 85 gives 3.
    if (year < 2007) {
        if (e->min <= value && value <= e->max)
            return 0;
        double faktor = 1.0 - percent * 0.01;
        double wert = value;
        if (faktor * e->min <= wert && wert <= faktor * e->max)
            return 1;
        return 3;
    }
    // From 2007 on the percentage plays no part; the classes tell only in, below or above.
    if (e->min <= value && value <= e->max)
        return 4;
    return value < e->min ? 5 : 3;
}

CZiffernChecks::~CZiffernChecks() = default;

bool CZiffernChecks::AddGruppe(std::string_view name, std::string_view ranges) {
    // Parsed into a local group, so a refused text cannot damage the group it was meant to
    // replace.
    CZiffernGruppe neu;
    if (!neu.Parse(ranges))
        return false;
    neu.m_name = std::string(name);
    // Loading the settings again must update a group, not stack a stale copy in front of it.
    if (CZiffernGruppe* alt = FindGruppe(name)) {
        *alt = std::move(neu);
        return true;
    }
    // Checked after the search for the name, so a full table still takes new ranges for a known
    // group.
    if (m_anzahl >= kMaxGruppen)
        return false;
    m_gruppen[m_anzahl] = std::move(neu);
    ++m_anzahl;
    return true;
}

CZiffernGruppe* CZiffernChecks::FindGruppe(std::string_view name) {
    for (int i = 0; i < m_anzahl; ++i)
        if (m_gruppen[i].m_name == name)
            return &m_gruppen[i];
    return nullptr;
}

const CZiffernGruppe* CZiffernChecks::FindGruppe(std::string_view name) const {
    // Casting const away is harmless here, since the other overload only reads the table.
    return const_cast<CZiffernChecks*>(this)->FindGruppe(name);
}

void CZiffernChecks::Clear() {
    // Runs over all slots, not just the used ones. Pointers handed out by FindGruppe still point
    // into the array but then show an emptied group.
    for (auto& g : m_gruppen)
        g.Clear();
    m_anzahl = 0;
}

int CZiffernChecks::LoadFromProfile(const CClientApp& app) {
    Clear();
    int refused = 0;
    const std::string checks = app.ReadProfileString("Ziffern", "Checks");
    for (std::string_view name : split_text(checks, ';')) {
        if (name.empty())
            continue;
        std::string ranges = app.ReadProfileString("Ziffern", name);
        // A name without a value is passed over and not counted; a group that finds the table full
        // counts as refused, like one with a bad text.
        if (!ranges.empty() && !AddGruppe(name, ranges))
            ++refused;
    }
    return refused;
}

CZiffernChecks& GetZiffernChecks() {
    // Built at the first call and shared by all callers, so a load through one reference shows
    // through the others.
    static CZiffernChecks table;
    return table;
}
