#pragma once

// What kestry prep reads and judges before it writes anything: the export (its .PosC, .PosL,
// Metashape.txt, the cloud and the raw capture), its photos, the CRS, the guards and the
// photometric lock, with every refusal a run makes of them before its first write. A run's first
// two stages are these; a re-check asks the same of the export as it is now before it offers a
// run on it, writing nothing.

#include "base/platform.h"
#include "geo/tool_error.h"
#include "georef/georeference.h"
#include "job/prep_options.h"
#include "project/project.h"
#include "run/earlier_package.h"
#include "verify/photometric.h"

#include <optional>
#include <string>

namespace kestry {

// The export read, and refused where a run refuses it before writing: a package of another
// export in --out (`earlier`, what find_earlier_package found there), options the export does
// not take, a photo its tables list that is missing, whose pixel stream cannot be told or that
// is cut short, a photo no mode that tags can tag, and what the in-place guard (read from `env`)
// or tagging in place refuses.
[[nodiscard]] Result<Project> read_export_before_writing(const PrepOptions& options,
                                                         const EnvLookup& env,
                                                         const EarlierPackage& earlier);

struct ExportJudged {
  Georeference georeference;
  // The lock judged before any write, which the run's verification reuses; none where a guard
  // other than G1 tripped first, which ends the run before the lock matters.
  std::optional<Result<PhotometricLock>> lock;
};

// The CRS identified and its verdicts merged into the project's; then, unless a guard other than
// G1 tripped, the photometric lock judged (watched by `watch`) and its G7 verdict merged, a lock
// that cannot run refused (lock_cannot_run). Cancelled, naming the stage, where `watch` asked
// for a stop during the lock.
[[nodiscard]] Result<ExportJudged> judge_export_before_writing(Project& project,
                                                               const PrepOptions& options,
                                                               const LockWatch& watch);

// How kestry prep with `options`, started now, ends before it writes, found by doing what it
// does until then and writing nothing: the text of its refusal (format_tool_error), of the guard
// that trips (the run then ends GUARD TRIPPED, with a package or without), or of the failure its
// own check gives the package of an export whose Metashape.txt does not re-derive from its
// .PosC, which the export alone shows. None where it would go on to write a package.
[[nodiscard]] std::optional<std::string> prep_refusal_before_writing(const PrepOptions& options,
                                                                     const EnvLookup& env);

}  // namespace kestry
