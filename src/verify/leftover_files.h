#pragma once

// What a package folder holds that the run which wrote it did not write: a carrier file, mask,
// surface file or verification file of an earlier run into the same folder, and the temporary
// files of a run that was interrupted. Nothing records such a file, so nothing vouches for it,
// and a tool given the folder would take it for the run's. Folders of the user's own (notes/)
// and other files at the root are the user's business.

#include "geo/tool_error.h"
#include "manifest/manifest.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kestry {

// One failure per such file, each starting with its path in the package and saying why it is
// there: below packages/, frames.csv and footprints.kml at the root, anything below masks/,
// surface/ and verify/ that the run did not write, a photo in a folder below images/, and a
// temporary file of a Kestry write (".<name>.kestry-<pid>-<n>.tmp") at the root or in any of
// those folders or images/, and a link to a folder anywhere below images/. Folders are walked at
// every depth, links not followed. The files
// desktops put into every folder (.DS_Store, Thumbs.db, desktop.ini, "._" files) are no
// leftovers, but for a "._" file named like a photo below images/. In path order, at most 24
// and then "... and N more of the same".
//
// What the run wrote: the carrier records, the files the manifest's sections imply, and
// `written` (the files a run still under way has written, each the package folder joined with
// its path in the package) or, when it is null, the manifest's sha256_of_every_file_written
// and, for a manifest marked unfinished, the files its run's write journal names. A
// manifest from before that list vouches for the frame masks in masks/ground/ and masks/per-frame/,
// and the shell masks, of the cameras its mask section names.
//
// `locked`: whether a run into the folder can lock it, and so remove a dead run's temporary
// files there; where it cannot (no locks on the file system) a temporary file is for the user
// to delete once no run writes there.
[[nodiscard]] std::vector<std::string> leftover_failures(
    const std::filesystem::path& package,
    const Manifest& manifest,
    const std::vector<std::filesystem::path>* written = nullptr,
    bool locked = true);

}  // namespace kestry
