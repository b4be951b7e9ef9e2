/*
 * Trims the text, hands it to `parse_finite_double` and sorts failures in two: NotANumber gets its
 * own message, and any other error falls through to the non-finite one.
 */
#include "geo/finite_number.h"

#include "base/number_parse.h"
#include "base/utf8.h"

namespace kestry {

Result<double> parse_finite_number(std::string_view text) {
  auto value = parse_finite_double(trim_white_space(text));
  if (value) return *value;
  if (value.error() == FloatParseError::NotANumber) {
    return fail(ToolError::Refused{quote_text(text) + " is not a number"});
  }
  return fail(ToolError::Refused{
      quote_text(text) +
      " parses as a non-finite number, and no column, carrier or manifest field in this tool "
      "has a meaning for one"});
}

}  // namespace kestry
