// The XMP reader: whole JPEGs, APP1 payloads and bare packets; and whose each field of a
// photo's EXIF and XMP is.
#include "fuzz_support.h"
#include "tag/field_owners.h"
#include "tag/xmp_reader.h"

using namespace kestry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (const auto properties = read_xmp(fuzz::bytes_of(data, size)); !properties) {
    (void)to_text(properties.error());
  }
  const ByteSpan bytes = fuzz::bytes_of(data, size);
  (void)read_xmp_all_properties(bytes);
  for (const PhotoField& field : fields_tagging_would_lose(bytes)) (void)field_text(field);
  return 0;
}
