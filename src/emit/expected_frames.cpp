/*
 * Builds the values that a re-read carrier file is compared with, and finds the one an image name
 * refers to. build_expected_frames copies the project's texts and numbers, indexes the frames and,
 * when given a georeference, derives their geodetic positions; find_expected_frame then answers
 * lookups from the two indexes. The indexes hold positions in frames, so that vector must not be
 * reordered once they are filled. fill_expected_geodetic reads the cameras and the unit flag from
 * the same struct, so both must be set before it runs.
 */
#include "emit/expected_frames.h"

#include "georef/geodetic.h"
#include "project/finite_number.h"
#include "project/imu_point.h"

#include <array>
#include <cmath>
#include <limits>
#include <optional>

namespace kestry {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Text that does not parse becomes NaN instead of an error, so one bad attitude column does not
// stop the whole build.
double parsed_or_nan(std::string_view text) {
  auto value = parse_finite_number(text);
  return value ? *value : NaN;
}

ExpectedFrame expected_frame(const Frame& frame) {
  ExpectedFrame e;
  e.key = expected_key(frame.camera, frame.name());
  for (std::size_t c = 0; c < POSC_COLUMN_COUNT; ++c) e.texts[c] = frame.columns[c];
  e.texts[TEXT_ROW] = frame.row_text;
  e.epoch = frame.gps_time;
  e.easting = frame.easting.value;
  e.northing = frame.northing.value;
  e.height = frame.height.value;
  e.latitude = frame.latitude;
  e.longitude = frame.longitude;
  e.h_ell = frame.h_ell.value;
  // The attitude comes from the texts, not from the rotation. With Phi "3.5" and Kappa "-44.75"
  // the carriers' values are -3.5 and 44.75.
  e.omega = carrier_omega(parsed_or_nan(frame.columns[TEXT_OMEGA]));
  e.phi = -parsed_or_nan(frame.columns[TEXT_PHI]);
  e.kappa = -parsed_or_nan(frame.columns[TEXT_KAPPA]);
  e.rotation = frame.cam_to_enu;
  e.camera = frame.camera;
  return e;
}

// The cam_imu_trans of the first record of this camera, in metres.
std::optional<std::array<double, 3>> lever_of(const ExpectedFrames& expected, CameraId camera) {
  for (const Camera& record : expected.cameras) {
    if (record.index == camera) {
      return std::array<double, 3>{to_metres(record.cam_imu_trans_m[0]),
                                   to_metres(record.cam_imu_trans_m[1]),
                                   to_metres(record.cam_imu_trans_m[2])};
    }
  }
  // No record is told apart from a zero lever, so that the caller can mark the altitude as
  // unknown.
  return std::nullopt;
}

}  // namespace

double carrier_omega(double posc_omega) {
  // The sign bit, not a comparison: minus zero is not below 0. A NaN stays NaN either way.
  return std::signbit(posc_omega) ? posc_omega + 180.0 : posc_omega - 180.0;
}

std::string expected_key(CameraId camera, std::string_view name) {
  std::string key = camera == CameraId::Camera1 ? "C1_" : "C2_";
  key += name;
  return key;
}

ExpectedFrames build_expected_frames(const Project& project,
                                     const PrepOptions& options,
                                     const Georeference* georeference) {
  ExpectedFrames expected;
  expected.truth_origin = truth_origin::ParsedProject{};
  expected.frames.reserve(project.frames.size());
  // Project order is kept, so position k here and in project.frames is the same photo.
  for (const Frame& frame : project.frames) expected.frames.push_back(expected_frame(frame));
  expected.metashape_rows.reserve(project.metashape_rows.size());
  for (const MetashapeTxtRow& row : project.metashape_rows) {
    expected.metashape_rows.push_back(
        {row.image_name, row.x, row.y, row.z, row.omega, row.phi, row.kappa});
  }
  expected.trajectory_texts = trajectory_texts_of(project.trajectory.samples);
  expected.cameras = project.cameras;
  expected.export_path = project.export_dir;
  expected.us_survey_foot = project.unit == LinearUnit::UsSurveyFoot;
  index_expected_frames(expected);
  // Without a georeference geodetic stays empty, the separation stays 0 and alt_is_ellipsoidal
  // stays false.
  if (georeference != nullptr) {
    fill_expected_geodetic(
        expected,
        *georeference,
        resolve_geoid_separation(project, georeference->georef_class, options.alt_ellipsoidal));
  }
  return expected;
}

std::vector<std::array<std::string, 4>> trajectory_texts_of(std::span<const PoslSample> samples) {
  std::vector<std::array<std::string, 4>> texts;
  texts.reserve(samples.size());
  for (const PoslSample& s : samples) {
    texts.push_back({s.gps_time_text, s.easting_text, s.northing_text, s.height_text});
  }
  return texts;
}

// Adds to the indexes without clearing them, so it has to start from empty ones: a second run
// would list each position twice in stem_index, and no bare Name would be unique any more.
void index_expected_frames(ExpectedFrames& expected) {
  for (std::size_t i = 0; i < expected.frames.size(); ++i) {
    const ExpectedFrame& frame = expected.frames[i];
    expected.key_index.insert_or_assign(frame.key, i);
    expected.stem_index[frame.texts[TEXT_NAME]].push_back(i);
  }
}

void fill_expected_geodetic(ExpectedFrames& expected,
                            const Georeference& georeference,
                            const GeoidChoice& choice) {
  expected.alt_is_ellipsoidal = choice.use_h_ell;
  // An absent separation is recorded as 0; it is stored beside the altitude and not taken off
  // here.
  const double separation = choice.applied.value_or(0.0);
  const LinearUnit unit = expected.us_survey_foot ? LinearUnit::UsSurveyFoot : LinearUnit::Metre;
  for (ExpectedFrame& frame : expected.frames) {
    frame.geoid_separation_m = separation;
    const double h = expected.alt_is_ellipsoidal ? frame.h_ell : frame.height;
    auto derived = geodetic_from_grid(georeference,
                                      Length{frame.easting, unit},
                                      Length{frame.northing, unit},
                                      Length{frame.height, unit});
    // A frame with no derived position keeps geodetic empty, which differs from a position whose
    // altitude is NaN.
    if (!derived) continue;
    // Through the CRS only latitude and longitude are taken from the derivation, and the altitude
    // is worked out from h. Through the anchor all three come from the derivation, so h and the
    // lever play no part.
    if (const auto* crs = std::get_if<grid_geodetic::ViaCrs>(&*derived)) {
      double altitude = expected.us_survey_foot ? us_survey_feet_to_metres_by_factor(h) : h;
      // The writers carry H_Ell, the IMU point's height on such a project, to the camera with
      // its lever; without the lever the altitude is not known here and goes unchecked.
      if (expected.alt_is_ellipsoidal) {
        const std::optional<std::array<double, 3>> lever = lever_of(expected, frame.camera);
        altitude = lever ? altitude - imu_point_rise_m(frame.rotation, *lever) : NaN;
      }
      frame.geodetic = ExpectedGeodetic{crs->latitude_deg, crs->longitude_deg, altitude};
    } else if (const auto* anchor = std::get_if<grid_geodetic::ViaAnchor>(&*derived)) {
      frame.geodetic =
          ExpectedGeodetic{anchor->latitude_deg, anchor->longitude_deg, anchor->h_ell_m};
    }
  }
}

// Cuts at most one extension: "a.jpg.jpg" gives "a.jpg" and ".jpg" gives an empty view. The result
// points into the caller's text and must not outlive it.
std::string_view image_stem(std::string_view name) {
  for (std::string_view ext : {".jpg", ".JPG", ".jpeg", ".JPEG", ".png", ".PNG"}) {
    if (name.size() >= ext.size() && name.ends_with(ext)) {
      return name.substr(0, name.size() - ext.size());
    }
  }
  return name;
}

// The pointer leads into expected.frames, so it is good only while that struct lives and its
// frames vector is unchanged. Null means no match or an ambiguous one.
const ExpectedFrame* find_expected_frame(const ExpectedFrames& expected,
                                         std::string_view image_name) {
  const std::size_t slash = image_name.find_last_of("/\\");
  const std::string_view last =
      slash == std::string_view::npos ? image_name : image_name.substr(slash + 1);
  const std::string_view stem = image_stem(last);
  if (auto it = expected.key_index.find(stem); it != expected.key_index.end()) {
    return &expected.frames[it->second];
  }
  // The bare Name is tried only after the key. If both cameras carry 00001, the Name alone cannot
  // tell which photo is meant, so nothing is returned.
  if (auto it = expected.stem_index.find(stem);
      it != expected.stem_index.end() && it->second.size() == 1) {
    return &expected.frames[it->second.front()];
  }
  return nullptr;
}

}  // namespace kestry
