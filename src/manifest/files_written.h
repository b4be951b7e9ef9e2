#pragma once

// The digests a manifest keeps of the files its run wrote, taken when the run has finished
// writing and checked again by a re-check: what lets a re-check tell the files the run wrote
// from files changed, cut short or swapped afterwards, for files no re-reader understands (the
// Metashape script, README.txt, the report page) as much as for those it does.

#include "base/platform.h"
#include "geo/tool_error.h"
#include "manifest/manifest.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestry {

using FileDigests = std::vector<WrittenFile>;

// One entry per path of `files_written` that lies inside `package`, in the order written, each
// path once, relative to the package: every file but the photos the images section records
// (their digests are in that section). `known` gives digests already taken, by relative path
// (the cloud, hashed when the export was read), so a file of gigabytes is not hashed twice;
// each size is the file's size now.
// Io naming the file that cannot be hashed.
[[nodiscard]] Result<FileDigests> digest_files_written(
    const std::filesystem::path& package,
    const std::vector<std::filesystem::path>& files_written,
    const ImagesSection* images,
    const std::map<std::filesystem::path, std::string, PathLess>& known);

// A recorded file the package does not hold as it was written.
struct WrittenFileFailure {
  // Starts with the recorded path and says what is there instead; the way on is the caller's.
  std::string text;
  // Something is at its place that is not the file the run wrote (a changed file, a folder, a
  // dangling link): a run into the package's folder does not write over it.
  bool in_the_way = false;
};

// One recorded file judged: its failure, or none when the package holds it as it was written:
// missing (a dangling link counts as missing), not a regular file, unreadable, or with another
// SHA-256. A file of another size than recorded fails on its size alone, without being read. A
// recorded path that is absolute or climbs out of the package is refused, never opened.
[[nodiscard]] std::optional<WrittenFileFailure> check_file_written(
    const std::filesystem::path& package, const WrittenFile& recorded);

// Recorded files judged already (check_file_written), by their recorded path, with what was
// found: a re-check that needs to know early whether one file is the run's does not read it
// again when it checks them all.
using JudgedFiles =
    std::map<std::filesystem::path, std::optional<WrittenFileFailure>, PathLess>;

// One failure per recorded file that the package does not hold as it was written, each judged
// as check_file_written judges it, or taken from `judged` where that holds it. Empty for a
// manifest that keeps no digests (a manifest older than the list).
[[nodiscard]] std::vector<WrittenFileFailure> check_files_written(
    const std::filesystem::path& package,
    const FileDigests& recorded,
    const JudgedFiles& judged = {});

}  // namespace kestry
