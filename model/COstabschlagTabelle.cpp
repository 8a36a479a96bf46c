/*
 * Turns a settings text into dated percentages and finds the one that applies to a given date.
 * Parse hands its parts to Add, and Lookup scans the stored entries in table order without sorting
 * them.
 */
#include "model/COstabschlagTabelle.h"

#include "platform/number.h"

#include <cstring>

void COstabschlagTabelle::Clear() {
    m_anzahl = 0;
    m_positiv = false;
}

void COstabschlagTabelle::Parse(std::string_view text) {
    // Only the count restarts. m_positiv keeps its value until Clear, so it may stem from an
    // earlier text.
    m_anzahl = 0;
    while (!text.empty()) {
        std::size_t end = text.find(';');
        std::string_view part = text.substr(0, end);
        std::size_t eq = part.find('=');
        if (eq != std::string_view::npos)
            Add(part.substr(0, eq), platform::atof_c(part.substr(eq + 1)));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
}

bool COstabschlagTabelle::Add(std::string_view key, double percent) {
    if (m_anzahl >= kMaxEintraege)
        return false;
    Eintrag& e = m_eintraege[m_anzahl];
    // Nine zeroed bytes and at most eight copied ones keep the terminator that Lookup's strlen
    // needs.
    std::memset(e.key, 0, sizeof e.key);
    std::size_t n = key.size() < 8 ? key.size() : 8;
    std::memcpy(e.key, key.data(), n);
    e.prozent = percent;
    ++m_anzahl;
    if (percent > 0)
        m_positiv = true;
    return true;
}

double COstabschlagTabelle::Lookup(std::string_view date) const {
    std::string_view datum = date.substr(0, 8);
    double result = 0.0;
    for (int i = 0; i < m_anzahl; ++i) {
        std::string_view key(m_eintraege[i].key, std::strlen(m_eintraege[i].key));
        // Keys written YYYYMMDD sort as text in date order.
        if (key.compare("00000000") > 0 && key.compare(datum) < 0)
            result = m_eintraege[i].prozent;
    }
    return result;
}
