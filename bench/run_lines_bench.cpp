// The window's run view taking a chatty engine's lines: 60,000 lines of a merge, three times
// the 20,000 it keeps, as the window's thread applies them. Past the cap every new line drops
// the oldest one.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/run_view.h"

namespace {

void BM_RunViewTakesSixtyThousandLines(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> lines;
  lines.reserve(count);
  for (std::size_t n = 0; n < count; ++n) {
    lines.push_back("objmerge: note: tile " + std::to_string(n) +
                    " holds materials of another tile; they are renamed on the way in");
  }
  for (auto _ : state) {
    kestry::RunView view = kestry::fresh_run_view(false, kestry::EngineKind::Combine);
    for (const std::string& line : lines) kestry::apply_engine_line(view, line, true);
    benchmark::DoNotOptimize(view.lines.size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}
BENCHMARK(BM_RunViewTakesSixtyThousandLines)->Arg(60000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
