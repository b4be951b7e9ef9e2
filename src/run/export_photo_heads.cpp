#include "run/export_photo_heads.h"

#include "base/file_bytes.h"
#include "base/platform.h"
#include "base/pool.h"
#include "base/utf8.h"
#include "georef/frame_values.h"
#include "project/export_files.h"
#include "project/input_names.h"
#include "tag/jpeg_segments.h"
#include "verify/package_images.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace kestry {
namespace {

constexpr std::size_t NAMED_AT_MOST = 12;

// What is wrong with the head of one photo, or nothing. The head is read in growing pieces: a
// camera's segments nearly always end within the first 64 KiB.
std::optional<std::string> head_fault(const std::filesystem::path& photo) {
  constexpr std::size_t LIMITS[] = {
      std::size_t{64} << 10, std::size_t{1} << 20, std::size_t{16} << 20, WHOLE_FILE_LIMIT_BYTES};
  for (const std::size_t limit : LIMITS) {
    auto head = read_file_prefix(photo, limit);
    if (!head) {
      // A FIFO, a device or a socket is refused here, by name, before any later check of the
      // photos could open it and wait; anything else is named by the stage that reads it.
      if (is_not_a_regular_file_error(head.error())) return head.error().message();
      return std::nullopt;
    }
    const bool whole = head->size() < limit;
    const ByteSpan bytes = *head;
    const auto run_end = leading_appn_run_end(bytes);
    if (!run_end) {
      if (!whole) continue;
      return fmt::format("JPEG: {}", run_end.error());
    }
    // The second walker keeps the SOI; past the run both hold the same bytes.
    const std::size_t second = stripped_run_size(bytes);
    if (second != bytes.size() - *run_end + 2) {
      return fmt::format(
          "the two independent APPn strippers disagree about where the leading run ends: at "
          "byte {} against byte {}",
          *run_end,
          bytes.size() + 2 - second);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// "1 photo", "2 photos".
std::string photos_text(std::size_t count) {
  return count == 1 ? std::string("1 photo") : fmt::format("{} photos", count);
}

// The photos named, one after another, and how many of the `count` found are not named.
std::string named_list(const std::vector<std::string>& named, std::size_t count) {
  std::string list;
  for (const std::string& one : named) list += (list.empty() ? "" : "; ") + one;
  if (count > named.size()) list += fmt::format("; and {} more", count - named.size());
  return list;
}

// The .PosC the run read a camera's frames from, by its file name; the camera's folder when the
// project records none.
std::string posc_name(const Project& project, CameraId camera) {
  const std::string folder(format_camera_id(camera));
  const std::string ending = posc_name_ending(folder);
  for (const auto& [path, digest] : project.files_read) {
    if (path.parent_path().filename().native() == folder &&
        path.filename().native().ends_with(ending)) {
      return display_path(path.filename());
    }
  }
  return fmt::format("the {} .PosC", folder);
}

}  // namespace

bool photo_missing(const std::filesystem::path& photo) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(photo, ec);
  if (ec) return names_nothing(ec);
  return !std::filesystem::exists(status);
}

Result<void> check_export_photos_present(const Project& project) {
  const std::vector<char> missing = parallel_map(project.frames.size(), [&](std::size_t i) {
    return static_cast<char>(
        photo_missing(frame_image_path(project.export_dir, project.frames[i])));
  });
  // A link left in a photo's place is no missing photo: where it points says what to do.
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (missing[i] == 0) continue;
    const Frame& frame = project.frames[i];
    const std::filesystem::path photo = frame_image_path(project.export_dir, frame);
    if (!dangling_link_text(photo)) continue;
    return refuse_irregular_input(photo,
                                  fmt::format("the photo of frame {} (listed in {})",
                                              frame.name(),
                                              posc_name(project, frame.camera)));
  }
  std::vector<std::string> named;
  std::size_t count = 0;
  std::array<bool, 2> cameras{};
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (missing[i] == 0) continue;
    ++count;
    const Frame& frame = project.frames[i];
    cameras[frame.camera == CameraId::Camera1 ? 0 : 1] = true;
    if (named.size() < NAMED_AT_MOST) {
      named.push_back(fmt::format("{} (frame {} at GPSTime {}, listed in {})",
                                  display_path(frame_image_path(project.export_dir, frame)),
                                  frame.name(),
                                  frame.columns[1],
                                  posc_name(project, frame.camera)));
    }
  }
  if (count == 0) return {};
  const std::string list = named_list(named, count);
  const bool one = count == 1;
  // Metashape.txt, where the export has one, holds a row for every frame.
  const bool metashape = !project.metashape_rows.empty();
  std::string folders;
  for (const CameraId camera : {CameraId::Camera1, CameraId::Camera2}) {
    if (!cameras[camera == CameraId::Camera1 ? 0 : 1]) continue;
    if (!folders.empty()) folders += " and ";
    folders += display_path(project.export_dir / format_camera_id(camera));
  }
  const std::string tables = fmt::format("{}{}",
                                         cameras[0] && cameras[1] ? "the .PosC files" : "the .PosC",
                                         metashape ? " and Metashape.txt" : "");
  return fail(ToolError::Refused{fmt::format(
      "{} of the export {} missing: {}. The export's own tables still list {} ({}), so every "
      "scene file this run would write would send the photogrammetry tool to a photo that is not "
      "there, and this run has written nothing. Put {} back into {}; or, to leave {} out, export "
      "the capture again from CoPre without {}, so that its tables no longer list {}; then run "
      "kestry prep again",
      photos_text(count),
      one ? "is" : "are",
      list,
      one ? "it" : "them",
      tables,
      one ? "the photo" : "the photos",
      folders,
      one ? "it" : "them",
      one ? "it" : "them",
      one ? "it" : "them")});
}

Result<void> check_export_photo_heads(const Project& project) {
  const std::vector<std::optional<std::string>> faults =
      parallel_map(project.frames.size(), [&](std::size_t i) {
        return head_fault(frame_image_path(project.export_dir, project.frames[i]));
      });
  std::vector<std::string> named;
  std::size_t count = 0;
  for (std::size_t i = 0; i < faults.size(); ++i) {
    if (!faults[i]) continue;
    ++count;
    if (named.size() < NAMED_AT_MOST) {
      named.push_back(
          fmt::format("{} ({})",
                      display_path(frame_image_path(project.export_dir, project.frames[i])),
                      *faults[i]));
    }
  }
  if (count == 0) return {};
  const std::string list = named_list(named, count);
  const bool one = count == 1;
  return fail(ToolError::Refused{fmt::format(
      "{} of the export cannot be read as a JPEG from its start up to its image data: {}. Kestry "
      "proves every photo it delivers by the bytes after its leading metadata segments, so it "
      "delivers no photo whose segments it cannot walk, and this run has written nothing. Copy "
      "{} again from the device or a backup, then run kestry prep again",
      photos_text(count),
      list,
      one ? "it" : "them")});
}

}  // namespace kestry
