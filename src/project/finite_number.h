#pragma once

// The one reader of decimal numbers from export columns, carrier files and manifests, and the
// digit-exactness test that proves a written number carries its source's digits.

#include "geo/finite_number.h"

#include <string_view>

namespace kestry {

// Whether the text is the digit-exact rendering of x: it reads back as the same double, or x
// written with as many fraction digits as the text carries reproduces the text. A sign differs
// only for a text whose digits are all zero (-0.000 against 0.000). NaN matches nothing.
[[nodiscard]] bool digits_match_value(std::string_view text, double x);

}  // namespace kestry
