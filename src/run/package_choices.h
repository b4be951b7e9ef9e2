#pragma once

// A run into a folder that holds a package of its own export replaces that package. Made with
// other choices, the package it leaves is another kind of package: other heights and no fix
// class without the raw capture, other photos, other software's files. What differs is judged
// here once, for the command line, which names it before it writes, and for the window, whose
// form says it under the folder out before Make the package replaces the package there.

#include "job/prep_options.h"
#include "manifest/manifest.h"
#include "manifest/recorded_options.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestry {

// A choice of a prep run that decides what package it makes, in the order a run names those
// that differ: the raw capture first, as it decides every altitude and every photo's fix class.
enum class PackageChoice : std::uint8_t {
  RawCapture,
  Software,
  Photos,
  GroundSurface,
  Masks,  // the mode, and the margin of ground masks
  CoordinateSystem,
  Heights,
  PhotoEdgeCut,
  FastestTurn,
  Datum,
};

// What a package was made with, as a run that would replace it compares: the choices its
// manifest records, and where the raw capture its run read lies now.
struct PackageMadeWith {
  RecordedOptions recorded;
  // The folder that holds the raw capture the package was made with (holds_capture_made_with):
  // the one a run or the form names, when it does, else beside the package or at the recorded
  // folder. None for a package made without one, and where no such place holds it.
  std::optional<std::filesystem::path> raw_capture_now;
  // What a run without the raw capture makes otherwise (made_without_raw), and what ellipsoidal
  // heights make of this package's (ellipsoidal_heights_text), as the manifest shows them.
  std::vector<std::string> without_raw;
  std::optional<std::string> ellipsoidal;
};

// Whether a manifest is the record of a package whose choices a run replacing it compares with:
// a run's that finished, not a check's record, nor the record alone of a run a guard stopped.
[[nodiscard]] bool records_a_package(const Manifest& record);

// What the package at `package`, of which `record` is the manifest, was made with, its raw
// capture looked for first in `raw_given`, the folder a run is given with --raw.
[[nodiscard]] PackageMadeWith package_made_with(
    const Manifest& record,
    const std::filesystem::path& package,
    const std::optional<std::filesystem::path>& raw_given = std::nullopt);

// `made`, with the raw capture at `raw_given` where that folder holds it: the same capture in
// another folder than the one first found is no other choice.
void take_capture_given(PackageMadeWith& made,
                        const Manifest& record,
                        const std::optional<std::filesystem::path>& raw_given);

// The choices of `run` that are not those the package was made with, in PackageChoice order.
// The software is compared as a set, whatever order it was named in; a raw capture is the one
// the package was made with where a folder holds it (raw_capture_now), wherever that lies, and
// an empty folder names none; the margin of ground masks counts only where the manifest holds
// it. What the manifest records that no option asks for again (RecordedOptions::not_replayed) is
// not among them.
[[nodiscard]] std::vector<PackageChoice> package_choices_that_differ(const PrepOptions& run,
                                                                     const PackageMadeWith& made);

// What a run says of a package of its own export made with other choices that it replaces:
// each choice that differs, as the package has it and as this run has it; what the package
// holds that no option makes again; what this run does to the heights where it changes them;
// and the whole command line that makes that package again: the run's own, `program` first,
// each option that differs replaced. A raw capture no folder holds now is never offered: it is
// said to be gone, with the folder to name.
struct ReplacedChoices {
  std::string warning;  // the line before the first write
  std::string verdict;  // said under the verdict of a run that wrote
};
[[nodiscard]] std::optional<ReplacedChoices> replaced_choices(const PrepOptions& run,
                                                              const PackageMadeWith& made,
                                                              std::string_view program);

}  // namespace kestry
