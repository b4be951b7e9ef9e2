#pragma once

// What happens to the App when a folder is named: a job screen opened on it, the folder out
// kept in step, the debounced checks of the job screen, and a picked or dropped folder
// recognised and sent to the job it serves.

#include "app/app.h"
#include "app/export_judgement.h"
#include "app/job.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestry {

inline constexpr std::chrono::milliseconds FOLDER_CHECK_PAUSE{300};
// How long the checks of unchanged texts stand before they look at the folders again: the
// folders change without a field being edited (emptied, copied into, taken by a run).
inline constexpr std::chrono::milliseconds FOLDER_RECHECK_AFTER{2000};

// How a folder in was named: typed into its field (each text on the way counts), or picked,
// dropped or chosen, which names that folder again even where the field already holds it.
enum class FolderNamed : std::uint8_t { Typed, Picked };

// Opens the screen of `job` on a folder (its bytes as text) with a status line or none.
void switch_job(App& app,
                Job job,
                std::string folder,
                std::optional<std::string> status,
                FolderNamed named = FolderNamed::Picked);

// Sets a job's folder in. A folder out the user chose (out_is_default false) stays where it is; a
// default one or none gets a fresh default folder out when the folder in is another. One the
// window holds for an export (the package a Re-check opened, App.recheck_opened_out, or the
// folder a stopped run kept, App.run_kept_out) stays only for that export, which the window
// judges off its thread (App.export_asked): until then the package stays the folder out. The
// Prep form's raw capture follows a folder in that is another, or one picked again: it is
// emptied at once and judged off the window's thread (judge_export).
void set_input_folder(App& app,
                      Job job,
                      std::string folder_in,
                      FolderNamed named = FolderNamed::Typed);

// Takes the judgement of the Prep folder in asked by set_input_folder once it is made, and
// starts it once the folders have been still for FOLDER_CHECK_PAUSE: fills in the raw capture
// (unless the user has set it meanwhile) and moves the folder out to or from the opened
// package.
void refresh_export_judgement(App& app);

// What Make the package and Check only wait for while the Prep folder in's judgement is being
// made; none when nothing is.
[[nodiscard]] std::optional<std::string_view> export_judgement_wait(const App& app);

inline constexpr std::string_view RAW_CAPTURE_CHECKING_WAIT =
    "Make the package waits while Kestry reads the raw captures beside the export.";
inline constexpr std::string_view OPENED_EXPORT_CHECKING_WAIT =
    "Make the package waits while Kestry checks whether this export is the one the package in "
    "the folder out was made from.";
inline constexpr std::string_view OPENED_EXPORT_CHECKING_LINE =
    "Checking whether this export is the one this package was made from...";

// What stands under the folder out while what it holds is being judged: that its export is
// being compared with the opened package's, or that the checks of these folders are being
// made once the typing has paused. None when nothing is being judged, or the verdict stands.
[[nodiscard]] std::optional<std::string_view> folder_out_checking_line(const App& app);

inline constexpr std::string_view FOLDER_OUT_CHECKING_LINE = "Looking at this folder...";

// The line of the Prep form that says which raw capture a run will read, if any.
[[nodiscard]] std::string raw_capture_text(const Form& form);
// The same for the App's Prep form, with why none is read of the captures beside its export
// (App.raw_capture_note) while it reads none, and that they are being read while they are.
[[nodiscard]] std::string raw_capture_text(const App& app);

// The key of App.run_kept_out: the job and the folder out.
[[nodiscard]] std::string kept_out_key(Job job, std::string_view folder_out);

// Holds the current job's folder out for the stopped or failed run that wrote into it, so that
// the same run finishes it in place: for this folder in, and, through the settings
// (Settings.kept_out), across a restart.
void keep_folder_out_for_run(App& app);

// At start: the folder out the settings keep for a stopped or failed run is held again while its
// job's form still names it and the folder in the run read; otherwise the settings forget it.
void restore_kept_folder_out(App& app);

// Keeps the current job's default folder out in step with its folder in; reads the disk once
// per change of the folder in.
void default_output_for_job(App& app);

// The job screen's checks: run once the job and both folder texts have been still for 300 ms,
// off the window's thread; until their outcome is there, nothing is shown. While the texts stay
// as they are, the checks run again every FOLDER_RECHECK_AFTER, what they found last standing
// until the new outcome replaces it.
void refresh_folder_checks(App& app);

// The line under "2. Folder out" of the current job: the job's words for a new folder while the
// folder out is the form's own proposal and nothing is there (a proposal is a free name, taken
// for new until the checks of these very folders find something there), else what the folder
// is for.
[[nodiscard]] std::string_view folder_out_caption_of(const App& app);

// The colour of the verdict under the folder out, in the theme on show now.
[[nodiscard]] Rgb out_verdict_colour(const App& app);

// Takes the job screen's status line away once the job or its folders differ from those it
// was said for; a new status is noted with the folders on show. Not while a run is active.
void keep_status_with_folders(App& app);

// Shows the outcome of the folder checks of `key`: the recognition of the folder in, the
// verdict on the folder out and the starter's refusal of it.
void apply_folder_check_outcome(App& app, std::string key, FolderCheckOutcome outcome);

// Forgets what the folder checks found, so that they look at the folders again: a run may have
// created the folder out or filled it.
void forget_folder_checks(App& app);

// Recognises a folder and opens the job it serves, asks which job, or says what is wrong.
// `asked` is the job the user asked for; None means any.
void open_folder(App& app, const std::filesystem::path& folder, Job asked);

// A folder or file dropped on the window: a file stands for the folder that holds it.
void open_dropped_item(App& app, const std::filesystem::path& item);

// The first of the Prep, Ortho and Combine folders in that names an existing folder.
[[nodiscard]] std::optional<std::filesystem::path> form_folder_fields(const Settings& settings);

// A trimmed text naming an existing folder that is not a link: where a folder picker starts.
[[nodiscard]] bool names_existing_folder(std::string_view text);

// A job switch asked for while the form is drawn, carried out once its first section is done.
// No folder: the job row's choice, which takes the folder in along.
struct PendingSwitch {
  Job job = Job::None;
  std::optional<std::filesystem::path> folder;
};

void apply_pending_switch(App& app, const PendingSwitch& pending);

// The job a recognised folder serves, when the user is on `current`: Combine keeps a Model
// folder.
[[nodiscard]] Job job_for_kind(FolderKind kind, Job current);

}  // namespace kestry
