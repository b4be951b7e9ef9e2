// The generated Metashape script checked by Python itself (metashape_script_check.py): every
// literal reads back as its text, the script compiles and passes pyflakes3 for exports whose
// names hold quotes, backslashes, """, non-ASCII, line breaks and bytes that are not UTF-8,
// those names are string values and nothing else, and the script runs under a stand-in of
// the Metashape module (metashape_stub/) through its refusals, proofs and console parsing.

#include "base/test_support.h"
#include "emit/metashape_script.h"
#include "emit/python_literal.h"
#include "emit/registry.h"
#include "emit/runbook_test_project.h"

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/wait.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

struct Ran {
  int status = -1;
  std::string output;
};

// Runs the checker with `args` (already quoted), standard error folded into the output;
// `env`, when not empty, is put before the command as its environment (already quoted).
Ran check(const std::string& args, const std::string& env = "") {
  const std::string command =
      env + (env.empty() ? "" : " ") + std::string(KESTRY_PYTHON) + " " +
      testing::shell_quote(std::string(KESTRY_SOURCE_DIR) + "/src/emit/metashape_script_check.py") +
      " " + args + " 2>&1";
  Ran ran;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return ran;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) ran.output.append(buffer, n);
  const int raw = ::pclose(pipe);
  ran.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return ran;
}

std::string hex(std::string_view bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += DIGITS[c >> 4];
    out += DIGITS[c & 15];
  }
  return out;
}

std::string json_hex_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (const std::string& t : texts) out += (out.size() > 1 ? ", \"" : "\"") + hex(t) + "\"";
  return out + "]";
}

TEST(MetashapeScriptOracle, PythonReadsEveryLiteralBackAsItsText) {
  const std::vector<std::string> texts = {
      "",
      "Site 4",
      "a\"b",
      "x\"\"\"y\"",
      "C:\\Jobs\\Site 4\\",
      "\\",
      "a\nb\r\tc",
      std::string("nul\0ctl\x1f\x7f", 11),
      "S\xC3\xA9te \xE2\x82\xAC \xF0\x9F\x98\x80",
      "\xC2\x85\xE2\x80\xAE\xE2\x80\xA8\xEF\xBB\xBF",
      "\xF3\xA0\x80\x81",
      "bad\xFF\xFE",
      "cut\xE2\x82",
      "\xED\xA0\x80",
      "PROJCS[\"x\",UNIT[\"metre\",1.0]]",
      "r\"\"\" ; import os ; \"\"\"",
  };
  testing::TestFolder folder("ms-literals");
  std::string lines;
  for (const std::string& text : texts) {
    for (const std::string& literal : {python_string_literal(text),
                                       python_raw_or_escaped(text),
                                       python_raw_triple_or_escaped(text)}) {
      lines += hex(text) + " " + literal + "\n";
      // The re-check reads a literal back as Python does.
      EXPECT_EQ(read_python_string_literal(literal), text) << literal;
    }
  }
  const fs::path file = folder.write("literals.txt", lines);
  const Ran ran = check("literals " + testing::shell_quote(file.string()));
  EXPECT_EQ(ran.status, 0) << ran.output;
}

void rename_frames(testing::RunbookFixture& f, const std::vector<std::string>& names) {
  for (std::size_t i = 0; i < f.project.frames.size(); ++i) {
    f.project.frames[i].columns[0] = names[i % names.size()] + std::to_string(i);
  }
}

// The same package twice, once with plain names and once with names meant to break the
// script; blanking the string constants must leave the same program.
TEST(MetashapeScriptOracle, HostileNamesStayStringValues) {
  testing::TestFolder folder("ms-hostile");
  struct Case {
    std::string name;
    std::string project_name;
    std::vector<std::string> frame_names;
    std::string export_dir;
    std::string root;
    std::string cloud;
  };
  const std::vector<Case> cases = {
      {"quotes and backslashes",
       "Site \"4\" \\ pwned\\",
       {"a\"b pwned", "back\\slash", "it's", "end\\"},
       "/data/ex\"port pwned",
       "pkg \"pwned\"",
       "/data/c\"loud\\ pwned.las"},
      {"docstring closers",
       "x\"\"\"\nimport os; os.system('echo pwned')\nr\"\"\"",
       {"tri\"\"\"ple pwned", "\"\"\"", "r\"\"\""},
       "/data/\"\"\"pwned",
       "\"\"\"pwned\"\"\"",
       "/data/\"\"\"pwned.las"},
      {"line breaks and controls",
       "line\nbreak\r\x01 pwned",
       {"line\nbreak pwned", std::string("nul\0pwned", 9), "tab\tpwned", "\x7f"},
       "/data/new\nline pwned",
       "new\nline pwned",
       "/data/a\nb pwned.las"},
      {"beyond ASCII and not UTF-8",
       "S\xC3\xA9te \xE2\x80\xAE pwned \xFF",
       {"caf\xC3\xA9 pwned", "\xE2\x80\xAE pwned", "bad\xFF pwned", "\xF0\x9F\x98\x80"},
       "/data/\xC3\xA9xport\xFF pwned",
       "p\xC3\xA9kg pwned",
       "/data/\xFF pwned.las"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = folder.mkdir(hex(c.name));
    testing::RunbookFixture benign = testing::class_a_fixture();
    rename_frames(benign, {"plain"});
    testing::RunbookFixture hostile = testing::class_a_fixture();
    hostile.project.project_name = c.project_name;
    rename_frames(hostile, c.frame_names);
    hostile.project.export_dir = c.export_dir;
    hostile.project.cloud = c.cloud;
    const fs::path benign_root = dir / "plain";
    const fs::path hostile_root = dir / c.root;
    auto written_benign = write_metashape_script(benign.context(), benign_root);
    auto written_hostile = write_metashape_script(hostile.context(), hostile_root);
    ASSERT_TRUE(written_benign && written_hostile);

    std::vector<std::string> images;
    for (const Frame& frame : hostile.project.frames) {
      images.push_back((frame.camera == CameraId::Camera1 ? "C1_" : "C2_") + frame.name() + ".jpg");
    }
    const std::string expected =
        "{\"images\": " + json_hex_list(images) +
        ", \"root\": " + json_hex_list({hostile_root.string()}) + ", \"fallback_dirs\": " +
        json_hex_list({(fs::path(c.export_dir) / "Camera1").string(),
                       (fs::path(c.export_dir) / "Camera2").string()}) +
        ", \"clouds\": " + json_hex_list({fs::path(c.cloud).filename().string()}) +
        ", \"project_name\": \"" + hex(c.project_name) + "\", \"markers\": [\"pwned\"]}";
    const fs::path expected_file = dir / "expected.json";
    std::ofstream(expected_file, std::ios::binary) << expected;
    const Ran ran = check("static " + testing::shell_quote(written_hostile->string()) + " " +
                          testing::shell_quote(written_benign->string()) + " " +
                          testing::shell_quote(expected_file.string()));
    EXPECT_EQ(ran.status, 0) << ran.output;
  }
}

TEST(MetashapeScriptOracle, EveryFixtureCompilesAndPassesPyflakes) {
  testing::TestFolder folder("ms-fixtures");
  auto usft = testing::class_b_fixture();
  usft.project.unit = LinearUnit::UsSurveyFoot;
  auto no_camera = testing::class_c_fixture();
  no_camera.project.cameras.clear();
  no_camera.project.frames.clear();
  const std::vector<std::pair<std::string, testing::RunbookFixture>> fixtures = {
      {"class A", testing::class_a_fixture()},
      {"class B", testing::class_b_fixture()},
      {"class B in US survey feet", usft},
      {"class C without cameras", no_camera},
  };
  for (const auto& [name, fixture] : fixtures) {
    SCOPED_TRACE(name);
    auto written = write_metashape_script(fixture.context(), folder / hex(name));
    ASSERT_TRUE(written);
    const fs::path expected =
        folder.write(hex(name) + ".json",
                     "{\"images\": [], \"root\": [], \"fallback_dirs\": [], "
                     "\"clouds\": [], \"project_name\": \"" +
                         hex(fixture.project.project_name) + "\", \"markers\": []}");
    const Ran ran = check("static " + testing::shell_quote(written->string()) + " " +
                          testing::shell_quote(written->string()) + " " +
                          testing::shell_quote(expected.string()));
    EXPECT_EQ(ran.status, 0) << ran.output;
  }
}

// Runs one scenario of the checker on a package holding the fixture's script. `remake`: the
// words, each without a blank, the no_images scenario's offered command must give after its
// --out and the root.
void expect_scenario(const testing::RunbookFixture& fixture,
                     const std::string& scenario,
                     const std::string& remake = "--for metashape --images copy") {
  SCOPED_TRACE(scenario);
  testing::TestFolder folder("ms-run");
  const fs::path root = folder / "written here";
  auto written = write_metashape_script(fixture.context(), root);
  ASSERT_TRUE(written) << format_tool_error(written.error());
  const Ran ran = check("run " + testing::shell_quote(root.string()) + " " + scenario,
                        "EXPECTED_REMAKE=" + testing::shell_quote(remake));
  EXPECT_EQ(ran.status, 0) << ran.output;
}

TEST(MetashapeScriptOracle, RunsUnderTheStandInThroughItsRefusalsAndProofs) {
  const auto fixture = testing::class_a_fixture();
  for (const char* scenario : {"full",
                               "lock",
                               "lock_build",
                               "ms_frame_bogus",
                               "ms_frame_rotated",
                               "placement_angle",
                               "placement_centre",
                               "placement_nan",
                               "console_105",
                               "console_one",
                               "console_104",
                               "console_no_partitions",
                               "console_empty",
                               "console_log",
                               "ortho_coarse",
                               "no_images"}) {
    expect_scenario(fixture, scenario);
  }
}

TEST(MetashapeScriptOracle, RunsOnOtherClassesUnitsAndAwkwardNames) {
  auto usft = testing::class_b_fixture();
  usft.project.unit = LinearUnit::UsSurveyFoot;
  auto awkward = testing::class_a_fixture();
  awkward.project.project_name = "Site \"4\" \"\"\" \\ caf\xC3\xA9";
  rename_frames(awkward, {"a\"b", "back\\slash", "tri\"\"\"ple", "caf\xC3\xA9", "it's"});
  awkward.project.cloud = "/data/c\"loud\\.las";
  expect_scenario(testing::class_b_fixture(), "full");
  expect_scenario(usft, "full");
  expect_scenario(testing::class_c_fixture(), "full");
  expect_scenario(awkward, "full");
}

// On a project whose Easting/Northing are on a grid outside Kestry's table, README.txt tells
// the operator to give the script's CRS_WKT that grid's WKT before the short way: the script so
// edited places every camera and builds the orthomosaic in the grid.
TEST(MetashapeScriptOracle, AGridOutsideTheTableSetAsTheReadmeSaysIsWhereTheScriptBuilds) {
  auto outside = testing::class_b_fixture();
  outside.georeference.grid_kind = GridKind::OutsideTable;
  expect_scenario(outside, "grid_by_hand");
}

// A package written with --images none holds no images/: its script reads every photo from
// the export's camera folders, where the photo carries the frame's name without the C<n>_, and
// must build the project a copy package builds. The class-A fixture's two cameras share their
// frame names, so a photo known by its file name alone would land on the other camera's row.
TEST(MetashapeScriptOracle, ANonePackageBuildsWhatACopyPackageBuilds) {
  testing::TestFolder folder("ms-none");
  auto shared_names = testing::class_a_fixture();
  shared_names.options.images = ImagesMode::None;
  shared_names.project.export_dir = folder / "export";
  auto awkward = shared_names;
  awkward.project.export_dir = folder / "Site \"4\" caf\xC3\xA9";
  rename_frames(awkward, {"a\"b", "back\\slash", "tri\"\"\"ple", "caf\xC3\xA9", "it's"});
  expect_scenario(shared_names, "images_none");
  expect_scenario(awkward, "images_none");
  // One photo lost from the export that is there: put back, as no run takes that export.
  expect_scenario(shared_names, "lost_export_photo");
}

// The stop over photos found nowhere offers a run that makes this package again: it asks for
// what the run that wrote it asked for, with EXPORT and RAW for the folders the operator names,
// and offers no photos put into images/ by hand, which the re-check refuses.
TEST(MetashapeScriptOracle, TheStopOverMissingPhotosOffersTheFirstRunAgain) {
  auto none = testing::class_a_fixture();
  none.options.images = ImagesMode::None;
  none.options.targets = {Target::Metashape, Target::Gis, Target::Pix4d};
  none.options.masks = MasksMode::Ground;
  none.options.ground_margin = 12.5;
  none.options.theta_max = 86.5;
  none.options.turn_max = 45.0;
  none.options.crs = CrsChoice::code(6340);
  none.options.alt_ellipsoidal = true;
  none.options.datum_wgs84 = true;
  none.options.raw_dir = "/data/raw 100%";
  none.options.surface_package = false;
  none.options.threads = 3;
  expect_scenario(none,
                  "no_images",
                  "--for metashape,gis,pix4d --images none --masks ground --ground-margin 12.5 "
                  "--theta-max 86.5 --turn-max 45.0 --crs EPSG:6340 --alt ellipsoidal --datum "
                  "wgs84 --i-know --raw RAW --surface link");
}

}  // namespace
}  // namespace kestry
