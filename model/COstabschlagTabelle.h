#pragma once
// Date-keyed table of reduction percentages ("YYYYMMDD=percent;...").

#include <cstdint>
#include <string_view>

struct COstabschlagTabelle {
    static constexpr int kMaxEintraege = 20;

    struct Eintrag {
        char key[9];    // date YYYYMMDD, zero-terminated
        double prozent; // percentage in force after that date
    };

    std::int32_t m_anzahl = 0;
    Eintrag m_eintraege[kMaxEintraege] = {};
    bool m_positiv = false; // some entry has a percentage above 0

    // No entries, nothing positive.
    void Clear();
    // Replaces the entries by those of a settings text; parts without '=' are skipped.
    void Parse(std::string_view text);
    // Appends an entry (first 8 characters of the key); false when the table is full.
    bool Add(std::string_view key, double percent);
    // Percentage of the last entry in table order whose date lies after "00000000" and before the given date.
    double Lookup(std::string_view date) const;
};
