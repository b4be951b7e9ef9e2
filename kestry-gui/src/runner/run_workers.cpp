#include "runner/run_workers.h"

#include "base/number_text.h"
#include "base/overload.h"
#include "base/pool.h"
#include "base/utf8.h"
#include "run.h"
#include "run/run_prep.h"
#include "run_ortho.h"
#include "verify/implied_files.h"
#include "verify/verify_outputs.h"

#include <chrono>
#include <cmath>
#include <optional>

#include <fmt/format.h>

namespace kestry {
namespace {

bool within(double worst, double threshold) { return worst <= threshold; }  // NaN fails

// The first rule of the pass test that does not hold, as a sentence; none when all hold.
std::optional<std::string> failed_pass_rule(const VerifyReport& r) {
  if (!r.failures.empty()) return std::string("the re-check found failures");
  if (!r.metashape_txt.bit_equal) {
    return std::string("Metashape.txt is not bit-equal to the truth");
  }
  if (!r.images_bit_identical) return std::string("the package images are not bit-identical");
  if (!within(r.worst_position_m, r.thresholds.horizontal_m)) {
    return fmt::format("the worst position residual {} m is above its threshold {} m",
                       format_shortest(r.worst_position_m),
                       format_shortest(r.thresholds.horizontal_m));
  }
  if (!within(r.worst_altitude_m, r.thresholds.vertical_m)) {
    return fmt::format("the worst altitude residual {} m is above its threshold {} m",
                       format_shortest(r.worst_altitude_m),
                       format_shortest(r.thresholds.vertical_m));
  }
  if (!within(r.worst_angle_deg, r.thresholds.angle_deg)) {
    return fmt::format("the worst angle residual {} deg is above its threshold {} deg",
                       format_shortest(r.worst_angle_deg),
                       format_shortest(r.thresholds.angle_deg));
  }
  return std::nullopt;
}

// The re-check's result once its report is in: an error, or success.
Result<void> recheck_result(const VerifyReport& r) {
  if (!r.failures.empty()) {
    std::string joined;
    for (const std::string& failure : r.failures) {
      if (!joined.empty()) joined += "; ";
      joined += failure;
    }
    return fail(ToolError::VerificationFailed{std::move(joined)});
  }
  // A package where nothing could be read back has not been shown to be sound.
  if (checked_nothing(r)) {
    return fail(ToolError::VerificationFailed{
        "nothing was checked: the re-check read back no record and no image of the package"});
  }
  if (auto rule = failed_pass_rule(r)) return fail(ToolError::VerificationFailed{std::move(*rule)});
  for (const GuardVerdict& verdict : r.guards) {
    if (verdict.status == GuardStatus::Trip) {
      return fail(
          ToolError::GuardTrip{verdict.id, verdict.message, verdict.value, verdict.threshold});
    }
  }
  return {};
}

}  // namespace

run_event::Finished finished_from_error(const ToolError& error, double seconds) {
  RunOutcome outcome = RunOutcome::Failed;
  std::int32_t code = 1;
  std::optional<Guard> tripped;
  if (const auto* trip = std::get_if<ToolError::GuardTrip>(&error.value)) {
    outcome = RunOutcome::GuardTripped;
    code = 2;
    tripped = trip->guard;
  } else if (std::holds_alternative<ToolError::Cancelled>(error.value)) {
    outcome = RunOutcome::Cancelled;
  }
  return {format_tool_error(error), seconds, code, outcome, tripped};
}

void run_prep_worker(const PrepOptions& options,
                     const std::string& command_line,
                     std::shared_ptr<RunLink> link,
                     const EnvLookup& env) {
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
  link->finish(std::move(finished));
}

std::string recheck_summary_line(const RecheckReport& recheck) {
  const VerifyReport& r = recheck.report;
  const std::string_view verdict = checked_nothing(r)     ? "NOTHING TO CHECK"
                                   : !failed_pass_rule(r) ? "PASS"
                                                          : "FAIL";
  return fmt::format("verify: {} - {} records over {} carriers, {} non-bit-exact fields, {} images",
                     verdict,
                     r.records_checked,
                     recheck.carriers_reread,
                     r.non_bit_exact_fields,
                     r.images_checked);
}

void run_recheck_worker(const std::filesystem::path& package,
                        std::shared_ptr<RunLink> link,
                        const PackageVerifier& verify) {
  const auto started = std::chrono::steady_clock::now();
  auto sink = make_prep_sink(link, package);
  const auto report = [&]() -> Result<std::string> {
    auto checked = verify(package);
    if (!checked) return std::unexpected(std::move(checked.error()));
    const VerifyReport& r = checked->report;
    const std::string summary = recheck_summary_line(*checked);
    sink->report(prep_event::Line{summary});
    const std::optional<std::string> not_covered = format_not_covered(r);
    if (not_covered) sink->report(prep_event::Line{*not_covered});
    sink->report(prep_event::Line{"  checked against " + r.truth_origin});
    for (const std::string& failure : r.failures)
      sink->report(prep_event::Line{"  FAIL " + failure});
    for (const GuardVerdict& verdict : r.guards) sink->report(prep_event::Verdict{verdict});
    auto transport = format_transport_text(r.worst_position_m, r.worst_angle_deg);
    if (!transport) return std::unexpected(std::move(transport.error()));
    sink->report(prep_event::Transport{std::move(*transport)});
    link->send(run_event::RecheckVerdict{summary, r.failures});
    if (auto result = recheck_result(r); !result) return std::unexpected(std::move(result.error()));
    return not_covered ? summary + "\n" + *not_covered : summary;
  }();
  const double seconds = seconds_since(started);
  link->finish(report ? run_event::Finished{*report, seconds, 0, RunOutcome::Pass}
                      : finished_from_error(report.error(), seconds));
}

void run_combine_engine(const objmerge::MergeArgs& args, EngineRunSink& sink) {
  const auto started = std::chrono::steady_clock::now();
  auto merged = objmerge::run_merge(args, sink);
  run_event::Finished finished;
  if (merged) {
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
  }
  finished.seconds = seconds_since(started);
  sink.link().finish(std::move(finished));
}

void run_ortho_engine(mesh_ortho::OrthoOptions options,
                      const std::optional<OrthoGround>& ground,
                      EngineRunSink& sink,
                      const std::optional<OrthoCommandLine>& line) {
  const auto started = std::chrono::steady_clock::now();
  if (ground) {
    if (line) {
      sink.emit_line(
          "The command line above renders the mesh as scanned, without a coordinate system "
          "code; the line that repeats this placement follows once the mesh is placed.",
          false);
    }
    // A mesh that cannot be placed as asked is not rendered at all.
    if (auto placed = run_ground_phase(*ground, options, sink); !placed) {
      sink.link().finish(run_event::Finished{
          std::move(placed.error()), seconds_since(started), 2, RunOutcome::Failed});
      return;
    }
    if (line) {
      std::string text = placed_command_line(*line, options);
      sink.emit_line("The same run from the command line, placed as above: " + text, false);
      sink.link().send(run_event::CommandLine{std::move(text)});
    }
  }
  EngineLineSink lines(sink);
  auto render = [&] { return mesh_ortho::run_ortho(options, lines); };
  std::expected<mesh_ortho::OrthoResult, mesh_ortho::OrthoError> result =
      std::unexpected(mesh_ortho::OrthoError{mesh_ortho::OrthoError::NoVertices{}});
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
  } else if (std::holds_alternative<mesh_ortho::OrthoError::Stopped>(result.error().value)) {
    finished = {
        "you stopped it. The tile being drawn finished and then the run ended; nothing "
        "was written, so the output folder holds no half-made image.",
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
  }
  finished.seconds = seconds_since(started);
  sink.link().finish(std::move(finished));
}

}  // namespace kestry
