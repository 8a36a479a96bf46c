#include "qvl_pad/ApplyMinderung.h"

#include <gtest/gtest.h>

TEST(ApplyMinderung, RoundsAsWrittenInDoublePrecision) {
    struct Case {
        std::int64_t betrag;
        double prozent;
        std::int64_t erwartet;
    };
    const Case cases[] = {
        {10000, 25, 7500},
        {333, 10, 300},
        {-333, 10, -300},
        {1001, 50, 501},
        {-1001, 50, -500},
        // 0.67 * 150 is just below 100.5 in double precision: the half is not reached.
        {150, 33, 100},
        {10000, 0, 10000},
        {0, 25, 0},
        {7500, 10, 6750},
        {9000, 10, 8100},
        {2000, 10, 1800},
        {9999999, 99.99, 1000},
        // Either side of zero: -0.5 floors to -1, 0.9 to 0.
        {-1, 0, -1},
        {1, 60, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ApplyMinderung(c.betrag, c.prozent), c.erwartet) << c.betrag << " by " << c.prozent;
}
