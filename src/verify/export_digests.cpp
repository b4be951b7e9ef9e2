#include "verify/export_digests.h"

#include "base/byte_budget.h"
#include "base/platform.h"
#include "base/pool.h"
#include "base/sha256.h"
#include "base/unicode_canonical.h"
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

// The names of `path` after those of `folder`, which it lies under.
std::vector<fs::path> components_below(const fs::path& path, const fs::path& folder) {
  std::vector<fs::path> inner = named_components(path);
  inner.erase(inner.begin(),
              inner.begin() + static_cast<std::ptrdiff_t>(named_components(folder).size()));
  return inner;
}

bool is_export_read_folder(const fs::path& name) {
  return std::find(std::begin(EXPORT_READ_FOLDERS), std::end(EXPORT_READ_FOLDERS), name.native()) !=
         std::end(EXPORT_READ_FOLDERS);
}

// The folder the run was started in, when the manifest shows it. A run given the export as a
// relative path records the files it read relative to that folder, and the export made
// absolute from it, so the export's full path is that folder followed by the export as typed.
std::optional<fs::path> run_folder_of(const Manifest& manifest) {
  const fs::path& export_dir = manifest.export_.absolute_path;
  if (!export_dir.is_absolute()) return std::nullopt;
  const std::optional<fs::path>& raw = manifest.run_options.raw_dir;
  for (const auto& [recorded, sha256] : manifest.export_.sha256_of_every_file_read) {
    if (raw && lies_under(recorded, *raw)) continue;
    if (!is_export_read_folder(recorded.parent_path().filename())) continue;
    if (!recorded.is_relative()) return std::nullopt;
    const std::vector<fs::path> typed = named_components(recorded.parent_path().parent_path());
    const std::vector<fs::path> whole = named_components(export_dir);
    if (typed.empty() || typed.size() >= whole.size() ||
        !std::equal(typed.rbegin(), typed.rend(), whole.rbegin())) {
      return std::nullopt;
    }
    fs::path folder;
    for (std::size_t i = 0; i + typed.size() < whole.size(); ++i) folder /= whole[i];
    return folder;
  }
  return std::nullopt;
}

// A recorded file of the raw capture whose names below the folder climb out of it: no run
// reads one, so it is refused unopened, as a written file outside the package is.
std::string climbs_out_text(const fs::path& recorded, const fs::path& raw) {
  return fmt::format(
      "{}: the manifest records this file as read from the raw capture {}, and it climbs out of "
      "that folder through \"..\", which no run reads, so the manifest is not one Kestry wrote "
      "and the file is not opened; run kestry prep again into a fresh folder to write the "
      "package afresh",
      display_path(recorded),
      display_path(raw));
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
  if (!is_export_read_folder(folder)) return std::nullopt;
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
    if (names_nothing(error)) {
      if (auto other = same_name_in_other_form(file.now)) {
        return fmt::format("{}: the run read this file and it is missing; {}",
                           display_path(file.now),
                           other_form_text(*other));
      }
    }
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

std::optional<fs::path> same_name_in_other_form(const fs::path& path) {
  const std::string name = path.filename().native();
  std::error_code ec;
  fs::directory_iterator listing(path.parent_path(), ec);
  if (ec) return std::nullopt;
  std::vector<fs::path> found;
  for (; listing != fs::directory_iterator(); listing.increment(ec)) {
    if (ec) return std::nullopt;
    const std::string other = listing->path().filename().native();
    if (other != name && canonically_equivalent(other, name)) found.push_back(listing->path());
  }
  if (found.empty()) return std::nullopt;
  return *std::min_element(found.begin(), found.end(), PathLess{});
}

std::string other_form_text(const fs::path& found) {
  return fmt::format(
      "the folder holds {}, whose name looks the same but is written in another Unicode normal "
      "form (as a Mac writes the names of the files it copies), and the re-check reads the file "
      "by the exact name the run read. Rename it to that name, or run kestry prep again on the "
      "export as it is now",
      quote_text(display_path(found.filename())));
}

RawCaptureCheck check_raw_capture(const Manifest& manifest) {
  RawCaptureCheck out;
  if (!manifest.run_options.raw_dir) return out;
  const fs::path& recorded_raw = *manifest.run_options.raw_dir;
  std::vector<ReadFile> files;  // as recorded; placed below once the folder is known
  std::vector<std::string> names;
  for (const auto& [recorded, sha256] : manifest.export_.sha256_of_every_file_read) {
    if (!lies_under(recorded, recorded_raw)) continue;
    const std::vector<fs::path> below = components_below(recorded, recorded_raw);
    if (std::find(below.begin(), below.end(), fs::path("..")) != below.end()) {
      out.failures.push_back(climbs_out_text(recorded, recorded_raw));
      continue;
    }
    fs::path name;
    for (const fs::path& part : below) name /= part;
    files.push_back(ReadFile{recorded, ascii_lowered(sha256), RAW_CAPTURE_CHANGED});
    names.push_back(display_path(name));
  }
  if (files.empty()) return out;
  std::string listed;
  for (std::size_t i = 0; i < names.size(); ++i) {
    listed += i == 0 ? "" : i + 1 == names.size() ? " and " : ", ";
    listed += names[i];
  }

  // A manifest of an earlier version records the folder as it was typed. Relative, it names a
  // folder under the one the run was started in, never one under this re-check's.
  fs::path raw = recorded_raw;
  std::optional<fs::path> run_folder;
  if (raw.is_relative()) {
    run_folder = run_folder_of(manifest);
    if (!run_folder) {
      out.not_reachable = fmt::format(
          "the manifest records the raw capture that the run read with --raw as {}, relative to "
          "the folder the run was started in, and does not show which folder that was (the "
          "export was given as a full path), so this re-check could not hash {} again; run "
          "kestry prep again with --raw, which records the raw capture's full path, to cover it",
          quote_text(display_path(recorded_raw)),
          listed);
      return out;
    }
    raw = *run_folder / recorded_raw;
  }
  std::error_code ec;
  if (!fs::is_directory(raw, ec)) {
    out.not_reachable = fmt::format(
        "the raw capture {} that the run read with --raw is not reachable, so this re-check could "
        "not hash {} again; put the raw capture back at that path and re-check to cover it",
        display_path(raw),
        listed);
    return out;
  }
  if (run_folder) {
    for (ReadFile& file : files) file.now = *run_folder / file.now;
  }
  for (std::string& failure : changed_files(files)) out.failures.push_back(std::move(failure));
  return out;
}

}  // namespace kestry
