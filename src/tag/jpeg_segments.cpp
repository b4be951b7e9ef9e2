/*
 * Walks the marker structure of a JPEG without decoding any image data. walk_jpeg_segment checks
 * one segment, and the other walkers loop by feeding its `next` back in as the new offset. Only
 * the search for the end of the image crosses entropy-coded data, with end_of_scan, because no
 * length field says where a scan stops. Failures travel as fixed reasons, which the Result
 * wrappers turn into refusals.
 */
#include "tag/jpeg_segments.h"

namespace kestry {
namespace {

constexpr char HEX[] = "0123456789abcdef";

}  // namespace

std::optional<ByteSpan> first_app1_after_id(ByteSpan b, std::string_view id) {
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  std::size_t p = 2;
  while (p < b.size()) {
    const auto segment = walk_jpeg_segment(b, p);
    // The bytes after a scan header are not segments, so the walk has to stop there. A failed walk
    // counts as "not found" rather than as an error.
    if (!segment || segment->marker == 0xDA || segment->marker == 0xD9) break;
    const ByteSpan payload =
        b.subspan(segment->payload_start, segment->end - segment->payload_start);
    // The result is a view into the caller's buffer and lives no longer than it. An APP1 with
    // another identifier is stepped over.
    if (segment->marker == 0xE1 && starts_with(payload, id)) return payload.subspan(id.size());
    p = segment->next;
  }
  return std::nullopt;
}

std::expected<JpegSegment, JpegReason> walk_jpeg_segment(ByteSpan bytes, std::size_t from) {
  const std::size_t n = bytes.size();
  std::size_t i = from;
  while (i < n && i + 1 < n && bytes[i] == 0xFF && bytes[i + 1] == 0xFF) ++i;
  // `from` may lie past the buffer; testing i >= n first keeps the unsigned n - i from wrapping.
  if (i >= n || n - i < 2) return std::unexpected(JpegReason("truncated: expected a marker"));
  if (bytes[i] != 0xFF) return std::unexpected(JpegReason("truncated: expected a marker"));
  const std::uint8_t m = bytes[i + 1];
  if (m == 0x00) {
    return std::unexpected(JpegReason("a stuffed 0xFF00 byte where a marker was expected"));
  }
  // These markers carry no length field, so payload and end coincide two bytes after the 0xFF.
  if (m == 0x01 || (m >= 0xD0 && m <= 0xD9)) return JpegSegment{i, i + 2, i + 2, i + 2, m};
  if (n - i < 4) {
    return std::unexpected(JpegReason("truncated: a segment without its length field"));
  }
  // Big-endian, counting its own two bytes but not the marker: FF E1 00 03 41 has length 3, one
  // payload byte at i + 4 and its end at i + 5.
  const std::size_t length = (std::size_t{bytes[i + 2]} << 8) | bytes[i + 3];
  if (length < 2) {
    return std::unexpected(JpegReason("a segment length below the two bytes it counts itself"));
  }
  // At least four bytes remain here, so the subtraction cannot wrap, whereas adding a length to i
  // would need a check of its own.
  if (length > n - i - 2) {
    return std::unexpected(JpegReason("a segment length past the end of the file"));
  }
  return JpegSegment{i, i + 4, i + 2 + length, i + 2 + length, m};
}

std::expected<std::size_t, JpegReason> leading_appn_run_end(ByteSpan bytes) {
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) {
    return std::unexpected(JPEG_NO_SOI);
  }
  std::size_t p = 2;
  while (true) {
    auto segment = walk_jpeg_segment(bytes, p);
    if (!segment) return std::unexpected(segment.error());
    // Returns p and not marker_offset, so fill bytes ahead of the first other segment remain in
    // the stripped form. The loop ends because each accepted segment advances p by at least two
    // and the walk fails at the end of the buffer.
    if (!is_app_marker(segment->marker)) return p;
    p = segment->next;
  }
}

std::expected<std::vector<std::uint8_t>, JpegReason> strip_leading_appn(ByteSpan bytes) {
  auto end = leading_appn_run_end(bytes);
  if (!end) return std::unexpected(end.error());
  return std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(*end), bytes.end());
}

namespace {

// The offset of the 0xFF that opens the first marker of entropy-coded data from `at` on (any
// fill 0xFF bytes before it included), or nothing when the data runs to the end of the buffer.
std::optional<std::size_t> end_of_scan(ByteSpan bytes, std::size_t at) {
  const std::size_t n = bytes.size();
  while (at < n) {
    const void* found = std::memchr(bytes.data() + at, 0xFF, n - at);
    if (found == nullptr) return std::nullopt;
    const std::size_t ff =
        static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - bytes.data());
    std::size_t next = ff + 1;
    while (next < n && bytes[next] == 0xFF) ++next;
    if (next >= n) return std::nullopt;
    const std::uint8_t b = bytes[next];
    // Returns the first 0xFF of a fill run; walk_jpeg_segment then skips the fill to reach the
    // marker. Stuffed zeros and restart markers D0 to D7 belong to the scan.
    if (b != 0x00 && !(b >= 0xD0 && b <= 0xD7)) return ff;
    at = next + 1;
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::size_t, JpegReason> end_of_image_offset(ByteSpan bytes, std::size_t from) {
  std::size_t p = from;
  while (p < bytes.size()) {
    const auto segment = walk_jpeg_segment(bytes, p);
    if (!segment) return std::unexpected(segment.error());
    if (segment->marker == 0xD9) return segment->marker_offset;
    p = segment->next;
    // p now points just past the scan header, at coded data that must be skipped before a marker
    // can be expected again.
    if (segment->marker == 0xDA) {
      const auto scan_end = end_of_scan(bytes, p);
      if (!scan_end) break;
      p = *scan_end;
    }
  }
  return std::unexpected(JPEG_NO_EOI);
}

std::string photo_cut_short_text(std::string_view photo, JpegReason reason) {
  std::string text(photo);
  text += ": no end-of-image marker (FF D9) closes the photo";
  // The sentence already says that the marker is missing, so only a different reason is added.
  if (reason != JPEG_NO_EOI) {
    text += " (JPEG: ";
    text += reason;
    text += ")";
  }
  text +=
      ", so it was cut short, as an interrupted copy from the device or a sync that stopped "
      "leaves a photo, and a photogrammetry tool cannot read it whole. Kestry delivers no photo "
      "that cannot be read: copy this photo again from the device or a backup, then run kestry "
      "prep again";
  return text;
}

ToolError jpeg_refused(JpegReason reason) {
  return ToolError{ToolError::Refused{"JPEG: " + std::string(reason)}};
}

Result<JpegSegment> next_jpeg_segment(ByteSpan bytes, std::size_t from) {
  auto segment = walk_jpeg_segment(bytes, from);
  if (!segment) return std::unexpected(jpeg_refused(segment.error()));
  return *segment;
}

Result<std::vector<std::uint8_t>> appn_stripped_bytes(ByteSpan bytes) {
  auto stripped = strip_leading_appn(bytes);
  if (!stripped) return std::unexpected(jpeg_refused(stripped.error()));
  return std::move(*stripped);
}

std::string sha256_hex_string(ByteSpan bytes) {
  const auto digest = sha256(bytes);
  std::string text(64, '0');
  for (std::size_t k = 0; k < digest.size(); ++k) {
    // High nibble first: a byte 0xBA gives "ba".
    text[2 * k] = HEX[digest[k] >> 4];
    text[2 * k + 1] = HEX[digest[k] & 0x0F];
  }
  return text;
}

}  // namespace kestry
