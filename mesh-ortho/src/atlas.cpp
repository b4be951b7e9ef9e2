/*
 * Turns the material of a face group into the RGB texels that drawing samples from. decode_atlas
 * either makes one texel from the Kd colour or reads the named file and passes its bytes to
 * decode_jpeg_atlas, which reads the header, checks the size against the limit and only then
 * allocates and decodes. The caller's buffer moves along that second path into the result, so its
 * capacity can be used again. Read errors, decode errors and a failed texel allocation come back
 * as AtlasError values.
 */
#include "atlas.h"

#include <turbojpeg.h>

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <new>

#include "file_io.h"
#include "base/platform.h"

namespace mesh_ortho {
namespace {

using Clock = std::chrono::steady_clock;

// Gives unique_ptr ownership of the decoder handle, so each error return after its creation still
// frees it.
struct TjDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};

std::unexpected<AtlasError> decode_error(const std::filesystem::path& path, std::string message) {
  return std::unexpected(AtlasError{AtlasError::AtlasDecode{path, std::move(message)}});
}

}  // namespace

std::expected<DecodedAtlas, AtlasError> decode_jpeg_atlas(const std::filesystem::path& path,
                                                          std::string_view bytes,
                                                          AtlasTexels reuse) {
  // The size test comes first because indexing from the end would wrap for 0 or 1 byte. The casts
  // matter where char is signed: 0xFF would otherwise compare as -1.
  if (bytes.size() < 2 || static_cast<unsigned char>(bytes[bytes.size() - 2]) != 0xFF ||
      static_cast<unsigned char>(bytes[bytes.size() - 1]) != 0xD9) {
    return decode_error(
        path,
        fmt::format("truncated JPEG: {} byte(s), does not end in the FF D9 end-of-image marker",
                    bytes.size()));
  }
  std::unique_ptr<void, TjDeleter> handle(tjInitDecompress());
  if (!handle) return decode_error(path, tjGetErrorStr2(nullptr));
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto size = static_cast<unsigned long>(bytes.size());
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colourspace = 0;
  if (tjDecompressHeader3(handle.get(), data, size, &width, &height, &subsampling, &colourspace) !=
      0) {
    return decode_error(path, tjGetErrorStr2(handle.get()));
  }
  if (width <= 0 || height <= 0) {
    return decode_error(path, "decoder reports no image info after a successful decode");
  }
  // Widened before multiplying, since int could overflow. Against the limit of 1,073,741,824
  // bytes, 16384 x 16384 needs 805,306,368 and passes, while 20000 x 20000 needs 1,200,000,000 and
  // is refused before texel memory is requested.
  const std::uint64_t needed = std::uint64_t(width) * std::uint64_t(height) * 3;
  if (needed > ATLAS_DECODED_LIMIT_BYTES) {
    return decode_error(path,
                        fmt::format("the atlas declares {} x {} px, which would need {} bytes "
                                    "decoded, more than the {} bytes an atlas may use",
                                    width,
                                    height,
                                    needed,
                                    ATLAS_DECODED_LIMIT_BYTES));
  }
  DecodedAtlas atlas;
  atlas.texels = std::move(reuse);
  atlas.texels.clear();  // no copy of old texels when the buffer must grow
  atlas.width = static_cast<std::uint32_t>(width);
  atlas.height = static_cast<std::uint32_t>(height);
  try {
    // Rows are packed without padding (the pitch of 0 passed below), so this is exactly what the
    // decoder fills.
    atlas.texels.resize(needed);
  } catch (const std::bad_alloc&) {
    return decode_error(path, fmt::format("{} bytes for the decoded atlas could not be allocated",
                                          needed));
  }
  // Default options: accurate integer DCT and smooth chroma upsampling, as reference decoders.
  if (tjDecompress2(handle.get(), data, size, atlas.texels.data(), width, 0, height, TJPF_RGB, 0) !=
      0) {
    return decode_error(path, tjGetErrorStr2(handle.get()));
  }
  if (atlas.texels.size() != needed) {
    return std::unexpected(AtlasError{
        AtlasError::AtlasSize{atlas.width, atlas.height, needed, atlas.texels.size()}});
  }
  return atlas;
}

std::expected<DecodedAtlas, AtlasError> decode_atlas(const TileMesh& tile,
                                                     const FaceGroup& group,
                                                     AtlasTexels reuse) {
  const auto start = Clock::now();
  const TileMaterial& material = tile.materials.at(group.material);
  std::expected<DecodedAtlas, AtlasError> result;
  if (!material.atlas) {
    DecodedAtlas one;
    // Width and height keep their default of 1, so the samplers clamp any coordinate to this
    // texel.
    one.texels = {material.kd[0], material.kd[1], material.kd[2]};
    result = std::move(one);
  } else {
    auto bytes = read_file_bytes(*material.atlas);
    if (!bytes) {
      return std::unexpected(
          AtlasError{AtlasError::AtlasRead{*material.atlas, kestry::os_error_text(bytes.error())}});
    }
    result = decode_jpeg_atlas(*material.atlas, *bytes, std::move(reuse));
  }
  // The time covers reading the file as well as decoding it.
  if (result) result->seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return result;
}

}  // namespace mesh_ortho
