#pragma once

#include "geo/tool_error.h"

#include <string_view>

namespace kestry {

// A number column of an export or carrier file: Unicode white space trimmed, then the decimal
// grammar of `parse_double` (a "+" sign and the words inf/infinity/nan read, but only a finite
// value is returned). Refused "{} is not a number" or "{} parses as a non-finite number, ..."
// with the text as given, untrimmed, in quoted form.
[[nodiscard]] Result<double> parse_finite_number(std::string_view text);

}  // namespace kestry
