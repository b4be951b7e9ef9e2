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
// manifest records, and where the raw capture its run read lies now (raw_capture_place).
struct PackageMadeWith {
  RecordedOptions recorded;
  std::optional<std::filesystem::path> raw_capture_now;
};

// Whether a manifest is the record of a package whose choices a run replacing it compares with:
// a run's that finished, not a check's record, nor the record alone of a run a guard stopped.
[[nodiscard]] bool records_a_package(const Manifest& record);

// Reads no more than whether the raw capture's files lie beside the package or where the
// manifest records them, by their names.
[[nodiscard]] PackageMadeWith package_made_with(const Manifest& record,
                                                const std::filesystem::path& package);

// The choices of `run` that are not those the package was made with, in PackageChoice order.
// The software is compared as a set, whatever order it was named in; a raw capture is the one
// the package was made with at the folder the manifest records or where it lies now, and an
// empty folder names none; the margin of ground masks counts only where the manifest holds it.
// What the manifest records that no option asks for again (RecordedOptions::not_replayed) is
// not among them.
[[nodiscard]] std::vector<PackageChoice> package_choices_that_differ(const PrepOptions& run,
                                                                     const PackageMadeWith& made);

// The line a run says before it writes over a package of its own export made with other
// choices: each choice that differs, as the package has it and as this run has it, with the
// option that keeps it, and what the package holds that no option makes again. None when the
// run makes the same kind of package.
[[nodiscard]] std::optional<std::string> replaced_choices_line(const PrepOptions& run,
                                                               const PackageMadeWith& made);

}  // namespace kestry
