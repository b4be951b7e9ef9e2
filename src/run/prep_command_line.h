#pragma once

#include "job/prep_options.h"
#include "job/target.h"

#include <string>
#include <string_view>
#include <vector>

namespace kestry {

// Appends `text` in the form a POSIX shell reads back as exactly that one argument: bare when
// it is non-empty and every byte is in [A-Za-z0-9_@%+=:,./-], else between single quotes with
// each ' written '\'' (an empty text becomes '').
void push_quoted_argument(std::vector<std::string>& arguments, std::string_view text);

// The targets that have carriers, in option order.
[[nodiscard]] std::vector<Target> available_targets();

// The words of the command line that asks for the same run, unquoted: `program`, then prep, the
// export, --out and the options.
[[nodiscard]] std::vector<std::string> prep_command_words(const PrepOptions& options,
                                                          std::string_view program);

// The command line that asks for the same run, for pasting into a shell. `program` is the
// full path of the installed command-line program when known, else its bare name.
[[nodiscard]] std::string prep_command_line(const PrepOptions& options,
                                            std::string_view program = "kestry");

}  // namespace kestry
