#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The small shared types of the library: guards and their verdicts, units, lengths, the
// camera identifier and the georeference class, with their display texts.
namespace kestry {

// One byte, n - 1 for guard Gn. Sorting by guard id sorts by this value.
enum class Guard : std::uint8_t {
  G1NullIsland,
  G2CrsIdentification,
  G3GridGeodesicPpm,
  G4ArcLengthRatio,
  G5CameraCentreRebuild,
  G6PoslEulerConvention,
  G7AttitudeLock,
  G8GeodeticColumnMeaning,
  G9BasenameCollision,
  G10LasColourDepth,
  G11Timing,
  G12RunIdentity,
  G13GeoreferencingAnchor,
  G14DatumProvenance,
};
inline constexpr int GUARD_COUNT = 14;

enum class GuardStatus : std::uint8_t { Pass, Warn, Trip };

struct GuardVerdict {
  Guard id = Guard::G1NullIsland;
  GuardStatus status = GuardStatus::Pass;
  double value = 0.0;  // NaN or infinite when there was nothing to measure
  double threshold = 0.0;
  std::string unit_label;  // "m", "mm", "ppm", "ratio", ...
  std::string message;
};

// The unit of a coordinate or length of the system. Never international feet.
enum class LinearUnit : std::uint8_t { Metre, UsSurveyFoot };

// The unit of one EPSG code of the grid registry; 0 and 1 stand for the LinearUnit of the
// same value.
enum class GridUnit : std::uint8_t { Metre, UsSurveyFoot, InternationalFoot };

struct Length {
  double value = 0.0;
  LinearUnit unit = LinearUnit::Metre;
};

enum class CameraId : std::uint8_t { Camera1, Camera2 };

enum class GeorefClass : std::uint8_t { A, B, C };

// "G{} ({})": the guard's value plus one and its display name, e.g. "G2 (CRS identification)".
[[nodiscard]] std::string format_guard(Guard guard);
[[nodiscard]] std::string format_guard_ref(const Guard& guard);
// The display name alone: "null island", ..., "datum provenance".
[[nodiscard]] std::string_view guard_display_name(Guard guard);
// The variant name the manifest and verify.json write: "G1NullIsland", ...
[[nodiscard]] std::string_view guard_variant_name(Guard guard);
// What a surveyor can do when the guard trips, one sentence that names the step: export again
// from CoPre2, a project setting to check, a code to give, or the export and its report to send
// to support.
[[nodiscard]] std::string_view guard_remedy(Guard guard);
// "What to do: " and guard_remedy, as a trip is followed wherever it is reported.
[[nodiscard]] std::string guard_what_to_do(Guard guard);
// The same for a trip whose run wrote no report page: where a remedy sends "its
// kestry-report.html", `instead` names where that run's own words are.
[[nodiscard]] std::string guard_what_to_do(Guard guard, std::string_view instead);
// "Pass", "Warn", "Trip".
[[nodiscard]] std::string_view guard_status_name(GuardStatus status);

// "metre" or "US survey foot".
[[nodiscard]] std::string_view format_length_unit(LinearUnit unit);
// The variant name the manifest writes: "Metre" or "UsSurveyFoot".
[[nodiscard]] std::string_view linear_unit_variant_name(LinearUnit unit);
// The unit as the export's column headers spell it, "m" or "us-ft", and back: nothing for
// any other spelling.
[[nodiscard]] std::string_view linear_unit_symbol(LinearUnit unit);
[[nodiscard]] std::optional<LinearUnit> linear_unit_from_symbol(std::string_view symbol);
// "Camera1" or "Camera2".
[[nodiscard]] std::string_view format_camera_id(CameraId camera);
// "A", "B" or "C".
[[nodiscard]] std::string_view format_georef_class(GeorefClass georef_class);

// The texts of a grid unit: "metre" / "US survey foot" / "international foot"; the label
// suffix "" / " (ftUS)" / " (ft)"; the WKT unit name "metre" / "US survey foot" / "foot"; the
// WKT factor "1.0" / "0.3048006096012192" / "0.3048"; the EPSG unit code 9001 / 9003 / 9002.
[[nodiscard]] std::string_view grid_unit_name(GridUnit unit);
[[nodiscard]] std::string_view grid_unit_label_suffix(GridUnit unit);
[[nodiscard]] std::string_view grid_unit_wkt_name(GridUnit unit);
[[nodiscard]] std::string_view grid_unit_wkt_factor_text(GridUnit unit);
[[nodiscard]] std::uint32_t grid_unit_epsg_code(GridUnit unit);
[[nodiscard]] GridUnit grid_unit_of(LinearUnit unit);
// The LinearUnit a grid unit stands for; none for the international foot.
[[nodiscard]] std::optional<LinearUnit> linear_unit_of(GridUnit unit);

// Unit changes. One US survey foot is exactly 1200/3937 m and one international foot exactly
// 0.3048 m; each conversion multiplies first and divides second, never through a shortened
// factor, so every module gets the same double.
[[nodiscard]] double us_survey_feet_to_metres(double value);
// The US survey foot as the rounded factor some texts name, 0.3048006096012192, and the
// conversion through it (value x factor). It can differ from us_survey_feet_to_metres in the
// last bit; each text uses the one its wording gives.
inline constexpr double US_SURVEY_FOOT_M = 0.3048006096012192;
[[nodiscard]] double us_survey_feet_to_metres_by_factor(double value);
[[nodiscard]] double metres_to_us_survey_feet(double value);
[[nodiscard]] double international_feet_to_metres(double value);
[[nodiscard]] double metres_to_international_feet(double value);

[[nodiscard]] double to_metres(double value, LinearUnit unit);
[[nodiscard]] double from_metres(double metres, LinearUnit unit);
[[nodiscard]] double to_metres(double value, GridUnit unit);
[[nodiscard]] double from_metres(double metres, GridUnit unit);
[[nodiscard]] double to_metres(const Length& length);
// The same length in another unit (the value unchanged when the unit already matches).
[[nodiscard]] Length convert_length(const Length& length, LinearUnit unit);

}  // namespace kestry
