/*
 * Checks which cameras a selection lets through, and which failures a tally reports for given sets
 * of records. `truth` builds indexed expected frames from camera and name pairs; the table test
 * then feeds frame positions through the same lookup by name that a re-read uses and compares the
 * messages whole. The last test fills the failure list beforehand to see how the tally's failures
 * fall around the limit of 24.
 */
#include "emit/frame_rows.h"

#include <gtest/gtest.h>

namespace kestry {
namespace {

constexpr CameraId C1 = CameraId::Camera1;
constexpr CameraId C2 = CameraId::Camera2;

// Frames named by their keys; a key given twice is two frames that share it.
ExpectedFrames truth(const std::vector<std::pair<CameraId, std::string>>& frames) {
  ExpectedFrames expected;
  for (const auto& [camera, name] : frames) {
    ExpectedFrame frame;
    frame.camera = camera;
    frame.texts[TEXT_NAME] = name;
    frame.key = expected_key(camera, name);
    expected.frames.push_back(std::move(frame));
  }
  // Must follow the last push: the tally resolves shared keys through this index, and a lookup by
  // name depends on it too.
  index_expected_frames(expected);
  return expected;
}

TEST(FrameSelection, CamerasAWriterPutsIn) {
  EXPECT_TRUE(selects(EVERY_FRAME, C1));
  EXPECT_TRUE(selects(EVERY_FRAME, C2));
  EXPECT_TRUE(selects(camera_frames(C1), C1));
  EXPECT_FALSE(selects(camera_frames(C1), C2));
  EXPECT_FALSE(selects(camera_frames(C2), C1));
  Camera only_c2;
  // The selection is built from `index` alone, so the camera needs no other value set.
  only_c2.index = C2;
  EXPECT_EQ(calibrated_camera_frames(std::vector<Camera>{only_c2}), camera_frames(C2));
  EXPECT_EQ(calibrated_camera_frames(std::vector<Camera>{}), (FrameSelection{false, false}));
}

TEST(FrameRowTally, NamesTheFileAndTheFirstFrameOfEachKind) {
  // Positions 0 to 2 are Camera1's a, b and c, 3 and 4 are Camera2's a and b, and 5 and 6 share
  // the key C1_d. A met list may name the shared key by either position, since both lead to the
  // same count.
  const ExpectedFrames expected =
      truth({{C1, "a"}, {C1, "b"}, {C1, "c"}, {C2, "a"}, {C2, "b"}, {C1, "d"}, {C1, "d"}});
  const std::string file = "pkg/packages/odm/geo.txt";
  // Positions of the frames met, one per record, in file order; -1 is a record naming no frame.
  const struct {
    std::string what;
    FrameSelection written;
    std::vector<int> met;
    // Listed in the order `report` pushes them. In the last case only Camera2 is selected and 4,
    // 4, 0, 1 are met: position 3 has none of its one record, position 4 has two, and 0 and 1 are
    // foreign, which gives three messages.
    std::vector<std::string> failures;
  } cases[] = {
      {"every frame once; the shared key twice", EVERY_FRAME, {0, 1, 2, 3, 4, 6, 6, -1}, {}},
      {"one camera's frames, in another order", camera_frames(C2), {4, 3}, {}},
      {"one frame without its record",
       EVERY_FRAME,
       {0, 2, 3, 4, 6, 6},
       {file + " holds no row for \"C1_b.jpg\", a frame its writer puts in this file; write the "
               "package again"}},
      {"several frames without their records: the first in frame order",
       EVERY_FRAME,
       {4, 0, 6},
       {file + " holds no row for 4 of the 7 frames its writer puts in this file, the first "
               "\"C1_b.jpg\"; write the package again"}},
      {"a shared key with one record short",
       EVERY_FRAME,
       {0, 1, 2, 3, 4, 6},
       {file + " holds no row for \"C1_d.jpg\", a frame its writer puts in this file; write the "
               "package again"}},
      {"one frame twice",
       camera_frames(C2),
       {3, 4, 3},
       {file + " holds 2 rows for \"C2_a.jpg\", which its writer puts in this file once; write "
               "the package again"}},
      {"a shared key three times",
       EVERY_FRAME,
       {0, 1, 2, 3, 4, 6, 6, 6},
       {file + " holds 3 rows for \"C1_d.jpg\", which its writer puts in this file twice; write "
               "the package again"}},
      {"several frames more than once",
       camera_frames(C2),
       {4, 4, 4, 3, 3},
       {file + " holds more rows than its writer puts in this file for 2 frames, the first "
               "\"C2_a.jpg\" with 2; write the package again"}},
      {"another camera's frame",
       camera_frames(C1),
       {0, 1, 2, 6, 6, 4},
       {file + " holds a row for \"C2_b.jpg\", which its writer does not put in this file: it "
               "carries Camera1's frames only; write the package again"}},
      {"every kind at once",
       camera_frames(C2),
       {4, 4, 0, 1},
       {file + " holds no row for \"C2_a.jpg\", a frame its writer puts in this file; write the "
               "package again",
        file + " holds 2 rows for \"C2_b.jpg\", which its writer puts in this file once; write "
               "the package again",
        file + " holds rows for 2 frames its writer does not put in this file, the first "
               "\"C1_a.jpg\": it carries Camera2's frames only; write the package again"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh tally per case, because met counts only ever grow.
    FrameRowTally tally(expected, c.written);
    for (int i : c.met) {
      // A record finds its frame by name, as the re-readers do.
      tally.count(i < 0 ? find_expected_frame(expected, "C3_x.jpg")
                        : find_expected_frame(expected, expected.frames[i].key + ".jpg"));
    }
    CarrierCheck check;
    tally.report(check, file, "row");
    // Comparing the whole list also catches an extra failure or a changed order, not just a wrong
    // text.
    EXPECT_EQ(check.failures, c.failures);
  }
}

TEST(FrameRowTally, FollowsTheFirstTwentyFourRule) {
  const ExpectedFrames expected = truth({{C1, "a"}, {C1, "b"}});
  FrameRowTally tally(expected, EVERY_FRAME);
  // Frame 0 is met twice and frame 1 not at all, so the report has two failures to push: one
  // missing, one doubled.
  tally.count(&expected.frames[0]);
  tally.count(&expected.frames[0]);
  CarrierCheck check;
  // Leaves room for just one more full message. The missing frame takes the 24th place, the
  // doubled one is only counted, and the closing summary line makes the size 25.
  for (int i = 0; i < 23; ++i) push_failure(check, "earlier");
  tally.report(check, "blocks.xml", "<Photo>");
  finish_check(check);
  ASSERT_EQ(check.failures.size(), 25u);
  EXPECT_EQ(check.failures[23],
            "blocks.xml holds no <Photo> for \"C1_b.jpg\", a frame its writer puts in this file; "
            "write the package again");
  EXPECT_EQ(check.failures[24], "... and 1 more of the same");
}

}  // namespace
}  // namespace kestry
