#pragma once

// The masks section of the package manifest, summarised from the run's mask design.

#include "manifest/manifest.h"
#include "mask/mask_design.h"

namespace kestry {

// The cut sentence, the per-camera records, the ground figures and the warnings of the design
// replace manifest.masks; masks mode none leaves it empty (JSON null). Cannot fail.
void build_mask_section(Manifest& manifest, const Masks& masks);

}  // namespace kestry
