#pragma once

// A crash by signal (SIGSEGV, SIGBUS, SIGFPE, SIGABRT) leaves the trace a panic leaves: the
// report appended to the session log, and the "Kestry stopped" box. Inside a signal handler
// only async-signal-safe calls may be made, so everything that needs the C++ library (the log's
// path, where the box's program is) is worked out when the handlers are installed; the
// handler only formats into fixed buffers, opens, writes, forks and waits. Then the process
// ends by the same signal, so that whoever started it sees how it ended.

#include "base/platform.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace kestry {

// Installs the handlers for the four signals. `env` names the session log (APPDATA) and the
// PATH on which zenity or kdialog is looked for. Call once, early, on the main thread.
void install_crash_handlers(const EnvLookup& env);

// The report's description of a signal: "fatal signal SIGSEGV (invalid memory access)".
[[nodiscard]] std::string_view crash_signal_text(int signal);

// Seconds since 1970 as "YYYY-MM-DDTHH:MM:SSZ", without the C library's time functions.
[[nodiscard]] std::array<char, 20> utc_text_of(std::int64_t seconds);

// Tells the handlers that this thread is reporting a panic: its abort afterwards is the end of
// that report, not a crash of its own. Async-signal-safe.
void note_panic_report_started();

}  // namespace kestry
