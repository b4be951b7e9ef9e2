#pragma once

// What `kestry-gui` makes of its command line. The window takes no options: everything is
// chosen in it. --help and --version answer on standard output without a display, as the
// command-line programs do; anything else is refused before a window opens, so that a mistyped
// option is not silently taken for a request to open the window.

#include <span>
#include <string>

namespace kestry {

struct GuiCommand {
  enum class Kind { OpenWindow, Help, Version, Refused };
  Kind kind = Kind::OpenWindow;
  std::string text;  // Help and Version: standard output; Refused: standard error
  int exit_code = 0;
};

// The arguments after the program's name.
[[nodiscard]] GuiCommand parse_gui_arguments(std::span<const std::string> arguments);

[[nodiscard]] std::string gui_help_text();
[[nodiscard]] std::string gui_version_text();

}  // namespace kestry
