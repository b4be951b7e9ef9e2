/*
 * Holds the working half of a Python script as one raw string, so backslashes and quotes reach
 * Python as written. The Python builds in a scratch project: it adds photos, fixes calibration,
 * places cameras from the reference rows, masks them, then meshes the laser cloud, builds and
 * exports the orthomosaic, and only then swaps the project into place. The steps share the open
 * chunk and the tables keyed by package photo name, so their order matters: the CRS is set after
 * the photos, and the trajectory loads before the cloud. Settings such as MS_FRAME, CAMERAS and
 * PROJECT, and the imports, must be defined ahead of this text.
 */
#include "emit/metashape_script_text.h"

namespace kestry::zo7_prep_text {

namespace {

// The steps the script performs inside Metashape. Fixed text apart from <@B0@> (the trajectory
// columns), <@B1@> (the point-cloud candidates, the inside of a Python tuple) and <@B2@> (the
// way on over photos it cannot find, the inside of a Python string).
constexpr std::string_view BODY = R"PY(

def fail(message):
    raise RuntimeError("zo7_prep: " + message)


WARNINGS = []


def warn(message):
    """A warning printed mid-run is seen by nobody: buildOrthomosaic and exportRaster print
    thousands of lines after it. So every warning is also repeated in the summary."""
    WARNINGS.append(message)
    print("zo7_prep: WARNING - " + message)


def clip(text, budget):
    """A reject_reason runs to about 200 characters and ends with its design reference, such
    as "(5.3)", which a fixed 160-character cut used to drop. So cut at a blank, and say so."""
    text = re.sub(r"\s+", " ", text)
    if len(text) <= budget:
        return text
    cut = text.rfind(" ", 0, budget)
    if cut < 0:
        cut = budget
    return text[:cut] + " ..."


# --- 4b: the frame, decided before anything is built ------------------------------------
if MS_FRAME not in _FRAME_CHOICES:
    fail("MS_FRAME is %r; it must be one of %s" % (MS_FRAME, ", ".join(sorted(_FRAME_CHOICES))))
REFERENCE_SUFFIX, CHUNK_CRS_WKT = _FRAME_CHOICES[MS_FRAME]
print("zo7_prep: MS_FRAME = %s, reference cameras_C<n>%s.csv, gamma %.6f deg"
      % (MS_FRAME, REFERENCE_SUFFIX, GAMMA_DEG))
# Announced, not refused: reproducing the frame experiment is the one legitimate reason to
# ask for this frame, and it must not ship by accident.
if MS_FRAME == "rotated" and abs(GAMMA_DEG) >= GAMMA_WARN_DEG:
    print("zo7_prep: MS_FRAME = rotated with gamma %.6f deg. THIS IS THE REFUTED FRAME. "
          "Metashape resolves the imported rotation against the chunk projection's GRID axes "
          "(MEASURED in the frame experiment), so the Rz(-gamma) baked into "
          "cameras_C<n>%s.csv has nothing to undo and yaws every camera by gamma instead - "
          "%.1f cm of ground at 3 m. "
          "This frame is correct only for reproducing the frame experiment and wrong for "
          "delivery. Use as_written."
          % (GAMMA_DEG, REFERENCE_SUFFIX, abs(300.0 * math.radians(GAMMA_DEG))))

# --- 1: the project, built beside the customer's and moved onto it only on success -------
# Document.save(path) is a save-as. Saving straight at PROJECT once wrote an empty project
# over a customer's existing one before any check had run: a 106-byte .psx with no chunks,
# over 1.7 GB of chunk data that nothing referenced any more. Every later failure - a ground
# mask set without ground masks, a missing point cloud, a failed placement proof, an
# operator's Ctrl+C - would have cost the same. So the run builds into PROJECT_BUILD, a
# sibling in the same folder because the paths stored in a project are relative to it (a
# .psx is two lines of XML pointing at "{projectname}.files/project.zip", a token Metashape
# resolves to the .psx's own base name), and moving a .psx together with its .files folder
# to a new name is the whole move.
PROJECT_BUILD = PROJECT[:-4] + "_building.psx"


def files_dir(psx):
    return os.path.normpath(psx[:-4] + ".files")


def refuse_if_locked(psx, consequence):
    """Metashape creates <project>.files/lock while a document is open and removes it on a
    clean exit. The check is made on disk, and before anything is written, because
    doc.read_only only turns true after a save-as has re-opened the project."""
    lock = os.path.join(files_dir(psx), "lock")
    if os.path.exists(lock):
        fail("%s is locked (%s), so %s. Either another Metashape has it open right now - "
             "close it - or one was killed and left the lock behind, in which case delete "
             "that file and run again. NOTHING HAS BEEN WRITTEN."
             % (os.path.normpath(psx), os.path.normpath(lock), consequence))


os.makedirs(os.path.dirname(PROJECT), exist_ok=True)
refuse_if_locked(PROJECT, "this run could not put its finished project there at the end")
if os.path.exists(PROJECT):
    print("zo7_prep: %s already exists and is NOT touched until this run has a finished "
          "project to put in its place. The build happens in %s."
          % (os.path.normpath(PROJECT), os.path.basename(PROJECT_BUILD)))
if os.path.exists(PROJECT_BUILD) or os.path.exists(files_dir(PROJECT_BUILD)):
    print("zo7_prep: a previous run left %s behind. That is this script's own scratch "
          "project, not yours, and it is being overwritten." % os.path.basename(PROJECT_BUILD))
refuse_if_locked(PROJECT_BUILD, "a previous run of this script may still be building in it")
doc = Metashape.Document()
doc.save(PROJECT_BUILD)
# A save-as is allowed on a read-only document, so a lock that appeared after the check above
# would otherwise surface only at the very last save, as Metashape's own error that editing
# is disabled in read-only mode.
if getattr(doc, "read_only", False):
    fail("the build project opened READ-ONLY, which is what a stale lock file does. Delete "
         "%s and run again. Checked here rather than at the last line because a read-only "
         "document still accepts every build call and only refuses the final save - after "
         "the whole mesh and orthomosaic have been paid for."
         % os.path.normpath(os.path.join(files_dir(PROJECT_BUILD), "lock")))


def discard(path):
    if os.path.isdir(path):
        shutil.rmtree(path, ignore_errors=True)
    else:
        try:
            os.remove(path)
        except OSError:
            pass
    return not os.path.exists(path)


def promote():
    """Puts the finished project at PROJECT. The order is MEASURED on Metashape 2.1.2, on a
    document that stays open: the open document holds <project>.files/lock, which can be
    neither deleted nor have its folder moved to another name; a save-as to a second path
    writes a complete project there and releases the first lock; after that the first pair
    can be moved and removed. A save-as onto a .files folder that already holds a project
    orphans that project's chunk data, so the previous project is moved aside rather than
    written over."""
    if os.path.normpath(PROJECT_BUILD) == os.path.normpath(PROJECT):
        doc.save(PROJECT)
        return
    refuse_if_locked(PROJECT, "the project this run just finished could not be put there")
    aside = PROJECT[:-4] + "_superseded.psx"
    had = os.path.exists(PROJECT) or os.path.exists(files_dir(PROJECT))
    try:
        # What an interrupted promotion of an earlier run left behind.
        discard(files_dir(aside))
        discard(aside)
        if os.path.exists(PROJECT):
            os.replace(PROJECT, aside)
        if os.path.exists(files_dir(PROJECT)):
            os.rename(files_dir(PROJECT), files_dir(aside))
    except OSError as error:
        fail("the project already at %s could not be moved aside (%s), so this run has not "
             "touched it. EVERYTHING THIS RUN BUILT IS COMPLETE at %s - open that, or move it "
             "into place by hand."
             % (os.path.normpath(PROJECT), error, os.path.normpath(PROJECT_BUILD)))
    try:
        doc.save(PROJECT)
    except Exception as error:
        fail("the finished project could not be saved to %s (%s). NOTHING IS LOST: this run's "
             "project is complete at %s%s. Move it into place by hand."
             % (os.path.normpath(PROJECT), error, os.path.normpath(PROJECT_BUILD),
                ", and the one that was there is at %s" % os.path.normpath(aside) if had else ""))
    for path in (files_dir(PROJECT_BUILD), PROJECT_BUILD):
        if not discard(path):
            warn("%s could not be removed. It is this run's own scratch project and is "
                 "harmless; the project you want is %s."
                 % (os.path.normpath(path), os.path.normpath(PROJECT)))
    if had:
        for path in (files_dir(aside), aside):
            if not discard(path):
                warn("the project this run replaced could not be removed from %s. The new one "
                     "is in place and correct; that is the old one." % os.path.normpath(path))
        print("zo7_prep: %s replaced the project that was there, which this run kept intact "
              "until it had a finished one to put in its place" % os.path.normpath(PROJECT))
    else:
        print("zo7_prep: %s written" % os.path.normpath(PROJECT))


# Metashape 2.1.2 started as metashape.exe -r script.py writes no log file at all, with or
# without logging enabled in its settings. So the log is only step 9's fallback, and the
# camera count is read from the engine's console.
LOG_PATH = Metashape.app.settings.log_path
chunk = doc.addChunk()
chunk.label = "zo7"


def set_crs():
    """Called after addPhotos and never before: addPhotos reads the GPS tags Kestry writes
    into every class-A image and silently re-georeferences the chunk to WGS 84. A CRS set
    before the photos would reach the point-cloud import as WGS 84, the Easting/Northing would
    be read as longitude and latitude, and buildModel would stop with "Empty region" four
    steps later."""
    wanted = Metashape.CoordinateSystem(CHUNK_CRS_WKT)
    chunk.crs = wanted
    chunk.euler_angles = Metashape.EulerAnglesOPK
    if chunk.crs.name != wanted.name:
        fail("the chunk CRS is %r, not the project's %r" % (chunk.crs.name, wanted.name))


# --- 2: the photos, as two sensors ----------------------------------------------------------
# A photo is read from images/ under its name in this package, C<n>_<epoch>.jpg, and otherwise
# from the export's own camera folder, where it carries the frame's name alone, <epoch>.jpg: a
# package written with --images none holds no images/. The reference rows, the masks and
# frames.csv name every photo by its package name, and the two camera folders may well hold
# the same <epoch>.jpg, so a photo is known by its whole path until its camera carries that
# name.
paths = []
sensor_of = {}
name_of = {}
missing = []


def path_key(path):
    return os.path.normcase(os.path.normpath(path))


def photo_name(camera):
    """The camera's photo as this package names it, wherever it was read from."""
    return name_of.get(path_key(camera.photo.path), os.path.basename(camera.photo.path))


def prefix_added(camera):
    """What the package's name adds before the photo's own file name: nothing for a photo
    from images/, its C<n>_ for one read from the export folder."""
    own = os.path.basename(camera.photo.path)
    name = photo_name(camera)
    return name[:-len(own)] if name != own and name.endswith(own) else ""


for entry in CAMERAS:
    for name in entry["images"]:
        path = os.path.join(IMAGES, name)
        if not os.path.isfile(path):
            path = os.path.join(entry["fallback_dir"], name[len(entry["prefix"]) + 1:])
            if not os.path.isfile(path):
                missing.append((name, path))
        paths.append(path)
        name_of[path_key(path)] = name
        sensor_of[name] = entry["prefix"]
# Every photo is found before any is added: a chunk built from the photos that happened to be
# there would still look complete.
# A site folder copied whole leaves the export beside this package, where these names do not
# send it: a new run on that export names it, and asks for what the run that wrote this
# package asked for, so that nothing but the place changes. Photos put into images/ by hand
# would be refused by kestry verify as photos no run delivered, so that is no way on.
REMAKE = "<@B2@>"
# A photo lost from an export that is still there is put back: kestry prep refuses an export
# that lacks a photo its .PosC names, so no run makes the package again without it.
LOST = ("The export folder is there and lacks these photos: put each back where this line "
        "says the export would hold it, as the run read it (from a backup or the device's "
        "card); kestry prep refuses an export that lacks a photo its .PosC names, so no run "
        "makes this package again until they are back.")
if missing:
    export_there = all(os.path.isdir(os.path.dirname(path)) for name, path in missing)
    fail("%d of %d photos are neither in images/ (%s) nor in the export folder (%s); the "
         "first missing is %r, which the export would hold as %s. %s Then run again."
         % (len(missing), len(paths), IMAGES,
            " or ".join(entry["fallback_dir"] for entry in CAMERAS), missing[0][0],
            missing[0][1],
            LOST if export_there else REMAKE % ("'" + ROOT.replace("'", "'\\''") + "'")))
chunk.addPhotos(paths, layout=Metashape.UndefinedLayout)
if len(chunk.cameras) != len(paths):
    fail("added %d photos but the chunk holds %d cameras" % (len(paths), len(chunk.cameras)))
# A camera whose photo came from the export folder is labelled as the same photo in images/
# would be: the package's prefix before the label Metashape gave it. importReference matches
# the reference rows to the cameras by label.
for camera in chunk.cameras:
    if prefix_added(camera):
        camera.label = prefix_added(camera) + camera.label
set_crs()

# --- 3: the calibration, first and fixed ----------------------------------------------------
# Importing camera positions into a chunk without a preset calibration resets the sensor to
# Metashape's EXIF default f = 4902.903, and the project still looks complete.
sensors = {}
for entry in CAMERAS:
    calibration = Metashape.Calibration()
    calibration.type = Metashape.Sensor.Type.Fisheye
    calibration.width = entry["width"]
    calibration.height = entry["height"]
    calibration.f = entry["f"]
    calibration.cx = entry["cx"]
    calibration.cy = entry["cy"]
    calibration.k1, calibration.k2, calibration.k3, calibration.k4 = entry["k"]
    sensor = chunk.addSensor()
    sensor.label = entry["prefix"]
    sensor.type = Metashape.Sensor.Type.Fisheye
    sensor.width = entry["width"]
    sensor.height = entry["height"]
    sensor.user_calib = calibration
    try:
        sensor.calibration = calibration
    except Exception as error:
        print("zo7_prep: sensor.calibration is not assignable on this build (%s); user_calib "
              "plus the fixed flag below is what has to hold" % error)
    fixed = None
    for attribute in ("fixed_calibration", "fixed"):
        if hasattr(sensor, attribute):
            try:
                setattr(sensor, attribute, True)
                fixed = attribute
            except Exception as error:
                print("zo7_prep: sensor.%s could not be set (%s)" % (attribute, error))
    if fixed is None or getattr(sensor, fixed) is not True:
        fail("the calibration for %s could not be fixed on Metashape %s: neither "
             "fixed_calibration nor fixed is a settable attribute of Sensor. An unfixed sensor "
             "is reset to the EXIF default f = 4902.903 during alignment and the project still "
             "looks complete (design 7.2)." % (entry["prefix"], Metashape.app.version))
    sensors[entry["prefix"]] = sensor
stale = [sensor for sensor in chunk.sensors if sensor.label not in sensors]
for camera in chunk.cameras:
    camera.sensor = sensors[sensor_of[photo_name(camera)]]
if stale:
    chunk.remove(stale)

# --- 4: the reference file ------------------------------------------------------------------
reference_files = []
for entry in CAMERAS:
    reference_csv = os.path.join(PACKAGE, entry["reference_base"] + REFERENCE_SUFFIX + ".csv")
    if not os.path.isfile(reference_csv):
        fail("MS_FRAME = %s wants %s and this package does not hold it" % (MS_FRAME, reference_csv))
    reference_files.append(reference_csv)
reference = {}
for reference_csv in reference_files:
    with open(reference_csv, encoding="utf-8", newline="") as handle:
        lines = handle.read().split("\n")
    for line in lines[1:]:
        if not line.strip():
            continue
        fields = line.split(",")
        reference[fields[0]] = [float(value) for value in fields[1:7]]
# The reference is a prior: importReference leaves camera.transform at None on every camera.
for reference_csv in reference_files:
    chunk.importReference(path=reference_csv,
                          format=Metashape.ReferenceFormat.ReferenceFormatCSV,
                          columns="nxyzabcXYZABC", delimiter=",", skip_rows=1, crs=chunk.crs,
                          ignore_labels=False)

# --- 5: the placement -----------------------------------------------------------------------
# camera.transform lives in the chunk's internal frame, which under a projected CRS is
# geocentric. Writing the CSV numbers straight into a translation is right only for a
# LOCAL_CS chunk; on a US-foot test project it put a camera 57,473,145 ft from its own row
# and produced a plausible, uniformly sky-coloured orthomosaic. So the placement goes through
# Metashape's local ENU frame at each camera, and a LOCAL_CS chunk is the degenerate case of
# the same expression: one code path for classes A, B and C.
chunk.transform.matrix = Metashape.Matrix.Diag([1, 1, 1, 1])
T = chunk.transform.matrix
FLIP = Metashape.Matrix.Diag([1, -1, -1])
for camera in chunk.cameras:
    label = photo_name(camera)
    row = reference.get(label)
    if row is None:
        fail("no reference row for %s" % label)
    x, y, z, omega, phi, kappa = row
    geocentric = chunk.crs.unproject(Metashape.Vector([x, y, z]))
    local = chunk.crs.localframe(geocentric)
    rotation = Metashape.utils.opk2mat(Metashape.Vector([omega, phi, kappa])) * FLIP
    camera.transform = (Metashape.Matrix.Translation(T.inv().mulp(geocentric))
                        * Metashape.Matrix.Rotation((local * T).rotation().inv() * rotation))
placed = sum(1 for camera in chunk.cameras if camera.transform is not None)
if placed != len(chunk.cameras):
    fail("placed %d of %d cameras" % (placed, len(chunk.cameras)))

# A count of transforms cannot tell a camera in the scene from one 16,000 km away, so every
# camera is read back through the chunk's own frames and compared with its row. An angle is
# compared modulo 360 degrees: a kappa of 180 may well read back as -180.
PLACE_TOL_UNIT = 1.0e-3
PLACE_TOL_DEG = 1.0e-6


def angle_apart(a, b):
    return abs((a - b + 180.0) % 360.0 - 180.0)


def or_infinite(value):
    return math.inf if math.isnan(value) else value


worst_centre = 0.0
worst_angle = 0.0
worst_label = None
for camera in chunk.cameras:
    label = photo_name(camera)
    x, y, z, omega, phi, kappa = reference[label]
    world = T.mulp(camera.center)
    here = chunk.crs.project(world)
    centre = or_infinite(math.sqrt((here.x - x) ** 2 + (here.y - y) ** 2 + (here.z - z) ** 2))
    back = (chunk.crs.localframe(world) * T * camera.transform).rotation() * FLIP
    opk = Metashape.utils.mat2opk(back)
    angle = or_infinite(max(angle_apart(opk.x, omega), angle_apart(opk.y, phi),
                            angle_apart(opk.z, kappa)))
    if centre > worst_centre or angle > worst_angle:
        worst_label = label
    worst_centre = max(worst_centre, centre)
    worst_angle = max(worst_angle, angle)
if worst_centre > PLACE_TOL_UNIT or worst_angle > PLACE_TOL_DEG:
    fail("the cameras are not where the reference says: worst %.6g linear units and %.6g deg "
         "at %s. The orthomosaic would be built from photographs of somewhere else."
         % (worst_centre, worst_angle, worst_label))
print("zo7_prep: %d cameras placed, worst read-back %.3g units and %.3g deg"
      % (len(chunk.cameras), worst_centre, worst_angle))

# --- 6: the masks ---------------------------------------------------------------------------
# theta_max is 89 degrees, not 85: the nadir sits at theta 86.06 to 88.7 degrees on this
# device class, and Metashape's fisheye projection folds a ray past 90 degrees back across
# the principal point. A mask here decides only which pixels colour the mesh: this script
# never matches, aligns or builds depth maps (every camera is placed from CoPre's pose and
# the surface is the laser scan), so a two-stage "align under one mask, swap another in" run
# is unnecessary. With PER_FRAME every frame has its own usable-radius annulus, which one
# project-wide rim would defeat. MASK_SET "ground" picks masks/ground/ per frame.
if MASK_SET not in ("rim", "ground"):
    fail('MASK_SET is %r; it must be "rim" or "ground"' % MASK_SET)
if MASK_SET == "ground" and not HAS_GROUND:
    fail('MASK_SET = "ground" and this package holds no masks/ground/. That directory is '
         'written by `kestry prep --masks ground`; re-run with it, or set MASK_SET = "rim".')
if MASK_SET == "rim" and HAS_GROUND:
    print('zo7_prep: MASK_SET = rim. This package ALSO holds masks/ground/, %d frames cut at '
          '%+g deg above the horizon. Set MASK_SET = "ground" above to use it for a GROUND '
          'orthomosaic; it trades the facade product for the ground product.'
          % (GROUND_FRAMES, GROUND_MARGIN_DEG))
per_frame_dir = os.path.join(MASKS, "per-frame")
ground_dir = os.path.join(MASKS, "ground")
sensor_rim = {}
for entry in CAMERAS:
    rim = os.path.join(MASKS, entry["prefix"] + "_rim.png")
    if os.path.isfile(rim):
        sensor_rim[entry["prefix"]] = rim
    else:
        print("zo7_prep: this package holds no rim mask for %s (%s is not there; kestry prep "
              "--masks rim writes it), so its hyper-hemispherical rim will fold back"
              % (entry["prefix"], rim))
# The mask each camera must end up with, decided once before anything is applied.
want = {}
for camera in chunk.cameras:
    name = photo_name(camera)
    stem = os.path.splitext(name)[0]
    if MASK_SET == "ground":
        path = os.path.join(ground_dir, stem + ".png")
        if not os.path.isfile(path):
            fail('MASK_SET = "ground" and %s has no mask at %s' % (name, path))
        want[name] = path
    else:
        path = os.path.join(per_frame_dir, stem + ".png")
        if PER_FRAME and os.path.isfile(path):
            want[name] = path
        elif sensor_of[name] in sensor_rim:
            want[name] = sensor_rim[sensor_of[name]]
per_frame_prefix = os.path.join(per_frame_dir, "")

# The name template {filename} is documented as the file name without its extension. These
# names carry two dots, and a template that dropped too much would put one frame's mask on
# another and read as "the mask did nothing". On 2.1.2 it resolves to the complete base name;
# the check below runs because that is a fact about one version.
span = min([min(entry["width"], entry["height"]) for entry in CAMERAS] or [0])
SAMPLE = []
r = 12345
for _ in range(240):
    r = (1103515245 * r + 12345) % 2147483648
    x = span // 4 + r % max(span // 2, 1)
    r = (1103515245 * r + 12345) % 2147483648
    y = span // 4 + r % max(span // 2, 1)
    SAMPLE.append((x, y))
_png_samples = {}


def png_sample(path):
    if path not in _png_samples:
        try:
            image = Metashape.Image.open(path)
        except TypeError:
            image = Metashape.Image()
            image.open(path)
        _png_samples[path] = tuple(1 if image[x, y][0] else 0 for x, y in SAMPLE)
    return _png_samples[path]


def mask_mismatches():
    try:
        bad = 0
        for camera in chunk.cameras:
            wanted = want.get(photo_name(camera))
            if wanted is None:
                continue
            if camera.mask is None:
                bad += 1
                continue
            image = camera.mask.image()
            if tuple(1 if image[x, y][0] else 0 for x, y in SAMPLE) != png_sample(wanted):
                bad += 1
        return bad
    except Exception as error:
        print("zo7_prep: the mask read-back is unavailable on this build (%s), so the template "
              "is not trusted and every mask is loaded per camera instead" % error)
        return -1


def cameras_wanting(test):
    return [camera for camera in chunk.cameras
            if test(want.get(photo_name(camera)))]


def generate_per_frame(folder, cameras):
    # {filename} is the photo's own file name, and the masks carry the package's name: a photo
    # read from the export folder gets its C<n>_ written before the template.
    groups = {}
    for camera in cameras:
        groups.setdefault(prefix_added(camera), []).append(camera)
    for added, group in groups.items():
        chunk.generateMasks(path=os.path.join(folder, added + "{filename}.png"),
                            masking_mode=Metashape.MaskingMode.MaskingModeFile,
                            mask_operation=Metashape.MaskOperation.MaskOperationReplacement,
                            cameras=group)


# Chunk.importMasks does not exist in 2.x. Its successor is generateMasks with masking_mode
# MaskingModeFile, and the Metashape. prefix on both enumerations is required.
note = "generateMasks {filename} template"
try:
    if MASK_SET == "ground":
        generate_per_frame(ground_dir, chunk.cameras)
    else:
        if PER_FRAME:
            generate_per_frame(per_frame_dir, cameras_wanting(
                lambda wanted: (wanted or "").startswith(per_frame_prefix)))
        for entry in CAMERAS:
            rim = sensor_rim.get(entry["prefix"])
            if rim is None:
                continue
            chosen = cameras_wanting(lambda wanted: wanted == rim)
            if chosen:
                chunk.generateMasks(path=rim,
                                    masking_mode=Metashape.MaskingMode.MaskingModeFile,
                                    mask_operation=Metashape.MaskOperation.MaskOperationReplacement,
                                    cameras=chosen)
except Exception as error:
    note = "generateMasks raised (%s)" % error
bad = mask_mismatches()
if bad != 0:
    note = "per-camera load (%s)" % ("read-back unavailable" if bad < 0
                                     else "%d cameras disagreed with their file" % bad)
    for camera in chunk.cameras:
        wanted = want.get(photo_name(camera))
        if wanted is None:
            continue
        mask = Metashape.Mask()
        mask.load(wanted)
        camera.mask = mask
    if mask_mismatches() > 0:
        fail("the per-camera mask load still does not match the files on disk")
masked = sum(1 for camera in chunk.cameras if camera.mask is not None)
if MASK_SET == "ground" and masked != len(chunk.cameras):
    fail('MASK_SET = "ground" but only %d of %d cameras carry a mask; the ground orthomosaic '
         'would be built from unmasked frames.' % (masked, len(chunk.cameras)))
if (PER_FRAME and MASK_SET == "rim"
        and not any(wanted.startswith(per_frame_prefix) for wanted in want.values())):
    fail("--masks per-frame was asked for but not one frame under %s matched a camera; the "
         "project-wide rim would have been applied instead and design 5.3's annulus would "
         "never reach the engine." % per_frame_dir)
print("zo7_prep: MASK_SET = %s, %d of %d cameras masked, %s"
      % (MASK_SET, masked, len(chunk.cameras), note))


def frames_csv_rows(why):
    path = os.path.join(ROOT, "frames.csv")
    if not os.path.isfile(path):
        fail("%s and this package holds no frames.csv" % why)
    with open(path, newline="", encoding="utf-8") as handle:
        return list(csv.DictReader(handle))


def disable_named(names, why):
    count = 0
    for camera in chunk.cameras:
        if camera.enabled and photo_name(camera) in names:
            camera.enabled = False
            count += 1
    if count != 0 and count == len(chunk.cameras):
        fail("%s disabled every camera; nothing would be orthorectified" % why)
    return count


# --- 6b: this package's own frames.csv `enabled` column -------------------------------------
if HONOUR_ENABLED:
    unusable = set()
    reasons = {}
    for row in frames_csv_rows("HONOUR_ENABLED is True"):
        if (row.get("enabled") or "1").strip() == "0":
            unusable.add(row.get("name"))
            reason = (row.get("reject_reason") or "").strip() or "no reason recorded"
            reasons[reason] = reasons.get(reason, 0) + 1
    off = disable_named(unusable, "this package's frames.csv enabled column")
    if off != 0:
        print("zo7_prep: frames.csv marks %d of %d frames unusable and they are now enabled = "
              "False. THE IMAGES ARE STILL IN THE PROJECT AND STILL CORRECT; only their far "
              "field is smeared. Set HONOUR_ENABLED = False to use them anyway."
              % (off, len(chunk.cameras)))
        for reason in sorted(reasons):
            print("zo7_prep:   %d x %s" % (reasons[reason], clip(reason, 240)))
    else:
        print("zo7_prep: frames.csv marks no frame unusable; all %d cameras contribute"
              % len(chunk.cameras))
else:
    print("zo7_prep: HONOUR_ENABLED = False, so this package's own frames.csv `enabled` column "
          "is IGNORED and every placed frame will colour the mesh.")

# --- 6c: the experiment knob ----------------------------------------------------------------
# Kestry never sets enabled = 0 on this statistic; the runbook will, and only when asked.
if DROP_SATURATED_OVER is not None:
    blown = set()
    for row in frames_csv_rows("DROP_SATURATED_OVER is set"):
        value = (row.get("saturated_ground_fraction") or "").strip()
        if value and float(value) > DROP_SATURATED_OVER:
            blown.add(row.get("name"))
    dropped = disable_named(blown, "DROP_SATURATED_OVER = %g" % DROP_SATURATED_OVER)
    print("zo7_prep: DROP_SATURATED_OVER = %g disabled %d of %d cameras. THIS IS AN EXPERIMENT "
          "KNOB: Kestry reports the statistic and never acts on it, and on a WHOLE capture it "
          "MEASURED worse rather than better - see the comment above it."
          % (DROP_SATURATED_OVER, dropped, len(chunk.cameras)))
_on = sum(1 for camera in chunk.cameras if camera.enabled)
if _on == 0:
    fail("every camera is disabled after step 6; buildOrthomosaic would orthorectify the laser "
         "scan's own colour and raise nothing. Set HONOUR_ENABLED = False, or relax "
         "DROP_SATURATED_OVER.")
print("zo7_prep: %d of %d cameras will contribute to the orthomosaic" % (_on, len(chunk.cameras)))

# --- 7: the trajectory, before the point cloud ----------------------------------------------
# With the trajectory loaded first, laser-scan normals point at the sensor instead of being
# guessed.
trajectory = os.path.join(SURFACE, "trajectory.txt")
if os.path.isfile(trajectory):
    # columns="<@B0@>" for the four columns this file carries. Design 7.3's
    # "t      xyz" names ten and MEASURED raises "Expected 4 columns, but row 1 has only 1".
    chunk.importTrajectory(path=trajectory, format=Metashape.TrajectoryFormat.TrajectoryFormatCSV,
                           columns="<@B0@>", delimiter=" ", skip_rows=0, crs=chunk.crs)
else:
    print("zo7_prep: no surface/trajectory.txt; laser-scan normals will be estimated")

# --- 8: the laser point cloud ---------------------------------------------------------------
# The CRS again, immediately before the import whose failure would only show four steps later.
set_crs()
cloud = None
for candidate in (<@B1@>):
    if os.path.isfile(os.path.join(SURFACE, candidate)):
        cloud = os.path.join(SURFACE, candidate)
        break
if cloud is None:
    fail("no point cloud under %s" % SURFACE)
chunk.importPointCloud(path=cloud, format=Metashape.PointCloudFormat.PointCloudFormatLAS,
                       crs=chunk.crs, is_laser_scan=True, calculate_normals=True)

# --- 9: the corrected ortho path ------------------------------------------------------------
unplaced = sum(1 for camera in chunk.cameras if camera.transform is None)
if unplaced != 0:
    fail("%d of %d cameras have no transform; buildOrthomosaic would silently ignore them"
         % (unplaced, len(chunk.cameras)))
chunk.buildModel(source_data=Metashape.DataSource.LaserScansData,
                 surface_type=Metashape.SurfaceType.Arbitrary,
                 face_count=Metashape.FaceCount.HighFaceCount,
                 interpolation=Metashape.Interpolation.EnabledInterpolation)
if chunk.model is None:
    fail("buildModel produced no model from the laser scan")
faces = len(chunk.model.faces)
# Below about two points per face the mesh follows the scan's own noise: MEASURED 1.46 points
# per face on a blurred test window and 2.67 on another, with 16 cm of autocorrelation
# half-width against 2 cm for a raster binned from the same LAS.
if faces > 0 and LAS_POINTS > 0:
    print("zo7_prep: mesh %d faces from %d laser points, %.2f points per face"
          % (faces, LAS_POINTS, LAS_POINTS / float(faces)))
else:
    print("zo7_prep: mesh %d faces; the laser point count is not recorded in this package"
          % faces)
if DECIMATE_FACES is not None:
    if DECIMATE_FACES >= faces:
        print("zo7_prep: DECIMATE_FACES = %d is not below the mesh's own %d faces; decimateModel "
              "would do nothing and is skipped" % (DECIMATE_FACES, faces))
    else:
        chunk.decimateModel(face_count=DECIMATE_FACES)
        if chunk.model is None:
            fail("decimateModel left the chunk with no model")
        print("zo7_prep: decimated %d faces to %d" % (faces, len(chunk.model.faces)))
projection = Metashape.OrthoProjection()
projection.crs = chunk.crs
projection.type = Metashape.OrthoProjection.Type.Planar


class ConsoleCapture:
    """Step 9 needs the "selected N cameras" line, which the engine writes through the
    process's descriptor 1, underneath Python's sys.stdout, where only a descriptor-level
    redirect (os.dup2) can see it. It is a tee, not a redirect: buildOrthomosaic is the
    longest step, and a silent window is a window an operator kills. Every failure inside it
    is reported and swallowed."""

    def __init__(self, path):
        self.path = path
        self.saved = None
        self.handle = None
        self.thread = None
        self.stop = threading.Event()

    def __enter__(self):
        try:
            sys.stdout.flush()
            self.handle = open(self.path, "w+b")
            self.saved = os.dup(1)
            os.dup2(self.handle.fileno(), 1)
            self.thread = threading.Thread(target=self._tee, daemon=True)
            self.thread.start()
        except Exception as error:
            self.thread = None
            self.close()
            print("zo7_prep: the engine's console could not be captured (%s), so step 9 falls "
                  "back to asking you to read it on screen" % error)
        return self

    def _tee(self):
        position = 0
        try:
            while True:
                stopping = self.stop.wait(0.5)
                with open(self.path, "rb") as source:
                    source.seek(position)
                    new = source.read()
                position += len(new)
                view = memoryview(new)
                while view:
                    view = view[os.write(self.saved, view):]
                if stopping:
                    return
        except Exception:
            return

    def close(self):
        try:
            if self.saved is not None:
                try:
                    sys.stdout.flush()
                except Exception:
                    pass
                os.dup2(self.saved, 1)
            self.stop.set()
            if self.thread is not None:
                self.thread.join(5.0)
            if self.saved is not None:
                os.close(self.saved)
                self.saved = None
            if self.handle is not None:
                self.handle.close()
                self.handle = None
        except Exception as error:
            print("zo7_prep: the console capture did not close cleanly (%s)" % error)

    def __exit__(self, kind, value, trace):
        self.close()
        return False

    def text(self):
        if self.thread is None:
            return ""
        try:
            with open(self.path, "rb") as source:
                return source.read().decode("utf-8", "replace")
        except Exception:
            return ""


# fill_holes stays True. With fill_holes False a test window covered 77 m2 of raster against
# 854, and 14.8 m2 of ground deliverable against 364.9 (1.4 per cent of the ground within
# 1.5 m of the walk against 100), as a hatch of 16,733 fragments, 44 per cent of them one
# pixel. The cause is the mesh: a median triangle edge of 1.41 cm, 0.494 cm2 of plan area
# inside a 4 cm2 pixel, 36 per cent of faces steeper than 60 degrees, a median of 3 and up to
# 1471 faces in one 2 cm cell, and only 2,442 boundary edges in 15.5 million, so there are no
# holes to fill. Hole filling repairs facets that lose an occlusion argument to their
# neighbours; less interpolation is had by lowering DECIMATE_FACES, not by turning it off.
# The capture file is left on disk, because Metashape writes no log of its own under -r.
console = ConsoleCapture(os.path.join(ROOT, "metashape", "ortho-console.log"))
with console:
    chunk.buildOrthomosaic(surface_data=Metashape.DataSource.ModelData,
                           blending_mode=Metashape.BlendingMode.MosaicBlending,
                           fill_holes=True, projection=projection, resolution=RESOLUTION_M)
if chunk.orthomosaic is None:
    fail("buildOrthomosaic produced no orthomosaic")

# One per cent, because the fault this catches is a unit error, a factor of 3.2808. The
# extent is a whole number of pixels, so the pixel comes back snapped: 0.0656148692 against
# 0.0656166667 on a test project.
built = (chunk.orthomosaic.right - chunk.orthomosaic.left) / chunk.orthomosaic.width
if not abs(built - RESOLUTION) <= 0.01 * RESOLUTION:
    fail("the orthomosaic was built at %.9g linear units per pixel, not the %.9g asked for "
         "(x%.4f). exportRaster would resample that onto the requested grid and deliver the "
         "right pixel count with a fraction of the detail." % (built, RESOLUTION, built / RESOLUTION))

# The count to read is "selected N cameras", not "Orthorectifying N images": Metashape
# orthorectifies in camera partitions and prints one "Orthorectifying N images" line per
# partition (18, 18, 18, 18, 18 and 15, summing to the 105 of one "selected 105 cameras"
# line, on a 212-frame project). The laser-scan trap prints "selected 1 cameras" and
# "Orthorectifying 1 images", so 1 is the number to refuse, and the partitions must account
# for all of the selection.
capture_path = os.path.normpath(console.path)
selected = None
source = None
partitions = []
engine_text = console.text()
if engine_text:
    found = re.findall(r"selected (\d+) cameras", engine_text)
    partitions = [int(count) for count in re.findall(r"Orthorectifying (\d+) images", engine_text)]
    if found:
        selected = int(found[0])
        source = "the engine's own console, captured to %s" % capture_path
if selected is None and LOG_PATH and os.path.isfile(LOG_PATH):
    with open(LOG_PATH, "rb") as handle:
        log_text = handle.read().decode("utf-8", "replace")
    start = log_text.rfind("BuildOrthomosaic")
    if start < 0:
        start = max(len(log_text) - 1, 0)
    log_text = log_text[start:]
    found = re.findall(r"selected (\d+) cameras", log_text)
    partitions = [int(count) for count in re.findall(r"Orthorectifying (\d+) images", log_text)]
    if found:
        selected = int(found[0])
        source = "Metashape's log at %s" % LOG_PATH
if selected is None:
    if not engine_text:
        where = "the console capture came back empty"
    else:
        where = ("the %d characters captured from the console carry no 'selected N cameras' line"
                 % len(engine_text))
    if not LOG_PATH:
        log_note = "and no Metashape log is configured either"
    elif not os.path.isfile(LOG_PATH):
        log_note = ("and although a log is configured at %s, Metashape wrote none - MEASURED, "
                    "2.1.2 under -r writes no log file at all" % LOG_PATH)
    else:
        log_note = "and the log at %s carries no such line either" % LOG_PATH
    warn("the orthorectified camera count could not be read back: %s, %s. READ IT YOURSELF in "
         "the output above: 'selected N cameras' must be more than 1 and the 'Orthorectifying' "
         "lines under it must sum to N. If it says 'selected 1 cameras', the laser scan was "
         "orthorectified and every photo ignored (design 2.2, standing rule 9)."
         % (where, log_note))
elif selected <= 1:
    fail("Metashape selected %d camera for the orthomosaic, read from %s. "
         "surface_data=LaserScansData orthorectifies the laser scan's own colour, ignores every "
         "photo and raises nothing (design 2.2, standing rule 9)." % (selected, source))
elif not partitions:
    warn("Metashape selected %d cameras (read from %s) but printed no 'Orthorectifying N "
         "images' line, so the partitions could not be checked against that count."
         % (selected, source))
elif sum(partitions) != selected:
    fail("Metashape selected %d cameras but its partitions orthorectified %d images (%s), "
         "read from %s." % (selected, sum(partitions), partitions, source))
else:
    print("zo7_prep: Metashape orthorectified %d cameras in %d partitions (%s), read from %s"
          % (selected, len(partitions), ", ".join(str(count) for count in partitions), source))
    # Reported, not refused: the raster is thinner, not wrong.
    if selected != _on:
        warn("%d cameras were enabled for this orthomosaic but Metashape orthorectified %d. "
             "The raster is built and usable; it carries less coverage than this package asked "
             "for. The engine's console, above and in %s, says which it dropped."
             % (_on, selected, capture_path))

# --- 10: the raster -------------------------------------------------------------------------
ortho_path = os.path.join(ROOT, "metashape", "ortho.tif")
chunk.exportRaster(path=ortho_path, format=Metashape.RasterFormat.RasterFormatTiles,
                   image_format=Metashape.ImageFormat.ImageFormatTIFF, projection=projection,
                   resolution_x=RESOLUTION, resolution_y=RESOLUTION, save_world=True,
                   save_alpha=True, white_background=False,
                   source_data=Metashape.DataSource.OrthomosaicData)
# A save-as, allowed even on a read-only document: it puts a complete project on disk at the
# build path before the customer's is touched.
doc.save(PROJECT_BUILD)
promote()
print("zo7_prep: %d cameras placed, ortho at %s" % (len(chunk.cameras), ortho_path))
if WARNINGS:
    print("zo7_prep: this run finished with %d warning(s), repeated here because the lines "
          "they were printed on are thousands of lines back:" % len(WARNINGS))
    for message in WARNINGS:
        print("zo7_prep:   - %s" % message)
)PY";

}  // namespace

// Returns the text with its markers still in place, as a view of static storage that stays valid
// for the whole run; it is not runnable Python until each marker is filled. <@B0@> occurs twice,
// in a Python comment and in the importTrajectory call, so replacing only the first match would
// leave the call broken. <@B1@> lands between bare parentheses: a lone name without its trailing
// comma would be a plain string, and the loop would try its characters one by one. <@B2@> sits
// inside double quotes and then goes through the % operator, so quotes, backslashes and literal
// percent signs in it need escaping.
std::string_view body_template() { return BODY; }

}  // namespace kestry::zo7_prep_text
