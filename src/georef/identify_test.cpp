/*
 * Checks what the georeferencing step concludes about Easting/Northing columns, using synthetic
 * two-camera tracks whose true grid is known. Most tests take a grid by EPSG code or a tangent
 * plane, let track_project run a track through it, and hand the resulting Project to
 * identify_georeference, then read the class, the residual and the guard verdicts from the
 * outcome. Others call the steps underneath directly: candidate ranking, the twin-row test, the G2
 * verdict and the ground-scale verdict. Fallible results are asserted to hold a value before they
 * are dereferenced. Many expected messages are spelled out word for word, so a change of wording
 * in the guards or refusals has to be made here as well.
 */
#include "georef/identify.h"

#include "base/number_text.h"
#include "base/pool.h"
#include "geo/crs_from_grid.h"
#include "geo/test_grid.h"
#include "georef/synthetic_project.h"

#include <bit>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::GridXyz;
using testing::through;
using testing::track_project;

using kestry::testing::crs_of_code;

// Dereferences the lookup without a check, so the code must be one the table holds. The result
// refers to the table's own record, which lets tests compare rows by address; a test that wants to
// alter a row has to copy it first.
const GridRecord& row_of_code(std::uint32_t code) { return *find_grid_code(code)->record; }

// Grid columns through the projection, written to four decimals as an export carries them.
std::function<GridXyz(double, double, double)> rounded(const Crs& crs) {
  // Captured by value below, because the returned function is called after this local has gone out
  // of scope.
  auto exact = through(crs);
  return [exact](double lat, double lon, double h) {
    GridXyz g = exact(lat, lon, h);
    // Rounding moves each axis by at most 0.00005 of the grid's unit, so a metre grid misses by at
    // most about 0.00007 m when both axes are off by the full amount. The height passes through
    // unrounded.
    return GridXyz{std::round(g.e * 1e4) / 1e4, std::round(g.n * 1e4) / 1e4, g.h};
  };
}

// Returns the first verdict for the guard, or null when the outcome has none. The pointer leads
// into id.verdicts, so it must not outlive the outcome. Callers that dereference it at once rely
// on that guard having been reported.
const GuardVerdict* find_verdict(const IdentifyOutcome& id, Guard guard) {
  for (const GuardVerdict& v : id.verdicts) {
    if (v.id == guard) return &v;
  }
  return nullptr;
}

// Keeps the order of the verdicts, so comparing the result with a list checks the sequence and the
// absence of extras as well as the members.
std::vector<Guard> guards_of(const IdentifyOutcome& id) {
  std::vector<Guard> out;
  for (const GuardVerdict& v : id.verdicts) out.push_back(v.id);
  return out;
}

// The tail that a passing G2 message is expected to end with, shared by the tests that compare
// such a message in full. It starts with the full stop that closes the sentence before it.
const std::string R6 =
    ". The datum realisation cannot be read off the coordinates - NAD83, NAD83(HARN), "
    "NAD83(NSRS2007) and NAD83(2011) share these projection parameters and differ by 1 to 2 m "
    "in CONUS (R6)";

// Runs the whole identification over two metre grids and one in US survey feet. The same
// expectations hold for each, since residuals are reported in metres whatever the grid's unit is.
TEST(Identify, RegistryGridsAreFoundWithClassA) {
  struct Case {
    std::uint32_t code;
    double lat, lon, h;
    const char* label;
  };
  for (const Case& c :
       {Case{26929, 32.61, -85.48, 190.0, "EPSG:26929 NAD83 / Alabama East"},
        Case{2227, 37.38, -121.89, 40.0, "EPSG:2227 NAD83 / California zone 3 (ftUS)"},
        Case{26910, 45.52, -122.68, 60.0, "EPSG:26910 NAD83 / UTM zone 10N"}}) {
    SCOPED_TRACE(c.code);
    const Crs crs = crs_of_code(c.code);
    // The count is per camera: 40 frames for each of two cameras give the 80 stations named in the
    // G2 message below. Passing the grid's own unit keeps the project's unit in step with the
    // numbers the projection returns.
    const Project p = track_project(c.lat, c.lon, c.h, 40, crs.unit, rounded(crs));
    auto id = identify_georeference(p, CrsChoice::automatic());
    ASSERT_TRUE(id.has_value()) << format_tool_error(id.error());
    const Georeference& g = id->georeference;
    EXPECT_EQ(g.georef_class, GeorefClass::A);
    ASSERT_TRUE(g.crs.has_value());
    EXPECT_EQ(g.crs->epsg, c.code);
    // The exact list, in order. An added, dropped or reordered verdict fails here before the
    // lookups below dereference their results.
    EXPECT_EQ(guards_of(*id),
              (std::vector<Guard>{Guard::G2CrsIdentification,
                                  Guard::G3GridGeodesicPpm,
                                  Guard::G13GeoreferencingAnchor,
                                  Guard::G14DatumProvenance}));
    // --datum wgs84 --i-know writes GPSMapDatum, and the guard's text says that it does.
    EXPECT_TRUE(find_verdict(*id, Guard::G14DatumProvenance)
                    ->message.ends_with("so unless told otherwise Kestry writes no GPSMapDatum on "
                                        "any class and labels every identification \"identified "
                                        "by geometry; datum realisation unconfirmed\". --datum "
                                        "wgs84 --i-know is the only way to assert one: the photos "
                                        "then carry GPSMapDatum WGS-84, and the assertion and its "
                                        "cost go in the manifest"))
        << find_verdict(*id, Guard::G14DatumProvenance)->message;
    const GuardVerdict& g2 = *find_verdict(*id, Guard::G2CrsIdentification);
    EXPECT_EQ(g2.status, GuardStatus::Pass) << g2.message;
    // The bounds follow from the four-decimal rounding: the worst miss on a metre grid is about
    // 0.00007 m, under the 0.0001 allowed. It must also be above zero, because the separation in
    // the message below is divided by it.
    EXPECT_LT(g.residual_m, 0.0001);
    EXPECT_GT(g.residual_m, 0.0);
    // Compared exactly: the verdict carries the same double as the georeference, not a rounded or
    // recomputed one.
    EXPECT_EQ(g2.value, g.residual_m);
    ASSERT_TRUE(g.runner_up.has_value());
    EXPECT_GT(g.runner_up->second, 1.0);  // the twin rows never compete
    // The expected text is rebuilt from the outcome's own fields, so the test holds for any
    // residual but fails if message and fields disagree. A residual of 0.00005 m would print as
    // 0.050000 mm, and a runner-up at 5 m would then be a 100000x separation.
    EXPECT_EQ(g2.message,
              g.crs->name + " (EPSG:" + format_uint(c.code) +
                  ") reproduces Latitude/Longitude from Easting/Northing to " +
                  format_fixed(1000.0 * g.residual_m, 6) +
                  " mm at every one of 80 stations; the nearest genuinely different grid is " +
                  g.runner_up->first + " at " + format_fixed(g.runner_up->second, 3) + " m, a " +
                  format_shortest(g.runner_up->second / g.residual_m) + "x separation" + R6);
    EXPECT_EQ(find_verdict(*id, Guard::G3GridGeodesicPpm)->status, GuardStatus::Pass);
    const GuardVerdict& g13 = *find_verdict(*id, Guard::G13GeoreferencingAnchor);
    EXPECT_EQ(g13.status, GuardStatus::Pass);
    ASSERT_TRUE(g.anchor.has_value());
    EXPECT_EQ(g.anchor->anchor_class, AnchorClass::ClassA);
    // The anchor's rotation is the grid's meridian convergence.
    EXPECT_NEAR(g.anchor->rotation_from_identity_deg, std::fabs(g.convergence_deg), 2e-3);

    ASSERT_TRUE(g.identification.has_value());
    const CrsIdentification& ident = *g.identification;
    EXPECT_EQ(ident.identified_from, "zone_table");
    EXPECT_EQ(ident.identified_epsg_label, c.label);
    EXPECT_EQ(ident.identification_residual_mm, 1000.0 * g.residual_m);
    // An automatic run tries many grids; naming one with --crs brings this count down to 1, as a
    // later test checks.
    EXPECT_GT(ident.n_candidates_executed, 100u);
    EXPECT_EQ(ident.nearest_rejected, g.runner_up);
    EXPECT_EQ(ident.table_snapshot, GRID_REGISTRY_PROVENANCE);
    // One table row can carry several EPSG codes with the same projection. Coordinates cannot tell
    // those codes apart, so every code of the row has to be offered as a candidate.
    EXPECT_EQ(ident.identified_epsg_candidates.size(), row_of_code(c.code).codes.size());
  }
}

// Shows why the runner-up cannot simply be the next row in the ranking: two rows may describe the
// same projection with false origins about a millimetre apart.
TEST(Identify, UtmTwinRowsWouldTripTheRunnerUpRuleAsWritten) {
  const Crs crs = crs_of_code(26910);
  const Project p = track_project(45.52, -122.68, 60.0, 40, crs.unit, rounded(crs));
  // The ranking comes back with the best fit first. The references and pointers taken below lead
  // into this vector, so it has to stay alive and unchanged until the test ends.
  auto ranked = rank_candidates(p, camera_stations(p.frames));
  ASSERT_TRUE(ranked.has_value());
  const GridCandidate& best = ranked->front();
  EXPECT_EQ(best.crs.epsg, 26910u);
  // The first candidate from another row is the BLM zone, the same projection but for a
  // false easting rounded in feet: with only "another row" as the test, G2 would trip.
  const GridCandidate* other_row = nullptr;
  for (const GridCandidate& c : *ranked) {
    // Rows are told apart by address, so several candidates that stem from the best row are
    // skipped together.
    if (c.grid != best.grid) {
      other_row = &c;
      break;
    }
  }
  ASSERT_NE(other_row, nullptr);
  EXPECT_EQ(other_row->crs.name, "BLM 10N");
  // The BLM false easting is 1640416.67 US survey feet, which is 500000.001016 m, against 500000 m
  // for UTM. The two grids therefore differ by a constant 0.001016 m, and the tolerance leaves
  // room for the rounding of the columns.
  EXPECT_NEAR(other_row->max_residual_m, 0.001016, 0.0001);
  // This is the 1000x rule applied to the twin: a best residual of 0.00005 m times 1000 is 0.05 m,
  // far above 0.001016 m, so the pair would count as ambiguous.
  EXPECT_GT(1000.0 * best.max_residual_m, other_row->max_residual_m);
  EXPECT_TRUE(same_projection_up_to_false_origin(*best.grid, *other_row->grid));
  // With the twin counted as the same grid, the runner-up is a genuinely different one.
  const auto runner_up = nearest_different_grid(*ranked, best.grid);
  ASSERT_TRUE(runner_up.has_value());
  // With the twin skipped, the next grid is more than a kilometre off, which is what lets the
  // verdict below pass.
  EXPECT_GT(runner_up->second, 1000.0);
  EXPECT_EQ(identification_verdict(*ranked, false, false).status, GuardStatus::Pass);
}

// Pins down what makes two rows twins: the false origin has a small tolerance, while the scale
// factor, central meridian and ellipsoid must match.
TEST(Identify, TwinRowsNeedEqualParametersAndAFalseOriginWithinAMillimetre) {
  EXPECT_TRUE(same_projection_up_to_false_origin(row_of_code(2991), row_of_code(2992)))
      << "Oregon LCC and Oregon GIC Lambert";
  EXPECT_TRUE(same_projection_up_to_false_origin(row_of_code(26910), row_of_code(4430)))
      << "UTM zone 10N and BLM 10N";
  // Neighbouring UTM zones share scale, ellipsoid and false origin and differ in the central
  // meridian, which is enough to make them different grids.
  EXPECT_FALSE(same_projection_up_to_false_origin(row_of_code(26910), row_of_code(26911)));

  // Copies, because the edits below must not reach the table's record. Setting b back to a between
  // the groups keeps one change from hiding the effect of the next.
  GridRecord a = row_of_code(26910);
  GridRecord b = a;
  b.false_easting += 0.0011;
  EXPECT_TRUE(same_projection_up_to_false_origin(a, b));
  // Brings the shift to 0.0012 in total. The limit thus lies between 0.0011 and 0.0012, just wide
  // enough to take in the 0.001016 m of the BLM twin.
  b.false_easting += 0.0001;
  EXPECT_FALSE(same_projection_up_to_false_origin(a, b));
  b = a;
  // A negative shift, so that the comparison has to use the size of the difference and not its
  // sign.
  b.false_northing -= 0.0009;
  EXPECT_TRUE(same_projection_up_to_false_origin(a, b));
  // The northing shift stays in place here. It was accepted a line earlier, so the rejection can
  // come from nothing but the scale factor.
  b.scale_factor = 0.9999;
  EXPECT_FALSE(same_projection_up_to_false_origin(a, b));
  b = a;
  // A billionth is enough to separate the rows: the central meridian gets no tolerance comparable
  // to that of the false origin.
  b.central_meridian += 1e-9;
  EXPECT_FALSE(same_projection_up_to_false_origin(a, b));
  b = a;
  // This is the WGS 84 flattening, where NAD83 grids use 298.257222101 from GRS 80. The ellipsoids
  // are almost the same size and shape, yet the rows must not count as twins.
  b.inverse_flattening = 298.257223563;
  EXPECT_FALSE(same_projection_up_to_false_origin(a, b));
}

// Feeds hand-made candidates to the verdict, so each branch is reached with round residuals and
// without running any projection.
TEST(Identify, IdentificationVerdictCases) {
  const GridRecord& nj = row_of_code(2260);  // also named "New York East"
  const GridRecord& other = row_of_code(26929);
  const GridRecord& third = row_of_code(26910);
  // The candidate points at the table's row, so two made from the same row share an address and
  // count as one grid. The seven stations serve no calculation here; they appear in the passing
  // message.
  auto candidate = [](const GridRecord& row, double max_m) {
    GridCandidate c;
    c.crs = *crs_from_grid(row, LinearUnit::Metre);
    c.grid = &row;
    c.max_residual_m = max_m;
    c.n_stations = 7;
    return c;
  };
  {
    SCOPED_TRACE("no candidate");
    const GuardVerdict v = identification_verdict({}, false, false);
    EXPECT_EQ(v.status, GuardStatus::Warn);
    // With nothing to measure, the residual is infinity, so it can never be mistaken for a good
    // fit, as a zero could.
    EXPECT_EQ(v.value, std::numeric_limits<double>::infinity());
    EXPECT_EQ(v.message,
              "no projected CRS in the table has an area of use containing this track: the "
              "Easting/Northing are a local frame");
  }
  {
    SCOPED_TRACE("no fit");
    // Candidates are given best first, the order in which the ranking delivers them. The message
    // takes the front one as the closest, here 0.25 m and so far beyond the 1 mm limit.
    const std::vector<GridCandidate> cs = {candidate(nj, 0.25), candidate(other, 3.0)};
    const GuardVerdict v = identification_verdict(cs, false, false);
    EXPECT_EQ(v.status, GuardStatus::Warn);
    EXPECT_EQ(v.value, 0.25);
    EXPECT_EQ(v.message,
              "no projected CRS reproduces the Latitude/Longitude columns from the "
              "Easting/Northing to 1 mm; the closest of 2 candidates is New Jersey at 0.250 m. "
              "The Easting/Northing are a local frame even though the geodetic columns are real");
    // The first flag turns the same misfit from a warning into a trip. It matches the behaviour of
    // a grid named with --crs, where a misfit contradicts the user instead of merely pointing to a
    // local frame.
    EXPECT_EQ(identification_verdict(cs, true, false).status, GuardStatus::Trip);
  }
  {
    SCOPED_TRACE("two grids within 1000x");
    // The ratio is 0.020 / 0.00005 = 400, below the 1000 required. The second grid misses by 20 mm
    // and would not pass the 1 mm limit itself, but it is still close enough to make the choice a
    // guess.
    const std::vector<GridCandidate> cs = {candidate(other, 0.00005), candidate(third, 0.020)};
    const GuardVerdict v = identification_verdict(cs, false, false);
    EXPECT_EQ(v.status, GuardStatus::Trip);
    EXPECT_EQ(v.unit_label, "ratio");
    EXPECT_EQ(v.threshold, 1000.0);
    // The verdict's value is the ratio here, not a residual in metres. It comes from a division of
    // inexact decimals, hence the small tolerance.
    EXPECT_NEAR(v.value, 400.0, 1e-9);
    EXPECT_EQ(v.message,
              "Alabama East fits to 0.050000 mm but UTM zone 10N fits to 20.000000 mm: two "
              "different grids are within a factor of 1000 of each other and the identification "
              "would be a guess");
  }
  {
    SCOPED_TRACE("one row, two names, no runner-up");
    // Equal residuals would give a ratio of 1 and a trip if the two counted as rivals. They share
    // a row, so neither is a runner-up to the other. The message says EPSG:32111 although the row
    // was looked up by 2260, because the candidate was built in metres.
    const std::vector<GridCandidate> cs = {candidate(nj, 0.0000125), candidate(nj, 0.0000125)};
    const GuardVerdict v = identification_verdict(cs, false, false);
    EXPECT_EQ(v.status, GuardStatus::Pass);
    EXPECT_EQ(v.message,
              "New Jersey (EPSG:32111) reproduces Latitude/Longitude from Easting/Northing to "
              "0.012500 mm at every one of 7 stations; no other grid in the table covers this "
              "track" +
                  R6);
    EXPECT_FALSE(nearest_different_grid(cs, &nj).has_value());
  }
}

// Covers the ways a --crs code can be turned down before any fit is judged (not in the table,
// wrong unit, projection method not implemented), then a named grid that fits and one that does
// not.
TEST(Identify, CrsOptionRefusalsAndTheNamedGrid) {
  const Crs ftus = crs_of_code(2227);
  const Project feet = track_project(37.38, -121.89, 40.0, 20, ftus.unit, rounded(ftus));
  struct Case {
    std::uint32_t code;
    std::string text;
  };
  // The automatic run supplies the grid name, code and residual that the refusals must quote, so
  // the expected texts follow the identification instead of repeating its numbers by hand.
  auto found = identify_georeference(feet, CrsChoice::automatic());
  ASSERT_TRUE(found.has_value());
  ASSERT_TRUE(found->georeference.crs.has_value());
  const std::string fits_code = format_uint(found->georeference.crs->epsg.value_or(0));
  // What the run makes of these coordinates without --crs, as each refusal ends.
  const std::string without_crs =
      "Without --crs Kestry identifies them as " + found->georeference.crs->name +
      " (EPSG:" + fits_code + ") to " + format_fixed(1000.0 * found->georeference.residual_m, 3) +
      " mm. Leave --crs out, or name that grid with --crs EPSG:" + fits_code;
  const std::string not_in_table =
      " is not one of the 1921 EPSG codes in Kestry's table (502 grids, " +
      std::string(GRID_REGISTRY_PROVENANCE) + "). The table holds " +
      std::string(GRID_TABLE_COVERAGE) +
      "; --crs takes one of those, the grid the Easting/Northing columns are in, not a "
      "geographic system of latitude and longitude such as EPSG:4326. ";
  // Each refusal keeps its own words and then says what --crs takes and what to do.
  const std::vector<Case> cases = {
      {99999, "refused: --crs EPSG:99999" + not_in_table + without_crs},
      {26943,
       "unit mismatch: US survey foot and metre cannot combine without an explicit conversion. "
       "--crs EPSG:26943 (NAD83 / California zone 3) is a grid in metre, and this export's "
       "Easting/Northing are in US survey foot. The same grid in US survey foot is --crs "
       "EPSG:2227. " +
           without_crs},
  };
  auto geographic = identify_georeference(feet, CrsChoice::code(4326));
  ASSERT_FALSE(geographic.has_value());
  EXPECT_EQ(format_tool_error(geographic.error()),
            "refused: --crs EPSG:4326" + not_in_table + without_crs);
  auto missing = identify_georeference(feet, CrsChoice::code(99999));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(format_tool_error(missing.error()), cases[0].text);
  // The same projection as the track's own grid, but in metres. Lengths are not converted
  // silently: the mismatch ends the run and the message points to the sibling code in the right
  // unit.
  auto metre_code = identify_georeference(feet, CrsChoice::code(26943));
  ASSERT_FALSE(metre_code.has_value());
  EXPECT_EQ(format_tool_error(metre_code.error()), cases[1].text);

  // Despite its name this holds UTM zone 10N, which serves to produce columns in metres.
  // Pseudo-Mercator enters with the code 3857 below.
  const Crs pseudo_mercator_owner = crs_of_code(26910);
  const Project metres =
      track_project(45.52, -122.68, 60.0, 20, LinearUnit::Metre, rounded(pseudo_mercator_owner));
  // Has a refusal of its own, distinct from the one for codes outside the table: the code is
  // recognised by name, but its projection method cannot be computed.
  auto unsupported = identify_georeference(metres, CrsChoice::code(3857));
  ASSERT_FALSE(unsupported.has_value());
  EXPECT_EQ(format_tool_error(unsupported.error()),
            "refused: CRS_METHOD_UNSUPPORTED: --crs EPSG:3857 (Pseudo-Mercator) uses Popular "
            "Visualisation Pseudo Mercator, which this build does not implement. Kestry ships "
            "Lambert Conformal Conic 1SP and 2SP and Transverse Mercator; it cannot CHECK those "
            "columns, which is a different statement from saying they are wrong. Deliver the "
            "geodetic-only output instead.");
  auto us_foot_code = identify_georeference(metres, CrsChoice::code(2227));
  ASSERT_FALSE(us_foot_code.has_value());
  // Compared by its beginning alone, since the rest quotes the measured residual of the automatic
  // run.
  EXPECT_TRUE(format_tool_error(us_foot_code.error())
                  .starts_with("unit mismatch: metre and US survey foot cannot combine without "
                               "an explicit conversion. --crs EPSG:2227 (NAD83 / California zone "
                               "3 (ftUS)) is a grid in US survey foot, and this export's "
                               "Easting/Northing are in metre. The same grid in metre is --crs "
                               "EPSG:26943. Without --crs Kestry identifies them as "))
      << format_tool_error(us_foot_code.error());
  // An Arizona grid in international feet, while the track lies in Oregon. The unit is still what
  // gets reported, so a unit conflict wins over a grid that is also in the wrong place.
  auto international = identify_georeference(metres, CrsChoice::code(2223));
  ASSERT_FALSE(international.has_value());
  EXPECT_TRUE(std::holds_alternative<ToolError::UnitMismatch>(international.error().value));

  // The right grid named: one candidate, from the option.
  auto named = identify_georeference(feet, CrsChoice::code(2227));
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->georeference.georef_class, GeorefClass::A);
  EXPECT_EQ(named->georeference.identification->identified_from, "crs_option");
  EXPECT_EQ(named->georeference.identification->n_candidates_executed, 1u);
  // With a single candidate there is no other grid to compare against, so the 1000x rule has
  // nothing to apply to and the fit alone decides.
  EXPECT_FALSE(named->georeference.runner_up.has_value());
  // A grid that projects the track but does not fit it trips G2 when named.
  auto wrong = identify_georeference(feet, CrsChoice::code(2226));
  ASSERT_TRUE(wrong.has_value());
  const GuardVerdict* g2 = find_verdict(*wrong, Guard::G2CrsIdentification);
  EXPECT_EQ(g2->status, GuardStatus::Trip);
  EXPECT_NE(wrong->georeference.georef_class, GeorefClass::A);
  EXPECT_FALSE(wrong->georeference.crs.has_value());
}

// A grid named with --crs that does not fit trips G2; the verdict keeps its words and adds that
// the named grid is what does not fit, with the grid the identification without --crs finds,
// or that none fits either.
TEST(Identify, ACrsOptionThatDoesNotFitSaysWhichGridDoes) {
  const Crs ftus = crs_of_code(2227);
  const Project feet = track_project(37.38, -121.89, 40.0, 20, ftus.unit, rounded(ftus));
  const double lat0 = 45.52, lon0 = -122.68, h0 = 60.0;
  // A tangent plane at the start of the track, shifted by 1000 m east and 5000 m north so that the
  // numbers look like a site grid. No row of the table reproduces it.
  const Project local =
      track_project(lat0, lon0, h0, 20, LinearUnit::Metre, [&](double lat, double lon, double h) {
        GridXyz enu = testing::enu_of(lat0, lon0, h0, lat, lon, h);
        return GridXyz{enu.e + 1000.0, enu.n + 5000.0, enu.h};
      });
  auto found = identify_georeference(feet, CrsChoice::automatic());
  ASSERT_TRUE(found.has_value());
  ASSERT_TRUE(found->georeference.crs.has_value());
  const std::string fits_code = format_uint(found->georeference.crs->epsg.value_or(0));
  // Points at one of the two projects above, which live until the test ends, instead of copying a
  // whole track into each row.
  struct Row {
    const Project* project;
    std::uint32_t code;
    std::string note;
  };
  const Row rows[] = {
      {&feet,
       2226,  // California zone 2
       ". But --crs EPSG:2226 named that grid, and it is the named grid that does not fit these "
       "coordinates. Without --crs Kestry identifies them as " +
           found->georeference.crs->name + " (EPSG:" + fits_code + ") to " +
           format_fixed(1000.0 * found->georeference.residual_m, 3) +
           " mm. Leave --crs out, or name that grid with --crs EPSG:" + fits_code},
      {&local,
       26910,  // UTM zone 10N, over a track in a local frame
       ". But --crs EPSG:26910 named that grid, and it is the named grid that does not fit these "
       "coordinates. Without --crs no grid in Kestry's table fits them to 1 mm, and the run "
       "delivers class B: G2 warns, the photos' tags, frames.csv, footprints.kml and "
       "packages/gis/ carry the export's own latitude, longitude and altitudes, and the files "
       "that need a projected grid are refused"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    auto id = identify_georeference(*row.project, CrsChoice::code(row.code));
    ASSERT_TRUE(id.has_value());
    const GuardVerdict* g2 = find_verdict(*id, Guard::G2CrsIdentification);
    ASSERT_NE(g2, nullptr);
    EXPECT_EQ(g2->status, GuardStatus::Trip);
    // Naming a code leaves one candidate, and the count is printed without a singular form, hence
    // "1 candidates".
    EXPECT_TRUE(
        g2->message.starts_with("no projected CRS reproduces the Latitude/Longitude "
                                "columns from the Easting/Northing to 1 mm; the closest "
                                "of 1 candidates is "))
        << g2->message;
    EXPECT_TRUE(g2->message.ends_with(row.note)) << g2->message;
    // A grid of the table that --crs did not name is not said to be outside the table.
    EXPECT_EQ(id->georeference.grid_kind,
              row.project == &feet ? GridKind::TableGrid : GridKind::LocalFrame);
    EXPECT_EQ(g2->message.find("does not hold"), std::string::npos) << g2->message;
  }
  // Without --crs nothing is added.
  auto warned = identify_georeference(local, CrsChoice::automatic());
  ASSERT_TRUE(warned.has_value());
  EXPECT_EQ(find_verdict(*warned, Guard::G2CrsIdentification)->message.find("--crs"),
            std::string::npos);
}

// Follows a local frame through to class B: no grid is found, yet the geodetic columns are real,
// so an anchor fitted between the two frames carries the georeference.
TEST(Identify, LocalFrameIsClassBThroughTheAnchor) {
  const double lat0 = 47.37, lon0 = 8.54, h0 = 470.0;
  auto to_grid = [&](double lat, double lon, double h) {
    GridXyz enu = testing::enu_of(lat0, lon0, h0, lat, lon, h);
    // The shifts differ on all three axes, and the height moves too, so the anchor has to recover
    // a full translation before G13 can pass.
    return GridXyz{enu.e + 1000.0, enu.n + 5000.0, enu.h + 50.0};
  };
  const Project p = track_project(lat0, lon0, h0, 60, LinearUnit::Metre, to_grid);
  auto id = identify_georeference(p, CrsChoice::automatic());
  ASSERT_TRUE(id.has_value());
  const Georeference& g = id->georeference;
  EXPECT_EQ(g.georef_class, GeorefClass::B);
  EXPECT_FALSE(g.crs.has_value());
  EXPECT_FALSE(g.identification.has_value());
  EXPECT_FALSE(g.runner_up.has_value());
  // Without a grid these hold their neutral values, no rotation and unit scale, so code that
  // applies them changes nothing.
  EXPECT_EQ(g.convergence_deg, 0.0);
  EXPECT_EQ(g.point_scale, 1.0);
  ASSERT_TRUE(g.anchor.has_value());
  EXPECT_EQ(g.anchor->anchor_class, AnchorClass::ClassB);
  EXPECT_EQ(find_verdict(*id, Guard::G2CrsIdentification)->status, GuardStatus::Warn);
  EXPECT_EQ(find_verdict(*id, Guard::G13GeoreferencingAnchor)->status, GuardStatus::Pass);
  // A tangent plane at the track has practically true ground lengths, so the scale check passes
  // although no grid was identified.
  EXPECT_EQ(find_verdict(*id, Guard::G3GridGeodesicPpm)->status, GuardStatus::Pass);
  // Asking for a local frame outright reaches the same class that the automatic run arrives at by
  // failing to find a grid.
  auto local = identify_georeference(p, CrsChoice::local());
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(local->georeference.georef_class, GeorefClass::B);
}

// What the Easting/Northing are is judged once, and G2, G13 and the refusal of a --crs code the
// table does not hold say the same: a projection that no grid of the table reproduces (WGS 84 /
// UTM zone 32N at Zurich) is called one and never a local frame, a tangent plane at the same
// place keeps the words of a local frame, and a grid of the table is identified.
TEST(Identify, WhatTheEastingNorthingAreIsJudgedOnceAndSaidAlike) {
  const double lat0 = 47.37, lon0 = 8.54, h0 = 470.0;
  // Built by hand because the table does not hold this code, so crs_of_code could not supply it.
  Crs utm32;
  utm32.epsg = 32632;
  utm32.name = "WGS 84 / UTM zone 32N";
  // The fields are filled by position: latitude of origin, central meridian, scale factor, false
  // easting, false northing, then the ellipsoid's semi-major axis and inverse flattening. Swapping
  // two numbers would still compile and yield another grid.
  utm32.projection = TmParams{0.0,
                              9.0,
                              0.9996,
                              {500000.0, LinearUnit::Metre},
                              {0.0, LinearUnit::Metre},
                              {6378137.0, 298.257223563}};
  const auto tangent = [&](double lat, double lon, double h) {
    const GridXyz enu = testing::enu_of(lat0, lon0, h0, lat, lon, h);
    return GridXyz{enu.e + 1000.0, enu.n + 5000.0, enu.h + 50.0};
  };
  const Crs alabama = crs_of_code(26929);
  struct Case {
    std::string name;
    Project project;
    GeorefClass georef_class;
    GridKind kind;
    std::string g2_says;   // "" for a G2 that passes
    std::string g13_says;  // at the end of the G13 message
    std::string crs_32632_ends;
  };
  // The scale and rotation named here are what separate this case from a tangent plane. Zurich
  // lies 0.46 degrees west of the 9 degree meridian, so the UTM grid is turned by about 0.34
  // degrees and shortened to roughly 0.9996 of true length.
  const std::string outside =
      "the Easting/Northing are on a projected grid that Kestry's table does not hold: they "
      "carry a projection's own scale and rotation (G3, G13), and the table holds " +
      std::string(GRID_TABLE_COVERAGE);
  const std::string class_b =
      "Without --crs no grid in Kestry's table fits them to 1 mm, and the run delivers class B: "
      "G2 warns, the photos' tags, frames.csv, footprints.kml and packages/gis/ carry the "
      "export's own latitude, longitude and altitudes, and the files that need a projected grid "
      "are refused";
  // Three answers to the same question: a projection outside the table, a local frame, and a table
  // grid. The first two are both class B, so the grid kind is the field that tells them apart.
  const std::vector<Case> cases = {
      {"WGS 84 / UTM zone 32N at Zurich",
       track_project(lat0, lon0, h0, 30, LinearUnit::Metre, through(utm32)),
       GeorefClass::B,
       GridKind::OutsideTable,
       "The geodetic columns are real, and " + outside,
       "No grid of Kestry's table reproduces it (G2): it is a projected grid the table does not "
       "hold",
       class_b},
      {"a tangent plane at Zurich",
       track_project(lat0, lon0, h0, 30, LinearUnit::Metre, tangent),
       GeorefClass::B,
       GridKind::LocalFrame,
       "The Easting/Northing are a local frame even though the geodetic columns are real",
       "Geodetic output is derived through this anchor",
       class_b},
      {"NAD83 / Alabama East",
       track_project(32.61, -85.48, 190.0, 30, alabama.unit, rounded(alabama)),
       GeorefClass::A,
       GridKind::TableGrid,
       "",
       "G2 identifies it",
       "Without --crs Kestry identifies them as Alabama East (EPSG:26929)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = identify_georeference(c.project, CrsChoice::automatic());
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->georeference.georef_class, c.georef_class);
    EXPECT_EQ(id->georeference.grid_kind, c.kind);
    const GuardVerdict* g2 = find_verdict(*id, Guard::G2CrsIdentification);
    const GuardVerdict* g13 = find_verdict(*id, Guard::G13GeoreferencingAnchor);
    ASSERT_NE(g2, nullptr);
    ASSERT_NE(g13, nullptr);
    if (c.g2_says.empty()) {
      EXPECT_EQ(g2->status, GuardStatus::Pass);
    } else {
      EXPECT_EQ(g2->status, GuardStatus::Warn);
      EXPECT_TRUE(g2->message.ends_with(c.g2_says)) << g2->message;
    }
    EXPECT_TRUE(g13->message.ends_with(c.g13_says)) << g13->message;
    // Guards against contradictions between the two messages: with a projected grid outside the
    // table, G2 must not speak of a local frame and G13 must not claim that G2 identified
    // anything.
    if (c.kind == GridKind::OutsideTable) {
      EXPECT_EQ(g2->message.find("local frame"), std::string::npos) << g2->message;
      EXPECT_EQ(g13->message.find("G2 identifies"), std::string::npos) << g13->message;
    }

    // The grid's own code is refused, with what the table holds and what the run makes of
    // these coordinates without it, never a promise that Kestry would identify the grid.
    auto named = identify_georeference(c.project, CrsChoice::code(32632));
    ASSERT_FALSE(named.has_value());
    const std::string refusal = format_tool_error(named.error());
    EXPECT_TRUE(
        refusal.starts_with("refused: --crs EPSG:32632 is not one of the 1921 EPSG codes "
                            "in Kestry's table"))
        << refusal;
    EXPECT_NE(refusal.find("The table holds " + std::string(GRID_TABLE_COVERAGE)),
              std::string::npos)
        << refusal;
    // The class B text closes the refusal, so it is matched at the end. The class A text is
    // followed by " to", the residual and the advice to leave --crs out, so it is searched for
    // inside.
    EXPECT_TRUE(refusal.ends_with(c.crs_32632_ends) ||
                refusal.find(c.crs_32632_ends + " to ") != std::string::npos)
        << refusal;
    EXPECT_EQ(refusal.find("Kestry identifies the grid"), std::string::npos) << refusal;
    // Advice to leave the option out is of use when the automatic run finds a grid. In class B it
    // would lead to no identification, so it must not appear.
    if (c.georef_class == GeorefClass::B) {
      EXPECT_EQ(refusal.find("Leave --crs out"), std::string::npos) << refusal;
    }
  }
}

TEST(Identify, NullIslandTripGivesClassCWithoutGridOrAnchor) {
  const Crs crs = crs_of_code(26929);
  Project p = track_project(32.61, -85.48, 190.0, 10, crs.unit, rounded(crs));
  // The track itself is good and would be identified as Alabama East. The tripped guard placed on
  // the project is therefore the sole cause of class C, which shows that earlier verdicts are
  // consulted.
  p.guards.push_back({Guard::G1NullIsland, GuardStatus::Trip, 0.0, 1.0, "deg", "null island"});
  auto id = identify_georeference(p, CrsChoice::automatic());
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->georeference.georef_class, GeorefClass::C);
  // Checked with isnan because NaN is unequal to everything, itself included, so an equality test
  // could never succeed.
  EXPECT_TRUE(std::isnan(id->georeference.residual_m));
  EXPECT_FALSE(id->georeference.anchor.has_value());
  EXPECT_FALSE(id->georeference.crs.has_value());
  // G2 is missing since no grid comparison took place. The other three guards still report, which
  // lets readers of the outcome find G13 and G14 in every class tested here.
  EXPECT_EQ(
      guards_of(*id),
      (std::vector<Guard>{
          Guard::G3GridGeodesicPpm, Guard::G13GeoreferencingAnchor, Guard::G14DatumProvenance}));
  const GuardVerdict& g13 = *find_verdict(*id, Guard::G13GeoreferencingAnchor);
  EXPECT_EQ(g13.status, GuardStatus::Warn);
  EXPECT_TRUE(std::isnan(g13.value));
  EXPECT_EQ(g13.message,
            "no anchor was fitted: this project has no geodetic columns to anchor to, which is "
            "class C. The package carries no coordinate and needs none");
}

// Separates input that cannot be measured, which ends in an error, from input that merely fits
// badly, which gives an outcome with verdicts.
TEST(Identify, EmptyProjectAndUnitMismatchesEndTheIdentification) {
  Project empty;
  auto none = identify_georeference(empty, CrsChoice::automatic());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(format_tool_error(none.error()),
            "refused: G2 (CRS identification): the project has no camera stations to measure");
  EXPECT_FALSE(rank_candidates(empty, camera_stations(empty.frames)).has_value());

  const Crs crs = crs_of_code(26929);
  Project p = track_project(32.61, -85.48, 190.0, 10, crs.unit, rounded(crs));
  // The length is the same, only expressed in another unit. One such value among twenty frames is
  // enough to refuse the project, as mixed units are never reconciled silently.
  p.frames[3].h_ell = convert_length(p.frames[3].h_ell, LinearUnit::UsSurveyFoot);
  auto heights = identify_georeference(p, CrsChoice::automatic());
  ASSERT_FALSE(heights.has_value());
  EXPECT_EQ(format_tool_error(heights.error()),
            "unit mismatch: metre and US survey foot cannot combine without an explicit "
            "conversion");
  // Starts again from a clean track, so the height changed above cannot be what causes the next
  // error.
  p = track_project(32.61, -85.48, 190.0, 10, crs.unit, rounded(crs));
  // With ten frames per camera, index 12 is the third frame of Camera2. Its easting now disagrees
  // with the matching Camera1 frame, which is still in metres.
  p.frames[12].easting = convert_length(p.frames[12].easting, LinearUnit::UsSurveyFoot);
  auto cameras = identify_georeference(p, CrsChoice::automatic());
  ASSERT_FALSE(cameras.has_value());
  // Camera2's unit first.
  EXPECT_EQ(format_tool_error(cameras.error()),
            "unit mismatch: US survey foot and metre cannot combine without an explicit "
            "conversion");
}

// Four differences leave no single middle value, so the test fixes which of the two central ones
// is reported.
TEST(Identify, GeoidSeparationTakesTheUpperMiddleValue) {
  const Crs crs = crs_of_code(26929);
  Project p = track_project(32.61, -85.48, 190.0, 2, crs.unit, rounded(crs));
  for (std::size_t k = 0; k < 4; ++k) {
    // Makes Height minus H_Ell equal to 1, 2, 3 and 4 m over the four frames, two for each camera.
    p.frames[k].height = {p.frames[k].h_ell.value + static_cast<double>(k + 1), LinearUnit::Metre};
  }
  auto id = identify_georeference(p, CrsChoice::automatic());
  ASSERT_TRUE(id.has_value());
  // The upper of the central values 2 and 3, not their mean of 2.5.
  EXPECT_EQ(id->georeference.geoid_separation.value, 3.0);
  // Around the mean of 2.5 the squared deviations are 2.25, 0.25, 0.25 and 2.25. Their sum of 5 is
  // divided by 4, not by 3, so this is the population deviation.
  EXPECT_EQ(id->georeference.geoid_separation_sd_m, std::sqrt(1.25));
}

// Rows whose Height and H_Ell texts differ by one decimal, 48.237 (Python's Decimal), where the
// doubles' differences read 48.236999999999995 on some rows and 48.23700000000002 on others:
// their scatter is 0 and their median that decimal.
TEST(Identify, GeoidSeparationOfOneDecimalDifferenceDoesNotScatter) {
  const Crs crs = crs_of_code(26929);
  Project p = track_project(32.61, -85.48, 190.0, 2, crs.unit, rounded(crs));
  const double h_ell[] = {189.9519, 191.1769, 190.4798, 191.4157};
  const double height[] = {238.1889, 239.4139, 238.7168, 239.6527};
  // The loop below writes four rows by index, so the size is asserted first.
  ASSERT_EQ(p.frames.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) {
    p.frames[k].h_ell = {h_ell[k], LinearUnit::Metre};
    p.frames[k].height = {height[k], LinearUnit::Metre};
  }
  auto id = identify_georeference(p, CrsChoice::automatic());
  ASSERT_TRUE(id.has_value());
  // Exactly zero, not merely small: plain subtraction of the doubles would leave a scatter of
  // about 1e-14 here.
  EXPECT_EQ(id->georeference.geoid_separation_sd_m, 0.0);
  // The shortest text that reads back as the same double is 48.237, so the median has to be the
  // double nearest to that decimal. A value like 48.23700000000002 would print its extra digits.
  EXPECT_EQ(format_shortest(id->georeference.geoid_separation.value), "48.237");
}

TEST(Identify, GroundScaleBaselinesAndVerdicts) {
  const Crs crs = crs_of_code(26929);
  struct Case {
    std::size_t per_camera;
    std::size_t baselines;
  };
  // A hundred frames per camera give 99 steps on each of two tracks, so 198 baselines. At 300 the
  // same count would be 598, but 298 are expected, so long tracks are thinned. One frame per
  // camera leaves no step at all.
  for (const Case& c : {Case{300, 298}, Case{100, 198}, Case{1, 0}}) {
    SCOPED_TRACE(c.per_camera);
    const Project p = track_project(32.61, -85.48, 190.0, c.per_camera, crs.unit, through(crs));
    auto v = ground_scale_verdict(camera_stations(p.frames));
    ASSERT_TRUE(v.has_value());
    if (c.baselines == 0) {
      EXPECT_EQ(v->status, GuardStatus::Warn);
      EXPECT_EQ(v->message,
                "no baseline longer than 0.5 m has both a grid and a geodetic length: the track "
                "is too short, or the geodetic columns are degenerate");
      continue;
    }
    EXPECT_EQ(v->status, GuardStatus::Pass);
    // Searching backwards from position 0 can match nowhere but at the start, so this is a test
    // for a prefix. The figures after it are left open.
    EXPECT_EQ(
        v->message.rfind("grid/geodesic over " + format_uint(c.baselines) + " baselines: ", 0), 0u)
        << v->message;
  }
  auto scaled = [&](double lat, double lon, double h) {
    GridXyz g = through(crs)(lat, lon, h);
    // Stretches the grid by 2500 ppm about a fixed point. The choice of that point does not affect
    // the lengths, which are all the scale check looks at.
    return GridXyz{200000.0 + (g.e - 200000.0) * 1.0025, 180000.0 + (g.n - 180000.0) * 1.0025, g.h};
  };
  const Project p = track_project(32.61, -85.48, 190.0, 30, crs.unit, scaled);
  auto v = ground_scale_verdict(camera_stations(p.frames));
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->status, GuardStatus::Trip);
  EXPECT_EQ(v->threshold, 2000.0);
  // Alabama East has a scale of 0.99996 on its central meridian, and the track about 33 km east of
  // it gains some 13.5 ppm, so the grid itself runs near -26.5 ppm. Adding the 2500 ppm stretch
  // gives about 2473.5, above the limit of 2000.
  EXPECT_NEAR(v->value, 2473.5, 1.0);
  EXPECT_NE(v->message.find(" ppm (limit +2000), MAD "), std::string::npos);
  EXPECT_NE(v->message.find(". The Easting/Northing are not at ground scale in the header unit: no "
                            "CRS and no local frame explains them"),
            std::string::npos);
  auto id = identify_georeference(p, CrsChoice::automatic());
  ASSERT_TRUE(id.has_value());
  // Class C and not B: a local frame is expected to be at ground scale, so a stretched one cannot
  // be put down to that either.
  EXPECT_EQ(id->georeference.georef_class, GeorefClass::C);
}

TEST(Identify, ImuColumnsAreOnePointForBothCameras) {
  const Crs crs = crs_of_code(26929);
  Project p = track_project(32.61, -85.48, 190.0, 20, crs.unit, through(crs));
  auto id = identify_georeference(p, CrsChoice::automatic());
  ASSERT_TRUE(id.has_value());
  EXPECT_FALSE(id->georeference.geodetic_columns_are_imu);
  // Frames are stored camera by camera, so with 20 per camera the partner of frame k is frame 20 +
  // k. Giving both the same position removes the separation by which the columns are recognised as
  // camera centres.
  for (std::size_t k = 0; k < 20; ++k) {  // both cameras' geodetic columns at their midpoint
    Frame& a = p.frames[k];
    Frame& b = p.frames[20 + k];
    a.latitude = b.latitude = (a.latitude + b.latitude) / 2.0;
    a.longitude = b.longitude = (a.longitude + b.longitude) / 2.0;
  }
  id = identify_georeference(p, CrsChoice::automatic());
  ASSERT_TRUE(id.has_value());
  EXPECT_TRUE(id->georeference.geodetic_columns_are_imu);
}

// The track of track_project with both cameras' geodetic columns moved to the point midway
// between them, as an export that writes the IMU point there. Each camera sits 42.5 mm along
// its body x axis from that point, and the body turns with the track's heading.
Project imu_column_project(const Crs& crs, std::size_t per_camera) {
  // The grid columns stay at the camera centres; only the geodetic columns move below. That
  // mismatch of 42.5 mm is what the lever has to make good.
  Project p = track_project(32.61, -85.48, 190.0, per_camera, crs.unit, rounded(crs));
  for (std::size_t k = 0; k < per_camera; ++k) {
    Frame& a = p.frames[k];
    Frame& b = p.frames[per_camera + k];
    a.latitude = b.latitude = (a.latitude + b.latitude) / 2.0;
    a.longitude = b.longitude = (a.longitude + b.longitude) / 2.0;
    // Has to repeat the heading that track_project gives frame k, in radians. It grows by 0.0024
    // per frame, from 0.3 to 0.3936 at frame 39, and a change to the track there must be copied
    // here.
    const double heading = 0.3 + 0.002 * 1.2 * static_cast<double>(k);
    // Columns: body x, y, z in east, north, up. Stored transposed, the lever would point
    // the other way across the track and the stations would miss by 85 mm.
    const Mat3 r = {{{std::cos(heading), -std::sin(heading), 0.0},
                     {std::sin(heading), std::cos(heading), 0.0},
                     {0.0, 0.0, 1.0}}};
    a.cam_to_enu = b.cam_to_enu = r;
  }
  // Camera1 goes in first, so a test that cuts the list to one record keeps the lever of Camera1.
  for (CameraId id : {CameraId::Camera1, CameraId::Camera2}) {
    Camera camera;
    camera.index = id;
    // The lever leads from the camera to the IMU point. With a positive x for Camera1, that camera
    // sits on the negative x side of the point, and Camera2 mirrors it, 85 mm away.
    const double x = id == CameraId::Camera1 ? 0.0425 : -0.0425;
    // Stored in the grid's unit, like the other lengths of the project: 0.0425 m becomes about
    // 0.1394 US survey feet on a foot grid.
    camera.cam_imu_trans_m = {
        Length{from_metres(x, crs.unit), crs.unit}, Length{0.0, crs.unit}, Length{0.0, crs.unit}};
    p.cameras.push_back(camera);
  }
  return p;
}

// Both levers are needed before any station is moved. The two class B cases show that a lever for
// Camera1 alone has the same effect as none.
TEST(Identify, ImuColumnsAreComparedWithTheGridAtTheImuPoint) {
  const std::string note =
      ". The Latitude/Longitude columns are the IMU point, so every station's Easting/Northing "
      "was carried to the IMU point before the comparison - C_cam + R_cam_to_ENU t_ci with the "
      "lever CameraNParam.txt publishes";
  struct Case {
    const char* name;
    std::uint32_t code;
    std::size_t cameras_kept;  // levers published: the first n camera records
    GeorefClass georef_class;
  };
  // The foot grid guards the unit of the lever: adding metres to feet would leave the stations
  // several centimetres off and lose class A.
  for (const Case& c : {Case{"metre grid, both levers", 26929, 2, GeorefClass::A},
                        Case{"US-foot grid, both levers", 9748, 2, GeorefClass::A},
                        Case{"only Camera1 publishes a lever", 26929, 1, GeorefClass::B},
                        Case{"no lever published", 26929, 0, GeorefClass::B}}) {
    SCOPED_TRACE(c.name);
    const Crs crs = crs_of_code(c.code);
    Project p = imu_column_project(crs, 40);
    // Drops records from the end, so a count of 1 keeps Camera1. The frames of both cameras
    // remain.
    p.cameras.resize(c.cameras_kept);
    auto id = identify_georeference(p, CrsChoice::automatic());
    ASSERT_TRUE(id.has_value()) << format_tool_error(id.error());
    const Georeference& g = id->georeference;
    EXPECT_TRUE(g.geodetic_columns_are_imu);
    EXPECT_EQ(g.georef_class, c.georef_class);
    const GuardVerdict& g2 = *find_verdict(*id, Guard::G2CrsIdentification);
    const GuardVerdict& g3 = *find_verdict(*id, Guard::G3GridGeodesicPpm);
    const std::size_t at = g2.message.find(note);
    if (c.georef_class == GeorefClass::A) {
      EXPECT_EQ(g.crs->epsg, c.code);
      EXPECT_EQ(g2.status, GuardStatus::Pass) << g2.message;
      EXPECT_LT(g.residual_m, 0.001);
      EXPECT_EQ(g.identification->identification_residual_mm, 1000.0 * g.residual_m);
      // The first occurrence of the note must start exactly one note length before the end, which
      // proves both that it comes last and that it is not repeated earlier.
      EXPECT_EQ(g3.status, GuardStatus::Pass) << g3.message;
      // Said once, at the end.
      EXPECT_EQ(at, g2.message.size() - note.size()) << g2.message;
    } else {
      // Stations that cannot all be put on the IMU point stay at the camera centres, and the
      // grid misses by the half of the 85 mm between the cameras.
      EXPECT_EQ(g2.status, GuardStatus::Warn);
      // A miss of 42.5 mm is far above the 1 mm limit for a fit, hence the warning and class B.
      // The tolerance of 2 mm leaves room for rounding and still excludes the full 85 mm.
      EXPECT_NEAR(g.residual_m, 0.0425, 0.002);
      EXPECT_EQ(at, std::string::npos) << g2.message;
    }
  }
}

// Compares a ranking made in a pool of one with that from a pool of four. Ties and sums must not
// depend on which thread finishes first, or the same export could give different reports.
TEST(Identify, RankingDoesNotDependOnTheThreadCount) {
  const Crs crs = crs_of_code(2227);
  const Project p = track_project(37.38, -121.89, 40.0, 50, crs.unit, rounded(crs));
  Pool one(1);
  Pool many(4);
  auto a = one.run([&] { return rank_candidates(p, camera_stations(p.frames)); });
  auto b = many.run([&] { return rank_candidates(p, camera_stations(p.frames)); });
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  // Stops the test when the lengths differ, since the loop reads both vectors with the same index.
  ASSERT_EQ(a->size(), b->size());
  for (std::size_t i = 0; i < a->size(); ++i) {
    EXPECT_EQ((*a)[i].grid, (*b)[i].grid) << i;
    // Compares the bits and not the values, so even a difference in the last digit from another
    // order of summation fails. It also tells 0.0 from -0.0 and lets identical NaNs match.
    EXPECT_EQ(std::bit_cast<std::uint64_t>((*a)[i].max_residual_m),
              std::bit_cast<std::uint64_t>((*b)[i].max_residual_m));
    EXPECT_EQ(std::bit_cast<std::uint64_t>((*a)[i].median_residual_m),
              std::bit_cast<std::uint64_t>((*b)[i].median_residual_m));
  }
}

}  // namespace
}  // namespace kestry
