#include "base/jpeg_decode.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>
#include <jpeglib.h>
#include <turbojpeg.h>

namespace kestry {

namespace {

// The band decoder's error handling: any error, and any warning, ends the decode at once.
struct BandErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] void band_fail(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<BandErrors*>(cinfo->err)->jump, 1);
}

void band_message(j_common_ptr cinfo, int level) {
  if (level < 0) band_fail(cinfo);
}

// The same bound on progressive scans as the whole decode's, so a stream built to take
// forever is given up on here too.
constexpr int BAND_MAX_SCANS = 500;

void band_progress(j_common_ptr cinfo) {
  if (cinfo->is_decompressor &&
      reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > BAND_MAX_SCANS) {
    band_fail(cinfo);
  }
}

// Rows [first, end) of a stream already found sound in its header and of size width x height,
// into their places in `pixels` (width x height x channels), through libjpeg with the whole
// decode's settings: accurate integer DCT, smooth upsampling. Returns false on anything the
// library says; the caller then decodes the whole image, whose outcome is the one reported.
// Only plain C objects live in this frame, as the library's errors leave it by longjmp.
bool decode_band(const std::uint8_t* bytes,
                 unsigned long size,
                 bool gray,
                 std::uint8_t* pixels,
                 std::size_t stride,
                 JDIMENSION width,
                 JDIMENSION height,
                 JDIMENSION first,
                 JDIMENSION end) {
  jpeg_decompress_struct cinfo{};
  BandErrors errors{};
  jpeg_progress_mgr progress{};
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = band_fail;
  errors.manager.emit_message = band_message;
  // Nothing of the library's is made before the first call that can fail: a jump back here
  // finds a structure that jpeg_destroy_decompress accepts in either state.
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  progress.progress_monitor = band_progress;
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, bytes, size);
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  cinfo.out_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
  cinfo.dct_method = JDCT_ISLOW;
  cinfo.do_fancy_upsampling = TRUE;
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_width != width || cinfo.output_height != height ||
      cinfo.output_components != (gray ? 1 : 3)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // Rows are skipped up to the band, read in it and skipped after it, but the image's last row
  // is always read: a skip that reaches the bottom leaves the rest of the stream unread, where
  // a fault would go unseen.
  JSAMPARRAY spare =
      (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                 JPOOL_IMAGE,
                                 width * static_cast<JDIMENSION>(cinfo.output_components),
                                 1);
  const JDIMENSION last = height - 1;
  while (cinfo.output_scanline < height) {
    const JDIMENSION y = cinfo.output_scanline;
    if ((y >= first && y < end) || y == last) {
      JSAMPROW row =
          y >= first && y < end ? pixels + static_cast<std::size_t>(y) * stride : spare[0];
      if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
        jpeg_destroy_decompress(&cinfo);
        return false;
      }
      continue;
    }
    const JDIMENSION to = y < first ? std::min(first, last) : last;
    jpeg_skip_scanlines(&cinfo, to - y);
    if (cinfo.output_scanline != to) {
      jpeg_destroy_decompress(&cinfo);
      return false;
    }
  }
  if (jpeg_finish_decompress(&cinfo) != TRUE) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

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
    const std::optional<JpegSize>& expected,
    const std::optional<JpegRows>& rows) {
  // Every stream is read on a handle of its own. A used one keeps the tables of the stream it
  // read, and a stream without its own would be decoded with them, so a photo that lost its
  // tables would be measured as the one before it allowed; a stream the decoder gave up on
  // leaves its handle unfit for the next one besides (that one's header then reads as an image
  // of no pixels).
  if (used_) renew();
  used_ = true;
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
  if (rows) {
    const auto h = static_cast<std::uint32_t>(height);
    std::uint32_t end = std::min(rows->end, h);
    if (rows->first >= end) end = 0;
    // An empty band is skipped from the top: two skips that meet inside a row group lose the
    // library's place in the stream (it then stops short of the end and the whole decode runs).
    const std::uint32_t first = end == 0 ? 0 : rows->first;
    if (decode_band(bytes.data(),
                    static_cast<unsigned long>(bytes.size()),
                    kind == JpegPixels::Gray,
                    pixels.data(),
                    static_cast<std::size_t>(width) * static_cast<std::size_t>(channels),
                    static_cast<JDIMENSION>(width),
                    static_cast<JDIMENSION>(height),
                    first,
                    end)) {
      return JpegSize{static_cast<std::uint32_t>(width), h};
    }
  }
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
  return decode_into(bytes, kind, pixels, expected, std::nullopt);
}

std::expected<JpegSize, std::string> JpegDecoder::decode(std::span<const std::uint8_t> bytes,
                                                         JpegPixels kind,
                                                         UninitialisedVector<std::uint8_t>& pixels,
                                                         const std::optional<JpegSize>& expected) {
  return decode_into(bytes, kind, pixels, expected, std::nullopt);
}

std::expected<JpegSize, std::string> JpegDecoder::decode_rows(
    std::span<const std::uint8_t> bytes,
    JpegPixels kind,
    UninitialisedVector<std::uint8_t>& pixels,
    JpegRows rows,
    const std::optional<JpegSize>& expected) {
  return decode_into(bytes, kind, pixels, expected, rows);
}

}  // namespace kestry
