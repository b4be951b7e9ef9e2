#!/usr/bin/python3
"""The EPSG codes in force whose ESRI WKT 1 PROJ reads back as another system, and what PROJ,
pyproj and GDAL make of products labelled with them. Run with Debian's /usr/bin/python3.

find
    One line per projected code in force whose ESRI form pyproj does not read back as the code
    (axis order aside): the code, the verdict of `verdict` on the code and that form, and an
    easting and northing inside the code's area of use ("nan nan" where PROJ cannot project
    onto the grid). Codes are grouped by method and axes; a group is read whole where its first
    or last code differs, since the ESRI form of a method reads back alike for every code using
    it with the same axes.
esri CODE...
    One line per code: the code, a tab, and its ESRI WKT 1 as pyproj writes it.
prj CODE:FILE...
    One line per pair: the verdict on EPSG:CODE and the WKT in FILE.
placed CODE:PREFIX...
    One line per pair, for products PREFIX.tif and PREFIX.prj: "key=" the raw ProjectedCSTypeGeoKey ("none"
    without one), "gdal=" and "prj=": how many metres apart the raster's corners lie when read
    on the system GDAL reads from the GeoTIFF, or pyproj from the .prj, and on EPSG:CODE ("nan"
    where PROJ cannot compute either), and "verdict=" the verdict on EPSG:CODE and the .prj.
wkt1 CODE...
    One line per code, tab-separated: the code; the easting and northing of the middle of its
    area of use on the grid its WKT 1 as PROJ writes it describes (projinfo -o WKT1_GDAL,
    pyproj's to_wkt("WKT1_GDAL"), which leaves a grid's axes out); the same on the code itself
    ("nan nan" where PROJ cannot project either); "fits" where the first easting and northing,
    read on the code, lie inside its area of use, else "apart"; and that WKT 1 on one line.
as_text WKT_FILE:PREFIX...
    One line per pair, for products PREFIX.tif and PREFIX.prj made from an export whose <SRS>
    is the WKT in WKT_FILE: "key=" the raw ProjectedCSTypeGeoKey ("none" without one), then how
    many metres apart the raster's corners lie when read on the WKT and on: "gdal=" the system
    GDAL reads from the GeoTIFF ("nan" where it reads none), "prj=" pyproj's reading of the
    .prj, "gdal_prj=" GDAL's; then "named=" the EPSG codes the .prj is known by: its own
    AUTHORITY as GDAL reads it and pyproj's identification at 70 or more ("-" for none).
georef WKT_FILE:PRJ:E:N...
    The same for a georef.prj written from an <SRS> holding the WKT in WKT_FILE, at the point
    E N: "prj=", "gdal_prj=" and "named=".

Verdicts: "equal" where pyproj finds the two one system (axis order aside); "alike" where PROJ
computes both, on one geodetic system, and puts 25 points over the code's area of use within
0.1 mm of each other, easting first; "same_text" where PROJ computes neither, their ESRI forms
are one text and the code's axes run east and north; "other" otherwise.
"""
import math
import os
import sqlite3
import sys
import warnings

import pyproj
from pyproj import CRS, Transformer

warnings.filterwarnings("ignore")


def east_north(crs):
    return [a.direction for a in crs.axis_info][:2] == ["east", "north"]


def with_east_north_axes(crs):
    """The same system with its easting axis first, where EPSG gives northing first."""
    j = crs.to_json_dict()
    axes = j["coordinate_system"]["axis"]
    east = [a for a in axes if a["direction"] == "east"]
    north = [a for a in axes if a["direction"] == "north"]
    if len(axes) != 2 or not east or not north:
        return crs
    j["coordinate_system"]["axis"] = [east[0], north[0]]
    return CRS.from_json_dict(j)


def numbers(crs, points):
    move = Transformer.from_crs(crs.geodetic_crs, crs, always_xy=True)
    out = [move.transform(lon, lat, 0)[:2] if crs.is_geographic is False and len(crs.axis_info) == 3
           else move.transform(lon, lat) for lon, lat in points]
    if not all(math.isfinite(v) for p in out for v in p):
        raise ValueError("not finite")
    return out


def sample(crs):
    area = crs.area_of_use
    west, east = area.west, area.east
    if east < west:
        east += 360
    meridian = crs.prime_meridian.longitude if crs.prime_meridian.unit_name == "degree" else 0
    points = []
    for i in range(5):
        for j in range(5):
            lon = west + (east - west) * (i + 0.5) / 5 - meridian
            lon = lon - 360 if lon > 180 else lon + 360 if lon < -180 else lon
            points.append((lon, area.south + (area.north - area.south) * (j + 0.5) / 5))
    return points


def verdict(code_crs, other):
    if code_crs.equals(other, ignore_axis_order=True) or \
            with_east_north_axes(code_crs).equals(other, ignore_axis_order=True):
        return "equal"
    # A datum ensemble and its datum compare by their geodetic systems; a 3D grid's system by
    # its datum.
    if not (code_crs.geodetic_crs.equals(other.geodetic_crs, ignore_axis_order=True) or
            code_crs.datum == other.datum):
        return "other"
    points = sample(code_crs)
    try:
        mine = numbers(code_crs, points)
    except Exception:  # noqa: BLE001 - PROJ cannot compute the grid
        mine = None
    try:
        theirs = numbers(other, points)
    except Exception:  # noqa: BLE001
        theirs = None
    if mine and theirs:
        close = all(abs(a[0] - b[0]) <= 1e-4 and abs(a[1] - b[1]) <= 1e-4
                    for a, b in zip(mine, theirs))
        return "alike" if close else "other"
    if mine is None and theirs is None and east_north(code_crs) and \
            code_crs.to_wkt("WKT1_ESRI") == other.to_wkt("WKT1_ESRI"):
        return "same_text"
    return "other"


def reads_back(code):
    crs = CRS.from_epsg(code)
    esri = crs.to_wkt("WKT1_ESRI")
    if not esri:
        return None
    back = CRS.from_wkt(esri)
    if crs.equals(back, ignore_axis_order=True) or \
            with_east_north_axes(crs).equals(back, ignore_axis_order=True):
        return None
    return verdict(crs, back)


def origin(code):
    crs = CRS.from_epsg(code)
    area = crs.area_of_use
    west, east = area.west, area.east
    if east < west:
        east += 360
    lon = (west + east) / 2
    lon = lon - 360 if lon > 180 else lon
    try:
        e, n = Transformer.from_crs(4326, crs, always_xy=True).transform(
            lon, (area.south + area.north) / 2)[:2]
        if math.isfinite(e) and math.isfinite(n):
            return "%.3f %.3f" % (e, n)
    except Exception:  # noqa: BLE001
        pass
    return "nan nan"


def find():
    db = sqlite3.connect(os.path.join(pyproj.datadir.get_data_dir(), "proj.db"))
    rows = db.execute(
        "SELECT p.code, c.method_code, (SELECT group_concat(orientation, ',') FROM "
        "(SELECT orientation FROM axis a WHERE a.coordinate_system_auth_name = "
        "p.coordinate_system_auth_name AND a.coordinate_system_code = p.coordinate_system_code "
        "ORDER BY coordinate_system_order)) FROM projected_crs p JOIN conversion_table c ON "
        "c.auth_name = p.conversion_auth_name AND c.code = p.conversion_code "
        "WHERE p.auth_name = 'EPSG' AND p.deprecated = 0 AND CAST(p.code AS INTEGER) <= 65535 "
        "ORDER BY CAST(p.code AS INTEGER)").fetchall()
    groups = {}
    for code, method, axes in rows:
        groups.setdefault((method, axes), []).append(int(code))
    found = []
    for codes in groups.values():
        if reads_back(codes[0]) is None and reads_back(codes[-1]) is None:
            continue
        for code in codes:
            v = reads_back(code)
            if v is not None:
                found.append((code, v))
    for code, v in sorted(found):
        print(code, v, origin(code))


def apart(read, declared, corners):
    try:
        move = Transformer.from_crs(read, declared, always_xy=True)
        worst = 0.0
        for e, n in corners:
            e2, n2 = move.transform(e, n)
            worst = max(worst, math.hypot(e2 - e, n2 - n))
        return worst if math.isfinite(worst) else float("nan")
    except Exception:  # noqa: BLE001 - PROJ cannot compute one of them
        return float("nan")


def placed(code, prefix):
    from osgeo import gdal
    from PIL import Image

    gdal.UseExceptions()
    with Image.open(prefix + ".tif") as image:
        keys = image.tag_v2.get(34735, ())
    key = "none"
    for i in range(4, len(keys), 4):
        if keys[i] == 3072 and keys[i + 1] == 0:
            key = str(keys[i + 3])
    declared = CRS.from_epsg(code)
    ds = gdal.Open(prefix + ".tif")
    x0, gsd, _, y1, _, neg = ds.GetGeoTransform()
    corners = [(x0 + i * gsd * ds.RasterXSize, y1 + j * neg * ds.RasterYSize)
               for i in (0, 1) for j in (0, 1)]
    srs = ds.GetSpatialRef()
    gdal_apart = float("nan")
    if srs is not None:
        gdal_apart = apart(CRS.from_wkt(srs.ExportToWkt(["FORMAT=WKT2_2019"])), declared, corners)
    with open(prefix + ".prj", encoding="utf-8") as f:
        prj = CRS.from_user_input(f.read())
    print("key=%s gdal=%r prj=%r verdict=%s" % (
        key, gdal_apart, apart(prj, declared, corners), verdict(declared, prj)))


def wkt1(code):
    crs = CRS.from_epsg(code)
    text = crs.to_wkt("WKT1_GDAL", pretty=False)
    area = crs.area_of_use
    west, east = area.west, area.east
    if east < west:
        east += 360
    lon = (west + east) / 2
    lon = lon - 360 if lon > 180 else lon
    lat = (area.south + area.north) / 2
    middles = []
    for system in (CRS.from_wkt(text), crs):
        try:
            e, n = Transformer.from_crs(system.geodetic_crs, system, always_xy=True).transform(
                lon - (system.prime_meridian.longitude
                       if system.prime_meridian.unit_name == "degree" else 0), lat)[:2]
            middles.append("%.3f %.3f" % (e, n) if math.isfinite(e) and math.isfinite(n)
                           else "nan nan")
        except Exception:  # noqa: BLE001 - PROJ cannot project onto the grid
            middles.append("nan nan")
    fits = "apart"
    try:
        e, n = (float(v) for v in middles[0].split())
        lon_t, lat_t = Transformer.from_crs(crs, "EPSG:4326", always_xy=True).transform(e, n)
        inside = area.south <= lat_t <= area.north and (
            area.west <= lon_t <= area.east if area.west <= area.east
            else lon_t >= area.west or lon_t <= area.east)
        fits = "fits" if inside else "apart"
    except Exception:  # noqa: BLE001 - PROJ places no point there
        pass
    print("%d\t%s\t%s\t%s\t%s" % (code, middles[0], middles[1], fits, text))


def gdal_read(path):
    from osgeo import osr
    srs = osr.SpatialReference()
    with open(path, encoding="utf-8") as f:
        srs.SetFromUserInput(f.read())
    return srs


def named(prj, text):
    codes = set()
    srs = gdal_read(prj)
    for node in (None, "PROJCS"):
        if srs.GetAuthorityName(node) == "EPSG" and srs.GetAuthorityCode(node):
            codes.add(srs.GetAuthorityCode(node))
    found = CRS.from_user_input(text).to_epsg(min_confidence=70)
    if found is not None:
        codes.add(str(found))
    return ",".join(sorted(codes)) or "-"


def as_text(wkt_file, prefix):
    from osgeo import gdal
    from PIL import Image

    gdal.UseExceptions()
    with open(wkt_file, encoding="utf-8") as f:
        declared = CRS.from_wkt(f.read())
    with Image.open(prefix + ".tif") as image:
        keys = image.tag_v2.get(34735, ())
    key = "none"
    for i in range(4, len(keys), 4):
        if keys[i] == 3072 and keys[i + 1] == 0:
            key = str(keys[i + 3])
    ds = gdal.Open(prefix + ".tif")
    x0, gsd, _, y1, _, neg = ds.GetGeoTransform()
    corners = [(x0 + i * gsd * ds.RasterXSize, y1 + j * neg * ds.RasterYSize)
               for i in (0, 1) for j in (0, 1)]
    srs = ds.GetSpatialRef()
    tif = float("nan")
    if srs is not None:
        tif = apart(CRS.from_wkt(srs.ExportToWkt(["FORMAT=WKT2_2019"])), declared, corners)
    with open(prefix + ".prj", encoding="utf-8") as f:
        text = f.read()
    by_gdal = CRS.from_wkt(gdal_read(prefix + ".prj").ExportToWkt(["FORMAT=WKT2_2019"]))
    print("key=%s gdal=%r prj=%r gdal_prj=%r named=%s" % (
        key, tif, apart(CRS.from_user_input(text), declared, corners),
        apart(by_gdal, declared, corners), named(prefix + ".prj", text)))


def georef(wkt_file, prj, e, n):
    with open(wkt_file, encoding="utf-8") as f:
        declared = CRS.from_wkt(f.read())
    with open(prj, encoding="utf-8") as f:
        text = f.read()
    by_gdal = CRS.from_wkt(gdal_read(prj).ExportToWkt(["FORMAT=WKT2_2019"]))
    corners = [(e, n)]
    print("prj=%r gdal_prj=%r named=%s" % (
        apart(CRS.from_user_input(text), declared, corners), apart(by_gdal, declared, corners),
        named(prj, text)))


def main(argv):
    if argv[1] == "find":
        find()
    elif argv[1] == "prj":
        for pair in argv[2:]:
            code, path = pair.split(":", 1)
            with open(path, encoding="utf-8") as f:
                print(verdict(CRS.from_epsg(int(code)), CRS.from_user_input(f.read())))
    elif argv[1] == "esri":
        for code in argv[2:]:
            print("%s\t%s" % (code, CRS.from_epsg(int(code)).to_wkt("WKT1_ESRI")))
    elif argv[1] == "placed":
        for pair in argv[2:]:
            code, prefix = pair.split(":", 1)
            placed(int(code), prefix)
    elif argv[1] == "wkt1":
        for code in argv[2:]:
            wkt1(int(code))
    elif argv[1] == "as_text":
        for pair in argv[2:]:
            wkt_file, prefix = pair.split(":", 1)
            as_text(wkt_file, prefix)
    elif argv[1] == "georef":
        for quad in argv[2:]:
            wkt_file, prj, e, n = quad.rsplit(":", 3)
            georef(wkt_file, prj, float(e), float(n))
    else:
        sys.exit("unknown mode " + argv[1])


if __name__ == "__main__":
    main(sys.argv)
