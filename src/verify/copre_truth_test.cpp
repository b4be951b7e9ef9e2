/*
 * Checks what the re-read of an export returns and what it refuses, by writing small .PosC, .PosL
 * and Metashape.txt files into a TestFolder and comparing the outcome with exact texts, numbers
 * and messages. The row builders supply well-formed lines in which only the columns under test
 * vary, so an expected value can be traced back to one argument. The RereadCopreTruth tests go
 * through reread_copre_truth, once with files chosen by find_copre_truth_files, and the last test
 * calls read_metashape_txt alone. Refusals are compared as whole strings, so a changed wording,
 * path or line number in a message fails here.
 */
#include "verify/copre_truth.h"

#include "base/test_support.h"
#include "project/rotation.h"

#include <string>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::TestFolder;

// Fourteen names, to match the fourteen columns that row() writes. The (m) after Easting supplies
// the linear unit: the refusals below show that a header without a known one is turned down.
constexpr const char* HEADER =
    "Name GPSTime Easting(m) Northing(m) Height(m) Latitude Longitude H_Ell(m) Roll Pitch "
    "Heading Phi Omega Kappa\n";

// One .PosC line with its newline. The parameters are the columns whose handling is tested. The
// rest are fixed, and 1000.1230 and 4.250000 end in zeros, so a text that had gone through a
// number and back would show. Phi, Omega and Kappa come last, in the header's order.
std::string row(const std::string& name,
                const std::string& time,
                const std::string& omega = "179.500000",
                const std::string& kappa = "-12.000000",
                const std::string& roll = "1.0") {
  return name + " " + time + " 1000.1230 2000.4560 50.0000 32.5 -85.5 20.0 " + roll +
         " 2.0 3.0 4.250000 " + omega + " " + kappa + "\n";
}

// Ten names for the ten columns of posl_row(); the truth keeps the texts of the first four.
constexpr const char* POSL_HEADER =
    "GPSTime(s) Easting(m) Northing(m) Height(m) Latitude Longitude H_Ell(m) Roll Pitch "
    "Heading\n";

// A .PosL row: its GPSTime, Easting, Northing and Height texts, then the rest of its columns.
std::string posl_row(const std::string& time,
                     const std::string& easting,
                     const std::string& northing,
                     const std::string& height) {
  return time + " " + easting + " " + northing + " " + height + " 32.5 -85.5 20.0 0.1 0.2 0.3\n";
}

// Gives success a text of its own, so a case that should have been refused shows up as a plain
// mismatch instead of reading an error that is not there.
std::string copre_error_text(const Result<ExpectedFrames>& r) {
  return r ? std::string("no error") : format_tool_error(r.error());
}

TEST(RereadCopreTruth, FramesTextsAndAnglesAsCoPreWroteThem) {
  TestFolder dir;
  // b is written before a, so the order of the frames can only come from the sort: 10.25 goes
  // before 20.5, and Camera2's 5 still comes last because the camera is compared before the time.
  dir.write("Camera1/site_Camera1.PosC",
            std::string(HEADER) + row("b", "20.5", "-10") + "\n" + row("a", "10.25", "179.5"));
  dir.write("Camera2/site_Camera2.PosC", std::string(HEADER) + row("c", "5", "-0.0"));
  // Camera2 gets no Metashape.txt, which is no error.
  dir.write("Camera1/Metashape.txt",
            "a.jpg 1 2 3 4 5 6\nb.jpg 1000.123 2000.456 50 -0.5 -4.25 12\n\nc.jpg 1 2 3 4 5 6\n");
  dir.write("Scanner1/site_Scanner1.PosL",
            std::string(POSL_HEADER) + posl_row("1.5", "10", "20", "30") + "\n" +
                posl_row("2.5", "11", "21", "31.0"));
  auto truth = reread_copre_truth(dir.path());
  ASSERT_TRUE(truth) << copre_error_text(truth);
  ASSERT_EQ(truth->frames.size(), 3u);
  // Camera1 first, by GPSTime; then Camera2.
  EXPECT_EQ(truth->frames[0].key, "C1_a");
  EXPECT_EQ(truth->frames[1].key, "C1_b");
  EXPECT_EQ(truth->frames[2].key, "C2_c");
  const ExpectedFrame& a = truth->frames[0];
  // Text and number are both checked: the Easting text keeps its final zero, while the parsed
  // value further down is simply 1000.123.
  EXPECT_EQ(a.texts[TEXT_EASTING], "1000.1230");
  EXPECT_EQ(a.texts[TEXT_ROLL], "1.0");
  // The kept row is the whole line without its newline, which substr takes off here.
  EXPECT_EQ(a.texts[TEXT_ROW],
            row("a", "10.25", "179.5").substr(0, row("a", "10.25", "179.5").size() - 1));
  EXPECT_EQ(a.easting, 1000.123);
  EXPECT_EQ(a.epoch, 10.25);
  // Phi and Kappa change sign on the way in: the file's 4.250000 becomes -4.25 and its -12.000000
  // becomes 12.
  EXPECT_EQ(a.phi, -4.25);
  EXPECT_EQ(a.kappa, 12.0);
  EXPECT_EQ(a.camera, CameraId::Camera1);
  // The rotation has to come from the converted angles, the same three the frame reports, not from
  // those in the file; with equal inputs the matrices can be compared exactly.
  EXPECT_EQ(a.rotation, cam_to_enu_from_opk(a.omega, a.phi, a.kappa));
  // Omega 179.5 gives -0.5; -10 gives 170; -0.0 gives 180, as the carriers write it.
  EXPECT_EQ(a.omega, -0.5);
  // The three results fit adding 180 and taking 360 off a sum above 180: 179.5 makes 359.5 and so
  // -0.5, while a sum of exactly 180 stays 180 and does not turn into -180.
  EXPECT_EQ(truth->frames[1].omega, 170.0);
  EXPECT_EQ(truth->frames[2].omega, 180.0);
  EXPECT_FALSE(truth->us_survey_foot);
  // The first Metashape.txt line is a header whatever it holds.
  ASSERT_EQ(truth->metashape_rows.size(), 2u);
  EXPECT_EQ(truth->metashape_rows[0][0], "b.jpg");
  EXPECT_EQ(truth->metashape_rows[0][6], "12");
  EXPECT_EQ(truth->trajectory_texts,
            (std::vector<std::array<std::string, 4>>{{"1.5", "10", "20", "30"},
                                                     {"2.5", "11", "21", "31.0"}}));
  EXPECT_TRUE(truth->cameras.empty());
  // The lookup also accepts a photo's file name: the key itself has no .jpg.
  EXPECT_NE(find_expected_frame(*truth, "C2_c.jpg"), nullptr);
}

// The files are found as the export reader finds them, by the end of their names: a copy a
// file manager makes beside the .PosC or the .PosL sorts first and is not read, nor is the
// "._" file a Mac leaves beside each file, where it is the only one so named too. Files named
// for the re-read are read whatever their names, and one that is gone gives nothing.
TEST(RereadCopreTruth, WhichFilesAreRead) {
  TestFolder dir;
  const std::string posl = POSL_HEADER;
  dir.mkdir("Camera1");
  for (const char* file : {"Camera1/._site_Camera1.PosC",
                           "Camera2/._site_Camera2.PosC",
                           "Scanner1/._site_Scanner1.PosL"}) {
    // Not a readable .PosC: if one of the two camera files were opened, its first line would be
    // refused for having no linear unit, and the whole re-read with it.
    dir.write(file, "Finder information");
  }
  dir.write("Camera2/site_Camera2 - Copy.PosC", std::string(HEADER) + row("from_copy", "1"));
  // The header names five columns above a fourteen-column row and spells EASTING in capitals, and
  // is still accepted. Its us-ft sets us_survey_foot; the copy beside it is in metres, so the flag
  // also tells which of the two was read.
  dir.write("Camera2/site_Camera2.PosC",
            std::string("Name GPSTime EASTING(us-ft) Northing Height\n") + row("from_run", "1"));
  // Without the _Camera2.PosC ending the search passes over this file; it is read only when it is
  // named, as below.
  dir.write("Camera2/earlier.posc", std::string(HEADER) + row("from_earlier", "1"));
  dir.write("Scanner1/site_Scanner1 - Copy.PosL",
            posl + posl_row("9", "9", "9", "9") + posl_row("10", "9", "9", "9"));
  dir.write("Scanner1/site_Scanner1.PosL",
            posl + posl_row("1", "2", "3", "4") + posl_row("2", "5", "6", "7"));
  auto truth = reread_copre_truth(dir.path());
  ASSERT_TRUE(truth) << copre_error_text(truth);
  ASSERT_EQ(truth->frames.size(), 1u);
  EXPECT_EQ(truth->frames[0].key, "C2_from_run");
  EXPECT_TRUE(truth->us_survey_foot);
  EXPECT_EQ(truth->trajectory_texts,
            (std::vector<std::array<std::string, 4>>{{"1", "2", "3", "4"}, {"2", "5", "6", "7"}}));

  // Camera2's .PosC and the .PosL are named, while Camera1's is left to the search, which meets
  // only the "._" file there and so leaves the entry empty.
  CopreTruthFiles named;
  named.posc[1] = dir / "Camera2/earlier.posc";
  named.posl = dir / "Scanner1/gone_Scanner1.PosL";
  auto files = find_copre_truth_files(dir.path(), named);
  ASSERT_TRUE(files) << format_tool_error(files.error());
  EXPECT_EQ(files->posc[0], std::nullopt);
  auto from_named = reread_copre_truth(dir.path(), *files);
  ASSERT_TRUE(from_named) << copre_error_text(from_named);
  ASSERT_EQ(from_named->frames.size(), 1u);
  EXPECT_EQ(from_named->frames[0].key, "C2_from_earlier");
  // A site_Scanner1.PosL does lie in the folder, but the named path stands although its file is
  // gone. No samples come back, rather than samples from a file nobody named.
  EXPECT_TRUE(from_named->trajectory_texts.empty());

  // Two files the reader would take: it refuses, and so does the re-read.
  dir.write("Camera2/other_Camera2.PosC", std::string(HEADER) + row("from_other", "1"));
  // The message lists the two in name order, not in the order they were written. The copy and
  // earlier.posc are not counted, as neither has the ending.
  EXPECT_EQ(copre_error_text(reread_copre_truth(dir.path())),
            "refused: " + (dir / "Camera2").string() +
                ": 2 files end in \"_Camera2.PosC\", \"other_Camera2.PosC\" and "
                "\"site_Camera2.PosC\"; Kestry cannot know which capture is meant. Move every "
                "one but this capture's out of the folder");
}

// An export whose folders are links to folders elsewhere (a camera's photos kept on another
// disk) is read through them, as the export reader reads it; so are a .PosC and a Metashape.txt
// that are links to files.
TEST(RereadCopreTruth, FoldersAndFilesReachedThroughLinksAreRead) {
  TestFolder dir;
  dir.write("elsewhere/Camera1/site_Camera1.PosC", std::string(HEADER) + row("a", "1"));
  dir.write("elsewhere/Camera1/Metashape.txt", "header\na.jpg 1 2 3 4 5 6\n");
  // This target and the next have names the search would not take: it is the link's own name, such
  // as site_Camera2.PosC, that has to match.
  dir.write("elsewhere/posc", std::string(HEADER) + row("b", "2"));
  dir.write("elsewhere/metashape", "header\nb.jpg 1 2 3 4 5 6\n");
  dir.write("elsewhere/Scanner1/site_Scanner1.PosL",
            std::string(POSL_HEADER) + posl_row("1", "2", "3", "4") + posl_row("2", "5", "6", "7"));
  // This makes the export folder too, which must exist before the links below can be created in
  // it.
  dir.mkdir("export/Camera2");
  std::filesystem::create_directory_symlink(dir / "elsewhere/Camera1", dir / "export/Camera1");
  std::filesystem::create_directory_symlink(dir / "elsewhere/Scanner1", dir / "export/Scanner1");
  std::filesystem::create_symlink(dir / "elsewhere/posc", dir / "export/Camera2/site_Camera2.PosC");
  std::filesystem::create_symlink(dir / "elsewhere/metashape",
                                  dir / "export/Camera2/Metashape.txt");
  auto truth = reread_copre_truth(dir / "export");
  ASSERT_TRUE(truth) << copre_error_text(truth);
  ASSERT_EQ(truth->frames.size(), 2u);
  EXPECT_EQ(truth->frames[0].key, "C1_a");
  EXPECT_EQ(truth->frames[1].key, "C2_b");
  ASSERT_EQ(truth->metashape_rows.size(), 2u);
  // The rows of both cameras share one list, Camera1's first, and each file has lost its own
  // header line, so b.jpg is at index 1.
  EXPECT_EQ(truth->metashape_rows[1][0], "b.jpg");
  EXPECT_EQ(truth->trajectory_texts,
            (std::vector<std::array<std::string, 4>>{{"1", "2", "3", "4"}, {"2", "5", "6", "7"}}));
}

TEST(RereadCopreTruth, Refusals) {
  // An empty text means that file is not written. Line numbers in the messages count blank lines:
  // header, row, blank line and row put the 13-field line at 5. Column numbers in a .PosC count
  // from zero, so Kappa, the fourteenth, is reported as column 13.
  const struct {
    const char* what;
    std::string camera1;
    std::string camera2;
    std::string posl;
    std::string expected;  // "@" stands for the export folder
  } cases[] = {
      {"no .PosC at all",
       "",
       "",
       "",
       "refused: @ holds no Camera<n>/*.PosC, so there is nothing to verify a package against"},
      {"unit in brackets",
       "Name GPSTime Easting[m]\n" + row("a", "1"),
       "",
       "",
       "@/Camera1/c_Camera1.PosC:1: no linear unit in header Name GPSTime Easting[m]"},
      {"foot is not a unit here",
       "Name Easting(ft)\n" + row("a", "1"),
       "",
       "",
       "@/Camera1/c_Camera1.PosC:1: no linear unit in header Name Easting(ft)"},
      {"13 fields on line 5",
       std::string(HEADER) + row("a", "1") + "\n" + row("b", "2") +
           "x 1 2 3 4 5 6 7 8 9 10 11 12\n",
       "",
       "",
       "@/Camera1/c_Camera1.PosC:5: expected 14 columns, found 13"},
      {"Kappa not a number",
       std::string(HEADER) + row("a", "1", "5", "k"),
       "",
       "",
       "@/Camera1/c_Camera1.PosC:2: column 13 is not a number"},
      {"units differ between cameras",
       std::string(HEADER) + row("a", "1"),
       "Name GPSTime Easting(us-ft)\n" + row("b", "1"),
       "",
       "unit mismatch: metre and US survey foot cannot combine without an explicit conversion"},
      // The .PosL is read as the run reads it, all ten columns: what the run refuses, the
      // re-read refuses in the run's words.
      {"PosL without Height",
       std::string(HEADER) + row("a", "1"),
       "",
       "GPSTime Latitude Longitude H_Ell(m) Roll Pitch Heading Easting(m) Northing(m)\n1 2 3 4 "
       "5 6 7 8 9\n",
       "@/Scanner1/s_Scanner1.PosL:1: refused: a .PosL header must name a Height column: "
       "\"GPSTime Latitude Longitude H_Ell(m) Roll Pitch Heading Easting(m) Northing(m)\""},
      {"PosL row cut short",
       std::string(HEADER) + row("a", "1"),
       "",
       std::string(POSL_HEADER) + posl_row("1", "2", "3", "4") + "2 5 6 7 32.5 -85.5 20.0 0.1\n",
       "@/Scanner1/s_Scanner1.PosL:3: 8 columns, expected at least 10"},
      {"PosL Roll not a number",
       std::string(HEADER) + row("a", "1"),
       "",
       std::string(POSL_HEADER) + posl_row("1", "2", "3", "4") +
           "2 5 6 7 32.5 -85.5 20.0 r 0.2 0.3\n",
       "@/Scanner1/s_Scanner1.PosL:3: Roll is not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has a folder of its own, so no file from the case before is read along with its
    // files.
    TestFolder dir;
    if (!c.camera1.empty()) dir.write("Camera1/c_Camera1.PosC", c.camera1);
    if (!c.camera2.empty()) dir.write("Camera2/c_Camera2.PosC", c.camera2);
    if (!c.posl.empty()) dir.write("Scanner1/s_Scanner1.PosL", c.posl);
    const std::string text = copre_error_text(reread_copre_truth(dir.path()));
    std::string expected = c.expected;
    // The folder's path is known only at run time, so it is put in here. The unit mismatch names
    // no file and has no "@", so its text stays as it is.
    if (const auto at = expected.find('@'); at != std::string::npos) {
      expected.replace(at, 1, dir.path().string());
    }
    EXPECT_EQ(text, expected);
  }
}

// Roll in a .PosC is carried as text and need not be a number, unlike Kappa in the same row or
// Roll in a .PosL, which are refused above.
TEST(RereadCopreTruth, RollThatIsNotANumberIsKeptAsText) {
  TestFolder dir;
  dir.write("Camera1/c_Camera1.PosC", std::string(HEADER) + row("a", "1", "5", "6", "roll?"));
  auto truth = reread_copre_truth(dir.path());
  ASSERT_TRUE(truth) << copre_error_text(truth);
  EXPECT_EQ(truth->frames[0].texts[TEXT_ROLL], "roll?");
}

TEST(ReadMetashapeTxt, SevenColumnsOrTheLineThatHasNot) {
  TestFolder dir;
  // With CRLF line ends the last column must still read "6", without the carriage return; line a
  // goes as the header.
  const auto good = dir.write("good.txt", "a 1 2 3 4 5 6\r\nb 1 2 3 4 5 6\r\n");
  auto rows = read_metashape_txt(good);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0][0], "b");
  EXPECT_EQ((*rows)[0][6], "6");
  // An empty file lacks even a header line; that gives no rows and is not an error.
  auto empty = read_metashape_txt(dir.write("empty.txt", ""));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  const auto bad = dir.write("bad.txt", "h\n\na 1 2 3\n");
  auto refused = read_metashape_txt(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(format_tool_error(refused.error()), bad.string() + ":3: expected 7 columns, found 4");
}

}  // namespace
}  // namespace kestry
