/*
 * Holds the texts of the job cards and applies the home screen's and top bar's actions directly to
 * the App that is passed in. Choosing a card and changing the job both go through clear_last_run,
 * so no report of an earlier run shows under another job. Dismissing the hint and choosing a theme
 * save the settings at once and turn a failed save into a status message. The recent folders are a
 * cache, keyed by the trimmed texts of the three forms.
 */
#include "app/home_screen.h"

#include "app/folder_actions.h"
#include "base/platform.h"
#include "base/utf8.h"

#include <array>
#include <filesystem>
#include <string>
#include <system_error>

namespace kestry {
namespace {

constexpr std::array<JobCard, 3> JOB_CARDS = {{
    {Job::Ortho,
     "Renders a top-down orthomosaic and a height map (DSM) from the CoPre2 mesh, at the pixel "
     "size you choose.",
     "Model\n  metadata.xml\n  OBJ\n    Data",
     "YOU GET ortho.tif and ortho_dsm.tif, georeferenced GeoTIFFs (images that know where they "
     "are)."},
    {Job::Prep,
     "Geotags and orients the ZO7 photos, ready for 3D Survey. Also Metashape, Pix4D and others.",
     "AUTOSOLVE\n  Camera1\n  Camera2\n  Scanner1",
     "YOU GET a package folder with the tagged photos, the files for 3D Survey and a README."},
    {Job::Combine,
     "Combines the mesh tiles CoPre2 writes into one OBJ, so 3D Survey opens the whole model at "
     "once.",
     "Model\n  metadata.xml\n  OBJ\n    Data\n      Tile_+001_+001",
     "YOU GET one .obj file with its .mtl and texture images beside it, in a new folder."},
}};

// Following links: a link to a folder is a folder the user can open.
bool is_folder(const std::string& text) {
  // The overload with an error code does not throw for a folder that is missing or cannot be read;
  // such a path simply counts as no folder.
  std::error_code error;
  return std::filesystem::is_directory(path_from_utf8(text), error) && !error;
}

void clear_last_run(App& app) {
  app.run_view = RunView{};
  app.finished.reset();
  app.run_panel_tab = 0;
  app.status.reset();
  app.home_status.reset();
}

}  // namespace

// The span points at a constant that lives as long as the program, so callers may keep it.
std::span<const JobCard> job_cards() { return JOB_CARDS; }

std::string_view job_short_name(Job job) {
  switch (job) {
    case Job::Prep:
      return "Prep photos";
    case Job::Ortho:
      return "Orthomosaic";
    case Job::Combine:
      return "Combine mesh";
    case Job::None:
      break;
  }
  return {};
}

void refresh_recent_folders(App& app) {
  const std::array<std::string, 3> key = {
      std::string(trim_white_space(app.settings.ortho.in_dir)),
      std::string(trim_white_space(app.settings.prep.export_dir)),
      std::string(trim_white_space(app.settings.combine.in_dir))};
  // Leaving here keeps the disk out of most frames. The price is that the exists flags are as old
  // as the last change of a text: a folder deleted since still shows as there.
  if (app.recent_folders_key == key) return;
  // Matched to the key by index, so both arrays must keep the same order, which is also that of
  // the cards.
  constexpr std::array<Job, 3> jobs = {Job::Ortho, Job::Prep, Job::Combine};
  std::vector<RecentFolder> folders;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (key[i].empty()) continue;
    folders.push_back({key[i], jobs[i], is_folder(key[i])});
  }
  app.recent_folders = std::move(folders);
  app.recent_folders_key = key;
}

void choose_card(App& app, Job job) {
  app.job = job;
  // Changed in memory only; nothing is written to disk here.
  app.settings.last_mode = std::string(job_key(job));
  clear_last_run(app);
}

void dismiss_first_run_hint(App& app) {
  // Set before the save, so the hint is gone for this session even when the write fails.
  app.settings.first_run_seen = true;
  if (auto saved = save_settings(app.settings, app.settings_store); !saved) {
    set_status(app, "the settings were not saved: " + saved.error());
  }
}

void choose_theme(App& app, ThemeChoice choice) {
  app.settings.theme = choice;
  // Shown on the screen on show, the home screen too, so that a failed write is not missed.
  if (auto saved = save_settings(app.settings, app.settings_store); !saved) {
    set_status(app, "the settings were not saved: " + saved.error());
  }
}

void change_job(App& app) {
  // Going on would wipe the view of a run that is still reporting.
  if (app.run) return;
  app.job = Job::None;
  clear_last_run(app);
}

void answer_which_job(App& app, JobChoice choice) {
  if (!app.pending_choice) return;
  switch (choice) {
    case JobChoice::Ortho:
      switch_job(app, Job::Ortho, app.pending_choice->native(), std::nullopt);
      break;
    case JobChoice::Prep:
      switch_job(app, Job::Prep, app.pending_choice->native(), std::nullopt);
      break;
    case JobChoice::Cancel:
      // Cancel only drops the question; the job, the forms and the messages stay as they were.
      app.pending_choice.reset();
      break;
  }
}

}  // namespace kestry
