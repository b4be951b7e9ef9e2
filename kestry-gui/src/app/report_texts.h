#pragma once

// What the run and report panels and the result actions say about the latest run, worked out
// from the App alone so that tests read it without a window: the tabs of a job, the outcome
// banner, the colours of log lines, the verdict figures, the result file names, the details
// text for support, and the one way a result is opened for the user.

#include "app/app.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

// "m:ss" of whole seconds; negative, NaN and infinite give 0:00.
[[nodiscard]] std::string elapsed_text(double seconds);

// The tabs the run panel shows for a job: 0 log, 1 checks, 2 files, 3 result.
[[nodiscard]] std::vector<std::uint8_t> run_tabs_for(Job job);
[[nodiscard]] std::string_view run_tab_name(std::uint8_t tab);

// The run panel's headline: ready, working, stopping, or how the last run ended.
struct Headline {
  std::string text;
  int colour = 8;

  friend bool operator==(const Headline&, const Headline&) = default;
};

[[nodiscard]] Headline run_headline(const App& app);

// The progress bar: its label and how far it is filled, 0 to 1.
struct ProgressReadout {
  std::string text;
  float fill = 0.0F;

  friend bool operator==(const ProgressReadout&, const ProgressReadout&) = default;
};

// "{}/{} steps" over the stage rows; for a run without stages the text of what it does while
// it runs and of how it ended once it has ended; no text before any run.
[[nodiscard]] ProgressReadout progress_readout(const App& app);

// The title of a Prep stage row.
[[nodiscard]] std::string_view stage_title(std::uint8_t stage);

// The title of a stage row of the view: for a Check only run, the surface and masks rows say
// what that run does there, which writes neither.
[[nodiscard]] std::string_view step_title(const RunView& view, std::uint8_t stage);

// How a stage row looks: its mark, the detail at its right, and its palette slot.
struct StepRowLook {
  std::string mark;
  std::string detail;
  int colour = 8;

  friend bool operator==(const StepRowLook&, const StepRowLook&) = default;
};

// An Ended row takes the colour of how the run ended, known from `finished`.
[[nodiscard]] StepRowLook step_row_look(const RunStep& step,
                                        const std::optional<run_event::Finished>& finished);

// The outcome block's texts; colours are palette slots. `findings`: what a re-check found
// wrong, shown under the second line. `recheck`: the advice sends the user to Re-check, so the
// block offers the button beside it. `read_where`: the re-check's lines on where it read the
// export, the photos and the raw capture, and what it could not check, shown above the
// findings, in the window's words; the advice comes after them and speaks of them.
struct OutcomeBanner {
  std::string banner;
  int colour = 1;
  std::string second;
  std::string advice;
  std::vector<std::string> findings;
  bool recheck = false;
  std::vector<std::string> read_where;
  // What Start waits for, when a text above says to press it while it is grey.
  std::optional<std::string> start_waits;
  // After a re-check that asks to press Make the package: what the form was set to, or why it
  // was not (first_run_form_line), in its palette slot.
  std::optional<std::string> form_set;
  int form_set_colour = 6;
  // An Ortho run that wrote its products: the system they carry and where their centre lies,
  // and the warning the run ended with, as its closing lines say them.
  std::vector<std::string> products;
  std::optional<std::string> warning;

  friend bool operator==(const OutcomeBanner&, const OutcomeBanner&) = default;
};

// None until a run has finished.
[[nodiscard]] std::optional<OutcomeBanner> outcome_banner(const App& app);

// The advice under a refused run of a job: what to put right, and the button to press then.
[[nodiscard]] std::string refusal_advice(RunRefusal refusal, Job job);

// What the Checks or the Files tab says above its rows, and what it says while it has none. A
// re-check runs no check and writes no file, so its tabs say what it read instead.
struct TabIntro {
  std::string_view intro;
  std::string_view empty;

  friend bool operator==(const TabIntro&, const TabIntro&) = default;
};

[[nodiscard]] TabIntro checks_tab_intro(const App& app);
// The line under a verdict's row on the Checks tab: a trip's "What to do: ..."; none otherwise.
// A run that wrote nothing wrote no report page to send: its details stand in for it.
[[nodiscard]] std::optional<std::string> checks_row_what_to_do(const GuardVerdict& verdict,
                                                               const App& app);

inline constexpr std::string_view TRIP_DETAILS_INSTEAD =
    "this run's details (Copy details for support; it wrote no report page)";
[[nodiscard]] TabIntro files_tab_intro(const App& app);

// The palette slot that fills the run panel's progress bar: the blue accent while a run is
// active, then the colour of how the last run ended (green, amber or red); none before a run,
// which leaves the bar its theme's own fill.
[[nodiscard]] std::optional<int> progress_bar_slot(const App& app);

// The palette slot of a log line: red for a trip or a failure, amber for a warning or a
// refusal, green for a pass, else the log's plain text. The merger writes its progress on its
// error stream, as a command-line program does, so the stream alone makes no line a warning.
[[nodiscard]] int log_line_colour(const RunLine& line);

// A verdict's value or threshold: six decimals, or "n/a" when not finite.
[[nodiscard]] std::string verdict_number_text(double value);

// The Ortho run the panel speaks of, as it was started; before any start, as the form reads.
[[nodiscard]] OrthoRunFacts ortho_facts(const App& app);

// The Ortho run's name, with ".tif".
[[nodiscard]] std::string ortho_tif_name(const App& app);

// The number on the Files tab: the files the run left in its folder out once it has ended,
// else the files the software folders report written so far.
[[nodiscard]] std::uint64_t files_tab_count(const App& app);

// The Files tab's count of everything the run left in its folder out, under the folders of the
// software; none before a package run has ended.
[[nodiscard]] std::optional<std::string> files_in_folder_text(const App& app);

// A text of the engine as the window says it: where it tells the user to do something on the
// command line the window has a button or a choice for, it names that instead.
// `prep_runs_as_commands`: the form cannot make the run the text offers, so the text keeps
// kestry prep's words, as on the command line; only what it says of kestry verify is reworded.
[[nodiscard]] std::string window_wording(std::string_view text, bool prep_runs_as_commands = false);

// The last run as the result buttons offer it: the run whose progress or outcome the job screen
// shows, of that job; none on the home screen, and none once its outcome has left the screen
// (a refused re-check takes it away).
[[nodiscard]] const LastRun* last_run_on_screen(const App& app);

// The run log, then the job's own result files.
[[nodiscard]] std::vector<std::string> result_file_names(const App& app);

// The path of a result file: present only when there is a last run on screen and the probe
// found it; while a Prep run is on, only its run log's.
[[nodiscard]] std::optional<std::filesystem::path> result_file_path(const App& app,
                                                                    std::string_view name);

// Why a result file of the folder out stays closed although it is there: it speaks of the
// package otherwise than the panel does (README.txt of a package not to use, the report page of
// a package a re-check failed or that lost files). None when it opens.
[[nodiscard]] std::optional<std::string> result_file_withheld(const App& app,
                                                              std::string_view name);

// Looks which result files exist in the output folder of the last run on screen.
void probe_result_files(App& app);

// The tick's probe: with no run active, only when the folder or the expected names changed
// since the last look; while a run writes, also when the last look is 500 ms old.
void refresh_result_files(App& app);

// Everything a dealer needs to read the latest run.
[[nodiscard]] std::string support_details_text(const App& app);

// The photos block's two lines.
[[nodiscard]] std::string photos_headline(const ImagesSummary& images);
[[nodiscard]] std::string photos_record_line(const ImagesSummary& images);

// Opens a file or folder with the desktop's handler (xdg-open), without waiting for it; the
// child is reaped in the background, and `failed` hears from that thread when the handler
// ended on an error. A message when the path is not there or the handler could not be started.
[[nodiscard]] std::optional<std::string> open_with_desktop(
    const std::filesystem::path& path, std::function<void(std::string)> failed = {});

// A result button pressed: opens the path, and says on the screen on show when it could not be
// opened, now or once the desktop's handler has ended.
void open_result(App& app, const std::filesystem::path& path);

// Shows what an open that failed after it started said (frame_tick).
void take_open_failures(App& app);

}  // namespace kestry
