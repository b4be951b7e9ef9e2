/*
 * Puts a manifest on disk only once its text has been parsed again, and keeps the guard verdicts
 * in order. write_manifest makes the folder, gets the text from checked_manifest_text and hands it
 * to write_file_atomic, stopping at the first error. The verdict functions work on the manifest in
 * memory, so they have to run before it is written.
 */
#include "manifest/manifest_store.h"

#include "base/json_error.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "manifest/manifest_json.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

namespace kestry {

Result<std::string> checked_manifest_text(const Manifest& manifest,
                                          const std::filesystem::path& out_folder) {
  const std::filesystem::path path = out_folder / MANIFEST_FILE_NAME;
  auto text = write_manifest_json(manifest);
  if (!text) return fail(ToolError::Json{text.error()});
  // Only the success of the parse counts; the parsed manifest is dropped and not compared. An
  // infinity that comes back as not-a-number therefore passes, while a null in a required number
  // is refused.
  if (auto back = read_manifest_json(*text); !back) {
    return fail(ToolError::Refused{fmt::format(
        "the manifest this run built cannot be read back by this same build: {}. A field is "
        "serialising to something its own deserializer refuses - a non-finite rendered as "
        "`null` is the one that has happened before - and shipping the file would hand the "
        "customer a package `kestry verify` fails on. That is a defect in Kestry unless the "
        ".PosC itself carried the value: both are worth checking, in that order. Nothing was "
        "written to {}.",
        format_json_error(back.error()),
        display_path(path))});
  }
  return std::move(*text);
}

Result<std::filesystem::path> write_manifest(const Manifest& manifest,
                                             const std::filesystem::path& out_folder) {
  std::error_code ec;
  std::filesystem::create_directories(out_folder, ec);
  // The test is on ec because create_directories also returns false when the folder already
  // exists. The folder is made before the text is checked, so a refusal can leave a new, empty
  // one.
  if (ec) return fail(ToolError::Io{out_folder, ec});
  const std::filesystem::path path = out_folder / MANIFEST_FILE_NAME;

  auto text = checked_manifest_text(manifest, out_folder);
  if (!text) return std::unexpected(std::move(text.error()));
  // written is an error code, so true means the write failed.
  if (auto written = write_file_atomic(path, *text); written) {
    // A file made immutable (or append-only) cannot be replaced whatever its permissions say,
    // and the system's own words for that give the reader no way on.
    if (written == std::errc::operation_not_permitted) {
      return fail(ToolError::Refused{fmt::format(
          "{} could not be replaced: {}. The system would not let Kestry store its manifest "
          "there: make {} a file this run may replace (one made immutable: chattr -i it), or "
          "choose another --out folder",
          display_path(path),
          os_error_text(written),
          display_path(path))});
    }
    return fail(ToolError::Io{path, written});
  }
  return path;
}

void sort_guard_verdicts(std::vector<GuardVerdict>& verdicts) {
  // The order is that of the enumerators' numeric values, so renumbering Guard reorders stored
  // manifests.
  std::stable_sort(verdicts.begin(), verdicts.end(), [](const auto& a, const auto& b) {
    return static_cast<int>(a.id) < static_cast<int>(b.id);
  });
}

void merge_guard_verdicts(Manifest& manifest, const std::vector<GuardVerdict>& verdicts) {
  for (const auto& incoming : verdicts) {
    // This also removes a verdict added earlier in the same loop, so the last of two incoming ones
    // for a guard wins. verdicts must not be manifest.guards itself, since the loop changes that
    // vector.
    std::erase_if(manifest.guards, [&](const GuardVerdict& v) { return v.id == incoming.id; });
    manifest.guards.push_back(incoming);
  }
  sort_guard_verdicts(manifest.guards);
}

Result<void> check_manifest_path(const std::filesystem::path& path) {
  if (!path_to_utf8(path)) return fail(ToolError::Json{invalid_path_error(path)});
  return {};
}

}  // namespace kestry
