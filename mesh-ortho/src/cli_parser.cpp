/*
 * Turns a command line into option values by walking the words once, left to right, against the
 * options a command declares. The first problem ends the walk and is returned as an error value.
 * Help and version requests take the same path, carrying their finished text as the message, so a
 * caller passes whichever it gets to the renderer and the exit code function. Required options are
 * looked at only after the walk. Usage, help and error texts all build on one signature format.
 */
#include "cli_parser.h"

#include <fmt/format.h>

#include "base/number_parse.h"
#include "base/utf8.h"

namespace mesh_ortho::cli {
namespace {

constexpr std::string_view INDENT = "          ";

// Words the user typed pass through here before they are quoted in a message.
std::string lossy(std::string_view text) { return kestry::display_path(std::filesystem::path(text)); }

ParseError error(ErrorKind kind, std::string message) { return ParseError{kind, std::move(message)}; }

// Matches the whole name exactly, so abbreviations are not accepted. The pointer points into
// `command.options` and lives no longer than that list.
const OptionSpec* find_option(const Command& command, std::string_view name) {
  for (const auto& option : command.options) {
    if (option.long_name == name) return &option;
  }
  return nullptr;
}

// Indents every non-empty line of a help text.
void append_indented(std::string& out, std::string_view text) {
  std::size_t start = 0;
  // `<=` lets an empty text still produce one newline, and a text ending in a newline produce an
  // extra blank line.
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    const std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty()) out.append(INDENT).append(line);
    out += '\n';
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

}  // namespace

// Null means the option was not given; a flag that was given has an entry with no values.
const Matches::Entry* Matches::find(std::string_view long_name) const {
  const auto it = entries.find(long_name);
  return it == entries.end() ? nullptr : &it->second;
}

std::string option_signature(const OptionSpec& option) {
  std::string text = "--" + option.long_name;
  for (const auto& value : option.value_names) text += " <" + value + ">";
  return text;
}

std::string usage_line(const Command& command) {
  std::string text = "Usage: " + command.name + " [OPTIONS]";
  for (const auto& option : command.options) {
    if (option.required) text += " " + option_signature(option);
  }
  return text;
}

std::string render_help(const Command& command, bool long_form) {
  std::string out = command.about + "\n\n" + usage_line(command) + "\n\nOptions:\n";
  const auto entry = [&](std::string_view signature, std::string_view text) {
    out.append(signature);
    out += '\n';
    append_indented(out, text);
    if (long_form) out += '\n';
  };
  for (const auto& option : command.options) {
    const std::string& text = long_form && option.long_help ? *option.long_help : option.help;
    // Six spaces put the "--" under that of "--help" in "  -h, --help".
    entry("      " + option_signature(option), text);
  }
  entry("  -h, --help",
        long_form ? "Print help (see a summary with '-h')" : "Print help (see more with '--help')");
  entry("  -V, --version", "Print version");
  if (long_form) out.pop_back();  // one blank line between entries, none at the end
  if (!command.after_help.empty()) out += "\n" + command.after_help;
  return out;
}

std::string render_error(const Command& command, const ParseError& e) {
  // The parser has already rendered these messages in full, so they get no prefix or usage line.
  if (e.kind == ErrorKind::DisplayHelp || e.kind == ErrorKind::DisplayVersion) return e.message;
  return "error: " + e.message + "\n\n" + usage_line(command) +
         "\n\nFor more information, try '--help'.\n";
}

int exit_code(const ParseError& e) {
  return e.kind == ErrorKind::DisplayHelp || e.kind == ErrorKind::DisplayVersion ? 0 : 2;
}

// Because the walk stops at the first result, `--help` wins over missing required options but not
// over an error in an earlier word.
std::expected<Matches, ParseError> parse(const Command& command,
                                         const std::vector<std::string>& args) {
  Matches matches;
  std::size_t i = 1;
  while (i < args.size()) {
    const std::string& arg = args[i++];
    if (arg == "-h" || arg == "--help") {
      return std::unexpected(error(ErrorKind::DisplayHelp, render_help(command, arg == "--help")));
    }
    if (arg == "-V" || arg == "--version") {
      return std::unexpected(
          error(ErrorKind::DisplayVersion, command.name + " " + command.version + "\n"));
    }
    // Positional words, unknown short options and a bare "--" all end here; "--" does not mark the
    // end of the options.
    if (arg.size() <= 2 || !arg.starts_with("--")) {
      return std::unexpected(
          error(ErrorKind::UnknownArgument, fmt::format("unexpected argument '{}' found", lossy(arg))));
    }
    const auto eq = arg.find('=');
    // For "--gsd=0.5", `eq` is 5 and the name is the 3 characters from index 2. Only the first "="
    // splits, so a value may contain more of them.
    const std::string_view name = std::string_view(arg).substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const OptionSpec* option = find_option(command, name);
    if (option == nullptr) {
      return std::unexpected(
          error(ErrorKind::UnknownArgument,
                fmt::format("unexpected argument '--{}' found", lossy(name))));
    }
    const std::string signature = option_signature(*option);
    // Creates the entry even for a flag, which is how the check for required options sees that it
    // was given.
    auto& entry = matches.entries[option->long_name];
    if (entry.occurrences > 0 && !option->append) {
      return std::unexpected(
          error(ErrorKind::UsedMultipleTimes,
                fmt::format("the argument '{}' cannot be used multiple times", signature)));
    }
    ++entry.occurrences;

    const std::size_t wanted = option->value_names.size();
    std::vector<std::string> values;
    // An inline value skips the hyphen test below and may be empty: "--gsd=" supplies one empty
    // value. Further values still come from the next words, as in "--bbox=1 2 3 4".
    if (eq != std::string::npos) {
      if (wanted == 0) {
        return std::unexpected(error(
            ErrorKind::UnexpectedValue,
            fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                        lossy(std::string_view(arg).substr(eq + 1)),
                        signature)));
      }
      values.push_back(arg.substr(eq + 1));
    }
    while (values.size() < wanted && i < args.size()) {
      const std::string& next = args[i];
      // A word that looks like an option ends the values, unless values may begin with "-";
      // a bare "-" is always a value.
      if (!option->allow_hyphen_values && next.size() > 1 && next[0] == '-' &&
          !(option->allow_negative_numbers && kestry::parse_double(next))) {
        // Stopping here leaves too few values, so the option is refused below: "--gsd --help"
        // reports a missing value and shows no help.
        break;
      }
      values.push_back(next);
      ++i;
    }
    if (values.size() < wanted) {
      // "--bbox" with nothing after it gets the simple message; "--bbox 1 2" is told that 4 values
      // are required but 2 were provided.
      if (wanted == 1 || values.empty()) {
        return std::unexpected(
            error(ErrorKind::NoValue,
                  fmt::format("a value is required for '{}' but none was supplied", signature)));
      }
      return std::unexpected(
          error(ErrorKind::WrongNumberOfValues,
                fmt::format("{} values required for '{}' but {} {} provided",
                            wanted,
                            signature,
                            values.size(),
                            values.size() == 1 ? "was" : "were")));
    }
    for (const auto& value : values) {
      if (!option->check) continue;
      if (auto reason = option->check(value)) {
        // This marker is compared, not printed, and the message leaves the offending value out.
        if (*reason == INVALID_UTF8) {
          return std::unexpected(
              error(ErrorKind::InvalidUtf8, "invalid UTF-8 was detected in one or more arguments"));
        }
        return std::unexpected(
            error(ErrorKind::InvalidValue,
                  fmt::format("invalid value '{}' for '{}': {}", lossy(value), signature, *reason)));
      }
    }
    // Repeats of an appending option run together in one flat list, so a caller must split it by
    // the number of value names.
    for (auto& value : values) entry.values.push_back(std::move(value));
  }

  // Gathers the missing options in declaration order, so one message names them all.
  std::string missing;
  for (const auto& option : command.options) {
    if (option.required && matches.find(option.long_name) == nullptr) {
      missing += "\n  " + option_signature(option);
    }
  }
  if (!missing.empty()) {
    return std::unexpected(error(ErrorKind::MissingRequired,
                                 "the following required arguments were not provided:" + missing));
  }
  return matches;
}

}  // namespace mesh_ortho::cli
