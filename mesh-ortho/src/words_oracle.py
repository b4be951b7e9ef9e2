"""pyproj's and GDAL's side of the tests of what the renderer and the merger say about a
deprecated code: where products land, what sets two systems apart, and where a mesh lies.

placed TIF E N SYSTEM
    How far, in metres on the ground, the north-west corner GDAL reads from TIF (its geotransform
    and its own system) lies from the point E, N read on SYSTEM (an EPSG code, or a file holding
    a WKT or "EPSG:n"), each carried to WGS 84 by PROJ.
apart SYSTEM_A SYSTEM_B E N
    How far apart, in metres, the point E, N lies read on A and on B, each carried to WGS 84.
differs CODE_A CODE_B
    What pyproj finds different between the two codes' grids, one word group a line: "datum",
    "ellipsoid", "prime meridian", "projection", "unit", "degrees", or a parameter's name with
    its first letter in lower case; "same" when they are equal as PROJ compares systems.
middle SYSTEM LON LAT
    The easting and northing SYSTEM gives the longitude and latitude, to the millimetre.
keycode TIF
    The EPSG code GDAL reads the GeoTIFF's system by, as its keys carry one; "none" when GDAL
    names it by no code.
guesses FILE
    The EPSG code each of pyproj and GDAL takes the system of FILE (a GeoTIFF, or a file holding
    a WKT) for, at any confidence: its first proposal, as "pyproj CODE CONFIDENCE TIED" and
    "gdal CODE CONFIDENCE TIED", TIED the number of codes proposed at that confidence; "pyproj
    none" or "gdal none" when it proposes none. A GeoTIFF's system as GDAL reads its keys.
scales CODE_A CODE_B
    Each scale parameter whose scale differs between the two codes' grids, one a line: its name
    with its first letter in lower case, then for A and for B the scale (the stated value times
    its unit's factor, worked in decimal), the value as stated and its unit's name, and last how
    far apart the two scales are; "|" between the fields.
inside TIF CODE
    "inside" when every corner of TIF, read on its own system, lies inside the area of use PROJ
    gives CODE, else "outside".
navd SYSTEM E N
    "inside" when SYSTEM puts E, N inside the area of use of NAVD88 height (EPSG 5703), else
    "outside".
"""
import math
import sys
from decimal import Decimal

from osgeo import gdal, osr
from pyproj import CRS, Geod, Transformer

gdal.UseExceptions()
osr.UseExceptions()

GEOD = Geod(ellps="WGS84")


def system(text):
    if text.isdigit():
        return CRS.from_epsg(int(text))
    with open(text, encoding="utf-8") as f:
        return CRS.from_user_input(f.read())


def grid(crs):
    if crs.is_compound:
        crs = crs.sub_crs_list[0]
    if crs.is_bound:
        crs = crs.source_crs
    return crs


def wgs84(crs, e, n):
    return Transformer.from_crs(grid(crs), 4326, always_xy=True).transform(e, n)


def metres(a, b):
    return GEOD.inv(a[0], a[1], b[0], b[1])[2]


def placed(tif, e, n, reference):
    ds = gdal.Open(tif)
    gt = ds.GetGeoTransform()
    srs = ds.GetSpatialRef()
    tif_crs = CRS.from_wkt(srs.ExportToWkt(["FORMAT=WKT2_2019"]))
    print("%.6f" % metres(wgs84(tif_crs, gt[0], gt[3]), wgs84(system(reference), e, n)))


def inside(tif, code):
    ds = gdal.Open(tif)
    gt = ds.GetGeoTransform()
    tif_crs = CRS.from_wkt(ds.GetSpatialRef().ExportToWkt(["FORMAT=WKT2_2019"]))
    area = CRS.from_epsg(int(code)).area_of_use
    corners = [(gt[0] + i * ds.RasterXSize * gt[1], gt[3] + j * ds.RasterYSize * gt[5])
               for i in (0, 1) for j in (0, 1)]
    held = all(area.west <= lon <= area.east and area.south <= lat <= area.north
               for lon, lat in (wgs84(tif_crs, e, n) for e, n in corners))
    print("inside" if held else "outside")


def apart(a, b, e, n):
    print("%.6f" % metres(wgs84(system(a), e, n), wgs84(system(b), e, n)))


def differs(a, b):
    first, second = grid(CRS.from_epsg(int(a))), grid(CRS.from_epsg(int(b)))
    if first.equals(second, ignore_axis_order=True):
        print("same")
        return
    if first.is_geographic != second.is_geographic:
        print("degrees")
        return
    found = []
    if first.datum.name != second.datum.name:
        found.append("datum")
    e1, e2 = first.ellipsoid, second.ellipsoid
    if not (math.isclose(e1.semi_major_metre, e2.semi_major_metre, rel_tol=1e-10) and
            math.isclose(e1.inverse_flattening, e2.inverse_flattening, rel_tol=1e-10)):
        found.append("ellipsoid")
    pm1, pm2 = first.prime_meridian, second.prime_meridian
    if not math.isclose(pm1.longitude * pm1.unit_conversion_factor,
                        pm2.longitude * pm2.unit_conversion_factor, abs_tol=1e-12):
        found.append("prime meridian")
    c1, c2 = first.coordinate_operation, second.coordinate_operation
    if c1.method_name != c2.method_name:
        found.append("projection")
    else:
        values = {p.name: p.value * p.unit_conversion_factor for p in c2.params}
        for p in c1.params:
            if p.name in values and not math.isclose(
                    p.value * p.unit_conversion_factor, values[p.name], rel_tol=1e-10,
                    abs_tol=1e-12):
                found.append(p.name[0].lower() + p.name[1:])
    if first.axis_info[0].unit_conversion_factor != second.axis_info[0].unit_conversion_factor:
        found.append("unit")
    for word in found:
        print(word)


def plain(value):
    """A Decimal's digits, positional, without trailing zeros after the point."""
    text = format(value.normalize(), "f")
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    return text


def scales(a, b):
    first, second = grid(CRS.from_epsg(int(a))), grid(CRS.from_epsg(int(b)))
    others = {p.name: p for p in second.coordinate_operation.params}
    for p in first.coordinate_operation.params:
        q = others.get(p.name)
        if q is None or p.unit_category != "scale" or q.unit_category != "scale":
            continue
        one, two = (Decimal(repr(x.value)) * Decimal(repr(x.unit_conversion_factor))
                    for x in (p, q))
        if one == two:
            continue
        print("|".join([p.name[0].lower() + p.name[1:],
                        plain(one), plain(Decimal(repr(p.value))), p.unit_name,
                        plain(two), plain(Decimal(repr(q.value))), q.unit_name,
                        plain(abs(two - one))]))


def middle(crs, lon, lat):
    e, n = Transformer.from_crs(4326, grid(system(crs)), always_xy=True).transform(lon, lat)
    print("%.3f %.3f" % (e, n))


def navd(crs, e, n):
    lon, lat = wgs84(system(crs), e, n)
    area = CRS.from_epsg(5703).area_of_use
    inside_lon = (area.west <= lon <= area.east if area.west <= area.east
                  else lon >= area.west or lon <= area.east)
    print("inside" if inside_lon and area.south <= lat <= area.north else "outside")


def keycode(tif):
    srs = gdal.Open(tif).GetSpatialRef()
    code = srs.GetAuthorityCode(None) if srs is not None else None
    print(code if code and srs.GetAuthorityName(None) == "EPSG" else "none")


def guesses(path):
    if path.endswith(".tif"):
        srs = gdal.Open(path).GetSpatialRef()
    else:
        srs = osr.SpatialReference()
        with open(path, encoding="utf-8") as f:
            srs.SetFromUserInput(f.read())
    def first(reader, proposals):
        if not proposals:
            print(reader + " none")
            return
        top = proposals[0][1]
        tied = sum(1 for _, confidence in proposals if confidence == top)
        print("%s %s %d %d" % (reader, proposals[0][0], top, tied))

    first("gdal", [(m.GetAuthorityCode(None), c) for m, c in srs.FindMatches()
                   if m.GetAuthorityName(None) == "EPSG"])
    crs = CRS.from_wkt(srs.ExportToWkt(["FORMAT=WKT2_2019"]))
    first("pyproj", [(f.code, f.confidence) for f in crs.list_authority(min_confidence=1)
                     if f.auth_name == "EPSG"])


def main(argv):
    if argv[1] == "guesses":
        guesses(argv[2])
    elif argv[1] == "placed":
        placed(argv[2], float(argv[3]), float(argv[4]), argv[5])
    elif argv[1] == "inside":
        inside(argv[2], argv[3])
    elif argv[1] == "apart":
        apart(argv[2], argv[3], float(argv[4]), float(argv[5]))
    elif argv[1] == "differs":
        differs(argv[2], argv[3])
    elif argv[1] == "middle":
        middle(argv[2], float(argv[3]), float(argv[4]))
    elif argv[1] == "keycode":
        keycode(argv[2])
    elif argv[1] == "scales":
        scales(argv[2], argv[3])
    elif argv[1] == "navd":
        navd(argv[2], float(argv[3]), float(argv[4]))
    else:
        sys.exit("unknown mode " + argv[1])


if __name__ == "__main__":
    main(sys.argv)
