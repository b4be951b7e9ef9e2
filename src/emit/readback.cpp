/*
 * Helpers for reading a written package back: they turn a failed re-read into a recorded check,
 * pick sample rows out of a table, list the photos in a folder and tell the camera from an image
 * name. They share no state; the row walk keeps its place in a cursor the caller owns.
 */
#include "emit/readback.h"

#include "base/desktop_files.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "project/finite_number.h"

#include <fmt/format.h>
#include <set>

namespace kestry {

void reread_or_fail(std::vector<CarrierCheck>& checks,
                    std::string_view label,
                    const std::filesystem::path& file,
                    Result<CarrierCheck> result) {
  if (result) {
    checks.push_back(std::move(*result));
    return;
  }
  CarrierCheck check;
  check.carrier = std::string(label);
  check.files = {file};
  check.failures.push_back(fmt::format("{} could not be read back at all: {}",
                                       display_path(file),
                                       to_text(result.error())));
  checks.push_back(std::move(check));
}

std::optional<XyzSample> next_named_xyz_row(NamedRowCursor& cursor,
                                            const ExpectedFrames& expected,
                                            const std::vector<std::string>& header) {
  const auto name = find_column(header, "name");
  const auto x = find_column(header, "x");
  const auto y = find_column(header, "y");
  const auto z = find_column(header, "z");
  while (cursor.budget > 0 && cursor.next < cursor.rows.size()) {
    // The budget is spent before the row is judged, so unusable rows count too: with the default
    // of 8, eight bad rows end the walk even if the ninth is good.
    --cursor.budget;
    const CarrierRow& row = cursor.rows[cursor.next++];
    if (!name || *name >= row.fields.size()) continue;
    const ExpectedFrame* frame = find_expected_frame(expected, row.fields[*name]);
    if (frame == nullptr || !x || !y || !z) continue;
    auto xyz = xyz_at_columns(row.fields, *x, *y, *z);
    if (!xyz) continue;
    return XyzSample{frame, (*xyz)[0], (*xyz)[1], (*xyz)[2]};
  }
  return std::nullopt;
}

Result<std::vector<std::filesystem::path>> list_dir_sorted(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return fail(ToolError::Io{folder, ec});
  std::vector<std::filesystem::path> files;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(ToolError::Io{folder, ec});
    std::error_code status_ec;
    // symlink_status does not follow links, so a symbolic link to a photo is left out, while a
    // hard link counts as a regular file.
    const auto status = it->symlink_status(status_ec);
    if (status_ec || !std::filesystem::is_regular_file(status)) continue;
    std::string name = it->path().filename().string();
    if (is_desktop_file(name)) continue;
    // Only this copy of the name is lowered; the path returned keeps its case.
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (name.ends_with(".jpg") || name.ends_with(".jpeg")) files.push_back(it->path());
  }
  // A directory iterator that reports an error becomes the end iterator, so a failed increment
  // leaves the loop with ec set. Without this check a half-read folder would pass as complete.
  if (ec) return fail(ToolError::Io{folder, ec});
  std::stable_sort(files.begin(), files.end(), PathLess{});
  return files;
}

std::optional<CameraId> camera_of_image_name(std::string_view name) {
  // Both separators count on any platform: images\C2_5.jpg gives Camera2.
  const std::size_t slash = name.find_last_of("/\\");
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (last.starts_with("C1_")) return CameraId::Camera1;
  if (last.starts_with("C2_")) return CameraId::Camera2;
  return std::nullopt;
}

}  // namespace kestry
