// Times the photometric attitude lock on one export at 1 thread and at N threads, and prints
// the time per tested frame of each and whether the two records agree. Usage:
// photometric_lock_bench EXPORT [THREADS]. bench/photometric_lock.sh generates the export.
#include "base/pool.h"
#include "project/load_project.h"
#include "verify/photometric.h"

#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

bool same(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

bool same_record(const kestry::PhotometricLock& a, const kestry::PhotometricLock& b) {
  return same(a.peak_deg[0], b.peak_deg[0]) && same(a.peak_deg[1], b.peak_deg[1]) &&
         same(a.peak_deg[2], b.peak_deg[2]) && same(a.peak_correlation, b.peak_correlation) &&
         same(a.baseline_correlation, b.baseline_correlation) &&
         same(a.null_correlation, b.null_correlation) && a.frames_locked == b.frames_locked &&
         a.frames_won == b.frames_won && a.best_wrong_convention == b.best_wrong_convention &&
         same(a.best_wrong_correlation, b.best_wrong_correlation) &&
         a.frames_tested == b.frames_tested && a.points_scored == b.points_scored;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kestry;
  if (argc < 2) {
    std::printf("photometric_lock_bench needs a generated export: run bench/photometric_lock.sh\n");
    return 0;
  }
  auto project = load_project(argv[1], std::nullopt);
  if (!project) {
    std::fprintf(stderr, "%s\n", format_tool_error(project.error()).c_str());
    return 1;
  }
  const std::size_t many = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0;
  PhotometricLock records[2];
  std::size_t threads[2] = {1, many};
  for (int i = 0; i < 2; ++i) {
    Pool pool(threads[i]);
    const auto t0 = Clock::now();
    auto lock = pool.run([&] { return run_photometric_lock(*project); });
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!lock) {
      std::fprintf(stderr, "%s\n", format_tool_error(lock.error()).c_str());
      return 1;
    }
    records[i] = *lock;
    const double frames = static_cast<double>(lock->frames_tested);
    std::printf(
        "photometric lock, %zu thread(s): %.3f s for %llu frames (%llu locked), %.1f ms "
        "per frame\n",
        pool.threads(),
        seconds,
        static_cast<unsigned long long>(lock->frames_tested),
        static_cast<unsigned long long>(lock->frames_locked),
        frames > 0 ? 1000.0 * seconds / frames : 0.0);
  }
  const bool agree = same_record(records[0], records[1]);
  std::printf("records at 1 and N threads: %s\n", agree ? "identical" : "DIFFERENT");
  return agree ? 0 : 1;
}
