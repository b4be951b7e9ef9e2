/*
 * Turns run outcomes and kinds into fixed text and measures the seconds between two clock
 * readings.
 */
#include "runner/run_event.h"

namespace kestry {

std::string_view run_outcome_label(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::Pass:
      return "PASS";
    case RunOutcome::GuardTripped:
      return "GUARD TRIPPED";
    case RunOutcome::Cancelled:
      return "CANCELLED";
    // Failed shares the final return, which also catches a value outside the enumerators; with no
    // default case, a compiler can warn about an outcome added without a label.
    case RunOutcome::Failed:
      break;
  }
  return "FAILED";
}

std::string_view run_kind_text(RunKind kind) {
  switch (kind) {
    case RunKind::DryRun:
      return "dry run";
    case RunKind::Prep:
      return "prep";
    case RunKind::Verify:
      return "verify";
    case RunKind::Orthomosaic:
      return "orthomosaic";
    case RunKind::CombineMeshTiles:
      break;
  }
  return "combine mesh tiles";
}

double seconds_since(std::chrono::steady_clock::time_point started,
                     std::chrono::steady_clock::time_point now) {
  return stage_seconds(started, now);
}

}  // namespace kestry
