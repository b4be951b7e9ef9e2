#pragma once

// The optional tables CoPre writes beside a camera's photos: Metashape.txt, the orbit table,
// ImgNameMap.csv, INSPose.dd and the .kml and .db files. Each is optional; one that is present
// must be well-formed.

#include "geo/tool_error.h"
#include "project/project.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace kestry {

struct CameraAuxiliary {
  std::vector<MetashapeTxtRow> metashape_rows;
  std::vector<AuxiliaryRow> orbit_rows;
  std::vector<ImgNameMapEntry> img_name_map;
  std::vector<std::filesystem::path> kml_files;
  std::vector<std::filesystem::path> db_files;
  std::uint64_t inspose_rows = 0;
};

// Reads the camera folder's tables; `folder_name` is "Camera1" or "Camera2".
[[nodiscard]] Result<CameraAuxiliary> read_camera_auxiliary(
    const std::filesystem::path& camera_folder, std::string_view folder_name);

[[nodiscard]] Result<std::vector<MetashapeTxtRow>> parse_metashape_txt(
    std::string_view text, const std::filesystem::path& path);

[[nodiscard]] Result<std::vector<AuxiliaryRow>> parse_orbit_table(std::string_view text,
                                                                  const std::filesystem::path& path,
                                                                  LinearUnit unit);

// Field `index` (1 to 7) of an orbit row; Parse at `line` naming the header column.
[[nodiscard]] Result<double> parse_auxiliary_column(std::span<const std::string_view> fields,
                                                    const std::filesystem::path& path,
                                                    std::uint32_t line,
                                                    std::size_t index);

[[nodiscard]] Result<std::vector<ImgNameMapEntry>> parse_img_name_map(
    std::string_view text, const std::filesystem::path& path);

// The number of rows (non-blank lines of 11 fields) of an INSPose.dd; 0 when it is missing.
[[nodiscard]] Result<std::uint64_t> check_inspose_dd(const std::filesystem::path& path);
[[nodiscard]] Result<std::uint64_t> count_inspose_rows(std::string_view text,
                                                       const std::filesystem::path& path);

}  // namespace kestry
