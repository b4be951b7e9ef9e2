/*
 * Turns the command line into either a printed answer with an exit code or the running window.
 */
#include "app/crash_signals.h"
#include "app/panic.h"
#include "base/platform.h"
#include "runner/gui_arguments.h"
#include "runner/session_log.h"
#include "window.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  // With argc 0 there is no program name to skip, and argv + 1 would lie beyond the end of the
  // range.
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Answered before anything looks for a display: `kestry-gui --version` works over ssh.
  const kestry::GuiCommand command = kestry::parse_gui_arguments(arguments);
  if (command.kind != kestry::GuiCommand::Kind::OpenWindow) {
    std::FILE* stream = command.kind == kestry::GuiCommand::Kind::Refused ? stderr : stdout;
    std::fwrite(command.text.data(), 1, command.text.size(), stream);
    std::fflush(stream);
    return command.exit_code;
  }
  // Both handlers go in before the window opens, so that they already cover its start-up.
  kestry::install_panic_hook(
      {kestry::process_environment(), kestry::utc_timestamp, kestry::show_error_box});
  kestry::install_crash_handlers(kestry::process_environment());
  return kestry::run_window();
}
