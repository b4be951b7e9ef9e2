#pragma once

// Every job writes into a folder of its own ("the folder out"), never into the export it reads
// ("the folder in"). Here: the default folder out proposed beside the folder in, the verdicts
// on a folder out, and the small path texts the screens name folders with. Only reads the file
// system; a run creates its folder out when it starts.

#include "app/job.h"
#include "app/settings.h"
#include "manifest/manifest.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestry {

inline constexpr std::string_view RUN_HOLDS_FOLDER_TEXT =
    "A Kestry run is writing into this folder right now. Wait for it to end, or pick another "
    "folder.";

// The folder fields of one job's form.
struct FolderFields {
  std::string& folder_in;
  std::string& folder_out;
  bool& out_is_default;
};

// The job's form fields; `job` must be Prep, Ortho or Combine.
[[nodiscard]] FolderFields folder_fields(Settings& settings, Job job);

// "Kestry-photos", "Kestry-ortho", "Kestry-mesh".
[[nodiscard]] std::string_view default_folder_name(Job job);

// A path's last component as text (invalid sequences replaced); the whole path's text when it
// has no last name (a root, or a path ending in "..").
[[nodiscard]] std::string last_component_text(const std::filesystem::path& path);

// The path's last two components as text, in path order ("A/AUTOSOLVE", "/data").
[[nodiscard]] std::string short_path_text(const std::filesystem::path& path);

// For Combine, a tile folder's Model folder: ".../Model/OBJ/Data" and ".../Model/OBJ" give
// ".../Model". Other jobs get the path back.
[[nodiscard]] std::filesystem::path model_folder_of(Job job, const std::filesystem::path& path);

// True when the folder can be listed and holds no entry.
[[nodiscard]] bool folder_is_empty(const std::filesystem::path& folder);

// True when the folder and every folder below it can be listed and hold nothing but folders:
// no file and no link, but for a run log right in the folder when `but_run_log`. A run writes
// into such a folder as into an empty one.
[[nodiscard]] bool holds_no_files(const std::filesystem::path& folder, bool but_run_log = false);

// The folder out proposed for a folder in: the job's default name beside the folder in (its
// Model folder for Combine), or its numbered variants -2 to -99 when that holds something.
// None when the trimmed text is empty.
[[nodiscard]] std::optional<std::string> default_output_folder(Job job, std::string_view folder_in);

// A folder that holds what a check-only run wrote and nothing else: its manifest (which says it
// is a dry run's), report, verify/ and run log. A package run may write into it, as into an
// empty folder: the files there are the check's, not a package's or the user's.
[[nodiscard]] bool holds_only_check_only_run(const std::filesystem::path& folder);

// A folder that holds the package of an earlier prep run that a run into it replaces, as the
// command line's own check finds it before it writes: a finished run's manifest (or the record
// of a run that did not finish), and in the folders a run writes only files that manifest
// lists, with the sizes it records (their SHA-256 the run itself compares), or that the
// journal of a run killed while it wrote names, and in images/ only what a run replaces there.
[[nodiscard]] bool holds_replaceable_package(const std::filesystem::path& folder);

// A package in a folder and what its manifest records of the export it was made from.
struct PackageOrigin {
  std::filesystem::path package;
  // The manifest: which export it was made from (its export section and photos), the raw
  // capture folder whose files are no export's, and what its run was asked to make.
  Manifest record;
};

// What the manifest in `package` records of the export it was made from; none when it cannot be
// read.
[[nodiscard]] std::optional<PackageOrigin> package_origin(const std::filesystem::path& package);

// Whether `folder_in` is the export the package was made from, as a run judges it
// (another_scan_of): the same scan wherever it lies, moved, copied or exported again; another
// scan's export is not, even at the very path the manifest records, nor another site's whose
// photos are named alike. The folder's station tables are read, and its photos named as the
// package's only where those tables are not the ones the run read.
[[nodiscard]] bool is_export_of(const PackageOrigin& origin,
                                const std::filesystem::path& folder_in);

// The export the package in `folder_out` was made from, when a Prep run there would replace
// that package and the folder in is another export; none otherwise (no folder in, no package
// there, or the package is this export's).
[[nodiscard]] std::optional<std::filesystem::path> other_export_of_package(
    std::string_view folder_in, std::string_view folder_out);

// The line under a folder out that holds the package of another export, or what a run of another
// export that did not finish left (`unfinished`), which names that export, and says it is another
// scan than the one there now when it lay at `folder_in`; Make the package waits until the user
// ticks REPLACE_OTHER_PACKAGE_LABEL under it.
[[nodiscard]] std::string other_export_package_text(const std::filesystem::path& other_export,
                                                    bool unfinished,
                                                    std::string_view folder_in);

inline constexpr std::string_view REPLACE_OTHER_PACKAGE_LABEL =
    "Replace that package with this export's";

// The text that a run holds the folder now (its lock on the folder out), none when none does:
// who holds it and, for a run that is stopped and so will never end by itself, what ends it.
[[nodiscard]] std::optional<std::string> folder_held_by_run(const std::filesystem::path& folder);

// Whether a status line is the text folder_held_by_run gives: it stands only while the folder
// is held, and goes once a look at the folder finds it free.
[[nodiscard]] bool is_held_folder_text(std::string_view text);

inline constexpr std::string_view OUT_NOT_WRITABLE_TEXT =
    "The system would not let Kestry write into this folder. Make it writable for you (in your "
    "file manager: Properties, then Permissions), or pick another folder.";

inline constexpr std::string_view OUT_ON_READ_ONLY_DISK_TEXT =
    "This folder is on a disk mounted read-only, so no one may write into it. Mount the disk "
    "read-write, or pick a folder on a disk that may be written.";

// The folder out as the run would find it when it makes or writes it: an existing folder this
// user may not write into (OUT_NOT_WRITABLE_TEXT, or OUT_ON_READ_ONLY_DISK_TEXT on a disk
// mounted read-only), or a folder not there yet whose nearest
// existing folder above takes no new folder from this user. None when the run may write there,
// and for anything else (a file, a path that cannot be looked at), which other checks name.
[[nodiscard]] std::optional<std::string> folder_out_not_writable(
    const std::filesystem::path& folder);

// What the window says of its own run's folder while that run writes it, in place of the
// text of another run that holds it.
inline constexpr std::string_view OWN_RUN_WRITES_FOLDER_TEXT =
    "This run is writing its files into this folder now.";

// The verdict under the folder out on the job screen, with its palette slot.
struct OutVerdict {
  int number = 0;  // 1 to 17: the number of its text
  std::string text;
  int slot = 7;
  // Verdict 17: the export whose package the folder out holds, which Make the package replaces
  // only once the user says so.
  std::optional<std::filesystem::path> other_export;

  friend bool operator==(const OutVerdict&, const OutVerdict&) = default;
};

// The number of the verdict "Will be created.": nothing is at the folder out yet.
inline constexpr int NOTHING_THERE_VERDICT = 4;
// The number of the verdict that the Prep folder out holds an earlier run's package of the
// folder in's export (or of no export named), which a run there replaces.
inline constexpr int REPLACED_PACKAGE_VERDICT = 11;

[[nodiscard]] OutVerdict screen_out_verdict(Job job,
                                            std::string_view folder_in,
                                            std::string_view folder_out);

// The check a starter makes before a run; none when the folder out is acceptable.
[[nodiscard]] std::optional<std::string> output_folder_verdict(Job job,
                                                               std::string_view folder_in,
                                                               std::string_view folder_out);

// The key of a job and its trimmed folder in, for which a default folder out was worked out.
[[nodiscard]] std::string default_out_key_of(Job job, std::string_view folder_in);

// The key of a job, its trimmed folder in and its trimmed folder out, whose checks are shown.
[[nodiscard]] std::string check_key_of(Job job,
                                       std::string_view folder_in,
                                       std::string_view folder_out);

}  // namespace kestry
