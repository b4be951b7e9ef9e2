#include "verify/package_frames.h"

#include "base/sha256.h"
#include "emit/expected_frames.h"
#include "verify/recheck.h"

#include <fmt/format.h>

namespace kestry {

bool frames_csv_changed(const Manifest& manifest, const std::filesystem::path& package) {
  for (const WrittenFile& file : manifest.sha256_of_every_file_written) {
    if (file.path != "frames.csv") continue;
    const auto digest = sha256_file(package / "frames.csv");
    return !digest || digest_hex(*digest) != file.sha256;
  }
  return false;
}

std::optional<std::vector<std::string>> package_photos(const Manifest& manifest,
                                                       const std::filesystem::path& package) {
  std::vector<std::string> photos;
  const bool written_by_the_run =
      std::any_of(manifest.sha256_of_every_file_written.begin(),
                  manifest.sha256_of_every_file_written.end(),
                  [](const WrittenFile& file) { return file.path == "frames.csv"; });
  if (written_by_the_run && !frames_csv_changed(manifest, package)) {
    if (auto frames = frames_csv_truth(package / "frames.csv", manifest.unit.value)) {
      for (const ExpectedFrame& frame : frames->frames) {
        photos.push_back(fmt::format("{}/{}.jpg",
                                     frame.camera == CameraId::Camera1 ? "Camera1" : "Camera2",
                                     frame.texts[TEXT_NAME]));
      }
      return photos;
    }
  }
  if (manifest.images) {
    for (const ImageRecord& image : manifest.images->images) photos.push_back(image.source);
  } else if (manifest.export_photos) {
    for (const ExportPhoto& photo : *manifest.export_photos) photos.push_back(photo.source);
  }
  if (photos.empty()) return std::nullopt;
  return photos;
}

}  // namespace kestry
