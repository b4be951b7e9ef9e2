#!/usr/bin/python3
"""Synthetic mesh jobs for mesh georeferencing, with known truth.

gen_mesh_job.py jobs OUT
    Writes under OUT:
    - crd/*.crd: .crd files of known zones (UTM in metres, a State Plane zone in US survey
      feet, one in international feet, a grid no table holds) and crd/expected.txt with one
      line per file: name<TAB>zone<TAB>unit of the false origin<TAB>code for that unit (0: none).
    - utm/ and spcs/: a CoPre job each: job/job.cpr (the delivery unit and, relative to it, the
      raw capture's project raw/job.prj), job/export (metadata.xml
      without a CRS, job.crd, job.PosI) and raw/GPS/Rover/job_T.gps. The local frame of the
      .PosI is placed on the grid by a known rotation and translation; the receiver's log holds
      GGA sentences at the fix rate inside binary records, the positions taken from the true
      grid track through pyproj with metre-level noise, plus sentences the reader must skip.
      spcs/ is a State Plane job in US survey feet whose walk crosses midnight.
      truth.txt holds key<TAB>value lines: theta_deg, tx_m, ty_m, pairs, fixes, bad_checksums,
      zone, epsg_metre (a metre code of the grid for PROJ), noise_m.

gen_mesh_job.py oracle CODE E N
    PROJ's view of a grid position given in CODE's own unit: prints, one per line, the
    latitude and longitude of cs2cs -I, the convergence and parallel scale of proj -V, and
    proj_factors' meridian convergence, meridional and parallel scale (pyproj).

The output is the same bytes on every run.
"""

import math
import os
import re
import struct
import subprocess
import sys
import warnings

import numpy as np
import pyproj

DEG = math.pi / 180.0
POSI_EQUATORIAL_M = 6378137.0
POSI_MERIDIAN_M = 6335439.3272928195


# ---- .crd ----------------------------------------------------------------------------------
# The container: "JBUH", four bytes nobody reads, then one value. Values carry a marker byte;
# numbers are big-endian; keys and strings are "i", a length byte and UTF-8 bytes.

def crd_key(text):
    data = text.encode("utf-8")
    assert len(data) < 256
    return b"i" + bytes([len(data)]) + data


def crd_value(value):
    if isinstance(value, dict):
        return b"{" + b"".join(crd_key(k) + crd_value(v) for k, v in value.items()) + b"}"
    if isinstance(value, list):
        return b"[" + b"".join(crd_value(v) for v in value) + b"]"
    if isinstance(value, str):
        return b"S" + crd_key(value)
    if isinstance(value, bool):
        raise TypeError("no booleans in a .crd")
    if isinstance(value, int):
        return b"l" + struct.pack(">i", value)
    if isinstance(value, float):
        return b"D" + struct.pack(">d", value)
    raise TypeError(type(value))


def crd_bytes(name, lat0, lon0, scale, east0, north0, std1=0.0, std2=0.0, geoid=None,
              ellipsoid=("GRS80", 6378137.0, 298.257222101), zone=0, method=1):
    tree = {
        "Coordinate System": {
            "crsName": name,
            "usSPCZone": zone,
            "Projection": {
                "projMethod": method,
                "lat0": lat0 * DEG, "lon0": lon0 * DEG, "scale": float(scale),
                "east0": float(east0), "north0": float(north0),
                "stdLat1": std1 * DEG, "stdLat2": std2 * DEG,
                "units": 0,
            },
        },
        "Datum": {"DstEllipsoid": {"ellipsoidName": ellipsoid[0], "semiMajor": ellipsoid[1],
                                   "invFlattening": ellipsoid[2]}},
    }
    if geoid is not None:
        tree["Geoid"] = {"geoidFile": geoid}
    return b"JBUH" + b"\x01\x00\x00\x00" + crd_value({"root": {"CRSTree": tree, "version": 3}})


def crd_of_code(code, name, unit_m, **extra):
    """The .crd an operator configures for an EPSG grid, false origin in unit_m metres."""
    params = {}
    for p in pyproj.CRS.from_epsg(code).coordinate_operation.params:
        # Lengths in metres; angles stay in the degrees EPSG states them in.
        # EPSG states some foot grids' false origins rounded to 0.001 ft, which is 1e-4 m off
        # the metre definition; the millimetre restores it.
        params[p.name] = round(p.value * p.unit_conversion_factor, 3) \
            if p.unit_category == "linear" else p.value
    def get(*names):
        for n in names:
            if n in params:
                return params[n]
        return 0.0
    lat0 = get("Latitude of natural origin", "Latitude of false origin")
    lon0 = get("Longitude of natural origin", "Longitude of false origin")
    scale = get("Scale factor at natural origin")
    fe_m = get("False easting", "Easting at false origin")
    fn_m = get("False northing", "Northing at false origin")
    std1 = get("Latitude of 1st standard parallel")
    std2 = get("Latitude of 2nd standard parallel")
    return crd_bytes(name, lat0, lon0, scale if scale else 1.0, fe_m / unit_m, fn_m / unit_m,
                     std1, std2, **extra)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


US_FT = 1200.0 / 3937.0
INTL_FT = 0.3048


def write_crd_cases(out):
    rows = []
    cases = [
        ("utm_metre.crd", 32610, "UTM zone 10N", 1.0, "metre", 26910),
        ("spcs_usft.crd", 2227, "California zone 3", US_FT, "US survey foot", 2227),
        ("arizona_ft.crd", 2223, "Arizona Central", INTL_FT, "international foot", 2223),
    ]
    for name, code, zone, unit_m, unit_name, expect_code in cases:
        write(os.path.join(out, "crd", name), crd_of_code(code, zone, unit_m))
        rows.append(f"{name}\t{zone}\t{unit_name}\t{expect_code}")
    write(os.path.join(out, "crd", "local.crd"),
          crd_bytes("Site grid", 12.0, 34.0, 1.0, 1000.0, 2000.0))
    rows.append("local.crd\t\t\t0")
    write(os.path.join(out, "crd", "expected.txt"), "\n".join(rows) + "\n")


# ---- NMEA ----------------------------------------------------------------------------------

def nmea(talker_body):
    check = 0
    for c in talker_body.encode("ascii"):
        check ^= c
    return f"${talker_body}*{check:02X}\r\n"


def ddmm(value, positive, negative):
    hemisphere = positive if value >= 0 else negative
    a = abs(value)
    d = int(a)
    minutes = (a - d) * 60.0
    return f"{d * 100 + minutes:.7f}", hemisphere


def gga_body(tod, lat, lon, quality, satellites):
    h = int(tod // 3600)
    m = int((tod - h * 3600) // 60)
    s = tod - h * 3600 - m * 60
    la, ns = ddmm(lat, "N", "S")
    lo, ew = ddmm(lon, "E", "W")
    return (f"GPGGA,{h:02d}{m:02d}{s:05.2f},{la},{ns},{lo},{ew},{quality},{satellites:02d},"
            f"0.9,12.345,M,-31.456,M,,")


# ---- jobs ----------------------------------------------------------------------------------

def write_job(out, *, seed, code, epsg_metre, zone, crd_unit_m, cpr_unit, origin_lat,
              origin_lon, theta_deg, t0, seconds, posi_hz, fix_hz, noise_m, geoid=None):
    rng = np.random.default_rng(seed)
    grid = pyproj.CRS.from_epsg(epsg_metre)
    to_grid = pyproj.Transformer.from_crs(grid.geodetic_crs, grid, always_xy=True)
    to_geo = pyproj.Transformer.from_crs(grid, grid.geodetic_crs, always_xy=True)
    tx, ty = to_grid.transform(origin_lon, origin_lat)
    k = pyproj.Proj(grid).get_factors(origin_lon, origin_lat).meridional_scale
    theta = theta_deg * DEG

    # A walk of loops and a straight leg in the local frame (ground metres).
    n = int(seconds * posi_hz) + 1
    ts = t0 + np.arange(n) / posi_hz
    u = np.arange(n) / (n - 1)
    xs = 60.0 * np.sin(2 * math.pi * 1.5 * u) + 90.0 * u
    ys = 40.0 * (1 - np.cos(2 * math.pi * u)) - 25.0 * u * u
    es = tx + k * (math.cos(theta) * xs - math.sin(theta) * ys)
    ns = ty + k * (math.sin(theta) * xs + math.cos(theta) * ys)

    job = os.path.join(out, "job")
    export = os.path.join(job, "export")
    write(os.path.join(job, "job.cpr"),
          f'<?xml version="1.0" encoding="utf-8"?>\n<CoPreWorkspace name="job" '
          f'unit="{cpr_unit}">\n  <Job path="export"/>\n'
          f'  <RawWorkspace>\n    <Project path="../raw/job.prj"/>\n  </RawWorkspace>\n'
          f'</CoPreWorkspace>\n')
    write(os.path.join(export, "Model", "metadata.xml"),
          '<?xml version="1.0" encoding="utf-8"?>\n<ModelMetadata version="1">\n'
          "\t<SRS></SRS>\n\t<SRSOrigin>0,0,0</SRSOrigin>\n</ModelMetadata>\n")
    write(os.path.join(export, "job.crd"), crd_of_code(code, zone, crd_unit_m, geoid=geoid))

    lines = ["GPSTime(s) Latitude(deg) Longitude(deg) H(m) Roll Pitch Heading VE VN VU "
             "SdE SdN SdU SdRoll SdPitch SdHeading Status Sats Age LocalX LocalY"]
    for t, x, y in zip(ts, xs, ys):
        lat = y / (POSI_MERIDIAN_M * DEG)
        lon = x / (POSI_EQUATORIAL_M * DEG)
        lines.append(f"{t:.2f} {lat!r} {lon!r} 12.5 0.1 -0.2 {rng.uniform(0, 360):.3f} "
                     "0 0 0 0.01 0.01 0.02 0.1 0.1 0.2 1 0 0 "
                     f"{x!r} {y!r}")
    write(os.path.join(export, "job.PosI"), "\n".join(lines) + "\n")

    # The receiver's log: one fix every 1/fix_hz s on epoch instants, noise on the grid.
    step = int(round(posi_hz / fix_hz))
    log = bytearray()
    fixes = pairs = bad_checksums = 0
    for i in range(0, n, step):
        log += bytes(b for b in rng.integers(0, 256, int(rng.integers(4, 40)), dtype=np.uint8)
                     if b != ord("$"))
        tod = float(ts[i]) % 86400.0
        e = es[i] + rng.normal(0.0, noise_m)
        nn = ns[i] + rng.normal(0.0, noise_m)
        lon, lat = to_geo.transform(e, nn)
        quality = 2 if i % 7 == 0 else 1
        sats = int(rng.integers(6, 15))
        body = gga_body(tod, lat, lon, quality, sats)
        kind = i // step % 23
        if kind == 5:
            # A damaged sentence: a latitude minute changed after the checksum was made.
            sentence = nmea(body)
            at = sentence.index(",", 8) + 3
            sentence = sentence[:at] + ("7" if sentence[at] != "7" else "3") + sentence[at + 1:]
            log += sentence.encode("ascii")
            bad_checksums += 1
            continue
        if kind == 9:
            log += nmea(body.replace(f",{quality},", ",0,", 1)).encode("ascii")  # no fix
            continue
        if kind == 13:
            log += nmea(body.replace("GPGGA", "GNGGA")).encode("ascii")  # another talker
            continue
        if kind == 17:
            fields = body.split(",")
            fields[2] = "nan"
            log += nmea(",".join(fields)).encode("ascii")  # latitude not a number
            continue
        log += nmea(body).encode("ascii")
        fixes += 1
        pairs += 1
        if kind == 19:
            # An extra fix between epochs: read, but paired with nothing.
            log += nmea(gga_body((tod + 0.05) % 86400.0, lat, lon, 1, sats)).encode("ascii")
            fixes += 1
    write(os.path.join(out, "raw", "GPS", "Rover", "job_T.gps"), bytes(log))
    write(os.path.join(out, "raw", "GPS", "Rover", "notes.txt"), "not a log\n")

    truth = {
        "theta_deg": repr(theta_deg), "tx_m": repr(tx), "ty_m": repr(ty), "pairs": pairs,
        "fixes": fixes, "bad_checksums": bad_checksums, "zone": zone,
        "epsg_metre": epsg_metre, "code": code, "noise_m": repr(noise_m),
    }
    write(os.path.join(out, "truth.txt"), "".join(f"{k}\t{v}\n" for k, v in truth.items()))


def jobs(out):
    write_crd_cases(out)
    write_job(os.path.join(out, "utm"), seed=7, code=32610, epsg_metre=32610,
              zone="UTM zone 10N", crd_unit_m=1.0, cpr_unit="Meters", origin_lat=37.80123,
              origin_lon=-122.41234, theta_deg=-117.25, t0=3 * 86400 + 45000.0, seconds=240,
              posi_hz=10, fix_hz=2, noise_m=0.8)
    write_job(os.path.join(out, "spcs"), seed=11, code=2227, epsg_metre=26943,
              zone="California zone 3", crd_unit_m=US_FT, cpr_unit="Feet(US Survey)",
              origin_lat=37.33, origin_lon=-121.89, theta_deg=48.5, t0=86400 - 150.0,
              seconds=300, posi_hz=10, fix_hz=5, noise_m=1.0, geoid="g2018u0.bin")


# ---- oracle --------------------------------------------------------------------------------

def run(args, stdin):
    done = subprocess.run(args, input=stdin, capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise RuntimeError(f"{args[0]} failed: {done.stderr.strip()}")
    return done.stdout


def oracle(code, e, n):
    crs = pyproj.CRS.from_epsg(int(code))
    geodetic = crs.geodetic_crs.to_epsg()
    lat, lon = run(["cs2cs", "-I", "-f", "%.12f", f"EPSG:{geodetic}", f"EPSG:{code}"],
                   f"{e} {n}\n").split()[:2]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        proj_string = [t for t in crs.to_proj4().split() if t not in ("+type=crs", "+no_defs")]
    verbose = run(["proj", "-V"] + proj_string, f"{lon} {lat}\n")
    convergence = re.search(r"Convergence : .*\[\s*(\S+)\s*\]", verbose).group(1)
    parallel = re.search(r"Parallel scale \(k\)\s*:\s*(\S+)", verbose).group(1)
    factors = pyproj.Proj(crs).get_factors(float(lon), float(lat))
    for value in (lat, lon, convergence, parallel, repr(factors.meridian_convergence),
                  repr(factors.meridional_scale), repr(factors.parallel_scale)):
        print(value)


def main(argv):
    if len(argv) == 3 and argv[1] == "jobs":
        jobs(argv[2])
    elif len(argv) == 5 and argv[1] == "oracle":
        oracle(argv[2], argv[3], argv[4])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
