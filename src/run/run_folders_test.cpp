#include "run/run_folders.h"

#include "base/fault_test_support.h"
#include "base/test_support.h"
#include "manifest/manifest_json.h"
#include "manifest/manifest_sample_test_util.h"
#include "run/recording_reporter.h"
#include "run/run_prep.h"
#include "verify/recheck.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;
using testing::LockingProcess;
using testing::RecordingReporter;
using testing::TestFolder;

std::set<std::string> entries_below(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    out.insert(entry.path().lexically_relative(folder).string());
  }
  return out;
}

Result<PrepOutcome> run(const PrepOptions& options, RecordingReporter& reporter) {
  return run_prep(options, "kestry prep", reporter, testing::empty_environment());
}

TEST(RunFolders, ASecondRunIntoAFolderARunHoldsIsRefusedAtOnce) {
  TestFolder dir;
  const fs::path out = dir.mkdir("package");
  dir.write("package/notes.txt", "the user's\n");
  PrepOptions options;
  options.export_dir = dir / "export";
  options.out_dir = out;

  LockingProcess other(out);
  RecordingReporter reporter;
  auto refused = run(options, reporter);
  ASSERT_FALSE(refused);
  EXPECT_EQ(format_tool_error(refused.error()),
            fmt::format("refused: --out {} is being written by another Kestry run (process {}) "
                        "right now, and two runs into one folder would leave one package made of "
                        "both. Wait for that run to end, or choose another output folder",
                        out.string(),
                        other.pid()));
  EXPECT_TRUE(reporter.events.empty());
  EXPECT_EQ(entries_below(out), (std::set<std::string>{"notes.txt"}));

  // A run killed while it held the folder holds it no more: the next run goes on to read its
  // export (which is not there).
  other.kill();
  RecordingReporter after;
  auto next = run(options, after);
  ASSERT_FALSE(next);
  EXPECT_EQ(after.started_stages(), (std::vector<int>{0}));
  EXPECT_EQ(format_tool_error(next.error()).find("is being written"), std::string::npos);
}

TEST(RunFolders, AReCheckOfAFolderARunHoldsSaysSo) {
  TestFolder dir;
  Manifest manifest = sample_manifest();
  manifest.export_.absolute_path = dir / "moved-away";
  auto json = write_manifest_json(manifest);
  ASSERT_TRUE(json);
  dir.write("pkg/kestry-manifest.json", *json);
  dir.write("pkg/frames.csv", "name,camera,x,y,z\nC1_0001.jpg,C1,1.5,2.5,3.5\n");
  const fs::path pkg = dir / "pkg";
  {
    LockingProcess writing(pkg);
    const std::string expected = fmt::format(
        "refused: {} is being written by a Kestry run (process {}) right now, so it is not a "
        "finished package yet. Check it again once that run has ended",
        pkg.string(),
        writing.pid());
    for (const fs::path& given : {pkg, pkg / MANIFEST_FILE_NAME}) {
      SCOPED_TRACE(given.string());
      auto checked = verify_existing_package(given);
      ASSERT_FALSE(checked);
      EXPECT_EQ(format_tool_error(checked.error()), expected);
    }
  }
  // Once the run has ended the package is checked (and this one fails on its own merits).
  auto checked = verify_existing_package(pkg);
  ASSERT_TRUE(checked) << format_tool_error(checked.error());
}

// The refusals name the holder as it is: a process that is not Kestry (flock(1)) is no
// "Kestry run", and a run stopped with Ctrl-Z will never end by itself.
TEST(RunFolders, TheRefusalsNameTheHolderAsItIs) {
  TestFolder dir;
  const fs::path out = dir.mkdir("package");
  PrepOptions options;
  options.export_dir = dir / "export";
  options.out_dir = out;
  const auto prep_refusal = [&] {
    RecordingReporter reporter;
    auto refused = run(options, reporter);
    return refused ? std::string("ran") : format_tool_error(refused.error());
  };
  const auto verify_refusal = [&] {
    auto checked = verify_existing_package(out);
    return checked ? std::string("checked") : format_tool_error(checked.error());
  };
  {
    LockingProcess other(out, "flock");
    const std::int64_t pid = other.pid();
    EXPECT_EQ(prep_refusal(),
              fmt::format("refused: --out {} is locked: a process ({}) holds a lock on it, and it "
                          "is not a Kestry run; a run writes only into a folder that no other "
                          "process holds. Wait for that process to let go of it, or choose "
                          "another output folder",
                          out.string(),
                          pid));
    EXPECT_EQ(verify_refusal(),
              fmt::format("refused: {} is not checked now: a process ({}) holds a lock on it, so "
                          "what it holds may be changing. Check it again once that process has "
                          "let go of it",
                          out.string(),
                          pid));
  }
  LockingProcess stopped(out);
  stopped.stop();
  const std::int64_t pid = stopped.pid();
  EXPECT_EQ(prep_refusal(),
            fmt::format("refused: --out {0} is being written by another Kestry run (process {1}) "
                        "right now, and two runs into one folder would leave one package made of "
                        "both. Process {1} is stopped and will not end by itself, nor on kill "
                        "{1} alone, which a stopped Kestry run takes only once it goes on: resume "
                        "it with kill -CONT {1}; or end it with kill -CONT {1} followed by kill "
                        "{1}, which stops it at the end of its current step, or at once with kill "
                        "-KILL {1}, or choose another output folder",
                        out.string(),
                        pid));
  EXPECT_EQ(verify_refusal(),
            fmt::format("refused: {0} is being written by a Kestry run (process {1}), stopped "
                        "part-way, so it is not a finished package yet. Process {1} is stopped "
                        "and will not "
                        "end by itself, nor on kill {1} alone, which a stopped Kestry run takes "
                        "only once it goes on: resume it with kill -CONT {1}; or end it with kill "
                        "-CONT {1} followed by kill {1}, which stops it at the end of its current "
                        "step, or at once with kill -KILL {1}",
                        out.string(),
                        pid));
}

TEST(RunFolders, AnInPlaceRunHoldsTheExportToo) {
  TestFolder dir;
  const fs::path exp = dir.mkdir("export");
  PrepOptions options;
  options.export_dir = exp;
  options.out_dir = dir / "new" / "package";
  options.images = ImagesMode::InPlace;

  LockingProcess tagging(exp);
  RecordingReporter reporter;
  auto refused = run(options, reporter);
  ASSERT_FALSE(refused);
  EXPECT_EQ(format_tool_error(refused.error()),
            fmt::format("refused: --images in-place: the export {} is being tagged in place by "
                        "another Kestry run (process {}) right now, and two runs rewriting the "
                        "same photos would break each other's writes. Wait for that run to end, "
                        "or use --images copy",
                        exp.string(),
                        tagging.pid()));
  EXPECT_TRUE(reporter.events.empty());
  // The folders made for the refused run are gone again.
  EXPECT_FALSE(fs::exists(dir / "new"));

  // A run that only reads the export is not kept out by it, and one that fails before it
  // writes anything leaves no folder it made.
  for (const ImagesMode mode : {ImagesMode::Copy, ImagesMode::Link, ImagesMode::None}) {
    SCOPED_TRACE(images_mode_name(mode));
    options.images = mode;
    RecordingReporter reading;
    auto read = run(options, reading);
    ASSERT_FALSE(read);
    EXPECT_EQ(reading.started_stages(), (std::vector<int>{0}));
    EXPECT_FALSE(fs::exists(dir / "new"));
  }
}

// While the run holds --out no other run writes there, so every temporary file of ours in the
// package is a killed run's, whatever process now has the number in its name: in a container
// every run is process 1, and on a busy machine the numbers come round again.
TEST(RunFolders, TheLockDecidesWhichTemporaryFilesAreADeadRunsNotTheirNumber) {
  TestFolder dir;
  const fs::path out = dir.mkdir("package");
  const std::int64_t ended = testing::ended_process_id();
  const auto temp = [](std::string_view name, std::int64_t pid) {
    return fmt::format(".{}.kestry-{}-3.tmp", name, pid);
  };
  // In the root and anywhere below the package's folders, of an ended process or of one whose
  // number runs again (this one's, and init's).
  const std::vector<std::string> dead = {
      temp("frames.csv", ended),
      "packages/odm/" + temp("geo.txt", ended),
      "packages/metashape/" + temp("cameras_C1.csv", ended),
      "masks/ground/" + temp("C1_000001.png", ended),
      "surface/" + temp("cloud.las", ended),
      "verify/" + temp("verify.json", ended),
      "images/" + temp("C1_000001.jpg", ended),
      temp("kestry-manifest.json", ::getpid()),
      "packages/odm/" + temp("geo.txt", 1),
  };
  // Names of another form, what is not a plain file, and a folder that is not the package's.
  const std::vector<std::string> kept = {
      "packages/" + temp("geo.txt", ended) + ".bak",
      "surface/cloud.las.kestry-" + std::to_string(ended) + "-3.tmp",
      "mine/" + temp("notes.txt", ended),
  };
  for (const std::string& name : dead) dir.write("package/" + name, "part");
  for (const std::string& name : kept) dir.write("package/" + name, "kept");
  dir.mkdir("package/verify/" + temp("folder", ended));
  fs::create_symlink(out / "frames.csv", out / temp("link", ended));

  PrepOptions options;
  options.export_dir = dir / "export";
  options.out_dir = out;
  // A folder that could not be locked may be written by another machine's run right now:
  // nothing is removed on a guess.
  {
    HeldFolders unlocked;
    auto removed = remove_dead_temp_files(unlocked, out);
    ASSERT_TRUE(removed) << format_tool_error(removed.error());
    EXPECT_EQ(*removed, 0u);
    for (const std::string& name : dead) EXPECT_TRUE(fs::exists(out / name)) << name;
  }
  auto held = hold_run_folders(options);
  ASSERT_TRUE(held) << format_tool_error(held.error());
  ASSERT_TRUE(held->out.held());
  auto removed = remove_dead_temp_files(*held, out);
  ASSERT_TRUE(removed) << format_tool_error(removed.error());
  EXPECT_EQ(*removed, dead.size());
  for (const std::string& name : dead) EXPECT_FALSE(fs::exists(out / name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(out / name)) << name;
  EXPECT_TRUE(fs::is_directory(out / "verify" / temp("folder", ended)));
  EXPECT_TRUE(fs::is_symlink(out / temp("link", ended)));
  EXPECT_EQ(dead_temp_files_line(*removed, out),
            "  removed 9 temporary files that an interrupted run of Kestry had left in " +
                out.string() + " (hidden files named .<file>.kestry-<pid>-<n>.tmp)");
  EXPECT_EQ(dead_temp_files_line(1, out).substr(0, 27), "  removed 1 temporary file ");

  auto again = remove_dead_temp_files(*held, out);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
}

// A file system without locks (flock answers ENOLCK) cannot say whether another machine's run
// writes the folder: the run goes on, says so in one line, and removes nothing it finds.
TEST(RunFolders, AFolderThatCannotBeLockedIsSaidAndNothingIsRemovedOnAGuess) {
  TestFolder dir;
  const fs::path out = dir.mkdir("package");
  const fs::path exp = dir.mkdir("export");
  const std::string left = fmt::format(".frames.csv.kestry-{}-3.tmp", testing::ended_process_id());
  dir.write("package/" + left, "part");
  const LockFolder no_locks = [](const fs::path&) -> std::expected<FolderLock, std::error_code> {
    return std::unexpected(std::make_error_code(std::errc::no_lock_available));
  };
  PrepOptions options;
  options.export_dir = exp;
  options.out_dir = out;
  options.images = ImagesMode::InPlace;
  auto held = hold_run_folders(options, no_locks);
  ASSERT_TRUE(held) << format_tool_error(held.error());
  EXPECT_FALSE(held->out.held());
  EXPECT_FALSE(held->export_folder.held());
  EXPECT_EQ(held->warnings,
            (std::vector<std::string>{
                "--out " + out.string() +
                    " could not be locked: its file system offers no locks, so another machine's "
                    "run may be writing it, and this run removes no temporary file it finds there",
                "the export " + exp.string() +
                    " could not be locked: its file system offers no locks, so another machine's "
                    "in-place run may be tagging it, and this run removes no temporary file it "
                    "finds beside the photos"}));
  auto removed = remove_dead_temp_files(*held, out);
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 0u);
  EXPECT_TRUE(fs::exists(out / left));
}

}  // namespace
}  // namespace kestry

namespace kestry {
namespace {

namespace fs = std::filesystem;

// A folder out on a disk mounted read-only is refused saying so, whether it is there or still
// to be made: no permission given to anyone would let the run write there.
TEST(RunFolders, AFolderOutOnAReadOnlyDiskIsSaidToBeOnOne) {
  testing::TestFolder dir;
  const fs::path disk = dir / "disk";
  fs::create_directories(disk / "there");
  struct Case {
    std::string name;
    fs::path out;
    std::string what;
  };
  const Case cases[] = {
      {"a folder that is there", disk / "there", "may not be written"},
      {"a folder still to be made", disk / "new" / "package", "cannot be made"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrepOptions options;
    options.export_dir = dir / "export";
    options.out_dir = c.out;
    const auto said = testing::on_a_read_only_mount(disk, [&] {
      auto held = hold_run_folders(options);
      return held ? std::string("held") : format_tool_error(held.error());
    });
    if (!said) GTEST_SKIP() << "no read-only mount can be made here";
    EXPECT_EQ(*said,
              "refused: --out " + c.out.string() + " " + c.what +
                  ": Read-only file system (os error 30). The disk that holds it is mounted "
                  "read-only, so no user may write there. Mount it read-write, or choose an "
                  "output folder on a disk that may be written");
    EXPECT_EQ(said->find("permission"), std::string::npos) << *said;
  }
}

}  // namespace
}  // namespace kestry
