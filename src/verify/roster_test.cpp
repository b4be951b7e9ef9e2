/*
 * Runs reread_carrier_files over package folders on disk and checks which files come back, in
 * which order and under which label. The first two tests write filler text, so they pin selection
 * and order rather than sound content. The next two take a package written by the real emitters
 * through RosterPackage, edit one carrier file at a time as lines of text, and search the new
 * re-read for the exact failure sentence. What they share is the package folder on disk: each
 * re-read sees whatever the last edit left there. The last test covers a folder with nothing in
 * it.
 */
#include "verify/roster.h"

#include "base/test_support.h"
#include "base/utf8.h"
#include "emit/emit.h"
#include "emit/openmvg_odm_fixture.h"
#include "verify/test_truth.h"

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// The folder mixes files that must be read with names that only come close: geoloc_notes.txt, a
// directory called geoloc_folder.csv and an empty surface folder give no check. The upper-case
// GEOLOC_OPK_C1.CSV is read, and its label keeps the spelling found on disk.
TEST(Roster, ReadsWhatThePackageHoldsInRosterOrder) {
  testing::TestFolder folder("roster");
  const std::string rows = "name,x,y,z\nC1_0001.jpg,500.125,200.5,10.25\n";
  // Not a frames table, yet frames.csv is still expected in the list below: being there is what
  // earns a file its check, not being readable.
  folder.write("frames.csv", "not,the,frames\n");
  folder.write("packages/gis/geodetic.csv", rows);
  folder.write("packages/pix4d/geoloc_opk_C2.csv", rows);
  folder.write("packages/pix4d/GEOLOC_OPK_C1.CSV", rows);
  folder.write("packages/pix4d/geoloc_notes.txt", rows);
  folder.mkdir("packages/pix4d/geoloc_folder.csv");
  folder.mkdir("surface");

  // One Camera1 frame with TruthFrame's default position 500.125, 200.5, 10.25, the same numbers
  // as the data row in rows.
  const ExpectedFrames truth =
      verify_testing::expected_frames({verify_testing::TruthFrame{CameraId::Camera1, "0001"}});
  auto checks = reread_carrier_files(truth, folder.path());
  ASSERT_TRUE(checks) << format_tool_error(checks.error());
  std::vector<std::pair<std::string, fs::path>> read;
  for (const CarrierCheck& c : *checks) {
    // ASSERT rather than EXPECT, because files[0] is read on the next line and needs at least one
    // entry.
    ASSERT_EQ(c.files.size(), 1u) << c.carrier;
    read.emplace_back(c.carrier, c.files[0]);
  }
  EXPECT_EQ(read,
            (std::vector<std::pair<std::string, fs::path>>{
                {"pix4d/GEOLOC_OPK_C1.CSV", folder / "packages/pix4d/GEOLOC_OPK_C1.CSV"},
                {"pix4d/geoloc_opk_C2.csv", folder / "packages/pix4d/geoloc_opk_C2.csv"},
                {"gis/geodetic.csv", folder / "packages/gis/geodetic.csv"},
                {"frames.csv", folder / "frames.csv"},
            }));
  // Index 2 is gis/geodetic.csv in the order just checked. Its text has two lines and one record
  // is counted, so the header is not taken for a record.
  EXPECT_EQ((*checks)[2].records_checked, 1u);
}

// Every file of the roster present, in a scrambled writing order; a twin without its grid file
// and a second camera file per camera that must not be read. Each check is labelled with its own
// file below packages/, so a failure names the file, never its family's pattern.
TEST(Roster, EveryFamilyInRosterOrder) {
  // Twenty files are written and eighteen checks are expected. The two that drop out are
  // ZO7_B_C1.cam, since ZO7_A_C1.cam is already the camera file read for C1, and
  // cameras_C2_msframe.csv, which has no cameras_C2.csv beside it.
  testing::TestFolder folder("roster");
  const std::vector<std::string> files = {
      "surface/trajectory.txt",
      "frames.csv",
      "footprints.kml",
      "packages/gis/cameras.kml",
      "packages/gis/geodetic.csv",
      "packages/3dsurvey/telemetry.csv",
      "packages/globalmapper/image_positions.csv",
      "packages/odm/geo.txt",
      "packages/odm/cameras.json",
      "packages/openmvg/sfm_data.json",
      "packages/pix4d/ZO7_B_C2.cam",
      "packages/pix4d/ZO7_B_C1.cam",
      "packages/pix4d/ZO7_A_C1.cam",
      "packages/pix4d/geoloc_opk_C1.csv",
      "packages/contextcapture/blocks.xml",
      "packages/metashape/calib_C2.xml",
      "packages/metashape/cameras_C2_msframe.csv",
      "packages/metashape/calib_C1.xml",
      "packages/metashape/cameras_C1_msframe.csv",
      "packages/metashape/cameras_C1.csv",
  };
  for (const std::string& f : files) folder.write(f, "x\n");
  const ExpectedFrames truth =
      verify_testing::expected_frames({verify_testing::TruthFrame{CameraId::Camera1, "0001"}});
  auto checks = reread_carrier_files(truth, folder.path());
  ASSERT_TRUE(checks) << format_tool_error(checks.error());
  std::vector<std::pair<std::string, std::string>> read;
  for (const CarrierCheck& c : *checks) {
    ASSERT_FALSE(c.files.empty()) << c.carrier;
    // Made relative to the scratch folder so that the expected paths can be written as plain text.
    // The label alone would not prove which file was opened.
    read.emplace_back(c.carrier, fs::relative(c.files[0], folder.path()).string());
  }
  EXPECT_EQ(read,
            (std::vector<std::pair<std::string, std::string>>{
                {"metashape/cameras_C1.csv", "packages/metashape/cameras_C1.csv"},
                {"metashape/cameras_C1_msframe.csv", "packages/metashape/cameras_C1_msframe.csv"},
                {"metashape/calib_C1.xml", "packages/metashape/calib_C1.xml"},
                // C2: the twin has no grid file beside it, so it is not read.
                {"metashape/calib_C2.xml", "packages/metashape/calib_C2.xml"},
                {"contextcapture/blocks.xml", "packages/contextcapture/blocks.xml"},
                {"pix4d/geoloc_opk_C1.csv", "packages/pix4d/geoloc_opk_C1.csv"},
                {"pix4d/ZO7_A_C1.cam", "packages/pix4d/ZO7_A_C1.cam"},
                {"pix4d/ZO7_B_C2.cam", "packages/pix4d/ZO7_B_C2.cam"},
                {"openmvg/sfm_data.json", "packages/openmvg/sfm_data.json"},
                {"odm/cameras.json", "packages/odm/cameras.json"},
                {"odm/geo.txt", "packages/odm/geo.txt"},
                {"globalmapper/image_positions.csv", "packages/globalmapper/image_positions.csv"},
                {"3dsurvey/telemetry.csv", "packages/3dsurvey/telemetry.csv"},
                {"gis/geodetic.csv", "packages/gis/geodetic.csv"},
                {"gis/cameras.kml", "packages/gis/cameras.kml"},
                {"footprints.kml", "footprints.kml"},
                {"frames.csv", "frames.csv"},
                {"surface/trajectory.txt", "surface/trajectory.txt"},
            }));
  // Junk in every file: each check says what is wrong. frames.csv and the trajectory read "x"
  // as a header with no row under it, and this truth has no trajectory sample to miss.
  for (const CarrierCheck& c : *checks) {
    if (c.carrier == "frames.csv" || c.carrier == "surface/trajectory.txt") continue;
    EXPECT_FALSE(c.failures.empty()) << c.carrier;
  }
}

// A package of every target written from a small project; the failures the roster finds in it.
struct RosterPackage {
  testing::EmitFixture fixture = testing::small_fixture();
  testing::TestFolder folder{"roster-rows"};

  RosterPackage() {
    // Has to be set before the loop, because each emit call takes its input from fixture.context()
    // at that moment.
    fixture.georeference.convergence_deg = 0.75;  // with the metashape msframe twins
    for (Target target : ALL_TARGETS) {
      auto outcome = emit::emit(fixture.context(), target, folder.path());
      // EXPECT, as gtest's ASSERT macros cannot be used in a constructor. A failed emit therefore
      // does not stop the loop, and the outcome is only read behind the if.
      EXPECT_TRUE(outcome) << format_tool_error(outcome.error());
      if (outcome) {
        // A refused target would leave its files out of the package, and the tests would then look
        // for files that were never written.
        EXPECT_EQ(outcome->refused, std::vector<std::string>{});
      }
    }
    auto root = emit_package_root(fixture.context(), folder.path());
    EXPECT_TRUE(root) << format_tool_error(root.error());
  }

  // The failures of the check that read `file`.
  std::vector<std::string> failures_of(const fs::path& file) const {
    // Re-reads the whole package on each call, so an edit made on disk since the last call is
    // seen.
    auto checks = reread_carrier_files(fixture.expected(), folder.path());
    EXPECT_TRUE(checks) << format_tool_error(checks.error());
    if (!checks) return {};
    for (const CarrierCheck& check : *checks) {
      if (!check.files.empty() && check.files[0] == file) return check.failures;
    }
    // A file without a check fails the test here. The empty list returned after it would otherwise
    // look the same as a file read with no failure.
    ADD_FAILURE() << file << " was not read";
    return {};
  }
};

// Splits at newlines and drops them. "a\nb\n" gives "a" and "b" with no empty line at the end,
// while a blank line in the middle is kept as an empty string.
std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  const std::string text = testing::read_file(file);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // When the last line has no newline, end is npos and the count is huge; substr cuts it to what
    // is left of the text.
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// The reverse of lines_of. It ends each line with a newline, so a file comes back byte for byte
// only if it ended with one.
void write_lines(const fs::path& file, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  testing::write_file(file, text);
}

// The lines [first, last) of the record naming `name`: the line itself, or the block around it
// from the nearest `open` line before to the first `close` line after.
std::pair<std::size_t, std::size_t> record_lines(const std::vector<std::string>& lines,
                                                 std::string_view name,
                                                 std::string_view open,
                                                 std::string_view close) {
  // Takes the first line that contains the name anywhere in it, so a name that is part of an
  // earlier line would pick the wrong record.
  const auto at = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(name) != std::string::npos;
  });
  EXPECT_NE(at, lines.end()) << name;
  // The empty range {0, 0} tells the caller that nothing was found; the caller asserts first <
  // last before it edits.
  if (at == lines.end()) return {0, 0};
  std::size_t first = static_cast<std::size_t>(at - lines.begin());
  std::size_t last = first + 1;
  // For a block, both searches compare whole lines, indentation included. With the open line at
  // 10, the name at 12 and the close line at 15, first walks back to 10 and last walks on to 16,
  // one past the close line, which gives [10, 16).
  if (open.empty()) return {first, last};
  while (first > 0 && lines[first] != open) --first;
  while (last < lines.size() && lines[last - 1] != close) ++last;
  return {first, last};
}

// Each carrier file that holds one record per frame, with one frame's record taken out, or
// written twice: its re-read names the file and the frame, and nothing else changes it.
TEST(Roster, EachCarrierFileHoldsEveryFrameItsWriterPutsInOnce) {
  // One package serves all the cases below. It is const, but its files on disk are edited and put
  // back.
  const RosterPackage package;
  // A frame's key: its image name less ".jpg", which every record of it holds.
  const std::string c1 = "C1_20250315_101501.000000";
  const std::string c2 = "C2_20250315_101501.000018";
  // The record word goes into the expected sentences. An empty open marks a record of one line,
  // and record_lines then returns that line alone.
  const struct {
    std::string file;
    std::string frame;
    std::string record;
    std::string open, close;  // of a record that spans lines
  } files[] = {
      {"packages/metashape/cameras_C1.csv", c1, "row"},
      {"packages/metashape/cameras_C2_msframe.csv", c2, "row"},
      {"packages/contextcapture/blocks.xml", c2, "<Photo>", "    <Photo>", "    </Photo>"},
      {"packages/pix4d/geoloc_opk_C1.csv", c1, "row"},
      {"packages/pix4d/geoloc_opk_C2_noheader.csv", c2, "row"},
      {"packages/pix4d/geoloc_geodetic_C1.csv", c1, "row"},
      {"packages/openmvg/sfm_data.json", c1, "view", "        {", "        },"},
      {"packages/odm/geo.txt", c2, "row"},
      {"packages/globalmapper/image_positions.csv", c1, "row"},
      {"packages/3dsurvey/telemetry.csv", c2, "row"},
      {"packages/gis/geodetic.csv", c1, "row"},
      {"packages/gis/cameras.kml", c2, "placemark", "    <Placemark>", "    </Placemark>"},
      {"footprints.kml", c1, "placemark", "    <Placemark>", "    </Placemark>"},
      {"frames.csv", c2, "row"},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.file);
    const fs::path path = package.folder / f.file;
    const std::vector<std::string> lines = lines_of(path);
    // In sfm_data.json the close line is "}," with its comma, so the separator is removed or
    // repeated together with the view and the list stays well formed.
    const auto [first, last] = record_lines(lines, f.frame, f.open, f.close);
    // Stops the test when the record was not found, since an empty range would make both edits
    // below do nothing.
    ASSERT_LT(first, last);
    const std::string frame = quote_text(f.frame + ".jpg");
    // The untouched file must re-read without failures, so what turns up later comes from the
    // edit.
    EXPECT_EQ(package.failures_of(path), std::vector<std::string>{});

    // Both edits work on copies, and lines keeps the text that is restored at the end of the case.
    std::vector<std::string> removed = lines;
    removed.erase(removed.begin() + static_cast<std::ptrdiff_t>(first),
                  removed.begin() + static_cast<std::ptrdiff_t>(last));
    write_lines(path, removed);
    auto failures = package.failures_of(path);
    // Searches the list instead of comparing it whole, because taking a record out may give
    // further failures beside this one.
    EXPECT_NE(std::find(failures.begin(),
                        failures.end(),
                        display_path(path) + " holds no " + f.record + " for " + frame +
                            ", a frame its writer puts in this file; write the package again"),
              failures.end())
        << ::testing::PrintToString(failures);

    // The copy goes in right behind the original. It is taken from lines and not from twice,
    // because a vector's insert must not be given a range of its own elements.
    std::vector<std::string> twice = lines;
    twice.insert(twice.begin() + static_cast<std::ptrdiff_t>(last),
                 lines.begin() + static_cast<std::ptrdiff_t>(first),
                 lines.begin() + static_cast<std::ptrdiff_t>(last));
    write_lines(path, twice);
    failures = package.failures_of(path);
    // The plural is the record word with an "s" added, so the Photo case reads "holds 2 <Photo>s
    // for".
    EXPECT_NE(std::find(failures.begin(),
                        failures.end(),
                        display_path(path) + " holds 2 " + f.record + "s for " + frame +
                            ", which its writer puts in this file once; write the package again"),
              failures.end())
        << ::testing::PrintToString(failures);
    // Puts the file back so that the next case starts from the package as it was written. The
    // checks above are EXPECTs, so a failing one still reaches this line.
    write_lines(path, lines);
  }
}

// A row of the other camera's file copied into one camera's file.
TEST(Roster, AOneCameraFileHoldsNoFrameOfTheOther) {
  // The first pass leaves its C1 file changed. The second pass does not need it restored, because
  // its pattern names a different file.
  const RosterPackage package;
  for (std::string_view pattern :
       {"packages/metashape/cameras_{}.csv", "packages/pix4d/geoloc_opk_{}.csv"}) {
    SCOPED_TRACE(pattern);
    // fmt::runtime is needed because the pattern is a loop variable, and fmt checks plain format
    // strings at compile time.
    const fs::path c1 = package.folder / fmt::format(fmt::runtime(pattern), "C1");
    const fs::path c2 = package.folder / fmt::format(fmt::runtime(pattern), "C2");
    // The last line of the C2 file is a frame row and not the header; the sentence expected below
    // names that row's image.
    const std::string stranger = lines_of(c2).back();
    // The row is appended as it stands, so the C1 file must already end in a newline for the row
    // to get a line of its own.
    testing::write_file(c1, testing::read_file(c1) + stranger + "\n");
    const auto failures = package.failures_of(c1);
    EXPECT_NE(std::find(failures.begin(),
                        failures.end(),
                        display_path(c1) +
                            " holds a row for \"C2_20250315_101501.000018.jpg\", which its writer "
                            "does not put in this file: it carries Camera1's frames only; write "
                            "the package again"),
              failures.end())
        << ::testing::PrintToString(failures);
  }
}

// No packages folder exists at all, and that is a success with an empty list: a missing
// packages/pix4d is not the error that an unlistable one is.
TEST(Roster, AnEmptyPackageGivesNoCheck) {
  testing::TestFolder folder("roster");
  auto checks = reread_carrier_files(ExpectedFrames{}, folder.path());
  ASSERT_TRUE(checks);
  EXPECT_TRUE(checks->empty());
}

}  // namespace
}  // namespace kestry
