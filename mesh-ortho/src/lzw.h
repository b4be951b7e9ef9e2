#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace mesh_ortho {

// Compresses one TIFF strip with LZW as TIFF 6.0 defines it (codes of 9 to 12 bits, most
// significant bit first, a Clear code first and whenever the table fills, the code width
// growing one code early, End of Information last), readable by libtiff and GDAL.
[[nodiscard]] std::vector<std::uint8_t> lzw_compress(std::span<const std::uint8_t> data);

}  // namespace mesh_ortho
