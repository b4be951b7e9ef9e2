/*
 * Finds the LiDAR files of a folder one at a time, and checks the photos of an images folder
 * against its published digests. The caller owns the directory listing, and a search leaves it one
 * past the match, so the next search goes on from there. The digest check walks the photos and
 * looks up their names in the list, so a listed name without a photo is not reported. A photo that
 * fails becomes a failure in the check, while a list or folder that cannot be read ends it with an
 * error.
 */
#include "verify/package_readback.h"

#include "base/desktop_files.h"
#include "base/file_bytes.h"
#include "base/platform.h"
#include "base/sha256.h"
#include "emit/readback.h"
#include "verify/image_identity.h"
#include "verify/package_images.h"

#include <string>
#include <system_error>

#include <fmt/format.h>

namespace kestry {
namespace {

// The text after the last '.' of the file name; none for a name whose only '.' leads it.
std::optional<std::string> extension_of(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  // For ".." rfind gives 1, so that name needs a test of its own. "d.las.bak" gives "bak", and a
  // name that ends in a dot gives an empty extension.
  if (dot == std::string::npos || dot == 0 || name == "..") return std::nullopt;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

std::optional<std::filesystem::path> next_with_extension(
    std::filesystem::directory_iterator& listing, bool laz_too) {
  const std::filesystem::directory_iterator end;
  std::error_code ec;
  while (listing != end) {
    // Copied before the increment, since a reference into the entry would not outlive the step.
    // The entry already taken is still tested when the step after it fails.
    const std::filesystem::path path = listing->path();
    listing.increment(ec);
    if (ec) {
      listing = end;  // a listing that fails cannot be walked further
    }
    if (is_desktop_file(path.filename().native())) continue;
    const auto ext = extension_of(path);
    if (ext && (*ext == "las" || (laz_too && *ext == "laz"))) return path;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> find_las_or_laz(std::filesystem::directory_iterator& listing) {
  return next_with_extension(listing, true);
}

std::optional<std::filesystem::path> find_las(std::filesystem::directory_iterator& listing) {
  return next_with_extension(listing, false);
}

Result<CarrierCheck> check_sha256sums(const std::filesystem::path& images) {
  CarrierCheck check;
  check.carrier = std::string(SHA256SUMS_CHECK_LABEL);
  std::error_code ec;
  // Does not follow links, so a link to a folder counts as no folder and nothing is checked.
  const auto status = std::filesystem::symlink_status(images, ec);
  if (ec || !std::filesystem::is_directory(status)) {
    finish_check(check);
    return check;
  }
  auto published = read_sha256sums(images, "SHA256SUMS.txt");
  if (!published) return std::unexpected(std::move(published.error()));
  if (published->empty()) {
    push_failure(check,
                 "the export is not reachable and images/SHA256SUMS.txt is missing, so neither "
                 "byte identity with the device's own bitstream nor integrity since the package "
                 "was written can be checked on this run");
    finish_check(check);
    return check;
  }
  check.files.push_back(images);
  auto photos = list_dir_sorted(images);
  if (!photos) return std::unexpected(std::move(photos.error()));
  for (const std::filesystem::path& photo : *photos) {
    const std::string name = photo.filename().string();
    const auto digest = published->find(name);
    if (digest == published->end()) {
      push_failure(check, fmt::format("{}: SHA256SUMS.txt does not publish this image", name));
      continue;
    }
    auto bytes = read_file_bytes_whole(photo);
    if (!bytes) {
      push_failure(check,
                   fmt::format("{}: could not be read: {}", name, os_error_text(bytes.error())));
      continue;
    }
    // Counts the photos that are both published and readable; one whose digest differs below stays
    // counted.
    ++check.records_checked;
    check_photo_whole(check, name, *bytes);
    const std::string computed = sha256_hex(std::span<const std::uint8_t>(*bytes));
    if (computed != digest->second) {
      push_failure(check, photo_digest_text(name, "SHA256SUMS.txt", digest->second, computed));
    }
  }
  finish_check(check);
  return check;
}

}  // namespace kestry
