#pragma once

#include "base/sha256.h"
#include "geo/tool_error.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

using ByteSpan = std::span<const std::uint8_t>;

// One segment of a JPEG; offsets count from the start of the buffer walked.
struct JpegSegment {
  std::size_t marker_offset = 0;  // the 0xFF that introduces the marker, after fill bytes
  std::size_t payload_start = 0;  // marker_offset + 4, or + 2 for a standalone marker
  std::size_t end = 0;            // one past the segment's last byte
  std::size_t next = 0;           // where the walk continues; always end
  std::uint8_t marker = 0;        // the byte after the 0xFF
};

[[nodiscard]] inline bool is_app_marker(std::uint8_t marker) { return (marker & 0xF0) == 0xE0; }

// What opens an EXIF APP1 payload.
inline constexpr std::string_view EXIF_APP1_ID{"Exif\0\0", 6};

// Whether the bytes begin with `prefix`, byte for byte.
[[nodiscard]] inline bool starts_with(ByteSpan bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() &&
         std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// What follows `id` in the first APP1 segment before the scan whose payload begins with it;
// nothing when there is none. Walks from SOI as walk_jpeg_segment does, fill bytes before a
// marker allowed; it ends at the scan, at EOI or where the walk fails.
[[nodiscard]] std::optional<ByteSpan> first_app1_after_id(ByteSpan jpeg, std::string_view id);

// The walker and the stripper fail with a fixed reason; callers show it after "JPEG: ".
using JpegReason = std::string_view;

// The segment at `from` (fill bytes 0xFF before its marker allowed). Never reads past
// the buffer; never reads entropy-coded data.
[[nodiscard]] std::expected<JpegSegment, JpegReason> walk_jpeg_segment(ByteSpan bytes,
                                                                       std::size_t from);

// Where the leading run of application segments after SOI ends: the offset at which the
// walk met the first segment that is not APP0..APP15 (its fill bytes included).
[[nodiscard]] std::expected<std::size_t, JpegReason> leading_appn_run_end(ByteSpan bytes);

// The buffer without SOI and the leading application segments: the bytes from the end
// of the leading run to the end of the buffer, never empty.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, JpegReason> strip_leading_appn(
    ByteSpan bytes);

// The same, as the main library's error: Refused "JPEG: " and the reason.
[[nodiscard]] Result<JpegSegment> next_jpeg_segment(ByteSpan bytes, std::size_t from);
[[nodiscard]] Result<std::vector<std::uint8_t>> appn_stripped_bytes(ByteSpan bytes);
[[nodiscard]] ToolError jpeg_refused(JpegReason reason);

inline constexpr JpegReason JPEG_NO_SOI = "the stream does not begin with an SOI marker";
inline constexpr JpegReason JPEG_NO_EOI = "the stream ends before its end-of-image marker (FF D9)";

// Where the end-of-image marker stands (the offset of its 0xFF), walking from `from` (the end
// of the leading APPn run, or any offset where a marker is expected) through the segments and
// through the entropy-coded data of every scan, so a progressive photo's later scans are
// walked too. Inside a scan a 0xFF is followed by 0x00 (a stuffed byte), a restart marker or
// more 0xFF fill, so the first other marker ends the scan and cannot be mistaken. Whatever
// follows the marker (padding a camera or a copy tool added) is not looked at. A stream that
// ends first was cut short: JPEG_NO_EOI, or the walker's reason when it ends inside a
// segment.
[[nodiscard]] std::expected<std::size_t, JpegReason> end_of_image_offset(ByteSpan bytes,
                                                                         std::size_t from);

// The refusal of a photo without its end-of-image marker, naming it as `photo` and giving
// the reason end_of_image_offset gave.
[[nodiscard]] std::string photo_cut_short_text(std::string_view photo, JpegReason reason);

// SHA-256 of the bytes as 64 lower-case hexadecimal digits, built in a buffer reserved for
// exactly 64 characters; always the same text as sha256_hex of base/sha256.h.
[[nodiscard]] std::string sha256_hex_string(ByteSpan bytes);

// Whether the two hold the same bytes; spans over the same memory are equal without a look at
// their bytes, which for a photo handed on from stage to stage saves a pass over megabytes.
[[nodiscard]] inline bool same_bytes(ByteSpan a, ByteSpan b) {
  return a.size() == b.size() &&
         (a.data() == b.data() || a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

[[nodiscard]] inline ByteSpan as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace kestry
