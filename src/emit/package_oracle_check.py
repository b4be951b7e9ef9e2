"""Independent checks of the package-root files and the gis CRS pair a prep run wrote.

Usage: package_oracle_check.py frames FRAMES_CSV EXPORT [--class-c]
       package_oracle_check.py crs PRJ WKT EPSG
       package_oracle_check.py photos PACKAGE COUNT
       package_oracle_check.py readers PACKAGE

frames: frames.csv has the 25-column header and one row per .PosC row (Camera1's, then
Camera2's), every row 25 fields; name, X, Y, Z are the .PosC Name, Easting, Northing and Height
texts byte for byte; enabled is 0 exactly when the usable radius computed from the row's own
turn rate is below 0.5 m; lat, lon and alt are empty on a class C export and filled otherwise.
crs: gdalsrsinfo -V validates the .prj; the PROJCS parameters, ellipsoid and unit equal those
projinfo gives for the EPSG code (the false easting and northing digit for digit, as EPSG
defines them); crs.wkt is the .prj with line breaks after top-level commas.
photos: from the working folder it is run in, every ImagePath of
packages/contextcapture/blocks.xml (relative ones against the file's folder, as ContextCapture
reads them) and every root_path + local_path + filename of packages/openmvg/sfm_data.json names
an existing file, COUNT of each.
readers: every .xml and .kml file of the package is well-formed for xmllint, every .kml and
.csv file opens in ogrinfo, and every .json file loads with Python's json.
Exit status 0 when all hold; each failure is printed.
"""
import csv
import glob
import json
import math
import os
import re
import subprocess
import sys

failures = []


def expect(cond, text):
    if not cond:
        failures.append(text)


HEADER = ("name,camera,epoch,X,Y,Z,omega,phi,kappa,lat,lon,alt,gnss_fix_class,angular_rate_deg_s,"
          "usable_radius_m,height_above_ground_m,valid_pixel_fraction,surface_confidence,"
          "station_spacing_m,forward_overlap,distance_to_path_m,saturated_ground_fraction,"
          "ground_mask_fraction,enabled,reject_reason")


def posc_rows(export):
    rows = []
    for cam in ("Camera1", "Camera2"):
        for path in sorted(glob.glob(os.path.join(export, cam, "*.PosC"))):
            with open(path, encoding="utf-8") as f:
                lines = [l.rstrip("\r\n") for l in f]
            for line in lines[1:]:
                if line.strip():
                    rows.append(("C1" if cam == "Camera1" else "C2", line.split()))
    return rows


def check_frames(path, export, class_c):
    with open(path, "rb") as f:
        raw = f.read()
    expect(raw.endswith(b"\n") and b"\r" not in raw, "frames.csv line endings")
    text = raw.decode("utf-8")
    lines = text.split("\n")[:-1]
    expect(lines[0] == HEADER, f"header {lines[0]!r}")
    rows = list(csv.reader(lines[1:]))
    truth = posc_rows(export)
    expect(len(rows) == len(truth), f"{len(rows)} rows for {len(truth)} .PosC rows")
    for n, (row, (cam, posc)) in enumerate(zip(rows, truth), start=2):
        expect(len(row) == 25, f"line {n}: {len(row)} fields")
        if len(row) != 25:
            continue
        expect(row[0] == f"{cam}_{posc[0]}.jpg", f"line {n}: name {row[0]}")
        expect(row[1] == cam, f"line {n}: camera {row[1]}")
        expect(row[2:6] == posc[1:5], f"line {n}: epoch/X/Y/Z {row[2:6]} != {posc[1:5]}")
        geo = row[9:12]
        if class_c:
            expect(geo == ["", "", ""], f"line {n}: class C geodetic {geo}")
        else:
            expect(all(geo), f"line {n}: geodetic {geo}")
        if row[13]:
            rate = float(row[13])
            radius = 12.0 if rate == 0 else min(0.02 / (abs(rate) * math.pi / 180 * 0.0099), 12.0)
            expect(abs(float(row[14]) - radius) <= 1e-12 * radius,
                   f"line {n}: radius {row[14]} for rate {rate}")
            expect(row[23] == ("0" if radius < 0.5 else "1"), f"line {n}: enabled {row[23]}")
        else:
            expect(row[14] == "" and row[23] == "1", f"line {n}: no rate, radius {row[14]}")


ESRI = {
    "Latitude of natural origin": "latitude_of_origin",
    "Latitude of false origin": "latitude_of_origin",
    "Longitude of natural origin": "central_meridian",
    "Longitude of false origin": "central_meridian",
    "Scale factor at natural origin": "scale_factor",
    "False easting": "false_easting",
    "Easting at false origin": "false_easting",
    "False northing": "false_northing",
    "Northing at false origin": "false_northing",
    "Latitude of 1st standard parallel": "standard_parallel_1",
    "Latitude of 2nd standard parallel": "standard_parallel_2",
}
UNIT_FACTOR = {"metre": 1.0, "US survey foot": 1200 / 3937}


def check_crs(prj, wkt, epsg):
    with open(prj, encoding="utf-8") as f:
        one_line = f.read()
    with open(wkt, encoding="utf-8") as f:
        indented = f.read()
    expect("\n" not in one_line, "crs.prj holds a line feed")
    expect(indented.endswith("]\n") and indented.replace(",\n    ", ",")[:-1] == one_line,
           "crs.wkt is not the indented crs.prj")
    validate = subprocess.run(["gdalsrsinfo", "-V", "-o", "wkt1", prj],
                              capture_output=True, text=True)
    expect(validate.returncode == 0 and "Validate Succeeds" in validate.stdout,
           f"gdalsrsinfo -V: {validate.stdout} {validate.stderr}")
    proj = json.loads(subprocess.run(["projinfo", f"EPSG:{epsg}", "-o", "PROJJSON", "-q",
                                      "--single-line"],
                                     capture_output=True, text=True, check=True).stdout)
    params = {name: float(v) for name, v in re.findall(r'PARAMETER\["([^"]+)",([^\]]+)\]', one_line)}
    want = {}
    for p in proj["conversion"]["parameters"]:
        want[ESRI[p["name"]]] = float(p["value"])
    expect(set(params) == set(want), f"parameters {sorted(params)} != {sorted(want)}")
    for name, value in want.items():
        got = params.get(name, math.nan)
        if name in ("false_easting", "false_northing"):
            # A GIS matches the file against the EPSG definition, which states these exactly.
            expect(got == value, f"{name}: {got!r} != EPSG {value!r}")
        else:
            expect(abs(got - value) <= 1e-9 * max(1.0, abs(value)), f"{name}: {got} != PROJ {value}")
    ell = proj["base_crs"]["datum"]["ellipsoid"]
    sph = re.search(r'SPHEROID\["[^"]+",([^,]+),([^\]]+)\]', one_line)
    expect(sph and float(sph.group(1)) == ell["semi_major_axis"], f"semi-major {sph and sph.group(1)}")
    expect(sph and abs(float(sph.group(2)) - ell["inverse_flattening"]) < 1e-9, "inverse flattening")
    unit = proj["coordinate_system"]["axis"][0]["unit"]
    unit_name = unit if isinstance(unit, str) else unit["name"]
    factor = 1.0 if isinstance(unit, str) else float(unit["conversion_factor"])
    m = re.search(r'UNIT\["([^"]+)",([^\]]+)\],AXIS', one_line)
    expect(m and m.group(1) == unit_name, f"unit {m and m.group(1)} != PROJ {unit_name}")
    expect(m and abs(float(m.group(2)) - factor) < 1e-15, f"unit factor {m and m.group(2)}")


def check_photos(package, count):
    import xml.etree.ElementTree as ET
    blocks = os.path.join(package, "packages", "contextcapture", "blocks.xml")
    paths = [e.text for e in ET.parse(blocks).iter("ImagePath")]
    expect(len(paths) == count, f"blocks.xml holds {len(paths)} ImagePath, not {count}")
    for p in paths:
        full = p if os.path.isabs(p) else os.path.join(os.path.dirname(blocks), p)
        expect(os.path.isfile(full), f"blocks.xml ImagePath {p!r} names no file from {os.getcwd()!r}")
    with open(os.path.join(package, "packages", "openmvg", "sfm_data.json"), encoding="utf-8") as f:
        sfm = json.load(f)
    views = [v["value"]["ptr_wrapper"]["data"] for v in sfm["views"]]
    expect(len(views) == count, f"sfm_data.json holds {len(views)} views, not {count}")
    for v in views:
        full = os.path.join(sfm["root_path"], v["local_path"], v["filename"])
        expect(os.path.isfile(full), f"sfm_data.json view {full!r} names no file from {os.getcwd()!r}")


def check_readers(package):
    seen = 0
    for folder, _, files in os.walk(package):
        for name in sorted(files):
            path = os.path.join(folder, name)
            ext = os.path.splitext(name)[1].lower()
            if ext in (".xml", ".kml"):
                seen += 1
                done = subprocess.run(["xmllint", "--noout", path], capture_output=True, text=True)
                expect(done.returncode == 0, f"xmllint {path!r}: {done.stderr}")
            if ext in (".kml", ".csv"):
                seen += 1
                done = subprocess.run(["ogrinfo", "-ro", "-al", "-so", path],
                                      capture_output=True, text=True)
                expect(done.returncode == 0 and "ERROR" not in done.stderr,
                       f"ogrinfo {path!r}: {done.stdout} {done.stderr}")
            if ext == ".json":
                seen += 1
                try:
                    with open(path, encoding="utf-8") as f:
                        json.load(f)
                except ValueError as error:
                    failures.append(f"json {path!r}: {error}")
    expect(seen > 0, f"no file of {package!r} was read")


def main(argv):
    if argv[1] == "frames":
        check_frames(argv[2], argv[3], "--class-c" in argv[4:])
    elif argv[1] == "crs":
        check_crs(argv[2], argv[3], int(argv[4]))
    elif argv[1] == "photos":
        check_photos(argv[2], int(argv[3]))
    elif argv[1] == "readers":
        check_readers(argv[2])
    else:
        failures.append(f"unknown check {argv[1]}")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
