#pragma once
// The fee-code range table: named groups of allowed value ranges per fee code, from the
// settings section "Ziffern", against which the readers check the billed values.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

class CClientApp;

// One named group of at most 30 ranges.
class CZiffernGruppe {
public:
    static constexpr int kMaxEintraege = 30;

    struct Eintrag {
        std::string code; // trimmed on both sides
        std::int32_t min = 0;
        std::int32_t max = 0;
    };

    CZiffernGruppe() = default;
    CZiffernGruppe(const CZiffernGruppe&) = default;
    CZiffernGruppe& operator=(const CZiffernGruppe&) = default;
    virtual ~CZiffernGruppe();

    // Replaces the entries by the ranges "code=min-max;..." (parts without '=' skipped). Refuses a
    // part with '=' but without '-'; a refused text leaves the group without entries.
    bool Parse(std::string_view ranges);
    // Appends a range; false when the group is full.
    bool Add(std::string_view code, int min, int max);
    // True when the code has no entry (or the group none at all) or min <= value <= max.
    bool Check(std::string_view code, int value) const;
    // Classifies a value against the code's range: 0 in it, 1 in it reduced by the percentage,
    // 3 outside (before 2007); 4 in it, 5 below, 3 above (from 2007); 2 no entry for the code.
    int CheckMinderung(std::string_view code, int value, double percent, int year) const;
    // No name, no entries.
    void Clear();

    std::string m_name;
    std::int32_t m_anzahl = 0;
    std::array<Eintrag, kMaxEintraege> m_eintraege{};

private:
    const Eintrag* Find(std::string_view code) const;
};

// The table of at most 30 groups.
class CZiffernChecks {
public:
    static constexpr int kMaxGruppen = 30;

    CZiffernChecks() = default;
    CZiffernChecks(const CZiffernChecks&) = delete;
    CZiffernChecks& operator=(const CZiffernChecks&) = delete;
    virtual ~CZiffernChecks();

    // Adds a group, or replaces the group of the same name. False when the table is full or the
    // ranges are refused; a refused group changes nothing.
    bool AddGruppe(std::string_view name, std::string_view ranges);
    // The group of exactly that name (case-sensitive), else null.
    CZiffernGruppe* FindGruppe(std::string_view name);
    const CZiffernGruppe* FindGruppe(std::string_view name) const;
    // No groups.
    void Clear();
    // Replaces the groups by those of the user's section "Ziffern": "Checks" names them,
    // separated by ';', and a value of each name holds its ranges. Returns the groups refused.
    int LoadFromProfile(const CClientApp& app);

    std::array<CZiffernGruppe, kMaxGruppen> m_gruppen{};
    std::int32_t m_anzahl = 0;
};

// The process-wide table, empty until it is loaded.
CZiffernChecks& GetZiffernChecks();
