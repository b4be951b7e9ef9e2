#include "verify/export_photos.h"

#include "base/platform.h"
#include "base/utf8.h"

#include <system_error>

#include <fmt/format.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// The most missing photos named one by one; the others are counted in one more failure.
constexpr std::size_t NAMED_PHOTOS = 12;

// What stands at the photo's path instead of a photo; nothing when the photo is there.
std::optional<std::string> photo_fault(const fs::path& photo) {
  std::error_code ec;
  const fs::file_status status = fs::status(photo, ec);  // a dangling link holds nothing
  if (ec && !names_nothing(ec)) {
    return fmt::format("it cannot be looked at: {}", os_error_text(ec));
  }
  if (ec || !fs::exists(status)) return std::string("it is not there");
  if (!fs::is_regular_file(status)) return std::string("it is not a regular file");
  return std::nullopt;
}

}  // namespace

ExportPhotosCheck check_export_photos(const Manifest& manifest,
                                      const ExpectedFrames& truth,
                                      const fs::path& export_dir) {
  ExportPhotosCheck out;
  if (manifest.run_options.images != "none" || manifest.run_options.dry_run) return out;
  std::error_code ec;
  if (!fs::is_directory(export_dir, ec)) {
    out.not_checked = fmt::format(
        "the export {} is not reachable, so this re-check could not look for the {} photos that "
        "the carriers of this --images none package name there; the photogrammetry tool reads "
        "them from that folder, so put the export back at that path and re-check to cover them",
        display_path(export_dir),
        truth.frames.size());
    return out;
  }
  std::size_t missing = 0;
  for (const ExpectedFrame& frame : truth.frames) {
    const fs::path photo = export_dir /
                           (frame.camera == CameraId::Camera1 ? "Camera1" : "Camera2") /
                           (frame.texts[TEXT_NAME] + ".jpg");
    const std::optional<std::string> fault = photo_fault(photo);
    if (!fault) continue;
    if (++missing > NAMED_PHOTOS) continue;
    out.failures.push_back(fmt::format(
        "{}: the package was made with --images none, so its carriers send the photogrammetry "
        "tool to this photo of the export, and {}; put the photo back, or run kestry prep again "
        "on the export as it is now",
        display_path(photo),
        *fault));
  }
  if (missing > NAMED_PHOTOS) {
    out.failures.push_back(
        fmt::format("{} more photos of the export {} that the carriers name are missing as well",
                    missing - NAMED_PHOTOS,
                    display_path(export_dir)));
  }
  return out;
}

}  // namespace kestry
