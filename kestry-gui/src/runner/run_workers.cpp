/*
 * Holds what the worker threads run: the prep, the re-check, the merge and the orthomosaic. Each
 * worker calls its engine with a sink, turns the result or error into one Finished with text,
 * outcome and exit code, and passes it to the link's finish as its last act. Prep and re-check
 * share the link with their sink, while the other two reach it through the sink. A refusal set on
 * the Finished does more than inform the window: it makes finish remove an output folder that
 * holds only the log made for it.
 */
#include "runner/run_workers.h"

#include "base/overload.h"
#include "base/pool.h"
#include "base/utf8.h"
#include "base/write_journal.h"
#include "manifest/manifest.h"
#include "manifest/manifest_json.h"
#include "project/export_files.h"
#include "run.h"
#include "run/recheck_run.h"
#include "run/run_prep.h"
#include "run_ortho.h"
#include "runner/refusals.h"
#include "verify/implied_files.h"
#include "verify/prep_replay.h"
#include "verify/recheck.h"
#include "verify/report_html.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include <fmt/format.h>

namespace kestry {

run_event::Finished finished_from_error(const ToolError& error, double seconds) {
  RunOutcome outcome = RunOutcome::Failed;
  std::int32_t code = 1;
  std::optional<Guard> tripped;
  // Only a tripped guard ends with 2. A cancelled run keeps the 1 of a plain failure and differs
  // in its outcome alone.
  if (const auto* trip = std::get_if<ToolError::GuardTrip>(&error.value)) {
    outcome = RunOutcome::GuardTripped;
    code = 2;
    tripped = trip->guard;
  } else if (std::holds_alternative<ToolError::Cancelled>(error.value)) {
    outcome = RunOutcome::Cancelled;
  }
  run_event::Finished finished{format_tool_error(error), seconds, code, outcome, tripped};
  finished.wrote_nothing = error.wrote_nothing;
  finished.folder_left = error.folder_left;
  return finished;
}

std::optional<std::uint8_t> stage_of_written_file(const std::filesystem::path& path,
                                                  const std::filesystem::path& out) {
  // Compared as text, without looking at the disk. For out /d/y, the file /d/y/surface/a gives
  // surface/a and so the surface stage, while /d/z/a gives ../z/a and none. The result is empty
  // when no relative path can be formed, as between an absolute and a relative one.
  const std::filesystem::path relative = path.lexically_relative(out);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  // The surface's files are written while the masks are made; every other file is written, or
  // an earlier run's removed, by the stage that is running, which the step bar knows already.
  if (*relative.begin() == "surface") return run_event::SURFACE_STAGE;
  return std::nullopt;
}

void run_prep_worker(const PrepOptions& options,
                     const std::string& command_line,
                     std::shared_ptr<RunLink> link,
                     const EnvLookup& env) {
  // Used for a run that fails; a successful one reports the seconds that run_prep returned.
  const auto started = std::chrono::steady_clock::now();
  auto sink = make_prep_sink(link, options.out_dir);
  auto outcome = run_prep(options, command_line, *sink, env);
  run_event::Finished finished =
      outcome ? run_event::Finished{fmt::format("{} files written to {}",
                                                outcome->files_written,
                                                display_path(options.out_dir)),
                                    outcome->seconds,
                                    0,
                                    RunOutcome::Pass}
              : finished_from_error(outcome.error(), seconds_since(started));
  // A cancelled run or a tripped guard never becomes a refusal, so finish leaves its output folder
  // alone.
  if (!outcome && finished.outcome == RunOutcome::Failed) {
    finished.refusal = prep_refusal(outcome.error(), options.export_dir);
    if (const auto* io = std::get_if<ToolError::Io>(&outcome.error().value)) {
      finished.failed_stage = stage_of_written_file(io->path, options.out_dir);
    }
  }
  link->finish(std::move(finished));
}

std::optional<RecordedOptions> first_run_options(const std::filesystem::path& package) {
  const auto text = read_file_bytes(package / MANIFEST_FILE_NAME);
  if (!text) return std::nullopt;
  const auto manifest = read_manifest_json(*text);
  if (!manifest) return std::nullopt;
  RecordedOptions recorded = recorded_options(*manifest);
  recorded.options.export_dir = manifest->export_.absolute_path;
  // The raw capture folder may have moved since the first run, so the recorded path is replaced by
  // where it is found now. If it is not found, the option stays empty and a note in not_replayed
  // names the folder.
  if (const auto& raw = manifest->run_options.raw_dir) {
    recorded.options.raw_dir = raw_capture_now(*manifest, package);
    if (!recorded.options.raw_dir) {
      recorded.not_replayed.push_back(fmt::format(
          "the raw capture folder the first run read, {}, which is neither there nor beside the "
          "package now",
          display_path(*raw)));
    }
  }
  return recorded;
}

void run_recheck_worker(const std::filesystem::path& package,
                        std::shared_ptr<RunLink> link,
                        const PackageVerifier& verify) {
  const auto started = std::chrono::steady_clock::now();
  auto sink = make_prep_sink(link, package);
  // The command's own reporting and verdict, so that the window says what `kestry verify` says.
  std::optional<RunRefusal> refusal;
  // A failure returns early with only its error, so the refusal is kept beside it. It comes from a
  // failed verify alone; an error from report_recheck ends the run without one.
  const auto outcome = [&]() -> Result<RecheckEnd> {
    auto report = verify(package);
    if (!report) {
      refusal = recheck_refusal(report.error());
      return std::unexpected(std::move(report.error()));
    }
    // This order reaches the window: what report_recheck reports, then the verdict, then the
    // Finished that ends the run.
    if (auto reported = report_recheck(*report, *sink); !reported) {
      return std::unexpected(std::move(reported.error()));
    }
    run_event::RecheckVerdict verdict{format_recheck_summary(*report), report->failures};
    verdict.ways_on = report->ways_on;
    verdict.photos_named_elsewhere = report->export_photos_named_at.has_value();
    verdict.read_where = recheck_notes(*report);
    verdict.checked_only = recheck_verdict(*report) == RecheckVerdict::Checked;
    // Empty when the manifest cannot be read, which does not fail the re-check.
    verdict.first_run = first_run_options(package);
    link->send(std::move(verdict));
    return recheck_outcome(*report);
  }();
  const double seconds = seconds_since(started);
  // A dry run's folder holds no package: the re-check ends as the command's does, with 1.
  run_event::Finished finished =
      !outcome ? finished_from_error(outcome.error(), seconds)
      : outcome->verdict == RecheckVerdict::Pass
          ? run_event::Finished{outcome->text, seconds, 0, RunOutcome::Pass}
          : run_event::Finished{
                "CHECKED: " + outcome->text, seconds, outcome->exit_code(), RunOutcome::Failed};
  // finished_from_error leaves the refusal empty, so it is put in here, before finish reads it.
  finished.refusal = refusal;
  link->finish(std::move(finished));
}

void run_combine_engine(const objmerge::MergeArgs& args, EngineRunSink& sink) {
  const auto started = std::chrono::steady_clock::now();
  auto merged = objmerge::run_merge(args, sink);
  run_event::Finished finished;
  if (merged) {
    // The engine's last line on its normal stream doubles as the outcome text. Error lines do not
    // count, so a run that wrote nothing else gets the fallback. The 0.0 is replaced below, once
    // for all branches.
    finished = {sink.last_line().value_or("the engine finished and said nothing."),
                0.0,
                0,
                RunOutcome::Pass};
  } else if (std::holds_alternative<objmerge::MergeError::Stopped>(merged.error().value)) {
    finished = {"you stopped it: " + objmerge::merge_error_message(merged.error()),
                0.0,
                1,
                RunOutcome::Cancelled};
  } else {
    finished = {objmerge::merge_error_message(merged.error()), 0.0, 1, RunOutcome::Failed};
    finished.refusal = merge_refusal(merged.error());
  }
  finished.seconds = seconds_since(started);
  sink.link().finish(std::move(finished));
}

void run_ortho_engine(mesh_ortho::OrthoOptions options,
                      const std::optional<OrthoGround>& ground,
                      EngineRunSink& sink,
                      const std::optional<OrthoCommandLine>& line) {
  const auto started = std::chrono::steady_clock::now();
  // The placement has to come first: the command line and the render below both read options after
  // run_ground_phase was given them.
  if (ground) {
    if (line) {
      sink.emit_line(
          "The command line above renders the mesh as scanned, without a coordinate system "
          "code; the line that repeats this placement follows once the mesh is placed.",
          false);
    }
    // A mesh that cannot be placed as asked is not rendered at all.
    if (auto placed = run_ground_phase(*ground, options, sink); !placed) {
      // Code 2 marks refused input, as for the linear unit below.
      run_event::Finished finished{
          std::move(placed.error().text), seconds_since(started), 2, RunOutcome::Failed};
      finished.refusal = placed.error().refusal;
      sink.link().finish(std::move(finished));
      return;
    }
    if (line) {
      std::string text = placed_command_line(*line, options);
      // The text is copied into the line first and moved into the event after, so these two cannot
      // change places.
      sink.emit_line("The same run from the command line, placed as above: " + text, false);
      sink.link().send(run_event::CommandLine{std::move(text)});
    }
  }
  EngineLineSink lines(sink);
  auto render = [&] { return mesh_ortho::run_ortho(options, lines); };
  // Only a start value, since the two branches below assign the result; the error in it is not
  // reported.
  std::expected<mesh_ortho::OrthoResult, mesh_ortho::OrthoError> result =
      std::unexpected(mesh_ortho::OrthoError{mesh_ortho::OrthoError::NoVertices{}});
  // A thread count in the options gets a pool of its own, which lives until the render returns.
  // Without one the render is called directly on this thread.
  if (options.threads) {
    Pool pool(mesh_ortho::ortho_pool_threads(options.threads, process_environment()));
    result = pool.run(render);
  } else {
    result = render();
  }
  run_event::Finished finished;
  if (result) {
    finished = {sink.last_line().value_or("the engine finished and said nothing."),
                0.0,
                0,
                RunOutcome::Pass};
  } else if (const auto* stopped =
                 std::get_if<mesh_ortho::OrthoError::Stopped>(&result.error().value)) {
    // A stop during writing had files to remove, one during drawing had none yet, hence the two
    // texts.
    finished = {stopped->while_writing
                    ? "you stopped it while it wrote the orthomosaic. The strip being written "
                      "finished and then the run ended; the files it had written were removed, so "
                      "the output folder holds no half-made image."
                    : "you stopped it. The tile being drawn finished and then the run ended; "
                      "nothing was written, so the output folder holds no half-made image.",
                0.0,
                1,
                RunOutcome::Cancelled};
  } else {
    // Products whose linear unit the renderer cannot name are refused for the input itself,
    // like a mesh that cannot be placed; every other failure (a missing output folder, one
    // inside the export) is the run's.
    finished = {mesh_ortho::ortho_error_message(result.error()),
                0.0,
                mesh_ortho::is_unit_refusal(result.error()) ? 2 : 1,
                RunOutcome::Failed};
    finished.refusal = ortho_refusal(result.error());
  }
  // Counted from the top, so the time of the placement is included.
  finished.seconds = seconds_since(started);
  sink.link().finish(std::move(finished));
}

}  // namespace kestry
