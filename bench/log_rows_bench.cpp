// The Log tab of a run that keeps its 20,000 lines while the window is resized: every frame of
// the resize gives the tab a new width, and the rows are brought up to it. The measure stands
// in for the window's text measure: a per-character advance looked up and summed, rounded up
// to a whole pixel as the toolkit rounds.
#include "app/log_rows.h"
#include "app/run_view.h"

#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

namespace {

float measure(std::string_view text) {
  static const std::array<float, 256> ADVANCE = [] {
    std::array<float, 256> advance{};
    for (std::size_t c = 0; c < advance.size(); ++c) advance[c] = 7.0F + 0.01F * (c % 7);
    return advance;
  }();
  float width = 0.0F;
  for (const char c : text) width += ADVANCE[static_cast<unsigned char>(c)];
  return std::ceil(width);
}

// A prep run's log: most lines short, one in four a long one with a path or a verdict's text.
kestry::RunView full_log() {
  kestry::RunView view;
  for (std::size_t n = 0; n < kestry::RUN_LINES_KEPT; ++n) {
    std::string line = "tagged C1_" + std::to_string(1700000000 + n) + ".jpg";
    if (n % 4 == 0) {
      line =
          "[PASS] G9 (basename collision) = 0.000000 count, threshold 0.000000 count: no two "
          "photos of /data/survey/2026-12-16/site " +
          std::to_string(n) +
          "/Results/Export/AUTOSOLVE/Camera1 share a file name, so every carrier names "
          "each photo once";
    }
    kestry::push_run_line(view, {line, false});
  }
  return view;
}

void BM_LogRowsAtEachWidthOfAResize(benchmark::State& state) {
  const kestry::RunView view = full_log();
  kestry::LogRows rows;
  float width = 640.0F;
  kestry::update_log_rows(rows, view, width, 13.0F, measure);
  for (auto _ : state) {
    width = width == 640.0F ? 641.0F : 640.0F;
    kestry::update_log_rows(rows, view, width, 13.0F, measure);
    benchmark::DoNotOptimize(rows.rows.size());
  }
}
BENCHMARK(BM_LogRowsAtEachWidthOfAResize)->Unit(benchmark::kMillisecond);

void BM_LogRowsOfAFrameWithoutChange(benchmark::State& state) {
  const kestry::RunView view = full_log();
  kestry::LogRows rows;
  kestry::update_log_rows(rows, view, 640.0F, 13.0F, measure);
  for (auto _ : state) {
    kestry::update_log_rows(rows, view, 640.0F, 13.0F, measure);
    benchmark::DoNotOptimize(rows.rows.size());
  }
}
BENCHMARK(BM_LogRowsOfAFrameWithoutChange)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
