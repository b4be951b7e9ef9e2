/*
 * Sorts its own copy of the values and reads the middle.
 */
#include "project/median.h"

#include <algorithm>
#include <compare>
#include <limits>

namespace kestry {

double median_total_order(std::vector<double> values) {
  const std::size_t n = values.size();
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  // Plain < breaks the ordering std::sort needs once a NaN is present; the total order places NaNs
  // at the ends.
  std::sort(
      values.begin(), values.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
  if (n % 2 == 1) return values[n / 2];
  return (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

}  // namespace kestry
