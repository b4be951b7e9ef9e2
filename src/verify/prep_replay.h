#pragma once

// The run a re-check offers to make a package again: kestry prep on the export as it is reached
// now, into the package's folder or a fresh one, asking for what the first run was asked for
// (its targets, masks and their margin, limits, coordinate system, heights, datum and
// surface), with --raw at the raw capture where it lies now. Following it changes nothing but
// the place the package names.

#include "manifest/manifest.h"
#include "project/project.h"
#include "verify/way_on.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestry {

// Files the first run read that are not as it read it, in one folder a run offered would read
// (the export or the raw capture, where the run read it or the copy beside the package of a site
// folder copied whole): one entry of the list every way on of a re-check is completed from.
struct CopyDiffers {
  std::filesystem::path copy;
  // A place that still holds these files as the run read them, under the same names (the
  // recorded place of a copied site): they are copied from there.
  std::optional<std::filesystem::path> original;
  // The files that are not as the run read them, relative to `copy`; none: the folder as a
  // whole.
  std::vector<std::filesystem::path> files;
};

// Adds `relative` below `folder`, with the place that still holds it as read, to the list,
// beside the other files of the same folder and place; a file already listed is not listed
// twice.
void add_not_as_read(std::vector<CopyDiffers>& list,
                     const std::filesystem::path& folder,
                     const std::filesystem::path& relative,
                     const std::optional<std::filesystem::path>& intact);

// What a way on must do before the first run's command, which would take the files it reads as
// they are: copy each file of the list from the place that still holds it as read, else put it
// back.
void mend_copies_first(WayOn& way_on, const std::vector<CopyDiffers>& copies);

// Where the raw capture the first run read with --raw lies now for a run to read it: beside
// the package, where the manifest records it as reached from there, else the recorded folder,
// the first that holds it (holds_capture_made_with). Where neither does, a place that holds a
// file the run read from it by name is taken unless it holds another scan's capture, as the run
// judges it against `scan` (the package's scan; its frames.csv when none is given). None for a
// run without --raw, and when neither place holds it (the re-check's own raw capture check says
// whether its files are as the run read them).
[[nodiscard]] std::optional<std::filesystem::path> raw_capture_now(
    const Manifest& manifest, const std::filesystem::path& package, const Project* scan = nullptr);

// The same places, each judged by holds_capture_made_with alone: no judgement of the capture's
// hours against the scan's photos.
[[nodiscard]] std::optional<std::filesystem::path> raw_capture_place(
    const Manifest& manifest, const std::filesystem::path& package);

// What the package's heights become where a run does not take off them the geoid separation the
// first run took (from the raw capture's rtk.gga), in the words the re-check says it with; none
// where the manifest shows none taken off.
[[nodiscard]] std::optional<std::string> ellipsoidal_heights_text(const Manifest& manifest);

// What a run without --raw makes otherwise than the first run did, as the manifest shows it
// (the heights, ellipsoidal_heights_text; the Pix4D camera files' names); empty when it shows
// nothing.
[[nodiscard]] std::vector<std::string> made_without_raw(const Manifest& manifest);

// The run for the package at `package` (as the re-check was given it) on the export at
// `export_dir`, into the package's own folder, asking for what the first run asked for.
// "EXPORT" for `export_dir` stands for an export the user has to name, said as such. A raw
// capture that is at neither place is asked for as RAW, with what a run without it would change
// in the package, as the manifest shows it: the heights' system and by how much, the Pix4D
// camera files named after the device's serial.
[[nodiscard]] OfferedRun replay_prep(const Manifest& manifest,
                                     const std::filesystem::path& export_dir,
                                     const std::filesystem::path& package,
                                     const Project* scan = nullptr);

// A folder beside the package that does not exist yet: "{package}-again", else "-again-2", ...
[[nodiscard]] std::filesystem::path fresh_folder_beside(const std::filesystem::path& package);

// The same run into a fresh folder beside the package (fresh_folder_beside), where the
// package's own folder holds a file changed since its run, which a run does not write over.
[[nodiscard]] OfferedRun into_fresh_folder(OfferedRun run, const std::filesystem::path& package);

}  // namespace kestry
