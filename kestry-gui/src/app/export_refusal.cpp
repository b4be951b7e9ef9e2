#include "app/export_refusal.h"

#include "app/run_view.h"
#include "base/utf8.h"
#include "georef/frame_values.h"
#include "project/export_files.h"
#include "project/posc.h"
#include "run/export_photo_heads.h"
#include "run/lock_readiness.h"

#include <cstdint>
#include <vector>

#include <fmt/format.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// The form's line has room for a few names; the run names the rest.
constexpr std::size_t NAMED_AT_MOST = 3;

struct MissingPhotos {
  std::vector<std::string> named;  // relative to the export, "Camera1/<name>.jpg"
  std::uint64_t count = 0;
};

// The photos a camera's .PosC lists that are not in its folder. A camera whose .PosC cannot be
// found or read is left to the run, which names what is wrong with it.
void add_missing_photos(const fs::path& export_dir, CameraId camera, MissingPhotos& missing) {
  const std::string folder(format_camera_id(camera));
  auto posc = find_one_file_ending_in(export_dir / folder, posc_name_ending(folder));
  if (!posc) return;
  auto table = read_posc(*posc, camera);
  if (!table) return;
  for (const Frame& frame : table->frames) {
    const fs::path photo = frame_image_path(export_dir, frame);
    if (!photo_missing(photo)) continue;
    if (++missing.count <= NAMED_AT_MOST) {
      missing.named.push_back(display_path(photo.lexically_relative(export_dir)));
    }
  }
}

// "a", "a and b", "a, b and c", "a, b, c and 4 more".
std::string names_text(const MissingPhotos& missing) {
  std::string text;
  const std::uint64_t more = missing.count - missing.named.size();
  for (std::size_t i = 0; i < missing.named.size(); ++i) {
    if (i > 0) text += i + 1 == missing.named.size() && more == 0 ? " and " : ", ";
    text += missing.named[i];
  }
  if (more > 0) text += fmt::format(" and {} more", format_thousands(more));
  return text;
}

std::string missing_photos_text(const MissingPhotos& missing) {
  const bool one = missing.count == 1;
  return fmt::format(
      "{} {} that the export's .PosC lists {} not in {} camera folder: {}. Every file for your "
      "software would send it to a photo that is not there, so no run takes this export as it "
      "is: put {} back, or export the capture again from CoPre2 without {}, then pick this "
      "folder again.",
      format_thousands(missing.count),
      one ? "photo" : "photos",
      one ? "is" : "are",
      one ? "its" : "their",
      names_text(missing),
      one ? "it" : "them",
      one ? "it" : "them");
}

}  // namespace

std::optional<std::string> photo_export_refusal(const fs::path& export_dir) {
  // The run names a missing photo before it looks at the cloud, and so does the form.
  MissingPhotos missing;
  for (const CameraId camera : {CameraId::Camera1, CameraId::Camera2}) {
    add_missing_photos(export_dir, camera, missing);
  }
  if (missing.count > 0) return missing_photos_text(missing);
  const auto cloud = find_scanner_cloud(export_dir / "Scanner1");
  if (!cloud || !cloud_is_compressed(*cloud)) return std::nullopt;
  return fmt::format(
      "the point cloud in Scanner1, {}, is compressed (LAZ), and Kestry reads uncompressed LAS "
      "only: it proves the cameras' attitude against the cloud's colours, so no run takes this "
      "export as it is. {}, then pick this folder again.",
      display_path(cloud->filename()),
      decompress_cloud_advice(*cloud));
}

}  // namespace kestry
