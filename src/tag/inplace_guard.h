#pragma once

// The guard that keeps --images in-place away from exports that must stay as the scanner
// wrote them: every export on a development machine (KESTRY_DEV), and the exports under the
// roots that KESTRY_PROTECTED_EXPORTS lists.

#include "base/platform.h"
#include "geo/tool_error.h"
#include "job/prep_options.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

inline constexpr const char* KESTRY_DEV_VARIABLE = "KESTRY_DEV";
inline constexpr const char* KESTRY_PROTECTED_EXPORTS_VARIABLE = "KESTRY_PROTECTED_EXPORTS";

struct InPlaceGuardEnv {
  // KESTRY_DEV's value whenever the variable is set, whatever its bytes (an empty value too);
  // shown with invalid UTF-8 replaced.
  std::optional<std::string> dev;
  // KESTRY_PROTECTED_EXPORTS split at ";", each piece trimmed of Unicode white space, empty
  // pieces dropped, in the order written. The bytes are kept as written, so a root whose name
  // is not UTF-8 still resolves; they are compared and shown through lossy decoding.
  std::vector<std::filesystem::path> protected_roots;
};

// Reads the two variables through `env`; cannot fail.
[[nodiscard]] InPlaceGuardEnv read_in_place_guard_env(const EnvLookup& env);

// Refuses in-place tagging when KESTRY_DEV is set or the export lies at or under a protected
// root; every other mode passes without looking at anything.
[[nodiscard]] Result<void> check_in_place_guard(const InPlaceGuardEnv& env,
                                                ImagesMode mode,
                                                const std::filesystem::path& export_dir);

// The form in which the guard compares paths: the canonical path's components (the path as
// written when it does not resolve), "." dropped, names lower-cased by the full Unicode
// mapping.
[[nodiscard]] std::vector<std::string> guard_path_components(const std::filesystem::path& path);

// One component's comparison text: "/" for the root, ".." kept, a name decoded lossily and
// lower-cased.
[[nodiscard]] std::string guard_component_text(std::string_view component);

// Full Unicode lower-case mapping of UTF-8 text (U+0130 becomes two code points); invalid
// bytes become U+FFFD.
[[nodiscard]] std::string lower_case_full(std::string_view text);

}  // namespace kestry
