/*
 * Builds one Project from an export folder, stopping at the first error. load_project runs
 * load_camera for Camera1 and then Camera2, pairs the Metashape.txt rows with the frames, fits the
 * trajectory, notes the cloud, takes in the raw folder if one was given, and runs check_export
 * last. The helpers share the Project and add to it, so order matters: the first camera fixes the
 * unit and project name the later steps compare with, the trajectory fit needs the cameras and
 * frames, and the verdicts need the finished list of files read.
 */
#include "project/load_project.h"

#include "base/number_text.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "project/auxiliary.h"
#include "project/calibration.h"
#include "project/capture_checks.h"
#include "project/check_export.h"
#include "project/errors.h"
#include "project/export_files.h"
#include "project/input_digest.h"
#include "project/input_names.h"
#include "project/posc.h"
#include "project/posl.h"
#include "project/posl_fit.h"
#include "project/raw_capture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace kestry {

namespace {

namespace fs = std::filesystem;

class ExportFolderCategory final : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "kestry.export"; }
  [[nodiscard]] std::string message(int) const override {
    return "not a directory; kestry prep takes the AUTOSOLVE folder holding Camera1, Camera2 and "
           "Scanner1";
  }
};

// The error_code overload does not throw; a path that cannot be looked at counts as no folder.
// Links are followed, so a link to a folder passes.
bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool is_existing_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Whether a file name ends with `suffix`, byte for byte, as find_one_file_ending_in matches.
std::function<bool(const fs::path&)> ends_with(std::string_view suffix) {
  // The lambda owns a copy of the suffix, because the string_view it came from may end before the
  // returned function is called.
  return [suffix = std::string(suffix)](const fs::path& name) {
    return std::string_view(name.native()).ends_with(suffix);
  };
}

// Moves the elements out one by one, so `from` keeps its length but its elements must not be read
// afterwards.
template <class T>
void append(std::vector<T>& to, std::vector<T>&& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// Steps 3 to 12 for one camera folder.
Result<void> load_camera(Project& project,
                         bool& unit_set,
                         const fs::path& folder,
                         std::string_view folder_name,
                         CameraId id) {
  const std::string suffix = posc_name_ending(folder_name);
  // Must come before the search: the listings pass over a FIFO or a dead link, so the search would
  // report the file as missing.
  if (auto ok = refuse_irregular_inputs(
          folder, ends_with(suffix), fmt::format("{}'s .PosC", folder_name));
      !ok) {
    return ok;
  }
  auto posc_path = find_one_file_ending_in(folder, suffix);
  if (!posc_path) return std::unexpected(std::move(posc_path.error()));
  auto posc = read_posc(*posc_path, id);
  if (!posc) return std::unexpected(std::move(posc.error()));
  // The first camera folder found sets the unit and later ones must match it. The flag is needed
  // because project.unit holds some value even before a header is read.
  if (!unit_set) {
    project.unit = posc->unit;
    unit_set = true;
  } else if (posc->unit != project.unit) {
    return fail(ToolError::Refused{
        fmt::format("{} declares {} where Camera1 declares {}. One export has one linear unit (R3)",
                    display_path(*posc_path),
                    linear_unit_symbol(posc->unit),
                    linear_unit_symbol(project.unit))});
  }
  // The search guarantees the suffix, so the subtraction cannot wrap: SITE_0315_Camera1.PosC has
  // 22 characters, the ending 13, and the first 9 give SITE_0315. A second camera does not replace
  // the name.
  if (project.project_name.empty()) {
    std::string file = posc_path->filename().string();
    project.project_name = file.substr(0, file.size() - suffix.size());
  }
  if (auto r = record_input_file(project.files_read, *posc_path); !r) {
    return std::unexpected(std::move(r.error()));
  }
  auto photo = read_camera_photo_size(folder);
  if (!photo) return std::unexpected(std::move(photo.error()));
  // An export without photos is accepted; nothing is recorded for it then.
  if (photo->photo) {
    if (auto r = record_input_file(project.files_read, *photo->photo); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  const fs::path param = folder / fmt::format("{}Param.txt", folder_name);
  auto camera = read_calibration(param, id, photo->size.width, photo->size.height, photo->photo);
  if (!camera) return std::unexpected(std::move(camera.error()));
  // Reads posc->frames, so it must run before the frames are moved into the project at the end.
  if (auto sized = check_photo_frame_sizes(folder, posc->frames, photo->size); !sized) {
    return std::unexpected(std::move(sized.error()));
  }
  project.cameras.push_back(std::move(*camera));
  if (auto r = record_input_file(project.files_read, param); !r) {
    return std::unexpected(std::move(r.error()));
  }
  // Checked before read_camera_auxiliary so that a FIFO under this name is refused and not opened.
  if (auto ok = refuse_irregular_input(folder / "Metashape.txt",
                                       fmt::format("{}'s Metashape.txt", folder_name));
      !ok) {
    return ok;
  }
  auto aux = read_camera_auxiliary(folder, folder_name);
  if (!aux) return std::unexpected(std::move(aux.error()));

  std::vector<fs::path> aux_files = {
      folder / "Metashape.txt", folder / "ImgNameMap.csv", folder / "INSPose.dd"};
  // No orbit table, or more than one, is no error here: the table is left out of the recorded
  // files and the load goes on.
  if (auto orbit = find_one_file_ending_in(folder, fmt::format("_{}_OrbitPos.txt", folder_name))) {
    aux_files.push_back(*orbit);
  }
  for (auto& p : list_files_with_extension(folder, "kml")) aux_files.push_back(std::move(p));
  for (auto& p : list_files_with_extension(folder, "db")) aux_files.push_back(std::move(p));
  for (const fs::path& p : aux_files) {
    // These files are optional, so absent ones are skipped; recording one that is not there would
    // otherwise be asked for.
    if (!is_existing_file(p)) continue;
    if (auto r = record_input_file(project.files_read, p); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  append(project.metashape_rows, std::move(aux->metashape_rows));
  append(project.orbit_rows, std::move(aux->orbit_rows));
  append(project.img_name_map, std::move(aux->img_name_map));
  append(project.kml_files, std::move(aux->kml_files));
  append(project.db_files, std::move(aux->db_files));
  project.inspose_rows += aux->inspose_rows;
  // Frames are appended camera by camera, in the same order as the Metashape rows above, which
  // check_metashape_rows relies on when it pairs them by index.
  append(project.frames, std::move(posc->frames));
  return {};
}

// Runs once over both cameras' rows joined, not per camera. With 12 frames each and the file in
// one camera only, 12 rows meet 24 names and the export is refused.
Result<void> check_metashape_rows(const Project& project) {
  std::vector<std::string> rows;
  rows.reserve(project.metashape_rows.size());
  for (const auto& row : project.metashape_rows) rows.push_back(row.image_name);
  std::vector<std::string> names;
  names.reserve(project.frames.size());
  for (const Frame& frame : project.frames) names.push_back(frame.name());
  if (auto refusal = metashape_rows_refusal(rows, names)) {
    return fail(ToolError::Refused{std::move(*refusal)});
  }
  return {};
}

Result<void> load_raw_capture(Project& project, const fs::path& raw) {
  auto judged = judge_raw_capture(project, raw);
  if (!judged) return std::unexpected(std::move(judged.error()));
  if (judged->another_scan) return fail(ToolError::Refused{judged->another_scan->refusal});
  // Either file may be absent from the raw folder; the one that is there is still recorded.
  for (const std::optional<fs::path>& file : {judged->info, judged->rtk}) {
    if (!file) continue;
    if (auto r = record_input_file(project.files_read, *file); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  return {};
}

}  // namespace

std::optional<std::string> metashape_rows_refusal(const std::vector<std::string>& row_image_names,
                                                  const std::vector<std::string>& frame_names) {
  // No rows at all means there is nothing to compare, so an export without Metashape.txt passes.
  if (row_image_names.empty()) return std::nullopt;
  if (row_image_names.size() != frame_names.size()) {
    return fmt::format(
        "Metashape.txt holds {} rows over {} .PosC rows; the bit-equality check in 6.5 compares "
        "them row for row",
        format_uint(row_image_names.size()),
        format_uint(frame_names.size()));
  }
  for (std::size_t i = 0; i < frame_names.size(); ++i) {
    const std::string& row = row_image_names[i];
    const std::string& name = frame_names[i];
    // A row must be the frame name plus exactly ".jpg", case included: a 9-character name needs a
    // 13-character row. The length test comes first so that both compares stay within the row.
    if (row.size() != name.size() + 4 || row.compare(0, name.size(), name) != 0 ||
        row.compare(name.size(), 4, ".jpg") != 0) {
      return fmt::format(
          "Metashape.txt names {} where the .PosC row names {}", quote_text(row), quote_text(name));
    }
  }
  return std::nullopt;
}

std::error_code export_not_a_directory_error() {
  // An error_code keeps a pointer to its category, so the category must be static to outlive this
  // call.
  static const ExportFolderCategory category;
  // The value is 1 because an error_code of 0 reads as success; message() ignores the number.
  return std::error_code(1, category);
}

Result<Project> load_project(const fs::path& export_dir, const std::optional<fs::path>& raw_dir) {
  if (!is_folder(export_dir)) {
    return fail(ToolError::Io{export_dir, export_not_a_directory_error()});
  }
  Project project;
  project.export_dir = export_dir;
  bool unit_set = false;
  bool any_camera = false;
  // Camera1 comes first, which settles the frame order and whose unit is the reference. Either
  // folder may be missing, but not both.
  for (auto [name, id] : {std::pair{std::string_view("Camera1"), CameraId::Camera1},
                          std::pair{std::string_view("Camera2"), CameraId::Camera2}}) {
    const fs::path folder = export_dir / name;
    if (!is_folder(folder)) continue;
    any_camera = true;
    if (auto r = load_camera(project, unit_set, folder, name, id); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  if (!any_camera) {
    return fail(ToolError::Refused{fmt::format(
        "{}: no Camera1 or Camera2 directory. kestry prep takes the AUTOSOLVE folder of a CoPre "
        "export",
        display_path(export_dir))});
  }
  if (auto r = check_metashape_rows(project); !r) return std::unexpected(std::move(r.error()));

  const fs::path scanner = export_dir / "Scanner1";
  // A missing Scanner1 folder gives no error here; the search below then fails and the refusal
  // names the folder.
  if (auto ok =
          refuse_irregular_inputs(scanner, ends_with(POSL_NAME_ENDING), "the body trajectory");
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  auto posl_path = find_one_file_ending_in(scanner, POSL_NAME_ENDING);
  if (!posl_path) {
    return fail(ToolError::Refused{fmt::format(
        "{}: no <prj>_Scanner1.PosL. The body trajectory is what the camera-centre rebuild (G5) "
        "and the surface package are built from",
        display_path(scanner))});
  }
  if (auto r = record_input_file(project.files_read, *posl_path); !r) {
    return std::unexpected(std::move(r.error()));
  }
  auto posl = read_posl(*posl_path);
  if (!posl) return std::unexpected(std::move(posl.error()));
  // Compared before the fit, which sets trajectory positions against camera centres and so needs
  // both in one unit.
  if (posl->unit != project.unit) {
    return fail(ToolError::Refused{fmt::format("{} is in {} where the .PosC header says {}",
                                               display_path(*posl_path),
                                               linear_unit_symbol(posl->unit),
                                               linear_unit_symbol(project.unit))});
  }
  // Takes over the samples, so posl->samples must not be used after this.
  auto trajectory =
      choose_posl_convention(std::move(posl->samples), project.cameras, project.frames);
  if (!trajectory) return std::unexpected(std::move(trajectory.error()));
  project.trajectory = std::move(*trajectory);

  if (auto ok = refuse_irregular_inputs(
          scanner,
          [](const fs::path& name) {
            return has_extension(name, "las") || has_extension(name, "laz");
          },
          "the Scanner1 point cloud");
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // A cloud is optional: without one project.cloud stays unset, and the G10 verdict warns instead
  // of the load failing.
  if (auto cloud = find_scanner_cloud(scanner)) {
    if (auto r = record_input_file(project.files_read, *cloud); !r) {
      return std::unexpected(std::move(r.error()));
    }
    project.cloud = std::move(*cloud);
  }
  if (raw_dir) {
    if (auto r = load_raw_capture(project, *raw_dir); !r)
      return std::unexpected(std::move(r.error()));
  }
  // Has to stay last: the G12 value equals the number of files read, so a file recorded after this
  // would not be counted.
  if (auto r = check_export(project); !r) return std::unexpected(std::move(r.error()));
  return project;
}

}  // namespace kestry
