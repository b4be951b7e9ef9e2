#include "verify/roster.h"

#include "base/desktop_files.h"
#include "base/platform.h"
#include "base/pool.h"
#include "base/utf8.h"
#include "emit/contextcapture.h"
#include "emit/footprints.h"
#include "emit/frames_csv.h"
#include "emit/gis.h"
#include "emit/globalmapper.h"
#include "emit/metashape.h"
#include "emit/odm.h"
#include "emit/openmvg.h"
#include "emit/pix4d.h"
#include "emit/readback.h"
#include "emit/threedsurvey.h"
#include "emit/trajectory_readback.h"
#include "verify/package_paths.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace kestry {

namespace {

namespace fs = std::filesystem;

using Reread = Result<CarrierCheck> (*)(const ExpectedFrames&, const fs::path&);
using CameraReread = Result<CarrierCheck> (*)(const ExpectedFrames&, const fs::path&, CameraId);
using CameraPairReread = Result<CarrierCheck> (*)(const ExpectedFrames&,
                                                  const fs::path& file,
                                                  const fs::path& twin,
                                                  CameraId);

// A file of the package read by one re-reader.
struct FileEntry {
  std::string_view label;
  std::string_view path;  // under the package folder
  Reread reread;
};

// A file per camera; "{}" in `path` (and `twin`) is "C1" or "C2" (in a name suffix, "c1" or
// "c2"). A file with a twin is read together with it, and only when both are files. Its check
// is labelled with the file's own path below packages/ (own_label).
struct CameraEntry {
  std::string_view path;
  CameraReread reread = nullptr;
  std::string_view twin = {};
  CameraPairReread pair_reread = nullptr;
};

// The roster, in order: per camera (C1, then C2) the metashape cameras CSV, its msframe twin
// and the calibration; contextcapture/blocks.xml; the pix4d position files, then the first C1
// and the first C2 camera file; openmvg/sfm_data.json; odm/cameras.json; odm/geo.txt;
// globalmapper/image_positions.csv; 3dsurvey/telemetry.csv; gis/geodetic.csv;
// gis/cameras.kml; footprints.kml; frames.csv; surface/trajectory.txt. A re-reader joins it
// with one entry at its place in one of the tables below.

// Per camera (C1, then C2), each camera's entries in order, under the package folder.
constexpr std::array<CameraEntry, 3> METASHAPE_FILES{{
    {"packages/metashape/cameras_{}.csv", reread_metashape_cameras},
    {"packages/metashape/cameras_{}_msframe.csv",
     nullptr,
     "packages/metashape/cameras_{}.csv",
     reread_metashape_msframe},
    {"packages/metashape/calib_{}.xml", reread_metashape_calib},
}};

// Before the pix4d folder.
constexpr std::array<FileEntry, 1> BEFORE_PIX4D{{
    {"contextcapture/blocks.xml",
     "packages/contextcapture/blocks.xml",
     reread_contextcapture_blocks},
}};

// In packages/pix4d, per camera: the first file in path order whose lower-cased name ends
// with `path` ("_{}.cam").
constexpr std::array<CameraEntry, 1> PIX4D_CAMERA_FILES{{
    {"_{}.cam", reread_pix4d_cam},
}};

// After the pix4d folder.
constexpr std::array<FileEntry, 10> AFTER_PIX4D{{
    {"openmvg/sfm_data.json", "packages/openmvg/sfm_data.json", reread_openmvg_sfm_data},
    {"odm/cameras.json", "packages/odm/cameras.json", reread_odm_cameras},
    {"odm/geo.txt", "packages/odm/geo.txt", reread_odm_geo},
    {"globalmapper/image_positions.csv",
     "packages/globalmapper/image_positions.csv",
     reread_globalmapper_positions},
    {"3dsurvey/telemetry.csv", "packages/3dsurvey/telemetry.csv", reread_3dsurvey_telemetry},
    {"gis/geodetic.csv", "packages/gis/geodetic.csv", reread_gis_geodetic},
    {"gis/cameras.kml", "packages/gis/cameras.kml", reread_gis_cameras_kml},
    {"footprints.kml", "footprints.kml", reread_footprints_kml},
    {"frames.csv", "frames.csv", reread_frames_csv},
    {"surface/trajectory.txt", "surface/trajectory.txt", reread_trajectory_txt},
}};

// Following links, a path that exists and is not a folder.
bool is_file(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  return !ec && fs::exists(status) && !fs::is_directory(status);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The label of a file of one camera, or of one of several files of a family: its own path
// below packages/ ("metashape/cameras_C2.csv", "pix4d/ZO7_1234_C1.cam"), so that a failure
// names the file it is about rather than its family.
std::string own_label(const fs::path& package, const fs::path& path) {
  return display_path(path.lexically_relative(package / "packages"));
}

// The check just added is about the file `path`, and says so.
void label_last(std::vector<CarrierCheck>& checks, const fs::path& package, const fs::path& path) {
  checks.back().carrier = own_label(package, path);
}

// True after adding the failing check of a file that a link carries out of the package; such a
// file is not read, so nothing outside the package is ever quoted in a failure.
bool refused_link_out(std::vector<CarrierCheck>& checks,
                      std::string_view label,
                      const fs::path& package,
                      const fs::path& path) {
  auto out = link_out_of_package(package, path);
  if (!out) return false;
  CarrierCheck check;
  check.carrier = std::string(label);
  check.files = {path};
  check.failures.push_back(std::move(*out));
  check.led_out = true;
  checks.push_back(std::move(check));
  return true;
}

void read_back(std::vector<CarrierCheck>& checks,
               const ExpectedFrames& expected,
               const fs::path& package,
               const FileEntry& entry) {
  const fs::path path = package / entry.path;
  if (is_file(path) && !refused_link_out(checks, entry.label, package, path)) {
    reread_or_fail(checks, entry.label, path, entry.reread(expected, path));
  }
}

// The files of a folder whose lower-cased names pass `keep`, in path order; a desktop's own
// file ("._ZO7_C1.cam" beside the camera file) is none of them.
Result<std::vector<fs::path>> matching_files(const fs::path& folder,
                                             bool (*keep)(std::string_view lower,
                                                          std::string_view suffix),
                                             std::string_view suffix) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(ToolError::Io{folder, ec});
  std::vector<fs::path> found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(ToolError::Io{folder, ec});
    const fs::path path = it->path();
    if (keep(ascii_lower(path.filename().native()), suffix) &&
        !is_desktop_file(path.filename().native()) && is_file(path)) {
      found.push_back(path);
    }
  }
  std::sort(found.begin(), found.end(), PathLess{});
  return found;
}

std::string camera_text(std::string_view pattern, CameraId camera, bool lower) {
  const std::string_view label =
      camera == CameraId::Camera1 ? (lower ? "c1" : "C1") : (lower ? "c2" : "C2");
  return fmt::format(fmt::runtime(pattern), label);
}

void read_camera_file(std::vector<CarrierCheck>& checks,
                      const ExpectedFrames& expected,
                      const fs::path& package,
                      const CameraEntry& entry,
                      CameraId camera) {
  const fs::path path = package / camera_text(entry.path, camera, false);
  const std::string label = own_label(package, path);
  if (!is_file(path) || refused_link_out(checks, label, package, path)) return;
  if (entry.pair_reread == nullptr) {
    reread_or_fail(checks, label, path, entry.reread(expected, path, camera));
    label_last(checks, package, path);
    return;
  }
  const fs::path twin = package / camera_text(entry.twin, camera, false);
  if (is_file(twin) && !refused_link_out(checks, label, package, twin)) {
    reread_or_fail(checks, label, path, entry.pair_reread(expected, path, twin, camera));
    label_last(checks, package, path);
  }
}

Result<void> read_pix4d(std::vector<CarrierCheck>& checks,
                        const ExpectedFrames& expected,
                        const fs::path& package,
                        const fs::path& folder) {
  auto geoloc = matching_files(folder,
                               [](std::string_view name, std::string_view) {
                                 return name.size() >= 7 && name.starts_with("geoloc_") &&
                                        name.ends_with(".csv");
                               },
                               {});
  if (!geoloc) return std::unexpected(std::move(geoloc.error()));
  for (const fs::path& path : *geoloc) {
    const std::string label = own_label(package, path);
    if (refused_link_out(checks, label, package, path)) continue;
    reread_or_fail(checks, label, path, reread_pix4d_geoloc(expected, path));
    label_last(checks, package, path);
  }
  for (CameraId camera : {CameraId::Camera1, CameraId::Camera2}) {
    for (const CameraEntry& entry : PIX4D_CAMERA_FILES) {
      const std::string suffix = camera_text(entry.path, camera, true);
      auto found = matching_files(
          folder,
          [](std::string_view name, std::string_view suffix) { return name.ends_with(suffix); },
          suffix);
      if (!found) return std::unexpected(std::move(found.error()));
      if (found->empty()) continue;
      const fs::path& path = found->front();
      const std::string label = own_label(package, path);
      if (refused_link_out(checks, label, package, path)) continue;
      reread_or_fail(checks, label, path, entry.reread(expected, path, camera));
      label_last(checks, package, path);
    }
  }
  return {};
}

}  // namespace

Result<std::vector<CarrierCheck>> reread_carrier_files(const ExpectedFrames& expected,
                                                       const fs::path& package) {
  // Each file is read back on its own, side by side with the others; the checks are gathered
  // in the order below, which is the order they are reported in.
  using Checks = std::vector<CarrierCheck>;
  std::vector<std::function<Result<Checks>()>> reads;
  for (CameraId camera : {CameraId::Camera1, CameraId::Camera2}) {
    for (const CameraEntry& entry : METASHAPE_FILES) {
      reads.emplace_back([&, camera, entry = &entry]() -> Result<Checks> {
        Checks checks;
        read_camera_file(checks, expected, package, *entry, camera);
        return checks;
      });
    }
  }
  const auto file_read = [&](const FileEntry& entry) {
    return [&, entry = &entry]() -> Result<Checks> {
      Checks checks;
      read_back(checks, expected, package, *entry);
      return checks;
    };
  };
  for (const FileEntry& entry : BEFORE_PIX4D) reads.emplace_back(file_read(entry));
  reads.emplace_back([&]() -> Result<Checks> {
    Checks checks;
    const fs::path pix4d = package / "packages" / "pix4d";
    std::error_code ec;
    if (fs::is_directory(pix4d, ec)) {
      if (auto read = read_pix4d(checks, expected, package, pix4d); !read) {
        return std::unexpected(std::move(read.error()));
      }
    }
    return checks;
  });
  for (const FileEntry& entry : AFTER_PIX4D) reads.emplace_back(file_read(entry));

  auto parts = parallel_map(reads.size(), [&](std::size_t i) { return reads[i](); });
  if (!parts) return std::unexpected(std::move(parts.error()));
  Checks checks;
  for (Checks& part : *parts) {
    for (CarrierCheck& check : part) checks.push_back(std::move(check));
  }
  return checks;
}

}  // namespace kestry
