/*
 * Turns the arguments into one decision without printing or exiting: the kind, the text to show
 * and the exit code travel back together in a GuiCommand. Help is looked for first, then the
 * version; after that an empty list opens the window, and whatever is left is refused.
 */
#include "runner/gui_arguments.h"

#include "runner/gui_version.h"

#include <fmt/format.h>

namespace kestry {

std::string gui_help_text() {
  return "usage: kestry-gui\n"
         "       kestry-gui --help | --version\n"
         "\n"
         "kestry-gui opens the Kestry window: pick a CoPre2 folder and it offers the job the\n"
         "folder serves (prep photos, make an orthomosaic, combine a mesh), runs it, and\n"
         "re-checks a package made earlier. Everything is chosen in the window; each run\n"
         "records the command line that would do the same job.\n"
         "\n"
         "options:\n"
         "  -h, --help       this text\n"
         "  -V, --version    the version of kestry-gui\n"
         "\n"
         "exit codes: 0 the window was closed (or this text or the version was printed),\n"
         "1 the window could not be opened, 2 the command line cannot be run as written\n";
}

std::string gui_version_text() { return fmt::format("kestry-gui {}\n", GUI_VERSION); }

GuiCommand parse_gui_arguments(std::span<const std::string> arguments) {
  // Help wins over the version wherever it stands, as in the other programs.
  for (const std::string& argument : arguments) {
    if (argument == "-h" || argument == "--help") return {GuiCommand::Kind::Help, gui_help_text()};
  }
  // An unknown word beside a version flag is passed over: "--version --bogus" still prints the
  // version with exit code 0.
  for (const std::string& argument : arguments) {
    if (argument == "-V" || argument == "--version") {
      return {GuiCommand::Kind::Version, gui_version_text()};
    }
  }
  // The default GuiCommand opens the window, with no text and exit code 0. Returning here also
  // guarantees that front() below has an element to name.
  if (arguments.empty()) return {};
  return {GuiCommand::Kind::Refused,
          fmt::format("kestry-gui: unknown argument \"{}\"; kestry-gui takes no arguments but "
                      "--help and --version, and everything else is chosen in its window\n",
                      arguments.front()),
          2};
}

}  // namespace kestry
