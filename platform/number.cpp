#include "platform/number.h"

#include <charconv>
#include <climits>
#include <limits>
#include <string>

namespace platform {

namespace {

// White space as the "C" locale knows it.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::size_t skip_space(std::string_view s, std::size_t i) {
    while (i < s.size() && is_space(s[i]))
        ++i;
    return i;
}

std::size_t skip_digits(std::string_view s, std::size_t i) {
    while (i < s.size() && is_digit(s[i]))
        ++i;
    return i;
}

} // namespace

std::int64_t atoll_c(std::string_view text) {
    std::size_t i = skip_space(text, 0);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // Accumulate towards the negative side: its range is one larger.
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    std::int64_t v = 0;
    bool saturated = false;
    // v * 10 - d stays in range while v > lowest / 10, and at lowest / 10 for d up to -(lowest % 10).
    constexpr std::int64_t limit = lowest / 10;
    constexpr int last_digit = -static_cast<int>(lowest % 10);
    for (; i < text.size() && is_digit(text[i]); ++i) {
        int d = text[i] - '0';
        if (v < limit || (v == limit && d > last_digit)) {
            saturated = true;
            break;
        }
        v = v * 10 - d;
    }
    if (negative)
        return saturated ? lowest : v;
    if (saturated || v == lowest)
        return std::numeric_limits<std::int64_t>::max();
    return -v;
}

int atoi_c(std::string_view text) {
    std::int64_t v = atoll_c(text);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

double atof_c(std::string_view text) {
    std::size_t i = skip_space(text, 0);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    const std::size_t start = i;
    std::size_t int_end = skip_digits(text, i);
    std::size_t end = int_end;
    std::size_t frac_begin = end, frac_end = end;
    if (end < text.size() && text[end] == '.') {
        frac_begin = end + 1;
        frac_end = skip_digits(text, frac_begin);
        end = frac_end;
    }
    if (int_end == start && frac_end == frac_begin)
        return 0.0; // no digit at all
    // An exponent counts only with at least one digit after 'e' and its sign.
    long exponent = 0;
    if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        std::size_t j = end + 1;
        bool exp_negative = false;
        if (j < text.size() && (text[j] == '+' || text[j] == '-'))
            exp_negative = text[j++] == '-';
        std::size_t exp_end = skip_digits(text, j);
        if (exp_end > j) {
            for (std::size_t k = j; k < exp_end; ++k)
                exponent = exponent < 100000 ? exponent * 10 + (text[k] - '0') : exponent;
            if (exp_negative)
                exponent = -exponent;
            end = exp_end;
        }
    }
    double value = 0.0;
    auto res = std::from_chars(text.data() + start, text.data() + end, value, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // Too large saturates to infinity, too small to zero, as the C library does. Which one it
        // is follows from the position of the first significant digit.
        long magnitude = 0;
        std::size_t k = start;
        while (k < int_end && text[k] == '0')
            ++k;
        if (k < int_end) {
            magnitude = static_cast<long>(int_end - k);
        } else {
            std::size_t f = frac_begin;
            while (f < frac_end && text[f] == '0')
                ++f;
            magnitude = -static_cast<long>(f - frac_begin);
        }
        value = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (res.ec != std::errc()) {
        value = 0.0;
    }
    return negative ? -value : value;
}

std::optional<std::int64_t> parse_int_exact(std::string_view text) {
    std::size_t i = 0;
    if (!text.empty() && text[0] == '+')
        i = 1;
    if (i == text.size() || !(is_digit(text[i]) || (i == 0 && text[i] == '-')))
        return std::nullopt;
    std::int64_t v = 0;
    const char* last = text.data() + text.size();
    auto res = std::from_chars(text.data() + i, last, v);
    if (res.ec != std::errc() || res.ptr != last)
        return std::nullopt;
    return v;
}

} // namespace platform
