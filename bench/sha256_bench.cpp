// SHA-256 throughput of the hasher every digest of the package comes from, in memory and over
// a file, next to coreutils' sha256sum over the same file.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/platform.h"
#include "base/sha256.h"

namespace {

namespace fs = std::filesystem;

// 256 << 20 is 268,435,456 bytes. Keep it a multiple of the 1 MiB block: bench_file writes whole
// blocks, and both file benchmarks count exactly this many bytes per iteration.
constexpr std::size_t FILE_BYTES = std::size_t{256} << 20;

// One file for the whole run, filled with a fixed pattern and removed at exit.
const fs::path& bench_file() {
  static const fs::path path = [] {
    std::string pattern = (fs::temp_directory_path() / "kestry-sha-bench-XXXXXX").string();
    // mkstemp creates the file and overwrites the X's in place, so from here on pattern holds the
    // real path.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) std::abort();
    ::close(fd);
    std::vector<char> block(std::size_t{1} << 20);
    std::uint32_t state = 1;
    for (char& c : block) {
      state = state * 1103515245u + 12345u;
      c = static_cast<char>(state >> 24);
    }
    std::ofstream out(pattern, std::ios::binary);
    for (std::size_t written = 0; written < FILE_BYTES; written += block.size()) {
      out.write(block.data(), static_cast<long>(block.size()));
    }
    // The stream closes as the lambda returns, so its last bytes are written before any caller
    // gets the path.
    return fs::path(pattern);
  }();
  return path;
}

// The path stays empty until a file benchmark runs, so a run filtered to the memory cases deletes
// nothing. The error_code overload keeps a failed removal from throwing out of the destructor.
struct RemoveAtExit {
  ~RemoveAtExit() {
    std::error_code ignored;
    if (!path.empty()) fs::remove(path, ignored);
  }
  fs::path path;
};
// Holds its own copy of the path: the static in bench_file is constructed later and so destroyed
// before this object.
RemoveAtExit g_cleanup;

void BM_Sha256Memory(benchmark::State& state) {
  const std::string bytes(static_cast<std::size_t>(state.range(0)), 'k');
  for (auto _ : state) benchmark::DoNotOptimize(kestry::sha256(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256Memory)->Arg(64)->Arg(4096)->Arg(1 << 20)->Arg(64 << 20);

void BM_Sha256File(benchmark::State& state) {
  g_cleanup.path = bench_file();
  (void)kestry::sha256_file(bench_file());  // into the page cache
  for (auto _ : state) {
    const auto digest = kestry::sha256_file(bench_file());
    if (!digest) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FILE_BYTES));
}
BENCHMARK(BM_Sha256File)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256sumFile(benchmark::State& state) {
  g_cleanup.path = bench_file();
  for (auto _ : state) {
    const auto out = kestry::run_program({"sha256sum", bench_file().native()});
    if (!out || out->exit_code != 0) state.SkipWithError("sha256sum failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FILE_BYTES));
}
// Wall time, because the hashing happens in a child process whose CPU time the benchmark's own
// would miss. It includes starting that process.
BENCHMARK(BM_Sha256sumFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
