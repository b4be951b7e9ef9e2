// The re-check of a mask file: the first two bytes give the photo size (1 to 256 pixels each
// way), the rest is the file. Whatever the file claims, the check answers in constant memory.
#include "fuzz_support.h"
#include "verify/mask_check.h"

using namespace kestry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint32_t width = std::uint32_t{data[0]} + 1u;
  const std::uint32_t height = std::uint32_t{data[1]} + 1u;
  const auto failure = check_mask_png(fuzz::bytes_of(data + 2, size - 2), width, height);
  if (failure) KESTRY_FUZZ_CHECK(!failure->empty());
  return 0;
}
