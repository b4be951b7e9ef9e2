/*
 * Writes one camera's geolocation files: projected coordinates under a header, the same rows bare,
 * and, where positions can be derived, a geodetic file. The refusals, image names and angle texts
 * come first, so a failure in them leaves nothing on disk from this call. The prepared rows then
 * feed the projected and the geodetic text, which keeps names and angles the same in both. The two
 * projected files are written before the geodetic text is built, and the returned paths follow the
 * order of writing.
 */
#include "base/number_text.h"
#include "emit/frame_rows.h"
#include "emit/package_file.h"
#include "emit/pix4d.h"
#include "emit/refusals.h"
#include "georef/frame_values.h"

#include <span>

#include <fmt/format.h>

namespace kestry {

namespace {

constexpr std::string_view LABEL = "pix4d/geoloc_opk_Cn.csv";
constexpr std::string_view GEODETIC_HEADER =
    "#imagename,latitude[deg],longitude[deg],altitude[m],omega[deg],phi[deg],kappa[deg],"
    "AccuracyHorz[m],AccuracyVert[m]";

// The order of the tests matters: an asserted EPSG code is named even when a CRS was also
// identified from the data. The line comes back without a line feed; the caller adds it.
std::string comment_line(const EmitContext& context) {
  const std::string& version = context.run.tool_version;
  if (context.options.crs.kind == CrsChoice::Kind::Epsg) {
    return fmt::format(
        "# Kestry {}: these Easting/Northing are the .PosC columns verbatim. The coordinate "
        "system is ASSERTED as EPSG:{} by --crs on the command line, not identified from the "
        "data. Pix4D's format carries no CRS field; this line is the assertion, and "
        "kestry-manifest.json carries it too.",
        version,
        format_uint(context.options.crs.epsg));
  }
  if (!context.georeference.crs) {
    return fmt::format(
        "# Kestry {}: these Easting/Northing are a LOCAL frame. Do not attach a coordinate "
        "system to them.",
        version);
  }
  return fmt::format(
      "# Kestry {}: these Easting/Northing are the .PosC columns verbatim, in {} - identified "
      "by geometry from the data, datum realisation unconfirmed (R6). Pix4D's format carries no "
      "CRS field, so set it in the dialog to match.",
      version,
      context.georeference.crs->name);
}

// frame points into the project's frame list, so a Row must not outlive that list.
struct Row {
  const Frame* frame = nullptr;
  std::string image;
  AngleTexts angles;
};

}  // namespace

Result<std::vector<std::filesystem::path>> write_pix4d_geoloc(
    CameraId camera, const EmitContext& context, const std::filesystem::path& package_root) {
  const Project& project = context.project;
  const Georeference& georeference = context.georeference;
  if (auto ok = check_guards(project); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = check_camera_has_frames(project, camera, "geolocation file"); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // Class B is refused unless --crs asserts a code, so a class B project reaches comment_line just
  // for its asserted branch.
  if (georeference.georef_class == GeorefClass::B &&
      context.options.crs.kind != CrsChoice::Kind::Epsg) {
    return fail(ToolError::Refused{class_b_refusal(LABEL, georeference)});
  }
  const std::string_view short_name = camera == CameraId::Camera1 ? "C1" : "C2";
  const FrameSelection selection = camera_frames(camera);
  std::vector<Row> rows;
  for (const Frame& frame : project.frames) {
    if (!selects(selection, frame.camera)) continue;
    // The image name is written unquoted, so a comma in a frame name would shift the columns after
    // it.
    if (auto ok = check_frame_names(std::span(&frame, 1), LABEL, ","); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    auto angles = exact_angle_text(frame);
    if (!angles) return std::unexpected(std::move(angles.error()));
    rows.push_back(
        {&frame, fmt::format("{}_{}.jpg", short_name, frame.name()), std::move(*angles)});
  }

  const bool feet = project.unit == LinearUnit::UsSurveyFoot;
  const std::string_view unit = feet ? "us-ft" : "m";
  // In feet the same accuracy is 0.02 * 3937 / 1200, written as 0.0656167.
  const std::string accuracy = format_six_digits(feet ? 0.02 * 3937.0 / 1200.0 : 0.02);
  std::string projected;
  for (const Row& row : rows) {
    const Frame& frame = *row.frame;
    // Columns 2 to 4 are easting, northing and height, copied as text: 12.50 keeps its trailing
    // zero and no rounding can creep in.
    projected += fmt::format("{},{},{},{},{},{},{},{},{}\n",
                             row.image,
                             frame.columns[2],
                             frame.columns[3],
                             frame.columns[4],
                             row.angles.omega,
                             row.angles.phi,
                             row.angles.kappa,
                             accuracy,
                             accuracy);
  }
  const std::string text = fmt::format(
      "{}\n#imagename,X/Easting[{}],Y/Northing[{}],Z[{}],omega[deg],phi[deg],kappa[deg],"
      "AccuracyHorz[{}],AccuracyVert[{}]\n{}",
      comment_line(context),
      unit,
      unit,
      unit,
      unit,
      unit,
      projected);

  const std::filesystem::path folder = package_root / "packages" / "pix4d";
  const std::array<std::string, 3> names = pix4d_geoloc_file_names(camera);
  std::vector<std::filesystem::path> written;
  auto opk = write_package_file(folder / names[0], text);
  if (!opk) return std::unexpected(std::move(opk.error()));
  written.push_back(std::move(*opk));
  // The same string that follows the two header lines above, so the bare file matches the headed
  // one row for row.
  auto bare = write_package_file(folder / names[1], projected);
  if (!bare) return std::unexpected(std::move(bare.error()));
  written.push_back(std::move(*bare));

  // A class C project, or a frame without a geodetic position, leaves the geodetic file out.
  if (georeference.georef_class == GeorefClass::C) return written;
  // The geodetic file is in metres even when the project is in feet, so its accuracy is not
  // converted.
  const std::string metres = format_six_digits(0.02);
  std::string geodetic(GEODETIC_HEADER);
  geodetic += '\n';
  for (const Row& row : rows) {
    auto position =
        frame_geodetic_position(project, georeference, context.options.alt_ellipsoidal, *row.frame);
    if (!position) {
      // One frame refused a position drops the whole geodetic file, even if earlier rows
      // succeeded, and the call still succeeds with two paths. Other errors fail the call.
      if (std::holds_alternative<ToolError::Refused>(position.error().value)) return written;
      return std::unexpected(std::move(position.error()));
    }
    geodetic += fmt::format("{},{},{},{},{},{},{},{},{}\n",
                            row.image,
                            position->latitude_text,
                            position->longitude_text,
                            position->altitude_text,
                            row.angles.omega,
                            row.angles.phi,
                            row.angles.kappa,
                            metres,
                            metres);
  }
  auto geo = write_package_file(folder / names[2], geodetic);
  if (!geo) return std::unexpected(std::move(geo.error()));
  written.push_back(std::move(*geo));
  return written;
}

}  // namespace kestry
