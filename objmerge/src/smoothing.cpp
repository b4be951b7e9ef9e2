/*
 * Reads a smoothing value as "off" or as a decimal number that must fill the whole text and fit 64
 * bits.
 */
#include "smoothing.h"

#include <charconv>

namespace objmerge {

std::optional<std::uint64_t> smoothing_group(std::string_view value) {
  if (value.size() == 3 && (value[0] | 0x20) == 'o' && (value[1] | 0x20) == 'f' &&
      (value[2] | 0x20) == 'f') {
    return 0;
  }
  std::string_view digits = value;
  // from_chars takes no plus sign, so one is dropped: "+7" gives 7, "++7" nothing.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '-') return std::nullopt;
  std::uint64_t n = 0;
  const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size()) return std::nullopt;
  return n;
}

}  // namespace objmerge
