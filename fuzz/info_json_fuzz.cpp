// The raw capture's INFO/info.json.
#include "fuzz_support.h"
#include "project/raw_capture.h"

using namespace kestry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Input that parses needs nothing more; a refusal must also give an error that to_text can
  // render.
  if (const auto info = parse_capture_info(fuzz::text_of(data, size)); !info) {
    (void)to_text(info.error());
  }
  return 0;
}
