#pragma once

// The seam between the prep run and the package files: one `Carrier` per file family of a
// target, the read-only context every carrier writes from, and what one target's emission
// returns.

#include "emit/carrier_check.h"
#include "geo/tool_error.h"
#include "georef/georeference.h"
#include "job/prep_options.h"
#include "job/target.h"
#include "manifest/manifest.h"
#include "project/project.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

struct Masks;
struct Surface;

// What every carrier reads. Built once by the prep driver after the masks stage; it refers to
// the run's data and owns none of it.
struct EmitContext {
  const Project& project;
  const Georeference& georeference;
  const PrepOptions& options;
  const RunStamp& run;
  const Masks* masks = nullptr;      // null when the masks mode is none
  const Surface* surface = nullptr;  // null when the run built no surface
};

// One file family of a target. A carrier holds nothing but, for the per-camera kinds, the
// camera it writes for.
class Carrier {
 public:
  virtual ~Carrier() = default;

  // The label: the path below packages/ with "Cn" for the camera ("metashape/cameras_Cn.csv"),
  // or the file name for the package-root carriers ("frames.csv").
  [[nodiscard]] virtual std::string_view path() const = 0;

  // Writes the carrier's files below the package root and returns their full paths. Refused
  // means the carrier declined and wrote nothing; its text is addressed to the user. Every
  // write starts with `check_guards` and goes through `write_package_file`.
  [[nodiscard]] virtual Result<std::vector<std::filesystem::path>> write(
      const EmitContext& context, const std::filesystem::path& package_root) const = 0;

  // Reads the carrier's files back against the `ExpectedFrames` of the context; the error of
  // a file that cannot be read at all.
  [[nodiscard]] virtual Result<CarrierCheck> reread(
      const EmitContext& context, const std::filesystem::path& package_root) const = 0;
};

using CarrierList = std::vector<std::unique_ptr<Carrier>>;

// The result of one target, or of the package root.
struct EmitOutcome {
  std::vector<std::filesystem::path> written;  // full paths, in path order
  std::vector<std::string> refused;            // one text per refusal, in the order run
  std::optional<Target> target;                // none: the package root
};

}  // namespace kestry
