#include "base/png.h"

#include <array>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <libdeflate.h>

namespace kestry {

namespace {

constexpr std::array<std::uint8_t, 8> SIGNATURE = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t MAX_CHUNK = 2147483647;  // 2^31 - 1

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_chunk(std::vector<std::uint8_t>& out,
               const char (&type)[5],
               std::span<const std::uint8_t> data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t type_at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  // The CRC covers the type and the data.
  put_u32(out, libdeflate_crc32(0, out.data() + type_at, out.size() - type_at));
}

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// The rows with their filter bytes, deflated at level 9 in one zlib stream. libdeflate, which
// deflates a whole buffer at once, makes a level-9 stream of a mask within a few percent of
// zlib's size in a third of its time.
std::expected<std::vector<std::uint8_t>, std::string> deflate_rows(
    std::uint32_t height, std::size_t row_bytes, std::span<const std::uint8_t> bits) {
  // Each thread keeps its compressor and its row buffer: masks come by the thousand, and a
  // level-9 compressor's tables cost more to set up than a small mask takes to deflate.
  thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> compressor;
  thread_local std::vector<std::uint8_t> rows;
  if (!compressor) compressor.reset(libdeflate_alloc_compressor(9));
  if (!compressor) return std::unexpected(std::string("libdeflate could not start: no memory"));
  rows.resize(static_cast<std::size_t>(height) * (row_bytes + 1));
  for (std::size_t y = 0; y < height; ++y) {
    std::uint8_t* row = rows.data() + y * (row_bytes + 1);
    row[0] = 0;  // filter None
    std::memcpy(row + 1, bits.data() + y * row_bytes, row_bytes);
  }
  std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(compressor.get(), rows.size()));
  const std::size_t size =
      libdeflate_zlib_compress(compressor.get(), rows.data(), rows.size(), out.data(), out.size());
  if (size == 0) {
    return std::unexpected(std::string("deflate failed: the stream outgrew its bound"));
  }
  out.resize(size);
  return out;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_png_gray1(
    std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> bits) {
  if (width == 0 || height == 0) {
    return std::unexpected(fmt::format("a {} x {} image has no pixel to encode", width, height));
  }
  // PNG limits each dimension to 2^31 - 1.
  if (width > MAX_CHUNK || height > MAX_CHUNK) {
    return std::unexpected(fmt::format("{} x {} exceeds the PNG size limit", width, height));
  }
  const std::size_t row_bytes = (static_cast<std::size_t>(width) + 7) / 8;
  const std::size_t expected = row_bytes * height;
  if (bits.size() != expected) {
    return std::unexpected(fmt::format(
        "{} bytes of bits for {} x {}, which needs {}", bits.size(), width, height, expected));
  }
  auto stream = deflate_rows(height, row_bytes, bits);
  if (!stream) return std::unexpected(std::move(stream.error()));

  std::vector<std::uint8_t> out(SIGNATURE.begin(), SIGNATURE.end());
  std::vector<std::uint8_t> ihdr;
  put_u32(ihdr, width);
  put_u32(ihdr, height);
  ihdr.insert(ihdr.end(), {1, 0, 0, 0, 0});  // depth 1, greyscale, deflate, adaptive, no interlace
  put_chunk(out, "IHDR", ihdr);
  const std::span<const std::uint8_t> data(*stream);
  for (std::size_t at = 0; at < data.size(); at += MAX_CHUNK) {
    put_chunk(out, "IDAT", data.subspan(at, std::min(MAX_CHUNK, data.size() - at)));
  }
  put_chunk(out, "IEND", {});
  return out;
}

}  // namespace kestry
