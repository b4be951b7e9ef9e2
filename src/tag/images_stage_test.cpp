/*
 * Runs the images stage against small photo exports in a temporary folder and checks what it
 * returns, what lands in images/ and what happens to the export itself. A Stage object holds one
 * export, its options and one package folder. A test calls run() on it, often several times, so
 * later runs meet the files and tags that earlier ones left. Expected values are mostly recomputed
 * from the bytes on disk. Two of the checks, on names allowed in images/ and on photos cut short,
 * call their functions directly. The last test needs a second file system and is skipped without
 * one.
 */
#include "tag/images_stage.h"

#include "base/sha256.h"
#include "base/test_support.h"
#include "tag/images_test_fixture.h"
#include "tag/tag_job.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

using kestry::testing::env_of;

// One export with the options for running the stage on it. Nothing is reset between runs: the
// export, the package folder and the log carry over, so a test that wants only the next run's
// lines must clear the log first.
struct Stage {
  test::ExportFixture f;
  PrepOptions options;
  fs::path out;
  std::vector<std::string> log;
  bool export_held = false;  // the run holds the export's lock

  // The package folder is put beside the export in the fixture's own folder, which lets link and
  // in-place mode make real hard links. A test that wants the copy fallback moves it elsewhere
  // before calling run().
  explicit Stage(ImagesMode mode, std::vector<std::string> names = {"000001", "000002", "000010"})
      : f(std::move(names)) {
    options.images = mode;
    out = f.dir.path / "package";
  }
  // Builds a fresh TagRun from the fixture, so changes a test makes to the fixture between calls
  // take effect. By default the environment is empty, which leaves KESTRY_DEV unset and lets
  // in-place mode pass its environment guard.
  Result<ImagesOutcome> run(std::map<std::string, std::string> env = {},
                            const DeliveredPhoto& delivered = {}) {
    TagRun run = f.run();
    // Overrides whatever the fixture set, so the lock state is the Stage's own flag, false unless
    // a test sets it.
    run.export_held = export_held;
    return write_images_package(
        run,
        options,
        out,
        env_of(std::move(env)),
        [&](std::string_view line) { log.emplace_back(line); },
        delivered);
  }
  fs::path images() const { return out / "images"; }
};

// Keeps the bytes as they are, line ends included, so the comparisons with the checksum lists are
// exact.
std::string read_text(const fs::path& path) {
  const auto bytes = test::read_all(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST(ImagesStage, CopyModeWritesPhotosAndBothLists) {
  // The names are given out of order, and Z and a differ in case, so the result shows a sort by
  // byte value: 000009 before 000010, and Z (0x5A) before a (0x61).
  Stage s(ImagesMode::Copy, {"000010", "000009", "Z", "a"});
  const auto before = s.f.export_files();
  // KESTRY_DEV is set here on purpose: it stops in-place mode only, and a copy run goes through.
  auto outcome = s.run({{"KESTRY_DEV", "1"}}).value();
  EXPECT_EQ(s.f.export_files(), before);
  const fs::path images = s.images();
  EXPECT_EQ(outcome.files_written,
            (std::vector<fs::path>{images / "C1_000009.jpg",
                                   images / "C1_000010.jpg",
                                   images / "C2_Z.jpg",
                                   images / "C2_a.jpg",
                                   images / "SHA256SUMS.appn-stripped.txt",
                                   images / "SHA256SUMS.txt"}));
  const ImagesSection& section = outcome.section;
  EXPECT_EQ(outcome.mode, "copy");
  EXPECT_EQ(section.mode, "copy");
  EXPECT_EQ(section.requested, "copy");
  EXPECT_TRUE(section.tagged);
  EXPECT_FALSE(section.in_place);
  EXPECT_EQ(section.copied, 4u);
  // The counts are unsigned, so a sum of zero shows that nothing was linked, fell back or was
  // rewritten.
  EXPECT_EQ(section.hardlinked + section.fell_back + section.export_files_rewritten, 0u);
  EXPECT_TRUE(outcome.warnings.empty());
  ASSERT_EQ(section.images.size(), 4u);
  // Both lists are rebuilt from the records in section order. Comparing whole texts below
  // therefore checks the digests, the two spaces, the line ends and that the lists run in the same
  // order as the section.
  std::string sums;
  std::string stripped;
  for (const ImageRecord& r : section.images) {
    const auto bytes = test::read_all(images / r.name);
    EXPECT_EQ(r.sha256, sha256_hex(bytes));
    sums += r.sha256 + "  " + r.name + "\n";
    stripped += r.stripped_sha256 + "  " + r.name + "\n";
  }
  EXPECT_EQ(section.images[0].name, "C1_000009.jpg");
  EXPECT_EQ(section.images[3].name, "C2_a.jpg");
  EXPECT_EQ(read_text(images / "SHA256SUMS.txt"), sums);
  EXPECT_EQ(read_text(images / "SHA256SUMS.appn-stripped.txt"), stripped);

  Manifest manifest;
  manifest.run_options.images = "copy";
  set_manifest_images(manifest, section);
  ASSERT_TRUE(manifest.images);
  EXPECT_EQ(manifest.images->images.size(), 4u);
  EXPECT_EQ(manifest.run_options.images, "copy");
}

TEST(ImagesStage, LinkAndInPlaceCounts) {
  Stage link(ImagesMode::Link);
  auto linked = link.run().value();
  EXPECT_EQ(linked.mode, "link");
  EXPECT_EQ(linked.section.hardlinked, 3u);
  EXPECT_EQ(linked.section.fell_back, 0u);
  EXPECT_FALSE(linked.section.tagged);
  // A hard link is the same file under a second name, so equal inode numbers prove that no bytes
  // were copied.
  for (std::size_t i = 0; i < 3; ++i) {
    const fs::path placed = link.images() / image_output_name(link.f.project.frames[i]);
    EXPECT_EQ(test::inode_of(placed), test::inode_of(link.f.source(i)));
  }

  // One export serves all three runs, because each result depends on the tags the run before it
  // left: 3 rewritten, then 0 rewritten with 3 already tagged, then 3 again once the tool version
  // differs.
  Stage in_place(ImagesMode::InPlace);
  auto first = in_place.run().value();
  EXPECT_EQ(first.mode, "in-place");
  EXPECT_TRUE(first.section.in_place);
  EXPECT_EQ(first.section.export_files_rewritten, 3u);
  EXPECT_EQ(first.section.already_tagged, 0u);
  // A second run with the same tags rewrites nothing and replaces the earlier images/.
  auto second = in_place.run().value();
  EXPECT_EQ(second.section.export_files_rewritten, 0u);
  EXPECT_EQ(second.section.already_tagged, 3u);
  EXPECT_TRUE(second.warnings.empty());
  // Different tags: every photo is rewritten again, and the run says what that breaks.
  in_place.f.tool_version = "0.2.0";
  auto third = in_place.run().value();
  EXPECT_EQ(third.section.export_files_rewritten, 3u);
  ASSERT_EQ(third.warnings.size(), 1u);
  EXPECT_TRUE(third.warnings[0].starts_with(
      "--images in-place rewrote 3 of 3 export JPEGs that ALREADY carried Kestry's EXIF and XMP"));
}

TEST(ImagesStage, EachCopiedOrLinkedPhotoIsHandedOnWithTheBytesItsRecordVouchesFor) {
  struct Case {
    ImagesMode mode;
    bool handed_on;  // an in-place photo is no longer the bytes the job read
  };
  for (const Case c : {Case{ImagesMode::Copy, true},
                       Case{ImagesMode::Link, true},
                       Case{ImagesMode::InPlace, false}}) {
    SCOPED_TRACE(images_mode_name(c.mode));
    Stage s(c.mode);
    std::vector<test::Bytes> sources;
    // The sources are read before the stage runs, so the comparison at the end is with the photos
    // as they were when the stage found them.
    for (std::size_t i = 0; i < 3; ++i) sources.push_back(test::read_all(s.f.source(i)));
    // The callback runs on the pool's workers, possibly several at once, so the map is filled
    // under a lock. Once run() has returned, it is read without one.
    std::mutex lock;
    std::map<std::string, std::pair<test::Bytes, test::Bytes>> handed;
    // Copies both spans, since the worker's bytes are only promised for the length of the call. A
    // second call for the same name makes emplace return false and fails the test, which holds the
    // stage to one call per photo.
    const DeliveredPhoto delivered = [&](const ImageOutcome& o, ByteSpan bytes, ByteSpan source) {
      std::lock_guard guard(lock);
      const bool fresh = handed
                             .emplace(o.record.name,
                                      std::pair{test::Bytes(bytes.begin(), bytes.end()),
                                                test::Bytes(source.begin(), source.end())})
                             .second;
      EXPECT_TRUE(fresh) << o.record.name;
    };
    auto outcome = s.run({}, delivered).value();
    if (!c.handed_on) {
      EXPECT_TRUE(handed.empty());
      continue;
    }
    ASSERT_EQ(handed.size(), 3u);
    // The same index serves the records and the sources because the default names are already in
    // sorted order, so frame i is also record i.
    for (std::size_t i = 0; i < 3; ++i) {
      const ImageRecord& r = outcome.section.images[i];
      const auto& [bytes, source] = handed.at(r.name);
      EXPECT_EQ(bytes, test::read_all(s.images() / r.name));
      EXPECT_EQ(sha256_hex(bytes), r.sha256);
      EXPECT_EQ(source, sources[i]);
    }
  }
}

TEST(ImagesStage, RefusalsTouchNothing) {
  // The folder already holds a photo under a name the stage accepts, so its survival below shows
  // that a refused run leaves earlier output alone as well as the export.
  Stage s(ImagesMode::InPlace);
  fs::create_directories(s.images());
  test::write_all(s.images() / "C1_old.jpg", test::small_jpeg(9));
  const auto before = s.f.export_files();

  // An empty value still counts as set: the guard looks at whether KESTRY_DEV exists, not at its
  // text.
  auto dev = s.run({{"KESTRY_DEV", ""}});
  ASSERT_FALSE(dev);
  EXPECT_TRUE(format_tool_error(dev.error())
                  .starts_with("refused: --images in-place is refused because KESTRY_DEV is set"));

  // G1 stands first in the list and G4 second, yet the refusal below names G4. The stage has to
  // pass over the G1 trip and go on looking, not stop at the first tripped guard.
  s.f.project.guards.push_back(
      GuardVerdict{Guard::G1NullIsland, GuardStatus::Trip, 0.0, 1.0, "m", "at null island"});
  s.f.project.guards.push_back(
      GuardVerdict{Guard::G4ArcLengthRatio, GuardStatus::Trip, 2.5, 1.5, "", "the arcs disagree"});
  // KESTRY_DEV is set here too, and the error is the guard's, so the guard verdicts are looked at
  // before the environment.
  auto trip = s.run({{"KESTRY_DEV", "1"}});
  ASSERT_FALSE(trip);
  EXPECT_EQ(format_tool_error(trip.error()),
            "guard G4 (arc-length ratio) TRIP: the arcs disagree (value 2.5, threshold 1.5)");
  EXPECT_EQ(s.f.export_files(), before);
  EXPECT_TRUE(fs::exists(s.images() / "C1_old.jpg"));

  // A G1 trip alone does not stop the stage.
  s.f.project.guards.pop_back();
  // A dry run still reports the mode, but with no files written and no image records, and both the
  // export and the earlier images/ stay as they were.
  s.options.dry_run = true;
  auto dry = s.run().value();
  EXPECT_EQ(dry.mode, "in-place");
  EXPECT_TRUE(dry.files_written.empty());
  EXPECT_TRUE(dry.section.images.empty());
  EXPECT_TRUE(fs::exists(s.images() / "C1_old.jpg"));
  EXPECT_EQ(s.f.export_files(), before);
}

// The stage removes nothing an earlier run left in images/: the run removes what of it the
// earlier manifest vouches for once its own package is written. What no run writes there is
// refused before a photo is written.
TEST(ImagesStage, RemovesNothingAndRefusesAnImagesFolderNotItsOwn) {
  Stage s(ImagesMode::None);
  const fs::path images = s.images();
  fs::create_directories(images);
  const std::vector<std::string> earlier = {
      "C1_1.jpg", "C2_x.jpg", "SHA256SUMS.txt", "SHA256SUMS.appn-stripped.txt"};
  // One byte is no JPEG, yet the copy run below accepts the folder, so these earlier photos are
  // judged by more than nothing but not by their content.
  for (const std::string& name : earlier) test::write_all(images / name, {1});
  auto none = s.run().value();
  EXPECT_EQ(none.mode, "none");
  EXPECT_EQ(none.section.requested, "none");
  for (const std::string& name : earlier) EXPECT_TRUE(fs::exists(images / name)) << name;
  s.options.images = ImagesMode::Copy;
  auto copied = s.run().value();
  // Five files are the three photos and the two checksum lists. The earlier C1_1.jpg is not one of
  // this run's names, so it keeps its single byte.
  EXPECT_EQ(copied.files_written.size(), 5u);
  EXPECT_EQ(test::read_all(images / "C1_1.jpg"), test::Bytes{1});

  // Each row puts one thing into an otherwise empty images/ that must make the stage refuse it.
  // The subfolder and the link carry names that would be fine for a photo, so they show that the
  // kind of entry counts as well as its name.
  struct Row {
    const char* what;
    std::function<void()> make;
  };
  const Row rows[] = {
      {"a file of the user's", [&] { test::write_all(images / "notes.txt", {1}); }},
      {"a subfolder", [&] { fs::create_directories(images / "C1_sub.jpg"); }},
      {"a link", [&] { fs::create_symlink(s.f.source(0), images / "C1_000001.jpg"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Starts each row from an empty folder, so the refusal can only come from that row's entry.
    fs::remove_all(images);
    fs::create_directories(images);
    row.make();
    auto refused = s.run();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(
        format_tool_error(refused.error()).starts_with("refused: " + images.string() + ": holds "));
    // A refusal must leave the entry where it is, since it may be the user's.
    EXPECT_FALSE(fs::is_empty(images));
  }
  fs::remove_all(images);
  test::write_all(images, {1});
  auto not_folder = s.run();
  ASSERT_FALSE(not_folder);
  EXPECT_TRUE(format_tool_error(not_folder.error())
                  .starts_with("refused: " + images.string() + ": is not a folder"));

  // A temporary name is accepted only when the name inside it is one the stage writes:
  // SHA256SUMS.txt is, notes is not. C1_.txt has the right start but the wrong ending.
  EXPECT_TRUE(is_images_folder_entry(".SHA256SUMS.txt.kestry-1-2.tmp"));
  EXPECT_FALSE(is_images_folder_entry(".notes.kestry-1-2.tmp"));
  EXPECT_FALSE(is_images_folder_entry("C1_.txt"));
}

TEST(ImagesStage, NoFramesGivesEmptyLists) {
  // With no photos there is nothing to fall back from, so the mode stays plain link, and the two
  // lists are still written, both empty.
  Stage s(ImagesMode::Link, {});
  auto outcome = s.run().value();
  EXPECT_EQ(outcome.mode, "link");
  EXPECT_FALSE(outcome.section.tagged);
  EXPECT_EQ(read_text(s.images() / "SHA256SUMS.txt"), "");
  EXPECT_EQ(read_text(s.images() / "SHA256SUMS.appn-stripped.txt"), "");
  EXPECT_EQ(outcome.files_written.size(), 2u);
}

TEST(ImagesStage, AFailedInPlaceRunSaysWhatItRewrote) {
  Stage s(ImagesMode::InPlace, {"a", "b", "c", "d", "e", "f"});
  // The fourth photo is missing, so its job fails while the others may or may not have been
  // rewritten, depending on how the workers were scheduled. The test cannot fix a count and works
  // out the expected log from the disk instead.
  fs::remove(s.f.source(3));
  auto failed = s.run();
  ASSERT_FALSE(failed);
  EXPECT_EQ(format_tool_error(failed.error()),
            s.f.source(3).string() + ": No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(s.images() / "SHA256SUMS.txt"));
  // The log names exactly the photos that now differ from what the fixture wrote.
  std::vector<std::string> changed;
  for (std::size_t i = 0; i < 6; ++i) {
    if (i == 3) continue;
    // The fixture fills photo i from the seed i * 31, at most 5 * 31 = 155 here, which fits a
    // byte. A photo that no longer matches its seed was rewritten.
    if (test::read_all(s.f.source(i)) != test::small_jpeg(static_cast<std::uint8_t>(i * 31))) {
      changed.push_back("    " + image_source_text(s.f.project.frames[i]));
    }
  }
  ASSERT_FALSE(s.log.empty());
  // Either outcome is valid: one line saying that the export is as it was, or a warning with the
  // count followed by one line per rewritten photo in frame order.
  if (changed.empty()) {
    EXPECT_EQ(s.log,
              (std::vector<std::string>{
                  "  --images in-place stopped on a failure before any export JPEG was "
                  "rewritten: the export is as it was."}));
  } else {
    EXPECT_TRUE(
        s.log[0].starts_with("  warning: --images in-place stopped on a failure after "
                             "rewriting " +
                             std::to_string(changed.size()) + " of 6 export JPEGs"));
    EXPECT_EQ(std::vector<std::string>(s.log.begin() + 1, s.log.end()), changed);
  }
}

// Fill bytes before an EXIF segment that ends the leading run go with the segment when it is
// replaced: left behind, they would stand in front of the pixel stream. The photo is delivered
// in every mode with the device's pixel stream, in place too.
TEST(ImagesStage, FillBytesBeforeAReplacedSegmentGoWithIt) {
  for (ImagesMode mode : {ImagesMode::InPlace, ImagesMode::Copy, ImagesMode::Link}) {
    SCOPED_TRACE(static_cast<int>(mode));
    Stage s(mode, {"a", "b"});
    const test::Bytes plain = test::small_jpeg(7);
    // Two bytes of start marker, then the APP0 segment with a 2-byte marker and 16 bytes that its
    // length field covers: 2 + 2 + 16 = 20.
    const std::size_t after_app0 = 20;
    test::Bytes photo(plain.begin(), plain.begin() + after_app0);
    // Two fill bytes (FF FF), the APP1 marker (FF E1) and a length of 8, which counts its own two
    // bytes and the six of "Exif" with its two zeros.
    const test::Bytes fill_and_exif = {
        0xFF, 0xFF, 0xFF, 0xE1, 0x00, 0x08, 'E', 'x', 'i', 'f', 0, 0};
    photo.insert(photo.end(), fill_and_exif.begin(), fill_and_exif.end());
    photo.insert(photo.end(), plain.begin() + after_app0, plain.end());
    test::write_all(s.f.source(0), photo);
    // Taken before the run, because in-place mode rewrites this very file.
    const std::string device_stream = sha256_hex(appn_stripped_bytes(photo).value());

    auto outcome = s.run();
    ASSERT_TRUE(outcome) << format_tool_error(outcome.error());
    const ImageRecord& record = outcome->section.images.front();
    EXPECT_EQ(record.stripped_sha256, device_stream);
    const test::Bytes delivered = test::read_all(s.images() / record.name);
    EXPECT_EQ(sha256_hex(appn_stripped_bytes(delivered).value()), device_stream);
    // Copy and link mode leave the source alone and in-place mode replaces its tags, so in all
    // three its pixel stream must still be the device's.
    EXPECT_EQ(sha256_hex(appn_stripped_bytes(test::read_all(s.f.source(0))).value()),
              device_stream);
  }
}

// A photo cut short (no end-of-image marker) is refused by name in every mode before it is
// delivered or rewritten; bytes after the marker, such as padding, are the photo's own business.
TEST(ImagesStage, APhotoCutShortIsRefusedInEveryMode) {
  for (ImagesMode mode :
       {ImagesMode::Copy, ImagesMode::Link, ImagesMode::InPlace, ImagesMode::None}) {
    SCOPED_TRACE(static_cast<int>(mode));
    Stage s(mode, {"a", "b"});
    const test::Bytes whole = test::small_jpeg(7);
    // Dropping two bytes removes exactly the end-of-image marker FF D9 and nothing else.
    const test::Bytes cut(whole.begin(), whole.end() - 2);
    test::write_all(s.f.source(1), cut);
    auto refused = s.run();
    ASSERT_FALSE(refused);
    EXPECT_EQ(format_tool_error(refused.error()),
              "refused: " + s.f.source(1).string() +
                  ": no end-of-image marker (FF D9) closes the photo, so it was cut short, as an "
                  "interrupted copy from the device or a sync that stopped leaves a photo, and a "
                  "photogrammetry tool cannot read it whole. Kestry delivers no photo that "
                  "cannot be read: copy this photo again from the device or a backup, then run "
                  "kestry prep again");
    EXPECT_EQ(test::read_all(s.f.source(1)), cut);
    EXPECT_FALSE(fs::exists(s.images() / "C1_b.jpg"));

    // Runs again on the same Stage after the refusal, so it also shows that a refused run leaves
    // nothing behind that blocks the next one.
    test::Bytes padded = whole;
    padded.insert(padded.end(), 4096, 0);
    test::write_all(s.f.source(1), padded);
    auto padded_run = s.run();
    EXPECT_TRUE(padded_run) << (padded_run ? "" : format_tool_error(padded_run.error()));
  }
}

// The check made before a run writes anything tells a photo cut short from a whole one by its
// ends where they tell, and reads it whole where they do not.
TEST(ImagesStage, APhotoCutShortIsToldBeforeTheStageRuns) {
  const test::Bytes whole = test::small_jpeg(7);
  // An end-of-image marker inside a segment before the scan (as a thumbnail holds one) tells
  // nothing about the scan.
  test::Bytes marked = whole;
  // An APP15 segment of length 6: two length bytes and four of content, the first two of which are
  // FF D9. Inserted at offset 2, it stands right after the start marker, where a plain search for
  // FF D9 would take it for the end of the photo.
  const test::Bytes segment = {0xFF, 0xEF, 0x00, 0x06, 0xFF, 0xD9, 0x00, 0x00};
  marked.insert(marked.begin() + 2, segment.begin(), segment.end());
  struct Row {
    std::string name;
    test::Bytes bytes;
    bool refused;
  };
  test::Bytes long_padding = whole;
  // The padding is long enough to push the real marker out of the last bytes that are read first,
  // so the check has to go on to the whole photo.
  long_padding.insert(long_padding.end(), 20000, 0x00);
  const std::vector<Row> rows = {
      {"whole", whole, false},
      {"padded past the bytes looked at first", long_padding, false},
      {"cut short by two bytes", test::Bytes(whole.begin(), whole.end() - 2), true},
      {"cut in its headers", test::Bytes(whole.begin(), whole.begin() + 12), true},
      {"a marker before the scan, cut short", test::Bytes(marked.begin(), marked.end() - 2), true},
      {"a marker before the scan, whole", marked, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Stage s(ImagesMode::None, {"a", "b"});
    // Only the second photo is changed, so the check must get past a whole one to find it, and the
    // error must carry the second one's path.
    test::write_all(s.f.source(1), row.bytes);
    auto checked = check_photos_whole(s.f.project);
    ASSERT_EQ(checked.has_value(), !row.refused)
        << (checked ? std::string("passed") : format_tool_error(checked.error()));
    if (row.refused) {
      EXPECT_TRUE(format_tool_error(checked.error())
                      .starts_with("refused: " + s.f.source(1).string() + ": "))
          << format_tool_error(checked.error());
    }
  }
}

TEST(ImagesStage, InPlaceRemovesOnlyItsOwnStaleTemporaryFiles) {
  Stage s(ImagesMode::Copy);
  const fs::path c1 = s.f.project.export_dir / "Camera1";
  const fs::path c2 = s.f.project.export_dir / "Camera2";
  // What a killed in-place run of ours leaves: ".<photo>.kestry-<pid>-<n>.tmp" beside the photo.
  // Its number may be a running process's again (this one's, or init's, as a run in a container
  // is): with the export's lock held no other run writes there, so each is a dead run's.
  const auto ended = [](std::string_view photo, std::string_view n) {
    // Uses the number of a process that has already ended. The list below adds names with this
    // process's number and with 1, which are running, to show that the number plays no part in the
    // decision.
    return fmt::format(".{}.kestry-{}-{}.tmp", photo, testing::ended_process_id(), n);
  };
  // Five files, the count the log line at the end must give. Each is named after a photo of the
  // folder it lies in: 000001 and 000002 in Camera1, 000010 in Camera2.
  const std::vector<fs::path> ours = {c1 / ended("000001.jpg", "7"),
                                      c1 / ended("000002.jpg", "0"),
                                      c2 / ended("000010.jpg", "123"),
                                      c1 / fmt::format(".000001.jpg.kestry-{}-8.tmp", ::getpid()),
                                      c1 / ".000002.jpg.kestry-1-0.tmp"};
  // Names that only look like it, and things that are not plain files.
  const std::vector<fs::path> others = {c1 / ".000001.jpg.kestry-4242-7.tmp.bak",
                                        c1 / ".000001.jpg.kestry-42x-7.tmp",
                                        c1 / ".000001.jpg.kestry--7.tmp",
                                        c1 / ".000001.jpg.kestry-1-.tmp",
                                        c1 / ".000001.jpg.kestry-1-2.TMP",
                                        c1 / "000001.jpg.kestry-1-2.tmp",
                                        c1 / ".notaphoto.jpg.kestry-1-2.tmp",
                                        c1 / ".000010.jpg.kestry-5-6.tmp",
                                        c1 / "..jpg.kestry-5-6.tmp",
                                        s.f.project.export_dir / ".000001.jpg.kestry-5-6.tmp"};
  for (const fs::path& p : ours) test::write_all(p, {1, 2, 3});
  // Each of these breaks one part of the rule: a wrong ending, a number that is missing or not all
  // digits, no leading dot, or a photo that is not in that folder. For instance, 000010.jpg
  // belongs to Camera2, so its temporary name in Camera1 stays. Their content differs from the
  // files above, so the last check shows they were not touched.
  for (const fs::path& p : others) test::write_all(p, {4, 5, 6});
  // The directory and the link have fully valid temporary names, so only the regular-file
  // condition keeps them, and they are not in the count of five.
  fs::create_directory(c1 / ".000002.jpg.kestry-3-4.tmp");
  fs::create_symlink(s.f.source(0), c2 / ".000010.jpg.kestry-8-9.tmp");

  // Without the export's lock (a file system without locks) another machine's run may be
  // writing them: nothing goes.
  s.options.images = ImagesMode::InPlace;
  // This run also tags the photos, so the in-place run further down finds them already tagged. Its
  // clean-up therefore does not hang on any photo being rewritten.
  ASSERT_TRUE(s.run());
  for (const fs::path& p : ours) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(s.log.empty());
  s.options.images = ImagesMode::Copy;
  // Holding the lock is not enough by itself: the clean-up needs in-place mode as well, as the
  // copy run shows.
  s.export_held = true;

  // Copy mode never writes into the export, so it removes nothing either.
  ASSERT_TRUE(s.run());
  for (const fs::path& p : ours) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(s.log.empty());

  s.options.images = ImagesMode::InPlace;
  auto done = s.run();
  ASSERT_TRUE(done) << format_tool_error(done.error());
  for (const fs::path& p : ours) EXPECT_FALSE(fs::exists(p)) << p;
  for (const fs::path& p : others) EXPECT_EQ(test::read_all(p), (test::Bytes{4, 5, 6})) << p;
  EXPECT_TRUE(fs::is_directory(c1 / ".000002.jpg.kestry-3-4.tmp"));
  EXPECT_TRUE(fs::is_symlink(c2 / ".000010.jpg.kestry-8-9.tmp"));
  EXPECT_EQ(s.log,
            (std::vector<std::string>{
                "  removed 5 temporary files that an interrupted in-place run of Kestry had left "
                "beside the export's photos (hidden files named .<photo>.kestry-<pid>-<n>.tmp)"}));

  // A later run finds none and says nothing.
  s.log.clear();
  ASSERT_TRUE(s.run());
  EXPECT_TRUE(s.log.empty());
}

}  // namespace
}  // namespace kestry

namespace kestry {
namespace {

TEST(ImagesStage, LinksFallBackToCopiesAcrossFileSystems) {
  // /dev/shm is a memory file system on Linux; skip where it shares a device with the
  // temporary folder or does not exist.
  struct stat shm {};
  struct stat tmp {};
  // Equal device numbers would mean one file system, where hard links work and no fallback would
  // happen.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(fs::temp_directory_path().c_str(), &tmp) != 0 ||
      shm.st_dev == tmp.st_dev) {
    GTEST_SKIP() << "no second file system to link across";
  }
  std::string pattern = "/dev/shm/kestry-images-XXXXXX";
  // mkdtemp writes the real folder name over the X's, so it needs the string's own buffer, and
  // pattern names the created folder from here on.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  // Covers the ways out of the test that miss the removal at its end, such as a failed assertion
  // or an exception from value().
  kestry::testing::remove_at_exit(pattern);
  for (ImagesMode mode : {ImagesMode::Link, ImagesMode::InPlace}) {
    SCOPED_TRACE(std::string(images_mode_name(mode)));
    Stage s(mode);
    // Only the package moves to the memory file system. The export stays in the temporary folder,
    // so a hard link between them cannot be made. Both modes use this folder, and the second run
    // goes over the first one's images/.
    s.out = fs::path(pattern) / "package";
    auto outcome = s.run().value();
    // The mode text shows both what was asked and what happened, such as link->copy. The photos
    // count as copied and as fallen back, 3 in each, not as one or the other.
    EXPECT_EQ(outcome.mode, std::string(images_mode_name(mode)) + "->copy");
    EXPECT_EQ(outcome.section.copied, 3u);
    EXPECT_EQ(outcome.section.fell_back, 3u);
    EXPECT_EQ(outcome.fell_back, 3u);
    EXPECT_EQ(outcome.section.hardlinked, 0u);
    for (const ImageRecord& r : outcome.section.images) EXPECT_EQ(r.delivery, "copy");
  }
  std::error_code ec;
  // The error code form does not throw, so a failed removal does not fail the test.
  fs::remove_all(pattern, ec);
}

}  // namespace
}  // namespace kestry
