/*
 * Recovers the rotation, scale and shift that carry a job's local frame onto its projected grid.
 * tie_to_gnss pairs trajectory epochs with GNSS fixes by way of pair_epochs, projects the fixes to
 * metres, fits a similarity whose scale is fixed beforehand, and reports each stage to the sink as
 * it goes. report_site then describes where the local origin falls, and georeference_of_tie
 * repackages a finished result for the renderer. Angles arrive in radians while the geodesy calls
 * take degrees, so the conversion sits in the small wrappers; lengths stay in metres until they
 * are printed or handed over.
 */
#include "gnss_tie.h"

#include "base/number_text.h"
#include "base/utf8.h"
#include "epoch_pairing.h"
#include "geo/projection.h"
#include "georef_files.h"
#include "gnss_log.h"
#include "trajectory.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

namespace mesh_georef {
namespace {

constexpr double DEG_PER_RAD = 57.29577951308232;

using kestry::format_fixed;

// Wraps one error alternative so that it converts to whichever std::expected the caller returns.
std::unexpected<GeorefError> fail(auto variant) {
  return std::unexpected(GeorefError{std::move(variant)});
}

// Takes degrees, unlike the public grid_factors, so report_site can pass on the inverse
// projection's result without a round trip through radians. Either failure is reduced to its text.
std::expected<GridFactors, std::string> factors_deg(const kestry::Crs& crs,
                                                    double lat_deg,
                                                    double lon_deg) {
  const auto convergence = kestry::geo::grid_convergence(crs, lat_deg, lon_deg);
  if (!convergence) return std::unexpected(kestry::to_text(convergence.error()));
  const auto scale = kestry::geo::point_scale(crs, lat_deg, lon_deg);
  if (!scale) return std::unexpected(kestry::to_text(scale.error()));
  return GridFactors{*convergence, *scale};
}

}  // namespace

std::expected<GridPosition, std::string> fix_to_grid(const kestry::Crs& crs,
                                                     double lat_rad,
                                                     double lon_rad) {
  const auto p = kestry::geo::forward(crs, lat_rad * DEG_PER_RAD, lon_rad * DEG_PER_RAD);
  if (!p) return std::unexpected(kestry::to_text(p.error()));
  // The projection answers in the CRS's own unit; the fit needs metres whatever that unit is.
  return GridPosition{kestry::to_metres(p->easting), kestry::to_metres(p->northing)};
}

std::expected<GridFactors, std::string> grid_factors(const kestry::Crs& crs,
                                                     double lat_rad,
                                                     double lon_rad) {
  return factors_deg(crs, lat_rad * DEG_PER_RAD, lon_rad * DEG_PER_RAD);
}

// Lines are emitted as they become known, so a failure while computing the factors leaves the
// coordinates already written to the sink.
std::expected<void, std::string> report_site(const Similarity& locked,
                                             const kestry::Crs& crs,
                                             kestry::GridUnit delivery,
                                             kestry::EngineSink& sink) {
  // The similarity sends local (0, 0) to its translation alone, because the rotation and scale
  // terms vanish there.
  const double e0 = locked.tx;
  const double n0 = locked.ty;
  // The translation is in metres, but the inverse projection expects the CRS's unit.
  const auto origin =
      kestry::geo::inverse(crs,
                           kestry::convert_length({e0, kestry::LinearUnit::Metre}, crs.unit),
                           kestry::convert_length({n0, kestry::LinearUnit::Metre}, crs.unit));
  if (!origin) return std::unexpected(kestry::to_text(origin.error()));
  sink.emit_line("\nSITE  local (0, 0) lands at", false);
  sink.emit_line(fmt::format("  {} deg N, {} deg E",
                             format_fixed(origin->latitude_deg, 9),
                             format_fixed(origin->longitude_deg, 9)),
                 false);
  // Only the printed figures change unit. An easting of 552000 m prints as 1811020.000 in US
  // survey feet and 1811023.622 in international feet, so mixing up the two feet would shift the
  // site by more than a metre.
  double e = e0;
  double n = n0;
  if (delivery == kestry::GridUnit::UsSurveyFoot) {
    e = e0 / 0.3048006096012192;
    n = n0 / 0.3048006096012192;
  } else if (delivery == kestry::GridUnit::InternationalFoot) {
    e = e0 * (10000.0 / 3048.0);
    n = n0 * (10000.0 / 3048.0);
  }
  sink.emit_line(fmt::format("  E {}  N {}  {}",
                             format_fixed(e, 3),
                             format_fixed(n, 3),
                             kestry::grid_unit_name(delivery)),
                 false);
  const auto factors = factors_deg(crs, origin->latitude_deg, origin->longitude_deg);
  if (!factors) return std::unexpected(factors.error());
  sink.emit_line(fmt::format("  grid convergence {} deg, point scale {}",
                             kestry::format_signed_fixed(factors->convergence_deg, 6),
                             format_fixed(factors->point_scale, 9)),
                 false);
  return {};
}

// Each refusal returns at once, and lines already sent to the sink stay there. The result is
// returned only after the SITE block has succeeded as well.
std::expected<TieResult, GeorefError> tie_to_gnss(const MeshJob& job,
                                                  const std::filesystem::path& gnss_location,
                                                  kestry::EngineSink& sink) {
  const MeshExport& exp = job.mesh_export;
  // Both checks on the export come before any search or read, so an export that cannot be tied is
  // refused without touching the log.
  if (!names_no_crs(exp.srs)) return fail(GeorefError::ExportHasCrs{exp.srs});
  if (!exp.posi) return fail(GeorefError::NoPosI{exp.dir});
  auto log_path = find_gnss_log(gnss_location);
  if (!log_path) return fail(GeorefError::Export{std::move(log_path.error())});

  auto trajectory = read_posi(*exp.posi);
  if (!trajectory) return std::unexpected(std::move(trajectory.error()));
  const auto bytes = read_file_bytes(*log_path);
  if (!bytes) return fail(GeorefError::GnssRead{*log_path, bytes.error().message()});
  const GgaLog log = parse_gga_log(*bytes);

  auto line = [&](const std::string& text) { sink.emit_line(text, false); };
  line("\nTIE");
  line(fmt::format("  {} {} epochs",
                   pad_right(kestry::display_path(path_under(*exp.posi, exp.dir)), 24),
                   trajectory->epochs.size()));
  std::string fixes_line =
      fmt::format("  {} {} fixes", kestry::display_path(*log_path), log.fixes.size());
  // The clause appears only when something was skipped, so an undamaged log gives a line ending in
  // "fixes".
  if (log.checksum_mismatches > 0) {
    fixes_line += fmt::format("; {} $GPGGA sentence{} skipped for a wrong checksum",
                              log.checksum_mismatches,
                              log.checksum_mismatches == 1 ? "" : "s");
  }
  line(fixes_line);
  line(fmt::format("  .PosI local columns agree with its latitude/longitude to {} m",
                   format_fixed(trajectory->agreement_m, 4)));

  const auto pairs = pair_epochs(trajectory->epochs, log.fixes);
  // Eight pairs are the minimum; seven are refused. Past this point pairs is not empty, which the
  // middle element and the satellite minimum below depend on.
  if (pairs.size() < 8) return fail(GeorefError::TooFewEpochs{pairs.size()});
  TieResult result;
  result.gnss_log = *log_path;
  result.pairs = pairs.size();
  // Starts at the largest value the type holds, so the first pair replaces it or equals it.
  std::uint8_t fewest_satellites = 255;
  for (const auto& pair : pairs) {
    // Best means the highest quality number: one 2 among eleven 1s gives 2.
    result.best_quality = std::max(result.best_quality, pair.quality);
    if (pair.quality == 1) ++result.autonomous_pairs;
    fewest_satellites = std::min(fewest_satellites, pair.satellites);
  }
  line(fmt::format(
      "  {} epochs paired; best GGA fix quality {}, {} autonomous, never fewer than {} satellites",
      result.pairs,
      result.best_quality,
      result.autonomous_pairs,
      fewest_satellites));

  std::vector<Point2> local;
  std::vector<Point2> grid;
  local.reserve(pairs.size());
  grid.reserve(pairs.size());
  // Both vectors grow in step, so local[i] and grid[i] describe the same epoch; the fits match
  // them by index. One fix that cannot be projected fails the whole tie.
  for (const auto& pair : pairs) {
    const auto position = fix_to_grid(job.crs, pair.lat, pair.lon);
    if (!position) return fail(GeorefError::Geodesy{position.error()});
    local.emplace_back(pair.x, pair.y);
    grid.emplace_back(position->easting_m, position->northing_m);
  }
  // One point scale stands for the whole track, taken at the middle pair: index 6 of 12.
  const auto& middle = pairs[pairs.size() / 2];
  const auto factors = grid_factors(job.crs, middle.lat, middle.lon);
  if (!factors) return fail(GeorefError::Geodesy{factors.error()});

  // The free fit is only reported, as a check on the locked scale. Placement and residuals both
  // come from the locked fit.
  const auto free_fit = fit_similarity(local, grid, false, 0.0);
  if (!free_fit) return fail(GeorefError::NoExtent{});
  const auto locked = fit_similarity(local, grid, true, factors->point_scale);
  if (!locked) return fail(GeorefError::NoExtent{});
  const auto residuals = fit_residuals(*locked, local, grid);
  if (!residuals) return fail(GeorefError::NoExtent{});
  result.similarity = *locked;
  result.residuals = *residuals;

  // With a = k cos t and b = k sin t, atan2(b, a) gives the rotation and hypot(a, b) the scale.
  // For 30 degrees and k = 0.9996, a is about 0.86568 and b is 0.4998.
  line(fmt::format(
      "  rotation local -> grid  {} deg   (arbitrary per job: it is the IMU's alignment heading, "
      "not north)",
      kestry::format_signed_fixed(std::atan2(locked->b, locked->a) * DEG_PER_RAD, 4)));
  line(fmt::format(
      "  scale                   {} (locked to the grid point scale; a free fit wanted {})",
      format_fixed(std::hypot(locked->a, locked->b), 9),
      format_fixed(std::hypot(free_fit->a, free_fit->b), 6)));
  line(fmt::format("  residual                rms {} m, median {}, p95 {}, max {}, n {}",
                   format_fixed(residuals->rms, 3),
                   format_fixed(residuals->median, 3),
                   format_fixed(residuals->p95, 3),
                   format_fixed(residuals->max, 3),
                   residuals->n));
  line("  ACCURACY: metre-class. The only absolute input is the receiver's autonomous fixes.");
  line("            Good enough to place the mesh on a basemap; not a survey. For survey");
  line("            grade, re-solve the job in CoPre with GNSS enabled.");

  // Uses the locked fit, so the SITE block describes the same placement that is returned.
  if (auto site = report_site(*locked, job.crs, job.unit, sink); !site) {
    return fail(GeorefError::Geodesy{site.error()});
  }
  return result;
}

// Expects a tie made from this same job, since the unit, WKT and code are read from the job and
// the rest from the tie. The similarity is passed in metres along with the delivery unit, and the
// residual stays in metres.
MeshGeoreference georeference_of_tie(const TieResult& tie, const MeshJob& job) {
  std::optional<std::uint64_t> code;
  // A job without a code leaves the optional empty instead of passing zero.
  if (job.code) code = *job.code;
  return make_mesh_georeference(tie.similarity.a,
                                tie.similarity.b,
                                tie.similarity.tx,
                                tie.similarity.ty,
                                job.unit,
                                tie.residuals.rms,
                                job.wkt,
                                tie_source_text(tie.pairs, tie.best_quality, tie.residuals.rms),
                                code);
}

}  // namespace mesh_georef
