/*
 * Puts the masks of a finished design on disk as PNG files below the package's masks folder. Files
 * that carry this naming but are not in the design are deleted first, then the camera rasters are
 * written one after another, and the photo masks follow as a batch over all records. Camera
 * rasters are taken ready from the design, while ground masks are rendered only as they are
 * written. The first failure reported is returned, and files already written are not rolled back.
 */
#include "mask/mask_files.h"

#include "base/pool.h"
#include "mask/ground_masks.h"
#include "mask/mask_png.h"
#include "mask/rim_rays.h"

#include <cmath>
#include <set>
#include <string>

#include <fmt/format.h>

namespace kestry {

namespace {

namespace fs = std::filesystem;

// Has to match the prefixes that frame_key puts before the frame name, or stale photo masks would
// stay behind.
bool starts_with_camera_label(const std::string& name) {
  return name.starts_with("C1_") || name.starts_with("C2_");
}

bool ends_with_png(const std::string& name) { return name.size() > 4 && name.ends_with(".png"); }

// The names this program gives its camera masks.
bool is_camera_mask_name(const std::string& name) {
  for (const char* label : {"C1", "C2"}) {
    for (const char* kind : {"_shell.png", "_rim.png", "_rim88.png"}) {
      if (name == std::string(label) + kind) return true;
    }
  }
  return false;
}

// A path that is missing, or that is a directory, is left alone and counts as success.
Result<void> remove_file_or_link(const fs::path& path) {
  std::error_code ec;
  // The status is that of a link itself and not of its target, so a link is removed and the file
  // it points to stays.
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec || !(fs::is_regular_file(status) || fs::is_symlink(status))) return {};
  // remove returns false without an error when the file has already gone, which is not a failure
  // here.
  if (!fs::remove(path, ec) && ec) return fail(ToolError::Io{path, ec});
  return {};
}

// Removes from `folder` the files of our naming that are not in `keep`. `relative` is the
// folder's path relative to the package, as the design's file list writes it.
Result<void> clean_folder(const fs::path& package,
                          const fs::path& relative,
                          const std::vector<fs::path>& keep,
                          bool frame_masks) {
  std::set<std::string> keep_names;
  for (const fs::path& file : keep) {
    // Paths are compared as written, so "masks/ground/C1_a.png" counts for "masks/ground" and not
    // for "masks".
    if (file.parent_path() == relative) keep_names.insert(file.filename().string());
  }
  const fs::path folder = package / relative;
  std::error_code ec;
  // A missing folder has nothing to clean. A folder that is a symbolic link is not entered, so
  // nothing behind it is deleted.
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return {};
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(ToolError::Io{folder, ec});
  // Names are collected before anything is deleted, because it is unspecified whether a directory
  // iterator notices entries removed during the walk.
  std::vector<fs::path> candidates;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool ours = frame_masks ? starts_with_camera_label(name) && ends_with_png(name)
                                  : is_camera_mask_name(name);
    if (ours && !keep_names.contains(name)) candidates.push_back(it->path());
  }
  // A failed increment turns the iterator into the end iterator, so the loop simply stops and the
  // error shows only here. Nothing has been deleted by then.
  if (ec) return fail(ToolError::Io{folder, ec});
  for (const fs::path& path : candidates) {
    auto removed = remove_file_or_link(path);
    if (!removed) return removed;
  }
  return {};
}

Result<void> create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // An existing folder also makes create_directories return false, so the error code decides
  // instead.
  if (ec) return fail(ToolError::Io{folder, ec});
  return {};
}

}  // namespace

// In the mode without masks the file list is empty, so every file with our naming is removed from
// the three folders.
Result<void> remove_stale_mask_files(const Masks& masks, const fs::path& package) {
  const fs::path dir = "masks";
  auto done = clean_folder(package, dir, masks.files, false);
  if (!done) return done;
  done = clean_folder(package, dir / "ground", masks.files, true);
  if (!done) return done;
  return clean_folder(package, dir / "per-frame", masks.files, true);
}

Result<std::vector<fs::path>> write_masks(const Masks& masks,
                                          const fs::path& package,
                                          FrameProgress* progress) {
  std::vector<fs::path> written;
  // Runs before the mode is tested, so a run without masks still clears the results of an earlier
  // one.
  auto cleaned = remove_stale_mask_files(masks, package);
  if (!cleaned) return std::unexpected(std::move(cleaned.error()));
  if (masks.mode == MasksMode::None) return written;

  const fs::path dir = package / "masks";
  if (auto made = create_folder(dir); !made) return std::unexpected(std::move(made.error()));
  for (const CameraMask& cm : masks.cameras) {
    const std::string_view label = camera_label(cm.camera);
    // The raster pointers borrow from masks. The names must agree with mask_file_list, which the
    // clean-up relies on.
    std::vector<std::pair<fs::path, const MaskRaster*>> files;
    if (masks.mode == MasksMode::Static) {
      if (cm.shell) files.emplace_back(dir / fmt::format("{}_shell.png", label), &*cm.shell);
    } else {
      files.emplace_back(dir / fmt::format("{}_rim.png", label), &cm.rim);
      files.emplace_back(dir / fmt::format("{}_rim88.png", label), &cm.rim88);
    }
    for (const auto& [path, raster] : files) {
      auto done = write_mask_png(path, *raster);
      if (!done) return std::unexpected(std::move(done.error()));
      written.push_back(path);
    }
  }

  if (masks.mode == MasksMode::Ground) {
    const fs::path folder = dir / "ground";
    if (auto made = create_folder(folder); !made) return std::unexpected(std::move(made.error()));
    // The margin is the same for all frames, so its sine is taken once outside the parallel work.
    const double sin_margin = std::sin(masks.ground_margin_deg * MASK_DEG_TO_RAD);
    std::vector<fs::path> paths;
    // Paths are built beforehand so that index i joins record and path, and the returned order
    // does not depend on which worker finishes first.
    for (const GroundFrameMask& g : masks.ground) paths.push_back(folder / (g.key + ".png"));
    if (progress != nullptr) progress->begin("ground masks", masks.ground.size());
    auto done = parallel_map(masks.ground.size(), [&](std::size_t i) -> Result<void> {
      const GroundFrameMask& g = masks.ground[i];
      const CameraMask* camera = find_camera_mask(masks, g.camera);
      if (camera == nullptr) return {};
      // Each worker thread keeps its own raster between frames, so the buffer can be reused
      // without locking.
      thread_local MaskRaster raster;
      render_rim_cut(*camera, RayCut::AboveMargin, g.up, sin_margin, raster);
      auto png = write_mask_png(paths[i], raster);
      count_frame(progress);
      return png;
    });
    if (!done) return std::unexpected(std::move(done.error()));
    written.insert(written.end(), paths.begin(), paths.end());
  } else if (masks.mode == MasksMode::PerFrame) {
    const fs::path folder = dir / "per-frame";
    if (auto made = create_folder(folder); !made) return std::unexpected(std::move(made.error()));
    std::vector<const FrameMask*> records;
    std::vector<fs::path> paths;
    for (const FrameMask& f : masks.per_frame) {
      if (!has_per_frame_file(masks, f)) continue;
      // The two vectors grow together, because the job matches records and paths by position.
      // Skipped records leave no gap.
      records.push_back(&f);
      paths.push_back(folder / (f.key + ".png"));
    }
    auto done = per_frame_mask_job(records, paths, masks, progress);
    if (!done) return std::unexpected(std::move(done.error()));
    written.insert(written.end(), paths.begin(), paths.end());
  }
  return written;
}

}  // namespace kestry
