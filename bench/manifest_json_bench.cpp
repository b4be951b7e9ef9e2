// Writing and reading a large manifest: 20000 image records, as a long in-place run makes.

#include <benchmark/benchmark.h>

#include "base/json.h"
#include "manifest/manifest_json.h"
#include "manifest/manifest_sample_test_util.h"

namespace {

// Grows the sample manifest by repeating its first image record, so the sample must have an images
// section with at least one record. All 20,000 records are equal.
kestry::Manifest large_manifest() {
  kestry::Manifest m = kestry::sample_manifest();
  // A copy, not a reference: assign replaces the vector's contents and may not be given one of its
  // own elements.
  const auto record = m.images->images.front();
  m.images->images.assign(20000, record);
  return m;
}

void BM_WriteManifest(benchmark::State& state) {
  const kestry::Manifest m = large_manifest();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = kestry::write_manifest_json(m);
    // The manifest does not change, so the size from the last iteration stands for all of them in
    // the throughput below.
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteManifest)->Unit(benchmark::kMillisecond);

void BM_ReadManifest(benchmark::State& state) {
  // Written once before the loop, so only reading is timed.
  const std::string text = *kestry::write_manifest_json(large_manifest());
  for (auto _ : state) {
    auto m = kestry::read_manifest_json(text);
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadManifest)->Unit(benchmark::kMillisecond);

// Parses the same text as BM_ReadManifest but stops at a plain JSON value, so the two times can be
// set side by side.
void BM_ParseValue(benchmark::State& state) {
  const std::string text = *kestry::write_manifest_json(large_manifest());
  for (auto _ : state) {
    auto v = kestry::parse_json(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseValue)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
