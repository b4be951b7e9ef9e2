#!/usr/bin/python3
"""Turn an export written by gen_export.py into a textured scene for the photometric lock.

The world is a flat ground 1.6 m below the walk's lowest point, painted with a sum of
sinusoidal stripes (wavelengths 0.35 to 1.6 m, random directions and phases). The Scanner1
cloud is replaced by points on that ground, coloured by the same paint, and the photos are
rendered by casting each pixel's ray through the Kannala-Brandt model of CameraNParam.txt at
the pose its .PosC row states, onto the ground. So at the shipped pose the LiDAR colour and the
photo agree, and at any other pose they agree less.

Run with Debian's /usr/bin/python3 (numpy, Pillow). See tools/README.md.
"""

import argparse
import glob
import hashlib
import io
import math
import os
import struct
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_export  # noqa: E402  (the LAS writer)

DEG = math.pi / 180.0
US_FT_M = 1200.0 / 3937.0
GROUND_BELOW_M = 1.6
# Raised whenever the rendering changes, so that photos cached by an earlier version are not
# reused.
RENDER_VERSION = 1


def read_posc(path):
    """(unit factor to metres, rows of (name, E, N, H, Phi, Omega, Kappa))."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    factor = US_FT_M if "Easting(us-ft)" in lines[0] else 1.0
    rows = []
    for line in lines[1:]:
        c = line.split()
        if len(c) == 14:
            rows.append((c[0], float(c[2]), float(c[3]), float(c[4]), float(c[11]), float(c[12]),
                         float(c[13])))
    return factor, rows


def read_param(path):
    values = {}
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if "=" in line:
                k, v = line.split("=", 1)
                values[k] = v
    return values


def camera_rotation(phi, omega, kappa):
    """Camera-to-ENU from .PosC Phi/Omega/Kappa: Rx(w) Ry(p) Rz(k) diag(1, -1, -1) with
    w = Omega -/+ 180, p = -Phi, k = -Kappa (OpenCV camera axes: z along the optical axis)."""
    w = (omega - 180.0 if omega >= 0 else omega + 180.0) * DEG
    return (gen_export.rx(w) @ gen_export.ry(-phi * DEG) @ gen_export.rz(-kappa * DEG)
            @ np.diag([1.0, -1.0, -1.0]))


class Paint:
    def __init__(self, seed):
        rng = np.random.default_rng(seed)
        n = 9
        self.wavelength = np.geomspace(0.35, 1.6, n)
        ang = rng.uniform(0, math.pi, n)
        self.dir = np.column_stack((np.cos(ang), np.sin(ang)))
        self.phase = rng.uniform(0, 2 * math.pi, (n, 3))
        self.weight = rng.uniform(0.6, 1.0, n)

    def rgb(self, e, n):
        """0..255 colour at ground positions (metres)."""
        out = np.zeros(e.shape + (3,))
        for i in range(len(self.wavelength)):
            s = (e * self.dir[i, 0] + n * self.dir[i, 1]) * (2 * math.pi / self.wavelength[i])
            for ch in range(3):
                out[..., ch] += self.weight[i] * np.sin(s + self.phase[i, ch] * (0.2 if ch else 1.0))
        scale = 100.0 / self.weight.sum() * 2.2
        return np.clip(128.0 + out * scale, 0, 255)


def inverse_kb4(mx, my, k):
    td = np.hypot(mx, my)
    theta = td.copy()
    for _ in range(12):
        t2 = theta * theta
        f = theta * (1 + t2 * (k[0] + t2 * (k[1] + t2 * (k[2] + t2 * k[3])))) - td
        df = 1 + t2 * (3 * k[0] + t2 * (5 * k[1] + t2 * (7 * k[2] + t2 * 9 * k[3])))
        theta = theta - f / df
    return theta, np.arctan2(my, mx)


def render(r, centre, ground_z, calib, width, height, paint):
    """Pixel (col, row) sees along the ray of image point (col, row): the lock rounds a
    projected point to the nearest pixel index, so pixel centres sit on whole coordinates.
    Rendered a band of rows at a time, so a photo of a real camera's size needs little memory."""
    out = np.empty((height, width, 3), np.uint8)
    band = max(1, (1 << 20) // max(width, 1))
    for top in range(0, height, band):
        rows = min(band, height - top)
        v, u = np.mgrid[top:top + rows, 0:width].astype(float)
        theta, phi = inverse_kb4((u - calib["cx"]) / calib["fx"], (v - calib["cy"]) / calib["fy"],
                                 calib["k"])
        ray = np.stack((np.sin(theta) * np.cos(phi), np.sin(theta) * np.sin(phi), np.cos(theta)),
                       -1)
        world = ray @ r.T
        down = world[..., 2] < -1e-6
        t = np.where(down, (ground_z - centre[2]) / np.where(down, world[..., 2], -1.0), 0.0)
        e = centre[0] + t * world[..., 0]
        n = centre[1] + t * world[..., 1]
        img = paint.rgb(e, n)
        sky = np.array([200.0, 215.0, 235.0])
        img = np.where(down[..., None], img, sky)
        img[theta > 100 * DEG] = 0
        out[top:top + rows] = np.clip(np.round(img), 0, 255).astype(np.uint8)
    return Image.fromarray(out, "RGB")


# Byte offset of the red channel in a LAS point record, by point format (the formats with RGB).
RGB_OFFSET = {2: 20, 3: 28, 5: 28, 7: 30, 8: 30, 10: 30}


def paint_cloud(path, ground_z, factor, paint):
    """Puts every point of an existing LAS file on the ground and colours it by the paint, in
    place and a chunk at a time, so a cloud of any size keeps its points and its count."""
    with open(path, "r+b") as f:
        head = f.read(375)
        offset = struct.unpack_from("<I", head, 96)[0]
        point_format = head[104] & 0x3F
        rec_len = struct.unpack_from("<H", head, 105)[0]
        count = struct.unpack_from("<I", head, 107)[0]
        if head[25] >= 4 and len(head) >= 255:
            count = struct.unpack_from("<Q", head, 247)[0] or count
        scale = np.array(struct.unpack_from("<3d", head, 131))
        off = np.array(struct.unpack_from("<3d", head, 155))
        if point_format not in RGB_OFFSET:
            sys.exit(f"{path}: point format {point_format} carries no colour to paint")
        rgb_at = RGB_OFFSET[point_format]
        z_file = ground_z / factor
        z_int = np.int32(round((z_file - off[2]) / scale[2]))
        chunk = 1_000_000
        for first in range(0, count, chunk):
            m = min(chunk, count - first)
            f.seek(offset + first * rec_len)
            recs = np.frombuffer(f.read(m * rec_len), np.uint8).reshape(m, rec_len).copy()
            xy = recs[:, 0:8].copy().view("<i4").reshape(m, 2) * scale[:2] + off[:2]
            rgb = np.round(paint.rgb(xy[:, 0] * factor, xy[:, 1] * factor)).astype("<u2")
            recs[:, 8:12] = np.full(m, z_int, "<i4").view(np.uint8).reshape(m, 4)
            recs[:, rgb_at:rgb_at + 6] = rgb.view(np.uint8).reshape(m, 6)
            f.seek(offset + first * rec_len)
            f.write(recs.tobytes())
        z_written = float(z_int) * scale[2] + off[2]
        f.seek(179 + 32)
        f.write(struct.pack("<2d", z_written, z_written))
    return count


def lock_indices(n):
    if n <= 8:
        return list(range(n))
    return [int(math.floor((n - 1) * k / 7 + 0.5)) for k in range(8)]


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("export", help="an export written by gen_export.py (changed in place)")
    ap.add_argument("--density", type=float, default=120.0, help="cloud points per square metre")
    ap.add_argument("--render", choices=["all", "lock"], default="all",
                    help="render every photo, or only the eight the lock looks at")
    ap.add_argument("--cloud", choices=["replace", "keep"], default="replace",
                    help="write a new ground cloud, or keep the export's cloud (its points and "
                    "count), put on the ground and coloured by the paint")
    ap.add_argument("--cache", metavar="DIR",
                    help="keep each rendered photo in DIR and reuse it for the same view")
    ap.add_argument("--seed", type=int, default=11)
    a = ap.parse_args(argv)
    paint = Paint(a.seed)

    cams = []
    for cam in (1, 2):
        folder = os.path.join(a.export, f"Camera{cam}")
        posc = sorted(glob.glob(os.path.join(folder, "*.PosC")))
        if not posc:
            continue
        factor, rows = read_posc(posc[0])
        p = read_param(os.path.join(folder, f"Camera{cam}Param.txt"))
        calib = dict(fx=float(p["fx"]), fy=float(p["fy"]), cx=float(p["cx"]), cy=float(p["cy"]),
                     k=[float(p[f"k{i}"]) for i in range(1, 5)])
        cams.append((cam, folder, factor, rows, calib, int(p["ImageWidth"]), int(p["ImageHeight"])))
    if not cams:
        sys.exit("no Camera1/Camera2 .PosC in " + a.export)
    factor = cams[0][2]
    centres = np.array([[r[1], r[2], r[3]] for c in cams for r in c[3]]) * factor
    ground_z = centres[:, 2].min() - GROUND_BELOW_M

    frames = [(c, i) for c in cams for i in range(len(c[3]))]
    wanted = set(lock_indices(len(frames))) if a.render == "lock" else set(range(len(frames)))
    for j, (c, i) in enumerate(frames):
        if j not in wanted:
            continue
        cam, folder, f, rows, calib, width, height = c
        name, e, n, h, phi, omega, kappa = rows[i]
        # Everything the photo's pixels depend on, so a cached photo is reused only for the
        # same view of the same scene.
        view = repr((RENDER_VERSION, a.seed, ground_z, f, (e, n, h, phi, omega, kappa),
                     sorted(calib.items()), width, height))
        cached = None
        if a.cache:
            cached = os.path.join(a.cache, hashlib.sha256(view.encode()).hexdigest() + ".jpg")
        if cached and os.path.exists(cached):
            with open(cached, "rb") as kept:
                jpeg = kept.read()
        else:
            img = render(camera_rotation(phi, omega, kappa), np.array([e, n, h]) * f, ground_z,
                         calib, width, height, paint)
            buf = io.BytesIO()
            img.save(buf, "JPEG", quality=95)
            jpeg = buf.getvalue()
            if cached:
                os.makedirs(a.cache, exist_ok=True)
                part = f"{cached}.{os.getpid()}.part"
                with open(part, "wb") as out:
                    out.write(jpeg)
                os.replace(part, cached)
        with open(os.path.join(folder, name + ".jpg"), "wb") as out:
            out.write(jpeg)

    scanner = os.path.join(a.export, "Scanner1")
    if a.cloud == "keep":
        clouds = glob.glob(os.path.join(scanner, "*.las"))
        if len(clouds) != 1:
            sys.exit(f"{scanner}: --cloud keep needs exactly one .las cloud")
        count = paint_cloud(clouds[0], ground_z, factor, paint)
        print(f"ground {ground_z:.3f} m, {count} points kept, {len(wanted)} photos")
        return 0

    # The cloud: the ground within 13 m of any camera centre's footprint box.
    rng = np.random.default_rng(a.seed + 1)
    lo = centres[:, :2].min(0) - 13.0
    hi = centres[:, :2].max(0) + 13.0
    count = int((hi - lo).prod() * a.density)
    xy = rng.uniform(lo, hi, (count, 2))
    near = np.zeros(count, bool)
    # Only the points in a centre's strip of eastings can be within 13 m of it: each centre
    # looks at its strip alone (a little wider than 13 m either way, so that no rounding of the
    # strip's edges leaves a point out) with the same test.
    by_x = np.argsort(xy[:, 0], kind="stable")
    xs = xy[by_x, 0]
    for c in centres[:: max(1, len(centres) // 200)]:
        first, last = np.searchsorted(xs, [c[0] - 13.5, c[0] + 13.5])
        strip = by_x[first:last]
        near[strip] |= np.hypot(xy[strip, 0] - c[0], xy[strip, 1] - c[1]) < 13.0
    xy = xy[near]
    pts = np.column_stack((xy, np.full(len(xy), ground_z)))
    rgb = np.round(paint.rgb(pts[:, 0], pts[:, 1]))
    for old in glob.glob(os.path.join(scanner, "*.las")) + glob.glob(os.path.join(scanner, "*.laz")):
        os.remove(old)
    prj = os.path.basename(sorted(glob.glob(os.path.join(scanner, "*.PosL")))[0])[: -len("_Scanner1.PosL")]
    with open(os.path.join(scanner, prj + ".las"), "wb") as out:
        out.write(gen_export.las_bytes(pts / factor, rgb, None, 2, 0.001))
    print(f"ground {ground_z:.3f} m, {len(pts)} points, {len(wanted)} photos")
    return 0


if __name__ == "__main__":
    sys.exit(main())
