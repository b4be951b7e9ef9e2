#include "mask/mask_png.h"

#include "base/platform.h"
#include "base/png.h"
#include "mask/mask_design.h"
#include "mask/rim_rays.h"

namespace kestry {

Result<void> write_mask_png(const std::filesystem::path& path, const MaskRaster& raster) {
  auto png = encode_png_gray1(raster.width, raster.height, raster.bits);
  if (!png) return fail(ToolError::Parse{path, 0, "png: " + png.error()});
  // A mask is an instruction to a photogrammetry tool: a torn file must never stand under its
  // final name, so it is written beside it and renamed over it. A file that cannot be created
  // or put in place is the file system's failure; one whose bytes cannot be written or
  // flushed (a full disk) is the encoder's, "png: ".
  const auto failed = write_file_atomic_steps(path, *png);
  if (!failed) return {};
  if (failed->step == AtomicWriteStep::Write) {
    return fail(ToolError::Parse{path, 0, "png: " + os_error_text(failed->error)});
  }
  return fail(ToolError::Io{path, failed->error});
}

MaskRaster render_ground_raster(const CameraMask& camera,
                                const std::array<double, 3>& up,
                                double sin_margin) {
  MaskRaster out = camera.rim;
  const SinCos empty{1.0, 0.0};
  for (std::uint32_t y = 0; y < out.height; ++y) {
    for (std::uint32_t x = 0; x < out.width; ++x) {
      if (!mask_bit(out, x, y)) continue;
      const PixelRay ray = pixel_ray(camera, static_cast<double>(x), static_cast<double>(y));
      const SinCos& sc = camera.theta_table.empty() ? empty : camera.theta_table[ray.index];
      if (ray_dot(ray.ex, ray.ey, sc, up) > sin_margin) {
        out.bits[y * out.row_bytes + x / 8] &= static_cast<std::uint8_t>(~(0x80U >> (x % 8)));
      }
    }
  }
  return out;
}

}  // namespace kestry
