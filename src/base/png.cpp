#include "base/png.h"

#include <array>
#include <limits>

#include <fmt/format.h>
#include <zlib.h>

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
  uLong crc = crc32(0L, Z_NULL, 0);
  const std::uint8_t* p = out.data() + type_at;
  std::size_t left = out.size() - type_at;
  while (left > 0) {
    const auto n = static_cast<uInt>(std::min<std::size_t>(left, std::numeric_limits<uInt>::max()));
    crc = crc32(crc, p, n);
    p += n;
    left -= n;
  }
  put_u32(out, static_cast<std::uint32_t>(crc));
}

// The rows with their filter bytes, deflated at level 9 in one zlib stream.
std::expected<std::vector<std::uint8_t>, std::string> deflate_rows(
    std::uint32_t height, std::size_t row_bytes, std::span<const std::uint8_t> bits) {
  z_stream z{};
  if (deflateInit(&z, 9) != Z_OK) {
    return std::unexpected(fmt::format("zlib could not start: {}", z.msg ? z.msg : "no memory"));
  }
  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, 65536> buffer{};
  const auto drain = [&](int flush) -> int {
    int rc = Z_OK;
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) return rc;
      out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
    } while (z.avail_out == 0);
    return rc;
  };
  const std::uint8_t filter_none = 0;
  int rc = Z_OK;
  for (std::uint32_t y = 0; y < height && rc != Z_STREAM_ERROR; ++y) {
    z.next_in = const_cast<std::uint8_t*>(&filter_none);
    z.avail_in = 1;
    rc = drain(Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR) break;
    // One row is at most 2^29 bytes, within what a uInt holds.
    z.next_in = const_cast<std::uint8_t*>(bits.data() + y * row_bytes);
    z.avail_in = static_cast<uInt>(row_bytes);
    rc = drain(Z_NO_FLUSH);
  }
  if (rc != Z_STREAM_ERROR) rc = drain(Z_FINISH);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return std::unexpected(fmt::format("deflate failed (zlib code {})", rc));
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
