#pragma once

// Guard G7 (photometric attitude lock): the verdict that the photometric lock's figures earn.
// The lock proves the attitude convention against the world; this turns its correlations into
// Pass, Warn or Trip with the sentence that says why.

#include "geo/core_types.h"
#include "manifest/verification_records.h"

namespace kestry {

inline constexpr double LOCK_NULL_MARGIN = 0.05;
inline constexpr double LOCK_CONVENTION_MARGIN = 1.2;
inline constexpr double LOCK_RATIO_FLOOR = 1e-9;
inline constexpr double LOCK_SHARP_ANGLE_DEG = 1.0;
inline constexpr double LOCK_SHARP_RATIO = 1.3;
inline constexpr double LOCK_DIFFERENT_POSE_DEG = 5.0;

// The G7 verdict, unit "deg", value the largest peak offset (0 when no frame was scored).
[[nodiscard]] GuardVerdict attitude_lock_verdict(const PhotometricLock& lock);

}  // namespace kestry
