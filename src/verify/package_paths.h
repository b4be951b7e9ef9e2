#pragma once

// Where a package's files may be: inside the package folder. A file that a link carries out of
// the package, or a path the manifest records that is absolute or climbs out, is refused before
// anything is read, so that a re-check never reads (and never quotes) a file it was not given.

#include <filesystem>
#include <optional>
#include <string>

namespace kestry {

// The failure text when `path`, a file under `package`, leads out of the package through a
// link; none when it stays inside or cannot be resolved (a missing file is someone else's
// finding). The text names the link: the file, or the folder on its way that leads out.
[[nodiscard]] std::optional<std::string> link_out_of_package(const std::filesystem::path& package,
                                                             const std::filesystem::path& path);

// link_out_of_package for a photo of images/, but for a link into `export_folder` when one is
// given: the photos of a link-mode package are the export's own files.
[[nodiscard]] std::optional<std::string> photo_link_out(const std::filesystem::path& package,
                                                        const std::filesystem::path& photo,
                                                        const std::filesystem::path* export_folder);

// The failure text when a path the manifest records is absolute or climbs out of the package
// through "..", none when it is a relative path that stays inside.
[[nodiscard]] std::optional<std::string> recorded_path_outside(
    const std::filesystem::path& recorded);

}  // namespace kestry
