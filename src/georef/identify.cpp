#include "georef/identify.h"

#include "base/number_parse.h"
#include "base/number_text.h"
#include "geo/crs_from_grid.h"
#include "geo/projection.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestry {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double SMALLEST_NORMAL = 0x1p-1022;

constexpr const char* R6_NOTE =
    ". The datum realisation cannot be read off the coordinates - NAD83, NAD83(HARN), "
    "NAD83(NSRS2007) and NAD83(2011) share these projection parameters and differ by 1 to 2 m "
    "in CONUS (R6)";

constexpr const char* IMU_LEVER_NOTE =
    ". The Latitude/Longitude columns are the IMU point, so every station's Easting/Northing was "
    "carried to the IMU point before the comparison - C_cam + R_cam_to_ENU t_ci with the lever "
    "CameraNParam.txt publishes";

double middle_mean(std::vector<double> values) {
  if (values.empty()) return NaN;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n % 2 == 1) return values[n / 2];
  return (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

struct GeoidFigures {
  Length median;
  double sd_m = 0.0;
};

// Height less H_Ell of one .PosC row. The two are the row's decimal texts, and their difference
// is taken on the digits: rows whose columns differ by one decimal then give one value, where the
// doubles' differences part in the last place and would scatter by 5e-15 m.
double height_less_h_ell(const Frame& frame) {
  const double height = frame.height.value;
  const double h_ell = frame.h_ell.value;
  if (!std::isfinite(height) || !std::isfinite(h_ell)) return height - h_ell;
  return *parse_double(format_shortest_difference(h_ell, height));
}

Result<GeoidFigures> geoid_separation(const Project& project) {
  std::vector<double> d;
  d.reserve(project.frames.size());
  for (const Frame& frame : project.frames) {
    if (frame.height.unit != frame.h_ell.unit) {
      return fail(ToolError::UnitMismatch{frame.height.unit, frame.h_ell.unit});
    }
    d.push_back(height_less_h_ell(frame));
  }
  std::sort(d.begin(), d.end());
  // The upper of the two middle values for an even count.
  const double median = d[d.size() / 2];
  // The deviations are taken from the median, which is one of the values, and not from the
  // mean, which a sum of equal values can miss by a last place: equal values scatter by 0.
  const double n = static_cast<double>(d.size());
  double sum = 0.0;
  for (double x : d) sum += x - median;
  const double mean_offset = sum / n;
  double squares = 0.0;
  for (double x : d) squares += (x - median - mean_offset) * (x - median - mean_offset);
  GeoidFigures figures;
  figures.sd_m = to_metres(std::sqrt(squares / n), project.unit);
  figures.median = Length{median, project.unit};
  return figures;
}

// Both cameras' geodetic columns name one point (the IMU) while their grid columns name two
// camera centres 8 to 9 cm apart.
Result<bool> geodetic_columns_are_imu(const std::vector<Frame>& frames) {
  std::vector<const Frame*> a, b;
  for (const Frame& frame : frames) {
    (frame.camera == CameraId::Camera1 ? a : b).push_back(&frame);
  }
  if (a.empty() || b.empty()) return false;
  std::vector<double> geodesic, grid;
  for (std::size_t k = 0; k < a.size() && k < b.size(); ++k) {
    const Frame& p = *a[k];
    const Frame& q = *b[k];
    if (q.easting.unit != p.easting.unit) {
      return fail(ToolError::UnitMismatch{q.easting.unit, p.easting.unit});
    }
    if (q.northing.unit != p.northing.unit) {
      return fail(ToolError::UnitMismatch{q.northing.unit, p.northing.unit});
    }
    geodesic.push_back(local_plane_geodesic_m(p.latitude, p.longitude, q.latitude, q.longitude));
    grid.push_back(std::hypot(to_metres(q.easting.value - p.easting.value, p.easting.unit),
                              to_metres(q.northing.value - p.northing.value, p.northing.unit)));
  }
  const double geodesic_median = middle_mean(std::move(geodesic));
  const double grid_median = middle_mean(std::move(grid));
  return geodesic_median < 0.01 && grid_median >= 0.08 && grid_median <= 0.09;
}

GuardVerdict datum_provenance_verdict(const Project& project) {
  GuardVerdict v;
  v.id = Guard::G14DatumProvenance;
  v.status = GuardStatus::Warn;
  v.value = 2.0;
  v.threshold = 0.0;
  v.unit_label = "m";
  const std::string evidence =
      project.cloud.empty()
          ? "none: this export ships no Scanner1 point cloud"
          : "the LAS CRS record, which on every corpus export is either absent or EPSG 6019, an "
            "ellipsoid with an explicit refusal to name a datum";
  v.message =
      "DATUM_UNKNOWN. No input file of this export names a datum realisation; the evidence is " +
      evidence + ". NAD83(2011) and WGS84(G2139) differ by order " + format_shortest(2.0) +
      " m in CONUS and the realisation CoPre ties to is UNCONFIRMED, so unless told otherwise "
      "Kestry writes no GPSMapDatum on any class and labels every identification \"identified by "
      "geometry; datum realisation unconfirmed\". --datum wgs84 --i-know is the only way to "
      "assert one: the photos then carry GPSMapDatum WGS-84, and the assertion and its cost go "
      "in the manifest";
  return v;
}

const GuardVerdict* first_verdict(const Project& project, Guard guard) {
  for (const GuardVerdict& v : project.guards) {
    if (v.id == guard) return &v;
  }
  return nullptr;
}

bool first_verdict_trips(const Project& project, Guard guard) {
  const GuardVerdict* v = first_verdict(project, guard);
  return v != nullptr && v->status == GuardStatus::Trip;
}

std::vector<GuardVerdict> sorted(std::vector<GuardVerdict> verdicts) {
  std::stable_sort(verdicts.begin(),
                   verdicts.end(),
                   [](const GuardVerdict& a, const GuardVerdict& b) { return a.id < b.id; });
  return verdicts;
}

// A grid with little distortion (a low-distortion county grid, a site at a central meridian)
// shows neither the scale nor the rotation that marks a projection, yet its convergence and the
// earth's curvature leave millimetres against a tangent plane. On a project whose grid G2
// identified, that misfit refuses nothing: geodetic positions come from the grid's inverse.
GuardVerdict class_a_anchor_warning(GuardVerdict g13) {
  g13.status = GuardStatus::Warn;
  g13.message +=
      ". This project is class A: G2 identified its grid, so every geodetic position comes from "
      "that grid's inverse and none from this anchor. The misfit is the grid's own rotation, scale "
      "and curvature against a tangent plane, so it is reported and refuses nothing";
  return g13;
}

// What a G2 that found no grid says the Easting/Northing are.
std::string unidentified_grid_sentence(GridKind kind) {
  if (kind == GridKind::OutsideTable) {
    return "the Easting/Northing are on a projected grid that Kestry's table does not hold: "
           "they carry a projection's own scale and rotation (G3, G13), and the table holds " +
           std::string(GRID_TABLE_COVERAGE);
  }
  return "the Easting/Northing are a local frame";
}

GuardVerdict verdict_on_candidates(const std::vector<GridCandidate>& candidates,
                                   bool crs_option_given,
                                   GridKind kind) {
  GuardVerdict v;
  v.id = Guard::G2CrsIdentification;
  v.threshold = 0.001;
  v.unit_label = "m";
  if (candidates.empty()) {
    v.status = GuardStatus::Warn;
    v.value = std::numeric_limits<double>::infinity();
    v.message = "no projected CRS in the table has an area of use containing this track: " +
                unidentified_grid_sentence(kind);
    return v;
  }
  const GridCandidate& best = candidates.front();
  const double c = best.max_residual_m;
  if (c > 0.001) {
    v.status = crs_option_given ? GuardStatus::Trip : GuardStatus::Warn;
    v.value = c;
    // A projection outside the table is a projected CRS; it is the table's that do not fit.
    v.message = std::string(kind == GridKind::OutsideTable ? "no grid of Kestry's table"
                                                           : "no projected CRS") +
                " reproduces the Latitude/Longitude columns from the Easting/Northing to 1 mm; "
                "the closest of " +
                format_uint(candidates.size()) + " candidates is " + best.crs.name + " at " +
                format_fixed(c, 3) + " m. ";
    if (kind == GridKind::OutsideTable) {
      v.message += "The geodetic columns are real, and " + unidentified_grid_sentence(kind);
    } else {
      v.message +=
          "The Easting/Northing are a local frame even though the geodetic columns are real";
    }
    return v;
  }
  const std::string best_text = best.crs.name + " (EPSG:" + format_uint(best.crs.epsg.value_or(0)) +
                                ") reproduces Latitude/Longitude from Easting/Northing to " +
                                format_fixed(1000.0 * c, 6) + " mm at every one of " +
                                format_uint(best.n_stations) + " stations; ";
  const auto runner_up = nearest_different_grid(candidates, best.grid);
  if (!runner_up) {
    v.status = GuardStatus::Pass;
    v.value = c;
    v.message = best_text + "no other grid in the table covers this track" + R6_NOTE;
    return v;
  }
  const double o = runner_up->second;
  const double ratio = o / std::max(c, SMALLEST_NORMAL);
  if (1000.0 * c > o) {
    v.status = GuardStatus::Trip;
    v.value = ratio;
    v.threshold = 1000.0;
    v.unit_label = "ratio";
    v.message = best.crs.name + " fits to " + format_fixed(1000.0 * c, 6) + " mm but " +
                runner_up->first + " fits to " + format_fixed(1000.0 * o, 6) +
                " mm: two different grids are within a factor of " + format_shortest(1000.0) +
                " of each other and the identification would be a guess";
    return v;
  }
  v.status = GuardStatus::Pass;
  v.value = c;
  v.message = best_text + "the nearest genuinely different grid is " + runner_up->first + " at " +
              format_fixed(o, 3) + " m, a " + format_shortest(ratio) + "x separation" + R6_NOTE;
  return v;
}

// What a run of this export without --crs delivers, from the ranking it would make.
std::string outcome_without_crs(const Project& project,
                                const std::vector<CameraStation>& stations,
                                const std::vector<GridCandidate>& ranked) {
  if (verdict_on_candidates(ranked, false, GridKind::LocalFrame).status == GuardStatus::Pass) {
    const GridCandidate& fits = ranked.front();
    const std::string fits_code = format_uint(fits.crs.epsg.value_or(0));
    return "Without --crs Kestry identifies them as " + fits.crs.name + " (EPSG:" + fits_code +
           ") to " + format_fixed(1000.0 * fits.max_residual_m, 3) +
           " mm. Leave --crs out, or name that grid with --crs EPSG:" + fits_code;
  }
  if (classify_project(project, stations, true) == GeorefClass::B) {
    return "Without --crs no grid in Kestry's table fits them to 1 mm, and the run delivers "
           "class B: G2 warns, the photos' tags, frames.csv, footprints.kml and packages/gis/ "
           "carry the export's own latitude, longitude and altitudes, and the files that need a "
           "projected grid are refused";
  }
  return "Without --crs no grid in Kestry's table fits them to 1 mm, and the run delivers "
         "class C, with no geodetic position: G1, G3 or G4 says why";
}

// A grid named with --crs that does not fit reads, in the verdict above, like an export in a
// local frame, while the likelier fault is the grid the user named. Said here, with what the
// run makes of the coordinates without --crs.
std::string crs_option_misfit_note(std::uint32_t code,
                                   const Project& project,
                                   const std::vector<CameraStation>& stations,
                                   const std::vector<GridCandidate>& ranked) {
  return ". But --crs EPSG:" + format_uint(code) +
         " named that grid, and it is the named grid that does not fit these coordinates. " +
         outcome_without_crs(project, stations, ranked);
}

}  // namespace

GuardVerdict identification_verdict(const std::vector<GridCandidate>& candidates,
                                    bool crs_option_given,
                                    bool imu_lever_applied,
                                    GridKind kind) {
  GuardVerdict v = verdict_on_candidates(candidates, crs_option_given, kind);
  if (imu_lever_applied) v.message += IMU_LEVER_NOTE;
  return v;
}

Result<std::string> without_crs_outcome(const Project& project,
                                        const std::vector<CameraStation>& stations) {
  auto ranked = rank_candidates(project, stations);
  if (!ranked) return std::unexpected(std::move(ranked.error()));
  return outcome_without_crs(project, stations, *ranked);
}

GridKind judge_grid_kind(GeorefClass georef_class,
                         const std::optional<Anchor>& anchor,
                         const GuardVerdict& g3,
                         bool table_grid_fits) {
  if (georef_class == GeorefClass::A || table_grid_fits) return GridKind::TableGrid;
  if (georef_class == GeorefClass::C) return GridKind::LocalFrame;
  // Real geodetic columns: a projection shows in both grid tests, rigid baselines at a grid's
  // scale (G3) and a scale or rotation that no tangent plane has (the anchor).
  const bool projection =
      anchor && anchor->anchor_class == AnchorClass::ClassA && g3.status == GuardStatus::Pass;
  return projection ? GridKind::OutsideTable : GridKind::LocalFrame;
}

GeorefClass classify_project(const Project& project,
                             const std::vector<CameraStation>& stations,
                             bool g2_not_passed) {
  if (first_verdict_trips(project, Guard::G1NullIsland)) return GeorefClass::C;
  if (!g2_not_passed) return GeorefClass::A;
  if (auto g3 = ground_scale_verdict(stations); g3 && g3->status == GuardStatus::Trip) {
    return GeorefClass::C;
  }
  if (first_verdict_trips(project, Guard::G4ArcLengthRatio)) return GeorefClass::C;
  return GeorefClass::B;
}

CrsIdentification build_crs_identification(const std::optional<NamedResidual>& runner_up,
                                           const std::vector<GridCandidate>& candidates,
                                           const Project& project,
                                           bool from_crs_option,
                                           const GridRecord& row,
                                           double best_residual_m) {
  CrsIdentification id;
  for (std::string_view zone : row.zones) id.identified_grid.emplace_back(zone);
  if (const GridCode* code = choose_grid_code(row, project.unit)) {
    id.identified_epsg_label =
        "EPSG:" + format_uint(code->code) + " " + epsg_label(*code, grid_zone_name(row));
  }
  for (const GridCode& code : row.codes) {
    id.identified_epsg_candidates.emplace_back(
        code.code, std::string(grid_unit_name(code.unit)), std::string(code.label));
  }
  id.identified_from = from_crs_option ? "crs_option" : "zone_table";
  id.identification_residual_mm = 1000.0 * best_residual_m;
  id.n_candidates_executed = candidates.size();
  id.nearest_rejected = runner_up;
  id.table_snapshot = std::string(GRID_REGISTRY_PROVENANCE);
  id.parameters_from =
      "the metre definition of the zone, converted to the project's own unit through the exact "
      "1200/3937 rational. EPSG's foot definitions round the false origin in feet, which costs "
      "up to 1.023 mm; MEASURED, CoPre projects in metres and converts (R5)";
  id.caveat =
      "identified by geometry; datum realisation unconfirmed. NAD83, NAD83(HARN), "
      "NAD83(NSRS2007) and NAD83(2011) share these projection parameters and differ by 1 to 2 m "
      "in CONUS, and no input file of a CoPre export names one (R6)";
  return id;
}

Result<IdentifyOutcome> identify_georeference(const Project& project, CrsChoice choice) {
  if (project.frames.empty()) {
    return fail(ToolError::Refused{format_guard(Guard::G2CrsIdentification) +
                                   ": the project has no camera stations to measure"});
  }
  Georeference geo;
  auto geoid = geoid_separation(project);
  if (!geoid) return std::unexpected(std::move(geoid.error()));
  geo.geoid_separation = geoid->median;
  geo.geoid_separation_sd_m = geoid->sd_m;
  auto imu = geodetic_columns_are_imu(project.frames);
  if (!imu) return std::unexpected(std::move(imu.error()));
  geo.geodetic_columns_are_imu = *imu;

  // Geodetic columns that hold the IMU point are compared with the grid at the IMU point too:
  // against the camera centres the best grid would miss by the lever and the baselines would
  // stretch and shrink with the attitude.
  std::optional<std::vector<CameraStation>> at_imu;
  if (geo.geodetic_columns_are_imu) at_imu = imu_point_stations(project);
  const bool imu_lever_applied = at_imu.has_value();
  const std::vector<CameraStation> stations =
      imu_lever_applied ? std::move(*at_imu) : camera_stations(project.frames);

  auto g3 = ground_scale_verdict(stations);
  if (!g3) return std::unexpected(std::move(g3.error()));
  const GuardVerdict g14 = datum_provenance_verdict(project);

  if (first_verdict_trips(project, Guard::G1NullIsland)) {
    geo.georef_class = GeorefClass::C;
    geo.residual_m = NaN;
    return IdentifyOutcome{std::move(geo), sorted({*g3, anchor_verdict(std::nullopt), g14})};
  }

  auto anchor = fit_anchor(project);
  if (!anchor) return std::unexpected(std::move(anchor.error()));

  std::vector<GridCandidate> candidates;
  if (choice.kind == CrsChoice::Kind::Epsg) {
    auto resolved = resolve_crs_option(project, choice.epsg, stations);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    candidates.push_back(std::move(*resolved));
  } else {
    auto ranked = rank_candidates(project, stations);
    if (!ranked) return std::unexpected(std::move(ranked.error()));
    candidates = std::move(*ranked);
  }
  const bool crs_option = choice.kind == CrsChoice::Kind::Epsg;
  // The status decides the class, the class and the grid tests what the Easting/Northing are,
  // and that the words of G2 and G13.
  const bool g2_passes =
      identification_verdict(candidates, crs_option, imu_lever_applied).status == GuardStatus::Pass;
  geo.georef_class = classify_project(project, stations, !g2_passes);
  // A grid named with --crs that does not fit says nothing of the rest of the table: what the
  // Easting/Northing are is judged from the ranking a run without --crs makes.
  std::optional<std::vector<GridCandidate>> ranked_without_crs;
  if (crs_option && !g2_passes) {
    auto ranked = rank_candidates(project, stations);
    if (!ranked) return std::unexpected(std::move(ranked.error()));
    ranked_without_crs = std::move(*ranked);
  }
  const bool table_grid_fits =
      ranked_without_crs
          ? verdict_on_candidates(*ranked_without_crs, false, GridKind::LocalFrame).status ==
                GuardStatus::Pass
          : g2_passes;
  geo.grid_kind = judge_grid_kind(geo.georef_class, *anchor, *g3, table_grid_fits);
  GuardVerdict g2 =
      identification_verdict(candidates, crs_option, imu_lever_applied, geo.grid_kind);
  if (crs_option && g2.status == GuardStatus::Trip) {
    g2.message += crs_option_misfit_note(choice.epsg, project, stations, *ranked_without_crs);
  }
  GuardVerdict g13 = anchor_verdict(*anchor, geo.grid_kind, g2_passes);
  geo.residual_m = candidates.empty() ? NaN : candidates.front().max_residual_m;
  geo.anchor = std::move(*anchor);

  if (geo.georef_class == GeorefClass::A) {
    if (g13.status == GuardStatus::Trip) g13 = class_a_anchor_warning(std::move(g13));
    const GridCandidate& best = candidates.front();
    geo.runner_up = nearest_different_grid(candidates, best.grid);
    geo.crs = clone_crs(best.crs);
    const auto [lat, lon] = station_centroid(project.frames);
    auto convergence = geo::grid_convergence(*geo.crs, lat, lon);
    if (!convergence) return std::unexpected(std::move(convergence.error()));
    auto scale = geo::point_scale(*geo.crs, lat, lon);
    if (!scale) return std::unexpected(std::move(scale.error()));
    geo.convergence_deg = *convergence;
    geo.point_scale = *scale;
    geo.identification = build_crs_identification(
        geo.runner_up, candidates, project, crs_option, *best.grid, best.max_residual_m);
  }
  return IdentifyOutcome{std::move(geo), sorted({g2, *g3, g13, g14})};
}

}  // namespace kestry
