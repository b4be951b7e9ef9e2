#include "verify/export_digests.h"

#include "base/byte_budget.h"
#include "base/platform.h"
#include "base/pool.h"
#include "base/sha256.h"
#include "base/utf8.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include <fmt/format.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// The folders of an export that the export reader reads files from, besides the photos.
constexpr std::string_view EXPORT_READ_FOLDERS[] = {"Camera1", "Camera2", "Scanner1"};

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A photo by the export reader's rule: the extension jpg or jpeg in any ASCII case.
bool is_photo(const fs::path& path) {
  const auto extension = path_extension(path);
  if (!extension) return false;
  const std::string lowered = ascii_lowered(*extension);
  return lowered == "jpg" || lowered == "jpeg";
}

// The path's names, without the empty one a trailing separator leaves.
std::vector<fs::path> named_components(const fs::path& path) {
  std::vector<fs::path> out;
  for (const fs::path& part : path) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

bool lies_under(const fs::path& path, const fs::path& folder) {
  const auto inner = named_components(path);
  const auto outer = named_components(folder);
  return !outer.empty() && inner.size() > outer.size() &&
         std::equal(outer.begin(), outer.end(), inner.begin());
}

// Where a file the run read is in the export as it is reached now: the reader took every file
// but the raw capture's from Camera1, Camera2 or Scanner1 of the folder it was given, which
// the manifest may spell differently (relative, through a link) from how it is reached now.
std::optional<fs::path> in_export_now(const fs::path& recorded,
                                      const Manifest& manifest,
                                      const fs::path& export_dir) {
  if (manifest.run_options.raw_dir && lies_under(recorded, *manifest.run_options.raw_dir)) {
    return std::nullopt;
  }
  const fs::path folder = recorded.parent_path().filename();
  if (std::find(std::begin(EXPORT_READ_FOLDERS), std::end(EXPORT_READ_FOLDERS), folder.native()) ==
      std::end(EXPORT_READ_FOLDERS)) {
    return std::nullopt;
  }
  return export_dir / folder / recorded.filename();
}

struct ReadFile {
  fs::path now;
  std::string recorded_sha256;
  std::string_view changed;  // what the failure ends with
};

std::optional<std::string> changed_since_read(const ReadFile& file) {
  // The worker holds one block of the file at a time, whatever the file's size; the block is
  // counted against the budget the photo checks take their bytes from.
  const ByteBudget::Lease lease = photo_byte_budget().acquire(SHA256_FILE_BLOCK_BYTES);
  const auto digest = sha256_file(file.now);
  std::string found;
  if (!digest) {
    const std::error_code error = digest.error();
    found = names_nothing(error)                 ? std::string("it is missing")
            : is_not_a_regular_file_error(error) ? std::string("it is no longer a regular file")
                                                 : "it cannot be read: " + os_error_text(error);
  } else {
    const std::string now = digest_hex(*digest);
    if (now == file.recorded_sha256) return std::nullopt;
    found = fmt::format("it has changed since: its SHA-256 is {} where the manifest records {}",
                        now,
                        file.recorded_sha256);
  }
  return fmt::format(
      "{}: the run read this file and {}; {}", display_path(file.now), found, file.changed);
}

// The failures of the files not as read, in the files' order; the files are hashed in parallel.
std::vector<std::string> changed_files(const std::vector<ReadFile>& files) {
  std::vector<std::optional<std::string>> found =
      parallel_map(files.size(), [&](std::size_t i) { return changed_since_read(files[i]); });
  std::vector<std::string> failures;
  for (auto& failure : found) {
    if (failure) failures.push_back(std::move(*failure));
  }
  return failures;
}

}  // namespace

std::vector<std::string> export_digest_failures(const Manifest& manifest,
                                                const fs::path& export_dir) {
  std::vector<ReadFile> files;
  for (const auto& [recorded, sha256] : manifest.export_.sha256_of_every_file_read) {
    if (is_photo(recorded)) continue;
    if (auto now = in_export_now(recorded, manifest, export_dir)) {
      files.push_back(ReadFile{std::move(*now), ascii_lowered(sha256), EXPORT_CHANGED});
    }
  }
  return changed_files(files);
}

std::optional<fs::path> recorded_file_read(const Manifest& manifest,
                                           const fs::path& export_dir,
                                           std::string_view folder,
                                           std::string_view lowered_ending) {
  for (const auto& [recorded, sha256] : manifest.export_.sha256_of_every_file_read) {
    auto now = in_export_now(recorded, manifest, export_dir);
    if (now && now->parent_path().filename().native() == folder &&
        ascii_lowered(now->filename().native()).ends_with(lowered_ending)) {
      return now;
    }
  }
  return std::nullopt;
}

RawCaptureCheck check_raw_capture(const Manifest& manifest) {
  RawCaptureCheck out;
  if (!manifest.run_options.raw_dir) return out;
  const fs::path& raw = *manifest.run_options.raw_dir;
  std::vector<ReadFile> files;
  std::vector<std::string> names;
  for (const auto& [recorded, sha256] : manifest.export_.sha256_of_every_file_read) {
    if (!lies_under(recorded, raw)) continue;
    files.push_back(ReadFile{recorded, ascii_lowered(sha256), RAW_CAPTURE_CHANGED});
    names.push_back(display_path(recorded.lexically_relative(raw)));
  }
  if (files.empty()) return out;
  std::error_code ec;
  if (!fs::is_directory(raw, ec)) {
    std::string listed;
    for (std::size_t i = 0; i < names.size(); ++i) {
      listed += i == 0 ? "" : i + 1 == names.size() ? " and " : ", ";
      listed += names[i];
    }
    out.not_reachable = fmt::format(
        "the raw capture {} that the run read with --raw is not reachable, so this re-check could "
        "not hash {} again; put the raw capture back at that path and re-check to cover it",
        display_path(raw),
        listed);
    return out;
  }
  out.failures = changed_files(files);
  return out;
}

}  // namespace kestry
