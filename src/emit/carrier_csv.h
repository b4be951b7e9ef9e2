#pragma once

// The two text readers of the carrier re-reads.

#include "geo/tool_error.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kestry {

// The whole file as UTF-8 (invalid sequences as U+FFFD) without leading byte-order marks; Io
// with the path when it cannot be read.
[[nodiscard]] Result<std::string> read_text_strip_bom(const std::filesystem::path& path);

struct CarrierRow {
  std::vector<std::string> fields;
  std::uint32_t line = 0;  // 1-based, blank lines counted
};

struct CarrierTable {
  std::vector<std::string> header;  // empty when the first line already reads as data
  std::vector<CarrierRow> rows;
};

// A carrier's table: fields split at ',' (kept empty, trimmed) or, with `white_space_fields`,
// at runs of white space. The first line whose second field is not a number is the header
// (leading '#' removed); '#' lines after it are comments; blank lines are skipped.
[[nodiscard]] Result<CarrierTable> read_carrier_csv(const std::filesystem::path& path,
                                                    bool white_space_fields);
// The same over text already read.
[[nodiscard]] CarrierTable parse_carrier_csv(std::string_view text, bool white_space_fields);

// The position of the first header name equal to `name` ignoring ASCII case, or none.
[[nodiscard]] std::optional<std::size_t> find_column(const std::vector<std::string>& header,
                                                     std::string_view name);

}  // namespace kestry
