// packages/odm/cameras.json: each camera's Kannala-Brandt lens as an OpenSfM fisheye_opencv
// override, with normalised focal lengths and principal point, keyed by the camera id OpenSfM
// builds from the photos' EXIF Make and Model.

#include "base/file_bytes.h"
#include "base/json.h"
#include "base/number_text.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "emit/carrier_csv.h"
#include "emit/odm.h"
#include "emit/package_file.h"
#include "emit/refusals.h"
#include "emit/reread_numbers.h"
#include "georef/frame_values.h"
#include "tag/exif_reader.h"
#include "tag/inplace_guard.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <span>

#include <fmt/format.h>

namespace kestry {

namespace {

// Relative to the package root. The folder names matter beyond the write: id_from_delivered_photo
// looks for images/ only when the file sits under packages/odm.
const std::filesystem::path FILE_PATH = "packages/odm/cameras.json";
// Used in the ids and in the re-read's comparisons. odm_cameras_text spells the same word out in
// its projection_type line, so the two have to change together.
constexpr std::string_view PROJECTION = "fisheye_opencv";
// The last component of every id: the focal prior OpenSfM writes into the ids it builds.
constexpr std::string_view FOCAL_PRIOR = "0.85";
// An EXIF block sits in the first segments of a photo.
constexpr std::size_t EXIF_PREFIX_BYTES = 256u << 10;

// Upper case is needed for the photo name prefix, "C1_" or "C2_". The id builders lower-case their
// whole result, so there it ends up as c1 or c2.
std::string_view short_id(CameraId camera) { return camera == CameraId::Camera1 ? "C1" : "C2"; }

std::string_view camera_file(CameraId camera) {
  return camera == CameraId::Camera1 ? "Camera1Param.txt" : "Camera2Param.txt";
}

// The pointer refers into the caller's cameras and is valid only while they are. The first match
// wins if an index occurs twice, and nullptr means there is no calibration for that camera.
const Camera* find_camera(std::span<const Camera> cameras, CameraId id) {
  for (const Camera& camera : cameras) {
    if (camera.index == id) return &camera;
  }
  return nullptr;
}

bool has_frames(const Project& project, CameraId id) {
  return std::any_of(
      project.frames.begin(), project.frames.end(), [&](const Frame& f) { return f.camera == id; });
}

// The serial text the tagging step puts into the EXIF Model.
const std::string& device_serial(const Project& project) {
  // Without capture info the project name stands in for the serial. The result is a reference, so
  // it must not outlive the project.
  return project.capture_info ? project.capture_info->dev_sn : project.project_name;
}

// Zero and negative focal lengths are finite and would pass the later check for values JSON cannot
// spell, so they are refused here. Running before the normalisation also lets the message quote
// the value in pixels, as the calibration has it.
Result<void> check_focal_lengths(const Camera& camera) {
  const std::pair<std::string_view, double> focals[] = {{"fx", camera.calib.fx},
                                                        {"fy", camera.calib.fy}};
  for (const auto& [name, value] : focals) {
    if (std::isfinite(value) && value > 0.0) continue;
    return fail(ToolError::Refused{fmt::format(
        "{}: {}'s calibration has {} = {}, and a focal length is a positive, finite number of "
        "pixels, so no file is written.",
        ODM_CAMERAS_LABEL,
        format_camera_id(camera.index),
        name,
        format_shortest(value))});
  }
  return {};
}

// The eight written values of a camera, in file order after width and height.
struct NormalisedLens {
  std::pair<std::string_view, double> values[8];
};

NormalisedLens normalised_lens(const Camera& camera) {
  const Kb4& c = camera.calib;
  // All four values are divided by the larger dimension, also for an image that is not square. The
  // caller has to rule out a size of zero first. The centre is (width - 1) / 2 because pixel
  // columns count from 0: for width 3000 it is 1499.5, so with size 3000 a cx of 1500.25 becomes
  // 0.75 / 3000 = 0.00025, and an fx of 816.803 becomes about 0.27227.
  const double size = static_cast<double>(std::max(camera.width, camera.height));
  const double half_w = (static_cast<double>(camera.width) - 1.0) / 2.0;
  const double half_h = (static_cast<double>(camera.height) - 1.0) / 2.0;
  // The coefficients k1 to k4 are copied unscaled, because in the Kannala-Brandt model they act on
  // the angle of the ray and not on pixels.
  return {{{"focal_x", c.fx / size},
           {"focal_y", c.fy / size},
           {"c_x", (c.cx - half_w) / size},
           {"c_y", (c.cy - half_h) / size},
           {"k1", c.k[0]},
           {"k2", c.k[1]},
           {"k3", c.k[2]},
           {"k4", c.k[3]}}};
}

// The id OpenSfM builds for a camera from a delivered photo's EXIF Make and Model, when the
// file sits in a package (packages/odm/cameras.json beside images/) that delivers a photo of the
// camera carrying both; none otherwise.
std::optional<std::string> id_from_delivered_photo(const std::filesystem::path& cameras_json,
                                                   const Camera& camera) {
  // Steps up from packages/odm/cameras.json to the package root and down into images/. A
  // cameras.json lying anywhere else has no photos to compare with, and the re-read then falls
  // back to checking the focal prior.
  const std::filesystem::path odm = cameras_json.parent_path();
  const std::filesystem::path packages = odm.parent_path();
  if (odm.filename() != "odm" || packages.filename() != "packages") return std::nullopt;
  const std::filesystem::path images = packages.parent_path() / "images";
  const std::string prefix = fmt::format("{}_", short_id(camera.index));
  std::error_code ec;
  std::optional<std::filesystem::path> first;
  // The error_code overloads keep a missing or unreadable images/ folder from throwing. The loop
  // ends instead, and with no photo found the function returns none.
  for (std::filesystem::directory_iterator it(images, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::filesystem::path& photo = it->path();
    const std::string name = photo.filename().string();
    // The prefix has to match in case, while the extension may be .jpg or .JPG.
    if (!name.starts_with(prefix) || lower_case_full(photo.extension().string()) != ".jpg")
      continue;
    if (!it->is_regular_file(ec)) continue;
    // A directory is listed in no guaranteed order, so the lowest path by compare_paths is kept to
    // make repeated runs read the same photo.
    if (!first || compare_paths(photo, *first) < 0) first = photo;
  }
  if (!first) return std::nullopt;
  auto bytes = read_file_prefix(*first, EXIF_PREFIX_BYTES);
  // Only that one photo speaks for the camera. If it cannot be read or lacks a Make or Model, no
  // other photo is tried and the result is none.
  if (!bytes) return std::nullopt;
  auto tags = read_exif_tags(ByteSpan(bytes->data(), bytes->size()));
  if (!tags || tags->make.empty() || tags->model.empty()) return std::nullopt;
  // The order of the components has to stay the same as in odm_camera_id, because the re-read
  // compares this text with the whole key.
  return lower_case_full(fmt::format("{} {} {} {} {} {}",
                                     tags->make,
                                     tags->model,
                                     camera.width,
                                     camera.height,
                                     PROJECTION,
                                     FOCAL_PRIOR));
}

}  // namespace

std::string odm_camera_id(const Project& project, const Camera& camera) {
  // A project named "site" without capture info and with a 3000 by 3000 image gives "chcnav zo7
  // site c1 3000 3000 fisheye_opencv 0.85" for Camera1. A serial containing spaces adds components
  // in the middle, which is why the re-read counts width and height from the end.
  return lower_case_full(fmt::format("chcnav zo7 {} {} {} {} {} {}",
                                     device_serial(project),
                                     short_id(camera.index),
                                     camera.width,
                                     camera.height,
                                     PROJECTION,
                                     FOCAL_PRIOR));
}

Result<std::string> odm_cameras_text(const EmitContext& context) {
  const Project& project = context.project;
  const ImagesMode mode = context.options.images;
  // The image policy is tested before any camera, so such a run gets this refusal even if a
  // calibration is missing or invalid as well.
  if (mode == ImagesMode::Link || mode == ImagesMode::None) {
    return fail(ToolError::Refused{fmt::format(
        "{}: this run was built --images {}, and that policy writes no EXIF - CoPre's own JPEGs "
        "carry none (MEASURED on the class-A corpus export: zero APP1 segments over all 212 of "
        "its images). This file is keyed on the EXIF Make and Model, so OpenSfM would compute an "
        "id no key here matches, ignore the whole file without logging anything, and reconstruct "
        "on its own default lens: MEASURED 42.70 cm CE90 and a DSM 1.86 m high, against 2.13 cm "
        "and 2.3 cm for the same images under a tagging policy. Rebuild with --images copy "
        "(the default: tagged copies, the export untouched) or --images in-place (which tags the "
        "export's own JPEGs) to get this file.",
        ODM_CAMERAS_LABEL,
        images_mode_name(mode))});
  }

  std::vector<std::string> entries;
  // The fixed order makes the output independent of how the project lists its cameras. A camera
  // without frames is skipped, but one with frames and no calibration refuses the whole file, not
  // just its own entry.
  for (CameraId id : {CameraId::Camera1, CameraId::Camera2}) {
    if (!has_frames(project, id)) continue;
    const Camera* camera = find_camera(project.cameras, id);
    if (camera == nullptr) {
      return fail(ToolError::Refused{
          fmt::format("{}: the export carries no {}, so no calibration exists to write",
                      format_camera_id(id),
                      camera_file(id))});
    }
    // This has to come before normalised_lens, which divides by the larger dimension.
    if (std::max(camera->width, camera->height) == 0) {
      return fail(ToolError::Refused{
          fmt::format("{}: {} reports a {}x{} image, and OpenSfM normalises by the larger "
                      "dimension",
                      ODM_CAMERAS_LABEL,
                      format_camera_id(id),
                      camera->width,
                      camera->height)});
    }
    if (auto ok = check_focal_lengths(*camera); !ok) return std::unexpected(std::move(ok.error()));
    const NormalisedLens lens = normalised_lens(*camera);
    // The focal lengths have already passed their own check, so this catches a principal point or
    // a distortion coefficient that is NaN or infinite.
    for (const auto& [name, value] : lens.values) {
      if (std::isfinite(value)) continue;
      return fail(ToolError::Refused{fmt::format(
          "{} is {}, which JSON has no spelling for. No file is written rather than one a "
          "consumer cannot parse.",
          name,
          format_shortest(value))});
    }
    // The id contains the serial or the project name, which may hold a quote or a backslash, so it
    // is escaped before it becomes a JSON key.
    std::string entry = "    \"" + json_escape(odm_camera_id(project, *camera)) + "\": {\n";
    entry += "        \"projection_type\": \"fisheye_opencv\",\n";
    entry += "        \"width\": " + format_uint(camera->width) + ",\n";
    entry += "        \"height\": " + format_uint(camera->height) + ",\n";
    for (std::size_t i = 0; i < 8; ++i) {
      // The last of the eight values gets no comma, since JSON allows none before a closing brace.
      // The bound of 8 has to follow the array in NormalisedLens.
      entry += fmt::format("        \"{}\": {}{}\n",
                           lens.values[i].first,
                           format_float_text(lens.values[i].second),
                           i < 7 ? "," : "");
    }
    entry += "    }";
    entries.push_back(std::move(entry));
  }
  // Reached when neither camera has frames, because a camera with frames has by now either added
  // an entry or caused a refusal.
  if (entries.empty()) {
    return fail(ToolError::Refused{fmt::format(
        "{}: this export carries no camera with both frames and a CameraNParam.txt, so there is "
        "no camera model to override",
        ODM_CAMERAS_LABEL)});
  }
  std::string text = "{\n";
  // Entries are stored without a separator, so the comma between two cameras is added here and a
  // single camera gets none.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    text += entries[i];
    text += i + 1 < entries.size() ? ",\n" : "\n";
  }
  text += "}\n";
  return text;
}

Result<std::vector<std::filesystem::path>> write_odm_cameras(
    const EmitContext& context, const std::filesystem::path& package_root) {
  // The guards and the complete text come before the write, so any refusal returns while
  // write_package_file has not yet been called.
  if (auto ok = check_guards(context.project); !ok) return std::unexpected(std::move(ok.error()));
  auto text = odm_cameras_text(context);
  if (!text) return std::unexpected(std::move(text.error()));
  auto path = write_package_file(package_root / FILE_PATH, *text);
  if (!path) return std::unexpected(std::move(path.error()));
  return std::vector<std::filesystem::path>{std::move(*path)};
}

// Problems come back in two ways. A file that cannot be read or is not JSON returns an error,
// while wrong content is recorded with push_failure and the checking goes on where it can, so one
// pass may report several mismatches. Both paths that return a check call finish_check first.
Result<CarrierCheck> reread_odm_cameras(const ExpectedFrames& expected,
                                        const std::filesystem::path& path) {
  CarrierCheck check;
  check.carrier = std::string(ODM_CAMERAS_LABEL);
  check.files = {path};
  check.us_survey_foot = expected.us_survey_foot;
  auto text = read_text_strip_bom(path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto parsed = parse_json(*text);
  if (!parsed) return fail(ToolError::Json{std::move(parsed.error())});
  const JsonValue::Object* members = parsed->as_object();
  if (members == nullptr) {
    push_failure(check, "cameras.json is not a JSON object keyed by camera id");
    finish_check(check);
    return check;
  }

  // Holds the entry seen last for each camera, as a pointer into the parsed document, which lives
  // until the function returns. Several spellings of a camera's id are accepted as long as their
  // values are equal.
  std::map<CameraId, const JsonValue*> latest;
  for (const auto& [key, value] : *members) {
    std::vector<std::string_view> parts;
    // Splits the key at spaces and drops empty pieces, so "a  b" gives two parts. The parts are
    // views into the key and own no text.
    for (std::size_t start = 0; start <= key.size();) {
      std::size_t end = key.find(' ', start);
      if (end == std::string::npos) end = key.size();
      if (end > start) parts.push_back(std::string_view(key).substr(start, end - start));
      start = end + 1;
    }
    const std::size_t n = parts.size();
    // The indexes n - 4 to n - 1 used further down depend on this minimum. A shorter key is
    // reported and left out of records_checked.
    if (n < 6) {
      push_failure(check,
                   fmt::format("camera id {} has {} space-separated components; ODM refuses "
                               "fewer than 6",
                               quote_text(key),
                               n));
      continue;
    }
    // Reported without skipping the entry, so a key such as "CHCNAV zo7 site c1 ..." still has its
    // lens checked.
    if (lower_case_full(key) != key) {
      push_failure(check,
                   fmt::format("camera id {} is not lowercase; OpenSfM lowercases the whole id "
                               "when it builds one from EXIF, so a mixed-case key matches nothing",
                               quote_text(key)));
    }
    std::optional<CameraId> named;
    // Only a whole lower-case component counts: "abc12" does not name Camera1, and an upper-case
    // "C1" fails here as well as in the test above. If both c1 and c2 occur, c1 is taken.
    if (std::find(parts.begin(), parts.end(), "c1") != parts.end()) {
      named = CameraId::Camera1;
    } else if (std::find(parts.begin(), parts.end(), "c2") != parts.end()) {
      named = CameraId::Camera2;
    }
    if (!named) {
      push_failure(check,
                   fmt::format("camera id {} names neither C1 nor C2, so it cannot be checked "
                               "against a calibration",
                               quote_text(key)));
      continue;
    }
    const Camera* camera = find_camera(expected.cameras, *named);
    if (camera == nullptr) {
      push_failure(check,
                   fmt::format("camera id {} names {} and this package carries no {} calibration "
                               "to check it against",
                               quote_text(key),
                               format_camera_id(*named),
                               format_camera_id(*named)));
      continue;
    }
    // Counts the entries that have a calibration to be compared with, whether or not the
    // comparisons below succeed.
    ++check.records_checked;
    if (auto it = latest.find(*named);
        it != latest.end() && !json_values_equal(*it->second, value)) {
      push_failure(check,
                   fmt::format("two ids for {} carry different parameters; every spelling of the "
                               "key must name the same lens",
                               format_camera_id(*named)));
    }
    latest[*named] = &value;

    const JsonValue* projection = value.find("projection_type");
    // A missing member and one that is not a string both end up as a null pointer, and the message
    // shows None for either.
    const std::string* projection_text = projection ? projection->as_string() : nullptr;
    if (projection_text == nullptr || *projection_text != PROJECTION) {
      push_failure(check,
                   fmt::format("{}: projection_type is {} where the Kannala-Brandt model OpenSfM "
                               "reads k1..k4 for is {}",
                               key,
                               projection_text ? "Some(" + quote_text(*projection_text) + ")"
                                               : std::string("None"),
                               quote_text(PROJECTION)));
    }
    // Counted from the end because the serial may contain spaces. In "chcnav zo7 site c1 3000 3000
    // fisheye_opencv 0.85" n is 8, so width is part 4 and height part 5, counting from 0.
    check_json_number(check, fmt::format("{}: id {}", key, "width"), parts[n - 4], camera->width);
    check_json_number(check, fmt::format("{}: id {}", key, "height"), parts[n - 3], camera->height);
    if (parts[n - 2] != PROJECTION) {
      push_failure(check,
                   fmt::format("{}: the id's projection type is {}, not {}",
                               key,
                               quote_text(parts[n - 2]),
                               quote_text(PROJECTION)));
    }
    // OpenSfM uses an override only for the id it builds itself, whole: from the delivered
    // photos' Make and Model when the package holds them, else at least the focal prior.
    if (const auto built = id_from_delivered_photo(path, *camera)) {
      if (key != *built) {
        push_failure(check,
                     fmt::format("{}: the id is not {}, the one OpenSfM builds from the EXIF Make "
                                 "and Model of the delivered {} photos, so ODM ignores this "
                                 "override and reconstructs on its default lens",
                                 key,
                                 quote_text(*built),
                                 short_id(*named)));
      }
    } else if (parts[n - 1] != FOCAL_PRIOR) {
      push_failure(check,
                   fmt::format("{}: the id ends in {} where every id OpenSfM builds ends in {}, so "
                               "ODM ignores this override and reconstructs on its default lens",
                               key,
                               quote_text(parts[n - 1]),
                               quote_text(FOCAL_PRIOR)));
    }

    const Kb4& c = camera->calib;
    // These values were written without any arithmetic, so they are compared with the calibration
    // directly. The focal lengths and the principal point were divided on writing and get a
    // tolerance further down.
    const std::pair<std::string_view, double> exact[] = {{"width", camera->width},
                                                         {"height", camera->height},
                                                         {"k1", c.k[0]},
                                                         {"k2", c.k[1]},
                                                         {"k3", c.k[2]},
                                                         {"k4", c.k[3]}};
    for (const auto& [member, expected_value] : exact) {
      check_json_number_field(
          check, fmt::format("{}: {}", key, member), value.find(member), expected_value);
    }
    // Reverses normalised_lens, so the centre and the divisor have to stay the same in both
    // places. A c_x of 0.00025 at width 3000 comes back as 0.00025 * 3000 + 1499.5 = 1500.25
    // pixels; focal lengths have an offset of 0.
    const double size = static_cast<double>(std::max(camera->width, camera->height));
    const double half_w = (static_cast<double>(camera->width) - 1.0) / 2.0;
    const double half_h = (static_cast<double>(camera->height) - 1.0) / 2.0;
    const struct {
      std::string_view member;
      double offset;
      double pixels;
    } normalised[] = {{"focal_x", 0.0, c.fx},
                      {"focal_y", 0.0, c.fy},
                      {"c_x", half_w, c.cx},
                      {"c_y", half_h, c.cy}};
    for (const auto& field : normalised) {
      const JsonValue* member = value.find(field.member);
      double v = 0.0;
      // Moves on to the next member, so one missing value does not hide errors in the others.
      if (member == nullptr || !member->to_double(v)) {
        push_failure(check, fmt::format("{}: {} is missing or is not a number", key, field.member));
        continue;
      }
      check_json_number_tolerance(check,
                                  fmt::format("{}: {} back in pixels", key, field.member),
                                  format_float_text(v * size + field.offset),
                                  field.pixels);
    }
  }
  // An empty object, or one whose ids were all skipped above, would otherwise end without any
  // failure from this last stage to say that no lens was compared.
  if (check.records_checked == 0) {
    push_failure(check, "cameras.json holds no camera this package can check");
  }
  finish_check(check);
  return check;
}

}  // namespace kestry
