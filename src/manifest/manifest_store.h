#pragma once

#include "geo/core_types.h"
#include "geo/tool_error.h"
#include "manifest/manifest.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kestry {

// Stores the manifest as out_folder/kestry-manifest.json (creating the folder and its parents),
// but only after its text has read back through read_manifest_json; the file is replaced
// atomically, so a refusal or a failure leaves an earlier manifest as it was.
[[nodiscard]] Result<std::filesystem::path> write_manifest(const Manifest& manifest,
                                                           const std::filesystem::path& out_folder);

// The manifest's text, once it has read back through read_manifest_json; the refusal names
// out_folder's manifest file as the one not written. Writes nothing.
[[nodiscard]] Result<std::string> checked_manifest_text(const Manifest& manifest,
                                                        const std::filesystem::path& out_folder);

// Sorts by guard, stably: verdicts of one guard keep their order.
void sort_guard_verdicts(std::vector<GuardVerdict>& verdicts);

// Each incoming verdict replaces every verdict of its guard in the manifest; the list is then
// sorted by guard.
void merge_guard_verdicts(Manifest& manifest, const std::vector<GuardVerdict>& verdicts);

// A path the manifest will carry must be valid UTF-8; a run checks its paths with this before
// it starts, so it does not fail at its very end. The error is the writer's own.
[[nodiscard]] Result<void> check_manifest_path(const std::filesystem::path& path);

}  // namespace kestry
