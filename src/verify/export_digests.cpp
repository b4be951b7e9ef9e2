#include "verify/export_digests.h"

#include "base/byte_budget.h"
#include "base/platform.h"
#include "base/pool.h"
#include "base/sha256.h"
#include "base/shell_word.h"
#include "base/unicode_canonical.h"
#include "base/utf8.h"
#include "base/word_list.h"
#include "verify/capture_made_with.h"
#include "verify/capture_of_scan.h"
#include "verify/package_paths.h"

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
      "and the file is not opened",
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
  std::string_view changed;  // what the failure says of the folder
  fs::path relative;         // below the folder read
};

std::optional<ReadFileDifference> changed_since_read(const ReadFile& file) {
  // The worker holds one block of the file at a time, whatever the file's size; the block is
  // counted against the budget the photo checks take their bytes from.
  const ByteBudget::Lease lease = photo_byte_budget().acquire(SHA256_FILE_BLOCK_BYTES);
  const auto digest = sha256_file(file.now);
  std::string found;
  if (!digest) {
    const std::error_code error = digest.error();
    if (names_nothing(error)) {
      if (auto other = same_name_in_other_form(file.now)) {
        return ReadFileDifference{
            fmt::format("{}: the run read this file and it is missing", display_path(file.now)),
            other_form_text(*other),
            file.relative,
            *other};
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
  return ReadFileDifference{
      fmt::format("{}: the run read this file and {}", display_path(file.now), found),
      std::string(file.changed),
      file.relative,
      std::nullopt};
}

// The files not as read, in the files' order; the files are hashed in parallel.
std::vector<ReadFileDifference> changed_files(const std::vector<ReadFile>& files) {
  std::vector<std::optional<ReadFileDifference>> found =
      parallel_map(files.size(), [&](std::size_t i) { return changed_since_read(files[i]); });
  std::vector<ReadFileDifference> out;
  for (auto& difference : found) {
    if (difference) out.push_back(std::move(*difference));
  }
  return out;
}

std::vector<Finding> findings_of(const std::vector<ReadFileDifference>& differences,
                                 const fs::path& folder,
                                 std::string_view what,
                                 const std::optional<fs::path>& original) {
  std::vector<Finding> failures;
  for (const ReadFileDifference& difference : differences) {
    failures.push_back(read_file_finding(difference, folder, what, original));
  }
  return failures;
}

}  // namespace

std::vector<ReadFileDifference> export_differences(const Manifest& manifest,
                                                   const fs::path& export_dir) {
  std::vector<ReadFile> files;
  for (const auto& [recorded, sha256] : manifest.export_.sha256_of_every_file_read) {
    if (is_photo(recorded)) continue;
    if (auto now = in_export_now(recorded, manifest, export_dir)) {
      fs::path relative = now->lexically_relative(export_dir);
      files.push_back(
          ReadFile{std::move(*now), ascii_lowered(sha256), EXPORT_CHANGED, std::move(relative)});
    }
  }
  return changed_files(files);
}

std::vector<Finding> export_digest_failures(const Manifest& manifest, const fs::path& export_dir) {
  return findings_of(export_differences(manifest, export_dir), export_dir, "export", std::nullopt);
}

Finding read_file_finding(const ReadFileDifference& difference,
                          const fs::path& folder,
                          std::string_view what,
                          const std::optional<fs::path>& original) {
  Finding finding;
  WayOn way;
  if (original) {
    // A copy that lost a whole camera folder (or the capture's GPS folder) is mended by copying
    // that folder: each file of it named on its own would leave the others lost.
    finding.found = difference.found;
    const fs::path top = difference.relative.empty() ? fs::path() : *difference.relative.begin();
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(folder / top, ec);
    if (difference.relative.empty()) {
      way.copy.push_back(CopyStep{*original, folder, {}});
    } else if (top != difference.relative && !fs::exists(status) && (!ec || names_nothing(ec))) {
      way.copy.push_back(CopyStep{*original / top, folder / top, {}});
    } else {
      way.copy.push_back(CopyStep{*original, folder, {difference.relative}});
    }
    finding.way_on = std::move(way);
    return finding;
  }
  finding.found = difference.found + "; " + difference.changed;
  if (!difference.other_form) {
    way.put_back.push_back(fmt::format("the {} as the run read it", what));
  }
  way.run = OfferedRun{};
  way.run->as_it_is_now = true;
  way.run_if = fmt::format("if {} is that {} changed on purpose",
                           display_path(folder),
                           what == "raw capture" ? "capture" : what);
  finding.way_on = std::move(way);
  return finding;
}

std::optional<std::string> unusable_folder_text(const fs::path& folder) {
  std::error_code ec;
  const fs::file_status status = fs::status(folder, ec);
  if (ec && !names_nothing(ec)) return "it cannot be looked at: " + os_error_text(ec);
  if (!fs::exists(status)) return "nothing is there";
  if (!fs::is_directory(status)) return "that is not a folder";
  fs::directory_iterator listing(folder, ec);
  if (ec) return "a folder is there, but it cannot be opened: " + os_error_text(ec);
  if (listing == fs::directory_iterator()) return "a folder is there, but it is empty";
  return std::nullopt;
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

bool recorded_as_read(const Manifest& manifest, const fs::path& export_dir, const fs::path& file) {
  for (const auto& [recorded, sha256] : manifest.export_.sha256_of_every_file_read) {
    if (in_export_now(recorded, manifest, export_dir) == file) return true;
  }
  return false;
}

std::optional<fs::path> out_as_typed(const Manifest& manifest) {
  const auto words = split_shell_words(manifest.tool.run.invocation);
  if (!words) return std::nullopt;
  const auto at = std::find(words->begin(), words->end(), "--out");
  if (at == words->end() || std::next(at) == words->end() || std::next(at)->empty()) {
    return std::nullopt;
  }
  return path_from_utf8(*std::next(at));
}

std::optional<fs::path> package_written_at(const Manifest& manifest) {
  const std::optional<fs::path> typed = out_as_typed(manifest);
  if (!typed) return std::nullopt;
  const fs::path& out = *typed;
  if (out.is_absolute()) return out;
  const std::optional<fs::path> run_folder = run_folder_of(manifest);
  if (!run_folder) return std::nullopt;
  return absolute_lexically(out, *run_folder);
}

bool holds_capture_read(const Manifest& manifest, const fs::path& export_dir) {
  for (const auto& [recorded, sha256] : manifest.export_.sha256_of_every_file_read) {
    const auto now = in_export_now(recorded, manifest, export_dir);
    if (!now) continue;
    const std::string name = ascii_lowered(now->filename().native());
    if (!is_photo(*now) && !name.ends_with(".posc") && !name.ends_with(".posl")) continue;
    std::error_code ec;
    // A link left under the name, even one that leads nowhere, is this capture's file gone bad.
    if (fs::exists(fs::symlink_status(*now, ec))) return true;
  }
  return false;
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
      "by the exact name the run read. Rename it to that name",
      quote_text(display_path(found.filename())));
}

namespace {

// Whether `beside`, where the raw capture lay as reached from `package`, holds a copy of the
// capture the run read: a file the run read from it is there by name, and the export beside the
// package holds the capture the run read. The raw capture's names (INFO/info.json,
// GPS/Rtk/rtk.gga) are those of every capture, so the export that came with it tells a site
// folder copied whole from a package copied alone into another site's folder.
bool holds_copied_raw_capture(const Manifest& manifest,
                              const fs::path& package,
                              const fs::path& beside,
                              const std::vector<fs::path>& below_raw) {
  const std::optional<fs::path>& to_export = manifest.export_.path_from_package;
  if (!to_export || to_export->empty() || to_export->is_absolute()) return false;
  const bool named = std::any_of(below_raw.begin(), below_raw.end(), [&](const fs::path& name) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(beside / name, ec));
  });
  return named &&
         holds_capture_read(manifest, absolute_lexically(*to_export, absolute_lexically(package)));
}

// The line of a raw capture read beside the package, the recorded one not being it.
std::string read_beside_text(const fs::path& raw,
                             const std::string& recorded_found,
                             const fs::path& beside,
                             const fs::path& relative) {
  return fmt::format(
      "the raw capture is not at {}, where the run read it with --raw ({}); this re-check read it "
      "at {}, where it lay as reached from the package ({}), since every file the run read from "
      "it is there with the SHA-256 the manifest records",
      display_path(raw),
      recorded_found,
      display_path(beside),
      quote_text(display_path(relative)));
}

// What a place holds that is another scan's raw capture, as what is found there.
std::string another_capture_there(const CaptureJudgement::AnotherScan& another) {
  return "another scan's raw capture is there: " +
         (another.why.empty() ? std::string("the run refuses it for this package's scan")
                              : another.why);
}

// The failure of another scan's raw capture where the run read this package's, this package's
// being nowhere as read: nothing of it is compared, and the ways work as printed.
Finding another_capture_finding(const Manifest& manifest,
                                const fs::path& raw,
                                const CaptureJudgement::AnotherScan& another) {
  std::string beside;
  if (const std::optional<fs::path>& relative = manifest.export_.raw_path_from_package;
      relative && !relative->empty() && relative->is_relative()) {
    beside = fmt::format(
        ", or re-check the package beside its own raw capture where that lies now, moving (or "
        "copying) the package so that the capture lies at {} as reached from it",
        quote_text(display_path(*relative)));
  }
  return Finding{
      fmt::format("{}, where the run read the raw capture with --raw, holds another scan's raw "
                  "capture than the one this package was made with: {}. Nothing of that capture "
                  "is compared with this package, and no file of it is said to have changed. Put "
                  "this package's own raw capture back at {} (moving the capture there now "
                  "elsewhere) and check the package again{}",
                  display_path(raw),
                  another.why.empty() ? std::string("the run refuses it for this package's scan")
                                      : another.why,
                  display_path(raw),
                  beside),
      std::nullopt};
}

}  // namespace

RawCaptureCheck check_raw_capture(const Manifest& manifest,
                                  const fs::path& package,
                                  const Project* scan) {
  RawCaptureCheck out;
  if (!manifest.run_options.raw_dir) return out;
  const fs::path& recorded_raw = *manifest.run_options.raw_dir;
  std::vector<ReadFile> files;  // placed in a folder once it is known
  std::vector<fs::path> below_raw;
  std::vector<std::string> names;
  for (const auto& [recorded, sha256] : manifest.export_.sha256_of_every_file_read) {
    if (!lies_under(recorded, recorded_raw)) continue;
    const std::vector<fs::path> below = components_below(recorded, recorded_raw);
    if (std::find(below.begin(), below.end(), fs::path("..")) != below.end()) {
      out.failures.push_back(
          Finding{climbs_out_text(recorded, recorded_raw), edited_manifest_way_on()});
      continue;
    }
    fs::path name;
    for (const fs::path& part : below) name /= part;
    files.push_back(ReadFile{recorded, ascii_lowered(sha256), RAW_CAPTURE_CHANGED, name});
    names.push_back(display_path(name));
    below_raw.push_back(std::move(name));
  }
  if (files.empty()) return out;
  const std::string listed = word_list(names);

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
          "export was given as a full path), so this re-check could not hash {} again; the kestry "
          "prep that made this package, run again with this version, records the raw capture's "
          "full path and so covers it",
          quote_text(display_path(recorded_raw)),
          listed);
      return out;
    }
    raw = *run_folder / recorded_raw;
  }
  // The files as they are in `folder`, which differ from the ones the run read; none when no
  // folder is there. `found` says what is there when it is not the capture the run read.
  const auto look_at = [&](const fs::path& folder, std::string& found) {
    std::optional<std::vector<ReadFileDifference>> differences;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
      found = unusable_folder_text(folder).value_or("that is not a folder");
      return differences;
    }
    std::vector<ReadFile> there = files;
    for (std::size_t i = 0; i < there.size(); ++i) there[i].now = folder / below_raw[i];
    differences = changed_files(there);
    if (!differences->empty()) {
      found = unusable_folder_text(folder).value_or(
          "a folder is there, but it is not the raw capture the run read: " +
          differences->front().found);
    }
    return differences;
  };

  // A site folder copied whole holds the raw capture beside the package, where the manifest
  // records it as reached from there; it is read there, on the terms the export is: two paths
  // to one folder are one place; a copy of this capture is the one read, whatever has become of
  // the recorded one; otherwise it is read there only when the recorded one is not the capture
  // the run read.
  std::optional<fs::path> beside;
  const std::optional<fs::path>& relative = manifest.export_.raw_path_from_package;
  if (relative && !relative->empty() && relative->is_relative()) {
    const fs::path there = absolute_lexically(*relative, absolute_lexically(package));
    if (there != absolute_lexically(raw) && !is_same_file(there, raw).value_or(false)) {
      beside = there;
    }
  }
  // Which capture lies at a place is asked of its files first (holds_capture_made_with): where
  // any file the run read is there with the SHA-256 the manifest records, or its GNSS log begins
  // with the first fix the run read, it is this package's capture (a log cut short, a copy that
  // stopped part way, a start day edited), and each of its files that differs is named. Only a
  // place where none is the run's is judged as the run judges a capture: another scan's capture
  // there is no copy of this one, changed or not, and nothing of it is compared.
  const auto another_at = [&](const fs::path& folder,
                              const std::optional<std::vector<ReadFileDifference>>& differences) {
    const bool one_as_read = differences && differences->size() < files.size();
    if (scan == nullptr || one_as_read || holds_capture_made_with(manifest, folder)) {
      return std::optional<CaptureJudgement::AnotherScan>();
    }
    return another_scans_capture(*scan, folder);
  };
  std::string beside_found;
  std::optional<std::vector<ReadFileDifference>> at_beside;
  if (beside) at_beside = look_at(*beside, beside_found);
  const std::optional<CaptureJudgement::AnotherScan> another_beside =
      beside ? another_at(*beside, at_beside) : std::nullopt;
  if (beside && !another_beside && at_beside &&
      holds_copied_raw_capture(manifest, package, *beside, below_raw)) {
    if (at_beside->empty()) {
      // What the recorded folder holds changes neither the verdict nor the way on of a copy
      // that matches: it is looked at for the words of the line, and not hashed.
      if (const auto unusable = unusable_folder_text(raw)) {
        out.found_beside = read_beside_text(raw, *unusable, *beside, *relative);
        return out;
      }
      out.found_beside = fmt::format(
          "this re-check read the raw capture at {}, where it lay as reached from the package "
          "({}), since every file the run read from it is there with the SHA-256 the manifest "
          "records; {}, where the run read it with --raw, was not read: the copy beside the "
          "package is the one checked",
          display_path(*beside),
          quote_text(display_path(*relative)),
          display_path(raw));
      return out;
    }
    // A copy that differs is mended from the recorded folder when that still holds the
    // capture as the run read it: that is the way on, so the recorded folder is hashed to tell.
    std::string recorded_found;
    const auto at_recorded = look_at(raw, recorded_found);
    const bool recorded_holds = at_recorded && at_recorded->empty();
    out.found_beside = fmt::format(
        "this re-check read the raw capture at {}, where it lay as reached from the package "
        "({}), since it came with the export beside the package, and not every file the run "
        "read is there as the run read it, as the lines below say{}",
        display_path(*beside),
        quote_text(display_path(*relative)),
        recorded_holds
            ? fmt::format("; {}, where the run read it with --raw, still holds the capture as "
                          "the run read it: copy it from there to {} again to mend this copy",
                          display_path(raw),
                          display_path(*beside))
            : std::string());
    const std::optional<fs::path> original =
        recorded_holds ? std::optional<fs::path>(raw) : std::nullopt;
    for (Finding& failure : findings_of(*at_beside, *beside, "raw capture", original)) {
      out.failures.push_back(std::move(failure));
    }
    out.copy_differs = CopyDiffers{*beside, original, {}};
    for (const ReadFileDifference& difference : *at_beside) {
      out.copy_differs->files.push_back(difference.relative);
    }
    return out;
  }

  std::string recorded_found;
  std::optional<std::vector<ReadFileDifference>> at_recorded = look_at(raw, recorded_found);
  if (at_recorded && at_recorded->empty()) return out;
  const std::optional<CaptureJudgement::AnotherScan> another_recorded =
      another_at(raw, at_recorded);
  if (another_recorded) {
    recorded_found = another_capture_there(*another_recorded);
    at_recorded.reset();
  }
  if (beside && another_beside) {
    beside_found = another_capture_there(*another_beside);
  } else if (beside && at_beside && at_beside->empty()) {
    out.found_beside = read_beside_text(raw, recorded_found, *beside, *relative);
    return out;
  }
  if (another_recorded) {
    out.failures.push_back(another_capture_finding(manifest, raw, *another_recorded));
    return out;
  }
  if (at_recorded) {
    if (beside) {
      WayOn way;
      way.put_back.push_back(
          fmt::format("the raw capture the run read, beside the package at {}, and re-check",
                      display_path(*beside)));
      way.run = OfferedRun{};
      way.run->as_it_is_now = true;
      way.run_if = fmt::format("if {} is that capture changed on purpose", display_path(raw));
      out.failures.push_back(Finding{
          fmt::format("the raw capture the run read with --raw is at neither place: at {}, where "
                      "the run read it, {}; at {}, where it lay as reached from the package when "
                      "the package was written, {}",
                      display_path(raw),
                      recorded_found,
                      display_path(*beside),
                      beside_found),
          std::move(way)});
    }
    for (Finding& failure : findings_of(*at_recorded, raw, "raw capture", std::nullopt)) {
      out.failures.push_back(std::move(failure));
    }
    // A run offered for another finding reads the capture here: it is put back first.
    out.copy_differs = CopyDiffers{raw, std::nullopt, {}};
    for (const ReadFileDifference& difference : *at_recorded) {
      out.copy_differs->files.push_back(difference.relative);
    }
    return out;
  }
  out.not_reachable =
      beside ? fmt::format(
                   "the raw capture {} that the run read with --raw is not reachable ({}), and "
                   "not at {} either, where it lay as reached from the package when the package "
                   "was written ({}), so this re-check could not hash {} again; put the raw "
                   "capture back at that path, or beside the package at {}, and re-check to "
                   "cover it",
                   display_path(raw),
                   recorded_found,
                   display_path(*beside),
                   beside_found,
                   listed,
                   display_path(*beside))
             : fmt::format(
                   "the raw capture {} that the run read with --raw is not reachable, so this "
                   "re-check could not hash {} again; put the raw capture back at that path and "
                   "re-check to cover it",
                   display_path(raw),
                   listed);
  return out;
}

}  // namespace kestry
