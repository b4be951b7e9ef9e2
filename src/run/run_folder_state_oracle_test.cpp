// A run stopped before it writes anything says what its folder out holds and how to go on. It
// calls no earlier package there one to use: it looks at the package's record and files, not as
// the re-check looks, so of a package whose record passed it says what it read and that the
// re-check decides, true also of one the re-check fails since its export changed. A package
// whose own run failed its checks, one a photo was deleted from, and the files of a run that did
// not finish are each named for what they are; so they are by a guard trip that leaves them. The
// line a second stop writes as it ends a run at once says nothing was written exactly while
// nothing was.

#include "base/sha256.h"
#include "manifest/manifest.h"
#include "manifest/manifest_json.h"
#include "project/generated_export.h"
#include "run/prep_stop_notice.h"
#include "run/recheck_run.h"
#include "run/recording_reporter.h"
#include "run/run_prep.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

// Named apart: the unity build puts this file together with others that have helpers of the
// same names.
namespace kestry::folder_state_test {
namespace {

namespace fs = std::filesystem;
using testing::RecordingReporter;

fs::path scratch() {
  static const fs::path root = testing::process_scratch_folder("run_folder_state_oracle");
  return root;
}

fs::path generated_export() {
  const fs::path dir = scratch() / "export";
  if (!fs::exists(dir)) {
    EXPECT_TRUE(testing::generate_export(
        dir, "--scenario tm-metre --frames 6 --photo-size 32 --cloud-points 500"));
  }
  return dir;
}

PrepOptions options_for(const fs::path& exp, const fs::path& out) {
  PrepOptions o;
  o.export_dir = exp;
  o.out_dir = out;
  o.targets = {Target::Gis};
  o.masks = MasksMode::None;
  return o;
}

Result<PrepOutcome> run(const PrepOptions& options, RecordingReporter& reporter) {
  return run_prep(options, "kestry prep x", reporter, testing::empty_environment());
}

// Every file below `dir` with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       it != fs::recursive_directory_iterator();
       ++it) {
    if (it->is_regular_file()) {
      out[it->path().lexically_relative(dir).generic_string()] = testing::read_bytes(it->path());
    }
  }
  return out;
}

// What `kestry verify` says of the folder: whether it passes, and its lines.
bool recheck_passes(const fs::path& package, std::string* said) {
  RecordingReporter reporter;
  auto ended = run_recheck(package, reporter, testing::empty_environment());
  for (const std::string& line : reporter.lines()) *said += line + "\n";
  if (!ended) *said += format_tool_error(ended.error());
  return ended && ended->verdict == RecheckVerdict::Pass;
}

// The first photo of Camera1 the package delivered.
std::string first_photo(const fs::path& package) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(package / "images")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("C1_") && name.ends_with(".jpg")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names.empty() ? std::string() : names.front();
}

struct Fixture {
  std::string name;
  fs::path out;
  FolderLeft left;
  bool rechecks;        // whether kestry verify passes the folder
  std::string there;    // what the last line says the folder holds, after "{out}"
  std::string way_on;   // its last sentence, with {} for the folder
  std::string missing;  // a file the words name as missing
  fs::path exp = {};    // the export a second run reads, when not the generated one
};

// What the words say of a package whose record passed and whose listed files are all there.
constexpr std::string_view RECORD_PASSED =
    ": the earlier package there is as it was. Its kestry-manifest.json records that its run "
    "passed, and every file it lists is there; only kestry verify of that folder decides whether "
    "it can be used as it is.";

// A copy of the generated export under `name`.
fs::path export_copy(const std::string& name) {
  const fs::path copy = scratch() / name;
  fs::remove_all(copy);
  fs::copy(generated_export(), copy, fs::copy_options::recursive);
  return copy;
}

// The last digit of X on the first photo's row of Camera2/Metashape.txt, one up.
void change_a_metashape_digit(const fs::path& exp) {
  std::vector<std::string> lines = testing::read_lines(exp / "Camera2/Metashape.txt");
  const std::size_t x_end = lines.at(1).find('\t', lines.at(1).find('\t') + 1);
  char& digit = lines.at(1).at(x_end - 1);
  EXPECT_TRUE(digit >= '0' && digit <= '9') << lines.at(1);
  digit = digit == '9' ? '0' : static_cast<char>(digit + 1);
  testing::write_lines(exp / "Camera2/Metashape.txt", lines);
}

// One bit of a byte in the middle of the photo's compressed pixels changed, written into the
// same file (as an editor that saves in place does), at the same size, with no marker made or
// unmade.
void change_a_pixel_byte(const fs::path& photo) {
  std::string bytes = testing::read_bytes(photo);
  std::size_t at = bytes.size() / 2;
  while (at + 1 < bytes.size() && (static_cast<unsigned char>(bytes[at]) >= 0xFE ||
                                   static_cast<unsigned char>(bytes[at - 1]) == 0xFF)) {
    ++at;
  }
  bytes[at] = static_cast<char>(bytes[at] ^ 1);
  std::fstream file(photo, std::ios::in | std::ios::out | std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(file.good()) << photo;
}

// The folders, made once: a package that passed; a package that passed whose export's
// Metashape.txt changed after it was made; a linked package whose export photo changed since
// (the photo in images/ is that very file); one whose own run failed (one digit of
// Camera2/Metashape.txt changed before it ran); the first package with a photo deleted; the
// files of a run stopped after its first write; and a new folder.
const std::vector<Fixture>& fixtures() {
  static const std::vector<Fixture> made = [] {
    std::vector<Fixture> out;
    const fs::path exp = generated_export();
    const fs::path passed = scratch() / "passed";
    {
      RecordingReporter reporter;
      auto ran = run(options_for(exp, passed), reporter);
      EXPECT_TRUE(ran) << format_tool_error(ran.error());
    }
    const std::string afresh = "To write it afresh, run the same kestry prep again into {}.";
    out.push_back({"a package that passed",
                   passed,
                   FolderLeft::EarlierPackage,
                   true,
                   std::string(RECORD_PASSED),
                   afresh,
                   ""});

    const fs::path edited_export = export_copy("export-edited-after");
    const fs::path edited = scratch() / "export-edited-after-package";
    {
      RecordingReporter reporter;
      auto ran = run(options_for(edited_export, edited), reporter);
      EXPECT_TRUE(ran) << format_tool_error(ran.error());
    }
    change_a_metashape_digit(edited_export);
    out.push_back({"a package whose export changed after it was made",
                   edited,
                   FolderLeft::EarlierPackage,
                   false,
                   std::string(RECORD_PASSED),
                   afresh,
                   ""});

    const fs::path linked_export = export_copy("export-photo-edited");
    const fs::path linked = scratch() / "linked-photo-edited";
    {
      PrepOptions options = options_for(linked_export, linked);
      options.images = ImagesMode::Link;
      RecordingReporter reporter;
      auto ran = run(options, reporter);
      EXPECT_TRUE(ran) << format_tool_error(ran.error());
    }
    const std::string photo_name = first_photo(linked);
    EXPECT_FALSE(photo_name.empty());
    EXPECT_TRUE(fs::equivalent(linked / "images" / photo_name,
                               linked_export / "Camera1" / photo_name.substr(3)));
    change_a_pixel_byte(linked_export / "Camera1" / photo_name.substr(3));
    out.push_back({"a linked package whose export photo changed since",
                   linked,
                   FolderLeft::EarlierPackage,
                   false,
                   std::string(RECORD_PASSED),
                   afresh,
                   "",
                   linked_export});

    const fs::path failed_export = export_copy("export-metashape-digit");
    change_a_metashape_digit(failed_export);
    const fs::path failed = scratch() / "failed";
    {
      RecordingReporter reporter;
      auto ran = run(options_for(failed_export, failed), reporter);
      EXPECT_FALSE(ran);
      if (!ran) {
        EXPECT_TRUE(std::holds_alternative<ToolError::VerificationFailed>(ran.error().value))
            << format_tool_error(ran.error());
      }
    }
    out.push_back({"a package whose own run failed",
                   failed,
                   FolderLeft::EarlierFailed,
                   false,
                   ": the earlier package there is one whose own run ended FAILED, as its "
                   "kestry-manifest.json records, so do not use it: kestry verify of that folder "
                   "says what is wrong.",
                   "Run the same kestry prep again into {} to write the package afresh.",
                   ""});

    const fs::path culled = scratch() / "culled";
    fs::remove_all(culled);
    fs::copy(passed, culled, fs::copy_options::recursive);
    const std::string photo = first_photo(culled);
    EXPECT_FALSE(photo.empty());
    fs::remove(culled / "images" / photo);
    out.push_back(
        {"a package a photo was deleted from",
         culled,
         FolderLeft::EarlierMissingFiles,
         false,
         ": the earlier package there lacks 1 of the files its kestry-manifest.json lists "
         "(images/" +
             photo +
             "), so do not use it as it is: kestry verify of that folder names what is "
             "missing.",
         "Run the same kestry prep again into {} to write the package afresh.",
         "images/" + photo});

    const fs::path unfinished = scratch() / "unfinished";
    {
      RecordingReporter reporter;
      reporter.stop_after = [](const PrepEvent& event) {
        const auto* done = std::get_if<prep_event::StageFinished>(&event);
        return done != nullptr && done->stage == 3;
      };
      auto ran = run(options_for(exp, unfinished), reporter);
      EXPECT_FALSE(ran);
    }
    out.push_back({"the files of a run that did not finish",
                   unfinished,
                   FolderLeft::EarlierUnfinished,
                   false,
                   ": it holds the files of an earlier run that did not finish, as that run's "
                   "record names them, and no finished package.",
                   "Run the same kestry prep again into {} and it replaces them.",
                   ""});

    out.push_back({"a new folder",
                   scratch() / "new",
                   FolderLeft::Nothing,
                   false,
                   ", and there is no package there.",
                   "Run the same kestry prep again into {} when you are ready.",
                   ""});
    return out;
  }();
  return made;
}

// Stopped before the run began, and once the export was read (before the run identified the
// CRS, its first write still to come): the last line says what the folder holds and the way on,
// the folder stays byte for byte as it was, and no package is called one to use: of a package
// whose record passed the words say what was read and leave the verdict to kestry verify,
// whether or not its re-check passes.
TEST(RunFolderState, AStopBeforeAnyWriteSaysWhatTheFolderHoldsAndLeavesUseToTheRecheck) {
  struct Moment {
    std::string name;
    std::string step;
    std::function<void(RecordingReporter&)> arm;
  };
  const std::vector<Moment> moments = {
      {"before the run began", "read the export", [](RecordingReporter& r) { r.stop = true; }},
      {"once the export was read",
       "identify the CRS",
       [](RecordingReporter& r) {
         r.stop_after = [](const PrepEvent& event) {
           const auto* done = std::get_if<prep_event::StageFinished>(&event);
           return done != nullptr && done->stage == 0;
         };
       }},
  };
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    std::string verdict;
    EXPECT_EQ(recheck_passes(f.out, &verdict), f.rechecks) << verdict;
    if (!f.missing.empty()) {
      // The re-check names the file the words name, by its name.
      EXPECT_NE(verdict.find(fs::path(f.missing).filename().string()), std::string::npos)
          << verdict;
    }
    const bool existed = fs::exists(f.out);
    const auto before = existed ? snapshot(f.out) : std::map<std::string, std::string>{};
    for (const Moment& m : moments) {
      SCOPED_TRACE(m.name);
      RecordingReporter reporter;
      m.arm(reporter);
      auto ran = run(options_for(f.exp.empty() ? generated_export() : f.exp, f.out), reporter);
      ASSERT_FALSE(ran);
      const std::string out = f.out.string();
      const std::string opening =
          f.left == FolderLeft::Nothing ? "It wrote nothing into " : "It put no file into ";
      EXPECT_EQ(format_tool_error(ran.error()),
                "cancelled by the operator before the run could " + m.step + ". " + opening + out +
                    f.there + " " + fmt::format(fmt::runtime(f.way_on), out));
      EXPECT_EQ(ran.error().folder_left, f.left);
      const std::string text = format_tool_error(ran.error());
      // "can be used" comes only in what kestry verify decides.
      std::string claims = text;
      const std::string decides = "decides whether it can be used as it is";
      for (std::size_t at = claims.find(decides); at != std::string::npos;
           at = claims.find(decides)) {
        claims.erase(at, decides.size());
      }
      EXPECT_EQ(claims.find("can be used"), std::string::npos) << text;
      EXPECT_EQ(text.find("is as it was") != std::string::npos,
                f.left == FolderLeft::EarlierPackage)
          << text;
      EXPECT_EQ(fs::exists(f.out), existed);
      if (existed) {
        EXPECT_EQ(snapshot(f.out), before);
      }
    }
  }
}

// What the last line of a trip says of a package whose record passed and whose files are all
// there, when nothing this run read shows it changed: what was looked at, and that the
// re-check decides.
constexpr std::string_view KEEP_IT_IF_THE_RECHECK_PASSES =
    " holds an earlier package, which this run left as it was, with its own manifest and report. "
    "Its kestry-manifest.json records that its run passed, and every file it lists is there; only "
    "kestry verify of that folder decides whether it can be used as it is. Once the export is "
    "mended, run again into it to replace that package, or into a new folder to keep it.";

// A guard trip known before the first write leaves what --out holds as it was, and its last line
// offers a new folder to keep an earlier package in only while nothing says that package is not
// to be used: one whose own run failed its checks, one that lacks a file its manifest lists, and
// one made from the very export this run read before that export changed, are named for what
// they are. Of the others it says what was looked at and leaves the verdict to the re-check.
TEST(RunFolderState, ATripOverAnEarlierPackageOffersToKeepItOnlyWhenNothingSaysItFailed) {
  const fs::path feet = scratch() / "export-feet-as-metres";
  if (!fs::exists(feet)) {
    ASSERT_TRUE(testing::generate_export(
        feet, "--scenario feet-as-metres --frames 5 --photo-size 32 --cloud-points 500"));
  }
  for (const Fixture& f : fixtures()) {
    // A trip over no package writes the trip's own record; a linked package's photos are the
    // files of its own export, which this run does not read.
    if (f.left == FolderLeft::Nothing || !f.exp.empty()) continue;
    SCOPED_TRACE(f.name);
    const std::string out = f.out.string();
    std::string left;
    switch (f.left) {
      case FolderLeft::EarlierPackage:
        left = KEEP_IT_IF_THE_RECHECK_PASSES;
        break;
      case FolderLeft::EarlierFailed:
        left =
            " holds an earlier package that failed its check (its own run ended FAILED, as "
            "its kestry-manifest.json records), which this run left as it was; do not use "
            "it: kestry verify of that folder says what is wrong. Once the export is mended, "
            "run again into it to replace that package.";
        break;
      case FolderLeft::EarlierMissingFiles:
        left =
            " holds an earlier package that lacks 1 of the files its kestry-manifest.json "
            "lists (" +
            f.missing +
            "), which this run left as it was; do not use it as it is: kestry verify of that "
            "folder names what is missing. Once the export is mended, run again into it to "
            "replace that package.";
        break;
      default:
        left =
            " holds the files of a run that did not finish, which this run left as they "
            "were (kestry verify calls the folder unfinished); once the export is mended, "
            "run again into it to replace them, or into a new folder.";
        break;
    }
    const auto before = snapshot(f.out);
    RecordingReporter reporter;
    auto ran = run(options_for(feet, f.out), reporter);
    ASSERT_FALSE(ran);
    ASSERT_TRUE(std::holds_alternative<ToolError::GuardTrip>(ran.error().value))
        << format_tool_error(ran.error());
    EXPECT_EQ(ran.error().left_behind, "Nothing was written: " + out + left);
    EXPECT_EQ(ran.error().folder_left, f.left);
    EXPECT_EQ(snapshot(f.out), before);
  }

  // Trips over a package made from the export this run reads: tripped by an option, the export
  // as the package read it, and the re-check passes; tripped since the export was rewritten as
  // the tripping one (the same file names, other bytes), and the re-check fails.
  const fs::path rewritten = export_copy("export-rewritten-after");
  const fs::path made_before = scratch() / "made-before-the-export-was-rewritten";
  {
    RecordingReporter reporter;
    auto ran = run(options_for(rewritten, made_before), reporter);
    ASSERT_TRUE(ran) << format_tool_error(ran.error());
  }
  fs::remove_all(rewritten);
  fs::copy(feet, rewritten, fs::copy_options::recursive);
  const auto passed = std::find_if(fixtures().begin(), fixtures().end(), [](const Fixture& f) {
    return f.left == FolderLeft::EarlierPackage && f.rechecks;
  });
  ASSERT_NE(passed, fixtures().end());
  const struct {
    std::string name;
    fs::path exp;
    fs::path out;
    CrsChoice crs;
    bool rechecks;
  } own_export[] = {
      {"tripped by --crs over its own export",
       generated_export(),
       passed->out,
       CrsChoice::code(26930),
       true},
      {"its export rewritten since", rewritten, made_before, CrsChoice::automatic(), false},
  };
  for (const auto& c : own_export) {
    SCOPED_TRACE(c.name);
    std::string verdict;
    EXPECT_EQ(recheck_passes(c.out, &verdict), c.rechecks) << verdict;
    const auto before = snapshot(c.out);
    PrepOptions options = options_for(c.exp, c.out);
    options.crs = c.crs;
    RecordingReporter reporter;
    auto ran = run(options, reporter);
    ASSERT_FALSE(ran);
    ASSERT_TRUE(std::holds_alternative<ToolError::GuardTrip>(ran.error().value))
        << format_tool_error(ran.error());
    EXPECT_EQ(ran.error().folder_left, FolderLeft::EarlierPackage);
    EXPECT_EQ(snapshot(c.out), before);
    const std::string& left = ran.error().left_behind;
    if (c.rechecks) {
      EXPECT_EQ(
          left,
          "Nothing was written: " + c.out.string() + std::string(KEEP_IT_IF_THE_RECHECK_PASSES));
      continue;
    }
    // The file named is one the package's record lists as read, with a digest that is not
    // that of the file there now, and the re-check names it among its failures.
    const std::string opening = "Nothing was written: " + c.out.string() +
                                " holds an earlier package, which this run left as it was, made "
                                "from this export before it changed (this run read ";
    const std::string closing =
        " with other bytes than that package's kestry-manifest.json records), so kestry verify of "
        "that folder fails it; do not use it. Once the export is mended, run again into it to "
        "replace that package.";
    ASSERT_TRUE(left.starts_with(opening) && left.ends_with(closing)) << left;
    const fs::path named =
        left.substr(opening.size(), left.size() - opening.size() - closing.size());
    EXPECT_EQ(named.parent_path().parent_path(), c.exp) << named;
    auto record = read_manifest_json(testing::read_bytes(c.out / "kestry-manifest.json"));
    ASSERT_TRUE(record);
    const auto& files_read = record->export_.sha256_of_every_file_read;
    const auto listed = std::find_if(files_read.begin(), files_read.end(), [&](const auto& file) {
      return file.first == named;
    });
    ASSERT_NE(listed, files_read.end()) << named;
    EXPECT_NE(listed->second, sha256_hex(testing::read_bytes(named))) << named;
    EXPECT_NE(verdict.find(named.string()), std::string::npos) << verdict;
    EXPECT_EQ(left.find("keep it"), std::string::npos) << left;
  }
}

// A reporter that, as each event is passed on, asks what the line of a second stop would say of
// --out then, and holds it to what --out holds: that nothing there was written or removed
// exactly while --out is as the run found it.
class SecondStopWitness final : public PrepReporter {
 public:
  SecondStopWitness(const PrepOptions& options, std::map<std::string, std::string> found)
      : options_(options), found_(std::move(found)) {}

  void report(PrepEvent event) override {
    notice_.observe(event);
    const bool as_found = snapshot(options_.out_dir) == found_;
    const bool nothing_said = notice_.second_stop(options_) == SecondStop::NothingWritten;
    if (as_found != nothing_said) {
      const auto* started = std::get_if<prep_event::StageStarted>(&event);
      const auto* line = std::get_if<prep_event::Line>(&event);
      untrue.push_back(fmt::format(
          "{} {}: --out is {}as found, and the second stop's line would say {}",
          started != nullptr ? "stage " + std::to_string(started->stage) + " started" : "event",
          line != nullptr ? line->text : std::string(),
          as_found ? "" : "not ",
          second_stop_text("Ctrl-C", options_, notice_.second_stop(options_))));
    }
  }
  void writing_begins() override {
    ++told_writing;
    notice_.writing_begins();
  }
  [[nodiscard]] bool stop_requested() const override { return false; }

  std::vector<std::string> untrue;
  int told_writing = 0;

 private:
  const PrepOptions& options_;
  const std::map<std::string, std::string> found_;
  PrepStopNotice notice_;
};

// The line a second Ctrl-C writes as it ends a run at once is chosen as the run goes: at every
// step of a run into a new folder, over an earlier package, of a trip into a new folder and
// over a package, and of a Check only, it says that nothing in --out was written or removed
// exactly while --out is as the run found it; so a new folder that is still empty is never
// said to hold the run's files and its record.
TEST(RunFolderState, ASecondStopsLineIsTrueOfTheFolderAtEveryStep) {
  const fs::path feet = scratch() / "export-feet-as-metres";
  if (!fs::exists(feet)) {
    ASSERT_TRUE(testing::generate_export(
        feet, "--scenario feet-as-metres --frames 5 --photo-size 32 --cloud-points 500"));
  }
  const auto passed = std::find_if(fixtures().begin(), fixtures().end(), [](const Fixture& f) {
    return f.left == FolderLeft::EarlierPackage && f.rechecks;
  });
  ASSERT_NE(passed, fixtures().end());
  const auto copy_of_passed = [&](const fs::path& to) {
    fs::copy(passed->out, to, fs::copy_options::recursive);
  };
  const struct {
    std::string name;
    std::function<void(const fs::path&)> before;  // none: a new folder
    fs::path exp;
    bool dry_run;
    bool writes;  // the run writes into --out
  } cases[] = {
      {"a run into a new folder", {}, generated_export(), false, true},
      {"a run over an earlier package", copy_of_passed, generated_export(), false, true},
      {"a trip into a new folder", {}, feet, false, true},
      {"a trip over an earlier package", copy_of_passed, feet, false, false},
      {"a Check only into a new folder", {}, generated_export(), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = scratch() / ("second-stop-" + std::to_string(&c - cases));
    fs::remove_all(out);
    if (c.before) c.before(out);
    PrepOptions options = options_for(c.exp, out);
    options.dry_run = c.dry_run;
    const auto found = fs::exists(out) ? snapshot(out) : std::map<std::string, std::string>{};
    SecondStopWitness witness(options, found);
    (void)run_prep(options, "kestry prep x", witness, testing::empty_environment());
    // The first few say where the words went wrong; the rest follow from them.
    const std::size_t shown = std::min<std::size_t>(witness.untrue.size(), 3);
    EXPECT_TRUE(witness.untrue.empty())
        << witness.untrue.size() << " untrue, the first:\n"
        << fmt::format("{}",
                       fmt::join(witness.untrue.begin(), witness.untrue.begin() + shown, "\n"));
    EXPECT_EQ(witness.told_writing, c.writes ? 1 : 0);
    EXPECT_EQ(snapshot(out) != found, c.writes);
  }
}

// A second run over the files of a run that did not finish, stopped after it put in place only
// files holding the bytes that run's record lists: it puts that record back, and says the folder
// holds the files of a run that did not finish, never that a package there is as it was.
TEST(RunFolderState, ASecondStopOverAnUnfinishedRunSaysItDidNotFinish) {
  const auto found = std::find_if(fixtures().begin(), fixtures().end(), [](const Fixture& f) {
    return f.left == FolderLeft::EarlierUnfinished;
  });
  ASSERT_NE(found, fixtures().end());
  const fs::path out = scratch() / "unfinished-again";
  fs::remove_all(out);
  fs::copy(found->out, out, fs::copy_options::recursive);
  const auto before = snapshot(out);
  RecordingReporter reporter;
  reporter.stop_after = [](const PrepEvent& event) {
    const auto* done = std::get_if<prep_event::StageFinished>(&event);
    return done != nullptr && done->stage == 3;
  };
  auto ran = run(options_for(generated_export(), out), reporter);
  ASSERT_FALSE(ran);
  const std::string text = format_tool_error(ran.error());
  EXPECT_EQ(ran.error().folder_left, FolderLeft::EarlierUnfinished) << text;
  EXPECT_NE(text.find("so it put that manifest back: it holds the files of an earlier run that "
                      "did not finish, as that run's record names them, and no finished "
                      "package. Run the same kestry prep again into " +
                      out.string() + " and it replaces them."),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("is as it was"), std::string::npos) << text;
  EXPECT_EQ(snapshot(out), before);
  std::string verdict;
  EXPECT_FALSE(recheck_passes(out, &verdict));
  EXPECT_NE(verdict.find("stopped before it finished"), std::string::npos) << verdict;
}

}  // namespace
}  // namespace kestry::folder_state_test
