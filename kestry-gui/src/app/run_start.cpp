/*
 * Decides whether Start may be pressed, words the reason when it may not, and prepares the App's
 * state for a new run. The reasons come from the folder texts in the settings and from verdicts on
 * them held in the App, which count only while their key matches the folders now named. After a
 * run has ended, presses are also held back until the buttons have been drawn and a pause has
 * passed. The remaining functions reset the run view, save the settings, fill in what a run is
 * started with and record the run once it exists.
 */
#include "app/run_start.h"

#include "app/code_judgement.h"
#include "app/crs_code_notes.h"
#include "app/export_refusal.h"
#include "app/folder_actions.h"
#include "app/form_texts.h"
#include "app/ortho_start.h"
#include "app/output_folders.h"
#include "app/prep_start.h"
#include "base/utf8.h"

#include <array>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace kestry {

const StartTexts& start_texts(Job job) {
  // The table is static, so the returned reference stays valid. The switch below picks entries by
  // index and the strings fill each entry by position, so reordering either means changing both.
  static const std::array<StartTexts, 3> TEXTS = {{
      {"Make the package",
       "Writes the package into the folder out and checks it.",
       "Stops after the current step; nothing is left half-written.",
       "Pick the folder in first: the export folder with Camera1, Camera2 and Scanner1 inside.",
       "Kestry cannot see Camera1, Camera2 or Scanner1 in this folder. Open it in your file "
       "manager and pick the AUTOSOLVE folder under Results\\Export."},
      {"Make the orthomosaic",
       "Renders the orthomosaic and the height map into the folder out.",
       "Stops within seconds, also while it writes the images; a stopped run leaves no "
       "half-written file.",
       "Pick the folder in first: the mesh folder with metadata.xml and an OBJ folder inside.",
       "Kestry cannot see metadata.xml and an OBJ folder here. Pick the Model folder itself (it "
       "has metadata.xml inside)."},
      {"Combine the tiles",
       "Writes one .obj, its .mtl and the textures into the folder out.",
       "Stops within seconds. The half-written .obj is deleted.",
       "Pick the folder in first: the Model folder, or the OBJ folder inside it.",
       "Kestry cannot see mesh tiles here. Pick the Model folder itself (it has metadata.xml and "
       "an OBJ folder inside)."},
  }};
  switch (job) {
    case Job::Ortho:
      return TEXTS[1];
    case Job::Combine:
      return TEXTS[2];
    case Job::Prep:
    case Job::None:
      break;
  }
  return TEXTS[0];
}

InputCheck input_check_of(const App& app) {
  // While the keys differ, the verdict held may be about other folders, so this is tested before
  // it is read.
  if (app.pending_check_key != app.check_key) return InputCheck::Pending;
  // No verdict under a matching key does not block. A folder that was recognised also ends as
  // Usable; folder_in_refusal then judges its kind and contents.
  if (!app.input_classification) return InputCheck::Usable;
  const auto& verdict = app.input_classification->value;
  if (std::holds_alternative<FolderVerdict::NotThere>(verdict)) return InputCheck::NotThere;
  if (std::holds_alternative<FolderVerdict::Denied>(verdict)) return InputCheck::Denied;
  if (std::holds_alternative<FolderVerdict::NothingInside>(verdict)) {
    return InputCheck::NothingInside;
  }
  return InputCheck::Usable;
}

// Returns a reference into the settings, so it shows later edits and must not outlive the App.
// Without a job it falls back to the package form.
const std::string& input_folder_text(const App& app) {
  switch (app.job) {
    case Job::Ortho:
      return app.settings.ortho.in_dir;
    case Job::Combine:
      return app.settings.combine.in_dir;
    case Job::Prep:
    case Job::None:
      break;
  }
  return app.settings.prep.export_dir;
}

std::optional<std::string> start_blocking_reason(Job job,
                                                 std::string_view input_text,
                                                 InputCheck check) {
  const std::string_view folder = trim_white_space(input_text);
  // Blank text is answered before the check is looked at, so an empty field asks for a folder even
  // while a check is pending.
  if (folder.empty()) return std::string(start_texts(job).empty_reason);
  switch (check) {
    case InputCheck::Pending:
      return std::string("Looking at that folder...");
    case InputCheck::NotThere:
      return fmt::format(
          "That folder is not there: {}. Was the drive or network share disconnected?", folder);
    case InputCheck::Denied:
      return fmt::format(
          "The system would not let Kestry read {}. Check the folder's permissions - on a "
          "network share, that you are still signed in to it.",
          folder);
    case InputCheck::NothingInside:
      return std::string(start_texts(job).nothing_reason);
    case InputCheck::Usable:
      break;
  }
  return std::nullopt;
}

// The first reason that applies is returned, so the order of the tests decides what the user
// reads: the folder in, the judgement still running, the folder out, the raw folder, another
// export's package, then the ground of an orthomosaic. None means that nothing here blocks the
// start.
std::optional<std::string> start_blocking_reason(const App& app) {
  const std::string& input_text = input_folder_text(app);
  if (auto reason = start_blocking_reason(app.job, input_text, input_check_of(app))) {
    return reason;
  }
  if (app.input_classification) {
    if (auto refusal = folder_in_refusal(app.job, input_text, *app.input_classification)) {
      return refusal;
    }
  }
  // What the folder in was named for is still being judged: which raw capture the run reads,
  // and whether the package in the folder out is this export's.
  if (app.job == Job::Prep) {
    if (const auto wait = export_judgement_wait(app)) return std::string(*wait);
  }
  if (app.out_refusal) return app.out_refusal;
  if (app.job == Job::Prep && app.settings.prep.use_raw &&
      trim_white_space(app.settings.prep.raw_dir).empty()) {
    return std::string(RAW_FOLDER_UNNAMED_TEXT);
  }
  // Another export's package in the folder out is replaced only once the user has said so.
  if (app.job == Job::Prep && app.out_other_export && app.out_verdict &&
      app.replace_other_package_for != app.check_key) {
    return app.out_verdict;
  }
  if (app.job == Job::Ortho) {
    return ortho_ground_reason(app.mesh_probe, app.settings.ortho, code_judgement_of(app));
  }
  return std::nullopt;
}

// Gives the verdict only if it belongs to this job and to the folders as they are named now: the
// key is rebuilt from the current texts, so an edit makes the verdict unavailable at once. The
// pointer leads into the App and ends with the verdict held there.
const FolderVerdict* held_folder_verdict(const App& app, Job job) {
  if (app.job != job || !app.input_classification) return nullptr;
  const std::string& out = job == Job::Ortho     ? app.settings.ortho.out_dir
                           : job == Job::Combine ? app.settings.combine.out_dir
                                                 : app.settings.prep.out_dir;
  if (app.check_key != check_key_of(job, input_folder_text(app), out)) return nullptr;
  return &*app.input_classification;
}

// When the same words already stand under the folder out, or as the emphasised note on the code, a
// fixed text takes their place so that they are not shown twice. Other reasons pass through
// unchanged.
std::string start_reason_shown(const App& app, const std::string& reason) {
  if (app.out_verdict == reason) return std::string(REASON_UNDER_FOLDER_OUT);
  if (app.job == Job::Ortho) {
    const OrthoForm& form = app.settings.ortho;
    const auto note =
        crs_code_note(app.mesh_probe, form.coordinates, form.epsg, code_judgement_of(app));
    if (note && note->emphasised && note->text == reason) return std::string(REASON_UNDER_CODE);
  }
  return reason;
}

// Works over two calls after a run has ended: the first marks the buttons as drawn and asks for
// another frame, the second stores the time. Later calls return at once until finish_run resets
// both marks.
void note_start_buttons_drawn(App& app) {
  if (!app.run_ended_at || app.start_buttons_seen_at) return;
  if (app.start_buttons_drawn) {
    app.start_buttons_seen_at = now_of(app);
    return;
  }
  app.start_buttons_drawn = true;
  // An idle window draws no frame of its own: the next one must come without a press, or the
  // press that wakes the window would find the buttons not seen yet.
  if (app.services.redraw) app.services.redraw();
}

// Until a run has ended in this window, presses count at once. After that they count from
// START_AFTER_RUN_PAUSE past the stored time, and not at all while no time is stored.
bool start_buttons_take_presses(const App& app) {
  if (!app.run_ended_at) return true;
  return app.start_buttons_seen_at &&
         now_of(app) - *app.start_buttons_seen_at >= START_AFTER_RUN_PAUSE;
}

std::optional<std::string> folder_in_refusal(Job job,
                                             std::string_view input_text,
                                             const FolderVerdict& verdict) {
  const auto& value = verdict.value;
  if (std::holds_alternative<FolderVerdict::NotThere>(value)) {
    // Reusing the text version keeps the wording the same on both paths. It also means that blank
    // input text yields the request to pick a folder, whatever the verdict.
    return start_blocking_reason(job, input_text, InputCheck::NotThere);
  }
  if (std::holds_alternative<FolderVerdict::Denied>(value)) {
    return start_blocking_reason(job, input_text, InputCheck::Denied);
  }
  if (std::holds_alternative<FolderVerdict::NothingInside>(value)) {
    return start_blocking_reason(job, input_text, InputCheck::NothingInside);
  }
  if (const auto* found = std::get_if<FolderVerdict::FoundHere>(&value)) {
    // Combine takes a Model folder as well as its tiles.
    const bool combine_model = job == Job::Combine && found->kind == FolderKind::MeshFolder;
    // The cast relies on FolderKind and Job giving matching kinds and jobs the same number, so a
    // new value in either enum must keep them aligned.
    if (static_cast<Job>(found->kind) != job && !combine_model) {
      return switch_offer_line(found->kind, job);
    }
    // A package run and a check alike refuse an export without a cloud before they write.
    if (job == Job::Prep && found->kind == FolderKind::PhotoExport &&
        found->contents.lidar_files == std::uint64_t{0} && found->contents.photos &&
        *found->contents.photos != 0) {
      return std::string(NO_CLOUD_REASON);
    }
    if (job == Job::Prep && found->kind == FolderKind::PhotoExport && found->contents.refusal) {
      return std::string(EXPORT_REFUSED_REASON);
    }
  }
  return std::nullopt;
}

// Also undoes what finish_run set for the previous run: the outcome, the chosen tab and the jump
// to the end of the log.
void reset_run_view(App& app, bool with_stages, EngineKind engine, bool check_only) {
  app.run_view = fresh_run_view(with_stages, engine, check_only);
  app.finished.reset();
  app.run_panel_tab = 0;
  app.log_tab_to_end = false;
}

// A failed save is only reported in the status line; the caller is not told and the start goes on.
void save_settings_for_run(App& app) {
  if (auto saved = save_settings(app.settings, app.settings_store); !saved) {
    app.status = "the settings were not saved: " + saved.error();
  }
}

void prepare_run_start(App& app, EngineKind engine) {
  // The old status is cleared first and the settings are saved last, so a message about a failed
  // save is still there when the run begins.
  app.status.reset();
  reset_run_view(app, false, engine);
  app.check_only_run = false;
  save_settings_for_run(app);
}

// Only fills in the record from the arguments and the App's services; it starts nothing and leaves
// the App unchanged.
RunSpawn run_spawn_for(const App& app,
                       std::filesystem::path out_dir,
                       std::string command_line,
                       RunKind kind,
                       const char* thread_name) {
  RunSpawn spawn;
  spawn.out_dir = std::move(out_dir);
  spawn.command_line = std::move(command_line);
  spawn.kind = kind;
  spawn.thread_name = thread_name;
  spawn.env = app.services.env;
  spawn.redraw = app.services.redraw;
  spawn.timestamp = app.services.timestamp;
  return spawn;
}

void adopt_run(App& app, ActiveRun run, std::filesystem::path out_dir, std::string command_line) {
  // The job on screen is stored with the run, so that finish_run can tell later whether the user
  // has switched to another one. This record stays when the finish drops app.run.
  app.last_run = LastRun{std::move(out_dir), std::move(command_line), app.job};
  app.run = std::move(run);
}

}  // namespace kestry
