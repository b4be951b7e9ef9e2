#pragma once

// The window's side of a run's messages: drained once per frame and applied in order.

#include "app/app.h"

namespace kestry {

// Applies one message: prep events and lines to the run view, a log problem to the status
// line, a Finished to finish_run.
void apply_run_event(App& app, RunEvent event);

// Polls the active run, if any, and applies every message it had waiting.
void apply_waiting_run_events(App& app);

}  // namespace kestry
