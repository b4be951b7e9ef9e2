// The JPEG segment walker, the APPn stripper, the APP1 finder and the frame-size reader.
#include "fuzz_support.h"
#include "project/posc.h"
#include "tag/exif_reader.h"
#include "tag/jpeg_segments.h"
#include "tag/xmp_reader.h"

using namespace kestry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteSpan bytes = fuzz::bytes_of(data, size);

  // A walk from SOI: every segment lies inside the buffer and the walk always moves on.
  std::size_t from = 2;
  for (int guard = 0; guard < 100000 && from < size; ++guard) {
    const auto segment = walk_jpeg_segment(bytes, from);
    if (!segment) break;
    KESTRY_FUZZ_CHECK(segment->marker_offset >= from);
    KESTRY_FUZZ_CHECK(segment->payload_start <= segment->end);
    KESTRY_FUZZ_CHECK(segment->end <= size);
    KESTRY_FUZZ_CHECK(segment->next > from);
    if (segment->marker == 0xDA || segment->marker == 0xD9) break;
    from = segment->next;
  }

  if (const auto run_end = leading_appn_run_end(bytes)) KESTRY_FUZZ_CHECK(*run_end <= size);
  if (const auto stripped = strip_leading_appn(bytes)) {
    KESTRY_FUZZ_CHECK(!stripped->empty());
    KESTRY_FUZZ_CHECK(stripped->size() <= size);
  }
  (void)appn_stripped_bytes(bytes);

  for (const std::string_view id : {EXIF_APP1_ID, XMP_APP1_ID}) {
    if (const auto payload = first_app1_after_id(bytes, id)) {
      KESTRY_FUZZ_CHECK(payload->data() >= data);
      KESTRY_FUZZ_CHECK(payload->data() + payload->size() <= data + size);
    }
  }

  if (const auto photo = jpeg_frame_size(fuzz::text_of(data, size), "photo.jpg"); !photo) {
    (void)to_text(photo.error());
  }
  return 0;
}
