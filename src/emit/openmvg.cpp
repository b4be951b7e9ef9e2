/*
 * Turns a project's frames and camera calibrations into one OpenMVG scene file in JSON, built as a
 * single string and written in one go. The text is assembled in dependency order: the intrinsics
 * groups are settled first, then each frame becomes a view pointing at its group, then the groups
 * and the poses follow. Views and poses are tied together only by the frame's position in
 * project.frames, so both loops must walk that list in the same order. Input that cannot be
 * expressed faithfully ends in a refusal, and the string is handed to the file writer only after
 * all of it has been built. A carrier class exposes the writing and the later reread to the rest
 * of the program.
 */
#include "emit/openmvg.h"

#include "base/number_text.h"
#include "base/utf8.h"
#include "emit/package_file.h"
#include "emit/refusals.h"
#include "emit/registry.h"
#include "geo/finite_number.h"
#include "georef/frame_values.h"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>

namespace kestry {

namespace {

constexpr std::uint64_t VIEW_POLYMORPHIC_ID = 1073741824;  // 0x40000000
constexpr std::uint64_t FIRST_PTR_ID = 2147483649;         // 0x80000001
// Largest accepted relative gap between fx and fy. With fx = 1000, fy = 1000.0000005 gives 5e-10
// and passes, while fy = 1000.000002 gives 2e-9 and is refused.
constexpr double MAX_FOCAL_ASPECT = 1e-9;

// Relative to the package root. Writing and rereading both use this constant, so the check opens
// the file that was written.
const std::filesystem::path FILE_PATH = "packages/openmvg/sfm_data.json";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// JSON's number grammar, exactly: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view t) {
  std::size_t i = 0;
  const std::size_t n = t.size();
  if (i < n && t[i] == '-') ++i;
  if (i >= n) return false;
  // A leading zero must stand alone. For "007" only the first 0 is consumed here, i stays at 1,
  // and the final length test rejects the text.
  if (t[i] == '0') {
    ++i;
  } else if (is_digit(t[i])) {
    while (i < n && is_digit(t[i])) ++i;
  } else {
    return false;
  }
  if (i < n && t[i] == '.') {
    ++i;
    const std::size_t start = i;
    while (i < n && is_digit(t[i])) ++i;
    // At least one digit has to follow the point, so "1." fails; the exponent below applies the
    // same rule to "1e" and "1e+".
    if (i == start) return false;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < n && is_digit(t[i])) ++i;
    if (i == start) return false;
  }
  // Leftover characters mean the text only begins with a number, as in "12abc" or "1 2".
  return i == n;
}

// Used for the refusal text only; nothing is opened under this name here.
std::string_view camera_file(CameraId camera) {
  return camera == CameraId::Camera1 ? "Camera1Param.txt" : "Camera2Param.txt";
}

// Returns the first camera with this id as a pointer into project.cameras, or null when there is
// none. The pointer holds only while that vector is left unchanged.
const Camera* find_camera(const Project& project, CameraId id) {
  for (const Camera& camera : project.cameras) {
    if (camera.index == id) return &camera;
  }
  return nullptr;
}

bool has_frames(const Project& project, CameraId id) {
  for (const Frame& frame : project.frames) {
    if (frame.camera == id) return true;
  }
  return false;
}

// Comparing with value > 0.0 refuses zero and negative values, and isfinite refuses NaN and
// infinity. The aspect test in openmvg_sfm_data_text divides by fx and depends on this having
// passed.
Result<void> check_focal_lengths(const Camera& camera) {
  const std::pair<std::string_view, double> focals[] = {{"fx", camera.calib.fx},
                                                        {"fy", camera.calib.fy}};
  for (const auto& [name, value] : focals) {
    if (std::isfinite(value) && value > 0.0) continue;
    return fail(ToolError::Refused{fmt::format(
        "{}: {}'s calibration has {} = {}, and a focal length is a positive, finite number of "
        "pixels, so no file is written.",
        OPENMVG_LABEL,
        format_camera_id(camera.index),
        name,
        format_shortest(value))});
  }
  return {};
}

// Guards the calibration and rotation numbers, which are written as bare JSON tokens. Centre
// coordinates take another route, through column_json_number.
Result<void> check_finite(std::string_view name, double value) {
  if (std::isfinite(value)) return {};
  return fail(ToolError::Refused{fmt::format(
      "{} is {}, which JSON has no spelling for. No file is written rather than one a consumer "
      "cannot parse.",
      name,
      format_shortest(value))});
}

// Appends one line: the indent, the text, the line feed.
void line(std::string& out, int indent, std::string_view text) {
  // The indent must not be negative, because the cast would turn it into an enormous count. Commas
  // and brackets are the caller's job.
  out.append(static_cast<std::size_t>(indent), ' ');
  out += text;
  out += '\n';
}

std::string json_string(std::string_view text) { return "\"" + json_escape(text) + "\""; }

// Holds no state: both operations forward to free functions, with everything they need coming from
// the context and the package root.
class OpenMvgSfmData final : public Carrier {
 public:
  [[nodiscard]] std::string_view path() const override { return OPENMVG_LABEL; }

  [[nodiscard]] Result<std::vector<std::filesystem::path>> write(
      const EmitContext& context, const std::filesystem::path& package_root) const override {
    return write_openmvg_sfm_data(context, package_root);
  }

  [[nodiscard]] Result<CarrierCheck> reread(
      const EmitContext& context, const std::filesystem::path& package_root) const override {
    // The expectation is rebuilt from the project and the georeference rather than taken from the
    // written text, so the reread compares the file with its source.
    const ExpectedFrames expected =
        build_expected_frames(context.project, context.options, &context.georeference);
    return reread_openmvg_sfm_data(expected, package_root / FILE_PATH);
  }
};

}  // namespace

// Gives the JSON spelling of one position column. Text that is already a JSON number is passed
// through digit for digit after trimming, so "500000.1230" keeps its final zero and no rounding
// through a double occurs. Other text, such as ".5", is parsed and spelled afresh, and is refused
// if parsing fails.
Result<std::string> column_json_number(std::string_view text, const Frame& frame) {
  const std::string_view trimmed = trim_white_space(text);
  if (is_json_number(trimmed)) return std::string(trimmed);
  if (auto value = parse_finite_number(trimmed)) return format_float_text(*value);
  return fail(ToolError::Refused{fmt::format(
      "{}: frame {}'s position column {} is not a number, so no camera centre can be written for "
      "it",
      OPENMVG_LABEL,
      frame.name(),
      quote_text(text))});
}

Result<std::string> openmvg_sfm_data_text(const EmitContext& context) {
  const Project& project = context.project;

  // One intrinsics group per camera that has frames, Camera1's first.
  std::vector<const Camera*> intrinsics;
  // Maps a camera to its index in intrinsics, slot 0 for Camera1 and slot 1 for Camera2. If only
  // Camera2 has frames, its group gets key 0, so the key is not the camera number.
  std::uint64_t key_of[2] = {0, 0};
  for (CameraId id : {CameraId::Camera1, CameraId::Camera2}) {
    // A camera without frames is left out before its calibration is looked at, so a missing or
    // unusable calibration there does not block the export.
    if (!has_frames(project, id)) continue;
    const Camera* camera = find_camera(project, id);
    if (camera == nullptr) {
      return fail(ToolError::Refused{
          fmt::format("{}: the export carries no {}, so no calibration exists to write",
                      format_camera_id(id),
                      camera_file(id))});
    }
    if (auto ok = check_focal_lengths(*camera); !ok) return std::unexpected(std::move(ok.error()));
    // Relative to fx, which the check above has shown to be positive and finite.
    const double rel = std::fabs(camera->calib.fx - camera->calib.fy) / camera->calib.fx;
    if (rel > MAX_FOCAL_ASPECT) {
      return fail(ToolError::Refused{fmt::format(
          "{}: {}'s calibration has fx and fy differing by {} relative, and OpenMVG's "
          "Pinhole_Intrinsic_Fisheye carries a single focal_length. Writing fx would quietly drop "
          "the aspect ratio, so no file is written. Every corpus unit MEASURES 0.",
          OPENMVG_LABEL,
          format_camera_id(id),
          format_sci(rel, 3))});
    }
    key_of[id == CameraId::Camera1 ? 0 : 1] = intrinsics.size();
    intrinsics.push_back(camera);
  }
  // A camera that has frames but no calibration has already been refused in the loop, so this is
  // reached when neither camera has frames.
  if (intrinsics.empty()) {
    return fail(ToolError::Refused{fmt::format(
        "{}: this export carries no camera with both frames and a CameraNParam.txt, so there is "
        "no intrinsics group to write",
        OPENMVG_LABEL)});
  }

  // Without packaged images the views point back into the export: the root is its absolute path,
  // local_path names the camera and the file name is the frame's own. Otherwise the root is
  // "images" and the file name gains a C1_ or C2_ prefix, which keeps equally named frames of the
  // two cameras apart.
  const bool no_images = context.options.images == ImagesMode::None;
  std::string root_path = "images";
  if (no_images) {
    auto text = check_package_path(absolute_path(project.export_dir));
    if (!text) return std::unexpected(std::move(text.error()));
    root_path = std::move(*text);
  }
  if (auto ok = check_frame_names_utf8(project.frames, OPENMVG_LABEL); !ok) {
    return std::unexpected(std::move(ok.error()));
  }

  const std::uint64_t n_views = project.frames.size();
  std::string out;
  // Only a starting capacity; the string grows if the text turns out longer.
  out.reserve(512 * project.frames.size() + 1024);
  line(out, 0, "{");
  line(out, 4, "\"sfm_data_version\": \"0.3\",");
  line(out, 4, "\"root_path\": " + json_string(root_path) + ",");

  line(out, 4, "\"views\": [");
  for (std::uint64_t i = 0; i < n_views; ++i) {
    const Frame& frame = project.frames[i];
    // The slot was filled in the loop above, since a camera with frames either got a group or
    // ended the function.
    const std::uint64_t intrinsic = key_of[frame.camera == CameraId::Camera1 ? 0 : 1];
    const Camera& camera = *intrinsics[intrinsic];
    const std::string_view short_id = frame.camera == CameraId::Camera1 ? "C1" : "C2";
    const std::string local_path = no_images ? std::string(format_camera_id(frame.camera)) : "";
    const std::string filename =
        no_images ? frame.name() + ".jpg" : fmt::format("{}_{}.jpg", short_id, frame.name());
    const std::string key = format_uint(i);
    line(out, 8, "{");
    line(out, 12, "\"key\": " + key + ",");
    line(out, 12, "\"value\": {");
    line(out, 16, "\"polymorphic_id\": " + format_uint(VIEW_POLYMORPHIC_ID) + ",");
    line(out, 16, "\"ptr_wrapper\": {");
    // Pointer ids run on without a gap from views to intrinsics. With 3 views they are 2147483649
    // to 2147483651, and the first intrinsics group takes 2147483652.
    line(out, 20, "\"id\": " + format_uint(FIRST_PTR_ID + i) + ",");
    line(out, 20, "\"data\": {");
    line(out, 24, "\"local_path\": " + json_string(local_path) + ",");
    line(out, 24, "\"filename\": " + json_string(filename) + ",");
    line(out, 24, "\"width\": " + format_uint(camera.width) + ",");
    line(out, 24, "\"height\": " + format_uint(camera.height) + ",");
    line(out, 24, "\"id_view\": " + key + ",");
    line(out, 24, "\"id_intrinsic\": " + format_uint(intrinsic) + ",");
    // The same index i becomes the key in "extrinsics" below, which is how a view finds its pose.
    line(out, 24, "\"id_pose\": " + key);
    line(out, 20, "}");
    line(out, 16, "}");
    line(out, 12, "}");
    // JSON allows no comma after the last element, so each loop drops it on its final pass.
    line(out, 8, i + 1 < n_views ? "}," : "}");
  }
  line(out, 4, "],");

  line(out, 4, "\"intrinsics\": [");
  for (std::size_t j = 0; j < intrinsics.size(); ++j) {
    const Camera& camera = *intrinsics[j];
    const Kb4& c = camera.calib;
    const std::pair<std::string_view, double> numbers[] = {{"focal_length", c.fx},
                                                           {"principal_point[0]", c.cx},
                                                           {"principal_point[1]", c.cy},
                                                           {"fisheye[0]", c.k[0]},
                                                           {"fisheye[1]", c.k[1]},
                                                           {"fisheye[2]", c.k[2]},
                                                           {"fisheye[3]", c.k[3]}};
    // The names appear only in the refusal. Returning midway is harmless to the output, because
    // out is local and is dropped with the failure.
    for (const auto& [name, value] : numbers) {
      if (auto ok = check_finite(name, value); !ok) return std::unexpected(std::move(ok.error()));
    }
    line(out, 8, "{");
    line(out, 12, "\"key\": " + format_uint(j) + ",");
    line(out, 12, "\"value\": {");
    // The first group introduces the type by name under 2147483649, which is 2^31 + 1. A second
    // group refers back to it with the plain 1 and no name, so the name has to come in the first
    // entry.
    if (j == 0) {
      line(out, 16, "\"polymorphic_id\": " + format_uint(FIRST_PTR_ID) + ",");
      line(out, 16, "\"polymorphic_name\": \"fisheye\",");
    } else {
      line(out, 16, "\"polymorphic_id\": 1,");
    }
    line(out, 16, "\"ptr_wrapper\": {");
    line(out, 20, "\"id\": " + format_uint(FIRST_PTR_ID + n_views + j) + ",");
    line(out, 20, "\"data\": {");
    line(out, 24, "\"width\": " + format_uint(camera.width) + ",");
    line(out, 24, "\"height\": " + format_uint(camera.height) + ",");
    line(out, 24, "\"focal_length\": " + format_float_text(c.fx) + ",");
    line(out, 24, "\"principal_point\": [");
    line(out, 28, format_float_text(c.cx) + ",");
    line(out, 28, format_float_text(c.cy));
    line(out, 24, "],");
    line(out, 24, "\"fisheye\": [");
    for (std::size_t k = 0; k < 4; ++k) {
      line(out, 28, format_float_text(c.k[k]) + (k < 3 ? "," : ""));
    }
    line(out, 24, "]");
    line(out, 20, "}");
    line(out, 16, "}");
    line(out, 12, "}");
    line(out, 8, j + 1 < intrinsics.size() ? "}," : "}");
  }
  line(out, 4, "],");

  line(out, 4, "\"extrinsics\": [");
  for (std::uint64_t i = 0; i < n_views; ++i) {
    const Frame& frame = project.frames[i];
    // Triple r of the camera-to-ENU rotation is camera axis r in east, north, up: row r of the
    // world-to-camera rotation OpenMVG stores.
    const Mat3& rows = frame.cam_to_enu;
    for (const auto& row : rows) {
      for (double value : row) {
        if (auto ok = check_finite("rotation", value); !ok) {
          return std::unexpected(std::move(ok.error()));
        }
      }
    }
    std::string centre[3];
    for (std::size_t a = 0; a < 3; ++a) {
      // Columns 2, 3 and 4 supply the centre in that order. They are taken as text, not as
      // doubles, to keep the source digits.
      auto text = column_json_number(frame.columns[2 + a], frame);
      if (!text) return std::unexpected(std::move(text.error()));
      centre[a] = std::move(*text);
    }
    line(out, 8, "{");
    line(out, 12, "\"key\": " + format_uint(i) + ",");
    line(out, 12, "\"value\": {");
    line(out, 16, "\"rotation\": [");
    for (std::size_t r = 0; r < 3; ++r) {
      line(out, 20, "[");
      for (std::size_t c = 0; c < 3; ++c) {
        line(out, 24, format_float_text(rows[r][c]) + (c < 2 ? "," : ""));
      }
      line(out, 20, r < 2 ? "]," : "]");
    }
    line(out, 16, "],");
    line(out, 16, "\"center\": [");
    line(out, 20, centre[0] + ",");
    line(out, 20, centre[1] + ",");
    line(out, 20, centre[2]);
    line(out, 16, "]");
    line(out, 12, "}");
    line(out, 8, i + 1 < n_views ? "}," : "}");
  }
  line(out, 4, "],");
  line(out, 4, "\"structure\": [],");
  line(out, 4, "\"control_points\": []");
  line(out, 0, "}");
  return out;
}

// Runs the project guards, builds the complete text and only then writes, so a refusal from either
// earlier step leaves the package untouched. On success the list holds the one path returned by
// the writer.
Result<std::vector<std::filesystem::path>> write_openmvg_sfm_data(
    const EmitContext& context, const std::filesystem::path& package_root) {
  if (auto ok = check_guards(context.project); !ok) return std::unexpected(std::move(ok.error()));
  auto text = openmvg_sfm_data_text(context);
  if (!text) return std::unexpected(std::move(text.error()));
  auto path = write_package_file(package_root / FILE_PATH, *text);
  if (!path) return std::unexpected(std::move(path.error()));
  return std::vector<std::filesystem::path>{std::move(*path)};
}

// Builds a fresh list on each call and hands it ownership of the single carrier.
CarrierList openmvg_carriers() {
  CarrierList carriers;
  carriers.push_back(std::make_unique<OpenMvgSfmData>());
  return carriers;
}

}  // namespace kestry
