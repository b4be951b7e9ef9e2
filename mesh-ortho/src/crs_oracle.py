"""PROJ's and GDAL's side of the coordinate-system oracle tests of mesh-ortho.

setsrs METADATA SYSTEM [E N]
    Writes into a mesh export's metadata.xml the system SYSTEM ("EPSG:n", "EPSG:n+m", a PROJ
    string, or "none" for a local frame) as ESRI's WKT 1, and an <SRSOrigin> at E N, else at
    the middle of the system's area of use. SYSTEM may start with a form and a blank:
    "WKT1_GDAL ", "WKT2_2019 " for those forms (a compound system as COMPD_CS or COMPOUNDCRS),
    "WKT1_ESRI " for the default one named, "BOUND " for GDAL's WKT 2 of the system carrying a
    TOWGS84 transformation (a BOUNDCRS), or "CODE " for the code itself as CoPre may write it
    ("EPSG:n" in <SRS>).
deprecated
    Prints each projected EPSG code up to 65535 that PROJ's database holds as deprecated, one a
    line: the code, then each code its deprecation table names as a replacement, with a colon
    and how many metres apart the two place one easting and northing (the deprecated code's
    own inside its area of use), "nan" where PROJ cannot carry it from one to the
    other.
centres CODE...
    For each EPSG code, one line: the code and the easting and northing, in its unit, of the
    middle of its area of use carried from WGS 84 (a grid on another prime meridian included);
    "nan nan" where PROJ cannot.
readings EXPORT CODE:E:N...
    For each deprecated EPSG CODE and an origin E N of the mesh export EXPORT (its tiles' "v"
    lines give the rest of its extent), one line: the code, "own=" and whether every corner of
    the extent lies inside the code's area of use read on its own definition in its unit
    ("none" where PROJ places no point), then for each replacement grid "R=apart:fits:dep":
    how many metres apart the code's definition and R's put the farthest corner (the numbers
    read on R in R's own unit; "nan" where PROJ cannot carry them), whether every corner lies
    inside R's area, and whether R is deprecated in turn. An area holds a corner that lies
    within 20 km of it, as far as a zone is carried past its edge.
at CODE LON LAT
    The easting and northing, in CODE's unit to the millimetre, of the point at LON LAT on WGS 84,
    and how many metres outside CODE's area of use it lies (0 inside).
compounds
    Prints each compound EPSG code up to 65535 that PROJ's database holds as deprecated and that
    a compound system with a projected grid replaces, one a line: the code, the --units word
    of that grid's unit, the easting and northing of the middle of its area of use, then the
    code of each such replacement's grid.
middles CODE...
    For each EPSG code, one line: the code and the easting and northing of the middle of its
    area of use, where setsrs puts an origin it is not given; "nan nan" where PROJ cannot
    project it.
where CODE UNIT E N
    The longitude and latitude, on CODE's own geodetic system, of the easting and northing E N
    taken in UNIT (metres, us-ft or ft) on CODE's grid restated in that unit.
agree CODE:PREFIX...
    For each products prefix made from an export that declares EPSG CODE (or CODE@UNIT: that
    grid restated in UNIT, us-ft or ft, its numbers in that unit), one line: the code,
    the GeoTIFF's ProjectedCSTypeGeoKey as Pillow reads the raw key directory ("none" without
    one), whether PROJ's database holds that key's code as deprecated, what GDAL reads of the
    GeoTIFF ("none", "local" or its EPSG code, "-" without one), and how many metres apart the
    four corners of the raster lie when read on GDAL's system and on the .prj's against CODE
    ("nan" where GDAL reads no projected system).
lands CODE PREFIX...
    For each products prefix, one line: the EPSG code pyproj finds for the system GDAL reads the
    GeoTIFF as ("-" without one), the latitude and longitude, on that system's own geographic
    system, of the raster's centre, how many metres past EPSG CODE's area of use the raster's
    furthest corner lies (0 when every corner lies inside it), and PROJ's name of CODE.
holds CODE UNIT E N PREFIX...
    For each products prefix, one line: how many metres the point E N, taken in UNIT on CODE's
    grid, lies from the raster's footprint as GDAL reads it (0 where the footprint holds it).
wgs84 CODE E N
    The longitude and latitude on WGS 84, from Greenwich, of E N on CODE's grid in its unit.
area CODE
    CODE's area of use as PROJ names it.
labels FORM:CODE:PREFIX...
    For each products prefix made from an export whose metadata.xml holds EPSG CODE as the WKT
    of FORM (or, for the form FILE, the WKT in the file CODE names), one line: the EPSG codes of deprecated objects in the two .prj files, at any depth
    of AUTHORITY or ID, and the deprecated codes in the raw GeoKey directories of the two
    GeoTIFFs, each as a comma-separated list or "-"; then how many metres apart the raster's
    corners lie when read on the system GDAL gives a copy of the GeoTIFF labelled from the .prj
    (gdal_translate -a_srs) and on that WKT's own definition; and the same for the GeoTIFF as
    GDAL reads it ("nan" where it reads no projected system).
differences CODE WKT_FILE
    Prints what sets EPSG CODE apart from the system of the WKT in WKT_FILE as pyproj reads
    the two, one "|"-separated line each: "datum|first|second" and "ellipsoid|name|a|rf|name|a|rf"
    where they differ, then, for the same method, each parameter whose values differ by more
    than PROJ's tolerance: "name|value|unit|value|unit|apart", every number in plain decimal
    digits as the system states it, apart exact.
read TIF PRJ
    Prints what GDAL reads of a GeoTIFF and pyproj of a .prj, one "key=value" a line, and
    whether PROJ finds the two one system; with the vertical keys GDAL reads as a compound
    system, the heights' system and the code of the whole too.
"""
import math
import re
import sys
from decimal import Decimal

from osgeo import gdal, osr
from pyproj import CRS, Transformer

gdal.UseExceptions()


def system_wkt(form, system):
    if form == "BOUND":
        srs = osr.SpatialReference()
        srs.SetFromUserInput(system)
        srs.SetTOWGS84(598.1, 73.7, 418.2, 0.202, 0.045, -2.455, 6.7)
        return srs.ExportToWkt(["FORMAT=WKT2_2019"])
    return CRS.from_user_input(system).to_wkt(form)


def setsrs(metadata, system, origin):
    with open(metadata, encoding="utf-8") as f:
        xml = f.read()
    form = "WKT1_ESRI"
    if system.split(" ")[0] in ("WKT1_GDAL", "WKT2_2019", "WKT1_ESRI", "BOUND", "CODE"):
        form, system = system.split(" ", 1)
    if system == "none":
        wkt = ""
    elif form == "CODE":
        wkt = system
    else:
        wkt = system_wkt(form, system)
    if origin is None:
        origin = middle(system)
    text = wkt.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")
    xml = re.sub(r"<SRS>.*?</SRS>", lambda m: "<SRS>" + text + "</SRS>", xml, flags=re.S)
    xml = re.sub(r"<SRSOrigin>.*?</SRSOrigin>",
                 "<SRSOrigin>%r,%r,0.0</SRSOrigin>" % (float(origin[0]), float(origin[1])), xml)
    with open(metadata, "w", encoding="utf-8") as f:
        f.write(xml)


def middle(system):
    """The easting and northing of the middle of a system's area of use, to the millimetre."""
    crs = CRS.from_user_input(system)
    if crs.is_compound:
        crs = crs.sub_crs_list[0]
    area = crs.area_of_use
    lon, lat = (area.west + area.east) / 2, (area.south + area.north) / 2
    e, n = Transformer.from_crs(crs.geodetic_crs, crs, always_xy=True).transform(lon, lat)
    return (round(e, 3), round(n, 3))


def read(tif, prj):
    ds = gdal.Open(tif)
    srs = ds.GetSpatialRef()
    if srs is None:
        print("gdal_kind=none")
    else:
        print("gdal_kind=" + ("projected" if srs.IsProjected() else
                              "local" if srs.IsLocal() else "other"))
        tif_crs = CRS.from_wkt(srs.ExportToWkt(["FORMAT=WKT2_2019"]))
        print("gdal_epsg=%s" % tif_crs.to_epsg(min_confidence=90))
        print("gdal_name=%s" % srs.GetName())
        print("gdal_unit=%s" % srs.GetLinearUnitsName())
        print("gdal_unit_m=%r" % srs.GetLinearUnits())
        print("gdal_datum=%s" % srs.GetAttrValue("DATUM"))
        print("gdal_proj4=%s" % tif_crs.to_proj4())
    gdal.SetConfigOption("GTIFF_REPORT_COMPD_CS", "YES")
    whole = gdal.Open(tif).GetSpatialRef()
    gdal.SetConfigOption("GTIFF_REPORT_COMPD_CS", None)
    if whole is not None and whole.IsCompound():
        compound = CRS.from_wkt(whole.ExportToWkt(["FORMAT=WKT2_2019"]))
        # GDAL names the whole after its grid and "unknown", which costs the match its name:
        # its parts, each found above and below by its own code, make the match.
        print("gdal_compound_epsg=%s" % compound.to_epsg(min_confidence=20))
        heights = compound.sub_crs_list[1]
        print("gdal_vertical_epsg=%s" % heights.to_epsg(min_confidence=90))
        print("gdal_vertical_unit=%s" % heights.axis_info[0].unit_name)
    if prj != "-":
        with open(prj, encoding="utf-8") as f:
            crs = CRS.from_user_input(f.read())
        if srs is not None:
            # Through ESRI's WKT 1, which has no axis order: a grid EPSG defines northing
            # first compares as the same grid.
            esri = [CRS(c.to_wkt("WKT1_ESRI")) for c in (tif_crs, crs)]
            print("same=%s" % esri[0].equals(esri[1]))
        print("prj_epsg=%s" % crs.to_epsg(min_confidence=90))
        print("prj_name=%s" % crs.name)
        print("prj_datum=%s" % crs.datum.name)
        print("prj_proj4=%s" % crs.to_proj4())


def deprecated():
    import os
    import sqlite3

    import pyproj

    db = sqlite3.connect(os.path.join(pyproj.datadir.get_data_dir(), "proj.db"))
    codes = db.execute(
        "SELECT code FROM projected_crs WHERE auth_name = 'EPSG' AND deprecated = 1 "
        "AND CAST(code AS INTEGER) <= 65535 ORDER BY CAST(code AS INTEGER)").fetchall()
    for (code,) in codes:
        replacements = db.execute(
            "SELECT replacement_code FROM deprecation WHERE table_name = 'projected_crs' "
            "AND deprecated_auth_name = 'EPSG' AND deprecated_code = ? "
            "AND replacement_auth_name = 'EPSG'", (code,)).fetchall()
        words = [str(code)]
        for (replacement,) in replacements:
            words.append("%s:%r" % (replacement, metres_apart(int(code), int(replacement))))
        print(" ".join(words))


UNIT_WORDS = {"metre": "metres", "US survey foot": "us-ft", "foot": "ft"}


def compounds():
    import os
    import sqlite3

    import pyproj

    db = sqlite3.connect(os.path.join(pyproj.datadir.get_data_dir(), "proj.db"))
    codes = db.execute(
        "SELECT code FROM compound_crs WHERE auth_name = 'EPSG' AND deprecated = 1 "
        "AND CAST(code AS INTEGER) <= 65535 ORDER BY CAST(code AS INTEGER)").fetchall()
    for (code,) in codes:
        replacements = db.execute(
            "SELECT replacement_code FROM deprecation WHERE table_name = 'compound_crs' "
            "AND deprecated_auth_name = 'EPSG' AND deprecated_code = ? "
            "AND replacement_auth_name = 'EPSG'", (code,)).fetchall()
        grids = [CRS.from_epsg(int(r)).sub_crs_list[0] for (r,) in replacements]
        grids = [g for g in grids if g.is_projected and g.to_epsg() is not None]
        if not grids:
            continue
        e, n = middle("EPSG:%d" % grids[0].to_epsg())
        unit = UNIT_WORDS[grids[0].axis_info[0].unit_name]
        print(code, unit, repr(e), repr(n), *(g.to_epsg() for g in grids))


def metres_apart(code, replacement):
    """How far the replacement puts the deprecated code's own easting and northing of a point in
    its area of use: the point is read on the deprecated code's geographic system, put on the
    replacement, and measured there."""
    try:
        old = CRS.from_epsg(code)
        new = CRS.from_epsg(replacement)
        area = old.area_of_use
        # Off the middle, where a pole or a projection's origin can hide a difference.
        lon = area.west + 0.4 * (area.east - area.west)
        lat = area.south + 0.6 * (area.north - area.south)
        e, n = Transformer.from_crs(4326, old, always_xy=True).transform(lon, lat)
        place = Transformer.from_crs(old, old.geodetic_crs, always_xy=True).transform(e, n)
        e2, n2 = Transformer.from_crs(old.geodetic_crs, new, always_xy=True).transform(*place)
        return math.hypot(e2 - e, n2 - n) * new.axis_info[0].unit_conversion_factor
    except Exception:  # noqa: BLE001 - PROJ cannot carry the point from one to the other
        return float("nan")


def readings(export, items):
    import glob
    import os
    import sqlite3

    import pyproj

    xs, ys = [], []
    for obj in glob.glob(os.path.join(export, "**", "*.obj"), recursive=True):
        with open(obj, encoding="utf-8", errors="replace") as f:
            for line in f:
                words = line.split()
                if len(words) >= 3 and words[0] == "v":
                    xs.append(float(words[1]))
                    ys.append(float(words[2]))
    db = sqlite3.connect(os.path.join(pyproj.datadir.get_data_dir(), "proj.db"))

    def deprecated(code):
        return bool(db.execute("SELECT 1 FROM projected_crs WHERE auth_name = 'EPSG' AND code = ? "
                               "AND deprecated = 1", (str(code),)).fetchall())

    for item in items:
        code, e, n = item.split(":")
        e, n = float(e), float(n)
        corners = [(e + x, n + y) for x in (min(xs), max(xs)) for y in (min(ys), max(ys))]
        own = CRS.from_epsg(int(code))
        words = [code, "own=%s" % fits(own, corners)]
        for (replacement,) in db.execute(
                "SELECT replacement_code FROM deprecation WHERE table_name = 'projected_crs' "
                "AND deprecated_auth_name = 'EPSG' AND deprecated_code = ? "
                "AND replacement_auth_name = 'EPSG'", (code,)).fetchall():
            new = CRS.from_epsg(int(replacement))
            if new.is_compound:
                new = new.sub_crs_list[0]
            if not new.is_projected:
                continue
            metres = 0.0
            try:
                move = Transformer.from_crs(own, new, always_xy=True)
            except Exception:  # noqa: BLE001
                move = None
                metres = float("nan")
            for ce, cn in corners if move else []:
                try:
                    e2, n2 = move.transform(ce, cn)
                    metres = max(metres, math.hypot(e2 - ce, n2 - cn) *
                                 new.axis_info[0].unit_conversion_factor)
                except Exception:  # noqa: BLE001 - PROJ cannot carry the point
                    metres = float("nan")
                if not math.isfinite(metres):
                    metres = float("nan")
                    break
            grid = new.to_epsg() or replacement
            words.append("%s=%r:%s:%s" % (grid, metres, fits(new, corners), deprecated(grid)))
        print(" ".join(words))


def centres(codes):
    for code in codes:
        crs = CRS.from_epsg(int(code))
        if crs.is_compound:
            crs = crs.sub_crs_list[0]
        area = crs.area_of_use
        west, east = area.west, area.east
        if west > east:
            east += 360
        lon, lat = (west + east) / 2, (area.south + area.north) / 2
        if lon > 180:
            lon -= 360
        try:
            e, n = Transformer.from_crs(4326, crs, always_xy=True).transform(lon, lat)
        except Exception:  # noqa: BLE001
            e = n = float("nan")
        if not (math.isfinite(e) and math.isfinite(n)):
            e = n = float("nan")
        print(code, "%.3f" % e if math.isfinite(e) else "nan", "%.3f" % n if math.isfinite(n) else "nan")


# A zone is carried some kilometres past its area of use: a corner this near the area is on it.
NEAR_AREA_M = 20000.0


def metres_past(a, lon, lat):
    """How far a point lies outside an area of use, on WGS 84's ellipsoid to the nearest point of
    the area's edge; 0 inside."""
    from pyproj import Geod

    edge_lat = min(max(lat, a.south), a.north)
    if a.west <= a.east:
        within = a.west <= lon <= a.east
    else:
        within = lon >= a.west or lon <= a.east
    edge_lon = lon
    if not within:
        def turn(x):
            return abs((x + 180.0) % 360.0 - 180.0)
        edge_lon = a.west if turn(lon - a.west) < turn(lon - a.east) else a.east
    if edge_lon == lon and edge_lat == lat:
        return 0.0
    return Geod(ellps="WGS84").inv(lon, lat, edge_lon, edge_lat)[2]


def fits(crs, corners):
    """Whether every corner read on `crs` lies inside its area of use or within NEAR_AREA_M of
    it; "none" where PROJ places no point."""
    try:
        to_geodetic = Transformer.from_crs(crs, crs.geodetic_crs, always_xy=True)
        to_wgs84 = Transformer.from_crs(crs.geodetic_crs, 4326, always_xy=True)
    except Exception:  # noqa: BLE001
        return "none"
    a = crs.area_of_use
    inside = True
    for e, n in corners:
        try:
            lon, lat = to_wgs84.transform(*to_geodetic.transform(e, n))
        except Exception:  # noqa: BLE001
            return "none"
        if not (math.isfinite(lon) and math.isfinite(lat)):
            return "none"
        inside = inside and metres_past(a, lon, lat) <= NEAR_AREA_M
    return str(inside)


def at(code, lon, lat):
    """The easting and northing, in the code's unit, of a point given by longitude and latitude
    on WGS 84, and how far outside the code's area of use it lies, in metres."""
    crs = CRS.from_epsg(int(code))
    e, n = Transformer.from_crs(4326, crs, always_xy=True).transform(lon, lat)
    print("%.3f %.3f %.3f" % (e, n, metres_past(crs.area_of_use, lon, lat)))


UNITS_JSON = {
    "us-ft": {"type": "LinearUnit", "name": "US survey foot",
              "conversion_factor": 0.304800609601219},
    "ft": {"type": "LinearUnit", "name": "foot", "conversion_factor": 0.3048},
}


def in_unit(code, unit):
    """EPSG CODE's grid, its axes restated in UNIT ("metres" leaves it as EPSG defines it)."""
    crs = CRS.from_epsg(int(code))
    if unit == "metres":
        return crs
    d = crs.to_json_dict()
    for axis in d["coordinate_system"]["axis"]:
        axis["unit"] = UNITS_JSON[unit]
    d.pop("id", None)
    d["name"] = d["name"] + " (" + unit + ")"
    return CRS.from_json_dict(d)


def where(code, unit, e, n):
    crs = in_unit(code, unit)
    lon, lat = Transformer.from_crs(crs, crs.geodetic_crs, always_xy=True).transform(e, n)
    print("%.6f %.6f" % (lon, lat))


def agree(pairs):
    import os
    import sqlite3

    from PIL import Image
    import pyproj

    db = sqlite3.connect(os.path.join(pyproj.datadir.get_data_dir(), "proj.db"))
    for pair in pairs:
        code, prefix = pair.split(":", 1)
        code, _, unit = code.partition("@")
        declared = in_unit(code, unit or "metres")
        with Image.open(prefix + ".tif") as image:
            keys = image.tag_v2.get(34735, ())
        key = "none"
        for i in range(4, len(keys), 4):
            if keys[i] == 3072 and keys[i + 1] == 0:
                key = str(keys[i + 3])
        deprecated = bool(db.execute(
            "SELECT deprecated FROM projected_crs WHERE auth_name = 'EPSG' AND code = ? "
            "AND deprecated = 1", (key,)).fetchall())
        ds = gdal.Open(prefix + ".tif")
        x0, gsd, _, y1, _, neg = ds.GetGeoTransform()
        corners = [(x0 + i * gsd * ds.RasterXSize, y1 + j * neg * ds.RasterYSize)
                   for i in (0, 1) for j in (0, 1)]
        srs = ds.GetSpatialRef()
        gdal_read = "none"
        gdal_apart = float("nan")
        if srs is not None and srs.IsProjected():
            tif_crs = CRS.from_wkt(srs.ExportToWkt(["FORMAT=WKT2_2019"]))
            gdal_read = str(tif_crs.to_epsg(min_confidence=90) or "-")
            gdal_apart = apart(tif_crs, declared, corners)
        elif srs is not None:
            gdal_read = "local"
        with open(prefix + ".prj", encoding="utf-8") as f:
            prj_apart = apart(CRS.from_user_input(f.read()), declared, corners)
        print(code, key, deprecated, gdal_read, repr(gdal_apart), repr(prj_apart))


def lands(code, prefixes):
    named = CRS.from_epsg(int(code))
    area = named.area_of_use
    for prefix in prefixes:
        ds = gdal.Open(prefix + ".tif")
        x0, gsd, _, y1, _, neg = ds.GetGeoTransform()
        w, h = ds.RasterXSize, ds.RasterYSize
        crs = CRS.from_wkt(ds.GetSpatialRef().ExportToWkt(["FORMAT=WKT2_2019"]))
        to_lon_lat = Transformer.from_crs(crs, crs.geodetic_crs, always_xy=True)
        lon, lat = to_lon_lat.transform(x0 + gsd * w / 2, y1 + neg * h / 2)
        past = 0.0
        for i in (0, 1):
            for j in (0, 1):
                c_lon, c_lat = to_lon_lat.transform(x0 + i * gsd * w, y1 + j * neg * h)
                past = max(past, metres_past(area, c_lon, c_lat))
        print(crs.to_epsg(min_confidence=90) or "-", repr(lat), repr(lon), repr(past), named.name)


def holds(code, unit, e, n, prefixes):
    """How far, in metres, the point E, N of CODE's grid in UNIT lies from the footprint of each
    product as GDAL reads it: 0 where the footprint holds it."""
    crs = in_unit(code, unit)
    lon, lat = Transformer.from_crs(crs, 4326, always_xy=True).transform(e, n)
    for prefix in prefixes:
        ds = gdal.Open(prefix + ".tif")
        x0, gsd, _, y1, _, neg = ds.GetGeoTransform()
        x1, y0 = x0 + gsd * ds.RasterXSize, y1 + neg * ds.RasterYSize
        tif = CRS.from_wkt(ds.GetSpatialRef().ExportToWkt(["FORMAT=WKT2_2019"]))
        x, y = Transformer.from_crs(4326, tif, always_xy=True).transform(lon, lat)
        dx = max(x0 - x, 0.0, x - x1)
        dy = max(y0 - y, 0.0, y - y1)
        print(repr(math.hypot(dx, dy) * tif.axis_info[0].unit_conversion_factor))


def on_wgs84(code, e, n):
    """The longitude and latitude on WGS 84, from Greenwich, of E N on CODE's grid in its unit."""
    lon, lat = Transformer.from_crs(CRS.from_epsg(int(code)), 4326, always_xy=True).transform(e, n)
    print("%.6f %.6f" % (lon, lat))


def area(code):
    """CODE's area of use as PROJ names it."""
    print(CRS.from_epsg(int(code)).area_of_use.name)


def apart(read, declared, corners):
    """The largest distance, in metres, between a corner read on `read` and the same numbers read
    on `declared`: each carried to the other by PROJ."""
    move = Transformer.from_crs(read, declared, always_xy=True)
    metres = declared.axis_info[0].unit_conversion_factor
    worst = 0.0
    for e, n in corners:
        e2, n2 = move.transform(e, n)
        worst = max(worst, math.hypot(e2 - e, n2 - n) * metres)
    return worst


# Where proj.db holds each kind of object a WKT element or a GeoKey names by its code.
CRS_TABLES = ("projected_crs", "geodetic_crs", "vertical_crs", "compound_crs")
WKT_TABLES = {
    **{k: CRS_TABLES for k in (
        "PROJCS", "GEOGCS", "GEOCCS", "VERT_CS", "COMPD_CS", "PROJCRS", "PROJECTEDCRS",
        "BASEPROJCRS", "GEOGCRS", "GEOGRAPHICCRS", "BASEGEOGCRS", "GEODCRS", "GEODETICCRS",
        "BASEGEODCRS", "VERTCRS", "VERTICALCRS", "BASEVERTCRS", "COMPOUNDCRS")},
    **{k: ("geodetic_datum", "vertical_datum") for k in (
        "DATUM", "GEODETICDATUM", "TRF", "VERT_DATUM", "VDATUM", "VERTICALDATUM", "VRF",
        "ENSEMBLE")},
    "SPHEROID": ("ellipsoid",), "ELLIPSOID": ("ellipsoid",),
    "PRIMEM": ("prime_meridian",), "PRIMEMERIDIAN": ("prime_meridian",),
    "CONVERSION": ("conversion",), "DERIVINGCONVERSION": ("conversion",),
    "UNIT": ("unit_of_measure",), "LENGTHUNIT": ("unit_of_measure",),
    "ANGLEUNIT": ("unit_of_measure",), "SCALEUNIT": ("unit_of_measure",),
}
KEY_TABLES = {
    2048: ("geodetic_crs",), 2050: ("geodetic_datum",), 2051: ("prime_meridian",),
    2052: ("unit_of_measure",), 2054: ("unit_of_measure",), 2056: ("ellipsoid",),
    3072: ("projected_crs",), 3074: ("conversion",), 3076: ("unit_of_measure",),
    4096: ("vertical_crs",), 4098: ("vertical_datum",), 4099: ("unit_of_measure",),
}


def is_deprecated(db, tables, code):
    return any(db.execute("SELECT 1 FROM %s WHERE auth_name = 'EPSG' AND code = ? "
                          "AND deprecated = 1" % t, (str(code),)).fetchall() for t in tables)


def wkt_ids(text):
    """Each EPSG identifier of a WKT text at any depth, with the keyword of the element it
    identifies: a small reader of brackets and quotes, independent of the program's."""
    found, stack, word, i = [], [], "", 0
    while i < len(text):
        c = text[i]
        if c == '"':
            j = i + 1
            while j < len(text) and not (text[j] == '"' and text[j + 1:j + 2] != '"'):
                j += 2 if text[j] == '"' else 1
            i, word = j + 1, ""
            continue
        if c.isalnum() or c == "_":
            word += c
        elif c in "[(":
            if word.upper() in ("AUTHORITY", "ID") and stack:
                m = re.match(r'\s*"([^"]*)"\s*,\s*"?(\d+)"?', text[i + 1:])
                if m and m.group(1).upper() == "EPSG":
                    found.append((stack[-1].upper(), int(m.group(2))))
            stack.append(word)
            word = ""
        elif c in "])":
            stack.pop()
            word = ""
        elif not c.isspace():
            word = ""
        i += 1
    return found


def labels(runs):
    import os
    import sqlite3
    import tempfile

    from PIL import Image
    import pyproj

    db = sqlite3.connect(os.path.join(pyproj.datadir.get_data_dir(), "proj.db"))
    for run in runs:
        form, code, prefix = run.split(":", 2)
        if form == "FILE":
            with open(code, encoding="utf-8") as f:
                declared = CRS.from_user_input(f.read())
        else:
            declared = CRS.from_user_input(system_wkt(form, "EPSG:" + code))
        in_prj = set()
        for suffix in (".prj", "_dsm.prj"):
            with open(prefix + suffix, encoding="utf-8") as f:
                for keyword, number in wkt_ids(f.read()):
                    if is_deprecated(db, WKT_TABLES.get(keyword, CRS_TABLES), number):
                        in_prj.add(number)
        in_keys = set()
        for suffix in (".tif", "_dsm.tif"):
            with Image.open(prefix + suffix) as image:
                keys = image.tag_v2.get(34735, ())
            for i in range(4, len(keys), 4):
                key, location, value = keys[i], keys[i + 1], keys[i + 3]
                if (location == 0 and key in KEY_TABLES and value not in (0, 32767) and
                        is_deprecated(db, KEY_TABLES[key], value)):
                    in_keys.add(value)
        ds = gdal.Open(prefix + ".tif")
        x0, gsd, _, y1, _, neg = ds.GetGeoTransform()
        corners = [(x0 + i * gsd * ds.RasterXSize, y1 + j * neg * ds.RasterYSize)
                   for i in (0, 1) for j in (0, 1)]
        with tempfile.TemporaryDirectory() as folder:
            copy = os.path.join(folder, "labelled.tif")
            gdal.Translate(copy, prefix + ".tif", options=["-a_srs", prefix + ".prj"])
            labelled = projected_apart(gdal.Open(copy).GetSpatialRef(), declared, corners)
        own = projected_apart(ds.GetSpatialRef(), declared, corners)
        print(",".join(map(str, sorted(in_prj))) or "-", ",".join(map(str, sorted(in_keys))) or "-",
              repr(labelled), repr(own))


def projected_apart(srs, declared, corners):
    if srs is None or not srs.IsProjected():
        return float("nan")
    read = CRS.from_wkt(srs.ExportToWkt(["FORMAT=WKT2_2019"]))
    # One definition puts every corner where the other does, also where PROJ finds no way
    # between the two (GDAL's reading of NTF (Paris)'s ESRI text and EPSG 27591).
    if read.equals(declared, ignore_axis_order=True):
        return 0.0
    return apart(read, declared, corners)


def plain(value):
    """A float's shortest digits, positional, without a trailing ".0"."""
    text = format(Decimal(repr(value)), "f")
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    return text


def differences(code, wkt_file):
    first = CRS.from_epsg(code)
    with open(wkt_file, encoding="utf-8") as f:
        second = CRS.from_user_input(f.read())
    if first.datum.name != second.datum.name:
        print("datum|%s|%s" % (first.datum.name, second.datum.name))
    one, two = first.ellipsoid, second.ellipsoid
    if not (math.isclose(one.semi_major_metre, two.semi_major_metre, rel_tol=1e-10) and
            math.isclose(one.inverse_flattening, two.inverse_flattening, rel_tol=1e-10)):
        print("ellipsoid|%s|%s|%s|%s|%s|%s" % (one.name, plain(one.semi_major_metre),
                                               plain(one.inverse_flattening), two.name,
                                               plain(two.semi_major_metre),
                                               plain(two.inverse_flattening)))
    ops = first.coordinate_operation, second.coordinate_operation
    if ops[0].method_code != ops[1].method_code:
        print("projection|%s|%s" % (ops[0].method_name, ops[1].method_name))
        return
    for a in ops[0].params:
        b = next(p for p in ops[1].params if p.code == a.code)
        si = a.value * a.unit_conversion_factor, b.value * b.unit_conversion_factor
        if math.isclose(si[0], si[1], rel_tol=1e-10):
            continue
        apart = abs(Decimal(repr(b.value)) - Decimal(repr(a.value)))
        print("%s|%s|%s|%s|%s|%s" % (a.name, plain(a.value), a.unit_name, plain(b.value),
                                     b.unit_name, format(apart.normalize(), "f")))


def main(argv):
    if argv[1] == "setsrs":
        setsrs(argv[2], argv[3], (float(argv[4]), float(argv[5])) if len(argv) > 5 else None)
    elif argv[1] == "deprecated":
        deprecated()
    elif argv[1] == "centres":
        centres(argv[2:])
    elif argv[1] == "readings":
        readings(argv[2], argv[3:])
    elif argv[1] == "middles":
        for code in argv[2:]:
            try:
                e, n = middle("EPSG:" + code)
            except Exception:  # noqa: BLE001 - PROJ has no way onto the grid from its datum
                e = n = float("nan")
            print(code, *("%r" % v if math.isfinite(v) else "nan" for v in (e, n)))
    elif argv[1] == "at":
        at(argv[2], float(argv[3]), float(argv[4]))
    elif argv[1] == "where":
        where(argv[2], argv[3], float(argv[4]), float(argv[5]))
    elif argv[1] == "agree":
        agree(argv[2:])
    elif argv[1] == "compounds":
        compounds()
    elif argv[1] == "lands":
        lands(argv[2], argv[3:])
    elif argv[1] == "holds":
        holds(argv[2], argv[3], float(argv[4]), float(argv[5]), argv[6:])
    elif argv[1] == "wgs84":
        on_wgs84(argv[2], float(argv[3]), float(argv[4]))
    elif argv[1] == "area":
        area(argv[2])
    elif argv[1] == "labels":
        labels(argv[2:])
    elif argv[1] == "differences":
        differences(int(argv[2]), argv[3])
    elif argv[1] == "read":
        read(argv[2], argv[3])
    else:
        sys.exit("unknown mode " + argv[1])


if __name__ == "__main__":
    main(sys.argv)
