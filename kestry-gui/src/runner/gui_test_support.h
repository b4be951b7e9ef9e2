#pragma once

// Helpers for the desktop program's tests (header-only).

#include "base/platform.h"
#include "base/test_support.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

namespace kestry::testing {

// The error text of a result, or `success` when there is none.
template <class Expected>
std::string fault_of(const Expected& result, std::string success = "") {
  return result.has_value() ? success : std::string(result.error());
}

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace kestry::testing
