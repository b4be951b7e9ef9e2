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

void JpegDecoder::renew() {
  tjDestroy(static_cast<tjhandle>(handle_));
  handle_ = tjInitDecompress();
  if (handle_ == nullptr) std::abort();
}

template <class Buffer>
std::expected<JpegSize, std::string> JpegDecoder::decode_into(
    std::span<const std::uint8_t> bytes,
    JpegPixels kind,
    Buffer& pixels,
    const std::optional<JpegSize>& expected) {
  const auto handle = static_cast<tjhandle>(handle_);
  // A stream the decoder gave up on leaves its handle unfit for the next one (that one's header
  // then reads as an image of no pixels), so the handle is made anew after every failure.
  const auto error = [&] {
    std::string text(tjGetErrorStr2(handle));
    renew();
    return std::unexpected(std::move(text));
  };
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
  if (!expected &&
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > MAX_UNSIZED_PIXELS) {
    return std::unexpected(fmt::format(
        "the frame header gives {} x {} pixels, more than the {} megapixels decoded without a "
        "declared frame size, so the image is not decoded",
        width,
        height,
        MAX_UNSIZED_PIXELS >> 20));
  }
  const int channels = kind == JpegPixels::Gray ? 1 : 3;
  const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                           static_cast<std::size_t>(channels);
  // The decoder writes every byte: a buffer that must grow has nothing worth carrying over.
  if (pixels.capacity() < size) pixels.clear();
  pixels.resize(size);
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

std::expected<JpegSize, std::string> JpegDecoder::decode(std::span<const std::uint8_t> bytes,
                                                         JpegPixels kind,
                                                         std::vector<std::uint8_t>& pixels,
                                                         const std::optional<JpegSize>& expected) {
  return decode_into(bytes, kind, pixels, expected);
}

std::expected<JpegSize, std::string> JpegDecoder::decode(std::span<const std::uint8_t> bytes,
                                                         JpegPixels kind,
                                                         UninitialisedVector<std::uint8_t>& pixels,
                                                         const std::optional<JpegSize>& expected) {
  return decode_into(bytes, kind, pixels, expected);
}

}  // namespace kestry
