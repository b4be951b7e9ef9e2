#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "band_raster.h"
#include "obj_tile.h"
#include "ortho_error.h"

namespace mesh_ortho {

// Decoding an atlas larger than this would take more memory than any texture deserves; such
// a file is refused before decoding.
inline constexpr std::uint64_t ATLAS_DECODED_LIMIT_BYTES = std::uint64_t{1} << 30;

// The atlas of the group's material: its JPEG decoded to 8-bit RGB, or one texel of the
// material's Kd colour when it names no atlas. The texels go into `reuse` when it holds
// enough room: a buffer an earlier atlas used is already mapped, while fresh tens of
// megabytes cost a page fault and a page clear every 4 KiB, about as much as decoding.
[[nodiscard]] std::expected<DecodedAtlas, AtlasError> decode_atlas(const TileMesh& tile,
                                                                   const FaceGroup& group,
                                                                   AtlasTexels reuse = {});

// Decodes JPEG bytes; `path` only names the file in errors.
[[nodiscard]] std::expected<DecodedAtlas, AtlasError> decode_jpeg_atlas(
    const std::filesystem::path& path, std::string_view bytes, AtlasTexels reuse = {});

}  // namespace mesh_ortho
