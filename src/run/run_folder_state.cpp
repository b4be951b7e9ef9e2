#include "run/run_folder_state.h"

#include "base/sha256.h"
#include "base/utf8.h"
#include "manifest/manifest_store.h"
#include "project/export_files.h"
#include "run/trip_package.h"
#include "verify/check_points.h"
#include "verify/report_html.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestry {

namespace fs = std::filesystem;

namespace {

// The files of a package that say what became of it: they speak for a finished package, and a
// folder whose record says its run did not finish holds none.
constexpr std::array<std::string_view, 2> VERDICT_FILES = {REPORT_HTML_FILE_NAME, "README.txt"};

// The bytes of a regular file, or none when there is none (or it cannot be read).
std::optional<std::string> regular_file_bytes(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Of an earlier package whose record says its run passed and whose listed files are all there:
// no more than that was looked at. Whether it can be used as it is takes the re-check, which
// holds its files to the export they were made from (a linked photo changed there since, an
// export edited or moved after the package was made), and a stop is no time to run it.
constexpr std::string_view EARLIER_PACKAGE_TEXT =
    "the earlier package there is as it was. Its kestry-manifest.json records that its run "
    "passed, and every file it lists is there; only kestry verify of that folder decides whether "
    "it can be used as it is";

// What --out holds when a run leaves it as it found it, as the clause after "It put no file into
// {out}: ". No package is called one to use: the look at the folder holds its files to its
// record, not to the export as the re-check does. Of a package whose own run did not pass, or
// that lacks files, the words say so and where to look.
std::string found_there_text(FolderLeft left, const EarlierPackage& earlier) {
  switch (left) {
    case FolderLeft::EarlierPackage:
      return std::string(EARLIER_PACKAGE_TEXT);
    case FolderLeft::EarlierFailed:
      return fmt::format(
          "the earlier package there is one whose own run ended {}, as its {} records, so do not "
          "use it: kestry verify of that folder says what is wrong",
          earlier.verdict == EarlierVerdict::Tripped ? "GUARD TRIPPED" : "FAILED",
          MANIFEST_FILE_NAME);
    case FolderLeft::EarlierMissingFiles: {
      const std::size_t n = earlier.missing.size();
      return fmt::format(
          "the earlier package there lacks {} of the files its {} lists ({}{}), so do not use it "
          "as it is: kestry verify of that folder names what is missing",
          n,
          MANIFEST_FILE_NAME,
          display_path(earlier.missing.front()),
          n == 1 ? std::string() : fmt::format(", and {} more", n - 1));
    }
    case FolderLeft::EarlierRecord:
      return "an earlier run's record and report are there as they were, and no package";
    case FolderLeft::EarlierUnfinished:
      return "it holds the files of an earlier run that did not finish, as that run's record "
             "names them, and no finished package";
    case FolderLeft::Nothing:
      return "there is no package there";
    case FolderLeft::Unfinished:
    case FolderLeft::Unsaid:
      break;
  }
  return {};
}

// How to go on after a stop that left --out as the run found it: the same command, which runs
// from the start (and replaces what an earlier run left there).
std::string after_stop_text(FolderLeft left, const fs::path& out) {
  const std::string shown = display_path(out);
  switch (left) {
    case FolderLeft::EarlierPackage:
      return fmt::format("To write it afresh, run the same kestry prep again into {}.", shown);
    case FolderLeft::EarlierFailed:
    case FolderLeft::EarlierMissingFiles:
      return fmt::format("Run the same kestry prep again into {} to write the package afresh.",
                         shown);
    case FolderLeft::EarlierUnfinished:
      return fmt::format("Run the same kestry prep again into {} and it replaces them.", shown);
    case FolderLeft::EarlierRecord:
    case FolderLeft::Nothing:
    case FolderLeft::Unfinished:
    case FolderLeft::Unsaid:
      break;
  }
  return fmt::format("Run the same kestry prep again into {} when you are ready.", shown);
}

// The last words of a run that found no room on its disk: that the disk is full, what of an
// earlier package is there (unless the words before it said so), and the two ways on. The same
// command fails the same way until one of them is taken.
std::string disk_full_text(FolderLeft left, const fs::path& out, bool said_what_is_there) {
  std::string kept;
  switch (left) {
    case FolderLeft::EarlierPackage:
      if (!said_what_is_there) kept = EARLIER_PACKAGE_TEXT;
      break;
    case FolderLeft::EarlierRecord:
      kept = "what an earlier run recorded there is as it was, and holds no package";
      break;
    case FolderLeft::EarlierUnfinished:
      kept = "what an earlier run that did not finish left there is as it was";
      break;
    case FolderLeft::EarlierFailed:
    case FolderLeft::EarlierMissingFiles:
      // What is there, and that it is not to be used, was said just before.
      break;
    case FolderLeft::Nothing:
      kept = "it holds no package";
      break;
    case FolderLeft::Unfinished:
      kept = "no package there is whole until a run finishes";
      break;
    case FolderLeft::Unsaid:
      break;
  }
  return fmt::format(
      "The disk that holds {} is full (no space left on it, or your quota on it is used up){}. "
      "Free space on that disk, or choose another --out on a disk with room; run as it is, the "
      "same command fails the same way.",
      display_path(out),
      kept.empty() ? std::string() : ": " + kept);
}

}  // namespace

FolderLeft folder_left_as_found(const EarlierPackage& earlier) {
  if (earlier.unfinished) return FolderLeft::EarlierUnfinished;
  if (earlier.files.empty()) return FolderLeft::Nothing;
  if (only_a_trip_record_there(earlier, earlier.out)) return FolderLeft::EarlierRecord;
  if (earlier.verdict != EarlierVerdict::Passed) return FolderLeft::EarlierFailed;
  if (!earlier.missing.empty()) return FolderLeft::EarlierMissingFiles;
  return FolderLeft::EarlierPackage;
}

void say_folder_as_found(ToolError& error, const EarlierPackage& earlier) {
  const FolderLeft left = folder_left_as_found(earlier);
  error.folder_left = left;
  // A run that said it itself (a trip over an earlier package) keeps its words.
  if (!error.left_behind.empty()) return;
  // A stop says what the folder holds, whatever it holds, and the way on: the operator chose to
  // stop, and nothing else tells them what became of --out.
  if (std::holds_alternative<ToolError::Cancelled>(error.value)) {
    const std::string out = display_path(earlier.out);
    error.left_behind =
        left == FolderLeft::Nothing
            ? fmt::format("It wrote nothing into {}, and there is no package there.", out)
            : fmt::format("It put no file into {}: {}.", out, found_there_text(left, earlier));
    error.left_behind += " " + after_stop_text(left, earlier.out);
    return;
  }
  if (left != FolderLeft::Nothing) {
    error.left_behind = fmt::format(
        "It put no file into {}: {}.", display_path(earlier.out), found_there_text(left, earlier));
  }
}

std::map<fs::path, std::string, PathLess> known_digests(const Project& project,
                                                        const Surface* surface) {
  std::map<fs::path, std::string, PathLess> known;
  if (surface == nullptr || project.cloud.empty()) return known;
  const auto read = project.files_read.find(project.cloud);
  if (read != project.files_read.end()) {
    known.emplace(fs::path("surface") / surface->cloud_file_name, read->second);
  }
  return known;
}

bool only_a_trip_record_there(const EarlierPackage& earlier, const fs::path& out) {
  for (const EarlierFile& file : earlier.files) {
    const std::string name = file.path.lexically_relative(out).generic_string();
    if (name != CHECK_POINTS_FILE &&
        std::find(TRIP_RECORD_FILES.begin(), TRIP_RECORD_FILES.end(), name) ==
            TRIP_RECORD_FILES.end()) {
      return false;
    }
  }
  std::error_code ec;
  const fs::path images = out / "images";
  return !fs::exists(fs::symlink_status(images, ec)) ||
         (fs::is_directory(fs::symlink_status(images, ec)) && fs::is_empty(images, ec));
}

Result<void> RunWrites::store_first_record(Manifest first,
                                           std::map<fs::path, std::string, PathLess> known) {
  manifest = std::move(first);
  // Kept, in the order they are replaced, to be put back should the run end before it puts a
  // file in place.
  std::set<fs::path, PathLess> earlier_files;
  for (const EarlierFile& file : earlier.files) earlier_files.insert(file.path);
  std::vector<fs::path> verdict_files;
  for (const std::string_view name : VERDICT_FILES) {
    if (earlier_files.contains(out / name)) verdict_files.push_back(out / name);
  }
  for (const fs::path& path : verdict_files) before.emplace_back(path, regular_file_bytes(path));
  before.emplace_back(out / WRITE_JOURNAL_FILE_NAME,
                      regular_file_bytes(out / WRITE_JOURNAL_FILE_NAME));
  before.emplace_back(out / MANIFEST_FILE_NAME, regular_file_bytes(out / MANIFEST_FILE_NAME));
  // A run killed outright cannot store its record again: the journal then names each file it
  // put in place since, so that the next run into --out knows them for this run's. It names
  // the run, as its record does, and carries on the files an earlier run's journal named.
  const std::string journal_id = new_journal_id();
  auto started = WriteJournal::start(
      out, journal_id, earlier.unfinished ? earlier.journal_id : std::string(), earlier.journaled);
  if (!started) {
    const fs::path path = out / WRITE_JOURNAL_FILE_NAME;
    // No room for it is no fault of the file's: the error says the disk is full, and the
    // run's last line what to do.
    if (is_disk_full(started.error())) return fail(ToolError::Io{path, started.error()});
    return fail(ToolError::Refused{fmt::format(
        "{} could not be written ({}): Kestry keeps its journal there before it writes anything "
        "into {}, so that the files of a run cut short can be told from yours. Make {} a file "
        "this run may replace (one made immutable: chattr -i it; a folder or a link of that "
        "name: move it away), or choose another --out folder",
        display_path(path),
        os_error_text(started.error()),
        display_path(out),
        WRITE_JOURNAL_FILE_NAME)});
  }
  journal.emplace(std::move(*started));
  record.emplace(earlier, std::move(known), journal_id);
  if (auto stored = record->store(*manifest, files_written, nullptr); !stored) return stored;
  // The earlier package's report page and README.txt would say more of the folder than the
  // record now stored, which calls it unfinished: they go, and this run writes its own. Only
  // after the record, so that a kill before it leaves the earlier package whole.
  for (const fs::path& path : verdict_files) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return fail(ToolError::Io{path, std::error_code(errno, std::system_category())});
    }
  }
  return {};
}

Result<void> RunWrites::record_progress() {
  if (!record) return {};
  return record->store(*manifest, files_written, manifest->images ? &*manifest->images : nullptr);
}

// The checks see the package this run leaves: the earlier package's files it did not write
// again go first, once this run's record vouches for what it wrote. Until then a kill leaves
// the earlier package's files as its manifest recorded them, then this run's record. Those it
// writes again are replaced one by one, so a run stopped or killed midway leaves each file
// whole, the earlier run's or its own.
Result<std::optional<std::string>> RunWrites::remove_earlier_files(
    bool check_points_kept, const std::set<std::string>& photos_not_delivered) {
  if (auto stored = record_progress(); !stored) return std::unexpected(std::move(stored.error()));
  std::vector<fs::path> kept = files_written;
  if (check_points_kept) kept.push_back(out / CHECK_POINTS_FILE);
  for (const std::string_view name : TRIP_RECORD_FILES) kept.push_back(out / name);
  auto removed = remove_earlier_package(earlier, kept);
  if (!removed) return std::unexpected(std::move(removed.error()));
  std::uint64_t photos = 0;
  for (const std::string& name : photos_not_delivered) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(out / "images" / name, ec))) ++photos;
  }
  photos = std::min(photos, *removed);
  if (*removed == 0) return std::optional<std::string>{};
  return std::optional<std::string>{earlier_package_line(*removed - photos, photos, out)};
}

std::optional<std::string> RunWrites::remove_journal() {
  if (!journal) return std::nullopt;
  const std::error_code error = journal->remove();
  if (!error) return std::nullopt;
  return fmt::format(
      "  warning: {} could not be removed: {}. It only names files of this package, and the next "
      "run into {} removes it",
      display_path(journal->path()),
      os_error_text(error),
      display_path(out));
}

// Every file the run has put in place in --out (its record aside), relative to --out: those its
// steps reported, and those its journal names, which a stage that failed midway did not report.
std::vector<fs::path> RunWrites::placed() const {
  std::set<fs::path, PathLess> seen;
  std::vector<fs::path> paths;
  const auto add = [&](fs::path relative) {
    if (relative == fs::path(MANIFEST_FILE_NAME)) return;
    if (seen.insert(relative).second) paths.push_back(std::move(relative));
  };
  for (const fs::path& path : files_written) add(path.lexically_relative(out));
  if (journal) {
    for (fs::path& path : journal->appended()) add(std::move(path));
  }
  return paths;
}

// Whether --out still holds the earlier package as its manifest records it, though the run put
// `placed` in place there: each of those is a file of that package holding the SHA-256 its
// manifest records, and every other file of it but the pages the put-back writes again is the
// very file found (and digested) when the run began. The export's photos, once tagged in place,
// are no longer as the earlier package found them.
bool RunWrites::earlier_package_as_recorded(const std::vector<fs::path>& placed) const {
  if (!export_note.empty()) return false;
  std::map<fs::path, const EarlierFile*, PathLess> files;
  for (const EarlierFile& file : earlier.files) {
    files.emplace(file.path.lexically_relative(out), &file);
  }
  std::set<fs::path, PathLess> checked;
  for (const fs::path& relative : placed) {
    const auto found = files.find(relative);
    if (found == files.end() || found->second->sha256.empty()) return false;
    const auto digest = sha256_file(out / relative);
    if (!digest || digest_hex(*digest) != found->second->sha256) return false;
    checked.insert(relative);
  }
  for (const auto& [path, bytes] : before) {
    if (bytes) checked.insert(path.lexically_relative(out));
  }
  for (const auto& [relative, file] : files) {
    if (checked.contains(relative)) continue;
    struct stat info {};
    if (::lstat(file->path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_dev) != file->device ||
        static_cast<std::uint64_t>(info.st_ino) != file->inode ||
        static_cast<std::uint64_t>(info.st_size) != file->bytes ||
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec !=
            file->modified_ns) {
      return false;
    }
  }
  return true;
}

// Puts back what --out held before the run, the manifest first: a run killed meanwhile leaves
// the earlier record, and at worst lacks a report page or README.txt, which says less than the
// re-check of the folder, never more.
bool RunWrites::put_back_before() {
  journal.reset();
  bool whole = true;
  for (auto it = before.rbegin(); it != before.rend(); ++it) {
    const auto& [path, bytes] = *it;
    if (bytes) {
      // A file still holding its bytes is left alone: on a full disk its copy would not fit.
      if (regular_file_bytes(path) == bytes) continue;
      whole = !write_file_atomic(path, std::string_view(*bytes)) && whole;
    } else if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      whole = false;
    }
  }
  return whole;
}

// Stopped or failed after its first write: the record then vouches for all it wrote, so the
// same command works again in --out. The error carries what the run left there and that (or
// what to do instead), so the CANCELLED or FAILED line, the window and its run log say it.
// A run that left the earlier package as its manifest records it (it put no file in place, or
// only the same bytes again) puts that manifest back: the folder is as it found it.
void RunWrites::leave_folder(ToolError& error) {
  if (finished) return;
  leave_folder_as_it_is(error);
  if (const auto* io = std::get_if<ToolError::Io>(&error.value);
      io != nullptr && is_disk_full(io->error)) {
    const bool said = error.left_behind.find(EARLIER_PACKAGE_TEXT) != std::string::npos;
    if (!error.left_behind.empty()) {
      error.left_behind += error.left_behind.ends_with('.') ? " " : ". ";
    }
    error.left_behind += disk_full_text(error.folder_left, out, said);
  }
}

void RunWrites::leave_folder_as_it_is(ToolError& error) {
  const std::vector<fs::path> placed_files = placed();
  const bool nothing_placed = placed_files.empty() && export_note.empty();
  // Ended before its record: nothing of this run's is in --out. A stop says what is there;
  // another error's own words say what to do, and a full disk's below.
  if (before.empty()) {
    if (std::holds_alternative<ToolError::Cancelled>(error.value)) {
      say_folder_as_found(error, earlier);
    } else {
      error.folder_left = folder_left_as_found(earlier);
    }
    return;
  }
  if ((nothing_placed || earlier_package_as_recorded(placed_files)) && put_back_before()) {
    if (nothing_placed) {
      say_folder_as_found(error, earlier);
      return;
    }
    const FolderLeft left = folder_left_as_found(earlier);
    error.folder_left = left;
    std::vector<std::string> pages;
    for (const auto& [path, bytes] : before) {
      const std::string name = path.filename().string();
      if (bytes &&
          std::find(VERDICT_FILES.begin(), VERDICT_FILES.end(), name) != VERDICT_FILES.end()) {
        pages.push_back(name);
      }
    }
    const std::size_t n = placed_files.size();
    error.left_behind = fmt::format(
        "It had written {} file{} into {}, {} the bytes the earlier package's {} records "
        "there, so it put that manifest back{}: {}.",
        n,
        n == 1 ? "" : "s",
        display_path(out),
        n == 1 ? "holding" : "each holding",
        MANIFEST_FILE_NAME,
        pages.empty() ? std::string() : fmt::format(", with {}", fmt::join(pages, " and ")),
        found_there_text(left, earlier));
    if (std::holds_alternative<ToolError::Cancelled>(error.value)) {
      error.left_behind += " " + after_stop_text(left, out);
    }
  } else if (record && record->stored()) {
    // The report page and README.txt of a package speak for it finished; the record says this
    // one did not finish.
    for (const std::string_view name : VERDICT_FILES) {
      const fs::path path = out / name;
      std::erase_if(files_written, [&](const fs::path& file) { return file == path; });
      (void)::unlink(path.c_str());
    }
    // What a stage placed before it failed is this run's too: the record lists it and the last
    // line counts it. A file the journal names that is still the earlier package's own (its
    // replacement never came) is not.
    std::set<fs::path, PathLess> listed(files_written.begin(), files_written.end());
    std::map<fs::path, const EarlierFile*, PathLess> earlier_files;
    for (const EarlierFile& file : earlier.files) earlier_files.emplace(file.path, &file);
    for (const fs::path& relative : placed_files) {
      const fs::path path = out / relative;
      struct stat info {};
      if (listed.contains(path) || ::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        continue;
      }
      const auto found = earlier_files.find(path);
      if (found != earlier_files.end() &&
          static_cast<std::uint64_t>(info.st_dev) == found->second->device &&
          static_cast<std::uint64_t>(info.st_ino) == found->second->inode) {
        continue;
      }
      files_written.push_back(path);
    }
    const Result<void> stored =
        record->store(*manifest, files_written, manifest->images ? &*manifest->images : nullptr);
    error.left_behind = stopped_run_text(stored, files_written.size(), out, &error);
    if (!export_note.empty()) error.left_behind += ". " + export_note;
    error.folder_left = FolderLeft::Unfinished;
  }
}

}  // namespace kestry
