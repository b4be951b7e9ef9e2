#pragma once

#include "geo/core_types.h"
#include "geo/tool_error.h"

#include <string>

namespace kestry::geo_errors {

// The one place the projection code builds its error values.
[[nodiscard]] ToolError out_of_range(const char* what, double value, double lower, double upper);
[[nodiscard]] ToolError unit_mismatch(LinearUnit first, LinearUnit second);
[[nodiscard]] ToolError refused(std::string message);

}  // namespace kestry::geo_errors
