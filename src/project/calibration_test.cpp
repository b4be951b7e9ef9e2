/*
 * Checks how calibration text becomes a Camera, and the exact message for each kind of text that
 * is turned down. Nearly every case starts from one valid text, GOOD, changes a single field with
 * replace_once and runs it through parse_calibration, so a failure points at that field. Expected
 * errors are compared as whole strings from format_tool_error, which makes the wording, the number
 * format and the path part of what is pinned. The quaternion conversion is also called directly,
 * and one case goes through a file on disk with read_calibration.
 */
#include "project/calibration.h"

#include "base/test_support.h"
#include "project/test_folder.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

// The text doubles as a test of the line reader: spaces around the first "=" of fx, an empty line,
// and a CameraName whose value itself holds " = ". Other cases find their edits by exact
// substring, and expected messages count on the order of the keys (":3" is fy, ":8" is k3), so
// reordering or reformatting a key here breaks them.
const std::string GOOD =
    "DistorType=3\n"
    "fx = 1500.5\n"
    "fy=1499.25\n"
    "cx=1501.37\n"
    "cy=1499.18\n"
    "k1=0.0231\nk2=-0.0047\nk3=0.00093\nk4=-0.00011\n"
    "cam_imu_rotationW=0.5\ncam_imu_rotationX=0.5\ncam_imu_rotationY=0.5\ncam_imu_rotationZ=0.5\n"
    "cam_imu_transX=0.0012\ncam_imu_transY=-0.0695\ncam_imu_transZ=0.0088\n"
    "focalLength=1.8\nsensorWidth=6.4\nsensorHeight=6.4\n"
    "\n"
    "CameraName=Camera1 = left\n";

using kestry::testing::replace_once;

// The default 3000x3000 frame holds GOOD's principal point (1501.37, 1499.18). No photo is passed,
// so the frame size is not compared with any ImageWidth or ImageHeight.
Result<Camera> parse(const std::string& text,
                     std::uint32_t width = 3000,
                     std::uint32_t height = 3000) {
  return parse_calibration(text, "C/Camera1Param.txt", CameraId::Camera1, width, height);
}

TEST(Calibration, ReadsEveryField) {
  auto cam = parse(GOOD, 3000, 3000);
  ASSERT_TRUE(cam.has_value()) << format_tool_error(cam.error());
  EXPECT_EQ(cam->index, CameraId::Camera1);
  EXPECT_EQ(cam->distortion_type, 3);
  // Exact equality is right for these doubles: the decimal text and the literal must round to the
  // same value.
  EXPECT_EQ(cam->calib.fx, 1500.5);
  EXPECT_EQ(cam->calib.fy, 1499.25);
  EXPECT_EQ(cam->calib.cx, 1501.37);
  EXPECT_EQ(cam->calib.k, (std::array<double, 4>{0.0231, -0.0047, 0.00093, -0.00011}));
  // Four halves give a pure cyclic permutation of the axes. Its transpose is a different matrix,
  // so swapping rows and columns would fail here.
  EXPECT_EQ(cam->cam_imu_rotation, (Mat3{{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}}));
  EXPECT_EQ(cam->cam_imu_trans_m[1].value, -0.0695);
  EXPECT_EQ(cam->cam_imu_trans_m[1].unit, LinearUnit::Metre);
  EXPECT_EQ(cam->untrusted.sensor_width, 6.4);
  EXPECT_EQ(cam->width, 3000u);
  // One entry for each of GOOD's 20 key lines; the empty line adds none.
  EXPECT_EQ(cam->raw_fields.size(), 20u);
  // Only the first "=" splits key from value; the later one stays in the value.
  EXPECT_EQ(cam->raw_fields.at("CameraName"), "Camera1 = left");
  EXPECT_EQ(cam->raw_fields.at("fx"), "1500.5");
  EXPECT_EQ(cam->raw_fields.begin()->first, "CameraName");  // byte order: upper case first
}

// The type is read as a number and cut to an integer before it is compared, so 3.7 counts as 3 and
// a leading plus sign is accepted.
TEST(Calibration, DistortionTypeTruncates) {
  for (const char* v : {"3.7", "+3", "3"}) {
    SCOPED_TRACE(v);
    auto cam = parse(replace_once(GOOD, "DistorType=3", std::string("DistorType=") + v));
    ASSERT_TRUE(cam.has_value());
    EXPECT_EQ(cam->distortion_type, 3);
  }
}

TEST(Calibration, Quaternions) {
  // A norm of 2 must be divided out; without that the diagonal would not come out as 1.
  auto identity = quaternion_to_rotation(2, 0, 0, 0);
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(*identity, (Mat3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}));
  auto zero = quaternion_to_rotation(0, 0, 0, 0);
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(format_tool_error(zero.error()),
            "cam_imu_rotation quaternion norm: 0 is outside [0.000000000001, inf]");
  // Each component is finite, but 1e200 squared is beyond the range of a double, so the norm
  // becomes inf. It is refused even though the message prints inf as the upper bound.
  auto huge = quaternion_to_rotation(1e200, 1e200, 0, 0);
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(format_tool_error(huge.error()),
            "cam_imu_rotation quaternion norm: inf is outside [0.000000000001, inf]");
  // A generic quaternion: the triples are the columns of the usual rotation matrix.
  auto r = quaternion_to_rotation(0.9, 0.1, -0.3, 0.2);
  ASSERT_TRUE(r.has_value());
  const double n = std::sqrt(0.81 + 0.01 + 0.09 + 0.04);
  const double w = 0.9 / n, x = 0.1 / n, y = -0.3 / n, z = 0.2 / n;
  // With these numbers the two entries are about 0.316 and -0.442, so a transposed result cannot
  // pass by symmetry.
  EXPECT_NEAR((*r)[0][1], 2 * (x * y + z * w), 1e-15);  // R(1,0)
  EXPECT_NEAR((*r)[1][0], 2 * (x * y - z * w), 1e-15);  // R(0,1)
}

TEST(Calibration, MalformedFiles) {
  const std::string path = "C/Camera1Param.txt";
  // The lower bound printed for fx and fy is the smallest normal double, about 2.225e-308, written
  // without an exponent: 307 zeros after the point, then the digits. It stands for "greater than
  // zero".
  const std::string smallest_normal = "0." + std::string(307, '0') + "22250738585072014";
  struct Row {
    std::string text;
    std::string message;
  };
  // A repeated key is refused even when its value is the same. A byte order mark becomes part of
  // the first key, so DistorType is reported as missing. A type of 1e10 is clamped to 2147483647,
  // the largest 32-bit int, before it is refused. With W alone at 0 the norm is still about 0.866,
  // so that row must succeed; only all four at 0 leave nothing to normalise.
  const std::vector<Row> rows = {
      {replace_once(GOOD, "fy=1499.25", "# comment"), path + ":3: \"# comment\" is not key=value"},
      {replace_once(GOOD, "k3=0.00093", "k1=0.0231"), path + ":8: \"k1\" appears twice"},
      {"\xef\xbb\xbf" + GOOD, "refused: " + path + ": no DistorType field"},
      {replace_once(GOOD, "DistorType=3", "DistorType=4"),
       "refused: " + path +
           ": DistorType=4. Kestry implements the Kannala-Brandt model (DistorType=3) and "
           "nothing else; projecting this file through it would give a plausible wrong answer"},
      {replace_once(GOOD, "DistorType=3", "DistorType=1e10"),
       "refused: " + path +
           ": DistorType=2147483647. Kestry implements the Kannala-Brandt model (DistorType=3) "
           "and nothing else; projecting this file through it would give a plausible wrong "
           "answer"},
      {replace_once(GOOD, "DistorType=3", "DistorType=three"),
       "refused: " + path + ": DistorType=\"three\" is not a number"},
      {replace_once(GOOD, "k2=-0.0047", "k2=inf"),
       "refused: " + path + ": k2=\"inf\" is not a number"},
      {replace_once(GOOD, "fx = 1500.5", "fx=0"),
       "fx: 0 is outside [" + smallest_normal + ", inf]"},
      {replace_once(GOOD, "fy=1499.25", "fy=-1"),
       "fy: -1 is outside [" + smallest_normal + ", inf]"},
      {replace_once(GOOD, "cx=1501.37", "cx=-0.5"),
       "refused: " + path + ": the principal point (-0.5, 1499.18) is outside the 3000x3000 image"},
      {replace_once(GOOD, "cy=1499.18", "cy=3000.5"),
       "refused: " + path +
           ": the principal point (1501.37, 3000.5) is outside the 3000x3000 image"},
      {replace_once(GOOD, "cam_imu_rotationW=0.5", "cam_imu_rotationW=0"),
       ""},  // a valid quaternion still: normalised
      {replace_once(
           replace_once(
               replace_once(replace_once(GOOD, "cam_imu_rotationW=0.5", "cam_imu_rotationW=0"),
                            "cam_imu_rotationX=0.5",
                            "cam_imu_rotationX=0"),
               "cam_imu_rotationY=0.5",
               "cam_imu_rotationY=0"),
           "cam_imu_rotationZ=0.5",
           "cam_imu_rotationZ=0"),
       "cam_imu_rotation quaternion norm: 0 is outside [0.000000000001, inf]"},
      {replace_once(GOOD, "cam_imu_transZ=0.0088\n", ""),
       "refused: " + path + ": no cam_imu_transZ field"},
      {replace_once(GOOD, "focalLength=1.8\n", ""), "refused: " + path + ": no focalLength field"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto cam = parse(row.text);
    // An empty message marks a row whose text must parse.
    if (row.message.empty()) {
      EXPECT_TRUE(cam.has_value());
      continue;
    }
    // error() may only be called on a failed result, so this has to stop the test rather than
    // carry on.
    ASSERT_FALSE(cam.has_value());
    EXPECT_EQ(format_tool_error(cam.error()), row.message);
  }
}

TEST(Calibration, PrincipalPointOnTheImageEdgeIsInside) {
  // Both limits are inclusive: cx equals the width of 3000 and cy equals 0.
  auto cam = parse(replace_once(replace_once(GOOD, "cx=1501.37", "cx=3000"), "cy=1499.18", "cy=0"));
  EXPECT_TRUE(cam.has_value());
}

TEST(Calibration, ThePhotoMustHaveTheSizeTheFileGives) {
  // Width and height differ so that a swapped pair can be told apart.
  const std::string sized = GOOD + "ImageWidth=3000\nImageHeight=2000\n";
  const std::filesystem::path photo = "C/000001.jpg";
  auto with_photo = [&](const std::string& text, std::uint32_t w, std::uint32_t h) {
    return parse_calibration(text, "C/Camera1Param.txt", CameraId::Camera1, w, h, photo);
  };
  EXPECT_TRUE(with_photo(sized, 3000, 2000).has_value());
  // A file without the two keys has nothing to hold the photo against.
  EXPECT_TRUE(with_photo(GOOD, 65000, 65000).has_value());
  // Without a photo (a camera folder with none) the size is the default one and not checked.
  EXPECT_TRUE(parse_calibration(sized, "C/Camera1Param.txt", CameraId::Camera1, 3000, 3000));
  // GOOD's principal point lies inside each of these frames, so the principal point check cannot
  // be what refuses them. A file with just one of the two keys is held to that one, and the
  // message names only it. An unreadable size is reported against the calibration file, not the
  // photo.
  const struct {
    const char* what;
    std::string text;
    std::uint32_t width, height;
    std::string message;
  } rows[] = {
      {"a tiny photo claiming a huge frame",
       sized,
       65000,
       65000,
       "refused: C/000001.jpg: the photo is 65000x65000 pixels, but C/Camera1Param.txt gives "
       "ImageWidth=3000 and ImageHeight=2000. Every photo of a camera has the size its "
       "calibration was made for, and the masks and lens tables of the run are sized from this "
       "one, so the export is refused"},
      {"width and height swapped",
       sized,
       2000,
       3000,
       "refused: C/000001.jpg: the photo is 2000x3000 pixels, but C/Camera1Param.txt gives "
       "ImageWidth=3000 and ImageHeight=2000. Every photo of a camera has the size its "
       "calibration was made for, and the masks and lens tables of the run are sized from this "
       "one, so the export is refused"},
      {"only one key, and it differs",
       GOOD + "ImageHeight=2999\n",
       3000,
       3000,
       "refused: C/000001.jpg: the photo is 3000x3000 pixels, but C/Camera1Param.txt gives "
       "ImageHeight=2999. Every photo of a camera has the size its calibration was made for, "
       "and the masks and lens tables of the run are sized from this one, so the export is "
       "refused"},
      {"not a number",
       GOOD + "ImageWidth=wide\n",
       3000,
       3000,
       "refused: C/Camera1Param.txt: ImageWidth=\"wide\" is not a number"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto cam = with_photo(row.text, row.width, row.height);
    ASSERT_FALSE(cam.has_value());
    EXPECT_EQ(format_tool_error(cam.error()), row.message);
  }
}

TEST(Calibration, ReadFromFile) {
  testing::TestFolder dir;
  // The carriage return must not end up in a value, or the number before it would fail to parse.
  const auto path = dir.write("Camera2Param.txt", replace_once(GOOD, "\n", "\r\n"));
  auto cam = read_calibration(path, CameraId::Camera2, 3000, 3000);
  ASSERT_TRUE(cam.has_value());
  EXPECT_EQ(cam->index, CameraId::Camera2);
}

}  // namespace
}  // namespace kestry
