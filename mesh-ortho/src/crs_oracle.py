"""PROJ's and GDAL's side of the coordinate-system oracle tests of mesh-ortho.

setsrs METADATA SYSTEM [E N]
    Writes into a mesh export's metadata.xml the system SYSTEM ("EPSG:n", a PROJ string, or
    "none" for a local frame) as ESRI's WKT 1, and an <SRSOrigin> at E N, else at the middle
    of the system's area of use.
read TIF PRJ
    Prints what GDAL reads of a GeoTIFF and pyproj of a .prj, one "key=value" a line, and
    whether PROJ finds the two one system.
"""
import re
import sys

from osgeo import gdal, osr
from pyproj import CRS, Transformer

gdal.UseExceptions()


def setsrs(metadata, system, origin):
    with open(metadata, encoding="utf-8") as f:
        xml = f.read()
    if system == "none":
        wkt = ""
    else:
        wkt = CRS.from_user_input(system).to_wkt("WKT1_ESRI")
    if origin is None:
        crs = CRS.from_user_input(system)
        area = crs.area_of_use
        lon, lat = (area.west + area.east) / 2, (area.south + area.north) / 2
        e, n = Transformer.from_crs(crs.geodetic_crs, crs, always_xy=True).transform(lon, lat)
        origin = (round(e, 3), round(n, 3))
    text = wkt.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")
    xml = re.sub(r"<SRS>.*?</SRS>", lambda m: "<SRS>" + text + "</SRS>", xml, flags=re.S)
    xml = re.sub(r"<SRSOrigin>.*?</SRSOrigin>",
                 "<SRSOrigin>%r,%r,0.0</SRSOrigin>" % (float(origin[0]), float(origin[1])), xml)
    with open(metadata, "w", encoding="utf-8") as f:
        f.write(xml)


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
        print("gdal_unit=%s" % srs.GetLinearUnitsName())
        print("gdal_unit_m=%r" % srs.GetLinearUnits())
        print("gdal_datum=%s" % srs.GetAttrValue("DATUM"))
        print("gdal_proj4=%s" % tif_crs.to_proj4())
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


def main(argv):
    if argv[1] == "setsrs":
        setsrs(argv[2], argv[3], (float(argv[4]), float(argv[5])) if len(argv) > 5 else None)
    elif argv[1] == "read":
        read(argv[2], argv[3])
    else:
        sys.exit("unknown mode " + argv[1])


if __name__ == "__main__":
    main(sys.argv)
