#pragma once

// The command line that would do the same job as a run, for support and for the user to copy:
// text a POSIX shell reads back as the same arguments.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestry {

// The text bare when it is non-empty and every byte is in [A-Za-z0-9_@%+=:,./-]; otherwise
// between single quotes with each ' written '\''.
[[nodiscard]] std::string quote_argument(std::string_view text);

// The folder that holds the running program; none when the system does not say.
[[nodiscard]] std::optional<std::filesystem::path> running_program_folder();

// The command-line program `name` ("kestry", "objmerge", "mesh-ortho"): its full path when it
// is installed in `program_folder`, else the bare name.
[[nodiscard]] std::string command_line_program(
    std::string_view name, const std::optional<std::filesystem::path>& program_folder);

// The program, then each argument, quoted and joined with blanks.
[[nodiscard]] std::string command_line_text(std::string_view program,
                                            std::span<const std::string> arguments);

}  // namespace kestry
