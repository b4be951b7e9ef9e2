// Runs the verification stage once over a package that `kestry prep` wrote and prints its wall
// time in seconds. Usage: verify_stage_bench EXPORT PACKAGE. bench/verify_stage.sh drives it
// and compares it with sha256sum of the package's photos.
#include "base/pool.h"
#include "georef/identify.h"
#include "manifest/manifest_json.h"
#include "project/load_project.h"
#include "surface/surface.h"
#include "verify/verify_stage.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

int main(int argc, char** argv) {
  using namespace kestry;
  if (argc != 3) {
    // Run alone (as scripts/bench runs every built benchmark), it points to its driver.
    std::printf("verify_stage_bench needs a package: run bench/verify_stage.sh\n");
    return argc == 1 ? 0 : 2;
  }
  PrepOptions options;
  options.export_dir = argv[1];
  options.out_dir = argv[2];
  auto project = load_project(options.export_dir, std::nullopt);
  if (!project) {
    std::fprintf(stderr, "%s\n", format_tool_error(project.error()).c_str());
    return 1;
  }
  auto identified = identify_georeference(*project, options.crs);
  if (!identified) {
    std::fprintf(stderr, "%s\n", format_tool_error(identified.error()).c_str());
    return 1;
  }
  std::ifstream in(options.out_dir / "kestry-manifest.json", std::ios::binary);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  auto manifest = read_manifest_json(text);
  if (!manifest || !manifest->images) {
    std::fprintf(stderr, "the package's manifest has no images section\n");
    return 1;
  }
  // The surface as a run without a surface package builds it: the check points read the cloud.
  std::optional<Surface> surface;
  if (!project->cloud.empty()) {
    auto built = build_surface(*project, false);
    if (!built) {
      std::fprintf(stderr, "%s\n", format_tool_error(built.error()).c_str());
      return 1;
    }
    surface = std::move(*built);
  }
  (void)build_process_pool(0);
  const RunStamp stamp;
  const EmitContext context{
      *project, identified->georeference, options, stamp, nullptr, surface ? &*surface : nullptr};
  const auto started = std::chrono::steady_clock::now();
  auto report = verify_after_prep(context, options.out_dir, &*manifest->images, LockRunner{});
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
  if (!report) {
    std::fprintf(stderr, "%s\n", format_tool_error(report.error()).c_str());
    return 1;
  }
  std::fprintf(stderr, "%s\n", format_verify_summary(*report).c_str());
  std::printf("%.6f\n", seconds.count());
  return report_passes(*report) ? 0 : 1;
}
