// Loading a large export: 10,000 frames over two cameras and a .PosL of about a million
// samples. Loading includes hashing every file, so hashing alone is timed beside it and the
// difference is the parsing and fitting cost.

#include "project/input_digest.h"
#include "project/load_project.h"
#include "project/posl.h"
#include "project/posl_fit.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Set by main before the benchmarks run and read by all three of them. Their signature is fixed by
// the library, so the folder reaches them through this global.
fs::path g_export;

void BM_LoadProject(benchmark::State& state) {
  for (auto _ : state) {
    auto p = kestry::load_project(g_export, std::nullopt);
    // SkipWithError ends the loop at its next check but does not leave the body, so the line below
    // still runs with the failed result.
    if (!p) state.SkipWithError(kestry::format_tool_error(p.error()).c_str());
    benchmark::DoNotOptimize(p);
  }
}

void BM_HashInputs(benchmark::State& state) {
  // This load sits outside the timed loop and only supplies the list of paths. Each iteration then
  // records them into a new, empty FilesRead.
  auto p = kestry::load_project(g_export, std::nullopt);
  if (!p) {
    state.SkipWithError("the export does not load");
    return;
  }
  for (auto _ : state) {
    kestry::FilesRead files;
    for (const auto& [path, digest] : p->files_read) {
      if (!kestry::record_input_file(files, path)) state.SkipWithError("hashing failed");
    }
    benchmark::DoNotOptimize(files);
  }
}

void BM_ReadPosl(benchmark::State& state) {
  // The file name carries the project name BENCH, which main passes to the generator as --prj. An
  // export given through KESTRY_BENCH_EXPORT needs a file of the same name for this benchmark.
  auto path = g_export / "Scanner1" / "BENCH_Scanner1.PosL";
  std::size_t samples = 0;
  for (auto _ : state) {
    auto f = kestry::read_posl(path);
    if (!f) state.SkipWithError(kestry::format_tool_error(f.error()).c_str());
    // The body goes on after a skip, so a failed read must give 0 here instead of reaching into an
    // absent result.
    samples = f ? f->samples.size() : 0;
    benchmark::DoNotOptimize(f);
  }
  state.counters["samples"] = static_cast<double>(samples);
}

// Wall time counts waiting on the disk and work on other threads, which the main thread's CPU time
// would miss. The fixed three iterations replace the library's own search for a count.
BENCHMARK(BM_LoadProject)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_HashInputs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReadPosl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

// The export comes from KESTRY_BENCH_EXPORT, or is generated once into a temporary folder.
int main(int argc, char** argv) {
  fs::path temp;
  // An empty variable counts as unset. With a given folder temp stays empty, and that keeps the
  // clean-up at the end from touching the caller's export.
  if (const char* given = std::getenv("KESTRY_BENCH_EXPORT"); given != nullptr && *given) {
    g_export = given;
  } else {
    std::string pattern = (fs::temp_directory_path() / "kestry-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the pattern must be a writable string and holds the
    // real folder name only after this call.
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    temp = pattern;
    g_export = temp / "export";
    const std::string command = std::string(KESTRY_PYTHON) + " '" + KESTRY_SOURCE_DIR +
                                "/tools/gen_export.py' '" + g_export.string() +
                                "' --frames 5000 --posl-hz 200 --no-photos --las-colour none "
                                "--prj BENCH";
    std::fprintf(stderr, "generating the export (about 20 s)...\n");
    if (std::system(command.c_str()) != 0) return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!temp.empty()) {
    // With an error_code remove_all does not throw for a file system error, so a folder that
    // cannot be removed leaves the exit code at 0.
    std::error_code ec;
    fs::remove_all(temp, ec);
  }
  return 0;
}
