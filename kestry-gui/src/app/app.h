#pragma once

// The whole state of the desktop program: one App per process, made when the window opens and
// touched only on the window's thread. Screens draw from it and act on it; everything they
// decide lives here and in the functions below, so tests drive it without a window. What the
// window provides (textures, the desktop's theme) comes in as services.

#include "app/crs_code_notes.h"
#include "app/export_judgement.h"
#include "app/folder_check_worker.h"
#include "app/folder_recognition.h"
#include "app/images.h"
#include "app/job.h"
#include "app/mesh_readout.h"
#include "app/recent_folder.h"
#include "app/run_view.h"
#include "app/settings.h"
#include "app/theme.h"
#include "base/platform.h"
#include "runner/recheck_engine.h"
#include "runner/run_event.h"
#include "runner/run_handle.h"
#include "tag/inplace_guard.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

// A texture the window holds; the App only keeps its handle and size.
struct TextureHandle {
  std::uint64_t id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Gives an RGBA image (straight alpha, as the window's renderer blends) to the window under a
// name; none when it cannot.
using TextureLoader =
    std::function<std::optional<TextureHandle>(std::string_view name, const RgbaImage& image)>;

struct AppServices {
  EnvLookup env;
  // The desktop's light or dark setting; none while it has told none (or empty: never tells).
  std::function<std::optional<Theme>()> system_theme;
  TextureLoader load_texture;  // empty: no textures
  // The monotonic clock; empty: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> now;

  // The runner's services. Any thread may ask for a redraw, now or after a delay (empty: none).
  std::function<void()> redraw;
  std::function<void(std::chrono::milliseconds)> redraw_after;
  std::function<void(const std::string&)> set_window_title;  // empty: no title is sent
  // Where the command-line programs are looked for when a run writes its command line.
  std::optional<std::filesystem::path> program_folder;
  std::function<std::string()> timestamp;  // UTC time stamps of the run logs; empty: the clock
  PackageVerifier verify_package = verify_finished_package;  // the re-check's engine
};

// What an Ortho run was started with, kept for its panel: the form may be changed while the
// panel still speaks of the run.
struct OrthoRunFacts {
  std::string name;  // the products' file name, trimmed
  // On the ground, as scanned on an export in map coordinates, or labelled with a code typed.
  bool map_coordinates = false;
  bool ground_placeable = false;  // an On the ground choice can place this mesh
};

// The output folder and command line of the run started last, and the job it ran for.
struct LastRun {
  std::filesystem::path out_dir;
  std::string command_line;
  Job job = Job::None;
  std::optional<OrthoRunFacts> ortho = std::nullopt;
  bool stop_asked = false;  // Stop was pressed before the run ended
  // A Prep run's folder in: where the photos of a package that holds none stay.
  std::optional<std::filesystem::path> export_dir = std::nullopt;
};

// What the desktop said of opens that failed after they started, from their reaping threads.
struct OpenFailures {
  std::mutex mutex;
  std::vector<std::string> texts;
};

struct App {
  AppServices services;

  Settings settings;
  SettingsStore settings_store;
  Job job = Job::None;
  std::optional<std::string> status;  // the job screen's status line
  // The status line speaks of the job and folders on show when it was said: the text last
  // seen and the key (job, folder in, folder out) it was seen with. Other folders typed in
  // take it away.
  std::optional<std::string> status_seen;
  std::string status_key;
  std::optional<std::string> home_status;  // the home screen's message
  // A folder that holds both photos and a mesh, waiting for the user to say which job.
  std::optional<std::filesystem::path> pending_choice;
  // The home screen's "Last time" rows and the three folders in (Ortho, Prep, Combine,
  // trimmed) they were built from.
  std::vector<RecentFolder> recent_folders;
  std::optional<std::array<std::string, 3>> recent_folders_key;

  Theme theme_fallback = DEFAULT_FALLBACK_THEME;  // in force while the desktop tells no theme
  Theme effective_theme = DEFAULT_FALLBACK_THEME;
  std::optional<TextureHandle> logo_light;
  std::optional<TextureHandle> logo_dark;

  InPlaceGuardEnv in_place_env;                        // read once at start
  std::optional<std::string> in_place_refusal;         // for the current Prep export folder
  std::optional<std::string> in_place_checked_export;  // the trimmed text the guard last ran on

  // The job screen's folder checks: the key (job, folder in, folder out) whose outcome is on
  // show, the key last seen and since when; the checks run once it has been still for 300 ms.
  std::string check_key;
  std::string pending_check_key;
  std::optional<std::chrono::steady_clock::time_point> pending_check_since;
  std::optional<FolderVerdict> input_classification;
  std::optional<std::string> out_verdict;
  int out_verdict_slot = 7;  // its palette slot: the colour follows the theme
  int out_verdict_number = 0;  // which verdict it is (OutVerdict::number); 0 when none
  // The export whose package the folder out holds, when that is another export than the folder
  // in: Make the package waits until the user ticks that it may replace it.
  std::optional<std::filesystem::path> out_other_export;
  // The finished package of the folder in's export that the Prep folder out holds, which Make
  // the package replaces: the form is compared with what it was made with.
  std::optional<PackageThere> out_package;
  // The note that comparison gives, and the checks (their key, verdict and time) and the Prep
  // form it was made for: it is made again only when one of them has changed.
  struct PackageNoteShown {
    std::string check_key;
    int out_verdict_number = 0;
    std::optional<std::chrono::steady_clock::time_point> checked_at;
    Form form;
    std::optional<std::string> note;
  };
  std::optional<PackageNoteShown> package_note_shown;
  // The check key (job, folder in, folder out) for which the user ticked that Make the package
  // may replace another export's package; any other folders ask again.
  std::string replace_other_package_for;
  // When the checks on show were made; none while they are being made again.
  std::optional<std::chrono::steady_clock::time_point> checked_at;
  // The current job's starter would refuse the folder out (it holds files, or lies inside
  // the folder in): Start stands grey with this reason.
  std::optional<std::string> out_refusal;
  FolderCheckWorker folder_check_worker;
  // The job and folder in for which the default folder out was last worked out.
  std::optional<std::string> default_out_key;
  // The key (job and folder out) of a folder out that a stopped or failed run keeps for the
  // same run again: held for that run, not chosen by the user, so a new folder in moves it on.
  std::optional<std::string> run_kept_out;
  // The package a Re-check opened as the Prep form's folder out, with what its manifest records
  // of the export it was made from: the folder out stays that package while the folder in is
  // that export, and follows the folder in as a default does while it is another.
  std::optional<PackageOrigin> recheck_opened_out;
  // Why the Prep form reads no raw capture from beside the export it was set for (the folder
  // in, then the words): none of the captures there is this scan's by the run's judgement, or
  // more than one is. Shown while the form reads none.
  std::optional<std::pair<std::string, std::string>> raw_capture_note;
  // The judgement of the Prep folder in named last, while it is asked for (set_input_folder),
  // and the one being made off the window's thread.
  std::optional<ExportAsk> export_asked;
  KeyedJudgement<ExportJudgement> export_judgement;
  // The Ortho form's readout of its folder in, and the trimmed text it was made for; while
  // the user has not clicked a coordinates choice, each new readout sets the default one.
  std::string mesh_inspected_dir;
  std::optional<MeshReadout> mesh_probe;
  std::uint64_t mesh_readouts = 0;  // readouts made, which a judgement of one is keyed to
  // The Ortho form's typed code, and a deprecated code metadata.xml declares, judged off the
  // window's thread (code_judgement.h): the key
  // whose judgement is held and the judgement, the key last seen and since when, and the
  // judgement being made.
  std::string code_judged_key;
  std::optional<CodeJudgement> code_judged;
  std::string code_pending_key;
  std::optional<std::chrono::steady_clock::time_point> code_pending_since;
  KeyedJudgement<CodeJudgement> code_judgement;
  bool coordinates_chosen = false;
  // The trimmed Ortho folder in the settings were saved with, when they hold a coordinates
  // choice too: that choice is the one its first readout shows, not the readout's default.
  // Any other folder in takes it away.
  std::optional<std::string> coordinates_saved_for;
  // The GNSS folder text a readout last put into the Ortho form: while the field still reads
  // it, it is the readout's find for an earlier folder in, not the user's, and the next
  // readout replaces or clears it.
  std::string gnss_filled;
  // The first item dropped on the window since the last frame; the tick takes it.
  std::optional<std::filesystem::path> dropped_item;

  std::optional<ActiveRun> run;
  RunView run_view;
  std::optional<run_event::Finished> finished;  // how the latest run ended
  std::uint8_t run_panel_tab = 0;               // 0 log, 1 checks, 2 files, 3 result
  bool result_tab_from_top = false;             // a finish asks the Result tab to show its top
  bool log_tab_to_end = false;                  // and the Log tab, when next shown, its last lines
  // When the latest run ended: Start and Check only took Stop's place then.
  std::optional<std::chrono::steady_clock::time_point> run_ended_at;
  // Since that end: whether a frame has drawn Start and Check only, and when the frame after it
  // began, the first moment they could have been seen on screen.
  bool start_buttons_drawn = false;
  std::optional<std::chrono::steady_clock::time_point> start_buttons_seen_at;
  // Whether the press on Start or Check only under way began when such a press counted.
  bool start_press_counts = false;
  bool check_only_run = false;  // the latest run is a check-only Prep run
  std::optional<LastRun> last_run;
  // What the last probe of the last run's output folder found: whether it is a folder, and
  // which of the job's result files are in it.
  bool result_dir_exists = false;
  std::vector<std::string> result_files;
  // What the probe last looked at (the folder and the names expected in it) and when; emptied
  // when a run finishes, so that the next frame looks again.
  std::string result_probe_key;
  std::optional<std::chrono::steady_clock::time_point> results_probed_at;
  std::string window_title;  // the title last sent to the window
  std::shared_ptr<OpenFailures> open_failures = std::make_shared<OpenFailures>();
};

// The App's monotonic clock.
[[nodiscard]] std::chrono::steady_clock::time_point now_of(const App& app);

// Builds the App when the window opens: loads the settings (a failure gives the defaults and a
// message on the home screen), settles the theme, loads the two marks, reads the in-place
// guard's environment and runs the guard once on the saved Prep export folder. Never fails.
[[nodiscard]] App make_app(AppServices services);

// Decodes a mark and hands it to the window as a texture; none when either step fails.
[[nodiscard]] std::optional<TextureHandle> load_logo_texture(const TextureLoader& load,
                                                             std::string_view name,
                                                             std::span<const std::uint8_t> png);

// The housekeeping before each frame is drawn: the theme in force, the running job's events,
// the in-place guard of the Prep form, the default folder out, the folder checks, the window
// title and a dropped folder; while a run is active, the next frame within 200 ms so that its
// readout moves.
void frame_tick(App& app);

// The window title: "Working - Kestry" and the job while a run is active, else the opening
// title on the home screen and "Kestry - " and the job on a job screen.
[[nodiscard]] std::string window_title_for(const App& app);

// Runs the in-place guard when the trimmed Prep export text has changed since it last ran; a
// refusal switches an images mode of exactly "in-place" to "copy".
void refresh_in_place_guard(App& app);

// A message for the screen on show: the home screen's message, or the job screen's status line.
void set_status(App& app, std::string text);

// The window was asked to close. During a run it stays open and says why (false).
[[nodiscard]] bool may_close(App& app);

// The window is closing: asks a run in progress to stop, without waiting, lets the judgements
// being made finish unseen, and writes the settings (a failure is ignored). Returns whether a
// run or a judgement was still in progress, so that the process can end without tearing down
// what its worker may still use.
[[nodiscard]] bool on_exit(App& app);

}  // namespace kestry
