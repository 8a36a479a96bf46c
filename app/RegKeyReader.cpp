/*
 * Turns a bracketed key text into a hive and a subkey once, in the constructor, and then looks up
 * each value afresh when asked. Every early return there leaves m_opened false, which makes both
 * getters answer with nothing.
 */
#include "app/RegKeyReader.h"

namespace reg = platform::registry;

RegKeyReader::RegKeyReader(std::string_view keyText, Access access) : m_access(access) {
    std::size_t sep = keyText.find('\\');
    if (keyText.size() < 2 || sep == std::string_view::npos)
        return;
    auto hive = reg::hive_from_root_name(keyText.substr(1, sep - 1));
    if (!hive)
        return;
    m_hive = *hive;
    // Leaves out the final character, the closing bracket: "[HKEY_USERS\S-1\Soft]" has its first
    // backslash at 11, so 8 characters from 12 give "S-1\Soft".
    m_subKey = std::string(keyText.substr(sep + 1, keyText.size() - 1 - (sep + 1)));
    m_opened = reg::key_exists(m_hive, m_subKey);
}

std::string RegKeyReader::GetString(std::string_view name) const {
    if (!m_opened)
        return {};
    auto v = reg::get_value(m_hive, m_subKey, name);
    // Values are read into a buffer of 1024 bytes: anything that does not fit reads as empty.
    if (!v || v->type != reg::Value::Type::string || v->text.size() >= 1024)
        return {};
    return v->text.substr(0, v->text.find('\0'));
}

std::optional<std::uint32_t> RegKeyReader::GetNumber(std::string_view name) const {
    if (!m_opened)
        return std::nullopt;
    auto v = reg::get_value(m_hive, m_subKey, name);
    if (!v || v->type != reg::Value::Type::number)
        return std::nullopt;
    return v->number;
}
