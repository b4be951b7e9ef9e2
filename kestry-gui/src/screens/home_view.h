#pragma once

// The home screen, the top bar and the "Which job?" dialog, drawn from the App each frame.

#include "app/app.h"
#include "screens/screens.h"

namespace kestry {

// Inside the home area's scroll region.
void show_home_screen(App& app, UiState& ui);

// Inside the top bar's band.
void show_top_bar(App& app, UiState& ui);

// Over the whole window while App.pending_choice is set.
void show_which_job_dialog(App& app, UiState& ui);

}  // namespace kestry
