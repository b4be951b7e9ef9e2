#include "emit/metashape_script_text.h"

namespace kestry::zo7_prep_text {

namespace {

// The docstring is a raw string: it quotes a Windows path. The project name inside it is
// escaped text, so no name can close it early.
constexpr std::string_view HEADER = R"PY(r"""zo7_prep.py - build a Metashape project from a Kestry package.

Run:  "C:\Program Files\Agisoft\Metashape Pro\metashape.exe" -r zo7_prep.py

Written by kestry <@0@> for <@1@>. The package root, the CRS and the ortho
resolution below were resolved when the package was written; nothing needs editing.
This docstring is a raw string because it quotes a Windows path.

Steps 1-8 are DOCUMENTED and MEASURED to work; steps 4b, 5 and 9 are the corrected ones
(design 7.3).

  4b  The chunk CRS is this project's own linear unit. Which reference file is loaded into
      it is MS_FRAME, and this package defaults to
      <@2@>.
      Metashape resolves an imported camera rotation against the grid axes of the chunk's
      projected CRS (MEASURED in the frame experiment). R_cam_to_ENU is already
      referred to those axes, so the reference file goes in exactly as CoPre wrote it and
      the meridian convergence gamma = <@3@> deg never enters. The "rotated" frame
      pre-rotates by Rz(-gamma) for a geodetic local frame this path does not use, which
      injects gamma rather than removing it (3.171471 deg on a test capture, 16.6 cm of
      ground at 3 m). It remains so that the experiment can be reproduced, and is announced
      loudly above <@4@> deg when chosen.

   5  chunk.importReference does not place cameras. It fills camera.reference and leaves
      camera.transform at None (all 212 cameras of a test project), orthorectifies nothing
      and warns about nothing. The cameras are placed by setting camera.transform directly,
      and the count of cameras with a transform is asserted immediately afterwards.

   9  buildModel(LaserScansData), then buildOrthomosaic(ModelData); never
      buildOrthomosaic(surface_data=LaserScansData), which orthorectifies the laser scan's
      own colour, ignores every photo, raises no exception and logs "Orthorectifying 1
      images" for 160 photos. The script captures the engine's own console around that call
      and reads the count back out of it, because Metashape 2.1.2 under -r writes no log
      file. The absence of an exception is not success.
"""

import csv
import math
import os
import re
import shutil
import sys
import threading

import Metashape

# The root is taken from this script's own place (<root>/packages/metashape/zo7_prep.py), so a
# package copied or moved elsewhere still runs. The absolute path the package was written at
# is the fallback for a script lifted out of its package. The place is told by the script's
# own two folders, not by images/: a package written with --images none has no images/, and
# its script would otherwise read and build at the place it was written, after a move too.
SCRIPT_DIR = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(SCRIPT_DIR))
if os.path.normcase(os.path.join(ROOT, "packages", "metashape")) != os.path.normcase(SCRIPT_DIR):
    ROOT = <@5@>
IMAGES = os.path.join(ROOT, "images")
MASKS = os.path.join(ROOT, "masks")
PACKAGE = os.path.join(ROOT, "packages", "metashape")
SURFACE = os.path.join(ROOT, "surface")
PROJECT = os.path.join(ROOT, "metashape", "zo7.psx")

# The chunk CRS is in this project's own linear unit: mixing units is a 3.2808x error (R3).
# The accuracies in the reference CSV are in this unit for the same reason.
CRS_WKT = <@6@>

# The grid-aligned LOCAL_CS that MS_FRAME "local_grid" uses: the same axes and unit as the
# projection, with no projection attached. Its name records the geodetic point the manifest's
# anchor ties this frame to. The coordinates are not shifted, because the LAS and the
# trajectory carry the grid's own numbers and must land where the cameras do; only the
# projection is taken away.
LOCAL_GRID_WKT = <@7@>

# The ortho resolution is given twice. buildOrthomosaic's `resolution` is metres whatever the
# chunk CRS is, while exportRaster's resolution_x and resolution_y are in the CRS's own unit
# (design 7.3 step 10). On a metre project they are the same number. On a US-survey-foot
# test project, handing the foot figure 0.0656167 to buildOrthomosaic built the mosaic at
# 0.0656167 metres, 3.28 times coarser than asked, and exportRaster resampled it back up
# (650 x 766 pixels stored against 2132 x 2513 exported). Nothing said so: the file had the
# right pixel count and a fraction of the detail.
# RESOLUTION_M goes to buildOrthomosaic, RESOLUTION to exportRaster and to the check of the
# pixel the mosaic was built at.
RESOLUTION_M = <@8@>
# <@9@>. <@8@> m expressed in that unit.
RESOLUTION = <@10@>
GAMMA_DEG = <@3@>
GAMMA_WARN_DEG = <@4@>

# --- MS_FRAME: the one knob this script has, and the open question it exists for -----
# Three ways to hand Metashape the same cameras. They differ only in which axes the imported
# rotation is resolved against, which is gamma: 16.6 cm of ground at 3 m on a 3.17 deg site.
#
#   "as_written"  cameras_C<n>.csv in the projected chunk. R_cam_to_grid exactly as CoPre
#                 wrote it. MEASURED to be the frame Metashape resolves an imported rotation
#                 in (the pose reads back in the grid axes at 0.000004 deg), and what the
#                 ContextCapture format asks for, so one file serves both carriers.
#                 This package defaults to it.
#   "local_grid"  cameras_C<n>.csv in LOCAL_GRID_WKT: the same numbers with no projection
#                 attached, so gamma cannot arise. MEASURED to hold the identical pose
#                 (0.000000 deg). For comparing the raster cell for cell with one binned
#                 from the LAS.
#   "rotated"     cameras_C<n><@11@>.csv in the projected chunk. R_cam_to_grid pre-rotated by
#                 Rz(-gamma) for a geodetic local frame. Metashape does not use that frame,
#                 so this yaws every camera by gamma (3.171471 deg on a test capture, moving
#                 the 2 cm orthomosaic from 6.60 cm to 15.93 cm against a raster binned from
#                 the same LAS). Kept only so that the experiment can be reproduced.
#
# On a class-B or class-C project the chunk is already a LOCAL_CS and gamma is zero, so all
# three do the same. Change the line below to switch frames.
MS_FRAME = "<@12@>"

_FRAME_CHOICES = {
    "rotated": ("<@11@>", CRS_WKT),
    "as_written": ("", CRS_WKT),
    "local_grid": ("", LOCAL_GRID_WKT),
}

# True when the package was written with --masks per-frame: masks/per-frame/ then holds one
# usable-radius annulus per image, and the project-wide rim is only the fallback.
PER_FRAME = <@13@>

# --- MASK_SET: which pixels are allowed to colour the mesh -----------------------
#   "rim"     masks/C<n>_rim.png: the r(89 deg) cut minus the device shell, one file per
#             sensor, with masks/per-frame/'s usable-radius annulus in front of it when the
#             package holds one. The default, because this sensor's best product is the
#             facade, and a cut above the horizon destroys facades (design 5.4).
#   "ground"  masks/ground/C<n>_<epoch>.png, one file per frame: the same rim, and every ray
#             more than GROUND_MARGIN_DEG above the local horizontal removed. For a ground
#             orthomosaic; it trades the facade product for it. MEASURED at +15 and +10 deg
#             on two 60-station windows: sky on the ground deliverable 7.69 -> 2.70 and
#             21.33 -> 14.25 per cent; more ground painted correctly, 341.8 against 336.8 m2
#             and 187.5 against 172.1 m2; near-path ground coverage 100.0 -> 98.6 per cent;
#             and at +10 deg a carport floor of 14.0 m2 against 26.1 m2 at +15.
MASK_SET = "rim"

# What masks/ground/ in this package was cut at, in degrees of ray elevation above the local
# horizontal; None when the package holds no masks/ground/. Not a knob: the PNGs are already
# cut.
GROUND_MARGIN_DEG = <@14@>
HAS_GROUND = <@15@>
GROUND_FRAMES = <@16@>

# --- DECIMATE_FACES: the mesh buildOrthomosaic uses need not be the one buildModel made ---
# decimateModel(face_count=DECIMATE_FACES) runs after buildModel and before
# buildOrthomosaic. None orthorectifies through buildModel's own mesh.
#
# Why four million, MEASURED on two 60-station windows with six face counts each. On a
# capture of 1.46 laser points per face the high mesh alone is the outlier on every
# statistic: autocorrelation half-width 13.19 cm against the 1.00 floor, edge rise 14.26
# against 3.6-4.6, planimetric error 0.902 cm against 0.06-0.13, correct ground 328.70 m2
# against 336.5-336.9. Across a sixteen-fold range of face count the spread is 0.07 points of
# sky and 0.37 m2. A capture of 2.67 points per face loses nothing at 4 M, where the colour
# disagreement with the laser scan has its minimum (7.63 per cent against 7.76, rising to
# 7.90 / 8.11 / 8.13 at 2 M / 1 M / 0.5 M). buildModel is not deterministic (7.69 / 9.92 /
# 10.55 per cent sky on byte-identical inputs), while five decimations of one mesh differ by
# 0.07 points. decimateModel costs 9-12 s and saves 101 s and 144 s of buildOrthomosaic; on a
# whole 2,826-frame capture, 3.8 hours on a 32 M-face mesh against 16 minutes.
#
# Two caps on that. Two captures are two captures: on a denser scan, build both ways. And
# the points-per-face line is a weaker instrument than it looks: 1.46 has the blur defect,
# 1.88 and 2.67 do not.
DECIMATE_FACES = 4000000

# --- DROP_SATURATED_OVER: an EXPERIMENT KNOB, and harness-only -------------------
# None ships, and Kestry never acts on saturated_ground_fraction: no file is ever removed
# (design 5.3). Set to a fraction (0.05 for 5 per cent), it makes step 6c disable every
# frame whose frames.csv saturated_ground_fraction exceeds it.
#
# On a 60-station window, dropping the 34 of 120 frames over 0.05 took sky on the ground
# deliverable from 21.33 to 8.56 per cent and correct ground from 172.1 to 199.8 m2. On a
# whole 2,826-frame capture, dropping the 345 of 2,806 frames over 5 per cent made it worse
# (2.78 -> 2.99 per cent sky, 653.6 -> 652.2 m2); at 10 per cent, 139 frames, it was within
# noise (2.84 per cent, 653.2 m2). No threshold tested helped. A blown frame is the only
# photograph of what it points at, and MosaicBlending already prefers a better view.
# 5 per cent is a reason to look at the data, not a setting: a fixed 5 per cent selects
# 0.0 / 12.4 / 14.1 / 24.7 per cent of the frames of four captures.
DROP_SATURATED_OVER = None

# --- HONOUR_ENABLED: read this package's own frames.csv `enabled` column ---------
# True ships. Kestry sets enabled = 0 on a frame whose usable radius falls below 0.5 m and
# names the reason in the row; no file is ever removed (design 5.3). The runbook used to
# ignore the column: it placed all 2,826 frames of a capture, including 20 from ten stations
# turning at 1,245 to 2,677 deg/s, while the package used 2,806. False orthorectifies every
# placed frame. The cameras are placed either way.
HONOUR_ENABLED = True

# The laser point count this package's surface/ was built from, from the manifest: half of
# the points-per-face figure printed after buildModel.
LAS_POINTS = <@17@>
CAMERAS = <@18@>
)PY";

}  // namespace

// Returns a view of the constant itself, with no copy, so it stays valid for the whole run and its
// `<@n@>` markers are still unfilled. A marker may stand in several places: `<@3@>` is both in the
// docstring and the value of GAMMA_DEG, so one number must suit each spot. Where a marker stands
// bare, as in `CRS_WKT = <@6@>`, the text put there has to be a complete Python expression, quotes
// included; `<@11@>` and `<@12@>` already sit inside quotes and take only the characters. The
// template must not contain `)PY"`, which would end the C++ literal early.
std::string_view header_template() {
  return HEADER;
}

}  // namespace kestry::zo7_prep_text
