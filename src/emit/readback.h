#pragma once

// Small read-back helpers shared by the carrier re-reads and the verification that folds them.

#include "emit/carrier_check.h"
#include "emit/carrier_csv.h"
#include "emit/expected_frames.h"
#include "emit/position_space.h"
#include "geo/tool_error.h"
#include "manifest/manifest.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestry {

// Appends the re-read's check, or for an error a check with the label, the one file and the
// one failure "{file} could not be read back at all: {error}".
void reread_or_fail(std::vector<CarrierCheck>& checks,
                    std::string_view label,
                    const std::filesystem::path& file,
                    Result<CarrierCheck> result);

// A walk over a table's rows with a budget of rows to look at.
struct NamedRowCursor {
  std::span<const CarrierRow> rows;
  std::size_t next = 0;
  std::size_t budget = 8;
};

// The next row whose "name" column (ASCII case ignored) names a frame and whose "x", "y" and
// "z" columns are finite numbers; rows that fail are passed over silently. Every row looked at
// spends one unit of the budget.
[[nodiscard]] std::optional<XyzSample> next_named_xyz_row(NamedRowCursor& cursor,
                                                          const ExpectedFrames& expected,
                                                          const std::vector<std::string>& header);

// The files directly in the folder whose names end in ".jpg" or ".jpeg" in any case, in path
// order, but a desktop's own (is_desktop_file: "._C1_1.jpg" holds no photo); Io with the folder
// when it cannot be listed.
[[nodiscard]] Result<std::vector<std::filesystem::path>> list_dir_sorted(
    const std::filesystem::path& folder);

// Stable, by name in byte order.
template <class Row>
void sort_rows_by_name(std::vector<std::pair<std::string, Row>>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return std::string_view(a.first) < std::string_view(b.first);
  });
}

// Camera1 for a last path component starting "C1_", Camera2 for "C2_", else none.
[[nodiscard]] std::optional<CameraId> camera_of_image_name(std::string_view name);

}  // namespace kestry
