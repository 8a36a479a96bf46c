/*
 * Table tests for the number parsers. The lenient ones, atoi_c, atoll_c and atof_c, stop at the
 * first character that does not fit and saturate; parse_int_exact rejects the text in both
 * situations. One test changes the process locale, which is global state, and must set it back to
 * "C" on its way out.
 */
#include "platform/number.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

TEST(Number, AtoiLikeC) {
    struct Case {
        const char* text;
        std::int64_t value;
    };
    // The long entries sit on the overflow edge. After 18 digits the value is -922337203685477580,
    // and a last digit of up to 8 still fits because accumulation runs on the negative side. A
    // final 8 without a sign therefore reaches INT64_MIN and is turned into INT64_MAX. In "- 5"
    // the sign is used up and the space then ends the number, which leaves 0.
    const Case cases[] = {
        {"42", 42},
        {"  \t\n-17xyz", -17},
        {"+8", 8},
        {"007", 7},
        {"", 0},
        {"abc", 0},
        {"- 5", 0},
        {"+-5", 0},
        {"12.9", 12},
        {"1e3", 1},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"-9223372036854775809", INT64_MIN},
        {"-922337203685477581", -922337203685477581LL},
        {"-99999999999999999999999", INT64_MIN},
        {"123456789012345678901234567890", INT64_MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::atoll_c(c.text), c.value) << c.text;
        // The expected int is the 64-bit value cut to the int range, so INT64_MAX becomes
        // 2147483647.
        std::int64_t clamped = std::max<std::int64_t>(INT32_MIN, std::min<std::int64_t>(INT32_MAX, c.value));
        EXPECT_EQ(platform::atoi_c(c.text), clamped) << c.text;
    }
    EXPECT_EQ(platform::atoi_c("2147483647"), 2147483647);
    EXPECT_EQ(platform::atoi_c("2147483648"), 2147483647);
    // Written as a subtraction because 2147483648 does not fit an int literal.
    EXPECT_EQ(platform::atoi_c("-2147483648"), -2147483647 - 1);
    EXPECT_EQ(platform::atoi_c("-2147483649"), -2147483647 - 1);
}

TEST(Number, AtofLikeCWithPoint) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* text;
        double value;
    };
    // Out-of-range texts are decided by the place of the first significant digit plus the
    // exponent. "1e400" gives 1 + 400, above zero, hence infinity; "0.0000001e-330" has six zeros
    // after the point and gives -6 - 330, hence zero. In "2e+" the exponent has no digit, so the
    // number ends before the 'e'.
    const Case cases[] = {
        {"1.25", 1.25},
        {"  -0.5", -0.5},
        {"+3", 3.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"1,25", 1.0}, // a comma ends the number
        {"12.50 CHF", 12.5},
        {"1e3", 1000.0},
        {"1.5E-2", 0.015},
        {"2e", 2.0}, // an exponent needs digits
        {"2e+", 2.0},
        {"2ex", 2.0},
        {"", 0.0},
        {".", 0.0},
        {"-", 0.0},
        {"abc", 0.0},
        {"0x10", 0.0}, // decimal only
        {"inf", 0.0},
        {"1e400", inf},
        {"-1e400", -inf},
        {"1e-400", 0.0},
        {"0.0000001e-330", 0.0},
        {"123456789012345678901234567890", 1.2345678901234568e29},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::atof_c(c.text), c.value) << c.text;
    // Negative zero compares equal to zero, so only the sign bit shows that the minus survived the
    // underflow.
    EXPECT_TRUE(std::signbit(platform::atof_c("-1e-400")));
}

TEST(Number, AtofIgnoresTheProcessLocale) {
    // The user's locale as the program gets it; where that one writes a decimal point
    // (de_CH does), a German locale with a decimal comma if one is installed.
    auto comma = [] { return std::string(std::localeconv()->decimal_point) == ","; };
    std::setlocale(LC_ALL, "");
    for (const char* name : {"de_DE.UTF-8", "de_AT.UTF-8", "fr_FR.UTF-8"}) {
        if (comma())
            break;
        // For a locale that is not installed, setlocale changes nothing and the next name gets its
        // turn.
        std::setlocale(LC_ALL, name);
    }
    if (!comma()) {
        // The skip below leaves the test at once, so the locale has to be reset before it.
        std::setlocale(LC_ALL, "C");
        GTEST_SKIP() << "no locale with a decimal comma installed";
    }
    // The C library reads the same text differently now.
    EXPECT_EQ(std::strtod("1.25", nullptr), 1.0);
    EXPECT_EQ(platform::atof_c("1.25"), 1.25);
    EXPECT_EQ(platform::atof_c("-3.5e1"), -35.0);
    EXPECT_EQ(platform::atof_c("1,25"), 1.0);
    // The apostrophe, a thousands separator in Swiss notation, ends the number like any other
    // character.
    EXPECT_EQ(platform::atoi_c(" 1'000"), 1);
    std::setlocale(LC_ALL, "C");
}

TEST(Number, ParseIntExactWantsTheWholeText) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    // The plus is skipped by hand, as from_chars takes only a minus; "+-1" fails because a minus
    // is accepted only as the very first character. A lone "-" gets past that check and fails in
    // from_chars for want of digits.
    const Case cases[] = {
        {"0", 0},
        {"123", 123},
        {"-45", -45},
        {"+45", 45},
        {"-0", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"12a", std::nullopt},
        {"1.0", std::nullopt},
        {"0x1", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::parse_int_exact(c.text), c.value) << '"' << c.text << '"';
}
