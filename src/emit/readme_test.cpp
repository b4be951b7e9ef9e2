/*
 * Renders the README from in-memory project fixtures and checks the wording against literal
 * phrases, against whole golden files and, for one set of shell lines, by running them. A test
 * takes a class A, B or C fixture, changes its project, georeference, masks, surface or options,
 * and passes it to `readme_of`; a change has to be made before that call to show in the text.
 * `write_readme` is called only where the file on disk, or the refusal to write it, is the
 * subject. Fixtures are local to each test, so the tests share no state in memory; the goldens in
 * the source tree are the one thing a test here may rewrite.
 */
#include "emit/readme.h"

#include "base/test_support.h"
#include "emit/runbook_test_project.h"
#include "mask/masks.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// The order matters: sections are numbered in request order, so the "every target" titles below
// follow this list from 1 (Metashape) to 8 (Gis). Moving an entry changes those titles and the
// class A and B goldens.
const std::vector<Target> ALL = {Target::Metashape,
                                 Target::ContextCapture,
                                 Target::Pix4d,
                                 Target::OpenMvg,
                                 Target::Odm,
                                 Target::GlobalMapper,
                                 Target::ThreeDSurvey,
                                 Target::Gis};

// The targets come from the fixture's own options, so a test sets `options.targets` and nothing
// else. The context is taken afresh on each call, which lets a test change a fixture and render it
// again.
std::string readme_of(const testing::RunbookFixture& f) {
  return readme_text(f.context(), f.options.targets);
}

// The match is exact, including case, blanks and line feeds. A part with "\n" inside therefore
// pins where the paragraph breaks, and a reworded sentence can fail a test merely because its
// wrapping moved.
bool has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// The numbered section lines ("N. title" over 48 dashes), in order.
std::vector<std::string> section_titles(const std::string& text) {
  // Depends on numbered sections having a rule of a fixed 48 dashes, whatever the title's length,
  // while the fixed sections have an underline as long as their heading, such as the 6 dashes
  // under GUARDS.
  std::vector<std::string> titles;
  // The line feeds on both sides make the match exact: a run of 47 or 49 dashes is not taken for a
  // section rule.
  const std::string rule = "\n" + std::string(48, '-') + "\n";
  for (std::size_t at = text.find(rule); at != std::string::npos; at = text.find(rule, at + 1)) {
    // `at` is the line feed that ends the title, so the search goes back from the character before
    // it. In "\n1. GIS\n---..." the rule is found at 7, the earlier line feed at 0, and the title
    // is the 6 characters from 1. If no earlier line feed exists, npos + 1 wraps to 0 and the
    // title starts at the beginning of the text.
    const std::size_t start = text.rfind('\n', at - 1) + 1;
    titles.push_back(text.substr(start, at - start));
  }
  return titles;
}

// Takes the fixture by value and returns the changed copy, so the caller's own fixture keeps its
// masks. The mode is set twice, in the mask result and in the requested options, and the two have
// to agree for the fixture to describe one run.
testing::RunbookFixture with_ground_masks(testing::RunbookFixture f) {
  Masks masks;
  masks.mode = MasksMode::Ground;
  masks.ground_margin_deg = 15.0;
  // The README gives one figure for the whole set: 0.4 and 0.45 average to 0.425, the "42.5
  // percent of the frame" expected in the "ground masks" case.
  masks.ground = {{.key = "C1_1712345678.100", .kept_area_fraction = 0.4},
                  {.key = "C1_1712345678.101", .kept_area_fraction = 0.45}};
  f.masks = masks;
  f.options.masks = MasksMode::Ground;
  return f;
}

// "gis then metashape" asks for the two in the reverse of their order in `ALL`, so a README that
// sorted its targets would fail. With no target the numbered list is empty, but the fixed sections
// must still be there in their order.
TEST(Readme, OneSectionPerTargetInRequestOrder) {
  struct Case {
    std::string name;
    std::vector<Target> targets;
    std::vector<std::string> titles;
  };
  const std::vector<Case> cases = {
      {"no target", {}, {}},
      {"gis then metashape",
       {Target::Gis, Target::Metashape},
       {"1. GIS, RealityScan and any unknown consumer - the generic bundle",
        "2. Agisoft Metashape Professional 2.1.2 - DOCUMENTED and MEASURED"}},
      {"every target",
       ALL,
       {"1. Agisoft Metashape Professional 2.1.2 - DOCUMENTED and MEASURED",
        "2. Bentley ContextCapture, BlocksExchange 2.1 - DOCUMENTED schema, ingest UNCONFIRMED",
        "3. Pix4Dmapper - DOCUMENTED mechanics, INFERRED camera refit",
        "4. OpenMVG - MEASURED through its own CLI; the OpenMVS half converts to pinhole",
        "5. OpenDroneMap 3.6.2 - MEASURED end to end; the camera model needs the EXIF",
        "6. Global Mapper Pro 25.1 - the LAS route, MEASURED; never the image route",
        "7. 3Dsurvey 4.0.2 - use the LAS route",
        "8. GIS, RealityScan and any unknown consumer - the generic bundle"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = testing::class_a_fixture();
    f.options.targets = c.targets;
    const std::string text = readme_of(f);
    // Comparing whole vectors checks the count, the order and the numbering at once; a section
    // that was not asked for fails as surely as one that is absent.
    EXPECT_EQ(section_titles(text), c.titles);
    // The fixed sections frame the targets: header, file names and guards before, the
    // verification after.
    const std::size_t names = text.find("\nFILE NAMES, AND THE COLLISION THEY PREVENT\n");
    const std::size_t guards = text.find("\nGUARDS\n------\n");
    const std::size_t verify = text.find("\nVERIFYING THIS PACKAGE\n----------------------\n");
    // `find` gives npos, the largest value, for a heading that is absent, so a comparison with
    // that heading on its left side fails. The header, the file names and the guards each stand on
    // the left once.
    EXPECT_LT(text.find("WHAT THIS PACKAGE IS, AND WHAT IT IS NOT\n----"), names);
    EXPECT_LT(names, guards);
    EXPECT_LT(guards, verify);
    // Without targets there is no section 1 to look for. Otherwise the first numbered section, set
    // off by two blank lines, has to come before the verification.
    if (!c.titles.empty()) {
      EXPECT_LT(text.find("\n\n\n1. "), verify);
    }
  }
}

// Each row is one kind of run, with phrases its README must hold and phrases it must not. The
// second list matters as much as the first: most wording has a counterpart for the opposite
// setting, and it catches a README that prints both.
TEST(Readme, WordingFollowsTheRunAndTheProject) {
  struct Case {
    std::string name;
    // Held by value, so a row keeps the state its fixture had when the table was built, and one
    // fixture can serve several rows, as `b` does.
    testing::RunbookFixture fixture;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // With no camera to take the image size from, the text gives 3000 x 3000, not the 3000 x 2000 of
  // the unchanged fixture, and it counts 0 cameras instead of failing.
  auto no_camera = testing::class_a_fixture();
  no_camera.project.cameras.clear();
  // Linked images get no EXIF written, and the ODM camera model relies on it. The section must
  // therefore drop both the cameras.json file and the options that would use it, while geo.txt
  // stays.
  auto link = testing::class_a_fixture();
  link.options.images = ImagesMode::Link;
  link.options.targets = {Target::Odm};
  // These four targets have steps that name photo files, so each has to point at the export's
  // camera folders once the package holds no images/. ODM also loses its geo.txt and the --geo
  // line that would pass it.
  auto none = testing::class_a_fixture();
  none.options.images = ImagesMode::None;
  none.options.targets = {Target::Metashape, Target::Pix4d, Target::OpenMvg, Target::Odm};
  auto ground = with_ground_masks(testing::class_a_fixture());
  // Class B with a code given differs from plain class B in one direction only: telemetry.csv
  // appears for 3Dsurvey, while geo.txt and crs.prj stay absent because the code does not amount
  // to an identified CRS.
  auto b_epsg = testing::class_b_fixture();
  b_epsg.options.crs = CrsChoice::code(2227);
  b_epsg.options.targets = ALL;
  auto b = testing::class_b_fixture();
  b.options.targets = ALL;
  auto outside = testing::class_b_fixture();
  outside.options.targets = {Target::Metashape, Target::ContextCapture};
  // Class B covers two situations: a local frame with no projection at all, and a real projected
  // grid that the table does not hold. Only the second may tell the reader to set the grid; the
  // row "class B on a local frame" checks that the first does not.
  outside.georeference.grid_kind = GridKind::OutsideTable;
  // Copied after `grid_kind` is set, so the two fixtures differ in the unit alone. Moving this
  // line up would make the feet case test an ordinary class B project.
  auto outside_feet = outside;
  outside_feet.project.unit = LinearUnit::UsSurveyFoot;
  // The CRS of a class A project is identified, but crs.prj is written only when gis is among the
  // targets. Without it the Global Mapper command must show a placeholder for PROJ instead of a
  // path to a file that is not in the package.
  auto a_without_gis = testing::class_a_fixture();
  a_without_gis.options.targets = {Target::GlobalMapper, Target::OpenMvg};
  auto a_with_gis = testing::class_a_fixture();
  a_with_gis.options.targets = {Target::GlobalMapper, Target::OpenMvg, Target::Gis};
  auto surface = testing::class_a_fixture();
  surface.options.targets = {Target::GlobalMapper, Target::ThreeDSurvey};
  // `emplace` has to come before the access through the arrow on the next line. The name set there
  // has blanks and parentheses, so the case also shows that the import command quotes the path and
  // uses the surface's own file name.
  surface.surface.emplace();
  surface.surface->cloud_file_name = "Site 4 (rescan)_Scanner1.las";
  // Static masks whose shell statistic found sky on both cameras: no mask file at all.
  auto sky = testing::class_a_fixture();
  sky.options.targets = {Target::Metashape, Target::OpenMvg};
  sky.options.masks = MasksMode::Static;
  // Gives the fixture a fresh `Masks` value, which must exist before its mode and cameras are set
  // below.
  sky.masks.emplace();
  sky.masks->mode = MasksMode::Static;
  for (const CameraId id : {CameraId::Camera1, CameraId::Camera2}) {
    CameraMask cm;
    cm.camera = id;
    // A rejection in place of a mask: a fraction of 0.25 over 40 frames is printed as "25.0
    // percent of the disc from 40 frames", over the 5 percent cap. Both cameras get it, since a
    // mask on either one would make "This package holds no mask file" untrue.
    cm.statistic = ShellRejected{0.25, 40};
    sky.masks->cameras.push_back(std::move(cm));
  }
  auto no_masks = testing::class_a_fixture();
  no_masks.options.targets = {Target::Metashape, Target::OpenMvg};
  no_masks.options.masks = MasksMode::None;
  // Both kinds of line break are used, "\n" in the project name and "\r" in the export path. The
  // README must quote such a value and print the break as an escape, so that each header field
  // stays on one line; the row's second list rejects the raw characters.
  auto line_breaks = testing::class_a_fixture();
  line_breaks.options.targets = {Target::GlobalMapper, Target::ThreeDSurvey};
  line_breaks.project.project_name = "Site\n4";
  line_breaks.project.export_dir = "/data/exports/Site\r4";
  line_breaks.run.invocation = "kestry prep '/data/exports/Site\r4' --out '/data/packages/a\nb'";
  const std::string four_blanks = "    ";
  // Several rows are meant to be read in pairs. "class A without gis" forbids
  // "packages/gis/crs.prj does", which "class A with gis" requires within a longer phrase, and the
  // rows for rim and ground masks are opposed in the same way. When a sentence is reworded, change
  // it in both lists, since an outdated phrase in the second list passes without checking
  // anything.
  const std::vector<Case> cases = {
      {"no camera", no_camera, {"two Fisheye sensors, 3000 x 3000.\n", "over 0 cameras\n"}, {}},
      {"two cameras 3000 x 2000",
       testing::class_a_fixture(),
       {"sensors, 3000 x 2000.\n",
        "This package is the exported images, byte for byte, plus the metadata",
        "\n  images/SHA256SUMS.txt                every image as delivered; check it with "
        "sha256sum -c\n  images/SHA256SUMS.appn-stripped.txt  the digest with the leading APPn "
        "run removed"},
       {"It holds no images", "no images/SHA256SUMS.txt"}},
      {"no guard verdict",
       testing::class_a_fixture(),
       {"  (no guard verdicts were recorded for this run)\n"},
       {}},
      {"--images link",
       link,
       {"THERE IS NO cameras.json IN THIS PACKAGE, and the command above has no --cameras\n",
        "odm/cameras.json: this run was built --images link, and that policy writes no EXIF",
        "     cp packages/odm/geo.txt <work>/\n",
        "       --geo /datasets/code/geo.txt \\\n"},
       {"--cameras /datasets", "--use-fixed-camera-params", "3. Check that the override"}},
      {"--images none",
       none,
       {"THERE IS NO geo.txt IN THIS PACKAGE, and the command above has no --geo line.\n"
        "odm/geo.txt: this run was built --images none, so no images/ folder holds",
        "     for f in <export>/Camera1/*.jpg; do ln \"$f\" <work>/images/C1_\"${f##*/}\"; done\n"
        "     for f in <export>/Camera2/*.jpg; do ln \"$f\" <work>/images/C2_\"${f##*/}\"; done\n",
        "The runbook is still here, because the photos in the export and the surface\nare.",
        "root_path in the file is the export\n   folder's absolute path",
        // Where the photos are: the export's camera folders, under their own names.
        "  none: no images were written. The photos stay in the export's Camera1/ and Camera2/ "
        "folders under their own names, <epoch>.jpg, and the Metashape script, blocks.xml and "
        "sfm_data.json read them there. The other sidecars name them C<n>_<epoch>.jpg: for a "
        "tool that reads those names, link or copy the photos under them into a folder of your "
        "own outside this package (photos put in an images/ folder of this package are not "
        "this run's, and kestry verify fails them).\n",
        // The photos keep the device's names; only the sidecars prefix them.
        "This run wrote no images: each photo stays in the export under the name the\n"
        "device gave it, Camera1/<epoch>.jpg or Camera2/<epoch>.jpg. The sidecars name\n"
        "it C<n>_<epoch>.jpg, except blocks.xml and sfm_data.json,",
        "1. This package holds no images/ (--images none), and the geolocation files\n"
        "   name each photo C<n>_<epoch>.jpg. Link or copy the export's photos into a\n"
        "   folder of your own, outside this package, under those names:",
        "1. Add the export's photos, Camera1/*.jpg and Camera2/*.jpg in the Export folder\n"
        "   named at the top of this file, as two Fisheye sensors, 3000 x 2000. This\n",
        // No photo is in the package, so no digest list of them either.
        "This package is the metadata that gives the exported images meaning: the\n"
        "camera poses, the lens calibration, the masks, the LiDAR surface and one\n"
        "sidecar bundle per requested target. It holds no images: this run was made\n"
        "with --images none, and the photos stay in the export",
        "This run wrote no images/ folder, so there is no images/SHA256SUMS.txt. The\n"
        "manifest's export_photos records the SHA-256 of every photo the run read in\n"
        "the export, and \"kestry verify\" checks the export's photos against it.\n"},
       {"byte for byte, plus",
        "  images/SHA256SUMS.txt ",
        "  images/SHA256SUMS.appn-stripped.txt ",
        "Add images/C1_*.jpg",
        "images/C1_*.jpg and\n   images/C2_*.jpg",
        "Every image is images/",
        "Every sidecar uses the prefixed name",
        "name images/C<n>_<epoch>.jpg",
        "ln <export>/Camera1/*.jpg <export>/Camera2/*.jpg",
        "because the images and the surface are",
        "so link or copy the photos under those names",
        "cp packages/odm/geo.txt",
        "--geo /datasets",
        // Nothing is said of the numbers or the columns of a geo.txt this package does not hold.
        "geo.txt is in metres",
        "orientation prior for each photo",
        "ln images/*.jpg",
        "radiometric",
        "the relative\n   \"images\""}},
      {"no ground masks",
       testing::class_a_fixture(),
       {"The rim is one file per sensor,\n   masks/C<n>_rim.png;"},
       {"masks/ground/ is a SECOND mask set", "MASKS: "}},
      {"static masks refused on both cameras",
       sky,
       {"\nMASKS: --masks static wrote no mask for C1 or C2: it writes a camera's shell mask "
        "only where the device-shell statistic finds the shell, and for C1 it was rejected: 25.0 "
        "percent of the disc from 40 frames exceeds the 5 percent cap, so the statistic found "
        "sky; for C2 it was rejected: 25.0 percent of the disc from 40 frames exceeds the 5 "
        "percent cap, so the statistic found sky. This package holds no mask file; kestry prep "
        "--masks rim (the default) writes a rim mask for every camera, masks/C<n>_rim.png and "
        "masks/C<n>_rim88.png.\n",
        "importMasks does not exist in 2.1.2. This package holds no rim mask\n"
        "   (MASKS, at the top of this file), so the script loads none and says so.\n",
        "4. Masks: this package holds no masks/C<n>_rim88.png to stage as\n"},
       {"The rim is one file per sensor", "from\n   masks/C<n>_rim88.png."}},
      {"--masks none",
       no_masks,
       {"\nMASKS: this package holds no mask file, since the run was asked for none (--masks "
        "none); kestry prep --masks rim (the default) writes a rim mask for every camera, "
        "masks/C<n>_rim.png and masks/C<n>_rim88.png.\n",
        "4. Masks: this package holds no masks/C<n>_rim88.png to stage as\n"},
       {"The rim is one file per sensor", "from\n   masks/C<n>_rim88.png."}},
      {"ground masks",
       ground,
       {"masks/ground/ is a SECOND mask set, one 1-bit PNG per frame, cut at ray elevation\n"
        "15.0 deg above the local horizontal and intersected with the same theta 89 rim;\n"
        "it keeps 42.5 percent of the frame against the rim's 60.6, and it ships BESIDE the\n"
        "rim rather than instead of it."},
       {}},
      {"class B without an EPSG code",
       b,
       {"THERE IS NO geo.txt IN THIS PACKAGE, and the command above has no --geo line.\n"
        "odm/geo.txt: this project is class B - its Easting/Northing are a local tangent grid "
        "and no projected CRS fits within 12.346 m (G2).",
        "THERE IS NO telemetry.csv IN THIS PACKAGE.",
        "     THIS PACKAGE HAS NO packages/gis/crs.prj to pass, so this step is yours to do",
        "  crs.wkt/.prj  NOT WRITTEN. A local tangent plane is not a CRS, and no projected CRS\n"
        "                fits this project's Easting/Northing. The manifest carries the\n"
        "                anchor instead.\n",
        "so nothing in the file declares them - and on this project nothing does. They are a\n"},
       {"packages/gis/crs.prj does", "PROJ=\"%SCRIPT_FOLDER%packages\\gis\\crs.prj\""}},
      {"a grid outside Kestry's table",
       outside,
       {"\nSET THE GRID FIRST ON THIS PROJECT. Its Easting/Northing are on a projected\n"
        "grid that Kestry's table does not hold, so the script as written puts the\n"
        "chunk in \"Kestry local grid (metre)\", a frame with no projection, and what is\n"
        "built there carries the grid's numbers labelled as that frame. The chunk's\n"
        "coordinate system must be set to that grid, in metres, before building, and\n"
        "only you can name it: in packages/metashape/zo7_prep.py, give CRS_WKT the\n"
        "grid's WKT in place of the LOCAL_CS text there, then run the short way. Run\n"
        "kestry verify (at the end of this file) after that edit: it checks the grid\n"
        "given against the photos' positions.\n"
        "\nIT IS SAFE TO RE-RUN\n",
        "   On this project the chunk CRS is the grid the Easting/Northing are on, which\n"
        "   Kestry's table does not hold: set it yourself, as said above.\n",
        "grid that Kestry's table does not hold, so blocks.xml gives the block the\n"
        "spatial reference system \"Kestry local grid\", a frame with no projection, and\n",
        "block's spatial reference system must be set to that grid, in metres, before\n"
        "building, and only you can name it: set it in ContextCapture before\n"
        "aerotriangulation and production.\n"},
       {}},
      {"a grid outside Kestry's table, in US survey feet",
       outside_feet,
       {"\"Kestry local grid (US survey foot)\"", "to that grid, in US survey feet, before"},
       {"that grid, in metres"}},
      {"class B on a local frame", b, {}, {"SET THE GRID", "set it yourself"}},
      {"class B with an EPSG code but no identified grid",
       b_epsg,
       {"odm/geo.txt: this project is class B and has no identified projected CRS",
        "  crs.wkt/.prj  NOT WRITTEN. A local tangent plane",
        "The image route: packages/3dsurvey/telemetry.csv"},
       {"THERE IS NO telemetry.csv", "PROJ=\"%SCRIPT_FOLDER%packages\\gis\\crs.prj\""}},
      {"class A without gis",
       a_without_gis,
       {"     PROJ=\"<the .prj of the system YOU chose - step 1; there is none here>\" \\\n"},
       {"packages/gis/crs.prj does", "pass packages/gis/crs.prj", "crs.prj does"}},
      {"class A with gis",
       a_with_gis,
       {"     PROJ=\"%SCRIPT_FOLDER%packages\\gis\\crs.prj\" \\\n",
        "     pass packages/gis/crs.prj, and do not accept",
        "declares them - packages/gis/crs.prj does.\n",
        "  crs.wkt/.prj  the identified projection parameters"},
       {"THIS PACKAGE HAS NO packages/gis/crs.prj"}},
      {"line breaks in the project name, the export and the output folder",
       line_breaks,
       {"Project      : \"Site\\n4\"\n",
        "Export       : \"/data/exports/Site\\r4\"\n",
        "Invocation   : \"kestry prep '/data/exports/Site\\r4' --out '/data/packages/a\\nb'\"\n",
        "Import surface/\"Site\\n4_Scanner1.las\" as a point cloud"},
       {"Site\n4", "Site\r4", "a\nb"}},
      {"the package's own LAS",
       surface,
       {"     IMPORT FILENAME=\"%SCRIPT_FOLDER%surface\\Site 4 (rescan)_Scanner1.las\" "
        "TYPE=LIDAR_LAS \\\n     PROJ=",
        "Import surface/Site 4 (rescan)_Scanner1.las as a point cloud"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = readme_of(c.fixture);
    // EXPECT rather than ASSERT, so one run reports every phrase that fails in every row, each
    // printed with the row's name.
    for (const std::string& part : c.present) EXPECT_TRUE(has(text, part)) << part;
    for (const std::string& part : c.absent) EXPECT_FALSE(has(text, part)) << part;
  }
}

// Pins the layout of the header and of the guard lines, including the number of decimals: six for
// the meridian convergence, nine for the point scale, four for lengths in mm.
TEST(Readme, GuardLinesAndHeader) {
  auto f = testing::class_a_fixture();
  // A Warn is listed but does not count as a trip: the sentence "none tripped" must still stand
  // directly above these two lines, which keep the order of the verdicts.
  f.project.guards = {
      {Guard::G1NullIsland, GuardStatus::Pass, 4100200.0, 1852.0, "m", "far from (0, 0)"},
      {Guard::G11Timing, GuardStatus::Warn, 0.25, 0.1, "s", "late frames"}};
  // Set by the G8 finding. It changes the "Geodetic cols" line to say that the latitude and
  // longitude belong to the IMU point.
  f.georeference.geodetic_columns_are_imu = true;
  const std::string text = readme_of(f);
  EXPECT_TRUE(has(text,
                  "stops the write, so this package existing means none tripped.\n"
                  "  PASS  G1 (null island)  4100200.0 m (threshold 1852.0 m) - far from (0, 0)\n"
                  "  WARN  G11 (timing)  0.25 s (threshold 0.1 s) - late frames\n"));
  // `starts_with` rather than `has`, because nothing may come before the title when no guard
  // tripped. The rule is 12 characters, the length of "Kestry 0.1.0".
  EXPECT_TRUE(
      text.starts_with("Kestry 0.1.0\n============\n\nProject      : Site 4\n"
                       "Export       : /data/exports/Site 4\n"));
  EXPECT_TRUE(has(text,
                  "Georeference : class A - NAD83 / UTM zone 10N\n"
                  "               identification residual 0.0123 mm; meridian convergence\n"
                  "               1.250000 deg; point scale 0.999612340. These figures are\n"));
  EXPECT_TRUE(has(text,
                  "               separation of -32.1000 m, whose scatter over the whole\n"
                  "               file is 0.4000 mm.\n"));
  EXPECT_TRUE(has(text,
                  "Geodetic cols: G8: the PosC Latitude/Longitude are the IMU point, not the "
                  "camera. Every\n"));
  // The thresholds the verification holds the package to.
  EXPECT_TRUE(has(text, "The thresholds are 0.1 mm horizontal, 0.1 mm vertical and\n1e-9 deg"));
}

// An export whose H_Ell, like its Latitude/Longitude, is the IMU point's: with ellipsoidal
// altitudes the Height line says each was carried to its camera and by how much, the Geodetic
// cols line no longer claims the whole position came from Easting/Northing, and the way to
// orthometric altitudes names the separation at the camera.
TEST(Readme, EllipsoidalAltitudesCarriedFromTheImuPointSaySo) {
  // Needs both settings below together. The flag says H_Ell belongs to the IMU point and the
  // option asks for ellipsoidal altitudes; only then is an altitude moved by the lever arm.
  auto f = testing::class_a_fixture();
  f.georeference.geodetic_columns_are_imu = true;
  f.options.alt_ellipsoidal = true;
  // Every frame looks straight down, so the IMU point is the lever's -z above the camera.
  f.project.cameras[0].cam_imu_trans_m[2] = {-0.0578, LinearUnit::Metre};
  // The two cameras get different lever arms on purpose. The text gives the range over the frames,
  // "57.8 to 60.0 mm", and equal values could not show that both ends are worked out.
  f.project.cameras[1].cam_imu_trans_m[2] = {-0.06, LinearUnit::Metre};
  for (Frame& frame : f.project.frames) {
    // The carried altitude is H_Ell less the lever, so Height minus it is 32.2 + 0.0578 for the
    // first camera and 32.2 + 0.06 for the second. The values are 2.2 mm apart, and half of that
    // is the scatter of 1.1000 mm in the text. The median printed, 32.260, is one of the two
    // values and not their mean of 32.2589.
    frame.h_ell = {frame.height.value - 32.2, LinearUnit::Metre};
  }
  // Lines joined as a person reads them.
  std::string flat;
  // Undoes the wrapping so that a phrase can be matched wherever its lines break. "taken\n
  // off" becomes "taken off": the line feed turns into a blank, and the indent after it is dropped
  // because a blank already stands there.
  for (const char c : readme_of(f)) {
    // A line feed adds a blank without looking at what precedes it, so an empty line leaves two
    // blanks in a row. A phrase expected across a paragraph break would have to allow for that.
    if (c == '\n') {
      flat += ' ';
    } else if (c != ' ' || flat.empty() || flat.back() != ' ') {
      flat += c;
    }
  }
  for (const std::string_view part :
       {"Their altitudes are each camera centre's own, carried from the PosC H_Ell column (the "
        "IMU point's height, G8), in metres with no geoid separation taken off",
        "is the IMU point's height, not the camera's (G8): each altitude is that height less the "
        "vertical part of the lever arm its camera's CameraNParam.txt publishes, turned by the "
        "camera's attitude, and so is the camera centre's own. Over these frames the IMU point "
        "lies 57.8 to 60.0 mm above the camera centre.",
        "camera's latitude and longitude in this package were derived from its own "
        "Easting/Northing, and its altitude carried from H_Ell by its lever arm;",
        // Height less the carried altitude is 32.2578 m on Camera1 and 32.26 m on Camera2.
        "drop --alt ellipsoidal and the same run ships it, 32.260 m higher than this altitude "
        "(the median of Height minus this altitude over the frames, which scatters by 1.1000 "
        "mm)."}) {
    EXPECT_TRUE(has(flat, part)) << part << "\n" << flat.substr(0, 3000);
  }
  // The general sentence credits the whole position to Easting/Northing, which is untrue once the
  // altitude comes from H_Ell, so it must give way to the longer one checked above.
  EXPECT_FALSE(has(flat, "geodetic position in this package was derived"));

  // Orthometric altitudes are the camera's Height column: nothing is carried.
  f.options.alt_ellipsoidal = false;
  // The IMU flag and the lever arms are still set; the altitude option is the only change. This
  // shows that the wording depends on both settings and not on the flag alone.
  const std::string orthometric = readme_of(f);
  EXPECT_FALSE(has(orthometric, "IMU point lies"));
  EXPECT_TRUE(has(orthometric, "geodetic position in this package was derived"));

  // A class-B export whose geodetic columns are the IMU point's: each altitude comes through the
  // anchor from the camera's own position, 5 to 6 cm below H_Ell, and is said so.
  auto b = testing::class_b_fixture();
  b.georeference.geodetic_columns_are_imu = true;
  // `anchor` must hold a value here, and the class B fixture supplies it. Its class is set to
  // ClassB for the case where altitudes come through the anchor.
  b.georeference.anchor->anchor_class = AnchorClass::ClassB;
  std::string b_flat;
  // The same joining of lines as above, with the same effect on indents and empty lines.
  for (const char c : readme_of(b)) {
    if (c == '\n') {
      b_flat += ' ';
    } else if (c != ' ' || b_flat.empty() || b_flat.back() != ' ') {
      b_flat += c;
    }
  }
  EXPECT_TRUE(has(b_flat,
                  "Their altitudes are each camera centre's own, carried from the PosC H_Ell "
                  "column (the IMU point's height, G8), in metres"))
      << b_flat.substr(0, 3000);
  // The two sentences exclude each other: one says the altitude is the column itself, the other
  // that it was carried from the column to the camera. Both in one README would contradict each
  // other.
  EXPECT_FALSE(has(b_flat, "Their altitudes are the PosC H_Ell column")) << b_flat.substr(0, 3000);
}

// Whole texts of three packages, one per georeference class. Regenerate with
// KESTRY_UPDATE_GOLDENS=1 and review every changed line.
// ODM's working copy of a --images none package is staged from the export's two camera
// folders into one: the lines, run as printed, link every photo, even one whose name both
// camera folders hold.
TEST(Readme, TheNoneStagingLinesLinkBothCamerasPhotosOfOneName) {
  // `--images none` is what makes the README print staging lines for two source folders, and ODM
  // is the one target asked for, so the block cut out below is the one from its section.
  auto none = testing::class_a_fixture();
  none.options.images = ImagesMode::None;
  none.options.targets = {Target::Odm};
  const std::string text = readme_of(none);
  // The cut starts at the first command, with its indent, and ends at the prose line that explains
  // the placeholders. If either marker is reworded in the README, this test has to follow.
  const std::string from = "     mkdir -p <work>/images\n";
  const std::size_t start = text.find(from);
  const std::size_t end = text.find("   where <export>", start);
  // These have to be ASSERTs: `substr` throws when its start is npos, and a length worked out from
  // a missing end would take in the rest of the README and run it as shell commands.
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  std::string lines = text.substr(start, end - start);

  testing::TestFolder f;
  // Each camera folder gets one photo under a shared name and one under a name of its own. The
  // shared name is the hard case, since both files go into one folder.
  for (const char* camera : {"Camera1", "Camera2"}) {
    f.write(fs::path("export") / camera / "20250315_121544.300000.jpg", camera);
    f.write(fs::path("export") / camera / (std::string(camera) + ".jpg"), camera);
  }
  for (const auto& [placeholder, folder] : {std::pair{std::string("<export>"), f / "export"},
                                            std::pair{std::string("<work>"), f / "work"}}) {
    // Starts again from the beginning after each replacement, and ends because the path put in
    // does not contain the placeholder.
    for (std::size_t at = lines.find(placeholder); at != std::string::npos;
         at = lines.find(placeholder)) {
      lines.replace(at, placeholder.size(), testing::shell_quote(folder.string()));
    }
  }
  // The lines are quoted once more so that they reach the inner `sh` as one argument. With -e the
  // first failing command ends the run, and `ln` refuses a target that exists, so two photos given
  // the same name would show up as a nonzero status.
  EXPECT_EQ(std::system(("sh -e -c " + testing::shell_quote(lines) + " 2>&1").c_str()), 0) << lines;
  std::vector<std::string> linked;
  std::error_code ec;
  // With the error code passed in, a folder that cannot be opened gives an empty range instead of
  // an exception, and the comparison below then reports the missing names.
  for (const auto& entry : fs::directory_iterator(f / "work" / "images", ec)) {
    linked.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, so the names are sorted before they are compared with a fixed
  // list.
  std::sort(linked.begin(), linked.end());
  // Four photos have to give four links. The C1_ and C2_ prefixes keep the two files named
  // 20250315_121544.300000.jpg apart.
  EXPECT_EQ(linked,
            (std::vector<std::string>{"C1_20250315_121544.300000.jpg",
                                      "C1_Camera1.jpg",
                                      "C2_20250315_121544.300000.jpg",
                                      "C2_Camera2.jpg"}));
}

// The three fixtures are also spread over other settings, so that whole texts cover them: images
// in place, linked and not written; metres and US survey feet; a surface with a linked cloud; and
// a tripped G1 in class C.
TEST(Readme, ClassGoldens) {
  auto a = with_ground_masks(testing::class_a_fixture());
  a.options.targets = ALL;
  a.options.images = ImagesMode::InPlace;
  a.georeference.geodetic_columns_are_imu = true;
  a.project.guards = {
      {Guard::G1NullIsland, GuardStatus::Pass, 4100200.0, 1852.0, "m", "far from (0, 0)"},
      {Guard::G2CrsIdentification, GuardStatus::Pass, 0.0123, 1.0, "mm", "NAD83 / UTM 10N"}};
  a.surface.emplace();
  a.surface->cloud_file_name = "Site 4_Scanner1.las";
  a.surface->cloud_linked = true;  // as an in-place run places it

  auto b = testing::class_b_fixture();
  b.project.unit = LinearUnit::UsSurveyFoot;
  // Given in the project's unit so that the fixture is consistent: -105.3 US survey feet is about
  // -32.1 m.
  b.georeference.geoid_separation = {-105.3, LinearUnit::UsSurveyFoot};
  b.options.targets = ALL;
  b.options.images = ImagesMode::Link;

  auto c = testing::class_c_fixture();
  // Starts with Gis and leaves out ContextCapture and Pix4d, so this golden also holds a request
  // order and a numbering that differ from those of the other two.
  c.options.targets = {Target::Gis,
                       Target::Metashape,
                       Target::Odm,
                       Target::GlobalMapper,
                       Target::OpenMvg,
                       Target::ThreeDSurvey};
  c.options.images = ImagesMode::None;
  // A G1 trip does not stop a package from being written, so its README exists and has to carry
  // the warning. This golden pins that form of the text.
  c.project.guards = {
      {Guard::G1NullIsland, GuardStatus::Trip, 0.5, 1852.0, "m", "every station near (0, 0)"}};

  // Only the presence of the variable counts: an empty value or "0" switches updating on as well.
  const bool update = std::getenv("KESTRY_UPDATE_GOLDENS") != nullptr;
  for (const auto& [name, fixture] : std::vector<std::pair<std::string, testing::RunbookFixture>>{
           {"readme_class_a.txt", a}, {"readme_class_b.txt", b}, {"readme_class_c.txt", c}}) {
    SCOPED_TRACE(name);
    const fs::path golden = fs::path(KESTRY_SOURCE_DIR) / "src/emit/readme_goldens" / name;
    const std::string text = readme_of(fixture);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the same file is opened for reading. When updating, the comparison below is made against the
    // text just written, so it passes whatever the wording; the changed goldens have to be read by
    // a person. Binary mode keeps the line feeds as they are.
    if (update) std::ofstream(golden, std::ios::binary) << text;
    std::ifstream in(golden, std::ios::binary);
    // Ends the whole test, not just this turn of the loop, so a golden that cannot be opened hides
    // the results of those after it.
    ASSERT_TRUE(in) << golden;
    std::ostringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(text, expected.str());
  }
}

TEST(Readme, WritesReadmeTxtOrStopsOnATrip) {
  testing::TestFolder folder("readme");
  auto f = testing::class_a_fixture();
  auto path = write_readme(f.context(), f.options.targets, folder.path());
  // An ASSERT, since the result is dereferenced next and holds no path when the write failed.
  ASSERT_TRUE(path) << format_tool_error(path.error());
  EXPECT_EQ(*path, folder / "README.txt");
  // Opened in binary mode so that a carriage return in the file would survive the read and be
  // caught by the check below.
  std::ifstream in(*path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), readme_of(f));
  EXPECT_EQ(s.str().find('\r'), std::string::npos);

  // A Trip of G1 alone stops nothing; any other Trip stops the write.
  f.project.guards = {{Guard::G1NullIsland, GuardStatus::Trip, 0.5, 1852.0, "m", "null island"}};
  // A package with a G1 trip is still written, and its README warns the reader instead; the last
  // test checks that wording.
  EXPECT_TRUE(write_readme(f.context(), f.options.targets, folder / "c"));
  // G1 stays in the list ahead of this verdict, so the check has to look past a trip that is let
  // through to find one that is not.
  f.project.guards.push_back(
      {Guard::G9BasenameCollision, GuardStatus::Trip, 2.0, 0.0, "names", "collide"});
  auto trip = write_readme(f.context(), f.options.targets, folder / "tripped");
  ASSERT_FALSE(trip);
  // The kind of error matters: a failed folder or file operation would also give no path, but it
  // would not show that the guard was what stopped the write.
  EXPECT_TRUE(std::holds_alternative<ToolError::GuardTrip>(trip.error().value));
  // The refusal has to come before anything is created, so that a tripped run leaves no empty
  // folder behind.
  EXPECT_FALSE(fs::exists(folder / "tripped"));
}

// A guard that trips once the package is written (G7 on the verification, G1 at the run's
// end) heads the runbook and stands in its guard list: the package is not to be used. A
// package with none tripped says what it always said.
TEST(Readme, APackageAGuardTrippedSaysSoFirst) {
  // The fixture has no verdicts of its own, which gives the plain text used for comparison near
  // the end of this test.
  auto f = testing::class_a_fixture();
  const std::string plain = readme_of(f);
  EXPECT_TRUE(has(plain, "A TRIP\nstops the write, so this package existing means none tripped."));
  EXPECT_FALSE(has(plain, "GUARD TRIPPED"));

  // A copy, so the project keeps its own list. The verdicts known after verification are passed as
  // a third argument, and that list is the one the README reports.
  std::vector<GuardVerdict> verified = f.project.guards;
  verified.push_back({Guard::G7AttitudeLock,
                      GuardStatus::Trip,
                      4.5,
                      1.0,
                      "deg",
                      "the photos do not lock onto the cloud"});
  const std::string tripped = readme_text(f.context(), f.options.targets, verified);
  // The banner has to stand between the title and the project's details, where it is read first.
  // The advice is taken from `guard_what_to_do`, so rewording it there does not break this test,
  // but the rule of 12 signs is fixed and fits a version of five characters only.
  EXPECT_TRUE(tripped.starts_with(
      "Kestry " + f.context().run.tool_version +
      "\n============\n\nGUARD TRIPPED: G7 (photometric attitude lock) tripped, and this "
      "package was written all the same.\nDO NOT USE THIS PACKAGE. " +
      guard_what_to_do(Guard::G7AttitudeLock) + "\n"))
      << tripped.substr(0, 400);
  EXPECT_TRUE(has(tripped,
                  "G7 (photometric attitude lock) TRIPPED, and the package was written all the "
                  "same: the files are here,\nbut this package is NOT TO BE USED.\n"));
  EXPECT_FALSE(has(tripped, "this package existing means none tripped"));
  // The banner says once not to use the package; what to do goes on from there.
  std::string lower = tripped;
  // The banner is in capitals and the advice may not be, so the phrase is counted in a lower-case
  // copy. The cast to unsigned char is needed because `tolower` is undefined for negative values,
  // which a plain char can hold.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::size_t said = 0;
  for (std::size_t at = lower.find("not use this package"); at != std::string::npos;
       at = lower.find("not use this package", at + 1)) {
    ++said;
  }
  // Counted over the whole README. The sentence in the guards section says "NOT TO BE USED", which
  // does not match, so the one hit is the banner's.
  EXPECT_EQ(said, 1U) << tripped.substr(0, 400);
  EXPECT_TRUE(has(tripped,
                  "  TRIP  G7 (photometric attitude lock)  4.5 deg (threshold 1.0 deg) - the "
                  "photos do not lock onto the cloud\n"));
  // The rest is the runbook as it was.
  EXPECT_TRUE(has(tripped, plain.substr(plain.find("Project      : "), 200)));

  // G1 lets the run write its package: its runbook says the same of it.
  f.project.guards = {{Guard::G1NullIsland, GuardStatus::Trip, 0.5, 1852.0, "m", "null island"}};
  // Here the trip comes from the project's own verdicts, with no third argument, and has to lead
  // to the same banner.
  EXPECT_TRUE(has(readme_of(f), "GUARD TRIPPED: G1 (null island) tripped"));
}

}  // namespace
}  // namespace kestry
