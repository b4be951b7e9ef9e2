#include "app/export_judgement.h"

#include "app/report_texts.h"
#include "base/number_text.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "base/word_list.h"
#include "project/capture_checks.h"
#include "project/export_files.h"
#include "project/posc.h"
#include "project/raw_capture.h"
#include "verify/prep_replay.h"

#include <algorithm>
#include <system_error>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

bool is_existing_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error) && !error;
}

// The export's scan as the capture judgement reads it: its photos' names, times and positions
// from each camera's .PosC, and the project its .PosC is named by. A camera whose .PosC does
// not read gives nothing, as the run would refuse it first.
Project export_scan(const fs::path& export_dir) {
  Project scan;
  scan.export_dir = export_dir;
  for (const CameraId camera : {CameraId::Camera1, CameraId::Camera2}) {
    const std::string folder(format_camera_id(camera));
    const std::string ending = posc_name_ending(folder);
    auto posc = find_one_file_ending_in(export_dir / folder, ending);
    if (!posc) continue;
    auto table = read_posc(*posc, camera);
    if (!table) continue;
    if (scan.project_name.empty()) {
      const std::string name = posc->filename().string();
      scan.project_name = name.substr(0, name.size() - ending.size());
    }
    for (Frame& frame : table->frames) scan.frames.push_back(std::move(frame));
  }
  return scan;
}

// Of the capture folders beside an export (folders of its parent that hold a capture's
// info.json or GNSS log), the one the run takes as this scan's; none, with why, when none is
// or several are.
RawCaptureField raw_capture_beside(const fs::path& export_dir) {
  if (export_dir.empty() || !is_existing_folder(export_dir)) return {};
  const std::optional<fs::path> parent = lexical_parent(export_dir);
  if (!parent) return {};
  std::vector<fs::path> captures;
  std::error_code ec;
  for (auto it = fs::directory_iterator(parent->empty() ? fs::path(".") : *parent, ec);
       !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (!it->is_directory(ec) || it->path().filename() == export_dir.filename()) continue;
    if (find_raw_file(it->path(), INFO_FILE_CANDIDATES) ||
        find_raw_file(it->path(), RTK_FILE_CANDIDATES)) {
      captures.push_back(it->path());
    }
  }
  if (captures.empty()) return {};
  std::sort(captures.begin(), captures.end(), PathLess{});
  const Project scan = export_scan(export_dir);
  std::vector<fs::path> taken;
  std::vector<std::string> not_taken;
  for (const fs::path& capture : captures) {
    Project judged = scan;
    auto judgement = judge_raw_capture(judged, capture);
    if (!judgement) {
      // A JSON reader's message names no file: the info.json is the one file read as JSON.
      const auto info = find_raw_file(capture, INFO_FILE_CANDIDATES);
      const bool json = std::holds_alternative<ToolError::Json>(judgement.error().value);
      not_taken.push_back(fmt::format("{}, beside the export, is no capture a run reads ({}{})",
                                      display_path(capture),
                                      json && info ? display_path(*info) + ": " : std::string(),
                                      window_wording(format_tool_error(judgement.error()))));
    } else if (judgement->another_scan) {
      not_taken.push_back(fmt::format("{}, beside the export, is another scan's capture: {}",
                                      display_path(capture),
                                      judgement->another_scan->why));
    } else {
      taken.push_back(capture);
    }
  }
  if (taken.size() == 1) return RawCaptureField{taken.front().native(), true, {}};
  if (taken.empty()) {
    return RawCaptureField{
        {},
        false,
        fmt::format("{}. Choose this scan's capture, if you have it", fmt::join(not_taken, "; "))};
  }
  std::vector<std::string> names;
  for (const fs::path& capture : taken) names.push_back(display_path(capture));
  return RawCaptureField{
      {},
      false,
      fmt::format("{} raw captures beside the export, {}, are each this scan's by the run's "
                  "checks: choose the one recorded with this scan",
                  format_uint(taken.size()),
                  word_list(names))};
}

}  // namespace

ExportJudgement judge_export(std::string_view folder_in,
                             const std::optional<PackageOrigin>& opened,
                             bool raw) {
  ExportJudgement judgement;
  const fs::path in = path_from_utf8(trim_white_space(folder_in));
  if (opened) judgement.opened_export = !in.empty() && is_export_of(*opened, in);
  if (!raw) return judgement;
  // A raw capture is one scan's: a capture left from the last site, out of sight under More
  // options, is never read with the next site's export, and the capture found for an export is
  // read or not the same way whatever the form held and however the folder was named.
  if (judgement.opened_export.value_or(false) && opened->record.run_options.raw_dir) {
    const auto now = raw_capture_now(opened->record, opened->package);
    judgement.raw = RawCaptureField{now ? now->native() : std::string(), true, {}};
  } else {
    judgement.raw = raw_capture_beside(in);
  }
  return judgement;
}

}  // namespace kestry
