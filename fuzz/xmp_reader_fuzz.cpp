// The XMP reader: whole JPEGs, APP1 payloads and bare packets.
#include "fuzz_support.h"
#include "tag/xmp_reader.h"

using namespace kestry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (const auto properties = read_xmp(fuzz::bytes_of(data, size)); !properties) {
    (void)to_text(properties.error());
  }
  return 0;
}
