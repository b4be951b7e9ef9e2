#pragma once

// The loaded scanner export as every later stage sees it: plain records, no behaviour.

#include "base/json.h"
#include "base/platform.h"
#include "geo/core_types.h"
#include "geo/crs.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestry {

// Three triples of f64. For a camera-to-ENU rotation, triple c is column c of the matrix
// (the image of the camera's axis c in east, north, up).
using Mat3 = std::array<std::array<double, 3>, 3>;

// The fourteen .PosC columns in the only order accepted.
inline constexpr std::size_t POSC_COLUMN_COUNT = 14;

struct Frame {
  std::array<std::string, POSC_COLUMN_COUNT> columns;  // Name first, as written in the file
  std::string row_text;                                // the line without its ending, not trimmed
  double gps_time = 0.0;                               // seconds
  Length easting;
  Length northing;
  Length height;
  Length h_ell;
  double latitude = 0.0;  // degrees
  double longitude = 0.0;
  double roll = 0.0;  // degrees, as written
  double pitch = 0.0;
  double heading = 0.0;
  Mat3 cam_to_enu{};
  CameraId camera = CameraId::Camera1;

  [[nodiscard]] const std::string& name() const { return columns[0]; }
};

struct Kb4 {
  double fx = 0.0;  // pixels
  double fy = 0.0;
  double cx = 0.0;  // principal point from the image's top-left corner, pixels
  double cy = 0.0;
  std::array<double, 4> k{};  // k1..k4
};

// The calibration file's nominal lens values: kept for the record, never used for geometry.
struct UntrustedCalibration {
  double focal_length = 0.0;
  double sensor_width = 0.0;
  double sensor_height = 0.0;
};

struct Camera {
  CameraId index = CameraId::Camera1;
  Kb4 calib;
  Mat3 cam_imu_rotation{};  // the three triples exactly as built from the quaternion
  std::array<Length, 3> cam_imu_trans_m{};
  std::uint32_t width = 0;  // pixels
  std::uint32_t height = 0;
  UntrustedCalibration untrusted;
  std::int32_t distortion_type = 0;
  std::map<std::string, std::string> raw_fields;  // key byte order
};

struct MetashapeTxtRow {
  std::string image_name;
  std::string x;
  std::string y;
  std::string z;
  std::string omega;
  std::string phi;
  std::string kappa;
};

// One row of a camera's orbit table.
struct AuxiliaryRow {
  std::string filename;  // as written between the commas, not trimmed
  double timestamp = 0.0;
  Length x;
  Length y;
  Length z;
  double pan = 0.0;
  double tilt = 0.0;
  double roll = 0.0;
};

struct ImgNameMapEntry {
  std::string name;
  std::int64_t flag = 0;
};

struct PoslSample {
  std::string gps_time_text;
  std::string easting_text;
  std::string northing_text;
  std::string height_text;
  double gps_time = 0.0;  // seconds, strictly increasing down the file
  Length easting;
  Length northing;
  Length height;  // the orthometric column
  Length h_ell;
  double latitude = 0.0;  // degrees
  double longitude = 0.0;
  double roll = 0.0;  // degrees, as written (not unwrapped)
  double pitch = 0.0;
  double heading = 0.0;
};

struct PoslTrajectory {
  std::vector<PoslSample> samples;
  std::vector<double> lever_lengths_m;  // one per camera record, in camera order
  double residual_median_m = 0.0;
  double rejected_residual_median_m = 0.0;  // +inf when the other convention's fit failed
  double shift_m = 0.0;
  PoslEulerConvention convention = PoslEulerConvention::RzNegHeadingRxPitchRyRoll;
  LinearUnit unit = LinearUnit::Metre;
};

struct CaptureInfo {
  std::string dev_type;
  std::string dev_sn;
  std::string firmware;
  std::string prj_name;
  std::string start_time;
  JsonValue document;  // the whole parsed file
};

// One accepted GGA sentence.
struct RtkFix {
  double time_of_day_s = 0.0;
  double latitude = 0.0;          // degrees, south negative
  double longitude = 0.0;         // degrees, west negative
  double altitude = 0.0;          // metres above mean sea level; NaN when the field does not read
  double geoid_separation = 0.0;  // metres; NaN when the field does not read
  double hdop = 0.0;              // NaN when the field does not read
  std::uint8_t quality = 0;
  std::uint8_t satellites = 0;  // 0 when the field does not read
};

// Path keys compare component by component, each name as a byte string, so a doubled or a
// trailing separator does not make a second key.
using FilesRead = std::map<std::filesystem::path, std::string, PathLess>;

struct Project {
  std::filesystem::path export_dir;  // exactly as the caller passed it
  std::string project_name;
  LinearUnit unit = LinearUnit::Metre;
  std::vector<Camera> cameras;  // Camera1's before Camera2's
  std::vector<Frame> frames;    // Camera1's rows in file order, then Camera2's
  PoslTrajectory trajectory;
  std::filesystem::path cloud;  // empty when the export has none
  std::vector<MetashapeTxtRow> metashape_rows;
  std::vector<AuxiliaryRow> orbit_rows;
  std::vector<ImgNameMapEntry> img_name_map;
  std::vector<std::filesystem::path> kml_files;
  std::vector<std::filesystem::path> db_files;
  std::uint64_t inspose_rows = 0;
  std::vector<GuardVerdict> guards;
  std::optional<CaptureInfo> capture_info;
  std::optional<std::vector<RtkFix>> rtk_fixes;
  // A GNSS log read with --raw that held no fix at all: the line that says so. Its sentences
  // give nothing, and rtk_fixes stays empty, as for a capture without a log.
  std::optional<std::string> rtk_log_without_fix;
  // The GNSS log's first fix, as RtkGga::first_fix reads it.
  std::optional<std::string> rtk_first_fix;
  FilesRead files_read;  // path -> SHA-256 as 64 lower-case hex digits
};

}  // namespace kestry
