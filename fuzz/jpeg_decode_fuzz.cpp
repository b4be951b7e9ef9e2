// Whole-photo decoding through libjpeg-turbo, as the masks, the attitude lock and the
// renderer's atlases use it: a damaged stream is refused, never half-decoded. A band of rows,
// as the saturated-ground measurement decodes, is refused exactly when the whole stream is, and
// its rows are the whole decode's.
#include "base/jpeg_decode.h"
#include "fuzz_support.h"

#include <algorithm>

using namespace kestry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static JpegDecoder decoder;
  std::vector<std::uint8_t> pixels;
  UninitialisedVector<std::uint8_t> band;
  for (const JpegPixels kind : {JpegPixels::Gray, JpegPixels::Rgb}) {
    const auto decoded = decoder.decode(fuzz::bytes_of(data, size), kind, pixels);
    const std::size_t channels = kind == JpegPixels::Gray ? 1 : 3;
    if (decoded) {
      KESTRY_FUZZ_CHECK(pixels.size() == std::size_t{decoded->width} * decoded->height * channels);
    }
    // The middle third of the image, or a few rows of a stream that has none.
    const JpegRows rows =
        decoded ? JpegRows{decoded->height / 3, decoded->height * 2 / 3 + 1} : JpegRows{1, 9};
    const auto part = decoder.decode_rows(fuzz::bytes_of(data, size), kind, band, rows);
    KESTRY_FUZZ_CHECK(part.has_value() == decoded.has_value());
    if (!decoded) {
      KESTRY_FUZZ_CHECK(part.error() == decoded.error());
      continue;
    }
    KESTRY_FUZZ_CHECK(part->width == decoded->width && part->height == decoded->height);
    const std::size_t stride = std::size_t{decoded->width} * channels;
    const std::size_t end = std::min<std::size_t>(rows.end, decoded->height);
    KESTRY_FUZZ_CHECK(band.size() == pixels.size());
    KESTRY_FUZZ_CHECK(std::equal(pixels.begin() + static_cast<std::ptrdiff_t>(rows.first * stride),
                                 pixels.begin() + static_cast<std::ptrdiff_t>(end * stride),
                                 band.begin() + static_cast<std::ptrdiff_t>(rows.first * stride)));
  }
  return 0;
}
