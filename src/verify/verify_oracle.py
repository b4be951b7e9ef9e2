#!/usr/bin/python3
"""Independent reference for the verification's LAS summary and LiDAR check points.

    verify_oracle.py las CLOUD LIMIT
        prints what the cloud's header, WKT record and leading colour records say, one figure
        a line, read with struct and numpy
    verify_oracle.py checkpoints EXPORT CSV UNIT CUT1 CUT2
        recomputes verify/las_check_points.csv from the export itself (the Scanner1 cloud, the
        .PosC rows, the CameraNParam.txt calibrations) with numpy and compares it row by row;
        exit status 0 when everything agrees, the differences printed otherwise
"""

import glob
import math
import os
import re
import struct
import sys

import numpy as np

US_FT = 1200.0 / 3937.0
problems = []


def problem(text):
    problems.append(text)
    print("MISMATCH:", text)


def read_las(path):
    b = open(path, "rb").read()
    minor = b[25]
    header_size, offset, nvlr = struct.unpack_from("<HII", b, 94)
    fmt, rec_len = struct.unpack_from("<BH", b, 104)
    n = struct.unpack_from("<I", b, 107)[0]
    if minor >= 4:
        n64 = struct.unpack_from("<Q", b, 247)[0]
        n = n64 or n
    scale = struct.unpack_from("<3d", b, 131)
    off = struct.unpack_from("<3d", b, 155)
    mx = struct.unpack_from("<6d", b, 179)
    wkt = None
    pos = header_size
    for _ in range(nvlr):
        user = b[pos + 2:pos + 18].rstrip(b"\0")
        rid, length = struct.unpack_from("<HH", b, pos + 18)
        data = b[pos + 54:pos + 54 + length]
        if wkt is None and user == b"LASF_Projection" and rid == 2112:
            wkt = data.decode("utf-8", "replace").rstrip("\0")
        pos += 54 + length
    recs = np.frombuffer(b, np.uint8, n * rec_len, offset).reshape(n, rec_len)
    ints = recs[:, 0:12].copy().view("<i4").reshape(n, 3).astype(np.float64)
    xyz = ints * np.array(scale) + np.array(off)
    rgb_at = {2: 20, 3: 28, 5: 28, 7: 30, 8: 30, 10: 30}.get(fmt)
    rgb = None
    if rgb_at is not None:
        rgb = recs[:, rgb_at:rgb_at + 6].copy().view("<u2").reshape(n, 3)
    return dict(n=n, fmt=fmt, min=(mx[1], mx[3], mx[5]), max=(mx[0], mx[2], mx[4]), wkt=wkt,
                xyz=xyz, rgb=rgb)


def las(cloud, limit):
    c = read_las(cloud)
    print("point_count", c["n"])
    print("minimum", *map(repr, c["min"]))
    print("maximum", *map(repr, c["max"]))
    print("point_format", c["fmt"])
    print("has_colour", int(c["rgb"] is not None))
    claim = None
    if c["wkt"] is not None:
        for clause in re.findall(r"UNIT\[[^\]]*\]", c["wkt"]):
            if not re.search("degree|radian|grad", clause, re.I):
                claim = clause
    print("claim", claim if claim is not None else "-")
    if c["rgb"] is not None and limit > 0:
        head = c["rgb"][:limit]
        print("rgb_maximum", int(head.max()) if len(head) else 0)
        print("points_sampled", len(head))
    else:
        print("rgb_maximum", "-")
        print("points_sampled", 0)


def read_param(path):
    fields = {}
    for line in open(path, encoding="utf-8").read().splitlines():
        if "=" in line:
            k, v = line.split("=", 1)
            fields[k.strip()] = v.strip()
    return fields


def rot(axis, deg):
    a = math.radians(deg)
    c, s = math.cos(a), math.sin(a)
    if axis == "x":
        return np.array([[1, 0, 0], [0, c, -s], [0, s, c]])
    if axis == "y":
        return np.array([[c, 0, s], [0, 1, 0], [-s, 0, c]])
    return np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]])


def frames_of(export, unit):
    frames = []
    f = US_FT if unit == "us-ft" else 1.0
    for cam in (1, 2):
        folder = os.path.join(export, f"Camera{cam}")
        posc = glob.glob(os.path.join(folder, f"*_Camera{cam}.PosC"))
        if not posc:
            continue
        p = read_param(os.path.join(folder, f"Camera{cam}Param.txt"))
        calib = dict(fx=float(p["fx"]), fy=float(p["fy"]), cx=float(p["cx"]), cy=float(p["cy"]),
                     k=[float(p[f"k{i}"]) for i in range(1, 5)],
                     w=int(p["ImageWidth"]), h=int(p["ImageHeight"]))
        for line in open(posc[0], encoding="utf-8").read().splitlines()[1:]:
            c = line.split()
            if len(c) != 14:
                continue
            omega, phi, kappa = float(c[12]), float(c[11]), float(c[13])
            w = omega - 180.0 if omega >= 0 else omega + 180.0
            r = rot("x", w) @ rot("y", -phi) @ rot("z", -kappa) @ np.diag([1.0, -1.0, -1.0])
            frames.append(dict(cam=cam, name=c[0], centre=np.array([float(c[2]), float(c[3]),
                                                                  float(c[4])]) * f,
                               r=r, calib=calib))
    return frames


def expected_rows(export, unit, cuts):
    cloud = sorted(glob.glob(os.path.join(export, "Scanner1", "*.las")))[0]
    c = read_las(cloud)
    n = c["n"]
    s = max(1, n // 2000000)
    idx = np.arange(0, n, s)
    x, y = c["xyz"][idx, 0], c["xyz"][idx, 1]
    span_x = max(c["max"][0] - c["min"][0], sys.float_info.min)
    span_y = max(c["max"][1] - c["min"][1], sys.float_info.min)
    ix = np.clip(np.nan_to_num(np.floor(16 * (x - c["min"][0]) / span_x), nan=0, posinf=0,
                               neginf=0), 0, 15).astype(int)
    iy = np.clip(np.nan_to_num(np.floor(16 * (y - c["min"][1]) / span_y), nan=0, posinf=0,
                               neginf=0), 0, 15).astype(int)
    cell = iy * 16 + ix
    dist = np.hypot(x - (c["min"][0] + (ix + 0.5) * span_x * 0.0625),
                    y - (c["min"][1] + (iy + 0.5) * span_y * 0.0625))
    order = np.lexsort((idx, dist, cell))
    first = order[np.r_[True, cell[order][1:] != cell[order][:-1]]]
    filled = idx[first]  # by cell id: row order
    k = len(filled)
    pos = list(range(k)) if k <= 24 else [int(math.floor(j * (k - 1) / 23 + 0.5)) for j in range(24)]
    f = US_FT if unit == "us-ft" else 1.0
    frames = frames_of(export, unit)
    rows = []
    for pid, p in enumerate(pos, start=1):
        xyz = c["xyz"][filled[p]]
        views = []
        for fr in frames:
            d = xyz * f - fr["centre"]
            rng = float(np.linalg.norm(d))
            if rng < 0.8:
                continue
            xc, yc, zc = fr["r"].T @ d
            if zc <= 0:
                continue
            rho = math.hypot(xc, yc)
            th = math.atan2(rho, zc)
            cal = fr["calib"]
            k1, k2, k3, k4 = cal["k"]
            if rho > 0:
                r = th * (1 + k1 * th ** 2 + k2 * th ** 4 + k3 * th ** 6 + k4 * th ** 8)
                u, v = cal["cx"] + cal["fx"] * r * xc / rho, cal["cy"] + cal["fy"] * r * yc / rho
            else:
                u, v = cal["cx"], cal["cy"]
            th_deg = math.degrees(th)
            if th_deg > cuts[fr["cam"] - 1]:
                continue
            if u < 0 or v < 0 or u >= cal["w"] or v >= cal["h"]:
                continue
            slope = cal["fx"] * (1 + 3 * k1 * th ** 2 + 5 * k2 * th ** 4 + 7 * k3 * th ** 6
                                 + 9 * k4 * th ** 8) * math.pi / 180
            if not slope > 0:
                continue
            g = rng / slope * math.pi / 180
            views.append((g, f"C{fr['cam']}_{fr['name']}.jpg".encode(), fr["cam"], u, v, th_deg, rng))
        views.sort(key=lambda t: (t[0], t[1]))
        for g, name, cam, u, v, th_deg, rng in views[:6]:
            rows.append((pid, tuple(xyz), name.decode(), cam, (u, v, th_deg, rng)))
    return cloud, len(pos), rows


def checkpoints(export, csv_path, unit, cuts):
    cloud, points, rows = expected_rows(export, unit, cuts)
    lines = open(csv_path, encoding="utf-8").read().split("\n")
    if lines[-1] != "":
        problem("the file does not end with a line feed")
    lines = lines[:-1]
    if not lines[0].startswith(f"# Kestry check points: {points} LiDAR points, the 6 images"):
        problem(f"line 1: {lines[0]!r}")
    if f"# Source: {cloud}." not in lines[1] or f"theta <= {cuts[0]!r} / {cuts[1]!r} deg" not in lines[1]:
        problem(f"line 2: {lines[1]!r}")
    if lines[2] != "point_id,X,Y,Z,unit,image,camera,u_px,v_px,theta_deg,range_m,inside_mask":
        problem(f"line 3: {lines[2]!r}")
    got = lines[3:]
    if len(got) != len(rows):
        problem(f"{len(got)} rows where {len(rows)} were expected")
    for line, (pid, xyz, name, cam, figures) in zip(got, rows):
        f = line.split(",")
        if (int(f[0]), f[4], f[5], int(f[6]), f[11]) != (pid, "us-ft" if unit == "us-ft" else "m",
                                                         name, cam, "yes"):
            problem(f"row {line!r}: expected point {pid}, {name}, camera {cam}")
            continue
        if tuple(float(t) for t in f[1:4]) != xyz:
            problem(f"row {line!r}: X, Y, Z should be {xyz}")
        for text, want in zip(f[7:11], figures):
            if abs(float(text) - want) > 1e-9 * max(1.0, abs(want)):
                problem(f"row {line!r}: {text} against {want!r}")
    print(f"{len(got)} rows, {points} points, {len(problems)} mismatches")
    return 1 if problems else 0


def main(argv):
    if argv[1] == "las":
        las(argv[2], int(argv[3]))
        return 0
    if argv[1] == "checkpoints":
        return checkpoints(argv[2], argv[3], argv[4], (float(argv[5]), float(argv[6])))
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
