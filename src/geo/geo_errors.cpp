/*
 * Wraps the given fields in the matching ToolError alternative, so callers skip the nested braces;
 * `refused` takes its message by value and moves it in.
 */
#include "geo/geo_errors.h"

#include <utility>

namespace kestry::geo_errors {

ToolError out_of_range(const char* what, double value, double lower, double upper) {
  return ToolError{ToolError::OutOfRange{what, value, lower, upper}};
}

ToolError unit_mismatch(LinearUnit first, LinearUnit second) {
  return ToolError{ToolError::UnitMismatch{first, second}};
}

ToolError refused(std::string message) { return ToolError{ToolError::Refused{std::move(message)}}; }

}  // namespace kestry::geo_errors
