#pragma once

// The run a re-check offers to make a package again: kestry prep on the export as it is reached
// now, into the package's folder or a fresh one, asking for what the first run was asked for
// (its targets, masks and their margin, limits, coordinate system, heights, datum and
// surface), with --raw at the raw capture where it lies now. Following it changes nothing but
// the place the package names.

#include "manifest/manifest.h"
#include "verify/way_on.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestry {

// A copy beside the package (the export or the raw capture of a site folder copied whole) that
// a run offered there would read, and that does not hold every file as the first run read it.
struct CopyDiffers {
  std::filesystem::path copy;
  // The recorded place, when it still holds every file as the run read it: the copy is mended
  // from there.
  std::optional<std::filesystem::path> original;
  // The files of the copy that are not as the run read them, relative to the copy.
  std::vector<std::filesystem::path> files;
};

// What a way on must do before a run offered on the copies beside the package, which would
// take their files as they are: copy the files that differ from the original that still holds
// them, else put them back.
void mend_copies_first(WayOn& way_on, const std::vector<CopyDiffers>& copies);

// Where the raw capture the first run read with --raw lies now for a run to read it: beside
// the package, where the manifest records it as reached from there, when it holds a file the
// run read from it, by name; else the recorded folder, when it does. None for a run without
// --raw, and when neither place holds it (nothing is hashed: the re-check's own raw capture
// check says whether its files are as the run read them).
[[nodiscard]] std::optional<std::filesystem::path> raw_capture_now(
    const Manifest& manifest, const std::filesystem::path& package);

// The run for the package at `package` (as the re-check was given it) on the export at
// `export_dir`, into the package's own folder, asking for what the first run asked for.
// "EXPORT" for `export_dir` stands for an export the user has to name, said as such. A raw
// capture that is at neither place is asked for as RAW, with what a run without it would change
// in the package, as the manifest shows it: the heights' system and by how much, the Pix4D
// camera files named after the device's serial.
[[nodiscard]] OfferedRun replay_prep(const Manifest& manifest,
                                     const std::filesystem::path& export_dir,
                                     const std::filesystem::path& package);

// A folder beside the package that does not exist yet: "{package}-again", else "-again-2", ...
[[nodiscard]] std::filesystem::path fresh_folder_beside(const std::filesystem::path& package);

// The same run into a fresh folder beside the package (fresh_folder_beside), where the
// package's own folder holds a file changed since its run, which a run does not write over.
[[nodiscard]] OfferedRun into_fresh_folder(OfferedRun run, const std::filesystem::path& package);

}  // namespace kestry
