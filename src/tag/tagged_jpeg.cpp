/*
 * Splices new EXIF and XMP segments into a JPEG held in memory. Assembly first finds the end of
 * the leading application segments, walks on towards the scan to rule out tags there, and checks
 * the payload sizes; only then does it clear the output and copy. The walk past the run and the
 * test for replaced payloads are public, so a caller can reach the same verdict without assembling
 * a photo.
 */
#include "tag/tagged_jpeg.h"

#include "base/uninitialised_allocator.h"
#include "tag/exif_writer.h"
#include "tag/xmp_reader.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace kestry {
namespace {

// The length is given because the identifier ends in a NUL, which a view made from the pointer
// alone would leave out: 34 characters and the NUL make 35.
constexpr std::string_view EXTENDED_XMP_ID{"http://ns.adobe.com/xmp/extension/\0", 35};

bool is_replaced(ByteSpan source, const JpegSegment& s) {
  return s.marker == 0xE1 &&
         is_replaced_app1_payload(source.subspan(s.payload_start, s.end - s.payload_start));
}

// Grown without a fill and copied in one move: a photo's megabytes pass through here.
void append(TaggedPhotoBytes& out, ByteSpan source, std::size_t from, std::size_t to) {
  // Resizing may move the storage, so the old size is kept as an offset and data() is asked for
  // afterwards. For the same reason `source` must not view `out`.
  const std::size_t at = out.size();
  out.resize(at + (to - from));
  if (to > from) std::memcpy(out.data() + at, source.data() + from, to - from);
}

void append_app1(TaggedPhotoBytes& out, ByteSpan payload) {
  // The payload must be within APP1_PAYLOAD_LIMIT, which the caller checks. 65533 bytes give the
  // length FF FF; one more would wrap the two length bytes to 00 00.
  const std::size_t length = payload.size() + 2;
  out.push_back(0xFF);
  out.push_back(0xE1);
  out.push_back(static_cast<std::uint8_t>(length >> 8));
  out.push_back(static_cast<std::uint8_t>(length & 0xFF));
  append(out, payload, 0, payload.size());
}

}  // namespace

bool is_replaced_app1_payload(ByteSpan payload) {
  return starts_with(payload, EXIF_APP1_ID) || starts_with(payload, XMP_APP1_ID) ||
         starts_with(payload, EXTENDED_XMP_ID);
}

std::expected<AfterLeadingRun, JpegReason> walk_after_leading_run(ByteSpan bytes,
                                                                  std::size_t run_end) {
  AfterLeadingRun after;
  // Running out of bytes is a success with neither field set, which lets a caller holding only a
  // prefix tell that it must read further.
  for (std::size_t p = run_end; p < bytes.size();) {
    auto s = walk_jpeg_segment(bytes, p);
    if (!s) return std::unexpected(s.error());
    // Start of scan or end of image. Entropy-coded data follows a scan header and cannot be walked
    // as segments.
    if (s->marker == 0xDA || s->marker == 0xD9) {
      after.reached_scan = true;
      break;
    }
    if (is_replaced(bytes, *s)) {
      after.tag_segment = s->marker_offset;
      break;
    }
    p = s->next;
  }
  return after;
}

Result<std::vector<std::uint8_t>> assemble_tagged_jpeg(ByteSpan source,
                                                       ByteSpan exif_payload,
                                                       ByteSpan xmp_payload) {
  TaggedPhotoBytes out;
  if (auto made = assemble_tagged_jpeg_into(source, exif_payload, xmp_payload, out); !made) {
    return std::unexpected(std::move(made.error()));
  }
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

Result<void> assemble_tagged_jpeg_into(ByteSpan source,
                                       ByteSpan exif_payload,
                                       ByteSpan xmp_payload,
                                       TaggedPhotoBytes& out) {
  const auto run_end = leading_appn_run_end(source);
  if (!run_end) return std::unexpected(jpeg_refused(run_end.error()));
  const std::size_t e = *run_end;

  // Metadata after the run cannot be replaced without touching the protected bytes.
  const auto after = walk_after_leading_run(source, e);
  if (!after) return std::unexpected(jpeg_refused(after.error()));
  if (after->tag_segment) return std::unexpected(jpeg_refused(JPEG_TAGS_AFTER_RUN));

  for (ByteSpan payload : {exif_payload, xmp_payload}) {
    if (payload.size() > APP1_PAYLOAD_LIMIT) {
      return fail(ToolError::Refused{fmt::format(
          "JPEG: an APP1 payload of {} bytes exceeds the {} byte segment limit; Kestry refuses "
          "to split a packet across extension segments",
          payload.size(),
          APP1_PAYLOAD_LIMIT)});
    }
  }

  out.clear();
  // The 8 bytes are two APP1 headers, each a two-byte marker and a two-byte length. Dropped
  // segments only make the result smaller than this.
  reserve_with_headroom(out, source.size() + exif_payload.size() + xmp_payload.size() + 8);
  append(out, source, 0, 2);
  append_app1(out, exif_payload);
  append_app1(out, xmp_payload);
  // A dropped segment goes with the fill bytes before its marker: left behind after the last
  // kept segment they would open the tail, and the tagged photo's pixel stream would no longer
  // be its source's. A kept segment keeps its fill bytes.
  for (std::size_t p = 2; p < e;) {
    auto s = walk_jpeg_segment(source, p);
    if (!s) return std::unexpected(jpeg_refused(s.error()));
    // Copying starts at p, not at the marker, which is what brings the fill bytes of a kept
    // segment along.
    if (!is_replaced(source, *s)) append(out, source, p, s->end);
    p = s->next;
  }
  append(out, source, e, source.size());
  return {};
}

}  // namespace kestry
