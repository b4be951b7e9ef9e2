// Times the stage "write the sidecars" (every target with carriers in this build, then the
// package root), the re-read of every file it wrote, and the images stage in copy mode, in one
// process on one export, and prints the time per frame and the sidecars' share of the images
// stage. Usage: sidecars_bench EXPORT OUT. bench/sidecars.sh generates the export.
#include "base/pool.h"
#include "emit/emit.h"
#include "emit/frames_csv.h"
#include "emit/registry.h"
#include "georef/identify.h"
#include "project/load_project.h"
#include "tag/images_stage.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

int complain(const kestry::ToolError& error) {
  std::fprintf(stderr, "%s\n", kestry::format_tool_error(error).c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kestry;
  if (argc != 3) {
    std::printf("sidecars_bench needs a generated export: run bench/sidecars.sh\n");
    return argc == 1 ? 0 : 2;
  }
  const std::filesystem::path out = argv[2];
  auto project = load_project(argv[1], std::nullopt);
  if (!project) return complain(project.error());
  auto identified = identify_georeference(*project, CrsChoice::automatic());
  if (!identified) return complain(identified.error());
  const Georeference& georeference = identified->georeference;
  PrepOptions options;
  options.export_dir = argv[1];
  options.out_dir = out;
  options.images = ImagesMode::Copy;
  options.targets = targets_with_carriers();
  RunStamp stamp{"bench", "2025-01-01T00:00:00Z", "sidecars_bench", std::string(64, '0')};
  const EmitContext context{*project, georeference, options, stamp, nullptr, nullptr};
  const double frames = static_cast<double>(project->frames.size());
  (void)build_process_pool(0);

  // The sidecars stage as the driver runs it.
  auto t0 = Clock::now();
  std::size_t files = 0;
  for (auto& outcome : emit_sidecars(context, options.targets, out)) {
    if (!outcome) return complain(outcome.error());
    files += outcome->written.size();
  }
  const double sidecars_s = since(t0);

  // Every carrier's own re-read (each builds its expected frames, as its entry does).
  t0 = Clock::now();
  std::size_t failures = 0;
  CarrierList carriers;
  for (Target target : options.targets) {
    for (auto& carrier : carriers_for(target)) carriers.push_back(std::move(carrier));
  }
  carriers.push_back(make_frames_csv_carrier());
  if (auto footprints = make_footprints_kml_carrier()) carriers.push_back(std::move(footprints));
  for (const auto& carrier : carriers) {
    auto check = carrier->reread(context, out);
    if (!check) return complain(check.error());
    failures += check->failures.size();
  }
  const double reread_s = since(t0);

  TagRun run;
  run.project = &*project;
  run.georeference = &georeference;
  run.tool_version = stamp.tool_version;
  run.input_digest = stamp.input_digest;
  const EnvLookup no_environment = [](const char*) { return std::optional<std::string>(); };
  t0 = Clock::now();
  auto images = write_images_package(run, options, out, no_environment, nullptr);
  if (!images) return complain(images.error());
  const double images_s = since(t0);

  // A carrier file that does not read back as written was not a whole job: no figures then.
  if (failures > 0) {
    std::fprintf(stderr, "no figures: the re-read found %zu failures in the sidecars\n", failures);
    return 1;
  }
  std::printf("sidecars on %.0f frames, %zu targets with carriers, %zu files, 0 re-read failures\n",
              frames,
              options.targets.size(),
              files);
  std::printf("  sidecars stage   %8.3f s  %7.2f us/frame\n", sidecars_s, 1e6 * sidecars_s / frames);
  std::printf("  their re-read    %8.3f s  %7.2f us/frame\n", reread_s, 1e6 * reread_s / frames);
  std::printf("  images (copy)    %8.3f s  %7.2f us/frame\n", images_s, 1e6 * images_s / frames);
  std::printf("  sidecars / images = %.2f %% (target < 5 %%)\n", 100.0 * sidecars_s / images_s);
  return 0;
}
