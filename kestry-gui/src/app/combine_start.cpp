/*
 * Turns the Combine form into the merger's arguments and starts the merge on them.
 * start_combine_run first rules out an active run, empty folders, arguments the parser refuses and
 * a folder out inside the input; apart from the active run, each leaves its text in app.status,
 * and all return before prepare_run_start. The same arguments are parsed for the engine and
 * written out as the command line, so the two agree.
 */
#include "app/combine_start.h"

#include "app/run_start.h"
#include "app/start_checks.h"
#include "args.h"
#include "base/utf8.h"
#include "runner/command_line.h"
#include "runner/run_workers.h"

#include <memory>

namespace kestry {

std::vector<std::string> combine_arguments(const CombineForm& form) {
  std::vector<std::string> arguments = {std::string(trim_white_space(form.in_dir)),
                                        "--out",
                                        std::string(trim_white_space(form.out_dir))};
  // Each folder stays one argument even with spaces in its path, while the extra options give one
  // argument per word.
  for (std::string_view word : split_white_space(form.extra)) arguments.emplace_back(word);
  return arguments;
}

void start_combine_run(App& app) {
  if (app.run) return;
  const CombineForm& form = app.settings.combine;
  const std::string_view in_dir = trim_white_space(form.in_dir);
  if (in_dir.empty()) {
    app.status = std::string(start_texts(Job::Combine).empty_reason);
    return;
  }
  const std::string_view out_dir = trim_white_space(form.out_dir);
  if (out_dir.empty()) {
    app.status = "Pick an output folder (the folder out). Kestry creates it if it is not there yet.";
    return;
  }
  const std::vector<std::string> arguments = combine_arguments(form);
  auto parsed = objmerge::parse_merge_args(arguments);
  if (!parsed) {
    app.status = objmerge::merge_error_message(parsed.error());
    return;
  }
  // The extra words can ask for help, which parses well but holds no MergeArgs; std::get below
  // would throw on it.
  if (std::holds_alternative<objmerge::HelpRequested>(*parsed)) {
    app.status = std::string(objmerge::MERGE_USAGE);
    return;
  }
  objmerge::MergeArgs merge = std::get<objmerge::MergeArgs>(std::move(*parsed));
  // The run log creates the folder out, so a folder out inside the export is refused here,
  // before the merger could refuse it itself.
  if (output_inside_input(combine_model_folder(path_from_utf8(in_dir)), merge.out_dir)) {
    app.status = std::string(OUT_INSIDE_IN_TEXT);
    return;
  }
  prepare_run_start(app, EngineKind::Combine);
  std::string command_line = command_line_text(
      command_line_program("objmerge", app.services.program_folder), arguments);
  // Copied now, because the callback below moves merge away and adopt_run still needs the folder.
  const std::filesystem::path out = merge.out_dir;
  ActiveRun run = spawn_run(
      run_spawn_for(app, out, command_line, RunKind::CombineMeshTiles, "kestry-combine"),
      [&](RunLink link) -> std::function<void()> {
        // Shared because std::function needs a copyable callable, and the sink must live as long
        // as the task.
        auto sink = std::make_shared<EngineRunSink>(std::move(link));
        return [merge = std::move(merge), sink] { run_combine_engine(merge, *sink); };
      });
  adopt_run(app, std::move(run), out, std::move(command_line));
}

}  // namespace kestry
