#pragma once

// An error code whose text is a message of the LAS reader: "las: " and the reader's reason.
// The texts are kept for the life of the process, one entry per distinct text, so an error
// can travel inside a ToolError::Io like any operating-system error.

#include <string_view>
#include <system_error>

namespace kestry {

[[nodiscard]] std::error_code las_error(std::string_view reason);

}  // namespace kestry
