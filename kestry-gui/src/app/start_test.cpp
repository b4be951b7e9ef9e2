/*
 * Exercises the starts of the photo package, Combine and recheck runs from the window's state down
 * to the disk, together with the reasons Start shows beforehand. A typical test builds an App over
 * a temporary folder, fills in the form, settles the background folder checks and then calls a
 * starter. The outcome is read from `app.run`, `app.status` and the files on disk. The settling
 * has to come first, because a starter uses the folder verdict the App already holds and otherwise
 * answers only that it is still looking. Parser and refusal tests skip the App and call the
 * functions directly.
 */
#include "app/app_test_support.h"
#include "app/combine_start.h"
#include "app/form_texts.h"
#include "app/prep_start.h"
#include "app/recheck_start.h"
#include "app/run_apply.h"
#include "app/run_finish.h"
#include "app/run_start.h"
#include "app/start_checks.h"
#include "args.h"
#include "base/test_support.h"
#include "base/utf8.h"
#include "manifest/manifest_json.h"
#include "manifest/manifest_sample_test_util.h"
#include "runner/gui_test_support.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::env_of;
using testing::file_text;
using testing::TestFolder;

// `env` is taken by value so that APPDATA can be put into it. That entry replaces one passed by
// the caller, which keeps the app's settings folder inside the test's own folder.
App app_in(const TestFolder& folder, std::map<std::string, std::string> env = {}) {
  env["APPDATA"] = (folder / "appdata").string();
  AppServices services{env_of(std::move(env)), {}, {}};
  // A fixed time lets a test match a log heading word for word, as the check-only run does with
  // "dry run - T".
  services.timestamp = [] { return std::string("T"); };
  return make_app(std::move(services));
}

// Applies the run's events until it has finished (bounded).
void wait_for_finish(App& app) {
  // The loop needs `apply_waiting_run_events` to empty `app.run` once the run's end has been
  // applied. The steady clock keeps the 60 s limit unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (app.run && std::chrono::steady_clock::now() < deadline) {
    apply_waiting_run_events(app);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A fatal gtest assertion can stand only in a function that returns void, so this helper reports
  // a timeout here and hands nothing back.
  ASSERT_FALSE(app.run.has_value()) << "the run did not finish within 60 s";
}

// The baseline that tests spoil or vary one field at a time. Its two folders are not created, so a
// test that starts a run puts its own paths in their place.
Form valid_form() {
  Form form;
  form.export_dir = "/data/export";
  form.out_dir = "/data/out";
  form.images = "copy";
  return form;
}

// Each parser has its own rule for blank text: the ground margin falls back to 15, theta-max and
// CRS become automatic, threads stays unset, and turn-max is refused.
TEST(PrepStart, FieldParsers) {
  EXPECT_EQ(parse_ground_margin(""), 15.0);
  EXPECT_EQ(parse_ground_margin(" 12.5 "), 12.5);
  // Infinity counts as a number here, so code that uses the margin has to cope with a value that
  // is not finite.
  EXPECT_TRUE(std::isinf(*parse_ground_margin("inf")));
  EXPECT_EQ(parse_ground_margin("abc").error(), "Ground margin \"abc\" is not a number of degrees.");
  // The result has two layers: `value()` shows that parsing succeeded, and the empty optional
  // inside it stands for automatic. Blank text and `auto` in capitals both end there.
  EXPECT_EQ(check_theta_max(" AUTO ").value(), std::optional<double>());
  EXPECT_EQ(check_theta_max("").value(), std::optional<double>());
  EXPECT_EQ(check_theta_max("95").value(), std::optional<double>(95.0));
  EXPECT_EQ(check_theta_max("x").error(), "Theta-max \"x\" is not `auto` and not a number of degrees.");
  // Zero, negative numbers and NaN share one message. NaN needs its own row because each ordered
  // comparison with it is false, so a bare `x <= 0` test would let it pass.
  EXPECT_EQ(check_turn_max(" 0 ").error(), "Turn-max must be a positive number of deg/s.");
  EXPECT_EQ(check_turn_max("-3").error(), "Turn-max must be a positive number of deg/s.");
  EXPECT_EQ(check_turn_max("nan").error(), "Turn-max must be a positive number of deg/s.");
  // The message quotes the text as typed, spaces included, whereas " 0 " above is trimmed before
  // it is read as a number.
  EXPECT_EQ(check_turn_max(" x ").error(), "Turn-max \" x \" is not a number.");
  EXPECT_EQ(check_turn_max("").error(), "Turn-max \"\" is not a number.");
  EXPECT_EQ(check_turn_max("39"), 39.0);
  // Lower-case `epsg:` and a space before the number are both accepted; the row below shows that a
  // plus sign is too.
  const auto crs = parse_prep_crs("epsg: 6440");
  ASSERT_TRUE(crs.has_value());
  EXPECT_EQ(crs->kind, CrsChoice::Kind::Epsg);
  EXPECT_EQ(crs->epsg, 6440U);
  EXPECT_EQ(parse_prep_crs("EPSG:+2229")->epsg, 2229U);
  EXPECT_EQ(parse_prep_crs("Local")->kind, CrsChoice::Kind::Local);
  EXPECT_EQ(parse_prep_crs(" ")->kind, CrsChoice::Kind::Auto);
  // The prefix may be all lower or all upper case but not mixed, and a bare number is not enough.
  // 4294967296 is 2^32, one more than an unsigned 32-bit code can hold, so it must be refused and
  // not wrap round to 0.
  for (const char* refused : {"Epsg:6440", "6440", "EPSG:", "EPSG:-1", "EPSG:4294967296"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(parse_prep_crs(refused).error(),
              "CRS " + quote_text(refused) + ": expected `auto`, `local`, or `EPSG:nnnn`.");
  }
  // An empty field and a typed zero stay distinct. "+0" parses as the count 0 here, and it is the
  // later option check that refuses zero threads.
  EXPECT_EQ(parse_optional_count("").value(), std::optional<std::uint64_t>());
  EXPECT_EQ(parse_optional_count("+0").value(), std::optional<std::uint64_t>(0));
  EXPECT_EQ(parse_optional_count("1.5").error(),
            "Threads \"1.5\" is not a count. Leave it empty for one per core.");
}

// Most rows break two fields at once: the one the row is named after and one that is examined
// later. Getting the first field's message proves the order, which a form with a single mistake
// could not do.
TEST(PrepStart, TheFirstProblemInTheFixedOrderIsReported) {
  struct Case {
    const char* what;
    // Receives a fresh valid form and spoils it in place.
    std::function<void(Form&)> change;
    std::string message;  // a prefix for the option check's refusals
  };
  // The last rows show that values are parsed before their ranges are checked. With threads "two"
  // and theta-max "95", the threads text is reported although 95 is out of range as well. Once
  // threads parses, as "0" does, the refusal of 95 comes first, and the refusal of zero threads
  // appears only when theta-max is in order.
  const std::vector<Case> cases = {
      {"blank export", [](Form& f) { f.export_dir = "  "; f.out_dir = ""; },
       "Pick the export folder: the ...\\Results\\Export\\<prj>\\AUTOSOLVE folder that holds "
       "Camera1, Camera2 and Scanner1."},
      {"blank out", [](Form& f) { f.out_dir = " \t"; f.targets = {}; },
       "Pick an output folder. It is written into, so choose an empty or a new one - never a "
       "folder inside the export."},
      {"unknown target", [](Form& f) { f.targets = {"3dsurvey", "Metashape"}; f.images = "x"; },
       "unknown package \"Metashape\""},
      {"no target", [](Form& f) { f.targets = {}; f.images = "x"; },
       "Tick at least one target package; with none there is nothing to write but the images "
       "and the manifest."},
      {"images", [](Form& f) { f.images = "Copy"; f.masks = "per-frame"; },
       "unknown image mode \"Copy\""},
      {"masks", [](Form& f) { f.masks = "per-frame"; f.ground_margin = "abc"; },
       "This window does not offer --masks per-frame; it draws rim, ground, none. The command "
       "line still has all five."},
      {"margin", [](Form& f) { f.ground_margin = "abc"; f.theta_max = "x"; },
       "Ground margin \"abc\" is not a number of degrees."},
      {"theta", [](Form& f) { f.theta_max = "x"; f.turn_max = "0"; },
       "Theta-max \"x\" is not `auto` and not a number of degrees."},
      {"turn", [](Form& f) { f.turn_max = " 0 "; f.crs = "6440"; },
       "Turn-max must be a positive number of deg/s."},
      {"crs", [](Form& f) { f.crs = "Epsg:6440"; f.alt = "geoid"; },
       "CRS \"Epsg:6440\": expected `auto`, `local`, or `EPSG:nnnn`."},
      {"alt", [](Form& f) { f.alt = "geoid"; f.use_raw = true; }, "unknown altitude source \"geoid\""},
      // Ticked with no folder named, a run would read no capture and say nothing of it.
      {"raw ticked, no folder", [](Form& f) { f.use_raw = true; f.raw_dir = " "; f.surface = "copy"; },
       std::string(RAW_FOLDER_UNNAMED_TEXT)},
      {"surface", [](Form& f) { f.surface = "copy"; f.threads = "two"; }, "unknown surface mode \"copy\""},
      {"threads", [](Form& f) { f.threads = "two"; f.theta_max = "95"; },
       "Threads \"two\" is not a count. Leave it empty for one per core."},
      {"theta range", [](Form& f) { f.theta_max = "95"; f.threads = "0"; }, "refused: --theta-max 95"},
      {"threads 0", [](Form& f) { f.threads = "0"; }, "refused: --threads 0: pass a positive count"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each row, so that one row's mistakes do not carry over into the next.
    Form form = valid_form();
    c.change(form);
    auto options = prep_options_from_form(form, false);
    ASSERT_FALSE(options.has_value());
    // Only the beginning is compared, because the option check may add an explanation after the
    // part given in the table.
    EXPECT_TRUE(options.error().starts_with(c.message)) << options.error();
  }
}

// Sets fields away from their defaults and follows each into the driver's options, so that a field
// wired to the wrong option shows up.
TEST(PrepStart, AValidFormBecomesTheDriversOptions) {
  Form form = valid_form();
  // The spaces must be gone from the resulting path, or the driver would look for a folder whose
  // name begins with blanks.
  form.export_dir = "  /data/export  ";
  form.targets = {"metashape", "gis"};
  form.masks = "ground";
  form.ground_margin = "12";
  form.theta_max = "AUTO";
  form.crs = "epsg: 6440";
  form.alt = "ellipsoidal";
  form.surface = "link";
  // A folder named and not ticked is not read.
  form.use_raw = false;
  form.raw_dir = "/data/raw";
  form.threads = "4";
  // The second argument marks a check-only run and comes out as `dry_run` below.
  auto options = prep_options_from_form(form, true);
  ASSERT_TRUE(options.has_value()) << options.error();
  EXPECT_EQ(options->export_dir, "/data/export");
  EXPECT_EQ(options->targets, (std::vector<Target>{Target::Metashape, Target::Gis}));
  EXPECT_EQ(options->images, ImagesMode::Copy);
  EXPECT_EQ(options->masks, MasksMode::Ground);
  EXPECT_EQ(options->ground_margin, 12.0);
  // "AUTO" leaves the option unset; no number stands in for automatic.
  EXPECT_FALSE(options->theta_max.has_value());
  EXPECT_EQ(options->crs.epsg, 6440U);
  EXPECT_TRUE(options->alt_ellipsoidal);
  // "link" turns the packaged surface off, so the form's word becomes a plain flag in the options.
  EXPECT_FALSE(options->surface_package);
  EXPECT_FALSE(options->raw_dir.has_value());
  EXPECT_EQ(options->threads, std::optional<std::uint64_t>(4));
  EXPECT_TRUE(options->dry_run);
  EXPECT_FALSE(options->datum_wgs84);
}

// Each row must end in a status line with no run and no log. The log matters because opening it
// creates the folder out, so a check made after that would already have left something behind.
TEST(PrepStart, TheFolderChecksComeBeforeAnythingIsWritten) {
  TestFolder folder("kestry-prep-start");
  const auto exp = folder.mkdir("Export");
  // An empty folder in is refused on its own account. Camera1 makes this one count as an export,
  // so that the refusals seen below are those of the folder out.
  folder.mkdir("Export/Camera1");
  folder.write("full/old.txt", "x");
  // This manifest does not say that its run is unfinished. `check_only_manifest_refusal` uses the
  // unfinished wording only for a record it could read with `run_finished` false, so here the
  // finished package's wording is expected.
  folder.write("package/kestry-manifest.json", "{}");
  Manifest record = sample_manifest();
  record.run_finished = false;
  // Marks the record as a package run's. A check's own record may be replaced by another check and
  // would not be refused.
  record.run_options.dry_run = false;
  const auto unfinished = write_manifest_json(record);
  ASSERT_TRUE(unfinished);
  folder.write("stopped/kestry-manifest.json", *unfinished);
  struct Case {
    std::string out;
    bool check_only;
    std::string status;
  };
  // A folder out equal to the folder in counts as inside it, as the third row shows. The folder
  // holding old files appears only for a package run, since a check-only run merely warns about
  // it.
  const std::vector<Case> cases = {
      {(exp / "out").string(), false, std::string(OUT_INSIDE_IN_TEXT)},
      {(exp / "out").string(), true, std::string(OUT_INSIDE_IN_TEXT)},
      {exp.string(), true, std::string(OUT_INSIDE_IN_TEXT)},
      {(folder / "full").string(), false, std::string(OUT_HAS_FILES_TEXT)},
      {(folder / "package").string(), true,
       (folder / "package").string() +
           " already holds kestry-manifest.json, and a check-only run writes its own manifest "
           "there, replacing the finished package's."},
      // A stopped run's record is no finished package: the way on is to finish that run.
      {(folder / "stopped").string(), true,
       (folder / "stopped").string() +
           " already holds kestry-manifest.json, the record of a package run that did not "
           "finish, and a check-only run writes its own manifest there, replacing that record. "
           "Press Make the package to finish that run in this folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    App app = app_in(folder);
    app.job = Job::Prep;
    app.settings.prep = valid_form();
    app.settings.prep.export_dir = exp.string();
    app.settings.prep.out_dir = c.out;
    // Completes the background look at the folders. Without it the start would stop at the waiting
    // text and never reach the check under test.
    settle_folder_checks(app);
    start_prep_run(app, c.check_only);
    EXPECT_FALSE(app.run.has_value());
    ASSERT_TRUE(app.status.has_value());
    EXPECT_TRUE(app.status->starts_with(c.status)) << *app.status;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(c.out) / "kestry-gui.log"));
  }
  // The folder named inside the export must not have been made by any of the attempts.
  EXPECT_FALSE(std::filesystem::exists(exp / "out"));
}

// A run a guard stopped wrote its manifest and report only: Check only takes that folder, as
// Make the package does; a finished package stays refused to it.
TEST(PrepStart, CheckOnlyTakesTheRecordOfARunAGuardStopped) {
  // Builds the record of a run that ended properly but wrote no package, then adds one carrier
  // file to it. That single difference has to turn acceptance into refusal.
  TestFolder folder("kestry-prep-start");
  Manifest trip = sample_manifest();
  trip.run_options.dry_run = false;
  // Keeps the stopped run apart from an unfinished one: with this set, the record can be accepted
  // only because it is recognised as a guard's stop.
  trip.run_finished = true;
  trip.carriers.clear();
  trip.images.reset();
  trip.masks.reset();
  // The tripped guard is half of what the record shows; the other half is that no carriers, images
  // or masks are listed.
  GuardVerdict tripped;
  tripped.id = Guard::G3GridGeodesicPpm;
  tripped.status = GuardStatus::Trip;
  trip.guards.push_back(tripped);
  // Lists nothing but the verification files and the report, which a later check may replace.
  trip.sha256_of_every_file_written = {{"verify/verify.json", "00", 1},
                                       {"verify/roundtrip.txt", "00", 1},
                                       {"kestry-report.html", "00", 1}};
  const auto trip_json = write_manifest_json(trip);
  ASSERT_TRUE(trip_json);
  folder.write("tripped/kestry-manifest.json", *trip_json);
  EXPECT_EQ(check_only_manifest_refusal(folder / "tripped"), std::nullopt);
  // The same record with a carrier file is a package's.
  trip.carriers.push_back(CarrierRecord{"gis", {"packages/gis/geodetic.csv"}, {}, {}, {}, {}});
  // The guard is still tripped and the run still finished, yet a file under packages/ is now on
  // record, so replacing this manifest would orphan a package.
  const auto package_json = write_manifest_json(trip);
  ASSERT_TRUE(package_json);
  folder.write("package/kestry-manifest.json", *package_json);
  EXPECT_NE(check_only_manifest_refusal(folder / "package"), std::nullopt);
}

// Every kestry-gui.log below a folder: a run that opened its log left one there.
std::vector<std::filesystem::path> run_logs_under(const std::filesystem::path& root) {
  // Searches the whole tree and not just the expected folder out, so a log opened in the wrong
  // place is found too.
  std::vector<std::filesystem::path> logs;
  // With an error code the iterator does not throw. An error ends the walk, and the logs found up
  // to then are returned.
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator();
       it.increment(error)) {
    if (it->path().filename() == "kestry-gui.log") logs.push_back(it->path());
  }
  return logs;
}

// Runs `body` in a child process; when this process runs as root, the child first takes the
// rights of the user nobody, for whom a folder without permissions may not be read. The
// child's exit code, or 77 when the rights could not be dropped.
int exit_code_of_unprivileged(const std::function<int()>& body) {
  // The child works on a copy of the memory, so changes it makes to captured variables never reach
  // the test. Only its exit code and what it does on disk come back.
  const pid_t child = ::fork();
  if (child == 0) {
    // The order matters: groups first, then the group id, the user id last. Once the user id is
    // given up, the process no longer has the right to change its groups. A process that is not
    // root skips all three and runs the body as it is.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(77);
    }
    ::_exit(body());
  }
  // A failed fork, a failed wait or a child killed by a signal gives -1. An exit status lies
  // between 0 and 255, so -1 cannot be mistaken for an answer from the body.
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(PrepStart, AFolderInTheScreenRefusesStartsNothingAndCreatesNothing) {
  // The folder out each case names is the default Kestry-photos beside the folder in, which the
  // run log would create as the run starts.
  TestFolder folder("kestry-prep-start");
  const auto empty = folder.mkdir("empty");
  const auto model = folder.mkdir("jobs/AUTOSOLVE/Model(1)");
  // OBJ/Data and the metadata.xml written next make Model(1) a mesh folder. The Camera1 beside it
  // belongs to the parent and must not change the verdict on the folder that was named.
  folder.mkdir("jobs/AUTOSOLVE/Model(1)/OBJ/Data");
  folder.write("jobs/AUTOSOLVE/Model(1)/metadata.xml", "<ModelMetadata/>");
  folder.mkdir("jobs/AUTOSOLVE/Camera1");
  struct Case {
    std::filesystem::path in;
    std::string status;
  };
  const std::vector<Case> cases = {
      {folder / "gone" / "AUTOSOLVE",
       "That folder is not there: " + (folder / "gone" / "AUTOSOLVE").string() +
           ". Was the drive or network share disconnected?"},
      {empty, std::string(start_texts(Job::Prep).nothing_reason)},
      {model, "This looks like a mesh folder (metadata.xml and OBJ), not a photo export."},
  };
  for (const Case& c : cases) {
    // A problem with the folder in stops a check-only run just as it stops a package run, with the
    // same words.
    for (bool check_only : {true, false}) {
      SCOPED_TRACE(c.in.string() + (check_only ? " (check only)" : ""));
      App app = app_in(folder);
      app.job = Job::Prep;
      app.settings.prep = valid_form();
      // The surrounding spaces test the trimming: the status is compared whole, so the path in it
      // must appear without them.
      app.settings.prep.export_dir = " " + c.in.string() + " ";
      app.settings.prep.out_dir = (c.in.parent_path() / "Kestry-photos").string();
      settle_folder_checks(app);
      start_prep_run(app, check_only);
      EXPECT_FALSE(app.run.has_value());
      EXPECT_EQ(app.status, std::optional<std::string>(c.status));
      EXPECT_FALSE(std::filesystem::exists(c.in.parent_path() / "Kestry-photos"));
      // Looks through the whole test folder, which also covers a log that ended up beside the
      // folder in or under the settings folder.
      EXPECT_EQ(run_logs_under(folder.path()), std::vector<std::filesystem::path>());
    }
  }

  // A folder in that may not be read, tried by a user the permissions apply to.
  std::filesystem::permissions(folder.path(), std::filesystem::perms::all);
  const auto shut = folder.mkdir("shared");
  // The parent is open to everyone, so the child could create Kestry-photos in it. Its absence
  // afterwards therefore shows that the start was refused, not that the system prevented the
  // writing.
  std::filesystem::permissions(shut, std::filesystem::perms::all);
  const auto locked = folder.mkdir("shared/AUTOSOLVE");
  // Root is not held back by permission bits, which is why the start below is tried in a child
  // that has given up root's rights.
  std::filesystem::permissions(locked, std::filesystem::perms::none);
  const std::string denied = "The system would not let Kestry read " + locked.string() +
                             ". Check the folder's permissions - on a network share, that you "
                             "are still signed in to it.";
  for (bool check_only : {true, false}) {
    SCOPED_TRACE(check_only ? "locked (check only)" : "locked");
    // The App is built inside the child so that its folder check runs with the reduced rights too.
    // Both conditions are folded into 0 or 1, since the child's App cannot be inspected from here.
    const int code = exit_code_of_unprivileged([&] {
      App app = app_in(folder);
      app.job = Job::Prep;
      app.settings.prep = valid_form();
      app.settings.prep.export_dir = locked.string();
      app.settings.prep.out_dir = (shut / "Kestry-photos").string();
      settle_folder_checks(app);
      start_prep_run(app, check_only);
      return !app.run && app.status == denied ? 0 : 1;
    });
    // Where the rights cannot be given up, the permission case cannot be tried, so the test is
    // skipped instead of counted as failed.
    if (code == 77) GTEST_SKIP() << "the rights of the user nobody could not be taken";
    EXPECT_EQ(code, 0) << "the run started, or the status line did not name the locked folder";
    EXPECT_FALSE(std::filesystem::exists(shut / "Kestry-photos"));
    EXPECT_EQ(run_logs_under(folder.path()), std::vector<std::filesystem::path>());
  }
  // Gives the owner access again, so that the folder can be listed and removed afterwards.
  std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
}

// One form has two problems, in-place images and a folder out that already holds a file. A package
// run is refused for them, while a check-only run starts and puts the warning in the status line.
TEST(PrepStart, TheExportSafetiesWarnACheckOnlyRunAndRefuseARealOne) {
  TestFolder folder("kestry-prep-start");
  const auto exp = folder.mkdir("export");
  folder.mkdir("export/Camera1");
  folder.write("full/old.txt", "x");
  for (bool check_only : {false, true}) {
    SCOPED_TRACE(check_only);
    App app = app_in(folder, {{"KESTRY_DEV", "1"}});
    app.job = Job::Prep;
    app.settings.prep = valid_form();
    app.settings.prep.export_dir = exp.string();
    app.settings.prep.out_dir = (folder / "full").string();
    app.settings.prep.images = "in-place";
    settle_folder_checks(app);
    start_prep_run(app, check_only);
    ASSERT_TRUE(app.status.has_value());
    if (!check_only) {
      EXPECT_FALSE(app.run.has_value());
      // The refusal of the in-place images is what shows, not the folder's files, so the options
      // are judged before the folder out.
      EXPECT_TRUE(app.status->starts_with("refused: --images in-place is refused because "))
          << *app.status;
      continue;
    }
    // The second warning (the folder's files) replaces the first.
    EXPECT_EQ(*app.status,
              "A check-only run writes no package: without it " + std::string(OUT_HAS_FILES_TEXT));
    // In contrast to a refusal, the status line is filled and a run is active as well.
    ASSERT_TRUE(app.run.has_value());
    EXPECT_EQ(app.run->kind, RunKind::DryRun);
    EXPECT_TRUE(app.check_only_run);
    // A row for each of the six steps a check runs.
    EXPECT_TRUE(app.run_view.check_only);
    EXPECT_EQ(app.run_view.steps.size(), 6U);
    ASSERT_TRUE(app.last_run.has_value());
    // The recorded command line must describe the run that was started, with the `prep` command
    // and the flag that keeps it a check.
    EXPECT_NE(app.last_run->command_line.find(" prep "), std::string::npos);
    EXPECT_NE(app.last_run->command_line.find(" --dry-run"), std::string::npos);
    // `app.finished` is read next and is filled only once the run's end has been applied.
    wait_for_finish(app);
    // The export holds no photos: the driver says so, and the run ends FAILED.
    EXPECT_EQ(app.finished->outcome, RunOutcome::Failed);
    // The log goes into the folder out even though that folder holds other files. Its heading
    // names the kind of run and carries the fixed time from `app_in`.
    EXPECT_TRUE(file_text(folder / "full" / "kestry-gui.log").find("kestry-gui 0.1.4 - dry run - T") !=
                std::string::npos);
  }
}

// The start must depend only on the verdict already held. The test changes the disk and then the
// form behind that verdict and looks at which answer comes back.
TEST(PrepStart, TheStartReadsTheFolderCheckItHoldsAndListsNothing) {
  TestFolder folder("kestry-prep-start");
  const auto exp = folder.mkdir("export");
  App app = app_in(folder);
  app.job = Job::Prep;
  app.settings.prep = valid_form();
  app.settings.prep.export_dir = exp.string();
  app.settings.prep.out_dir = (folder / "out").string();
  // Before the folder check is in: nothing starts, and the status line says why.
  for (bool check_only : {true, false}) {
    // `settle_folder_checks` has not been called yet, so no verdict exists for this folder.
    start_prep_run(app, check_only);
    EXPECT_FALSE(app.run.has_value());
    EXPECT_EQ(app.status, std::string(CHECKING_FOLDER_TEXT));
  }
  // The check's outcome takes the waiting text away.
  settle_folder_checks(app);
  EXPECT_FALSE(app.status.has_value());
  // It found an empty folder. A Camera1 made since is not seen: the start takes the verdict
  // the check holds rather than list the folder again on the window's thread.
  folder.mkdir("export/Camera1");
  start_prep_run(app, true);
  EXPECT_EQ(app.status, std::string(start_texts(Job::Prep).nothing_reason));
  // Another folder in, typed since: its check is still to come.
  app.settings.prep.export_dir = (folder / "other").string();
  // The verdict held belongs to the earlier path. Reusing it would give the empty folder's message
  // for a folder nobody has looked at.
  start_prep_run(app, true);
  EXPECT_EQ(app.status, std::string(CHECKING_FOLDER_TEXT));
  EXPECT_FALSE(app.run.has_value());
  // Covers the presses above together: neither a log nor the folder out was created by any of
  // them.
  EXPECT_EQ(run_logs_under(folder.path()), std::vector<std::filesystem::path>());
  EXPECT_FALSE(std::filesystem::exists(folder / "out"));
}

// Compares what Start shows before a press with the refusals the starters give, for each kind of
// job. An empty reason means that Start is free.
TEST(StartBar, StartCarriesWhatTheStarterWouldRefuse) {
  TestFolder folder("kestry-start-bar");
  const auto exp = folder.mkdir("jobs/AUTOSOLVE");
  folder.write("jobs/AUTOSOLVE/Camera1/a.jpg", "x");
  folder.write("jobs/AUTOSOLVE/Scanner1/cloud.las", "x");
  const auto no_cloud = folder.mkdir("jobs/no-cloud/AUTOSOLVE");
  folder.write("jobs/no-cloud/AUTOSOLVE/Camera1/a.jpg", "x");
  // The folder Scanner1 exists but is empty, so the missing point cloud is the only thing wrong
  // with this export.
  folder.mkdir("jobs/no-cloud/AUTOSOLVE/Scanner1");
  // `mkdir` returns the deepest folder, so two steps up lead from Model(1)/OBJ/Data over OBJ to
  // Model(1).
  const auto model = folder.mkdir("jobs/AUTOSOLVE/Model(1)/OBJ/Data").parent_path().parent_path();
  folder.write("jobs/AUTOSOLVE/Model(1)/metadata.xml", "<ModelMetadata/>");
  const auto used = folder.mkdir("jobs/used");
  folder.write("jobs/used/notes.txt", "someone else's file");
  const std::string fresh = (folder / "jobs" / "fresh").string();
  struct Case {
    const char* what;
    Job job;
    std::filesystem::path in;
    std::string out;
    std::optional<std::string> reason;
    // Has a default so that only the row about the raw capture needs to give it.
    bool raw_ticked_unnamed = false;
  };
  // The same used folder is refused for Prep and accepted for Ortho and Combine. For a folder out
  // inside the Model folder, Combine gives the same text that Prep gives for one inside the
  // export.
  const std::vector<Case> cases = {
      {"a photo export into a new folder", Job::Prep, exp, fresh, std::nullopt},
      {"the raw capture ticked with no folder named",
       Job::Prep,
       exp,
       fresh,
       std::string(RAW_FOLDER_UNNAMED_TEXT),
       true},
      // Every package run and check refuses an export without a cloud before it writes.
      {"a photo export without a point cloud",
       Job::Prep,
       no_cloud,
       fresh,
       std::string(NO_CLOUD_REASON)},
      {"a mesh folder on Prep",
       Job::Prep,
       model,
       fresh,
       "This looks like a mesh folder (metadata.xml and OBJ), not a photo export."},
      {"a photo export on Ortho",
       Job::Ortho,
       exp,
       fresh,
       "This looks like a photo export (Camera1, Camera2, Scanner1), not a mesh folder."},
      {"a folder out with files on Prep",
       Job::Prep,
       exp,
       used.string(),
       std::string(OUT_HAS_FILES_TEXT)},
      {"a folder out inside the export",
       Job::Prep,
       exp,
       (exp / "out").string(),
       std::string(OUT_INSIDE_IN_TEXT)},
      // An orthomosaic or a merge may write beside files already there.
      {"a folder out with files on Ortho", Job::Ortho, model, used.string(), std::nullopt},
      {"a folder out with files on Combine", Job::Combine, model, used.string(), std::nullopt},
      {"a folder out inside the Model folder",
       Job::Combine,
       model,
       (model / "merged").string(),
       std::string(OUT_INSIDE_IN_TEXT)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    App app = app_in(folder);
    app.job = c.job;
    // `fields` is a local object, but the assignments through it have to land in `app.settings`,
    // which is where the check and Start read the folders.
    FolderFields fields = folder_fields(app.settings, c.job);
    fields.folder_in = c.in.string();
    fields.folder_out = c.out;
    // Marks the folder out as chosen by hand, so that it is kept as the row gives it.
    fields.out_is_default = false;
    app.settings.prep.use_raw = c.raw_ticked_unnamed;
    app.settings.prep.raw_dir.clear();
    // While the check is still to come, Start waits for it.
    frame_tick(app);
    // The same text is expected in each row, including those that end up refused: no verdict is
    // shown before the check is in.
    EXPECT_EQ(start_blocking_reason(app), "Looking at that folder...");
    settle_folder_checks(app);
    EXPECT_EQ(start_blocking_reason(app), c.reason);
  }
}

// A folder out chosen by hand that holds another export's package stays where the user put it,
// names that export under it, and Make the package does not replace it, pressed or not, until
// the user ticks that it may; the tick holds for those very folders only.
TEST(StartBar, AnotherExportsPackageIsReplacedOnlyOnTheUsersWord) {
  TestFolder folder("kestry-start-bar");
  folder.write("A/AUTOSOLVE/Camera1/" + SITE_TABLE_NAME, station_table("0001"));
  const auto a = folder / "A" / "AUTOSOLVE";
  write_package_of_export(folder, "A/package", a);
  const std::string package = (folder / "A" / "package").string();
  // B and C each get a photo and a cloud, so they are usable exports and only the package in the
  // folder out can hold Start back.
  for (const char* site : {"B", "C"}) {
    folder.write(std::string(site) + "/AUTOSOLVE/Camera1/a.jpg", "x");
    folder.write(std::string(site) + "/AUTOSOLVE/Scanner1/cloud.las", "x");
  }
  const std::string b = (folder / "B" / "AUTOSOLVE").string();
  const std::string c = (folder / "C" / "AUTOSOLVE").string();
  App app = app_in(folder);
  app.job = Job::Prep;
  app.settings.prep = valid_form();
  app.settings.prep.out_dir = package;
  app.settings.prep.out_is_default = false;
  // The folder out is set before the folder in, and as chosen by hand. Choosing B must then leave
  // it alone, which the next line checks.
  set_input_folder(app, Job::Prep, b);
  EXPECT_EQ(app.settings.prep.out_dir, package);
  // The judgement on the package and the folder checks are both finished before the verdict is
  // read; until then Start would only report that it is looking.
  settle_export_judgement(app);
  settle_folder_checks(app);
  const std::string named = other_export_package_text(a, true, b);
  EXPECT_NE(named.find(a.string()), std::string::npos) << named;
  EXPECT_EQ(app.out_verdict, named);
  EXPECT_EQ(app.out_verdict_slot, 2);
  EXPECT_EQ(app.out_other_export, a);
  EXPECT_EQ(start_blocking_reason(app), named);
  // The full text already stands under the folder out, so Start shows a short pointer to it.
  EXPECT_EQ(start_reason_shown(app, named), REASON_UNDER_FOLDER_OUT);
  // A press all the same starts nothing and writes nothing.
  const std::string manifest_before = file_text(folder / "A" / "package" / "kestry-manifest.json");
  start_prep_run(app, false);
  EXPECT_FALSE(app.run.has_value());
  EXPECT_EQ(app.status, named);
  // The manifest is compared as a whole with the copy read before the press, so even a partial
  // rewrite would show.
  EXPECT_EQ(file_text(folder / "A" / "package" / "kestry-manifest.json"), manifest_before);
  EXPECT_FALSE(std::filesystem::exists(folder / "A" / "package" / "kestry-gui.log"));
  // Ticked for these folders, Start is free.
  app.replace_other_package_for = app.check_key;
  // The permission is stored as the key of the current folders, not as a plain yes, which ties it
  // to this pair.
  EXPECT_EQ(start_blocking_reason(app), std::nullopt);
  // Another folder in asks again; its own export's package asks nothing.
  set_input_folder(app, Job::Prep, c);
  EXPECT_EQ(app.settings.prep.out_dir, package);
  settle_export_judgement(app);
  settle_folder_checks(app);
  // With C as the folder in, the stored key no longer matches, and the package of A blocks Start
  // again.
  EXPECT_EQ(start_blocking_reason(app), named);
  app.settings.prep.export_dir = a.string();
  settle_folder_checks(app);
  // The folder in is now A itself, so the package in the folder out is its own and no other export
  // is named.
  EXPECT_FALSE(app.out_other_export.has_value());
  EXPECT_NE(app.out_verdict, named);
}

// A stopped process that holds the folder out: its long advice stands under the folder out, and
// under Start only a line that points to it.
TEST(StartBar, AReasonThatStandsUnderTheFolderOutIsNotShownTwice) {
  // A plain App is enough, since the texts are set by hand and no folder is looked at.
  App app;
  const std::string held =
      "A Kestry run (process 41) holds this folder, stopped part-way. Process 41 is stopped "
      "and will not end by itself: resume it with kill -CONT 41, or pick another folder.";
  app.out_verdict = held;
  app.out_refusal = held;
  // The reason passed in is the very text standing under the folder out, so the pointer replaces
  // it. The different reason below comes back unchanged.
  EXPECT_EQ(start_reason_shown(app, held), REASON_UNDER_FOLDER_OUT);
  // A reason of the folder in stands where it is.
  const std::string other = "Pick the folder in first.";
  EXPECT_EQ(start_reason_shown(app, other), other);
}

// Moves a clock by hand through the moments after a run: its end, the first frame with the
// buttons, the next frame, and the end of the pause.
TEST(StartBar, PressesRightAfterARunEndedStartNothing) {
  TestFolder folder("kestry-start-bar");
  // Starts an hour after the clock's zero, so a time point still at its default lies well in the
  // past.
  auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  AppServices services{env_of({{"APPDATA", (folder / "appdata").string()}}), {}, {}};
  // Captured by reference, so adding to `now` moves the App's clock as well. `now` is declared
  // before `app` and therefore outlives it.
  services.now = [&now] { return now; };
  App app = make_app(std::move(services));
  app.job = Job::Prep;
  EXPECT_TRUE(start_buttons_take_presses(app));
  finish_run(app, {"done", 1.0, 0, RunOutcome::Pass});
  // Start and Check only take the place where Stop was: a press aimed at Stop lands there.
  EXPECT_FALSE(start_buttons_take_presses(app));
  // A busy machine: the frame that first draws them comes long after the end, and presses made
  // while Stop stood on screen reach the window then.
  now += std::chrono::seconds(10);
  // Ten seconds alone change nothing, because the buttons have not been drawn and the pause has
  // not begun.
  EXPECT_FALSE(start_buttons_take_presses(app));
  note_start_buttons_drawn(app);
  now += std::chrono::seconds(10);
  // One drawing is not enough either: the ten seconds after it do not count until the next frame
  // reports in.
  EXPECT_FALSE(start_buttons_take_presses(app));
  // The next frame begins once the first is on screen: the pause counts from there.
  note_start_buttons_drawn(app);
  EXPECT_FALSE(start_buttons_take_presses(app));
  // One millisecond short of the pause. The drawing reported here must not restart the count, or
  // the single millisecond added afterwards would not be enough.
  now += START_AFTER_RUN_PAUSE - std::chrono::milliseconds(1);
  note_start_buttons_drawn(app);
  EXPECT_FALSE(start_buttons_take_presses(app));
  now += std::chrono::milliseconds(1);
  // The limit is inclusive: presses are taken as soon as exactly the full pause has gone by.
  EXPECT_TRUE(start_buttons_take_presses(app));
  // The next run's end starts the count again.
  finish_run(app, {"done", 1.0, 0, RunOutcome::Pass});
  EXPECT_FALSE(start_buttons_take_presses(app));
  // The finish also asks the Log tab to open at its last lines, which came with it.
  EXPECT_TRUE(app.log_tab_to_end);
  reset_run_view(app, true, EngineKind::Prep);
  // A new run's view must not inherit the last run's request to jump to the end of the log.
  EXPECT_FALSE(app.log_tab_to_end);
}

TEST(PrepStart, NothingStartsWhileARunIsActive) {
  TestFolder folder("kestry-prep-start");
  App app = app_in(folder);
  // A blank export folder would normally be reported in the status line. That it stays empty shows
  // the active run is looked for before the form is.
  app.settings.prep.export_dir = "";
  // A default ActiveRun will do, because its mere presence has to stop the three starters.
  app.run = ActiveRun{};
  start_prep_run(app, false);
  start_combine_run(app);
  start_recheck(app);
  EXPECT_FALSE(app.status.has_value());
}

// The extra text is split at spaces and tabs, and runs of them produce no empty arguments. The
// folder fields are trimmed but never split, so "/o/mesh out" stays one argument.
TEST(CombineStart, TheArgumentListHasNoProgramName) {
  CombineForm form;
  form.in_dir = "  /m/Model ";
  form.out_dir = "/o/mesh out";
  form.extra = " --name  site\t--apply-origin ";
  EXPECT_EQ(combine_arguments(form),
            (std::vector<std::string>{"/m/Model", "--out", "/o/mesh out", "--name", "site", "--apply-origin"}));
}

// The refusals come from three places: blank folder fields, the merger's own argument parser, and
// the check that the folder out is not inside the Model folder.
TEST(CombineStart, RefusalsComeFromTheFormAndTheMergersParser) {
  TestFolder folder("kestry-combine-start");
  const auto model = folder.mkdir("Model/OBJ/Data");
  struct Case {
    std::string in;
    std::string out;
    std::string extra;
    std::string status;  // a prefix
  };
  // Asking for help with `-h` puts the usage text in the status line and starts nothing. In the
  // last row the folder in is Model/OBJ and the folder out is Model, its parent;
  // `combine_model_folder` turns the first into Model, so the two are the same folder and the
  // start is refused.
  const std::vector<Case> cases = {
      {" ", "/o", "", "Pick the folder in first: the Model folder, or the OBJ folder inside it."},
      {model.string(), "", "", "Pick an output folder (the folder out). Kestry creates it if it is not there yet."},
      {model.string(), (folder / "out").string(), "-h", std::string(objmerge::MERGE_USAGE)},
      {model.string(), (folder / "out").string(), "--bogus",
       "unknown argument \"--bogus\"\n\n" + std::string(objmerge::MERGE_USAGE)},
      {model.string(), (folder / "Model" / "merged").string(), "", std::string(OUT_INSIDE_IN_TEXT)},
      {(folder / "Model" / "OBJ").string(), (folder / "Model").string(), "", std::string(OUT_INSIDE_IN_TEXT)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in + " -> " + c.out + " " + c.extra);
    App app = app_in(folder);
    app.job = Job::Combine;
    app.settings.combine.in_dir = c.in;
    app.settings.combine.out_dir = c.out;
    app.settings.combine.extra = c.extra;
    start_combine_run(app);
    EXPECT_FALSE(app.run.has_value());
    ASSERT_TRUE(app.status.has_value());
    EXPECT_TRUE(app.status->starts_with(c.status)) << *app.status;
  }
  // Model/merged does not lie under the OBJ/Data that was named, only under the Model folder above
  // it, and must not have been created.
  EXPECT_FALSE(std::filesystem::exists(folder / "Model" / "merged"));
}

TEST(StartBar, BlockingReasons) {
  // Blank text is reported even though the check says usable, so the text is looked at before the
  // verdict.
  EXPECT_EQ(start_blocking_reason(Job::Prep, " \t", InputCheck::Usable),
            "Pick the folder in first: the export folder with Camera1, Camera2 and Scanner1 inside.");
  EXPECT_EQ(start_blocking_reason(Job::Ortho, "/m", InputCheck::Pending), "Looking at that folder...");
  // The path is trimmed before it goes into the message.
  EXPECT_EQ(start_blocking_reason(Job::Combine, " /m ", InputCheck::NotThere),
            "That folder is not there: /m. Was the drive or network share disconnected?");
  EXPECT_EQ(start_blocking_reason(Job::Combine, "/m", InputCheck::NothingInside),
            std::string(start_texts(Job::Combine).nothing_reason));
  EXPECT_FALSE(start_blocking_reason(Job::Prep, "/e", InputCheck::Usable).has_value());
}

// Feeds hand-made verdicts to the refusal, so every kind of answer can be tried without making the
// folders.
TEST(StartBar, TheFolderInRefusalsOfTheStarters) {
  using V = FolderVerdict;
  const V mesh{V::FoundHere{FolderKind::MeshFolder, {}}};
  const V photos{V::FoundHere{FolderKind::PhotoExport, {}}};
  const V tiles{V::FoundHere{FolderKind::MeshTiles, {}}};
  struct Case {
    Job job;
    V verdict;
    std::optional<std::string> refusal;
  };
  // A verdict of both kinds, or an export found one level down, is no obstacle for Prep. Tiles are
  // refused by Prep and accepted by Combine, so the outcome depends on job and verdict together.
  const std::vector<Case> cases = {
      {Job::Prep, V{V::NotThere{}}, "That folder is not there: /e. Was the drive or network share disconnected?"},
      {Job::Prep, V{V::Denied{}}, "The system would not let Kestry read /e. Check the folder's permissions - on a network share, that you are still signed in to it."},
      {Job::Prep, V{V::NothingInside{}}, std::string(start_texts(Job::Prep).nothing_reason)},
      {Job::Prep, mesh, "This looks like a mesh folder (metadata.xml and OBJ), not a photo export."},
      {Job::Prep, tiles, "This looks like a folder of mesh tiles (Data, under OBJ or OSGB), not a photo export."},
      {Job::Ortho, photos, "This looks like a photo export (Camera1, Camera2, Scanner1), not a mesh folder."},
      {Job::Prep, photos, std::nullopt},
      {Job::Prep, V{V::Both{}}, std::nullopt},
      {Job::Prep, V{V::FoundInside{"/e/AUTOSOLVE", FolderKind::PhotoExport, {}}}, std::nullopt},
      {Job::Combine, mesh, std::nullopt},  // Combine takes the Model folder
      {Job::Combine, tiles, std::nullopt},
  };
  for (const Case& c : cases) {
    // The index tells which alternative the verdict holds, which together with the job identifies
    // the failing row.
    SCOPED_TRACE(std::string(job_key(c.job)) + " " + std::to_string(c.verdict.value.index()));
    EXPECT_EQ(folder_in_refusal(c.job, " /e ", c.verdict), c.refusal);
  }
}

// Covers the two ways one folder can lie in another, by the components of the resolved paths and
// by links on disk, and then the climb from OBJ/Data to the Model folder.
TEST(StartChecks, InsideAndModelFolders) {
  // Names differ when their letters' case does: two folders on this file system.
  EXPECT_FALSE(output_inside_input("/data/Export", "/data/export/out"));
  EXPECT_TRUE(output_inside_input("/data/Export", "/data/Export/out"));
  EXPECT_TRUE(output_inside_input("/data/Export", "/data/Export"));
  // A trailing slash and a "." component make no difference once both paths are resolved.
  EXPECT_TRUE(output_inside_input("/data/Export/", "/data/Export/./a/"));
  // Whole components are compared: "/data/Export2" begins with the same letters as "/data/Export"
  // but is a neighbour, not a folder inside it.
  EXPECT_FALSE(output_inside_input("/data/Export", "/data/Export2"));
  // The relation runs one way only; a folder out above the folder in is allowed.
  EXPECT_FALSE(output_inside_input("/data/Export/a", "/data/Export"));
  // Goes up twice: Data is left because its parent is OBJ, and then OBJ is left for Model(1).
  EXPECT_EQ(combine_model_folder("/m/Model(1)/OBJ/Data"), "/m/Model(1)");
  EXPECT_EQ(combine_model_folder("/m/Model/obj"), "/m/Model");
  // Data is left only when OBJ stands directly above it, so this path comes back unchanged.
  EXPECT_EQ(combine_model_folder("/m/Model/Data"), "/m/Model/Data");
  EXPECT_EQ(combine_model_folder("/m/Model"), "/m/Model");

  TestFolder folder("kestry-start-checks");
  const auto real = folder.mkdir("real");
  std::filesystem::create_directory_symlink(real, folder / "link");
  // The folder out does not exist yet and is reached through a link. Resolving turns link/out into
  // real/out, which lies inside the folder in.
  EXPECT_TRUE(output_inside_input(folder / "real", folder / "link" / "out"));
  const auto job = folder.mkdir("x/Job");
  // Only x/Job exists. Going up from x/job/out meets x but never Job itself, so neither the names
  // nor the identity of the folders match.
  EXPECT_FALSE(output_inside_input(job, folder / "x" / "job" / "out"));
  // Neither of the two lower folders exists; the existing part of the path is enough to tell that
  // they would lie inside.
  EXPECT_TRUE(output_inside_input(job, job / "out" / "deeper"));
}

}  // namespace
}  // namespace kestry
