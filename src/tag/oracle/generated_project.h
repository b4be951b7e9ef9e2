#pragma once

// Loads a folder written by tools/gen_export.py (with --prj site and a raw capture) into the
// run records the images stage takes. The export reader's own loading is not used here, so
// these checks stand on the record readers alone.

#include "base/version.h"
#include "georef/identify.h"
#include "project/calibration.h"
#include "project/posc.h"
#include "project/raw_capture.h"
#include "tag/photo_tags.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace kestry::test {

struct GeneratedRun {
  Project project;
  Georeference georeference;
  TagRun run() const {
    return TagRun{
        &project, &georeference, std::string(KESTRY_VERSION), std::string(64, '7'), false, false};
  }
};

// Empty unique_ptr and the reason on stderr when the folder does not load.
inline std::unique_ptr<GeneratedRun> load_generated_run(const std::filesystem::path& export_dir,
                                                        const std::filesystem::path& raw_dir) {
  auto loaded = std::make_unique<GeneratedRun>();
  Project& project = loaded->project;
  project.export_dir = export_dir;
  project.project_name = "site";
  auto complain = [](const ToolError& e) {
    std::fprintf(stderr, "%s\n", format_tool_error(e).c_str());
    return std::unique_ptr<GeneratedRun>();
  };
  for (CameraId id : {CameraId::Camera1, CameraId::Camera2}) {
    const std::string name(format_camera_id(id));
    auto posc = read_posc(export_dir / name / ("site_" + name + ".PosC"), id);
    if (!posc) return complain(posc.error());
    project.unit = posc->unit;
    project.frames.insert(project.frames.end(), posc->frames.begin(), posc->frames.end());
    auto size = read_camera_photo_size(export_dir / name);
    if (!size) return complain(size.error());
    auto camera = read_calibration(
        export_dir / name / (name + "Param.txt"), id, size->size.width, size->size.height);
    if (!camera) return complain(camera.error());
    project.cameras.push_back(*camera);
  }
  auto info = read_capture_info(raw_dir / "INFO/info.json");
  if (!info) return complain(info.error());
  project.capture_info = *info;
  auto gga = read_rtk_gga(raw_dir / "GPS/Rtk/rtk.gga");
  if (!gga) return complain(gga.error());
  project.rtk_fixes = fixes_at_photos(gga->sentences, project.frames);
  auto identified = identify_georeference(project, CrsChoice::code(26929));
  if (!identified) return complain(identified.error());
  loaded->georeference = identified->georeference;
  return loaded;
}

}  // namespace kestry::test
