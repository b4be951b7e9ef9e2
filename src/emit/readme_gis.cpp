/*
 * Composes the README wording for Global Mapper, 3Dsurvey and the generic GIS files. Each public
 * function takes the same ReadmeFacts, appends fixed text and fact-dependent text in reading
 * order, and returns one string; nothing is written to disk and no state is kept between calls.
 * The branches follow the georeferencing class, the grid kind, the linear unit, the images mode
 * and whether packages/gis/crs.prj was written, so that a section does not send the operator to a
 * file the package lacks. The helpers in the unnamed namespace supply the 2 cm figure, the images
 * sentence and the altitude wording.
 */
#include "base/number_text.h"
#include "emit/readme_sections.h"
#include "georef/frame_values.h"

#include <fmt/format.h>

namespace kestry::readme {

namespace {

// Metres. The foot constant below is the same length, 0.02 x 3937 / 1200 = 0.0656166..., so the
// two must change together; the text of the sections also spells out "2 cm" and "0.02 m" and would
// not follow a change here.
constexpr double TWO_CM = 0.02;
// 0.02 m in US survey feet, as the seventeen digits the other package files state.
constexpr double TWO_CM_US_FT = 0.06561666666666666;

double two_cm_in_unit(const ReadmeFacts& facts) { return facts.us_feet ? TWO_CM_US_FT : TWO_CM; }

// Matches the mode by its text, so these literals have to stay equal to the strings that
// ReadmeFacts::images_mode carries. The result has no closing newline; the caller adds it.
std::string image_route_policy(std::string_view mode) {
  if (mode == "in-place") {
    return "This run tagged in place: the EXIF and XMP are in this package's pixels and in\n"
           "the export's own JPEGs.";
  }
  if (mode == "copy") {
    return "This run tagged copies: the EXIF and XMP are in this package's pixels.";
  }
  if (mode == "link") {
    return "This run linked untagged images: they carry no EXIF and no XMP, so the image\n"
           "route has no positions to read.";
  }
  // Reached by every mode text not matched above, not by "none" alone: a mode added elsewhere
  // would be described as having written no images until it gets its own branch.
  return "This run wrote no images.";
}

// What the geodetic files' altitudes are, as the Height line of the header says.
std::string altitude_column(const ReadmeFacts& facts) {
  const EmitContext& context = *facts.context;
  // The choice is resolved from the project, the class and the alt_ellipsoidal option each time,
  // rather than read from a stored string, so the sentence depends on the same inputs as the
  // decision it describes.
  const GeoidChoice choice = resolve_geoid_separation(
      context.project, facts.georef_class, context.options.alt_ellipsoidal);
  // Tested before `applied`, because a separation means something only when H_Ell is the source.
  // Class C falls back to the Height wording even if use_h_ell is set.
  if (!choice.use_h_ell || facts.georef_class == GeorefClass::C) return "Height column.";
  if (choice.applied) {
    return "H_Ell column less the raw capture's rtk.gga geoid separation: orthometric heights, "
           "as the Height line at the top of this file says.";
  }
  return "H_Ell column: ellipsoidal heights, as the Height line at the top of this file says.";
}

// What CoPre's own KML gets wrong and what this package does instead: converted only where the
// project is in US survey feet, as the KMLs' descriptions say.
std::string kml_altitude_words(const ReadmeFacts& facts) {
  // In both branches the last sentence is completed by altitude_column, so the literal before it
  // must stop in mid-sentence. The factor 3.2808 is 3937 / 1200, the number of US survey feet in a
  // metre.
  if (facts.us_feet) {
    return "CoPre's own KML writes H_Ell in native US feet, 3.2808x too high (2565 m on the\n"
           "corpus class-B primary). This package converts through 1200/3937 and writes the\n" +
           paragraph(altitude_column(facts));
  }
  return "CoPre's own KML writes H_Ell in the project's own linear unit into a field that\n"
         "KML defines as metres: 3.2808x too high on a US-survey-foot project (2565 m on\n"
         "the corpus class-B primary). On this metre project there is nothing to convert:\n" +
         paragraph("this package writes the export's own metres, from the " +
                   altitude_column(facts));
}

}  // namespace

std::string globalmapper_section(const ReadmeFacts& facts) {
  // Formatted once and used for both the spacing quoted in step 2 and SPATIAL_RES in the script,
  // so the hand route and the scripted route cannot ask for different cells: 0.02 on a metre
  // project, 0.0656166... on a US-foot one.
  const std::string res = format_float_text(two_cm_in_unit(facts));
  std::string t = fmt::format(
      "USE THE LAS ROUTE. MEASURED: 12 seconds on 15,185,982 points for the import, the\n"
      "2 cm colour grid and the GeoTIFF export, planimetrically identical to a reference.\n"
      "\n"
      "1. File > Open Data File(s): surface/{}.\n"
      "   Override the projection on import:\n",
      facts.las_name);
  // The same flag is tested again for the PROJ line of the script. The two tests must agree, or
  // step 1 and the script would give different instructions about the projection.
  if (facts.crs_prj_written) {
    t += R"(     pass packages/gis/crs.prj, and do not accept what Global Mapper reports. The
     LAS's WKT VLR declares UNIT["metre",1] over US-survey-foot coordinates on
     part of the corpus, and a cloud taken at its word lands 5,800 km from site.
)";
  } else {
    t += fmt::format(
        "     THIS PACKAGE HAS NO packages/gis/crs.prj to pass, so this step is yours to do:\n"
        "     choose the projected system yourself, in {}, and never accept what Global\n"
        "     Mapper reports. The coordinates are in {}, whatever the LAS's WKT VLR\n"
        "     declares. This project is class {}.\n",
        facts.unit_word,
        facts.unit_word,
        facts.class_letter);
  }
  t += fmt::format(
      "2. Analysis > Create Elevation Grid: Color (RGB), spacing 0.02 m\n"
      "   ({} in this project's unit).\n"
      "3. Export > Raster: GeoTIFF, transparent background.\n"
      "\n"
      "The raster is top-Z binning (BIN_FROM_MAX_ELEV): each cell takes the colour of\n"
      "its highest point. The same, as a script: save these lines as las_route.gms at\n"
      "the package root and run it with File > Run Script:\n"
      "     GLOBAL_MAPPER_SCRIPT VERSION=1.00\n"
      "     IMPORT FILENAME=\"%SCRIPT_FOLDER%surface\\{}\" TYPE=LIDAR_LAS \\\n",
      res,
      facts.las_name);
  if (facts.crs_prj_written) {
    t += "     PROJ=\"%SCRIPT_FOLDER%packages\\gis\\crs.prj\" \\\n";
  } else {
    // A placeholder in angle brackets instead of a path: the script cannot import with it as it
    // stands, so the operator has to choose a system before running it.
    t += "     PROJ=\"<the .prj of the system YOU chose - step 1; there is none here>\" \\\n";
  }
  // {0} is used twice because SPATIAL_RES takes an x and a y spacing; on a metre project the line
  // reads SPATIAL_RES=0.02,0.02.
  t += fmt::format(
      "     LAYER_DESC=\"surface\"\n"
      "     GENERATE_ELEV_GRID GRID_TYPE=\"RGB\" GRID_ALG=\"BIN_FROM_MAX_ELEV\" \\\n"
      "     SPATIAL_RES={0},{0} NO_DATA_DIST_MULT=\"1\" \\\n"
      "     FILENAME=\"%SCRIPT_FOLDER%globalmapper_rgb.gmg\"\n"
      "     EXPORT_RASTER FILENAME=\"%SCRIPT_FOLDER%globalmapper_ortho.tif\" TYPE=GEOTIFF \\\n"
      "     BG_TRANSPARENT=\"YES\"\n",
      res);
  t += R"(Four of its parameters cannot be guessed: GRID_TYPE="RGB", NO_DATA_DIST_MULT="1",
BG_TRANSPARENT="YES", and FILENAME on GENERATE_ELEV_GRID.

Fidelity: only 4.07 percent of the cells are identical to a reference raster
binned from the same cloud, with a median channel difference of 7 of 255.
Not Pixels to Points: that rebuilds a cloud from the photos, which this package
already has from the scanner. The LAS route needs Global Mapper Pro with its
LiDAR module.
)";
  // Class C has no image_positions.csv, so the image route and the sentence on how the images were
  // tagged are both left out; the sentence would describe a route with nothing to load.
  if (facts.georef_class == GeorefClass::C) {
    t += R"(
THERE IS NO image_positions.csv IN THIS PACKAGE. Every .PosC position lies within
one arc-minute of (0, 0) (G1), so the file would place every photograph at null
island.
)";
  } else {
    t += "\nThe image route, for the record: packages/globalmapper/image_positions.csv loads\n"
         "exactly with IMPORT_ASCII ... COORD_ORDER=\"Y_FIRST\" SKIP_COLUMNS=\"1\" ...\n"
         "PROJ=\"EPSG:4326\", every row within 1.5 mm. Two things it gets wrong: one\n"
         "elevation for all the pictures, and the body attitude rather than the optical\n"
         "axis (23.9 deg apart, median).\n";
    t += image_route_policy(facts.images_mode) + "\n";
  }
  return t;
}

std::string threedsurvey_section(const ReadmeFacts& facts) {
  std::string t = fmt::format(
      "USE THE LAS ROUTE. Import surface/{} as a point cloud, then Orthophoto >\n"
      "Calculate New from it. The cloud is the surface; the photos colour it.\n\n",
      facts.las_name);
  // The narrower case has to come first. class_b_unasserted is true in both refusals, and testing
  // it alone would tell the owner of a real projected grid that the coordinates are a local
  // tangent grid.
  if (facts.class_b_unasserted && facts.context->georeference.grid_kind == GridKind::OutsideTable) {
    t += R"(THERE IS NO telemetry.csv IN THIS PACKAGE. Its X, Y and Z would be on a
projected grid that Kestry's table does not hold, which Kestry could not check
against the coordinates. The LAS route needs no telemetry file; for the image
route, packages/gis/ and footprints.kml carry the latitude, longitude and
altitudes.
)";
  } else if (facts.class_b_unasserted) {
    t += R"(THERE IS NO telemetry.csv IN THIS PACKAGE. Its X, Y and Z would be a local
tangent grid, and picking a coordinate system for them in 3Dsurvey would attach
one to coordinates that have none. Pass --crs EPSG:nnnn to assert one. The LAS
route needs no telemetry file.
)";
  } else {
    // The only branch that describes telemetry.csv, taken whenever class_b_unasserted is false.
    // ENU2NED swaps the first two axes and negates the third: a vector pointing east, (1,0,0),
    // becomes (0,1,0), and up, (0,0,1), becomes (0,0,-1). The matrices can stand in a format
    // string because they use square brackets; braces would have to be doubled.
    t += fmt::format(
        "The image route: packages/3dsurvey/telemetry.csv and telemetry_tab.txt hold the\n"
        "same table. X, Y and Z are in {0}, the .PosC digits unchanged; acc_h and acc_v\n"
        "are in that same unit ({1}). Yaw, pitch and roll are the body's:\n"
        "R_body = ENU2NED x R_cam_to_ENU x CAM2BODY^T, decomposed as\n"
        "Rz(yaw) Ry(pitch) Rx(roll), with ENU2NED = [[0,1,0],[1,0,0],[0,0,-1]] and\n"
        "CAM2BODY = [[0,1,0],[-1,0,0],[0,0,1]]; yaw from north clockwise, pitch\n"
        "nose-up, roll right wing down. These are body angles, not the lens's: about\n"
        "73 deg of roll lie between the body and the lens.\n",
        facts.unit_word,
        format_six_digits(two_cm_in_unit(facts)));
  }
  t += R"(
3Dsurvey is UNCONFIRMED: no run was made, the word fisheye is nowhere in its
188-page manual, and the telemetry table is documented while the file is not -
hence two files.
)";
  return t;
}

std::string gis_section(const ReadmeFacts& facts) {
  // Holds only the part after the "crs.wkt/.prj" label. The label with its surrounding blanks is
  // 16 characters wide, so continuation lines in the literals below start with 16 spaces to stay
  // in that column.
  std::string crs_line;
  // The first matching case wins: a CRS that can be written, then no geodetic position, then a
  // grid outside the table, and last the local tangent plane. The last wording denies that any
  // projected CRS fits, so the outside-table case must be caught before it.
  if (facts.crs_pair_rule) {
    crs_line =
        "the identified projection parameters, with the datum written under the\n"
        "                name \"Not specified (based on GRS 1980 ellipsoid)\" and no AUTHORITY\n"
        "                on the PROJCS: quoting an EPSG code would assert a datum no input\n"
        "                file names. The identified code and its residual are in the manifest.";
  } else if (facts.georef_class == GeorefClass::C) {
    crs_line = "NOT WRITTEN. This project has no geodetic position at all.";
  } else if (facts.context->georeference.grid_kind == GridKind::OutsideTable) {
    crs_line =
        "NOT WRITTEN. The Easting/Northing are on a projected grid that Kestry's\n"
        "                table does not hold, so Kestry names none. geodetic.csv and\n"
        "                cameras.kml carry the latitude, longitude and altitudes.";
  } else {
    crs_line =
        "NOT WRITTEN. A local tangent plane is not a CRS, and no projected CRS\n"
        "                fits this project's Easting/Northing. The manifest carries the\n"
        "                anchor instead.";
  }
  std::string t =
      R"(packages/gis/ is what a GIS, RealityScan, or any consumer this product has not run
gets. It holds:
  geodetic.csv  name,lat,lon,alt,omega,phi,kappa per image, altitude in metres
  cameras.kml   one Placemark per image, altitudeMode=absolute
)";
  // Appended outside the raw strings because the line always appears, whether crs_line describes
  // the pair or says why it is not written. The literals carry no final newline, so it is added
  // here.
  t += "  crs.wkt/.prj  " + crs_line + "\n";
  t += R"(and footprints.kml at the top level of the package.

KML declares WGS84 with EGM96 heights and has no field to say otherwise; the
disclosure of what the heights really are is in each KML's description and in
the manifest.

)";
  // Follows the note on what KML itself declares, so the operator reads first what the format
  // assumes about heights and then which column this package took them from.
  t += kml_altitude_words(facts);
  t += R"(
footprints.kml is approximate: the rim cone against a plane one nominal camera
height below, clipped at 12 m. Filled 2 cm cells: 96.4, 61.0 and 14.1 percent at
0-1.5, 3-5 and 8-12 m.
)";
  return t;
}

}  // namespace kestry::readme
