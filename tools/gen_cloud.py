#!/usr/bin/python3
"""Write a LiDAR cloud with a known ground for a scanner export, or a large one for timing.

Export mode (default): reads the export's .PosL walk and .PosC stations and writes
Scanner1/<prefix>.las in place of any cloud there: flat ground at a known height (with
up to 0.15 m of clutter above it, so the 0.1 m ground test matters), two walls, and empty
patches under some stations (small ones, where the neighbours give the ground, and wide
ones, where no ground is found). Coordinates are written in the export's unit.

Bench mode (--bench N OUT): N points on flat ground along a straight 200 m walk on the
x axis (y = 0), in scan order (each stretch of the file lies around the walker's place at
that time), written in chunks so that memory stays small.

Run with Debian's /usr/bin/python3 (numpy). The LAS bytes come from gen_export.las_bytes.
"""

import argparse
import glob
import math
import os
import struct
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_export import las_bytes, US_FT_PER_M  # noqa: E402


def read_table(path):
    with open(path, encoding="utf-8") as f:
        lines = [ln.split() for ln in f.read().splitlines() if ln.strip()]
    return lines[0], lines[1:]


def column(header, rows, name):
    i = next(k for k, h in enumerate(header) if h.split("(")[0] == name)
    return np.array([float(r[i]) for r in rows])


def export_cloud(export, fmt_code, colour, seed, points_per_m2):
    rng = np.random.default_rng(seed)
    posl = glob.glob(os.path.join(export, "Scanner1", "*.PosL"))[0]
    header, rows = read_table(posl)
    feet = "(us-ft)" in " ".join(header)
    k = 1200.0 / 3937.0 if feet else 1.0
    e, n, h = (column(header, rows, c) * k for c in ("Easting", "Northing", "Height"))
    stations = []
    for posc in sorted(glob.glob(os.path.join(export, "Camera*", "*.PosC"))):
        ph, pr = read_table(posc)
        stations += list(zip(*(column(ph, pr, c) * k for c in ("Easting", "Northing", "Height"))))
    ground = float(np.min(h)) - 1.7
    x0, x1, y0, y1 = e.min() - 14, e.max() + 14, n.min() - 14, n.max() + 14
    m = int((x1 - x0) * (y1 - y0) * points_per_m2)
    pts = np.column_stack((rng.uniform(x0, x1, m), rng.uniform(y0, y1, m),
                           ground + rng.choice([0.0, 0.0, 0.05, 0.1, 0.15], m)))
    # Empty patches: a wide one under the middle station (no ground within reach) and a small
    # one under every third station (its own cell empty, the ground from its neighbours).
    keep = np.ones(m, bool)
    for i, (se, sn, _) in enumerate(stations):
        radius = 3.0 if i == len(stations) // 2 else (0.3 if i % 3 == 1 else None)
        if radius is not None:
            keep &= np.hypot(pts[:, 0] - se, pts[:, 1] - sn) > radius
    pts = pts[keep]
    # Two walls 6 m off the walk's middle, 3 m high.
    cx, cy = float(np.median(e)), float(np.median(n))
    w = 4000
    t = rng.uniform(-10, 10, w)
    zz = ground + rng.uniform(0.2, 3.0, w)
    walls = np.vstack((np.column_stack((cx + 6.0 + 0 * t, cy + t, zz)),
                       np.column_stack((cx + t, cy - 6.0 + 0 * t, zz))))
    pts = np.vstack((pts, walls))
    pts = pts[rng.permutation(len(pts))]
    if feet:
        pts = pts * US_FT_PER_M
    top = 255 if colour == "8bit" else 65535
    rgb = rng.integers(0, top + 1, (len(pts), 3))
    rgb[0] = top
    if colour == "none":
        fmt_code = 1 if fmt_code < 6 else 6
    for old in glob.glob(os.path.join(export, "Scanner1", "*.la[sz]")):
        os.remove(old)
    prefix = os.path.basename(posl)[: -len("_Scanner1.PosL")]
    with open(os.path.join(export, "Scanner1", prefix + ".las"), "wb") as f:
        f.write(las_bytes(pts, rgb, None, fmt_code, 0.001))


def bench_cloud(count, out, seed):
    """LAS 1.2, point format 2, written in chunks: header first, then the records."""
    rng = np.random.default_rng(seed)
    rec = np.dtype([("x", "<i4"), ("y", "<i4"), ("z", "<i4"), ("i", "<u2"), ("f", "u1"),
                    ("c", "u1"), ("a", "i1"), ("u", "u1"), ("s", "<u2"), ("rgb", "<u2", 3)])
    assert rec.itemsize == 26
    h = bytearray(227)
    struct.pack_into("<4sHH", h, 0, b"LASF", 0, 0)
    struct.pack_into("<BB", h, 24, 1, 2)
    struct.pack_into("<HIIBHI", h, 94, 227, 227, 0, 2, 26, count)
    struct.pack_into("<3d3d", h, 131, 0.001, 0.001, 0.001, -20.0, -20.0, 0.0)
    struct.pack_into("<6d", h, 179, 220.0, -20.0, 20.0, -20.0, 2.0, 0.0)
    with open(out, "wb") as f:
        f.write(h)
        left = count
        while left > 0:
            n = min(left, 1_000_000)
            r = np.zeros(n, rec)
            # In scan order: the points of a stretch of the file lie around where the walker
            # was, up to 15 m ahead or behind.
            walk = (count - left + np.arange(n)) * (200_000 / max(count, 1))
            r["x"] = np.clip(walk + rng.integers(5_000, 35_000, n), 0, 239_999)
            r["y"] = rng.integers(0, 40_000, n)
            r["z"] = rng.integers(0, 150, n)
            r["rgb"] = rng.integers(0, 256, (n, 3))
            f.write(r.tobytes())
            left -= n


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("target", help="export folder (export mode) or the .las to write (--bench)")
    ap.add_argument("--bench", type=int, metavar="N", help="write N points along a 200 m walk")
    ap.add_argument("--las-format", type=int, default=2, choices=[0, 1, 2, 3, 6, 7, 8])
    ap.add_argument("--colour", default="8bit", choices=["8bit", "16bit", "none"])
    ap.add_argument("--density", type=float, default=30.0, help="ground points per square metre")
    ap.add_argument("--seed", type=int, default=11)
    a = ap.parse_args(argv)
    if a.bench is not None:
        bench_cloud(a.bench, a.target, a.seed)
    else:
        export_cloud(a.target, a.las_format, a.colour, a.seed, a.density)
    return 0


if __name__ == "__main__":
    sys.exit(main())
