// Times the photometric attitude lock on one export at 1 thread and at N threads, and prints
// the time per tested frame of each, when both scored every frame the lock looks at and their
// records agree (otherwise it prints no figure and fails). Usage:
// photometric_lock_bench EXPORT [THREADS]. bench/photometric_lock.sh generates the export.
#include "base/pool.h"
#include "project/load_project.h"
#include "verify/photometric.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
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
  // The lock looks at up to eight frames; a time per frame says something only when it scored
  // every one of them.
  const std::uint64_t chosen = std::min<std::uint64_t>(8, project->frames.size());
  PhotometricLock records[2];
  double seconds[2] = {0.0, 0.0};
  std::size_t threads[2] = {1, many};
  for (int i = 0; i < 2; ++i) {
    Pool pool(threads[i]);
    const auto t0 = Clock::now();
    auto lock = pool.run([&] { return run_photometric_lock(*project); });
    seconds[i] = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!lock) {
      std::fprintf(stderr, "%s\n", format_tool_error(lock.error()).c_str());
      return 1;
    }
    if (lock->frames_tested != chosen) {
      std::fprintf(stderr,
                   "no figures: the lock scored %llu of the %llu frames it looks at\n",
                   static_cast<unsigned long long>(lock->frames_tested),
                   static_cast<unsigned long long>(chosen));
      return 1;
    }
    records[i] = *lock;
    threads[i] = pool.threads();
  }
  if (!same_record(records[0], records[1])) {
    std::fprintf(stderr, "no figures: the records at 1 and N threads differ\n");
    return 1;
  }
  for (int i = 0; i < 2; ++i) {
    const double frames = static_cast<double>(records[i].frames_tested);
    std::printf(
        "photometric lock, %zu thread(s): %.3f s for %llu frames (%llu locked), %.1f ms "
        "per frame\n",
        threads[i],
        seconds[i],
        static_cast<unsigned long long>(records[i].frames_tested),
        static_cast<unsigned long long>(records[i].frames_locked),
        1000.0 * seconds[i] / frames);
  }
  std::printf("records at 1 and N threads: identical\n");
  return 0;
}
