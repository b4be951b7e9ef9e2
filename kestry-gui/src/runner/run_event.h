#pragma once

// What a run's worker sends to the window, and how a run ends.

#include "manifest/recorded_options.h"
#include "run/prep_event.h"
#include "verify/way_on.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestry {

// How a run ended; each has its label and its usual exit code.
enum class RunOutcome : std::uint8_t { Pass = 0, GuardTripped = 1, Cancelled = 2, Failed = 3 };

// "PASS", "GUARD TRIPPED", "CANCELLED", "FAILED".
[[nodiscard]] std::string_view run_outcome_label(RunOutcome outcome);

// The kind of run, named in the run log's header.
enum class RunKind : std::uint8_t {
  DryRun = 0,
  Prep = 1,
  Verify = 2,
  Orthomosaic = 3,
  CombineMeshTiles = 4,
};

// "dry run", "prep", "verify", "orthomosaic", "combine mesh tiles".
[[nodiscard]] std::string_view run_kind_text(RunKind kind);

// What a refused run needs put right, so that the advice under its outcome can name it. The
// run's text names the file or value; a failure the user cannot explain has none.
enum class RunRefusal : std::uint8_t {
  ExportFiles,     // the photo export lacks a file Kestry needs, or holds one it cannot read or use
  PackageFiles,    // the package lacks a file the re-check needs, or holds one it cannot read
  MeshFiles,       // the folder in is no mesh export, or lacks or cannot read a file of one
  CrdFile,         // placing the mesh on the ground needs the job's .crd, and none could be read
  OrthoGrid,       // the pixel size and area ask for an image that cannot be made
  TileFolder,      // the folder in is not the folder of one mesh's OBJ tiles
  TileFiles,       // a tile, its materials or the mesh's metadata hold what the merge cannot take
  FolderOut,       // the folder out lies inside the export
  OutNotWritable,  // the system would not let the run write into the folder out
  DiskFull,        // the disk a file was written to is full, or the user's quota on it used up
  RawCapture,      // the raw capture folder is not this scan's, or holds no capture to read
  Stated,          // anything else the run refused: its text says what to put right
};

namespace run_event {

// A prep-driver or re-check event, on the heap so that the message stays small.
struct PrepProgress {
  std::unique_ptr<PrepEvent> event;
};
// One engine line without its line end; `from_stderr`: the engine's error stream.
struct Line {
  std::string text;
  bool from_stderr = false;
};
// The run log's first problem, sent once.
struct LogProblem {
  std::string text;
};
// The command line that repeats the run, once the run has worked out what it needs (an
// orthomosaic placed on the ground): it replaces the one the run was started with.
struct CommandLine {
  std::string text;
};
// What a re-check found once it ran to its verdict: its summary line and its failures, in
// the order it found them. Sent before the Finished; a re-check that could not run sends none.
struct RecheckVerdict {
  std::string summary;
  std::vector<std::string> failures;
  // The lines under the verdict of `kestry verify`: where it read the export, the photos and
  // the raw capture when not where the run read them, and what it could not check.
  // Each carries its way on where it offers one.
  std::vector<Finding> read_where;
  // The way on of each failure that offers one, by the failure's index: the window says the
  // findings and sets its press from these.
  std::vector<FailureWayOn> ways_on;
  // `read_where` holds the "photos: " line: the package's tools read the photos elsewhere than
  // this re-check did.
  bool photos_named_elsewhere = false;
  // The folder of a Check only run: its checks held and it wrote no package (CHECKED).
  bool checked_only = false;
  // What the package's first run was given, read back from its manifest, with the export the
  // manifest records and its raw capture folder where it lies now: where the re-check offers to
  // make the package again, the window sets its form to these. None when the manifest could not
  // be read again.
  std::optional<RecordedOptions> first_run;
};
// Always the last message of a run.
struct Finished {
  std::string text;
  double seconds = 0.0;
  std::int32_t exit_code = 0;
  RunOutcome outcome = RunOutcome::Failed;
  std::optional<Guard> tripped;       // the guard that stopped a GuardTripped run
  std::optional<RunRefusal> refusal;  // what a Failed run that was refused needs put right
  // The run wrote nothing into its folder out, leaving an earlier run's files there as they
  // were: their report page and README.txt speak of that run, not of this one.
  bool wrote_nothing = false;
  // What a prep run that did not pass left in its folder out (Unsaid for the other jobs).
  FolderLeft folder_left = FolderLeft::Unsaid;
  // The Prep stage whose file a failed run could not write, where that is not the stage that
  // was running (the surface's files are written with the masks).
  std::optional<std::uint8_t> failed_stage;

  friend bool operator==(const Finished&, const Finished&) = default;
};

// The Prep stages whose files are written out of turn: the surface's files (its cloud the
// largest) are written while the masks are made.
inline constexpr std::uint8_t SURFACE_STAGE = 2;
inline constexpr std::uint8_t MASKS_STAGE = 3;

}  // namespace run_event

using RunEvent = std::variant<run_event::PrepProgress,
                              run_event::Line,
                              run_event::LogProblem,
                              run_event::CommandLine,
                              run_event::RecheckVerdict,
                              run_event::Finished>;

// Seconds from `started` to `now` on the monotonic clock: whole seconds plus nanoseconds /
// 1e9, 0 when the clock went backwards.
[[nodiscard]] double seconds_since(
    std::chrono::steady_clock::time_point started,
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace kestry
