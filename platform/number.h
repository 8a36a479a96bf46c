#pragma once
// Number parsing that never depends on the process locale.

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// C atoi/atol semantics: leading white space, optional sign, digits up to the first other
// character; 0 when there are no digits; saturates instead of overflowing.
int atoi_c(std::string_view text);
std::int64_t atoll_c(std::string_view text);

// C atof semantics with '.' as the decimal point whatever the locale: the longest leading
// decimal number (sign, digits, point, exponent); 0.0 when there is none.
double atof_c(std::string_view text);

// The whole text must be a decimal integer (optional sign, digits only) in range.
std::optional<std::int64_t> parse_int_exact(std::string_view text);

} // namespace platform
