#pragma once

// Which frames a writer puts into one file, and the tally a re-read keeps of the records it meets
// per frame. Comparing each record with its frame proves only the records that are there: a file
// short of a frame, or holding one twice, reads back clean record by record. Writers filter their
// frames through the same selection the re-read tallies against, so the two cannot drift apart.

#include "emit/carrier_check.h"
#include "emit/expected_frames.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace kestry {

// The cameras whose frames a writer puts into a file, one record each.
struct FrameSelection {
  bool camera1 = true;
  bool camera2 = true;

  bool operator==(const FrameSelection&) const = default;
};

inline constexpr FrameSelection EVERY_FRAME{};

// Only the frames of this camera.
[[nodiscard]] FrameSelection camera_frames(CameraId camera);

// Only the frames of a camera that has a record in `cameras`: a writer that needs the camera's
// calibration gives the frames of an uncalibrated camera no record.
[[nodiscard]] FrameSelection calibrated_camera_frames(std::span<const Camera> cameras);

[[nodiscard]] bool selects(const FrameSelection& selection, CameraId camera);

class FrameRowTally {
 public:
  // The frames of `expected` that `written` selects are the ones the file must hold once each.
  FrameRowTally(const ExpectedFrames& expected, FrameSelection written);

  // One record of the file names this frame, as `find_expected_frame` found it in `expected`;
  // a record that names no frame (null) is left to the re-read's own failure.
  void count(const ExpectedFrame* frame);

  // One failure each, through the first-24 rule, for the frames the writer puts in the file that
  // have no record, for those with more records than the writer puts in, and for records of
  // frames the writer does not put in it; each names the file and the first such frame in frame
  // order. `record` is what the file calls one frame's entry ("row", "<Photo>", "view").
  void report(CarrierCheck& check,
              const std::filesystem::path& file,
              std::string_view record) const;

 private:
  const ExpectedFrames* expected_;
  FrameSelection written_selection_;
  // Per frame position; frames that share a key are counted at the position the key finds.
  std::vector<std::uint32_t> written_;
  std::vector<std::uint32_t> met_;

  [[nodiscard]] std::size_t position_of_key(std::size_t position) const;
};

}  // namespace kestry
