/*
 * Writes each photo's geodetic position into a CSV table and a KML document, and reads both back
 * to compare them with the project. The two Carrier classes only forward to the free functions,
 * adding the file's place under the package root and the expected frames. Each writer first passes
 * the guards, the class check and the name check, then builds the whole text in memory and writes
 * it last, so a refusal or a failed frame leaves no partial file. The re-reads collect what is
 * wrong in a CarrierCheck; the KML one returns an error only when the document can't be read.
 */
#include "emit/gis.h"

#include "base/utf8.h"
#include "emit/frame_rows.h"
#include "emit/kml.h"
#include "emit/package_file.h"
#include "emit/position_space.h"
#include "emit/positional_csv.h"
#include "emit/refusals.h"
#include "emit/registry.h"
#include "georef/frame_values.h"

#include <fmt/format.h>

namespace kestry {

namespace {

// The labels name the files in refusals and check results. They lack the leading "packages"
// folder, so a path on disk has to come from `gis_folder` instead.
constexpr std::string_view GEODETIC_LABEL = "gis/geodetic.csv";
constexpr std::string_view CAMERAS_LABEL = "gis/cameras.kml";

std::filesystem::path gis_folder(const std::filesystem::path& package_root) {
  return package_root / "packages" / "gis";
}

// The CSV names the image file, such as C1_00001.jpg, while the KML uses the bare key without the
// ending, which is what its re-read looks up.
std::string image_name(const Frame& frame) {
  return fmt::format("{}.jpg", expected_key(frame.camera, frame.name()));
}

// Ties the CSV writer and its re-read to the Carrier interface.
class GisGeodeticCsv final : public Carrier {
 public:
  std::string_view path() const override { return GEODETIC_LABEL; }
  Result<std::vector<std::filesystem::path>> write(
      const EmitContext& context, const std::filesystem::path& package_root) const override {
    return write_gis_geodetic(context, package_root);
  }
  Result<CarrierCheck> reread(const EmitContext& context,
                              const std::filesystem::path& package_root) const override {
    // Built afresh from the context and not from anything kept by `write`, so the file is compared
    // with the project itself.
    const ExpectedFrames expected =
        build_expected_frames(context.project, context.options, &context.georeference);
    return reread_gis_geodetic(expected, gis_folder(package_root) / "geodetic.csv");
  }
};

// The same tie for cameras.kml, with its own label and file name.
class GisCamerasKml final : public Carrier {
 public:
  std::string_view path() const override { return CAMERAS_LABEL; }
  Result<std::vector<std::filesystem::path>> write(
      const EmitContext& context, const std::filesystem::path& package_root) const override {
    return write_gis_cameras_kml(context, package_root);
  }
  Result<CarrierCheck> reread(const EmitContext& context,
                              const std::filesystem::path& package_root) const override {
    const ExpectedFrames expected =
        build_expected_frames(context.project, context.options, &context.georeference);
    return reread_gis_cameras_kml(expected, gis_folder(package_root) / "cameras.kml");
  }
};

}  // namespace

// The guards are asked first, so a project that fails both a guard and the class check gets the
// guard's error.
Result<std::vector<std::filesystem::path>> write_gis_geodetic(
    const EmitContext& context, const std::filesystem::path& package_root) {
  if (auto ok = check_guards(context.project); !ok) return std::unexpected(std::move(ok.error()));
  // Class C is refused as a whole instead of giving rows with empty positions.
  if (context.georeference.georef_class == GeorefClass::C) {
    return fail(ToolError::Refused{class_c_refusal(GEODETIC_LABEL)});
  }
  // Fields are neither quoted nor escaped, so a comma in a Name would shift every column.
  if (auto ok = check_frame_names(context.project.frames, GEODETIC_LABEL, ","); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // The order here has to match the format call in the loop. Latitude comes before longitude, the
  // reverse of the KML, and the re-read expects the position columns of this layout.
  std::string text = "name,lat,lon,alt,omega,phi,kappa\n";
  for (const Frame& frame : context.project.frames) {
    // Position and altitude are taken as finished texts and copied into the row unchanged. A frame
    // without a position ends the whole write, so the file can't silently lack a photo.
    auto position = frame_geodetic_position(
        context.project, context.georeference, context.options.alt_ellipsoidal, frame);
    if (!position) return std::unexpected(std::move(position.error()));
    auto angles = exact_angle_text(frame);
    if (!angles) return std::unexpected(std::move(angles.error()));
    text += fmt::format("{},{},{},{},{},{},{}\n",
                        image_name(frame),
                        position->latitude_text,
                        position->longitude_text,
                        position->altitude_text,
                        angles->omega,
                        angles->phi,
                        angles->kappa);
  }
  auto written = write_package_file(gis_folder(package_root) / "geodetic.csv", text);
  if (!written) return std::unexpected(std::move(written.error()));
  return std::vector<std::filesystem::path>{std::move(*written)};
}

Result<std::vector<std::filesystem::path>> write_gis_cameras_kml(
    const EmitContext& context, const std::filesystem::path& package_root) {
  if (auto ok = check_guards(context.project); !ok) return std::unexpected(std::move(ok.error()));
  if (context.georeference.georef_class == GeorefClass::C) {
    return fail(ToolError::Refused{class_c_refusal(CAMERAS_LABEL)});
  }
  // Names are escaped, but XML 1.0 has no way at all to carry most control characters.
  if (auto ok = check_markup_frame_names(context.project.frames, CAMERAS_LABEL); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // The placemarks are collected first because `kml_document` takes them as one finished block to
  // go inside its surrounding text.
  std::string placemarks;
  for (const Frame& frame : context.project.frames) {
    auto position = frame_geodetic_position(
        context.project, context.georeference, context.options.alt_ellipsoidal, frame);
    if (!position) return std::unexpected(std::move(position.error()));
    placemarks += "    <Placemark>\n";
    // Escaping can fail too, and its error is passed on before anything is written.
    auto name = xml_escape(expected_key(frame.camera, frame.name()));
    if (!name) return std::unexpected(std::move(name.error()));
    placemarks += fmt::format("      <name>{}</name>\n", *name);
    placemarks += "      <Point>\n";
    // Has to be stated for each point: without it KML falls back to clampToGround, which ignores
    // the altitude. The re-read reports a placemark that lacks it.
    placemarks += "        <altitudeMode>absolute</altitudeMode>\n";
    // KML orders a tuple longitude, latitude, altitude, whatever the file's other columns do.
    placemarks += fmt::format("        <coordinates>{},{},{}</coordinates>\n",
                              position->longitude_text,
                              position->latitude_text,
                              position->altitude_text);
    placemarks += "      </Point>\n";
    placemarks += "    </Placemark>\n";
  }
  // The geoid separation is resolved with the same class and altitude option that the positions
  // above were computed with, so the document's text and its coordinates rest on the same choice.
  const std::string document =
      kml_document(context.georeference,
                   context.options,
                   resolve_geoid_separation(context.project,
                                            context.georeference.georef_class,
                                            context.options.alt_ellipsoidal),
                   "Kestry cameras.kml",
                   placemarks);
  auto written = write_package_file(gis_folder(package_root) / "cameras.kml", document);
  if (!written) return std::unexpected(std::move(written.error()));
  return std::vector<std::filesystem::path>{std::move(*written)};
}

Result<CarrierCheck> reread_gis_geodetic(const ExpectedFrames& expected,
                                         const std::filesystem::path& path) {
  // The layout is fixed as latitude, longitude, altitude, and EVERY_FRAME asks for a row for each
  // frame of the project.
  return reread_positional_csv(
      expected, path, GEODETIC_LABEL, PositionColumns::LatLonAltitude, EVERY_FRAME);
}

Result<CarrierCheck> reread_gis_cameras_kml(const ExpectedFrames& expected,
                                            const std::filesystem::path& path) {
  CarrierCheck check;
  check.carrier = std::string(CAMERAS_LABEL);
  check.files.push_back(path);
  check.us_survey_foot = expected.us_survey_foot;
  auto document = read_kml_placemarks(path);
  if (!document) return std::unexpected(std::move(document.error()));
  // A wrong namespace or a lacking datum disclosure is noted, and the placemarks are still
  // checked, so one run reports all the problems of the file.
  if (auto failure = kml_namespace_failure(*document)) push_failure(check, std::move(*failure));
  if (!discloses_datum(document->description)) {
    push_failure(check, std::string(NO_DATUM_DISCLOSURE));
  }

  FrameRowTally tally(expected, EVERY_FRAME);
  for (const KmlPlacemark& placemark : document->placemarks) {
    const ExpectedFrame* frame = find_expected_frame(expected, placemark.name);
    // An unknown name is reported and skipped before the counts, so it adds nothing to
    // `records_checked` and can't stand in for the frame it should have named.
    if (frame == nullptr) {
      push_failure(check, fmt::format("placemark {} names no frame", quote_text(placemark.name)));
      continue;
    }
    // Counted before the position is checked: a placemark with a wrong position is still present
    // and must not be reported as missing too.
    tally.count(frame);
    ++check.records_checked;
    // A KML tuple is longitude first by definition, and its altitude is the one the run chose:
    // an ellipsoidal height where the run chose orthometric ones is 30 m off, not another reading.
    const PositionSpace space{written_altitude_kind(expected, *frame), PositionLayout::LonLat};
    check_position(check, "coordinates", space, *frame, placemark.first);
    if (placemark.altitude_mode.empty()) {
      push_failure(check,
                   fmt::format("placemark {} states no <altitudeMode>; the choice is never left "
                               "implicit (6.6)",
                               quote_text(placemark.name)));
    }
  }
  // Only after the loop is it known which frames had no placemark.
  tally.report(check, path, "placemark");
  // A document with no usable placemark would have no position to find fault with, so it gets a
  // failure of its own.
  if (check.records_checked == 0) {
    push_failure(check, "the KML holds no placemark this package's frames can be matched to");
  }
  finish_check(check);
  return check;
}

// Two separate carriers, so each file is refused or written on its own; a class C project gives
// one refusal for each of them.
CarrierList gis_carriers() {
  CarrierList carriers;
  carriers.push_back(std::make_unique<GisGeodeticCsv>());
  carriers.push_back(std::make_unique<GisCamerasKml>());
  return carriers;
}

}  // namespace kestry
