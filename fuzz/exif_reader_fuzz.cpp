// The EXIF reader: whole JPEGs, APP1 payloads and bare TIFF streams, and single IFDs.
#include "fuzz_support.h"
#include "tag/exif_reader.h"

using namespace kestry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteSpan bytes = fuzz::bytes_of(data, size);
  if (const auto tags = read_exif(bytes); !tags) (void)to_text(tags.error());

  // One IFD at an offset the input names: its first byte picks the byte order, the next
  // four the offset; the rest is the TIFF stream.
  if (size >= 5) {
    std::uint32_t offset = 0;
    for (int i = 1; i <= 4; ++i) offset = (offset << 8) | data[i];
    (void)read_exif_ifd(bytes.subspan(5), (data[0] & 1) != 0, offset);
  }
  return 0;
}
