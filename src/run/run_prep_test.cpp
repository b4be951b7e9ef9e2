/*
 * Checks how a prep run begins, refuses and ends, and the texts a user reads when it does. The
 * tests that start a run hand run_prep a PrepOptions, a reporter and an empty environment, then
 * look at the returned error, at what the reporter received and, where files matter, at what is on
 * disk. None of those runs is meant to finish: each must end in a refusal or a cancellation. The
 * verdict and warning tests need no run and feed hand-built reports and guard verdicts straight to
 * prep_ending, recheck_result and trip_warning. Tests that need files build them in a scratch
 * folder and remove it at their end.
 */
#include "run/run_prep.h"

#include "base/platform.h"
#include "base/pool.h"
#include "base/test_support.h"
#include "run/recording_reporter.h"
#include "run/trip_package.h"
#include "verify/recheck.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// Times before the epoch clamp to it, so -5 prints the same as 0. 951782400 is 11016 whole days:
// 10957 up to 2000-01-01, then 59 more to 29 February, a leap day in a century year. The last
// value is one second short of a whole day, so rounding up would show the next date.
TEST(RunPrep, UtcStamp) {
  EXPECT_EQ(format_utc_stamp(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_utc_stamp(-5), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_utc_stamp(951782400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(format_utc_stamp(1796860799), "2026-12-09T23:59:59Z");
}

TEST(RunPrep, StopBeforeTheRunReadsNothing) {
  testing::RecordingReporter reporter;
  // Set before the call, so the first stop check already answers yes. The export named below is
  // not there, and the error is still the cancellation: the stop is honoured before the export is
  // opened.
  reporter.stop = true;
  PrepOptions options;
  options.export_dir = "no-such-export";
  options.out_dir = "no-such-out";
  auto result = run_prep(options, "kestry prep", reporter, testing::empty_environment());
  ASSERT_FALSE(result);
  // The last line says what the folder out holds and the way on, the first stop as any other.
  EXPECT_EQ(format_tool_error(result.error()),
            "cancelled by the operator before the run could read the export. It wrote nothing "
            "into no-such-out, and there is no package there. Run the same kestry prep again "
            "into no-such-out when you are ready.");
  // The same fact as the sentence in the text, but as a value callers can branch on without
  // parsing words.
  EXPECT_EQ(result.error().folder_left, FolderLeft::Nothing);
  EXPECT_TRUE(reporter.started_stages().empty());
  EXPECT_FALSE(fs::exists("no-such-out"));
}

TEST(RunPrep, RefusalsBeforeAnythingIsCreated) {
  const fs::path root = testing::process_scratch_folder("run_prep_refusals");
  fs::create_directories(root / "export");
  // A second name for the export. A check that compared the spelling of the paths alone would let
  // --out through it into the export.
  fs::create_symlink(root / "export", root / "alias");
  fs::create_directories(root / "package");
  std::ofstream(root / "package" / "kestry-manifest.json") << "{}\n";
  std::ofstream(root / "a-file") << "not a folder\n";
  fs::create_directories(root / "user" / "images");
  std::ofstream(root / "user" / "images" / "notes.txt") << "the user's own\n";
  fs::create_directories(root / "holder");
  fs::create_directory_symlink(root / "holder", root / "holder-alias");
  struct Row {
    const char* name;
    fs::path out;
    bool dry_run;
    std::string contains;
    // Rows that leave this out get root/export. The holder rows name exports that are never
    // created, so their refusal must come from the paths alone.
    fs::path exp = {};  // the export folder when not root/export
  };
  // The text for an export lying in a folder that a run itself writes into. It spells --out as the
  // user typed it, link included, but the export by its real place under holder: for holder-alias
  // the two differ.
  const auto holds_export = [&](const fs::path& out, const std::string& folder) {
    return "refused: --out " + out.string() + " holds the export " +
           (root / "holder" / folder / "export").string() + " in its folder " + folder +
           "/, which a run writes into: Kestry never writes inside the export it reads. Choose "
           "an output folder that does not hold the export, or move the export out of " +
           (out / folder).string();
  };
  // Each row gives one --out and a piece of the refusal it must bring. Short pieces pin only the
  // reason; the long ones pin the wording with the paths filled in. Dry runs are mixed in because
  // they write into --out too and must meet the same refusals, plus one of their own: over a
  // finished package.
  const std::vector<Row> rows = {
      {"the export itself", root / "export", false, "is the export folder or lies inside it"},
      {"inside, not there yet", root / "export" / "pkg" / "deeper", false, "lies inside it"},
      {"inside through a link", root / "alias" / "pkg", true, "lies inside it"},
      {"through .. after a link", root / "alias" / ".." / "export" / "x", false, "inside it"},
      {"not UTF-8",
       root / "out\xff",
       false,
       "--out \"" + (root / "out\uFFFD").string() + "\": the output folder's full path \"" +
           (root / "out\uFFFD").string() +
           "\" is not valid UTF-8, and the package names it in its manifest, README and "
           "scripts, which are UTF-8 text. Choose an output folder whose full path is valid "
           "UTF-8"},
      {"a dry run over a package",
       root / "package",
       true,
       "refused: --out " + (root / "package").string() +
           " already holds kestry-manifest.json, and --dry-run writes its own manifest there, "
           "replacing the finished package's. Pick an empty or new folder for the dry run's "
           "--out"},
      {"a file",
       root / "a-file",
       false,
       "refused: --out " + (root / "a-file").string() +
           " is a file, not a folder: a package is a folder of files. Choose a folder for --out, "
           "or a name that is not taken yet"},
      {"below a file",
       root / "a-file" / "package",
       true,
       "refused: --out " + (root / "a-file" / "package").string() + " lies below " +
           (root / "a-file").string() +
           ", which is a file, not a folder, so the output folder cannot be made there. Choose "
           "an output folder whose path leads through folders"},
      {"the export in surface/",
       root / "holder",
       false,
       holds_export(root / "holder", "surface"),
       root / "holder" / "surface" / "export"},
      {"the export in verify/, a dry run",
       root / "holder",
       true,
       holds_export(root / "holder", "verify"),
       root / "holder" / "verify" / "export"},
      {"the export in masks/",
       root / "holder",
       false,
       holds_export(root / "holder", "masks"),
       root / "holder" / "masks" / "export"},
      {"the export in packages/, through a link",
       root / "holder-alias",
       false,
       holds_export(root / "holder-alias", "packages"),
       root / "holder" / "packages" / "export"},
      {"the export in images/",
       root / "holder",
       false,
       holds_export(root / "holder", "images"),
       root / "holder" / "images" / "export"},
      {"the export in a folder of its own in --out",
       root / "holder",
       false,
       "refused: --out " + (root / "holder").string() + " holds the export " +
           (root / "holder" / "job1" / "export").string() +
           ": a package is written beside the export it is made from, never around it, so that "
           "deleting, moving or handing over the package leaves the export as it is. Choose an "
           "output folder that does not hold the export, or move the export out of " +
           (root / "holder").string(),
       root / "holder" / "job1" / "export"},
      {"the user's own files in images/",
       root / "user",
       false,
       "refused: --out " + (root / "user").string() +
           " holds a file where a run writes its package that is not shown to be an earlier "
           "Kestry run's own: images/notes.txt (no kestry-manifest.json in the folder says "
           "which run wrote it)."},
      {"the user's own files in images/, a dry run",
       root / "user",
       true,
       "images/notes.txt (no kestry-manifest.json in the folder says which run wrote it)."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PrepOptions options;
    options.export_dir = row.exp.empty() ? root / "export" : row.exp;
    options.out_dir = row.out;
    options.dry_run = row.dry_run;
    testing::RecordingReporter reporter;
    auto result = run_prep(options, "kestry prep", reporter, testing::empty_environment());
    ASSERT_FALSE(result);
    // A substring search, so a row may give the start, the middle or the end of the message. The
    // full text is printed when it does not match.
    EXPECT_NE(format_tool_error(result.error()).find(row.contains), std::string::npos)
        << format_tool_error(result.error());
    // No event at all may have been reported: the refusal has to come before the first stage
    // starts.
    EXPECT_TRUE(reporter.events.empty());
  }
  EXPECT_FALSE(fs::exists(root / "export" / "pkg"));
  EXPECT_FALSE(fs::exists(root / "export" / "x"));
  // Still empty after the rows that used it, so no refused run left an output folder or a lock
  // file behind.
  EXPECT_TRUE(fs::is_empty(root / "holder"));
  // Two entries, images/ and notes.txt in it. Anything a refused run had left there would make it
  // three.
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(root / "user"), {}), 2);
  // A sibling whose name starts with the export's is outside it.
  PrepOptions options;
  // From here on check_run_paths is called by itself, so paths that pass can be tried without
  // starting a run.
  options.export_dir = root / "export";
  // As plain text "export2" begins with "export"; the comparison must go by whole path components.
  options.out_dir = root / "export2";
  EXPECT_TRUE(check_run_paths(options));
  // A full run may go again into the folder of its earlier package.
  options.out_dir = root / "package";
  EXPECT_TRUE(check_run_paths(options));
  // What images/ holds is looked at once --out is locked, with the other folders a run writes.
  options.out_dir = root / "user";
  options.export_dir = root / "export";
  options.dry_run = true;
  // run_prep refused this same folder in the last two rows, yet the path check accepts it. That
  // refusal therefore belongs to a later step, and moving it into this check would break the
  // expectation.
  EXPECT_TRUE(check_run_paths(options));
  fs::remove_all(root);
}

// A read-only export is refused in place before --out is made: a folder no user may write, or
// for root, whom no mode bit stops, a read-only mount of it in a mount namespace of its own.
TEST(RunPrep, InPlaceRefusesAReadOnlyExportBeforeAnythingIsWritten) {
  const fs::path root = testing::process_scratch_folder("run_prep_read_only");
  // Only this subfolder becomes read-only; the export folder above it stays writable. The refusal
  // must therefore look below the top folder, and it must come although Camera1 holds no photo.
  const fs::path camera = root / "export" / "Camera1";
  fs::create_directories(camera);
  PrepOptions options;
  options.export_dir = root / "export";
  options.out_dir = root / "out";
  options.images = ImagesMode::InPlace;
  // The refusal's text, or what went wrong instead.
  auto attempt = [&]() -> std::string {
    // Returns a string and makes no expectation itself, because it may run in a forked child,
    // whose test failures would not reach the parent. Each way of going wrong has its own prefix,
    // so the one comparison at the end shows which happened.
    testing::RecordingReporter reporter;
    auto result = run_prep(options, "kestry prep", reporter, testing::empty_environment());
    if (result) return "the run passed";
    if (!reporter.events.empty()) return "the run began: " + format_tool_error(result.error());
    if (fs::exists(options.out_dir)) return "--out was made: " + format_tool_error(result.error());
    return format_tool_error(result.error());
  };
  std::string text;
  // The system error the refusal has to quote: EACCES when mode bits forbid the write, EROFS when
  // the mount does. The expected text is built from it, so both branches share one comparison.
  int error = EACCES;
  if (::geteuid() != 0) {
    // Read and search stay allowed and only writing is taken away, so the export can still be
    // listed and the refusal can be about writing alone.
    fs::permissions(camera, fs::perms(0555));
    text = attempt();
    fs::permissions(camera, fs::perms(0755));
  } else {
    error = EROFS;
    // The child has its own copy of memory, so what attempt() returns there must travel back
    // through a pipe.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // The mounts are made in a child so that they live only in its namespace and go when it exits.
    // The parent keeps seeing an ordinary writable folder, which it can remove at the end.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      // The order matters. The new namespace comes first, then its mounts are made private so that
      // nothing spreads back to the parent's. The folder is bound onto itself to become a mount
      // point, and only then can it be remounted read-only, since a first bind ignores the
      // read-only flag. The chain stops at the first call that is not permitted.
      const bool mounted =
          ::unshare(CLONE_NEWNS) == 0 &&
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
          ::mount(camera.c_str(), camera.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
          ::mount(nullptr, camera.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
      const std::string said = mounted ? attempt() : std::string("no mount namespace");
      // The child leaves by _exit right after this, so it neither runs the remaining tests nor
      // flushes buffers copied from the parent.
      const ssize_t written = ::write(pipe_fds[1], said.data(), said.size());
      ::_exit(written == static_cast<ssize_t>(said.size()) ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    // Reading ends when no write end of the pipe is open, which is why the parent closed its own
    // first; otherwise the loop would wait forever. Draining before waitpid also keeps the child
    // from blocking on a full pipe.
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (text == "no mount namespace") GTEST_SKIP() << "no read-only mount can be made here";
  }
  EXPECT_EQ(text,
            "refused: --images in-place: the export " + options.export_dir.string() +
                " may not be written (" + camera.string() + ": " +
                os_error_text({error, std::system_category()}) +
                "), and tagging in place writes each photo's tagged version beside it in "
                "Camera1/ and renames it over the photo. Use --images copy, which writes tagged "
                "copies into --out and never writes into the export");
  fs::remove_all(root);
}

// Neither folder is set up here, yet the refusal names the thread count, so options are judged
// before paths. Zero is refused rather than read as "use the default"; leaving the option unset
// means that.
TEST(RunPrep, OptionChecksComeFirst) {
  testing::RecordingReporter reporter;
  PrepOptions options;
  options.export_dir = "e";
  options.out_dir = "o";
  options.threads = 0;
  auto result = run_prep(options, "kestry prep", reporter, testing::empty_environment());
  ASSERT_FALSE(result);
  EXPECT_EQ(format_tool_error(result.error()),
            "refused: --threads 0: pass a positive count, or omit the flag for one thread per "
            "core");
}

}  // namespace
}  // namespace kestry

namespace kestry {
namespace {

// Stops a run at its first stop check and looks, there, at the pool the run works in: its size,
// and the threads that take up a loop of short items in it.
class PoolProbe final : public PrepReporter {
 public:
  std::vector<PrepEvent> events;
  // Read once run_prep has returned.
  mutable std::size_t pool_threads = 0;
  // Mutable, like the count above, because stop_requested is const and the look happens inside it.
  mutable std::size_t threads_at_work = 0;

  void report(PrepEvent event) override { events.push_back(std::move(event)); }
  // Answers yes to every question, so the run is cancelled at its first check. call_once keeps the
  // look to a single time, and another thread asking meanwhile waits until it is done.
  [[nodiscard]] bool stop_requested() const override {
    // The thread that called run_prep asks too, while it passes the run's events on; the run's
    // own steps ask from another.
    if (std::this_thread::get_id() != caller_) std::call_once(looked_, [this] { look(); });
    return true;
  }

 private:
  void look() const {
    pool_threads = current_pool_threads();
    std::mutex mutex;
    std::set<std::thread::id> seen;
    // The sleep keeps one quick thread from taking all 256 items before the others wake. The lock
    // covers only the insert, so the sleeps can overlap; held across them it would make the loop
    // serial.
    parallel_map(256, [&](std::size_t) {
      {
        std::lock_guard lock(mutex);
        seen.insert(std::this_thread::get_id());
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
    // Read without the lock, as the loop has finished by now.
    threads_at_work = seen.size();
  }

  // Taken when the probe is built, so it must be built on the same thread that calls run_prep.
  const std::thread::id caller_ = std::this_thread::get_id();
  mutable std::once_flag looked_;
};

// The window runs every job in one process: a re-check first (its loops build the process-wide
// pool at its default size), then runs with Cores set, and runs without. Each run given a count
// works in a pool of that count, whatever ran before it; a run given none works in the
// process-wide pool. No run warns of a pool built earlier.
TEST(RunPrep, EachRunWorksInAPoolOfTheCountItAsksFor) {
  // As a re-check's loops do: the process-wide pool, at its default size.
  parallel_map(64, [](std::size_t) {});
  const std::size_t process_threads = process_pool().threads();
  struct Case {
    std::optional<std::uint64_t> threads;
    std::size_t pool_threads;
  };
  // The order is part of the test. The run without a count sits between runs with one, so a
  // leftover pool of 2 would show there. One more than the core count shows that a request is not
  // cut down to the cores, and the closing 1 shows that a larger pool before it does not linger.
  const Case cases[] = {
      {1, 1},
      {2, 2},
      {std::nullopt, process_threads},
      {3, 3},
      {cpu_count() + 1, cpu_count() + 1},
      {1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threads ? fmt::format("--threads {}", *c.threads) : "no thread count");
    PoolProbe probe;
    PrepOptions options;
    options.export_dir = "no-such-export";
    options.out_dir = "no-such-out";
    options.threads = c.threads;
    auto result = run_prep(options, "kestry prep", probe, testing::empty_environment());
    ASSERT_FALSE(result);
    // Only a cancellation shows that the run got as far as a stop check; after another error the
    // probe's counts could still be zero.
    EXPECT_TRUE(std::holds_alternative<ToolError::Cancelled>(result.error().value))
        << format_tool_error(result.error());
    EXPECT_EQ(probe.pool_threads, c.pool_threads);
    EXPECT_GE(probe.threads_at_work, 1u);
    // A bound, not an equality: the scheduler may leave a pool thread without an item. The exact
    // size is checked through pool_threads.
    EXPECT_LE(probe.threads_at_work, c.pool_threads);
    // A warning would arrive as a Line event, so any such event fails the case and its text is
    // shown.
    for (const PrepEvent& event : probe.events) {
      if (const auto* l = std::get_if<prep_event::Line>(&event)) ADD_FAILURE() << l->text;
    }
  }
  EXPECT_EQ(process_pool().threads(), process_threads);
}

}  // namespace
}  // namespace kestry

namespace kestry {
namespace {

// A run ends with the verdict the re-check of its untouched package gives: a failed check
// before a tripped guard, so that exit 2 means the guard alone.
TEST(RunPrep, EndsAsTheReCheckOfItsPackageEnds) {
  GuardVerdict trip;
  trip.id = Guard::G7AttitudeLock;
  trip.status = GuardStatus::Trip;
  trip.message = "the photos do not lock";
  // A copy with another id, used as a trip found in the export but absent from the report.
  GuardVerdict null_island = trip;
  null_island.id = Guard::G1NullIsland;
  // Builds a report from three switches. With failed and tripped both set it holds two failures
  // and one guard; with tripped alone, one failure that merely restates the guard. prep_ending
  // must tell these apart, so a non-empty failure list is not enough to call the run failed.
  const auto report = [&](bool failed, bool tripped, bool checked) {
    VerifyReport r;
    if (failed) r.failures.push_back("frames.csv: a row differs");
    if (tripped) {
      r.guards = {trip};
      // As the verification adds it: the trip restated among the failures.
      r.failures.push_back(trip_failure_text(trip));
    }
    // Any count above zero serves here; zero stands for a re-check that read no record, which
    // fails a full run but not a dry one.
    r.records_checked = checked ? 4 : 0;
    return r;
  };
  enum class End { Ok, Failed, Tripped };
  struct Case {
    const char* what;
    VerifyReport report;
    std::vector<GuardVerdict> export_guards;
    bool dry_run;
    End end;
  };
  const Case cases[] = {
      {"a failed check and a tripped guard", report(true, true, true), {}, false, End::Failed},
      {"a tripped guard alone", report(false, true, true), {}, false, End::Tripped},
      {"a failed check alone", report(true, false, true), {}, false, End::Failed},
      {"nothing re-read", report(false, false, false), {}, false, End::Failed},
      {"a dry run re-reads nothing by design", report(false, false, false), {}, true, End::Ok},
      {"a dry run with a trip", report(false, true, false), {}, true, End::Tripped},
      {"an export's trip the report does not hold",
       report(false, false, true),
       {null_island},
       false,
       End::Tripped},
      {"a pass", report(false, false, true), {}, false, End::Ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result<void> ended = prep_ending(c.report, c.export_guards, c.dry_run);
    // Every error other than a guard trip lands in Failed, so the check further down makes sure it
    // really is VerificationFailed.
    const End end = ended ? End::Ok
                    : std::holds_alternative<ToolError::GuardTrip>(ended.error().value)
                        ? End::Tripped
                        : End::Failed;
    EXPECT_EQ(end, c.end) << (ended ? std::string("ok") : format_tool_error(ended.error()));
    if (!ended) {
      EXPECT_TRUE(std::holds_alternative<ToolError::GuardTrip>(ended.error().value) ||
                  std::holds_alternative<ToolError::VerificationFailed>(ended.error().value));
    }
    // Where the re-check of the same package ends otherwise than PASS, the run ends the same.
    if (!c.dry_run && c.export_guards.empty()) {
      // recheck_result sees the report alone. Rows with export guards or a dry run are left out
      // because their ending depends on more than that, which leaves five rows to compare, down to
      // the error text.
      const Result<void> rechecked = recheck_result(c.report);
      EXPECT_EQ(ended.has_value(), rechecked.has_value());
      if (!ended && !rechecked) {
        EXPECT_EQ(format_tool_error(ended.error()), format_tool_error(rechecked.error()));
      }
    }
  }
}

// Value and threshold are each printed with one decimal, and each falls back to n/a by itself when
// it is not finite: NaN as the value in one row, infinity as the threshold in another. The guard's
// own message closes the text.
TEST(TripPackage, WarningTextNamesValuesOrNa) {
  struct Row {
    double value;
    double threshold;
    std::string expected_middle;
  };
  const std::vector<Row> rows = {
      {2280666.5, 2000.0, "at 2280666.5 ppm against a threshold of 2000.0 ppm."},
      {std::nan(""), 2000.0, "at n/a ppm against a threshold of 2000.0 ppm."},
      {12.0,
       std::numeric_limits<double>::infinity(),
       "at 12.0 ppm against a threshold of n/a ppm."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected_middle);
    GuardVerdict v{Guard::G3GridGeodesicPpm,
                   GuardStatus::Trip,
                   row.value,
                   row.threshold,
                   "ppm",
                   "the message"};
    EXPECT_EQ(trip_warning(v),
              "G3 (grid-vs-geodesic ppm) TRIPPED " + row.expected_middle +
                  " A TRIP stops the write: this package holds the manifest and the report only "
                  "- no imagery, no sidecar, no mask and no surface were written. the message");
  }
}

}  // namespace
}  // namespace kestry
