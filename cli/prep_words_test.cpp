// What `kestry prep` says about the options and the export a user gives it: a raw capture folder
// that is not there, two files where the export reader takes one, and what --crs local does.

#include "cli_test_support.h"
#include "project/generated_export.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using kestry::testing::process_scratch_folder;
using kestry::testing::Ran;
using kestry::testing::read_bytes;
using kestry::testing::run_kestry;
using kestry::testing::shell_quote;

// The generator runs on the first call only: a function-local static keeps the path for the rest
// of the process, so the tests here share one export. A test that needs a damaged export must
// therefore copy it and change the copy, or the tests after it would see the damage.
const fs::path& export_dir() {
  static const fs::path made = [] {
    const fs::path exp = process_scratch_folder("prep_words") / "export";
    // EXPECT and not ASSERT, since ASSERT returns void and this lambda returns a path. A failed
    // generation is reported in the test that called first, and the path is still handed out.
    EXPECT_TRUE(kestry::testing::generate_export(
        exp, "--frames 5 --photo-size 32 --cloud-points 500 > /dev/null"));
    return exp;
  }();
  return made;
}

TEST(KestryPrepWords, ARefusalNamesWhatItFound) {
  const fs::path& exp = export_dir();
  const fs::path two = process_scratch_folder("prep_words") / "two-posc";
  fs::copy(exp, two, fs::copy_options::recursive);
  // Both names now end in "_Camera1.PosC" and their contents are the same, so the refusal can only
  // rest on the names. The expected message lists OLD before SITE.
  fs::copy_file(two / "Camera1/SITE_0315_Camera1.PosC", two / "Camera1/OLD_Camera1.PosC");
  fs::create_directories(process_scratch_folder("prep_words") / "file-raw");
  // The path exists but is a regular file, which separates this case from the one where nothing is
  // there.
  kestry::testing::write_bytes(process_scratch_folder("prep_words") / "file-raw/raw",
                               "not a folder");
  struct Case {
    std::string what;
    std::string args;
    std::string out;
  };
  // Both --raw refusals end with the same advice, so a change to that wording is made once here.
  const std::string raw_hint =
      ". Give the raw capture folder of this scan, the one that holds INFO/info.json or "
      "GPS/Rtk/rtk.gga, or leave --raw out\n";
  // The arguments use names relative to the scratch folder. The refusals are expected to show a
  // --raw path joined to that folder, but the export folder as it was typed: "nowhere" comes back
  // as a longer path, "two-posc" stays "two-posc".
  const Case cases[] = {
      {"a raw capture folder that is not there",
       "prep export --out out-nowhere --dry-run --raw nowhere",
       "FAILED: refused: --raw " + (process_scratch_folder("prep_words") / "nowhere").string() +
           ": there is no folder at that path" + raw_hint},
      {"a raw capture that is a file",
       "prep export --out out-file --dry-run --raw file-raw/raw",
       "FAILED: refused: --raw " +
           (process_scratch_folder("prep_words") / "file-raw/raw").string() +
           ": it is a file, not a folder" + raw_hint},
      {"two .PosC files of one camera",
       "prep two-posc --out out-two --dry-run",
       "FAILED: refused: two-posc/Camera1: 2 files end in \"_Camera1.PosC\", "
       "\"OLD_Camera1.PosC\" and \"SITE_0315_Camera1.PosC\"; Kestry cannot know which capture "
       "is meant. Move every one but this capture's out of the folder\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Ran r = run_kestry(c.args,
                             process_scratch_folder("prep_words"),
                             {.folder = process_scratch_folder("prep_words")});
    EXPECT_EQ(r.code, 1) << r.out;
    // The whole output is compared, so an extra line before or after the refusal fails the case
    // too.
    EXPECT_EQ(r.out, c.out);
  }
}

// The GPSTime cell of the frame's row in a .PosC, read from the file as it stands.
std::string gps_time_of(const fs::path& posc, const std::string& frame) {
  const std::string text = read_bytes(posc);
  // The leading newline ties the match to the start of a line and the trailing space to the whole
  // first cell, so a frame name inside another cell or a longer name does not match. A row on the
  // first line of the file would not be found.
  const std::size_t row = text.find("\n" + frame + " ");
  // Without this return, npos plus the offset below would wrap to a small number and a cell from
  // near the top of the file would be read. The text returned instead shows up in the failed
  // comparison.
  if (row == std::string::npos) return "(no row for " + frame + ")";
  // The 2 skips the newline and the space around the frame. For a 22-character frame such as
  // 20250315_121546.300000 with the newline at 100, the space is at 123 and the cell starts at
  // 124.
  const std::size_t from = row + frame.size() + 2;
  // The cell ends at the next space, so the columns must be parted by single spaces; a second
  // space after the frame would give an empty cell.
  return text.substr(from, text.find(' ', from) - from);
}

// A photo culled from a camera folder that the export's tables still list: every run, a check
// only too, names it with its frame before writing anything, with the ways on; put back, the
// same command runs.
TEST(KestryPrepWords, APhotoCulledFromTheExportIsNamedBeforeAnythingIsWritten) {
  const fs::path& exp = export_dir();
  ASSERT_FALSE(exp.empty());
  const fs::path scratch = process_scratch_folder("prep_words");
  const fs::path culled = scratch / "culled";
  fs::copy(exp, culled, fs::copy_options::recursive);
  const std::string one = "20250315_121546.300000";
  const std::string two = "20250315_121548.300018";  // Camera2 fires 18 us later
  // Stops here if the generator no longer makes this frame, since the rename below would otherwise
  // throw.
  ASSERT_TRUE(fs::exists(culled / "Camera1" / (one + ".jpg")));
  // Builds the part of the refusal that names one photo. The GPSTime is taken from the .PosC as
  // text, so the message has to repeat the cell digit for digit, with no rounding or reformatting.
  const auto listed = [&](const std::string& camera, const std::string& frame) {
    return "culled/" + camera + "/" + frame + ".jpg (frame " + frame + " at GPSTime " +
           gps_time_of(culled / camera / ("SITE_0315_" + camera + ".PosC"), frame) +
           ", listed in SITE_0315_" + camera + ".PosC)";
  };
  const std::string one_listed = listed("Camera1", one);
  const std::string two_listed = listed("Camera2", two);
  // The photo is moved aside and not deleted, because the end of the test puts it back.
  fs::rename(culled / "Camera1" / (one + ".jpg"), scratch / "culled-one.jpg");
  struct Case {
    std::string what;
    std::string args;
    std::string out;
  };
  const std::string once =
      "FAILED: refused: 1 photo of the export is missing: " + one_listed +
      ". The export's own tables still list it (the .PosC and Metashape.txt), so every scene "
      "file this run would write would send the photogrammetry tool to a photo that is not "
      "there, and this run has written nothing. Put the photo back into culled/Camera1; or, to "
      "leave it out, export the capture again from CoPre without it, so that its tables no "
      "longer list it; then run kestry prep again\n";
  // The first three cases have one photo missing and expect the same text whatever --images says.
  // The last expects two, so the order of the cases matters.
  const Case cases[] = {
      {"a check only", "prep culled --out out-culled --dry-run", once},
      {"--images none", "prep culled --out out-culled --images none --masks none", once},
      {"--images copy", "prep culled --out out-culled --images copy", once},
      {"a photo of each camera, in place",
       "prep culled --out out-culled --images in-place",
       "FAILED: refused: 2 photos of the export are missing: " + one_listed + "; " + two_listed +
           ". The export's own tables still list them (the .PosC files and Metashape.txt), so "
           "every scene file this run would write would send the photogrammetry tool to a photo "
           "that is not there, and this run has written nothing. Put the photos back into "
           "culled/Camera1 and culled/Camera2; or, to leave them out, export the capture again "
           "from CoPre without them, so that its tables no longer list them; then run kestry "
           "prep again\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The second photo leaves only when the loop reaches this case. A case placed after it would
    // find two photos missing, and if its name no longer began this way, the rename that puts the
    // photo back would throw.
    if (c.what.starts_with("a photo of each camera")) {
      fs::rename(culled / "Camera2" / (two + ".jpg"), scratch / "culled-two.jpg");
    }
    const Ran r = run_kestry(c.args, scratch, {.folder = scratch});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_EQ(r.out, c.out);
    // The cases share one output folder name, so this must hold after each of them. The run that
    // succeeds and may create the folder comes only after the loop.
    EXPECT_FALSE(fs::exists(scratch / "out-culled"));
  }
  fs::rename(scratch / "culled-one.jpg", culled / "Camera1" / (one + ".jpg"));
  fs::rename(scratch / "culled-two.jpg", culled / "Camera2" / (two + ".jpg"));
  const Ran put_back = run_kestry(
      "prep culled --out out-culled --images none --masks none", scratch, {.folder = scratch});
  EXPECT_EQ(put_back.code, 0) << put_back.out << put_back.err;

  // A link left in a photo's place that leads nowhere (to a card no longer mounted) is named
  // with where it points, not called missing.
  const fs::path photo = culled / "Camera1" / (one + ".jpg");
  fs::rename(photo, scratch / "culled-one.jpg");
  // A relative link is resolved from the folder that holds it, so from culled/Camera1 this leads
  // to card in the scratch folder, which the test never makes. The refusal quotes the target as
  // stored in the link, not resolved.
  fs::create_symlink("../../card/" + one + ".jpg", photo);
  const Ran linked = run_kestry(
      "prep culled --out out-linked --images none --masks none", scratch, {.folder = scratch});
  EXPECT_EQ(linked.code, 1) << linked.out << linked.err;
  EXPECT_EQ(linked.out,
            "FAILED: refused: culled/Camera1/" + one + ".jpg: the photo of frame " + one +
                " (listed in SITE_0315_Camera1.PosC) is a link to \"../../card/" + one +
                ".jpg\", which is not there (a disk not mounted, or a file moved away), so "
                "Kestry cannot read it. Mount the disk the link points to, or put the file "
                "itself in its place, and run again\n");
  EXPECT_FALSE(fs::exists(scratch / "out-linked"));
  // This removes the link itself and does not follow it, which leaves the name free for the real
  // photo.
  fs::remove(photo);
  fs::rename(scratch / "culled-one.jpg", photo);
}

// --crs local finds the grid from the coordinates as a run without --crs does, and the help
// says so rather than that it names the system.
TEST(KestryPrepWords, CrsLocalFindsTheGridAsTheHelpSays) {
  const fs::path& exp = export_dir();
  ASSERT_FALSE(exp.empty());
  const Ran help = run_kestry("--help",
                              process_scratch_folder("prep_words"),
                              {.folder = process_scratch_folder("prep_words")});
  // The literals join into one text with its column spacing, so a changed indent or line break in
  // the help fails as a changed word does.
  EXPECT_NE(help.out.find("  --crs EPSG:n|local           EPSG:n names the map grid instead of "
                          "finding it;\n"
                          "                               local finds it from the coordinates "
                          "as without --crs\n"
                          "                               and records the choice as local in the "
                          "manifest.\n"),
            std::string::npos)
      << help.out;
  std::string identified[2];
  // Index 0 is the run without --crs and index 1 the one with local; the loop below relies on that
  // order.
  const std::string choices[2] = {"", " --crs local"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(choices[i]);
    // Each run gets its own folder, crs-0 and crs-1, so neither manifest can be mistaken for the
    // other's.
    const std::string out = "crs-" + std::to_string(i);
    const Ran r = run_kestry("prep export --out " + out + " --dry-run" + choices[i],
                             process_scratch_folder("prep_words"),
                             {.folder = process_scratch_folder("prep_words")});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    const std::size_t at = r.err.find("georeference: class ");
    // Must stop the test, since substr throws when its start is npos.
    ASSERT_NE(at, std::string::npos) << r.err;
    // Keeps the text from "georeference: class " up to the end of its line, so the two runs are
    // compared on the result alone and not on the rest of their output.
    identified[i] = r.err.substr(at, r.err.find('\n', at) - at);
    // The manifest is read after a --dry-run, so a check only has to write it as well. The two
    // runs differ here, auto against local, though the grid they find is the same.
    const std::string manifest =
        read_bytes(process_scratch_folder("prep_words") / out / "kestry-manifest.json");
    EXPECT_NE(manifest.find(i == 0 ? "\"crs\": \"auto\"" : "\"crs\": \"local\""),
              std::string::npos);
  }
  // Without this check, two runs that both ended in a poorer class would still count as equal.
  EXPECT_TRUE(identified[0].starts_with("georeference: class A, ")) << identified[0];
  EXPECT_EQ(identified[1], identified[0]);
}

// A manifest the run may not replace (made immutable, as `chattr +i` makes it): the run says so
// by name with the step that mends it, leaves the package as it was, and once that step is
// taken the same command works.
TEST(KestryPrepWords, AManifestTheRunCannotReplaceNamesTheStepThatMendsIt) {
  const fs::path& exp = export_dir();
  ASSERT_FALSE(exp.empty());
  const fs::path scratch = process_scratch_folder("prep_words");
  const fs::path out = scratch / "immutable";
  const std::string prep = "prep " + shell_quote(exp.string()) + " --out " +
                           shell_quote(out.string()) + " --images none --masks none --for gis";
  // This run makes the package whose manifest the next run has to replace. Nothing after it means
  // anything if it fails, so it is an ASSERT.
  const Ran first = run_kestry(prep, scratch);
  ASSERT_EQ(first.code, 0) << first.out << first.err;
  const fs::path manifest = out / "kestry-manifest.json";
  const std::string quoted = shell_quote(manifest.string());
  // chattr exits with an error where the file system has no such flag or the user lacks the
  // privilege to set it. The skip returns before the guard below exists, and there is then no flag
  // to clear.
  if (std::system(("chattr +i " + quoted + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "this file system or user cannot make a file immutable";
  }
  // Mended whatever the test finds, so the scratch folder can go.
  struct Mutable {
    std::string quoted;
    // Runs also when an ASSERT returns early. After the test has cleared the flag itself, a second
    // chattr -i changes nothing.
    ~Mutable() { (void)std::system(("chattr -i " + quoted).c_str()); }
  } mend{quoted};
  const std::string before = read_bytes(manifest);
  const Ran refused = run_kestry(prep, scratch);
  EXPECT_EQ(refused.code, 1) << refused.out << refused.err;
  // Error 1 is what Linux gives for changing an immutable file, as opposed to 13 for plain missing
  // permissions.
  EXPECT_EQ(refused.out,
            "FAILED: refused: " + manifest.string() +
                " could not be replaced: Operation not permitted (os error 1). The system would "
                "not let Kestry store its manifest there: make " +
                manifest.string() +
                " a file this run may replace (one made immutable: chattr -i it), or choose "
                "another --out folder. It put no file into " +
                out.string() +
                ": the earlier package there is as it was. Its kestry-manifest.json records that "
                "its run passed, and every file it lists is there; only kestry verify of that "
                "folder decides whether it can be used as it is.\n");
  EXPECT_EQ(read_bytes(manifest), before);
  // Verifies while the manifest is still immutable, which is the check the refusal sends the user
  // to. It passes only if the refused run left the earlier package usable.
  const Ran kept = run_kestry("verify " + shell_quote(out.string()), scratch);
  EXPECT_EQ(kept.code, 0) << kept.out << kept.err;
  // Takes the step the refusal names. If it failed, the next run would be refused for the old
  // reason, so the test stops here.
  ASSERT_EQ(std::system(("chattr -i " + quoted).c_str()), 0);
  const Ran again = run_kestry(prep, scratch);
  EXPECT_EQ(again.code, 0) << again.out << again.err;
}

}  // namespace
