#pragma once

// The re-check of a finished package, started from the Prep form's folder out.

#include "app/app.h"

namespace kestry {

inline constexpr std::string_view RECHECK_LABEL = "Re-check a finished package";
inline constexpr std::string_view RECHECK_BUTTON = "Re-check";

// Starts the re-check of the package in the Prep form's folder out, or of the package on
// screen when the folder out has moved on from it by itself after its run, or says in the
// status line why not. Does nothing while a run is active.
void start_recheck(App& app);

}  // namespace kestry
