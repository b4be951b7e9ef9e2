#pragma once

// The manifest of one prep run as the export, the georeference and the run stamp decide it,
// with the sections later stages own left at their defaults.

#include "georef/georeference.h"
#include "geo/tool_error.h"
#include "manifest/manifest.h"
#include "project/project.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestry {

// Refused "a manifest describes frames; this project has none" for a project without frames;
// nothing else fails (what goes wrong is recorded as a warning).
[[nodiscard]] Result<Manifest> build_manifest(const Project& project,
                                              const Georeference& georeference,
                                              const RunStamp& stamp);

// Records where the export, and the raw capture `raw_dir` (--raw) when there is one, lie as
// reached from the package folder `out_dir` (the run's --out), each made absolute as the
// manifest records the export. Left none when they share no path.
void record_export_from_package(Manifest& manifest,
                                const std::filesystem::path& out_dir,
                                const std::optional<std::filesystem::path>& raw_dir);

// The build's source revision: twelve hex digits of the commit, " src:" and sixteen hex
// digits of a digest of the sources.
[[nodiscard]] std::string build_git_commit();

// The parts of the assembly that stand on their own, for testing.
namespace manifest_assembly {

// The counts of frames sharing a key under the four name-collision classes.
[[nodiscard]] std::array<std::uint64_t, 4> collision_counts(const std::vector<std::string>& names);

// The largest angle between a frame's camera-to-ENU rotation and the rotation its Roll, Pitch
// and Heading columns give, in degrees (0 without frames).
[[nodiscard]] double attitude_copy_gap_deg(const std::vector<Frame>& frames);

// A Metashape.txt name without its final ".jpg", ".JPG", ".jpeg" or ".JPEG".
[[nodiscard]] std::string strip_jpeg_suffix(const std::string& name);

// The linear unit a LAS file's WKT names; an error text when the file cannot be read.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> las_wkt_linear_unit(
    const std::filesystem::path& cloud);

}  // namespace manifest_assembly

}  // namespace kestry
