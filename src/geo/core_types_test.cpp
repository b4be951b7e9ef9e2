/*
 * Pins the texts, enum values and unit arithmetic of the library's shared small types. The guard
 * tests reach each guard by casting 0 to GUARD_COUNT - 1, so a guard's number decides which
 * expected entry it is held against. The conversion tests compare doubles with no tolerance,
 * because a difference in the last bit is just what they are there to catch. The tests share no
 * state and can run in any order.
 */
#include "geo/core_types.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

TEST(CoreTypes, GuardDisplay) {
  // Entry i is the text of the guard whose value is i. A guard added in the middle of the enum
  // shifts the later entries of both tables, which then have to be edited together.
  const std::vector<std::string> want = {
      "G1 (null island)",
      "G2 (CRS identification)",
      "G3 (grid-vs-geodesic ppm)",
      "G4 (arc-length ratio)",
      "G5 (camera-centre rebuild)",
      "G6 (PosL Euler convention)",
      "G7 (photometric attitude lock)",
      "G8 (geodetic-column meaning)",
      "G9 (basename collision)",
      "G10 (LAS colour depth)",
      "G11 (timing)",
      "G12 (processing-run identity)",
      "G13 (georeferencing anchor)",
      "G14 (datum provenance)",
  };
  // The written name is kept apart from the display name and the two need not agree in wording:
  // value 6 is shown as "G7 (photometric attitude lock)" but written as "G7AttitudeLock".
  const std::vector<std::string> variants = {
      "G1NullIsland",
      "G2CrsIdentification",
      "G3GridGeodesicPpm",
      "G4ArcLengthRatio",
      "G5CameraCentreRebuild",
      "G6PoslEulerConvention",
      "G7AttitudeLock",
      "G8GeodeticColumnMeaning",
      "G9BasenameCollision",
      "G10LasColourDepth",
      "G11Timing",
      "G12RunIdentity",
      "G13GeoreferencingAnchor",
      "G14DatumProvenance",
  };
  // An ASSERT, because the loop indexes want up to GUARD_COUNT - 1: with a shorter table it has to
  // stop here instead of reading past the end.
  ASSERT_EQ(want.size(), static_cast<std::size_t>(GUARD_COUNT));
  for (int i = 0; i < GUARD_COUNT; ++i) {
    const auto guard = static_cast<Guard>(i);
    SCOPED_TRACE(want[i]);
    EXPECT_EQ(format_guard(guard), want[i]);
    EXPECT_EQ(format_guard_ref(guard), want[i]);
    EXPECT_EQ(guard_variant_name(guard), variants[i]);
  }
  // Holds the numbering at its far end. A guard put in or taken out before G14 fails here even
  // when both tables were edited to match.
  EXPECT_EQ(static_cast<int>(Guard::G14DatumProvenance), 13);
}

TEST(CoreTypes, EveryGuardSaysWhatToDo) {
  for (int i = 0; i < GUARD_COUNT; ++i) {
    const auto guard = static_cast<Guard>(i);
    SCOPED_TRACE(format_guard(guard));
    const std::string_view remedy = guard_remedy(guard);
    // One whole sentence that a reader can act on, after the guard's own text.
    ASSERT_GE(remedy.size(), 40u);
    // front() is undefined on an empty view; the length ASSERT above has already ended the test
    // for a remedy that short.
    EXPECT_TRUE(remedy.front() >= 'A' && remedy.front() <= 'Z') << remedy;
    EXPECT_TRUE(remedy.ends_with(".")) << remedy;
    // The same words follow a trip that stopped a run before it wrote anything, where there is
    // no package to keep from use: a package's own pages say that where there is one.
    EXPECT_EQ(remedy.find("use this package"), std::string_view::npos) << remedy;
    // The one-argument form adds the prefix and nothing else, so a remedy's wording is kept in one
    // place.
    EXPECT_EQ(guard_what_to_do(guard), "What to do: " + std::string(remedy));
    // A run that wrote no report page is not told to send one: what stands in for the page
    // takes its place, and a remedy that sends none stays as it is.
    const std::string instead = guard_what_to_do(guard, "WORDS");
    EXPECT_EQ(instead.find("kestry-report.html"), std::string::npos) << instead;
    // The remedy's own text selects the branch, so a remedy can gain or lose the page's name
    // without a list of guards to update here.
    if (remedy.find("kestry-report.html") == std::string_view::npos) {
      EXPECT_EQ(instead, guard_what_to_do(guard));
    } else {
      // The whole phrase is looked for because the word "its" has to go with the file name: "the
      // export and its kestry-report.html" becomes "the export and WORDS", not "the export and its
      // WORDS".
      EXPECT_NE(instead.find("send the export and WORDS to support"), std::string::npos) << instead;
    }
  }
}

TEST(CoreTypes, GuardOrderSortsStably) {
  std::vector<GuardVerdict> v = {
      {Guard::G13GeoreferencingAnchor, GuardStatus::Pass, 0, 0, "m", "a"},
      {Guard::G2CrsIdentification, GuardStatus::Warn, 0, 0, "m", "b"},
      {Guard::G13GeoreferencingAnchor, GuardStatus::Trip, 0, 0, "m", "c"},
      {Guard::G10LasColourDepth, GuardStatus::Pass, 0, 0, "m", "d"},
  };
  // Compares the enum values, here 1, 9 and 12, and not the names: as text "G10" would sort before
  // "G2". Only a stable sort promises that verdicts of one guard stay in the order they were
  // added.
  std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  std::string order;
  for (const auto& x : v) order += x.message;
  // b is G2 and d is G10; a and c are both G13 and keep their input order. The Trip of c does not
  // move it ahead of the Pass of a, since status takes no part in the comparison.
  EXPECT_EQ(order, "bdac");
}

TEST(CoreTypes, SmallEnumTexts) {
  EXPECT_EQ(guard_status_name(GuardStatus::Pass), "Pass");
  EXPECT_EQ(guard_status_name(GuardStatus::Warn), "Warn");
  EXPECT_EQ(guard_status_name(GuardStatus::Trip), "Trip");
  EXPECT_EQ(format_length_unit(LinearUnit::Metre), "metre");
  EXPECT_EQ(format_length_unit(LinearUnit::UsSurveyFoot), "US survey foot");
  EXPECT_EQ(linear_unit_variant_name(LinearUnit::Metre), "Metre");
  EXPECT_EQ(linear_unit_variant_name(LinearUnit::UsSurveyFoot), "UsSurveyFoot");
  for (const LinearUnit unit : {LinearUnit::Metre, LinearUnit::UsSurveyFoot}) {
    // The optional is compared with the plain value, so a symbol that fails to parse counts as
    // unequal and nothing empty is dereferenced.
    EXPECT_EQ(linear_unit_from_symbol(linear_unit_symbol(unit)), unit);
  }
  EXPECT_EQ(linear_unit_symbol(LinearUnit::UsSurveyFoot), "us-ft");
  // Matching is exact: another letter case, a trailing space or the long unit name gives nothing,
  // and a bare "ft" is not taken for the US survey foot.
  for (const std::string_view other : {"", "M", "ft", "us-ft ", "metre"}) {
    EXPECT_FALSE(linear_unit_from_symbol(other)) << other;
  }
  EXPECT_EQ(format_camera_id(CameraId::Camera1), "Camera1");
  EXPECT_EQ(format_camera_id(CameraId::Camera2), "Camera2");
  EXPECT_EQ(format_georef_class(GeorefClass::A), "A");
  EXPECT_EQ(format_georef_class(GeorefClass::B), "B");
  EXPECT_EQ(format_georef_class(GeorefClass::C), "C");
}

TEST(CoreTypes, GridUnitTexts) {
  struct Row {
    GridUnit unit;
    std::string name, suffix, wkt_name, factor;
    std::uint32_t epsg;
  };
  // Two traps for an edit: the EPSG unit codes do not follow the enum order (value 1 has 9003,
  // value 2 has 9002), and the international foot is the one unit whose WKT name differs from its
  // display name.
  const std::vector<Row> rows = {
      {GridUnit::Metre, "metre", "", "metre", "1.0", 9001},
      {GridUnit::UsSurveyFoot,
       "US survey foot",
       " (ftUS)",
       "US survey foot",
       "0.3048006096012192",
       9003},
      {GridUnit::InternationalFoot, "international foot", " (ft)", "foot", "0.3048", 9002},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(grid_unit_name(r.unit), r.name);
    EXPECT_EQ(grid_unit_label_suffix(r.unit), r.suffix);
    EXPECT_EQ(grid_unit_wkt_name(r.unit), r.wkt_name);
    EXPECT_EQ(grid_unit_wkt_factor_text(r.unit), r.factor);
    EXPECT_EQ(grid_unit_epsg_code(r.unit), r.epsg);
  }
  // Each LinearUnit has a GridUnit, but not the other way round, so a round trip is sure to work
  // only when it starts from a LinearUnit.
  EXPECT_EQ(grid_unit_of(LinearUnit::Metre), GridUnit::Metre);
  EXPECT_EQ(grid_unit_of(LinearUnit::UsSurveyFoot), GridUnit::UsSurveyFoot);
  EXPECT_EQ(linear_unit_of(GridUnit::Metre), LinearUnit::Metre);
  EXPECT_EQ(linear_unit_of(GridUnit::UsSurveyFoot), LinearUnit::UsSurveyFoot);
  EXPECT_FALSE(linear_unit_of(GridUnit::InternationalFoot).has_value());
}

// Expected values are the exact rationals v x 1200/3937 (and so on) rounded once to the
// nearest double, computed with Python's fractions module. Rows marked * are those where a
// shortened factor (v x (1200/3937)) gives a different double.
TEST(CoreTypes, UnitConversionsAreExact) {
  struct Case {
    double v;
    double want;
  };
  // Traced for 3 ft: 3 x 1200 = 3600, then 3600 / 3937 = 0.9144018288036576. The product is a
  // whole number, so the division is the only step that rounds. For 3937 ft nothing rounds and the
  // result is 1200 m.
  for (const Case& c : std::vector<Case>{{1.0, 0.3048006096012192},
                                         {3.0, 0.9144018288036576},   // *
                                         {100.0, 30.48006096012192},  // *
                                         {1000.0, 304.8006096012192},
                                         {3937.0, 1200.0}}) {
    SCOPED_TRACE(c.v);
    // The same input goes through the named function, both to_metres overloads, the Length form
    // and convert_length: a route with a factor of its own would show up in the starred rows.
    EXPECT_EQ(us_survey_feet_to_metres(c.v), c.want);
    EXPECT_EQ(to_metres(c.v, LinearUnit::UsSurveyFoot), c.want);
    EXPECT_EQ(to_metres(c.v, GridUnit::UsSurveyFoot), c.want);
    EXPECT_EQ(to_metres(Length{c.v, LinearUnit::UsSurveyFoot}), c.want);
    EXPECT_EQ(convert_length(Length{c.v, LinearUnit::UsSurveyFoot}, LinearUnit::Metre).value,
              c.want);
  }
  // The inverse ratio, again multiplied first: 129 x 3937 = 507873, and 507873 / 1200 = 423.2275.
  for (const Case& c : std::vector<Case>{{1.0, 3.2808333333333333},
                                         {129.0, 423.2275},           // *
                                         {131.0, 429.7891666666667},  // *
                                         {1200.0, 3937.0}}) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(metres_to_us_survey_feet(c.v), c.want);
    EXPECT_EQ(from_metres(c.v, LinearUnit::UsSurveyFoot), c.want);
    Length l = convert_length(Length{c.v, LinearUnit::Metre}, LinearUnit::UsSurveyFoot);
    EXPECT_EQ(l.value, c.want);
    // The result has to carry the target unit along with the new number, or a later to_metres
    // would read feet as metres.
    EXPECT_EQ(l.unit, LinearUnit::UsSurveyFoot);
  }
  for (const Case& c : std::vector<Case>{{1.0, 3.2808398950131235},
                                         {23.0, 75.45931758530183},     // *
                                         {27.0, 88.58267716535433}}) {  // *
    SCOPED_TRACE(c.v);
    EXPECT_EQ(metres_to_international_feet(c.v), c.want);
    // The GridUnit overload is the one route to test here, as LinearUnit cannot name the
    // international foot.
    EXPECT_EQ(from_metres(c.v, GridUnit::InternationalFoot), c.want);
  }
  EXPECT_EQ(international_feet_to_metres(1.0), 0.3048);
  EXPECT_EQ(international_feet_to_metres(10000.0), 3048.0);
  // Where both sides are in metres the value comes back as it went in, with no arithmetic to round
  // it.
  EXPECT_EQ(to_metres(2.5, LinearUnit::Metre), 2.5);
  EXPECT_EQ(from_metres(2.5, GridUnit::Metre), 2.5);
  Length same = convert_length(Length{7.25, LinearUnit::Metre}, LinearUnit::Metre);
  EXPECT_EQ(same.value, 7.25);
}

}  // namespace
}  // namespace kestry
