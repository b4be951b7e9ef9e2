#include "app/recheck_start.h"

#include "app/folder_actions.h"
#include "app/output_folders.h"
#include "app/report_texts.h"
#include "app/run_start.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "manifest/manifest.h"
#include "runner/command_line.h"
#include "runner/run_workers.h"
#include "verify/package_coverage.h"
#include "verify/package_written.h"

#include <memory>

namespace kestry {
namespace {

// A manifest file that can be opened for reading (not a folder or a FIFO by that name).
bool holds_readable_manifest(const std::filesystem::path& folder) {
  return open_input_file(folder / "kestry-manifest.json").has_value();
}

// The re-check asked about the folder named now; the report on show is of an earlier run,
// whose verdict must not stand beside the refusal as if it were this folder's.
void refuse_recheck(App& app, std::string text) {
  app.run_view = RunView{};
  app.finished.reset();
  app.run_panel_tab = 0;
  app.status = std::move(text);
}

// The package to re-check: the one on screen when a package run's result is shown and the
// folder out has since moved on by itself to the next free name; else the folder out.
std::filesystem::path package_to_recheck(const App& app) {
  const std::filesystem::path field = path_from_utf8(trim_white_space(app.settings.prep.out_dir));
  if (app.finished && app.last_run && app.last_run->job == Job::Prep && !app.check_only_run &&
      app.settings.prep.out_is_default && compare_paths(field, app.last_run->out_dir) != 0) {
    return app.last_run->out_dir;
  }
  return field;
}

}  // namespace

void start_recheck(App& app) {
  if (app.run) return;
  const std::filesystem::path package = package_to_recheck(app);
  const std::string text = display_path(package);
  if (package.empty()) {
    refuse_recheck(app,
                   "Pick the package folder to check - the same folder a run wrote, holding "
                   "kestry-manifest.json.");
    return;
  }
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(package, error))) {
    refuse_recheck(app,
                   text +
                       " is not there, so there is no package there to check. Pick the "
                       "folder a run wrote its package into.");
    return;
  }
  if (!holds_readable_manifest(package)) {
    // A run that holds the folder, or one that stopped before its manifest, is named as
    // `kestry verify` names it, with what to do about it: a run it names is said as the command
    // line says it, since the form is not set to that run.
    if (auto held = check_package_not_being_written(package); !held) {
      refuse_recheck(app, window_wording(format_tool_error(held.error()), true));
      return;
    }
    const ToolError missing{ToolError::Io{
        package / MANIFEST_FILE_NAME, std::make_error_code(std::errc::no_such_file_or_directory)}};
    if (auto stopped = run_stopped_before_manifest(package, missing)) {
      refuse_recheck(app, window_wording(format_tool_error(*stopped), true));
      return;
    }
    refuse_recheck(app,
                   text +
                       " holds no kestry-manifest.json, so there is no package there to check. "
                       "The manifest is the spine: a re-check reads it rather than the export.");
    return;
  }
  app.status.reset();
  // The folder out names the package re-checked: opened by the Re-check, it stays the folder out
  // while the folder in is the export the package was made from, and no look at the default
  // moves it on once the re-check ends. Another export named next takes a folder out of its own,
  // so that Make the package never replaces this package with that export's. The window holds it
  // there, not the form: it is not marked chosen by hand, so the settings file never keeps it for
  // whatever export comes next.
  if (compare_paths(path_from_utf8(trim_white_space(app.settings.prep.out_dir)), package) == 0) {
    app.run_kept_out.reset();
    app.recheck_opened_out = package_origin(package);
    // A manifest that does not read names no export: the package is held for the folder in on
    // show alone.
    if (!app.recheck_opened_out)
      app.run_kept_out = kept_out_key(Job::Prep, app.settings.prep.out_dir);
  }
  reset_run_view(app, false, EngineKind::Prep);
  // No stage rows: one bar that tells what the re-check is doing, then what it found.
  app.run_view.recheck = true;
  app.run_view.activity = "Re-checking the package";
  app.check_only_run = false;
  const std::vector<std::string> arguments = {"verify", text};
  std::string command_line =
      command_line_text(command_line_program("kestry", app.services.program_folder), arguments);
  const PackageVerifier verify = app.services.verify_package;
  ActiveRun run =
      spawn_run(run_spawn_for(app, package, command_line, RunKind::Verify, "kestry-verify"),
                [&](RunLink link) -> std::function<void()> {
                  auto shared = std::make_shared<RunLink>(std::move(link));
                  return [package, shared, verify]() mutable {
                    run_recheck_worker(package, std::move(shared), verify);
                  };
                });
  adopt_run(app, std::move(run), package, std::move(command_line));
}

}  // namespace kestry
