#pragma once

#include <cstdint>
#include <string>

#include "base/number_text.h"

namespace kestry {

// An error of the JSON reader or writer. A reader error carries the 1-based position of the
// fault; line 0 means the error has no position (a writer error, for instance).
struct JsonError {
  std::string message;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

// The error's own text, followed by " at line {} column {}" when it has a position.
[[nodiscard]] inline std::string format_json_error(const JsonError& error) {
  if (error.line == 0) return error.message;
  return error.message + " at line " + format_uint(error.line) + " column " +
         format_uint(error.column);
}

}  // namespace kestry
