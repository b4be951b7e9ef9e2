#pragma once

// The masks section of the package manifest, summarised from the run's mask design.

#include "manifest/manifest.h"
#include "mask/mask_design.h"

#include <optional>
#include <string>

namespace kestry {

// The cut sentence, the per-camera records, the ground figures and the warnings of the design
// replace manifest.masks; masks mode none leaves it empty (JSON null). Cannot fail.
void build_mask_section(Manifest& manifest, const Masks& masks);

// A static run writes a camera's shell mask only where the device-shell statistic found the
// shell; where it refused (it found sky) the camera gets no mask file at all, and the run still
// passes. The sentence that says so, names the cameras, the statistic's verdict and what the
// package then holds, and gives the option that writes masks (--masks rim); none when the run
// was not static or every camera got its shell mask. From the design, or from the manifest's
// section as the report page reads it: the two give the same text.
[[nodiscard]] std::optional<std::string> static_masks_not_written(const Masks& masks);
[[nodiscard]] std::optional<std::string> static_masks_not_written(const MaskSection& section);

}  // namespace kestry
