#pragma once
// The fee reduction of an amount by a percentage, shared by the QVL load and the PAD conversion.

#include <cstdint>

// The amount reduced by p percent: the largest whole number not above (1 - p * 0.01) * amount + 0.5,
// computed in double precision exactly as written (150 reduced by 33 gives 100, -1001 by 50 gives
// -500). A result beyond the 64-bit range saturates.
std::int64_t ApplyMinderung(std::int64_t amount, double p);
