#pragma once

// Items said in a sentence: "a", "a and b", "a, b and c".

#include <span>
#include <string>

namespace kestry {

[[nodiscard]] std::string word_list(std::span<const std::string> items);

}  // namespace kestry
