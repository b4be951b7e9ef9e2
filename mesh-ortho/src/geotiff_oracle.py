#!/usr/bin/python3
"""Reads a product GeoTIFF with GDAL and compares its pixels with the raw bytes the test
wrote beside it. Usage: geotiff_oracle.py rgb|dsm TIF RAW WIDTH HEIGHT. Prints what differs and
exits 1, or exits 0."""
import sys

import numpy as np
from osgeo import gdal

gdal.UseExceptions()
kind, tif, raw, width, height = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
ds = gdal.Open(tif)
problems = []
if (ds.RasterXSize, ds.RasterYSize) != (width, height):
    problems.append(f"size {ds.RasterXSize} x {ds.RasterYSize}")
if ds.GetMetadata("IMAGE_STRUCTURE").get("COMPRESSION") != "LZW":
    problems.append("not LZW")
data = open(raw, "rb").read()
if kind == "rgb":
    want = np.frombuffer(data, dtype=np.uint8).reshape(height, width, 3)
    if ds.RasterCount != 3:
        problems.append(f"{ds.RasterCount} bands")
    for b in range(3):
        band = ds.GetRasterBand(b + 1)
        if gdal.GetDataTypeName(band.DataType) != "Byte":
            problems.append("band type " + gdal.GetDataTypeName(band.DataType))
        got = band.ReadAsArray()
        if not np.array_equal(got, want[:, :, b]):
            problems.append(f"band {b + 1} differs at {np.argwhere(got != want[:, :, b])[:3].tolist()}")
else:
    want = np.frombuffer(data, dtype="<f4").reshape(height, width)
    band = ds.GetRasterBand(1)
    if ds.RasterCount != 1 or gdal.GetDataTypeName(band.DataType) != "Float32":
        problems.append("not one Float32 band")
    nodata = band.GetNoDataValue()
    if nodata is None or not np.isnan(nodata):
        problems.append(f"nodata {nodata}")
    got = band.ReadAsArray()
    expected = np.where(np.isfinite(want), want, np.nan).astype(np.float32)
    if not np.array_equal(got.view(np.uint32), expected.view(np.uint32)):
        bad = np.argwhere(got.view(np.uint32) != expected.view(np.uint32))[:3].tolist()
        problems.append(f"heights differ at {bad}")
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
