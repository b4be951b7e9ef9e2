/*
 * Builds the export's nine guard verdicts from a loaded project and puts them into project.guards.
 * check_export drops the earlier verdicts of those guards, runs the cross-camera discriminator,
 * whose columns the arc-length verdict needs, then appends the fresh verdicts and sorts the list
 * by id. The null island, timing and run identity verdicts are worked out here from the frames,
 * the trajectory samples and the list of files read; the others come from the guards headers. A
 * finding shows up as a verdict's status and message, so the project has to be loaded before any
 * of this runs.
 */
#include "project/check_export.h"

#include "base/number_text.h"
#include "project/guards_geodetic.h"
#include "project/guards_las.h"
#include "project/guards_names.h"
#include "project/guards_rebuild.h"
#include "project/input_digest.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace kestry {

namespace {

// One arc-minute in arc-seconds, the unit null_island_verdict compares in; it equals 1/60 of a
// degree, about 0.0167.
constexpr double ARC_MINUTE_ARCSEC = 60.0;
// The fewest camera epochs that must lie within the trajectory for timing_verdict to warn about
// the others instead of tripping.
constexpr std::uint64_t MIN_INSIDE_FRAMES = 10;

// Has to name the same guards as the array in check_export. A guard computed there but absent here
// would gain another verdict on each call; one named here but not computed there would be erased
// and not replaced.
bool is_export_guard(Guard g) {
  switch (g) {
    case Guard::G1NullIsland:
    case Guard::G4ArcLengthRatio:
    case Guard::G5CameraCentreRebuild:
    case Guard::G6PoslEulerConvention:
    case Guard::G8GeodeticColumnMeaning:
    case Guard::G9BasenameCollision:
    case Guard::G10LasColourDepth:
    case Guard::G11Timing:
    case Guard::G12RunIdentity:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Trips only when both maxima are below the limit, so one frame well away on either axis is enough
// to pass. A largest latitude of 0.01 degrees is 36" and a largest longitude of 0.02 degrees is
// 72", which passes.
GuardVerdict null_island_verdict(const Project& project) {
  double max_lat = 0.0, max_lon = 0.0;
  for (const Frame& f : project.frames) {
    const double lat = std::abs(f.latitude) * 3600.0;
    const double lon = std::abs(f.longitude) * 3600.0;
    if (lat > max_lat) max_lat = lat;  // NaN never compares greater
    if (lon > max_lon) max_lon = lon;
  }
  GuardVerdict v;
  v.id = Guard::G1NullIsland;
  // The larger maximum is below the threshold exactly when both are, so the reported value agrees
  // with the status chosen below.
  v.value = std::max(max_lat, max_lon);
  v.threshold = ARC_MINUTE_ARCSEC;
  v.unit_label = "arcsec";
  const std::string lat = format_fixed(max_lat, 3);
  const std::string lon = format_fixed(max_lon, 3);
  if (max_lat < ARC_MINUTE_ARCSEC && max_lon < ARC_MINUTE_ARCSEC) {
    v.status = GuardStatus::Trip;
    v.message = fmt::format(
        "every Latitude/Longitude sits within one arc-minute of (0, 0): max |lat| {}\", max "
        "|lon| {}\". These columns are a local frame written as pseudo-geodetic, so no EXIF, no "
        "KML and no geodetic sidecar may be produced. Deliver the local-frame package, or "
        "re-solve the project in CoPre with the base station's coordinates",
        lat,
        lon);
  } else {
    v.status = GuardStatus::Pass;
    v.message = fmt::format("max |Latitude| {}\", max |Longitude| {}\"", lat, lon);
  }
  return v;
}

// Takes the first and last samples as the ends of the trajectory, which holds only while the
// samples are in time order.
GuardVerdict timing_verdict(const Project& project) {
  const auto& samples = project.trajectory.samples;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double first = samples.empty() ? nan : samples.front().gps_time;
  const double last = samples.empty() ? nan : samples.back().gps_time;
  std::uint64_t outside = 0;
  double earliest = std::numeric_limits<double>::infinity();
  double latest = -std::numeric_limits<double>::infinity();
  for (const Frame& f : project.frames) {
    const double t = f.gps_time;
    // An epoch exactly on either end counts as inside.
    if (t < first || t > last) ++outside;
    if (t < earliest) earliest = t;
    if (t > latest) latest = t;
  }
  const std::uint64_t count = project.frames.size();
  GuardVerdict v;
  v.id = Guard::G11Timing;
  // Of 100 epochs, 30 outside leave 70 and warn, while 95 outside leave 5 and trip. A project of 8
  // frames trips on a single one outside, as 7 is below the minimum. The subtraction cannot wrap,
  // because outside never exceeds count.
  v.status = outside == 0                          ? GuardStatus::Pass
             : count - outside < MIN_INSIDE_FRAMES ? GuardStatus::Trip
                                                   : GuardStatus::Warn;
  v.value = static_cast<double>(outside);
  v.threshold = 0.0;
  v.unit_label = "count";
  // With a trajectory from 100 s to 200 s and photos from 98.5 s to 190 s, the two margins are
  // -1.5 s and 10 s.
  v.message = fmt::format(
      "PosL spans {} to {} ({} rows); the camera epochs run {} to {}. The first image sits {} s "
      "inside the trajectory's start and the last {} s inside its end, a negative figure meaning "
      "outside it. {} of {} epochs fall outside and are dropped from the camera-centre fit rather "
      "than extrapolated",
      format_fixed(first, 3),
      format_fixed(last, 3),
      format_uint(samples.size()),
      format_fixed(earliest, 3),
      format_fixed(latest, 3),
      format_signed_fixed(earliest - first, 3),
      format_signed_fixed(last - latest, 3),
      format_uint(outside),
      format_uint(count));
  return v;
}

// Needs files_read to be filled already: the count and the digest both come from it, and an empty
// list gives a warning. Nothing is compared here; the message only carries the digest.
GuardVerdict run_identity_verdict(const Project& project) {
  const std::uint64_t count = project.files_read.size();
  GuardVerdict v;
  v.id = Guard::G12RunIdentity;
  v.status = count == 0 ? GuardStatus::Warn : GuardStatus::Pass;
  v.value = static_cast<double>(count);
  v.threshold = 1.0;
  v.unit_label = "count";
  v.message = fmt::format(
      "{} input files hashed; input digest {}. Two CoPre runs of one capture produced different "
      "local datums, so a package that mixes files from two runs is wrong in a way nothing "
      "downstream can see: this digest is written into every emitted file and checked on re-run",
      format_uint(count),
      compute_input_digest(project.files_read));
  return v;
}

Result<void> check_export(Project& project) {
  // Erasing first lets the check run again on the same project without doubling its verdicts.
  std::erase_if(project.guards, [](const GuardVerdict& v) { return is_export_guard(v.id); });
  const CrossCameraDiscrimination d = cross_camera_discriminator(project.frames);
  GuardVerdict verdicts[] = {
      null_island_verdict(project),
      arc_length_verdict(project, d.columns),
      camera_centre_verdict(project),
      euler_convention_verdict(project.trajectory),
      geodetic_column_verdict(project),
      basename_collision_verdict(project.frames),
      las_colour_verdict(project.cloud, project.unit),
      timing_verdict(project),
      run_identity_verdict(project),
  };
  for (GuardVerdict& v : verdicts) project.guards.push_back(std::move(v));
  // Orders by the numeric value of the Guard enumerators, so changing those values changes the
  // order of the list. Verdicts with equal ids keep the order they had.
  std::stable_sort(project.guards.begin(),
                   project.guards.end(),
                   [](const GuardVerdict& a, const GuardVerdict& b) { return a.id < b.id; });
  return {};
}

}  // namespace kestry
