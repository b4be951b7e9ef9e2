#pragma once

// The state of the folder a prep run writes, from the run's first write to its end: the earlier
// package found there, the record the run keeps while it writes and its journal, what --out held
// under the names the run replaces before its first write, and the removal of the earlier
// package's files this run does not write again. Kept by the caller of the run's steps, so that
// a run that stops or fails midway still leaves the folder either as it found it or named by its
// record.

#include "base/platform.h"
#include "base/write_journal.h"
#include "geo/tool_error.h"
#include "manifest/manifest.h"
#include "project/project.h"
#include "run/dry_run_files.h"
#include "run/earlier_package.h"
#include "run/run_record.h"
#include "surface/surface.h"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kestry {

// The digests taken of the cloud when the export was read serve its package copy, which is the
// same bytes (a hard link, or a copy byte for byte).
[[nodiscard]] std::map<std::filesystem::path, std::string, PathLess> known_digests(
    const Project& project, const Surface* surface);

// Whether what is in --out is no more than what a trip's package writes again: then the trip
// record replaces it; anything else is a package of an earlier run, which a trip leaves alone.
[[nodiscard]] bool only_a_trip_record_there(const EarlierPackage& earlier,
                                            const std::filesystem::path& out);

// What --out holds when a run leaves it as it found it.
[[nodiscard]] FolderLeft folder_left_as_found(const EarlierPackage& earlier);

// A run that ends on `error` having put nothing into --out: the error says the folder is as the
// run found it, and what an earlier run left there.
void say_folder_as_found(ToolError& error, const EarlierPackage& earlier);

// What a run has written into --out, and the record that vouches for it.
struct RunWrites {
  RunWrites(const EarlierPackage& earlier, std::filesystem::path out)
      : earlier(earlier), out(std::move(out)) {}

  // Whether --out holds an earlier run's package (more than a trip's record).
  [[nodiscard]] bool holds_earlier_package() const {
    return !only_a_trip_record_there(earlier, out);
  }

  // Stores `first` as the run's record before its first write: from here on --out holds a
  // manifest that vouches for the Kestry files in it, the earlier package's and then this
  // run's. Keeps what it replaces for the put-back, starts the journal, and then removes the
  // earlier package's report page and README.txt, which would say more than the record.
  [[nodiscard]] Result<void> store_first_record(
      Manifest first, std::map<std::filesystem::path, std::string, PathLess> known);

  // The record, after each stage that writes (nothing before the first record).
  [[nodiscard]] Result<void> record_progress();

  // Records what the run wrote, then removes the earlier package's files it did not write
  // again (the check points stay when `check_points_kept`), and the photos of
  // `photos_not_delivered` among them. The line that says so, when any went.
  [[nodiscard]] Result<std::optional<std::string>> remove_earlier_files(
      bool check_points_kept, const std::set<std::string>& photos_not_delivered);

  // The finished manifest vouches for every file in --out: the journal goes. A warning line when
  // it could not be removed.
  [[nodiscard]] std::optional<std::string> remove_journal();

  // How a run that stopped or failed leaves --out: as it found it when it put no file in place,
  // or when every file it put in place holds the bytes the earlier manifest records for it and
  // every other file of the earlier package is the very file found when the run began (that
  // manifest and its pages are put back); else named by its record, which lists every file the
  // run put in place (those of a stage that failed midway too). Says which on `error`.
  void leave_folder(ToolError& error);

  const EarlierPackage& earlier;
  const std::filesystem::path out;

  std::vector<std::filesystem::path> files_written;
  std::optional<RunRecord> record;   // from just before the first write
  std::optional<Manifest> manifest;  // what the record stores: the first one, then the run's
  // Names each file before it is put in place, from just after the record is first stored until
  // the finished manifest is; a run that stops or fails leaves it for the next run to read.
  std::optional<WriteJournal> journal;
  bool finished = false;  // the finished manifest is stored
  // What --out held under the names the run replaces or removes before it puts its first file
  // in place (none: nothing there), kept from just before it does: a run that ends before that
  // puts it back, so that it leaves the folder as it found it.
  std::vector<std::pair<std::filesystem::path, std::optional<std::string>>> before;
  // In place, from when the run began to tag the export's photos: what became of them, for the
  // last line of a run that then stops or fails.
  std::string export_note;
  // A dry run's: what --out held where its verification writes, put back should it end before
  // its record is stored.
  std::optional<DryRunBefore> dry_run_before;

 private:
  void leave_folder_as_it_is(ToolError& error);
  [[nodiscard]] std::vector<std::filesystem::path> placed() const;
  [[nodiscard]] bool earlier_package_as_recorded(
      const std::vector<std::filesystem::path>& placed) const;
  bool put_back_before();
};

}  // namespace kestry
