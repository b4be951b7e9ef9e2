#pragma once

// The photometric attitude lock (G7): the Scanner1 colours projected into up to eight photos
// through the shipped camera rotations must agree with the photos' own brightness better than
// under a wrong attitude convention, a few degrees off, or with the colours shuffled.

#include "base/progress.h"
#include "geo/tool_error.h"
#include "manifest/verification_records.h"
#include "project/project.h"
#include "verify/correlation.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kestry {

inline constexpr std::uint64_t NULL_SHUFFLE_SEED = 0x5EED177984305439ULL;
inline constexpr std::uint64_t LOCK_CLOUD_SAMPLE = 200000;
inline constexpr std::uint64_t LOCK_CLOUD_CHUNK = 500000;
inline constexpr std::size_t LOCK_MAX_FRAMES = 8;
inline constexpr double LOCK_GATE_NEAR_M = 0.8;
inline constexpr double LOCK_GATE_FAR_M = 12.0;
inline constexpr int LOCK_SWEEP_DEG = 8;

// The rotation without the camera-axis flip: r2 and r3 negated.
[[nodiscard]] Mat3 convention_no_flip(const Mat3& r);
[[nodiscard]] Mat3 convention_kappa_sign(const Mat3& r);  // r3 negated
[[nodiscard]] Mat3 convention_phi_sign(const Mat3& r);    // r1 negated
[[nodiscard]] Mat3 convention_omega_sign(const Mat3& r);  // r2 negated
[[nodiscard]] Mat3 convention_transposed(const Mat3& r);
// Camera axis 0, 1 or 2 negated.
[[nodiscard]] Mat3 negate_camera_axis(const Mat3& r, int axis);

struct WrongConvention {
  std::string_view name;
  Mat3 (*apply)(const Mat3&);
};

inline constexpr std::array<WrongConvention, 5> WRONG_CONVENTIONS{{
    {"no_flip", &convention_no_flip},
    {"kappa_sign", &convention_kappa_sign},
    {"phi_sign", &convention_phi_sign},
    {"omega_sign", &convention_omega_sign},
    {"transposed", &convention_transposed},
}};

enum class SweepAxis : std::uint8_t { Yaw, Pitch, Roll };

// R turned by `angle_deg` about the camera's own y (yaw), x (pitch) or z (roll) axis; R itself
// when the result is not orthonormal to 1e-14.
[[nodiscard]] Mat3 swept_rotation(const Mat3& r, SweepAxis axis, double angle_deg);

// The median of the finite values (the upper middle one for an even count); NaN for none.
[[nodiscard]] double median_finite(std::span<const double> values);

// The frames the lock looks at: all of them up to eight, else eight spread evenly with the
// first and the last among them.
[[nodiscard]] std::vector<std::size_t> lock_frame_indices(std::size_t frame_count);

// The cloud as the lock holds it: positions in metres and luminance on the photo's 0..255
// scale.
struct LockCloud {
  std::vector<PointOffset> positions;
  std::vector<double> luminance;
  std::uint16_t largest_channel = 0;
};

// Every step-th point of the LAS file, step = max(1, count / 200000), until 200000 have been
// kept at the end of a chunk. `us_survey_foot`: the cloud is in US survey feet.
[[nodiscard]] Result<LockCloud> read_lock_cloud(const std::filesystem::path& las_path,
                                                bool us_survey_foot);

// The points strictly between 0.8 and 12 m of the camera centre, as offsets from it, with
// their luminance, in cloud order.
struct GatedPoints {
  std::vector<PointOffset> offsets;
  std::vector<double> luminance;
};
[[nodiscard]] GatedPoints gate_points(const LockCloud& cloud, const PointOffset& centre);

// What one tested frame contributes to the record.
struct LockFrameTally {
  double shipped = 0.0;
  std::uint64_t cells = 0;
  double null = 0.0;  // NaN when the null gave no score
  std::array<std::optional<double>, WRONG_CONVENTIONS.size()> conventions{};  // table order
  std::array<double, 3> peak_deg{};                                           // yaw, pitch, roll
  double end_mean = 0.0;  // NaN when no sweep end scored
  bool locked = false;
  bool won = false;
};

// The 58 scores of one photo (at the shipped pose, the null, five conventions, three 17-pose
// sweeps), or none when the shipped pose gives no score. `points` and `luminance` are the
// range-gated cloud around the camera centre. Scores run on the current pool.
// `stop_requested`, when given, is asked before each pose after the shipped one: once it says
// so, no further pose is scored and the frame gives none.
[[nodiscard]] std::optional<LockFrameTally> score_lock_frame(
    const LumaImage& image,
    std::span<const PointOffset> points,
    std::span<const double> luminance,
    const Mat3& rotation,
    const Kb4& camera,
    const std::function<bool()>& stop_requested = {});

// Medians and counts over the tested frames, in the order given.
[[nodiscard]] PhotometricLock assemble_lock(std::span<const LockFrameTally> frames);

// Reads the cloud, then scores the chosen frames on the current pool; the record does not
// depend on the pool's size.
[[nodiscard]] Result<PhotometricLock> run_photometric_lock(const Project& project);

// What a run waiting on the lock is told and may ask: the lock counts its frames as each is
// scored, and once `stop_requested` says so it scores no further pose and ends Cancelled. A
// lock of a large export on a busy machine takes many seconds, which a stop must not wait for.
struct LockWatch {
  std::function<bool()> stop_requested;
  FrameProgress* progress = nullptr;
};
[[nodiscard]] Result<PhotometricLock> run_photometric_lock(const Project& project,
                                                           const LockWatch& watch);

}  // namespace kestry
