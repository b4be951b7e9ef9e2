#pragma once

// The run-options and height sections of a prep run's manifest.

#include "georef/frame_values.h"
#include "georef/orthometric_way.h"
#include "job/prep_options.h"
#include "manifest/manifest.h"

#include <optional>

namespace kestry {

// Replaces run_options as a whole with the options as texts, and sets height.column_used.
void build_run_options_section(Manifest& manifest, const PrepOptions& options);

// What the delivered altitudes are, and the disclosure of it (at most one warning). `at_camera`:
// separation_at_camera of the run, where the altitudes are carried from the IMU point.
void build_height_section(Manifest& manifest,
                          const GeoidChoice& choice,
                          const std::optional<CameraSeparation>& at_camera = std::nullopt);

}  // namespace kestry
