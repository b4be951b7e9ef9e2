/*
 * Keeps the notes and start check of the Ortho form supplied with the typed code's judgement
 * without a frame having to ask PROJ. refresh_code_judgement takes a finished judgement into the
 * App, or starts one once the form's key has been still for FOLDER_CHECK_PAUSE. The note functions
 * only read: code_judgement_of gives them the held judgement while its key matches the form's, and
 * none while PROJ is still to be asked. The key links both sides, so every input of judge_code
 * must show in it.
 */
#include "app/code_judgement.h"

#include "app/coordinates_group.h"
#include "app/folder_actions.h"
#include "app/ortho_start.h"
#include "base/utf8.h"

#include <utility>

namespace kestry {
namespace {

// Whether judging the form's code asks PROJ anything; else it is made at once.
bool asks_proj(const App& app) {
  if (!app.mesh_probe) return false;
  // Asked before the typed text is looked at, as a deprecated declaration needs PROJ even with an
  // empty box.
  if (app.mesh_probe->deprecated_code) return true;
  const auto checked = check_crs_code(app.settings.ortho.epsg);
  // An empty box is a valid result holding no code, so both tests are needed.
  return checked && checked->has_value();
}

void redraw_after(const App& app, std::chrono::steady_clock::duration delay) {
  if (app.services.redraw_after) {
    // Rounded up, so that a remainder of 0.4 ms asks for 1 ms and not for 0.
    app.services.redraw_after(std::chrono::ceil<std::chrono::milliseconds>(delay));
  }
}

}  // namespace

std::string code_judgement_key(const App& app) {
  const OrthoForm& form = app.settings.ortho;
  // The count stands for the whole readout: code that replaces mesh_probe must raise it, or the
  // old mesh's judgement still matches.
  std::string key = std::to_string(app.mesh_readouts);
  // Without a separator, count 1 with choice 12 and count 11 with choice 2 would both begin 112.
  key += '\x01';
  key += std::to_string(static_cast<int>(form.coordinates));
  key += '\x01';
  if (app.mesh_probe && app.mesh_probe->label_with) {
    key += std::to_string(static_cast<int>(*app.mesh_probe->label_with));
  }
  key += '\x01';
  key += trim_white_space(form.epsg);
  return key;
}

std::optional<CodeJudgement> code_judgement_of(const App& app) {
  const OrthoForm& form = app.settings.ortho;
  if (!asks_proj(app)) {
    return judge_code(app.mesh_probe, form.coordinates, form.epsg);
  }
  if (app.code_judged && app.code_judged_key == code_judgement_key(app)) return app.code_judged;
  return std::nullopt;
}

void refresh_code_judgement(App& app) {
  if (app.job != Job::Ortho || !asks_proj(app)) {
    app.code_judgement.forget();
    // Coming back to the same code then waits out the whole pause again.
    app.code_pending_key.clear();
    return;
  }
  std::string key = code_judgement_key(app);
  if (app.code_judged && app.code_judged_key == key) return;
  if (auto judged = app.code_judgement.take(key)) {
    app.code_judged_key = std::move(key);
    app.code_judged = std::move(*judged);
    return;
  }
  if (app.code_judgement.started(key)) return;
  // A code typed a digit at a time is a code of its own at each digit from the third: only the
  // one the user stops at is judged.
  const auto now = now_of(app);
  if (key != app.code_pending_key) {
    app.code_pending_key = key;
    app.code_pending_since = now;
    redraw_after(app, FOLDER_CHECK_PAUSE);
    return;
  }
  if (app.code_pending_since && now - *app.code_pending_since < FOLDER_CHECK_PAUSE) {
    // Asks only for what is left: 100 ms into a pause of 300 ms, say, the next frame is wanted in
    // 200 ms.
    redraw_after(app, FOLDER_CHECK_PAUSE - (now - *app.code_pending_since));
    return;
  }
  const OrthoForm& form = app.settings.ortho;
  app.code_judgement.start(
      key,
      [readout = app.mesh_probe, mode = form.coordinates, epsg = form.epsg] {
        return judge_code(readout, mode, epsg);
      },
      app.services.redraw);
}

std::vector<FormNote> ortho_readout_notes(const App& app) {
  const OrthoForm& form = app.settings.ortho;
  return coordinates_readout_notes(
      app.mesh_probe, form.coordinates, form.epsg, code_judgement_of(app));
}

std::optional<FormNote> ortho_code_note(const App& app) {
  const OrthoForm& form = app.settings.ortho;
  auto note = crs_code_note(app.mesh_probe, form.coordinates, form.epsg, code_judgement_of(app));
  if (!note) return std::nullopt;
  return with_form_command_line(
      std::move(*note), form, app.mesh_probe, app.services.program_folder);
}

std::vector<FormNote> ortho_scan_frame_notes(const App& app) {
  const OrthoForm& form = app.settings.ortho;
  auto notes =
      scan_frame_notes(app.mesh_probe, form.coordinates, form.epsg, code_judgement_of(app));
  for (FormNote& note : notes) {
    note =
        with_form_command_line(std::move(note), form, app.mesh_probe, app.services.program_folder);
  }
  return notes;
}

}  // namespace kestry
