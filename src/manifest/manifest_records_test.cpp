/*
 * Table-driven checks of which JSON forms the record readers accept and the exact message they
 * give for the rest. Builder functions splice one varying fragment into an otherwise acceptable
 * record, so a failing row points at that fragment. Each row's text goes through run, which calls
 * the row's ReadFn; that calls a reader and turns its result into "ok" or an error message, which
 * is compared whole. Rewording an error in a reader therefore breaks rows here. One last check
 * looks at a record's contents instead of its message.
 */
#include "manifest/manifest_json.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using ReadFn = std::function<std::string(JsonReader&)>;

// "ok" or the error's message; the whole input must be one value.
std::string run(const ReadFn& read, std::string_view text) {
  JsonReader r(text);
  std::string got = read(r);
  // Only a successful read is checked for leftover input, so a reader's own error is reported and
  // not replaced by one about the text after it.
  if (got == "ok") {
    if (auto end = r.finish(); !end) return end.error().message;
  }
  return got;
}

// Drops the value and keeps the outcome, which lets readers with different record types share the
// one ReadFn signature. The "ok" here is the same word that run tests for.
template <class T>
std::string message(const JsonResult<T>& result) {
  return result ? std::string("ok") : result.error().message;
}

// Rows store pointers to these wrappers, so they live at namespace scope and outlast the tables.
const ReadFn LENGTH = [](JsonReader& r) { return message(read_length_json(r)); };
const ReadFn GEOREFERENCE = [](JsonReader& r) { return message(read_georeference_json(r)); };
const ReadFn CAMERA = [](JsonReader& r) { return message(read_camera_record(r)); };
const ReadFn VERDICT = [](JsonReader& r) { return message(read_guard_verdict_json(r)); };

// A georeference whose crs, identification and anchor are spliced in by each row.
std::string georeference(std::string crs,
                         std::string identification = "null",
                         std::string anchor = "null",
                         std::string runner_up = "null") {
  // Arguments are pasted in as raw JSON, not as string contents: "null" becomes a JSON null, and a
  // string needs its own escaped quotes. With the defaults, the optional parts are present but
  // null, which is a different case from leaving their keys out; the table covers both.
  return R"({"class": "A", "crs": )" + crs + R"(, "identification": )" + identification +
         R"(, "residual_m": null, "runner_up": )" + runner_up +
         R"(, "convergence_deg": 0.1, "point_scale": 1.0, "geodetic_columns_are_imu": false,
           "geoid_separation": {"value": -30.0, "unit": "Metre"}, "geoid_separation_sd_m": 0.01,
           "anchor": )" +
         anchor + "}";
}

const std::string LENGTH_M = R"({"value": 0.0, "unit": "Metre"})";
const std::string ELLIPSOID =
    R"({"semi_major_axis_m": 6378137.0, "inverse_flattening": 298.257222101})";
// Built from LENGTH_M and ELLIPSOID, so it must stay below them: namespace-scope strings in one
// source file are initialised from top to bottom.
const std::string TM = R"({"latitude_of_origin_deg": 0.0, "central_meridian_deg": -117.0,
  "scale_factor": 0.9996, "false_easting": )" +
                       LENGTH_M + R"(, "false_northing": )" + LENGTH_M + R"(, "ellipsoid": )" +
                       ELLIPSOID + "}";

// Both arguments are raw JSON, so epsg can be a number, null or a deliberately wrong form such as
// 2230.0, and projection can be a quoted name or an object with one key.
std::string crs_with(std::string epsg, std::string projection) {
  return R"({"epsg": )" + epsg + R"(, "name": "UTM 11N", "unit": "Metre",
    "label_code_realisation": "NAD83", "geodetic_epsg": null, "projection": )" +
         projection + "}";
}

// candidates is a list of three-element arrays such as [2230, "US survey foot", "NAD83"] and may
// be empty; nearest is null or a pair of text and number. The remaining fields are fixed, valid
// values.
std::string identification_with(std::string candidates, std::string nearest = "null") {
  return R"({"identified_grid": ["UTM 11N"], "identified_epsg_label": null,
    "identified_epsg_candidates": )" +
         candidates + R"(, "identified_from": "zone_table",
    "identification_residual_mm": 0.5, "n_candidates_executed": 3, "nearest_rejected": )" +
         nearest + R"(, "table_snapshot": "t", "parameters_from": "p", "caveat": "c"})";
}

// klass must bring its own quotes and use an ANCHOR_CLASSES name. translation is an array of
// exactly three numbers; rows pass two and four to reach the length errors.
std::string anchor_with(std::string klass, std::string translation) {
  return R"({"model": "ENU_TANGENT_TRANSLATION", "ellipsoid": "GRS80", "class": )" + klass +
         R"(, "tangent_lat_deg": 1.0, "tangent_lon_deg": 2.0, "tangent_h_ell_m": 3.0,
    "translation_m": )" +
         translation + R"(, "residual_max_mm": 0.1, "residual_rms_mm": 0.05,
    "scale_ppm": 0.0, "rotation_from_identity_deg": 0.0, "n_rows": 12, "lever_applied": true})";
}

// Nine numbers in one flat array, not three nested rows. It passes the orthonormality check
// exactly, so rows that use it test something else.
const std::string IDENTITY = "[1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0]";

// The key of the calibration object is a parameter so that a row can misspell it. Passing "Calib"
// gives "missing field `calib`": keys match by case, and the unknown key is skipped without an
// error of its own.
std::string camera_with(std::string index,
                        std::string rotation,
                        std::string k,
                        std::string raw,
                        std::string calib_key = "calib") {
  return R"({"index": )" + index + R"(, ")" + calib_key +
         R"(": {"fx": 1000.0, "fy": 1000.0, "cx": 1500.0, "cy": 1500.0, "k": )" + k +
         R"(}, "cam_imu_rotation": )" + rotation + R"(, "cam_imu_trans_m": [)" + LENGTH_M + ", " +
         LENGTH_M + ", " + LENGTH_M + R"(], "width": 3000, "height": 3000,
    "untrusted": {"focal_length": 1.0, "sensor_width": 2.0, "sensor_height": 3.0},
    "distortion_type": 3, "raw_fields": )" +
         raw + "}";
}

// Four entries is the one accepted length; three and five are tried as errors in the camera table.
const std::string K4 = "[0.1, 0.01, 0.001, 0.0001]";

// Covers the georeference with its nested parts, and lengths on their own. Structs are accepted as
// objects or as arrays in field order, so a TransverseMercator payload may be a six-element array
// with its ellipsoid as a nested pair. Object keys may come in another order, and unknown keys are
// ignored. A missing crs, identification, runner_up or anchor reads fine, but residual_m must be
// present even though null is a valid value for it.
TEST(ManifestRecords, GeoreferenceForms) {
  struct Row {
    const ReadFn* read;
    std::string text;
    std::string expected;
  };
  // The simplest valid crs, used to show that a bare variant name is enough when there is no
  // payload; the row after it passes the same variant as an object holding null.
  const std::string local = crs_with("2230", "\"LocalFrame\"");
  // Messages depend on how the input is wrong. An array that is too short names its length: six
  // elements for Lcc2sp, which needs seven, give "invalid length 6". One that is too long gives
  // "trailing characters" instead, as with four numbers for a translation of three. For an enum,
  // an unknown string lists the accepted names, while a number or an empty object gives just
  // "expected value". "nul," begins like null and fails as a broken literal, not as a wrong type.
  const std::vector<Row> rows = {
      {&GEOREFERENCE, georeference("null"), "ok"},
      {&GEOREFERENCE,
       R"({"class": "C", "residual_m": 1.0, "convergence_deg": 0.0, "point_scale": 1.0,
         "geodetic_columns_are_imu": false, "geoid_separation": [2.5, "UsSurveyFoot"],
         "geoid_separation_sd_m": 0.0})",
       "ok"},
      {&GEOREFERENCE, R"({"class": "C", "convergence_deg": 0.0})", "missing field `residual_m`"},
      {&GEOREFERENCE, "nul,", "expected ident"},
      {&GEOREFERENCE, "5", "invalid type: integer `5`, expected struct Georeference"},
      {&GEOREFERENCE, R"({"class": "D"})", "unknown variant `D`, expected one of `A`, `B`, `C`"},
      {&GEOREFERENCE, R"({"class": 1})", "expected value"},
      {&GEOREFERENCE, georeference(local), "ok"},
      {&GEOREFERENCE, georeference(crs_with("2230", R"({"LocalFrame": null})")), "ok"},
      {&GEOREFERENCE,
       georeference(crs_with("null", R"({"TransverseMercator": )" + TM + "}")),
       "ok"},
      {&GEOREFERENCE,
       georeference(crs_with("2230",
                             R"({"TransverseMercator": [0.0, -117.0, 0.9996, )" + LENGTH_M + ", " +
                                 LENGTH_M + R"(, [6378137.0, 298.257222101]]})")),
       "ok"},
      {&GEOREFERENCE,
       georeference(crs_with(
           "2230", R"({"Lcc2sp": [0.0, -117.0, 30.0, 31.0, )" + LENGTH_M + ", " + LENGTH_M + "]}")),
       "invalid length 6, expected struct Lcc2spParams with 7 elements"},
      {&GEOREFERENCE,
       georeference(crs_with("2230", "\"TransverseMercator\"")),
       "invalid type: unit variant, expected newtype variant"},
      {&GEOREFERENCE,
       georeference(crs_with("2230", R"({"Mercator": null})")),
       "unknown variant `Mercator`, expected one of `Lcc2sp`, `Lcc1sp`, `TransverseMercator`, "
       "`LocalFrame`"},
      {&GEOREFERENCE, georeference(crs_with("2230", "{}")), "expected value"},
      {&GEOREFERENCE,
       georeference(crs_with("2230", R"({"LocalFrame": 1})")),
       "invalid type: integer `1`, expected unit"},
      {&GEOREFERENCE,
       georeference(crs_with("2230.0", "\"LocalFrame\"")),
       "invalid type: floating point `2230.0`, expected u32"},
      {&GEOREFERENCE,
       georeference(crs_with("-1", "\"LocalFrame\"")),
       "invalid value: integer `-1`, expected u32"},
      {&GEOREFERENCE,
       georeference(R"({"projection": "LocalFrame", "label_code_realisation": "x", "unit": "Metre",
                        "name": "n", "extra": [1]})"),
       "ok"},
      {&GEOREFERENCE,
       georeference("null", identification_with(R"([[2230, "US survey foot", "NAD83"]])")),
       "ok"},
      {&GEOREFERENCE, georeference("null", identification_with("[]")), "ok"},
      {&GEOREFERENCE,
       georeference("null", identification_with(R"([[2230, "US survey foot"]])")),
       "invalid length 2, expected a tuple of size 3"},
      {&GEOREFERENCE,
       georeference("null", identification_with("[]", R"(["CA5"])")),
       "invalid length 1, expected a tuple of size 2"},
      {&GEOREFERENCE, georeference("null", "null", "null", R"(["CA5", 0.25])"), "ok"},
      {&GEOREFERENCE,
       georeference("null", "null", "null", R"(["CA5", null])"),
       "invalid type: null, expected f64"},
      {&GEOREFERENCE,
       georeference("null", "null", anchor_with("\"ClassB\"", "[1.0, 2.0, 3.0]")),
       "ok"},
      {&GEOREFERENCE,
       georeference("null", "null", anchor_with("\"B\"", "[1.0, 2.0, 3.0]")),
       "unknown variant `B`, expected one of `ClassA`, `ClassB`, `ClassBDegraded`, `Refused`"},
      {&GEOREFERENCE,
       georeference("null", "null", anchor_with("\"ClassB\"", "[1.0, 2.0]")),
       "invalid length 2, expected an array of length 3"},
      {&GEOREFERENCE,
       georeference("null", "null", anchor_with("\"ClassB\"", "[1.0, 2.0, 3.0, 4.0]")),
       "trailing characters"},
      {&LENGTH, R"([2.5, "UsSurveyFoot"])", "ok"},
      {&LENGTH,
       R"({"value": 1.0, "unit": "metre"})",
       "unknown variant `metre`, expected `Metre` or `UsSurveyFoot`"},
      {&LENGTH, R"({"unit": "Metre"})", "missing field `value`"},
      {&LENGTH, "2.5", "invalid type: floating point `2.5`, expected struct Length"},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch, and the trace prints the JSON of the
  // row that failed, since rows have no names.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(run(*row.read, row.text), row.expected);
  }
}

// Covers camera records and guard verdicts. A camera's index takes the same two spellings as other
// payload-free variants, "One" or {"Two": null}, but not a number or null. raw_fields must be an
// object whose values are strings; it may be empty, and a repeated key is not an error. Verdicts
// may be objects or arrays, and their status is matched by case, so "PASS" is refused.
TEST(ManifestRecords, CameraAndVerdictForms) {
  struct Row {
    const ReadFn* read;
    std::string text;
    std::string expected;
  };
  // The value is a quoted "1000" on purpose: a bare number in raw_fields is a type error, as the
  // row with {"a": 1} shows.
  const std::string ok_raw = R"({"fx": "1000"})";
  // The rotation is tested by the largest entry of |M^T M - I|. With 1.000000001 in the first
  // cell, the product there is about 1.000000002, so the deviation is 2.000e-9, far above the
  // 1.0e-14 limit. The row that swaps the first two axes has determinant -1 and still passes,
  // because the test concerns orthonormality and not handedness. In the last verdict row the array
  // is also too short, but the unknown guard name comes first and is what gets reported.
  const std::vector<Row> rows = {
      {&CAMERA, camera_with("\"One\"", IDENTITY, K4, ok_raw), "ok"},
      {&CAMERA, camera_with(R"({"Two": null})", IDENTITY, K4, ok_raw), "ok"},
      {&CAMERA,
       camera_with("\"Three\"", IDENTITY, K4, ok_raw),
       "unknown variant `Three`, expected `One` or `Two`"},
      {&CAMERA, camera_with("1", IDENTITY, K4, ok_raw), "expected value"},
      {&CAMERA, camera_with("null", IDENTITY, K4, ok_raw), "expected value"},
      {&CAMERA,
       camera_with("\"One\"", "[0.0, 1.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0]", K4, ok_raw),
       "ok"},
      {&CAMERA,
       camera_with("\"One\"", "[1.000000001, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0]", K4, ok_raw),
       "matrix is not orthonormal: |M^T M - I|max = 2.000e-9 exceeds 1.0e-14"},
      {&CAMERA,
       camera_with("\"One\"", "[1.0, 0.0, 0.0]", K4, ok_raw),
       "invalid length 3, expected an array of length 9"},
      {&CAMERA,
       camera_with("\"One\"", IDENTITY, "[0.1, 0.01, 0.001]", ok_raw),
       "invalid length 3, expected an array of length 4"},
      {&CAMERA,
       camera_with("\"One\"", IDENTITY, "[0.1, 0.01, 0.001, 0.0, 0.0]", ok_raw),
       "trailing characters"},
      {&CAMERA, camera_with("\"One\"", IDENTITY, K4, R"({"a": "1", "a": "2"})"), "ok"},
      {&CAMERA, camera_with("\"One\"", IDENTITY, K4, "{}"), "ok"},
      {&CAMERA,
       camera_with("\"One\"", IDENTITY, K4, R"({"a": 1})"),
       "invalid type: integer `1`, expected a string"},
      {&CAMERA,
       camera_with("\"One\"", IDENTITY, K4, "[]"),
       "invalid type: sequence, expected a map"},
      {&CAMERA, camera_with("\"One\"", IDENTITY, K4, ok_raw, "Calib"), "missing field `calib`"},
      {&VERDICT,
       R"({"id": {"G7AttitudeLock": null}, "status": "Pass", "value": null,
                     "threshold": 1e400, "unit_label": "", "message": ""})",
       "number out of range"},
      {&VERDICT,
       R"(["G7AttitudeLock", "PASS", null, null, "", ""])",
       "unknown variant `PASS`, expected one of `Pass`, `Warn`, `Trip`"},
      {&VERDICT, R"(["G7AttitudeLock", "Trip", null, null, "", ""])", "ok"},
      {&VERDICT,
       R"x(["G7 (photometric attitude lock)"])x",
       "unknown variant `G7 (photometric attitude lock)`, expected one of `G1NullIsland`, "
       "`G2CrsIdentification`, `G3GridGeodesicPpm`, `G4ArcLengthRatio`, "
       "`G5CameraCentreRebuild`, `G6PoslEulerConvention`, `G7AttitudeLock`, "
       "`G8GeodeticColumnMeaning`, `G9BasenameCollision`, `G10LasColourDepth`, `G11Timing`, "
       "`G12RunIdentity`, `G13GeoreferencingAnchor`, `G14DatumProvenance`"},
  };
  // Same loop as for the georeference rows; the table mixes two readers, so each row carries a
  // pointer to its own.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(run(*row.read, row.text), row.expected);
  }

  // Repeats key "b" to show which value survives. The rows above can only show that duplicates are
  // accepted, because run reduces a record to "ok".
  const std::string text =
      camera_with("\"One\"", IDENTITY, K4, R"({"b": "1", "a": "2", "b": "3"})");
  JsonReader r(text);
  // Called directly to keep the record itself for inspection.
  auto camera = read_camera_record(r);
  // Stops here on failure, since the next line dereferences the result.
  ASSERT_TRUE(camera);
  // The last value wins: "b" is first "1" and then "3", so "3" is kept. Input order is not, as the
  // map sorts by key and puts "a" before "b".
  EXPECT_EQ(camera->raw_fields, (std::map<std::string, std::string>{{"a", "2"}, {"b", "3"}}));
}

}  // namespace
}  // namespace kestry
