"""Independent checks, with numpy, of the numbers the Metashape, ContextCapture and Pix4D
carriers write. It reads the package and the export itself (CameraNParam.txt, the .PosC), never
the program's own records, and exits 1 after printing every disagreement.

    blocks PACKAGE EXPORT   P0..P4 of every photogroup of blocks.xml against numpy's least
                            squares over 0..95 deg, the residual its comment states, and every
                            photo's rotation and centre against the .PosC row it names
    cam PACKAGE EXPORT      C, p2..p4 of every .cam against numpy's least squares over 0..85 deg,
                            the two residuals its comments state, and every row of its table
    msframe PACKAGE GAMMA   every row of cameras_C<n>_msframe.csv is Rz(-GAMMA degrees) times
                            the rotation of the same row of cameras_C<n>.csv
"""
import glob
import math
import os
import re
import sys
import xml.etree.ElementTree as ET

import numpy as np

failures = []
checks = 0


def expect(ok, text):
    global checks
    checks += 1
    if not ok:
        failures.append(text)


def param(export, camera):
    values = {}
    with open(os.path.join(export, camera, camera + "Param.txt"), encoding="utf-8") as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            values[key] = value
    return {k: float(values[k]) for k in ("fx", "fy", "cx", "cy", "k1", "k2", "k3", "k4")}


def r_kb(p, theta):
    """The Kannala-Brandt radius in focal lengths, summed term by term."""
    return (theta + p["k1"] * theta**3 + p["k2"] * theta**5 + p["k3"] * theta**7
            + p["k4"] * theta**9)


def posc_rows(export):
    rows = {}
    for camera, short in (("Camera1", "C1"), ("Camera2", "C2")):
        for path in glob.glob(os.path.join(export, camera, "*.PosC")):
            with open(path, encoding="utf-8") as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if fields:
                        rows[short + "_" + fields[0]] = fields
    return rows


def opk_matrix(omega, phi, kappa):
    """R_cam_to_ENU with Rx(omega) Ry(phi) Rz(kappa) = R diag(1, -1, -1), degrees in."""
    w, p, k = (math.radians(a) for a in (omega, phi, kappa))
    rx = np.array([[1, 0, 0], [0, math.cos(w), -math.sin(w)], [0, math.sin(w), math.cos(w)]])
    ry = np.array([[math.cos(p), 0, math.sin(p)], [0, 1, 0], [-math.sin(p), 0, math.cos(p)]])
    rz = np.array([[math.cos(k), -math.sin(k), 0], [math.sin(k), math.cos(k), 0], [0, 0, 1]])
    return rx @ ry @ rz @ np.diag([1.0, -1.0, -1.0])


def stated(pattern, text, what):
    m = re.search(pattern, text)
    expect(m is not None, "%s: no stated figure matching %s" % (what, pattern))
    return float(m.group(1)) if m else float("nan")


def close_to_stated(value, text, what):
    # The files state figures with four decimals.
    expect(abs(value - float(text)) <= 0.5e-4 + 1e-9,
           "%s: stated %s, numpy gives %.9f" % (what, text, value))


def check_blocks(package, export):
    path = os.path.join(package, "packages", "contextcapture", "blocks.xml")
    raw = open(path, encoding="utf-8").read()
    root = ET.fromstring(raw.encode("utf-8"))
    theta = np.linspace(0.0, math.radians(95.0), 400)
    for group in root.iter("Photogroup"):
        camera = group.findtext("Name").split()[-1]
        p = param(export, camera)
        written = np.array([float(group.findtext("FisheyeDistortion/P%d" % j)) for j in range(5)])
        vander = np.vander(theta, 5, increasing=True)
        fit, *_ = np.linalg.lstsq(vander, r_kb(p, theta), rcond=None)
        scale = np.max(np.abs(fit))
        for j in range(5):
            expect(abs(written[j] - fit[j]) <= 1e-9 * scale,
                   "%s P%d: written %r, numpy %r" % (camera, j, written[j], fit[j]))
        residual = np.max(np.abs(vander @ fit - r_kb(p, theta))) * p["fx"]
        comment = re.search(r"CoPre %sParam\.txt DistorType=3.*?max residual ([0-9.]+) px" % camera,
                            raw)
        expect(comment is not None, "%s: the lens comment states no residual" % camera)
        if comment:
            close_to_stated(residual, comment.group(1), camera + " max residual")
    posc = posc_rows(export)
    photos = 0
    for photo in root.iter("Photo"):
        photos += 1
        key = os.path.basename(photo.findtext("ImagePath"))[:-len(".jpg")]
        row = posc.get(key)
        expect(row is not None, "photo %s names no .PosC row" % key)
        if row is None:
            continue
        centre = [photo.findtext("Pose/Center/" + a) for a in "xyz"]
        # Columns: Name GPSTime Easting Northing Height ... Phi Omega Kappa.
        expect(centre == row[2:5], "photo %s: centre %s against %s" % (key, centre, row[2:5]))
        big_omega = float(row[12])
        omega = big_omega - 180.0 if big_omega >= 0.0 else big_omega + 180.0
        r = opk_matrix(omega, -float(row[11]), -float(row[13]))
        m = np.array([[float(photo.findtext("Pose/Rotation/M_%d%d" % (i, j))) for j in range(3)]
                      for i in range(3)])
        # The file's Rotation is world-to-camera: the transpose of camera-to-ENU.
        expect(np.max(np.abs(m - r.T)) <= 1e-12, "photo %s: rotation off by %g" %
               (key, np.max(np.abs(m - r.T))))
    expect(photos > 0, "blocks.xml holds no photo")


def check_cam(package, export):
    half_pi = math.pi / 2.0
    theta = np.linspace(0.0, math.radians(85.0), 401)
    x = theta / half_pi
    cams = sorted(glob.glob(os.path.join(package, "packages", "pix4d", "*.cam")))
    expect(len(cams) > 0, "no .cam file")
    for path in cams:
        short = path[-len("C1.cam"):-len(".cam")]
        camera = "Camera" + short[1]
        p = param(export, camera)
        text = open(path, encoding="utf-8").read()
        values = dict(line.split("=", 1) for line in text.splitlines()
                      if line and not line.startswith("#"))
        target = p["fx"] * r_kb(p, theta)
        basis = np.column_stack([x, x**2, x**3, x**4])
        a, *_ = np.linalg.lstsq(basis, target, rcond=None)
        written = float(values["C"]) * np.array(
            [1.0, float(values["p2"]), float(values["p3"]), float(values["p4"])])
        expect(abs(float(values["C"]) - a[0]) <= 1e-9 * abs(a[0]),
               "%s C: written %s, numpy %r" % (short, values["C"], a[0]))
        for j, name in ((1, "p2"), (2, "p3"), (3, "p4")):
            numpy_p = a[j] / a[0]
            expect(abs(float(values[name]) - numpy_p) <= 1e-9 * max(1.0, abs(numpy_p)),
                   "%s %s: written %s, numpy %r" % (short, name, values[name], numpy_p))
        expect(np.max(np.abs(written - a)) <= 1e-9 * np.max(np.abs(a)),
               "%s: the coefficients differ from numpy's" % short)
        expect(values["F"] == values["C"], "%s: F is not C" % short)
        e = basis @ a - target
        close_to_stated(np.max(np.abs(e)),
                        re.search(r"max residual ([0-9.]+) px", text).group(1), short + " max")
        close_to_stated(math.sqrt(np.mean(e * e)),
                        re.search(r"RMS ([0-9.]+) px", text).group(1), short + " RMS")
        table = os.path.join(os.path.dirname(path), "refit_residual_%s.csv" % short)
        lines = open(table, encoding="utf-8").read().splitlines()
        expect(len(lines) == 97, "%s: the table has %d lines" % (short, len(lines)))
        for n, line in enumerate(lines[1:]):
            d, source, fitted, residual = (float(v) for v in line.split(","))
            t = math.radians(n)
            xt = t / half_pi
            want_source = p["fx"] * r_kb(p, t)
            want_fitted = a[0] * xt + a[1] * xt**2 + a[2] * xt**3 + a[3] * xt**4
            expect(d == n, "%s row %d: theta %r" % (short, n, d))
            expect(abs(source - want_source) <= 1e-12 * max(1.0, abs(want_source)),
                   "%s row %d: r_kb4 %r, numpy %r" % (short, n, source, want_source))
            expect(abs(fitted - want_fitted) <= 1e-9 * max(1.0, abs(want_fitted)),
                   "%s row %d: r_refit %r, numpy %r" % (short, n, fitted, want_fitted))
            expect(abs(residual - (want_fitted - want_source)) <= 1e-9 * max(1.0, abs(want_source)),
                   "%s row %d: residual %r" % (short, n, residual))


def read_rows(path):
    rows = {}
    with open(path, encoding="utf-8") as f:
        next(f)
        for line in f:
            fields = line.rstrip("\n").split(",")
            rows[fields[0]] = fields
    return rows


def check_msframe(package, gamma):
    folder = os.path.join(package, "packages", "metashape")
    g = math.radians(-gamma)
    turn = np.array([[math.cos(g), -math.sin(g), 0], [math.sin(g), math.cos(g), 0], [0, 0, 1]])
    twins = sorted(glob.glob(os.path.join(folder, "cameras_C?_msframe.csv")))
    expect(len(twins) > 0, "no msframe twin")
    for twin in twins:
        grid = read_rows(twin.replace("_msframe", ""))
        turned = read_rows(twin)
        expect(list(grid) == list(turned), "%s: the rows differ from the grid twin's" % twin)
        for name, fields in turned.items():
            base = grid[name]
            expect(fields[1:4] == base[1:4] and fields[7:] == base[7:],
                   "%s: only the attitude may differ" % name)
            rm = opk_matrix(*(float(v) for v in fields[4:7]))
            rg = opk_matrix(*(float(v) for v in base[4:7]))
            off = np.max(np.abs(rm - turn @ rg))
            expect(off <= 1e-12, "%s: the msframe rotation is %g from Rz(-gamma) R" % (name, off))


def main():
    command = sys.argv[1]
    if command == "blocks":
        check_blocks(sys.argv[2], sys.argv[3])
    elif command == "cam":
        check_cam(sys.argv[2], sys.argv[3])
    elif command == "msframe":
        check_msframe(sys.argv[2], float(sys.argv[3]))
    for failure in failures:
        print(failure)
    print("%d checks, %d failed" % (checks, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
