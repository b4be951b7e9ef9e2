// The scanner trajectory (.PosL) and the attitude unwrapping that follows it.
#include "fuzz_support.h"
#include "project/posl.h"

using namespace kestry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (const auto posl = parse_posl(fuzz::text_of(data, size), "Scanner1.PosL"); !posl) {
    (void)to_text(posl.error());
  }
  return 0;
}
