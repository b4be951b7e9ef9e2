/*
 * Builds the text of a package's README.txt from the run's context, its targets and its guard
 * verdicts, and writes it. readme_facts first draws the shared facts from the context, so that the
 * sections agree with one another; readme_text then joins the header, the file names, the cloud,
 * the guards, one numbered section per target and the closing part in that order, and slips a
 * warning under the title if a guard tripped. The facts keep a pointer to the context, which must
 * outlive them. The two ODM refusals stand apart from this path: they return the reason for
 * leaving out a file, or nothing when there is none.
 */
#include "emit/readme.h"

#include "base/number_text.h"
#include "base/one_line_text.h"
#include "base/utf8.h"
#include "emit/odm.h"
#include "emit/package_file.h"
#include "emit/readme_sections.h"
#include "emit/refusals.h"
#include "geo/core_types.h"
#include "georef/frame_values.h"
#include "georef/orthometric_way.h"
#include "georef/table_miss.h"
#include "mask/mask_section.h"
#include "surface/surface.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace kestry {

namespace {

// The figures the verification holds the package to; the closing section states them.
constexpr double VERIFY_HORIZONTAL_M = 1e-4;
// Lengths here are in metres and verifying() prints them in millimetres, so 1e-4 reads as 0.1 mm.
// These constants feed the text alone; changing one does not change what a check accepts.
constexpr double VERIFY_VERTICAL_M = 1e-4;
constexpr double VERIFY_ATTITUDE_DEG = 1e-9;

// Its length must stay that of the labels such as "Height       : ", or continuation lines no
// longer stand under the text of the first.
constexpr std::string_view INDENT = "               ";  // under the 15-character labels

std::string_view status_word(GuardStatus status) {
  switch (status) {
    case GuardStatus::Pass:
      return "PASS";
    case GuardStatus::Warn:
      return "WARN";
    case GuardStatus::Trip:
      return "TRIP";
  }
  // A value outside the three enumerators gets the gravest word and not an empty one.
  return "TRIP";
}

// `text` broken at blanks into lines of at most `width` characters, the first after `first`,
// the rest after `indent`; a word longer than a line stands alone on its line.
std::string wrap_words(std::string_view first,
                       std::string_view indent,
                       std::size_t width,
                       std::string_view text) {
  // `column` is the length of the line so far, label included, and `line_empty` tells whether a
  // word has been put on it since the label or indent. Both must be updated together, since the
  // break and the blank between words depend on them.
  std::string out(first);
  std::size_t column = first.size();
  bool line_empty = true;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    // The last word has no blank after it and runs to the end of the text; `at` then becomes one
    // past the size, which ends the loop.
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(at, end - at);
    at = end + 1;
    // Two blanks in a row give an empty word. Skipping it folds runs of blanks into one and drops
    // blanks at either end, so callers can join sentences without counting them.
    if (word.empty()) continue;
    // The 1 is the blank that would go before the word. At width 78 and column 70 a word of 7
    // still fits (70 + 1 + 7 = 78) and one of 8 goes to the next line. An empty line never breaks,
    // which keeps an overlong word from leaving a blank line before it.
    if (!line_empty && column + 1 + word.size() > width) {
      out += "\n";
      out += indent;
      column = indent.size();
      line_empty = true;
    }
    if (!line_empty) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    line_empty = false;
  }
  // The line break is added even for an empty text, so the caller can append the next line
  // straight away.
  return out + "\n";
}

// `text` after `first` (the label) in lines of at most 84 characters, the rest under the labels.
std::string wrapped(std::string_view first, std::string_view text) {
  // With a label of 15 characters, 69 are left for the text on a line.
  return wrap_words(first, INDENT, 84, text);
}

// The files that give a latitude, a longitude and an altitude, each altitude the geodetic
// writers' (frame_geodetic_position); on class C there are none.
std::vector<std::string> altitude_files(const readme::ReadmeFacts& facts) {
  const PrepOptions& options = facts.context->options;
  const auto asked = [&](Target target) {
    return std::find(options.targets.begin(), options.targets.end(), target) !=
           options.targets.end();
  };
  // The order here is the order of the printed sentence, as listed() joins the names as they come.
  // A writer that starts or stops giving an altitude needs its entry changed here, or the height
  // paragraph names the wrong files.
  std::vector<std::string> files = {"frames.csv (its alt column)", "footprints.kml"};
  if (asked(Target::Gis)) {
    files.emplace_back("packages/gis/geodetic.csv");
    files.emplace_back("packages/gis/cameras.kml");
  }
  // On class B without an EPSG code this file is not named, even when Pix4D was asked for.
  if (asked(Target::Pix4d) && !facts.class_b_unasserted) {
    files.emplace_back("packages/pix4d/geoloc_geodetic_C<n>.csv");
  }
  if (asked(Target::GlobalMapper)) files.emplace_back("packages/globalmapper/image_positions.csv");
  if (asked(Target::ContextCapture)) {
    files.emplace_back("packages/contextcapture/blocks.xml (its ExifData GPS Altitude)");
  }
  // Copy and in-place are the modes that tag photos; a linked photo carries no EXIF and so no
  // GPSAltitude.
  if (options.images == ImagesMode::Copy || options.images == ImagesMode::InPlace) {
    files.emplace_back("the GPSAltitude of every tagged photo");
  }
  return files;
}

// Joins the items as a sentence does: one gives "a", two give "a and b", three give "a, b and c".
// An empty list gives an empty string.
std::string listed(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
    out += items[i];
  }
  return out;
}

// Where H_Ell is the IMU point's height and the altitudes start from it, each is carried to the
// camera (frame_geodetic_position); none otherwise.
std::optional<CameraSeparation> carried_altitudes(const EmitContext& context) {
  // height_lines() and header() both ask this function, so the height paragraph and the "Geodetic
  // cols" lines cannot disagree on whether altitudes were carried to the camera.
  const Georeference& g = context.georeference;
  return separation_at_camera(
      context.project,
      g,
      resolve_geoid_separation(context.project, g.georef_class, context.options.alt_ellipsoidal));
}

// Which height each file holds, as the manifest's height section records it, and, where the
// altitudes are ellipsoidal, what gives orthometric ones for this export.
std::string height_lines(const readme::ReadmeFacts& facts) {
  // The result is either three short fixed lines, when all files carry the Height column, or one
  // long paragraph put together sentence by sentence and wrapped at the end. Sentences added later
  // begin with a blank, since nothing else separates them from the one before.
  const EmitContext& context = *facts.context;
  const Georeference& g = context.georeference;
  const std::string separation = fmt::format("{} {}",
                                             format_fixed(g.geoid_separation.value, 4),
                                             linear_unit_symbol(g.geoid_separation.unit));
  // The scatter is kept in metres and printed in millimetres: 0.0002 m reads as 0.2000.
  const std::string scatter = format_fixed(g.geoid_separation_sd_m * 1000.0, 4);
  const GeoidChoice choice =
      resolve_geoid_separation(context.project, g.georef_class, context.options.alt_ellipsoidal);
  // Every file then carries the Height column; so it does on class C, where no file gives an
  // altitude of its own.
  if (!choice.use_h_ell || g.georef_class == GeorefClass::C) {
    std::string t =
        "Height       : the PosC Height column, orthometric through a single scalar geoid\n";
    t += fmt::format("{}separation of {}, whose scatter over the whole\n", INDENT, separation);
    t += fmt::format("{}file is {} mm.\n", INDENT, scatter);
    return t;
  }
  std::string text;
  // From here on H_Ell is in use and the class is not C, which is what altitude_files() assumes
  // when it names files with a latitude and longitude.
  const std::string files = listed(altitude_files(facts));
  // Where H_Ell names the IMU point, the altitudes are the camera centres', carried from it.
  const std::string_view from =
      altitudes_carried_to_camera(g, choice.use_h_ell)
          ? "each camera centre's own, carried from the PosC H_Ell column (the IMU point's "
            "height, G8),"
          : "the PosC H_Ell column";
  if (choice.applied) {
    // `applied` has to come with a measurement, as it is dereferenced here. The separation is
    // taken off the ellipsoidal height: an H_Ell of 100.000 m with a separation of 30.000 m is
    // delivered as 70.000 m.
    const GeoidSeparation& m = *choice.measurement;
    text = fmt::format(
        "ORTHOMETRIC in the files that give latitude and longitude: {}. Their altitudes are {} "
        "in metres less the {} m geoid separation the raw capture's rtk.gga publishes (the "
        "median of its {} fixes at the photos' times), as the manifest's height section records: "
        "column_used H_Ell, datum ORTHOMETRIC, geoid_applied.",
        files,
        from,
        format_fixed(m.separation_m, 3),
        m.n_fixes);
  } else {
    text = fmt::format(
        "ELLIPSOIDAL in the files that give latitude and longitude: {}. Their altitudes are {} "
        "in metres with no geoid separation taken off, as the manifest's height section records: "
        "column_used H_Ell, datum ELLIPSOIDAL.",
        files,
        from);
  }
  // Kept in a variable because it is used twice: for the sentence on the lever arm here and for
  // the advice on orthometric altitudes at the end.
  const std::optional<CameraSeparation> carried = carried_altitudes(context);
  if (carried) {
    text += fmt::format(
        " On this export H_Ell, like the Latitude/Longitude beside it, is the IMU point's "
        "height, not the camera's (G8): each altitude is that height less the vertical part of "
        "the lever arm its camera's CameraNParam.txt publishes, turned by the camera's attitude, "
        "and so is the camera centre's own. Over these frames the IMU point lies {} to {} mm "
        "above the camera centre.",
        format_fixed(carried->rise_min_m * 1000.0, 1),
        format_fixed(carried->rise_max_m * 1000.0, 1));
  }
  text +=
      " The files that give Easting/Northing (frames.csv's X, Y and Z and the grid files of the "
      "sections below) carry the PosC Height column, ";
  // This test has to come before the class-B one. georeference_lines() presents a grid outside the
  // table as class B as well, so with the order turned round such a project would be told that its
  // heights start at a local frame's origin.
  if (g.grid_kind == GridKind::OutsideTable) {
    text += fmt::format(
        "as the export gives it: these Easting/Northing are on a projected grid that Kestry's "
        "table does not hold, so Kestry cannot say which height system CoPre wrote there. Height "
        "minus H_Ell is {} over the whole file, with a scatter of {} mm.",
        separation,
        scatter);
  } else if (g.georef_class == GeorefClass::B) {
    text +=
        "which on this class-B project is the height above the local frame's origin, not a "
        "sea-level height.";
  } else {
    // Neither outside the table nor class B, and class C has returned above, so the Height column
    // can be called orthometric here.
    text += fmt::format(
        "orthometric through a single scalar geoid separation of {} (Height minus H_Ell), whose "
        "scatter over the whole file is {} mm.",
        separation,
        scatter);
  }
  // Collects what decides the advice: the class, the grid, the options and the same `choice` and
  // `carried` the sentences above were written from. Working either out afresh with other inputs
  // could make the advice contradict the paragraph it ends.
  HeightDelivery delivery;
  delivery.georef_class = g.georef_class;
  delivery.grid_kind = g.grid_kind;
  delivery.alt_ellipsoidal = context.options.alt_ellipsoidal;
  delivery.raw_given = context.options.raw_dir.has_value();
  delivery.choice = choice;
  delivery.posc_separation = g.geoid_separation;
  delivery.posc_separation_sd_m = g.geoid_separation_sd_m;
  delivery.at_camera = carried;
  // No way to orthometric altitudes is a normal answer, and the paragraph then ends without the
  // sentence.
  if (auto way = orthometric_way(delivery)) text += " For orthometric altitudes: " + *way;
  return wrapped("Height       : ", text);
}

// What the Easting/Northing are and the figures behind it.
std::string georeference_lines(const readme::ReadmeFacts& facts) {
  // Gives one of three texts: a projected grid the table does not hold, no grid found, or an
  // identified grid with its residual, convergence and point scale. The first two return early,
  // because those last figures have a meaning only for a grid that was identified.
  const Georeference& g = facts.context->georeference;
  // Scale and rotation come from the anchor, so both conditions are needed. An outside-table
  // project without an anchor goes on to the general lines below.
  if (g.grid_kind == GridKind::OutsideTable && g.anchor) {
    return wrapped(
        "Georeference : ",
        fmt::format("class B - a projected grid that Kestry's table does not hold. The table "
                    "holds {}. The closest of its grids misses these Easting/Northing by {}, "
                    "while against a tangent plane they show a projection's own scale, {} "
                    "ppm, and rotation, {} deg (G13).",
                    GRID_TABLE_COVERAGE,
                    distance_words(g.residual_m),
                    format_signed_fixed(g.anchor->scale_ppm, 3),
                    format_fixed(g.anchor->rotation_from_identity_deg, 6)));
  }
  std::string t;
  t += "Georeference : class " + facts.class_letter +
       (g.crs ? " - " + g.crs->name
              : std::string(" - no projected CRS fits this project's Easting/Northing")) +
       "\n";
  // The phrase must not be empty, since its first letter is overwritten to open a sentence, and it
  // must begin with an n in either case for the word to stay the same.
  if (std::optional<std::string> miss = table_miss_words(g.crs.has_value(), g.residual_m)) {
    // The closest grid's miss is a distance to a wrong grid, not a residual of this one, and a
    // convergence and point scale belong to a grid there is none of.
    (*miss)[0] = 'N';
    // INDENT takes the place of a label here, so the text lines up under the "class" line already
    // written.
    return t + wrapped(INDENT,
                       *miss +
                           ", and without a grid there is no meridian convergence or point "
                           "scale to give.");
  }
  t += fmt::format("{}identification residual {} mm; meridian convergence\n",
                   INDENT,
                   format_fixed(g.residual_m * 1000.0, 4));
  t += fmt::format("{}{} deg; point scale {}. These figures are\n",
                   INDENT,
                   format_fixed(g.convergence_deg, 6),
                   format_fixed(g.point_scale, 9));
  // The numbered field {0} lets one argument indent both lines.
  t += fmt::format(
      "{0}rounded for reading; every number in the package itself carries full\n"
      "{0}precision.\n",
      INDENT);
  return t;
}

// Writes the top of the file down to the description of the package. The lines with fixed breaks
// are split by hand, while georeference_lines() and height_lines() wrap their longer texts
// themselves; both return text that ends in a line break, so they can simply be appended.
std::string header(const readme::ReadmeFacts& facts) {
  const EmitContext& context = *facts.context;
  const Project& project = context.project;
  const Georeference& g = context.georeference;
  std::string t;
  t += "Kestry " + context.run.tool_version + "\n";
  // The empty line after the underline is a marker: readme_text() looks for the first double line
  // break and puts the trip warning there. An empty line any earlier would move the warning into
  // the title.
  t += "============\n\n";
  // A name or folder may hold a line break; it must not end the header line.
  t += "Project      : " + one_line_text(project.project_name) + "\n";
  // The path is made absolute because a relative one would mean nothing to a reader who does not
  // know the folder the run was started from.
  t += "Export       : " + one_line_text(display_path(absolute_path(project.export_dir))) + "\n";
  t += "Run started  : " + context.run.started_at + "\n";
  t += "Invocation   : " + one_line_text(context.run.invocation) + "\n";
  t += "Input digest : " + context.run.input_digest + "\n";
  t += fmt::format(
      "Frames       : {} over {} cameras\n", project.frames.size(), project.cameras.size());
  t += "Linear unit  : " + facts.unit_word +
       " - read from the .PosC header, never from the LAS WKT.\n";
  // A US survey foot is 1200/3937 m, about 0.3048006 m. Against 0.3048 that is 2 parts in a
  // million, small for a length but 1.2 m on an Easting of 2,000,000 ft, which is why the text
  // names the exact fraction.
  t += fmt::format(
      "{0}Three of five corpus exports declare UNIT[\"metre\",1] over\n"
      "{0}US-survey-foot coordinates, and a consumer that believes the WKT is off\n",
      INDENT);
  // Only a US-foot project's numbers are converted; a metre project's are the export's own.
  t += facts.us_feet ? fmt::format(
                           "{0}by a factor of 3.2808. Every conversion in this package uses the "
                           "exact\n{0}rational 1200/3937, never 0.3048.\n",
                           INDENT)
                     : fmt::format(
                           "{0}by a factor of 3.2808. On this metre project nothing in this\n"
                           "{0}package is converted from another unit.\n",
                           INDENT);
  t += georeference_lines(facts);
  t += height_lines(facts);
  if (g.geodetic_columns_are_imu) {
    t +=
        "Geodetic cols: G8: the PosC Latitude/Longitude are the IMU point, not the camera. Every\n";
    // Latitude and longitude are derived from Easting/Northing in both branches. The altitude is
    // mentioned only where it was carried by the lever arm, so that the text does not claim a step
    // this run did not take.
    if (carried_altitudes(context)) {
      t += fmt::format(
          "{0}camera's latitude and longitude in this package were derived from its own\n"
          "{0}Easting/Northing, and its altitude carried from H_Ell by its lever arm;\n"
          "{0}using the columns directly is 70.1 mm out.\n",
          INDENT);
    } else {
      t += fmt::format(
          "{0}camera's geodetic position in this package was derived from its own\n"
          "{0}Easting/Northing; using the columns directly is 70.1 mm out.\n",
          INDENT);
    }
  } else {
    t += "Geodetic cols: G8: the PosC Latitude/Longitude track the camera, so they are written\n";
    t += fmt::format("{}through unchanged, with a transport error of exactly zero.\n", INDENT);
  }
  t += "\n" + readme::heading("WHAT THIS PACKAGE IS, AND WHAT IT IS NOT");
  // The two descriptions differ because a package made with no images holds metadata alone; the
  // other modes put images in it.
  if (context.options.images == ImagesMode::None) {
    // No photo was written: the photos stay in the export, where the carriers send the tools.
    t += R"(This package is the metadata that gives the exported images meaning: the
camera poses, the lens calibration, the masks, the LiDAR surface and one
sidecar bundle per requested target. It holds no images: this run was made
with --images none, and the photos stay in the export (the image policy below
says where each tool reads them). It is not an orthomosaic; the tools below
build one from it.
)";
  } else {
    t += R"(This package is the exported images, byte for byte, plus the metadata that
gives them meaning: the camera poses, the lens calibration, the masks, the
LiDAR surface and one sidecar bundle per requested target. It is not an
orthomosaic; the tools below build one from it.
)";
  }
  // The raw string starts with a line break, which makes the blank line before the paragraph. Its
  // lines are printed as they stand and do not pass through wrap_words(), so an edit has to keep
  // them short by hand.
  t += R"(
Every coordinate is reproduced in every file to a tenth of a millimetre, and on
this class of project exactly: the same decimal strings. That is a transport
claim, and "kestry verify" checks it. It is not an accuracy claim. Accuracy is
the RTK solution's and the datum's, and no export file names the datum.
)";
  // The full stop is added here, so the reason must come without one. It is empty when rim masks
  // were asked for, and the paragraph is then left out.
  if (facts.no_rim_masks) t += "\nMASKS: " + *facts.no_rim_masks + ".\n";
  return t;
}

// The texts start with the mode's name and end without a full stop, because file_names() adds the
// indent before and the stop after. A new mode needs a case here, or the README shows an empty
// policy.
std::string_view image_policy(ImagesMode mode) {
  switch (mode) {
    case ImagesMode::InPlace:
      return "in-place: the export's own JPEGs now carry EXIF and XMP, inserted ahead of the "
             "leading APPn run (+2 kB per image), with everything from the first non-APPn "
             "marker byte for byte as recorded. The pixels were verified before each "
             "replacement, and the manifest publishes each image's pixel-stream SHA-256 taken "
             "before this run. images/ holds hard links to those files under the "
             "C<n>_<epoch>.jpg names. The photos' own EXIF and XMP (the camera's make, model "
             "and time) were replaced by these tags, so only a copy of the export kept from "
             "before this run gives the photos back as they were: exiftool -all= strips the "
             "tags with the camera's own fields and the JFIF header, and restores nothing. There "
             "is no strip mode";
    case ImagesMode::Copy:
      return "copy: tagged copies. The package holds its own bytes, with the two APP1 segments "
             "inserted and the entropy-coded scan untouched; the export was never opened for "
             "writing";
    case ImagesMode::Link:
      return "link: untagged hard links where the file system allows them, plain copies "
             "elsewhere. CoPre writes no EXIF, so the georeference lives only in the sidecars "
             "and frames.csv";
    case ImagesMode::None:
      // A folder of the user's own: images/ in the package would hold photos its run did not
      // write, which the re-check fails.
      return "none: no images were written. The photos stay in the export's Camera1/ and "
             "Camera2/ folders under their own names, <epoch>.jpg, and the Metashape script, "
             "blocks.xml and sfm_data.json read them there. The other sidecars name them "
             "C<n>_<epoch>.jpg: for a tool that reads those names, link or copy the photos "
             "under them into a folder of your own outside this package (photos put in an "
             "images/ folder of this package are not this run's, and kestry verify fails them)";
  }
  return "";
}

// Explains the photo names, the digest lists, the image policy and the time scale. The first two
// depend on whether images were written, since without an images/ folder the names and lists
// described would not exist.
std::string file_names(const EmitContext& context) {
  std::string t = "\n" + readme::heading("FILE NAMES, AND THE COLLISION THEY PREVENT");
  if (context.options.images == ImagesMode::None) {
    // No images/: the photos keep the device's names in the export, and the prefixed name is
    // the sidecars' alone.
    t += R"(This run wrote no images: each photo stays in the export under the name the
device gave it, Camera1/<epoch>.jpg or Camera2/<epoch>.jpg. The sidecars name
it C<n>_<epoch>.jpg, except blocks.xml and sfm_data.json, which name the photo
in the export by its own path. The C<n>_ prefix exists because one basename
occurs in both camera folders of a 1,413-frame 3.33 Hz sample, and on 1 Hz
data the two cameras' names differ by only 17-20 microseconds, so a
millisecond truncation merges them.

)";
  } else {
    // An example of the merge: 1780000000.123456 and 1780000000.123474 are 18 microseconds apart,
    // and cut to milliseconds both become 1780000000.123, so one photo would take the other's
    // place.
    t += R"(Every image is images/C<n>_<epoch>.jpg. The C<n>_ prefix exists because one
basename occurs in both camera folders of a 1,413-frame 3.33 Hz sample, and on
1 Hz data the two cameras' names differ by only 17-20 microseconds, so a
millisecond truncation merges them. Every sidecar uses the prefixed name.

)";
  }
  if (context.options.images == ImagesMode::None) {
    // Without images/ there are no digest lists to check; what the run read is in the manifest.
    t += R"(This run wrote no images/ folder, so there is no images/SHA256SUMS.txt. The
manifest's export_photos records the SHA-256 of every photo the run read in
the export, and "kestry verify" checks the export's photos against it.
)";
  } else {
    // The second list leaves out the leading APPn run, where the tags are inserted. Tagging
    // therefore changes a photo's digest in the first list but not in the second, which ties the
    // delivered image to its source.
    t +=
        R"(  images/SHA256SUMS.txt                every image as delivered; check it with sha256sum -c
  images/SHA256SUMS.appn-stripped.txt  the digest with the leading APPn run removed: identical for the emitted image and CoPre's source, asserted per image before writing
)";
  }
  t += R"(
Image policy this run:
)";
  t += "  " + std::string(image_policy(context.options.images)) + ".\n";
  // The two magnitudes differ by the 315,964,800 s between the start of the POSIX scale and that
  // of GPS time: 1.78e9 less 0.316e9 is about 1.46e9. The size of a value therefore shows which
  // scale it is on.
  t += R"(
GPSTime is a POSIX-scale epoch (1.78e9 in 2026, against about 1.46e9 for GPS
seconds since 1980). Leap seconds are not applied: if CoPre counts GPS time,
every civil time in this package is 18 s early. Nothing geometric depends on it.
)";
  return t;
}

// Returns a pointer into the caller's span, valid as long as the verdicts are, or nullptr when
// none tripped. If several tripped, the first in the order given is the one the warning and the
// guards section name.
const GuardVerdict* first_trip(std::span<const GuardVerdict> verdicts) {
  for (const GuardVerdict& v : verdicts) {
    if (v.status == GuardStatus::Trip) return &v;
  }
  return nullptr;
}

// Above everything else, so that whoever is handed the folder reads it first: G1 and G7 trip
// after the package is written, and such a package is on disk but is not to be used.
std::string trip_banner(std::span<const GuardVerdict> verdicts) {
  const GuardVerdict* trip = first_trip(verdicts);
  // An empty string lets readme_text() insert the result without asking whether there was a trip.
  if (trip == nullptr) return {};
  return fmt::format(
      "GUARD TRIPPED: {} tripped, and this package was written all the same.\n"
      "DO NOT USE THIS PACKAGE. {}\n"
      "kestry-report.html gives the guard's figures; GUARDS below lists every guard.\n\n",
      format_guard(trip->id),
      guard_what_to_do(trip->id));
}

// The opening sentence depends on first_trip(), the same search the warning at the top uses, so
// the two places name the same guard. The list below it holds all verdicts, passed ones included.
std::string guards(std::span<const GuardVerdict> verdicts) {
  std::string t = "\nGUARDS\n------\n";
  if (const GuardVerdict* trip = first_trip(verdicts)) {
    t += fmt::format(
        "Every guard has a numeric threshold and a named corpus dataset that trips it.\n"
        "{} TRIPPED, and the package was written all the same: the files are here,\n"
        "but this package is NOT TO BE USED.\n",
        format_guard(trip->id));
  } else {
    t += "Every guard has a numeric threshold and a named corpus dataset that trips it. A TRIP\n"
         "stops the write, so this package existing means none tripped.\n";
  }
  for (const GuardVerdict& v : verdicts) {
    // Value and threshold share the verdict's one unit label, so both must be given in that unit.
    t += fmt::format("  {}  {}  {} {} (threshold {} {}) - {}\n",
                     status_word(v.status),
                     format_guard(v.id),
                     format_float_text(v.value),
                     v.unit_label,
                     format_float_text(v.threshold),
                     v.unit_label,
                     v.message);
  }
  // readme_text() has by then replaced an empty list with the project's own guards, so this line
  // appears when that list is empty too.
  if (verdicts.empty()) t += "  (no guard verdicts were recorded for this run)\n";
  return t;
}

// A title and a body belong together: a new Target needs a case here and in target_body(). Without
// one the function falls through to the empty string, and the README prints a number with no title
// or no text.
std::string_view target_title(Target target) {
  switch (target) {
    case Target::Metashape:
      return "Agisoft Metashape Professional 2.1.2 - DOCUMENTED and MEASURED";
    case Target::ContextCapture:
      return "Bentley ContextCapture, BlocksExchange 2.1 - DOCUMENTED schema, ingest UNCONFIRMED";
    case Target::Pix4d:
      return "Pix4Dmapper - DOCUMENTED mechanics, INFERRED camera refit";
    case Target::OpenMvg:
      return "OpenMVG - MEASURED through its own CLI; the OpenMVS half converts to pinhole";
    case Target::Odm:
      return "OpenDroneMap 3.6.2 - MEASURED end to end; the camera model needs the EXIF";
    case Target::GlobalMapper:
      return "Global Mapper Pro 25.1 - the LAS route, MEASURED; never the image route";
    case Target::ThreeDSurvey:
      return "3Dsurvey 4.0.2 - use the LAS route";
    case Target::Gis:
      return "GIS, RealityScan and any unknown consumer - the generic bundle";
  }
  return "";
}

// Passes the facts on to the section written for the target. No section is given the context
// separately; it is reached through the facts, which keeps names and conditions the same from one
// section to the next.
std::string target_body(Target target, const readme::ReadmeFacts& facts) {
  switch (target) {
    case Target::Metashape:
      return readme::metashape_section(facts);
    case Target::ContextCapture:
      return readme::contextcapture_section(facts);
    case Target::Pix4d:
      return readme::pix4d_section(facts);
    case Target::OpenMvg:
      return readme::openmvg_section(facts);
    case Target::Odm:
      return readme::odm_section(facts);
    case Target::GlobalMapper:
      return readme::globalmapper_section(facts);
    case Target::ThreeDSurvey:
      return readme::threedsurvey_section(facts);
    case Target::Gis:
      return readme::gis_section(facts);
  }
  return "";
}

// What surface/'s cloud is to the export's: one file under two names, or one of the package's
// own. Nothing when the run wrote no surface.
std::string lidar_surface(const readme::ReadmeFacts& facts) {
  const EmitContext& context = *facts.context;
  // Both are needed: the surface tells how the cloud was delivered, and the project's path gives
  // the name it has in the export. With either absent the section is dropped, heading included.
  if (context.surface == nullptr || context.project.cloud.empty()) return {};
  const std::string cloud = fmt::format("surface/{}", facts.las_name);
  // The source is shown relative to the export, as Scanner1 and the file name, and put on one line
  // because a file name may hold a line break.
  const std::string source = one_line_text(
      display_path(std::filesystem::path("Scanner1") / context.project.cloud.filename()));
  std::string text;
  // Whether the cloud was linked is asked before the image mode, because a link shares its bytes
  // with the export whatever mode was chosen, and the reader has to be warned of that.
  if (context.surface->cloud_linked) {
    text = fmt::format(
        "{} is the export's own cloud, {}, under a second name: a hard link, one file, not a "
        "copy. Whatever writes into either writes into both: an export copied over this one by a "
        "tool that writes into the files already there (cp -r of a later scan of the project, "
        "whose cloud has the same name), or a tool that saves the cloud where it opened it, "
        "changes this package's cloud too, and kestry verify then fails it. A package made with "
        "--images copy holds a cloud of its own.",
        cloud,
        source);
  } else if (context.options.images == ImagesMode::Copy) {
    text = fmt::format(
        "{} is this package's own copy of the export's cloud, {}: a copy-on-write clone where "
        "the file system makes one (it shares the disk blocks until either file is written), "
        "else a plain copy. Nothing written into the export afterwards changes it, and nothing "
        "written into it changes the export.",
        cloud,
        source);
  } else {
    // What is left is a cloud that was copied although the mode was not copy, which the text puts
    // down to the two folders lying on different volumes.
    text = fmt::format(
        "{} is a copy of the export's cloud, {}: the package and the export are not on the same "
        "volume, so it could not be linked. Nothing written into the export afterwards changes "
        "it.",
        cloud,
        source);
  }
  return "\n" + readme::heading("THE LIDAR SURFACE") + readme::paragraph(text);
}

std::string verifying() {
  std::string t = "\n" + readme::heading("VERIFYING THIS PACKAGE");
  t += "  kestry verify <this directory>\n\n";
  // The factor of 1000 turns the metre constants into the millimetres named in the text; the
  // attitude limit is already in degrees and is printed as it is.
  t += fmt::format(
      "Verification re-reads every file of this package through a parser that is not\n"
      "the one that wrote it, compares each number against the manifest, and prints\n"
      "every residual. The thresholds are {} mm horizontal, {} mm vertical and\n"
      "{} deg attitude. On a class A project the right answer is zero differing\n"
      "fields.\n",
      format_shortest(VERIFY_HORIZONTAL_M * 1000.0),
      format_shortest(VERIFY_VERTICAL_M * 1000.0),
      format_sci(VERIFY_ATTITUDE_DEG, 0));
  t += R"(
kestry-report.html ends with three lines. The third says that no accuracy
statement is printed without check points, and that no corpus capture has any.
)";
  return t;
}

}  // namespace

namespace readme {

// The underline has one dash per byte of the title, so it matches the title's width for plain
// ASCII: "GUARDS" would get six.
std::string heading(std::string_view title) {
  return std::string(title) + "\n" + std::string(title.size(), '-') + "\n";
}

// With no label and no indent all lines start at the margin, at most 78 wide unless a single word
// is longer.
std::string paragraph(std::string_view text) { return wrap_words("", "", 78, text); }

// Works out once what several sections need to know, so that a condition such as "class B without
// an EPSG code" is not written again in each of them. The context is stored by address and not
// copied, so a temporary must not be passed in if the facts are to be kept.
ReadmeFacts readme_facts(const EmitContext& context) {
  ReadmeFacts facts;
  facts.context = &context;
  const Georeference& g = context.georeference;
  facts.unit_word = std::string(format_length_unit(context.project.unit));
  facts.us_feet = context.project.unit == LinearUnit::UsSurveyFoot;
  facts.georef_class = g.georef_class;
  facts.class_letter = std::string(format_georef_class(g.georef_class));
  // Class B has a local frame unless the user names an EPSG code. Any other kind of CRS choice
  // leaves this flag true, and the altitude list and the rule below then leave out what depends on
  // a known grid.
  facts.class_b_unasserted =
      g.georef_class == GeorefClass::B && context.options.crs.kind != CrsChoice::Kind::Epsg;
  // The rule of packages/gis/crs.wkt and crs.prj: not class C, not class B without an EPSG
  // code, and a crs to write.
  facts.crs_pair_rule =
      g.georef_class != GeorefClass::C && !facts.class_b_unasserted && g.crs.has_value();
  bool gis = false;
  for (Target t : context.options.targets) gis = gis || t == Target::Gis;
  // The rule alone is not enough: the file counts as written only if the GIS target was also asked
  // for.
  facts.crs_prj_written = gis && facts.crs_pair_rule;
  // A name made from the project stands in when the run wrote no surface. With a surface the name
  // of the cloud actually delivered replaces it, so the README does not point to a file by a
  // guessed name.
  facts.las_name = one_line_text(context.project.project_name + "_Scanner1.las");
  if (context.surface != nullptr) {
    facts.las_name = one_line_text(display_path(context.surface->cloud_file_name));
  }
  facts.images_mode = std::string(images_mode_name(context.options.images));
  if (context.options.masks == MasksMode::None) {
    facts.no_rim_masks =
        "this package holds no mask file, since the run was asked for none (--masks none); "
        "kestry prep --masks rim (the default) writes a rim mask for every camera, "
        "masks/C<n>_rim.png and masks/C<n>_rim88.png";
  } else if (context.options.masks == MasksMode::Static) {
    // The more exact reason comes first: static_masks_not_written() may explain why shell masks
    // are absent. If it has nothing to say, or the run has no mask data, the general text follows.
    if (context.masks != nullptr) facts.no_rim_masks = static_masks_not_written(*context.masks);
    if (!facts.no_rim_masks) {
      facts.no_rim_masks =
          "--masks static wrote the device-shell masks masks/C<n>_shell.png and no rim mask; "
          "kestry prep --masks rim (the default) writes a rim mask for every camera, "
          "masks/C<n>_rim.png and masks/C<n>_rim88.png";
    }
  }
  return facts;
}

}  // namespace readme

// An empty result means there is no objection to writing the file. Link and none are refused
// because neither puts EXIF into the photos, and the file's entries are found by the EXIF make and
// model.
std::optional<std::string> readme_odm_cameras_refusal(ImagesMode mode) {
  if (mode != ImagesMode::Link && mode != ImagesMode::None) return std::nullopt;
  return fmt::format(
      "{}: this run was built --images {}, and that policy writes no EXIF - CoPre's own JPEGs "
      "carry none (MEASURED on the class-A corpus export: zero APP1 segments over all 212 of its "
      "images). This file is keyed on the EXIF Make and Model, so OpenSfM would compute an id no "
      "key here matches, ignore the whole file without logging anything, and reconstruct on its "
      "own default lens: MEASURED 42.70 cm CE90 and a DSM 1.86 m high, against 2.13 cm and "
      "2.3 cm for the same images under a tagging policy. Rebuild with --images copy (the "
      "default: tagged copies, the export untouched) or --images in-place (which tags the "
      "export's own JPEGs) to get this file.",
      "odm/cameras.json",
      images_mode_name(mode));
}

// Tries the reasons in turn and returns the first that holds: class B without an EPSG code, no
// projected CRS, then the image mode. An empty result means none of them applies.
std::optional<std::string> readme_odm_geo_refusal(const EmitContext& context) {
  const Georeference& g = context.georeference;
  if (g.georef_class == GeorefClass::B && context.options.crs.kind != CrsChoice::Kind::Epsg) {
    return class_b_refusal("odm/geo.txt", g);
  }
  // The order of the two tests matters: the projection may be looked at only when there is a crs.
  if (!g.crs || std::holds_alternative<LocalFrame>(g.crs->projection)) {
    return fmt::format(
        "odm/geo.txt: this project is class {} and has no identified projected CRS - its "
        "Easting/Northing are a local frame, and a local frame has no proj4 string (R6, G1). No "
        "geo.txt is written: ODM would attach the coordinate system named on the first line to "
        "coordinates that have none. Run ODM without --geo; it reconstructs in its own arbitrary "
        "frame, and packages/openmvg/sfm_data.json carries the poses for a consumer that wants "
        "them.",
        format_georef_class(g.georef_class));
  }
  return odm_geo_images_refusal(context.options.images);
}

std::string readme_text(const EmitContext& context,
                        std::span<const Target> targets,
                        std::span<const GuardVerdict> verdicts) {
  const readme::ReadmeFacts facts = readme::readme_facts(context);
  // A caller with no verdicts of its own gets the project's. This must happen before the warning
  // and the guards section are built, so that both speak of the same list.
  if (verdicts.empty()) verdicts = context.project.guards;
  std::string text = header(facts);
  // After the title and its underline.
  const std::size_t title_end = text.find("\n\n");
  // The 2 steps over both line breaks, so the warning starts on a line of its own below the title.
  // If there were no empty line it would go at the end of the header and not be lost.
  text.insert(title_end == std::string::npos ? text.size() : title_end + 2, trip_banner(verdicts));
  text += file_names(context);
  text += lidar_surface(facts);
  text += guards(verdicts);
  // Sections are numbered from 1 in the order of `targets`, which is the caller's; a target given
  // twice would get two numbers. The underline is 48 dashes whatever the title's length.
  std::size_t number = 0;
  for (Target target : targets) {
    text += fmt::format("\n\n{}. {}\n{}\n", ++number, target_title(target), std::string(48, '-'));
    text += target_body(target, facts);
  }
  text += verifying();
  return text;
}

// Returns the path or the error of the write. The guards are checked first on the project alone,
// and a failure there means no README is written. A trip found just in `verdicts` does not stop
// the file; it puts the warning into it.
Result<std::filesystem::path> write_readme(const EmitContext& context,
                                           std::span<const Target> targets,
                                           const std::filesystem::path& package_root,
                                           std::span<const GuardVerdict> verdicts) {
  if (auto ok = check_guards(context.project); !ok) return std::unexpected(std::move(ok.error()));
  return write_package_file(package_root / "README.txt", readme_text(context, targets, verdicts));
}

}  // namespace kestry
