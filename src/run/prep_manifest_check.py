"""Independent check of the manifest a prep run wrote.

Usage: prep_manifest_check.py MANIFEST --class A --epsg 2193 --frames 24,24 [--dry-run]
       [--tripped G3GridGeodesicPpm] [--images copy|link|in-place|none]
       [--masks per-frame|static|rim|ground|none]

Reads the file with Python's json module and checks what the run decided: every file digest
against sha256sum, the georeference class and EPSG code, the frame counts, the guards sorted by
guard number, the verification summary (or its absence on a trip), and the images section:
absent unless --images names the mode of a full run; then every record against the file in
images/ (hashlib), its delivery against the inodes, and images/SHA256SUMS.txt with sha256sum -c,
or for --images none every photo of the export the run recorded as read (hashlib, Pillow);
and the masks section: absent unless --masks names the run's mode; then its policy and
figures, and on a full run every PNG under masks/ through pngcheck -v (1-bit greyscale, only
IHDR, IDAT and IEND) and the files the section counts. Every run, tripped or not, marks its
manifest finished and lists every file it wrote with its digest (hashlib), photos aside.
Exit status 0 when all hold; each failure is printed.
"""
import argparse
import hashlib
import json
import os
import re
import subprocess
import sys

GUARDS = ["G1NullIsland", "G2CrsIdentification", "G3GridGeodesicPpm", "G4ArcLengthRatio",
          "G5CameraCentreRebuild", "G6PoslEulerConvention", "G7AttitudeLock",
          "G8GeodeticColumnMeaning", "G9BasenameCollision", "G10LasColourDepth", "G11Timing",
          "G12RunIdentity", "G13GeoreferencingAnchor", "G14DatumProvenance"]

TOP = ["tool", "export", "unit", "georeference", "height", "attitude", "calibration", "masks",
       "images", "run_options", "frames", "guards", "carriers", "verification", "warnings"]

failures = []


def expect(cond, text):
    if not cond:
        failures.append(text)


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def first_gga_fix(path):
    with open(path, "rb") as f:
        for raw in f.read().decode("ascii", "replace").splitlines():
            line = raw.strip()
            if not line.startswith("$") or "*" not in line:
                continue
            payload, tail = line[1:].split("*", 1)
            total = 0
            for c in payload.encode():
                total ^= c
            if tail[:2].upper() != f"{total:02X}":
                continue
            f = payload.split(",")
            if len(f) > 6 and f[0].endswith("GGA") and f[2] and f[4] and f[6] not in ("", "0"):
                return line
    return None


def check_carriers(manifest_path, doc, frame_total):
    """Every carrier record lists files that exist; the package root's frames.csv has one row
    of 25 fields per frame under its header."""
    root = os.path.dirname(os.path.abspath(manifest_path))
    records = [dict(r) for r in doc["carriers"]]
    expect(records and records[-1]["carrier"] == "package root",
           f"the last carrier record is not the package root: {records}")
    for r in records:
        for f in r["files"]:
            expect(os.path.isfile(os.path.join(root, f)), f"carrier file {f} is missing")
        expect(r["evidence_status"] in ("MEASURED", "DOCUMENTED"), f"evidence {r}")
    if not records:
        return
    expect("frames.csv" in records[-1]["files"], f"package root files {records[-1]['files']}")
    expect(records[-1]["evidence_status"] == "MEASURED", "package root evidence")
    path = os.path.join(root, "frames.csv")
    if os.path.isfile(path):
        with open(path, newline="") as f:
            lines = f.read().split("\n")
        expect(lines[-1] == "", "frames.csv does not end with a line feed")
        rows = lines[1:-1]
        expect(len(rows) == frame_total, f"frames.csv has {len(rows)} rows, not {frame_total}")
        expect(all(len(r.split(",")) == 25 for r in rows if '"' not in r),
               "a frames.csv row has not 25 fields")


def appn_stripped_sha256(path):
    """SHA-256 of the photo without SOI and the run of APP0..APP15 segments after it (fill
    bytes before them included), from the JPEG marker rules alone."""
    with open(path, "rb") as f:
        data = f.read()
    pos = 2
    while True:
        start = pos
        while data[pos] == 0xFF and data[pos + 1] == 0xFF:
            pos += 1
        if not 0xE0 <= data[pos + 1] <= 0xEF:
            pos = start
            break
        pos += 2 + int.from_bytes(data[pos + 2:pos + 4], "big")
    return hashlib.sha256(data[pos:]).hexdigest()


def comment_free_sha256(path):
    """SHA-256 of SOI, every segment before the first scan but the APP0..APP15 segments and
    comments (COM), without the fill bytes before its marker, then the file from the scan's
    marker on; and whether a comment stood before the scan."""
    with open(path, "rb") as f:
        data = f.read()
    kept = [data[:2]]
    comments = False
    pos = 2
    while pos < len(data):
        while data[pos] == 0xFF and data[pos + 1] == 0xFF:
            pos += 1
        marker = data[pos + 1]
        if marker in (0xDA, 0xD9):
            kept.append(data[pos:])
            break
        end = pos + 2 if marker == 0x01 or 0xD0 <= marker <= 0xD7 \
            else pos + 2 + int.from_bytes(data[pos + 2:pos + 4], "big")
        if marker == 0xFE:
            comments = True
        elif not 0xE0 <= marker <= 0xEF:
            kept.append(data[pos:end])
        pos = end
    return hashlib.sha256(b"".join(kept)).hexdigest(), comments


def check_export_photos(doc, export_dir, frame_total):
    """A none run records every photo of the export it read: each record against the file
    (hashlib, its APPn-stripped digest, its size, Pillow's pixel dimensions, the EXIF
    Orientation and the colour space Pillow's decoder reads it in, and for a photo that carries
    a comment its digest without comments), one per frame, Camera1's before Camera2's."""
    from PIL import Image
    photos = doc.get("export_photos") or []
    expect(len(photos) == frame_total, f"{len(photos)} export photos for {frame_total} frames")
    sources = [p[0] for p in photos]
    expect(len(set(sources)) == len(sources), "an export photo recorded twice")
    cameras = [s.split("/", 1)[0] for s in sources]
    expect(cameras == sorted(cameras), f"export photos not in camera order: {cameras}")
    on_disk = {f"{camera}/{name}" for camera in ("Camera1", "Camera2")
               if os.path.isdir(os.path.join(export_dir, camera))
               for name in os.listdir(os.path.join(export_dir, camera))
               if name.lower().endswith(".jpg")}
    expect(set(sources) == on_disk, f"export photos {sorted(set(sources) ^ on_disk)}")
    for record in photos:
        expect(len(record) in (8, 9), f"{record}: not eight or nine members")
        if len(record) not in (8, 9):
            continue
        source, digest, size, width, height, stripped, orientation, colour = record[:8]
        path = os.path.join(export_dir, source)
        free, comments = comment_free_sha256(path)
        expect(len(record) == (9 if comments else 8),
               f"{source}: {len(record)} members for a photo {'with' if comments else 'without'}"
               " a comment")
        if len(record) == 9:
            expect(record[8] == free, f"{source}: the comment-free digest differs from the photo")
        expect(sha256_of(path) == digest, f"{source}: sha256 differs from the photo")
        expect(appn_stripped_sha256(path) == stripped,
               f"{source}: the stripped digest differs from the photo's pixel stream")
        expect(os.path.getsize(path) == size, f"{source}: {size} bytes recorded")
        with Image.open(path) as im:
            expect(im.size == (width, height), f"{source}: {width} x {height} for {im.size}")
            exif_orientation = im.getexif().get(0x0112, 0)
            expect(orientation == exif_orientation,
                   f"{source}: Orientation {orientation} for {exif_orientation}")
            # A JFIF APP0 makes the decoder read three components as YCbCr; an Adobe APP14
            # without one decides by its transform flag.
            if im.layers == 3 and "jfif" in im.info:
                expect(colour == "YCbCr", f"{source}: colour {colour} under a JFIF APP0")
            elif im.layers == 3 and "adobe" in im.info:
                expected = "RGB" if im.info.get("adobe_transform") == 0 else "YCbCr"
                expect(colour == expected, f"{source}: colour {colour} for {expected}")


def check_images(manifest_path, doc, mode, frame_total):
    images_dir = os.path.join(os.path.dirname(os.path.abspath(manifest_path)), "images")
    export_dir = dict(doc["export"])["absolute_path"]
    section = doc["images"]
    expect(section is not None, "images is null")
    if section is None:
        return
    section = dict(section)
    records = [dict(r) for r in section["images"]]
    expect(section["requested"] == mode, f"images.requested {section['requested']}")
    expect(dict(doc["run_options"])["images"] == section["mode"],
           f"run_options.images {dict(doc['run_options'])['images']} != {section['mode']}")
    if mode == "none":
        expect(section["mode"] == "none", f"images.mode {section['mode']}")
        expect(records == [], "images of mode none")
        expect(not os.path.exists(images_dir), "images/ exists for mode none")
        check_export_photos(doc, export_dir, frame_total)
        return
    expect(len(records) == frame_total, f"{len(records)} image records for {frame_total} frames")
    names = [r["name"] for r in records]
    expect(names == sorted(names), "image records not sorted by name")
    deliveries = {r["delivery"] for r in records}
    if mode == "copy":
        expect(deliveries == {"copy"}, f"deliveries {deliveries}")
        expect(section["mode"] == "copy", f"images.mode {section['mode']}")
    elif mode == "link":
        want = "link->copy" if "copy" in deliveries else "link"
        expect(section["mode"] == want, f"images.mode {section['mode']}")
    expect(section["hardlinked"] == sum(r["delivery"] == "hardlink" for r in records),
           "hardlinked count")
    expect(section["copied"] == sum(r["delivery"] == "copy" for r in records), "copied count")
    expect(section["tagged"] == (mode in ("copy", "in-place")), f"tagged {section['tagged']}")
    for r in records:
        path = os.path.join(images_dir, r["name"])
        expect(os.path.isfile(path), f"{r['name']} missing")
        if not os.path.isfile(path):
            continue
        expect(sha256_of(path) == r["sha256"], f"{r['name']}: sha256 differs from the file")
        camera, base = r["source"].split("/", 1)
        expect(r["name"] == ("C1_" if camera == "Camera1" else "C2_") + base,
               f"{r['name']} from {r['source']}")
        source = os.path.join(export_dir, camera, base)
        shared = os.stat(path).st_ino == os.stat(source).st_ino
        expect(shared == (r["delivery"] == "hardlink"),
               f"{r['name']}: delivery {r['delivery']} but shared inode {shared}")
    listed = {}
    with open(os.path.join(images_dir, "SHA256SUMS.appn-stripped.txt")) as f:
        for line in f:
            digest, name = line.rstrip("\n").split("  ", 1)
            listed[name] = digest
    expect(listed == {r["name"]: r["stripped_sha256"] for r in records},
           "SHA256SUMS.appn-stripped.txt differs from the records")
    check = subprocess.run(["sha256sum", "-c", "--strict", "SHA256SUMS.txt"], cwd=images_dir,
                           capture_output=True)
    expect(check.returncode == 0, f"sha256sum -c: {check.stdout!r} {check.stderr!r}")
    listed_names = []
    with open(os.path.join(images_dir, "SHA256SUMS.txt")) as f:
        listed_names = [line.rstrip("\n").split("  ", 1)[1] for line in f]
    expect(listed_names == names, "SHA256SUMS.txt does not list every image once")


def pngcheck(path):
    run = subprocess.run(["pngcheck", "-v", path], capture_output=True, text=True)
    expect(run.returncode == 0, f"pngcheck {path}: {run.stdout}")
    expect("1-bit grayscale" in run.stdout, f"{path} is not 1-bit greyscale: {run.stdout}")
    chunks = re.findall(r"chunk (\w{4}) at offset", run.stdout)
    expect(set(chunks) <= {"IHDR", "IDAT", "IEND"} and chunks[:1] == ["IHDR"]
           and chunks[-1:] == ["IEND"], f"{path} chunks {chunks}")


def check_masks(manifest_path, doc, mode, dry_run):
    masks_dir = os.path.join(os.path.dirname(os.path.abspath(manifest_path)), "masks")
    if mode == "none":
        expect(not os.path.exists(masks_dir), "masks/ exists for mode none")
        return
    section = doc["masks"]
    expect(section is not None, "masks is null")
    if section is None:
        return
    section = dict(section)
    expect(section["policy"] == mode, f"masks.policy {section['policy']}")
    cameras = [dict(c)["camera"] for c in section["cameras"]]
    expect(cameras == ["C1", "C2"], f"mask cameras {cameras}")
    for c in section["cameras"]:
        c = dict(c)
        expect(c["inside_cut_px"] == c["kept_px"] + c["device_shell_excluded_px"],
               f"{c['camera']}: inside {c['inside_cut_px']} != kept + shell")
    ground = dict(section["ground"]) if section.get("ground") is not None else None
    expect((ground is not None) == (mode == "ground"), f"masks.ground {ground}")
    if dry_run:
        expect(not os.path.exists(masks_dir), "masks/ exists on a dry run")
        return
    pngs = []
    for folder, _, names in os.walk(masks_dir):
        pngs += [os.path.join(folder, n) for n in names]
    expect(all(p.endswith(".png") for p in pngs), f"not only PNGs under masks/: {pngs}")
    for p in pngs:
        pngcheck(p)
    for label in cameras:
        for kind in ("_rim.png", "_rim88.png"):
            expect(os.path.isfile(os.path.join(masks_dir, label + kind)), f"{label}{kind} missing")
    ground_dir = os.path.join(masks_dir, "ground")
    ground_files = os.listdir(ground_dir) if os.path.isdir(ground_dir) else []
    written = ground["frames_written"] if ground is not None else 0
    expect(len(ground_files) == written,
           f"{len(ground_files)} files in masks/ground for {written} written")
    if ground is not None:
        expect(ground["kept_area_fraction_min"] <= ground["kept_area_fraction_mean"]
               <= ground["kept_area_fraction_max"], f"ground kept fractions {ground}")
    per_frame_dir = os.path.join(masks_dir, "per-frame")
    per_frame = os.listdir(per_frame_dir) if os.path.isdir(per_frame_dir) else []
    expect(len(per_frame) == section["per_frame_written"],
           f"{len(per_frame)} files in masks/per-frame for {section['per_frame_written']}")


def check_files_written(manifest, doc):
    """Every file of the package but the manifest and the recorded photos is listed once, with
    the digest hashlib gives it."""
    package = os.path.dirname(os.path.abspath(manifest))
    listed = {}
    for path, digest, size in doc.get("sha256_of_every_file_written") or []:
        expect(path not in listed, f"{path} listed twice")
        with open(os.path.join(package, path), "rb") as f:
            data = f.read()
        got = hashlib.sha256(data).hexdigest()
        expect(got == digest, f"{path}: sha256 {got} != recorded {digest}")
        expect(len(data) == size, f"{path}: {len(data)} bytes != recorded {size}")
        listed[path] = digest
    photos = {"images/" + dict(r)["name"] for r in (dict(doc["images"])["images"]
                                                   if doc["images"] else [])}
    on_disk = set()
    for root, _, files in os.walk(package):
        for name in files:
            rel = os.path.relpath(os.path.join(root, name), package)
            if rel != "kestry-manifest.json" and rel not in photos:
                on_disk.add(rel)
    expect(on_disk == set(listed), f"files not listed {sorted(on_disk - set(listed))}, "
           f"listed and absent {sorted(set(listed) - on_disk)}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("manifest")
    ap.add_argument("--class", dest="georef_class", required=True)
    ap.add_argument("--epsg", type=int)
    ap.add_argument("--frames", required=True)
    ap.add_argument("--dry-run", action="store_true")
    ap.add_argument("--tripped")
    ap.add_argument("--images", choices=["copy", "link", "in-place", "none"])
    ap.add_argument("--masks", choices=["per-frame", "static", "rim", "ground", "none"])
    a = ap.parse_args()

    with open(a.manifest, "rb") as f:
        pairs = json.loads(f.read().decode("utf-8"), object_pairs_hook=lambda p: p)
    doc = dict(pairs)
    top = TOP + ["run_finished", "sha256_of_every_file_written"]
    if a.images == "none" and not a.dry_run and not a.tripped:
        top.append("export_photos")
    expect([k for k, _ in pairs] == top, f"top-level keys {[k for k, _ in pairs]}")

    tool = dict(doc["tool"])
    expect(tool["name"] == "kestry", f"tool.name {tool['name']}")
    expect(re.fullmatch(r"[0-9a-f]{12} src:[0-9a-f]{16}", tool["git_commit"]) is not None,
           f"tool.git_commit {tool['git_commit']!r}")
    run = dict(tool["run"])
    expect(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", run["started_at"]) is not None,
           f"started_at {run['started_at']!r}")
    expect(re.fullmatch(r"[0-9a-f]{64}", run["input_digest"]) is not None,
           f"input_digest {run['input_digest']!r}")

    export = dict(doc["export"])
    expect(os.path.isabs(export["absolute_path"]), f"absolute_path {export['absolute_path']}")
    # Where the export lies as reached from the package, as os.path.relpath gives it.
    package = os.path.dirname(os.path.abspath(a.manifest))
    want_relative = os.path.relpath(export["absolute_path"], package)
    expect(export.get("path_from_package") == want_relative,
           f"path_from_package {export.get('path_from_package')!r}, not {want_relative!r}")
    # And the raw capture, for a run given --raw; no such key for one without.
    raw_dir = dict(doc["run_options"]).get("raw_dir")
    want_raw = os.path.relpath(raw_dir, package) if raw_dir is not None else None
    expect(export.get("raw_path_from_package") == want_raw,
           f"raw_path_from_package {export.get('raw_path_from_package')!r}, not {want_raw!r}")
    # The log's first fix, for a run given --raw: the first checksummed GGA sentence whose
    # quality is not 0 and that holds a position, as its line reads.
    want_fix = None
    if raw_dir is not None:
        for name in ("GPS/Rtk/rtk.gga", "rtk.gga"):
            if os.path.isfile(os.path.join(raw_dir, name)):
                want_fix = first_gga_fix(os.path.join(raw_dir, name))
                break
    expect(export.get("raw_log_first_fix") == want_fix,
           f"raw_log_first_fix {export.get('raw_log_first_fix')!r}, not {want_fix!r}")
    files = export["sha256_of_every_file_read"]
    expect(len(files) > 0, "no file digests")
    paths = [p for p, _ in files]
    out = subprocess.run(["sha256sum", "--"] + paths, capture_output=True, check=True).stdout
    sums = [line.split(b"  ", 1)[0].decode() for line in out.splitlines()]
    for (path, digest), want in zip(files, sums):
        expect(digest == want, f"{path}: {digest} != sha256sum {want}")

    want_frames = [int(x) for x in a.frames.split(",")]
    expect(export["frame_counts"] == want_frames, f"frame_counts {export['frame_counts']}")
    frames = dict(doc["frames"])
    expect(frames["total"] == sum(want_frames), f"frames.total {frames['total']}")

    g = dict(doc["georeference"])
    expect(g["class"] == a.georef_class, f"class {g['class']}")
    if a.epsg is not None:
        crs = dict(g["crs"])
        expect(crs["epsg"] == a.epsg, f"epsg {crs['epsg']}")

    ids = [dict(v)["id"] for v in doc["guards"]]
    expect(all(i in GUARDS for i in ids), f"guard ids {ids}")
    order = [GUARDS.index(i) for i in ids]
    expect(order == sorted(order), f"guards not sorted: {ids}")

    if a.images is None:
        expect(doc["images"] is None, "images is not null")
    else:
        check_images(a.manifest, doc, a.images, sum(want_frames))
    if a.masks is None or a.masks == "none":
        expect(doc["masks"] is None, "masks is not null")
    if a.masks is not None:
        check_masks(a.manifest, doc, a.masks, a.dry_run)
    if a.dry_run or a.tripped:
        expect(doc["carriers"] == [], "carriers is not empty")
    else:
        check_carriers(a.manifest, doc, sum(want_frames))
    run_options = dict(doc["run_options"])
    expect(run_options["dry_run"] == a.dry_run, f"run_options.dry_run {run_options['dry_run']}")

    if a.tripped:
        expect(doc["verification"] is None, "verification of a trip is not null")
        status = {dict(v)["id"]: dict(v)["status"] for v in doc["guards"]}
        expect(status.get(a.tripped) == "Trip", f"{a.tripped} is {status.get(a.tripped)}")
        last = doc["warnings"][-1] if doc["warnings"] else ""
        expect(" TRIPPED at " in last and "A TRIP stops the write" in last,
               f"last warning {last!r}")
    else:
        v = dict(doc["verification"])
        expect(v.get("dry_run") is a.dry_run, f"verification.dry_run {v.get('dry_run')}")
    expect(doc.get("run_finished") is True, f"run_finished {doc.get('run_finished')}")
    check_files_written(a.manifest, doc)

    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
