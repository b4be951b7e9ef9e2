#!/usr/bin/python3
"""Builds a small CoPre-style textured mesh export for the tile merger's tests and benchmark.

Writes ROOT/Model/metadata.xml (a UTM WKT and an SRSOrigin) and ROOT/Model/OBJ/Data/<tile>/
with <tile>.obj, <tile>.mtl and a JPEG atlas per tile. Each tile is a grid of GRID x GRID
quads split into triangles, with normals, groups, smoothing groups and a mix of absolute and
relative face indices, so every index rule of the merger is exercised.
"""
import argparse
import os
import sys

from PIL import Image
from pyproj import CRS
from pyproj.enums import WktVersion


def tile_name(i):
    return "Tile_+%03d_+%03d" % (i // 10, i % 10)


def tile_obj(name, grid, x0, y0):
    lines = ["# CoPre-style tile", "mtllib %s.mtl" % name]
    n = grid + 1
    for j in range(n):
        for i in range(n):
            # Positions in metres of the local frame, with decimals that do not round-trip
            # trivially once an origin is added.
            lines.append("v %.6f %.6f %.6f" % (x0 + i * 0.37, y0 + j * 0.41, 0.013 * i * j + 0.1))
    for j in range(n):
        for i in range(n):
            lines.append("vt %.6f %.6f" % (i / grid, j / grid))
    lines.append("vn 0 0 1")
    lines.append("g %s_mesh" % name)
    lines.append("usemtl material0")
    lines.append("s 1")
    for j in range(grid):
        if j == grid // 2:
            lines.append("s off")
            lines.append("o half")
        for i in range(grid):
            a = j * n + i + 1
            b = a + 1
            c = a + n
            d = c + 1
            lines.append("f %d/%d/1 %d/%d/1 %d/%d/1" % (a, a, b, b, d, d))
            if (i + j) % 2:
                lines.append("f %d/%d/1 %d/%d/1 %d/%d/1" % (a, a, d, d, c, c))
            else:
                # The same triangle through relative indices.
                last = n * n
                lines.append("f %d/%d/-1 %d/%d/-1 %d/%d/-1" % (
                    a - last - 1, a - last - 1, d - last - 1, d - last - 1, c - last - 1, c - last - 1))
    return "\n".join(lines) + "\n"


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("root")
    p.add_argument("--tiles", type=int, default=5)
    p.add_argument("--grid", type=int, default=8)
    p.add_argument("--atlas", type=int, default=32, help="atlas edge in pixels")
    p.add_argument("--same", action="store_true",
                   help="write one tile's text under every tile name (fast for large sets)")
    args = p.parse_args()

    model = os.path.join(args.root, "Model")
    data = os.path.join(model, "OBJ", "Data")
    os.makedirs(data, exist_ok=True)
    wkt = CRS.from_epsg(32633).to_wkt(WktVersion.WKT1_GDAL, pretty=True)
    escaped = wkt.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;")
    with open(os.path.join(model, "metadata.xml"), "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\n<ModelMetadata version="1">\n')
        f.write("\t<SRS>%s</SRS>\n\t<SRSOrigin>500000.5,4000000.25,120.125</SRSOrigin>\n" % escaped)
        f.write("</ModelMetadata>\n")
    shared = tile_obj("shared", args.grid, 0.0, 0.0) if args.same else None
    for t in range(args.tiles):
        name = tile_name(t)
        folder = os.path.join(data, name)
        os.makedirs(folder, exist_ok=True)
        text = shared if shared is not None else tile_obj(name, args.grid, (t % 4) * 10.0, (t // 4) * 10.0)
        with open(os.path.join(folder, name + ".obj"), "w", encoding="utf-8") as f:
            f.write(text)
        with open(os.path.join(folder, name + ".mtl"), "w", encoding="utf-8") as f:
            f.write("newmtl material0\nKa 1 1 1\nKd 1 1 1\nmap_Kd %s_0.jpg\n" % name)
        img = Image.new("RGB", (args.atlas, args.atlas), ((t * 40) % 256, 128, 200))
        img.save(os.path.join(folder, name + "_0.jpg"), quality=90)
    return 0


if __name__ == "__main__":
    sys.exit(main())
