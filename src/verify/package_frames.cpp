/*
 * Tells which photos a package's frames are, preferring its own frames.csv and falling back on the
 * manifest's records. judge_frames_csv runs first, and its result is handed to the other two
 * functions, so the file is judged once.
 */
#include "verify/package_frames.h"

#include "emit/expected_frames.h"
#include "verify/recheck.h"

#include <fmt/format.h>

namespace kestry {

namespace {

const std::filesystem::path FRAMES_CSV = "frames.csv";

}  // namespace

JudgedFiles judge_frames_csv(const Manifest& manifest, const std::filesystem::path& package) {
  JudgedFiles judged;
  for (const WrittenFile& file : manifest.sha256_of_every_file_written) {
    if (file.path != FRAMES_CSV) continue;
    judged.emplace(file.path, check_file_written(package, file));
    break;
  }
  return judged;
}

bool frames_csv_changed(const JudgedFiles& judged) {
  // A judgement that holds a value is a failure.
  const auto found = judged.find(FRAMES_CSV);
  return found != judged.end() && found->second.has_value();
}

std::optional<std::vector<std::string>> package_photos(const Manifest& manifest,
                                                       const std::filesystem::path& package,
                                                       const JudgedFiles& judged) {
  std::vector<std::string> photos;
  // Both tests are needed: frames_csv_changed is also false when no record exists, and an
  // unrecorded file must not be used.
  if (judged.contains(FRAMES_CSV) && !frames_csv_changed(judged)) {
    if (auto frames = frames_csv_truth(package / FRAMES_CSV, manifest.unit.value)) {
      for (const ExpectedFrame& frame : frames->frames) {
        photos.push_back(fmt::format("{}/{}.jpg",
                                     frame.camera == CameraId::Camera1 ? "Camera1" : "Camera2",
                                     frame.texts[TEXT_NAME]));
      }
      return photos;
    }
  }
  // An images record, even an empty one, keeps export_photos from being consulted.
  if (manifest.images) {
    for (const ImageRecord& image : manifest.images->images) photos.push_back(image.source);
  } else if (manifest.export_photos) {
    for (const ExportPhoto& photo : *manifest.export_photos) photos.push_back(photo.source);
  }
  if (photos.empty()) return std::nullopt;
  return photos;
}

}  // namespace kestry
