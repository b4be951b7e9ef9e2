/*
 * Writes the manifest's calibration sections as JSON and reads them back, one object per section
 * with the camera as it was read nested inside. The writers emit keys in the order of the field
 * tables, and each reader switches on a field's position in its table, so a table, its switch and
 * its writer have to change together. The rotation needs the most care: it is held by columns,
 * stored as text by rows, and refused on reading unless its columns are orthonormal. The two
 * public readers fill a local record and hand it over only when the whole read succeeded.
 */
#include "geo/tool_error.h"
#include "manifest/manifest_json.h"
#include "manifest/manifest_names.h"
#include "manifest/manifest_read_util.h"

#include <array>
#include <cmath>
#include <string_view>

namespace kestry {

namespace {

using namespace manifest_names;
using namespace manifest_read;

// About 45 times the spacing of doubles near 1, so it leaves room for rounding in the sums and no
// more. A rotation stored with six decimals fails: 0.866025 squared plus 0.25 misses 1 by about
// 7e-7. The matrix has to be written with full precision to be read again.
constexpr double ORTHONORMAL_LIMIT = 1e-14;

// The position here is the case number in section(). A field inserted in the middle shifts the
// later ones, and their cases must be renumbered with it.
constexpr std::array SECTION_FIELDS = {JsonField{"as_read"},
                                       JsonField{"untrusted_fields"},
                                       JsonField{"r_of_theta_table"},
                                       JsonField{"mask_radii_px"},
                                       JsonField{"principal_point_emitted"},
                                       JsonField{"principal_point_alternative"},
                                       JsonField{"derived_parameterisations"}};
// Nine fields for camera(), where the last, raw_fields, is the default branch. A tenth added
// without its own case would be read as raw_fields.
constexpr std::array CAMERA_FIELDS = {JsonField{"index"},
                                      JsonField{"calib"},
                                      JsonField{"cam_imu_rotation"},
                                      JsonField{"cam_imu_trans_m"},
                                      JsonField{"width"},
                                      JsonField{"height"},
                                      JsonField{"untrusted"},
                                      JsonField{"distortion_type"},
                                      JsonField{"raw_fields"}};
constexpr std::array KB4_FIELDS = {
    JsonField{"fx"}, JsonField{"fy"}, JsonField{"cx"}, JsonField{"cy"}, JsonField{"k"}};
constexpr std::array UNTRUSTED_FIELDS = {
    JsonField{"focal_length"}, JsonField{"sensor_width"}, JsonField{"sensor_height"}};

void key_number(JsonWriter& w, std::string_view key, double v) {
  w.key(key);
  w.number_value(v);
}

void write_pair(JsonWriter& w, const std::array<double, 2>& p) {
  w.begin_array();
  w.number_value(p[0]);
  w.number_value(p[1]);
  w.end_array();
}

// Emits the same keys, in the same order, as CAMERA_FIELDS, KB4_FIELDS and UNTRUSTED_FIELDS list
// them.
void write_camera(JsonWriter& w, const Camera& c) {
  w.begin_object();
  w.key("index");
  // The enumerator's value is the position in CAMERA_IDS, so the names there must stand in the
  // enum's order. The reader looks the name up in the same table.
  w.string_value(CAMERA_IDS[static_cast<std::size_t>(c.index)]);
  w.key("calib");
  w.begin_object();
  key_number(w, "fx", c.calib.fx);
  key_number(w, "fy", c.calib.fy);
  key_number(w, "cx", c.calib.cx);
  key_number(w, "cy", c.calib.cy);
  w.key("k");
  w.begin_array();
  for (const double k : c.calib.k) w.number_value(k);
  w.end_array();
  w.end_object();
  // Stored column by column, written row by row.
  w.key("cam_imu_rotation");
  w.begin_array();
  // n % 3 is the column and n / 3 the row: n = 1 takes [1][0], the second number of the first row,
  // and n = 3 takes [0][1], the first number of the second row.
  for (std::size_t n = 0; n < 9; ++n) w.number_value(c.cam_imu_rotation[n % 3][n / 3]);
  w.end_array();
  w.key("cam_imu_trans_m");
  w.begin_array();
  // Each component is a Length, so it carries its own unit even though the key ends in _m.
  for (const auto& t : c.cam_imu_trans_m) write_length_json(w, t);
  w.end_array();
  w.key("width");
  w.uint_value(c.width);
  w.key("height");
  w.uint_value(c.height);
  w.key("untrusted");
  w.begin_object();
  key_number(w, "focal_length", c.untrusted.focal_length);
  key_number(w, "sensor_width", c.untrusted.sensor_width);
  key_number(w, "sensor_height", c.untrusted.sensor_height);
  w.end_object();
  w.key("distortion_type");
  w.int_value(c.distortion_type);
  w.key("raw_fields");
  w.begin_object();
  for (const auto& [k, v] : c.raw_fields) {  // std::map: ascending byte order
    w.key(k);
    w.string_value(v);
  }
  w.end_object();
  w.end_object();
}

// The largest |c_i . c_j - delta_ij| over the columns, each dot product summed row by row.
double orthonormality_deviation(const Mat3& m) {
  double worst = 0.0;
  for (std::size_t i = 0; i < 3; ++i) {
    // The dot product is symmetric, so starting at i covers the three columns with themselves and
    // the three distinct pairs, six in all.
    for (std::size_t j = i; j < 3; ++j) {
      double dot = 0.0;
      for (std::size_t row = 0; row < 3; ++row) dot += m[i][row] * m[j][row];
      // A column with itself should give 1, two different columns 0. A column of length 1.001
      // gives 1.002001, a deviation of 0.002001.
      const double dev = std::fabs(i == j ? dot - 1.0 : dot);
      if (!(dev <= worst)) worst = dev;  // a NaN deviation fails the test
    }
  }
  return worst;
}

// Reads nine numbers row by row, the inverse of the loop in write_camera, then checks the result.
// The matrix is already overwritten when the check fails, so a caller must drop it on an error, as
// read_camera_record does by returning the error in place of the camera.
JsonResult<void> rotation(JsonReader& r, Mat3& m) {
  std::array<double, 9> rows{};
  KESTRY_JSON_TRY(numbers(r, rows, "an array of length 9"));
  // For the quarter turn 0, -1, 0, 1, 0, 0, 0, 0, 1 the -1 at n = 1 lands in m[1][0] and the 1 at
  // n = 3 in m[0][1], so column 0 becomes (0, 1, 0).
  for (std::size_t n = 0; n < 9; ++n) m[n % 3][n / 3] = rows[n];
  const double deviation = orthonormality_deviation(m);
  if (!(deviation <= ORTHONORMAL_LIMIT)) {
    // The message carries the measured deviation beside the limit, which tells a rounded matrix
    // from a wrong one.
    return std::unexpected(JsonReader::custom_error(
        format_tool_error(ToolError{ToolError::NotOrthonormal{deviation, ORTHONORMAL_LIMIT}})));
  }
  return {};
}

JsonResult<void> kb4(JsonReader& r, Kb4& k) {
  return r.read_record({"Kb4", KB4_FIELDS}, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0:
        return number(r, k.fx);
      case 1:
        return number(r, k.fy);
      case 2:
        return number(r, k.cx);
      case 3:
        return number(r, k.cy);
      default:
        return numbers(r, k.k, "an array of length 4");
    }
  });
}

JsonResult<void> untrusted(JsonReader& r, UntrustedCalibration& u) {
  return r.read_record({"UntrustedCalibration", UNTRUSTED_FIELDS}, [&](std::size_t i) {
    return number(r, i == 0 ? u.focal_length : i == 1 ? u.sensor_width : u.sensor_height);
  });
}

JsonResult<void> raw_fields(JsonReader& r, std::map<std::string, std::string>& out) {
  // Clearing first makes the result hold the document's entries alone, whatever the map held
  // before.
  out.clear();
  return r.read_map([&](std::string key) -> JsonResult<void> {
    std::string value;
    KESTRY_JSON_TRY(text(r, value));
    // If the same key is handed over twice, the later value replaces the earlier one.
    out.insert_or_assign(std::move(key), std::move(value));
    return {};
  });
}

JsonResult<void> camera(JsonReader& r, Camera& c) {
  return r.read_record({"Camera", CAMERA_FIELDS}, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0:
        return enumeration(r, CAMERA_IDS, c.index);
      case 1:
        return kb4(r, c.calib);
      case 2:
        return rotation(r, c.cam_imu_rotation);
      case 3:
        return r.read_tuple(3, "an array of length 3", [&](std::size_t k) {
          return store(read_length_json(r), c.cam_imu_trans_m[k]);
        });
      case 4:
        return store(r.read_u32(), c.width);
      case 5:
        return store(r.read_u32(), c.height);
      case 6:
        return untrusted(r, c.untrusted);
      case 7:
        return store(r.read_i32(), c.distortion_type);
      default:
        return raw_fields(r, c.raw_fields);
    }
  });
}

// Has the shape list() calls for each element, reader first and then the target, so it serves both
// the table rows and the two principal points.
JsonResult<void> pair(JsonReader& r, std::array<double, 2>& out) {
  return numbers(r, out, "a tuple of size 2");
}

JsonResult<void> section(JsonReader& r, CalibrationSection& s) {
  return r.read_record({"CalibrationSection", SECTION_FIELDS},
                       [&](std::size_t i) -> JsonResult<void> {
                         switch (i) {
                           case 0:
                             return camera(r, s.as_read);
                           case 1:
                             return texts(r, s.untrusted_fields);
                           case 2:
                             return list(r, s.r_of_theta_table, pair);
                           case 3:
                             return list(r, s.mask_radii_px, number);
                           case 4:
                             return pair(r, s.principal_point_emitted);
                           case 5:
                             return pair(r, s.principal_point_alternative);
                           default:
                             return list(r, s.derived_parameterisations, named_number);
                         }
                       });
}

}  // namespace

// Writes the section objects alone, without an array around them: the caller opens and closes that
// array. An empty vector writes nothing at all.
void write_calibration_json(JsonWriter& w, const std::vector<CalibrationSection>& sections) {
  for (const auto& s : sections) {
    w.begin_object();
    w.key("as_read");
    write_camera(w, s.as_read);
    w.key("untrusted_fields");
    w.begin_array();
    for (const auto& f : s.untrusted_fields) w.string_value(f);
    w.end_array();
    w.key("r_of_theta_table");
    w.begin_array();
    for (const auto& row : s.r_of_theta_table) write_pair(w, row);
    w.end_array();
    w.key("mask_radii_px");
    w.begin_array();
    for (const double v : s.mask_radii_px) w.number_value(v);
    w.end_array();
    w.key("principal_point_emitted");
    write_pair(w, s.principal_point_emitted);
    w.key("principal_point_alternative");
    write_pair(w, s.principal_point_alternative);
    w.key("derived_parameterisations");
    w.begin_array();
    // A two-element array of name and value, not an object, which keeps the vector's order and is
    // the form named_number takes back in section().
    for (const auto& [name, value] : s.derived_parameterisations) {
      w.begin_array();
      w.string_value(name);
      w.number_value(value);
      w.end_array();
    }
    w.end_array();
    w.end_object();
  }
}

JsonResult<Camera> read_camera_record(JsonReader& r) {
  Camera c;
  KESTRY_JSON_TRY(camera(r, c));
  return c;
}

JsonResult<CalibrationSection> read_calibration_section_json(JsonReader& r) {
  CalibrationSection s;
  KESTRY_JSON_TRY(section(r, s));
  return s;
}

}  // namespace kestry
