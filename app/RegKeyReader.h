#pragma once
// A registry key named by a text "[ROOT\sub\key]", read value by value.

#include "platform/registry.h"

#include <optional>
#include <string>
#include <string_view>

class RegKeyReader {
public:
    enum class Access { read, all };

    // Opens the key the text names; the key stays closed when the root name is not exact or the key is
    // missing.
    explicit RegKeyReader(std::string_view keyText, Access access = Access::read);

    // The string value: empty when missing, not a string, 1024 bytes or longer, or the key is closed.
    std::string GetString(std::string_view name) const;

    // The 32-bit number value; none when missing, of another type, or the key is closed.
    std::optional<std::uint32_t> GetNumber(std::string_view name) const;

    bool IsOpen() const { return m_opened; }
    const std::string& SubKey() const { return m_subKey; }
    platform::registry::Hive Root() const { return m_hive; }
    Access GetAccess() const { return m_access; }

private:
    bool m_opened = false;
    platform::registry::Hive m_hive = platform::registry::Hive::current_user;
    std::string m_subKey;
    Access m_access;
};
