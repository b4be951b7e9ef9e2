#!/usr/bin/python3
"""Write a small, deterministic, realistic scanner export (AUTOSOLVE layout).

The geometry is built forward from one truth: a walking body trajectory with varying
roll, pitch and turning heading, two fisheye cameras on fixed levers, both cameras
triggered at 1 Hz. Every file of the export is written from that truth, so a reader
that gets any convention wrong sees it in its residuals. Geodetic and grid coordinates
come from pyproj (PROJ), which serves as the independent oracle.

Run with Debian's /usr/bin/python3 (numpy, Pillow, pyproj). See tools/README.md.
"""

import argparse
import io
import json
import math
import os
import sqlite3
import struct
import sys
import time
import zlib

import numpy as np
import pyproj
from PIL import Image

DEG = math.pi / 180.0
US_FT_PER_M = 3937.0 / 1200.0

# name -> (settings). Grids are given by a metre EPSG code; the unit of the written
# columns is separate, so a US-foot project is the metre grid converted by 3937/1200.
TM = dict(epsg=26929, lat0=32.61, lon0=-85.48, h0=190.0, unit="m")  # NAD83 / Alabama East
LCC_FT = dict(epsg=26943, lat0=37.38, lon0=-121.89, h0=40.0, unit="us-ft", las_epsg=2227)
LOCAL = dict(local=True, lat0=47.37, lon0=8.54, h0=470.0, unit="m")
SCENARIOS = {
    "tm-metre": TM,
    "lcc-usft": LCC_FT,  # NAD83 / California zone 3 written in US survey feet
    "utm": dict(epsg=26910, lat0=45.52, lon0=-122.68, h0=60.0, unit="m"),  # NAD83 / UTM 10N
    "local": LOCAL,
    # guard cases
    "null-island": dict(LOCAL, pseudo_geodetic=True),
    # Local metres written into the geodetic columns at the equator's scale: only G1 trips.
    "null-island-scaled": dict(LOCAL, pseudo_geodetic="scaled"),
    "feet-as-metres": dict(LCC_FT, header_unit="m"),
    "scaled": dict(TM, en_scale=1.0005),
    "shifted-centres": dict(TM, shift_m=3.4439),
    "lever-wobble": dict(TM, lever_wobble_m=0.01),
    "noisy-centres": dict(TM, centre_noise_m=0.0026),
    "imu-columns": dict(TM, imu_columns=True),
    "late-trajectory": dict(TM, posl_start_s=0.25, posl_end_s=-1.5),
    "colour-16bit": dict(TM, las_colour="16bit"),
    "no-cloud": dict(TM, las_colour="none"),
}


def rx(a):
    c, s = math.cos(a), math.sin(a)
    return np.array([[1, 0, 0], [0, c, -s], [0, s, c]], dtype=float)


def ry(a):
    c, s = math.cos(a), math.sin(a)
    return np.array([[c, 0, s], [0, 1, 0], [-s, 0, c]], dtype=float)


def rz(a):
    c, s = math.cos(a), math.sin(a)
    return np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]], dtype=float)


def body_to_enu(roll, pitch, heading, convention):
    """The .PosL body-to-ENU rotation of either Euler convention (angles in degrees)."""
    r, p, h = roll * DEG, pitch * DEG, heading * DEG
    if convention == 0:
        return rz(-h) @ rx(p) @ ry(r)
    return rz(h) @ ry(p) @ rx(r)


def opk_texts(r_cam_to_enu):
    """The .PosC Phi, Omega, Kappa whose reading rebuilds the given camera-to-ENU rotation.

    A reader forms M = Rx(w) Ry(p) Rz(k) from w = Omega -/+ 180, p = -Phi, k = -Kappa and
    takes R = M diag(1, -1, -1); this inverts that chain.
    """
    m = r_cam_to_enu @ np.diag([1.0, -1.0, -1.0])
    p = math.asin(max(-1.0, min(1.0, m[0, 2])))
    k = math.atan2(-m[0, 1], m[0, 0])
    w = math.atan2(-m[1, 2], m[2, 2])
    w_deg = w / DEG
    omega = w_deg + 180.0 if w_deg <= 0.0 else w_deg - 180.0
    return -p / DEG, omega, -k / DEG


def quaternion_from_matrix(m):
    """Unit quaternion (w, x, y, z) of a rotation matrix, w >= 0."""
    t = m[0, 0] + m[1, 1] + m[2, 2]
    if t > 0:
        s = math.sqrt(t + 1.0) * 2
        q = (0.25 * s, (m[2, 1] - m[1, 2]) / s, (m[0, 2] - m[2, 0]) / s, (m[1, 0] - m[0, 1]) / s)
    elif m[0, 0] > m[1, 1] and m[0, 0] > m[2, 2]:
        s = math.sqrt(1.0 + m[0, 0] - m[1, 1] - m[2, 2]) * 2
        q = ((m[2, 1] - m[1, 2]) / s, 0.25 * s, (m[0, 1] + m[1, 0]) / s, (m[0, 2] + m[2, 0]) / s)
    elif m[1, 1] > m[2, 2]:
        s = math.sqrt(1.0 + m[1, 1] - m[0, 0] - m[2, 2]) * 2
        q = ((m[0, 2] - m[2, 0]) / s, (m[0, 1] + m[1, 0]) / s, 0.25 * s, (m[1, 2] + m[2, 1]) / s)
    else:
        s = math.sqrt(1.0 + m[2, 2] - m[0, 0] - m[1, 1]) * 2
        q = ((m[1, 0] - m[0, 1]) / s, (m[0, 2] + m[2, 0]) / s, (m[1, 2] + m[2, 1]) / s, 0.25 * s)
    if q[0] < 0:
        q = tuple(-v for v in q)
    return q


# Camera-to-body rotations (body: x right, y forward, z up; camera: the OpenCV axes x right,
# y down in the image, z along the optical axis, as the .PosC rotation is defined). Camera1
# looks left and Camera2 right, both tilted 20 degrees down.
def camera_to_body(camera):
    flip = np.diag([1.0, -1.0, -1.0])  # from x right, y up, looking along -z
    if camera == 1:
        base = np.column_stack(([0, 1, 0], [0, 0, 1], [1, 0, 0])).astype(float)
        return ry(-20 * DEG) @ base @ flip
    base = np.column_stack(([0, -1, 0], [0, 0, 1], [-1, 0, 0])).astype(float)
    return ry(20 * DEG) @ base @ flip


# Body-frame levers from the IMU to each camera centre: 70.3 mm long, 85 mm apart.
LEVER_BODY = {1: np.array([-0.0425, 0.0, -0.056]), 2: np.array([0.0425, 0.0, -0.056])}


class Trajectory:
    """Analytic walking trajectory in a grid-aligned local frame (metres)."""

    def __init__(self, t0, duration, attitude_scale):
        self.t0 = t0
        self.duration = duration
        self.v = 1.2
        self.h0 = 300.0
        self.omega = 9.0  # deg/s, so the heading passes north early on
        self.a = attitude_scale

    def state(self, t):
        u = t - self.t0
        w = self.omega * DEG
        h0 = self.h0 * DEG
        h = h0 + w * u
        x = (self.v / w) * (math.cos(h0) - math.cos(h))
        y = (self.v / w) * (math.sin(h) - math.sin(h0))
        z = 0.01 * math.sin(2 * math.pi * 1.0 * u) + 0.3 * u / self.duration
        roll = self.a * (6.0 * math.sin(2 * math.pi * u / 7.3) + 2.0 * math.sin(2 * math.pi * u / 2.1))
        pitch = self.a * (5.0 * math.sin(2 * math.pi * u / 5.1 + 1.0) - 1.5)
        heading = (self.h0 + self.omega * u) % 360.0
        return np.array([x, y, z]), roll, pitch, heading


class Frame:
    """Where the grid (or local) columns and the geodetic columns come from."""

    def __init__(self, cfg):
        self.cfg = cfg
        lat0, lon0, h0 = cfg["lat0"], cfg["lon0"], cfg["h0"]
        if cfg.get("local"):
            topo = (f"+proj=topocentric +ellps=GRS80 +lat_0={lat0!r} +lon_0={lon0!r} +h_0={h0!r}")
            self.to_geo = pyproj.Transformer.from_pipeline(
                f"+proj=pipeline +step +inv {topo} +step +inv +proj=cart +ellps=GRS80")
            self.origin = np.array([1000.0, 5000.0, 0.0])
        else:
            crs = pyproj.CRS.from_epsg(cfg["epsg"])
            unit = crs.axis_info[0].unit_name
            if unit != "metre":
                sys.exit(f"EPSG:{cfg['epsg']} is in {unit}; give its metre grid and --unit us-ft")
            # From the grid's own geographic system, so no datum shift creeps in.
            self.grid = pyproj.Transformer.from_crs(crs.geodetic_crs, crs, always_xy=True)
            e0, n0 = self.grid.transform(lon0, lat0)
            self.origin = np.array([e0, n0, 0.0])
        self.geoid_n = -32.5  # H_Ell - Height

    def columns(self, p):
        """Local offsets -> (E, N, Height, lat, lon, H_Ell), E/N/H in metres."""
        cfg = self.cfg
        if cfg.get("local"):
            lon, lat, h_ell = self.to_geo.transform(p[0], p[1], p[2])
            e, n = self.origin[0] + p[0], self.origin[1] + p[1]
            height = 50.0 + p[2]
        else:
            e, n = self.origin[0] + p[0], self.origin[1] + p[1]
            lon, lat = self.grid.transform(e, n, direction="INVERSE")
            h_ell = cfg["h0"] + p[2]
            height = h_ell - self.geoid_n
        if cfg.get("pseudo_geodetic") == "scaled":
            # The metres of a degree of latitude and of longitude at the equator.
            lat, lon = p[1] / 110574.27, p[0] / 111319.49
        elif cfg.get("pseudo_geodetic"):
            # Local metres written into the geodetic columns: within an arc-minute of (0, 0).
            lat, lon = p[1] * 1e-7, p[0] * 1e-7
        s = cfg.get("en_scale", 1.0)
        if s != 1.0:
            e = self.origin[0] + (e - self.origin[0]) * s
            n = self.origin[1] + (n - self.origin[1]) * s
        return e, n, height, lat, lon, h_ell


def fmt(v, n):
    return f"{v:.{n}f}"


def len_text(v_m, unit):
    return fmt(v_m * US_FT_PER_M if unit == "us-ft" else v_m, 4)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if isinstance(data, str):
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(data)
    else:
        with open(path, "wb") as f:
            f.write(data)


def kb4_project(ray_cam, calib):
    """Pixel of a camera-frame ray (OpenCV axes) under the Kannala-Brandt model."""
    x, y, z = ray_cam[..., 0], ray_cam[..., 1], ray_cam[..., 2]
    theta = np.arctan2(np.hypot(x, y), z)
    k1, k2, k3, k4 = calib["k"]
    t2 = theta * theta
    td = theta * (1 + t2 * (k1 + t2 * (k2 + t2 * (k3 + t2 * k4))))
    phi = np.arctan2(y, x)
    return calib["cx"] + calib["fx"] * td * np.cos(phi), calib["cy"] + calib["fy"] * td * np.sin(phi)


_PIXEL_RAYS = {}


def pixel_rays(calib, size):
    """Each pixel's ray in the camera frame and its angle off the axis: the same for every photo
    of a camera, so worked out once per camera and size."""
    key = (calib["fx"], calib["fy"], calib["cx"], calib["cy"], tuple(calib["k"]), size)
    if key not in _PIXEL_RAYS:
        fx, cx, cy = calib["fx"], calib["cx"], calib["cy"]
        k1, k2, k3, k4 = calib["k"]
        v, u = np.mgrid[0:size, 0:size].astype(float)
        mx, my = (u + 0.5 - cx) / fx, (v + 0.5 - cy) / calib["fy"]
        td = np.hypot(mx, my)
        theta = td.copy()
        for _ in range(8):  # invert the KB4 polynomial
            t2 = theta * theta
            f = theta * (1 + t2 * (k1 + t2 * (k2 + t2 * (k3 + t2 * k4)))) - td
            df = 1 + t2 * (3 * k1 + t2 * (5 * k2 + t2 * (7 * k3 + t2 * 9 * k4)))
            theta = theta - f / df
        phi = np.arctan2(my, mx)
        ray = np.stack((np.sin(theta) * np.cos(phi), np.sin(theta) * np.sin(phi), np.cos(theta)),
                       -1)
        _PIXEL_RAYS[key] = (ray, theta)
    return _PIXEL_RAYS[key]


def render_photo(r_cam_to_enu, calib, size, seed):
    """A fisheye view of a simple world: sky above the horizon, banded ground below."""
    ray, theta = pixel_rays(calib, size)
    enu = ray @ r_cam_to_enu.T
    elev = np.arcsin(np.clip(enu[..., 2], -1, 1))
    az = np.arctan2(enu[..., 0], enu[..., 1])
    rng = np.random.default_rng(seed)
    img = np.empty((size, size, 3))
    sky = elev > 0
    img[..., 0] = np.where(sky, 120 + 80 * elev, 110 + 40 * np.sin(6 * az))
    img[..., 1] = np.where(sky, 160 + 60 * elev, 90 + 30 * np.cos(4 * az))
    img[..., 2] = np.where(sky, 230, 60 + 20 * np.sin(10 * elev))
    img[theta > 100 * DEG] = 0  # outside the fisheye circle
    img += rng.normal(0, 4, img.shape)
    return Image.fromarray(np.clip(img, 0, 255).astype(np.uint8), "RGB")


def las_bytes(points_xyz, rgb, wkt, point_format, scale, compressed=False):
    """A LAS file (1.2 for formats 0-3, 1.4 for 6-10) with an optional OGC WKT VLR.

    `compressed` marks it the way LAZ files are marked (format byte bit 7 and a "laszip
    encoded" record) over deflated point bytes: a stand-in that a LAS reader must refuse.
    """
    n = len(points_xyz)
    v14 = point_format >= 6
    header_size = 375 if v14 else 227
    rec_len = {0: 20, 1: 28, 2: 26, 3: 34, 6: 30, 7: 36, 8: 38}[point_format]
    vlrs = b""
    if wkt is not None:
        data = wkt.encode() + b"\0"
        vlrs += struct.pack("<H16sHH32s", 0, b"LASF_Projection", 2112, len(data), b"OGC WKT") + data
    if compressed:
        data = bytes(34)
        vlrs += struct.pack("<H16sHH32s", 0, b"laszip encoded", 22204, len(data), b"laszip") + data
    offset = header_size + len(vlrs)
    mins, maxs = points_xyz.min(0), points_xyz.max(0)
    off = np.floor(mins)
    ints = np.round((points_xyz - off) / scale).astype(np.int32)
    global_encoding = (1 | 16) if v14 else 1  # adjusted GPS time; WKT on 1.4
    h = bytearray(header_size)
    struct.pack_into("<4sHH", h, 0, b"LASF", 0, global_encoding)
    struct.pack_into("<BB32s32sHHHIIBHI", h, 24, 1, 4 if v14 else 2, b"synthetic", b"kestry gen_export",
                     100, 2025, header_size, offset, (1 if wkt else 0) + (1 if compressed else 0),
                     point_format | (0x80 if compressed else 0), rec_len,
                     0 if (v14 or n > 0xFFFFFFFF) else n)
    struct.pack_into("<5I", h, 111, *( [0] * 5 if v14 else [n, 0, 0, 0, 0]))
    struct.pack_into("<3d3d", h, 131, scale, scale, scale, off[0], off[1], off[2])
    struct.pack_into("<6d", h, 179, maxs[0], mins[0], maxs[1], mins[1], maxs[2], mins[2])
    if v14:
        struct.pack_into("<QQIQ", h, 227, 0, 0, 0, n)
        struct.pack_into("<15Q", h, 255, n, *([0] * 14))
    recs = np.zeros((n, rec_len), np.uint8)
    body = np.zeros(n, dtype=[("x", "<i4"), ("y", "<i4"), ("z", "<i4"), ("i", "<u2")])
    body["x"], body["y"], body["z"] = ints[:, 0], ints[:, 1], ints[:, 2]
    body["i"] = 100
    recs[:, 0:14] = body.view(np.uint8).reshape(n, 14)
    if point_format >= 6:
        recs[:, 14] = 0x11  # return 1 of 1
    else:
        recs[:, 14] = 0x09
    rgb_at = {2: 20, 3: 28, 7: 30, 8: 30}.get(point_format)
    if rgb_at is not None:
        recs[:, rgb_at:rgb_at + 6] = rgb.astype("<u2").view(np.uint8).reshape(n, 6)
    points = recs.tobytes()
    if compressed:
        points = zlib.compress(points, 9)
    return bytes(h) + vlrs + points


def nmea(payload):
    c = 0
    for b in payload.encode():
        c ^= b
    return f"${payload}*{c:02X}"


def nmea_angle(v, deg_digits):
    a = abs(v)
    d = int(a)
    m = (a - d) * 60
    return f"{d:0{deg_digits}d}{m:08.5f}"


def generate(out, cfg):
    frames_per_camera = cfg["frames"]
    cameras = cfg["cameras"]
    unit = cfg["unit"]
    header_unit = cfg.get("header_unit", unit)
    prj = cfg["prj"]
    conv = cfg["convention"]
    size = cfg["photo_size"]
    rng = np.random.default_rng(cfg["seed"])

    # GPSTime is seconds since 1970-01-01 UTC, the scale the readers take it on: the photos
    # start at 12:00 on 2025-03-15, the date their names and their own EXIF carry.
    t_first = 1_742_040_000.0 + 0.3 + rng.integers(0, 1000)
    if cfg.get("first_photo") is not None:
        t_first = cfg["first_photo"]
    t_last = t_first + frames_per_camera - 1
    # The trajectory normally spans the photos with 2 s to spare at each end.
    posl_t0 = t_first + cfg.get("posl_start_s", -2.0)
    posl_t1 = t_last + cfg.get("posl_end_s", 2.0)
    traj = Trajectory(t_first - 2.0, frames_per_camera + 4.0, cfg.get("attitude_scale", 1.0))
    geo = Frame(cfg)
    noise = np.random.default_rng(cfg["seed"] + 1)

    def centre(cam, t):
        p, roll, pitch, heading = traj.state(t)
        P = body_to_enu(roll, pitch, heading, conv)
        lever = LEVER_BODY[cam].copy()
        if cfg.get("lever_wobble_m"):
            lever = lever + np.array([0, 0, cfg["lever_wobble_m"] * math.sin(2 * math.pi * (t - t_first) / 9.0)])
        c = p + P @ lever + np.array([cfg.get("shift_m", 0.0) / math.sqrt(2)] * 2 + [0.0])
        if cfg.get("centre_noise_m"):
            c = c + noise.normal(0.0, cfg["centre_noise_m"], 3)
        return p, c, P, roll, pitch, heading

    posc_header = ("Name GPSTime " + " ".join(f"{n}({header_unit})" for n in ("Easting", "Northing", "Height"))
                   + f" Latitude Longitude H_Ell({header_unit}) Roll Pitch Heading Phi Omega Kappa")
    files = []
    for cam in cameras:
        cam_dir = os.path.join(out, f"Camera{cam}")
        b = camera_to_body(cam)
        fx = size / math.pi * 1.02
        calib = dict(fx=fx, fy=fx * cfg.get("fy_scale", 1.0), cx=size / 2 + 1.37,
                     cy=size / 2 - 0.82, k=(0.0231, -0.0047, 0.00093, -0.00011))
        t_ci = -(b.T @ LEVER_BODY[cam])
        rows, ms_rows, orbit, kml, names = [], [], [], [], []
        for k in range(frames_per_camera):
            t = t_first + k + (0.000018 if cam == 2 else 0.0)
            p, c, P, roll, pitch, heading = centre(cam, t)
            r = P @ b
            e, n, hgt, lat, lon, h_ell = geo.columns(c)
            if cfg.get("imu_columns"):
                pb = traj.state(t_first + k)[0]
                _, _, _, lat, lon, h_ell = geo.columns(pb)
            phi, omega, kappa = opk_texts(r)
            hh = (t % 86400.0)
            day = time.strftime("%Y%m%d", time.gmtime(int(t)))
            name = (f"{day}_{int(hh // 3600):02d}{int(hh % 3600 // 60):02d}"
                    f"{int(hh % 60):02d}.{round((hh % 1) * 1e6) % 1000000:06d}"
                    + cfg.get("name_suffix", ""))
            names.append(name)
            f = [name, fmt(t, 6), len_text(e, unit), len_text(n, unit), len_text(hgt, unit),
                 fmt(lat, 10), fmt(lon, 10), len_text(h_ell, unit), fmt(roll, 6), fmt(pitch, 6),
                 fmt(heading, 6), fmt(phi, 6), fmt(omega, 6), fmt(kappa, 6)]
            rows.append(" ".join(f))
            om = float(f[12])
            ms_omega = om - 180.0 if om >= 0 else om + 180.0
            ms_rows.append("\t".join([name + ".jpg", f[2], f[3], f[4], fmt(ms_omega, 6),
                                      fmt(-float(f[11]), 6), fmt(-float(f[13]), 6)]))
            orbit.append(",".join([name + ".jpg", f[1], f[2], f[3], f[4], f[10], f[9], f[8]]))
            kml.append(f"{f[6]},{f[5]},{f[7]}")
            if cfg["photos"]:
                img = render_photo(r, calib, size, cfg["seed"] * 1000 + cam * 100 + k)
                buf = io.BytesIO()
                # The camera's own EXIF, as the scanner writes it: make, model, firmware, time.
                exif = Image.Exif()
                exif[0x010F] = "CHCNAV"
                exif[0x0110] = "ZO7"
                exif[0x0131] = "ZO7 1.4.4"
                exif[0x0132] = f"{day[0:4]}:{day[4:6]}:{day[6:8]} {name[9:11]}:{name[11:13]}:{name[13:15]}"
                img.save(buf, "JPEG", quality=85, progressive=(cam == 2), exif=exif.tobytes())
                write(os.path.join(cam_dir, name + ".jpg"), buf.getvalue())
        write(os.path.join(cam_dir, f"{prj}_Camera{cam}.PosC"), posc_header + "\n" + "\n".join(rows) + "\n")
        q = quaternion_from_matrix(b)
        param = [f"DistorType=3", f"fx={calib['fx']!r}", f"fy={calib['fy']!r}", f"cx={calib['cx']!r}",
                 f"cy={calib['cy']!r}"]
        param += [f"k{i + 1}={v!r}" for i, v in enumerate(calib["k"])]
        param += [f"cam_imu_rotation{a}={v!r}" for a, v in zip("WXYZ", q)]
        param += [f"cam_imu_trans{a}={v:.6f}" for a, v in zip("XYZ", t_ci)]
        param += ["focalLength=1.8", "sensorWidth=6.4", "sensorHeight=6.4", f"CameraName=Camera{cam}",
                  f"ImageWidth={size}", f"ImageHeight={size}"]
        write(os.path.join(cam_dir, f"Camera{cam}Param.txt"), "\r\n".join(param) + "\r\n")
        if cfg["metashape"]:
            write(os.path.join(cam_dir, "Metashape.txt"),
                  "imageName X Y Z Omega Phi Kappa\n" + "\n".join(ms_rows) + "\n")
        write(os.path.join(cam_dir, f"{prj}_Camera{cam}_OrbitPos.txt"),
              "Filename\tTimestamp\tX\tY\tZ\tPan\tTilt\tRoll\n" + "\n".join(orbit) + "\n")
        write(os.path.join(cam_dir, "ImgNameMap.csv"),
              "".join(f"{nm},{i % 2}\n" for i, nm in enumerate(names)))
        write(os.path.join(cam_dir, "INSPose.dd"),
              "".join(" ".join([names[i]] + [fmt(float(x), 6) for x in rows[i].split()[1:11]]) + "\n"
                      for i in range(len(rows))))
        placemarks = "".join(f"<Placemark><name>{nm}</name><Point><coordinates>{c}</coordinates>"
                             f"</Point></Placemark>\n" for nm, c in zip(names, kml))
        write(os.path.join(cam_dir, f"{prj}_Camera{cam}.kml"),
              '<?xml version="1.0" encoding="UTF-8"?>\n<kml xmlns="http://www.opengis.net/kml/2.2">'
              f"<Document>\n{placemarks}</Document></kml>\n")
        db = os.path.join(cam_dir, "ImageInfo.db")
        if os.path.exists(db):
            os.remove(db)
        con = sqlite3.connect(db)
        con.execute("CREATE TABLE images (name TEXT, gps_time REAL)")
        con.executemany("INSERT INTO images VALUES (?, ?)", [(nm, float(r.split()[1])) for nm, r in zip(names, rows)])
        con.commit()
        con.close()

    # Scanner1: trajectory and cloud.
    hz = cfg["posl_hz"]
    n_posl = int(round((posl_t1 - posl_t0) * hz)) + 1
    posl = [f"GPSTime Easting({header_unit}) Northing({header_unit}) Height({header_unit}) "
            f"Latitude Longitude H_Ell({header_unit}) Roll Pitch Heading"]
    # One batched projection for the whole trajectory: long ones have a million rows.
    times = [posl_t0 + i / hz for i in range(n_posl)]
    states = [traj.state(t) for t in times]
    offsets = np.array([st[0] for st in states]).T
    cols = [np.asarray(c, dtype=float).tolist() for c in geo.columns(offsets)]
    track = list(zip(cols[0], cols[1], cols[2]))
    for i, (t, st) in enumerate(zip(times, states)):
        e, n, hgt, lat, lon, h_ell = (c[i] for c in cols)
        posl.append(" ".join([fmt(t, 6), len_text(e, unit), len_text(n, unit), len_text(hgt, unit),
                              fmt(lat, 10), fmt(lon, 10), len_text(h_ell, unit), fmt(st[1], 6),
                              fmt(st[2], 6), fmt(st[3], 6)]))
    s1 = os.path.join(out, "Scanner1")
    write(os.path.join(s1, f"{prj}_Scanner1.PosL"), "\n".join(posl) + "\n")

    colour = cfg["las_colour"]
    if colour != "none":
        track = np.array(track)
        m = cfg["cloud_points"]
        idx = rng.integers(0, len(track), m)
        ang = rng.uniform(0, 2 * math.pi, m)
        rad = rng.uniform(0.5, 8.0, m)
        pts = np.column_stack((track[idx, 0] + rad * np.cos(ang), track[idx, 1] + rad * np.sin(ang),
                               track[idx, 2] - 1.6 + 0.02 * rng.normal(size=m)))
        if unit == "us-ft":
            pts = pts * US_FT_PER_M
        top = 255 if colour == "8bit" else 65535
        rgb = np.column_stack(((np.sin(pts[:, 0]) * 0.5 + 0.5) * top, (np.cos(pts[:, 1]) * 0.5 + 0.5) * top,
                               np.full(m, top * 0.4)))
        rgb[0] = top  # the maximum is reached exactly
        wkt = cfg.get("las_wkt")
        if wkt is None:
            if cfg.get("local"):
                wkt = ('LOCAL_CS["CoPre local frame",LOCAL_DATUM["Arbitrary",0],UNIT["metre",1],'
                       'AXIS["X",EAST],AXIS["Y",NORTH]]')
            else:
                wkt = pyproj.CRS.from_epsg(cfg.get("las_epsg", cfg["epsg"])).to_wkt(pyproj.enums.WktVersion.WKT1_GDAL)
        if wkt == "":
            wkt = None
        fmt_code = cfg["las_format"] if colour != "nocolour" else 1
        laz = cfg.get("las_compressed", False)
        write(os.path.join(s1, f"{prj}.laz" if laz else f"{prj}.las"),
              las_bytes(pts, np.round(rgb), wkt, fmt_code, 0.001, compressed=laz))

    if cfg["raw"]:
        raw = cfg["raw"]
        # A scan at another time starts its capture when its log starts, two seconds before
        # the first photo.
        start = ("2025-03-15 10:30:15" if cfg.get("first_photo") is None else
                 time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(int(t_first - 2.0))))
        first_fix = int(round(t_first - 0.3))
        hours = cfg.get("raw_hours") or 0.0
        hz = cfg.get("raw_hz") or 1.0
        # A receiver left running before the walk: it starts its capture when its log starts.
        if hours > 0.0:
            start = time.strftime("%Y-%m-%d %H:%M:%S",
                                  time.gmtime(int(first_fix - 2 - hours * 3600.0)))
        info = {"info": {"DevType": "ZO7", "DevSN": "SN-0042A", "Firmware": "1.4.4",
                         "prjName": prj, "StartTime": start}, "version": 2}
        write(os.path.join(raw, "INFO", "info.json"), json.dumps(info, indent=2) + "\n")
        lines = []
        # The receiver's geoid separation: the site's, unless told (a receiver with no geoid
        # model loaded writes 0); its altitude is the ellipsoidal height less it.
        separation = cfg.get("gga_separation")
        if separation is None:
            separation = geo.geoid_n

        def fix_line(t, p, sats):
            tod = t % 86400.0
            hundredths = int(round(tod * 100.0))
            seconds, frac = divmod(hundredths, 100)
            _, _, hgt, lat, lon, h_ell = geo.columns(p)
            if cfg.get("gga_separation") is not None:
                hgt = h_ell - separation
            hhmmss = (f"{seconds // 3600:02d}{seconds % 3600 // 60:02d}{seconds % 60:02d}"
                      f".{frac:02d}")
            return nmea(f"GNGGA,{hhmmss},{nmea_angle(lat, 2)},{'N' if lat >= 0 else 'S'},"
                        f"{nmea_angle(lon, 3)},{'E' if lon >= 0 else 'W'},4,{sats},0.7,"
                        f"{hgt:.3f},M,{separation:.3f},M,1.0,0000")

        # The hours before the walk: the receiver stands where the walk starts.
        ticks = int(round(hours * 3600.0 * hz))
        if ticks > 0:
            standing, _, _, _ = traj.state(float(first_fix - 2))
            body = fix_line(0.0, standing, 18).split(",", 2)[2].rsplit("*", 1)[0]
            for n in range(ticks, 0, -1):
                t = first_fix - 2 - n / hz
                hundredths = int(round((t % 86400.0) * 100.0))
                seconds, frac = divmod(hundredths, 100)
                hhmmss = (f"{seconds // 3600:02d}{seconds % 3600 // 60:02d}"
                          f"{seconds % 60:02d}.{frac:02d}")
                lines.append(nmea(f"GNGGA,{hhmmss},{body}"))
        steps = int(round(hz))
        for k in range(-2, frames_per_camera + 2):
            for j in range(steps if k < frames_per_camera + 1 else 1):
                t = first_fix + k + j / hz
                p, _, _, _ = traj.state(float(t))
                lines.append(fix_line(t, p, 18 + k % 3))
        write(os.path.join(raw, "GPS", "Rtk", "rtk.gga"), "\r\n".join(lines) + "\r\n")


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out", help="folder to write the export into (created)")
    ap.add_argument("--scenario", default="tm-metre", choices=sorted(SCENARIOS))
    ap.add_argument("--frames", type=int, default=24, help="photos per camera (1 Hz)")
    ap.add_argument("--cameras", default="12", choices=["1", "2", "12"])
    ap.add_argument("--convention", type=int, default=1, choices=[0, 1],
                    help=".PosL Euler convention the attitude is written in")
    ap.add_argument("--photo-size", type=int, default=128, help="photo width and height, pixels")
    ap.add_argument("--no-photos", action="store_true")
    ap.add_argument("--no-metashape", action="store_true")
    ap.add_argument("--posl-hz", type=float, default=50.0)
    ap.add_argument("--las-colour", choices=["8bit", "16bit", "nocolour", "none"])
    ap.add_argument("--las-format", type=int, default=7, choices=[2, 3, 7, 8])
    ap.add_argument("--las-compressed", action="store_true",
                    help="write the cloud as a LAZ-marked .laz that a LAS reader must refuse")
    ap.add_argument("--las-wkt", help="WKT text for the cloud's LASF_Projection record ('' for none)")
    ap.add_argument("--cloud-points", type=int, default=4000)
    ap.add_argument("--raw", help="also write a raw capture folder (INFO/info.json, GPS/Rtk/rtk.gga) here")
    ap.add_argument("--raw-hours", type=float, default=0.0,
                    help="with --raw, the hours the receiver logged before the walk")
    ap.add_argument("--raw-hz", type=float, default=1.0,
                    help="with --raw, the receiver's fixes per second")
    ap.add_argument("--prj", default="SITE_0315", help="project name prefix of the file names")
    ap.add_argument("--name-suffix", default="",
                    help="text appended to every photo name (no white space: the .PosC splits at it)")
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--first-photo", type=float,
                    help="GPSTime of the first photo, seconds since 1970 (default: a little after "
                         "12:00 UTC on 2025-03-15)")
    ap.add_argument("--epsg", type=int, help="a metre grid to use instead of the scenario's")
    ap.add_argument("--site", type=float, nargs=3, metavar=("LAT", "LON", "H_ELL"),
                    help="where the walk starts (degrees, metres)")
    ap.add_argument("--unit", choices=["m", "us-ft"], help="linear unit of the written columns")
    ap.add_argument("--las-epsg", type=int, help="EPSG code whose WKT the cloud carries")
    ap.add_argument("--gga-separation", type=float,
                    help="the geoid separation the raw capture's rtk.gga gives on every fix "
                         "(default: the site's)")
    ap.add_argument("--fy-scale", type=float, default=1.0,
                    help="fy as a multiple of fx (every calibration of the real device measures 1)")
    a = ap.parse_args(argv)
    cfg = dict(SCENARIOS[a.scenario])
    if a.epsg is not None:
        cfg.pop("local", None)
        cfg.pop("las_epsg", None)
        cfg["epsg"] = a.epsg
    if a.site is not None:
        cfg["lat0"], cfg["lon0"], cfg["h0"] = a.site
    if a.unit is not None:
        cfg["unit"] = a.unit
    if a.las_epsg is not None:
        cfg["las_epsg"] = a.las_epsg
    cfg.update(frames=a.frames, cameras=[int(c) for c in a.cameras], convention=a.convention,
               photo_size=a.photo_size, photos=not a.no_photos, metashape=not a.no_metashape,
               posl_hz=a.posl_hz, las_format=a.las_format, cloud_points=a.cloud_points,
               raw=a.raw, prj=a.prj, seed=a.seed, name_suffix=a.name_suffix,
               first_photo=a.first_photo, raw_hours=a.raw_hours, raw_hz=a.raw_hz)
    cfg["las_colour"] = a.las_colour or cfg.get("las_colour", "8bit")
    if a.las_wkt is not None:
        cfg["las_wkt"] = a.las_wkt
    cfg["las_compressed"] = a.las_compressed
    cfg["fy_scale"] = a.fy_scale
    cfg["gga_separation"] = a.gga_separation
    generate(os.path.join(a.out), cfg)
    return 0


if __name__ == "__main__":
    sys.exit(main())
