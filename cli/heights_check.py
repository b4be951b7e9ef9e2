#!/usr/bin/python3
"""Reads a prep package's altitudes back with Python's own parsers (csv, ElementTree) and
exiftool, and holds every file that README.txt's Height line names to the height it states.

    heights_check.py PACKAGE EXPORT EXPECT [RAW]

EXPECT is what the altitudes must be, from the export's own .PosC read here:
  h_ell        the H_Ell column
  height       the Height column
  h_ell-gga    H_Ell less the median geoid separation (field 11) of the fixes of RAW's
               GPS/Rtk/rtk.gga taken at the photos' times
The grid columns of frames.csv (X, Y, Z) must hold the .PosC Easting, Northing and Height.
footprints.kml holds a plane below each camera: its altitude less the expected one must be
one and the same number for every footprint.

Prints one line per file checked; exits 1 on the first value off by more than 0.1 mm.

    heights_check.py --digits PACKAGE EXPORT h_ell-gga RAW

holds every altitude text to the exact decimal H_Ell less the separation instead, and to no
more decimals than the H_Ell text and the fixes' separation texts carry (footprints.kml: each
altitude 1.303 m below that, exactly).

    heights_check.py --difference PACKAGE1 PACKAGE2

prints the smallest and largest of (alt in PACKAGE2 - alt in PACKAGE1) over frames.csv rows.
"""

import csv
import decimal
import glob
import json
import os
import re
import statistics
import subprocess
import sys
import xml.etree.ElementTree as ET

TOLERANCE_M = 1e-4


def posc_rows(export):
    rows = {}
    for camera in ("Camera1", "Camera2"):
        for path in glob.glob(os.path.join(export, camera, "*.PosC")):
            with open(path) as f:
                header = f.readline().split()
                for line in f:
                    cells = line.split()
                    if len(cells) != len(header):
                        continue
                    row = dict(zip(header, cells))
                    key = "C%s_%s" % (camera[-1], row["Name"])
                    rows[key] = {name.split("(")[0]: value for name, value in row.items()}
    if not rows:
        sys.exit("no .PosC row under %s" % export)
    return rows


def gga_separation(raw, rows, number=float):
    """The median separation of the fixes taken at the photos' times: each .PosC row's GPSTime
    with the fix nearest it in time of day (across midnight too), when within half a second."""
    fixes = []
    with open(os.path.join(raw, "GPS", "Rtk", "rtk.gga")) as f:
        for line in f:
            fields = line.strip().split("*")[0].split(",")
            if len(fields) < 15 or not fields[0].endswith("GGA") or not fields[2] \
                    or fields[6] in ("", "0"):
                continue
            t = fields[1]
            tod = int(t[0:2]) * 3600 + int(t[2:4]) * 60 + float(t[4:])
            fixes.append((tod, number(fields[11]) if fields[11] else None))
    taken = set()
    for row in rows.values():
        photo = float(row["GPSTime"]) % 86400.0
        def gap(i):
            d = abs(fixes[i][0] - photo)
            return min(d, 86400.0 - d)
        nearest = min(range(len(fixes)), key=lambda i: (gap(i), i))
        if gap(nearest) <= 0.5:
            taken.add(nearest)
    return statistics.median(fixes[i][1] for i in taken if fixes[i][1] is not None)


def key_of(name):
    """C<n>_<Name>: a package image's own name, or an export photo's under Camera<n>/."""
    base = re.sub(r"\.(jpg|JPG)$", "", os.path.basename(name))
    camera = re.search(r"Camera([12])[/\\]" + re.escape(os.path.basename(name)) + "$", name)
    return "C%s_%s" % (camera.group(1), base) if camera else base


# How a number text is read: float, or decimal.Decimal to keep its digits (--digits).
NUMBER = float


def frames_csv(package, column):
    with open(os.path.join(package, "frames.csv"), newline="") as f:
        return {key_of(r["name"]): NUMBER(r[column]) for r in csv.DictReader(f)}


def csv_column(path, column_index):
    values = {}
    with open(path, newline="") as f:
        reader = csv.reader(f)
        next(reader)
        for r in reader:
            values[key_of(r[0])] = NUMBER(r[column_index])
    return values


def kml_altitudes(path):
    values = {}
    for mark in ET.parse(path).getroot().iter():
        if not mark.tag.endswith("Placemark"):
            continue
        name = next(e.text for e in mark.iter() if e.tag.endswith("name"))
        coords = next(e.text for e in mark.iter() if e.tag.endswith("coordinates"))
        texts = {t.split(",")[2] for t in coords.split()}
        if len(texts) != 1:
            sys.exit("%s: placemark %s has %d altitudes" % (path, name, len(texts)))
        values[key_of(name)] = NUMBER(texts.pop())
    return values


def blocks_altitudes(path):
    values = {}
    for photo in ET.parse(path).getroot().iter("Photo"):
        gps = photo.find("ExifData/GPS/Altitude")
        values[key_of(photo.find("ImagePath").text)] = NUMBER(gps.text)
    return values


def photo_altitudes(package):
    photos = sorted(glob.glob(os.path.join(package, "images", "*.jpg")))
    # -n gives the rational as exiftool reads it, to 15 significant digits.
    out = subprocess.run(["exiftool", "-j", "-n", "-GPSAltitude", "-GPSAltitudeRef"] + photos,
                         check=True, capture_output=True, text=True).stdout
    values = {}
    for record in json.loads(out, parse_float=str, parse_int=str):
        altitude = NUMBER(record["GPSAltitude"])
        values[key_of(record["SourceFile"])] = -altitude if record.get("GPSAltitudeRef") == "1" \
            else altitude
    return values


def places(number):
    """The decimals a Decimal read from a text carries, trailing zeros included."""
    return max(0, -number.as_tuple().exponent)


def readme_files(package):
    """The files README.txt's Height line says give latitude and longitude."""
    text = open(os.path.join(package, "README.txt")).read()
    start = text.index("Height       : ")
    end = text.index("Geodetic cols:", start)
    line = " ".join(text[start + 15:end].split())
    listed = re.search(r"in the files that give latitude and longitude: (.*?)\. Their altitudes",
                       line)
    if not listed:
        if not line.startswith("the PosC Height column, orthometric"):
            sys.exit("README.txt's Height line names no file: " + line)
        # Every file holds the Height column: each that gives an altitude is held to it.
        return [name for name in CANDIDATES if present(package, name)]
    names = [re.sub(r" \(.*\)$", "", n) for n in re.split(r", | and ", listed.group(1))]
    for name in CANDIDATES:
        if present(package, name) and name not in names:
            sys.exit("README.txt's Height line does not name %s, which gives an altitude" % name)
    return names


CANDIDATES = [
    "frames.csv",
    "footprints.kml",
    "packages/gis/geodetic.csv",
    "packages/gis/cameras.kml",
    "packages/pix4d/geoloc_geodetic_C<n>.csv",
    "packages/globalmapper/image_positions.csv",
    "packages/contextcapture/blocks.xml",
    "the GPSAltitude of every tagged photo",
]


def present(package, name):
    if name.startswith("the GPSAltitude"):
        return bool(glob.glob(os.path.join(package, "images", "*.jpg")))
    return os.path.exists(os.path.join(package, name.replace("<n>", "1")))


def reader_for(package, name):
    if name == "frames.csv":
        return lambda: frames_csv(package, "alt")
    if name == "footprints.kml":
        return lambda: kml_altitudes(os.path.join(package, name))
    if name == "packages/gis/geodetic.csv":
        return lambda: csv_column(os.path.join(package, name), 3)
    if name == "packages/gis/cameras.kml":
        return lambda: kml_altitudes(os.path.join(package, name))
    if name == "packages/pix4d/geoloc_geodetic_C<n>.csv":
        def both():
            values = {}
            for n in ("1", "2"):
                values.update(csv_column(os.path.join(package, name.replace("<n>", n)), 3))
            return values
        return both
    if name == "packages/globalmapper/image_positions.csv":
        return lambda: csv_column(os.path.join(package, name), 3)
    if name == "packages/contextcapture/blocks.xml":
        return lambda: blocks_altitudes(os.path.join(package, name))
    if name == "the GPSAltitude of every tagged photo":
        return lambda: photo_altitudes(package)
    sys.exit("README.txt names a file this check cannot read: " + name)


def check_digits(package, export, raw):
    """Every altitude text is H_Ell less the median separation, on the digits, in no more
    decimals than the texts it comes from carry."""
    rows = posc_rows(export)
    separation = gga_separation(raw, rows, decimal.Decimal)
    separations = []
    with open(os.path.join(raw, "GPS", "Rtk", "rtk.gga")) as f:
        for line in f:
            fields = line.strip().split("*")[0].split(",")
            if len(fields) >= 15 and fields[11]:
                separations.append(decimal.Decimal(fields[11]))
    expected = {k: decimal.Decimal(r["H_Ell"]) - separation for k, r in rows.items()}
    allowed = {k: max([places(decimal.Decimal(r["H_Ell"])), places(separation)]
                      + [places(s) for s in separations]) for k, r in rows.items()}
    for name in readme_files(package):
        values = reader_for(package, name)()
        if set(values) != set(expected):
            sys.exit("%s names %s, the .PosC %s" % (name, sorted(values), sorted(expected)))
        below = decimal.Decimal("1.303") if name == "footprints.kml" else 0
        for k in sorted(expected):
            if values[k] != expected[k] - below or places(values[k]) > allowed[k]:
                sys.exit("%s: %s holds %s where H_Ell %s less the separation %s%s is %s, in at "
                         "most %d decimals" % (name, k, values[k], rows[k]["H_Ell"], separation,
                                               " and 1.303" if below else "",
                                               expected[k] - below, allowed[k]))
        print("%s: %d altitudes are H_Ell less %s, digit for digit" % (name, len(values),
                                                                      separation))


def check(package, export, expect, raw):
    rows = posc_rows(export)
    if expect == "h_ell":
        expected = {k: float(r["H_Ell"]) for k, r in rows.items()}
    elif expect == "height":
        expected = {k: float(r["Height"]) for k, r in rows.items()}
    elif expect == "h_ell-gga":
        n = gga_separation(raw, rows)
        expected = {k: float(r["H_Ell"]) - n for k, r in rows.items()}
    else:
        sys.exit("unknown expectation " + expect)
    for name in readme_files(package):
        values = reader_for(package, name)()
        if set(values) != set(expected):
            sys.exit("%s names %s, the .PosC %s" % (name, sorted(values), sorted(expected)))
        offsets = [values[k] - expected[k] for k in expected]
        if name == "footprints.kml":
            # A plane a fixed distance below each camera.
            if max(offsets) - min(offsets) > TOLERANCE_M or not -3.0 < offsets[0] < 0.0:
                sys.exit("%s: planes %s below the expected altitudes" % (name, offsets))
        elif max(abs(o) for o in offsets) > TOLERANCE_M:
            worst = max(expected, key=lambda k: abs(values[k] - expected[k]))
            sys.exit("%s: %s holds %r where the .PosC gives %r (%s)"
                     % (name, worst, values[worst], expected[worst], expect))
        print("%s: %d altitudes are %s" % (name, len(values), expect))
    for column, posc in (("X", "Easting"), ("Y", "Northing"), ("Z", "Height")):
        values = frames_csv(package, column)
        if max(abs(values[k] - float(rows[k][posc])) for k in rows) > TOLERANCE_M:
            sys.exit("frames.csv %s is not the .PosC %s" % (column, posc))
    print("frames.csv X, Y, Z: the .PosC Easting, Northing, Height")


def main():
    global NUMBER
    if sys.argv[1] == "--digits":
        NUMBER = decimal.Decimal
        if sys.argv[4] != "h_ell-gga":
            sys.exit("--digits holds the altitudes to h_ell-gga only")
        check_digits(sys.argv[2], sys.argv[3], sys.argv[5])
        return
    if sys.argv[1] == "--difference":
        first = frames_csv(sys.argv[2], "alt")
        second = frames_csv(sys.argv[3], "alt")
        d = [second[k] - first[k] for k in first]
        print("%.6f %.6f" % (min(d), max(d)))
        return
    check(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else None)


if __name__ == "__main__":
    main()
