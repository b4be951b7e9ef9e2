#include "base/jpeg_decode.h"

#include <cstdlib>
#include <limits>

#include <fmt/format.h>
#include <turbojpeg.h>

namespace kestry {

JpegDecoder::JpegDecoder() : handle_(tjInitDecompress()) {
  // Without a handle nothing can be decoded; that is an allocation failure, not bad input.
  if (handle_ == nullptr) std::abort();
}

JpegDecoder::~JpegDecoder() { tjDestroy(static_cast<tjhandle>(handle_)); }

std::expected<JpegSize, std::string> JpegDecoder::decode(std::span<const std::uint8_t> bytes,
                                                         JpegPixels kind,
                                                         std::vector<std::uint8_t>& pixels,
                                                         const std::optional<JpegSize>& expected) {
  const auto handle = static_cast<tjhandle>(handle_);
  const auto error = [&] { return std::unexpected(std::string(tjGetErrorStr2(handle))); };
  if (bytes.size() > std::numeric_limits<unsigned long>::max()) {
    return std::unexpected(std::string("the stream is too large to decode"));
  }
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colourspace = 0;
  if (tjDecompressHeader3(handle,
                          bytes.data(),
                          static_cast<unsigned long>(bytes.size()),
                          &width,
                          &height,
                          &subsampling,
                          &colourspace) != 0) {
    return error();
  }
  if (width <= 0 || height <= 0) return std::unexpected(std::string("the image has no pixels"));
  // A few bytes can declare a frame of gigapixels; only the camera's own size is decoded.
  if (expected && (static_cast<std::uint32_t>(width) != expected->width ||
                   static_cast<std::uint32_t>(height) != expected->height)) {
    return std::unexpected(fmt::format(
        "the frame header gives {} x {} pixels where the camera file declares {} x {}, so the "
        "photo is not decoded: put the camera's own photo in its place",
        width,
        height,
        expected->width,
        expected->height));
  }
  const int channels = kind == JpegPixels::Gray ? 1 : 3;
  pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                static_cast<std::size_t>(channels));
  // Accurate integer DCT and smooth chroma upsampling: libjpeg's own defaults, so the pixels
  // equal those of any libjpeg-based reader with its default settings.
  const int flags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
  if (tjDecompress2(handle,
                    bytes.data(),
                    static_cast<unsigned long>(bytes.size()),
                    pixels.data(),
                    width,
                    width * channels,
                    height,
                    kind == JpegPixels::Gray ? TJPF_GRAY : TJPF_RGB,
                    flags) != 0) {
    return error();
  }
  return JpegSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

}  // namespace kestry
