/*
 * Supplies the fixed texts of guards, units, cameras and georeferencing classes, and converts
 * lengths between metres and the two feet. An enumerator's value is the index into a constant
 * table, read through one checked lookup that aborts when the value is out of range, so each table
 * must keep the order of its enumeration. Texts come back as views of string literals and stay
 * valid for the whole run. Conversions between units pass through metres.
 */
#include "geo/core_types.h"

#include "base/number_text.h"

#include <array>
#include <cstdlib>

namespace kestry {
namespace {

// A guard's names, and what a surveyor can do when it trips: the step shown after the guard's
// own text wherever a trip is reported, since the guard's text says what is wrong and not how to
// get a package.
struct GuardTexts {
  // The variant is the guard's identifier in one word, the display name the words format_guard
  // puts in brackets after the number.
  std::string_view variant;
  std::string_view display;
  std::string_view remedy;
};

// Row 0 is G1, since format_guard prints the value plus one; a row inserted or moved gives the
// guards after it the wrong texts. Too many rows do not compile, but too few do, and leave the
// last guards with empty texts.
constexpr std::array<GuardTexts, GUARD_COUNT> GUARD_TEXTS = {{
    {"G1NullIsland",
     "null island",
     "Enter the base station's known coordinates in the CoPre2 project, solve it and export it "
     "again, then run Kestry on the new export; until then this package holds local-frame "
     "coordinates only."},
    {"G2CrsIdentification",
     "CRS identification",
     "Look up the coordinate system the CoPre2 project was solved in and give its EPSG code "
     "(--crs EPSG:nnnn, or the Coordinate system box in the window); if you gave a code, check "
     "that it is that project's grid and unit. A grid outside Kestry's table, which holds North "
     "America's grids, cannot be given: leave the code out, and the run delivers class B, with "
     "the export's own latitude and longitude."},
    {"G3GridGeodesicPpm",
     "grid-vs-geodesic ppm",
     "Check the linear unit (metre or US survey foot) and any ground scale factor in the CoPre2 "
     "project's coordinate system settings, put them right and export again."},
    {"G4ArcLengthRatio",
     "arc-length ratio",
     "Check that the linear unit set in the CoPre2 project (metre or US survey foot) is the one "
     "its coordinates are in, put it right and export again."},
    {"G5CameraCentreRebuild",
     "camera-centre rebuild",
     "Export the capture again from CoPre2 (AUTOSOLVE) and run Kestry on the new export; if it "
     "trips again, send the export and its kestry-report.html to support, since the camera "
     "positions "
     "CoPre2 wrote are off the trajectory and only a new solve puts them right."},
    {"G6PoslEulerConvention",
     "PosL Euler convention",
     "Export the capture again from CoPre2; if the two conventions still fit about as well, send "
     "the export and its kestry-report.html to support."},
    {"G7AttitudeLock",
     "photometric attitude lock",
     "Check that the photos and the Scanner1 point cloud are the ones "
     "CoPre2 exported from this capture, export again from CoPre2 if any was replaced, and send "
     "the export and its kestry-report.html to support if it trips again."},
    {"G8GeodeticColumnMeaning",
     "geodetic-column meaning",
     "Export the capture again from CoPre2 with both cameras and their .kml files; if the "
     "columns still disagree, send the export and its kestry-report.html to support."},
    {"G9BasenameCollision",
     "basename collision",
     "Do not rename photos by hand: export the capture again from CoPre2 so that every photo "
     "keeps the name CoPre2 gave it, and send the export and its kestry-report.html to support if "
     "it trips "
     "again."},
    {"G10LasColourDepth",
     "LAS colour depth",
     "Export the Scanner1 point cloud again from CoPre2 if it is missing or cannot be read; a "
     "cloud whose colour is 8-bit needs no fix, only a viewer told to read it as 8-bit."},
    {"G11Timing",
     "timing",
     "Export the capture again from CoPre2 so that the trajectory (.PosL) runs from before the "
     "first photo to after the last; photos taken while the scanner was not recording cannot "
     "be placed."},
    {"G12RunIdentity",
     "processing-run identity",
     "Pick the AUTOSOLVE export folder itself, the one that holds Camera1, Camera2 and "
     "Scanner1, as the export and run again."},
    {"G13GeoreferencingAnchor",
     "georeferencing anchor",
     "Check the coordinate system and the base station coordinates of the CoPre2 project, solve "
     "it and export it again; if it trips again, send the export and its kestry-report.html to "
     "support."},
    {"G14DatumProvenance",
     "datum provenance",
     "Find out from the base station or RTK service which datum realisation the coordinates are "
     "in; assert WGS 84 only when you know it (--datum wgs84 --i-know), otherwise deliver with "
     "the datum marked unconfirmed."},
}};

// The suffix brings its own leading blank and is empty for metres, so it can be appended to a
// label without a test. The factor is kept as text so that the WKT gets exactly these digits and
// not a printed double.
struct GridUnitTexts {
  std::string_view name;
  std::string_view label_suffix;
  std::string_view wkt_name;
  std::string_view wkt_factor;
  std::uint32_t epsg;
};

// Rows follow GridUnit and not the EPSG numbers, which is why 9003 stands before 9002. The survey
// foot's factor is 1200/3937 to sixteen decimals. The international foot is plain "foot" in WKT,
// unlike its display name.
constexpr std::array<GridUnitTexts, 3> GRID_UNIT_TEXTS = {{
    {"metre", "", "metre", "1.0", 9001},
    {"US survey foot", " (ftUS)", "US survey foot", "0.3048006096012192", 9003},
    {"international foot", " (ft)", "foot", "0.3048", 9002},
}};

// A value outside an enumeration's range is a broken invariant, not an error.
template <class Array, class Enum>
const auto& entry(const Array& table, Enum e) {
  // A negative value turns into a very large index, so the one comparison below catches both ends
  // of the range.
  const auto i = static_cast<std::size_t>(e);
  if (i >= table.size()) std::abort();
  return table[i];
}

}  // namespace

std::string format_guard(Guard guard) {
  // The enumeration counts from zero and the guards from one: value 0 gives "G1 (null island)".
  return "G" + format_uint(static_cast<unsigned>(guard) + 1) + " (" +
         std::string(guard_display_name(guard)) + ")";
}

std::string format_guard_ref(const Guard& guard) { return format_guard(guard); }

std::string_view guard_display_name(Guard guard) { return entry(GUARD_TEXTS, guard).display; }

std::string_view guard_variant_name(Guard guard) { return entry(GUARD_TEXTS, guard).variant; }

std::string_view guard_remedy(Guard guard) { return entry(GUARD_TEXTS, guard).remedy; }

std::string guard_what_to_do(Guard guard) {
  return "What to do: " + std::string(guard_remedy(guard));
}

std::string guard_what_to_do(Guard guard, std::string_view instead) {
  // Must match the wording in the guard table letter for letter, "its" included; if a remedy is
  // reworded, the replacement silently stops happening.
  constexpr std::string_view REPORT_PAGE = "its kestry-report.html";
  std::string text = guard_what_to_do(guard);
  // Only the first mention is replaced. With "this page", G6's remedy ends "send the export and
  // this page to support", while G1's, which names no report, comes back unchanged.
  if (const std::size_t at = text.find(REPORT_PAGE); at != std::string::npos) {
    text.replace(at, REPORT_PAGE.size(), instead);
  }
  return text;
}

std::string_view guard_status_name(GuardStatus status) {
  // The array is local, but the returned view points at a string literal and so outlives it. The
  // same holds for the other local tables below.
  constexpr std::array<std::string_view, 3> NAMES = {"Pass", "Warn", "Trip"};
  return entry(NAMES, status);
}

std::string_view format_length_unit(LinearUnit unit) {
  // Goes through GridUnit so that both enumerations share one set of unit names.
  return entry(GRID_UNIT_TEXTS, grid_unit_of(unit)).name;
}

std::string_view linear_unit_variant_name(LinearUnit unit) {
  constexpr std::array<std::string_view, 2> NAMES = {"Metre", "UsSurveyFoot"};
  return entry(NAMES, unit);
}

std::string_view linear_unit_symbol(LinearUnit unit) {
  constexpr std::array<std::string_view, 2> SYMBOLS = {"m", "us-ft"};
  return entry(SYMBOLS, unit);
}

// The inverse of linear_unit_symbol, matched exactly: "M" or "ft" gives none, so a caller has to
// handle an unknown unit itself.
std::optional<LinearUnit> linear_unit_from_symbol(std::string_view symbol) {
  if (symbol == "m") return LinearUnit::Metre;
  if (symbol == "us-ft") return LinearUnit::UsSurveyFoot;
  return std::nullopt;
}

std::string_view format_camera_id(CameraId camera) {
  constexpr std::array<std::string_view, 2> NAMES = {"Camera1", "Camera2"};
  return entry(NAMES, camera);
}

std::string_view format_georef_class(GeorefClass georef_class) {
  constexpr std::array<std::string_view, 3> NAMES = {"A", "B", "C"};
  return entry(NAMES, georef_class);
}

std::string_view grid_unit_name(GridUnit unit) { return entry(GRID_UNIT_TEXTS, unit).name; }

std::string_view grid_unit_label_suffix(GridUnit unit) {
  return entry(GRID_UNIT_TEXTS, unit).label_suffix;
}

std::string_view grid_unit_wkt_name(GridUnit unit) { return entry(GRID_UNIT_TEXTS, unit).wkt_name; }

std::string_view grid_unit_wkt_factor_text(GridUnit unit) {
  return entry(GRID_UNIT_TEXTS, unit).wkt_factor;
}

std::uint32_t grid_unit_epsg_code(GridUnit unit) { return entry(GRID_UNIT_TEXTS, unit).epsg; }

GridUnit grid_unit_of(LinearUnit unit) {
  // Whatever is not metre becomes the US survey foot, which relies on LinearUnit having just these
  // two values.
  return unit == LinearUnit::Metre ? GridUnit::Metre : GridUnit::UsSurveyFoot;
}

std::optional<LinearUnit> linear_unit_of(GridUnit unit) {
  switch (unit) {
    case GridUnit::Metre:
      return LinearUnit::Metre;
    case GridUnit::UsSurveyFoot:
      return LinearUnit::UsSurveyFoot;
    case GridUnit::InternationalFoot:
      // LinearUnit has no international foot. None keeps it from passing as a survey foot, which
      // differs by about two parts in a million: some 2 feet at a coordinate of 1,000,000.
      return std::nullopt;
  }
  // Reached only by a value outside the enumeration, as each enumerator returns above.
  std::abort();
}

// Multiplies before dividing, with whole numbers, because 1200/3937 has no exact double: 3937 feet
// give 4724400 / 3937 = 1200 metres exactly.
double us_survey_feet_to_metres(double value) { return value * 1200.0 / 3937.0; }

// Multiplies by the rounded constant, so the last bits can differ from the function above; the two
// are not interchangeable where digits are compared.
double us_survey_feet_to_metres_by_factor(double value) { return value * US_SURVEY_FOOT_M; }

double metres_to_us_survey_feet(double value) { return value * 3937.0 / 1200.0; }

// Whole numbers again, since 0.3048 has no exact double: 10000 feet give exactly 3048 metres.
double international_feet_to_metres(double value) { return value * 3048.0 / 10000.0; }

double metres_to_international_feet(double value) { return value * 10000.0 / 3048.0; }

double to_metres(double value, LinearUnit unit) {
  // Metres pass through without arithmetic and keep their bits.
  return unit == LinearUnit::Metre ? value : us_survey_feet_to_metres(value);
}

double from_metres(double metres, LinearUnit unit) {
  return unit == LinearUnit::Metre ? metres : metres_to_us_survey_feet(metres);
}

double to_metres(double value, GridUnit unit) {
  switch (unit) {
    case GridUnit::Metre:
      return value;
    case GridUnit::UsSurveyFoot:
      return us_survey_feet_to_metres(value);
    case GridUnit::InternationalFoot:
      return international_feet_to_metres(value);
  }
  std::abort();
}

double from_metres(double metres, GridUnit unit) {
  switch (unit) {
    case GridUnit::Metre:
      return metres;
    case GridUnit::UsSurveyFoot:
      return metres_to_us_survey_feet(metres);
    case GridUnit::InternationalFoot:
      return metres_to_international_feet(metres);
  }
  std::abort();
}

double to_metres(const Length& length) { return to_metres(length.value, length.unit); }

Length convert_length(const Length& length, LinearUnit unit) {
  // Returning early keeps a survey-foot value from being rounded on the way to metres and back.
  if (length.unit == unit) return length;
  // From metres to survey feet, 1200 becomes 1200 * 3937 / 1200 = 3937, and the result carries the
  // new unit.
  return Length{from_metres(to_metres(length), unit), unit};
}

}  // namespace kestry
