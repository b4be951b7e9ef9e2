"""Independent check of the ellipsoidal altitudes of a package whose export writes the IMU point
into its geodetic columns (H_Ell among them).

Usage: imu_altitude_check.py EXPORT PACKAGE --height-minus-h-ell N [--max-mm 0.2]

Each camera's own ellipsoidal height is found twice, and the two must agree:
- from the generator's numbers: the camera's Height column less N, the constant separation the
  generator writes between Height and H_Ell at the camera (tools/gen_export.py);
- with pyproj: the .PosC IMU point (Latitude, Longitude, H_Ell) into earth-centred
  coordinates, moved by the lever the camera's CameraNParam.txt publishes, turned by the
  camera's attitude (the .PosC Phi/Omega/Kappa as tools/README.md states them) and laid along
  the local east, north and up, and back to the ellipsoid. Grid north and true north differ by
  the meridian convergence, which turns the lever about the vertical and so leaves its height
  unchanged.

Every altitude the package gives with a latitude and longitude must lie within --max-mm of
that height: frames.csv's alt, gis/geodetic.csv, gis/cameras.kml, pix4d's geoloc_geodetic
files, globalmapper's image_positions.csv, contextcapture's blocks.xml and every photo's EXIF
GPSAltitude (read with exiftool). The gap of the IMU point's H_Ell to it is printed too.
Exit status 0 when every altitude holds; each failure is printed.
"""
import argparse
import csv
import glob
import json
import math
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

import numpy as np
import pyproj


def rx(a):
    c, s = math.cos(a), math.sin(a)
    return np.array([[1, 0, 0], [0, c, -s], [0, s, c]])


def ry(a):
    c, s = math.cos(a), math.sin(a)
    return np.array([[c, 0, s], [0, 1, 0], [-s, 0, c]])


def rz(a):
    c, s = math.cos(a), math.sin(a)
    return np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]])


def cam_to_enu(phi, omega, kappa):
    """Rx(Omega -/+ 180) Ry(-Phi) Rz(-Kappa) diag(1, -1, -1), angles in degrees."""
    d = math.pi / 180
    o = omega - 180 if omega >= 0 else omega + 180
    return rx(o * d) @ ry(-phi * d) @ rz(-kappa * d) @ np.diag([1.0, -1.0, -1.0])


def levers(export):
    out = {}
    for cam in (1, 2):
        path = os.path.join(export, f"Camera{cam}", f"Camera{cam}Param.txt")
        if not os.path.exists(path):
            continue
        fields = dict(line.split("=", 1) for line in open(path, encoding="utf-8").read().split()
                      if "=" in line)
        out[cam] = np.array([float(fields[f"cam_imu_trans{a}"]) for a in "XYZ"])
    return out


def posc_rows(export):
    rows = {}
    for cam in (1, 2):
        for path in glob.glob(os.path.join(export, f"Camera{cam}", "*.PosC")):
            lines = open(path, encoding="utf-8").read().splitlines()
            for line in lines[1:]:
                fields = line.split()
                if fields:
                    rows[f"C{cam}_{fields[0]}"] = (cam, fields)
    return rows


def reference_heights(export, separation):
    to_cart = pyproj.Transformer.from_pipeline("+proj=cart +ellps=GRS80")
    lever = levers(export)
    out = {}
    for key, (cam, f) in posc_rows(export).items():
        lat, lon, h_imu = float(f[5]), float(f[6]), float(f[7])
        r = cam_to_enu(float(f[11]), float(f[12]), float(f[13]))
        offset = -(r @ lever[cam])  # from the IMU point to the camera centre, east north up
        x, y, z = to_cart.transform(lon, lat, h_imu)
        p, l = math.radians(lat), math.radians(lon)
        east = np.array([-math.sin(l), math.cos(l), 0.0])
        north = np.array([-math.sin(p) * math.cos(l), -math.sin(p) * math.sin(l), math.cos(p)])
        up = np.array([math.cos(p) * math.cos(l), math.cos(p) * math.sin(l), math.sin(p)])
        c = np.array([x, y, z]) + offset[0] * east + offset[1] * north + offset[2] * up
        _, _, h_pyproj = to_cart.transform(c[0], c[1], c[2], direction="INVERSE")
        out[key] = dict(generator=float(f[4]) - separation, pyproj=h_pyproj, imu=h_imu)
    return out


def stem(name):
    name = os.path.basename(name.replace("\\", "/"))
    return re.sub(r"\.(jpg|JPG)$", "", name)


def csv_altitudes(path, name_col, alt_col, skip_comments=True):
    out = {}
    with open(path, encoding="utf-8", newline="") as f:
        for row in csv.reader(f):
            if not row or (skip_comments and row[0].startswith("#")):
                continue
            try:
                out[stem(row[name_col])] = float(row[alt_col])
            except (ValueError, IndexError):
                continue
    return out


def package_altitudes(package):
    sources = {}
    with open(os.path.join(package, "frames.csv"), encoding="utf-8", newline="") as f:
        reader = csv.DictReader(f)
        sources["frames.csv"] = {stem(r["name"]): float(r["alt"]) for r in reader}
    gis = os.path.join(package, "packages", "gis")
    sources["gis/geodetic.csv"] = csv_altitudes(os.path.join(gis, "geodetic.csv"), 0, 3)
    kml = ET.parse(os.path.join(gis, "cameras.kml")).getroot()
    ns = {"k": kml.tag.split("}")[0].strip("{")} if kml.tag.startswith("{") else {"k": ""}
    got = {}
    for pm in kml.iter(f"{{{ns['k']}}}Placemark" if ns["k"] else "Placemark"):
        name = pm.find("k:name", ns) if ns["k"] else pm.find("name")
        coords = pm.find(".//k:coordinates", ns) if ns["k"] else pm.find(".//coordinates")
        if name is not None and coords is not None:
            got[stem(name.text.strip())] = float(coords.text.strip().split(",")[2])
    sources["gis/cameras.kml"] = got
    got = {}
    for path in glob.glob(os.path.join(package, "packages", "pix4d", "geoloc_geodetic_C*.csv")):
        got.update(csv_altitudes(path, 0, 3))
    sources["pix4d/geoloc_geodetic_C<n>.csv"] = got
    sources["globalmapper/image_positions.csv"] = csv_altitudes(
        os.path.join(package, "packages", "globalmapper", "image_positions.csv"), 0, 3)
    got = {}
    for photo in ET.parse(os.path.join(package, "packages", "contextcapture",
                                       "blocks.xml")).getroot().iter("Photo"):
        alt = photo.find("ExifData/GPS/Altitude")
        if alt is not None:
            got[stem(photo.find("ImagePath").text)] = float(alt.text)
    sources["contextcapture/blocks.xml"] = got
    photos = sorted(glob.glob(os.path.join(package, "images", "*.jpg")))
    tags = json.loads(subprocess.check_output(["exiftool", "-q", "-j", "-n", "-GPSAltitude",
                                               "-GPSAltitudeRef"] + photos)) if photos else []
    got = {}
    for tag in tags:
        if "GPSAltitude" in tag:
            sign = -1.0 if tag.get("GPSAltitudeRef") == 1 else 1.0
            got[stem(tag["SourceFile"])] = sign * float(tag["GPSAltitude"])
    sources["EXIF GPSAltitude"] = got
    return sources


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("export")
    parser.add_argument("package")
    parser.add_argument("--height-minus-h-ell", type=float, required=True)
    parser.add_argument("--max-mm", type=float, default=0.2)
    args = parser.parse_args()

    ref = reference_heights(args.export, args.height_minus_h_ell)
    failures = []
    oracle_gap = max(abs(r["generator"] - r["pyproj"]) for r in ref.values())
    imu_gaps = [abs(r["imu"] - r["generator"]) for r in ref.values()]
    print(f"{len(ref)} frames: pyproj's camera heights within {oracle_gap * 1000:.4f} mm of the "
          f"generator's; the IMU point's H_Ell is {min(imu_gaps) * 100:.2f} to "
          f"{max(imu_gaps) * 100:.2f} cm from them")
    if not oracle_gap * 1000 <= args.max_mm:
        failures.append(f"the two references differ by {oracle_gap * 1000:.4f} mm")
    for source, altitudes in package_altitudes(args.package).items():
        worst = 0.0
        for key, r in ref.items():
            if key not in altitudes:
                failures.append(f"{source}: no altitude for {key}")
                continue
            gap_mm = 1000 * max(abs(altitudes[key] - r["generator"]),
                                abs(altitudes[key] - r["pyproj"]))
            worst = max(worst, gap_mm)
            if not gap_mm <= args.max_mm:
                failures.append(f"{source}: {key} altitude {altitudes[key]!r} is {gap_mm:.4f} mm "
                                f"from the camera's {r['generator']:.4f} m")
        print(f"{source}: {len(altitudes)} altitudes, within {worst:.4f} mm")
    for failure in failures[:40]:
        print(failure)
    if len(failures) > 40:
        print(f"... and {len(failures) - 40} more")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
