"""GDAL's and pyproj's side of the merger's oracle tests of deprecated EPSG codes.

forms DIR [--rotate] [CODE...]
    Writes into DIR the WKT forms of every projected and compound system PROJ's database holds
    as deprecated under an EPSG code (or of the CODEs given): OGC WKT 1 as GDAL writes it
    (AUTHORITY), WKT 2 (ID) and, for a projected system, ESRI's WKT 1 (no code), one file each,
    named CODE-FORM.wkt; with --rotate, one form per code, the forms taken in turn. Prints one
    line per file: CODE, FORM and the path.
check
    Reads lines "WKT TXT PRJ" (a WKT in force, and the georef.txt and georef.prj written from it)
    on standard input and prints one line per case: "ok" followed by what the EPSG line said
    ("code N", "replacement N" or "none"), or "fail" and why. A code on the EPSG line must not
    be deprecated and must be, as GDAL reads the code, the WKT's grid: PROJ finds the two one
    system and they put a point of the grid's area within a centimetre of each other. An EPSG
    line without a code that blames a deprecated code must have had no replacement in force
    that PROJ finds the same system. The WKT line must carry no deprecated code at any depth and
    be the WKT's system. georef.prj must carry no deprecated code, be the WKT's
    system, and a GeoTIFF GDAL labels from it must read back as that system or as none named
    by a code.
"""
import math
import os
import re
import sqlite3
import sys

import pyproj
from osgeo import gdal, osr
from pyproj import CRS, Transformer

gdal.UseExceptions()
osr.UseExceptions()

DB = sqlite3.connect(os.path.join(pyproj.datadir.get_data_dir(), "proj.db"))


def deprecated_codes():
    out = []
    for table in ("projected_crs", "compound_crs"):
        rows = DB.execute(
            "SELECT code FROM %s WHERE auth_name = 'EPSG' AND deprecated = 1 "
            "ORDER BY CAST(code AS INTEGER)" % table).fetchall()
        out.extend(int(code) for (code,) in rows)
    return out


def is_deprecated(code):
    for table in ("projected_crs", "compound_crs", "geodetic_crs", "vertical_crs"):
        row = DB.execute("SELECT deprecated FROM %s WHERE auth_name = 'EPSG' AND code = ?" % table,
                         (str(code),)).fetchone()
        if row is not None:
            return row[0] == 1
    return False


def replacements(code):
    rows = DB.execute(
        "SELECT replacement_code FROM deprecation WHERE deprecated_auth_name = 'EPSG' "
        "AND deprecated_code = ? AND replacement_auth_name = 'EPSG'", (str(code),)).fetchall()
    return [int(r) for (r,) in rows]


def forms(folder, codes, rotate):
    for i, code in enumerate(codes or deprecated_codes()):
        crs = CRS.from_epsg(code)
        names = ["WKT1_GDAL", "WKT2_2019"] + ([] if crs.is_compound else ["WKT1_ESRI"])
        for form in [names[i % len(names)]] if rotate else names:
            try:
                text = crs.to_wkt(form)
            except pyproj.exceptions.CRSError:
                text = None
            if not text:
                continue  # PROJ cannot write the system in that form
            path = os.path.join(folder, "%d-%s.wkt" % (code, form))
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            print(code, form, path)


def grid(crs):
    if crs.is_compound:
        crs = crs.sub_crs_list[0]
    if crs.is_bound:
        crs = crs.source_crs
    return crs


def gdal_reads_code(code):
    """The system GDAL reads the code as: a deprecated code is read as its one replacement."""
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(code)
    return CRS.from_wkt(srs.ExportToWkt(["FORMAT=WKT2_2019"]))


def metres_apart(a, b, area):
    """How far apart a and b put one longitude and latitude of the area, each from its own
    geographic system, so that no datum shift enters; NaN where PROJ cannot say."""
    try:
        lon = area.west + 0.4 * (area.east - area.west)
        lat = area.south + 0.6 * (area.north - area.south)
        places = []
        for crs in (a, b):
            e, n = Transformer.from_crs(crs.geodetic_crs, crs, always_xy=True).transform(lon, lat)
            places.append((e * crs.axis_info[0].unit_conversion_factor,
                           n * crs.axis_info[1].unit_conversion_factor))
        apart = math.hypot(places[0][0] - places[1][0], places[0][1] - places[1][1])
        return apart if math.isfinite(apart) else float("nan")
    except Exception:  # noqa: BLE001 - PROJ cannot carry the point
        return float("nan")


def same_system(a, b, area):
    """Read through ESRI's WKT 1 (which has no axis order and one spelling of each name), PROJ
    finds them one system, and they put a point of the area within a centimetre of each other
    where PROJ can place it on both."""
    esri = [CRS(c.to_wkt("WKT1_ESRI")) for c in (a, b)]
    apart = metres_apart(a, b, area)
    return esri[0].equals(esri[1]) and not apart >= 0.01


def proj_same(a, b, area):
    """PROJ itself finds them one system, as written, and they put a point in one place."""
    return a.equals(b, ignore_axis_order=True) and not metres_apart(a, b, area) >= 0.01


def area_of(wkt_crs, code_hint):
    area = grid(wkt_crs).area_of_use
    if area is None and code_hint is not None:
        area = grid(CRS.from_epsg(code_hint)).area_of_use
    return area


def own_codes(crs):
    """The EPSG codes a system carries for itself and for its grid, as written."""
    codes = []
    for c in (crs, grid(crs)):
        for auth in (c.to_json_dict().get("id"),):
            if auth and auth.get("authority") == "EPSG":
                codes.append(int(auth["code"]))
    return codes


# The table of PROJ's database that holds what each WKT keyword names, WKT 1 and WKT 2.
TABLE_OF = {}
for _table, _words in (
        ("projected_crs", ("PROJCS", "PROJCRS", "PROJECTEDCRS")),
        ("geodetic_crs", ("GEOGCS", "GEOCCS", "GEOGCRS", "GEODCRS", "BASEGEOGCRS", "BASEGEODCRS",
                          "GEOGRAPHICCRS", "GEODETICCRS")),
        ("geodetic_datum", ("DATUM", "GEODETICDATUM", "TRF")),
        ("vertical_crs", ("VERT_CS", "VERTCRS", "VERTICALCRS", "BASEVERTCRS")),
        ("vertical_datum", ("VERT_DATUM", "VDATUM", "VRF", "VERTICALDATUM")),
        ("compound_crs", ("COMPD_CS", "COMPOUNDCRS")),
        ("ellipsoid", ("SPHEROID", "ELLIPSOID")),
        ("prime_meridian", ("PRIMEM", "PRIMEMERIDIAN")),
        ("conversion", ("CONVERSION", "DERIVINGCONVERSION")),
        ("unit_of_measure", ("UNIT", "LENGTHUNIT", "ANGLEUNIT", "SCALEUNIT"))):
    for _word in _words:
        TABLE_OF[_word] = _table


def deprecated_ids(text):
    """The EPSG codes of a WKT text, at any depth, that PROJ's database holds as deprecated for
    the kind of thing the element carrying each names: a reader of brackets and quotes of its
    own, so that a code of a datum is not taken for a system's."""
    found, stack, word, i = [], [], "", 0
    while i < len(text):
        c = text[i]
        if c == '"':
            j = text.find('"', i + 1)
            i, word = (len(text) if j < 0 else j + 1), ""
            continue
        if c.isalnum() or c == "_":
            word += c
        elif c in "[(":
            if word.upper() in ("AUTHORITY", "ID") and stack:
                m = re.match(r'\s*"([^"]*)"\s*,\s*"?(\d+)"?', text[i + 1:])
                table = TABLE_OF.get(stack[-1].upper())
                if m and m.group(1).upper() == "EPSG" and table:
                    row = DB.execute("SELECT deprecated FROM %s WHERE auth_name = 'EPSG' AND "
                                     "code = ?" % table, (m.group(2),)).fetchone()
                    if row is not None and row[0] == 1:
                        found.append("%s %s" % (stack[-1], m.group(2)))
            stack.append(word)
            word = ""
        elif c in "])":
            if stack:
                stack.pop()
            word = ""
        elif not c.isspace():
            word = ""
        i += 1
    return found


def check_case(wkt_path, txt_path, prj_path):
    with open(wkt_path, encoding="utf-8") as f:
        wkt = f.read()
    with open(txt_path, encoding="utf-8") as f:
        txt = f.read()
    stated = CRS.from_wkt(wkt)
    hint = int(os.path.basename(wkt_path).split("-")[0])
    area = area_of(stated, hint)
    line = re.search(r"^EPSG: (.*)$", txt, re.M)
    if line is None:
        return "fail no EPSG line"
    said = line.group(1)
    # The WKT line shows the system as georef.prj holds it: a deprecated code there would be
    # copied into whatever is labelled from the line.
    shown = re.search(r"^WKT: (.*?)( \(asserted by operator with --wkt-file .*\))?$", txt, re.M)
    if shown is None:
        return "fail no WKT line"
    left = deprecated_ids(shown.group(1))
    if left:
        return "fail the WKT line carries deprecated codes %s" % ", ".join(left)
    if not same_system(grid(stated), grid(CRS.from_user_input(shown.group(1))), area):
        return "fail the WKT line is another system"
    what = "none"
    m = re.match(r"(\d+)( \(.*\))?$", said)
    if m:
        code = int(m.group(1))
        what = ("replacement %d" if m.group(2) else "code %d") % code
        if is_deprecated(code):
            return "fail EPSG line names deprecated code %d: %s" % (code, said)
        read = gdal_reads_code(code)
        if not same_system(grid(read), grid(stated), area):
            return "fail GDAL reads EPSG %d as another system (%.3f m apart): %s" % (
                code, metres_apart(grid(stated), grid(read), area), said)
    elif not said.startswith("none"):
        return "fail EPSG line unread: " + said
    else:
        blamed = re.search(r"EPSG (\d+) \(.*?\) is deprecated", said)
        if blamed:
            for r in replacements(int(blamed.group(1))):
                # A replacement EPSG has deprecated in turn cannot stand on the line either.
                if not is_deprecated(r) and proj_same(
                        grid(gdal_reads_code(r)), grid(stated), area):
                    return "fail replacement %d is the same system, yet no code: %s" % (r, said)
        elif any(is_deprecated(c) for c in own_codes(stated)):
            return "fail no code, and no word of the deprecated code: " + said
    if not os.path.exists(prj_path):
        return "fail no georef.prj"
    with open(prj_path, encoding="utf-8") as f:
        prj_text = f.read()
    prj = CRS.from_user_input(prj_text)
    for c in own_codes(prj):
        if is_deprecated(c):
            return "fail georef.prj carries deprecated code %d" % c
    if not same_system(grid(stated), grid(prj), area):
        return "fail georef.prj is another system (%.3f m apart)" % metres_apart(
            grid(stated), grid(prj), area)
    # What a GIS does with georef.prj: GDAL labels a GeoTIFF from it and reads the label back.
    srs = osr.SpatialReference()
    srs.SetFromUserInput(prj_text)
    mem = gdal.GetDriverByName("MEM").Create("", 1, 1, 1)
    tif = "/vsimem/georef_oracle.tif"
    out = gdal.GetDriverByName("GTiff").CreateCopy(tif, mem)
    out.SetSpatialRef(srs)
    out.SetGeoTransform([0, 1, 0, 0, 0, -1])
    out = None
    back = gdal.Open(tif).GetSpatialRef()
    gdal.Unlink(tif)
    if back is not None and back.GetAuthorityName(None) == "EPSG":
        code = int(back.GetAuthorityCode(None))
        read = CRS.from_wkt(back.ExportToWkt(["FORMAT=WKT2_2019"]))
        if is_deprecated(code) or not same_system(grid(stated), grid(read), area):
            return "fail a GeoTIFF labelled from georef.prj reads back as EPSG %d" % code
    return "ok " + what


def check():
    gdal.PushErrorHandler("CPLQuietErrorHandler")
    for line in sys.stdin:
        wkt_path, txt_path, prj_path = line.rstrip("\n").split("\t")
        try:
            print(check_case(wkt_path, txt_path, prj_path), flush=True)
        except Exception as e:  # noqa: BLE001 - one case's failure is reported, not fatal
            print("fail %s: %s" % (type(e).__name__, e), flush=True)


def main(argv):
    if argv[1] == "forms":
        rotate = "--rotate" in argv
        forms(argv[2], [int(c) for c in argv[3:] if c != "--rotate"], rotate)
    elif argv[1] == "check":
        check()
    else:
        sys.exit("unknown mode " + argv[1])


if __name__ == "__main__":
    main(sys.argv)
