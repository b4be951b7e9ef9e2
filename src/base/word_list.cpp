/*
 * Joins the items, with nothing before the first, " and " before the last and ", " between.
 */
#include "base/word_list.h"

namespace kestry {

std::string word_list(std::span<const std::string> items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    text += i == 0 ? "" : i + 1 == items.size() ? " and " : ", ";
    text += items[i];
  }
  return text;
}

}  // namespace kestry
