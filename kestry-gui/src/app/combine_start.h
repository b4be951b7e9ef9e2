#pragma once

// The Combine start: the merger's argument list from the Combine form, checked with the
// merger's own parser, and the run started on its thread.

#include "app/app.h"

#include <string>
#include <vector>

namespace kestry {

// The folder in, "--out", the folder out (both trimmed), then the words of the extra options.
// No program name.
[[nodiscard]] std::vector<std::string> combine_arguments(const CombineForm& form);

// Starts the Combine run, or says in the status line why not. Does nothing while a run is
// active.
void start_combine_run(App& app);

}  // namespace kestry
