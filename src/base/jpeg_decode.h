#pragma once

// Whole-image JPEG decoding (baseline and progressive) through libjpeg-turbo. A stream the
// decoder has anything to say about, a warning included, is refused: a damaged photo must not
// be measured as if it were whole. A band of rows can be decoded alone, the whole stream still
// read and checked.

#include "base/uninitialised_allocator.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestry {

enum class JpegPixels : std::uint8_t {
  Gray,  // one byte of luminance per pixel, the stream's own Y for colour photos
  Rgb,   // three bytes per pixel, R G B interleaved
};

struct JpegSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Rows [first, end) of an image, top to bottom.
struct JpegRows {
  std::uint32_t first = 0;
  std::uint32_t end = 0;
};

// The most pixels decoded from a stream whose frame size nobody declared (64 megapixels): a
// few bytes of header can claim gigapixels, and the buffer for them would be allocated before
// the stream is found wanting.
inline constexpr std::uint64_t MAX_UNSIZED_PIXELS = std::uint64_t{1} << 26;

// One decoder; reuse it for many photos on one thread. Not to be shared between threads.
class JpegDecoder {
 public:
  JpegDecoder();
  ~JpegDecoder();
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  // Decodes the whole stream into `pixels` (resized to width x height x channels, rows top to
  // bottom without padding) and returns the image size, or the decoder's description of what
  // is wrong with the stream. With `expected`, the size the photo's camera file declares, a
  // frame header that gives another size is refused before anything is allocated or decoded;
  // without it, one of more than MAX_UNSIZED_PIXELS is.
  [[nodiscard]] std::expected<JpegSize, std::string> decode(
      std::span<const std::uint8_t> bytes,
      JpegPixels kind,
      std::vector<std::uint8_t>& pixels,
      const std::optional<JpegSize>& expected = std::nullopt);

  // The same into a buffer that is not cleared when it grows: the decoder writes every byte it
  // is sized to, so a buffer kept from photo to photo costs neither a fill nor fresh pages.
  [[nodiscard]] std::expected<JpegSize, std::string> decode(
      std::span<const std::uint8_t> bytes,
      JpegPixels kind,
      UninitialisedVector<std::uint8_t>& pixels,
      const std::optional<JpegSize>& expected = std::nullopt);

  // As the whole decode, and refusing exactly the streams it refuses with the same words, but
  // only the rows `rows` (clipped to the image) are written, each with the bytes the whole
  // decode gives it; the other rows of `pixels` keep whatever they held. The rows above the
  // band and below it are entropy-decoded and checked, never transformed or colour-converted,
  // which is most of a decode's work.
  [[nodiscard]] std::expected<JpegSize, std::string> decode_rows(
      std::span<const std::uint8_t> bytes,
      JpegPixels kind,
      UninitialisedVector<std::uint8_t>& pixels,
      JpegRows rows,
      const std::optional<JpegSize>& expected = std::nullopt);

 private:
  template <class Buffer>
  std::expected<JpegSize, std::string> decode_into(std::span<const std::uint8_t> bytes,
                                                   JpegPixels kind,
                                                   Buffer& pixels,
                                                   const std::optional<JpegSize>& expected,
                                                   const std::optional<JpegRows>& rows);

  void renew();

  void* handle_ = nullptr;
  bool used_ = false;  // the handle has read a stream since it was made
};

}  // namespace kestry
