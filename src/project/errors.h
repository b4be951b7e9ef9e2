/*
 * Each builder wraps its arguments in one ToolError alternative and returns it by value, leaving
 * the caller to put it into std::unexpected.
 */
#pragma once

// Small builders for the errors the export readers return, so every reader names files,
// lines and values the same way.

#include "geo/tool_error.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace kestry::project_errors {

[[nodiscard]] inline ToolError io(const std::filesystem::path& path, std::error_code error) {
  return ToolError{ToolError::Io{path, error}};
}

// A finding about the file as a whole still needs a line number; read_text_file passes 1.
[[nodiscard]] inline ToolError parse(const std::filesystem::path& path,
                                     std::uint32_t line,
                                     std::string message) {
  return ToolError{ToolError::Parse{path, line, std::move(message)}};
}

[[nodiscard]] inline ToolError refused(std::string message) {
  return ToolError{ToolError::Refused{std::move(message)}};
}

// The name is copied into a string, so the view passed in need not outlive the error.
[[nodiscard]] inline ToolError out_of_range(std::string_view what,
                                            double value,
                                            double lower,
                                            double upper) {
  return ToolError{ToolError::OutOfRange{std::string(what), value, lower, upper}};
}

[[nodiscard]] inline ToolError not_orthonormal(double deviation, double limit) {
  return ToolError{ToolError::NotOrthonormal{deviation, limit}};
}

}  // namespace kestry::project_errors
