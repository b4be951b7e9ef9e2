#pragma once

// The image-name collision guard (G9): how often a Camera1 and a Camera2 photo carry names a
// consumer could confuse, and the proof that the C<n>_ prefix separates them.

#include "project/project.h"

#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

// The image names of one camera's frames, in frame-list order.
[[nodiscard]] std::vector<std::string_view> frame_names_of_camera(std::span<const Frame> frames,
                                                                  CameraId camera);

// The name cut to three bytes after its first full stop (never inside a character).
[[nodiscard]] std::string millisecond_truncated_key(std::string_view name);

// "C1_" or "C2_" followed by each name of the camera's frames, as a set.
[[nodiscard]] std::set<std::string> prefixed_frame_names(std::span<const Frame> frames,
                                                         CameraId camera);

[[nodiscard]] GuardVerdict basename_collision_verdict(std::span<const Frame> frames);

}  // namespace kestry
