#!/usr/bin/env python3
"""Checks the geodetic package files of a prep package against the export they came from.

gis_oracle_check.py EXPORT PACKAGE UNIT

Reads the photos' .PosC rows itself, opens gis/cameras.kml, footprints.kml, gis/geodetic.csv
and globalmapper/image_positions.csv with GDAL's own drivers, validates both KML files with
xmllint and compares every position. UNIT is "m" or "us-ft" (the .PosC's linear unit).
Exits non-zero with the reasons on standard error.
"""
import pathlib
import subprocess
import sys

from osgeo import gdal, ogr
from pyproj import Geod

gdal.UseExceptions()
GEOD = Geod(ellps="GRS80")
US_FT = 1200.0 / 3937.0


def posc_rows(export):
    rows = {}
    for cam, short in (("Camera1", "C1"), ("Camera2", "C2")):
        for posc in sorted((export / cam).glob("*.PosC")):
            lines = posc.read_text().splitlines()
            header = lines[0].split()
            for line in lines[1:]:
                if not line.strip():
                    continue
                fields = dict(zip(header, line.split()))
                rows[f"{short}_{fields['Name']}"] = fields
    return rows


def height_column(fields):
    return next(v for k, v in fields.items() if k.startswith("Height"))


def fail(problems, text):
    problems.append(text)


def main():
    export, package, unit = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), sys.argv[3]
    factor = US_FT if unit == "us-ft" else 1.0
    rows = posc_rows(export)
    problems = []

    cameras = package / "packages" / "gis" / "cameras.kml"
    footprints = package / "footprints.kml"
    for kml in (cameras, footprints):
        r = subprocess.run(["xmllint", "--noout", str(kml)], capture_output=True, text=True)
        if r.returncode != 0:
            fail(problems, f"xmllint {kml}: {r.stderr.strip()}")

    # cameras.kml: one point per frame at the .PosC latitude/longitude, the Height in metres.
    seen = set()
    # The data source must outlive its layer.
    source = ogr.Open(str(cameras))
    layer = source.GetLayer(0)
    for feature in layer:
        name = feature.GetField("Name")
        geometry = feature.GetGeometryRef()
        lon, lat, alt = geometry.GetX(), geometry.GetY(), geometry.GetZ()
        fields = rows.get(name)
        if fields is None:
            fail(problems, f"cameras.kml: {name} is no frame")
            continue
        seen.add(name)
        if abs(lat - float(fields["Latitude"])) > 1e-9 or abs(lon - float(fields["Longitude"])) > 1e-9:
            fail(problems, f"cameras.kml: {name} at {lat},{lon}")
        if abs(alt - float(height_column(fields)) * factor) > 1e-3:
            fail(problems, f"cameras.kml: {name} altitude {alt}")
    if seen != set(rows):
        fail(problems, f"cameras.kml: {len(seen)} points for {len(rows)} frames")

    # footprints.kml: one closed ring of 37 vertices per frame, each within 12 m of its station.
    seen = set()
    source = ogr.Open(str(footprints))
    layer = source.GetLayer(0)
    for feature in layer:
        name = feature.GetField("Name")
        fields = rows[name]
        seen.add(name)
        ring = feature.GetGeometryRef().GetGeometryRef(0)
        points = ring.GetPoints()
        if len(points) != 37:
            fail(problems, f"footprints.kml: {name} has {len(points)} vertices")
        if points[0] != points[-1]:
            fail(problems, f"footprints.kml: {name} ring not closed")
        lat0, lon0 = float(fields["Latitude"]), float(fields["Longitude"])
        for lon, lat, _ in points:
            _, _, d = GEOD.inv(lon0, lat0, lon, lat)
            # The ring is laid out with the meridian and prime-vertical radii at the station,
            # a first-order step: a few micrometres from the geodesic at 12 m.
            if d > 12.0 + 1e-4:
                fail(problems, f"footprints.kml: {name} vertex {d} m from its station")
    if seen != set(rows):
        fail(problems, f"footprints.kml: {len(seen)} polygons for {len(rows)} frames")

    # The two CSV files, opened as GDAL opens a point table.
    for path, xs, ys, zs in (
        (package / "packages" / "gis" / "geodetic.csv", "lon", "lat", "alt"),
        (package / "packages" / "globalmapper" / "image_positions.csv", "Longitude", "Latitude", "Elevation"),
    ):
        ds = gdal.OpenEx(str(path), gdal.OF_VECTOR,
                         open_options=[f"X_POSSIBLE_NAMES={xs}", f"Y_POSSIBLE_NAMES={ys}",
                                       f"Z_POSSIBLE_NAMES={zs}"])
        layer = ds.GetLayer(0)
        count = 0
        for feature in layer:
            count += 1
            name = feature.GetField(0)[: -len(".jpg")]
            fields = rows[name]
            geometry = feature.GetGeometryRef()
            if abs(geometry.GetY() - float(fields["Latitude"])) > 1e-9 or abs(
                geometry.GetX() - float(fields["Longitude"])
            ) > 1e-9:
                fail(problems, f"{path.name}: {name} at {geometry.GetY()},{geometry.GetX()}")
            if abs(geometry.GetZ() - float(height_column(fields)) * factor) > 1e-3:
                fail(problems, f"{path.name}: {name} altitude {geometry.GetZ()}")
        if count != len(rows):
            fail(problems, f"{path.name}: {count} rows for {len(rows)} frames")

    for p in problems[:40]:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
