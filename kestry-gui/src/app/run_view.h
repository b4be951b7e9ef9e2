#pragma once

// The run view: everything the run and report panels show of the latest run, filled from the
// run's events on the window's thread. Prep events become stage rows, verdicts and summaries;
// the renderer's and the merger's lines become a step text and a progress fraction.

#include "app/forms.h"
#include "geo/core_types.h"
#include "run/prep_event.h"
#include "runner/run_event.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

// Which kind of progress the view reads.
enum class EngineKind : std::uint8_t { Ortho = 0, Combine = 1, Prep = 2 };

inline constexpr std::size_t RUN_LINES_KEPT = 20'000;

struct RunLine {
  std::string text;
  bool from_stderr = false;

  friend bool operator==(const RunLine&, const RunLine&) = default;
};

// Ended: the stage in which the run tripped, failed or was stopped.
enum class StepState : std::uint8_t {
  Pending = 0,
  Running = 1,
  Done = 2,
  NotReached = 3,  // the run ended before it came to this stage
  Ended = 4,
  Skipped = 5,  // the run went on past this stage without it (Check only writes no package)
};

struct RunStep {
  std::uint8_t stage = 0;  // 0 to 7
  StepState state = StepState::Pending;
  double seconds = 0.0;  // set when done
  std::string ended;     // Ended: the guard that tripped, or a short reason
};

struct TargetResult {
  std::string target;  // "metashape", ... or "package root"
  std::vector<std::string> refusals;
  std::uint64_t files_written = 0;
};

struct GeoreferenceSummary {
  std::string class_label;
  std::string crs_label;
  std::string residual;
};

struct ImagesSummary {
  std::string mode;
  std::string requested;
  std::uint64_t images = 0;
  std::uint64_t rewritten = 0;
  std::uint64_t already_tagged = 0;
  std::uint64_t hard_linked = 0;
  std::uint64_t copied = 0;
  std::uint64_t fell_back = 0;
  bool tagged = false;
  bool in_place = false;
};

// The Prep form as a re-check set it to make its package again, and the line that says so; or,
// when the form cannot hold what the first run was given (`set` false), the line that says why,
// and the form is left as it was.
struct FirstRunForm {
  bool set = false;
  std::string text;
  Form form;  // as set
};

struct RunView {
  EngineKind engine = EngineKind::Prep;
  std::optional<std::uint64_t> tile_total;
  std::optional<std::string> activity;
  std::string last_line;  // the latest engine line, as last_line_text gives it
  std::optional<float> fraction;
  std::uint64_t tiles_done = 0;
  std::uint64_t tiles_read = 0;
  std::uint64_t tiles_rendering = 0;
  // A deque: at the cap the oldest line goes in constant time, and the lines kept stay where
  // they are.
  std::deque<RunLine> lines;
  std::uint64_t lines_pushed = 0;  // every line this run has shown, also those since dropped
  std::vector<GuardVerdict> verdicts;
  std::vector<TargetResult> targets;
  std::vector<RunStep> steps;
  // A Check only run: its rows are the stages it runs, which write no package.
  bool check_only = false;
  // A prep run that links the surface: it reads the point cloud and builds no ground surface.
  bool surface_linked = false;
  std::vector<std::string> result_lines;
  std::optional<GeoreferenceSummary> georeference;
  // The heights the finished package carries, as its manifest records them (package_heights).
  std::optional<std::string> heights;
  std::optional<ImagesSummary> images;
  std::optional<std::string> transport_note;
  std::optional<std::string> refusal_note;
  // The files a finished package run left under its folder out, photos, masks and its own log
  // included: what the Files tab counts in all.
  std::optional<std::uint64_t> files_in_folder;
  // The folders of the export that hold the photos a finished package without photos sends
  // its software to ("Camera1", "Camera2"), from the package's manifest; empty when unknown.
  std::vector<std::string> photo_folders;
  bool recheck = false;                                      // the run re-checks a finished package
  std::optional<run_event::RecheckVerdict> recheck_verdict;  // once it ran to its verdict
  // A re-check whose texts ask to press Make the package: what the window set the Prep form to
  // so that the press makes the package its first run made, or why it could not.
  std::optional<FirstRunForm> first_run_form;
};

// A fresh view for a run: the eight pending stage rows with stages, none without; the first
// activity text of an orthomosaic or combine run. A Check only run (`check_only`) gets the rows
// of the stages it runs only: it never starts the writing of the files and of the photos.
[[nodiscard]] RunView fresh_run_view(bool with_stages, EngineKind engine, bool check_only = false);

// The stages a Check only run goes through, in order.
inline constexpr std::uint8_t CHECK_ONLY_STAGES[] = {0, 1, 2, 3, 6, 7};

// Appends a line, dropping the oldest once RUN_LINES_KEPT are held.
void push_run_line(RunView& view, RunLine line);

// One prep-driver or re-check event.
void apply_prep_event(RunView& view, const PrepEvent& event);

// The at most LAST_LINE_CHARACTERS characters under the bar of an orthomosaic or combine run.
inline constexpr std::size_t LAST_LINE_CHARACTERS = 120;

// An engine line as one readable line: the entities of text taken from an XML file (&quot;,
// &amp;, &lt;, &gt;, &apos;) read as their characters, every run of white space (line feeds
// too) as one blank, and a text longer than LAST_LINE_CHARACTERS cut with "...".
[[nodiscard]] std::string last_line_text(std::string_view text);

// One engine line: stored, and read for progress unless the engine is Prep.
void apply_engine_line(RunView& view, std::string_view text, bool from_stderr);

// Every step still pending becomes NotReached (the run ended before it).
void close_pending_steps(RunView& view);

// The stage whose verdict a guard is: the export's own guards are read with it, the
// coordinate system's when it is worked out, the photometric lock when the package is checked.
[[nodiscard]] std::uint8_t guard_stage(Guard guard);

// The stage rows at the end of a run: the ones never started are skipped, and the stage in
// which the run tripped, failed or was stopped is Ended, so that no row is left working.
void end_run_steps(RunView& view, const run_event::Finished& finished);

// Decimal with a comma before every group of three digits from the right: 1,234.
[[nodiscard]] std::string format_thousands(std::uint64_t number);

}  // namespace kestry
