/*
 * Checks a generated Python script as text, without running it. A test takes a fixture, changes
 * its project, masks or surface, renders the script through script_of and picks out single lines
 * with line_starting, or searches for a block where the order of several lines matters. The last
 * two tests go through write_metashape_script instead, because they are about the file on disk and
 * about what is left there after a refusal. Each case builds or copies its own fixture, or reads a
 * const one, so no change leaks into the next.
 */
#include "emit/metashape_script.h"

#include "base/test_support.h"
#include "emit/registry.h"
#include "emit/runbook_test_project.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// A failed render is recorded with its formatted error and yields an empty string, so the caller's
// comparisons fail as well instead of reading a value that is not there.
std::string script_of(const testing::RunbookFixture& f, const fs::path& root = "/data/pkg") {
  auto text = metashape_script_text(f.context(), root);
  EXPECT_TRUE(text.has_value()) << (text ? "" : format_tool_error(text.error()));
  return text ? *text : std::string();
}

// The script's line that starts with `start`, or "" when none does.
std::string line_starting(const std::string& text, std::string_view start) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // The first match wins, and leading spaces count as part of the prefix. getline has already
    // dropped the newline, so the result compares as a whole line.
    if (line.starts_with(start)) return line;
  }
  return {};
}

// Gives a mask design to Camera1 alone. The per-frame cases below depend on Camera2 having none.
Masks masks_with(MasksMode mode) {
  Masks masks;
  masks.mode = mode;
  CameraMask c1;
  c1.camera = CameraId::Camera1;
  masks.cameras.push_back(c1);
  return masks;
}

TEST(MetashapeScript, FrameAndUnitValuesFollowTheGeoreference) {
  auto usft = testing::class_b_fixture();
  // Changing the unit must rescale the anchor, the resolution and the UNIT factor, while latitude,
  // longitude and ellipsoidal height stay in degrees and metres. The resolution becomes 0.02 x
  // 3937 / 1200 = 0.0656166..., and the factor is 1200 / 3937 = 0.3048006....
  usft.project.unit = LinearUnit::UsSurveyFoot;
  struct Case {
    std::string name;
    testing::RunbookFixture fixture;
    std::vector<std::string> lines;  // each must be a whole line of the script
  };
  // 1000 m of anchor translation is 1000 x 3937 / 1200 = 3280.8333333333335 US survey feet.
  const std::vector<Case> cases = {
      {"class A, gamma 1.25",
       testing::class_a_fixture(),
       {"GAMMA_DEG = 1.25",
        "GAMMA_WARN_DEG = 0.01",
        "    \"rotated\": (\"_msframe\", CRS_WKT),",
        "      the meridian convergence gamma = 1.25 deg never enters. The \"rotated\" frame",
        "#   \"rotated\"     cameras_C<n>_msframe.csv in the projected chunk. R_cam_to_grid "
        "pre-rotated by",
        "RESOLUTION_M = 0.02",
        "# metre. 0.02 m expressed in that unit.",
        "RESOLUTION = 0.02",
        "MS_FRAME = \"as_written\"",
        "LOCAL_GRID_WKT = r\"\"\"LOCAL_CS[\"Kestry grid-aligned local frame (metre) - no anchor "
        "was fitted for this project\",LOCAL_DATUM[\"Kestry anchor\",0],UNIT[\"metre\",1.0],"
        "AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH]]\"\"\""}},
      {"class B",
       testing::class_b_fixture(),
       {"GAMMA_DEG = 0.0",
        "    \"rotated\": (\"\", CRS_WKT),",
        "#   \"rotated\"     cameras_C<n>.csv in the projected chunk. R_cam_to_grid pre-rotated "
        "by",
        "LOCAL_GRID_WKT = r\"\"\"LOCAL_CS[\"Kestry grid-aligned local frame (metre) - origin at "
        "the manifest anchor - grid E 1000.0 N 2000.0 H -3.5 metre = lat 37.5 lon -122.25 h_ell "
        "10.5 m on GRS80\",LOCAL_DATUM[\"Kestry anchor\",0],UNIT[\"metre\",1.0],"
        "AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH]]\"\"\""}},
      {"class B in US survey feet",
       usft,
       {"RESOLUTION_M = 0.02",
        "# US survey foot. 0.02 m expressed in that unit.",
        "RESOLUTION = 0.06561666666666666",
        "LOCAL_GRID_WKT = r\"\"\"LOCAL_CS[\"Kestry grid-aligned local frame (US survey foot) - "
        "origin at the manifest anchor - grid E 3280.8333333333335 N 6561.666666666667 H "
        "-11.482916666666666 US survey foot = lat 37.5 lon -122.25 h_ell 10.5 m on GRS80\","
        "LOCAL_DATUM[\"Kestry anchor\",0],UNIT[\"US survey foot\",0.3048006096012192],"
        "AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH]]\"\"\""}},
      {"class C",
       testing::class_c_fixture(),
       {"GAMMA_DEG = 0.0", "    \"rotated\": (\"\", CRS_WKT),"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = script_of(c.fixture);
    for (const std::string& line : c.lines) {
      // The expected line doubles as the search prefix. A script line "RESOLUTION = 0.020" would
      // be found by "RESOLUTION = 0.02" and then fail the equality, so extra text at the end is
      // caught too.
      EXPECT_EQ(line_starting(text, line), line);
    }
  }
}

TEST(MetashapeScript, ClassAPutsTheProjectedGridIntoCrsWkt) {
  const std::string line = line_starting(script_of(testing::class_a_fixture()), "CRS_WKT = ");
  EXPECT_TRUE(line.starts_with("CRS_WKT = r\"\"\"PROJCS[\"NAD83 / UTM zone 10N\",")) << line;
  EXPECT_TRUE(line.ends_with("\"\"\"")) << line;
  // UTM zone 10 has its central meridian at 10 x 6 - 183 = -123 degrees, so this ties the
  // parameter to the zone named in the prefix.
  EXPECT_NE(line.find("PARAMETER[\"central_meridian\",-123.0]"), std::string::npos) << line;
}

TEST(MetashapeScript, MaskValuesSayWhatTheRunWrote) {
  struct Case {
    std::string name;
    std::optional<Masks> masks;
    std::string per_frame, margin, has_ground, ground_frames;
  };
  // An entry without annulus_deg stands for a frame that got no mask file of its own, so this
  // alone leaves PER_FRAME at False.
  Masks per_frame_none = masks_with(MasksMode::PerFrame);
  per_frame_none.per_frame.push_back({.key = "C1_1", .camera = CameraId::Camera1});
  Masks per_frame_one = per_frame_none;
  per_frame_one.per_frame.push_back(
      {.key = "C1_2", .annulus_deg = 40.0, .camera = CameraId::Camera1});
  // The annulus belongs to a Camera2 frame, but masks_with designed a mask for Camera1 only, so
  // PER_FRAME must stay False.
  Masks per_frame_other_camera = per_frame_none;
  per_frame_other_camera.per_frame.push_back(
      {.key = "C2_2", .annulus_deg = 40.0, .camera = CameraId::Camera2});
  // GROUND_FRAMES counts the entries, here 2, and the margin is printed as given. In the other
  // modes the margin must read None, which is a valid Python value.
  Masks ground = masks_with(MasksMode::Ground);
  ground.ground_margin_deg = 12.5;
  ground.ground = {{.key = "C1_1", .kept_area_fraction = 0.4},
                   {.key = "C1_2", .kept_area_fraction = 0.5}};
  const std::vector<Case> cases = {
      {"--masks none", std::nullopt, "False", "None", "False", "0"},
      {"rim", masks_with(MasksMode::Rim), "False", "None", "False", "0"},
      {"per-frame, no file written", per_frame_none, "False", "None", "False", "0"},
      {"per-frame, one file", per_frame_one, "True", "None", "False", "0"},
      {"per-frame, its camera has no design",
       per_frame_other_camera,
       "False",
       "None",
       "False",
       "0"},
      {"ground, two files", ground, "False", "12.5", "True", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = testing::class_a_fixture();
    f.masks = c.masks;
    const std::string text = script_of(f);
    EXPECT_EQ(line_starting(text, "PER_FRAME = "), "PER_FRAME = " + c.per_frame);
    EXPECT_EQ(line_starting(text, "GROUND_MARGIN_DEG = "), "GROUND_MARGIN_DEG = " + c.margin);
    EXPECT_EQ(line_starting(text, "HAS_GROUND = "), "HAS_GROUND = " + c.has_ground);
    EXPECT_EQ(line_starting(text, "GROUND_FRAMES = "), "GROUND_FRAMES = " + c.ground_frames);
  }
}

TEST(MetashapeScript, CamerasListOneEntryPerCameraOfTheProject) {
  auto f = testing::class_a_fixture();
  // The directory holds real backslashes. They must come through single inside the script's raw
  // string, with the camera folder joined on by a forward slash.
  f.project.export_dir = "/data/E\\x\\Site";
  f.surface.emplace();
  f.surface->points_read = 15185982;
  // Camera1 only: its three frames, and the principal point as an offset from the centre,
  // (1500.25 + 0.5) - 1500 and (999.75 + 0.5) - 1000.
  f.project.cameras.pop_back();
  // The camera and its frames are removed together, so that the project stays consistent and the
  // image list can hold nothing but C1 names.
  std::erase_if(f.project.frames, [](const Frame& fr) { return fr.camera == CameraId::Camera2; });
  const std::string text = script_of(f);
  // The block runs on into the first function, which pins the order of the values and the closing
  // bracket as well as the entry itself.
  const std::string expected =
      "LAS_POINTS = 15185982\n"
      "CAMERAS = [\n"
      "    {\"prefix\": \"C1\", \"width\": 3000, \"height\": 2000,\n"
      "     \"f\": 821.634, \"cx\": 0.75, \"cy\": 0.25,\n"
      "     \"k\": [0.125, -0.0625, 0.001, -0.0002],\n"
      "     \"reference_base\": \"cameras_C1\",\n"
      "     \"fallback_dir\": r\"/data/E\\x\\Site/Camera1\",\n"
      "     \"images\": [\"C1_1712345678.100.jpg\", \"C1_1712345678.101.jpg\", "
      "\"C1_1712345678.102.jpg\"]},\n"
      "]\n\n\ndef fail(message):\n";
  EXPECT_NE(text.find(expected), std::string::npos) << text.substr(text.find("LAS_POINTS"), 800);

  // With no cameras the list must still open and close, or the script would not be valid Python.
  f.project.cameras.clear();
  f.project.frames.clear();
  EXPECT_NE(script_of(f).find("CAMERAS = [\n]\n\n\ndef fail("), std::string::npos);
}

// The surface's own cloud is offered before the export's, and a shared name is listed once. A
// single candidate keeps its trailing comma: without it Python would see a plain string in
// parentheses and loop over its characters.
TEST(MetashapeScript, PointCloudCandidates) {
  struct Case {
    std::string name;
    fs::path cloud;
    std::optional<std::vector<fs::path>> surface_files;
    std::string expected;
  };
  // Among the surface files the first LAS or LAZ is taken, whatever the case of its extension:
  // ground.LAZ is chosen, while trajectory.txt is passed over and b.las comes too late. An export
  // without a cloud falls back to "cloud.las".
  const std::vector<Case> cases = {
      {"no surface", "/e/Scanner1/Site 4_Scanner1.las", std::nullopt, "\"Site 4_Scanner1.las\","},
      {"surface LAS of the same name",
       "/e/Scanner1/Site 4_Scanner1.las",
       std::vector<fs::path>{"surface/trajectory.txt", "surface/Site 4_Scanner1.las"},
       "\"Site 4_Scanner1.las\","},
      {"surface LAZ of another name, in capitals",
       "/e/Scanner1/Site 4_Scanner1.las",
       std::vector<fs::path>{"surface/trajectory.txt", "surface/ground.LAZ", "surface/b.las"},
       "\"ground.LAZ\", \"Site 4_Scanner1.las\""},
      {"surface without a cloud",
       "/e/s.las",
       std::vector<fs::path>{"surface/trajectory.txt"},
       "\"s.las\","},
      {"no cloud in the export", "", std::nullopt, "\"cloud.las\","},
      {"a name holding a quote and a backslash",
       "/e/a\"b\\c.las",
       std::nullopt,
       "\"a\\\"b\\\\c.las\","},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = testing::class_a_fixture();
    f.project.cloud = c.cloud;
    if (c.surface_files) {
      f.surface.emplace();
      f.surface->files = *c.surface_files;
    }
    EXPECT_EQ(point_cloud_candidates(f.context()), c.expected);
    // The helper's text must also reach the loop in the script, otherwise the two could drift
    // apart unnoticed.
    EXPECT_NE(script_of(f).find("for candidate in (" + c.expected + "):"), std::string::npos);
  }
}

TEST(MetashapeScript, RootIsAbsoluteWithForwardSlashes) {
  const auto f = testing::class_a_fixture();
  struct Case {
    fs::path root;
    std::string line;
  };
  // Backslashes turn into forward slashes, and a relative root is resolved against the current
  // directory. A quote cannot be escaped inside a raw string without leaving its backslash in the
  // value, so that root is written as an ordinary literal with escapes.
  const std::vector<Case> cases = {
      {"/data/Jobs/Site 4/pkg", "    ROOT = r\"/data/Jobs/Site 4/pkg\""},
      {"/data/C:\\Jobs\\Site 4\\pkg", "    ROOT = r\"/data/C:/Jobs/Site 4/pkg\""},
      {"/data/Site \"4\"/pkg", "    ROOT = \"/data/Site \\\"4\\\"/pkg\""},
      {"relative/pkg", "    ROOT = r\"" + (fs::current_path() / "relative/pkg").string() + "\""},
      // The fallback names the folder the package was written to, never a ".." of the typed form.
      {"/data/scratch/../P", "    ROOT = r\"/data/P\""},
      {"scratch/./../P/", "    ROOT = r\"" + (fs::current_path() / "P").string() + "\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root.string());
    EXPECT_EQ(line_starting(script_of(f, c.root), "    ROOT = "), c.line);
  }
}

TEST(MetashapeScript, TheFileIsHeaderThenBody) {
  testing::TestFolder folder("ms-script");
  const auto f = testing::class_a_fixture();
  auto path = write_metashape_script(f.context(), folder.path());
  ASSERT_TRUE(path) << format_tool_error(path.error());
  EXPECT_EQ(*path, folder / "packages/metashape/zo7_prep.py");
  // Binary mode keeps line endings as written. Text mode on Windows would hide a carriage return
  // from the check below.
  std::ifstream in(*path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(text.starts_with(
      "r\"\"\"zo7_prep.py - build a Metashape project from a Kestry package.\n\nRun:  "
      "\"C:\\Program Files\\Agisoft\\Metashape Pro\\metashape.exe\" -r zo7_prep.py\n\n"
      "Written by kestry 0.1.0 for Site 4. The package root"));
  EXPECT_TRUE(text.ends_with("        print(\"zo7_prep:   - %s\" % message)\n"));
  EXPECT_EQ(text.find('\t'), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // Template placeholders begin with these two characters, so finding them would mean a value was
  // left unfilled.
  EXPECT_EQ(text.find("<@"), std::string::npos);
  // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass as
  // ASCII.
  EXPECT_TRUE(std::all_of(
      text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  EXPECT_NE(text.find("columns=\"txyz\", delimiter=\" \""), std::string::npos);
  EXPECT_NE(
      text.find("    # columns=\"txyz\" for the four columns this file carries. Design 7.3's\n"
                "    # \"t      xyz\" names ten and MEASURED raises \"Expected 4 columns, but "
                "row 1 has only 1\".\n"),
      std::string::npos);
}

TEST(MetashapeScript, RefusesARootThatIsNotUtf8AndStopsOnATrip) {
  testing::TestFolder folder("ms-script");
  const auto f = testing::class_a_fixture();
  // The byte 0xFF can occur nowhere in valid UTF-8.
  const fs::path bad = folder / "pkg\xff";
  auto refused = write_metashape_script(f.context(), bad);
  ASSERT_FALSE(refused);
  ASSERT_TRUE(std::holds_alternative<ToolError::Refused>(refused.error().value));
  // The message itself has to be printable, so the bad byte appears as U+FFFD, which is EF BF BD
  // in UTF-8.
  EXPECT_TRUE(std::get<ToolError::Refused>(refused.error().value)
                  .message.ends_with("pkg\xEF\xBF\xBD is not valid UTF-8, so no carrier can name "
                                     "it. Write the package under a path this platform can "
                                     "spell."));
  // The refusal must come before any directory is created.
  EXPECT_FALSE(fs::exists(bad));

  // This root is usable, so the tripped guard is the one reason left for the writer to stop, and
  // it too must stop before creating the packages folder.
  auto tripped = testing::class_a_fixture();
  tripped.project.guards.push_back(
      {Guard::G9BasenameCollision, GuardStatus::Trip, 2.0, 0.0, "names", "two frames collide"});
  auto trip = write_metashape_script(tripped.context(), folder.path());
  ASSERT_FALSE(trip);
  EXPECT_TRUE(std::holds_alternative<ToolError::GuardTrip>(trip.error().value));
  EXPECT_FALSE(fs::exists(folder / "packages"));
}

}  // namespace
}  // namespace kestry
