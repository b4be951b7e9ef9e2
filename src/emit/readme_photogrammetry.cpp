/*
 * Composes the README wording for Metashape, ContextCapture, Pix4D, openMVG and ODM. Each section
 * function reads the shared ReadmeFacts and the EmitContext behind it, picks wording for the
 * class, grid, unit, images mode and masks, and returns the finished text without writing
 * anything. Metashape and ContextCapture share two helpers that warn about a projected grid
 * outside Kestry's table. The ODM section first settles which of its two files exist and lets
 * those two answers steer its introduction, its commands and its closing notes. Fixed pieces often
 * end in mid-line or mid-sentence because the next branch completes them, so check both sides of a
 * join when editing.
 */
#include "base/number_text.h"
#include "emit/metashape_script.h"
#include "emit/package_wkt.h"
#include "emit/readme.h"
#include "emit/readme_sections.h"
#include "mask/masks.h"

#include <cmath>

#include <fmt/format.h>

namespace kestry::readme {

namespace {

// Degrees. The sentence printed for a smaller angle spells out "0.01 deg" as text, so a change
// here needs the same change there.
constexpr double GAMMA_NOTE_DEG = 0.01;

// States the mean share of the frame that the ground masks keep, each frame weighing the same. Two
// frames at 0.30 and 0.34 give 0.32, stated as 32 percent. The rim's 60.6 beside it is fixed text
// and is not computed from the masks.
std::string ground_mask_paragraph(const Masks& masks) {
  double kept = 0.0;
  for (const GroundFrameMask& g : masks.ground) kept += g.kept_area_fraction;
  // Needs at least one ground mask: with an empty list this is 0.0 / 0, which is NaN and would be
  // printed. metashape_section tests for an empty list before it calls.
  kept /= static_cast<double>(masks.ground.size());
  return fmt::format(
      "\nmasks/ground/ is a SECOND mask set, one 1-bit PNG per frame, cut at ray elevation\n"
      "{} deg above the local horizontal and intersected with the same theta 89 rim;\n"
      "it keeps {} percent of the frame against the rim's 60.6, and it ships BESIDE the\n"
      "rim rather than instead of it. Choosing it trades the facade product for the\n"
      "ground product. MASK_SET = \"ground\" in the script selects it. The margin is\n"
      "recorded in the manifest under masks.ground.margin_deg, because the PNGs carry no\n"
      "angle.\n",
      format_float_text(masks.ground_margin_deg),
      format_fixed(kept * 100.0, 1));
}

// The words that open the sentence telling a tool's system must be set: on a grid outside
// Kestry's table the files place the photos in the local grid, whose numbers are the grid's
// and whose label is not; none on any other project.
std::optional<std::string> grid_outside_table(const ReadmeFacts& facts, std::string_view placed) {
  // The return value doubles as the test: callers add the warning only when it holds a string, so
  // neither of them has to check the grid kind itself for this paragraph.
  if (facts.context->georeference.grid_kind != GridKind::OutsideTable) return std::nullopt;
  // `placed` is inserted after "so" and before a comma, so it must be a clause in lower case
  // without a closing full stop.
  return fmt::format(
      "SET THE GRID FIRST ON THIS PROJECT. Its Easting/Northing are on a projected grid that "
      "Kestry's table does not hold, so {}, a frame with no projection, and what is built there "
      "carries the grid's numbers labelled as that frame.",
      placed);
}

// The end of that: what must be set, in which unit, and how.
std::string grid_set_by_hand(const ReadmeFacts& facts,
                             std::string_view system,
                             std::string_view how) {
  // Begins with a space because it is appended straight to the full stop of grid_outside_table's
  // sentence. `how` follows a colon and gets its full stop here, so it must not bring one.
  return fmt::format(
      " The {} must be set to that grid, in {}, before building, and only you can name it: {}.",
      system,
      facts.us_feet ? "US survey feet" : "metres",
      how);
}

}  // namespace

std::string metashape_section(const ReadmeFacts& facts) {
  const EmitContext& context = *facts.context;
  const Project& project = context.project;
  const Georeference& g = context.georeference;
  // Used only when the project lists no cameras. Otherwise the first camera's size is printed for
  // both sensors, so the sentence in step 1 assumes that they share one frame size.
  std::uint32_t width = 3000;
  std::uint32_t height = 3000;
  if (!project.cameras.empty()) {
    width = project.cameras.front().width;
    height = project.cameras.front().height;
  }
  // A raw string, so the backslashes of the Windows paths are printed as typed. Everything in it
  // applies to every project; the text that varies starts after it.
  std::string t = R"(Metashape is the only complete consumer of this package and the reference for
every convention in it: it built a correct orthomosaic from these poses with
zero tie points.

THE SHORT WAY
  "C:\Program Files\Agisoft\Metashape Pro\metashape.exe" -r packages\metashape\zo7_prep.py
The script is this runbook made executable, with this package's paths in it. It
refuses rather than produce a plausible wrong answer.
)";
  const std::string local_grid = local_grid_name(project.unit);
  // The formatted clause is a temporary passed as a string_view. That holds because
  // grid_outside_table copies it into the string it returns before the temporary ends; returning a
  // view of it instead would dangle inside this block.
  if (auto opening = grid_outside_table(
          facts, fmt::format("the script as written puts the chunk in \"{}\"", local_grid))) {
    // The re-check takes this one edit for what it is and holds the grid given to the photos'
    // own positions, so it is asked for after the edit.
    t += "\n" + paragraph(*opening +
                          grid_set_by_hand(facts,
                                           "chunk's coordinate system",
                                           "in packages/metashape/zo7_prep.py, give CRS_WKT the "
                                           "grid's WKT in place of the LOCAL_CS text there, then "
                                           "run the short way") +
                          " Run kestry verify (at the end of this file) after that edit: it "
                          "checks the grid given against the photos' positions.");
  }
  t += R"(
IT IS SAFE TO RE-RUN
The project is built in metashape/zo7_building.psx and moved onto
metashape/zo7.psx only when it is finished. An "is locked" refusal means that
another Metashape holds the project, or that a killed one left
metashape/zo7.files/lock behind.

THE STEPS, AND THE THREE THAT ARE CORRECTIONS
)";
  // Only this mode leaves the package without images/, so the other modes share the short wording
  // below. Both variants are step 1 and both state the sensor size, which keeps the numbering and
  // the calibration step that follows valid.
  if (context.options.images == ImagesMode::None) {
    // No images/: the photos are the export's own, named without the package's prefix.
    t += fmt::format(
        "1. Add the export's photos, Camera1/*.jpg and Camera2/*.jpg in the Export folder\n"
        "   named at the top of this file, as two Fisheye sensors, {} x {}. This\n"
        "   package holds no images/ (--images none): the script reads the photos there\n"
        "   and puts the C<n>_ prefix, by which every file here names them, before each\n"
        "   camera's label.\n",
        width,
        height);
  } else {
    t +=
        fmt::format("1. Add images/C1_*.jpg and images/C2_*.jpg as two Fisheye sensors, {} x {}.\n",
                    width,
                    height);
  }
  t += R"(2. Set each sensor's calibration from packages/metashape/calib_C<n>.xml and fix
   it before any camera import: an import into an uncalibrated chunk resets the
   sensor to the EXIF default f = 4902.903.
)";
  t += fmt::format(
      "3. Euler angles OPK, and the chunk CRS in the project's own unit ({}). The\n"
      "   reference CSV's accuracies are in that unit too.\n",
      facts.unit_word);
  // Qualifies step 3, whose text speaks of the project's own chunk CRS. "As said above" points to
  // the paragraph added before the steps, which appears under the same grid_kind test; the two
  // conditions have to stay equal.
  if (g.grid_kind == GridKind::OutsideTable) {
    t += "   On this project the chunk CRS is the grid the Easting/Northing are on, which\n"
         "   Kestry's table does not hold: set it yourself, as said above.\n";
  }
  // Ends with "it yaws the cameras. " and no newline, because both branches below go on in the
  // same line, with "No meridian" or "The meridian".
  t += fmt::format(
      "4. [CORRECTED] Which reference file goes into which chunk CRS is the script's\n"
      "   MS_FRAME. This package\n"
      "   defaults to {}.\n"
      "   The other two frames: local_grid loads the same cameras_C<n>.csv into a\n"
      "   LOCAL_CS without a projection, so the meridian convergence cannot arise;\n"
      "   rotated loads cameras_C<n>_msframe.csv, pre-rotated by Rz(-gamma) for a\n"
      "   geodetic frame that Metashape does not use: it yaws the cameras. ",
      METASHAPE_DEFAULT_FRAME_TEXT);
  // Separates an unknown convergence from a small one. It also changes the advice on files:
  // without a CRS there is no _msframe copy to warn about, so the comparison of the two copies
  // belongs to the other branch only.
  if (!g.crs) {
    // Without an identified grid the convergence is not known, and Kestry turns nothing (its
    // 0 is no measurement); what G13 measured against a tangent plane is the grid's own turn.
    t += "No meridian\n"
         "   convergence is known on this project, as no grid was identified for its\n";
    // The sentence begun above must be finished either way. A missing anchor or a rotation that is
    // not finite takes the short ending, so "nan" or "inf" is not printed as something G13
    // measured.
    if (g.anchor && std::isfinite(g.anchor->rotation_from_identity_deg)) {
      t += fmt::format(
          "   Easting/Northing; G13 measured them turned {} deg from a tangent plane.\n",
          format_fixed(g.anchor->rotation_from_identity_deg, 6));
    } else {
      t += "   Easting/Northing.\n";
    }
    t += "   MEASURED: as_written reads back in the grid axes at 0.000004 deg, local_grid\n"
         "   at 0.000000 deg, and rotated moved a 2 cm orthomosaic from 6.60 cm to\n"
         "   15.93 cm against the LAS on a 3.17 deg site.\n"
         "   Without a convergence Kestry turns nothing: this package holds no _msframe\n"
         "   copy, and each MS_FRAME loads cameras_C<n>.csv.\n";
  } else {
    // Only convergence_deg comes from this project. The read-back angles and the centimetre
    // figures are fixed results from the 3.17 deg site named in the text, and stay the same
    // whatever angle is inserted.
    t += fmt::format(
        "The meridian\n"
        "   convergence is {} deg on this project. MEASURED: as_written reads back in the\n"
        "   grid axes at 0.000004 deg, local_grid at 0.000000 deg, and rotated moved a 2 cm\n"
        "   orthomosaic from 6.60 cm to 15.93 cm against the LAS on a 3.17 deg site.\n",
        format_float_text(g.convergence_deg));
    // The convergence is signed, so its magnitude is compared. On a class A project both 0.5 and
    // -0.5 deg get the warning against the _msframe copy, while 0.004 deg gets the sentence that
    // the copies are identical. A value of exactly 0.01 counts as large enough.
    if (g.georef_class == GeorefClass::A && std::fabs(g.convergence_deg) >= GAMMA_NOTE_DEG) {
      t += "   Load that grid copy. The _msframe copy beside it already has Rz(-gamma)\n"
           "   applied and is NOT what this carrier wants.\n";
    } else {
      t += "   On this project gamma is below the 0.01 deg threshold, so the two copies\n"
           "   are byte-identical and either will do.\n";
    }
  }
  // Step 6 stops after "2.1.2. " without a newline; the mask sentence chosen next continues that
  // line. Text added at the end of this literal would land between the two.
  t += R"(5. [CORRECTED] importReference does not place cameras: it fills the reference
   and leaves every camera.transform at None. The script sets camera.transform
   itself, through Metashape's local frame at each camera:
     Translation(T.inv().mulp(crs.unproject(xyz)))
       * Rotation((crs.localframe(geocentric) * T).rotation().inv()
                  * opk2mat(omega, phi, kappa) * diag(1, -1, -1))
   The internal frame of a projected chunk is geocentric; the CSV numbers written
   straight in put a camera 57,473,145 ft away on a US-foot test project. The
   same code path serves classes A, B and C (a LOCAL_CS chunk is its degenerate
   case), and every camera is read back against its row before anything is
   built.
6. Masks through generateMasks (MaskingModeFile, MaskOperationReplacement);
   importMasks does not exist in 2.1.2. )";
  if (facts.no_rim_masks) {
    t += R"(This package holds no rim mask
   (MASKS, at the top of this file), so the script loads none and says so.
)";
  } else {
    t += R"(The rim is one file per sensor,
   masks/C<n>_rim.png; the per-frame (masks/per-frame/) and ground
   (masks/ground/) variants are one file per image. The script checks the mask
   each camera actually holds against its file.
)";
  }
  // The factor in step 10 follows from the units: 2 cm is 0.0656167 US survey feet, and when
  // buildOrthomosaic takes that number as metres the cells are 0.0656167 / 0.02 = 3.28 times too
  // large. Its resolution must therefore be given as 0.02 on every project, while exportRaster's
  // follows the CRS unit.
  t += R"(6b. frames.csv's enabled column is honoured (HONOUR_ENABLED): a frame marked 0 is
   disabled, never removed, and the reason is printed.
7. importTrajectory on surface/trajectory.txt, before the point cloud, with
   columns="txyz": the file carries the four columns "txyz" and nothing else.
   The six-blank form "t      xyz" of the design belongs to a raw .PosL and
   fails with "Expected 4 columns, but row 1 has only 1".
8. importPointCloud of the surface LAS as a laser scan.
9. [CORRECTED] buildModel from the laser scan, decimateModel to 4,000,000 faces
   (DECIMATE_FACES: the mesh blurs less and the orthomosaic builds 101-144 s
   faster on a 60-station window, 16 minutes instead of 3.8 hours on a whole
   capture), then buildOrthomosaic from the model with fill_holes=True - never
   from LaserScansData, which orthorectifies the scan's own colour and ignores
   every photo. The script captures the engine's console and checks its
   "selected N cameras" count; the capture is metashape/ortho-console.log.
10. exportRaster. buildOrthomosaic's resolution is in metres, exportRaster's is in
   the CRS unit: on a US-foot project 0.0656167 handed to buildOrthomosaic was
   MEASURED to build the mosaic 3.28x coarse.

The rim cut is theta 89 deg: not 85, because the nadir sits at 86.06-88.7 deg,
and not 90, because the fisheye projection folds past 90. It keeps 60.6 percent
of the frame.
)";
  // A null pointer means the context carries no mask set, and the list may be empty even when
  // there is one. Both are tested, the pointer first, because ground_mask_paragraph takes a
  // reference and divides by the number of ground masks.
  if (context.masks != nullptr && !context.masks->ground.empty()) {
    t += ground_mask_paragraph(*context.masks);
  }
  return t;
}

// The pose convention and the measured results are the same for every project; only the grid
// warning in between depends on the facts.
std::string contextcapture_section(const ReadmeFacts& facts) {
  std::string t = R"(packages/contextcapture/blocks.xml is a BlocksExchange 2.1 block with one
photogroup per camera. Each photo's Rotation is R_cam_to_ENU transposed, in the
XRightYDown (OpenCV) camera frame, so no Euler convention enters.
)";
  // The system name is typed out here, whereas the Metashape section obtains its name from
  // local_grid_name. It has to remain the name that blocks.xml gives its spatial reference system,
  // or the operator would look for a label that is not there.
  if (auto opening = grid_outside_table(
          facts, "blocks.xml gives the block the spatial reference system \"Kestry local grid\"")) {
    t += "\n" + paragraph(*opening + grid_set_by_hand(facts,
                                                      "block's spatial reference system",
                                                      "set it in ContextCapture before "
                                                      "aerotriangulation and production"));
  }
  // The literal opens with a newline, which leaves a blank line before the measured results
  // whether or not the grid warning was added.
  return t + R"(
MEASURED in Metashape, which reads the same schema: the poses arrive exactly,
212 of 212 at 3.06e-09 m and 6.79e-06 deg. The fisheye intrinsics do not
transfer: Metashape made one sensor of them, f = 523.855 against 821.634, with a
radius curve wrong by up to 473.8 px. Calibrate from
packages/metashape/calib_C<n>.xml instead; stripping the intrinsics from the
block resets the sensor to f = 4902.903.

ContextCapture itself is UNCONFIRMED: there was no licence on the build machine.
The rotation is in the SRS frame, while Metashape's copy of the same cameras is
cameras_C<n>_msframe.csv. The exact Kannala-Brandt coefficients travel in an
XML comment in blocks.xml.
)";
}

// Only step 1 depends on the images mode. Both variants end with a newline after step 1, so the
// common text can start directly with step 2.
std::string pix4d_section(const ReadmeFacts& facts) {
  std::string t;
  if (facts.context->options.images == ImagesMode::None) {
    // Pix4D pairs a geolocation row with a photo by its file name, and the rows name the
    // prefixed photos that --images none did not deliver.
    t = R"(1. This package holds no images/ (--images none), and the geolocation files
   name each photo C<n>_<epoch>.jpg. Link or copy the export's photos into a
   folder of your own, outside this package, under those names: Camera1/<epoch>.jpg
   as C1_<epoch>.jpg and Camera2/<epoch>.jpg as C2_<epoch>.jpg, from the Export
   folder named at the top of this file. Create a new project with both image
   sets from that folder.
)";
  } else {
    // With images/ in the package the files already have the names that the geolocation rows use,
    // so no linking or renaming is asked for.
    t = R"(1. Create a new project with both image sets, images/C1_*.jpg and
   images/C2_*.jpg.
)";
  }
  return t + R"(2. Enter packages/pix4d/ZO7_<serial>_C<n>.cam by hand for each camera: it is a
   labelled key-value block. Lens 'Fisheye Lens', coefficients '0-1-x-x-x'. The
   numbers are a least-squares refit of the Kannala-Brandt lens; its residual
   curve is in packages/pix4d/refit_residual_C<n>.csv.
3. Import packages/pix4d/geoloc_opk_C<n>.csv, or its _noheader twin.
   geoloc_geodetic_C<n>.csv is the geographic variant, latitude in column 2.
4. Calibration method 'Accurate Geolocation and Orientation'.
5. Run step 1 and read the camera-position errors in its quality report.
6. Import surface/<the .las> for the DSM.
7. Run step 3.

Caveat: the Pix4D orthomosaic is DSM-based, so facades smear. Two fisheye
models in one project are UNCONFIRMED.
)";
}

std::string openmvg_section(const ReadmeFacts& facts) {
  // The text before the measurements is split off because it alone needs formatting, for the unit.
  // The scene keeps the project's own numbers, so on a US-foot project the centres are in feet and
  // lengths taken from a reconstruction are too.
  std::string t = fmt::format(
      "packages/openmvg/sfm_data.json is a complete scene: views, poses and one\n"
      "Pinhole_Intrinsic_Fisheye per camera, which is the Kannala-Brandt polynomial\n"
      "with the principal point not rebased,\n"
      "in this project's own frame and linear unit ({}).\n",
      facts.unit_word);
  t += R"(
MEASURED: openMVG resaves the file bit-exact on 212, 462 and 2826 views; SfM with
the poses held returns 212 of 212 cameras and 21,762 points a median 6.37 cm
from the LAS. Transposed rotations collapse the scene, so the convention is
proved by the run, not assumed.

)";
  // The two modes differ in what root_path holds, not in where to start: the commands in step 2
  // name packages/openmvg/ relative to the current folder, so the package root is needed even when
  // root_path is absolute.
  if (facts.context->options.images == ImagesMode::None) {
    // The run delivered no images/: the views name the export's own photos.
    t += "1. Run everything from the package root: root_path in the file is the export\n"
         "   folder's absolute path, so the views find the photos from any folder.\n";
  } else {
    t += "1. Run everything from the package root: root_path in the file is the relative\n"
         "   \"images\".\n";
  }
  // In the last command EXISTING_POSE takes the poses from the scene, and -f NONE with -e NONE
  // keeps the intrinsics and the poses out of the adjustment. Leaving those two out would let
  // openMVG refine the values that this package delivers as known.
  t += R"(2. Features and matches, in PowerShell from the package root (-g e: the
   essential-matrix filter), then the structure with the poses held, in one line:
     openMVG_main_ComputeFeatures -i packages/openmvg/sfm_data.json -o matches
     openMVG_main_ComputeMatches -i packages/openmvg/sfm_data.json -o matches/matches.putative.bin -g e
     openMVG_main_GeometricFilter -i packages/openmvg/sfm_data.json -m matches/matches.putative.bin -o matches/matches.e.bin -g e
     openMVG_main_SfM -i packages/openmvg/sfm_data.json -m matches -o sfm -S EXISTING_POSE -f NONE -e NONE
3. Acceptance: openMVG_main_ConvertSfM_DataFormat resaves sfm_data.json, and the
   two files compare equal key by key.
)";
  // Step 4 is printed in both cases, so step 5 keeps its number. The flag is the one that decides
  // the mask sentence in the Metashape section, which keeps the two sections in agreement.
  if (facts.no_rim_masks) {
    t += "4. Masks: this package holds no masks/C<n>_rim88.png to stage as\n"
         "   <basename>_mask.png (MASKS, at the top of this file).\n";
  } else {
    t += R"(4. Masks: stage each as <basename>_mask.png next to its image, from
   masks/C<n>_rim88.png. rim88 keeps 59.4 percent of the frame against the rim's
   60.6.
)";
  }
  t += R"(5. Keep the view and intrinsic keys dense from 0.

Why the OpenMVS half is pinhole only: openMVG2openMVS converts to pinhole, which
reaches about 69 deg off axis against the 95-100 deg this lens sees.
Which OpenMVG: the file's version "0.3" proves v1.1 or later.
Licence: use your own build. OpenMVG is MPL-2.0; OpenMVS is AGPLv3.

)";
  // Class C leaves the function here. The remaining text speaks of Easting/Northing and of
  // coordinates near 1.07e7, neither of which applies to a local frame that already lies near its
  // origin.
  if (facts.georef_class == GeorefClass::C) {
    t += R"(THE FRAME. The centres are the local metric frame of this project, not
georeferenced (G1), and already near their origin, so the dense stage needs no
move: MEASURED 5,766,681 points at a median 1.34 cm.
)";
    return t;
  }
  // Completes the sentence "nothing in the file declares them", so each value begins with " - "
  // and ends without a full stop, which the format string supplies.
  std::string declares;
  // Tested before class B, whose wording calls the coordinates a local tangent grid that no
  // projected CRS fits; that would be wrong for a projected grid that is merely absent from the
  // table.
  if (facts.context->georeference.grid_kind == GridKind::OutsideTable) {
    declares =
        " - and on this project nothing does. They are on a\n"
        "projected grid that Kestry's table does not hold, so no file here names it:\n"
        "Kestry could not check any name against the coordinates";
  } else if (facts.georef_class == GeorefClass::B) {
    declares =
        " - and on this project nothing does. They are a\n"
        "local tangent grid that no projected CRS fits, and the reconstruction must\n"
        "not be given a coordinate system: any one it is given attaches itself to\n"
        "coordinates that have none";
  } else if (facts.crs_prj_written) {
    declares = " - packages/gis/crs.prj does";
  } else {
    // What remains is a project that is neither class B nor C, on a grid the table can name, but
    // without crs.prj. The reason given is therefore the choice of targets and not a property of
    // the coordinates.
    declares = " - and in this package nothing does, because the gis target was not asked for";
  }
  t += fmt::format(
      "THE FRAME, AND WHY THE DENSE STAGE NEEDS IT MOVED. The centres are this project's\n"
      "Easting/Northing/Height, unchanged, in {}. OpenMVG is unit-agnostic and never asks\n"
      "what they mean, so nothing in the file declares them{}.\n",
      facts.unit_word,
      declares);
  // Float32 has a 24-bit significand. Between 2^23 = 8,388,608 and 2^24 = 16,777,216 neighbouring
  // values are exactly 1 apart, so at 1.07e7 any detail below one unit is lost. Near 100 the
  // spacing is 2^-17, about 0.000008, which is why the shift has to come before the conversion to
  // OpenMVS.
  t += R"(At coordinates near 1.07e7, float32 spacing is about one unit, and the dense
stage fuses 8,856 points where the same scene recentred fuses 217,821. So run
  openMVG_main_ChangeLocalOrigin -i sfm/sfm_data.bin -o sfm_local -l ""
before openMVG2openMVS. It writes a directory, not a file, and records the shift
it applied in local_frame_origin.txt; add it back to anything you export.
)";
  return t;
}

std::string odm_section(const ReadmeFacts& facts) {
  const EmitContext& context = *facts.context;
  // `cameras` and `geo` stand for "the file is in this package". Each later mention of a file, in
  // the copy commands, the docker options and the closing notes, depends on these two values, so a
  // new mention should use them as well and not repeat the conditions.
  const bool cameras = !readme_odm_cameras_refusal(context.options.images).has_value();
  const std::optional<std::string> geo_refusal = readme_odm_geo_refusal(context);
  // Three separate grounds exclude geo.txt: class C, an unasserted class B, and a refusal that
  // comes with its own text. Only the last leaves a reason in geo_refusal, which matters for the
  // closing note.
  const bool geo = context.georeference.georef_class != GeorefClass::C &&
                   !facts.class_b_unasserted && !geo_refusal.has_value();
  std::string t;
  // The single-file cases rely on this one being tested first. The "neither" case is split by
  // images mode because its last sentence names what is still there: under none the photos are in
  // the export, under link there is an images/ folder in the package.
  if (cameras && geo) {
    t += "packages/odm/cameras.json is an OpenSfM camera-model override; packages/odm/geo.txt is\n"
         "the image geolocation file. ";
  } else if (cameras) {
    t += "packages/odm/cameras.json is an OpenSfM camera-model override. THERE IS NO geo.txt IN\n"
         "THIS PACKAGE - see the end of this section. ";
  } else if (geo) {
    t += "packages/odm/geo.txt is the image geolocation file. THERE IS NO cameras.json IN THIS\n"
         "PACKAGE - see the end of this section. ";
  } else if (context.options.images == ImagesMode::None) {
    t += "THIS PACKAGE HAS NEITHER OF THE TWO ODM FILES - see the end of this section for both\n"
         "reasons. The runbook is still here, because the photos in the export and the surface\n"
         "are.\n\n";
  } else {
    t += "THIS PACKAGE HAS NEITHER OF THE TWO ODM FILES - see the end of this section for both\n"
         "reasons. The runbook is still here, because the images and the surface are.\n\n";
  }
  // Continues the line left open by the first three introductions, which end in a space; the two
  // "neither" introductions end in a blank line instead, so there it starts a paragraph of its
  // own.
  t += R"(ODM hands --cameras to OpenSfM, so both files are OpenSfM
formats. Read for this section: ODM's geo.txt and arguments pages, OpenSfM's
geometry page, and three source files of OpenSfM and ODM.

MEASURED end to end: 160 of 160 images aligned, 2.13 cm CE90 and 1.04 cm LE90,
and a DSM a median 2.3 cm above the LiDAR surface.

1. Stage a working copy, the images hard-linked:
     mkdir -p <work>/images
)";
  // An --images none run delivers no images/: the photos ODM can be given are the export's own.
  // Under the C<n>_ names: one basename may be in both camera folders, and a second link of
  // that name into the one folder would fail.
  if (context.options.images == ImagesMode::None) {
    t += "     for f in <export>/Camera1/*.jpg; do ln \"$f\" <work>/images/C1_\"${f##*/}\"; done\n"
         "     for f in <export>/Camera2/*.jpg; do ln \"$f\" <work>/images/C2_\"${f##*/}\"; done\n"
         "   where <export> is the Export folder named at the top of this file. The C<n>_\n"
         "   prefix keeps apart two photos of one name, one in each camera folder.\n";
  } else {
    // ln without -s makes hard links, which cannot cross file systems, so <work> has to be on the
    // same one as the package.
    t += "     ln images/*.jpg <work>/images/\n";
  }
  if (cameras) t += "     cp packages/odm/cameras.json <work>/\n";
  if (geo) t += "     cp packages/odm/geo.txt <work>/\n";
  t += R"(2. Run ODM on it:
     docker run -ti --rm -v <work>:/datasets/code opendronemap/odm \
       --project-path /datasets \
       --camera-lens fisheye_opencv \
)";
  // The options appear only when the file was staged above; otherwise the command would name a
  // file that is not in <work>. --use-fixed-camera-params goes with --cameras, since it holds the
  // parameters which that file brings.
  if (cameras) {
    t += "       --cameras /datasets/code/cameras.json \\\n       --use-fixed-camera-params \\\n";
  }
  if (geo) t += "       --geo /datasets/code/geo.txt \\\n";
  // The last line of the command and the only one without a trailing backslash. Optional lines
  // must be added before it, because whatever follows is no longer part of the docker call.
  t += "       --orthophoto-resolution 2 --dsm --max-concurrency 8\n";
  // Steps 3 and 4 concern the camera override alone. They close the list, so leaving them out
  // creates no gap in the numbering.
  if (cameras) {
    t += R"(3. Check that the override landed: opensfm/camera_models.json must name our
   cameras, and stats.json's camera_errors must be the same initial and
   optimized (0.000e+00 MEASURED).
4. Then drop --use-fixed-camera-params for the product: 1.1633 px of
   reprojection against 1.3871, CE90 1.99 cm against 2.13.
)";
  }
  t += R"(
Every product comes out in UTM on WGS 84, whatever geo.txt declares.
--orthophoto-resolution governs the orthophoto only. The orthophoto is a 2.5D
render of a mesh. Masks go beside the images as <image>_mask.png. k4 does not
survive --cameras: ODM logs "Invalid camera key ignored: k4".

The camera id OpenSfM computes is "v2 <make> <model> <width> <height>
<projection_type> <focal ratio>", lower-cased, from each photo's EXIF; an
override whose key does not match it is ignored without a word. That is why
cameras.json needs photos carrying this package's EXIF Make and Model.
)";
  // The wording on units has two forms. With the rational, 1000 US survey feet become 1000 x 1200
  // / 3937 = 304.8006 m; on a metre project the digits pass unchanged, and a sentence about
  // conversion would be untrue.
  if (geo) {
    // Only a US-foot project's numbers are converted, as geo.txt's writer does.
    const std::string numbers =
        facts.us_feet ? fmt::format(
                            "where they were not metres already, its numbers were converted "
                            "from this project's {} through the exact 1200/3937 rational.",
                            facts.unit_word)
                      : std::string(
                            "its numbers are the .PosC's own metres, digit for digit, "
                            "with nothing to convert on this metre project.");
    t += "\n" + paragraph("geo.txt is in metres, the elevation included: " + numbers +
                          " Its yaw, pitch and roll columns are zeros, and ODM does not leave "
                          "them aside: it turns them into an orientation prior for each photo, "
                          "so the zeros become a nadir prior (MEASURED: kappa -32.68 deg). It "
                          "publishes no rotation sequence for the three columns, so this "
                          "carrier writes no other values.");
  }
  if (!cameras) {
    t += "\n\nTHERE IS NO cameras.json IN THIS PACKAGE, and the command above has no --cameras\n"
         "line.\n";
    // The optional holds a value here: `cameras` is false exactly when this same function returned
    // a reason for this same mode. If `cameras` ever gets a further condition, this dereference
    // needs its own test.
    t += *readme_odm_cameras_refusal(context.options.images) + "\n";
    t += R"(Without it ODM reconstructs on its own default lens. A hand-written camera
whose key ends "  <w> <h> fisheye_opencv 0.85" works on photos that carry the
EXIF: MEASURED 2.56 cm CE90 against 42.70 on the default lens.
)";
  }
  if (!geo) {
    t += "\n\nTHERE IS NO geo.txt IN THIS PACKAGE, and the command above has no --geo line.\n";
    // The specific reason wins when there is one. Without it `geo` can be false only through class
    // C or an unasserted class B, so naming the class and pointing to the manifest is enough.
    t += geo_refusal ? *geo_refusal
                     : fmt::format(
                           "This project is class {} and geo.txt was declined; "
                           "kestry-manifest.json carries the reason.",
                           facts.class_letter);
    t += "\n";
  }
  return t;
}

}  // namespace kestry::readme
