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

Field mode (--field N EXPORT): replaces the export's cloud by N points in its own coordinates
and record format (the header and records of the cloud gen_export wrote are the pattern), on
the ground under the walk and up to 15 m around it, in scan order, written in chunks so that
memory stays small however many points are asked for: the cloud of a field day.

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


def field_cloud(export, count, seed):
    rng = np.random.default_rng(seed)
    posl = glob.glob(os.path.join(export, "Scanner1", "*.PosL"))[0]
    header, rows = read_table(posl)
    feet = "(us-ft)" in " ".join(header)
    k = 1200.0 / 3937.0 if feet else 1.0
    e, n, h = (column(header, rows, c) * k for c in ("Easting", "Northing", "Height"))
    ground = float(np.min(h)) - 1.7
    clouds = glob.glob(os.path.join(export, "Scanner1", "*.las"))
    if len(clouds) != 1:
        raise SystemExit(f"{export}: expected one Scanner1 .las written by gen_export")
    with open(clouds[0], "rb") as f:
        head = f.read(375)
        v14 = head[25] >= 4
        offset = struct.unpack_from("<I", head, 96)[0]
        f.seek(0)
        pattern = f.read(offset)
        point_format = struct.unpack_from("<B", head, 104)[0] & 0x3F
        rec_len = struct.unpack_from("<H", head, 105)[0]
        first = f.read(rec_len)
    scale = struct.unpack_from("<3d", head, 131)
    off = struct.unpack_from("<3d", head, 155)
    unit = 1.0 / k if feet else 1.0
    h = bytearray(pattern)
    out = clouds[0] + ".part"
    lo = np.array([np.inf] * 3)
    hi = np.array([-np.inf] * 3)
    with open(out, "wb") as f:
        f.write(h)
        left = count
        while left > 0:
            m = min(left, 1_000_000)
            # In scan order: each stretch of the file lies around the walker's place then.
            at = np.sort(rng.uniform((count - left) / count, (count - left + m) / count, m))
            idx = np.minimum((at * (len(e) - 1)).astype(np.int64), len(e) - 1)
            pts = np.column_stack((e[idx] + rng.uniform(-15, 15, m), n[idx] + rng.uniform(-15, 15, m),
                                   ground + rng.choice([0.0, 0.0, 0.05, 0.1, 0.15], m))) * unit
            lo = np.minimum(lo, pts.min(0))
            hi = np.maximum(hi, pts.max(0))
            ints = np.round((pts - np.array(off)) / np.array(scale)).astype("<i4")
            recs = np.frombuffer(first * m, np.uint8).reshape(m, rec_len).copy()
            recs[:, 0:12] = ints.view(np.uint8).reshape(m, 12)
            rgb_at = {2: 20, 3: 28, 7: 30, 8: 30}.get(point_format)
            if rgb_at is not None:
                top = 255
                recs[:, rgb_at:rgb_at + 6] = rng.integers(0, top + 1, (m, 3)).astype("<u2").view(
                    np.uint8).reshape(m, 6)
            f.write(recs.tobytes())
            left -= m
        if v14:
            struct.pack_into("<I", h, 107, 0)
            struct.pack_into("<Q", h, 247, count)
            struct.pack_into("<Q", h, 255, count)
        else:
            struct.pack_into("<I", h, 107, count)
            struct.pack_into("<I", h, 111, count)
        struct.pack_into("<6d", h, 179, hi[0], lo[0], hi[1], lo[1], hi[2], lo[2])
        f.seek(0)
        f.write(h)
    os.replace(out, clouds[0])


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("target", help="export folder (export mode) or the .las to write (--bench)")
    ap.add_argument("--bench", type=int, metavar="N", help="write N points along a 200 m walk")
    ap.add_argument("--field", type=int, metavar="N", help="give the export a cloud of N points")
    ap.add_argument("--las-format", type=int, default=2, choices=[0, 1, 2, 3, 6, 7, 8])
    ap.add_argument("--colour", default="8bit", choices=["8bit", "16bit", "none"])
    ap.add_argument("--density", type=float, default=30.0, help="ground points per square metre")
    ap.add_argument("--seed", type=int, default=11)
    a = ap.parse_args(argv)
    if a.bench is not None:
        bench_cloud(a.bench, a.target, a.seed)
    elif a.field is not None:
        field_cloud(a.target, a.field, a.seed)
    else:
        export_cloud(a.target, a.las_format, a.colour, a.seed, a.density)
    return 0


if __name__ == "__main__":
    sys.exit(main())
