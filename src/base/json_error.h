#pragma once

#include <cstdint>
#include <string>

namespace kestry {

// An error of the JSON reader or writer. line 0 means the error carries no position.
struct JsonError {
  std::string message;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

}  // namespace kestry
