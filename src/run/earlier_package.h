#pragma once

// A run into a folder that holds an earlier package. The earlier run's files in the folders a
// run writes (images/, packages/, masks/, surface/, verify/ and the package's files at the root)
// that this run does not write again go once it has written its own, so the folder never holds
// two runs' files: such a file would otherwise sit beside the new package and fail it. Only a
// file the earlier manifest lists, with the size and SHA-256 it still has, is the earlier run's
// (a photo of images/, with the SHA-256 its images section records, or, when it is the very file
// of the export's photo it was made from, without a read: its bytes stay in the export); anything
// else there (a user's file, a file changed or renamed since, one no manifest vouches for) is
// refused before anything is written or removed. The files a desktop puts into every folder
// (is_desktop_file) are neither: they stay where they are, but for a "._" file named like a
// photo in images/, which a tool would load as a photo: those are refused, all in one sentence
// with the command that removes them. A manifest marked unfinished is the record a run keeps
// while it writes: it vouches the same way for the files it lists, and the report files of its
// run, which a run writes after its last record, go by their names. A file the run's write
// journal names (base/write_journal.h) is that run's too, whatever it holds: a run killed
// outright put it there after its last record. The journal speaks for that run only: one whose
// id is not the unfinished record's (beside a finished manifest, with none, or copied from
// another folder) names nothing, and the files it lists are held to the manifest as any other;
// but a check-only run's journal, kept while it writes its LiDAR check points before any record
// of it, speaks for those check points, and for nothing else, whatever manifest is there.

#include "geo/tool_error.h"
#include "job/prep_options.h"
#include "manifest/export_identity.h"
#include "manifest/manifest.h"
#include "project/project.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestry {

// One file of the earlier package, as it was when its digest was found to match: a file
// replaced or changed between the check and the removal is not removed.
struct EarlierFile {
  std::filesystem::path path;  // --out joined with its path in the package
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t bytes = 0;
  std::int64_t modified_ns = 0;
  std::string sha256;  // as the earlier manifest lists it; empty when it lists none
};

// How the run that wrote a finished earlier package ended, as its manifest records it.
enum class EarlierVerdict : std::uint8_t { Passed, Failed, Tripped };

struct EarlierPackage {
  std::filesystem::path out;
  std::vector<EarlierFile> files;  // in path order
  // The manifest there is the record of a run that did not finish.
  bool unfinished = false;
  // That record's journal id, and the files its journal names that are among `files`: a run
  // into the folder carries them on in its own journal, since no record vouches for them.
  std::string journal_id;
  std::vector<std::filesystem::path> journaled;  // relative to `out`
  // Of a finished record: how its run ended, and the files it lists (the photos of its images
  // section too) that are not there, or not at the size it records, relative to `out` in path
  // order. A run that leaves the folder as it found it says which it found; whether a package
  // that passed and lacks none can be used as it is, only its re-check tells, which holds it to
  // the export it was made from.
  EarlierVerdict verdict = EarlierVerdict::Passed;
  std::vector<std::filesystem::path> missing;
  // Of a finished record: the export its run read, where that export lay as reached from --out
  // when the run wrote it (none when the record does not say), and the SHA-256 of each file the
  // run read, as the record keeps them.
  std::filesystem::path export_read;
  std::optional<std::filesystem::path> export_from_package;
  std::vector<std::pair<std::filesystem::path, std::string>> export_files_read;
  // Of any record, finished or not: the export its run read, as match_export judges it, and the
  // record as read, whose digests of the photos' pixels tell a scan whose photos are named
  // alike from this one (another_scan_of).
  ExportIdentity export_identity;
  std::optional<Manifest> record;
};

// How closely a file is held to the earlier manifest: its size and SHA-256 (what a run goes
// by), or its size alone (a look that must not read gigabytes, as the window's folder check).
// A look by size alone runs on the calling thread, off the worker pool.
enum class EarlierCheck : std::uint8_t { Digests, Sizes };

// Reads --out's kestry-manifest.json and checks every file in the folders the run writes
// against it, reading and writing nothing else. Refused, naming each file that is not the
// earlier run's (at most 12, then how many more) and why, and saying what to do.
[[nodiscard]] Result<EarlierPackage> find_earlier_package(
    const PrepOptions& options, EarlierCheck check = EarlierCheck::Digests);

// Removes the files find_earlier_package found but those in `kept` (the files this run wrote
// or is still to write, each --out joined with its path in the package, as the run names
// them), then the folders below --out that they leave empty, and those that the ones already
// gone leave empty (a stage removed them, as the masks stage removes the masks of another masks
// mode). A file changed since it was found stays. Returns how many were removed, those a stage
// removed among them.
[[nodiscard]] Result<std::uint64_t> remove_earlier_package(
    const EarlierPackage& earlier, const std::vector<std::filesystem::path>& kept);

// Of an earlier package made from the very export that `project` was read from, and re-checked
// against it there (the package lies where its run wrote it, as reached from --out): the first
// file of that export, not a photo, that its record lists with another SHA-256 than this run's
// read of it found. Known from the digests both runs took as they read, with no read of its
// own; none when nothing shows a difference, or when this run read another export.
[[nodiscard]] std::optional<std::filesystem::path> export_changed_since(
    const EarlierPackage& earlier, const Project& project);

// The line that tells how many files of the earlier package were removed from --out, and how
// many of its photos in images/ this run did not deliver again (which went with them).
[[nodiscard]] std::string earlier_package_line(std::uint64_t removed,
                                               std::uint64_t photos,
                                               const std::filesystem::path& out);

}  // namespace kestry
