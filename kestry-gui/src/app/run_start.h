#pragma once

// What the bottom bar decides and what every starter shares: the per-job texts, the reason
// that blocks Start, the reset of the run view and the spawn settings of a run.

#include "app/app.h"
#include "app/folder_recognition.h"
#include "runner/run_thread.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kestry {

struct StartTexts {
  std::string_view start_label;
  std::string_view start_hover;
  std::string_view stop_hover;
  std::string_view empty_reason;    // the folder in is empty
  std::string_view nothing_reason;  // the folder holds none of what the job needs
};

// The texts of Prep, Ortho or Combine (Prep's for None).
[[nodiscard]] const StartTexts& start_texts(Job job);

// A check writes its own record into the folder out, beside its run log, and no package.
inline constexpr std::string_view CHECK_ONLY_LABEL = "Check only (writes no package)";
inline constexpr std::string_view CHECK_ONLY_HOVER =
    "Runs every check and writes no package: only the check's record (the manifest, the report "
    "and the verify folder) and the run log.";
// What a finished check left in its folder out, as the result texts name it.
inline constexpr std::string_view CHECK_ONLY_RECORD =
    "the check's record (the manifest, the report and the verify folder) and the run log";

// What the job screen's folder check knows of the folder in.
enum class InputCheck : std::uint8_t {
  Usable,         // found something the job can use, or nothing to check
  Pending,        // the inputs changed less than 300 ms ago
  NotThere,       // missing, or listing it failed
  Denied,         // the system refused to list it
  NothingInside,  // nothing the job can use
};

// The folder check's verdict on the current job's folder in.
[[nodiscard]] InputCheck input_check_of(const App& app);

// The current job's folder in, as typed.
[[nodiscard]] const std::string& input_folder_text(const App& app);

// Why Start cannot be pressed, first match wins; none when it can.
[[nodiscard]] std::optional<std::string> start_blocking_reason(Job job,
                                                               std::string_view input_text,
                                                               InputCheck check);

// Why Start cannot be pressed for the App's job, first match wins: the folder in as above, a
// folder in the window itself calls another job's, the folder out the job's starter refuses,
// and for Ortho a ground choice the run cannot make. None when it can.
[[nodiscard]] std::optional<std::string> start_blocking_reason(const App& app);

// What stands under Start for the reason that blocks it: the reason, unless it is the line that
// already stands under the folder out (a long one, when a stopped process holds the folder) or
// under the Ortho form's coordinate system code, which is then pointed to rather than shown
// twice.
[[nodiscard]] std::string start_reason_shown(const App& app, const std::string& reason);

inline constexpr std::string_view REASON_UNDER_FOLDER_OUT =
    "Start waits on the folder out: the line under it says why.";
inline constexpr std::string_view REASON_UNDER_CODE =
    "Start waits on the coordinate system code: the line under it says why.";

// What a starter says while the folder check of the folders now in the form is still to come:
// it starts nothing rather than list the folder on the window's thread.
inline constexpr std::string_view CHECKING_FOLDER_TEXT = "checking the folder...";

// The folder check's recognition of the folder in of `job`, held for the folders in the form
// now; null while the check of those folders is still to come, when `job` is not on show, or
// when its folder in is empty.
[[nodiscard]] const FolderVerdict* held_folder_verdict(const App& app, Job job);

// For so long after Start and Check only could first be seen again once a run ended, a press on
// them starts nothing: they take the place where Stop was, so a press aimed at Stop as the run
// ended lands on them. The time counts from the frame after the one that first drew them, not
// from the end of the run: on a busy machine a frame may take longer than the pause, and a
// press made while Stop still stood on screen reaches the window only after it.
inline constexpr std::chrono::milliseconds START_AFTER_RUN_PAUSE{500};

// The bottom bar drew Start and Check only in this frame.
void note_start_buttons_drawn(App& app);

// Whether a press on Start or Check only that begins now counts; the bar asks when the press
// begins (the button goes down), and starts a run on its release only if it did.
[[nodiscard]] bool start_buttons_take_presses(const App& app);

// Why a starter refuses the folder in as the recognition found it, in the texts the job screen
// shows for it: not there, may not be read, holds nothing the job can use, is another job's
// input, or is a photo export a package run refuses before it writes (no cloud, or what the
// folder check found). None when the run may go on to open its log, which creates the folder
// out.
[[nodiscard]] std::optional<std::string> folder_in_refusal(Job job,
                                                           std::string_view input_text,
                                                           const FolderVerdict& verdict);

// Clears the run view for a new run (the eight stage rows with stages, those a Check only run
// goes through for one), the last outcome and the tab.
void reset_run_view(App& app, bool with_stages, EngineKind engine, bool check_only = false);

// The step the Ortho and Combine starters take once their arguments parse: status cleared,
// view reset, not a check-only run, settings saved (a failure is reported and the start goes
// on).
void prepare_run_start(App& app, EngineKind engine);

// Saves the settings before a run; a failure goes to the status line.
void save_settings_for_run(App& app);

// The spawn settings of a run of this App.
[[nodiscard]] RunSpawn run_spawn_for(const App& app,
                                     std::filesystem::path out_dir,
                                     std::string command_line,
                                     RunKind kind,
                                     const char* thread_name);

// A new run takes over: the last run's folder and command line, and the handle.
void adopt_run(App& app, ActiveRun run, std::filesystem::path out_dir, std::string command_line);

}  // namespace kestry
