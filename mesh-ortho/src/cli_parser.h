#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A small command-line parser for long options with exact texts: declared options, value
// checks with their own reasons, help and version output, and errors rendered with usage.
namespace mesh_ortho::cli {

// A value check: nothing when the value is acceptable, else the reason it is not, or
// INVALID_UTF8 when the value is not UTF-8 and the option needs text.
using ValueCheck = std::function<std::optional<std::string>(std::string_view value)>;
inline constexpr std::string_view INVALID_UTF8 = "\x01invalid-utf8";

struct OptionSpec {
  std::string long_name;                 // without the leading "--"
  std::vector<std::string> value_names;  // empty for a flag
  std::string help;
  std::optional<std::string> long_help;  // falls back to `help`
  bool required = false;
  bool append = false;               // repeats add values; otherwise a repeat is refused
  bool allow_hyphen_values = false;  // a value may begin with "-"
  ValueCheck check;                  // unset: any bytes are accepted
  // A word that begins with "-" but reads as a number, such as -1, is a value, so that the
  // value check can say why it is not allowed.
  bool allow_negative_numbers = false;
};

struct Command {
  std::string name;
  std::string version;
  std::string about;
  std::vector<OptionSpec> options;  // in declaration (and help) order
  std::string after_help;           // closes both help forms, after the options; may be empty
};

// What was given: for every option present, its values in command-line order (a flag has
// none) and how often it occurred.
struct Matches {
  struct Entry {
    std::vector<std::string> values;
    std::size_t occurrences = 0;
  };
  std::map<std::string, Entry, std::less<>> entries;

  [[nodiscard]] const Entry* find(std::string_view long_name) const;
};

enum class ErrorKind {
  UnknownArgument,
  MissingRequired,
  WrongNumberOfValues,
  NoValue,
  InvalidValue,
  InvalidUtf8,
  UsedMultipleTimes,
  UnexpectedValue,
  DisplayHelp,     // not a failure: `message` is the help text
  DisplayVersion,  // not a failure: `message` is the version text
};

struct ParseError {
  ErrorKind kind = ErrorKind::UnknownArgument;
  std::string message;  // one sentence without the "error: " prefix, or the text to display
};

// `args` begins with the program name, which is skipped.
[[nodiscard]] std::expected<Matches, ParseError> parse(const Command& command,
                                                       const std::vector<std::string>& args);

// "--gsd <METRES>", "--bbox <MINX> <MINY> <MAXX> <MAXY>", "--nearest".
[[nodiscard]] std::string option_signature(const OptionSpec& option);
[[nodiscard]] std::string usage_line(const Command& command);
// Brief help (-h) or long help (--help).
[[nodiscard]] std::string render_help(const Command& command, bool long_form);
// What the user reads: for help and version the text itself; for an error "error: ...",
// the usage line and a pointer to --help.
[[nodiscard]] std::string render_error(const Command& command, const ParseError& error);
// 0 for help and version, 2 for a usage error.
[[nodiscard]] int exit_code(const ParseError& error);

}  // namespace mesh_ortho::cli
