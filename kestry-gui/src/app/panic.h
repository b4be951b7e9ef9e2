#pragma once

// A fatal internal error: the process writes what happened to the session log, shows it in a
// message box, and ends at once. The same report serves KESTRY_PANIC and an exception that
// nothing caught (std::terminate), on whichever thread it happens.

#include "base/platform.h"

#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

struct PanicInfo {
  std::optional<std::source_location> location;  // none for an exception nothing caught
  std::optional<std::string> message;            // the text the panic carries, if any
};

// "panicked at {file}:{line}:{column}", then ":\n" and the message when there is one.
[[nodiscard]] std::string format_panic_message(const PanicInfo& info);

// "kestry-gui {version} panicked at {time}\n{description}\n".
[[nodiscard]] std::string panic_text(const PanicInfo& info, std::string_view timestamp);

// Shows a modal error box and returns once the user has dismissed it.
using MessageBoxFn = std::function<void(std::string_view caption, std::string_view text)>;

inline constexpr std::string_view PANIC_CAPTION = "Kestry stopped";

struct PanicReporter {
  EnvLookup env;  // where the session log is
  std::function<std::string()> timestamp;
  MessageBoxFn message_box;
};

// Appends the panic text to the session log, creating its folder when missing (every failure
// there is ignored), then shows the text in a message box captioned "Kestry stopped".
void report_panic(const PanicInfo& info, const PanicReporter& reporter);

// The message box's command lines, without a shell; the text is shown as it is, never read as
// markup.
[[nodiscard]] std::vector<std::string> zenity_error_command(std::string_view caption,
                                                            std::string_view text);
[[nodiscard]] std::vector<std::string> kdialog_error_command(std::string_view caption,
                                                             std::string_view text);

// The desktop's error box: zenity, else kdialog when zenity cannot be started; nothing when
// neither can.
void show_error_box(std::string_view caption, std::string_view text);

// Makes `reporter` the process's panic hook, for KESTRY_PANIC and for std::terminate; the
// terminate handler installed before it still runs after the report.
void install_panic_hook(PanicReporter reporter);

// Reports through the installed hook (or only on standard error when none is installed) and
// aborts the process. A panic inside the report aborts at once.
[[noreturn]] void panic_at(std::source_location location, std::string message);

}  // namespace kestry

#define KESTRY_PANIC(message) ::kestry::panic_at(std::source_location::current(), (message))
