// The number readers every text format goes through.
#include "base/number_parse.h"
#include "fuzz_support.h"
#include "geo/finite_number.h"

#include <cmath>
#include <cstdlib>
#include <string>

using namespace kestry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  // A number the reader takes reads the same through the C library, which also rounds
  // correctly; its own extras (blanks, hexadecimal) never reach it, since the grammar refuses
  // them first.
  if (const auto value = parse_double(text); value && !std::isnan(*value)) {
    const std::string copy(text);
    KESTRY_FUZZ_CHECK(std::strtod(copy.c_str(), nullptr) == *value);
  }
  if (const auto finite = parse_finite_double(text)) KESTRY_FUZZ_CHECK(std::isfinite(*finite));
  if (const auto finite = parse_finite_number(text)) KESTRY_FUZZ_CHECK(std::isfinite(*finite));
  (void)parse_integer<std::int32_t>(text);
  (void)parse_integer<std::uint64_t>(text);
  (void)parse_integer<std::uint8_t>(text);
  return 0;
}
