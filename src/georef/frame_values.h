#pragma once

// The derived values of a frame that every package writer states the same way: geodetic
// position and altitude, exact photogrammetric angles, image path, UTC time texts, and
// text escaped for XML and JSON.

#include "geo/crs.h"
#include "geo/tool_error.h"
#include "georef/identify.h"
#include "project/project.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestry {

struct GeoidChoice {
  std::optional<double> applied;  // metres that altitudes subtract
  bool use_h_ell = false;         // altitudes start from H_Ell, not Height
  // MeasuredZero: every fix gives a separation of exactly 0, as a receiver with no geoid model
  // loaded writes it; that is no separation, and nothing is taken off.
  enum class Kind { None, Applied, MeasuredNotApplied, MeasuredZero } kind = Kind::None;
  std::optional<GeoidSeparation> measurement;  // for every kind but None
};

// Which height column altitudes use and whether the raw capture's geoid separation is taken
// off them: H_Ell with --alt ellipsoidal or on class B; a separation only on class B without
// --alt ellipsoidal, when the GGA fixes yield one other than 0 on every fix.
[[nodiscard]] GeoidChoice resolve_geoid_separation(const Project& project,
                                                   GeorefClass georef_class,
                                                   bool alt_ellipsoidal);

struct GeodeticPosition {
  std::string latitude_text;
  std::string longitude_text;
  // H_Ell less a separation is their exact difference, in no more decimals than the two carry.
  std::string altitude_text;
  double latitude = 0.0;                 // degrees
  double longitude = 0.0;                // degrees
  double altitude = 0.0;                 // metres
  bool altitude_is_ellipsoidal = false;  // an ellipsoidal height with no separation taken off
  bool verbatim = false;                 // the texts are the .PosC Latitude and Longitude
};

// The frame's latitude, longitude and altitude as texts and numbers: the .PosC columns, or,
// when the georeference says they are the IMU point, values derived from the frame's grid
// coordinates (errors of that derivation returned unchanged).
[[nodiscard]] Result<GeodeticPosition> frame_geodetic_position(const Project& project,
                                                               const Georeference& georeference,
                                                               bool alt_ellipsoidal,
                                                               const Frame& frame);

struct AngleTexts {
  std::string omega;
  std::string phi;
  std::string kappa;
};

// omega = Omega - 180 (Omega + 180 for a negative text), phi = -Phi, kappa = -Kappa, computed
// on the .PosC digits and cross-checked against the same mapping in floating point (modulo
// 360, so "-0", which gives 180 on its digits and -180 in floating point, passes).
[[nodiscard]] Result<AngleTexts> exact_angle_text(const Frame& frame);

// export/Camera1|Camera2/<Name>.jpg
[[nodiscard]] std::filesystem::path frame_image_path(const std::filesystem::path& export_dir,
                                                     const Frame& frame);

struct UtcStamps {
  std::string date;             // "YYYY:MM:DD"
  double seconds_of_day = 0.0;  // with its fraction
  std::string time;             // "YYYY-MM-DDTHH:MM:SSZ"
};

// Nothing when t is not finite or |t| > 3.2e12 s; otherwise the proleptic Gregorian date of
// floor(t / 86400) days after 1970-01-01, and the time of day.
[[nodiscard]] std::optional<UtcStamps> format_utc_stamps(double t);

// '"', '&', '\'', '<', '>' as entities; everything else unchanged. Not xmp_escape_value: the
// package files keep tabs, line breaks and the bytes as they are. A control character other
// than tab, LF and CR (C0, DEL, C1) is refused: XML cannot carry it, and a file that holds it
// is not well formed.
[[nodiscard]] Result<std::string> xml_escape(std::string_view text);
// The body of a JSON string (the caller writes the quotes). Not append_json_string: backspace
// and form feed must come out as \u0008 and \u000c here, not \b and \f.
[[nodiscard]] std::string json_escape(std::string_view text);

}  // namespace kestry
