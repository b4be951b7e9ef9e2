/*
 * Tests the table parsers on literal text, then read_camera_auxiliary on a temporary folder.
 * Well-formed input is checked field by field, and malformed input by its complete error message,
 * so a change in wording or line numbering fails here. The folder test adds files in steps and
 * reads the folder again after each step, so its later checks depend on what the earlier ones
 * wrote.
 */
#include "project/auxiliary.h"

#include "project/test_folder.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::TestFolder;

// A header with no data rows, which is all the reader needs from this file. Its us-ft marks are
// what lead to UsSurveyFoot in the folder test.
const std::string POSC_HEADER =
    "Name GPSTime Easting(us-ft) Northing(us-ft) Height(us-ft) Latitude Longitude H_Ell(us-ft) "
    "Roll Pitch Heading Phi Omega Kappa\n";

// The header has padding and a CR before the line end, the row mixes a tab with spaces, and an
// empty line follows. Comparing x with "1.50" shows that the digits are kept as written.
TEST(Auxiliary, MetashapeTxt) {
  auto rows = parse_metashape_txt(
      "  imageName X Y Z Omega Phi Kappa \r\n0001.jpg\t1.50 2 3 -9.876544 -41.5 -27.8\n\n", "M");
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].image_name, "0001.jpg");
  EXPECT_EQ((*rows)[0].x, "1.50");
  EXPECT_EQ((*rows)[0].kappa, "-27.8");
}

// Covers a padded name, a space before a number, a CR line end, a blank line between rows and an
// empty name. The name keeps its spaces, while " 1.5" is still read as 1.5.
TEST(Auxiliary, OrbitTable) {
  auto rows = parse_orbit_table(
      "Filename\tTimestamp\tX\tY\tZ\tPan\tTilt\tRoll\n"
      " a.jpg ,100.5, 1.5,2,3,4,5,6\r\n"
      "\n"
      ",101,1,2,3,4,5,6\n",
      "O",
      LinearUnit::UsSurveyFoot);
  ASSERT_TRUE(rows.has_value()) << format_tool_error(rows.error());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].filename, " a.jpg ");
  EXPECT_EQ((*rows)[0].timestamp, 100.5);
  EXPECT_EQ((*rows)[0].x.value, 1.5);
  EXPECT_EQ((*rows)[0].x.unit, LinearUnit::UsSurveyFoot);
  EXPECT_EQ((*rows)[0].roll, 6.0);
  EXPECT_EQ((*rows)[1].filename, "");
}

// Names and flags are trimmed and a leading plus sign is accepted. The last flag is 2^63 - 1, the
// largest value a signed 64-bit integer holds; the malformed cases below try one more.
TEST(Auxiliary, ImgNameMap) {
  auto entries = parse_img_name_map("IMG_1 , +7\n\n  b,-3\r\nc,9223372036854775807\n", "I");
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].name, "IMG_1");
  EXPECT_EQ((*entries)[0].flag, 7);
  EXPECT_EQ((*entries)[1].flag, -3);
  EXPECT_EQ((*entries)[2].flag, 9223372036854775807);
}

// The path passed in is "T", so messages start with "T:" and the line number.
TEST(Auxiliary, MalformedTables) {
  const std::string orbit_header = "Filename\tTimestamp\tX\tY\tZ\tPan\tTilt\tRoll";
  const std::string expected_orbit = "\"Filename\\tTimestamp\\tX\\tY\\tZ\\tPan\\tTilt\\tRoll\"";
  struct Row {
    // Selects the parser in the switch below; D has no case of its own and falls to the default.
    char kind;  // M metashape, O orbit, I ImgNameMap, D INSPose.dd
    std::string text;
    std::string message;
  };
  const std::vector<Row> rows = {
      {'M', "", "T:1: the file is empty"},
      {'M',
       "imageName\tX\tY\tZ\tOmega\tPhi\tKappa\n",
       "T:1: expected \"imageName X Y Z Omega Phi Kappa\", got "
       "\"imageName\\tX\\tY\\tZ\\tOmega\\tPhi\\tKappa\""},
      {'M', "imageName X Y Z Omega Phi Kappa\n\na 1 2 3 4 5\n", "T:3: 6 fields, expected 7"},
      {'O', "", "T:1: the file is empty"},
      {'O',
       orbit_header + " \n",
       "T:1: expected the tab-separated header " + expected_orbit +
           ", got [\"Filename\", \"Timestamp\", \"X\", \"Y\", \"Z\", \"Pan\", \"Tilt\", \"Roll "
           "\"]"},
      {'O',
       "A\tB\n",
       "T:1: expected the tab-separated header " + expected_orbit + ", got [\"A\", \"B\"]"},
      {'O',
       orbit_header + "\t\n",
       "T:1: expected the tab-separated header " + expected_orbit +
           ", got [\"Filename\", \"Timestamp\", \"X\", \"Y\", \"Z\", \"Pan\", \"Tilt\", \"Roll\", "
           "\"\"]"},
      {'O', orbit_header + "\na,1,12,5,2,3,4,5,6\n", "T:2: 9 comma-separated fields, expected 8"},
      {'O', orbit_header + "\na,1,2,3,4,5,six,7\n", "T:2: Tilt is not a number: \"six\""},
      {'O', orbit_header + "\na,1,2,3,nan,5,6,7\n", "T:2: Z is not a number: \"nan\""},
      {'I', "a\n", "T:1: \"a\" is not <name>,<flag>"},
      {'I', "ok,1\n  a b \n", "T:2: \"  a b \" is not <name>,<flag>"},
      {'I', "a,b,1\n", "T:1: \"b,1\" is not an integer flag"},
      {'I', "a,9223372036854775808\n", "T:1: \"9223372036854775808\" is not an integer flag"},
      {'I', "a,\n", "T:1: \"\" is not an integer flag"},
      {'I', "a,1.0\n", "T:1: \"1.0\" is not an integer flag"},
      {'D', "1 2 3 4 5 6 7 8 9 10 11\n\n1 2 3 4 5 6 7 8 9 10\n", "T:3: 10 columns, expected 11"},
  };
  for (const auto& row : rows) {
    // Adds the input text to a failure message, since the rows share the same assertions.
    SCOPED_TRACE(row.text);
    std::string shown;
    switch (row.kind) {
      case 'M': {
        auto r = parse_metashape_txt(row.text, "T");
        ASSERT_FALSE(r.has_value());
        shown = format_tool_error(r.error());
        break;
      }
      case 'O': {
        auto r = parse_orbit_table(row.text, "T", LinearUnit::Metre);
        ASSERT_FALSE(r.has_value());
        shown = format_tool_error(r.error());
        break;
      }
      case 'I': {
        auto r = parse_img_name_map(row.text, "T");
        ASSERT_FALSE(r.has_value());
        shown = format_tool_error(r.error());
        break;
      }
      default: {
        auto r = count_inspose_rows(row.text, "T");
        ASSERT_FALSE(r.has_value());
        shown = format_tool_error(r.error());
      }
    }
    // EXPECT lets the remaining rows run after a wrong message, whereas the ASSERT checks above
    // end the test if a bad input is accepted.
    EXPECT_EQ(shown, row.message);
  }
}

TEST(Auxiliary, CameraFolder) {
  TestFolder dir;
  const auto cam = dir.path() / "Camera2";
  dir.write("Camera2/P_Camera2.PosC", POSC_HEADER);
  // With just the .PosC file present, the read succeeds and the optional tables come back empty.
  auto empty = read_camera_auxiliary(cam, "Camera2");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->metashape_rows.empty());
  EXPECT_TRUE(empty->orbit_rows.empty());
  EXPECT_EQ(empty->inspose_rows, 0u);

  dir.write("Camera2/P_Camera2_OrbitPos.txt",
            "Filename\tTimestamp\tX\tY\tZ\tPan\tTilt\tRoll\na.jpg,1,2,3,4,5,6,7\n");
  // Three lines but two rows, as the middle one holds a single space.
  dir.write("Camera2/INSPose.dd", "1 2 3 4 5 6 7 8 9 10 11\n \n1 2 3 4 5 6 7 8 9 10 11\n");
  // Written in reverse order and with an upper-case extension, so the check below covers both the
  // sorting and the case-insensitive match.
  dir.write("Camera2/b.KML", "");
  dir.write("Camera2/a.kml", "");
  dir.write("Camera2/x.db", "");
  std::filesystem::create_directories(cam / "Metashape.txt");  // a folder counts as absent
  auto full = read_camera_auxiliary(cam, "Camera2");
  ASSERT_TRUE(full.has_value()) << format_tool_error(full.error());
  ASSERT_EQ(full->orbit_rows.size(), 1u);
  EXPECT_EQ(full->orbit_rows[0].x.unit, LinearUnit::UsSurveyFoot);  // from the .PosC header
  EXPECT_EQ(full->inspose_rows, 2u);
  EXPECT_EQ(full->kml_files, (std::vector<std::filesystem::path>{cam / "a.kml", cam / "b.KML"}));
  EXPECT_EQ(full->db_files.size(), 1u);

  // Two orbit tables: the camera has none, and nothing is reported.
  dir.write("Camera2/Q_Camera2_OrbitPos.txt", "broken");
  // The new file's text would fail the header check if it were parsed, so success shows that
  // neither table is read once there are two.
  auto two = read_camera_auxiliary(cam, "Camera2");
  ASSERT_TRUE(two.has_value());
  EXPECT_TRUE(two->orbit_rows.empty());

  // One malformed table fails the whole read, even though the other files in the folder are still
  // good.
  dir.write("Camera2/ImgNameMap.csv", "no comma\n");
  auto bad = read_camera_auxiliary(cam, "Camera2");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(format_tool_error(bad.error()),
            (cam / "ImgNameMap.csv").string() + ":1: \"no comma\" is not <name>,<flag>");
}

}  // namespace
}  // namespace kestry
