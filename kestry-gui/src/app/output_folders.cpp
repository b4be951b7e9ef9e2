#include "app/output_folders.h"

#include "base/file_bytes.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "base/write_journal.h"
#include "manifest/export_identity.h"
#include "manifest/manifest.h"
#include "manifest/manifest_json.h"
#include "run/earlier_package.h"
#include "runner/run_log.h"
#include "tag/images_stage.h"
#include "verify/export_place.h"
#include "verify/package_written.h"
#include "verify/report_html.h"

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// How the texts of a folder another process holds begin, the process's number next.
constexpr std::string_view OTHER_PROCESS_HOLDS = "A process (";
constexpr std::string_view KESTRY_RUN_HOLDS = "A Kestry run (process ";

constexpr int FIRST_NUMBERED = 2;
constexpr int LAST_NUMBERED = 99;

constexpr std::array<std::pair<int, std::string_view>, 14> OUT_VERDICT_TEXTS = {{
    {7, "Pick an output folder."},
    {2, "The folder out is inside the folder in. Pick one beside it instead."},
    {2,
     "The .obj takes this folder's name, and Kestry refuses a name with a space in it: an .obj "
     "reads a space in its texture file's name as two names. Pick a folder name without spaces."},
    {7, "Will be created."},
    {2, "That is a file, not a folder. Pick a folder."},
    {7, "Exists and is empty. Fine."},
    {4, "This folder already has files in it. Files with the same names will be replaced."},
    {2,
     "This folder already has files in it. Pick an empty or new folder, or Kestry will refuse to "
     "write over them."},
    {2, RUN_HOLDS_FOLDER_TEXT},
    {7, "Holds only what Check only wrote here. Make the package writes the package over it."},
    {4,
     "Holds what an earlier Kestry run wrote here. Make the package replaces it: the files of "
     "that run this one does not write again are removed."},
    {7, OWN_RUN_WRITES_FOLDER_TEXT},
    {7, "Holds only empty folders, no files. Fine."},
    {7, "Holds only the log of an earlier run, which the next run adds to. Fine."},
}};

OutVerdict verdict(int number) {
  const auto& [slot, text] = OUT_VERDICT_TEXTS.at(static_cast<std::size_t>(number - 1));
  return OutVerdict{number, std::string(text), slot};
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

// Whether the path's last component is a name that reads as `name`, ASCII case ignored; a name
// that is not valid text never matches.
bool last_name_is(const fs::path& path, std::string_view name) {
  const auto last = last_component(path);
  if (!last) return false;
  const auto text = path_to_utf8(*last);
  return text && equals_ascii_case(*text, name);
}

fs::path trimmed_path(std::string_view text) { return path_from_utf8(trim_white_space(text)); }

// The texts of a path's components: "/" for the root, "." for a leading current folder, ".."
// and the names (invalid sequences replaced). Repeated and trailing separators and inner "."
// name nothing.
std::vector<std::string> component_texts(const fs::path& path) {
  std::vector<std::string> out;
  const std::string_view text = path.native();
  std::size_t at = 0;
  if (text.starts_with('/')) out.emplace_back("/");
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of('/', at);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view name = text.substr(start, end - start);
    at = end;
    if (name == "." && !out.empty()) continue;
    out.push_back(decode_utf8_lossy(name));
  }
  return out;
}

bool same_folder(const fs::path& a, const fs::path& b) { return compare_paths(a, b) == 0; }

// Whether `inner` is `outer` or lies below it, as written or as the file system resolves them
// (links, "..", a relative path), so that no spelling of a path leads a run into its export.
bool at_or_under(const fs::path& inner, const fs::path& outer) {
  if (outer.empty()) return false;
  if (path_starts_with(inner, outer)) return true;
  return path_starts_with(resolve_path(inner), resolve_path(outer));
}

bool resolves_to_same(const fs::path& a, const fs::path& b) {
  return same_folder(a, b) || same_folder(resolve_path(a), resolve_path(b));
}

bool name_holds_white_space(const fs::path& path) {
  const auto last = last_component(path);
  if (!last) return false;
  const auto text = path_to_utf8(*last);
  if (!text) return false;
  for (std::size_t at = 0; at < text->size();) {
    if (is_unicode_white_space(next_code_point(*text, at))) return true;
  }
  return false;
}

// A default candidate is free when nothing is there (or it cannot be examined) or it is an
// empty folder.
bool free_for_default(Job job, const fs::path& candidate) {
  std::error_code error;
  const fs::file_status status = fs::status(candidate, error);
  if (error || !fs::exists(status)) return true;
  if (!fs::is_directory(status) || folder_held_by_run(candidate)) return false;
  return folder_is_empty(candidate) || (job == Job::Prep && holds_only_check_only_run(candidate));
}

// The export the package in `out` was made from, unless it is `in`. A package whose record
// cannot be read is one no run replaces, which the package checks say.
std::optional<fs::path> export_unless_this(const fs::path& in, const fs::path& out) {
  if (in.empty()) return std::nullopt;
  auto origin = package_origin(out);
  if (!origin || is_export_of(*origin, in)) return std::nullopt;
  return std::move(origin->record.export_.absolute_path);
}

}  // namespace

FolderFields folder_fields(Settings& settings, Job job) {
  switch (job) {
    case Job::Prep:
      return {settings.prep.export_dir, settings.prep.out_dir, settings.prep.out_is_default};
    case Job::Ortho:
      return {settings.ortho.in_dir, settings.ortho.out_dir, settings.ortho.out_is_default};
    case Job::Combine:
      return {settings.combine.in_dir, settings.combine.out_dir, settings.combine.out_is_default};
    case Job::None:
      break;
  }
  std::abort();  // the home screen has no form
}

std::string_view default_folder_name(Job job) {
  switch (job) {
    case Job::Prep:
      return "Kestry-photos";
    case Job::Ortho:
      return "Kestry-ortho";
    case Job::Combine:
      return "Kestry-mesh";
    case Job::None:
      break;
  }
  return {};
}

std::string last_component_text(const fs::path& path) {
  const auto last = last_component(path);
  if (!last) return display_path(path);
  return display_path(*last);
}

std::string short_path_text(const fs::path& path) {
  const auto parts = component_texts(path);
  if (parts.empty()) return {};
  if (parts.size() == 1) return parts.front();
  const std::string& first = parts[parts.size() - 2];
  const std::string& second = parts.back();
  // The root already ends in the separator.
  return first == "/" ? first + second : first + "/" + second;
}

fs::path model_folder_of(Job job, const fs::path& path) {
  if (job != Job::Combine) return path;
  fs::path model = path;
  if (last_name_is(model, "data")) {
    const auto parent = lexical_parent(model);
    if (parent && last_name_is(*parent, "obj")) model = *parent;
  }
  if (last_name_is(model, "obj")) {
    if (const auto parent = lexical_parent(model)) return *parent;
  }
  return model;
}

bool holds_only_check_only_run(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator listing(folder, error);
  if (error) return false;
  bool manifest = false;
  bool journal = false;
  for (const auto& entry : listing) {
    const fs::path name = entry.path().filename();
    if (name == MANIFEST_FILE_NAME) {
      manifest = true;
    } else if (name == WRITE_JOURNAL_FILE_NAME) {
      journal = true;
    } else if (name != REPORT_HTML_FILE_NAME && name != RUN_LOG_FILE_NAME && name != "verify") {
      // A folder made ahead with nothing in it is no file a package would write over.
      std::error_code kind_error;
      if (!fs::is_directory(entry.symlink_status(kind_error)) || !holds_no_files(entry.path())) {
        return false;
      }
    }
  }
  // A check-only run killed before its manifest leaves only its check points, which its
  // journal names, as the run's own look at the folder finds.
  if (!manifest) {
    PrepOptions options;
    options.out_dir = folder;
    return journal && find_earlier_package(options, EarlierCheck::Sizes).has_value();
  }
  auto bytes = read_file_bytes_whole(folder / MANIFEST_FILE_NAME);
  if (!bytes) return false;
  auto read = read_manifest_json(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  return read && read->run_options.dry_run;
}

bool holds_replaceable_package(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(folder / MANIFEST_FILE_NAME, error))) return false;
  auto bytes = read_file_bytes_whole(folder / MANIFEST_FILE_NAME);
  if (!bytes) return false;
  auto read = read_manifest_json(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  // A finished run's manifest lists what it wrote; the record of a run killed before it wrote
  // its first file lists nothing yet, and its journal names what it wrote after that record.
  if (!read || read->run_options.dry_run ||
      (read->sha256_of_every_file_written.empty() && read->run_finished != false)) {
    return false;
  }
  PrepOptions options;
  options.out_dir = folder;
  return check_images_folder_replaceable(folder / "images").has_value() &&
         find_earlier_package(options, EarlierCheck::Sizes).has_value();
}

std::optional<PackageOrigin> package_origin(const fs::path& package) {
  auto bytes = read_file_bytes_whole(package / MANIFEST_FILE_NAME);
  if (!bytes) return std::nullopt;
  auto read = read_manifest_json(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!read) return std::nullopt;
  return PackageOrigin{package, std::move(*read)};
}

bool is_export_of(const PackageOrigin& origin, const fs::path& folder_in) {
  if (folder_in.empty()) return false;
  return !another_scan_of(origin.record, folder_in, read_export_identity(folder_in));
}

std::optional<fs::path> other_export_of_package(std::string_view folder_in,
                                                std::string_view folder_out) {
  const fs::path in = trimmed_path(folder_in);
  const fs::path out = trimmed_path(folder_out);
  if (in.empty() || out.empty() || !holds_replaceable_package(out)) return std::nullopt;
  return export_unless_this(in, out);
}

std::string other_export_package_text(const fs::path& other_export,
                                      bool unfinished,
                                      std::string_view folder_in) {
  // Named at the very path of the folder in, that export is another scan than the one there now
  // (the next day's copied to the same place): said, as the path alone would read as this one.
  const fs::path in = trimmed_path(folder_in);
  const std::string named =
      !in.empty() && compare_paths(absolute_lexically(in), absolute_lexically(other_export)) == 0
          ? fmt::format("{}, another scan than the one there now", display_path(other_export))
          : display_path(other_export);
  if (unfinished) {
    return fmt::format(
        "Holds the files of a run that did not finish, which read another export, {}. Make the "
        "package would replace them with this export's package: tick the box below to let it, "
        "or pick another folder out.",
        named);
  }
  return fmt::format(
      "Holds the package Kestry made from another export, {}. Make the package would replace it "
      "with this export's package and remove the files of that package it does not write again: "
      "tick the box below to let it, or pick another folder out.",
      named);
}

std::optional<std::string> folder_held_by_run(const fs::path& folder) {
  const std::optional<LockHolder> holder = folder_lock_holder(folder);
  if (!holder) return std::nullopt;
  if (holder->pid <= 0) return std::string(RUN_HOLDS_FOLDER_TEXT);
  if (!holder->kestry) {
    return fmt::format(
        "{}{}) that is not a Kestry run holds a lock on this folder. {}, or pick another folder.",
        OTHER_PROCESS_HOLDS,
        holder->pid,
        lock_holder_advice(*holder, "Wait for it to let go of it"));
  }
  // A stopped run writes nothing until it goes on: the line says it is stopped, and the
  // advice how to end it.
  return fmt::format("{}{}) {}. {}, or pick another folder.",
                     KESTRY_RUN_HOLDS,
                     holder->pid,
                     holder->stopped ? "holds this folder, stopped part-way"
                                     : "is writing into this folder right now",
                     lock_holder_advice(*holder, "Wait for it to end"));
}

bool is_held_folder_text(std::string_view text) {
  return text == RUN_HOLDS_FOLDER_TEXT || text.starts_with(OTHER_PROCESS_HOLDS) ||
         text.starts_with(KESTRY_RUN_HOLDS);
}

std::optional<std::string> folder_out_not_writable(const fs::path& folder) {
  std::error_code error;
  const fs::file_status status = fs::status(folder, error);
  if (!error && fs::is_directory(status)) {
    if (::access(folder.c_str(), W_OK | X_OK) == 0) return std::nullopt;
    // No permission mends a read-only mount.
    if (errno == EROFS) return std::string(OUT_ON_READ_ONLY_DISK_TEXT);
    return std::string(OUT_NOT_WRITABLE_TEXT);
  }
  if (!names_nothing(error) && (error || fs::exists(status))) return std::nullopt;
  // Not there yet: the run makes it, and every folder on the way, in the nearest one that is.
  for (auto above = lexical_parent(folder); above; above = lexical_parent(*above)) {
    const fs::file_status there = fs::status(*above, error);
    if (names_nothing(error)) continue;
    if (error || !fs::is_directory(there) || ::access(above->c_str(), W_OK | X_OK) == 0) {
      return std::nullopt;
    }
    if (errno == EROFS) {
      return fmt::format(
          "Kestry cannot make this folder: {} is on a disk mounted read-only. Mount the disk "
          "read-write, or pick a folder out on a disk that may be written.",
          display_path(*above));
    }
    return fmt::format(
        "Kestry cannot make this folder: the system would not let it write into {}. Pick a "
        "folder out in a place you may write to.",
        display_path(*above));
  }
  return std::nullopt;
}

bool folder_is_empty(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return false;
  return it == fs::directory_iterator();
}

bool holds_no_files(const fs::path& folder, bool but_run_log) {
  // Deep enough for any folder a user makes by hand; a tree deeper or larger than this is
  // taken to hold something.
  constexpr int DEPTH_LIMIT = 8;
  constexpr int ENTRY_LIMIT = 1000;
  std::error_code error;
  fs::recursive_directory_iterator listing(folder, error);
  if (error) return false;
  int entries = 0;
  for (; listing != fs::recursive_directory_iterator(); listing.increment(error)) {
    if (error || ++entries > ENTRY_LIMIT || listing.depth() >= DEPTH_LIMIT) return false;
    const fs::file_status status = listing->symlink_status(error);
    if (error) return false;
    // The log of a run stopped before it wrote anything: the next run adds to it.
    if (but_run_log && listing.depth() == 0 && fs::is_regular_file(status) &&
        listing->path().filename() == RUN_LOG_FILE_NAME) {
      continue;
    }
    // A link is something of someone's, even to a folder.
    if (!fs::is_directory(status)) return false;
  }
  return !error;
}

std::optional<std::string> default_output_folder(Job job, std::string_view folder_in) {
  const std::string_view trimmed = trim_white_space(folder_in);
  if (trimmed.empty()) return std::nullopt;
  const fs::path model = model_folder_of(job, path_from_utf8(trimmed));
  const fs::path base = lexical_parent(model).value_or(model);
  const std::string name(default_folder_name(job));
  const fs::path plain = base / name;
  if (free_for_default(job, plain)) return plain.native();
  for (int number = FIRST_NUMBERED; number <= LAST_NUMBERED; ++number) {
    const fs::path numbered = base / (name + "-" + std::to_string(number));
    if (free_for_default(job, numbered)) return numbered.native();
  }
  return plain.native();
}

OutVerdict screen_out_verdict(Job job, std::string_view folder_in, std::string_view folder_out) {
  const fs::path in = trimmed_path(folder_in);
  const fs::path out = trimmed_path(folder_out);
  if (out.empty()) return verdict(1);
  if (!in.empty() && at_or_under(out, in)) return verdict(2);
  if (job == Job::Combine && name_holds_white_space(out)) return verdict(3);
  std::error_code error;
  const fs::file_status status = fs::status(out, error);
  if (error || !fs::exists(status)) {
    if (auto denied = folder_out_not_writable(out)) return OutVerdict{16, std::move(*denied), 2};
    return verdict(4);
  }
  if (!fs::is_directory(status)) return verdict(5);
  if (auto held = folder_held_by_run(out)) return OutVerdict{9, std::move(*held), 2};
  if (auto denied = folder_out_not_writable(out)) return OutVerdict{15, std::move(*denied), 2};
  if (folder_is_empty(out)) return verdict(6);
  if (holds_no_files(out)) return verdict(13);
  if (holds_no_files(out, true)) return verdict(14);
  if (job != Job::Prep) return verdict(7);
  if (holds_only_check_only_run(out)) return verdict(10);
  if (!holds_replaceable_package(out)) return verdict(8);
  if (auto origin = package_origin(out); origin && !in.empty() && !is_export_of(*origin, in)) {
    return OutVerdict{
        17,
        other_export_package_text(
            origin->record.export_.absolute_path, origin->record.run_finished == false, folder_in),
        2,
        std::move(origin->record.export_.absolute_path)};
  }
  return verdict(REPLACED_PACKAGE_VERDICT);
}

std::optional<std::string> output_folder_verdict(Job job,
                                                 std::string_view folder_in,
                                                 std::string_view folder_out) {
  const fs::path in = trimmed_path(folder_in);
  const fs::path out = trimmed_path(folder_out);
  if (out.empty()) return std::nullopt;
  const bool same = resolves_to_same(out, in);
  // Prep meets the same folder below: an export is never empty, so it is refused as a folder
  // with files. The other jobs would write into their export, which no job may.
  if (at_or_under(out, in) && (!same || job != Job::Prep)) return std::string(verdict(2).text);
  if (same && job == Job::Prep) return std::string(verdict(8).text);
  if (auto held = folder_held_by_run(out)) return held;
  if (auto denied = folder_out_not_writable(out)) return denied;
  if (job != Job::Prep) return std::nullopt;
  std::error_code error;
  const fs::file_status status = fs::status(out, error);
  if (error || !fs::exists(status)) return std::nullopt;
  if (fs::is_directory(status) && !holds_no_files(out, true) && !holds_only_check_only_run(out) &&
      !holds_replaceable_package(out)) {
    return std::string(verdict(8).text);
  }
  return std::nullopt;
}

std::string default_out_key_of(Job job, std::string_view folder_in) {
  std::string key(job_key(job));
  key += '\x01';
  key += trim_white_space(folder_in);
  return key;
}

std::string check_key_of(Job job, std::string_view folder_in, std::string_view folder_out) {
  std::string key = default_out_key_of(job, folder_in);
  key += '\x01';
  key += trim_white_space(folder_out);
  return key;
}

}  // namespace kestry
