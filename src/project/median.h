#pragma once

#include <vector>

namespace kestry {

// The median in IEEE total order: the middle value of an odd count, half the sum of the two
// middle values of an even count; NaN for no value.
[[nodiscard]] double median_total_order(std::vector<double> values);

}  // namespace kestry
