/*
 * Builds shell text from a program name and its arguments. Each piece is quoted on its own by the
 * shared quoting routine, then the pieces are joined with single blanks. The program is looked for
 * in a given folder first, and a bare name leaves the search to the shell's PATH.
 */
#include "runner/command_line.h"

#include "run/prep_command_line.h"

#include <system_error>
#include <vector>

#include <unistd.h>

namespace kestry {

std::string quote_argument(std::string_view text) {
  std::vector<std::string> quoted;
  push_quoted_argument(quoted, text);
  return std::move(quoted.front());
}

std::optional<std::filesystem::path> running_program_folder() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !self.has_parent_path()) return std::nullopt;
  return self.parent_path();
}

std::string command_line_program(std::string_view name,
                                 const std::optional<std::filesystem::path>& program_folder) {
  if (program_folder) {
    const auto candidate = *program_folder / std::string(name);
    // A file that is missing, or that this process may not execute, falls through to the bare
    // name.
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.native();
  }
  return std::string(name);
}

std::string command_line_text(std::string_view program, std::span<const std::string> arguments) {
  std::string text = quote_argument(program);
  for (const std::string& argument : arguments) {
    text += ' ';
    text += quote_argument(argument);
  }
  return text;
}

}  // namespace kestry
