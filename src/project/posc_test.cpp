/*
 * Checks the .PosC reader and the JPEG size scan against text and bytes built in memory, with a
 * TestFolder where a directory has to be searched. The failure rows mostly spoil one token of a
 * good header or row through replace_once, so a row pins one check and the line it is reported at.
 * Messages are compared as format_tool_error prints them, so rewording one in the reader means
 * changing its row here too. Expected camera rotations come from cam_to_enu_from_opk with
 * hand-derived angles: the sign rule is under test, the matrix formula is not.
 */
#include "project/posc.h"

#include "base/test_support.h"
#include "base/utf8.h"
#include "project/rotation.h"
#include "project/test_folder.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;

// Fourteen names. Four of them carry the linear unit in brackets; the rest stand bare.
const std::string HEADER =
    "Name GPSTime Easting(m) Northing(m) Height(m) Latitude Longitude H_Ell(m) Roll Pitch "
    "Heading Phi Omega Kappa";
const std::string ROW1 =
    "0001 100.5 233161.5206 234002.2068 222.4635 32.6100138932 -85.4800200107 189.9635 5.34 "
    "-3.08 318.0 41.482512 58.574753 27.831141";
// The tab and the double space must each act as one separator, and the negative Omega takes the
// other branch of the angle rule from ROW1.
const std::string ROW2 =
    "0002\t101.5  233160.7887 234003.1504 222.4718 32.6100224246 -85.4800277751 189.9718 4.05 "
    "-6.49 327.0 47.516977 -48.746131 37.393833";

std::string posc(const std::string& header, const std::string& rows) {
  return header + "\n" + rows;
}

TEST(Posc, ReadsFramesInFileOrder) {
  // Row 1 ends in CRLF, a line of two spaces follows, and row 2 ends in a plain line feed. The
  // blank line must give no frame, so three body lines make two frames.
  const std::string text = posc(HEADER, ROW1 + "\r\n  \n" + ROW2 + "\n");
  auto file = parse_posc(text, "P_Camera2.PosC", CameraId::Camera2);
  ASSERT_TRUE(file.has_value()) << format_tool_error(file.error());
  EXPECT_EQ(file->unit, LinearUnit::Metre);
  ASSERT_EQ(file->frames.size(), 2u);
  const Frame& f = file->frames[1];
  EXPECT_EQ(f.name(), "0002");
  EXPECT_EQ(f.columns[2], "233160.7887");
  EXPECT_EQ(f.columns[13], "37.393833");
  // The row text keeps its tab and double space; it is the line as written, not the fields joined
  // again.
  EXPECT_EQ(f.row_text, ROW2);
  EXPECT_EQ(file->frames[0].row_text, ROW1);  // the CR of the CRLF is not part of the row
  EXPECT_EQ(f.gps_time, 101.5);
  EXPECT_EQ(f.easting.value, 233160.7887);
  EXPECT_EQ(f.h_ell.unit, LinearUnit::Metre);
  EXPECT_EQ(f.latitude, 32.6100224246);
  EXPECT_EQ(f.heading, 327.0);
  EXPECT_EQ(f.camera, CameraId::Camera2);
  // Omega -48.746131 < 0: omega = Omega + 180; phi and kappa change sign.
  const Mat3 expected = cam_to_enu_from_opk(-48.746131 + 180.0, -47.516977, -37.393833);
  // The matrices are compared exactly, so the expected one has to come from the same function with
  // the same arguments: Omega 131.253869, Phi -47.516977, Kappa -37.393833.
  EXPECT_EQ(f.cam_to_enu, expected);
}

// Pins both branches of the Omega rule: 170 becomes 170 - 180 = -10, and -170 becomes -170 + 180 =
// 10. Zero belongs to the subtracting branch, and so does -0.0, because -0.0 < 0 is false. Phi 10
// and Kappa 20 change sign in both.
TEST(Posc, DerivedOmega) {
  struct Row {
    const char* omega_text;
    double omega;
  };
  const Row rows[] = {{"170", -10.0}, {"-170", 10.0}, {"0", -180.0}, {"-0.0", -180.0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.omega_text);
    const std::string line = std::string("a 1 0 0 0 0 0 0 0 0 0 10 ") + row.omega_text + " 20";
    // The row has no final line feed, so this also shows that an unterminated last line is read.
    auto file = parse_posc(posc(HEADER, line), "p", CameraId::Camera1);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->frames[0].cam_to_enu, cam_to_enu_from_opk(row.omega, -10.0, -20.0));
  }
}

// The parsed value is a bool, true for the US survey foot and false for the metre, so it must be
// dereferenced: has_value() is true for both. Latitude(deg) shows that brackets on an angle column
// are accepted.
TEST(Posc, HeaderUnits) {
  auto us = parse_posc_header(
      "Name GPSTime Easting(us-ft) Northing(us-ft) Height(us-ft) Latitude(deg) Longitude "
      "H_Ell(us-ft) Roll Pitch Heading Phi Omega Kappa");
  ASSERT_TRUE(us.has_value());
  EXPECT_TRUE(*us);
  auto m = parse_posc_header(HEADER);
  ASSERT_TRUE(m.has_value());
  EXPECT_FALSE(*m);
}

using kestry::testing::replace_once;

TEST(Posc, MalformedFiles) {
  const std::string good_rows = ROW1 + "\n" + ROW2 + "\n";
  const std::string unseen =
      "the .PosC header declares its linear unit as {}, which Kestry has never seen. The unit "
      "is read from this header and nowhere else (R3), so there is nothing safe to fall back "
      "to. The photo route knows the metre and the US survey foot; a job in international "
      "feet can still be rendered by the orthomosaic route, which delivers in all three";
  auto unseen_with = [&](const std::string& unit) { return replace_once(unseen, "{}", unit); };
  const std::string nan_text =
      " parses as a non-finite number, and no column, carrier or manifest field in this tool "
      "has a meaning for one";
  // An empty message marks a row that is checked more loosely: just the file and line prefix and
  // the start of the Name wording.
  struct Row {
    std::string text;
    std::string message;  // after "P.PosC:"
  };
  const std::string h = HEADER;
  const std::vector<Row> rows = {
      {"", "1: the file is empty"},
      {h + "\n", "1: the file holds a header and no rows"},
      {h + "\n \n\t\n", "1: the file holds a header and no rows"},
      {posc(replace_once(h, " Kappa", ""), good_rows),
       "1: refused: a .PosC header has 14 columns; this one has 13: \"" +
           replace_once(h, " Kappa", "") + "\""},
      {posc(replace_once(h, "Pitch", "Tilt"), good_rows),
       "1: refused: a .PosC header reads \"Tilt\" where \"Pitch\" is expected: \"" +
           replace_once(h, "Pitch", "Tilt") + "\""},
      {posc(replace_once(h, "Height(m)", "Height"), good_rows),
       "1: refused: the .PosC header's Height column carries no unit: \"" +
           replace_once(h, "Height(m)", "Height") + "\""},
      {posc(replace_once(h, "Height(m)", "Height("), good_rows),
       "1: refused: the .PosC header's Height column carries no unit: \"" +
           replace_once(h, "Height(m)", "Height(") + "\""},
      {posc(replace_once(h, "Easting(m)", "Easting(M)"), good_rows),
       "1: refused: " + unseen_with("\"M\"")},
      {posc(replace_once(h, "Easting(m)", "Easting(ft)"), good_rows),
       "1: refused: " + unseen_with("\"ft\"")},
      {posc(replace_once(replace_once(replace_once(h, "Easting(m)", "Easting(us-ft)"),
                                      "Northing(m)",
                                      "Northing(us-ft)"),
                         "H_Ell(m)",
                         "H_Ell(us-ft)"),
            good_rows),
       "1: refused: the .PosC header mixes units: Easting is us-ft and Height is m"},
      {posc(h, ROW1 + " extra\n"), "2: 15 columns, expected 14"},
      {posc(h, ROW1 + "\n\n" + replace_once(ROW2, "101.5", "x1")),
       "4: GPSTime: refused: \"x1\" is not a number"},
      {posc(h, replace_once(ROW1, "5.34", "nan")), "2: Roll: refused: \"nan\"" + nan_text},
      {posc(h, replace_once(ROW1, "27.831141", "1,5")),
       "2: Kappa: refused: \"1,5\" is not a number"},
      {posc(h, replace_once(ROW1, "32.6100138932", "90.000001")),
       "2: Latitude 90.000001 is outside [-90, 90]"},
      {posc(h, replace_once(ROW1, "-85.4800200107", "-180.5")),
       "2: Longitude -180.5 is outside [-180, 180]"},
      {posc(h, ROW1 + "\n" + replace_once(ROW2, "101.5", "100.5")),
       "3: GPSTime 100.5 does not advance past the previous row's 100.5"},
      {posc(h, ROW1 + "\n" + replace_once(ROW2, "101.5", "99")),
       "3: GPSTime 99 does not advance past the previous row's 100.5"},
      {posc(h, replace_once(ROW1, "0001 ", ". ")),
       "2: the Name \".\" cannot name a photo file: a Name must not be empty, \".\" or \"..\", "
       "and must hold no \"/\", \"\\\", NUL or control character"},
      {posc(h, replace_once(ROW1, "0001 ", ".. ")), ""},
      {posc(h, replace_once(ROW1, "0001 ", "../x ")), ""},
      {posc(h, replace_once(ROW1, "0001 ", "a\\b ")), ""},
      {posc(h, replace_once(ROW1, "0001 ", std::string("a\0b ", 4))), ""},
      {posc(h, replace_once(ROW1, "0001 ", "a\x7f ")), ""},
      {posc(h, replace_once(ROW1, "0001 ", "a\u0090 ")), ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto file = parse_posc(row.text, "P.PosC", CameraId::Camera1);
    // ASSERT leaves the whole test, so a file accepted by mistake also stops the rows after it. It
    // has to come before error(), which needs a failed result.
    ASSERT_FALSE(file.has_value());
    const std::string shown = format_tool_error(file.error());
    if (row.message.empty()) {
      EXPECT_NE(shown.find(": the Name \""), std::string::npos) << shown;
      // rfind with start 0 can match at index 0 alone, so this tests that the text begins with the
      // prefix.
      EXPECT_EQ(shown.rfind("P.PosC:2: ", 0), 0u) << shown;
    } else {
      EXPECT_EQ(shown, "P.PosC:" + row.message);
    }
  }
}

TEST(Posc, EdgeValuesAccepted) {
  // The limits themselves are inside the ranges: 90 and -180 pass here, while 90.000001 and -180.5
  // are refused above.
  auto file = parse_posc(
      posc(HEADER,
           replace_once(replace_once(ROW1, "32.6100138932", "90"), "-85.4800200107", "-180")),
      "p",
      CameraId::Camera1);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->frames[0].latitude, 90.0);
}

// Puts the start-of-image marker FF D8 before the given segments.
std::string jpeg_with(std::string_view segments) {
  return std::string("\xff\xd8", 2) + std::string(segments);
}

TEST(PhotoSize, FrameHeaderScan) {
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes, which would end a plain literal. The length 0x0010 counts
  // its own two bytes, so 14 bytes of content follow.
  const std::string app0 = "\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"s;
  // C4 lies among the frame header codes but marks Huffman tables, so the scan has to step over it
  // by its length of 4.
  const std::string dht = "\xff\xc4\x00\x04\x00\x00"s;
  // Height comes before width: 0x0BB8 is 3000 and 0x0FA0 is 4000. The segment declares 17 bytes
  // but stops after the component count, so the scan must not ask for the whole of it.
  const std::string sof0 = "\xff\xc0\x00\x11\x08\x0b\xb8\x0f\xa0\x03"s;  // 4000 x 3000
  const std::string sof2 = "\xff\xc2\x00\x11\x08\x00\x80\x00\x60\x03"s;  // 96 x 128
  const std::string sos = "\xff\xda\x00\x08"s;
  struct Row {
    std::string bytes;
    std::uint32_t width;
    std::uint32_t height;  // 0: refused
  };
  const std::vector<Row> rows = {
      {jpeg_with(app0 + dht + sof0 + "\x00\x00"s), 4000, 3000},
      {jpeg_with(app0 + sof2 + "\x00\x00"s), 96, 128},
      {jpeg_with("\xff\xff\xff"s + sof0), 4000, 3000},                 // fill bytes
      {jpeg_with("\xff\xd0\x12"s + sof0), 4000, 3000},                 // RSTn and stray bytes
      {jpeg_with(app0 + sos + sof0), 0, 0},                            // scan before any frame
      {jpeg_with(app0 + "\xff\xc0\x00\x11\x08\x00"s), 0, 0},           // header cut short
      {jpeg_with("\xff\xc0\x00\x11\x08\x00\x00\x0f\xa0\x03"s), 0, 0},  // zero height
      {"\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR"s, 0, 0},
      {"\xff\xd8\xff\xc0"s, 0, 0},
      {jpeg_with(app0), 0, 0},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    auto size = jpeg_frame_size(rows[i].bytes, "p.jpg");
    // Height 0 marks a refusal, and the different causes share one message.
    if (rows[i].height == 0) {
      ASSERT_FALSE(size.has_value());
      EXPECT_EQ(format_tool_error(size.error()),
                "p.jpg:1: no JPEG frame header; this is not a baseline JPEG");
    } else {
      ASSERT_TRUE(size.has_value());
      EXPECT_EQ(size->width, rows[i].width);
      EXPECT_EQ(size->height, rows[i].height);
    }
  }
}

TEST(PhotoSize, FirstPhotoOfTheFolder) {
  using namespace std::string_literals;
  TestFolder dir;
  // A folder without photos is not an error: the size falls back to 3000 x 3000 and no photo is
  // named.
  auto none = read_camera_photo_size(dir.path());
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->size.width, 3000u);
  EXPECT_EQ(none->size.height, 3000u);
  EXPECT_FALSE(none->photo.has_value());
  // The later name is written first, so creation order cannot explain the choice of A.JPG. Its
  // capitals also show that the extension is matched in either case.
  dir.write("b.jpg", jpeg_with("\xff\xc0\x00\x11\x08\x00\x02\x00\x01\x03"s));
  dir.write("A.JPG", jpeg_with("\xff\xc2\x00\x11\x08\x00\x05\x00\x04\x03"s));
  auto first = read_camera_photo_size(dir.path());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->photo, dir.path() / "A.JPG");
  EXPECT_EQ(first->size.width, 4u);
  EXPECT_EQ(first->size.height, 5u);

  // A header behind camera tags of more than 64 KiB is still found, and a photo without one
  // is refused as a whole-file read refuses it.
  const std::string big_app1 = "\xff\xe1\xff\xff"s + std::string(0xFFFD, 'x');
  // Each filler segment has the largest length, 0xFFFF, which covers its own two bytes and 0xFFFD
  // of filler. With the marker that is 65537 bytes, so two of them after the first 2 bytes put the
  // frame header at offset 131076.
  const struct {
    const char* what;
    std::string photo;
    std::uint32_t width;  // 0: refused
  } cases[] = {
      {"header past 64 KiB", jpeg_with(big_app1 + big_app1 + "\xff\xc0\x00\x11\x08\x00\x07\x00\x06\x03"s), 6},
      {"no header", jpeg_with(big_app1 + big_app1), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case keeps an earlier photo from being found first.
    TestFolder folder;
    folder.write("a.jpg", c.photo);
    auto found = read_camera_photo_size(folder.path());
    if (c.width == 0) {
      ASSERT_FALSE(found.has_value());
      EXPECT_EQ(format_tool_error(found.error()),
                display_path(folder.path() / "a.jpg") +
                    ":1: no JPEG frame header; this is not a baseline JPEG");
    } else {
      ASSERT_TRUE(found.has_value()) << format_tool_error(found.error());
      EXPECT_EQ(found->size.width, c.width);
      // The one accepted case is 7 high; another accepted case would need a height field of its
      // own.
      EXPECT_EQ(found->size.height, 7u);
    }
  }
}

}  // namespace
}  // namespace kestry
