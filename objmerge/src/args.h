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

// The arguments without the program name. Reads the --wkt-file file when one is named.
[[nodiscard]] Result<ParsedArgs> parse_merge_args(std::span<const std::string> args);

}  // namespace objmerge
