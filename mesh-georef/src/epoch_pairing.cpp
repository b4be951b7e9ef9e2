/*
 * Matches GNSS fixes to trajectory epochs by time. The epochs get whole-centisecond keys and are
 * sorted through an index array, so the caller's data stays where it is. Each fix is then moved
 * onto the epochs' clock, looked up by binary search on the keys, and accepted or dropped by the
 * unrounded times.
 */
#include "epoch_pairing.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace mesh_georef {
namespace {

constexpr double DAY_S = 86400.0;
constexpr double HALF_DAY_S = 43200.0;

// round(t * 100) as a whole number of centiseconds, saturated; NaN gives 0.
std::int64_t centiseconds(double t) {
  const double r = std::round(t * 100.0);
  if (std::isnan(r)) return 0;
  // The literal becomes 2^63 as a double, one past the largest int64, so the cast below would be
  // undefined from here up.
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// The fix's time on the trajectory's clock: within half a day of t0. The whole days are
// counted at once, so a nonsense time of day cannot keep the loop turning.
double place_on_clock(double day, double tod, double t0) {
  double g = day + tod;
  const double ahead = g - t0;
  if (ahead > HALF_DAY_S) {
    g -= std::ceil((ahead - HALF_DAY_S) / DAY_S) * DAY_S;
  } else if (-ahead > HALF_DAY_S) {
    // With t0 = 86399 the day starts at 0, so a tod of 0.5 lies 86398.5 behind; ceil(43198.5 /
    // 86400) = 1 day is added, giving 86400.5.
    g += std::ceil((-ahead - HALF_DAY_S) / DAY_S) * DAY_S;
  }
  return g;
}

}  // namespace

std::vector<EpochPair> pair_epochs(std::span<const TrajectoryEpoch> epochs,
                                   std::span<const GgaFix> fixes) {
  std::vector<EpochPair> pairs;
  if (epochs.empty()) return pairs;
  const double t0 = epochs.front().t;
  const double day = std::floor(t0 / DAY_S) * DAY_S;

  std::vector<std::size_t> order(epochs.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::vector<std::int64_t> keys(epochs.size());
  for (std::size_t i = 0; i < epochs.size(); ++i) keys[i] = centiseconds(epochs[i].t);
  std::stable_sort(
      order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<std::int64_t> sorted_keys(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) sorted_keys[i] = keys[order[i]];

  for (const auto& fix : fixes) {
    const double g = place_on_clock(day, fix.tod, t0);
    const std::int64_t key = centiseconds(g);
    const auto it = std::lower_bound(sorted_keys.begin(), sorted_keys.end(), key);
    const std::size_t i = static_cast<std::size_t>(it - sorted_keys.begin());
    std::size_t chosen = 0;
    // Of several epochs with the same key, this takes the one that came first in the input,
    // because the sort is stable.
    if (it != sorted_keys.end() && *it == key) {
      chosen = i;
    } else if (i == 0) {
      chosen = 0;
    } else if (i == sorted_keys.size()) {
      chosen = sorted_keys.size() - 1;
    } else {
      const double before = std::fabs(epochs[order[i - 1]].t - g);
      const double after = std::fabs(epochs[order[i]].t - g);
      chosen = after < before ? i : i - 1;
    }
    const TrajectoryEpoch& epoch = epochs[order[chosen]];
    // Written as a negated <= so that a NaN difference also drops the fix. Epochs are not used up:
    // two fixes may pair with the same one.
    if (!(std::fabs(epoch.t - g) <= 0.01)) continue;
    pairs.push_back(
        {epoch.t, epoch.x, epoch.y, fix.tod, fix.lat, fix.lon, fix.quality, fix.satellites});
  }
  return pairs;
}

}  // namespace mesh_georef
