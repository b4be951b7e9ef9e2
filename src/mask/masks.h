#pragma once

// The mask stage as the prep run drives it: design the masks (every run, dry runs included),
// measure the saturated ground and write the files (real runs with a masks mode other than
// none), then summarise the design in the manifest.
//
//   auto masks = Masks::build_with_surface(project, options.masks, options.theta_max,
//                                          options.ground_margin, surface);
//   SaturatedGroundSummary summary = measure_saturated_ground(*masks, project);
//   log(format_saturated_ground_log(summary));
//   auto written = write_masks(*masks, options.out_dir);
//   build_mask_section(manifest, *masks);

#include "mask/mask_design.h"
#include "mask/mask_files.h"
#include "mask/mask_section.h"
#include "mask/saturated_ground.h"
