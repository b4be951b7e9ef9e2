#include "verify/leftover_files.h"

#include "base/desktop_files.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "base/word_list.h"
#include "base/write_journal.h"
#include "emit/carrier_check.h"
#include "verify/implied_files.h"

#include <algorithm>
#include <functional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view REBUILD = "delete it, or rebuild the package into an empty --out";

// A path as the list of written files spells its entries, so two spellings of one file match.
std::string key_of(const fs::path& relative) { return display_path(relative.lexically_normal()); }

// The paths, relative to the package, that the run is known to have written.
struct RunFiles {
  std::set<std::string, std::less<>> files;
  // Folders whose frame masks of these cameras a manifest from before the list vouches for.
  std::vector<std::string> frame_mask_folders;
  std::vector<std::string> cameras;
  bool shells = false;

  [[nodiscard]] bool holds(const fs::path& relative) const {
    if (files.contains(key_of(relative))) return true;
    const std::string name = display_path(relative.filename());
    const auto of_a_camera = [&] {
      return std::any_of(cameras.begin(), cameras.end(), [&](const std::string& camera) {
        return name.starts_with(camera + "_");
      });
    };
    const std::string folder = key_of(relative.parent_path());
    if (relative.extension() != ".png" || !of_a_camera()) return false;
    if (std::find(frame_mask_folders.begin(), frame_mask_folders.end(), folder) !=
        frame_mask_folders.end()) {
      return true;
    }
    return shells && folder == "masks" && name.ends_with("_shell.png");
  }
};

RunFiles run_files(const fs::path& package,
                   const Manifest& manifest,
                   const std::vector<fs::path>* written) {
  RunFiles run;
  for (const CarrierRecord& record : manifest.carriers) {
    for (const fs::path& file : record.files) run.files.insert(key_of(file));
  }
  for (const ImpliedFile& file : files_the_manifest_implies(manifest)) {
    if (!file.files_in_folder) {
      run.files.insert(key_of(file.path));
    } else if (written == nullptr && manifest.sha256_of_every_file_written.empty()) {
      run.frame_mask_folders.push_back(key_of(file.path));
    }
  }
  if (written != nullptr) {
    for (const fs::path& file : *written) {
      run.files.insert(key_of(file.lexically_relative(package)));
    }
  } else {
    for (const WrittenFile& file : manifest.sha256_of_every_file_written) {
      run.files.insert(key_of(file.path));
    }
    // A run that did not finish named each file in its journal before it put it in place, those
    // it was killed before recording too: they are that run's, which the unfinished manifest's
    // own failure speaks for (running it again replaces them), not an earlier run's leftovers.
    // Only that run's journal speaks for it: one whose id is not the record's names nothing.
    if (manifest.run_finished == false && !manifest.journal_id.empty()) {
      if (auto journaled = read_write_journal(package);
          journaled &&
          (journaled->id == manifest.journal_id || journaled->follows == manifest.journal_id)) {
        for (const fs::path& file : journaled->paths) run.files.insert(key_of(file));
      }
    }
  }
  if (manifest.masks && written == nullptr && manifest.sha256_of_every_file_written.empty()) {
    for (const MaskCameraRecord& camera : manifest.masks->cameras) {
      run.cameras.push_back(camera.camera);
    }
    run.shells = manifest.masks->policy == "static";
  }
  return run;
}

// A run removes every temporary file of ours it finds in the folder it holds, whatever
// process now has the number in its name, so running again clears it; a folder or a link by
// such a name it never removes, and only the user can. `from_run`: the run that met it is the
// one to run again; a re-check's package is whole without it, so deleting it is the way on.
std::string temp_file_text(const std::string& shown,
                           const TempFileName& temp,
                           const fs::file_status& status,
                           bool locked,
                           bool from_run) {
  if (fs::is_directory(status) || fs::is_symlink(status)) {
    return fmt::format(
        "{}: a {} named like a temporary file of a Kestry write, which it is not: a run removes "
        "only plain files by such a name, so this {} stays, and every run into this folder "
        "fails on it. Delete it",
        shown,
        fs::is_directory(status) ? "folder" : "link",
        fs::is_directory(status) ? "folder" : "link");
  }
  // Without locks a run cannot tell a dead run's file from a live one's on another machine, so
  // it removes none: running again would meet the same file.
  return fmt::format(
      "{}: a temporary file left by a Kestry run (process {}) that was interrupted while it "
      "wrote {}: it is no file of the package, and it may be cut short. {}",
      shown,
      temp.pid,
      quote_text(temp.target),
      !locked ? "This folder's file system offers no locks, so no Kestry run can tell whether the "
                "run that writes it still runs on another machine, and none removes it: once no "
                "Kestry run writes into this folder, delete it by hand"
      : from_run ? "Delete it, or run the same kestry prep again into this folder"
                 : "Delete it and re-check");
}

// A file beside the carriers that the run did not write: an earlier run's, or the user's own
// (notes, a project file of the photogrammetry tool). The run recorded every file it wrote, so
// the package is whole without it: moving it out is all it takes, and nothing needs making again.
// `folder` is where it must leave: "packages/" or "the package folder".
std::string carrier_text(const std::string& shown, std::string_view folder) {
  return fmt::format(
      "{}: the package holds this file and the manifest records no carrier file by that name, "
      "so nothing in the package says which run wrote it or that its numbers are this export's, "
      "and a photogrammetry tool given {} may take it for this package's. Whether an earlier run "
      "into this folder left it or it is a file of your own, the package is whole without it: "
      "move it out of {} (or delete it) and re-check; nothing needs to be made again",
      shown,
      folder,
      folder);
}

// Many such files below packages/ share one explanation, given once after their names, so
// that thousands of them make one readable line rather than the explanation thousands of times.
std::string carriers_text(const std::vector<fs::path>& files) {
  constexpr std::size_t NAMED = 12;
  std::string named;
  for (std::size_t i = 0; i < files.size() && i < NAMED; ++i) {
    named += (i == 0 ? "" : i + 1 == files.size() ? " and " : ", ") + display_path(files[i]);
  }
  if (files.size() > NAMED) named += fmt::format(" and {} more", files.size() - NAMED);
  return fmt::format(
      "{}: the package holds these {} files below packages/ and the manifest records no carrier "
      "file by their names, so nothing in the package says which run wrote them or that their "
      "numbers are this export's, and a photogrammetry tool given packages/ may take them for "
      "this package's. Whether an earlier run into this folder left them or they are files of "
      "your own, the package is whole without them: move them out of packages/ (or delete "
      "them) and re-check; nothing needs to be made again",
      named,
      files.size());
}

// Why the run wrote no mask by this name.
std::string mask_text(const std::string& shown,
                      const fs::path& relative,
                      const Manifest& manifest) {
  std::string made;
  if (manifest.run_options.dry_run) {
    made = "was a dry run, which writes no masks";
  } else if (!manifest.masks) {
    made = manifest.run_options.masks == "none" ? "made no masks (--masks none)"
                                                : "made no masks: the manifest records none";
  } else {
    const MaskSection& section = *manifest.masks;
    std::vector<std::string> cameras;
    for (const MaskCameraRecord& camera : section.cameras) cameras.push_back(camera.camera);
    const std::string name = display_path(relative.filename());
    const std::string camera = name.substr(0, name.find('_'));
    const bool camera_named =
        camera.size() >= 2 && camera.size() < name.size() && camera[0] == 'C' &&
        std::all_of(camera.begin() + 1, camera.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (camera_named && std::find(cameras.begin(), cameras.end(), camera) == cameras.end()) {
      made = cameras.empty() ? fmt::format("made {} masks for no camera", section.policy)
                             : fmt::format("made {} masks for {} and none for {}",
                                           section.policy,
                                           word_list(cameras),
                                           camera);
    } else {
      made = fmt::format("made {} masks and wrote no mask by this name", section.policy);
    }
  }
  return fmt::format(
      "{}: the run that wrote this package {}, so this file is left over from an earlier run "
      "into this folder, and a photogrammetry tool given masks/ would apply it to photos it was "
      "not made for; {}",
      shown,
      made,
      REBUILD);
}

std::string surface_text(const std::string& shown, const fs::path& relative) {
  std::string extension = relative.extension().string();
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const bool cloud = extension == ".las" || extension == ".laz";
  return fmt::format(
      "{}: the run that wrote this package wrote no file by this name into surface/, so it is "
      "left over from an earlier run into this folder{}; {}",
      shown,
      cloud ? ", and a tool that loads the LiDAR cloud from surface/ may take it for the run's"
            : "",
      REBUILD);
}

std::string verify_text(const std::string& shown) {
  return fmt::format(
      "{}: the run that wrote this package wrote no file by this name into verify/, so nothing "
      "in the package vouches for it: it is left over from an earlier run into this folder; {}",
      shown,
      REBUILD);
}

// A photo below images/, where the run puts its photos directly and none deeper.
std::string nested_photo_text(const std::string& shown) {
  return fmt::format(
      "{}: the run that wrote this package put its photos directly into images/ and none into "
      "a folder below it, so nothing in the package vouches for this one, and a tool told to "
      "add images/ with its sub-folders would take it for a photo of this package; move it out "
      "of images/, or rebuild the package into an empty --out",
      shown);
}

// A link below images/ that leads to a folder: a tool given images/ with its sub-folders follows
// it, and loads the photos there (untagged ones, another package's) as this package's, or,
// led back to images/ or above it, goes round in a loop.
std::string folder_link_text(const std::string& shown, const fs::path& target) {
  return fmt::format(
      "{}: a link to the folder {}, and a run puts no folder and no link into images/: a tool "
      "given images/ with its sub-folders follows it and loads the photos it finds there as this "
      "package's (or, led back to images/ or above it, goes round in a loop). Delete the link "
      "(the folder it leads to stays as it is), or rebuild the package into an empty --out",
      shown,
      quote_text(display_path(target)));
}

bool is_photo_name(const fs::path& relative) {
  std::string extension = relative.extension().string();
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension == ".jpg" || extension == ".jpeg";
}

std::string unlisted_text(const std::string& shown, std::error_code error) {
  return fmt::format(
      "{}/: the folder cannot be listed: {}, so whether it holds files the run did not write "
      "cannot be told; give the package's folders back their permissions",
      shown,
      os_error_text(error));
}

struct Found {
  fs::path relative;
  std::string failure;
};

// Every entry below `folder`, at every depth, other than a folder and the files desktops put
// into every folder they show (but a "._" file named like a photo below images/, which a tool
// would load as one). Links are not followed, so a link to a folder (or a loop of them) is one
// entry and is not descended into.
void walk(const fs::path& package,
          const fs::path& folder,
          const std::function<void(const fs::path& relative)>& visit,
          std::vector<Found>& found) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(package / folder, ec);
  if (!fs::is_directory(status)) return;
  fs::recursive_directory_iterator it(package / folder, ec);
  const auto unlisted = [&](const fs::path& at, std::error_code error) {
    found.push_back({at, unlisted_text(display_path(at), error)});
  };
  if (ec) return unlisted(folder, ec);
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return unlisted(folder, ec);
    std::error_code entry_ec;
    const fs::file_status entry = it->symlink_status(entry_ec);
    if (fs::is_directory(entry)) continue;
    const fs::path relative = it->path().lexically_relative(package);
    const std::string name = relative.filename().native();
    if (is_desktop_file(name) && !(folder == "images" && is_photo_named_apple_double(name))) {
      continue;
    }
    visit(relative);
  }
  if (ec) unlisted(folder, ec);
}

}  // namespace

std::vector<std::string> leftover_failures(const fs::path& package,
                                           const Manifest& manifest,
                                           const std::vector<fs::path>* written,
                                           bool locked) {
  const RunFiles run = run_files(package, manifest, written);
  // The files a run still under way has written are given only by that run.
  const bool from_run = written != nullptr;
  std::vector<Found> found;
  const auto temp_file = [&](const fs::path& relative) {
    const std::string name = relative.filename().native();
    const auto temp = parse_temp_file_name(name);
    if (!temp) return false;
    std::error_code status_ec;
    const fs::file_status status = fs::symlink_status(package / relative, status_ec);
    found.push_back(
        {relative, temp_file_text(display_path(relative), *temp, status, locked, from_run)});
    return true;
  };

  // The root: the two carriers it holds, and temporary files.
  std::error_code ec;
  for (fs::directory_iterator it(package, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path relative = it->path().filename();
    if (temp_file(relative)) continue;
    if (relative != "frames.csv" && relative != "footprints.kml") continue;
    std::error_code status_ec;
    if (it->is_regular_file(status_ec) && !run.files.contains(key_of(relative))) {
      found.push_back({relative, carrier_text(display_path(relative), "the package folder")});
    }
  }
  if (ec) found.push_back({".", unlisted_text(".", ec)});

  std::vector<fs::path> carriers;
  walk(
      package,
      "packages",
      [&](const fs::path& relative) {
        if (temp_file(relative) || run.files.contains(key_of(relative))) return;
        // A carrier file reached through a link counts as one; a link to nothing holds none.
        std::error_code status_ec;
        if (!fs::is_regular_file(package / relative, status_ec)) return;
        carriers.push_back(relative);
      },
      found);
  if (carriers.size() == 1) {
    found.push_back({carriers.front(), carrier_text(display_path(carriers.front()), "packages/")});
  } else if (!carriers.empty()) {
    std::stable_sort(carriers.begin(), carriers.end(), PathLess{});
    found.push_back({carriers.front(), carriers_text(carriers)});
  }
  const auto folder_of_the_run = [&](std::string_view folder, auto text) {
    walk(
        package,
        folder,
        [&](const fs::path& relative) {
          if (temp_file(relative) || run.holds(relative)) return;
          found.push_back({relative, text(display_path(relative), relative)});
        },
        found);
  };
  folder_of_the_run("masks", [&](const std::string& shown, const fs::path& relative) {
    return mask_text(shown, relative, manifest);
  });
  folder_of_the_run("surface", surface_text);
  folder_of_the_run("verify",
                    [](const std::string& shown, const fs::path&) { return verify_text(shown); });
  std::vector<fs::path> nested_apple_doubles;
  // The photos directly in images/ are held to the manifest's image records by the image
  // checks; a "._" file named like a photo is a desktop's file that a tool would still load,
  // and a link to a folder at any depth leads a tool to photos no record vouches for.
  walk(
      package,
      "images",
      [&](const fs::path& relative) {
        if (temp_file(relative)) return;
        const std::string shown = display_path(relative);
        std::error_code link_ec;
        if (fs::is_symlink(fs::symlink_status(package / relative, link_ec)) &&
            fs::is_directory(fs::status(package / relative, link_ec))) {
          found.push_back(
              {relative, folder_link_text(shown, fs::read_symlink(package / relative, link_ec))});
          return;
        }
        if (relative.parent_path() == "images") return;
        if (is_photo_named_apple_double(relative.filename().native())) {
          nested_apple_doubles.push_back(relative);
        } else if (is_photo_name(relative)) {
          found.push_back({relative, nested_photo_text(shown)});
        }
      },
      found);

  // Those in folders below images/ are told once, as the image checks tell those in images/.
  if (!nested_apple_doubles.empty()) {
    std::stable_sort(nested_apple_doubles.begin(), nested_apple_doubles.end(), PathLess{});
    const fs::path& first = nested_apple_doubles.front();
    found.push_back({first,
                     apple_double_photos_text(
                         nested_apple_doubles.size(), display_path(first), package / "images")});
  }
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return PathLess{}(a.relative, b.relative);
  });
  CarrierCheck check;
  for (Found& f : found) push_failure(check, std::move(f.failure));
  finish_check(check);
  return std::move(check.failures);
}

}  // namespace kestry
