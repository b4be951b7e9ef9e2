#pragma once

// What a package's first run was asked to do, read back from its manifest, so that a command
// that offers to make the package again asks for the same package: the same targets, masks,
// limits, coordinate system, heights and surface.

#include "job/prep_options.h"
#include "manifest/manifest.h"

#include <string>
#include <vector>

namespace kestry {

struct RecordedOptions {
  // The recorded choices; export_dir and out_dir are left empty, raw_dir is the folder as
  // recorded, threads and dry_run are left unset.
  PrepOptions options;
  // Each choice the manifest records that no option of this version asks for again, said as
  // what a package made again would lack ("the pinhole derivation b40 ..."); a choice that
  // cannot be asked for keeps its default in `options`.
  std::vector<std::string> not_replayed;
  // Ground masks whose margin the manifest does not record, where the first run laid out
  // masks with it: options.ground_margin is then no recorded value, and a command must ask the
  // user for it.
  bool ground_margin_unknown = false;
};

// From run_options; the ground masks' margin, which run_options leaves out, from the masks
// section, else from the command line the manifest records (tool.run.invocation). A masks
// section without ground masks says the first run laid out none, so no margin shaped the
// package and the default stands; with neither, the margin is unknown. Manifests of every version
// read: a text this version does not know is not replayed.
[[nodiscard]] RecordedOptions recorded_options(const Manifest& manifest);

}  // namespace kestry
