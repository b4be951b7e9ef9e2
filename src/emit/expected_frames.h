#pragma once

// The truth every carrier re-read is compared with: per photo, the .PosC texts, the parsed
// values, the attitude every carrier writes and the expected geodetic position, with the two
// indexes that find the frame an image name refers to.

#include "georef/frame_values.h"
#include "georef/georeference.h"
#include "job/prep_options.h"
#include "project/project.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestry {

namespace truth_origin {
struct ParsedProject {};
struct CoprePosc {
  std::filesystem::path export_path;
};
struct PackageFramesCsv {
  std::filesystem::path frames_csv;
  bool export_unreadable = false;  // the export is there and could not be read back
  bool another_scan = false;       // another scan than the package's lies where the export was
};
}  // namespace truth_origin

using TruthOrigin = std::variant<truth_origin::ParsedProject,
                                 truth_origin::CoprePosc,
                                 truth_origin::PackageFramesCsv>;

// Positions in `ExpectedFrame::texts`: the fourteen .PosC columns, then the whole row.
enum PoscText : std::size_t {
  TEXT_NAME = 0,
  TEXT_GPS_TIME = 1,
  TEXT_EASTING = 2,
  TEXT_NORTHING = 3,
  TEXT_HEIGHT = 4,
  TEXT_LATITUDE = 5,
  TEXT_LONGITUDE = 6,
  TEXT_H_ELL = 7,
  TEXT_ROLL = 8,
  TEXT_PITCH = 9,
  TEXT_HEADING = 10,
  TEXT_PHI = 11,
  TEXT_OMEGA = 12,
  TEXT_KAPPA = 13,
  TEXT_ROW = 14,
};

struct ExpectedGeodetic {
  double latitude_deg = 0.0;
  double longitude_deg = 0.0;
  double altitude_m = 0.0;  // the separation not yet taken off
};

struct ExpectedFrame {
  std::optional<ExpectedGeodetic> geodetic;
  std::string key;                     // "C1_<Name>": the delivered image name without ".jpg"
  std::array<std::string, 15> texts;   // see PoscText
  double epoch = 0.0;
  double easting = 0.0;  // project unit
  double northing = 0.0;
  double height = 0.0;
  double latitude = 0.0;  // .PosC, degrees
  double longitude = 0.0;
  double h_ell = 0.0;  // project unit
  double omega = 0.0;  // degrees, as every carrier writes them; NaN when the text does not parse
  double phi = 0.0;
  double kappa = 0.0;
  Mat3 rotation{};  // the Frame's camera rotation, in its storage order
  double geoid_separation_m = 0.0;
  // The altitude a package's frames.csv states (its alt column, metres, the separation already
  // taken off): what the geodetic files were written with, for a truth that has no H_Ell. NaN
  // when not known.
  double stated_altitude_m = std::numeric_limits<double>::quiet_NaN();
  CameraId camera = CameraId::Camera1;
};

struct ExpectedFrames {
  TruthOrigin truth_origin;
  std::vector<ExpectedFrame> frames;  // the Project's frame order
  std::vector<std::array<std::string, 7>> metashape_rows;
  std::vector<std::array<std::string, 4>> trajectory_texts;
  std::vector<Camera> cameras;
  std::filesystem::path export_path;
  std::map<std::string, std::size_t, std::less<>> key_index;
  std::map<std::string, std::vector<std::size_t>, std::less<>> stem_index;
  bool us_survey_foot = false;
  bool alt_is_ellipsoidal = false;
};

// The Omega the carriers write for a .PosC Omega: 180 subtracted from a positive value, added to
// a negative one. "-0" counts as negative and gives 180, as the carriers' digit mapping writes
// it, so that a re-read holds the file to the digits it was written with.
[[nodiscard]] double carrier_omega(double posc_omega);

// From the loaded project: frames, copies, indexes, and (when the project carries a
// georeference) the expected geodetic positions.
[[nodiscard]] ExpectedFrames build_expected_frames(const Project& project,
                                                   const PrepOptions& options,
                                                   const Georeference* georeference);

// The GPSTime, Easting, Northing and Height texts of each sample, as the .PosL holds them.
[[nodiscard]] std::vector<std::array<std::string, 4>> trajectory_texts_of(
    std::span<const PoslSample> samples);

// Fills key_index and stem_index from frames (a later equal key wins).
void index_expected_frames(ExpectedFrames& expected);

// Fills geodetic, geoid_separation_m and alt_is_ellipsoidal.
void fill_expected_geodetic(ExpectedFrames& expected,
                            const Georeference& georeference,
                            const GeoidChoice& choice);

// The frame an image name refers to: its last path component, less its image extension, as a
// key, else as a Name that exactly one frame carries.
[[nodiscard]] const ExpectedFrame* find_expected_frame(const ExpectedFrames& expected,
                                                       std::string_view image_name);

// The name less ".jpg"/".JPG", ".jpeg"/".JPEG" or ".png"/".PNG" (mixed case is not cut).
[[nodiscard]] std::string_view image_stem(std::string_view name);

// "C1_<Name>" / "C2_<Name>".
[[nodiscard]] std::string expected_key(CameraId camera, std::string_view name);

}  // namespace kestry
