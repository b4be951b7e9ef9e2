/*
 * Tallies how many records a file should hold for each frame against how many a re-read met, and
 * words the differences as failures. The constructor fills `written_` from the selection, `count`
 * raises `met_` once per record, and `report` compares the two position by position. Both vectors
 * are reached through `position_of_key`, so frames that share a key pool their counts at one
 * position. The tally keeps only a pointer to the expected frames, so these must outlive it and
 * stay unchanged until `report` has run.
 */
#include "emit/frame_rows.h"

#include "base/utf8.h"

#include <fmt/format.h>

namespace kestry {

namespace {

std::string frame_name(const ExpectedFrame& frame) { return quote_text(frame.key + ".jpg"); }

std::string times_text(std::uint32_t n) {
  if (n == 1) return "once";
  if (n == 2) return "twice";
  return fmt::format("{} times", n);
}

// Worded for the foreign-record failures alone. With both cameras selected no frame is foreign, so
// the last text is reached only when neither camera is selected.
std::string_view carried_text(const FrameSelection& selection) {
  if (selection.camera1 && !selection.camera2) return "it carries Camera1's frames only";
  if (selection.camera2 && !selection.camera1) return "it carries Camera2's frames only";
  return "it carries no frame";
}

}  // namespace

FrameSelection camera_frames(CameraId camera) {
  return {camera == CameraId::Camera1, camera == CameraId::Camera2};
}

// A camera listed twice changes nothing, and an empty list selects no frame at all.
FrameSelection calibrated_camera_frames(std::span<const Camera> cameras) {
  FrameSelection selection{false, false};
  for (const Camera& camera : cameras) {
    if (camera.index == CameraId::Camera1) selection.camera1 = true;
    if (camera.index == CameraId::Camera2) selection.camera2 = true;
  }
  return selection;
}

bool selects(const FrameSelection& selection, CameraId camera) {
  return camera == CameraId::Camera1 ? selection.camera1 : selection.camera2;
}

FrameRowTally::FrameRowTally(const ExpectedFrames& expected, FrameSelection written)
    : expected_(&expected),
      written_selection_(written),
      written_(expected.frames.size(), 0),
      met_(expected.frames.size(), 0) {
  // Counts records per key, not per frame: two selected frames sharing a key leave 2 at the
  // position the key finds and 0 at the other, so the file must hold two records under that name.
  for (std::size_t i = 0; i < expected.frames.size(); ++i) {
    if (selects(written, expected.frames[i].camera)) ++written_[position_of_key(i)];
  }
}

// A key absent from the index falls back to the frame's own position, so the frame is still
// tallied.
std::size_t FrameRowTally::position_of_key(std::size_t position) const {
  const auto found = expected_->key_index.find(expected_->frames[position].key);
  return found == expected_->key_index.end() ? position : found->second;
}

void FrameRowTally::count(const ExpectedFrame* frame) {
  if (frame == nullptr) return;
  const std::vector<ExpectedFrame>& frames = expected_->frames;
  // The subtraction below yields a position only for a pointer into this very vector, so a frame
  // from elsewhere is dropped.
  if (frame < frames.data() || frame >= frames.data() + frames.size()) return;
  ++met_[position_of_key(static_cast<std::size_t>(frame - frames.data()))];
}

void FrameRowTally::report(CarrierCheck& check,
                           const std::filesystem::path& file,
                           std::string_view record) const {
  struct Kind {
    std::size_t count = 0;
    std::size_t first = 0;
  };
  Kind missing, doubled, foreign;
  std::uint64_t total = 0;
  // Callers walk the positions upwards, so the first one noted is the earliest in frame order,
  // whatever order the file had.
  const auto note = [](Kind& kind, std::size_t i) {
    if (kind.count++ == 0) kind.first = i;
  };
  for (std::size_t i = 0; i < written_.size(); ++i) {
    // Adds expected records, so a key shared by two frames adds 2 here, while a `Kind` counts that
    // key once.
    total += written_[i];
    // Zero expected means an unselected frame, or a frame whose shared key is counted at another
    // position. The second kind also has zero met, so it is never taken for foreign.
    if (written_[i] == 0) {
      if (met_[i] > 0) note(foreign, i);
    } else if (met_[i] < written_[i]) {
      note(missing, i);
    } else if (met_[i] > written_[i]) {
      note(doubled, i);
    }
  }
  const std::string path = display_path(file);
  const auto& frames = expected_->frames;
  // The three kinds are reported independently and in this order, so one file can gain up to three
  // failures.
  if (missing.count == 1) {
    push_failure(check,
                 fmt::format("{} holds no {} for {}, a frame its writer puts in this file; write "
                             "the package again",
                             path,
                             record,
                             frame_name(frames[missing.first])));
  } else if (missing.count > 1) {
    push_failure(check,
                 fmt::format("{} holds no {} for {} of the {} frames its writer puts in this file, "
                             "the first {}; write the package again",
                             path,
                             record,
                             missing.count,
                             total,
                             frame_name(frames[missing.first])));
  }
  if (doubled.count == 1) {
    push_failure(check,
                 fmt::format("{} holds {} {}s for {}, which its writer puts in this file {}; write "
                             "the package again",
                             path,
                             met_[doubled.first],
                             record,
                             frame_name(frames[doubled.first]),
                             times_text(written_[doubled.first])));
  } else if (doubled.count > 1) {
    push_failure(check,
                 fmt::format("{} holds more {}s than its writer puts in this file for {} frames, "
                             "the first {} with {}; write the package again",
                             path,
                             record,
                             doubled.count,
                             frame_name(frames[doubled.first]),
                             met_[doubled.first]));
  }
  if (foreign.count == 1) {
    push_failure(check,
                 fmt::format("{} holds a {} for {}, which its writer does not put in this file: "
                             "{}; write the package again",
                             path,
                             record,
                             frame_name(frames[foreign.first]),
                             carried_text(written_selection_)));
  } else if (foreign.count > 1) {
    push_failure(check,
                 fmt::format("{} holds {}s for {} frames its writer does not put in this file, the "
                             "first {}: {}; write the package again",
                             path,
                             record,
                             foreign.count,
                             frame_name(frames[foreign.first]),
                             carried_text(written_selection_)));
  }
}

}  // namespace kestry
