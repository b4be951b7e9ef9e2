"""Independent check of the EXIF GPS positions of a prep run's photos.

Usage: exif_position_check.py EXPORT IMAGES_DIR EPSG [--max-mm 0.1]

Every images/C<n>_<Name>.jpg must carry in its EXIF GPS block (read with exiftool) the camera
centre of its .PosC row: pyproj's inverse of the row's Easting/Northing in EPSG, within
--max-mm on the GRS80 geodesic. The gap to the row's own Latitude/Longitude is printed too,
since on an export whose columns hold the IMU point it is the lever.
Exit status 0 when every photo holds; each failure is printed.
"""
import argparse
import glob
import json
import os
import subprocess
import sys

import pyproj


def posc_rows(export):
    rows = {}
    for cam in (1, 2):
        for path in glob.glob(os.path.join(export, f"Camera{cam}", "*.PosC")):
            with open(path, encoding="utf-8") as f:
                lines = f.read().splitlines()
            for line in lines[1:]:
                fields = line.split()
                if fields:
                    rows[f"C{cam}_{fields[0]}.jpg"] = fields
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("export")
    parser.add_argument("images")
    parser.add_argument("epsg", type=int)
    parser.add_argument("--max-mm", type=float, default=0.1)
    args = parser.parse_args()

    crs = pyproj.CRS.from_epsg(args.epsg)
    inverse = pyproj.Transformer.from_crs(crs, crs.geodetic_crs, always_xy=True)
    geod = pyproj.Geod(ellps="GRS80")
    rows = posc_rows(args.export)
    photos = sorted(glob.glob(os.path.join(args.images, "*.jpg")))
    tags = json.loads(subprocess.check_output(
        ["exiftool", "-q", "-j", "-n", "-GPSLatitude", "-GPSLongitude"] + photos))
    failures = []
    worst = 0.0
    column_gaps = []
    for tag in tags:
        name = os.path.basename(tag["SourceFile"])
        fields = rows.get(name)
        if fields is None:
            failures.append(f"{name}: no .PosC row")
            continue
        if "GPSLatitude" not in tag or "GPSLongitude" not in tag:
            failures.append(f"{name}: no EXIF GPS position")
            continue
        lon, lat = inverse.transform(float(fields[2]), float(fields[3]))
        gap_mm = 1000 * geod.inv(lon, lat, tag["GPSLongitude"], tag["GPSLatitude"])[2]
        column_gaps.append(1000 * geod.inv(lon, lat, float(fields[6]), float(fields[5]))[2])
        worst = max(worst, gap_mm)
        if not gap_mm <= args.max_mm:
            failures.append(f"{name}: EXIF GPS is {gap_mm:.4f} mm from the camera centre")
    if not photos:
        failures.append("no photos")
    print(f"{len(tags)} photos: EXIF GPS within {worst:.6f} mm of pyproj's camera centres; "
          f"the .PosC Latitude/Longitude are {min(column_gaps, default=0):.1f} to "
          f"{max(column_gaps, default=0):.1f} mm from them")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
