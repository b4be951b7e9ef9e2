#include "run/run_folders.h"

#include "base/utf8.h"
#include "tag/images_stage.h"
#include "verify/package_written.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

std::error_code last_error() { return {errno, std::system_category()}; }

ToolError io_error(const fs::path& path, std::error_code error) {
  return ToolError{ToolError::Io{path, error}};
}

// The nearest folder up from `path` that is there and is no folder.
std::optional<fs::path> file_on_the_way(const fs::path& path) {
  for (auto at = lexical_parent(path); at && !at->empty(); at = lexical_parent(*at)) {
    struct stat info {};
    if (::stat(at->c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) return std::nullopt;
      return *at;
    }
  }
  return std::nullopt;
}

// Why a folder another holds is refused: `kestry` says it of a Kestry run (or of a holder the
// system does not name), `other` of a process that is not Kestry (its number and "{}" for the
// advice). Each has two places: the holder, and the advice.
std::string held_by(const fs::path& folder,
                    std::string_view kestry,
                    std::string_view other,
                    std::string_view wait_for_run) {
  const LockHolder holder = folder_lock_holder(folder).value_or(LockHolder{});
  if (holder.pid > 0 && !holder.kestry) {
    return fmt::format(fmt::runtime(other),
                       holder.pid,
                       lock_holder_advice(holder, "Wait for that process to let go of it"));
  }
  return fmt::format(fmt::runtime(kestry),
                     lock_holder_text(holder, true),
                     lock_holder_advice(holder, wait_for_run));
}

bool no_locks_here(std::error_code error) { return error == std::errc::no_lock_available; }

}  // namespace

Result<void> check_out_folder(const PrepOptions& options) {
  const fs::path& out = options.out_dir;
  struct stat info {};
  if (::stat(out.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) {
      return fail(ToolError::Refused{fmt::format(
          "--out {} is a file, not a folder: a package is a folder of files. Choose a folder for "
          "--out, or a name that is not taken yet",
          display_path(out))});
    }
  } else if (errno == ENOTDIR) {
    const std::optional<fs::path> file = file_on_the_way(out);
    return fail(ToolError::Refused{fmt::format(
        "--out {} lies below {}, which is a file, not a folder, so the output folder cannot be "
        "made there. Choose an output folder whose path leads through folders",
        display_path(out),
        file ? display_path(*file) : std::string("a file"))});
  }
  // The package's folders are written into, and images/ is replaced whole: an export there
  // would be written into, although --out itself lies outside it.
  const fs::path export_dir = resolve_path(options.export_dir);
  const fs::path out_dir = resolve_path(out);
  for (const std::string_view folder : PACKAGE_FOLDERS) {
    if (export_dir.empty() || out_dir.empty()) break;
    if (path_starts_with(export_dir, out_dir / folder)) {
      return fail(ToolError::Refused{fmt::format(
          "--out {} holds the export {} in its folder {}/, which a run writes into: Kestry never "
          "writes inside the export it reads. Choose an output folder that does not hold the "
          "export, or move the export out of {}",
          display_path(out),
          display_path(options.export_dir),
          folder,
          display_path(out / folder))});
    }
  }
  // Elsewhere in --out the run writes nothing into the export, but the package would hold the
  // export it was made from: deleting, moving or handing over the package takes the export
  // with it, and a later run into --out finds it in its way.
  if (!export_dir.empty() && !out_dir.empty() && export_dir != out_dir &&
      path_starts_with(export_dir, out_dir)) {
    return fail(ToolError::Refused{fmt::format(
        "--out {} holds the export {}: a package is written beside the export it is made from, "
        "never around it, so that deleting, moving or handing over the package leaves the export "
        "as it is. Choose an output folder that does not hold the export, or move the export out "
        "of {}",
        display_path(out),
        display_path(options.export_dir),
        display_path(out))});
  }
  // What images/ holds is held to the earlier manifest with the package's other folders
  // (find_earlier_package), once --out is locked.
  return {};
}

Result<HeldFolders> hold_run_folders(const PrepOptions& options, const LockFolder& lock) {
  HeldFolders held;
  const fs::path& given = options.out_dir;
  const fs::path out = resolve_path(given);
  for (fs::path at = out; !at.empty();) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(at, ec))) break;
    held.made.push_back(at);
    const auto parent = lexical_parent(at);
    if (!parent || *parent == at) break;
    at = *parent;
  }
  auto refuse = [&](std::string text) -> Result<HeldFolders> {
    remove_unused_folders(held);
    return fail(ToolError::Refused{std::move(text)});
  };
  // A disk mounted read-only takes no file from anyone: no permission mends that.
  const auto read_only = [&](std::string_view what, std::error_code error) {
    return refuse(fmt::format(
        "--out {} {}: {}. The disk that holds it is mounted read-only, so no user may write "
        "there. Mount it read-write, or choose an output folder on a disk that may be written",
        display_path(given),
        what,
        os_error_text(error)));
  };
  std::error_code ec;
  fs::create_directories(out, ec);
  if (ec == std::errc::read_only_file_system) return read_only("cannot be made", ec);
  if (ec) {
    return refuse(fmt::format(
        "--out {} cannot be made: {}. Choose an output folder in a place you may write to",
        display_path(given),
        os_error_text(ec)));
  }
  if (::access(out.c_str(), W_OK | X_OK) != 0) {
    const std::error_code error = last_error();
    if (error == std::errc::read_only_file_system) return read_only("may not be written", error);
    return refuse(fmt::format(
        "--out {} may not be written by this user: {}. Give write permission on it, or choose "
        "an output folder you may write to",
        display_path(given),
        os_error_text(error)));
  }
  auto locked = lock(out);
  if (locked) {
    held.out = std::move(*locked);
  } else if (is_held_elsewhere(locked.error())) {
    held.made.clear();  // the other run's now
    const std::string shown = display_path(given);
    return refuse(
        "--out " + shown +
        held_by(out,
                " is being written by {} right now, and two runs into one folder would leave one "
                "package made of both. {}, or choose another output folder",
                " is locked: a process ({}) holds a lock on it, and it is not a Kestry run; a run "
                "writes only into a folder that no other process holds. {}, or choose another "
                "output folder",
                "Wait for that run to end"));
  } else if (no_locks_here(locked.error())) {
    held.warnings.push_back(fmt::format(
        "--out {} could not be locked: its file system offers no locks, so another machine's run "
        "may be writing it, and this run removes no temporary file it finds there",
        display_path(given)));
  } else {
    held.warnings.push_back(fmt::format(
        "--out {} could not be locked ({}), so nothing keeps a second run from writing into it "
        "beside this one, and this run removes no temporary file it finds there",
        display_path(given),
        os_error_text(locked.error())));
  }
  // In place, the photos are rewritten through temporary files beside them: a second such run
  // of the same export would take the first's for its own leftovers. A dry run writes no photo:
  // it only looks whether the run it stands for would be refused, and lets go at once.
  if (options.images == ImagesMode::InPlace) {
    auto export_locked = lock(options.export_dir);
    if (export_locked) {
      if (!options.dry_run) held.export_folder = std::move(*export_locked);
    } else if (is_held_elsewhere(export_locked.error())) {
      return refuse(
          "--images in-place: the export " + display_path(options.export_dir) +
          held_by(options.export_dir,
                  " is being tagged in place by {} right now, and two runs rewriting the same "
                  "photos would break each other's writes. {}, or use --images copy",
                  " is locked: a process ({}) holds a lock on it, and it is not a Kestry run; "
                  "photos are tagged in place only in an export that no other process holds. {}, "
                  "or use --images copy",
                  "Wait for that run to end"));
    } else if (options.dry_run) {
      // Nothing of the export is written: an export that offers no lock is no matter here.
    } else if (no_locks_here(export_locked.error())) {
      held.warnings.push_back(fmt::format(
          "the export {} could not be locked: its file system offers no locks, so another "
          "machine's in-place run may be tagging it, and this run removes no temporary file it "
          "finds beside the photos",
          display_path(options.export_dir)));
    } else if (!names_nothing(export_locked.error())) {
      // An export that is not there is reported when it is read.
      held.warnings.push_back(fmt::format(
          "the export {} could not be locked ({}), so nothing keeps a second in-place run from "
          "tagging it beside this one, and this run removes no temporary file it finds beside "
          "the photos",
          display_path(options.export_dir),
          os_error_text(export_locked.error())));
    }
  }
  return held;
}

void remove_unused_folders(const HeldFolders& held) {
  // A folder that is not there was never made (the making stopped above it); one that is not
  // empty holds something of someone's.
  for (const fs::path& folder : held.made) {
    if (::rmdir(folder.c_str()) != 0 && errno != ENOENT) return;
  }
}

Result<std::uint64_t> remove_dead_temp_files(const HeldFolders& held, const fs::path& out) {
  // Unlocked, a temporary file may be another machine's run's, whatever its number says.
  if (!held.out.held()) return 0;
  std::vector<fs::path> dead;
  auto consider = [&](const fs::directory_entry& entry) -> Result<void> {
    if (!parse_temp_file_name(entry.path().filename().native())) return {};
    std::error_code ec;
    const fs::file_status status = entry.symlink_status(ec);
    if (ec) return std::unexpected(io_error(entry.path(), ec));
    if (fs::is_regular_file(status)) dead.push_back(entry.path());
    return {};
  };
  std::error_code ec;
  fs::directory_iterator root(out, ec);
  if (ec) return std::unexpected(io_error(out, ec));
  for (; root != fs::directory_iterator(); root.increment(ec)) {
    if (auto ok = consider(*root); !ok) return std::unexpected(std::move(ok.error()));
  }
  if (ec) return std::unexpected(io_error(out, ec));
  for (const std::string_view name : PACKAGE_FOLDERS) {
    const fs::path folder = out / name;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) continue;
    fs::recursive_directory_iterator below(folder, ec);
    if (ec) return std::unexpected(io_error(folder, ec));
    for (; below != fs::recursive_directory_iterator(); below.increment(ec)) {
      if (auto ok = consider(*below); !ok) return std::unexpected(std::move(ok.error()));
    }
    if (ec) return std::unexpected(io_error(folder, ec));
  }
  std::uint64_t removed = 0;
  for (const fs::path& path : dead) {
    if (::unlink(path.c_str()) == 0) {
      ++removed;
    } else if (errno != ENOENT) {
      return std::unexpected(io_error(path, last_error()));
    }
  }
  return removed;
}

std::optional<std::string> remove_dead_photo_temp_files(const HeldFolders& held,
                                                        const Project& project,
                                                        const LockFolder& lock) {
  std::optional<FolderLock> for_now;
  if (!held.export_folder.held()) {
    auto locked = lock(project.export_dir);
    if (!locked) return std::nullopt;
    for_now = std::move(*locked);
  }
  auto removed = remove_stale_photo_temp_files(project);
  if (!removed) {
    return fmt::format(
        "  warning: the export {} holds a temporary copy of a photo that an interrupted in-place "
        "run of Kestry left beside it, and it cannot be removed: {}. Delete the hidden files "
        "named .<photo>.kestry-<pid>-<n>.tmp beside the export's photos",
        display_path(project.export_dir),
        format_tool_error(removed.error()));
  }
  if (*removed == 0) return std::nullopt;
  return fmt::format(
      "  removed {} temporary file{} that an interrupted in-place run of Kestry had left beside "
      "the export's photos (hidden files named .<photo>.kestry-<pid>-<n>.tmp)",
      *removed,
      *removed == 1 ? "" : "s");
}

std::string dead_temp_files_line(std::uint64_t removed, const fs::path& out) {
  return fmt::format(
      "  removed {} temporary file{} that an interrupted run of Kestry had left in {} (hidden "
      "files named .<file>.kestry-<pid>-<n>.tmp)",
      removed,
      removed == 1 ? "" : "s",
      display_path(out));
}

}  // namespace kestry
