#pragma once

// How much of the ground each photo sees blown out: among its 8 x 8 pixel blocks inside the
// rim whose ray points 10 degrees or more below the horizon, the share whose brightest channel
// averages 250 or more.

#include "base/file_bytes.h"
#include "base/jpeg_decode.h"
#include "base/progress.h"
#include "geo/tool_error.h"
#include "mask/mask_design.h"
#include "project/project.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace kestry {

// -sin(10 deg): a block whose ray elevation is at or below this sine looks at the ground.
inline constexpr double SATURATED_GROUND_SIN_ELEVATION = -0.17364817766693033;
inline constexpr double SATURATED_GROUND_ELEVATION_DEG = -10.0;
inline constexpr std::uint32_t SATURATION_DN = 250;

struct SaturatedGroundSummary {
  std::uint64_t frames_measured = 0;
  std::uint64_t frames_failed = 0;
  double median_fraction = 0.0;
  double max_fraction = 0.0;
  double p90_fraction = 0.0;
  std::uint64_t frames_over_5pc = 0;
  double seconds = 0.0;
};

// One frame's outcome: the fraction, or the display text of why it could not be measured.
struct SaturatedGroundResult {
  std::string key;
  std::variant<double, std::string> value;
};

// The per-camera part of the measurement: the 8 x 8 blocks whose sample pixel (8 bx + 3,
// 8 by + 3) lies in the rim, each with its ray.
struct GroundBlock {
  std::uint32_t bx = 0;
  std::uint32_t by = 0;
  double ex = 0.0;
  double ey = 0.0;
  SinCos sc;
};
[[nodiscard]] std::vector<GroundBlock> ground_blocks(const CameraMask& camera);

// The rows of a photo that hold the blocks looking at the ground under `up` (those whose ray
// dot `up` is not above `sin_threshold`): from the top of the highest to the bottom of the
// lowest, empty when there are none.
[[nodiscard]] JpegRows ground_rows(std::span<const GroundBlock> blocks,
                                   const std::array<double, 3>& up,
                                   double sin_threshold);

// The fraction of one decoded photo (interleaved RGB, exactly width x height of the camera, of
// which only the ground rows are read).
[[nodiscard]] Result<double> saturated_fraction(const CameraMask& camera,
                                                std::span<const GroundBlock> blocks,
                                                std::span<const std::uint8_t> rgb,
                                                const std::array<double, 3>& up,
                                                const std::filesystem::path& photo,
                                                double sin_threshold);

// A worker's buffers for one photo after another: the file's bytes and its decoded pixels keep
// their storage from photo to photo and are never cleared, since each read and each decode
// writes every byte it is sized to.
struct PhotoScratch {
  JpegDecoder decoder;
  FileBytes bytes;
  UninitialisedVector<std::uint8_t> rgb;
};

// The fraction of one frame's photo at `path`, read and decoded into `scratch`; the error says
// why the photo could not be measured.
[[nodiscard]] Result<double> measure_photo(const CameraMask& camera,
                                           std::span<const GroundBlock> blocks,
                                           const Frame& frame,
                                           const std::filesystem::path& path,
                                           double sin_threshold,
                                           PhotoScratch& scratch);

// Measures every frame whose camera has a design, on the current pool; the results come back
// in project frame order.
// `progress`, when given, counts the frames done.
[[nodiscard]] std::vector<SaturatedGroundResult> saturated_ground_job(
    std::span<const Frame> frames,
    const Masks& masks,
    const Project& project,
    double sin_threshold,
    FrameProgress* progress = nullptr);

// Enters the results (project frame order) into masks.saturated_ground, appends the warning
// for frames that could not be read (out of frame_count frames) and computes the figures,
// all but the seconds.
[[nodiscard]] SaturatedGroundSummary summarise_saturated_ground(
    Masks& masks, std::span<const SaturatedGroundResult> results, std::size_t frame_count);

// Fills masks.saturated_ground, appends the warning for frames that could not be read, and
// returns the run's figures. Never fails. `progress`, when given, counts the frames done.
[[nodiscard]] SaturatedGroundSummary measure_saturated_ground(Masks& masks,
                                                              const Project& project,
                                                              FrameProgress* progress = nullptr);

// The run log's line for the summary.
[[nodiscard]] std::string format_saturated_ground_log(const SaturatedGroundSummary& summary);

}  // namespace kestry
