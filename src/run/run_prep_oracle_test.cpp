// The prep run on generated exports: the dry run's manifest checked with Python, the order of
// the events, the guard-trip road, a stop at every stage boundary, and a full run with its
// images package.

#include "base/json.h"
#include "base/number_text.h"
#include "manifest/manifest.h"
#include "manifest/manifest_json.h"
#include "project/generated_export.h"
#include "run/prep_command_line.h"
#include "run/recording_reporter.h"
#include "run/run_prep.h"
#include "verify/recheck.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;
using testing::RecordingReporter;

// The static is filled on the first call and handed back unchanged afterwards, so the tests share
// one scratch folder in a process. Exports, copies of exports and output folders lie under it,
// save the one output folder that a test puts on /dev/shm. Names below it must differ from test to
// test, or one test would meet another's files.
fs::path fixture_root() {
  static const fs::path root = [] {
    fs::path r = kestry::testing::process_scratch_folder("run_prep_oracle");
    return r;
  }();
  return root;
}

// One generated export per scenario, made once for the whole test binary.
fs::path generated(const std::string& scenario) {
  // The scenario name is the cache key: "tm-metre" is made once as export-tm-metre and then handed
  // to every caller. Callers must leave it as it is; a test that needs to change an export works
  // on a copy or generates one of its own.
  const fs::path dir = fixture_root() / ("export-" + scenario);
  if (!fs::exists(dir)) {
    // Six frames for each of the two cameras give the 6,6 passed to the Python checks and the 12
    // images counted in the full run, so changing --frames here means changing those too. EXPECT
    // is used because GoogleTest's ASSERT macros need a function that returns void, and this one
    // returns the path.
    const bool ok = testing::generate_export(
        dir, "--scenario " + scenario + " --frames 6 --photo-size 32 --cloud-points 500");
    EXPECT_TRUE(ok) << scenario;
  }
  return dir;
}

// Runs two scripts on one manifest: the first compares it with the expectations in args, the
// second takes nothing but the manifest. Since args joins the command unquoted, it reaches the
// script as separate words; pass fixed option text, and quote a path before putting it there.
int run_python_check(const fs::path& manifest, const std::string& args) {
  const std::string command =
      std::string(KESTRY_PYTHON) + " " +
      testing::shell_quote(std::string(KESTRY_SOURCE_DIR) + "/src/run/prep_manifest_check.py") +
      " " + testing::shell_quote(manifest.string()) + " " + args;
  const std::string layout = std::string(KESTRY_PYTHON) + " " +
                             testing::shell_quote(std::string(KESTRY_SOURCE_DIR) +
                                                  "/src/manifest/manifest_oracle_check.py") +
                             " " + testing::shell_quote(manifest.string());
  const int a = std::system(command.c_str());
  const int b = std::system(layout.c_str());
  // Both scripts have run by now, so the output of both is there even when the first one failed.
  // The result is 0 only when both gave 0: 256 and 0 give 256, and 0 and 256 give 256 as well.
  // std::system returns a wait status and not the plain exit code, which is why callers compare it
  // with 0 alone.
  return a != 0 ? a : b;
}

// Gives paths relative to dir, so that a test can compare them with a literal set whatever the
// scratch folder is called. Folders are left out, so an empty one goes unnoticed. The folder must
// exist, as the iterator throws otherwise.
std::set<std::string> files_under(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) out.insert(entry.path().lexically_relative(dir).string());
  }
  return out;
}

// Fields not set here keep the defaults of PrepOptions, and several tests lean on those: the full
// run expects copied images and rim masks without asking for either. A change of those defaults
// shows up as failures in such tests.
PrepOptions options_for(const fs::path& exp, const fs::path& out, bool dry_run) {
  PrepOptions o;
  o.export_dir = exp;
  o.out_dir = out;
  o.targets = available_targets();
  o.dry_run = dry_run;
  return o;
}

// Compares the complete set of files and the complete list of stages, so one output too many fails
// it just as a missing one does. It then walks the recorded events to hold their order.
TEST(RunPrepOracle, DryRunWritesACheckedManifest) {
  const fs::path exp = generated("tm-metre");
  const fs::path out = fixture_root() / "dry";
  RecordingReporter reporter;
  auto result = run_prep(options_for(exp, out, true),
                         "kestry prep x --dry-run",
                         reporter,
                         testing::empty_environment());
  ASSERT_TRUE(result) << format_tool_error(result.error());
  // verify/verify.json, roundtrip.txt and the report page; the manifest is not counted, and the
  // check points are not among the verification outputs.
  EXPECT_EQ(result->files_written, 3u);
  // Stages 4 and 5, the writing of sidecars and images, are never started in a dry run. The
  // surface and mask stages still are, and so is the verify stage, though the run emitted nothing
  // for it to re-read.
  EXPECT_EQ(reporter.started_stages(), (std::vector<int>{0, 1, 2, 3, 6, 7}));
  EXPECT_EQ(files_under(out),
            (std::set<std::string>{"kestry-manifest.json",
                                   "kestry-report.html",
                                   "verify/las_check_points.csv",
                                   "verify/roundtrip.txt",
                                   "verify/verify.json"}));
  EXPECT_EQ(run_python_check(out / MANIFEST_FILE_NAME,
                             "--class A --epsg 26929 --frames 6,6 --dry-run --masks rim"),
            0);

  const auto lines = reporter.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines[0].starts_with("kestry ")) << lines[0];
  EXPECT_NE(std::find(lines.begin(),
                      lines.end(),
                      "--dry-run: the guards, the georeference and the manifest only; nothing "
                      "emitted"),
            lines.end());
  // Event order: stamp line, two lines and a Verdict per verdict, Identified, georeference line.
  std::size_t identified = 0;
  // Counts the verdicts seen while identified is still 0, that is, ahead of the Identified event;
  // later ones are left out. Index 0 can double as "not found yet" because the first event is
  // expected to be something else, which the ASSERT_GT below enforces.
  std::size_t verdicts = 0;
  for (std::size_t i = 0; i < reporter.events.size(); ++i) {
    if (std::holds_alternative<prep_event::Identified>(reporter.events[i])) identified = i;
    if (std::holds_alternative<prep_event::Verdict>(reporter.events[i]) && identified == 0) {
      ++verdicts;
    }
  }
  ASSERT_GT(identified, 0u);
  EXPECT_GT(verdicts, 0u);
  // The georeference line has to be the very next event after Identified, not merely a later one.
  // get_if gives null for another kind of event, so the ASSERT comes before the text is read.
  const auto* geo = std::get_if<prep_event::Line>(&reporter.events[identified + 1]);
  ASSERT_NE(geo, nullptr);
  EXPECT_TRUE(geo->text.starts_with("georeference: class A, ")) << geo->text;
  EXPECT_TRUE(geo->text.ends_with(" mm")) << geo->text;
  EXPECT_TRUE(std::holds_alternative<prep_event::Transport>(reporter.events.back()));
}

// A tripped guard makes run_prep return an error, yet a small package is still left in the output
// folder. The test checks both sides: the error and its guard, then the files, the manifest, the
// log and the re-check of that package.
TEST(RunPrepOracle, GuardTripWritesOnlyTheTripPackage) {
  const fs::path exp = generated("feet-as-metres");
  const fs::path out = fixture_root() / "trip";
  RecordingReporter reporter;
  auto result = run_prep(
      options_for(exp, out, false), "kestry prep x", reporter, testing::empty_environment());
  ASSERT_FALSE(result);
  const auto* trip = std::get_if<ToolError::GuardTrip>(&result.error().value);
  ASSERT_NE(trip, nullptr) << format_tool_error(result.error());
  EXPECT_EQ(trip->guard, Guard::G3GridGeodesicPpm);
  // The run ends within stage 1. The surface stage is never started, which fits the file set
  // below: it lacks the verify/las_check_points.csv that the dry run has.
  EXPECT_EQ(reporter.started_stages(), (std::vector<int>{0, 1}));
  EXPECT_EQ(files_under(out),
            (std::set<std::string>{"kestry-manifest.json",
                                   "kestry-report.html",
                                   "verify/roundtrip.txt",
                                   "verify/verify.json"}));
  EXPECT_EQ(run_python_check(out / MANIFEST_FILE_NAME,
                             "--class C --frames 6,6 --tripped G3GridGeodesicPpm"),
            0);
  const auto lines = reporter.lines();
  EXPECT_NE(
      std::find(lines.begin(),
                lines.end(),
                "G3 (grid-vs-geodesic ppm) TRIPPED - no imagery and no sidecar will be written"),
      lines.end());
  ASSERT_GE(reporter.events.size(), 2u);
  // The notice is the last event but one, so it is found from the end: with 20 events it is index
  // 18. The size check above keeps the subtraction from wrapping below zero.
  const auto* notice =
      std::get_if<prep_event::TripNotice>(&reporter.events[reporter.events.size() - 2]);
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->text,
            "REFUSED:   G3 (grid-vs-geodesic ppm) tripped, so no image and no sidecar was "
            "written. The manifest\n           names the defect; the report names it and what "
            "to do. The figures below\n           are over an EMPTY set of emitted files.\n");
  // A run that trips must not announce an identified CRS, so the event that the dry run test looks
  // for has to be absent here.
  for (const auto& e : reporter.events) {
    EXPECT_FALSE(std::holds_alternative<prep_event::Identified>(e));
  }
  // Its manifest is marked finished and lists the files it wrote, as every manifest of this
  // Kestry does, so its re-check ends in the trip and in no failure of a missing key.
  auto manifest = read_manifest_json(testing::read_bytes(out / MANIFEST_FILE_NAME));
  ASSERT_TRUE(manifest);
  // Comparing with an optional that holds true fails for a stored false and for an absent key
  // alike, so this also proves that the key was written.
  EXPECT_EQ(manifest->run_finished, std::optional<bool>(true));
  std::vector<std::string> listed;
  for (const WrittenFile& file : manifest->sha256_of_every_file_written) {
    listed.push_back(file.path.generic_string());
  }
  // A vector is compared, so the order of the entries counts as well as their names. The manifest
  // is the fourth file in the folder and is not in its own list.
  EXPECT_EQ(listed,
            (std::vector<std::string>{
                "verify/verify.json", "verify/roundtrip.txt", "kestry-report.html"}));
  auto report = verify_existing_package(out);
  ASSERT_TRUE(report) << format_tool_error(report.error());
  EXPECT_TRUE(report->failures.empty()) << ::testing::PrintToString(report->failures);
  // recheck_result puts a failed check before a tripped guard, so it can end in GuardTrip only
  // because the failures were found empty just above. One extra failure would hide the trip behind
  // another error.
  const auto recheck = recheck_result(*report);
  ASSERT_FALSE(recheck);
  EXPECT_TRUE(std::holds_alternative<ToolError::GuardTrip>(recheck.error().value))
      << format_tool_error(recheck.error());
}

TEST(RunPrepOracle, AGuardFigureThatIsNotFiniteStillTripsWithItsPackage) {
  // An Easting of 1e300 in the first row of each camera: the anchor's fit and the camera-centre
  // residuals become infinite, a guard trips, and the trip's manifest must still be stored.
  const fs::path exp = fixture_root() / "export-huge-easting";
  // The copy is taken from the shared export and edited on its own, so the other tests that use
  // tm-metre still read sound coordinates. Removing an earlier copy first keeps the recursive copy
  // from meeting files that are already there.
  fs::remove_all(exp);
  fs::copy(generated("tm-metre"), exp, fs::copy_options::recursive);
  for (const char* camera : {"Camera1", "Camera2"}) {
    const fs::path posc = exp / camera / (std::string("SITE_0315_") + camera + ".PosC");
    auto lines = testing::read_lines(posc);
    ASSERT_GE(lines.size(), 2u);
    auto fields = testing::fields_of(lines[1]);
    fields[2] = "1e300";
    lines[1] = testing::join_fields(fields);
    testing::write_lines(posc, lines);
  }
  const fs::path out = fixture_root() / "huge-easting";
  RecordingReporter reporter;
  auto result = run_prep(
      options_for(exp, out, false), "kestry prep x", reporter, testing::empty_environment());
  ASSERT_FALSE(result);
  EXPECT_TRUE(std::holds_alternative<ToolError::GuardTrip>(result.error().value))
      << format_tool_error(result.error());
  EXPECT_EQ(files_under(out),
            (std::set<std::string>{"kestry-manifest.json",
                                   "kestry-report.html",
                                   "verify/roundtrip.txt",
                                   "verify/verify.json"}));
  auto manifest = read_manifest_json(testing::read_bytes(out / MANIFEST_FILE_NAME));
  ASSERT_TRUE(manifest) << format_json_error(manifest.error());
  ASSERT_TRUE(manifest->georeference && manifest->georeference->anchor);
  // JSON has no number for infinity, so the infinite residual cannot come back as it was computed.
  // The test expects the reader to give NaN, with the anchor itself still present; that is why
  // both optionals are checked before they are followed.
  EXPECT_TRUE(std::isnan(manifest->georeference->anchor->residual_rms_mm));
}

TEST(RunPrepOracle, StopAtEveryBoundaryNamesTheNextStage) {
  const fs::path exp = generated("tm-metre");
  // A full run visits every stage; a stop asked for after stage k finished cancels stage k+1.
  for (int k = 0; k < 7; ++k) {
    SCOPED_TRACE(k);
    const fs::path out = fixture_root() / ("stop-" + std::to_string(k));
    RecordingReporter reporter;
    // The predicate turns true on the StageFinished event of stage k and on no other event. It
    // captures k by value, and the reporter lives for one pass of the loop, so no stop carries
    // over to the next.
    reporter.stop_after = [k](const PrepEvent& e) {
      const auto* f = std::get_if<prep_event::StageFinished>(&e);
      return f != nullptr && f->stage == k;
    };
    auto result = run_prep(
        options_for(exp, out, false), "kestry prep x", reporter, testing::empty_environment());
    ASSERT_FALSE(result);
    // The last stage's name is no verb; its text says what the run could not do.
    const std::string step = k + 1 == 7
                                 ? std::string("write the manifest and the report")
                                 : std::string(PREP_STAGE_NAMES[static_cast<std::size_t>(k) + 1]);
    EXPECT_TRUE(format_tool_error(result.error())
                    .starts_with("cancelled by the operator before the run could " + step))
        << format_tool_error(result.error());
    const auto started = reporter.started_stages();
    ASSERT_FALSE(started.empty());
    // The last stage started is k and not k + 1, which shows that the stop is checked before the
    // next stage is announced.
    EXPECT_EQ(started.back(), k);
    // Stage 3 writes first; from there on the run's record, marked unfinished, is in --out.
    ASSERT_EQ(fs::exists(out / MANIFEST_FILE_NAME), k >= 3);
    if (k >= 3) {
      auto record = read_manifest_json(testing::read_bytes(out / MANIFEST_FILE_NAME));
      ASSERT_TRUE(record) << format_json_error(record.error());
      EXPECT_EQ(record->run_finished, std::optional<bool>(false));
    }
  }
}

TEST(RunPrepOracle, FullRunWritesTheBuiltStagesAndSaysWhatIsNot) {
  const fs::path exp = generated("tm-metre");
  const fs::path out = fixture_root() / "full";
  RecordingReporter reporter;
  auto result = run_prep(
      options_for(exp, out, false), "kestry prep x", reporter, testing::empty_environment());
  ASSERT_TRUE(result) << format_tool_error(result.error());
  EXPECT_EQ(reporter.started_stages(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  std::vector<prep_event::ImagesDone> images_done;
  std::size_t images_started = 0;
  std::vector<std::string> targets_done;
  for (std::size_t i = 0; i < reporter.events.size(); ++i) {
    const PrepEvent& e = reporter.events[i];
    if (const auto* done = std::get_if<prep_event::TargetDone>(&e)) {
      targets_done.push_back(done->name);
    }
    // Remembers where the images stage began, so that the ImagesDone event can be required to come
    // after it. All eight stages were already checked as started, so the index is set by the time
    // it is compared.
    if (const auto* s = std::get_if<prep_event::StageStarted>(&e); s && s->stage == 5) {
      images_started = i;
    }
    if (const auto* done = std::get_if<prep_event::ImagesDone>(&e)) {
      EXPECT_GT(i, images_started);
      images_done.push_back(*done);
    }
  }
  // Every requested target, then the package root.
  ASSERT_FALSE(targets_done.empty());
  // The package root reports itself as a target too, hence one more than the targets that were
  // asked for, and it has to be the last.
  EXPECT_EQ(targets_done.size(), available_targets().size() + 1);
  EXPECT_EQ(targets_done.back(), "package root");
  ASSERT_EQ(images_done.size(), 1u);
  EXPECT_EQ(images_done[0].mode, "copy");
  EXPECT_EQ(images_done[0].requested, "copy");
  EXPECT_TRUE(images_done[0].tagged);
  EXPECT_FALSE(images_done[0].in_place);
  EXPECT_EQ(images_done[0].images, 12u);
  EXPECT_EQ(images_done[0].copied, 12u);
  // Both counts belong to other ways of placing a photo and must be zero when all 12 were copied,
  // so one comparison of their sum covers them.
  EXPECT_EQ(images_done[0].hardlinked + images_done[0].fell_back, 0u);

  const auto lines = reporter.lines();
  // Only the start of each line is compared, since what follows varies, such as a duration. The 14
  // files are the 12 photos and the two checksum lists in images/. The version is written here and
  // twice more at the end of this test, so a new version means changing all three.
  for (std::string_view what : {"kestry 0.1.4 - SITE_0315 (12 frames, m unit, ",
                                "  package root - ",
                                "surface: ",
                                "  saturated ground: 12 frames measured in ",
                                "  images (copy) - 14 files",
                                "verify: PASS - "}) {
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.starts_with(what);
    })) << what;
  }
  // Besides the manifest and the report: the surface, masks and images packages.
  std::set<std::string> others = files_under(out);
  // erase returns how many entries it removed, so each of these lines proves that the file exists
  // and at the same time takes it out of the set. What remains is judged by folder in the loop
  // below.
  EXPECT_EQ(others.erase("kestry-manifest.json"), 1u);
  EXPECT_EQ(others.erase("README.txt"), 1u);
  EXPECT_EQ(others.erase("kestry-report.html"), 1u);
  EXPECT_EQ(others.erase("verify/roundtrip.txt"), 1u);
  EXPECT_EQ(others.erase("verify/verify.json"), 1u);
  EXPECT_EQ(others.erase("verify/las_check_points.csv"), 1u);
  EXPECT_EQ(others.erase("images/SHA256SUMS.txt"), 1u);
  EXPECT_EQ(others.erase("images/SHA256SUMS.appn-stripped.txt"), 1u);
  EXPECT_EQ(others.erase("frames.csv"), 1u);
  for (const char* mask :
       {"masks/C1_rim.png", "masks/C1_rim88.png", "masks/C2_rim.png", "masks/C2_rim88.png"}) {
    // count is used and not erase, so the masks stay in the set. They are matched again by the
    // folder rule below and are part of the size that files_written is compared with.
    EXPECT_EQ(others.count(mask), 1u) << mask;
  }
  std::size_t photos = 0;
  for (const std::string& f : others) {
    if (f.starts_with("images/C")) {
      ++photos;
    } else {
      // Whatever is neither taken out above nor a photo must match one of these prefixes or be
      // footprints.kml. A new output elsewhere in the package fails here until it is added to the
      // test.
      EXPECT_TRUE(f.starts_with("surface/") || f.starts_with("masks/C") ||
                  f.starts_with("packages/") || f == "footprints.kml")
          << f;
    }
  }
  EXPECT_EQ(photos, 12u);
  // Nine names were erased above, but two of them are not counted by the run: the manifest, and
  // the check points file, as in the dry run. That leaves 9 - 2 = 7 to add to what is still in the
  // set.
  EXPECT_EQ(result->files_written, others.size() + 7);
  EXPECT_EQ(run_python_check(out / MANIFEST_FILE_NAME,
                             "--class A --epsg 26929 --frames 6,6 --images copy --masks rim"),
            0);
  // The verification as written: verify.json passes, roundtrip.txt states its worst figures,
  // and sha256sum agrees with the published list.
  auto verify_json = parse_json(testing::read_bytes(out / "verify" / "verify.json"));
  ASSERT_TRUE(verify_json);
  EXPECT_EQ(*verify_json->find("passes")->as_bool(), true);
  EXPECT_EQ(*verify_json->find("truth_origin")->as_string(), "the project parsed by this run");
  double mm = 0.0, deg = 0.0;
  ASSERT_TRUE(verify_json->find("carrier")->find("max_horizontal_mm")->to_double(mm));
  ASSERT_TRUE(verify_json->find("carrier")->find("max_attitude_deg")->to_double(deg));
  // The expected text is built from the two figures just read out of verify.json, put through
  // format_exp3. The two files must therefore agree to the last digit, and the whole text is
  // compared, so any change of wording in roundtrip.txt has to be made here too.
  EXPECT_EQ(testing::read_bytes(out / "verify" / "roundtrip.txt"),
            "TRANSPORT: worst round-trip residual across all emitted files: " + format_exp3(mm) +
                " mm position, " + format_exp3(deg) +
                " deg angle.\n"
                "POSE:      CoPre per-view angular error, measured elsewhere: 0.69 deg median, "
                "1.56 deg p90,\n"
                "           which is 3.4 cm of ground disagreement between two views at a 1.3 m "
                "baseline.\n"
                "ACCURACY:  NOT STATED. No check points exist for this capture.\n");
  // sha256sum looks up the names in the list from the current folder, so the command first changes
  // into images/. With && a failed cd also gives a nonzero status, and --quiet leaves out the line
  // for each file that matches.
  const std::string sums = "cd " + testing::shell_quote((out / "images").string()) +
                           " && sha256sum -c --quiet SHA256SUMS.txt";
  EXPECT_EQ(std::system(sums.c_str()), 0);
  auto manifest = read_manifest_json(testing::read_bytes(out / MANIFEST_FILE_NAME));
  ASSERT_TRUE(manifest) << format_json_error(manifest.error());
  EXPECT_EQ(manifest->tool.version, "0.1.4");
  EXPECT_EQ(manifest->tool.run.tool_version, "0.1.4");
  // The export is untouched by the run: its files are those the generator wrote.
  EXPECT_FALSE(fs::exists(exp / MANIFEST_FILE_NAME));
}

// A run killed while it wrote leaves its temporary files beside the targets; the next run into
// the folder removes them, says so, and its package passes, as does the re-check of it.
TEST(RunPrepOracle, TheTemporaryFilesOfAKilledRunAreRemovedByTheNextRun) {
  // The first run makes the package and its folders, half-written files are then planted beside
  // the real ones, and a second run goes into the same folder. Without the first run there would
  // be no subfolders to plant them in.
  const fs::path exp = generated("tm-metre");
  const fs::path out = fixture_root() / "after-a-kill";
  PrepOptions options = options_for(exp, out, false);
  options.images = ImagesMode::None;
  RecordingReporter first;
  ASSERT_TRUE(run_prep(options, "kestry prep x", first, testing::empty_environment()));
  // The process number in the file name has to belong to a process that has ended, so that the
  // file counts as left behind and not as one that a live run is still writing.
  const std::string killed = std::to_string(testing::ended_process_id());
  const std::vector<fs::path> left = {
      out / (".frames.csv.kestry-" + killed + "-4.tmp"),
      out / "packages" / "metashape" / (".cameras_C1.csv.kestry-" + killed + "-17.tmp"),
      out / "masks" / (".C1_rim.png.kestry-" + killed + "-9.tmp"),
      out / "surface" / (".trajectory.txt.kestry-" + killed + "-2.tmp"),
      out / "verify" / (".verify.json.kestry-" + killed + "-31.tmp"),
      // A killed run's whose number runs again: init's, as every run's in a container is.
      out / ".kestry-manifest.json.kestry-1-2.tmp",
  };
  // Each file is seen to exist before the second run, so its absence afterwards shows that the run
  // removed it and not that it was never there.
  for (const fs::path& path : left) {
    testing::write_bytes(path, "half written");
    ASSERT_TRUE(fs::exists(path)) << path;
  }

  RecordingReporter next;
  auto again = run_prep(options, "kestry prep x", next, testing::empty_environment());
  ASSERT_TRUE(again) << format_tool_error(again.error());
  for (const fs::path& path : left) EXPECT_FALSE(fs::exists(path)) << path;
  const auto lines = next.lines();
  // The exact line must appear once, with the total for the whole package: four files in
  // subfolders and two in the root give the 6. Adding a path to the list above changes this
  // number.
  EXPECT_EQ(
      std::count(lines.begin(),
                 lines.end(),
                 "  removed 6 temporary files that an interrupted run of Kestry had left in " +
                     out.string() + " (hidden files named .<file>.kestry-<pid>-<n>.tmp)"),
      1)
      << ::testing::PrintToString(lines);
  auto rechecked = verify_existing_package(out);
  ASSERT_TRUE(rechecked) << format_tool_error(rechecked.error());
  EXPECT_EQ(recheck_verdict(*rechecked), RecheckVerdict::Pass);
}

// An export with one camera folder passes: the other camera's per-camera files are refused with
// a reason instead of being written empty, and nothing in the package names that camera.
TEST(RunPrepOracle, AnExportWithOneCameraPasses) {
  for (const char* camera : {"1", "2"}) {
    SCOPED_TRACE(camera);
    const std::string present = std::string("C") + camera;
    // The loop variable is a const char*, and comparing two of those with == would compare
    // addresses. Making one side a std::string compares the text, so camera "1" gives C2 and
    // Camera2 as the absent names.
    const std::string absent = camera == std::string("1") ? "C2" : "C1";
    const std::string absent_name = camera == std::string("1") ? "Camera2" : "Camera1";
    const fs::path exp = fixture_root() / ("export-camera" + std::string(camera));
    ASSERT_TRUE(testing::generate_export(
        exp,
        std::string("--cameras ") + camera + " --frames 10 --photo-size 32 --cloud-points 500"));
    const fs::path out = fixture_root() / ("one-camera" + std::string(camera));
    RecordingReporter reporter;
    auto result = run_prep(
        options_for(exp, out, false), "kestry prep x", reporter, testing::empty_environment());
    ASSERT_TRUE(result) << format_tool_error(result.error());
    const auto lines = reporter.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
      return l.starts_with("verify: PASS - ");
    }));
    // Both refusals must be in the log exactly once: one that is missing would leave the gap
    // unexplained, and one said twice would suggest that two places report it.
    for (const char* what : {"reference file", "geolocation file"}) {
      const std::string refusal = "    refused: " + absent_name + ": the export has no " +
                                  absent_name + " photos, so no " + what + " exists to write";
      EXPECT_EQ(std::count(lines.begin(), lines.end(), refusal), 1) << refusal;
    }
    std::size_t present_files = 0;
    for (const std::string& f : files_under(out / "packages")) {
      // Searches the whole relative path, so a folder named after the absent camera fails as well
      // as a file. Only names are looked at here, not what the files contain.
      EXPECT_EQ(f.find(absent), std::string::npos) << f;
      if (f.find(present) != std::string::npos) ++present_files;
    }
    // cameras and its msframe twin, calib, three geoloc files, the .cam and its refit residuals.
    EXPECT_GE(present_files, 7u);
  }
}

// An export whose Latitude/Longitude hold the IMU point: the run still finds its grid, and every
// photo's EXIF position is its own camera centre, from its Easting/Northing through that grid.
TEST(RunPrepOracle, ImuPointColumnsTagEachPhotoWithItsCameraCentre) {
  const fs::path exp = generated("imu-columns");
  const fs::path out = fixture_root() / "imu-columns";
  PrepOptions options = options_for(exp, out, false);
  // Masks play no part in where a photo is tagged, so they are left out, and the manifest check is
  // told --masks none to match.
  options.masks = MasksMode::None;
  RecordingReporter reporter;
  auto result = run_prep(options, "kestry prep x", reporter, testing::empty_environment());
  ASSERT_TRUE(result) << format_tool_error(result.error());
  EXPECT_EQ(run_python_check(out / MANIFEST_FILE_NAME,
                             "--class A --epsg 26929 --frames 6,6 --images copy --masks none"),
            0);
  // The script gets the export, the written images, the EPSG code that the manifest check has just
  // demanded, and a limit of 0.1 mm. A limit that tight separates the camera centre from the IMU
  // point, which lies centimetres away.
  const std::string command =
      std::string(KESTRY_PYTHON) + " " +
      testing::shell_quote(std::string(KESTRY_SOURCE_DIR) + "/src/run/exif_position_check.py") +
      " " + testing::shell_quote(exp.string()) + " " +
      testing::shell_quote((out / "images").string()) + " 26929 --max-mm 0.1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// The same export with ellipsoidal altitudes: its H_Ell, like its Latitude/Longitude, is the IMU
// point's, 4 to 7 cm above or below each camera as the attitude turns the lever. Every altitude
// the package gives is the camera's own, by pyproj and by the generator's own camera centres,
// and a re-check holds the package to it.
TEST(RunPrepOracle, ImuPointColumnsGiveEachCameraItsOwnEllipsoidalHeight) {
  const fs::path exp = generated("imu-columns");
  const fs::path out = fixture_root() / "imu-columns-ellipsoidal";
  PrepOptions options = options_for(exp, out, false);
  options.masks = MasksMode::None;
  options.alt_ellipsoidal = true;
  RecordingReporter reporter;
  auto result =
      run_prep(options, "kestry prep x --alt ellipsoidal", reporter, testing::empty_environment());
  ASSERT_TRUE(result) << format_tool_error(result.error());
  // The generator writes Height = H_Ell + 32.5 m at the camera centre.
  const std::string command =
      std::string(KESTRY_PYTHON) + " " +
      testing::shell_quote(std::string(KESTRY_SOURCE_DIR) + "/src/run/imu_altitude_check.py") +
      " " + testing::shell_quote(exp.string()) + " " + testing::shell_quote(out.string()) +
      " --height-minus-h-ell 32.5 --max-mm 0.2";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;

  auto report = verify_existing_package(out);
  ASSERT_TRUE(report) << format_tool_error(report.error());
  EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Pass)
      << ::testing::PrintToString(report->failures);

  // The IMU point's height written back into two files, as a run that copied H_Ell would: the
  // re-check names each and fails.
  std::map<std::string, std::string> h_ell;
  // Fills h_ell with the height text of each photo under the name the package gives it: the row of
  // Camera1 whose first field is X becomes C1_X.jpg. The loop starts at row 1 to pass over the
  // header, and the field count is checked before field 7 is read.
  for (const char* camera : {"Camera1", "Camera2"}) {
    const auto lines =
        testing::read_lines(exp / camera / (std::string("SITE_0315_") + camera + ".PosC"));
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const auto fields = testing::fields_of(lines[i]);
      ASSERT_EQ(fields.size(), 14u) << lines[i];
      h_ell[std::string(camera == std::string("Camera1") ? "C1_" : "C2_") + fields[0] + ".jpg"] =
          fields[7];
    }
  }
  // The alt column of frames.csv (column 11) and of gis/geodetic.csv (column 3).
  const auto write_imu_heights = [&](const fs::path& file, std::size_t alt_column) {
    // Works on the rows in memory and writes the file back whole, with only the altitude cell of
    // known photos changed. It splits at every comma and knows nothing of quotes, so it suits only
    // tables whose cells hold no comma.
    auto rows = testing::read_lines(file);
    std::size_t replaced = 0;
    for (std::string& row : rows) {
      std::vector<std::string> cells;
      // Cuts the row at each comma. For "a,b" the first comma is at 1, giving "a" and a new start
      // of 2; the next search finds none, and substr takes the rest, "b". The cell is stored
      // before the test for the end, so the last one is not lost.
      for (std::size_t start = 0;;) {
        const std::size_t comma = row.find(',', start);
        cells.push_back(row.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      const auto it = h_ell.find(cells[0]);
      // Rows whose first cell is no photo name, such as a header, stay as they were, and so do
      // rows too short to have the altitude column.
      if (it == h_ell.end() || cells.size() <= alt_column) continue;
      cells[alt_column] = it->second;
      row.clear();
      // The comma is left out only while the row is still empty, which is so for the first cell
      // alone: that cell is a photo name from the map and therefore never empty. An empty cell
      // further on still gets its comma.
      for (const std::string& cell : cells) row += (row.empty() ? "" : ",") + cell;
      ++replaced;
    }
    // Every photo must have had its row changed exactly once by number. If the names in the file
    // no longer matched the map, nothing would be replaced, and the re-check would be tried on an
    // untouched package.
    EXPECT_EQ(replaced, h_ell.size()) << file;
    testing::write_lines(file, rows);
  };
  // Both column numbers count from zero, with the photo name as column 0. A column inserted ahead
  // of the altitude in either table means a new number here.
  write_imu_heights(out / "frames.csv", 11);
  write_imu_heights(out / "packages" / "gis" / "geodetic.csv", 3);
  report = verify_existing_package(out);
  ASSERT_TRUE(report) << format_tool_error(report.error());
  EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Fail);
  // The limit is 4 cm in metres, the low end of the offset between the IMU point and the camera,
  // so the reported figure must reflect the heights put in and not rounding.
  EXPECT_GT(report->worst_altitude_m, 0.04);
  for (const std::string file : {"frames.csv", "geodetic.csv"}) {
    EXPECT_TRUE(std::any_of(report->failures.begin(),
                            report->failures.end(),
                            [&](const std::string& f) {
                              // One failure must name the file and speak of altitude as well. The
                              // verdict alone would not do, since altered files could fail for
                              // some other reason.
                              return f.find(file) != std::string::npos &&
                                     f.find("altitude") != std::string::npos;
                            }))
        << file << ::testing::PrintToString(report->failures);
  }
}

TEST(RunPrepOracle, ACopiedCloudIsSaidInTheLogAndTheManifest) {
  // /dev/shm is another file system than the temporary folder on Linux: the cloud cannot be
  // hard-linked there and is copied.
  struct stat shm {};
  struct stat tmp {};
  // The device numbers are compared only after both stat calls have succeeded, because || stops at
  // the first true part. Equal numbers mean one file system, where a hard link would work and the
  // case could not arise, so the test is skipped.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(fixture_root().c_str(), &tmp) != 0 ||
      shm.st_dev == tmp.st_dev || ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "needs /dev/shm on another file system";
  }
  const fs::path exp = generated("tm-metre");
  std::string pattern = "/dev/shm/kestry-run-prep-XXXXXX";
  // mkdtemp replaces the six X characters in the string itself, which is why it gets writable
  // data; from here on pattern holds the real path. The removal at exit is registered at once, so
  // that a failed ASSERT further down does not leave the folder behind.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  testing::remove_at_exit(pattern);
  const fs::path out = fs::path(pattern) / "package";
  PrepOptions options = options_for(exp, out, false);
  options.masks = MasksMode::None;
  // A package of copied photos copies its cloud on purpose; one without photos links it.
  options.images = ImagesMode::None;
  RecordingReporter reporter;
  auto result = run_prep(options, "kestry prep x", reporter, testing::empty_environment());
  ASSERT_TRUE(result) << format_tool_error(result.error());
  const std::string note = "the cloud was copied rather than hardlinked into " +
                           (out / "surface").string() +
                           ": the package and the export are not on the same volume";
  const auto lines = reporter.lines();
  // The same sentence has to reach two places: the log puts "  warning: " in front of it, while
  // the manifest holds it bare. Counting to exactly 1 also catches a warning given twice.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "  warning: " + note), 1);
  auto manifest = read_manifest_json(testing::read_bytes(out / MANIFEST_FILE_NAME));
  ASSERT_TRUE(manifest) << format_json_error(manifest.error());
  EXPECT_EQ(std::count(manifest->warnings.begin(), manifest->warnings.end(), note), 1);
  fs::remove_all(pattern);
}

TEST(RunPrepOracle, InPlaceOfAProtectedExportIsRefusedBeforeAnythingIsWritten) {
  const fs::path exp = generated("tm-metre");
  const fs::path out = fixture_root() / "in-place-dev";
  PrepOptions options = options_for(exp, out, false);
  options.images = ImagesMode::InPlace;
  RecordingReporter reporter;
  // The environment is the one handed in, not the test process's own.
  const EnvLookup env = [](const char* name) -> std::optional<std::string> {
    // The name arrives as a C string, and wrapping it in a string_view compares its characters and
    // not its address. All other names are answered as unset.
    if (std::string_view(name) == "KESTRY_DEV") return std::string("1");
    return std::nullopt;
  };
  auto result = run_prep(options, "kestry prep x", reporter, env);
  ASSERT_FALSE(result);
  EXPECT_TRUE(std::holds_alternative<ToolError::Refused>(result.error().value))
      << format_tool_error(result.error());
  // The refusal comes while stage 0 is the only one started, and the output folder was not
  // created, so nothing has to be undone after it.
  EXPECT_EQ(reporter.started_stages(), std::vector<int>{0});
  EXPECT_FALSE(fs::exists(out));
}

// An export of its own, copied from a generated one, that a case may change.
fs::path copied_export(const std::string& name) {
  const fs::path exp = fixture_root() / ("copy-" + name);
  // A name may be used again, as the rows of the in-place test do. Removing the old copy gives
  // each row a fresh export, without the tags, link or read-only mark that the row before it left
  // there.
  fs::remove_all(exp);
  fs::copy(generated("tm-metre"), exp, fs::copy_options::recursive);
  return exp;
}

// Two of these maps are equal only if the same paths exist with the same bytes, so a comparison
// finds files that were added, removed or rewritten. Links are followed to what they point at;
// times and permissions are not compared.
std::map<fs::path, std::string> files_with_bytes(const fs::path& dir) {
  std::map<fs::path, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) out[entry.path()] = testing::read_bytes(entry.path());
  }
  return out;
}

// The order of a directory iterator is unspecified, so this is whichever .jpg it meets first, and
// tests should not expect a certain frame. The folder must hold at least one, since the result of
// the search is dereferenced directly.
fs::path first_photo(const fs::path& camera) {
  return *std::find_if(fs::directory_iterator(camera), fs::directory_iterator(), [](const auto& e) {
    return e.path().extension() == ".jpg";
  });
}

// In place, what the run would change of a photo besides its tags is refused after the export
// was read and before any stage wrote anything: the export stays as it was, --out is not made.
TEST(RunPrepOracle, InPlaceRefusesPhotosItWouldChangeMoreThanTheirTags) {
  struct Row {
    std::string name;
    // Alters one photo of a fresh copy. An ASSERT inside such a lambda leaves only the lambda, so
    // the test goes on with that row and reports the failed set-up along with whatever follows
    // from it.
    std::function<void(const fs::path& photo)> change;
    std::string says;
  };
  const std::vector<Row> rows = {
      {"fields a person added",
       [](const fs::path& photo) {
         // Without -overwrite_original, exiftool would keep the old photo as an extra file beside
         // the changed one, and the export would then differ in more than the tags that this row
         // is about.
         const std::string command =
             "exiftool -q -overwrite_original -Artist='Jane Surveyor' -Copyright='Acme' "
             "-XMP-dc:Description='north wall' " +
             testing::shell_quote(photo.string());
         ASSERT_EQ(std::system(command.c_str()), 0);
       },
       " (Artist \"Jane Surveyor\", Copyright \"Acme\", dc:description \"north wall\")."},
      {"a camera's texts in fields no camera fills",
       [](const fs::path& photo) {
         const std::string command =
             "exiftool -q -overwrite_original -XPKeywords='v2.1' -XMP-dc:Title='CAMERA 2' " +
             testing::shell_quote(photo.string());
         ASSERT_EQ(std::system(command.c_str()), 0);
       },
       " (XPKeywords \"v2.1\", dc:title \"CAMERA 2\")."},
      {"XMP in an x:xapmeta wrapper, which no reader here reads",
       [](const fs::path& photo) {
         // The length 29 is given because the text ends in a zero byte that belongs to the XMP
         // signature: 28 characters and the zero. Built from the pointer alone, the string would
         // stop before it.
         const std::string packet =
             std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
             "<x:xapmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
             "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
             "rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/' dc:title='Pier'/>"
             "</rdf:RDF></x:xapmeta>";
         // A JPEG segment length counts its own two bytes but not the two marker bytes, hence
         // packet size plus 2. It is stored high byte first: a length of 300 would be written as
         // 01 2C.
         const std::size_t length = packet.size() + 2;
         std::string bytes = testing::read_bytes(photo);
         // Position 2 is just after the start-of-image marker FF D8, which has to stay first in
         // the file. The new APP1 segment, FF E1, thus comes ahead of all other segments.
         bytes.insert(
             2,
             std::string{
                 '\xFF', '\xE1', static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} +
                 packet);
         testing::write_bytes(photo, bytes);
       },
       " holds an EXIF or XMP segment that Kestry cannot read: "},
      {"a link",
       [](const fs::path& photo) {
         // The photo moves up to the root of the copied export, out of the camera folder, so the
         // link is the only entry left under its old name. It is still inside the copy and goes
         // when the next row removes that.
         const fs::path moved = photo.parent_path().parent_path() / "moved.jpg";
         fs::rename(photo, moved);
         fs::create_symlink(moved, photo);
       },
       " is a link, not the photo itself: "},
      {"a read-only photo",
       [](const fs::path& photo) { fs::permissions(photo, fs::perms(0444)); },
       " is marked read-only, or this user may not write it: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path exp = copied_export("in-place");
    const fs::path photo = first_photo(exp / "Camera2");
    row.change(photo);
    // Taken after the row's own change, so the comparison at the end is about what the run did and
    // not about the set-up.
    const auto before = files_with_bytes(exp);
    const fs::path out = fixture_root() / "in-place-refused";
    PrepOptions options = options_for(exp, out, false);
    options.images = ImagesMode::InPlace;
    RecordingReporter reporter;
    auto result = run_prep(options, "kestry prep x", reporter, testing::empty_environment());
    ASSERT_FALSE(result);
    const std::string text = format_tool_error(result.error());
    EXPECT_TRUE(text.starts_with("refused: --images in-place: 1 photo of the export")) << text;
    EXPECT_NE(text.find(photo.string()), std::string::npos) << text;
    EXPECT_NE(text.find(row.says), std::string::npos) << text;
    EXPECT_NE(text.find("Use --images copy"), std::string::npos) << text;
    EXPECT_EQ(reporter.started_stages(), (std::vector<int>{0}));
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(files_with_bytes(exp), before);
  }
}

// A photo cut short is refused by name, in place before it is rewritten (the images stage's own
// tests hold every mode to it).
TEST(RunPrepOracle, APhotoCutShortIsRefused) {
  const fs::path exp = copied_export("cut");
  const fs::path photo = first_photo(exp / "Camera1");
  std::string bytes = testing::read_bytes(photo);
  // The end-of-image marker is the last thing in the file, so dropping 40 bytes removes it along
  // with some image data. The shortened bytes are kept in the variable, and the final check
  // compares the photo with them.
  bytes.resize(bytes.size() - 40);
  testing::write_bytes(photo, bytes);
  PrepOptions options = options_for(exp, fixture_root() / "cut-out", false);
  options.images = ImagesMode::InPlace;
  options.masks = MasksMode::None;  // no mask stage decodes the photo first
  RecordingReporter reporter;
  auto result = run_prep(options, "kestry prep x", reporter, testing::empty_environment());
  ASSERT_FALSE(result);
  EXPECT_TRUE(format_tool_error(result.error())
                  .starts_with("refused: " + photo.string() +
                               ": no end-of-image marker (FF D9) closes the photo, so it was cut "
                               "short"))
      << format_tool_error(result.error());
  EXPECT_EQ(testing::read_bytes(photo), bytes);
}

// A dry run makes every check the run it stands for makes before its first write, so it never
// ends CHECKED where that run would then be refused: each case is refused by both, with the
// same text, and neither writes anything.
TEST(RunPrepOracle, ADryRunRefusesWhatTheRunItStandsForRefuses) {
  const EnvLookup dev = [](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "KESTRY_DEV") return std::string("1");
    return std::nullopt;
  };
  // change both prepares the case and returns the expected start of the refusal, because some of
  // those texts contain paths known only once the export and output folders are chosen.
  struct Row {
    std::string name;
    ImagesMode images;
    // Changes the export's first photo of Camera1 (or --out) and gives the start of the refusal.
    std::function<std::string(const fs::path& photo, const fs::path& out)> change;
    bool dev = false;  // KESTRY_DEV is set
  };
  const std::vector<Row> rows = {
      {"a photo cut short",
       ImagesMode::Copy,
       [](const fs::path& photo, const fs::path&) {
         const std::string bytes = testing::read_bytes(photo);
         testing::write_bytes(photo, bytes.substr(0, bytes.size() - 40));
         return "refused: " + photo.string() + ": no end-of-image marker (FF D9) closes the photo";
       }},
      {"in place, a photo with a person's field",
       ImagesMode::InPlace,
       [](const fs::path& photo, const fs::path&) {
         const std::string command = "exiftool -q -overwrite_original -Artist='Jane Surveyor' " +
                                     testing::shell_quote(photo.string());
         // The lambda returns a string, so an ASSERT would not compile here; EXPECT records a
         // failed exiftool call and the row continues.
         EXPECT_EQ(std::system(command.c_str()), 0);
         return std::string("refused: --images in-place: 1 photo of the export");
       }},
      {"in place, a photo marked read-only",
       ImagesMode::InPlace,
       [](const fs::path& photo, const fs::path&) {
         fs::permissions(photo, fs::perms(0444));
         return std::string("refused: --images in-place: 1 photo of the export");
       }},
      {"in place where the in-place guard refuses it",
       ImagesMode::InPlace,
       [](const fs::path&, const fs::path&) {
         return std::string("refused: --images in-place is refused because KESTRY_DEV is set");
       },
       true},
      {"a photo of the user's in images/ of --out",
       ImagesMode::Copy,
       [](const fs::path& photo, const fs::path& out) {
         // This row is the only one that creates the output folder before the run. It makes the
         // branch below that compares the folder's contents take effect.
         fs::create_directories(out / "images");
         fs::copy_file(photo, out / "images/C1_mine.jpg");
         return "refused: --out " + out.string() + " holds a file where a run writes its package";
       }},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    const fs::path exp = copied_export("dry-" + std::to_string(i));
    const fs::path out = fixture_root() / ("dry-refused-" + std::to_string(i));
    fs::remove_all(out);
    const std::string says = row.change(first_photo(exp / "Camera1"), out);
    // Read after change has run, since that may have created the folder. Its files are then
    // collected only if it exists, because iterating over a missing folder throws.
    const bool out_there = fs::exists(out);
    const auto export_before = files_with_bytes(exp);
    const auto out_before = out_there ? files_with_bytes(out) : std::map<fs::path, std::string>{};
    std::string refusals[2];
    // Both runs use the same export and output folder, the dry run first. That is fair only
    // because each must leave them untouched, which is checked at the end of every pass; otherwise
    // the second run would start from a different state.
    for (const bool dry_run : {true, false}) {
      SCOPED_TRACE(dry_run ? "--dry-run" : "the run itself");
      PrepOptions options = options_for(exp, out, dry_run);
      options.images = row.images;
      RecordingReporter reporter;
      auto result = run_prep(
          options, "kestry prep x", reporter, row.dev ? dev : testing::empty_environment());
      // A run that succeeds has no error to format, so the case is recorded as failed and the
      // inner loop left. The outer loop still goes on to the remaining rows.
      if (result) {
        ADD_FAILURE() << "ended " << (dry_run ? "CHECKED" : "PASS");
        break;
      }
      refusals[dry_run ? 0 : 1] = format_tool_error(result.error());
      EXPECT_TRUE(refusals[dry_run ? 0 : 1].starts_with(says)) << refusals[dry_run ? 0 : 1];
      EXPECT_EQ(fs::exists(out), out_there);
      if (out_there) {
        EXPECT_EQ(files_with_bytes(out), out_before);
      }
      EXPECT_EQ(files_with_bytes(exp), export_before);
    }
    // The checks above compare only the start of each text. Here the complete messages must match,
    // index 0 from the dry run and index 1 from the real one.
    EXPECT_EQ(refusals[0], refusals[1]);
  }
}

}  // namespace
}  // namespace kestry
