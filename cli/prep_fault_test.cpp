// `kestry prep` stopped at arbitrary points and run out of disk: the photos it tags in place
// and the manifest it replaces are never torn, a later run finishes the work, and a full disk
// is reported naming the file.

#include "base/fault_test_support.h"
#include "base/sha256.h"
#include "base/test_support.h"
#include "base/write_journal.h"
#include "manifest/manifest_json.h"
#include "project/generated_export.h"
#include "tag/exif_reader.h"
#include "tag/jpeg_segments.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using kestry::testing::Micros;
using kestry::testing::TestFolder;

// ".<photo>.kestry-<pid>-<n>.tmp", the tagger's own temporary name beside a photo.
bool temporary(const std::string& name) {
  return name.find(".kestry-") != std::string::npos && name.ends_with(".tmp");
}

bool is_photo(const std::string& name) { return name.ends_with(".jpg"); }

std::map<std::string, std::string> photos(const std::map<std::string, std::string>& files) {
  std::map<std::string, std::string> out;
  for (const auto& [name, bytes] : files) {
    if (is_photo(name)) out.emplace(name, bytes);
  }
  return out;
}

// Each run's own manifest, report and README differ from the recorded ones in their times, so
// a whole one is recognised by reading it: the manifest parses, the report page ends its
// document, the README ends with its last sentence.
bool whole_written(const std::string& name, const std::string& bytes) {
  if (name == "kestry-report.html") return bytes.ends_with("</body></html>\n");
  if (name == "README.txt") return bytes.ends_with("no corpus capture has any.\n");
  return name == "kestry-manifest.json" && kestry::read_manifest_json(bytes).has_value();
}

// Whether a re-check's words name the write journal as a file of the folder, as they name each
// file they find wrong ("<path>: ...").
bool names_the_journal(const std::string& verdict) {
  return verdict.find(".kestry-journal:") != std::string::npos;
}

// The shortest of three runs of `argv`, each after `reset`.
Micros shortest_run(const std::vector<std::string>& argv, const std::function<void()>& reset) {
  Micros shortest = Micros::max();
  for (int i = 0; i < 3; ++i) {
    reset();
    const auto [took, end] = kestry::testing::time_run(argv);
    EXPECT_EQ(end.exit_code, 0);
    shortest = std::min(shortest, took);
  }
  return shortest;
}

class PrepFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    exp = dir / "export";
    out = dir / "package";
    ASSERT_TRUE(kestry::testing::generate_export(
        exp, "--frames 24 --photo-size 256 --cloud-points 500 > /dev/null"));
    original = kestry::testing::snapshot(exp);
  }

  std::vector<std::string> in_place() const {
    return {KESTRY_BIN,
            "prep",
            exp.string(),
            "--out",
            out.string(),
            "--images",
            "in-place",
            "--masks",
            "none",
            "--for",
            "gis",
            "--threads",
            "2"};
  }

  void reset_export() {
    kestry::testing::restore(exp, original);
    std::error_code ec;
    fs::remove_all(out, ec);
  }

  TestFolder dir;
  fs::path exp;
  fs::path out;
  std::map<std::string, std::string> original;
};

TEST_F(PrepFaults, InPlaceTaggingKilledAnywhereLeavesEveryPhotoOldOrNew) {
  const Micros full_run = shortest_run(in_place(), [this] { reset_export(); });
  const auto tagged = kestry::testing::snapshot(exp);
  ASSERT_NE(photos(tagged), photos(original));
  int killed = 0;
  for (const Micros delay : kestry::testing::kill_points(full_run, 30, 36)) {
    SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " us");
    reset_export();
    killed += kestry::testing::run_killed_after(in_place(), delay).killed ? 1 : 0;
    const auto now = kestry::testing::snapshot(exp);
    const auto torn = kestry::testing::torn_files(now, original, tagged, temporary);
    EXPECT_TRUE(torn.empty()) << ::testing::PrintToString(torn);
  }
  EXPECT_GE(killed, 8) << "the kills came too late to test anything (a full run took "
                       << full_run.count() << " us)";

  // A run after a kill in the middle of the tagging finishes the work.
  reset_export();
  (void)kestry::testing::run_killed_after(in_place(), full_run * 3 / 4);
  std::error_code ec;
  fs::remove_all(out, ec);
  const auto [_, again] = kestry::testing::time_run(in_place());
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(photos(kestry::testing::snapshot(exp)), photos(tagged));
}

// A full run with few files to write: the sidecars, the surface and the package root.
std::vector<std::string> sidecars_only(const fs::path& exp, const fs::path& out) {
  return {KESTRY_BIN,
          "prep",
          exp.string(),
          "--out",
          out.string(),
          "--images",
          "none",
          "--masks",
          "none",
          "--threads",
          "2"};
}

TEST_F(PrepFaults, ManifestKilledAnywhereIsOldOrWhole) {
  // The manifest of an earlier dry run is what a full run into the same folder replaces (a dry
  // run refuses a folder that holds a manifest, so only a full run can replace one).
  const std::vector<std::string> earlier = {
      KESTRY_BIN, "prep", exp.string(), "--out", out.string(), "--dry-run", "--masks", "rim"};
  const std::vector<std::string> full = sidecars_only(exp, out);
  ASSERT_EQ(kestry::testing::time_run(earlier).second.exit_code, 0);
  const auto before = kestry::testing::snapshot(out);
  ASSERT_TRUE(before.contains("kestry-manifest.json"));
  const Micros full_run = shortest_run(full, [&] { kestry::testing::restore(out, before); });
  const auto after = kestry::testing::snapshot(out);
  ASSERT_NE(after.at("kestry-manifest.json"), before.at("kestry-manifest.json"));
  // A killed run leaves its temporary files and the journal of what it put in place.
  const auto any_temporary = [](const std::string& name) {
    return name.ends_with(".tmp") || name == ".kestry-journal";
  };
  int killed = 0;
  for (const Micros delay : kestry::testing::kill_points(full_run, 30, 36)) {
    SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " us");
    kestry::testing::restore(out, before);
    killed += kestry::testing::run_killed_after(full, delay).killed ? 1 : 0;
    const auto now = kestry::testing::snapshot(out);
    ASSERT_TRUE(now.contains("kestry-manifest.json"));
    // The earlier run's report page and README.txt go when the run first stores its record
    // marked unfinished: a folder that record speaks for holds no page that says more.
    auto earlier = before;
    for (const char* verdict_file : {"kestry-report.html", "README.txt"}) {
      if (!now.contains(verdict_file)) earlier.erase(verdict_file);
    }
    const auto torn =
        kestry::testing::torn_files(now, earlier, after, any_temporary, whole_written);
    EXPECT_TRUE(torn.empty()) << ::testing::PrintToString(torn);
  }
  EXPECT_GE(killed, 8) << "the kills came too late to test anything (a full run took "
                       << full_run.count() << " us)";
}

// The same command run again after a kill, and what it and `kestry verify` then say.
struct AgainAfterKill {
  int exit_code = -1;
  std::string said;  // the run's standard output
  int verify_code = -1;
  std::string verified;  // the re-check's standard output and error
};

AgainAfterKill run_again(const std::vector<std::string>& argv,
                         const fs::path& out,
                         const fs::path& scratch) {
  AgainAfterKill again;
  const fs::path said = scratch / "again.txt";
  again.exit_code =
      kestry::testing::time_run(argv, said, scratch / "again-err.txt").second.exit_code;
  again.said = kestry::testing::read_bytes(said);
  const fs::path verified = scratch / "verify.txt";
  again.verify_code =
      kestry::testing::time_run({KESTRY_BIN, "verify", out.string()}, verified, verified)
          .second.exit_code;
  again.verified = kestry::testing::read_bytes(verified);
  return again;
}

// A full run, killed outright at any moment (in the middle of the masks, the sidecars, the
// photos or the report as much as between them), into an empty folder and over the finished
// package of a run with other options: the same command then makes its package and passes, and
// the re-check of the folder passes too. What the killed run put in place after its last record
// is named in its journal, so the next run knows it for that run's.
TEST_F(PrepFaults, AFullRunKilledAnywhereWorksAgainWithTheSameCommand) {
  const std::vector<std::string> full = {KESTRY_BIN,
                                         "prep",
                                         exp.string(),
                                         "--out",
                                         out.string(),
                                         "--images",
                                         "copy",
                                         "--masks",
                                         "rim",
                                         "--threads",
                                         "2"};
  struct Case {
    std::string folder;
    std::vector<std::string> earlier;  // the run that made the folder; none for an empty one
    int kills;
  };
  const std::vector<Case> cases = {
      {"an empty folder", {}, 20},
      {"a finished package of other options",
       {KESTRY_BIN,
        "prep",
        exp.string(),
        "--out",
        out.string(),
        "--images",
        "link",
        "--masks",
        "static",
        "--for",
        "metashape,odm,gis",
        "--threads",
        "2"},
       12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    fs::remove_all(out);
    if (!c.earlier.empty()) {
      ASSERT_EQ(kestry::testing::time_run(c.earlier).second.exit_code, 0);
    }
    const auto before = kestry::testing::snapshot(out);
    const auto reset = [&] {
      fs::remove_all(out);
      if (!before.empty()) kestry::testing::restore(out, before);
    };
    const Micros full_run = shortest_run(full, reset);
    int killed = 0;
    int changed = 0;
    const auto kill_and_run_again = [&](Micros delay) {
      SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " us");
      reset();
      killed += kestry::testing::run_killed_after(full, delay).killed ? 1 : 0;
      changed += kestry::testing::snapshot(out) != before ? 1 : 0;
      const AgainAfterKill again = run_again(full, out, dir.path());
      EXPECT_EQ(again.exit_code, 0) << again.said;
      EXPECT_TRUE(again.said.starts_with("PASS: ")) << again.said;
      EXPECT_EQ(again.verify_code, 0) << again.verified;
      EXPECT_NE(again.verified.find("PASS"), std::string::npos) << again.verified;
      // A finished package keeps no journal: its manifest vouches for every file.
      EXPECT_FALSE(fs::exists(out / ".kestry-journal"));
    };
    for (const Micros delay : kestry::testing::kill_points(full_run, c.kills, 91)) {
      kill_and_run_again(delay);
    }
    // The runs need not take as long as the one timed above: the load of the machine comes and
    // goes. Where they went faster, the later kills came after the run had ended, and earlier
    // ones follow until enough met a running run; where they went slower, kills at the same
    // moments landed earlier in them, and later ones follow until enough came after the run had
    // written.
    Micros earlier = full_run;
    for (int more = 0; killed < c.kills / 2 && more < c.kills; ++more) {
      earlier = earlier * 2 / 3;
      kill_and_run_again(earlier);
    }
    Micros later = full_run;
    for (int more = 0; changed < c.kills / 3 && more < c.kills; ++more) {
      later += full_run / 2;
      kill_and_run_again(later);
    }
    EXPECT_GE(killed, c.kills / 2) << "the kills came too late to test anything (a full run took "
                                   << full_run.count() << " us)";
    EXPECT_GE(changed, c.kills / 3) << "too few kills came after the run had written something";
  }
}

TEST_F(PrepFaults, FullDiskDuringInPlaceTaggingNamesThePhotoAndKeepsThemAll) {
  const fs::path disk = dir / "disk";
  std::uint64_t used = 0;
  for (const auto& [name, bytes] : original) used += (bytes.size() / 4096 + 1) * 4096;
  // Room for the export and a few pages: the first tagged copy does not fit.
  const std::uint64_t room = used + 3 * 4096;
  std::vector<std::string> argv = in_place();
  argv[2] = (disk / "export").string();
  fs::create_directories(dir / "seed");
  fs::rename(exp, dir / "seed" / "export");
  const auto run = kestry::testing::run_on_small_disk(argv, disk, room, dir / "seed", dir.path());
  fs::rename(dir / "seed" / "export", exp);
  if (!run.mounted) GTEST_SKIP() << "no mount namespace for a small tmpfs (needs root)";
  EXPECT_EQ(run.exit_code, 1);
  // The final message names the photo whose tagged copy did not fit.
  EXPECT_TRUE(run.out.starts_with("FAILED: ")) << run.out;
  EXPECT_NE(run.out.find("No space left on device"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find((disk / "export" / "Camera").string()), std::string::npos) << run.out;
  std::map<std::string, std::string> now;
  for (const auto& [name, bytes] : run.after) {
    if (name.starts_with("export/")) now[name.substr(7)] = bytes;
  }
  // Nothing lost, no temporary file left in the export, and every photo is the camera's or a
  // whole tagged one: the same scan after its APPn run, with EXIF GPS that reads.
  EXPECT_EQ(now.size(), original.size());
  const kestry::testing::WholeFile whole_tagged = [this](const std::string& name,
                                                         const std::string& bytes) {
    const auto tagged = kestry::as_bytes(bytes);
    const auto camera = kestry::as_bytes(original.at(name));
    const auto exif = kestry::read_exif(tagged);
    const auto scan = kestry::appn_stripped_bytes(tagged);
    const auto camera_scan = kestry::appn_stripped_bytes(camera);
    return is_photo(name) && exif && exif->gps_position && scan && camera_scan &&
           *scan == *camera_scan;
  };
  const auto torn = kestry::testing::torn_files(
      now, original, {}, [](const std::string&) { return false; }, whole_tagged);
  EXPECT_TRUE(torn.empty()) << ::testing::PrintToString(torn);
}

TEST_F(PrepFaults, FullDiskDuringCopiedPhotosNamesThePhotoAndLeavesNoTemporaryFile) {
  // The copies go through the page cache and are forced to the disk after the last one; a disk
  // that fills on the way still stops the run at the photo that did not fit.
  const fs::path disk = dir / "disk";
  const auto pages = [](const std::string& bytes) { return (bytes.size() / 4096 + 1) * 4096; };
  std::uint64_t used = 0;
  for (const auto& [name, bytes] : original) used += pages(bytes);
  const fs::path whole = dir / "whole";
  ASSERT_EQ(kestry::testing::time_run({KESTRY_BIN, "prep", exp.string(), "--out", whole.string(),
                                       "--images", "copy", "--masks", "none"})
                .second.exit_code,
            0);
  std::uint64_t package = 0;
  std::uint64_t copies = 0;
  for (const auto& [name, bytes] : kestry::testing::snapshot(whole)) {
    (is_photo(name) ? copies : package) += pages(bytes);
  }
  fs::remove_all(whole);
  // Room for the export, the package's other files and half of the photos' copies.
  const std::uint64_t room = used + package + copies / 2;
  fs::create_directories(dir / "seed");
  fs::rename(exp, dir / "seed" / "export");
  const auto run = kestry::testing::run_on_small_disk({KESTRY_BIN,
                                                       "prep",
                                                       (disk / "export").string(),
                                                       "--out",
                                                       (disk / "package").string(),
                                                       "--images",
                                                       "copy",
                                                       "--masks",
                                                       "none",
                                                       "--threads",
                                                       "2"},
                                                      disk,
                                                      room,
                                                      dir / "seed",
                                                      dir.path());
  fs::rename(dir / "seed" / "export", exp);
  if (!run.mounted) GTEST_SKIP() << "no mount namespace for a small tmpfs (needs root)";
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.out.starts_with("FAILED: ")) << run.out;
  EXPECT_NE(run.out.find("No space left on device"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find((disk / "package" / "images").string()), std::string::npos) << run.out;
  std::size_t export_files = 0;
  for (const auto& [name, bytes] : run.after) {
    EXPECT_FALSE(temporary(name)) << name << " left behind";
    if (!name.starts_with("export/")) continue;
    ++export_files;
    EXPECT_TRUE(bytes == original.at(name.substr(7))) << name << " changed";
  }
  EXPECT_EQ(export_files, original.size());
}

// A second run over a finished package, with options that drop some of its files, killed at
// any moment. Several folders are sound after a kill, so each is judged by what it means to the
// re-check and to the next run, never held to one listing:
// - the earlier package, every file of it as it was (no earlier file goes before the run's own
//   record is stored), beside at most the run's journal and the temporary copy of the file it
//   was putting in place: the re-check passes it, naming only such a temporary file;
// - the run's own record, marked unfinished, with its journal: the re-check says the run
//   stopped before it finished;
// - the run's finished package, perhaps beside the journal it had not yet removed: the re-check
//   passes it.
// In each, no file under a final name is half-written, the re-check never takes the journal
// for a file of the package, and the same command run again makes its package, which passes.
TEST_F(PrepFaults, ASecondRunKilledAnywhereLeavesTheOldPackageOrItsOwnRecord) {
  const std::vector<std::string> first = {KESTRY_BIN,
                                          "prep",
                                          exp.string(),
                                          "--out",
                                          out.string(),
                                          "--for",
                                          "gis,odm,metashape",
                                          "--threads",
                                          "2"};
  const std::vector<std::string> second = {KESTRY_BIN,
                                           "prep",
                                           exp.string(),
                                           "--out",
                                           out.string(),
                                           "--images",
                                           "none",
                                           "--masks",
                                           "none",
                                           "--for",
                                           "gis",
                                           "--threads",
                                           "2"};
  ASSERT_EQ(kestry::testing::time_run(first).second.exit_code, 0);
  const auto before = kestry::testing::snapshot(out);
  ASSERT_FALSE(before.contains(".kestry-journal"));
  const Micros second_run = shortest_run(second, [&] { kestry::testing::restore(out, before); });
  const auto after = kestry::testing::snapshot(out);
  // The second run drops files of the first: its photos, masks and two targets.
  ASSERT_LT(after.size(), before.size());
  const fs::path said = dir / "verify.txt";
  const fs::path said_err = dir / "verify-err.txt";
  // What the folder a kill left is: the earlier package, this run's finished one or its record.
  enum class Left { Earlier, Finished, Record };
  const auto judge = [&]() -> Left {
    auto now = kestry::testing::snapshot(out);
    const bool temp_left =
        std::erase_if(now, [](const auto& file) { return temporary(file.first); }) > 0;
    // No file under a final name is half-written: each is the earlier run's, one this run
    // writes the same every time, or a whole record or page of this run's.
    std::vector<std::string> torn;
    for (const auto& [name, bytes] : now) {
      if (name == ".kestry-journal") continue;
      const bool earlier = before.contains(name) && before.at(name) == bytes;
      const bool its_own = after.contains(name) && after.at(name) == bytes;
      if (!earlier && !its_own && !whole_written(name, bytes)) torn.push_back(name);
    }
    EXPECT_TRUE(torn.empty()) << ::testing::PrintToString(torn);
    EXPECT_TRUE(now.contains("kestry-manifest.json"));
    if (!now.contains("kestry-manifest.json")) return Left::Earlier;
    auto manifest = kestry::read_manifest_json(now.at("kestry-manifest.json"));
    EXPECT_TRUE(manifest);
    if (!manifest) return Left::Earlier;
    const auto [_, checked] =
        kestry::testing::time_run({KESTRY_BIN, "verify", out.string()}, said, said_err);
    const std::string verdict =
        kestry::testing::read_bytes(said) + kestry::testing::read_bytes(said_err);
    // The journal is no file of the package: the re-check never names it as one. (The
    // temporary copy of a journal being put in place is a temporary file like any other.)
    EXPECT_FALSE(names_the_journal(verdict)) << verdict;
    // A temporary file left by the kill is named as one, with the way on, and only such a file
    // keeps a folder the re-check would pass from passing.
    const auto passed_or_named_the_temporary_file = [&] {
      if (temp_left) {
        EXPECT_NE(verdict.find("a temporary file left by a Kestry run"), std::string::npos)
            << verdict;
        std::istringstream lines(verdict);
        for (std::string line; std::getline(lines, line);) {
          if (!line.starts_with("  FAIL ")) continue;
          EXPECT_NE(line.find("a temporary file left by a Kestry run"), std::string::npos) << line;
        }
      } else {
        EXPECT_EQ(checked.exit_code, 0) << verdict;
        EXPECT_TRUE(verdict.starts_with("PASS")) << verdict;
      }
    };
    if (now.at("kestry-manifest.json") == before.at("kestry-manifest.json")) {
      // The run stored no record: the earlier package is there, whole, every file of it as it
      // was, and the run put nothing in place beside it but its journal, which names nothing
      // that finished manifest does not already vouch for.
      for (const auto& [name, bytes] : before) {
        EXPECT_TRUE(now.contains(name) && now.at(name) == bytes)
            << name << " of the earlier package went or changed before the run's record";
      }
      for (const auto& [name, bytes] : now) {
        EXPECT_TRUE(before.contains(name) || name == ".kestry-journal")
            << name << " was put in place before the run's record";
      }
      passed_or_named_the_temporary_file();
      return Left::Earlier;
    }
    if (manifest->run_finished == true) {
      // The run's own manifest is its last write: the folder is its package, whole.
      passed_or_named_the_temporary_file();
      return Left::Finished;
    }
    EXPECT_FALSE(manifest->journal_id.empty());
    EXPECT_NE(checked.exit_code, 0) << verdict;
    EXPECT_NE(verdict.find("the run that wrote this package stopped before it finished"),
              std::string::npos)
        << verdict;
    return Left::Record;
  };
  // Then the same command again: it takes the folder, whatever the kill left, makes its package
  // and removes its journal, and the re-check passes the package.
  const auto judge_and_run_again = [&]() -> Left {
    const Left left = judge();
    const AgainAfterKill again = run_again(second, out, dir.path());
    EXPECT_EQ(again.exit_code, 0) << again.said;
    EXPECT_TRUE(again.said.starts_with("PASS: ")) << again.said;
    EXPECT_EQ(again.verify_code, 0) << again.verified;
    EXPECT_TRUE(again.verified.starts_with("PASS")) << again.verified;
    EXPECT_FALSE(fs::exists(out / ".kestry-journal"));
    return left;
  };
  constexpr std::array<const char*, 3> LEFT_NAMES = {
      "the earlier package", "its package", "its record"};
  // Each kill's timing and what it left, said when the test fails.
  std::string timings = "a whole run took at least " + std::to_string(second_run.count()) + " us";
  int killed = 0;
  int records = 0;
  for (const Micros delay : kestry::testing::kill_points(second_run, 24, 70)) {
    SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " us");
    kestry::testing::restore(out, before);
    const bool kill = kestry::testing::run_killed_after(second, delay).killed;
    killed += kill ? 1 : 0;
    const Left left = judge_and_run_again();
    records += left == Left::Record ? 1 : 0;
    timings += "; " +
               (kill ? "killed after " + std::to_string(delay.count()) + " us"
                     : "ended before " + std::to_string(delay.count()) + " us") +
               ": " + LEFT_NAMES[static_cast<std::size_t>(left)];
  }
  // The kills above are spread over the fastest run's time, and a slower run may get none while
  // its record stands: one kill is aimed there. The run's record replaces the earlier manifest
  // (a new file renamed over it) first; the kill comes after a random share of what the fastest
  // run had left at that point, and at once where a slower run has used that up. A run that
  // wrote its finished manifest before it (its rest went quicker) is run again with half the
  // share, the fourth time with none.
  std::mt19937 random(std::random_device{}());
  double share = std::uniform_real_distribution<double>(0.0, 0.9)(random);
  for (int attempt = 0; attempt < 4; ++attempt, share = attempt < 3 ? share / 2 : 0.0) {
    SCOPED_TRACE("the aimed kill " + std::to_string(attempt + 1));
    kestry::testing::restore(out, before);
    struct stat earlier {};
    ASSERT_EQ(::stat((out / "kestry-manifest.json").c_str(), &earlier), 0);
    const auto record_there = [&] {
      struct stat now {};
      return ::stat((out / "kestry-manifest.json").c_str(), &now) == 0 &&
             now.st_ino != earlier.st_ino;
    };
    const auto aimed = kestry::testing::run_killed_once(second, record_there, [&](Micros at) {
      const Micros rest = std::max(Micros(0), second_run - at);
      return Micros(static_cast<std::int64_t>(static_cast<double>(rest.count()) * share));
    });
    killed += aimed.end.killed ? 1 : 0;
    const Left left = judge_and_run_again();
    records += left == Left::Record ? 1 : 0;
    timings += "; aimed kill " + std::to_string(attempt + 1) + ": the record was seen after " +
               std::to_string(aimed.at.count()) + " us, the kill " +
               (aimed.end.killed ? "came" : "was due") + " " + std::to_string(aimed.delay.count()) +
               " us later (share " + std::to_string(share) +
               "): " + LEFT_NAMES[static_cast<std::size_t>(left)];
    if (left == Left::Record) break;
  }
  EXPECT_GE(killed, 8) << "the kills came too late to test anything: " << timings;
  EXPECT_GE(records, 1) << "no kill came while the run's record stood: " << timings;

  // Kills at exact moments, which a kill timed from outside seldom meets: just before the run
  // puts a file in place, its temporary copy whole and its journal already naming it. First
  // those before the journal and the first two records, then before each file it puts in
  // place, in turn, until a run puts all in place and ends by itself.
  struct Aimed {
    std::string moment;
    std::string onto;  // the name the rename would put in place; any when empty
    int nth;
    Left left;  // what the folder is then
  };
  const std::vector<Aimed> moments = {
      {"before its journal is in place", ".kestry-journal", 1, Left::Earlier},
      {"its journal names its first record, before the record's rename",
       "kestry-manifest.json",
       1,
       Left::Earlier},
      {"its journal names its second record, before that record's rename",
       "kestry-manifest.json",
       2,
       Left::Record},
  };
  for (const Aimed& moment : moments) {
    SCOPED_TRACE("killed when " + moment.moment);
    kestry::testing::restore(out, before);
    const auto end = kestry::testing::run_killed_before_rename(
        second, KESTRY_KILL_BEFORE_RENAME, moment.onto, moment.nth);
    ASSERT_TRUE(end.killed) << "the run ended by itself (" << end.exit_code << ")";
    const auto journal = kestry::read_write_journal(out);
    ASSERT_TRUE(journal);
    // The journal names the file whose rename the kill came before, once it is in place itself.
    if (moment.onto != ".kestry-journal") {
      EXPECT_NE(std::find(journal->paths.begin(), journal->paths.end(), fs::path(moment.onto)),
                journal->paths.end());
    }
    EXPECT_EQ(judge_and_run_again(), moment.left);
  }
  int placements = 0;
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE("killed before the rename " + std::to_string(nth) + " of the run");
    ASSERT_LT(nth, 500) << "the run never ended by itself";
    kestry::testing::restore(out, before);
    const auto end =
        kestry::testing::run_killed_before_rename(second, KESTRY_KILL_BEFORE_RENAME, "", nth);
    judge_and_run_again();
    if (!end.killed) {
      EXPECT_EQ(end.exit_code, 0);
      break;
    }
    ++placements;
  }
  // The journal, the two records and the finished manifest at least.
  EXPECT_GE(placements, 4);
}

TEST_F(PrepFaults, FullDiskWritingTheManifestNamesItAndLeavesAWholeOne) {
  const fs::path seed = dir / "seed";
  const std::vector<std::string> earlier = {
      KESTRY_BIN, "prep", exp.string(), "--out", (seed / "package").string(), "--dry-run"};
  ASSERT_EQ(kestry::testing::time_run(earlier).second.exit_code, 0);
  // Without its check points, the earlier package holds no file that the full run does not
  // write again and would remove, freeing room before the manifest: the room below is then
  // what the new files take.
  ASSERT_TRUE(fs::remove(seed / "package" / "verify" / "las_check_points.csv"));
  const auto before = kestry::testing::snapshot(seed / "package");
  const std::string& old_manifest = before.at("kestry-manifest.json");
  const fs::path disk = dir / "disk";
  // A full run replaces the dry run's manifest; everything it writes first is new.
  const auto pages = [](const std::string& bytes) { return (bytes.size() + 4095) / 4096 * 4096; };
  const fs::path whole = dir / "whole";
  ASSERT_EQ(kestry::testing::time_run(sidecars_only(exp, whole)).second.exit_code, 0);
  std::uint64_t fresh = 0;
  for (const auto& [name, bytes] : kestry::testing::snapshot(whole)) {
    if (!before.contains(name)) fresh += pages(bytes);
  }
  fs::remove_all(whole);
  // Room for the earlier package, the new files and a third of another manifest.
  std::uint64_t used = 0;
  for (const auto& [name, bytes] : before) used += pages(bytes);
  const std::uint64_t room = used + fresh + old_manifest.size() / 3;
  const auto run = kestry::testing::run_on_small_disk(
      sidecars_only(exp, disk / "package"), disk, room, seed, dir.path());
  if (!run.mounted) GTEST_SKIP() << "no mount namespace for a small tmpfs (needs root)";
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.out.starts_with("FAILED: ")) << run.out;
  EXPECT_NE(run.out.find("No space left on device"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find((disk / "package" / "kestry-manifest.json").string()), std::string::npos)
      << run.out;
  // The earlier manifest, or the record this run keeps while it writes, marked unfinished.
  ASSERT_TRUE(run.after.contains("package/kestry-manifest.json"));
  const std::string& left = run.after.at("package/kestry-manifest.json");
  if (left != old_manifest) {
    auto record = kestry::read_manifest_json(left);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->run_finished, std::optional<bool>(false));
  }
  for (const auto& [name, bytes] : run.after) {
    EXPECT_FALSE(name.ends_with(".tmp")) << name << " left behind";
  }
}

// A second run of the same command over a verified package, on a disk with room for the small
// files but not for a second copy of the cloud: it rewrites surface/trajectory.txt, then fails on
// the cloud. Where what it rewrote holds the bytes the earlier manifest records, that manifest
// and its pages go back and the package verifies as before; where a rewritten file holds other
// bytes (the export's trajectory written out anew), the record of the unfinished run lists it,
// and the last line counts it among what was written.
TEST(PrepFullDisk, ASecondRunOutOfRoomForTheCloudLeavesTheVerifiedPackageVerifying) {
  TestFolder dir;
  const fs::path exp = dir / "export";
  ASSERT_TRUE(kestry::testing::generate_export(
      exp, "--frames 6 --photo-size 48 --cloud-points 40000 > /dev/null"));
  const fs::path disk = dir / "disk";
  const fs::path out = disk / "package";
  const std::vector<std::string> prep = {KESTRY_BIN,
                                         "prep",
                                         exp.string(),
                                         "--out",
                                         out.string(),
                                         "--images",
                                         "none",
                                         "--masks",
                                         "none",
                                         "--for",
                                         "gis",
                                         "--threads",
                                         "2"};
  const auto pages = [](const std::string& bytes) { return (bytes.size() + 4095) / 4096 * 4096; };
  const auto verify = [&](const fs::path& package) {
    const fs::path said = dir / "verify-stdout.txt";
    const auto [_, end] = kestry::testing::time_run({KESTRY_BIN, "verify", package.string()}, said);
    return std::make_pair(end.exit_code, kestry::testing::read_bytes(said));
  };
  struct Case {
    std::string name;
    bool trajectory_text_changed;  // the export's .PosL spells one height with another zero
  };
  for (const Case& c : {Case{"the same bytes again", false}, Case{"other bytes", true}}) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(disk, ec);
    fs::remove_all(dir / "seed", ec);
    // The verified package, made where the small disk is mounted later, then kept as its seed.
    ASSERT_EQ(kestry::testing::time_run(prep).second.exit_code, 0);
    ASSERT_EQ(verify(out).first, 0);
    fs::create_directories(dir / "seed");
    fs::rename(out, dir / "seed" / "package");
    const auto seed = kestry::testing::snapshot(dir / "seed");
    if (c.trajectory_text_changed) {
      fs::path posl;
      for (const auto& entry : fs::directory_iterator(exp / "Scanner1")) {
        if (entry.path().extension() == ".PosL") posl = entry.path();
      }
      std::vector<std::string> lines = kestry::testing::read_lines(posl);
      std::vector<std::string> fields = kestry::testing::fields_of(lines.at(1));
      fields.at(3) += "0";
      lines.at(1) = kestry::testing::join_fields(fields);
      kestry::testing::write_lines(posl, lines);
    }
    std::uint64_t used = 0;
    std::uint64_t cloud = 0;
    std::uint64_t small = 0;  // what the run writes or frees before the cloud
    for (const auto& [name, bytes] : seed) {
      used += pages(bytes);
      if (name.ends_with(".las")) cloud = pages(bytes);
      if (name == "package/kestry-manifest.json" || name == "package/surface/trajectory.txt" ||
          name == "package/README.txt" || name == "package/kestry-report.html") {
        small += 2 * pages(bytes);
      }
    }
    // Room for a second manifest, the journal and the trajectory's temporary copy, never for a
    // second cloud.
    const std::uint64_t spare = small + 4 * 4096;
    ASSERT_GT(cloud, spare);
    const auto run =
        kestry::testing::run_on_small_disk(prep, disk, used + spare, dir / "seed", dir.path());
    if (!run.mounted) GTEST_SKIP() << "no mount namespace for a small tmpfs (needs root)";
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.out.starts_with("FAILED: ")) << run.out;
    EXPECT_NE(run.out.find("No space left on device"), std::string::npos) << run.out;
    kestry::testing::restore(disk, run.after);
    for (const auto& [name, bytes] : run.after) {
      EXPECT_FALSE(name.ends_with(".tmp")) << name << " left behind";
    }
    const auto [code, verdict] = verify(out);
    if (!c.trajectory_text_changed) {
      EXPECT_TRUE(run.out.ends_with(
          ". It had written 1 file into " + out.string() +
          ", holding the bytes the earlier package's kestry-manifest.json records there, so it "
          "put that manifest back, with kestry-report.html and README.txt: the earlier package "
          "there is as it was. Its kestry-manifest.json records that its run passed, and every "
          "file it lists is there; only kestry verify of that folder decides whether it can be "
          "used as it is. The disk that holds " +
          out.string() +
          " is full (no space left on it, or your quota on it is used up). Free space on that "
          "disk, or choose another --out on a disk with room; run as it is, the same command "
          "fails the same way.\n"))
          << run.out;
      // The earlier package, byte for byte, and no journal beside it.
      EXPECT_EQ(run.after, seed);
      EXPECT_EQ(code, 0) << verdict;
      EXPECT_TRUE(verdict.starts_with("PASS: ")) << verdict;
    } else {
      EXPECT_NE(run.out.find(". It had written 1 file into " + out.string() +
                             ", and its kestry-manifest.json there records them as the files of "
                             "a run that did not finish: once its disk has room, run the same "
                             "kestry prep again into " +
                             out.string()),
                std::string::npos)
          << run.out;
      EXPECT_NE(run.out.find("The disk that holds " + out.string() + " is full"), std::string::npos)
          << run.out;
      EXPECT_NE(run.out.find("Free space on that disk, or choose another --out on a disk"),
                std::string::npos)
          << run.out;
      auto record = kestry::read_manifest_json(run.after.at("package/kestry-manifest.json"));
      ASSERT_TRUE(record);
      EXPECT_EQ(record->run_finished, std::optional<bool>(false));
      // The rewritten trajectory is listed with the digest of the bytes it now holds.
      const std::string trajectory = run.after.at("package/surface/trajectory.txt");
      EXPECT_NE(trajectory, seed.at("package/surface/trajectory.txt"));
      bool listed = false;
      for (const auto& file : record->sha256_of_every_file_written) {
        if (file.path == fs::path("surface/trajectory.txt")) {
          listed = true;
          EXPECT_EQ(file.sha256, kestry::sha256_hex(trajectory));
        }
      }
      EXPECT_TRUE(listed);
      EXPECT_FALSE(run.after.contains("package/README.txt"));
      EXPECT_FALSE(run.after.contains("package/kestry-report.html"));
      EXPECT_EQ(code, 1) << verdict;
    }
  }
}

// A disk too full for the run's first writes, its journal (no room at all) or its first record
// (room for the journal only), into a new folder: the last line names the file, says the disk
// is full and that no package is there, and gives the two ways on; never that the journal's
// name is a file to unlock or move. A Check only keeps its journal too, and says the same.
TEST(PrepFullDisk, TheFirstWritesOnAFullDiskNameTheDiskAndTheWaysOn) {
  TestFolder dir;
  const fs::path exp = dir / "export";
  ASSERT_TRUE(kestry::testing::generate_export(
      exp, "--frames 6 --photo-size 32 --cloud-points 500 > /dev/null"));
  const fs::path disk = dir / "disk";
  const fs::path out = disk / "package";
  constexpr std::uint64_t ROOM = 64 * 4096;
  struct Case {
    std::string name;
    std::uint64_t free;  // what the filler leaves free on the disk
    std::string file;    // the file that did not fit
    bool dry_run = false;
  };
  for (const Case& c : {Case{"no room at all", 0, ".kestry-journal"},
                        Case{"room for the journal only", 4096, "kestry-manifest.json"},
                        Case{"a Check only, no room at all", 0, ".kestry-journal", true}}) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(dir / "seed", ec);
    fs::create_directories(dir / "seed");
    std::ofstream(dir / "seed" / "filler", std::ios::binary) << std::string(ROOM - c.free, 'x');
    std::vector<std::string> prep = {
        KESTRY_BIN, "prep", exp.string(), "--out", out.string(), "--images", "copy"};
    if (c.dry_run) prep.emplace_back("--dry-run");
    const auto run = kestry::testing::run_on_small_disk(prep, disk, ROOM, dir / "seed", dir.path());
    if (!run.mounted) GTEST_SKIP() << "no mount namespace for a small tmpfs (needs root)";
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(
        run.out.starts_with("FAILED: " + (out / c.file).string() + ": No space left on device"))
        << run.out;
    EXPECT_NE(run.out.find("The disk that holds " + out.string() +
                           " is full (no space left on it, or your quota on it is used up): it "
                           "holds no package. Free space on that disk, or choose another --out on "
                           "a disk with room"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("chattr"), std::string::npos) << run.out;
    for (const auto& [name, bytes] : run.after) {
      EXPECT_TRUE(name == "filler") << name << " left behind";
    }
  }
}

}  // namespace

namespace {

// The same run out of room for the cloud over a package that is not one to use as it is: one
// whose own run failed its checks (a digit of Camera2/Metashape.txt changed before it ran), and
// one a file of it was deleted from. The last line says what is there and never that it can be
// used as it is; `kestry verify` of the folder fails it, before and after.
TEST(PrepFullDisk, OverAPackageNotToBeUsedTheLastLineSaysWhatIsThere) {
  TestFolder dir;
  const fs::path disk = dir / "disk";
  const fs::path out = disk / "package";
  const auto pages = [](const std::string& bytes) { return (bytes.size() + 4095) / 4096 * 4096; };
  const auto verify = [&](const fs::path& package) {
    const fs::path said = dir / "verify-stdout.txt";
    const auto [_, end] = kestry::testing::time_run({KESTRY_BIN, "verify", package.string()}, said);
    return std::make_pair(end.exit_code, kestry::testing::read_bytes(said));
  };
  struct Case {
    std::string name;
    bool metashape_digit;  // the export's Metashape.txt holds one digit its .PosC does not give
    std::string deleted;   // a file deleted from the package after its run
    std::string there;     // what the last line says of the package
  };
  const Case cases[] = {
      {"a package whose own run failed",
       true,
       "",
       "the earlier package there is one whose own run ended FAILED, as its kestry-manifest.json "
       "records, so do not use it: kestry verify of that folder says what is wrong."},
      {"a package a file was deleted from",
       false,
       "packages/gis/geodetic.csv",
       "the earlier package there lacks 1 of the files its kestry-manifest.json lists "
       "(packages/gis/geodetic.csv), so do not use it as it is: kestry verify of that folder "
       "names what is missing."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(disk, ec);
    fs::remove_all(dir / "seed", ec);
    const fs::path exp = dir / "export";
    fs::remove_all(exp, ec);
    ASSERT_TRUE(kestry::testing::generate_export(
        exp, "--frames 6 --photo-size 48 --cloud-points 40000 > /dev/null"));
    if (c.metashape_digit) {
      const fs::path metashape = exp / "Camera2" / "Metashape.txt";
      std::vector<std::string> lines = kestry::testing::read_lines(metashape);
      const std::size_t x_end = lines.at(1).find('\t', lines.at(1).find('\t') + 1);
      char& digit = lines.at(1).at(x_end - 1);
      ASSERT_TRUE(digit >= '0' && digit <= '9') << lines.at(1);
      digit = digit == '9' ? '0' : static_cast<char>(digit + 1);
      kestry::testing::write_lines(metashape, lines);
    }
    const std::vector<std::string> prep = {KESTRY_BIN,
                                           "prep",
                                           exp.string(),
                                           "--out",
                                           out.string(),
                                           "--images",
                                           "none",
                                           "--masks",
                                           "none",
                                           "--for",
                                           "gis",
                                           "--threads",
                                           "2"};
    EXPECT_EQ(kestry::testing::time_run(prep).second.exit_code, c.metashape_digit ? 1 : 0);
    if (!c.deleted.empty()) fs::remove(out / c.deleted);
    ASSERT_EQ(verify(out).first, 1);
    fs::create_directories(dir / "seed");
    fs::rename(out, dir / "seed" / "package");
    const auto seed = kestry::testing::snapshot(dir / "seed");
    std::uint64_t used = 0;
    std::uint64_t cloud = 0;
    std::uint64_t small = 0;
    for (const auto& [name, bytes] : seed) {
      used += pages(bytes);
      if (name.ends_with(".las")) cloud = pages(bytes);
      if (name == "package/kestry-manifest.json" || name == "package/surface/trajectory.txt" ||
          name == "package/README.txt" || name == "package/kestry-report.html") {
        small += 2 * pages(bytes);
      }
    }
    const std::uint64_t spare = small + 4 * 4096;
    ASSERT_GT(cloud, spare);
    const auto run =
        kestry::testing::run_on_small_disk(prep, disk, used + spare, dir / "seed", dir.path());
    if (!run.mounted) GTEST_SKIP() << "no mount namespace for a small tmpfs (needs root)";
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.out.starts_with("FAILED: ")) << run.out;
    EXPECT_NE(run.out.find("No space left on device"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(": " + c.there + " The disk that holds " + out.string() +
                           " is full (no space left on it, or your quota on it is used up). Free "
                           "space on that disk, or choose another --out on a disk with room"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("can be used"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("is as it was"), std::string::npos) << run.out;
    // The folder as it was, and still failing its re-check.
    EXPECT_EQ(run.after, seed);
    kestry::testing::restore(disk, run.after);
    EXPECT_EQ(verify(out).first, 1);
  }
}

}  // namespace
