#pragma once

namespace kestry {

// Opens the Kestry window, runs its loop on this thread until the window closes, and returns
// the process's exit code: 0, or 1 when the window or its OpenGL context cannot be made.
[[nodiscard]] int run_window();

}  // namespace kestry
