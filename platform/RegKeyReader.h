#pragma once
// A registry key named by a text "[ROOT\sub\key]", with string and number values. The client reads
// its settings through it; the settings tool also writes values. It never creates a key.

#include "platform/registry.h"

#include <cstdint>
#include <string>
#include <string_view>

class RegKeyReader {
public:
    // The rights asked for when opening. Hives are plain files here: a key opens with either as far as
    // it exists; the request is kept for callers that name it.
    enum class Access { read, all };

    // Opens the key the text names; it stays closed when the root name is not one of the four exact
    // names ("HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT", "HKEY_USERS") or the key
    // does not exist.
    explicit RegKeyReader(std::string_view keyText, Access access = Access::read);

    bool IsOpen() const { return m_opened; }
    const std::string& SubKey() const { return m_subKey; }
    platform::registry::Hive Root() const { return m_hive; }
    Access GetAccess() const { return m_access; }

    // The string value up to its first zero: empty when missing, not a string, 1024 bytes or longer,
    // or the key is closed.
    std::string GetString(std::string_view name) const;
    // Writes a string value into the open key; false when it is closed or the write failed.
    [[nodiscard]] bool SetString(std::string_view name, std::string_view value) const;
    // The first 32 bits of the value as the system stores them (a number as it is, a text's first four
    // bytes); 0 when the key is closed or the value missing or 1024 bytes or longer.
    std::uint32_t GetDword(std::string_view name) const;

private:
    bool m_opened = false;
    platform::registry::Hive m_hive = platform::registry::Hive::current_user;
    std::string m_subKey;
    Access m_access;
};
