#pragma once

#include "geo/tool_error.h"

#include <string>
#include <utility>

namespace kestry {

// Short forms of the three errors the byte-format code of this module raises.
[[nodiscard]] inline ToolError tag_refused(std::string text) {
  return ToolError{ToolError::Refused{std::move(text)}};
}
[[nodiscard]] inline ToolError tag_out_of_range(std::string name, double v, double lo, double hi) {
  return ToolError{ToolError::OutOfRange{std::move(name), v, lo, hi}};
}
[[nodiscard]] inline ToolError tag_verification_failed(std::string text) {
  return ToolError{ToolError::VerificationFailed{std::move(text)}};
}

}  // namespace kestry
