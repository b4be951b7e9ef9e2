// Identification, anchor and geodetic positions on exports written by tools/gen_export.py, with
// PROJ (cct, pyproj) as the oracle for coordinates and convergence.

#include "base/number_text.h"
#include "geo/crs_from_grid.h"
#include "georef/geodetic.h"
#include "georef/identify.h"
#include "georef/synthetic_project.h"
#include "project/calibration.h"
#include "project/export_files.h"
#include "project/posc.h"
#include "project/test_folder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;
using testing::shell_quote;
using testing::TestFolder;

// Binary mode keeps the newlines as given on any platform. ASSERT_NE returns from this helper
// alone, so the calling test carries on after a failed open with the failure recorded.
void write_file(const fs::path& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// The export's frames, cameras, unit and cloud, read with the export reader's own parsers.
Project load_generated(const fs::path& dir, const std::string& scenario, int frames = 40) {
  // The scenario text goes into the argument string as it stands, so a caller can append further
  // generator options to it, as the antimeridian test does with --epsg and --site. Photos are left
  // out and the cloud is kept to 200 points because the tests here need only the position,
  // calibration and cloud files.
  const std::string command = testing::gen_export_command(
      dir,
      "--scenario " + scenario + " --no-photos --cloud-points 200 --frames " +
          std::to_string(frames));
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  Project project;
  project.export_dir = dir;
  // Frames are appended camera by camera, so project.frames holds all of Camera1 in file order and
  // then all of Camera2. The Python script of the antimeridian test reads the files in the same
  // order.
  for (CameraId id : {CameraId::Camera1, CameraId::Camera2}) {
    const std::string name = std::string(format_camera_id(id));
    auto posc_path = find_one_file_ending_in(dir / name, "_" + name + ".PosC");
    EXPECT_TRUE(posc_path.has_value());
    auto posc = read_posc(*posc_path, id);
    EXPECT_TRUE(posc.has_value()) << format_tool_error(posc.error());
    project.unit = posc->unit;
    project.frames.insert(project.frames.end(), posc->frames.begin(), posc->frames.end());
    auto camera = read_calibration(dir / name / (name + "Param.txt"), id, 3000, 3000);
    EXPECT_TRUE(camera.has_value()) << format_tool_error(camera.error());
    project.cameras.push_back(*camera);
  }
  // An export with no single .las under Scanner1 is accepted: project.cloud then keeps its default
  // value and no failure is recorded.
  auto cloud = find_one_file_ending_in(dir / "Scanner1", ".las");
  if (cloud) project.cloud = *cloud;
  return project;
}

// The result refers into id.verdicts, so the outcome must outlive it. A guard that is absent fails
// the test without stopping it, and the caller gets a default verdict; that one is static because
// a reference to a local would dangle.
const GuardVerdict& verdict(const IdentifyOutcome& id, Guard guard) {
  for (const GuardVerdict& v : id.verdicts) {
    if (v.id == guard) return v;
  }
  static const GuardVerdict none{};
  ADD_FAILURE() << "no " << format_guard(guard);
  return none;
}

// The meaning of the columns depends on the call. Going into an inverse they are easting, northing
// and height (or east, north, up); coming back they are longitude, latitude and height, so
// latitude is b and longitude is a.
struct Triple {
  double a, b, c;
};

// Runs cct with the given operation over "x y z 0" lines; returns the first three columns.
std::vector<Triple> cct(const fs::path& dir,
                        const std::string& args,
                        const std::vector<Triple>& in) {
  // The fourth column is the time coordinate that cct reads by default; zero serves, since none of
  // the operations used here depends on time.
  std::string text;
  for (const Triple& t : in) {
    text += format_shortest(t.a) + " " + format_shortest(t.b) + " " + format_shortest(t.c) + " 0\n";
  }
  write_file(dir / "cct_in.txt", text);
  // Twelve decimals of a degree are far finer than the 1e-9 degree the tests compare to, so the
  // printing of the oracle's answer adds nothing to the difference.
  std::istringstream out(testing::command_output("cct -d 12 " + args + " " +
                                                 shell_quote((dir / "cct_in.txt").string())));
  // Reading stops at the first token that is not a number, so a cct error shows up as a short
  // result. Callers must therefore compare the size with their input before they index into it.
  std::vector<Triple> result;
  Triple t{};
  double time = 0;
  while (out >> t.a >> t.b >> t.c >> time) result.push_back(t);
  return result;
}

// Spells the Crs out from its own parameters instead of its EPSG code, so PROJ works on the same
// definition as Kestry and a difference can only come from the projection formulas. A projection
// of another kind than the three below would give a string without +proj.
std::string proj_string(const Crs& crs) {
  std::string s;
  // PROJ takes +x_0 and +y_0 in metres whatever +units says, so the false origin is converted here
  // even for a grid in US survey feet. The lambda is generic because the three parameter structs
  // share these field names but not a type.
  const auto common = [&](const auto& p) {
    return " +lat_0=" + format_shortest(p.latitude_of_origin_deg) +
           " +lon_0=" + format_shortest(p.central_meridian_deg) +
           " +x_0=" + format_shortest(to_metres(p.false_easting)) +
           " +y_0=" + format_shortest(to_metres(p.false_northing)) +
           " +a=" + format_shortest(p.ellipsoid.semi_major_axis_m) +
           " +rf=" + format_shortest(p.ellipsoid.inverse_flattening);
  };
  if (const auto* tm = std::get_if<TmParams>(&crs.projection)) {
    s = "+proj=tmerc +k_0=" + format_shortest(tm->scale_factor) + common(*tm);
  } else if (const auto* l1 = std::get_if<Lcc1spParams>(&crs.projection)) {
    // The one-parallel form is written with lat_1 equal to lat_0, and the scale factor on that
    // parallel goes in as k_0.
    s = "+proj=lcc +lat_1=" + format_shortest(l1->latitude_of_origin_deg) +
        " +k_0=" + format_shortest(l1->scale_factor) + common(*l1);
  } else if (const auto* l2 = std::get_if<Lcc2spParams>(&crs.projection)) {
    // With two standard parallels the scale follows from the parallels themselves, so no k_0 is
    // given.
    s = "+proj=lcc +lat_1=" + format_shortest(l2->standard_parallel_1_deg) +
        " +lat_2=" + format_shortest(l2->standard_parallel_2_deg) + common(*l2);
  }
  // The unit applies to eastings and northings, so frame values can be handed to PROJ as read,
  // without conversion.
  return s + (crs.unit == LinearUnit::UsSurveyFoot ? " +units=us-ft" : " +units=m");
}

// Each case is generated, identified without --crs and then checked twice against PROJ: the
// convergence and scale at the centroid, and the inverse of every frame's grid position.
TEST(IdentifyGenerated, RegistryGridsClassAAndGeodeticPositionsAgreeWithProj) {
  struct Case {
    const char* scenario;
    std::uint32_t epsg;
    LinearUnit unit;
  };
  // Between them the cases cover transverse Mercator and Lambert grids, and both metres and US
  // survey feet.
  for (const Case& c : {Case{"tm-metre", 26929, LinearUnit::Metre},
                        Case{"lcc-usft", 2227, LinearUnit::UsSurveyFoot},
                        Case{"utm", 26910, LinearUnit::Metre}}) {
    SCOPED_TRACE(c.scenario);
    TestFolder dir;
    // The export gets its own subfolder, since cct_in.txt is later written into the folder above
    // it and must not land among the export's files.
    const Project p = load_generated(dir.path() / "export", c.scenario);
    ASSERT_EQ(p.unit, c.unit);
    auto id = identify_georeference(p, CrsChoice::automatic());
    ASSERT_TRUE(id.has_value()) << format_tool_error(id.error());
    const Georeference& g = id->georeference;
    EXPECT_EQ(g.georef_class, GeorefClass::A);
    ASSERT_TRUE(g.crs.has_value());
    EXPECT_EQ(g.crs->epsg, c.epsg);
    EXPECT_EQ(verdict(*id, Guard::G2CrsIdentification).status, GuardStatus::Pass)
        << verdict(*id, Guard::G2CrsIdentification).message;
    EXPECT_EQ(verdict(*id, Guard::G3GridGeodesicPpm).status, GuardStatus::Pass);
    EXPECT_EQ(verdict(*id, Guard::G13GeoreferencingAnchor).status, GuardStatus::Pass)
        << verdict(*id, Guard::G13GeoreferencingAnchor).message;
    EXPECT_EQ(g.anchor->anchor_class, AnchorClass::ClassA);
    EXPECT_NE(verdict(*id, Guard::G14DatumProvenance)
                  .message.find("the evidence is the LAS CRS record, which on every corpus export"),
              std::string::npos);
    EXPECT_FALSE(g.geodetic_columns_are_imu);
    std::printf(
        "[%s] residual %s mm, runner-up %s at %s m, G3 %s, anchor scale %s ppm rotation "
        "%s deg, convergence %s deg, point scale %s\n",
        c.scenario,
        format_fixed(1000 * g.residual_m, 6).c_str(),
        g.runner_up->first.c_str(),
        format_fixed(g.runner_up->second, 3).c_str(),
        verdict(*id, Guard::G3GridGeodesicPpm).message.substr(0, 80).c_str(),
        format_fixed(g.anchor->scale_ppm, 3).c_str(),
        format_fixed(g.anchor->rotation_from_identity_deg, 6).c_str(),
        format_fixed(g.convergence_deg, 6).c_str(),
        format_fixed(g.point_scale, 9).c_str());

    // Convergence and point scale against PROJ's factors at the station centroid, and the
    // anchor's rotation against the same convergence.
    const auto [lat, lon] = station_centroid(p.frames);
    // get_factors takes longitude first, while the command line passes latitude and then
    // longitude, hence argv[3] before argv[2]. repr prints enough digits to read the same double
    // back.
    std::istringstream factors(testing::command_output(
        std::string(KESTRY_PYTHON) + " -c " +
        shell_quote("import pyproj,sys; f=pyproj.Proj(sys.argv[1]).get_factors(float(sys.argv[3]), "
                    "float(sys.argv[2])); print(repr(f.meridian_convergence), "
                    "repr(f.meridional_scale))") +
        " " + shell_quote(proj_string(*g.crs)) + " " + format_shortest(lat) + " " +
        format_shortest(lon)));
    // If Python prints nothing, the extraction leaves both values NaN, and EXPECT_NEAR fails on
    // NaN, so a broken oracle cannot pass for agreement.
    double proj_convergence = NAN, proj_scale = NAN;
    factors >> proj_convergence >> proj_scale;
    EXPECT_NEAR(g.convergence_deg, proj_convergence, 1e-9);
    // One direction is enough for the comparison: transverse Mercator and Lambert conformal conic
    // are conformal, so the scale at a point is the same along the meridian as in any other
    // direction.
    EXPECT_NEAR(g.point_scale, proj_scale, 1e-9);
    // The anchor reports the size of its rotation without a sign, hence fabs. The tolerance is
    // much wider than the one above because this angle comes from a fit to the stations and not
    // from the projection formula.
    EXPECT_NEAR(g.anchor->rotation_from_identity_deg, std::fabs(proj_convergence), 5e-4);

    // Every frame's geodetic position through the grid's inverse, against cct.
    Georeference imu = g;
    // The flag is set on a copy to make geodetic_from_grid work the position out through the grid,
    // which is the path under test; std::get below expects the ViaCrs alternative. The identified
    // g stays unchanged.
    imu.geodetic_columns_are_imu = true;
    std::vector<Triple> grid;
    for (const Frame& f : p.frames) grid.push_back({f.easting.value, f.northing.value, 0.0});
    // -I runs the projection backwards, from easting and northing to longitude and latitude. The
    // tolerance of 1e-9 degree below is about 0.1 mm on the ground.
    const auto expected = cct(dir.path(), "-I " + proj_string(*g.crs), grid);
    ASSERT_EQ(expected.size(), p.frames.size());
    for (std::size_t k = 0; k < p.frames.size(); ++k) {
      const Frame& f = p.frames[k];
      auto r = geodetic_from_grid(imu, f.easting, f.northing, f.height);
      ASSERT_TRUE(r.has_value());
      const auto& via = std::get<grid_geodetic::ViaCrs>(*r);
      EXPECT_NEAR(via.latitude_deg, expected[k].b, 1e-9) << k;
      EXPECT_NEAR(via.longitude_deg, expected[k].a, 1e-9) << k;
    }
  }
}

// A track that crosses the 180th meridian (Alaska zone 10 spans it): the convergence is PROJ's
// at the stations' centroid, found by Python with the longitudes unwrapped, not at the plain
// mean of longitudes near +180 and -180, which lies half a world away.
TEST(IdentifyGenerated, ATrackAcrossTheAntimeridianHasTheConvergenceOfItsStations) {
  // The site lies 0.00003 degree east of the 180th meridian, about 2 m at latitude 52, so even a
  // short walk can cross it.
  TestFolder dir;
  const Project p =
      load_generated(dir.path() / "export", "tm-metre --epsg 26940 --site 52.0 -179.99997 50");
  // These are extremes of the raw values, not of the track: once the track crosses, the smallest
  // longitude is near -180 and the largest near +180. On a track that stayed on one side the test
  // would prove nothing about wrapping.
  const auto [west, east] =
      std::minmax_element(p.frames.begin(), p.frames.end(), [](const Frame& a, const Frame& b) {
        return a.longitude < b.longitude;
      });
  ASSERT_LT(west->longitude, -179.0);  // the track does cross
  ASSERT_GT(east->longitude, 179.0);
  auto id = identify_georeference(p, CrsChoice::automatic());
  ASSERT_TRUE(id.has_value()) << format_tool_error(id.error());
  const Georeference& g = id->georeference;
  ASSERT_EQ(g.georef_class, GeorefClass::A);
  ASSERT_TRUE(g.crs.has_value());
  EXPECT_EQ(g.crs->epsg, 26940u);

  // The script reads the .PosC files itself, so its centroid owes nothing to station_centroid.
  // Unwrapping turns 179.9999 and -179.9999 into 179.9999 and 180.0001; their mean of 180 is
  // brought back to -180, where the plain mean would be 0.
  const std::string script =
      "import glob,sys,numpy,pyproj\n"
      "lat=[];lon=[]\n"
      "for f in sorted(glob.glob(sys.argv[1]+'/Camera*/*.PosC')):\n"
      "  for line in open(f).read().splitlines()[1:]:\n"
      "    c=line.split(); lat.append(float(c[5])); lon.append(float(c[6]))\n"
      "u=numpy.rad2deg(numpy.unwrap(numpy.deg2rad(lon)))\n"
      "m=(float(numpy.mean(u))+180.0)%360.0-180.0\n"
      "f=pyproj.Proj(sys.argv[2]).get_factors(m,float(numpy.mean(lat)))\n"
      "print(repr(f.meridian_convergence))\n";
  std::istringstream factors(testing::command_output(
      std::string(KESTRY_PYTHON) + " -c " + shell_quote(script) + " " +
      shell_quote((dir.path() / "export").string()) + " " + shell_quote(proj_string(*g.crs))));
  double proj_convergence = NAN;
  factors >> proj_convergence;
  // The value is still NaN when the script printed nothing; stopping here separates a failed
  // oracle from a wrong convergence.
  ASSERT_TRUE(std::isfinite(proj_convergence));
  EXPECT_NEAR(g.convergence_deg, proj_convergence, 1e-9);
}

// The ranking can hold two rows that are nearly the same projection, so the second fits almost as
// well as the best. A rule that only asks for a large ratio between the two residuals would reject
// a correct identification; this test shows that the ratio is small and that G2 passes all the
// same.
TEST(IdentifyGenerated, UtmTwinWouldTripTheRunnerUpRuleAsWritten) {
  TestFolder dir;
  const Project p = load_generated(dir.path() / "export", "utm");
  auto ranked = rank_candidates(p, camera_stations(p.frames));
  ASSERT_TRUE(ranked.has_value());
  const GridCandidate& best = ranked->front();
  const GridCandidate* other_row = nullptr;
  for (const GridCandidate& c : *ranked) {
    // Rows are compared by address because one registry row stands for one grid. A further entry
    // of the best row would be no rival and is passed over.
    if (c.grid != best.grid) {
      other_row = &c;
      break;
    }
  }
  ASSERT_NE(other_row, nullptr);
  // As an example of the ratio, a best residual of 0.05 mm and a second of 1 mm give 20, far below
  // the 1000 tested below.
  const double ratio = other_row->max_residual_m / best.max_residual_m;
  std::printf("[utm] best %s %s mm; first other row %s %s mm; ratio %s\n",
              best.crs.name.c_str(),
              format_fixed(1000 * best.max_residual_m, 6).c_str(),
              other_row->crs.name.c_str(),
              format_fixed(1000 * other_row->max_residual_m, 6).c_str(),
              format_shortest(ratio).c_str());
  EXPECT_EQ(other_row->crs.name, "BLM 10N");
  EXPECT_LT(ratio, 1000.0);  // as written, G2 would trip here
  // The two flags say that no --crs was given and that the stations were not moved to the IMU
  // point.
  EXPECT_EQ(identification_verdict(*ranked, false, false).status, GuardStatus::Pass);
}

// With no grid to invert, positions come from the anchor's tangent plane. They are checked against
// PROJ's topocentric conversion and then against the columns of the export.
TEST(IdentifyGenerated, LocalFrameIsClassBAndTheAnchorAgreesWithTopocentricProj) {
  TestFolder dir;
  const Project p = load_generated(dir.path() / "export", "local");
  auto id = identify_georeference(p, CrsChoice::automatic());
  ASSERT_TRUE(id.has_value()) << format_tool_error(id.error());
  const Georeference& g = id->georeference;
  EXPECT_EQ(g.georef_class, GeorefClass::B);
  ASSERT_TRUE(g.anchor.has_value());
  const Anchor& a = *g.anchor;
  std::printf(
      "[local] anchor %s, residual max %s mm rms %s mm, scale %s ppm, rotation %s deg, "
      "lever %d, G2 %s\n",
      std::string(anchor_class_name(a.anchor_class)).c_str(),
      format_fixed(a.residual_max_mm, 6).c_str(),
      format_fixed(a.residual_rms_mm, 6).c_str(),
      format_fixed(a.scale_ppm, 3).c_str(),
      format_fixed(a.rotation_from_identity_deg, 6).c_str(),
      a.lever_applied ? 1 : 0,
      verdict(*id, Guard::G2CrsIdentification).message.c_str());
  // The export writes its grid columns to 0.1 mm, so no anchor can hold the hundredth of a
  // millimetre of a plain class-B anchor: the degraded class, with its Warn, is the answer.
  EXPECT_EQ(a.anchor_class, AnchorClass::ClassBDegraded);
  // The 0.3 mm bound leaves room for the rounding of the grid columns to 0.1 mm, while still
  // catching an anchor that is fitted wrongly.
  EXPECT_LT(a.residual_max_mm, 0.3);
  EXPECT_EQ(verdict(*id, Guard::G13GeoreferencingAnchor).status, GuardStatus::Warn);
  EXPECT_NE(verdict(*id, Guard::G2CrsIdentification).status, GuardStatus::Pass);

  Georeference imu = g;
  // As in the grid test, the flag on the copy forces a computed position; here there is no grid,
  // so the answer has to be the ViaAnchor alternative.
  imu.geodetic_columns_are_imu = true;
  std::vector<Triple> topo;
  for (const Frame& f : p.frames) {
    // PROJ's topocentric frame has its origin at the tangent point, so the anchor's translation is
    // taken off first. It is in metres and the frame values are used unconverted, so the scenario
    // must be in metres too.
    topo.push_back({f.easting.value - a.translation_m[0],
                    f.northing.value - a.translation_m[1],
                    f.height.value - a.translation_m[2]});
  }
  // Under -I the pipeline runs from its last step to its first: east, north, up become geocentric
  // coordinates, and these become longitude, latitude and ellipsoidal height. The tangent point
  // comes from the fitted anchor, so both sides use the same plane.
  const auto expected =
      cct(dir.path(),
          "-I +proj=pipeline +step +proj=cart +ellps=GRS80 +step +proj=topocentric +ellps=GRS80 "
          "+lat_0=" +
              format_shortest(a.tangent_lat_deg) + " +lon_0=" + format_shortest(a.tangent_lon_deg) +
              " +h_0=" + format_shortest(a.tangent_h_ell_m),
          topo);
  ASSERT_EQ(expected.size(), p.frames.size());
  for (std::size_t k = 0; k < p.frames.size(); ++k) {
    const Frame& f = p.frames[k];
    auto r = geodetic_from_grid(imu, f.easting, f.northing, f.height);
    ASSERT_TRUE(r.has_value());
    const auto& via = std::get<grid_geodetic::ViaAnchor>(*r);
    EXPECT_NEAR(via.latitude_deg, expected[k].b, 1e-9) << k;
    EXPECT_NEAR(via.longitude_deg, expected[k].a, 1e-9) << k;
    // The height may differ by 0.1 mm, about the same distance as 1e-9 degree of latitude.
    EXPECT_NEAR(via.h_ell_m, expected[k].c, 1e-4) << k;
    // And the columns themselves, which the export wrote from the same tangent plane to
    // 0.1 mm and 1e-10 degree.
    EXPECT_NEAR(via.latitude_deg, f.latitude, 1e-8) << k;
    EXPECT_NEAR(via.h_ell_m, to_metres(f.h_ell), 3e-4) << k;
  }
}

// Covers a --crs code that fits, one that does not, and coordinates that belong to no grid of the
// registry.
TEST(IdentifyGenerated, CrsOptionAndScaledCoordinates) {
  TestFolder dir;
  const Project p = load_generated(dir.path() / "export", "tm-metre");
  auto named = identify_georeference(p, CrsChoice::code(26929));
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->georeference.georef_class, GeorefClass::A);
  EXPECT_EQ(named->georeference.identification->identified_from, "crs_option");
  // A code that does not fit is still an outcome and not an error: the call succeeds and the
  // mismatch is carried by a tripped G2.
  auto wrong = identify_georeference(p, CrsChoice::code(26930));  // Alabama West
  ASSERT_TRUE(wrong.has_value());
  const GuardVerdict& g2 = verdict(*wrong, Guard::G2CrsIdentification);
  EXPECT_EQ(g2.status, GuardStatus::Trip);
  // rfind with position 0 returns 0 only when the message starts with this text, so the residual
  // that follows is left unchecked. The count is 1 because naming a code leaves just that row to
  // be tested.
  EXPECT_EQ(
      g2.message.rfind("no projected CRS reproduces the Latitude/Longitude columns from the "
                       "Easting/Northing to 1 mm; the closest of 1 candidates is Alabama West at ",
                       0),
      0u)
      << g2.message;

  TestFolder scaled_dir;
  const Project scaled = load_generated(scaled_dir.path() / "export", "scaled");
  auto id = identify_georeference(scaled, CrsChoice::automatic());
  ASSERT_TRUE(id.has_value());
  // G3 is only printed, with G13, for whoever reads the log; what this part requires is that G2
  // does not pass and that the class is not A.
  const GuardVerdict& g3 = verdict(*id, Guard::G3GridGeodesicPpm);
  std::printf(
      "[scaled] class %s; G2 %s: %s\n[scaled] G3 %s: %s\n[scaled] G13 %s: %s\n",
      std::string(format_georef_class(id->georeference.georef_class)).c_str(),
      std::string(guard_status_name(verdict(*id, Guard::G2CrsIdentification).status)).c_str(),
      verdict(*id, Guard::G2CrsIdentification).message.c_str(),
      std::string(guard_status_name(g3.status)).c_str(),
      g3.message.c_str(),
      std::string(guard_status_name(verdict(*id, Guard::G13GeoreferencingAnchor).status)).c_str(),
      verdict(*id, Guard::G13GeoreferencingAnchor).message.c_str());
  EXPECT_NE(verdict(*id, Guard::G2CrsIdentification).status, GuardStatus::Pass);
  EXPECT_NE(id->georeference.georef_class, GeorefClass::A);
}

// pyproj's inverse of each "E N lat lon" line's Easting/Northing in the EPSG code, and the
// GRS80 geodesic from that point to the line's latitude/longitude, in millimetres.
std::vector<double> pyproj_inverse_gaps_mm(const fs::path& dir,
                                           std::uint32_t epsg,
                                           const std::string& lines) {
  // Eastings and northings must be in the unit of the EPSG grid. Going to the grid's own
  // geodetic_crs keeps the datum, so no datum shift enters the gap. always_xy makes the result
  // longitude, latitude, the order Geod.inv wants, and element 2 of its answer is the distance in
  // metres.
  write_file(dir / "en_latlon.txt", lines);
  std::istringstream out(testing::command_output(
      std::string(KESTRY_PYTHON) + " -c " +
      shell_quote("import pyproj,sys\n"
                  "crs=pyproj.CRS.from_epsg(int(sys.argv[1]))\n"
                  "t=pyproj.Transformer.from_crs(crs,crs.geodetic_crs,always_xy=True)\n"
                  "g=pyproj.Geod(ellps='GRS80')\n"
                  "for line in open(sys.argv[2]):\n"
                  "    e,n,lat,lon=map(float,line.split())\n"
                  "    x,y=t.transform(e,n)\n"
                  "    print(repr(1000*g.inv(x,y,lon,lat)[2]))") +
      " " + format_uint(epsg) + " " + shell_quote((dir / "en_latlon.txt").string())));
  // One gap is printed per input line, in order. Output that breaks off gives a shorter vector, so
  // callers check its size first.
  std::vector<double> gaps;
  double gap = 0.0;
  while (out >> gap) gaps.push_back(gap);
  return gaps;
}

// The same walk written twice: once with each camera's own geodetic columns, once with the
// IMU point in them. Both must land on the same grid, and the IMU export's geodetic positions
// must be its camera centres, not the columns.
TEST(IdentifyGenerated, ImuPointColumnsIdentifyTheTwinsGridAndInvertTheCameraCentres) {
  TestFolder dir;
  const Project twin = load_generated(dir.path() / "twin", "tm-metre");
  const Project p = load_generated(dir.path() / "export", "imu-columns");
  auto twin_id = identify_georeference(twin, CrsChoice::automatic());
  ASSERT_TRUE(twin_id.has_value()) << format_tool_error(twin_id.error());
  ASSERT_TRUE(twin_id->georeference.crs.has_value());
  auto id = identify_georeference(p, CrsChoice::automatic());
  ASSERT_TRUE(id.has_value()) << format_tool_error(id.error());
  const Georeference& g = id->georeference;
  const GuardVerdict& g2 = verdict(*id, Guard::G2CrsIdentification);
  const GuardVerdict& g3 = verdict(*id, Guard::G3GridGeodesicPpm);
  std::printf("[imu-columns] class %s, residual %s mm, G2 %s, G3 %s (%s ppm)\n",
              std::string(format_georef_class(g.georef_class)).c_str(),
              format_fixed(1000 * g.residual_m, 4).c_str(),
              std::string(guard_status_name(g2.status)).c_str(),
              std::string(guard_status_name(g3.status)).c_str(),
              format_fixed(g3.value, 1).c_str());
  // Here the identification has to find out for itself that the columns hold the IMU point; no
  // copy with a forced flag is used in this test.
  EXPECT_TRUE(g.geodetic_columns_are_imu);
  ASSERT_EQ(g.georef_class, GeorefClass::A) << g2.message;
  ASSERT_TRUE(g.crs.has_value());
  EXPECT_EQ(g.crs->epsg, twin_id->georeference.crs->epsg);
  EXPECT_EQ(g.crs->name, twin_id->georeference.crs->name);
  // The residual is in metres, so this is the 1 mm that G2's message names as its limit.
  EXPECT_LT(g.residual_m, 0.001);
  EXPECT_EQ(g2.status, GuardStatus::Pass) << g2.message;
  EXPECT_TRUE(g2.message.ends_with(
      ". The Latitude/Longitude columns are the IMU point, so every station's Easting/Northing "
      "was carried to the IMU point before the comparison - C_cam + R_cam_to_ENU t_ci with the "
      "lever CameraNParam.txt publishes"))
      << g2.message;
  EXPECT_EQ(g3.status, GuardStatus::Pass) << g3.message;

  // Both texts carry the same eastings and northings and differ only in the latitude and
  // longitude: the position Kestry derives in one, the column as read in the other. The first gap
  // measures the error of the inverse, the second the distance between camera centre and IMU
  // point.
  std::string derived;
  std::string columns;
  for (const Frame& f : p.frames) {
    auto r = geodetic_from_grid(g, f.easting, f.northing, f.height);
    ASSERT_TRUE(r.has_value()) << format_tool_error(r.error());
    const auto& via = std::get<grid_geodetic::ViaCrs>(*r);
    const std::string en =
        format_shortest(f.easting.value) + " " + format_shortest(f.northing.value) + " ";
    derived +=
        en + format_shortest(via.latitude_deg) + " " + format_shortest(via.longitude_deg) + "\n";
    columns += en + format_shortest(f.latitude) + " " + format_shortest(f.longitude) + "\n";
  }
  const auto gaps = pyproj_inverse_gaps_mm(dir.path(), *g.crs->epsg, derived);
  const auto lever_gaps = pyproj_inverse_gaps_mm(dir.path(), *g.crs->epsg, columns);
  ASSERT_EQ(gaps.size(), p.frames.size());
  ASSERT_EQ(lever_gaps.size(), p.frames.size());
  const double worst = *std::max_element(gaps.begin(), gaps.end());
  // The smallest gap is taken because every single frame has to show the offset. If one column
  // agreed with its camera centre, returning the columns unchanged would look right for that
  // frame.
  const double fewest = *std::min_element(lever_gaps.begin(), lever_gaps.end());
  std::printf(
      "[imu-columns] geodetic positions against pyproj: worst %s mm; the columns %s to "
      "%s mm away\n",
      format_fixed(worst, 6).c_str(),
      format_fixed(fewest, 1).c_str(),
      format_fixed(*std::max_element(lever_gaps.begin(), lever_gaps.end()), 1).c_str());
  EXPECT_LT(worst, 0.1);
  // The columns hold the IMU point, a lever (its horizontal part) away from every camera centre.
  EXPECT_GT(fewest, 20.0);
}

// A walked track on a low-distortion county grid near its central meridian, its grid columns
// from pyproj written to 0.1 mm as an export carries them.
Project low_distortion_project(const fs::path& dir, std::size_t per_camera) {
  const auto match = find_grid_code(23304);  // ICS83-Chicago, US survey feet
  const Crs crs = *crs_from_grid(*match->record, LinearUnit::UsSurveyFoot);
  // The callback leaves easting and northing at zero, to be filled in from pyproj below, and
  // supplies only the height, from metres to US survey feet: for h = 150 it gives 183.5 * 3937 /
  // 1200 = 602.03 ft.
  Project p = testing::track_project(
      41.88, -87.805, 150.0, per_camera, crs.unit, [](double, double, double h) {
        return testing::GridXyz{0, 0, (h + 33.5) * 3937.0 / 1200.0};
      });
  std::string lines;
  // Longitude comes first because pyproj.Proj is called with longitude, latitude.
  for (const Frame& f : p.frames) {
    lines += format_shortest(f.longitude) + " " + format_shortest(f.latitude) + "\n";
  }
  write_file(dir / "lonlat.txt", lines);
  std::istringstream grid(testing::command_output(
      std::string(KESTRY_PYTHON) + " -c " +
      shell_quote("import pyproj,sys\np=pyproj.Proj(sys.argv[1])\nfor line in open(sys.argv[2]):\n"
                  "    lon,lat=map(float,line.split())\n    e,n=p(lon,lat)\n"
                  "    print('%.4f %.4f'%(e,n))") +
      " " + shell_quote(proj_string(crs)) + " " + shell_quote((dir / "lonlat.txt").string())));
  // The script prints one line per input line, so the values return in frame order. They are
  // already rounded to four decimals, and the identification sees that rounding as it would in a
  // real export.
  for (Frame& f : p.frames) grid >> f.easting.value >> f.northing.value;
  return p;
}

// The two sizes make tracks of 48 m and 240 m, by the 1.2 m per frame used in the printout. The
// grid must be identified on both although the anchor is refused on both.
TEST(IdentifyGenerated, AnchorOnALowDistortionGrid) {
  for (std::size_t per_camera : {40u, 200u}) {
    SCOPED_TRACE(per_camera);
    TestFolder dir;
    const Project p = low_distortion_project(dir.path(), per_camera);
    auto id = identify_georeference(p, CrsChoice::automatic());
    ASSERT_TRUE(id.has_value()) << format_tool_error(id.error());
    const Georeference& g = id->georeference;
    const GuardVerdict& g13 = verdict(*id, Guard::G13GeoreferencingAnchor);
    std::printf(
        "[ICS83-Chicago, %zu m track] class %s, crs %s, G2 %s; anchor %s: residual max %s "
        "mm, scale %s ppm, rotation %s deg; G13 %s: %s\n",
        static_cast<std::size_t>(1.2 * static_cast<double>(per_camera)),
        std::string(format_georef_class(g.georef_class)).c_str(),
        g.crs ? g.crs->name.c_str() : "none",
        std::string(guard_status_name(verdict(*id, Guard::G2CrsIdentification).status)).c_str(),
        std::string(anchor_class_name(g.anchor->anchor_class)).c_str(),
        format_fixed(g.anchor->residual_max_mm, 3).c_str(),
        format_fixed(g.anchor->scale_ppm, 3).c_str(),
        format_fixed(g.anchor->rotation_from_identity_deg, 6).c_str(),
        std::string(guard_status_name(g13.status)).c_str(),
        g13.message.c_str());
    EXPECT_EQ(g.georef_class, GeorefClass::A);
    // The grid's convergence (under the 0.01 deg that marks a projection) and the curvature
    // leave more than the 1 mm an anchor may: the anchor is refused, but on class A that
    // refusal is a warning.
    EXPECT_EQ(g.anchor->anchor_class, AnchorClass::Refused);
    EXPECT_EQ(g13.status, GuardStatus::Warn);
    // The verdict's value is the misfit in millimetres, passed on exactly, so the comparison needs
    // no tolerance.
    EXPECT_EQ(g13.value, g.anchor->residual_max_mm);
    // The message must be the anchor's own text followed by the class A explanation, so a change
    // to either part shows up here.
    EXPECT_EQ(g13.message,
              anchor_verdict(g.anchor).message +
                  ". This project is class A: G2 identified its grid, so every "
                  "geodetic position comes from that grid's inverse and none from "
                  "this anchor. The misfit is the grid's own rotation, scale and "
                  "curvature against a tangent plane, so it is reported and refuses "
                  "nothing");
    // One frame is enough to show that a position still comes from the grid's inverse when the
    // anchor is refused. The bound of 1e-8 degree is about 1 mm on the ground.
    Georeference imu = g;
    imu.geodetic_columns_are_imu = true;
    auto r = geodetic_from_grid(imu, p.frames[7].easting, p.frames[7].northing, p.frames[7].height);
    ASSERT_TRUE(r.has_value());
    EXPECT_NEAR(std::get<grid_geodetic::ViaCrs>(*r).latitude_deg, p.frames[7].latitude, 1e-8);
  }
}

}  // namespace
}  // namespace kestry
