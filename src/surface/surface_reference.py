#!/usr/bin/python3
"""Reference ground model of a scanner export, written with numpy for the surface oracle test.

usage: surface_reference.py EXPORT OUT

Reads the export's .PosL, .PosC files and LAS cloud on its own and writes into OUT:
confidence.csv (the expected file), heights.txt ("key value" lines, values as repr, then
"median value" or "median none") and trajectory.txt (the .PosL's first four cells).
"""

import glob
import math
import os
import struct
import sys

import numpy as np

FT = None  # set per export


def to_m(v):
    return v * 1200.0 / 3937.0 if FT else v


def table(path):
    with open(path, encoding="utf-8") as f:
        lines = [ln.split() for ln in f.read().splitlines() if ln.strip()]
    return lines[0], lines[1:]


def col(header, name):
    return next(k for k, h in enumerate(header) if h.split("(")[0] == name)


def read_las(path):
    data = open(path, "rb").read()
    minor = data[25]
    header_size, offset = struct.unpack_from("<HI", data, 94)
    fmt = data[104] & 0x3F
    rec_len = struct.unpack_from("<H", data, 105)[0]
    n = struct.unpack_from("<I", data, 107)[0]
    if minor >= 4:
        n = struct.unpack_from("<Q", data, 247)[0]
    scale = struct.unpack_from("<3d", data, 131)
    off = struct.unpack_from("<3d", data, 155)
    raw = np.frombuffer(data, np.uint8, n * rec_len, offset).reshape(n, rec_len)
    ints = raw[:, 0:12].copy().view("<i4").reshape(n, 3)
    xyz = [ints[:, i].astype(np.float64) * scale[i] + off[i] for i in range(3)]
    rgb_at = {2: 20, 3: 28, 5: 28, 7: 30, 8: 30, 10: 30}.get(fmt)
    rgb = None
    if rgb_at is not None:
        rgb = raw[:, rgb_at:rgb_at + 6].copy().view("<u2").reshape(n, 3)
    return xyz, rgb


def away(v, scale):
    x = v * scale
    r = math.floor(x)
    if x - r >= 0.5:
        r += 1
    return r / scale


def float_text(v):
    return np.format_float_positional(v, unique=True, trim="0")


def main(export, out):
    global FT
    posl = glob.glob(os.path.join(export, "Scanner1", "*.PosL"))[0]
    ph, prow = table(posl)
    FT = "(us-ft)" in " ".join(ph)
    with open(os.path.join(out, "trajectory.txt"), "w", newline="") as f:
        f.write("".join(" ".join(r[:4]) + "\n" for r in prow))

    ie, i_n = col(ph, "Easting"), col(ph, "Northing")
    kept = []
    for r in prow:
        p = (to_m(float(r[ie])), to_m(float(r[i_n])))
        if not (math.isfinite(p[0]) and math.isfinite(p[1])):
            continue
        if not kept or math.hypot(p[0] - kept[-1][0], p[1] - kept[-1][1]) >= 0.25:
            kept.append(p)
    last = (to_m(float(prow[-1][ie])), to_m(float(prow[-1][i_n])))
    if math.hypot(last[0] - kept[-1][0], last[1] - kept[-1][1]) > 0:
        kept.append(last)
    kx = np.array([p[0] for p in kept])
    ky = np.array([p[1] for p in kept])
    ox, oy = kx.min() - 12.5, ky.min() - 12.5
    cols = max(1, math.ceil((kx.max() - kx.min() + 25) * 2))
    rows = max(1, math.ceil((ky.max() - ky.min() + 25) * 2))
    band = np.zeros((rows, cols), np.uint8)
    for b, radius in ((5, 12.0), (4, 8.0), (3, 5.0), (2, 3.0), (1, 1.5)):
        for px, py in kept:
            c0 = max(0, math.floor((px - radius - ox) * 2))
            c1 = min(cols - 1, math.floor((px + radius - ox) * 2))
            r0 = max(0, math.floor((py - radius - oy) * 2))
            r1 = min(rows - 1, math.floor((py + radius - oy) * 2))
            if c0 > c1 or r0 > r1:
                continue
            cc = ox + 0.5 * np.arange(c0, c1 + 1) + 0.25
            rr = oy + 0.5 * np.arange(r0, r1 + 1) + 0.25
            d = np.hypot(cc[None, :] - px, rr[:, None] - py)
            win = band[r0:r1 + 1, c0:c1 + 1]
            win[d <= radius] = b

    las = glob.glob(os.path.join(export, "Scanner1", "*.las"))[0]
    (x, y, z), _ = read_las(las)
    x, y, z = to_m(x), to_m(y), to_m(z)
    vx, vy = (x - ox) * 2, (y - oy) * 2
    c = np.floor(vx)
    r = np.floor(vy)
    inside = (c >= 0) & (c < cols) & (r >= 0) & (r < rows)
    ci, ri = c[inside].astype(np.int64), r[inside].astype(np.int64)
    inband = band[ri, ci] > 0
    idx = (ri * cols + ci)[inband]
    zs = z[inside][inband]
    lowest = np.full(rows * cols, np.inf)
    np.minimum.at(lowest, idx, zs)
    count = np.bincount(idx, minlength=rows * cols)
    ground = zs <= lowest[idx] + 0.1
    sub_r = np.minimum(24, np.floor((vy - np.floor(vy)) * 25))[inside][inband]
    sub_c = np.minimum(24, np.floor((vx - np.floor(vx)) * 25))[inside][inband]
    gidx = idx[ground]
    gpts = np.bincount(gidx, minlength=rows * cols)
    keys = np.unique(gidx * 625 + (sub_r[ground] * 25 + sub_c[ground]).astype(np.int64))
    filled = np.bincount(keys // 625, minlength=rows * cols)
    flat_band = band.reshape(-1)
    lines = ["band,min_distance_m,max_distance_m,ground_cells_0p5m,ground_points,"
             "ground_points_per_m2,cells_2cm_filled,cells_2cm_total,fill_fraction"]
    for b, (lo, hi) in enumerate(((0.0, 1.5), (1.5, 3.0), (3.0, 5.0), (5.0, 8.0), (8.0, 12.0))):
        sel = (flat_band == b + 1) & (gpts > 0)
        cells = int(sel.sum())
        pts = int(gpts[sel].sum())
        fill = int(filled[sel].sum())
        per = pts / (cells * 0.5 * 0.5) if cells else 0.0
        frac = fill / (cells * 625) if cells else 0.0
        lines.append(",".join([str(b), float_text(lo), float_text(hi), str(cells), str(pts),
                               float_text(away(per, 1e3)), str(fill), str(cells * 625),
                               float_text(away(frac, 1e6))]))
    with open(os.path.join(out, "confidence.csv"), "w", newline="") as f:
        f.write("\n".join(lines) + "\n")

    def low_at(e, n):
        c, r = math.floor((e - ox) * 2), math.floor((n - oy) * 2)
        if not (0 <= c < cols and 0 <= r < rows) or band[r, c] == 0 or count[r * cols + c] == 0:
            return None
        return lowest[r * cols + c]

    heights = {}
    stored = []
    for posc in sorted(glob.glob(os.path.join(export, "Camera*", "*.PosC"))):
        camera = "C1" if "Camera1" in os.path.basename(posc) else "C2"
        h, body = table(posc)
        je, jn, jh = col(h, "Easting"), col(h, "Northing"), col(h, "Height")
        for row in body:
            e, n, hh = to_m(float(row[je])), to_m(float(row[jn])), to_m(float(row[jh]))
            g = low_at(e, n)
            if g is None:
                around = [low_at(e + 0.5 * i, n + 0.5 * j) for i in (-1, 0, 1) for j in (-1, 0, 1)
                          if (i, j) != (0, 0)]
                around = sorted(v for v in around if v is not None)
                g = around[len(around) // 2] if around else None
            if g is None:
                continue
            heights[camera + "_" + row[0]] = hh - g
            stored.append(hh - g)
    with open(os.path.join(out, "heights.txt"), "w") as f:
        for k, v in sorted(heights.items()):
            f.write(f"{k} {v!r}\n")
        f.write(f"median {sorted(stored)[len(stored) // 2]!r}\n" if stored else "median none\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
