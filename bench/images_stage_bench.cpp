// Runs the images stage once on a generated export and prints its wall time in seconds.
// Usage: images_stage_bench EXPORT RAW OUT MODE (copy, link or in-place). bench/images_stage.sh
// drives it and compares it with cp + sha256sum and with exiv2 on the same files.
#include "base/pool.h"
#include "tag/images_stage.h"
#include "tag/oracle/generated_project.h"

#include <chrono>
#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
  using namespace kestry;
  if (argc != 5) {
    // Run alone (as scripts/bench runs every built benchmark), it points to its driver.
    std::printf("images_stage_bench needs a generated export: run bench/images_stage.sh\n");
    return argc == 1 ? 0 : 2;
  }
  auto loaded = test::load_generated_run(argv[1], argv[2]);
  if (!loaded) return 1;
  PrepOptions options;
  const std::string_view mode = argv[4];
  options.images = mode == "link"       ? ImagesMode::Link
                   : mode == "in-place" ? ImagesMode::InPlace
                                        : ImagesMode::Copy;
  const EnvLookup no_environment = [](const char*) { return std::optional<std::string>(); };
  (void)build_process_pool(0);
  const auto started = std::chrono::steady_clock::now();
  auto outcome = write_images_package(loaded->run(), options, argv[3], no_environment, nullptr);
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
  if (!outcome) {
    std::fprintf(stderr, "%s\n", format_tool_error(outcome.error()).c_str());
    return 1;
  }
  std::printf("%.6f\n", seconds.count());
  return 0;
}
