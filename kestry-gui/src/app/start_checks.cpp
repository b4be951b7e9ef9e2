#include "app/start_checks.h"

#include "app/output_folders.h"
#include "base/file_bytes.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "manifest/manifest_json.h"
#include "run/trip_package.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace kestry {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return ascii_lower(x) == ascii_lower(y);
  });
}

bool last_name_is(const std::filesystem::path& path, std::string_view name) {
  const auto last = last_component(path);
  if (!last) return false;
  const auto text = path_to_utf8(*last);
  return text && same_ignoring_ascii_case(*text, name);
}

}  // namespace

bool output_inside_input(const std::filesystem::path& in, const std::filesystem::path& out) {
  // Names are compared as the file system compares them: "/x/job/out" is not inside "/x/Job"
  // where those are two folders.
  const std::filesystem::path resolved = resolve_path(out);
  if (path_starts_with(resolved, resolve_path(in))) return true;
  // One folder under two names (a case-folding file system, a second mount) is told by its
  // device and inode: the folder out, or the deepest of its folders that exists, is the folder
  // in or lies below it.
  std::error_code error;
  if (!std::filesystem::is_directory(in, error)) return false;
  for (std::filesystem::path folder = resolved; !folder.empty();) {
    if (std::filesystem::equivalent(folder, in, error) && !error) return true;
    auto parent = lexical_parent(folder);
    if (!parent || *parent == folder) break;
    folder = std::move(*parent);
  }
  return false;
}

std::filesystem::path combine_model_folder(const std::filesystem::path& in) {
  std::filesystem::path folder = in;
  if (last_name_is(folder, "data")) {
    const auto parent = lexical_parent(folder);
    if (parent && last_name_is(*parent, "obj")) folder = *parent;
  }
  if (last_name_is(folder, "obj")) {
    if (auto parent = lexical_parent(folder); parent && !parent->empty()) return *parent;
  }
  return folder;
}

bool output_has_files(const std::filesystem::path& out) {
  std::error_code error;
  const auto status = std::filesystem::status(out, error);
  if (error || !std::filesystem::is_directory(status)) return false;
  // Empty folders hold nothing a run could write over.
  return !holds_no_files(out, true);
}

std::optional<std::string> start_out_refusal(Job job,
                                             std::string_view folder_in,
                                             std::string_view folder_out) {
  const std::string_view in_text = trim_white_space(folder_in);
  const std::string_view out_text = trim_white_space(folder_out);
  if (in_text.empty() || out_text.empty()) return std::nullopt;
  const std::filesystem::path in = path_from_utf8(in_text);
  const std::filesystem::path out = path_from_utf8(out_text);
  switch (job) {
    case Job::Prep:
      if (output_inside_input(in, out)) return std::string(OUT_INSIDE_IN_TEXT);
      if (auto held = folder_held_by_run(out)) return held;
      if (auto denied = folder_out_not_writable(out)) return denied;
      // An earlier package there is replaced by the run, as on the command line.
      if (output_has_files(out) && !holds_only_check_only_run(out) &&
          !holds_replaceable_package(out)) {
        return std::string(OUT_HAS_FILES_TEXT);
      }
      return std::nullopt;
    case Job::Ortho:
      return output_folder_verdict(Job::Ortho, folder_in, folder_out);
    case Job::Combine:
      if (output_inside_input(combine_model_folder(in), out))
        return std::string(OUT_INSIDE_IN_TEXT);
      if (auto held = folder_held_by_run(out)) return held;
      return folder_out_not_writable(out);
    case Job::None:
      break;
  }
  return std::nullopt;
}

std::optional<std::string> check_only_manifest_refusal(const std::filesystem::path& out) {
  std::error_code error;
  const auto manifest = out / "kestry-manifest.json";
  // A check replaces an earlier check's files, as on the command line.
  if (!std::filesystem::exists(std::filesystem::symlink_status(manifest, error)) ||
      holds_only_check_only_run(out)) {
    return std::nullopt;
  }
  // The record of a run that stopped or failed is no finished package: the way on there is to
  // finish that run.
  bool unfinished = false;
  if (const auto bytes = read_file_bytes_whole(manifest)) {
    const auto record = read_manifest_json(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    // A run a guard stopped left its manifest and report only, which a check replaces as the
    // package run does.
    if (record && is_trip_record(*record)) return std::nullopt;
    unfinished = record && record->run_finished == false;
  }
  if (unfinished) {
    return display_path(out) +
           " already holds kestry-manifest.json, the record of a package run that did not "
           "finish, and a check-only run writes its own manifest there, replacing that record. "
           "Press Make the package to finish that run in this folder, or pick an empty or new "
           "folder to check into.";
  }
  return display_path(out) +
         " already holds kestry-manifest.json, and a check-only run writes its own manifest "
         "there, replacing the finished package's. Pick an empty or new folder to check into.";
}

}  // namespace kestry
