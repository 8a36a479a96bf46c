/*
 * Formats amounts and reads German dates for display and input checks. LeseDatum works through the
 * text from left to right: small helpers each take a piece off the front of the view and report
 * whether it was there. IsDatumGueltig runs the same parser and drops the result, so both accept
 * the same texts.
 */
#include "model/CHelper.h"

#include <cstdlib>
#include <fmt/printf.h>

CHelper& CHelper::Instance() {
    static CHelper instance;
    return instance;
}

// 0 and -1 give an empty text; -1250 gives "-12,50" and 5 gives "0,05".
std::string CHelper::FormatCents(int cents) const {
    if (cents == 0 || cents == -1)
        return {};
    // Widened first, because the smallest int has no positive counterpart in int.
    long long v = cents;
    const char* sign = v < 0 ? "-" : "";
    unsigned long long a = static_cast<unsigned long long>(v < 0 ? -v : v);
    return fmt::sprintf("%s%llu,%02llu", sign, a / 100, a % 100);
}

namespace {

// Reads 1..max digits; false when there is no digit.
bool digits(std::string_view& s, int max, int& out) {
    int n = 0;
    out = 0;
    // Stops at max digits and leaves further ones in s for the next step to reject.
    while (n < max && !s.empty() && s.front() >= '0' && s.front() <= '9') {
        out = out * 10 + (s.front() - '0');
        s.remove_prefix(1);
        ++n;
    }
    return n > 0;
}

bool take(std::string_view& s, char c) {
    if (s.empty() || s.front() != c)
        return false;
    s.remove_prefix(1);
    return true;
}

void skip_blanks(std::string_view& s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
}

bool leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

} // namespace

bool CHelper::IsDatumGueltig(std::string_view s) const {
    return LeseDatum(s).has_value();
}

std::optional<CDatumZeit> CHelper::LeseDatum(std::string_view s) const {
    skip_blanks(s);
    CDatumZeit z;
    int& d = z.tag;
    int& m = z.monat;
    int& y = z.jahr;
    std::string_view before_year;
    if (!digits(s, 2, d) || !take(s, '.') || !digits(s, 2, m) || !take(s, '.'))
        return std::nullopt;
    before_year = s;
    if (!digits(s, 4, y))
        return std::nullopt;
    // The digit count, not the value, tells 15 from 0015.
    std::size_t year_len = before_year.size() - s.size();
    // 29 becomes 2029, 30 becomes 1930.
    if (year_len == 2)
        y += y < 30 ? 2000 : 1900; // two-digit years as the German locale reads them
    else if (year_len != 4)
        return std::nullopt;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 100 || m < 1 || m > 12 || d < 1)
        return std::nullopt;
    // The month is checked above, so the index stays within 0 to 11.
    int max_day = days[m - 1] + (m == 2 && leap(y) ? 1 : 0);
    if (d > max_day)
        return std::nullopt;
    skip_blanks(s);
    if (s.empty())
        return z;
    if (!digits(s, 2, z.stunde) || !take(s, ':') || !digits(s, 2, z.minute))
        return std::nullopt;
    // Seconds may be absent, but a second colon demands digits.
    if (take(s, ':') && !digits(s, 2, z.sekunde))
        return std::nullopt;
    skip_blanks(s);
    if (!s.empty() || z.stunde >= 24 || z.minute >= 60 || z.sekunde >= 60)
        return std::nullopt;
    return z;
}
