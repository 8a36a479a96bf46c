#include "qvl_pad/ApplyMinderung.h"

#include <cmath>
#include <limits>

std::int64_t ApplyMinderung(std::int64_t amount, double p) {
    // Each step on its own: the build forbids contracting them into one fused operation, which
    // would round 0.67 * 150 + 0.5 differently.
    const double faktor = 1.0 - p * 0.01;
    const double gemindert = faktor * static_cast<double>(amount);
    const double x = gemindert + 0.5;
    if (std::isnan(x))
        return 0;
    if (x >= 9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::max();
    if (x < -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    // floor(x) without a call into the maths library (it runs for every service line): the
    // conversion cuts towards zero, one less for a negative value with a fraction.
    auto wert = static_cast<std::int64_t>(x);
    if (static_cast<double>(wert) > x)
        --wert;
    return wert;
}
