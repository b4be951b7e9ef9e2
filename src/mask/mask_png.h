#pragma once

// Mask rasters on disk, and the ground mask of one frame drawn from its camera's rim.

#include "geo/tool_error.h"
#include "mask/mask_raster.h"

#include <array>
#include <filesystem>

namespace kestry {

struct CameraMask;

// Writes the raster as a 1-bit greyscale PNG (IHDR, IDAT, IEND only; rows unfiltered; zlib
// level 9). The file is replaced whole or not at all. A file that cannot be created or put in
// place gives Io naming the file; an encoder refusal, and a failure to write or flush the
// encoded bytes, give Parse with line 0 and a message starting "png: ".
[[nodiscard]] Result<void> write_mask_png(const std::filesystem::path& path,
                                          const MaskRaster& raster);

// The camera's rim with every pixel cleared whose ray rises above the ground margin: the ray
// (ex sin t, ey sin t, cos t) of each set rim pixel, against `up` (the ENU up axis in camera
// axes), is cut when (ex up[0] + ey up[1]) sin t + up[2] cos t > sin_margin. Pixel by pixel,
// with the angle from the camera's table.
[[nodiscard]] MaskRaster render_ground_raster(const CameraMask& camera,
                                              const std::array<double, 3>& up,
                                              double sin_margin);

}  // namespace kestry
