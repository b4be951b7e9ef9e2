/*
 * Rebuilds a package's scan from its manifest and frame truth, so that the run's own capture
 * judgement can be applied to it. scan_of_package reads the truth from frames.csv and hands it to
 * scan_of_truth, whose result another_scans_capture can then hold against a folder.
 */
#include "verify/capture_of_scan.h"

#include "geo/tool_error.h"
#include "verify/recheck.h"

#include <system_error>

namespace kestry {

Project scan_of_truth(const Manifest& manifest, const ExpectedFrames& truth) {
  Project scan;
  scan.export_dir = manifest.export_.absolute_path;
  scan.project_name = manifest.export_.project_name;
  scan.unit = manifest.unit.value;
  scan.frames.reserve(truth.frames.size());
  for (const ExpectedFrame& expected : truth.frames) {
    Frame frame;
    frame.columns[0] = expected.texts[TEXT_NAME];
    frame.gps_time = expected.epoch;
    frame.latitude = expected.latitude;
    frame.longitude = expected.longitude;
    frame.camera = expected.camera;
    scan.frames.push_back(std::move(frame));
  }
  return scan;
}

std::optional<Project> scan_of_package(const Manifest& manifest,
                                       const std::filesystem::path& package) {
  auto truth = frames_csv_truth(package / "frames.csv", manifest.unit.value);
  if (!truth) return std::nullopt;
  return scan_of_truth(manifest, *truth);
}

std::optional<CaptureJudgement::AnotherScan> another_scans_capture(
    const Project& scan, const std::filesystem::path& folder) {
  // Judged on a copy, so the caller's scan stays as it was.
  Project judged = scan;
  auto judgement = judge_raw_capture(judged, folder);
  // An empty result therefore has two meanings: no judgement was made, or it named no other scan.
  if (!judgement) return std::nullopt;
  return std::move(judgement->another_scan);
}

}  // namespace kestry
