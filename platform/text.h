#pragma once
// Small text helpers shared across the layers.

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The text without the white space (blank, tab, CR, LF, VT, FF) around it.
std::string_view trim_space(std::string_view s);

// The parts of a text between separators; n separators give n+1 parts, empty ones included.
std::vector<std::string_view> split_text(std::string_view text, char sep);

// Overwrites the text's whole buffer with zeros (not optimised away) and empties it: for
// passwords and what holds them, so that no copy outlives its use in memory.
void secure_clear(std::string& s) noexcept;

// A local time formatted with strftime; now when no time is given.
std::string local_time_text(const char* format, std::time_t t = std::time(nullptr));

} // namespace platform
