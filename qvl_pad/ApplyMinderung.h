#pragma once
// The fee reduction of an amount by a percentage, shared by the QVL load and the PAD conversion.

#include <cmath>
#include <cstdint>
#include <limits>

// The amount reduced by p percent: the largest whole number not above (1 - p * 0.01) * amount + 0.5,
// computed in double precision exactly as written (150 reduced by 33 gives 100, -1001 by 50 gives
// -500). A result beyond the 64-bit range saturates. Inline: a service line reduces two or three
// amounts, and their steps then overlap.
inline std::int64_t ApplyMinderung(std::int64_t amount, double p) {
    // Each step on its own: the build forbids contracting them into one fused operation, which
    // would round 0.67 * 150 + 0.5 differently.
    const double faktor = 1.0 - p * 0.01;
    const double gemindert = faktor * static_cast<double>(amount);
    const double x = gemindert + 0.5;
    // floor(x) of a value that is not negative is what the conversion gives, which cuts towards
    // zero: most amounts take this way, with no step after the conversion.
    if (x >= 0.0 && x < 9223372036854775808.0) [[likely]]
        return static_cast<std::int64_t>(x);
    if (std::isnan(x))
        return 0;
    if (x >= 9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::max();
    if (x < -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    // floor(x) without a call into the maths library: the conversion cuts towards zero, one less
    // for a negative value with a fraction.
    auto wert = static_cast<std::int64_t>(x);
    if (static_cast<double>(wert) > x)
        --wert;
    return wert;
}
