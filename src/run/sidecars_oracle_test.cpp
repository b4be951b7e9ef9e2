// Generated exports of every class through the prep run: frames.csv against the .PosC files
// and its re-read, and the gis CRS pair against GDAL and PROJ.

#include "emit/emit.h"
#include "emit/expected_frames.h"
#include "emit/frames_csv.h"
#include "georef/identify.h"
#include "manifest/manifest.h"
#include "project/generated_export.h"
#include "project/load_project.h"
#include "run/recording_reporter.h"
#include "run/run_prep.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// The static is filled on the first call, so every test in this process shares one scratch folder
// and keeps apart by the names it puts under it.
fs::path fixture_root() {
  static const fs::path root = [] {
    fs::path r = kestry::testing::process_scratch_folder("sidecars_oracle");
    return r;
  }();
  return root;
}

// Hands `args` to the shell as they are, so callers must quote each path themselves. The return
// value is the raw status of std::system, not the script's exit code; it is only good for
// comparing with 0, which means the script ran and exited with 0.
int run_check(const std::string& args) {
  const std::string command =
      std::string(KESTRY_PYTHON) + " " +
      testing::shell_quote(std::string(KESTRY_SOURCE_DIR) + "/src/emit/package_oracle_check.py") +
      " " + args;
  return std::system(command.c_str());
}

// One generated export and the class its georeference must be identified as. That class also picks
// the branch of the test: a full run for A and B, a direct emit for C.
struct Scenario {
  const char* name;
  const char* generator_args;
  GeorefClass georef_class;
};

// Each scenario goes through the same chain: generate an export, get frames.csv written, have the
// Python script compare it with the export, re-read it in C++, then ask for the CRS pair. The
// ASSERT lines leave the whole test, so one broken scenario also keeps the later ones from
// running.
TEST(SidecarsOracle, PackageRootAndCrsPairOfEveryClass) {
  const Scenario scenarios[] = {
      {"tm-metre", "--scenario tm-metre", GeorefClass::A},
      {"lcc-usft", "--scenario lcc-usft", GeorefClass::A},
      {"local", "--scenario local", GeorefClass::B},
      {"null-island", "--scenario null-island", GeorefClass::C},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    const fs::path exp = fixture_root() / ("export-" + std::string(s.name));
    const fs::path out = fixture_root() / ("out-" + std::string(s.name));
    ASSERT_TRUE(testing::generate_export(
        exp, std::string(s.generator_args) + " --frames 8 --photo-size 32 --cloud-points 400"));
    PrepOptions options;
    options.export_dir = exp;
    options.out_dir = out;
    options.images = ImagesMode::None;
    // Loaded and identified here apart from run_prep, which is given just the options. For A and B
    // the expected values below thus come from a second load of the export, not from objects of
    // the run that wrote the file.
    auto project = load_project(exp, std::nullopt);
    ASSERT_TRUE(project) << to_text(project.error());
    auto identified = identify_georeference(*project, options.crs);
    ASSERT_TRUE(identified) << to_text(identified.error());
    const Georeference& georeference = identified->georeference;
    EXPECT_EQ(georeference.georef_class, s.georef_class);
    RunStamp stamp;
    if (s.georef_class != GeorefClass::C) {
      testing::RecordingReporter reporter;
      auto run = run_prep(options, "kestry prep x", reporter, testing::empty_environment());
      ASSERT_TRUE(run) << to_text(run.error());
    } else {
      // The generated null-island walk also trips G4 (its pseudo-geodetic columns are no
      // journey), which stops a run before the sidecars; the package root is emitted directly.
      std::erase_if(project->guards,
                    [](const GuardVerdict& v) { return v.id == Guard::G4ArcLengthRatio; });
      const EmitContext context{*project, georeference, options, stamp, nullptr, nullptr};
      auto outcome = emit_package_root(context, out);
      ASSERT_TRUE(outcome) << to_text(outcome.error());
      // An exact list, so a further file written to the package root fails the test as much as a
      // missing one.
      EXPECT_EQ(outcome->written, std::vector<fs::path>{out / "frames.csv"});
    }

    const std::string class_c = s.georef_class == GeorefClass::C ? " --class-c" : "";
    EXPECT_EQ(run_check("frames " + testing::shell_quote((out / "frames.csv").string()) + " " +
                        testing::shell_quote(exp.string()) + class_c),
              0);

    // Built from the project in memory and compared with what is parsed back from disk. The zeros
    // below allow no tolerance: a coordinate that changes in its last bit through the text form
    // already fails.
    const ExpectedFrames expected = build_expected_frames(*project, options, &georeference);
    auto check = reread_frames_csv(expected, out / "frames.csv");
    ASSERT_TRUE(check) << to_text(check.error());
    EXPECT_EQ(check->failures, std::vector<std::string>{});
    // Without this count, a re-read that skipped records could still report no failures.
    EXPECT_EQ(check->records_checked, project->frames.size());
    EXPECT_EQ(check->non_bit_exact_fields, 0u);
    EXPECT_EQ(check->worst_position_m, 0.0);

    const EmitContext context{*project, georeference, options, stamp, nullptr, nullptr};
    // Called directly for every class, also after a full run. A class A project must yield the
    // pair, while B and C must be refused with a text that names their class.
    auto pair = write_gis_crs_pair(context, out);
    if (s.georef_class != GeorefClass::A) {
      ASSERT_FALSE(pair);
      const std::string text = to_text(pair.error());
      EXPECT_TRUE(text.starts_with(s.georef_class == GeorefClass::B
                                       ? "refused: gis/crs.wkt: this project is class B"
                                       : "refused: gis/crs.wkt: this project is class C"))
          << text;
      continue;
    }
    ASSERT_TRUE(pair) << to_text(pair.error());
    // Guards the two dereferences in the script call below, as both the CRS and its EPSG code are
    // optional.
    ASSERT_TRUE(georeference.crs && georeference.crs->epsg);
    EXPECT_EQ(run_check("crs " + testing::shell_quote((out / "packages/gis/crs.prj").string()) +
                        " " + testing::shell_quote((out / "packages/gis/crs.wkt").string()) + " " +
                        std::to_string(*georeference.crs->epsg)),
              0);
  }
}

// A carrier file that no manifest in the folder vouches for is no file a run may delete or
// leave beside its package: the run is refused before it writes anything, naming it.
TEST(SidecarsOracle, ACarrierFileOfAnUnknownRunIsRefusedBeforeTheRunWrites) {
  const fs::path exp = fixture_root() / "export-leftover";
  const fs::path out = fixture_root() / "out-leftover";
  ASSERT_TRUE(testing::generate_export(exp, "--frames 6 --photo-size 32 --cloud-points 300"));
  // Stands for what another run left: a carrier file in the output folder with no manifest beside
  // it.
  fs::create_directories(out / "packages/odm");
  testing::write_bytes(out / "packages/odm/geo.txt", "EPSG:26929\n");
  PrepOptions options;
  options.export_dir = exp;
  options.out_dir = out;
  options.images = ImagesMode::None;
  testing::RecordingReporter reporter;
  auto run = run_prep(options, "kestry prep x", reporter, testing::empty_environment());
  ASSERT_FALSE(run);
  const std::string text = to_text(run.error());
  EXPECT_TRUE(text.starts_with("refused: ")) << text;
  EXPECT_NE(text.find("packages/odm/geo.txt (no kestry-manifest.json in the folder says which "
                      "run wrote it)"),
            std::string::npos)
      << text;
  // Together with the two checks below this pins the refusal to a moment before any work: no stage
  // began, the file still has its bytes, and no manifest appeared that would vouch for it.
  EXPECT_TRUE(reporter.started_stages().empty());
  EXPECT_EQ(testing::read_bytes(out / "packages/odm/geo.txt"), "EPSG:26929\n");
  EXPECT_FALSE(fs::exists(out / MANIFEST_FILE_NAME));
}

}  // namespace
}  // namespace kestry
