#pragma once

// The worker bodies of the prep run, the re-check and the combine run: each runs its engine on
// the run's thread, reports through its sink and ends with one Finished.

#include "args.h"
#include "base/platform.h"
#include "job/prep_options.h"
#include "manifest/recorded_options.h"
#include "ortho_args.h"
#include "runner/ortho_ground.h"
#include "runner/recheck_engine.h"
#include "runner/run_sinks.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestry {

// A library error as the end of a run: Cancelled 1 CANCELLED, GuardTrip 2 GUARD TRIPPED,
// anything else 1 FAILED; the error's text.
[[nodiscard]] run_event::Finished finished_from_error(const ToolError& error, double seconds);

// The Prep stage a failed file of the folder out `out` belongs to where that is not the stage
// running it: run_event::SURFACE_STAGE for the surface's files, none for any other.
[[nodiscard]] std::optional<std::uint8_t> stage_of_written_file(const std::filesystem::path& path,
                                                                const std::filesystem::path& out);

// Runs the prep driver (a dry run too) with the run's command line; `env` is what its in-place
// guard reads.
void run_prep_worker(const PrepOptions& options,
                     const std::string& command_line,
                     std::shared_ptr<RunLink> link,
                     const EnvLookup& env);

// What the first run of the package in a folder was given, read back from its manifest as the
// commands a re-check offers replay it, with --raw at the raw capture folder where it lies now
// (raw_capture_now): where the first run read one that lies at neither place, that is among
// what cannot be asked for again. None when the manifest cannot be read.
[[nodiscard]] std::optional<RecordedOptions> first_run_options(
    const std::filesystem::path& package);

// Re-checks a finished package and reports it, and ends, as `kestry verify` does. Its verdict
// carries first_run_options.
void run_recheck_worker(const std::filesystem::path& package,
                        std::shared_ptr<RunLink> link,
                        const PackageVerifier& verify);

// Hands the parsed merge arguments and the sink to the merger.
void run_combine_engine(const objmerge::MergeArgs& args, EngineRunSink& sink);

// Places the mesh on the ground first when `ground` asks for it, then renders the orthomosaic:
// inside a pool of its own when a thread count was given, else on this thread. With the
// command line the run was started with, a placed run logs and sends the line that repeats
// its placement.
void run_ortho_engine(mesh_ortho::OrthoOptions options,
                      const std::optional<OrthoGround>& ground,
                      EngineRunSink& sink,
                      const std::optional<OrthoCommandLine>& line = std::nullopt);

}  // namespace kestry
