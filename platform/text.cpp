#include "platform/text.h"

#include <cstring>

namespace platform {

namespace {

// ' ', '\t', '\n', '\v', '\f' and '\r': compared directly, as trimming runs for every field of
// a billing file's records.
constexpr bool ist_leerraum(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

std::string_view trim_space(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && ist_leerraum(s[b]))
        ++b;
    if (b == e)
        return {};
    while (ist_leerraum(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

std::vector<std::string_view> split_text(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        std::size_t pos = text.find(sep);
        parts.push_back(text.substr(0, pos));
        if (pos == std::string_view::npos)
            return parts;
        text.remove_prefix(pos + 1);
    }
}

void secure_clear(std::string& s) noexcept {
    // The capacity, not the size: an earlier, longer content may still lie behind the end.
    s.resize(s.capacity());
    ::explicit_bzero(s.data(), s.size());
    s.clear();
}

std::string local_time_text(const char* format, std::time_t t) {
    std::tm tm{};
    char buf[64] = {};
    if (::localtime_r(&t, &tm))
        std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

} // namespace platform
