#include "verify/export_photos.h"

#include "base/byte_budget.h"
#include "base/platform.h"
#include "base/pool.h"
#include "base/sha256.h"
#include "base/utf8.h"
#include "project/posc.h"

#include <map>
#include <set>
#include <system_error>

#include <fmt/format.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// The most photos named one by one in each kind of failure; the others are counted in one more.
constexpr std::size_t NAMED_PHOTOS = 12;

constexpr std::string_view SENT_THERE =
    "the package was made with --images none, so its carriers send the photogrammetry tool to "
    "this photo of the export";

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

// A photo the scene files name that is gone can only be put back: a new run refuses an export
// whose tables list a photo it does not hold.
std::string lost_photo_failure(const fs::path& photo, std::string_view fault) {
  return fmt::format("{}: {}, and {}; put the photo back", display_path(photo), SENT_THERE, fault);
}

// "Camera1/<name>.jpg" or "Camera2/<name>.jpg", the one form a run records: anything else
// would look outside the camera folders.
bool is_recorded_source(std::string_view source) {
  for (std::string_view folder : {"Camera1/", "Camera2/"}) {
    if (!source.starts_with(folder)) continue;
    const std::string_view name = source.substr(folder.size());
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
  }
  return false;
}

// The frame size from the head of the photo as it is now; none when it has none there.
std::optional<PhotoSize> frame_size_now(const fs::path& photo) {
  const auto size = photo_head_frame_size(photo);
  return size ? *size : std::nullopt;
}

std::string pixels_text(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return "no frame header";
  return fmt::format("{} x {} pixels", width, height);
}

// What differs between the photo as the run read it and as it is now, once its digest differs.
std::string what_changed(const ExportPhoto& read,
                         const fs::path& photo,
                         const std::string& sha256_now,
                         const std::map<std::string, std::string>& read_as) {
  if (const auto other = read_as.find(sha256_now); other != read_as.end()) {
    return fmt::format(
        "it now holds the photo the run read as {}: the two were swapped or one was copied over "
        "the other",
        other->second);
  }
  std::vector<std::string> changes;
  std::error_code ec;
  const std::uintmax_t bytes_now = fs::file_size(photo, ec);
  const std::optional<PhotoSize> size_now = frame_size_now(photo);
  const std::uint32_t width_now = size_now ? size_now->width : 0;
  const std::uint32_t height_now = size_now ? size_now->height : 0;
  if (width_now != read.width || height_now != read.height) {
    changes.push_back(fmt::format("it has {} where the run read {}",
                                  pixels_text(width_now, height_now),
                                  pixels_text(read.width, read.height)));
  }
  if (!ec && bytes_now != read.bytes) {
    changes.push_back(
        fmt::format("it is {} bytes long where the run read {}", bytes_now, read.bytes));
  }
  if (changes.empty()) {
    changes.push_back(
        "its bytes differ from those the run read, at the same length and pixel dimensions");
  }
  std::string text;
  for (const std::string& change : changes) text += (text.empty() ? "" : ", and ") + change;
  return fmt::format(
      "{} (its SHA-256 is now {} where the manifest records {})", text, sha256_now, read.sha256);
}

// The photo held to what the run read of it; nothing when it is still that photo.
std::optional<std::string> changed_photo(const ExportPhoto& read,
                                         const fs::path& photo,
                                         const std::map<std::string, std::string>& read_as) {
  // The worker holds one block of the photo at a time, counted against the budget the photo
  // checks take their bytes from.
  const ByteBudget::Lease lease = photo_byte_budget().acquire(SHA256_FILE_BLOCK_BYTES);
  const auto digest = sha256_file(photo);
  if (!digest) {
    const std::error_code error = digest.error();
    if (names_nothing(error)) return lost_photo_failure(photo, "it is not there");
    if (is_not_a_regular_file_error(error)) {
      return lost_photo_failure(photo, "it is not a regular file");
    }
    return fmt::format("{}: {}, and it cannot be read: {}; make it readable and re-check",
                       display_path(photo),
                       SENT_THERE,
                       os_error_text(error));
  }
  const std::string now = digest_hex(*digest);
  if (now == read.sha256) return std::nullopt;
  return fmt::format(
      "{}: {}, and it is not the photo the run read: {}. The scene files of this package "
      "describe the photo the run read; put that photo back, or run kestry prep again on the "
      "export as it is now",
      display_path(photo),
      SENT_THERE,
      what_changed(read, photo, now, read_as));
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
  std::set<fs::path> lost;
  for (const ExpectedFrame& frame : truth.frames) {
    const fs::path photo = export_dir /
                           (frame.camera == CameraId::Camera1 ? "Camera1" : "Camera2") /
                           (frame.texts[TEXT_NAME] + ".jpg");
    const std::optional<std::string> fault = photo_fault(photo);
    if (!fault) continue;
    lost.insert(photo);
    if (lost.size() > NAMED_PHOTOS) continue;
    out.failures.push_back(lost_photo_failure(photo, *fault));
  }
  if (lost.size() > NAMED_PHOTOS) {
    out.failures.push_back(
        fmt::format("{} more photos of the export {} that the carriers name are missing as well",
                    lost.size() - NAMED_PHOTOS,
                    display_path(export_dir)));
  }

  // What the run read of each photo (a manifest of an earlier version records nothing): each
  // photo still there is hashed again, in parallel, and one whose digest differs is named with
  // what changed.
  std::map<std::string, std::string> read_as;  // digest -> the photo the run read with it
  std::vector<const ExportPhoto*> held;
  for (const ExportPhoto& read : manifest.export_photos) {
    read_as.emplace(read.sha256, read.source);
    if (!is_recorded_source(read.source)) {
      out.failures.push_back(fmt::format(
          "{}: the manifest records this as a photo of the export, which names no photo of a "
          "camera folder, so the manifest is not one Kestry wrote and the file is not opened; run "
          "kestry prep again into a fresh folder to write the package afresh",
          quote_text(read.source)));
      continue;
    }
    if (!lost.contains(export_dir / read.source)) held.push_back(&read);
  }
  const std::vector<std::optional<std::string>> changed =
      parallel_map(held.size(), [&](std::size_t i) {
        return changed_photo(*held[i], export_dir / held[i]->source, read_as);
      });
  std::size_t count = 0;
  for (const std::optional<std::string>& failure : changed) {
    if (!failure) continue;
    if (++count <= NAMED_PHOTOS) out.failures.push_back(*failure);
  }
  if (count > NAMED_PHOTOS) {
    out.failures.push_back(
        fmt::format("{} more photos of the export {} are not the photos the run read either",
                    count - NAMED_PHOTOS,
                    display_path(export_dir)));
  }
  return out;
}

}  // namespace kestry
