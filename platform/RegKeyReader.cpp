/*
 * Resolves the bracketed key text once, in the constructor, to a hive and subkey; later reads and
 * writes look a value up by these two each time. A failed step there leaves m_opened false, which
 * the reads and the write test before they touch the registry.
 */
#include "platform/RegKeyReader.h"

namespace reg = platform::registry;

namespace {
constexpr std::size_t kPuffer = 1024; // the value buffer of a query
}

RegKeyReader::RegKeyReader(std::string_view keyText, Access access) : m_access(access) {
    std::size_t sep = keyText.find('\\');
    if (keyText.size() < 2 || sep == std::string_view::npos)
        return;
    auto hive = reg::hive_from_root_name(keyText.substr(1, sep - 1));
    if (!hive)
        return;
    m_hive = *hive;
    // Leaves out the last character, the closing bracket: "[HKEY_USERS\S-1\Soft]" has 21
    // characters and sep 11, so 8 are taken from position 12, "S-1\Soft".
    m_subKey = std::string(keyText.substr(sep + 1, keyText.size() - 1 - (sep + 1)));
    m_opened = reg::key_exists(m_hive, m_subKey);
}

std::string RegKeyReader::GetString(std::string_view name) const {
    if (!m_opened)
        return {};
    auto v = reg::get_value(m_hive, m_subKey, name);
    // 1023 bytes is the longest that passes, as the terminating zero needs the last of the 1024.
    if (!v || v->type != reg::Value::Type::string || v->text.size() >= kPuffer)
        return {};
    return v->text.substr(0, v->text.find('\0'));
}

bool RegKeyReader::SetString(std::string_view name, std::string_view value) const {
    return m_opened && reg::set_string(m_hive, m_subKey, name, value) == reg::Status::ok;
}

std::uint32_t RegKeyReader::GetDword(std::string_view name) const {
    if (!m_opened)
        return 0;
    auto v = reg::get_value(m_hive, m_subKey, name);
    if (!v)
        return 0;
    if (v->type == reg::Value::Type::number)
        return v->number;
    // A text is stored with its terminating zero; its first four bytes, little-endian.
    if (v->text.size() + 1 > kPuffer)
        return 0;
    std::uint32_t n = 0;
    // Bytes a shorter text lacks stay zero.
    for (std::size_t i = 0; i < 4 && i < v->text.size(); ++i)
        n |= static_cast<std::uint32_t>(static_cast<unsigned char>(v->text[i])) << (8 * i);
    return n;
}
