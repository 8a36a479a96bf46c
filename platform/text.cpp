#include "platform/text.h"

#include <cstring>

namespace platform {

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
