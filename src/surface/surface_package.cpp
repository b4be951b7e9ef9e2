#include "surface/surface_package.h"

#include "base/number_text.h"
#include "base/platform.h"
#include "base/utf8.h"

#include <cmath>
#include <cstdint>
#include <system_error>

#include <fmt/format.h>

namespace kestry {

namespace {

namespace fs = std::filesystem;

ToolError io_error(const fs::path& path, std::error_code error) {
  return ToolError{ToolError::Io{path, error}};
}

// v taken to `scale` steps (halves away from zero) and back, as confidence.csv shows it.
std::string rounded_text(double v, double scale) {
  return format_float_text(std::round(v * scale) / scale);
}

// The cloud placed at `target`. Linked: an existing hard link to the cloud is kept as it is;
// anything else there is replaced by a new hard link or, failing that, a copy. Own: the package's
// own file, a clone or a copy, replaces whatever is there, an earlier link included.
Result<Placement> place_cloud(const fs::path& cloud, const fs::path& target, bool own_cloud) {
  // Only a regular file is placed: a FIFO or a device under the cloud's name would be linked
  // into the package as it is, or copied without end. A cloud that went away since the surface
  // read it (the export's disk pulled, its folder moved) is named, where it was: the package's
  // own file is no part of that failure.
  if (auto opened = open_input_file(cloud); !opened) {
    return std::unexpected(io_error(cloud, opened.error()));
  }
  std::error_code ec;
  const bool exists = fs::exists(fs::symlink_status(target, ec));
  if (exists) {
    // The target may be the export's own cloud (a package written into the export, or an
    // earlier link): removing it first would destroy the only copy. A copy is renamed over the
    // target's name, never written through it, so only the export's own name is kept.
    const auto same = is_same_file(cloud, target);
    if (same && *same &&
        (!own_cloud || fs::weakly_canonical(cloud, ec) == fs::weakly_canonical(target, ec))) {
      return Placement::HardLink;
    }
  }
  const auto placed = own_cloud ? clone_or_copy(cloud, target) : hard_link_or_copy(cloud, target);
  if (!placed) {
    // The cloud may go while it is linked or copied: then it is what failed, not the target.
    if (auto still = open_input_file(cloud); !still) {
      return std::unexpected(io_error(cloud, still.error()));
    }
    return std::unexpected(io_error(target, placed.error()));
  }
  return *placed;
}

}  // namespace

Result<void> write_file_at(const fs::path& path, std::span<const char> bytes) {
  // Stored whole or not at all: on a full disk the earlier file stays, never a cut one.
  const std::span<const std::uint8_t> raw(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                          bytes.size());
  if (const std::error_code error = write_file_atomic(path, raw)) {
    return std::unexpected(io_error(path, error));
  }
  return {};
}

std::string confidence_csv_text(const std::vector<ConfidenceBand>& bands) {
  std::string out =
      "band,min_distance_m,max_distance_m,ground_cells_0p5m,ground_points,ground_points_per_m2,"
      "cells_2cm_filled,cells_2cm_total,fill_fraction\n";
  for (std::size_t b = 0; b < bands.size(); ++b) {
    const ConfidenceBand& band = bands[b];
    out += fmt::format("{},{},{},{},{},{},{},{},{}\n",
                       format_uint(b),
                       format_float_text(band.min_distance_m),
                       format_float_text(band.max_distance_m),
                       format_uint(band.ground_cells_0p5m),
                       format_uint(band.ground_points),
                       rounded_text(band.ground_points_per_m2, 1e3),
                       format_uint(band.cells_2cm_filled),
                       format_uint(band.cells_2cm_total),
                       rounded_text(band.fill_fraction, 1e6));
  }
  return out;
}

Result<std::vector<fs::path>> write_surface_package(Surface& surface,
                                                    const fs::path& package_dir,
                                                    bool own_cloud) {
  const fs::path folder = package_dir / "surface";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(io_error(folder, ec));
  std::vector<fs::path> written;

  const fs::path trajectory = folder / "trajectory.txt";
  if (auto r = write_file_at(trajectory, surface.trajectory_text); !r) {
    return std::unexpected(r.error());
  }
  written.push_back(trajectory);

  const fs::path target = folder / surface.cloud_file_name;
  const auto placed = place_cloud(surface.cloud_path, target, own_cloud);
  if (!placed) return std::unexpected(placed.error());
  // An own cloud reaches the disk as it is placed. A linked one is the export's file, whose
  // bytes are already there: its entry here, and a copy made where no link could be, are forced
  // too before the manifest that vouches for them is written.
  if (!own_cloud) {
    if (*placed == Placement::Copy) {
      if (auto error = sync_file_data(target)) return std::unexpected(io_error(target, error));
    }
    if (auto error = sync_folder(folder)) return std::unexpected(io_error(folder, error));
  }
  surface.cloud_linked = *placed == Placement::HardLink;
  if (*placed == Placement::Copy && !own_cloud) {
    surface.notes.push_back(fmt::format(
        "the cloud was copied rather than hardlinked into {}: the package and the export are "
        "not on the same volume",
        display_path(folder)));
  }
  written.push_back(target);

  const fs::path confidence = folder / "confidence.csv";
  if (surface.package_mode) {
    if (auto r = write_file_at(confidence, confidence_csv_text(surface.bands)); !r) {
      return std::unexpected(r.error());
    }
    written.push_back(confidence);
  } else {
    // A table left by an earlier run with the ground model would describe another run.
    std::error_code removed;
    fs::remove(confidence, removed);
    if (removed) return std::unexpected(io_error(confidence, removed));
  }
  return written;
}

}  // namespace kestry
