/*
 * Builds the events of a prep run that need some work and tells which events have text for the run
 * log. identified_event copies from a georeference, and report_stage_done times a stage with
 * stage_seconds before sending the result to the reporter.
 */
#include "run/prep_event.h"

#include <utility>

namespace kestry {

PrepEvent identified_event(const Georeference& georeference) {
  prep_event::Identified event;
  if (georeference.crs) event.crs_name = georeference.crs->name;
  event.residual_m = georeference.residual_m;
  event.georef_class = georeference.georef_class;
  event.grid_kind = georeference.grid_kind;
  return event;
}

std::optional<std::string> prep_event_log_text(const PrepEvent& event) {
  if (const auto* line = std::get_if<prep_event::Line>(&event)) return line->text + "\n";
  if (const auto* trip = std::get_if<prep_event::TripNotice>(&event)) return trip->text;
  if (const auto* transport = std::get_if<prep_event::Transport>(&event)) return transport->text;
  return std::nullopt;
}

double stage_seconds(std::chrono::steady_clock::time_point started,
                     std::chrono::steady_clock::time_point now) {
  if (now < started) return 0.0;
  const auto elapsed = now - started;
  // Whole seconds and the rest are converted apart, so the nanoseconds do not pass through one
  // large count: 2.25 s becomes 2 plus 250000000 / 1e9.
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

void report_stage_done(PrepReporter& reporter,
                       std::uint8_t stage,
                       std::chrono::steady_clock::time_point started) {
  reporter.report(
      prep_event::StageFinished{stage_seconds(started, std::chrono::steady_clock::now()), stage});
}

}  // namespace kestry
