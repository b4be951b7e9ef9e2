/*
 * Takes the messages waiting in the active run's handle and routes each by its type to the run
 * view, the status line, the record of the last run or finish_run, which ends the run.
 */
#include "app/run_apply.h"

#include "app/run_finish.h"
#include "base/overload.h"

#include <utility>

namespace kestry {

void apply_run_event(App& app, RunEvent event) {
  std::visit(
      Overload{
          [&](run_event::PrepProgress& e) {
            if (e.event) apply_prep_event(app.run_view, *e.event);
          },
          [&](run_event::Line& e) { apply_engine_line(app.run_view, e.text, e.from_stderr); },
          [&](run_event::LogProblem& e) { app.status = std::move(e.text); },
          [&](run_event::CommandLine& e) {
            // The text is dropped when no last run is recorded, as there is nowhere to show it
            // from.
            if (app.last_run) app.last_run->command_line = std::move(e.text);
          },
          [&](run_event::RecheckVerdict& e) { app.run_view.recheck_verdict = std::move(e); },
          [&](run_event::Finished& e) { finish_run(app, std::move(e)); },
      },
      event);
}

void apply_waiting_run_events(App& app) {
  if (!app.run) return;
  // A Finished drops the handle, so the list is taken whole first.
  std::vector<RunEvent> events = app.run->handle->poll();
  for (RunEvent& event : events) apply_run_event(app, std::move(event));
}

}  // namespace kestry
