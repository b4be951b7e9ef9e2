// The re-read of sfm_data.json: the structure OpenMVG's reader insists on, every view resolved to
// a frame, and its pose and lens compared with the export, the centres digit for digit.

#include "base/number_text.h"
#include "base/utf8.h"
#include "emit/carrier_csv.h"
#include "emit/frame_rows.h"
#include "emit/openmvg.h"
#include "emit/position_space.h"
#include "emit/reread_numbers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>

#include <fmt/format.h>

namespace kestry {

namespace {

// An absolute bound on each row's squared length minus one and on each dot product of two rows. It
// is about 45 times the spacing of doubles at 1, so rotation elements have to be written with
// nearly full precision: rounding them to 12 decimals would generally exceed it.
constexpr double ORTHONORMAL_LIMIT = 1e-14;

// A member of another kind, such as a string, gives nullptr just like an absent one. The result
// points into the parsed document and is valid only as long as that is.
const std::uint64_t* as_unsigned(const JsonValue* value) {
  return value == nullptr ? nullptr : std::get_if<std::uint64_t>(&value->data);
}

// value.ptr_wrapper.data of an archive entry, or nullptr.
const JsonValue* pointer_data(const JsonValue& entry) {
  const JsonValue* value = entry.find("value");
  if (value == nullptr) return nullptr;
  const JsonValue* wrapper = value->find("ptr_wrapper");
  return wrapper == nullptr ? nullptr : wrapper->find("data");
}

// Absent members and members that are not strings both become an empty string, so the caller can
// build its lookup name and failure text without further tests.
std::string string_member(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  const std::string* text = value == nullptr ? nullptr : value->as_string();
  return text == nullptr ? std::string() : *text;
}

// Some(n) or None, as the failures show an optional id.
std::string debug_id(const std::uint64_t* id) {
  return id == nullptr ? std::string("None") : "Some(" + format_uint(*id) + ")";
}

// Only local_path is folded to lower case, so camera must be passed in lower case. "Camera1"
// matches "camera1", but "Camera1/" does not, because the lengths must be equal.
bool is_camera_folder(std::string_view local_path, std::string_view camera) {
  if (local_path.size() != camera.size()) return false;
  for (std::size_t i = 0; i < camera.size(); ++i) {
    char c = local_path[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != camera[i]) return false;
  }
  return true;
}

// JSON allows just these four characters as white space; std::isspace would also accept form feeds
// and vertical tabs, and depends on the locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Position after any JSON white space from i.
std::size_t skip_space(std::string_view text, std::size_t i) {
  while (i < text.size() && is_space(text[i])) ++i;
  return i;
}

// The position is the entry's index in the extrinsics array, not its key. It is kept because the
// raw centre texts are found by order in the file, while views find their pose by key.
struct PoseEntry {
  const JsonValue* value = nullptr;
  std::size_t position = 0;
};

// One intrinsics field against the calibration value it was written from.
void check_intrinsic_field(CarrierCheck& check,
                           std::uint64_t key,
                           std::string_view field,
                           const JsonValue* value,
                           double expected) {
  check_json_number_field(check, fmt::format("intrinsics[{}] {}", key, field), value, expected);
}

// Gives nullptr for an absent array, a value that is not an array, or one too short, so a missing
// element takes the same path as a missing member.
const JsonValue* array_element(const JsonValue* array, std::size_t i) {
  const JsonValue::Array* items = array == nullptr ? nullptr : array->as_array();
  return items == nullptr || i >= items->size() ? nullptr : &(*items)[i];
}

}  // namespace

// The sizes are checked strictly, so a fourth row or column is refused rather than ignored. The
// element at row r and column c goes to 3 * r + c, for example row 1, column 2 to index 5. One
// element that is not a number discards the whole array.
std::optional<std::array<double, 9>> parse_rotation_array(const JsonValue& value) {
  const JsonValue::Array* rows = value.as_array();
  if (rows == nullptr || rows->size() != 3) return std::nullopt;
  std::array<double, 9> out{};
  for (std::size_t r = 0; r < 3; ++r) {
    const JsonValue::Array* row = (*rows)[r].as_array();
    if (row == nullptr || row->size() != 3) return std::nullopt;
    for (std::size_t c = 0; c < 3; ++c) {
      if (!(*row)[c].to_double(out[3 * r + c])) return std::nullopt;
    }
  }
  return out;
}

// Takes the largest deviation over six terms: three squared row lengths against 1 and three dot
// products against 0. The other three products are the same by symmetry. A first row of (1.0001,
// 0, 0) has squared length 1.00020001, so the deviation is about 2e-4 and the rows are refused.
Result<std::array<double, 9>> check_orthonormal(const std::array<double, 9>& rows) {
  auto dot = [&](std::size_t i, std::size_t j) {
    return rows[3 * i] * rows[3 * j] + rows[3 * i + 1] * rows[3 * j + 1] +
           rows[3 * i + 2] * rows[3 * j + 2];
  };
  double deviation = 0.0;
  for (std::size_t i = 0; i < 3; ++i) {
    const double term = std::fabs(dot(i, i) - 1.0);
    if (term > deviation) deviation = term;  // a NaN term is passed over
    for (std::size_t j = i + 1; j < 3; ++j) {
      const double cross = std::fabs(dot(i, j));
      if (cross > deviation) deviation = cross;
    }
  }
  if (deviation > ORTHONORMAL_LIMIT) {
    return fail(ToolError::NotOrthonormal{deviation, ORTHONORMAL_LIMIT});
  }
  return rows;
}

std::optional<std::array<double, 3>> parse_center_array(const JsonValue& value) {
  const JsonValue::Array* items = value.as_array();
  if (items == nullptr || items->size() != 3) return std::nullopt;
  std::array<double, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    if (!(*items)[i].to_double(out[i])) return std::nullopt;
  }
  return out;
}

// Scans the text itself, because a parsed double has lost the spelling: "216001.250" comes back as
// 216001.250 here but as 216001.25 from a number. Keys whose value is not an array, and arrays
// without exactly three elements, are passed over without an error.
std::vector<std::array<std::string, 3>> raw_center_triples(std::string_view text) {
  constexpr std::string_view KEY = "\"center\"";
  std::vector<std::array<std::string, 3>> triples;
  std::size_t from = 0;
  while ((from = text.find(KEY, from)) != std::string_view::npos) {
    std::size_t i = skip_space(text, from + KEY.size());
    // Moves past the key before any of the continue statements below, since the search would
    // otherwise find the same key forever. The line above must still use the old position.
    from += KEY.size();
    if (i >= text.size() || text[i] != ':') continue;
    i = skip_space(text, i + 1);
    if (i >= text.size() || text[i] != '[') continue;
    std::vector<std::string> elements;
    std::size_t start = i + 1;
    // Counts nested brackets and braces, so only commas at the top level split elements:
    // [[1,2],3,4] gives "[1,2]", "3" and "4".
    int depth = 0;
    bool closed = false;
    for (std::size_t j = start; j < text.size(); ++j) {
      const char c = text[j];
      if (c == '[' || c == '{') {
        ++depth;
      } else if ((c == ']' || c == '}') && depth > 0) {
        --depth;
      } else if (c == ']' && depth == 0) {
        // The last element has no comma after it, so the closing bracket adds it. An empty array
        // gives one empty element and is dropped by the count of three.
        elements.emplace_back(trim_white_space(text.substr(start, j - start)));
        closed = true;
        break;
      } else if (c == ',' && depth == 0) {
        elements.emplace_back(trim_white_space(text.substr(start, j - start)));
        start = j + 1;
      }
    }
    // An array still open at the end of the text is dropped, even if it already has three
    // elements.
    if (closed && elements.size() == 3) {
      triples.push_back({std::move(elements[0]), std::move(elements[1]), std::move(elements[2])});
    }
  }
  return triples;
}

// Only an unreadable file or invalid JSON returns an error; everything else is added to the
// check's failures, so one run can report many. The order matters: lenses and poses are indexed
// first because views refer to them by id, and lens values are compared last because only the
// views tell which camera a lens belongs to.
Result<CarrierCheck> reread_openmvg_sfm_data(const ExpectedFrames& expected,
                                             const std::filesystem::path& path) {
  CarrierCheck check;
  check.carrier = std::string(OPENMVG_LABEL);
  check.files = {path};
  check.us_survey_foot = expected.us_survey_foot;
  // The text is kept beside the parsed document because the centre digits are read from it later.
  auto text = read_text_strip_bom(path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto parsed = parse_json(*text);
  if (!parsed) return fail(ToolError::Json{std::move(parsed.error())});
  const JsonValue& root = *parsed;

  const JsonValue* version = root.find("sfm_data_version");
  if (version == nullptr || version->as_string() == nullptr || *version->as_string() != "0.3") {
    const std::string* found = version == nullptr ? nullptr : version->as_string();
    push_failure(
        check,
        fmt::format("sfm_data_version is {} where OpenMVG's own reader writes {}",
                    found == nullptr ? std::string("None") : "Some(" + quote_text(*found) + ")",
                    quote_text("0.3")));
  }
  if (const JsonValue* root_path = root.find("root_path"); root_path != nullptr &&
                                                           root_path->as_string() != nullptr &&
                                                           root_path->as_string()->empty()) {
    push_failure(check, "root_path is empty, so no view resolves to a file");
  }
  // Presence is all that is asked here: an empty "structure" array passes, and its contents are
  // not looked at.
  for (std::string_view member :
       {"views", "intrinsics", "extrinsics", "structure", "control_points"}) {
    if (root.find(member) != nullptr) continue;
    push_failure(check,
                 fmt::format("the archive has no {} member; OpenMVG's reader asks for every key by "
                             "name and refuses a file that is missing one",
                             quote_text(member)));
  }

  // Intrinsics: the data object of every numeric key, and where the type is named.
  std::map<std::uint64_t, const JsonValue*> intrinsic_data;
  // Holds array positions, not keys, because the rule on type names concerns the order of
  // appearance. A name is recorded before the pointer data is checked, so an entry without data
  // still counts.
  std::vector<std::pair<std::size_t, std::string>> named;
  const JsonValue::Array* intrinsics = nullptr;
  if (const JsonValue* member = root.find("intrinsics")) intrinsics = member->as_array();
  if (intrinsics != nullptr) {
    for (std::size_t p = 0; p < intrinsics->size(); ++p) {
      const JsonValue& entry = (*intrinsics)[p];
      const std::uint64_t* key = as_unsigned(entry.find("key"));
      if (key == nullptr) {
        push_failure(check, fmt::format("intrinsics[{}] carries no numeric key", p));
        continue;
      }
      if (const JsonValue* value = entry.find("value")) {
        if (const JsonValue* name = value->find("polymorphic_name"); name && name->as_string()) {
          named.emplace_back(p, *name->as_string());
        }
      }
      const JsonValue* data = pointer_data(entry);
      if (data == nullptr) {
        push_failure(check,
                     fmt::format("intrinsics[{}] has no value.ptr_wrapper.data, which is where "
                                 "cereal puts a polymorphic pointer's contents",
                                 p));
        continue;
      }
      // A repeated key replaces the earlier entry, so the last one is compared.
      intrinsic_data[*key] = data;
    }
  }
  if (named.empty()) {
    push_failure(check,
                 fmt::format("no intrinsic carries polymorphic_name {}; cereal cannot construct a "
                             "Pinhole_Intrinsic_Fisheye from an archive that never names the type",
                             quote_text("fisheye")));
  } else if (named.size() != 1 || named[0].first != 0 || named[0].second != "fisheye") {
    // Reached when the name is on more than one entry, on an entry other than the first, or is
    // another name. Listing every pair shows which: two lenses that both name the type appear with
    // positions 0 and 1.
    std::string list = "[";
    for (std::size_t i = 0; i < named.size(); ++i) {
      if (i > 0) list += ", ";
      list += fmt::format("({}, {})", named[i].first, quote_text(named[i].second));
    }
    list += "]";
    push_failure(check,
                 fmt::format("polymorphic_name appears at {}; cereal names a registered type "
                             "exactly once, on its first appearance",
                             list));
  }

  std::map<std::uint64_t, PoseEntry> poses;
  if (const JsonValue* member = root.find("extrinsics"); member && member->as_array()) {
    const JsonValue::Array& entries = *member->as_array();
    for (std::size_t p = 0; p < entries.size(); ++p) {
      const std::uint64_t* key = as_unsigned(entries[p].find("key"));
      const JsonValue* value = entries[p].find("value");
      if (key == nullptr || value == nullptr) {
        push_failure(check, fmt::format("extrinsics[{}] has no key or no value", p));
        continue;
      }
      // A repeated key replaces both the value and the position, so the numbers and the digits
      // checked later come from the same entry.
      poses[*key] = PoseEntry{value, p};
    }
  }

  // Triple q belongs to extrinsics entry q only while every entry holds exactly one three-number
  // "center" array and none stands earlier in the text. The count check after the view loop
  // depends on the same layout.
  const std::vector<std::array<std::string, 3>> triples = raw_center_triples(*text);

  // The first view to use a lens fixes its camera; later views are held against that, and the
  // final loop uses it to choose the calibration.
  std::map<std::uint64_t, CameraId> intrinsic_camera;
  const JsonValue::Array* views = nullptr;
  if (const JsonValue* member = root.find("views")) views = member->as_array();
  static constexpr std::string_view AXES[] = {"x", "y", "z"};
  static constexpr PositionSpace GRID{HeightKind::HeightProjectUnit,
                                      PositionLayout::GridProjectUnit};
  FrameRowTally tally(expected, EVERY_FRAME);
  for (std::size_t p = 0; views != nullptr && p < views->size(); ++p) {
    const JsonValue& entry = (*views)[p];
    const std::uint64_t* key = as_unsigned(entry.find("key"));
    if (key == nullptr) {
      push_failure(check, fmt::format("views[{}] carries no numeric key", p));
      continue;
    }
    const JsonValue* data = pointer_data(entry);
    if (data == nullptr) {
      push_failure(check, fmt::format("views[{}] has no value.ptr_wrapper.data", p));
      continue;
    }
    const std::string local_path = string_member(*data, "local_path");
    const std::string filename = string_member(*data, "filename");
    // Accepts two layouts: a bare name in a camera folder gets that camera's prefix, so Camera1
    // with 20250315_101500.000000.jpg becomes C1_20250315_101500.000000.jpg. In any other folder
    // the filename is looked up as it stands and must already carry the prefix.
    std::string lookup = filename;
    if (is_camera_folder(local_path, "camera1")) lookup = "C1_" + filename;
    if (is_camera_folder(local_path, "camera2")) lookup = "C2_" + filename;
    const ExpectedFrame* frame = find_expected_frame(expected, lookup);
    if (frame == nullptr) {
      push_failure(
          check,
          fmt::format("views[{}]: {}/{} names no frame of this project", p, local_path, filename));
      continue;
    }
    tally.count(frame);
    // Counts views matched to a frame, whether or not their pose and lens pass the checks below.
    ++check.records_checked;

    const std::uint64_t* id_view = as_unsigned(data->find("id_view"));
    if (id_view == nullptr || *id_view != *key) {
      push_failure(check,
                   fmt::format("views[{}]: the map key is {} and id_view is {}; OpenMVG indexes "
                               "views by the key and reads the pose by id_view",
                               p,
                               *key,
                               debug_id(id_view)));
    }

    if (const std::uint64_t* id = as_unsigned(data->find("id_intrinsic"))) {
      if (!intrinsic_data.contains(*id)) {
        push_failure(
            check,
            fmt::format("views[{}]: id_intrinsic {} resolves to no intrinsics entry", p, *id));
      }
      // emplace leaves an existing entry alone, so the iterator gives the camera recorded first.
      // If lens 0 is used by a Camera1 view and then by a Camera2 view, the second one is
      // reported.
      auto [it, inserted] = intrinsic_camera.emplace(*id, frame->camera);
      if (!inserted && it->second != frame->camera) {
        push_failure(check,
                     fmt::format("intrinsics[{}] is shared by {} and {}, which are two physical "
                                 "lenses with two calibrations",
                                 *id,
                                 format_camera_id(it->second),
                                 format_camera_id(frame->camera)));
      }
    } else {
      push_failure(check, fmt::format("views[{}] carries no id_intrinsic", p));
    }

    // Unlike a missing lens id, a missing pose id ends the work on this view, because everything
    // below needs the pose.
    const std::uint64_t* id_pose = as_unsigned(data->find("id_pose"));
    if (id_pose == nullptr) {
      push_failure(check, fmt::format("views[{}] carries no id_pose", p));
      continue;
    }
    auto pose = poses.find(*id_pose);
    if (pose == poses.end()) {
      push_failure(check,
                   fmt::format("views[{}]: id_pose {} resolves to no extrinsics entry, so this "
                               "photograph has no position at all",
                               p,
                               *id_pose));
      continue;
    }
    const JsonValue& value = *pose->second.value;
    const JsonValue* rotation_value = value.find("rotation");
    auto rotation = rotation_value ? parse_rotation_array(*rotation_value) : std::nullopt;
    if (!rotation) {
      push_failure(check, fmt::format("views[{}]: rotation is not a 3x3 array of numbers", p));
    } else if (auto ok = check_orthonormal(*rotation); !ok) {
      push_failure(
          check,
          fmt::format(
              "views[{}]: the rotation is not a rotation: {}", p, format_tool_error(ok.error())));
    } else {
      check_rotation(
          check, fmt::format("views[{}] rotation", p), *rotation, flatten(frame->rotation));
    }
    const JsonValue* center_value = value.find("center");
    auto center = center_value ? parse_center_array(*center_value) : std::nullopt;
    if (!center) {
      push_failure(check,
                   fmt::format("views[{}]: center is not three numbers, so this photograph has no "
                               "usable position",
                               p));
    } else {
      check_position(check, fmt::format("views[{}] center", p), GRID, *frame, *center);
    }
    const std::size_t q = pose->second.position;
    // The numeric check above cannot see a lost trailing zero, so the written text is also
    // compared with the frame's. Adding the axis to TEXT_EASTING relies on easting, northing and
    // height standing next to each other in that order.
    if (!triples.empty() && q < triples.size()) {
      for (std::size_t a = 0; a < 3; ++a) {
        note_digit_mismatch(check,
                            fmt::format("views[{}] center {}", p, AXES[a]),
                            triples[q][a],
                            frame->texts[TEXT_EASTING + a]);
      }
    } else {
      push_failure(check,
                   fmt::format("views[{}]: no center array was found in the file's own text, so "
                               "R1's digit check cannot run",
                               p));
    }
  }

  const std::size_t n_views = views == nullptr ? 0 : views->size();
  // Counts all view entries, including those skipped above. Two views that share one pose give one
  // centre array for two views and are reported.
  if (triples.size() != n_views) {
    push_failure(check,
                 fmt::format("the text holds {} center arrays for {} views; one pose per view is "
                             "what a fixed-pose reconstruction means",
                             triples.size(),
                             n_views));
  }

  for (const auto& [key, data] : intrinsic_data) {
    auto camera_id = intrinsic_camera.find(key);
    if (camera_id == intrinsic_camera.end()) {
      push_failure(check, fmt::format("intrinsics[{}] is referenced by no view", key));
      continue;
    }
    // Searches by the camera's index and not by its place in the list, since a project may hold
    // Camera2 alone.
    auto camera = std::find_if(expected.cameras.begin(),
                               expected.cameras.end(),
                               [&](const Camera& c) { return c.index == camera_id->second; });
    if (camera == expected.cameras.end()) continue;
    const Kb4& c = camera->calib;
    const JsonValue* principal = data->find("principal_point");
    const JsonValue* fisheye = data->find("fisheye");
    check_intrinsic_field(check, key, "width", data->find("width"), camera->width);
    check_intrinsic_field(check, key, "height", data->find("height"), camera->height);
    // The file has one focal length, so it is compared with fx; the writer refuses a calibration
    // whose fx and fy differ.
    check_intrinsic_field(check, key, "focal_length", data->find("focal_length"), c.fx);
    check_intrinsic_field(check, key, "principal_point[0]", array_element(principal, 0), c.cx);
    check_intrinsic_field(check, key, "principal_point[1]", array_element(principal, 1), c.cy);
    for (std::size_t k = 0; k < 4; ++k) {
      check_intrinsic_field(
          check, key, fmt::format("fisheye[{}]", k), array_element(fisheye, k), c.k[k]);
    }
  }

  tally.report(check, path, "view");
  // With no matching view, no pose has been compared at all, so this gets a failure of its own.
  // finish_check comes last, after every failure has been added.
  if (check.records_checked == 0) push_failure(check, "no view of sfm_data.json matched a frame");
  finish_check(check);
  return check;
}

}  // namespace kestry
