#pragma once

#include "delivery.h"
#include "merge_error.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace objmerge {

struct MergeArgs {
  std::filesystem::path model_dir;  // verbatim, may be empty
  std::filesystem::path out_dir;
  std::optional<std::string> name;
  std::optional<OriginValue> srs_origin;
  // The --wkt-file path and the WKT read from it, trailing white space removed.
  std::optional<std::pair<std::filesystem::path, std::string>> wkt_file;
  bool apply_origin = false;
};

struct HelpRequested {};
using ParsedArgs = std::variant<MergeArgs, HelpRequested>;

extern const std::string_view MERGE_USAGE;

// The merger's own version, which --version prints; it moves with the merger, not with the
// version of the photo tool.
inline constexpr std::string_view OBJMERGE_VERSION = "0.1.0";

// What `objmerge --help` prints: the usage text, then the version option and the exit codes.
[[nodiscard]] std::string merge_help_text();

// "objmerge 0.1.0" and a line feed.
[[nodiscard]] std::string merge_version_text();

// Whether the arguments ask for the version: "--version" or "-V" anywhere, and no help asked
// (help wins, as it does over everything else).
[[nodiscard]] bool merge_version_requested(std::span<const std::string> args);

// The arguments without the program name. Reads the --wkt-file file when one is named.
[[nodiscard]] Result<ParsedArgs> parse_merge_args(std::span<const std::string> args);

}  // namespace objmerge
