#pragma once

// Where a package's files may be: inside the package folder. A file that a link carries out of
// the package, or a path the manifest records that is absolute or climbs out, is refused before
// anything is read, so that a re-check never reads (and never quotes) a file it was not given.

#include "verify/way_on.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kestry {

// What was found when `path`, a file under `package`, leads out of the package through a link;
// none when it stays inside or cannot be resolved (a missing file is someone else's finding).
// The text names the link: the file, or the folder on its way that leads out. Its way on is
// link_out_way_on.
[[nodiscard]] std::optional<std::string> link_out_of_package(const std::filesystem::path& package,
                                                             const std::filesystem::path& path);

// link_out_of_package for a photo of images/, but for a link into `export_folder` when one is
// given: the photos of a link-mode package are the export's own files.
[[nodiscard]] std::optional<std::string> photo_link_out(const std::filesystem::path& package,
                                                        const std::filesystem::path& photo,
                                                        const std::filesystem::path* export_folder);

// The way on from a link out of the package: put back the file the run wrote in its place, or,
// where that file is lost, make the package again into a fresh folder (a re-check fills in the
// run).
[[nodiscard]] WayOn link_out_way_on();

// A link out of the package said where no run can be offered: what was found and what to put
// back.
[[nodiscard]] std::string link_out_refusal(const std::string& found);

// The way on from a manifest that records a path outside its package, which Kestry never writes:
// put back the package as the run wrote it, or, where none is left, make it again into a fresh
// folder.
[[nodiscard]] WayOn edited_manifest_way_on();

// What was found when a path the manifest records is absolute or climbs out of the package
// through "..", none when it is a relative path that stays inside. Its way on is
// edited_manifest_way_on.
[[nodiscard]] std::optional<std::string> recorded_path_outside(
    const std::filesystem::path& recorded);

}  // namespace kestry
