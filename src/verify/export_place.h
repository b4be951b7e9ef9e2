#pragma once

// Where a re-check reads the export a package was made from. The manifest records the export's
// full path and, since the run that wrote it, where it lay as reached from the package. A site
// folder copied whole to another disk, package and export together, holds the export at that
// second place, and that copy is what the user is checking: when the folder beside the package
// holds the capture the run read, by the names of its files, it is the export read, whatever
// has become of the recorded place. Otherwise (nothing beside, or another capture) the recorded
// place is read, and the one beside only when the recorded place holds nothing, or something
// that is not the export as read (another capture, an empty folder, one that cannot be opened),
// and every file the run read is beside as read. Two paths to one folder (a link to the site
// folder, another mount of its disk) are one place.

#include "manifest/manifest.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestry {

struct ExportPlace {
  // The export as this re-check reads it: the recorded path, or the folder beside the package.
  std::filesystem::path folder;
  // Where the export was looked for as reached from the package, when the recorded place does
  // not hold it and the manifest records that place (and it is another folder than the
  // recorded one).
  std::optional<std::filesystem::path> beside;
  // Whether `folder` is `beside` and holds every file the run read, by its SHA-256.
  bool found_beside = false;
  // Whether `folder` is `beside` because it holds the capture the run read, by the names of its
  // files, whether or not they are as the run read them.
  bool capture_beside = false;
  // When `capture_beside` and not every file the run read is there as read: their failures,
  // named there, and whether the recorded place, hashed then, still holds the export as read.
  std::optional<std::vector<std::string>> beside_failures;
  bool recorded_holds_export = false;
  // When `beside` is not used: what is there, "nothing is there" or why it is not the export.
  std::string beside_found;
  // When something is at the recorded place that is not the export as the run read it: what
  // (an empty folder, one that cannot be opened, or the first file that differs).
  std::optional<std::string> recorded_found;
  // The failures of the recorded place's files, when they were hashed to tell where the export
  // is, so that the re-check does not hash them twice.
  std::optional<std::vector<std::string>> recorded_failures;
};

// `package`: the package folder as the re-check was given it.
[[nodiscard]] ExportPlace find_export(const Manifest& manifest,
                                      const std::filesystem::path& package);

// The line that says which folder the re-check read as the export, and why, when it read the one
// beside the package; none otherwise.
[[nodiscard]] std::optional<std::string> export_place_note(const Manifest& manifest,
                                                           const ExportPlace& place);

// The failure of a recorded place that holds something other than the export, when the folder
// beside the package does not hold it either: it names both places and what is at each.
[[nodiscard]] std::optional<std::string> export_place_failure(const ExportPlace& place);

// What a failure about an export that is not reachable says of the folder looked for beside the
// package: ", and not at {folder} either, where it lay as reached from the package when the
// package was written ({found})", or nothing when no such place was looked at.
[[nodiscard]] std::string not_beside_text(const ExportPlace& place);

}  // namespace kestry
