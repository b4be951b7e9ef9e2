#pragma once

#include "manifest/manifest.h"

namespace kestry {

// A manifest that uses every section and every value form: both cameras, a projected CRS with
// identification and anchor, masks with ground, images, carriers, a verification object,
// numbers that need the exponent form, negative zero and non-finite verdict figures.
[[nodiscard]] Manifest sample_manifest();

}  // namespace kestry
