#!/usr/bin/python3
"""Independent reference for the fisheye masks of a generated export.

    mask_oracle.py prepare EXPORT   rewrite the photos of a generated export for the mask cases
    mask_oracle.py check EXPORT OUT  recompute every mask and figure from the rules and compare

`prepare` turns Camera1's photos into a device-shell case (a static patch of the device in the
outer ring, everything else changing from photo to photo, some blown-out ground) with one photo
damaged mid-stream, and leaves Camera2's progressive photos as rendered but for a white patch on
the ground and one truncated photo.

`check` reads OUT/result.json (what Kestry designed, with the per-frame inputs it took from the
export reader: rotations, heading rates, heights above the stand-in ground) and, from the export
itself, recomputes the rim, rim88, shell, ground and per-frame masks bit for bit, the shell
verdicts, the ground kept fractions and the saturated-ground fractions, decoding the photos with
Pillow (and asking djpeg whether a photo is damaged). Every PNG is checked with pngcheck -v. Exit
status 0 when everything agrees; the differences are printed otherwise.
"""

import glob
import json
import math
import os
import subprocess
import sys
from collections import deque

import numpy as np
from PIL import Image

DEG_TO_RAD = 0.017453292519943295
SIN10 = -0.17364817766693033
problems = []


def problem(text):
    problems.append(text)
    print("MISMATCH:", text)


# ---- prepare -------------------------------------------------------------------------------

def read_param(path):
    fields = {}
    for line in open(path, encoding="utf-8").read().splitlines():
        if "=" in line:
            k, v = line.split("=", 1)
            fields[k.strip()] = v.strip()
    return fields


def prepare(export):
    for cam in (1, 2):
        folder = os.path.join(export, f"Camera{cam}")
        photos = sorted(glob.glob(os.path.join(folder, "*.jpg")))
        p = read_param(os.path.join(folder, f"Camera{cam}Param.txt"))
        cx, cy = float(p["cx"]), float(p["cy"])
        w, h = Image.open(photos[0]).size
        yy, xx = np.mgrid[0:h, 0:w].astype(float)
        dist = np.hypot(xx - cx, yy - cy)
        angle = np.degrees(np.arctan2(yy - cy, xx - cx))  # y down: 90 is straight down
        for k, path in enumerate(photos):
            if cam == 1:
                rng = np.random.default_rng(100 + k)
                tiles = rng.integers(0, 256, ((h + 15) // 16, (w + 15) // 16))
                grey = np.kron(tiles, np.ones((16, 16)))[:h, :w]
                img = np.stack([grey, grey, grey], -1)
                shell = (dist > 0.78 * w / 2) & (angle > 120) & (angle < 150)
                img[shell] = (70, 60, 52)
                white = (yy > 0.62 * h) & (np.abs(xx - cx) < 0.08 * w)
                img[white] = 255
                Image.fromarray(img.astype(np.uint8), "RGB").save(path, "JPEG", quality=92)
            else:
                img = np.array(Image.open(path).convert("RGB"))
                img[(yy > 0.7 * h) & (xx > 0.3 * w) & (xx < 0.45 * w)] = 255
                Image.fromarray(img, "RGB").save(path, "JPEG", quality=90, progressive=True)
        # One photo with a third of its entropy-coded data cut out, so the decoder meets the end
        # marker early and warns, and one cut short.
        if cam == 1:
            b = open(photos[3], "rb").read()
            sos = b.find(b"\xff\xda")
            third = (len(b) - sos) // 3
            open(photos[3], "wb").write(b[: sos + third] + b[sos + 2 * third:])
        else:
            b = open(photos[-1], "rb").read()
            open(photos[-1], "wb").write(b[: len(b) * 3 // 4])


# ---- the rules, one by one -----------------------------------------------------------------

def kb_radius(c, t):
    t2 = t * t
    return c["fx"] * t * (1.0 + t2 * (c["k1"] + t2 * (c["k2"] + t2 * (c["k3"] + c["k4"] * t2))))


def slope(c, t):
    t2 = t * t
    return 1.0 + t2 * (3.0 * c["k1"] + t2 * (5.0 * c["k2"] + t2 * (7.0 * c["k3"] + 9.0 * c["k4"] * t2)))


def monotonic_limit(c):
    for s in range(1, 1801):
        hi = s * math.pi / 1800.0
        d = slope(c, hi)
        if not (d <= 0.0):
            continue
        lo = 0.0 if s == 1 else (s - 1) * math.pi / 1800.0
        for _ in range(80):
            mid = (lo + hi) * 0.5
            if slope(c, mid) > 0.0:
                lo = mid
            else:
                hi = mid
        return lo
    return math.pi


def invert_radius(c, rho, limit):
    if math.isinf(rho) or rho > kb_radius(c, limit):
        return math.pi / 2.0
    if rho <= 0.0:
        return 0.0
    t = min(max(rho / c["fx"], 0.0), limit)
    lo, hi = 0.0, limit
    for _ in range(64):
        f = kb_radius(c, t) - rho
        df = c["fx"] * slope(c, t)
        if f <= 0.0:
            lo = t
        else:
            hi = t
        try:
            newton = t - f / df
        except ZeroDivisionError:
            newton = math.nan
        nxt = newton if (math.isfinite(newton) and lo <= newton <= hi) else (lo + hi) / 2.0
        if abs(nxt - t) < 1e-14:
            return nxt
        t = nxt
    return t


def disc(c, radius, grid):
    w, h = c["width"], c["height"]
    i = np.arange(h, dtype=float)[:, None]
    j = np.arange(w, dtype=float)[None, :]
    dy = i - c["cy"]
    dx = j - c["cx"]
    dy2 = dy * dy
    r2 = radius * radius
    inside = (dx * dx + dy2 <= r2) & ~(dy2 > r2)
    shell = np.zeros((h, w), dtype=bool)
    if grid is not None:
        gh, gw = grid.shape
        shell[: gh * 4, : gw * 4] = np.kron(grid, np.ones((4, 4), dtype=np.uint8)).astype(bool)
    return inside & ~shell, int((inside & shell).sum())


def window(grid, r, dilate):
    def one_axis(g, axis):
        n = g.shape[axis]
        pad = 0 if dilate else 1
        widths = [(0, 0), (0, 0)]
        widths[axis] = (r, r)
        p = np.pad(g, widths, constant_values=pad)
        out = None
        for k in range(2 * r + 1):
            s = np.take(p, range(k, k + n), axis=axis)
            out = s if out is None else (np.maximum(out, s) if dilate else np.minimum(out, s))
        return out
    return one_axis(one_axis(grid, 1), 0)


def components(grid, min_cells):
    h, w = grid.shape
    seen = np.zeros_like(grid, dtype=bool)
    kept = np.zeros_like(grid)
    count = 0
    for y0, x0 in zip(*np.nonzero(grid)):
        if seen[y0, x0]:
            continue
        seen[y0, x0] = True
        queue, cells = deque([(y0, x0)]), []
        while queue:
            y, x = queue.popleft()
            cells.append((y, x))
            for ny in range(max(0, y - 1), min(h, y + 2)):
                for nx in range(max(0, x - 1), min(w, x + 2)):
                    if grid[ny, nx] and not seen[ny, nx]:
                        seen[ny, nx] = True
                        queue.append((ny, nx))
        if len(cells) >= min_cells:
            count += 1
            for y, x in cells:
                kept[y, x] = 1
    return kept, count


def damaged(path):
    """djpeg exits 2 when libjpeg warned about the stream and 1 when it failed."""
    return subprocess.run(["djpeg", "-outfile", os.devnull, path], capture_output=True).returncode != 0


def shell_statistic(c, frames, export, r_max, r80):
    n = len(frames)
    step = max(-(-n // 40), 1)
    paths = [os.path.join(export, c["folder"], frames[i]["name"] + ".jpg") for i in range(0, n, step)][:40]
    paths = [p for p in paths if os.path.isfile(p)]
    w, h = c["width"], c["height"]
    gw, gh = w // 4, h // 4
    skipped = ("skipped", "fewer than 8 of this camera's JPEGs could be decoded from the export")
    if len(paths) < 8 or gw == 0 or gh == 0:
        return skipped, None
    means = []
    for p in paths:
        if damaged(p):
            continue
        im = Image.open(p)
        im.draft("L", im.size)
        if im.mode != "L" or im.size != (w, h):
            continue
        g = np.asarray(im, dtype=np.uint32)[: gh * 4, : gw * 4]
        means.append(g.reshape(gh, 4, gw, 4).sum(axis=(1, 3)) // 16)
    if len(means) < 8:
        return skipped, None
    m = float(len(means))
    s = sum(means).astype(np.uint32)
    q = sum(x * x for x in means).astype(np.uint32)
    bx = np.arange(gw, dtype=float)[None, :]
    by = np.arange(gh, dtype=float)[:, None]
    dx = (4.0 * bx + 1.5) - c["cx"]
    dy = (4.0 * by + 1.5) - c["cy"]
    d2 = dx * dx + dy * dy
    inside = d2 <= r_max * r_max
    mean = s / m
    var = q / m - mean * mean
    cand = (inside & (d2 >= r80 * r80) & (np.sqrt(np.maximum(var, 0.0)) < 35.0)).astype(np.uint8)
    g = window(window(cand, 2, False), 2, True)
    g = window(window(g, 7, True), 7, False)
    kept, count = components(g, 400)
    shell = window(kept, 4, True)
    disc_blocks = int(inside.sum())
    fraction = 0.0 if disc_blocks == 0 else float(shell.sum()) / disc_blocks
    if fraction <= 0.05:
        return ("detected", fraction, count, len(means)), shell
    return ("rejected", fraction, len(means)), None


def statistic_text(st):
    if st[0] == "detected":
        return f"detected: {st[2]} component(s), {100.0 * st[1]:.2f} percent of the disc, from {st[3]} frames"
    if st[0] == "rejected":
        return (f"rejected: {100.0 * st[1]:.1f} percent of the disc from {st[2]} frames exceeds the 5 "
                "percent cap, so the statistic found sky")
    return "skipped: " + st[1]


def rays(c):
    """The ray of every pixel: ex, ey and the table entry, as the rules form them."""
    w, h = c["width"], c["height"]
    y, x = np.mgrid[0:h, 0:w].astype(float)
    dx = x - c["cx"]
    dy = y - c["cy"]
    r = np.hypot(dx, dy)
    with np.errstate(invalid="ignore", divide="ignore"):
        ex = np.where(r > 0, dx / r, 0.0)
        ey = np.where(r > 0, dy / r, 0.0)
        q = r / 0.25
    f = np.floor(q)
    rounded = f + (q - f >= 0.5)  # halves away from zero (q is never negative)
    n = len(c["table"])
    idx = np.where(np.isfinite(q), np.minimum(rounded, n - 1), 0).astype(np.int64)
    return ex, ey, idx


def ray_dot(c, ex, ey, idx, v):
    s = c["table_s"][idx]
    co = c["table_c"][idx]
    return (ex * v[0] + ey * v[1]) * s + v[2] * co


# ---- the check -----------------------------------------------------------------------------

def png_bits(path):
    out = subprocess.run(["pngcheck", "-v", path], capture_output=True, text=True)
    if out.returncode != 0 or "1-bit grayscale" not in out.stdout or "maximum compression" not in out.stdout:
        problem(f"pngcheck: {path}: {out.stdout.strip()} {out.stderr.strip()}")
    chunks = [line.split()[1] for line in out.stdout.splitlines() if line.strip().startswith("chunk ")]
    if not chunks or set(chunks) - {"IHDR", "IDAT", "IEND"} or chunks[0] != "IHDR" or chunks[-1] != "IEND":
        problem(f"{path}: chunks {chunks}")
    im = Image.open(path)
    if im.mode != "1":
        problem(f"{path}: Pillow reads mode {im.mode}")
    return np.array(im.convert("L")) > 0


def same_raster(path, expected, what):
    got = png_bits(path)
    if got.shape != expected.shape:
        problem(f"{what}: {got.shape} vs {expected.shape}")
    elif (got != expected).any():
        problem(f"{what}: {(got != expected).sum()} pixels differ")


def check(export, out):
    result = json.load(open(os.path.join(out, "result.json")))
    frames = result["frames"]
    cams = {}
    for cam in (1, 2):
        p = read_param(os.path.join(export, f"Camera{cam}", f"Camera{cam}Param.txt"))
        c = dict(fx=float(p["fx"]), cx=float(p["cx"]), cy=float(p["cy"]), k1=float(p["k1"]),
                 k2=float(p["k2"]), k3=float(p["k3"]), k4=float(p["k4"]), folder=f"Camera{cam}",
                 label=f"C{cam}")
        c["width"], c["height"] = Image.open(sorted(glob.glob(os.path.join(export, c["folder"], "*.jpg")))[0]).size
        theta_max = 89.0
        limit = monotonic_limit(c)
        r_max = kb_radius(c, theta_max * math.pi / 180.0)
        r88 = kb_radius(c, 88.0 * math.pi / 180.0)
        r80 = kb_radius(c, 80.0 * math.pi / 180.0)
        cam_frames = [f for f in frames if f["camera"] == cam]
        st, grid = shell_statistic(c, cam_frames, export, r_max, r80)
        c["statistic"] = statistic_text(st)
        c["rim"], c["excluded"] = disc(c, r_max, grid)
        c["rim88"], c["excluded88"] = disc(c, min(r88, r_max), grid)
        c["shell"] = disc(c, math.inf, grid)[0] if grid is not None else None
        n = max(math.ceil(4.0 * r_max), 1) + 2
        table = [invert_radius(c, k * 0.25, limit) for k in range(n)]
        c["table"] = table
        c["table_s"] = np.array([math.sin(t) for t in table])
        c["table_c"] = np.array([math.cos(t) for t in table])
        c["r_max"], c["r88"] = r_max, r88
        c["rays"] = rays(c)
        cams[cam] = c

    for mode, design in result["modes"].items():
        base = os.path.join(out, mode)
        for rec in design["cameras"]:
            c = cams[int(rec["camera"][1])]
            for key, want in (("statistic", c["statistic"]), ("kept_px", int(c["rim"].sum())),
                              ("excluded_px", c["excluded"]), ("excluded_px_88", c["excluded88"]),
                              ("r_max_px", c["r_max"]), ("r88_px", c["r88"]),
                              ("table_entries", len(c["table"]))):
                if rec[key] != want:
                    problem(f"{mode} {rec['camera']} {key}: kestry {rec[key]!r}, reference {want!r}")
        files = []
        for cam in (1, 2):
            c = cams[cam]
            if mode == "static":
                if c["shell"] is not None:
                    files.append(f"masks/{c['label']}_shell.png")
                    same_raster(os.path.join(base, files[-1]), c["shell"], f"{mode} {files[-1]}")
            else:
                for kind in ("rim", "rim88"):
                    files.append(f"masks/{c['label']}_{kind}.png")
                    same_raster(os.path.join(base, files[-1]), c[kind], f"{mode} {files[-1]}")
        if mode == "ground":
            s = math.sin(15.0 * DEG_TO_RAD)
            records = []
            for f in frames:
                c = cams[f["camera"]]
                R = f["R"]
                up = [0.0 * R[0][k] + 0.0 * R[1][k] + R[2][k] for k in range(3)]
                ex, ey, idx = c["rays"]
                keep = c["rim"] & ~(ray_dot(c, ex, ey, idx, up) > s)
                records.append((f["key"], keep, int(keep.sum()) / (c["width"] * c["height"])))
            records.sort(key=lambda r: r[0].encode())
            got = design["ground"]
            if [g["key"] for g in got] != [r[0] for r in records]:
                problem(f"ground keys {[g['key'] for g in got]}")
            for g, (key, keep, fraction) in zip(got, records):
                if g["kept_area_fraction"] != fraction:
                    problem(f"ground {key}: kept {g['kept_area_fraction']!r}, reference {fraction!r}")
                files.append(f"masks/ground/{key}.png")
                same_raster(os.path.join(base, files[-1]), keep, f"ground {key}")
        if mode == "per-frame":
            for f in frames:
                c = cams[f["camera"]]
                if f["rate"] is None or f["height"] is None or not (f["height"] > 0):
                    continue
                w = abs(f["rate"]) * DEG_TO_RAD
                radius = 12.0 if w <= 0.0 else min(0.02 / (w * 0.0099), 12.0)
                annulus = min(max(math.atan2(radius, f["height"]) * 180.0 / math.pi, 0.0), 90.0)
                limit = math.cos(annulus * DEG_TO_RAD)
                R = f["R"]
                down = [0.0 * R[0][k] + 0.0 * R[1][k] + -R[2][k] for k in range(3)]
                ex, ey, idx = c["rays"]
                d = ray_dot(c, ex, ey, idx, down)
                keep = c["rim"] & ~((0.0 < d) & (d < limit))
                files.append(f"masks/per-frame/{f['key']}.png")
                same_raster(os.path.join(base, files[-1]), keep, f"per-frame {f['key']}")
        if design["files"] != files:
            problem(f"{mode} files: kestry {design['files']}, reference {files}")

    # Saturated ground, from Pillow's decoding of every photo.
    measured, failed = {}, []
    for f in frames:
        c = cams[f["camera"]]
        path = os.path.join(export, c["folder"], f["name"] + ".jpg")
        data = open(path, "rb").read()
        if len(data) < 2 or data[-2:] != b"\xff\xd9" or damaged(path):
            failed.append(f["key"])
            continue
        rgb = np.asarray(Image.open(path).convert("RGB"), dtype=np.uint32)
        w, h = c["width"], c["height"]
        bw, bh = w // 8, h // 8
        sums = rgb[: bh * 8, : bw * 8].reshape(bh, 8, bw, 8, 3).sum(axis=(1, 3))
        value = ((sums + 32) // 64).max(axis=2)
        sy = np.arange(bh) * 8 + 3
        sx = np.arange(bw) * 8 + 3
        in_rim = c["rim"][np.ix_(sy, sx)]
        ex, ey, idx = (a[np.ix_(sy, sx)] for a in c["rays"])
        R = f["R"]
        up = (R[2][0], R[2][1], R[2][2])
        v = ray_dot(c, ex, ey, idx, up)
        ground = in_rim & (v <= SIN10)
        if ground.sum() == 0:
            failed.append(f["key"])
            continue
        measured[f["key"]] = int((ground & (value >= 250)).sum()) / int(ground.sum())
    if set(measured) != set(result["saturated"]):
        problem(f"saturated keys: kestry {sorted(result['saturated'])}, reference {sorted(measured)}")
    for key, fraction in measured.items():
        if result["saturated"].get(key) != fraction:
            problem(f"saturated {key}: kestry {result['saturated'].get(key)!r}, reference {fraction!r}")
    if sorted(failed) != sorted(result["saturated_failed"]):
        problem(f"unmeasured: kestry {result['saturated_failed']}, reference {failed}")
    if not any(v > 0 for v in measured.values()):
        problem("no frame has saturated ground: the fixture does not exercise the measurement")

    print(f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    if sys.argv[1] == "prepare":
        prepare(sys.argv[2])
        sys.exit(0)
    sys.exit(check(sys.argv[2], sys.argv[3]))
