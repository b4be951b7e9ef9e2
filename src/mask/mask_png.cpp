#include "mask/mask_png.h"

#include "base/platform.h"
#include "base/png.h"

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

}  // namespace kestry
