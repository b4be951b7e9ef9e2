/*
 * Builds a Camera from a key=value calibration file. parse_calibration first collects all lines
 * into a map, then takes the values out by key and checks them in stages: photo size, distortion
 * model, intrinsics, principal point, rotation, and lastly the lever arm and nominal values. The
 * first failure is returned, so a file with several faults reports the earliest stage. The Camera
 * is returned after the last check has passed, and read_calibration adds the file reading in
 * front.
 */
#include "project/calibration.h"

#include "base/number_text.h"
#include "base/utf8.h"
#include "project/errors.h"
#include "project/export_files.h"
#include "project/finite_number.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace kestry {

namespace fs = std::filesystem;

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double SMALLEST_NORMAL = 2.2250738585072014e-308;
// About 45 times the double epsilon of 2.2e-16, which leaves room for the rounding in the matrix
// terms and dot products but for little else.
constexpr double ORTHONORMAL_LIMIT = 1e-14;
constexpr std::int32_t KANNALA_BRANDT = 3;

// The brackets spell out the order of the additions. Regrouping them can change the last bits, and
// the result is held against a limit of 1e-14.
double dot(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2];
}

// Drops the fraction and clamps to the range: 3.9 gives 3 and 1e10 gives 2147483647. Without the
// clamp, casting a value outside the range would be undefined behaviour. The argument must not be
// NaN, which passes both comparisons; the caller below takes it from parse_finite_number.
std::int32_t truncate_to_i32(double v) {
  const double t = std::trunc(v);
  if (t >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (t <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(t);
}

}  // namespace

// A missing key and a value that is not a finite number are both refused, with different messages,
// so callers need no check of their own before using the result.
Result<double> calibration_value(const CalibrationFields& fields,
                                 const fs::path& path,
                                 std::string_view key) {
  const auto it = fields.find(key);
  if (it == fields.end()) {
    return std::unexpected(
        project_errors::refused(fmt::format("{}: no {} field", display_path(path), key)));
  }
  auto value = parse_finite_number(it->second);
  if (value) return *value;
  return std::unexpected(project_errors::refused(
      fmt::format("{}: {}={} is not a number", display_path(path), key, quote_text(it->second))));
}

// Checks the two focal lengths and passes the rest through. The principal point needs the image
// size, so parse_calibration tests it afterwards.
Result<Kb4> check_intrinsics(
    double fx, double fy, double cx, double cy, const std::array<double, 4>& k) {
  // Written as a negated comparison so that NaN is refused along with zero and negative values.
  if (!(fx > 0.0))
    return std::unexpected(project_errors::out_of_range("fx", fx, SMALLEST_NORMAL, INF));
  if (!(fy > 0.0))
    return std::unexpected(project_errors::out_of_range("fy", fy, SMALLEST_NORMAL, INF));
  return Kb4{fx, fy, cx, cy, k};
}

// Scales the quaternion to length 1, builds the matrix and then checks it. The length of the input
// therefore does not matter: (2, 0, 0, 0) gives the identity just as (1, 0, 0, 0) does.
Result<Mat3> quaternion_to_rotation(double qw, double qx, double qy, double qz) {
  const double n = std::sqrt(((qw * qw + qx * qx) + qy * qy) + qz * qz);
  // A norm near zero has no direction and would blow up the divisions below. The isfinite test is
  // needed too, because components such as 1e200 overflow to infinity when squared, and NaN is not
  // less than 1e-12.
  if (!std::isfinite(n) || n < 1e-12) {
    return std::unexpected(
        project_errors::out_of_range("cam_imu_rotation quaternion norm", n, 1e-12, INF));
  }
  const double w = qw / n;
  const double x = qx / n;
  const double y = qy / n;
  const double z = qz / n;
  // The terms with w carry the opposite signs to the usual matrix that turns a vector by q, so
  // this is its transpose. For w = z = 0.7071, a quarter turn about z, t[0][1] is 1 and t[1][0] is
  // -1, up to rounding. Swapping the signs would invert the rotation and still pass the check
  // below.
  const Mat3 t{{{1.0 - (2 * y * y + 2 * z * z), 2 * x * y + 2 * z * w, 2 * x * z - 2 * y * w},
                {2 * x * y - 2 * z * w, 1.0 - (2 * z * z + 2 * x * x), 2 * x * w + 2 * y * z},
                {2 * x * z + 2 * y * w, 2 * y * z - 2 * x * w, 1.0 - (2 * y * y + 2 * x * x)}}};
  // Holds the largest error among six tests: three rows against length 1 and three pairs of rows
  // against a dot product of 0.
  double deviation = 0.0;
  for (int i = 0; i < 3; ++i) {
    deviation = std::max(deviation, std::fabs(dot(t[i], t[i]) - 1.0));
    for (int j = i + 1; j < 3; ++j) deviation = std::max(deviation, std::fabs(dot(t[i], t[j])));
  }
  if (deviation > ORTHONORMAL_LIMIT) {
    return std::unexpected(project_errors::not_orthonormal(deviation, ORTHONORMAL_LIMIT));
  }
  return t;
}

namespace {

// The file's ImageWidth and ImageHeight, where it gives them, against the size of the photo
// that was read: one small photo whose header claims a huge frame would otherwise size every
// mask and lens table of the run.
Result<void> check_photo_size(const CalibrationFields& fields,
                              const fs::path& path,
                              const fs::path& photo,
                              std::uint32_t width,
                              std::uint32_t height) {
  // Collects the size fields the file gives, in its own spelling, for the message at the end.
  std::vector<std::string> given;
  bool differs = false;
  for (const auto& [key, size] : {std::pair{std::string_view("ImageWidth"), width},
                                  std::pair{std::string_view("ImageHeight"), height}}) {
    const auto field = fields.find(key);
    // A field that is absent is no fault, but one that is present must be a number.
    if (field == fields.end()) continue;
    auto value = calibration_value(fields, path, key);
    if (!value) return std::unexpected(std::move(value.error()));
    // The comparison is exact, which works because a double holds any 32-bit integer without
    // rounding. The loop goes on after a mismatch so that the message can show both fields: for a
    // 4000x3000 photo it may read "ImageWidth=4000 and ImageHeight=2000".
    if (*value != static_cast<double>(size)) differs = true;
    given.push_back(fmt::format("{}={}", key, field->second));
  }
  if (!differs) return {};
  std::string joined;
  for (const std::string& g : given) joined += (joined.empty() ? "" : " and ") + g;
  return std::unexpected(project_errors::refused(fmt::format(
      "{}: the photo is {}x{} pixels, but {} gives {}. Every photo of a camera has the size its "
      "calibration was made for, and the masks and lens tables of the run are sized from this "
      "one, so the export is refused",
      display_path(photo),
      format_uint(width),
      format_uint(height),
      display_path(path),
      joined)));
}

}  // namespace

// `width` and `height` become the size of the camera. They are compared with the file's own size
// fields only when `photo` is given, and `photo` itself just names the image in that message.
Result<Camera> parse_calibration(std::string_view text,
                                 const fs::path& path,
                                 CameraId camera,
                                 std::uint32_t width,
                                 std::uint32_t height,
                                 const std::optional<fs::path>& photo) {
  CalibrationFields fields;
  LineReader lines(text);
  std::string_view line;
  while (lines.next(line)) {
    // A byte-order mark is not white space, so it stays part of the first key.
    const std::string_view trimmed = trim_white_space(line);
    if (trimmed.empty()) continue;
    // Splits at the first equals sign, so a value may contain further ones.
    const auto eq = trimmed.find('=');
    if (eq == std::string_view::npos) {
      return std::unexpected(project_errors::parse(
          path, lines.line_number(), quote_text(trimmed) + " is not key=value"));
    }
    const std::string_view key = trim_white_space(trimmed.substr(0, eq));
    const std::string_view value = trim_white_space(trimmed.substr(eq + 1));
    // emplace leaves the map unchanged when the key exists, so without this test the first value
    // would silently win over the second.
    if (!fields.emplace(std::string(key), std::string(value)).second) {
      return std::unexpected(
          project_errors::parse(path, lines.line_number(), quote_text(key) + " appears twice"));
    }
  }

  if (photo) {
    if (auto sized = check_photo_size(fields, path, *photo, width, height); !sized) {
      return std::unexpected(std::move(sized.error()));
    }
  }

  auto distortion = calibration_value(fields, path, "DistorType");
  if (!distortion) return std::unexpected(std::move(distortion.error()));
  // The fraction is dropped before the comparison, so "3.0" selects the same model as "3".
  const std::int32_t distortion_type = truncate_to_i32(*distortion);
  if (distortion_type != KANNALA_BRANDT) {
    return std::unexpected(project_errors::refused(fmt::format(
        "{}: DistorType={}. Kestry implements the Kannala-Brandt model (DistorType={}) and "
        "nothing else; projecting this file through it would give a plausible wrong answer",
        display_path(path),
        format_int(distortion_type),
        format_int(KANNALA_BRANDT))));
  }

  std::array<double, 8> intrinsic{};
  // The position in this list decides the argument: entries 0 to 3 go to fx, fy, cx and cy below,
  // and 4 to 7 become the distortion array.
  constexpr std::array<std::string_view, 8> INTRINSIC_KEYS = {
      "fx", "fy", "cx", "cy", "k1", "k2", "k3", "k4"};
  for (std::size_t i = 0; i < INTRINSIC_KEYS.size(); ++i) {
    auto v = calibration_value(fields, path, INTRINSIC_KEYS[i]);
    if (!v) return std::unexpected(std::move(v.error()));
    intrinsic[i] = *v;
  }
  auto calib = check_intrinsics(intrinsic[0],
                                intrinsic[1],
                                intrinsic[2],
                                intrinsic[3],
                                {intrinsic[4], intrinsic[5], intrinsic[6], intrinsic[7]});
  if (!calib) return std::unexpected(std::move(calib.error()));
  const double w = static_cast<double>(width);
  const double h = static_cast<double>(height);
  // The edges are allowed: in an image 4000 pixels wide, cx may be anything from 0 to 4000
  // inclusive.
  if (calib->cx < 0.0 || calib->cy < 0.0 || calib->cx > w || calib->cy > h) {
    return std::unexpected(project_errors::refused(
        fmt::format("{}: the principal point ({}, {}) is outside the {}x{} image",
                    display_path(path),
                    format_shortest(calib->cx),
                    format_shortest(calib->cy),
                    format_uint(width),
                    format_uint(height))));
  }

  std::array<double, 4> q{};
  // W comes first, matching the parameter order of quaternion_to_rotation.
  constexpr std::array<std::string_view, 4> QUATERNION_KEYS = {
      "cam_imu_rotationW", "cam_imu_rotationX", "cam_imu_rotationY", "cam_imu_rotationZ"};
  for (std::size_t i = 0; i < q.size(); ++i) {
    auto v = calibration_value(fields, path, QUATERNION_KEYS[i]);
    if (!v) return std::unexpected(std::move(v.error()));
    q[i] = *v;
  }
  auto rotation = quaternion_to_rotation(q[0], q[1], q[2], q[3]);
  if (!rotation) return std::unexpected(std::move(rotation.error()));

  Camera out;
  constexpr std::array<std::string_view, 3> LEVER_KEYS = {
      "cam_imu_transX", "cam_imu_transY", "cam_imu_transZ"};
  for (std::size_t i = 0; i < LEVER_KEYS.size(); ++i) {
    auto v = calibration_value(fields, path, LEVER_KEYS[i]);
    if (!v) return std::unexpected(std::move(v.error()));
    // The file states no unit that is read here; the lever arm is taken to be in metres, whatever
    // unit the other project tables use.
    out.cam_imu_trans_m[i] = Length{*v, LinearUnit::Metre};
  }
  // These three must be present and finite, but their range is not checked, and they are stored
  // apart from the intrinsics under `untrusted`.
  constexpr std::array<std::string_view, 3> NOMINAL_KEYS = {
      "focalLength", "sensorWidth", "sensorHeight"};
  std::array<double, 3> nominal{};
  for (std::size_t i = 0; i < NOMINAL_KEYS.size(); ++i) {
    auto v = calibration_value(fields, path, NOMINAL_KEYS[i]);
    if (!v) return std::unexpected(std::move(v.error()));
    nominal[i] = *v;
  }

  out.index = camera;
  out.calib = *calib;
  out.cam_imu_rotation = *rotation;
  out.width = width;
  out.height = height;
  out.untrusted = UntrustedCalibration{nominal[0], nominal[1], nominal[2]};
  out.distortion_type = distortion_type;
  // Copies all fields as trimmed text, including keys that nothing above has read.
  out.raw_fields = std::map<std::string, std::string>(fields.begin(), fields.end());
  return out;
}

// `path` is both the file to read and the name shown in errors, and a read failure is returned
// before any parsing.
Result<Camera> read_calibration(const fs::path& path,
                                CameraId camera,
                                std::uint32_t width,
                                std::uint32_t height,
                                const std::optional<fs::path>& photo) {
  auto text = read_text_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  return parse_calibration(*text, path, camera, width, height, photo);
}

}  // namespace kestry
