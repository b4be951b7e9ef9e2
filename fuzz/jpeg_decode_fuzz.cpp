// Whole-photo decoding through libjpeg-turbo, as the masks, the attitude lock and the
// renderer's atlases use it: a damaged stream is refused, never half-decoded.
#include "base/jpeg_decode.h"
#include "fuzz_support.h"

using namespace kestry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static JpegDecoder decoder;
  std::vector<std::uint8_t> pixels;
  for (const JpegPixels kind : {JpegPixels::Gray, JpegPixels::Rgb}) {
    if (const auto decoded = decoder.decode(fuzz::bytes_of(data, size), kind, pixels)) {
      const std::size_t channels = kind == JpegPixels::Gray ? 1 : 3;
      KESTRY_FUZZ_CHECK(pixels.size() == std::size_t{decoded->width} * decoded->height * channels);
    }
  }
  return 0;
}
