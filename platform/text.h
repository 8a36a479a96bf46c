#pragma once
// Small text helpers shared across the layers.

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The text without the white space (blank, tab, CR, LF, VT, FF) around it. Inline: the loads
// trim fields of every record.
inline std::string_view trim_space(std::string_view s) {
    // ' ', '\t', '\n', '\v', '\f' and '\r', compared directly.
    auto leerraum = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t b = 0, e = s.size();
    while (b < e && leerraum(s[b]))
        ++b;
    if (b == e)
        return {};
    while (leerraum(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// The parts of a text between separators; n separators give n+1 parts, empty ones included.
std::vector<std::string_view> split_text(std::string_view text, char sep);

// Overwrites the text's whole buffer with zeros (not optimised away) and empties it: for
// passwords and what holds them, so that no copy outlives its use in memory.
void secure_clear(std::string& s) noexcept;

// A local time formatted with strftime; now when no time is given.
std::string local_time_text(const char* format, std::time_t t = std::time(nullptr));

} // namespace platform
