#pragma once
// The settings tool's own key holder: a registry key named by a text "[ROOT\sub\key]", opened
// for reading and writing but never created, with string and number values.

#include "platform/registry.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tnvlreg {

class RegKeyReader {
public:
    // Opens the key the text names; it stays closed when the root name is not one of the four
    // exact names, or when the key does not exist (the tool never creates keys).
    explicit RegKeyReader(std::string_view keyText);

    bool IsOpen() const { return m_opened; }
    const std::string& SubKey() const { return m_subKey; }
    platform::registry::Hive Root() const { return m_hive; }

    // The string value: empty when missing, not a string, 1024 bytes or longer, or the key is closed.
    std::string GetString(std::string_view name) const;
    // Writes a string value into the open key; false when it is closed or the write failed.
    [[nodiscard]] bool SetString(std::string_view name, std::string_view value) const;
    // The first 32 bits of the value as the system stores them (a number as it is, a text's first
    // four bytes); 0 when the key is closed or the value missing or 1024 bytes or longer.
    std::uint32_t GetDword(std::string_view name) const;

private:
    bool m_opened = false;
    platform::registry::Hive m_hive = platform::registry::Hive::current_user;
    std::string m_subKey;
};

} // namespace tnvlreg
