#pragma once

#include "base/uninitialised_allocator.h"
#include "geo/tool_error.h"
#include "tag/jpeg_segments.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

namespace kestry {

// A tagged photo's bytes, in a buffer a worker keeps from photo to photo.
using TaggedPhotoBytes = UninitialisedVector<std::uint8_t>;

// Whether an APP1 payload carries EXIF, XMP or extended XMP: the three kinds the tagged
// photo replaces.
[[nodiscard]] bool is_replaced_app1_payload(ByteSpan payload);

inline constexpr JpegReason JPEG_TAGS_AFTER_RUN =
    "an EXIF or XMP APP1 segment sits after the leading APPn run, where rewriting it would "
    "change bytes the byte-identity invariant protects";

// What the walk from the end of the leading run (`run_end`) towards the scan meets.
struct AfterLeadingRun {
  // The offset of the first EXIF, XMP or extended-XMP APP1 there: tags the tagged photo could
  // only replace by changing the bytes it keeps.
  std::optional<std::size_t> tag_segment;
  bool reached_scan = false;  // the walk met the scan or EOI, not the end of the bytes
};
[[nodiscard]] std::expected<AfterLeadingRun, JpegReason> walk_after_leading_run(
    ByteSpan bytes, std::size_t run_end);

// The tagged photo: SOI, an APP1 with the EXIF payload, an APP1 with the XMP payload, the
// source's leading application segments without its EXIF, XMP and extended-XMP APP1s, then
// every byte of the source from the end of its leading run on, unchanged. Fill bytes that
// stood before a dropped segment go with it, those before a kept one stay, so the tagged photo
// keeps the source's APPn-stripped digest. Refuses a source whose EXIF or XMP sits
// after the leading run, before the scan.
[[nodiscard]] Result<std::vector<std::uint8_t>> assemble_tagged_jpeg(ByteSpan source,
                                                                     ByteSpan exif_payload,
                                                                     ByteSpan xmp_payload);

// The same into `out`, whose storage is kept: a worker tagging photo after photo into one
// buffer pays for its pages once. On failure `out` holds no meaningful bytes.
[[nodiscard]] Result<void> assemble_tagged_jpeg_into(ByteSpan source,
                                                     ByteSpan exif_payload,
                                                     ByteSpan xmp_payload,
                                                     TaggedPhotoBytes& out);

}  // namespace kestry
