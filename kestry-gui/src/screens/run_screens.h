#pragma once

// The runner's parts of the job screen: the bottom bar under the form, the re-check control
// of the Prep form, and the run area's progress readout.

#include "screens/screens.h"

namespace kestry {

// Start (and for Prep "Check only (writes no package)") while no run is active, Stop while one is,
// the reason that blocks Start, and the status line.
void show_start_bar(App& app, UiState& ui);

// "Re-check a finished package" with its button.
void show_recheck_control(App& app, UiState& ui);

// The headline, the Prep stage rows or the engine's progress bar, and the run's latest lines.
void show_run_readout(App& app, UiState& ui);

// The result buttons along the bottom of the window: open the output folder and the results,
// copy the command line, copy the details for support.
void result_actions_strip(App& app, UiState& ui);

}  // namespace kestry
