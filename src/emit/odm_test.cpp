/*
 * Checks the two files written for ODM, geo.txt and cameras.json. The writing tests build a small
 * fixture, edit it where a case asks for that, and compare the bytes written or the refusal text;
 * refusals must also leave no packages folder behind. The reading tests change one piece of a good
 * file, or supply a whole text, and compare the failure list word for word. An empty refusal or an
 * empty failure list in a table marks input that has to be accepted. Expected texts are spelled
 * out, so a change of wording or number format has to be made here too.
 */
#include "emit/odm.h"

#include "base/test_support.h"
#include "base/utf8.h"
#include "emit/emit.h"
#include "emit/openmvg_odm_fixture.h"
#include "emit/registry.h"
#include "project/generated_export.h"
#include "tag/inplace_guard.h"
#include "tag/photo_tags.h"
#include "tag/tiff_builder_test_util.h"

#include <cmath>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::EmitFixture;
using testing::read_file;
using testing::refusal_text;
using testing::replace_once;
using testing::small_fixture;
using testing::TestFolder;
using testing::write_file;

// Serves both as the expected first line and as the text that the tampering tests search for and
// replace, so it has to match the writer's output byte for byte.
const std::string TM_LINE =
    "+proj=tmerc +lat_0=30.5 +lon_0=-85.83333333333333 +k_0=0.99996 +x_0=200000.0 +y_0=0.0 "
    "+a=6378137.0 +rf=298.257222101 +units=m +no_defs";

// The key of the fixture's Camera1 (no capture info: the project name stands for the serial).
const std::string C1_ID = "chcnav zo7 site_0315 c1 3000 3000 fisheye_opencv 0.85";

// The order matters to this file as well: later tests take cameras.json as
// carriers_for(Target::Odm)[0] and geo.txt as [1].
TEST(OdmCarriers, RegistryPutsCamerasJsonBeforeGeoTxt) {
  const CarrierList carriers = carriers_for(Target::Odm);
  ASSERT_EQ(carriers.size(), 2u);
  EXPECT_EQ(carriers[0]->path(), "odm/cameras.json");
  EXPECT_EQ(carriers[1]->path(), "odm/geo.txt");
}

// Goes through the general emit entry point, which shows that neither file refuses the unedited
// fixture and that the written paths are listed with cameras.json first.
TEST(OdmCarriers, EmitWritesBothFilesInPathOrder) {
  const EmitFixture fx = small_fixture();
  TestFolder dir;
  auto outcome = emit::emit(fx.context(), Target::Odm, dir.path());
  ASSERT_TRUE(outcome) << format_tool_error(outcome.error());
  EXPECT_EQ(outcome->written,
            (std::vector<std::filesystem::path>{dir / "packages/odm/cameras.json",
                                                dir / "packages/odm/geo.txt"}));
  EXPECT_TRUE(outcome->refused.empty());
}

TEST(OdmGeoTxt, WritesTheProjectionLineAndOneRowPerFrame) {
  const EmitFixture fx = small_fixture();
  TestFolder dir;
  auto written = write_odm_geo(fx.context(), dir.path());
  ASSERT_TRUE(written) << format_tool_error(written.error());
  EXPECT_EQ(*written, std::vector<std::filesystem::path>{dir / "packages/odm/geo.txt"});
  // The positions are the source texts unchanged, which is why the number of decimals varies from
  // row to row: 224012.5 and 224015.000 stand as they were given. A writer that reformatted parsed
  // numbers would fail here.
  EXPECT_EQ(read_file(dir / "packages/odm/geo.txt"),
            TM_LINE +
                "\n"
                "C1_20250315_101500.000000.jpg 216001.250 224012.5 190.100 0 0 0 0.02 0.02\n"
                "C1_20250315_101501.000000.jpg 216002.375 224013.75 190.150 0 0 0 0.02 0.02\n"
                "C1_20250315_101502.000000.jpg 216003.5 224015.000 190.2 0 0 0 0.02 0.02\n"
                "C2_20250315_101500.000018.jpg 216001.330 224012.42 190.090 0 0 0 0.02 0.02\n"
                "C2_20250315_101501.000018.jpg 216002.455 224013.67 190.140 0 0 0 0.02 0.02\n");
}

// Covers the two Lambert forms; the transverse Mercator form is covered by TM_LINE in the test
// above.
TEST(OdmGeoTxt, ProjectionLinesOfTheThreeForms) {
  Georeference g;
  g.georef_class = GeorefClass::A;
  const Ellipsoid grs80{6378137.0, 298.257222101};
  // The one latitude, 18.0, has to appear twice in the line, as +lat_1 and as +lat_0.
  Lcc1spParams lcc1{
      18.0, -77.0, 1.0, {250000.0, LinearUnit::Metre}, {150000.0, LinearUnit::Metre}, grs80};
  // The initialiser gives the latitude of origin, the central meridian and then the two parallels,
  // while the expected line puts the parallels first. The four values differ, so a mix-up of two
  // of them would show.
  Lcc2spParams lcc2{36.5,
                    -120.5,
                    38.43333333333333,
                    37.06666666666667,
                    {2000000.0, LinearUnit::UsSurveyFoot},
                    {500000.0, LinearUnit::UsSurveyFoot},
                    grs80};
  const struct {
    const char* name;
    Projection projection;
    std::string line;
  } cases[] = {
      {"lcc 1sp",
       lcc1,
       "+proj=lcc +lat_1=18.0 +lat_0=18.0 +lon_0=-77.0 +k_0=1.0 +x_0=250000.0 +y_0=150000.0 "
       "+a=6378137.0 +rf=298.257222101 +units=m +no_defs"},
      {"lcc 2sp in US survey feet",
       lcc2,
       "+proj=lcc +lat_1=38.43333333333333 +lat_2=37.06666666666667 +lat_0=36.5 +lon_0=-120.5 "
       "+x_0=609601.2192024384 +y_0=152400.3048006096 +a=6378137.0 +rf=298.257222101 "
       "+units=m +no_defs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The CRS is given metres even in the foot case. The conversion follows the unit stored with
    // each false easting and northing: 2000000 US survey feet times 1200/3937 is 609601.2192024384
    // m.
    g.crs = Crs{std::nullopt, "grid", LinearUnit::Metre, "", std::nullopt, c.projection};
    auto line = odm_projection_line(g);
    ASSERT_TRUE(line) << format_tool_error(line.error());
    EXPECT_EQ(*line, c.line);
  }
}

TEST(OdmGeoTxt, USurveyFootProjectsAreWrittenInMetres) {
  EmitFixture fx = small_fixture(LinearUnit::UsSurveyFoot);
  // Changes the parsed length and leaves the text column alone. The expected 304.8006096012192 is
  // therefore proof that a foot project is written from the lengths; copied or converted text
  // would give another number.
  fx.project.frames[0].easting = {1000.0, LinearUnit::UsSurveyFoot};
  auto text = odm_geo_text(fx.context());
  ASSERT_TRUE(text) << format_tool_error(text.error());
  // Skips the projection line, so that the comparison is with the first row alone.
  const std::string row = text->substr(text->find('\n') + 1);
  EXPECT_EQ(row.substr(0, row.find('\n')),
            "C1_20250315_101500.000000.jpg 304.8006096012192 68279.14655829311 "
            "57.94259588519177 0 0 0 0.02 0.02");
}

TEST(OdmGeoTxt, RefusesWithoutAProjectedGrid) {
  // The part of the message that follows the class letter, shared by the class C case and the
  // local frame case. The second of these is class A, which shows that the class alone does not
  // decide.
  const std::string no_crs =
      " and has no identified projected CRS - its Easting/Northing are a local frame, and a "
      "local frame has no proj4 string (R6, G1). No geo.txt is written: ODM would attach the "
      "coordinate system named on the first line to coordinates that have none. Run ODM without "
      "--geo; it reconstructs in its own arbitrary frame, and packages/openmvg/sfm_data.json "
      "carries the poses for a consumer that wants them.";
  // The edits are lambdas without captures, so they convert to plain function pointers and the
  // table needs no std::function. Most of the refusals come from one change to an otherwise good
  // fixture.
  const struct {
    const char* name;
    void (*edit)(EmitFixture&);
    std::string refusal;
  } cases[] = {
      {"class C without a CRS",
       [](EmitFixture& f) {
         f.georeference.georef_class = GeorefClass::C;
         f.georeference.crs.reset();
       },
       "odm/geo.txt: this project is class C" + no_crs},
      {"a local frame",
       [](EmitFixture& f) { f.georeference.crs->projection = LocalFrame{}; },
       "odm/geo.txt: this project is class A" + no_crs},
      {"class B found automatically",
       [](EmitFixture& f) {
         // The residual is set so that the message can be checked for rounding: 12.3456 is shown
         // as 12.346 m.
         f.georeference.georef_class = GeorefClass::B;
         f.georeference.residual_m = 12.3456;
       },
       "odm/geo.txt: this project is class B - its Easting/Northing are a local tangent grid and "
       "no projected CRS fits within 12.346 m (G2). A projected sidecar would invite its consumer "
       "to attach a CRS to coordinates that have none. Pass --crs EPSG:nnnn to assert one, or use "
       "packages/gis/ and footprints.kml, which carry the geodetic columns instead."},
      {"class B with --crs EPSG:26929",
       [](EmitFixture& f) {
         // The class stays B and the fixture's CRS stays in place; naming the EPSG code is what
         // lifts the refusal.
         f.georeference.georef_class = GeorefClass::B;
         f.options.crs = CrsChoice::code(26929);
       },
       ""},
      {"--images none",
       [](EmitFixture& f) { f.options.images = ImagesMode::None; },
       "odm/geo.txt: this run was built --images none, so no images/ folder holds the "
       "C1_<name>.jpg and C2_<name>.jpg photos this file's rows name; the only photos are the "
       "export's own, in its Camera1 and Camera2 folders under their bare names. ODM applies a "
       "row only to the photo of that file name in the one images folder it is given, so it "
       "would apply no position at all. No geo.txt is written. Rebuild with --images copy, link "
       "or in-place, which deliver images/ under these names, to get this file."},
      {"--images link", [](EmitFixture& f) { f.options.images = ImagesMode::Link; }, ""},
      {"a blank in a Name",
       [](EmitFixture& f) { f.project.frames[2].columns[0] = "a b"; },
       "odm/geo.txt: the C1 frame named \"a b\" holds a blank, this file's field separator, which "
       "this file cannot carry in a name: the row would break the file or read back as another "
       "frame, so the file is not written. Rename the photo and its .PosC row"},
      {"an ideographic space in a Name",
       [](EmitFixture& f) {
         // The literal is split before the b because b is a hexadecimal digit: written together,
         // \x80b would be read as one escape. The three bytes are U+3000 in UTF-8, a space that is
         // not ASCII but still splits the fields when the row is read.
         f.project.frames[4].columns[0] =
             "a\xE3\x80\x80"
             "b";
       },
       "odm/geo.txt: the C2 frame named \"a\\u{3000}b\" holds the white-space character "
       "U+3000, which splits this file's fields, which this file cannot carry in a name: the row "
       "would break the file or read back as another frame, so the file is not written. Rename "
       "the photo and its .PosC row"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture and folder for each case, so that neither an edit nor a written file carries
    // over to the next one.
    EmitFixture fx = small_fixture();
    c.edit(fx);
    TestFolder dir;
    auto written = write_odm_geo(fx.context(), dir.path());
    if (c.refusal.empty()) {
      EXPECT_TRUE(written) << format_tool_error(written.error());
      continue;
    }
    ASSERT_FALSE(written);
    EXPECT_EQ(refusal_text(written.error()), c.refusal);
    // The refusal has to come before any directory is made, not just before the file is.
    EXPECT_FALSE(std::filesystem::exists(dir / "packages"));
  }
}

// Writes and reads back in both units. The foot run matters because its rows are converted
// numbers, which must still agree with the frames to within 1e-9 m.
TEST(OdmGeoTxt, UntouchedFilesReadBackClean) {
  for (LinearUnit unit : {LinearUnit::Metre, LinearUnit::UsSurveyFoot}) {
    SCOPED_TRACE(unit == LinearUnit::Metre ? "metre" : "US survey foot");
    const EmitFixture fx = small_fixture(unit);
    TestFolder dir;
    ASSERT_TRUE(write_odm_geo(fx.context(), dir.path()));
    // Reads through the registry with the package root, so the path the carrier works out for
    // itself is tested along with the reader.
    auto check = carriers_for(Target::Odm)[1]->reread(fx.context(), dir.path());
    ASSERT_TRUE(check) << format_tool_error(check.error());
    EXPECT_EQ(check->carrier, "odm/geo.txt");
    // The fixture has five frames, three of Camera1 and two of Camera2.
    EXPECT_EQ(check->records_checked, 5u);
    EXPECT_TRUE(check->failures.empty()) << check->failures.front();
    EXPECT_LT(check->worst_position_m, 1e-9);
    EXPECT_LT(check->worst_altitude_m, 1e-9);
  }
}

// Covers what the reader notices in a changed file. Checking goes on within a row after a bad
// value, so \"0 0 x 1 0\" gives three failures, for roll, hacc and vacc. A short row or an
// unreadable position gives one failure and no missing frame, since the row still counts for its
// frame. A wrong name gives two, the unknown name and the frame left without a row.
TEST(OdmGeoTxt, TamperedFilesReportWhatChanged) {
  const EmitFixture fx = small_fixture();
  TestFolder dir;
  ASSERT_TRUE(write_odm_geo(fx.context(), dir.path()));
  const auto path = dir / "packages/odm/geo.txt";
  const std::string original = read_file(path);
  const std::string row2 = "C1_20250315_101500.000000.jpg 216001.250 224012.5 190.100 ";
  // Two boundaries are easy to miss in the table. A yaw of 0.0 passes but a pitch of 1e-9 does
  // not, because the angles are compared as numbers with no tolerance. An accuracy of 0.5 passes,
  // while 0 and 1 are both outside the range.
  const struct {
    const char* name;
    std::string from;
    std::string to;
    std::vector<std::string> failures;
  } cases[] = {
      {"an EPSG code as the first line", TM_LINE, "EPSG:26929", {}},
      {"a foot unit",
       "+units=m",
       "+units=us-ft",
       {"the projection " + quote_text(replace_once(TM_LINE, "+units=m", "+units=us-ft")) +
        " does not declare +units=m, and this file's elevations are metres; ODM transforms x "
        "and y through the declaration and carries z across unchanged"}},
      {"a file name as the first line",
       TM_LINE,
       "C:\\proj\\\"zone\".txt",
       {"the first line is \"C:\\\\proj\\\\\\\"zone\\\".txt\"; ODM reads it as a proj4 string, an "
        "EPSG:<code> or a WGS84 UTM notation, and anything else is a filename it will try to "
        "parse as a coordinate"}},
      {"blank lines first and a short row",
       TM_LINE + "\n" + row2 + "0 0 0 0.02 0.02",
       "\r\n  \n" + TM_LINE + "\n" + row2 + "0 0 0.02 0.02",
       {"line 4: 8 fields where geo.txt's row is name x y z yaw pitch roll hacc vacc"}},
      {"a yaw of 0.0 and one of 1e-9",
       row2 + "0 0 0",
       row2 + "0.0 1e-9 0",
       {"line 2: pitch is 0.000000001; ODM turns these columns into an orientation prior and "
        "publishes no rotation sequence for them, so this carrier writes zeros"}},
      {"accuracies of 1, 0 and 0.5",
       row2 + "0 0 0 0.02 0.02",
       row2 + "0 0 x 1 0",
       {"line 2: roll is not a number",
        "line 2: hacc is 1 m, which is not a per-epoch figure; ODM would fall back to its own "
        "default",
        "line 2: vacc is 0 m, which is not a per-epoch figure; ODM would fall back to its own "
        "default"}},
      {"an accuracy of 0.5", row2 + "0 0 0 0.02 0.02", row2 + "0 0 0 0.5 0.02", {}},
      {"a name of no frame",
       "C2_20250315_101501.000018.jpg",
       "C2_20250315_101501.000019.jpg",
       {"line 6: \"C2_20250315_101501.000019.jpg\" names no frame",
        display_path(path) +
            " holds no row for \"C2_20250315_101501.000018.jpg\", a frame its writer puts in "
            "this file; write the package again"}},
      {"a position that is not a number",
       "224013.75 190.150",
       "224013.75 1,90.150",
       {"line 3: a position column is not a number"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from the original text each time, so the changes do not pile up in the one file that
    // the cases share.
    write_file(path, replace_once(original, c.from, c.to));
    auto check = reread_odm_geo(fx.expected(), path);
    ASSERT_TRUE(check) << format_tool_error(check.error());
    EXPECT_EQ(check->failures, c.failures);
  }
}

// geo.txt declares metres, so every elevation is compared in metres: heights left in US survey
// feet under converted eastings and northings are 0.7 of the height too high, not another
// reading of the file.
TEST(OdmGeoTxt, HeightsLeftInFeetMissTheBar) {
  const EmitFixture fx = small_fixture(LinearUnit::UsSurveyFoot);
  TestFolder dir;
  ASSERT_TRUE(write_odm_geo(fx.context(), dir.path()));
  const auto path = dir / "packages/odm/geo.txt";
  std::string text;
  std::size_t rows = 0;
  for (const std::string& line : testing::read_lines(path)) {
    std::vector<std::string> fields = testing::fields_of(line);
    // Nine fields tell a row from the projection line, which has ten tokens in this fixture. A
    // fixture whose projection line also had nine would need another test here.
    if (fields.size() == 9) {
      // Pairs the rows with the frames by position; the assertion on the name that follows stops
      // the test if the writer's order ever differs.
      const Frame& frame = fx.project.frames.at(rows++);
      ASSERT_EQ(fields[0],
                (frame.camera == CameraId::Camera1 ? "C1_" : "C2_") + frame.name() + ".jpg");
      fields[3] = frame.columns[4];  // the .PosC Height text, in feet
      text += testing::join_fields(fields) + "\n";
    } else {
      text += line + "\n";
    }
  }
  ASSERT_EQ(rows, fx.project.frames.size());
  write_file(path, text);
  auto check = reread_odm_geo(fx.expected(), path);
  ASSERT_TRUE(check) << format_tool_error(check.error());
  // The rows still count as checked and their eastings and northings still agree, so the error
  // shows in the altitude figure alone.
  EXPECT_EQ(check->records_checked, rows);
  EXPECT_LT(check->worst_position_m, 1e-9);
  // 190.1 ft written where 57.94 m belongs.
  EXPECT_GT(check->worst_altitude_m, 100.0);
}

// Covers files with no rows, with rows that name no frame, and with one row in the wrong unit or
// layout. A position that is far off adds no entry to the expected lists: the distance is kept in
// the worst_position_m and worst_altitude_m figures, and the list names the layout and the missing
// frames.
TEST(OdmGeoTxt, FilesThatHoldNoUsableRow) {
  const EmitFixture fx = small_fixture();
  const EmitFixture feet = small_fixture(LinearUnit::UsSurveyFoot);
  std::string many = TM_LINE + "\n";
  // Thirty rows that are well formed but name no frame, more than the failure list will show one
  // by one.
  for (int i = 0; i < 30; ++i) many += "C1_x" + std::to_string(i) + ".jpg 1 2 3 0 0 0 0.02 0.02\n";
  std::vector<std::string> many_failures;
  for (int i = 0; i < 24; ++i) {
    many_failures.push_back("line " + std::to_string(i + 2) + ": \"C1_x" + std::to_string(i) +
                            ".jpg\" names no frame");
  }
  many_failures.push_back("... and 8 more of the same");  // the frames without a row too
  // "{path}" stands for the file's own path.
  const std::string all_missing =
      "{path} holds no row for 5 of the 5 frames its writer puts in this file, the first "
      "\"C1_20250315_101500.000000.jpg\"; write the package again";
  // One row is present and names its frame, so that frame is not missing even though its position
  // is wrong.
  const std::string four_missing =
      "{path} holds no row for 4 of the 5 frames its writer puts in this file, the first "
      "\"C1_20250315_101501.000000.jpg\"; write the package again";
  const std::string unconverted =
      "this project's .PosC is in US survey feet and geo.txt holds that unit unconverted; the "
      "file declares metres and every column in it must be metres";
  const struct {
    const char* name;
    // A pointer, so that a case can choose between the metre fixture and the foot fixture without
    // copying either.
    const EmitFixture* fixture;
    std::string text;
    std::vector<std::string> failures;
  } cases[] = {
      {"an empty file",
       &fx,
       " \n\n",
       {"geo.txt is empty; its first line is the projection every row is in"}},
      {"only the projection line",
       &fx,
       TM_LINE + "\n",
       {all_missing, "no row of geo.txt matched a frame"}},
      {"only the projection line on a foot project",
       &feet,
       TM_LINE,
       {unconverted, all_missing, "no row of geo.txt matched a frame"}},
      {"feet written unconverted",
       &feet,
       TM_LINE + "\nC1_20250315_101500.000000.jpg 216001.250 224012.5 190.100 0 0 0 0.02 0.02\n",
       {unconverted, four_missing}},
      {"latitude and longitude in place of the grid",
       &fx,
       TM_LINE + "\nC1_20250315_101500.000000.jpg 32.6100000000 -85.4800000000 190.100 0 0 0 "
                 "0.02 0.02\n",
       {"geo.txt holds latitude/longitude, altitude in the project's own unit where its own "
        "projection line declares a projected grid",
        four_missing}},
      {"thirty rows of no frame", &fx, many, many_failures},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder dir;
    const auto path = dir.write("geo.txt", c.text);
    auto check = reread_odm_geo(c.fixture->expected(), path);
    ASSERT_TRUE(check) << format_tool_error(check.error());
    std::vector<std::string> failures = c.failures;
    for (std::string& failure : failures) {
      // The folder is new for each case, so the path is not known when the table is built; 6 is
      // the length of the \"{path}\" marker.
      if (failure.starts_with("{path}")) failure.replace(0, 6, display_path(path));
    }
    EXPECT_EQ(check->failures, failures);
  }
}

// The two cameras differ in height, 3000 and 2000, so that the divisor can be told apart from the
// centre. Camera2's c_y is measured from 999.5, the middle of its own 2000 rows, but divided by
// 3000, the larger dimension. With square images alone, a mix-up of the two would go unseen.
TEST(OdmCamerasJson, WritesOneFisheyeOverridePerCamera) {
  const EmitFixture fx = small_fixture();
  TestFolder dir;
  auto written = write_odm_cameras(fx.context(), dir.path());
  ASSERT_TRUE(written) << format_tool_error(written.error());
  EXPECT_EQ(*written, std::vector<std::filesystem::path>{dir / "packages/odm/cameras.json"});
  // Values from Python: 974.0296 / 3000, (1501.37 - 1499.5) / 3000, (1499.18 - 1499.5) / 3000,
  // 973.5 / 3000, (999.18 - 999.5) / 3000.
  EXPECT_EQ(read_file((*written)[0]), R"({
    "chcnav zo7 site_0315 c1 3000 3000 fisheye_opencv 0.85": {
        "projection_type": "fisheye_opencv",
        "width": 3000,
        "height": 3000,
        "focal_x": 0.3246765333333333,
        "focal_y": 0.3246765333333333,
        "c_x": 0.000623333333333297,
        "c_y": -0.00010666666666664544,
        "k1": 0.0231,
        "k2": -0.0047,
        "k3": 0.00093,
        "k4": -0.00011
    },
    "chcnav zo7 site_0315 c2 3000 2000 fisheye_opencv 0.85": {
        "projection_type": "fisheye_opencv",
        "width": 3000,
        "height": 2000,
        "focal_x": 0.3245,
        "focal_y": 0.3245,
        "c_x": 0.000623333333333297,
        "c_y": -0.00010666666666668334,
        "k1": 0.0231,
        "k2": -0.0047,
        "k3": 0.00093,
        "k4": -0.00011
    }
}
)");
}

// Follows the key from its parts: the project name stands in until a device serial is known, the
// text is lower-cased, and the result has to begin with what the tagging step writes to the
// photos.
TEST(OdmCamerasJson, KeysFollowTheExifMakeAndModel) {
  EmitFixture fx = small_fixture();
  // A name with a blank and capitals: the blank stays in the key, which then has nine words and
  // not eight.
  fx.project.project_name = "My Site";
  EXPECT_EQ(odm_camera_id(fx.project, fx.project.cameras[1]),
            "chcnav zo7 my site c2 3000 2000 fisheye_opencv 0.85");
  fx.project.capture_info = CaptureInfo{};
  // The serial now replaces the project name. Its \xC3\x84 must come out as \xC3\xA4, so
  // lower-casing has to reach beyond ASCII. The literal is split because the digits 123 would
  // otherwise be read as part of the \x84 escape.
  fx.project.capture_info->dev_sn =
      "ZO7A\xC3\x84"
      "123";
  EXPECT_EQ(odm_camera_id(fx.project, fx.project.cameras[0]),
            "chcnav zo7 zo7a\xC3\xA4"
            "123 c1 3000 3000 fisheye_opencv 0.85");

  // OpenSfM's id starts with the EXIF Make and Model that the tagging step writes, lower-cased.
  for (const Camera& camera : fx.project.cameras) {
    SCOPED_TRACE(format_camera_id(camera.index));
    // Builds the expected start from the tagging code's own model text and not from a literal, so
    // that a change on one side alone makes the test fail.
    const std::string exif = lower_case_full("CHCNAV " + exif_model_text(fx.project, camera.index));
    EXPECT_TRUE(odm_camera_id(fx.project, camera).starts_with(exif + " ")) << exif;
  }

  // Camera2 keeps its calibration but loses its frames, and then has no entry: a camera is written
  // only if photos of it exist.
  std::erase_if(fx.project.frames, [](const Frame& f) { return f.camera == CameraId::Camera2; });
  auto text = odm_cameras_text(fx.context());
  ASSERT_TRUE(text);
  auto json = parse_json(*text);
  ASSERT_TRUE(json);
  ASSERT_EQ(json->as_object()->size(), 1u);
  // The remaining entry must close without a trailing comma, which JSON does not allow.
  EXPECT_NE(text->find("\"k4\": -0.00011\n    }\n}\n"), std::string::npos);
}

// This file is stricter than geo.txt about the images mode: link is refused here but accepted
// there, because this key depends on EXIF in the photos and geo.txt depends only on their names.
// The numeric cases reach two separate checks, one for focal lengths, which must be positive and
// finite, and one for values that JSON cannot spell.
TEST(OdmCamerasJson, RefusesWhatOpenSfmWouldIgnoreOrCannotRead) {
  const std::string images_gate =
      " and that policy writes no EXIF - CoPre's own JPEGs carry none (MEASURED on the class-A "
      "corpus export: zero APP1 segments over all 212 of its images). This file is keyed on the "
      "EXIF Make and Model, so OpenSfM would compute an id no key here matches, ignore the whole "
      "file without logging anything, and reconstruct on its own default lens: MEASURED 42.70 cm "
      "CE90 and a DSM 1.86 m high, against 2.13 cm and 2.3 cm for the same images under a "
      "tagging policy. Rebuild with --images copy (the default: tagged copies, the export "
      "untouched) or --images in-place (which tags the export's own JPEGs) to get this file.";
  const struct {
    const char* name;
    void (*edit)(EmitFixture&);
    std::string refusal;
  } cases[] = {
      {"--images in-place", [](EmitFixture& f) { f.options.images = ImagesMode::InPlace; }, ""},
      {"--images link before any camera is looked at",
       [](EmitFixture& f) {
         f.options.images = ImagesMode::Link;
         // With no cameras left a later check would have its own complaint. Getting the images
         // message shows that the policy is checked first.
         f.project.cameras.clear();
       },
       "odm/cameras.json: this run was built --images link," + images_gate},
      {"--images none",
       [](EmitFixture& f) { f.options.images = ImagesMode::None; },
       "odm/cameras.json: this run was built --images none," + images_gate},
      {"a camera with frames but no calibration",
       [](EmitFixture& f) { f.project.cameras.erase(f.project.cameras.begin()); },
       "Camera1: the export carries no Camera1Param.txt, so no calibration exists to write"},
      {"an empty image",
       [](EmitFixture& f) {
         // Both dimensions are zero, so the larger one, by which the parameters are divided, would
         // be zero too.
         f.project.cameras[1].width = 0;
         f.project.cameras[1].height = 0;
       },
       "odm/cameras.json: Camera2 reports a 0x0 image, and OpenSfM normalises by the larger "
       "dimension"},
      {"fx zero",
       [](EmitFixture& f) { f.project.cameras[1].calib.fx = 0.0; },
       "odm/cameras.json: Camera2's calibration has fx = 0, and a focal length is a positive, "
       "finite number of pixels, so no file is written."},
      {"fy infinite",
       [](EmitFixture& f) { f.project.cameras[0].calib.fy = INFINITY; },
       "odm/cameras.json: Camera1's calibration has fy = inf, and a focal length is a positive, "
       "finite number of pixels, so no file is written."},
      {"a principal point not a number",
       [](EmitFixture& f) { f.project.cameras[0].calib.cy = std::nan(""); },
       "c_y is NaN, which JSON has no spelling for. No file is written rather than one a "
       "consumer cannot parse."},
      {"a k4 of minus infinity",
       [](EmitFixture& f) { f.project.cameras[1].calib.k[3] = -INFINITY; },
       "k4 is -inf, which JSON has no spelling for. No file is written rather than one a "
       "consumer cannot parse."},
      {"no frames",
       [](EmitFixture& f) { f.project.frames.clear(); },
       "odm/cameras.json: this export carries no camera with both frames and a "
       "CameraNParam.txt, so there is no camera model to override"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EmitFixture fx = small_fixture();
    c.edit(fx);
    TestFolder dir;
    auto written = write_odm_cameras(fx.context(), dir.path());
    if (c.refusal.empty()) {
      EXPECT_TRUE(written) << format_tool_error(written.error());
      continue;
    }
    ASSERT_FALSE(written);
    EXPECT_EQ(refusal_text(written.error()), c.refusal);
    EXPECT_FALSE(std::filesystem::exists(dir / "packages"));
  }
}

TEST(OdmCamerasJson, UntouchedFileReadsBackClean) {
  const EmitFixture fx = small_fixture();
  TestFolder dir;
  ASSERT_TRUE(write_odm_cameras(fx.context(), dir.path()));
  auto check = carriers_for(Target::Odm)[0]->reread(fx.context(), dir.path());
  ASSERT_TRUE(check) << format_tool_error(check.error());
  EXPECT_EQ(check->carrier, "odm/cameras.json");
  EXPECT_EQ(check->records_checked, 2u);
  // Counts parameters that did not come back as exactly the number derived; the writer's digits
  // must be enough to restore the same double.
  EXPECT_EQ(check->non_bit_exact_fields, 0u);
  EXPECT_TRUE(check->failures.empty()) << check->failures.front();
}

// A JPEG that holds nothing but an EXIF block with this Make and Model.
std::string photo_with_make_and_model(const std::string& make, const std::string& model) {
  const std::string tiff =
      test::build_tiff(false, {{test::ascii(0x010F, make), test::ascii(0x0110, model)}});
  // The length is given because the identifier ends in two zero bytes; without it the string would
  // stop at the first of them.
  const std::string payload = std::string("Exif\0\0", 6) + tiff;
  // The start-of-image marker followed by the APP1 marker, the segment in which EXIF is stored.
  std::string jpeg = "\xFF\xD8\xFF\xE1";
  // The segment length is big-endian and includes its own two bytes, hence the + 2. The field has
  // 16 bits, so the payload cannot be longer than 65533 bytes.
  jpeg.push_back(static_cast<char>((payload.size() + 2) >> 8));
  jpeg.push_back(static_cast<char>((payload.size() + 2) & 0xFF));
  return jpeg + payload + "\xFF\xD9";
}

// The reader has two ways to judge a key. If a delivered photo has a Make and Model, the whole id
// is compared with the one built from them. If there is no photo, or it has no EXIF, there is
// nothing to build an id from, and what remains is the check on the ending. The same change of
// 0.85 to 1.85 therefore gives two different messages.
TEST(OdmCamerasJson, KeysAreTheIdsOpenSfmBuildsFromTheDeliveredPhotos) {
  const EmitFixture fx = small_fixture();
  // Make and Model in capitals, as they are in the photo; lower-cased they give the start of
  // C1_ID.
  const std::string own = photo_with_make_and_model("CHCNAV", "ZO7 SITE_0315 C1");
  const struct {
    const char* name;
    std::optional<std::string> c1_photo;  // images/C1_0001.jpg beside packages/
    std::string from;
    std::string to;
    std::vector<std::string> failures;
  } cases[] = {
      {"untouched, photo delivered", own, "", "", {}},
      {"untouched, no photo", std::nullopt, "", "", {}},
      {"a photo without EXIF", std::string("\xFF\xD8\xFF\xD9"), "", "", {}},
      {"the focal prior changed, no photo",
       std::nullopt,
       "fisheye_opencv 0.85\": {\n        \"projection_type\"",
       "fisheye_opencv 1.85\": {\n        \"projection_type\"",
       {"chcnav zo7 site_0315 c1 3000 3000 fisheye_opencv 1.85: the id ends in \"1.85\" where "
        "every id OpenSfM builds ends in \"0.85\", so ODM ignores this override and "
        "reconstructs on its default lens"}},
      {"the focal prior changed, photo delivered",
       own,
       "fisheye_opencv 0.85\": {\n        \"projection_type\"",
       "fisheye_opencv 1.85\": {\n        \"projection_type\"",
       {"chcnav zo7 site_0315 c1 3000 3000 fisheye_opencv 1.85: the id is not \"" + C1_ID +
        "\", the one OpenSfM builds from the EXIF Make and Model of the delivered C1 photos, so "
        "ODM ignores this override and reconstructs on its default lens"}},
      {"photos of another device",
       photo_with_make_and_model("CHCNAV", "ZO7 SITE_9999 C1"),
       "",
       "",
       {C1_ID + ": the id is not \"chcnav zo7 site_9999 c1 3000 3000 fisheye_opencv 0.85\", the "
                "one OpenSfM builds from the EXIF Make and Model of the delivered C1 photos, so "
                "ODM ignores this override and reconstructs on its default lens"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder dir;
    ASSERT_TRUE(write_odm_cameras(fx.context(), dir.path()));
    const auto path = dir / "packages/odm/cameras.json";
    if (!c.from.empty()) write_file(path, replace_once(read_file(path), c.from, c.to));
    // The reader is handed only the path of cameras.json, so the photo has to lie in images/
    // beside packages/ for it to be found.
    if (c.c1_photo) dir.write("images/C1_0001.jpg", *c.c1_photo);
    auto check = reread_odm_cameras(fx.expected(), path);
    ASSERT_TRUE(check) << format_tool_error(check.error());
    EXPECT_EQ(check->failures, c.failures);
  }
}

// Changes one piece of the file per case. The two rounding cases sit on either side of the
// tolerance: fourteen digits of focal_x come back within about 1e-11 pixels and pass, while nine
// digits of focal_y come back as 974.029599, off by 1e-6 against a tolerance of 9.740e-10.
TEST(OdmCamerasJson, TamperedFilesReportWhatChanged) {
  const EmitFixture fx = small_fixture();
  TestFolder dir;
  ASSERT_TRUE(write_odm_cameras(fx.context(), dir.path()));
  const auto path = dir / "packages/odm/cameras.json";
  const std::string original = read_file(path);
  // Cuts out Camera1's whole entry. It starts at 2 to skip the opening brace and newline, and the
  // 7 characters of the closing \"    },\\n\" are included, so the piece can be put back in front
  // of the original entry as a second key.
  const std::string c1_entry = original.substr(2, original.find("    },\n") + 7 - 2);
  // A second key for the same camera is accepted as long as its parameters match. When its k2
  // differs there are two failures, one against the calibration and one for the disagreement
  // between the keys. In the short id the double blank does not count as a component, so three are
  // reported.
  const struct {
    const char* name;
    std::string from;
    std::string to;
    std::vector<std::string> failures;
  } cases[] = {
      {"capitals in the make",
       "chcnav zo7 site_0315 c1",
       "CHCNAV zo7 site_0315 c1",
       {"camera id \"CHCNAV zo7 site_0315 c1 3000 3000 fisheye_opencv 0.85\" is not lowercase; "
        "OpenSfM lowercases the whole id when it builds one from EXIF, so a mixed-case key "
        "matches nothing"}},
      {"a camera part in capitals",
       "site_0315 c1",
       "site_0315 C1",
       {"camera id \"chcnav zo7 site_0315 C1 3000 3000 fisheye_opencv 0.85\" is not lowercase; "
        "OpenSfM lowercases the whole id when it builds one from EXIF, so a mixed-case key "
        "matches nothing",
        "camera id \"chcnav zo7 site_0315 C1 3000 3000 fisheye_opencv 0.85\" names neither C1 "
        "nor C2, so it cannot be checked against a calibration"}},
      {"too few components",
       C1_ID,
       "c1  3000 fisheye_opencv",
       {"camera id \"c1  3000 fisheye_opencv\" has 3 space-separated components; ODM refuses "
        "fewer than 6"}},
      {"a second spelling of the same lens",
       "{\n",
       "{\n" + replace_once(c1_entry, "zo7", "z07"),
       {}},
      {"a second spelling of another lens",
       "{\n",
       "{\n" +
           replace_once(replace_once(c1_entry, "zo7", "z07"), "\"k2\": -0.0047", "\"k2\": -0.0048"),
       {"chcnav z07 site_0315 c1 3000 3000 fisheye_opencv 0.85: k2: -0.0048 parses to -0.0048 "
        "where -0.0047 was derived",
        "two ids for Camera1 carry different parameters; every spelling of the key must name the "
        "same lens"}},
      {"another projection type",
       "\"projection_type\": \"fisheye_opencv\"",
       "\"projection_type\": \"brown\"",
       {C1_ID + ": projection_type is Some(\"brown\") where the Kannala-Brandt model OpenSfM "
                "reads k1..k4 for is \"fisheye_opencv\""}},
      {"another size in the id",
       "c1 3000 3000",
       "c1 3000 3001",
       {"chcnav zo7 site_0315 c1 3000 3001 fisheye_opencv 0.85: id height: 3001 parses to 3001 "
        "where 3000 was derived"}},
      {"another projection in the id",
       "c1 3000 3000 fisheye_opencv",
       "c1 3000 3000 perspective",
       {"chcnav zo7 site_0315 c1 3000 3000 perspective 0.85: the id's projection type is "
        "\"perspective\", not \"fisheye_opencv\""}},
      {"a k4 left out",
       "\"k3\": 0.00093,\n        \"k4\": -0.00011\n",
       "\"k3\": 0.00093\n",
       {C1_ID + ": k4 is missing or is not a number"}},
      {"a focal length rounded to fourteen digits",
       "\"focal_x\": 0.3246765333333333,",
       "\"focal_x\": 0.32467653333333,",
       {}},
      {"a focal length rounded to nine digits",
       "\"focal_y\": 0.3246765333333333,",
       "\"focal_y\": 0.324676533,",
       {C1_ID + ": focal_y back in pixels: 974.029599 parses to 974.029599 where 974.0296 was "
                "derived, a difference of              1.000e-6 against a tolerance of 9.740e-10"}},
      {"a principal point as a string",
       "\"c_x\": 0.000623333333333297,",
       "\"c_x\": \"0.000623333333333297\",",
       {C1_ID + ": c_x is missing or is not a number"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written from the original each time, so that a case sees its own change and nothing from the
    // one before.
    write_file(path, replace_once(original, c.from, c.to));
    auto check = reread_odm_cameras(fx.expected(), path);
    ASSERT_TRUE(check) << format_tool_error(check.error());
    EXPECT_EQ(check->failures, c.failures);
  }
}

TEST(OdmCamerasJson, FilesWithoutACheckableCamera) {
  EmitFixture fx = small_fixture();
  // Leaves the package with Camera1's calibration alone, which the third case needs. That entry is
  // also empty, yet no missing parameter is listed, since without a calibration there is nothing
  // to compare.
  fx.project.cameras.pop_back();
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> failures;
  } cases[] = {
      {"an array", "[]", {"cameras.json is not a JSON object keyed by camera id"}},
      {"an empty object", "{}", {"cameras.json holds no camera this package can check"}},
      {"a camera the package has no calibration for",
       R"({"chcnav zo7 sn c2 3000 2000 fisheye_opencv 0.85": {}})",
       {"camera id \"chcnav zo7 sn c2 3000 2000 fisheye_opencv 0.85\" names Camera2 and this "
        "package carries no Camera2 calibration to check it against",
        "cameras.json holds no camera this package can check"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder dir;
    auto check = reread_odm_cameras(fx.expected(), dir.write("cameras.json", c.text));
    ASSERT_TRUE(check) << format_tool_error(check.error());
    EXPECT_EQ(check->failures, c.failures);
  }
  TestFolder dir;
  // Text that does not parse is returned as an error, unlike the cases above, where valid JSON
  // with the wrong content ends up in the failure list.
  auto broken = reread_odm_cameras(fx.expected(), dir.write("cameras.json", "{\"a\": }"));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(std::holds_alternative<ToolError::Json>(broken.error().value));
}

}  // namespace
}  // namespace kestry
