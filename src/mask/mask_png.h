#pragma once

// Mask rasters on disk.

#include "geo/tool_error.h"
#include "mask/mask_raster.h"

#include <filesystem>

namespace kestry {

// Writes the raster as a 1-bit greyscale PNG (IHDR, IDAT, IEND only; rows unfiltered; zlib
// level 9). The file is replaced whole or not at all. A file that cannot be created or put in
// place gives Io naming the file; an encoder refusal, and a failure to write or flush the
// encoded bytes, give Parse with line 0 and a message starting "png: ".
[[nodiscard]] Result<void> write_mask_png(const std::filesystem::path& path,
                                          const MaskRaster& raster);

}  // namespace kestry
