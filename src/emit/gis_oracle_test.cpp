// The geodetic package files on generated exports: opened with GDAL's own KML and CSV drivers
// and validated with xmllint (gis_oracle_check.py), read back by their own re-readers, and
// tampered with to show that the re-reads notice.

#include "base/test_support.h"
#include "emit/emit.h"
#include "emit/footprints.h"
#include "emit/gis.h"
#include "emit/globalmapper.h"
#include "emit/registry.h"
#include "georef/identify.h"
#include "project/load_project.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// The folder is made on the first call and then stays the same for the whole process, which lets
// tests share the exports generated in it.
fs::path fixture_root() {
  static const fs::path root = [] {
    fs::path r = kestry::testing::process_scratch_folder("gis_oracle");
    return r;
  }();
  return root;
}

// Holds what a run needs after loading. `context()` builds a new EmitContext from the members at
// each call, so a test can edit the project, such as its guards, and then emit with the change.
struct Loaded {
  fs::path export_dir;
  Project project;
  Georeference georeference;
  PrepOptions options;
  RunStamp stamp;
  EmitContext context() const { return EmitContext{project, georeference, options, stamp}; }
};

// Generates an export, loads it and identifies its georeference, as a run would. The export is
// generated only if its folder doesn't exist yet, so the second test that asks for tm-metre loads
// the same files again. On a failure the result is null.
std::unique_ptr<Loaded> load(const std::string& scenario) {
  auto loaded = std::make_unique<Loaded>();
  loaded->export_dir = fixture_root() / ("export-" + scenario);
  if (!fs::exists(loaded->export_dir)) {
    EXPECT_TRUE(testing::generate_export(
        loaded->export_dir, "--scenario " + scenario + " --frames 6 --photo-size 32 --cloud-points 200"));
  }
  auto project = load_project(loaded->export_dir, std::nullopt);
  // ASSERT macros can't be used in a function that returns a value, so the failure is recorded
  // here and the null return lets the calling test stop with its own ASSERT.
  EXPECT_TRUE(project.has_value()) << (project ? "" : format_tool_error(project.error()));
  if (!project) return nullptr;
  loaded->project = std::move(*project);
  auto identified = identify_georeference(loaded->project, CrsChoice::automatic());
  EXPECT_TRUE(identified.has_value());
  if (!identified) return nullptr;
  loaded->georeference = identified->georeference;
  // As the prep run does: the identification's verdicts replace the export's of the same guard.
  for (GuardVerdict& incoming : identified->verdicts) {
    // The old verdict is erased before the new one is added; the other way round, the new one
    // would go too, as both have the same id. A guard that the identification says nothing about
    // keeps the export's verdict.
    std::erase_if(loaded->project.guards,
                  [&](const GuardVerdict& v) { return v.id == incoming.id; });
    loaded->project.guards.push_back(std::move(incoming));
  }
  return loaded;
}

std::string read_file(const fs::path& path) {
  // Binary mode on both sides keeps every byte as written, so a tampered file differs from the
  // original only by the edit.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, const std::string& text) {
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before a re-read opens the file.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Writes the gis and globalmapper targets and footprints.kml; returns every refusal.
std::vector<std::string> emit_geodetic(const Loaded& loaded, const fs::path& root) {
  // Refusals arrive in two ways. `emit::emit` succeeds and lists them in its outcome, while the
  // footprints writer returns its refusal as an error, which is turned into text here. An empty
  // result means that every file was written.
  std::vector<std::string> refused;
  for (Target target : {Target::Gis, Target::GlobalMapper}) {
    auto outcome = emit::emit(loaded.context(), target, root);
    EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : format_tool_error(outcome.error()));
    if (outcome) refused.insert(refused.end(), outcome->refused.begin(), outcome->refused.end());
  }
  auto footprints = write_footprints_kml(loaded.context(), root);
  if (!footprints) refused.push_back(format_tool_error(footprints.error()));
  return refused;
}

using Reread = Result<CarrierCheck> (*)(const ExpectedFrames&, const fs::path&);

// The re-reads share one signature, so a table of function pointers lets the tests treat CSV and
// KML files alike.
struct FileReread {
  std::string relative;
  Reread reread;
};

// `relative` is the path below the package root and also the key by which the tamper test finds
// the re-read for a file.
const std::vector<FileReread>& rereads() {
  static const std::vector<FileReread> all = {
      {"packages/gis/geodetic.csv", &reread_gis_geodetic},
      {"packages/gis/cameras.kml", &reread_gis_cameras_kml},
      {"packages/globalmapper/image_positions.csv", &reread_globalmapper_positions},
      {"footprints.kml", &reread_footprints_kml},
  };
  return all;
}

// Two class A projects, one in metres and one in US survey feet, and a class B one go through the
// same steps: write, let the external script check the package, then read each file back. The
// script runs only for class A; its argument `unit` says which unit the export uses.
TEST(GisOracle, ClassAFilesOpenInGdalAndReadBackClean) {
  for (const auto& [scenario, unit] : std::vector<std::pair<std::string, std::string>>{
           {"tm-metre", "m"}, {"lcc-usft", "us-ft"}, {"local", "m"}}) {
    SCOPED_TRACE(scenario);
    auto loaded = load(scenario);
    ASSERT_TRUE(loaded);
    const fs::path root = fixture_root() / ("package-" + scenario);
    // Starts from an empty folder, so a file that isn't written can't be replaced by one left from
    // before.
    fs::remove_all(root);
    const auto refused = emit_geodetic(*loaded, root);
    if (scenario == "local") {
      // Class B: the CRS pair is refused, every geodetic file is written.
      EXPECT_EQ(loaded->georeference.georef_class, GeorefClass::B);
      // The pair crs.wkt and crs.prj gives a single refusal, named after the first of them.
      ASSERT_EQ(refused.size(), 1u);
      EXPECT_EQ(refused[0].rfind("gis/crs.wkt: this project is class B", 0), 0u) << refused[0];
    } else {
      EXPECT_EQ(loaded->georeference.georef_class, GeorefClass::A);
      EXPECT_TRUE(refused.empty()) << refused.front();
      // The command goes through a shell, so the paths are quoted. The unit needs no quotes, being
      // one of the plain words in the table above.
      const std::string check = std::string(KESTRY_PYTHON) + " " +
                                testing::shell_quote(std::string(KESTRY_SOURCE_DIR) +
                                                     "/src/emit/gis_oracle_check.py") +
                                " " + testing::shell_quote(loaded->export_dir.string()) + " " +
                                testing::shell_quote(root.string()) + " " + unit;
      // The script tells its verdict by its exit status, and anything but 0 fails the test.
      EXPECT_EQ(std::system(check.c_str()), 0) << check;
    }
    const ExpectedFrames expected =
        build_expected_frames(loaded->project, loaded->options, &loaded->georeference);
    for (const FileReread& file : rereads()) {
      SCOPED_TRACE(file.relative);
      auto check = file.reread(expected, root / file.relative);
      ASSERT_TRUE(check.has_value()) << format_tool_error(check.error());
      EXPECT_TRUE(check->failures.empty()) << check->failures.front();
      // An empty failure list alone could also come from a file in which nothing was matched, so
      // the count must show that each frame was compared.
      EXPECT_EQ(check->records_checked, loaded->project.frames.size());
    }
  }
}

// The class check has to stop all the geodetic writers, each with its own refusal.
TEST(GisOracle, ClassCWritesNoGeodeticFile) {
  auto loaded = load("null-island");
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->georeference.georef_class, GeorefClass::C);
  // The generator's pseudo-geodetic columns also trip the arc-length guard, which would stop
  // every writer before its own class check; this test is about the class check.
  std::erase_if(loaded->project.guards,
                [](const GuardVerdict& v) { return v.id == Guard::G4ArcLengthRatio; });
  const fs::path root = fixture_root() / "package-class-c";
  const auto refused = emit_geodetic(*loaded, root);
  EXPECT_EQ(refused.size(), 5u);  // two gis carriers, the CRS pair, globalmapper, footprints
  // Looks at the wording of each refusal: the right number of refusals for some other reason, such
  // as a failed guard, would not prove the class check.
  for (const std::string& text : refused) {
    EXPECT_NE(text.find("this project is class C"), std::string::npos) << text;
  }
  // Not even the folder may exist, which shows that the refusals come before anything is created
  // on disk.
  EXPECT_FALSE(fs::exists(root / "packages"));
  EXPECT_FALSE(fs::exists(root / "footprints.kml"));
}

// Each case edits one file of a fresh class-A package and names a failure the re-read must
// report.
TEST(GisOracle, TamperedFilesFail) {
  auto loaded = load("tm-metre");
  ASSERT_TRUE(loaded);
  // Built once from the untouched project and used for every case, so only the edited file can
  // cause a difference.
  const ExpectedFrames expected =
      build_expected_frames(loaded->project, loaded->options, &loaded->georeference);
  const Frame& first = loaded->project.frames.front();
  const std::string lat = first.columns[5];
  const std::string lon = first.columns[6];
  // There are three ways to judge a case. With a `failure` text, that text must appear among the
  // failures. With an empty one, the worst position must show the edit, or the worst altitude if
  // `altitude` is set.
  struct Case {
    std::string name;
    std::string file;
    std::function<std::string(std::string)> edit;
    std::string failure;  // a piece of the expected failure text
    bool altitude = false;  // with no failure text: the worst altitude shows the edit
  };
  // Changes the first occurrence only. The text sought must be there, otherwise the edit would do
  // nothing and the case would fail later with a misleading message.
  auto replace_once = [](std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  // The fourth decimal of the latitude: about 11 m.
  std::string lat_digit_changed = lat;
  // The character four places after the point is the fourth decimal: in 12.34567 the point is at
  // index 2 and index 6 holds the 6. A 9 is lowered to 8 so that the result stays a digit and no
  // carry is needed.
  char& digit = lat_digit_changed[lat.find('.') + 4];
  digit = digit == '9' ? '8' : static_cast<char>(digit + 1);
  const std::vector<Case> cases = {
      {"a latitude digit", "packages/gis/geodetic.csv",
       [&](std::string t) { return replace_once(t, "," + lat + ",", "," + lat_digit_changed + ","); },
       ""},
      {"latitude and longitude swapped", "packages/globalmapper/image_positions.csv",
       [&](std::string t) {
         // Both numbers remain well formed and only their places change, so the edit can be
         // noticed only by comparing the position with the frame's own.
         return replace_once(t, "," + lat + "," + lon + ",", "," + lon + "," + lat + ",");
       },
       ""},
      {"an unknown frame", "packages/gis/geodetic.csv",
       [&](std::string t) { return replace_once(t, "C1_", "C9_"); },
       "names no frame"},
      {"no datum disclosure", "packages/gis/cameras.kml",
       [&](std::string t) { return replace_once(t, "Kestry:Datum=", "Kestry:D="); },
       "carries no datum disclosure"},
      {"no altitude mode", "packages/gis/cameras.kml",
       [&](std::string t) {
         return replace_once(t, "<altitudeMode>absolute</altitudeMode>", "");
       },
       "states no <altitudeMode>"},
      {"a point moved east", "packages/gis/cameras.kml",
       [&](std::string t) {
         return replace_once(t, "<coordinates>-85.4800", "<coordinates>-85.4801");
       },
       ""},
      {"ellipsoidal altitudes where the run chose orthometric ones", "packages/gis/cameras.kml",
       [&](std::string t) {
         // Every placemark is changed, as if the run had chosen the other kind of height. The
         // altitude is the part between the last comma of a tuple and the closing tag: in
         // "1.5,2.5,30.0</coordinates>" that is 30.0. The search for the tag starts at the frame's
         // name, so the tuple found belongs to that frame.
         for (const Frame& frame : loaded->project.frames) {
           const std::size_t name = t.find("<name>" + expected_key(frame.camera, frame.name()));
           const std::size_t end = t.find("</coordinates>", name);
           const std::size_t comma = t.rfind(',', end);
           t.replace(comma + 1, end - comma - 1, frame.columns[7]);  // H_Ell, in metres here
         }
         return t;
       },
       "", true},
      {"an open ring", "footprints.kml",
       [&](std::string t) { return replace_once(t, "</coordinates>", "1</coordinates>"); },
       "the ring does not close - Some(["},
      {"a far vertex", "footprints.kml",
       [&](std::string t) {
         // Puts a 1 straight after the decimal point, so -85.4800 becomes -85.14800. That is a
         // third of a degree, many kilometres, and far beyond the 20 m limit.
         return replace_once(t, "<coordinates>-85.", "<coordinates>-85.1");
       },
       "past the 20 m the cone is clipped at (6.6)"},
      {"a header", "packages/globalmapper/image_positions.csv",
       [&](std::string t) { return replace_once(t, "Filename,", "Name,"); },
       "the header is Some(\"Name,Latitude,Longitude,Elevation\") where Global Mapper's importer "
       "reads \"Filename,Latitude,Longitude,Elevation\""},
      {"a fifth field", "packages/globalmapper/image_positions.csv",
       [&](std::string t) { return replace_once(t, "\nC1_", "\nC1_x,"); },
       "lines [2] do not hold exactly four comma-separated fields"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = fixture_root() / "package-tamper";
    fs::remove_all(root);
    // Each case gets a new package, so edits don't add up. No refusal may occur, since the file to
    // be edited has to exist.
    ASSERT_TRUE(emit_geodetic(*loaded, root).empty());
    const fs::path file = root / c.file;
    write_file(file, c.edit(read_file(file)));
    // The path in a case has to be spelled exactly as in `rereads()`, or no entry is found.
    const auto reread = std::find_if(rereads().begin(), rereads().end(),
                                     [&](const FileReread& r) { return r.relative == c.file; });
    auto check = reread->reread(expected, file);
    // Even an edited file can be read, so the re-read must return a check that holds failures or
    // differences and not an error.
    ASSERT_TRUE(check.has_value()) << format_tool_error(check.error());
    // Comes before the test for an empty `failure`, because the altitude case has an empty one too
    // and would otherwise be judged by its position, which the edit leaves alone.
    if (c.altitude) {
      EXPECT_GT(check->worst_altitude_m, 1.0);
    } else if (c.failure.empty()) {
      // Positions are measured, not listed: the worst difference shows the edit.
      EXPECT_GT(check->worst_position_m, 0.01);
    } else {
      // The failures are joined because one edit may cause several, and the expected text may
      // stand in any of them.
      std::string all;
      for (const auto& f : check->failures) all += f + "\n";
      EXPECT_NE(all.find(c.failure), std::string::npos) << all;
    }
  }
}

}  // namespace
}  // namespace kestry
