/*
 * Gathers the failures and worst deviations of a re-read in the CarrierCheck that the caller owns
 * and passes in; failures are pushed first and the closing note comes last.
 */
#include "emit/carrier_check.h"

#include <fmt/format.h>

namespace kestry {

void push_failure(CarrierCheck& check, std::string text) {
  if (check.failures.size() >= MAX_KEPT_FAILURES) {
    ++check.failures_beyond_limit;
    return;
  }
  check.failures.push_back(std::move(text));
}

void finish_check(CarrierCheck& check) {
  if (check.failures_beyond_limit == 0) return;
  check.failures.push_back(
      fmt::format("... and {} more of the same", check.failures_beyond_limit));
  // Cleared so that a second call adds no second note.
  check.failures_beyond_limit = 0;
}

void raise_worst(double& worst, double value) {
  if (value > worst) worst = value;  // false for a NaN value, so NaN never wins
}

void raise_worst_at(double& worst, std::string& at, double value, std::string_view where) {
  if (!(value > worst)) return;
  worst = value;
  at = std::string(where);
}

}  // namespace kestry
