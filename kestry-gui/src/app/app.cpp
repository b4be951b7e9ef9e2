/*
 * Builds the App, brings it up to date before each frame and winds it up at exit. make_app turns
 * the saved settings and the window's services into a ready App; frame_tick then refreshes that
 * one App in a fixed order, taking in the run's events before the readouts, checks and title that
 * follow. Slow judgements go to a runner made at the start, and on_exit forgets them but still
 * reports those in progress. The in-place guard runs at the start and on each tick, and does its
 * work only when the export text has changed.
 */
#include "app/app.h"

#include "app/code_judgement.h"
#include "app/folder_actions.h"
#include "app/home_screen.h"
#include "app/ortho_readout.h"
#include "app/report_texts.h"
#include "app/run_apply.h"
#include "base/utf8.h"
#include "geo/tool_error.h"
#include "runner/gui_version.h"

#include <utility>

namespace kestry {
namespace {

// A missing service and a desktop that tells nothing both give none, so resolve_theme has one case
// to settle with the fallback.
std::optional<Theme> system_theme_of(const AppServices& services) {
  if (!services.system_theme) return std::nullopt;
  return services.system_theme();
}

}  // namespace

std::chrono::steady_clock::time_point now_of(const App& app) {
  return app.services.now ? app.services.now() : std::chrono::steady_clock::now();
}

App make_app(AppServices services) {
  LoadedSettings loaded = load_settings(services.env);

  App app;
  app.settings = std::move(loaded.settings);
  app.settings_store = std::move(loaded.store);
  app.home_status = std::move(loaded.message);
  if (const auto saved_in = trim_white_space(app.settings.ortho.in_dir);
      loaded.ortho_coordinates_saved && !saved_in.empty()) {
    app.coordinates_saved_for = std::string(saved_in);
  }
  // The theme seen last session stands in while the desktop is silent: with "dark" saved and no
  // answer from the desktop, the window opens dark.
  if (app.settings.theme_seen != ThemeChoice::System) {
    app.theme_fallback = app.settings.theme_seen == ThemeChoice::Light ? Theme::Light : Theme::Dark;
  }
  app.effective_theme =
      resolve_theme(app.settings.theme, system_theme_of(services), app.theme_fallback);
  if (services.load_texture) {
    app.logo_light = load_logo_texture(services.load_texture, "mark-light", mark_light_png());
    app.logo_dark = load_logo_texture(services.load_texture, "mark-dark", mark_dark_png());
  }
  app.in_place_env = read_in_place_guard_env(services.env);
  // The folder checks and both judgements share this runner, so a delay set in the environment
  // slows all three alike.
  TaskRunner judge = own_thread_runner();
  if (auto delay = folder_check_delay(services.env)) judge = delayed_runner(judge, *delay);
  app.folder_check_worker = FolderCheckWorker(check_folders, judge);
  app.export_judgement = KeyedJudgement<ExportJudgement>(judge);
  app.code_judgement = KeyedJudgement<CodeJudgement>(judge);
  // Moved only now, since the theme, textures, guard environment and delay above still read
  // services. The two calls below take the App, so they need it filled in first.
  app.services = std::move(services);
  restore_kept_folder_out(app);
  refresh_in_place_guard(app);
  return app;
}

// The loader must not be empty, as calling an empty std::function throws; make_app tests it
// beforehand. A PNG that does not decode returns before the loader is called.
std::optional<TextureHandle> load_logo_texture(const TextureLoader& load,
                                               std::string_view name,
                                               std::span<const std::uint8_t> png) {
  auto image = decode_png_rgba(png);
  if (!image) return std::nullopt;
  return load(name, *image);
}

void frame_tick(App& app) {
  app.effective_theme =
      resolve_theme(app.settings.theme, system_theme_of(app.services), app.theme_fallback);
  // Records the theme in force even when the user chose it, so that the next start has it as its
  // fallback.
  app.settings.theme_seen = theme_choice_of(app.effective_theme);
  apply_waiting_run_events(app);
  refresh_in_place_guard(app);
  default_output_for_job(app);
  keep_status_with_folders(app);
  refresh_mesh_readout(app);
  refresh_folder_checks(app);
  refresh_export_judgement(app);
  refresh_code_judgement(app);
  refresh_result_files(app);
  take_open_failures(app);
  if (app.job == Job::None) refresh_recent_folders(app);
  if (std::string title = window_title_for(app); title != app.window_title) {
    if (app.services.set_window_title) app.services.set_window_title(title);
    app.window_title = std::move(title);
  }
  if (app.dropped_item) {
    // Moving out of an optional's value leaves the optional engaged, so without the reset the same
    // drop would be opened again on the next frame.
    std::filesystem::path dropped = std::move(*app.dropped_item);
    app.dropped_item.reset();
    open_dropped_item(app, dropped);
    // The drop arrived while this frame was being made; the checks of the folder it opened
    // start on the next one.
    if (app.services.redraw) app.services.redraw();
  }
  if (app.run && app.services.redraw_after) {
    app.services.redraw_after(std::chrono::milliseconds(200));
  }
}

std::string window_title_for(const App& app) {
  std::string_view job_name;
  switch (app.job) {
    case Job::Prep:
      job_name = "Prep photos";
      break;
    case Job::Ortho:
      job_name = "Orthomosaic";
      break;
    case Job::Combine:
      job_name = "Combine mesh";
      break;
    case Job::None:
      break;
  }
  // With the Ortho job on show a run gives "Working - Kestry - Orthomosaic", and "Kestry -
  // Orthomosaic" once it is over; a run seen from the home screen gives just "Working - Kestry".
  if (app.run) {
    return job_name.empty() ? std::string("Working - Kestry")
                            : "Working - Kestry - " + std::string(job_name);
  }
  return job_name.empty() ? opening_window_title() : "Kestry - " + std::string(job_name);
}

void refresh_in_place_guard(App& app) {
  const std::string trimmed(trim_white_space(app.settings.prep.export_dir));
  // The optional starts empty and so differs from every text: the first call runs the guard even
  // on an empty export.
  if (app.in_place_checked_export == trimmed) return;
  // Asked as if in-place were chosen, whatever the form says, so the refusal is known before the
  // user picks that mode.
  auto verdict =
      check_in_place_guard(app.in_place_env, ImagesMode::InPlace, path_from_utf8(trimmed));
  if (verdict) {
    app.in_place_refusal.reset();
  } else {
    app.in_place_refusal = window_wording(to_text(verdict.error()));
  }
  app.in_place_checked_export = trimmed;
  // Reached only after the text changed, so a mode set back by hand stays until the next change. A
  // refusal that is lifted does not bring in-place back.
  if (app.in_place_refusal && app.settings.prep.images == "in-place") {
    app.settings.prep.images = "copy";
  }
}

void set_status(App& app, std::string text) {
  if (app.job == Job::None) {
    app.home_status = std::move(text);
  } else {
    app.status = std::move(text);
  }
}

bool may_close(App& app) {
  if (!app.run) return true;
  set_status(app, "Stop or finish the current job before closing Kestry.");
  return false;
}

bool on_exit(App& app) {
  // Forgetting does not end work under way: it still counts in judgements_in_flight below, so the
  // result can be true without a run.
  app.folder_check_worker.forget();
  app.export_judgement.forget();
  app.code_judgement.forget();
  const bool run_active = app.run.has_value();
  if (run_active) app.run->handle->request_stop();
  (void)save_settings(app.settings, app.settings_store);
  // A judgement still being made (a capture's day-long log, a search of PROJ's database) uses
  // what the process would tear down as it ends, as a run's worker does.
  return run_active || judgements_in_flight() > 0;
}

}  // namespace kestry
