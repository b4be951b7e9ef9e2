/*
 * Builds the sentence that tells a user how to get orthometric altitudes from an export whose run
 * delivered ellipsoidal ones. separation_at_camera reduces the frames to a median, a scatter and a
 * range of lever heights. The caller puts that result in a HeightDelivery, and orthometric_way
 * picks one text template from it and fills in the numbers. zero_separation_fixes goes the other
 * way and reads a fix count back out of finished text, so it shares a phrase with the template
 * that wrote it.
 */
#include "georef/orthometric_way.h"

#include "base/number_text.h"
#include "project/imu_point.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <variant>
#include <vector>

#include <fmt/format.h>

namespace kestry {

namespace {

// Placeholders are filled in order: the signed separation, the fix count, then the separation's
// magnitude. A separation of -31.25 prints as -31.250 first and 31.250 last.
constexpr std::string_view MEASURED_TAIL =
    "The raw capture's rtk.gga publishes a {} m geoid separation over its {} fixes at the photos' "
    "times and Kestry did NOT apply it, because --alt ellipsoidal asked for the ellipsoidal "
    "column and subtracting a separation is precisely what undoes that: the flag is honoured and "
    "the fact that it cost you a datum is stated, never overruled in silence. Drop --alt "
    "ellipsoidal and the same run ships a genuine orthometric altitude {} m from this one.";

constexpr std::string_view RAW_TAIL =
    "Re-run with --raw pointing at the capture folder and Kestry will subtract the rtk.gga geoid "
    "separation and ship a genuine orthometric altitude instead.";

constexpr std::string_view RAW_WITHOUT_ALT_TAIL =
    "Re-run with --raw pointing at the capture folder and without --alt ellipsoidal, and Kestry "
    "will subtract the rtk.gga geoid separation and ship a genuine orthometric altitude instead.";

constexpr std::string_view NO_SEPARATION_TAIL =
    "The raw capture given with --raw publishes no geoid separation (it holds no GPS/Rtk/rtk.gga, "
    "its receiver had no fix, or none of its fixes at the photos' times carries one), and {}, so "
    "no run of this export ships an orthometric altitude: convert these ellipsoidal heights with "
    "a geoid model of your own.";

constexpr std::string_view ZERO_SEPARATION_TAIL =
    "The raw capture given with --raw gives a geoid separation of exactly 0 on each of its {} "
    "fixes at the photos' times, as a receiver with no geoid model loaded writes it: that is no "
    "separation, so none was taken off, and {}, so no run of this export ships an orthometric "
    "altitude: convert these ellipsoidal heights with a geoid model of your own.";

constexpr std::string_view ZERO_SEPARATION_SAID =
    "gives a geoid separation of exactly 0 on each of its ";
// Rewording the template without the phrase stops the build here; otherwise zero_separation_fixes
// would silently find nothing in new texts.
static_assert(ZERO_SEPARATION_TAIL.find(ZERO_SEPARATION_SAID) != std::string_view::npos);

// Why the Height column cannot stand in for an orthometric altitude on a class-B export.
std::string_view height_column_reason(GridKind kind) {
  // Both results are clauses without a full stop, because the templates place them in mid-sentence
  // after "and".
  return kind == GridKind::OutsideTable
             ? "Kestry cannot say which height system CoPre wrote in the Height column of an "
               "export on a projected grid outside its table"
             : "the Height column of a class-B export is not a sea-level height";
}

constexpr std::string_view HEIGHT_COLUMN_AT_CAMERA_TAIL =
    "The export's own Height column is orthometric through CoPre's single scalar geoid "
    "separation: drop --alt ellipsoidal and the same run ships it, {} m {} than this altitude "
    "(the median of Height minus this altitude over the frames, which scatters by {} mm).";

constexpr std::string_view HEIGHT_COLUMN_TAIL =
    "The export's own Height column is orthometric through CoPre's single scalar geoid "
    "separation: drop --alt ellipsoidal and the same run ships it, {} m {} than this altitude "
    "(the median of Height minus H_Ell over the frames, which scatters by {} mm).";

}  // namespace

bool altitudes_carried_to_camera(const Georeference& georeference, bool use_h_ell) {
  if (!georeference.geodetic_columns_are_imu) return false;
  // As geodetic_from_grid derives each camera's geodetic position.
  if (georeference.crs) {
    // Once a grid is identified it alone decides: the anchor below is not consulted, even for a
    // local frame.
    return use_h_ell && !std::holds_alternative<LocalFrame>(georeference.crs->projection);
  }
  return georeference.anchor && (georeference.anchor->anchor_class == AnchorClass::ClassB ||
                                 georeference.anchor->anchor_class == AnchorClass::ClassBDegraded);
}

bool delivers_ellipsoidal(const GeoidChoice& choice) {
  return choice.use_h_ell && choice.kind != GeoidChoice::Kind::Applied;
}

// The order of the cases matters. What the raw capture measured is tested before the georeference
// class, and the class before raw_given, so each later case can rely on the earlier ones having
// failed. The templates go through fmt::runtime, so a placeholder without an argument throws when
// the text is built instead of failing the build.
std::optional<std::string> orthometric_way(const HeightDelivery& d) {
  if (!delivers_ellipsoidal(d.choice)) return std::nullopt;
  if (d.choice.kind == GeoidChoice::Kind::MeasuredNotApplied && d.choice.measurement) {
    const GeoidSeparation& g = *d.choice.measurement;
    return fmt::format(fmt::runtime(MEASURED_TAIL),
                       format_fixed(g.separation_m, 3),
                       g.n_fixes,
                       format_fixed(std::fabs(g.separation_m), 3));
  }
  // Must come before the raw_given case, whose text says that the capture publishes no separation
  // at all.
  if (d.choice.kind == GeoidChoice::Kind::MeasuredZero && d.choice.measurement) {
    return fmt::format(fmt::runtime(ZERO_SEPARATION_TAIL),
                       d.choice.measurement->n_fixes,
                       height_column_reason(d.grid_kind));
  }
  // The figure at the camera wins over the PosC one when there is one. A median of -29.8 reads
  // "29.800 m lower", since the sign goes into the word and the number is printed as a magnitude;
  // 0 reads "higher".
  if (d.georef_class != GeorefClass::B && d.at_camera) {
    const double metres = d.at_camera->median_m;
    return fmt::format(fmt::runtime(HEIGHT_COLUMN_AT_CAMERA_TAIL),
                       format_fixed(std::fabs(metres), 3),
                       metres < 0.0 ? "lower" : "higher",
                       format_fixed(d.at_camera->sd_m * 1000.0, 4));
  }
  if (d.georef_class != GeorefClass::B) {
    const double metres = to_metres(d.posc_separation);
    return fmt::format(fmt::runtime(HEIGHT_COLUMN_TAIL),
                       format_fixed(std::fabs(metres), 3),
                       metres < 0.0 ? "lower" : "higher",
                       format_fixed(d.posc_separation_sd_m * 1000.0, 4));
  }
  // Only class B gets this far.
  if (d.raw_given) {
    return fmt::format(fmt::runtime(NO_SEPARATION_TAIL), height_column_reason(d.grid_kind));
  }
  // With --alt ellipsoidal given, adding --raw alone would still leave the separation unapplied,
  // so that text asks for both changes.
  return std::string(d.alt_ellipsoidal ? RAW_WITHOUT_ALT_TAIL : RAW_TAIL);
}

std::optional<CameraSeparation> separation_at_camera(const Project& project,
                                                     const Georeference& georeference,
                                                     const GeoidChoice& choice) {
  // The frames whose geodetic position comes through the grid's inverse (geodetic_from_grid).
  if (!choice.use_h_ell || !georeference.geodetic_columns_are_imu || !georeference.crs ||
      std::holds_alternative<LocalFrame>(georeference.crs->projection)) {
    return std::nullopt;
  }
  std::vector<double> d;
  CameraSeparation s;
  for (const Frame& frame : project.frames) {
    const auto lever = camera_lever_m(project, frame.camera);
    // A frame without a lever is left out of every figure, including the count n below.
    if (!lever) continue;
    const double rise = imu_point_rise_m(frame.cam_to_enu, *lever);
    // An empty d marks the first usable frame, which seeds both bounds. Starting from the default
    // 0.0 would keep the minimum at 0 when every rise is positive. The push_back therefore has to
    // stay after these two lines.
    s.rise_min_m = d.empty() ? rise : std::min(s.rise_min_m, rise);
    s.rise_max_m = d.empty() ? rise : std::max(s.rise_max_m, rise);
    // The bracket is the camera's ellipsoidal height. With Height 70.0, H_Ell 100.0 and a rise of
    // 0.2, the camera is at 99.8 and the entry is -29.8, where Height minus H_Ell would give
    // -30.0.
    d.push_back(to_metres(frame.height) - (to_metres(frame.h_ell) - rise));
  }
  // Guards the divisions by n and the index into d below.
  if (d.empty()) return std::nullopt;
  const double n = static_cast<double>(d.size());
  double mean = 0.0;
  for (double x : d) mean += x / n;
  double squares = 0.0;
  for (double x : d) squares += (x - mean) * (x - mean);
  // Divides by n, not n - 1, so a single frame gives a scatter of 0 rather than a division by
  // zero.
  s.sd_m = std::sqrt(squares / n);
  std::sort(d.begin(), d.end());
  s.median_m = d[d.size() / 2];
  return s;
}

std::optional<std::uint64_t> zero_separation_fixes(std::string_view text) {
  const std::size_t at = text.find(ZERO_SEPARATION_SAID);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(at + ZERO_SEPARATION_SAID.size());
  std::uint64_t fixes = 0;
  // The phrase ends in a space, so the digits must start right here: from_chars skips no
  // whitespace and accepts no sign for an unsigned type. A count too large for 64 bits comes back
  // as an error.
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), fixes);
  // The number must be followed by " fix", so "412 fixes" gives 412, while a bare "412" at the end
  // of the text gives none.
  if (error != std::errc() ||
      !std::string_view(end, rest.data() + rest.size()).starts_with(" fix")) {
    return std::nullopt;
  }
  return fixes;
}

}  // namespace kestry
