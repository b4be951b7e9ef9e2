#pragma once

// A camera's station table: header, rows, derived rotation; and the camera's photo size.

#include "geo/tool_error.h"
#include "project/project.h"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

namespace kestry {

// The fourteen header names in the only order accepted.
inline constexpr std::array<std::string_view, POSC_COLUMN_COUNT> POSC_COLUMN_NAMES = {
    "Name",
    "GPSTime",
    "Easting",
    "Northing",
    "Height",
    "Latitude",
    "Longitude",
    "H_Ell",
    "Roll",
    "Pitch",
    "Heading",
    "Phi",
    "Omega",
    "Kappa",
};

// Checks the header line; true when its linear unit is the US survey foot, false for the
// metre; Refused with the header's defect otherwise.
[[nodiscard]] Result<bool> parse_posc_header(std::string_view header_line);

// Column `column` (1 to 13) of a row as a finite number; Parse at `line` naming the column.
[[nodiscard]] Result<double> parse_posc_column(std::span<const std::string_view> fields,
                                               const std::filesystem::path& path,
                                               std::uint32_t line,
                                               std::size_t column);

struct PoscFile {
  std::vector<Frame> frames;  // in file order
  LinearUnit unit = LinearUnit::Metre;
};

// The rows of a .PosC text; `path` names the file in messages.
[[nodiscard]] Result<PoscFile> parse_posc(std::string_view text,
                                          const std::filesystem::path& path,
                                          CameraId camera);
[[nodiscard]] Result<PoscFile> read_posc(const std::filesystem::path& path, CameraId camera);

// Width and height from the first frame header (SOF0 to SOF15 but DHT, JPG and DAC) of JPEG
// bytes; Parse at line 1 of `path` when there is none.
struct PhotoSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
[[nodiscard]] Result<PhotoSize> jpeg_frame_size(std::string_view bytes,
                                                const std::filesystem::path& path);

// The frame size from the leading bytes of the photo at `path`: the first 64 KiB, where camera
// tags nearly always end, then the first 4 MiB. None when no frame header lies in them; the
// read's error when the photo cannot be read (a FIFO or a device among them).
[[nodiscard]] std::expected<std::optional<PhotoSize>, std::error_code> photo_head_frame_size(
    const std::filesystem::path& path);

// The size of the camera folder's first photo (jpg in any case, path order), with the photo
// read; 3000 x 3000 and no path when the folder has none.
struct CameraPhotoSize {
  PhotoSize size;
  std::optional<std::filesystem::path> photo;
};
[[nodiscard]] Result<CameraPhotoSize> read_camera_photo_size(
    const std::filesystem::path& camera_folder);

// Every frame photo of the camera folder (as find_frame_photo finds it) against the camera's
// frame size, read from its leading bytes only: Refused naming the first photo whose frame
// header gives another size, Io naming one that cannot be read (a FIFO or a device among them).
// A photo that is missing, or whose header lies past the first 4 MiB, is left to the readers
// that decode it, which hold it to the same size.
[[nodiscard]] Result<void> check_photo_frame_sizes(const std::filesystem::path& camera_folder,
                                                   const std::vector<Frame>& frames,
                                                   PhotoSize size);

}  // namespace kestry
