#!/usr/bin/python3
"""Runs PROJ's own tools on what the geo oracle tests hand it.

proj_oracle.py project IN OUT
    IN holds, per grid, a line "grid<TAB>position<TAB>code,code,...<TAB>+proj=... string"
    followed by one line per point "pt<TAB>lon<TAB>lat<TAB>easting<TAB>northing" (the
    easting and northing are the tested code's forward result, which PROJ inverts). For
    every grid with a code that Debian's PROJ knows, OUT gets "grid<TAB>position" and one
    line per point: PROJ's forward easting and northing (cct), its inverse longitude and
    latitude of the given easting and northing (cct -I), the parallel scale and convergence
    of proj -V, the same two from proj_factors (pyproj), and proj_factors' meridional
    scale. Grids with no known code get
    "skip<TAB>position".

proj_oracle.py wkt IN OUT
    IN holds lines "code<TAB>wkt". For each, OUT gets "code<TAB>" followed by
    projinfo's and gdalsrsinfo's PROJ strings of the WKT and projinfo's PROJ string of
    EPSG:code, tab-separated; a tool that fails writes "ERROR: <its message>".
"""

import concurrent.futures
import re
import subprocess
import sys

import pyproj


def run(args, stdin=""):
    done = subprocess.run(args, input=stdin, capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise RuntimeError(f"{args[0]} failed: {done.stderr.strip()}")
    return done.stdout


def known_code(codes):
    for code in codes:
        try:
            pyproj.CRS.from_epsg(code)
            return True
        except pyproj.exceptions.CRSError:
            continue
    return False


def numbers(line):
    return [float(x) for x in line.split()]


def project_grid(grid):
    position, codes, definition, points = grid
    if not known_code(codes):
        return [f"skip\t{position}"]
    pipeline = ["+proj=pipeline", "+step", "+proj=unitconvert", "+xy_in=deg", "+xy_out=rad",
                "+step"] + definition.split()
    forward_in = "".join(f"{lon} {lat} 0 0\n" for lon, lat, _, _ in points)
    forward = [numbers(l) for l in run(["cct", "-d", "10"] + pipeline, forward_in).splitlines()
               if l.strip() and not l.startswith("#")]
    inverse_in = "".join(f"{e} {n} 0 0\n" for _, _, e, n in points)
    inverse = [numbers(l) for l in run(["cct", "-I", "-d", "13"] + pipeline, inverse_in).splitlines()
               if l.strip() and not l.startswith("#")]
    verbose = run(["proj", "-V"] + definition.split(),
                  "".join(f"{lon} {lat}\n" for lon, lat, _, _ in points))
    scales = [float(m) for m in re.findall(r"Parallel scale \(k\) :\s*(\S+)", verbose)]
    convergences = [float(m) for m in re.findall(r"Convergence : .*\[\s*(\S+)\s*\]", verbose)]
    if not (len(forward) == len(inverse) == len(scales) == len(convergences) == len(points)):
        raise RuntimeError(f"grid {position}: PROJ answered for fewer points than asked")
    proj = pyproj.Proj(definition)
    out = [f"grid\t{position}"]
    for i, (lon, lat, _, _) in enumerate(points):
        factors = proj.get_factors(lon, lat)
        out.append("\t".join(repr(v) for v in (
            forward[i][0], forward[i][1], inverse[i][0], inverse[i][1], scales[i],
            convergences[i], factors.parallel_scale, factors.meridian_convergence,
            factors.meridional_scale)))
    return out


def project(path_in, path_out):
    grids = []
    with open(path_in, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if fields[0] == "grid":
                grids.append((fields[1], [int(c) for c in fields[2].split(",")], fields[3], []))
            elif fields[0] == "pt":
                grids[-1][3].append(tuple(float(x) for x in fields[1:5]))
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(project_grid, grids))
    with open(path_out, "w", encoding="utf-8") as f:
        for lines in results:
            f.write("\n".join(lines) + "\n")


def tool_proj_string(args):
    try:
        return " ".join(run(args).split())
    except RuntimeError as error:
        return "ERROR: " + " ".join(str(error).split())


def wkt(path_in, path_out):
    out = []
    with open(path_in, encoding="utf-8") as f:
        for line in f:
            code, text = line.rstrip("\n").split("\t", 1)
            out.append("\t".join([
                code,
                tool_proj_string(["projinfo", "-q", "-o", "PROJ", text]),
                tool_proj_string(["gdalsrsinfo", "-o", "proj4", text]),
                tool_proj_string(["projinfo", "-q", "-o", "PROJ", f"EPSG:{code}"]),
            ]))
    with open(path_out, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


def main():
    mode, path_in, path_out = sys.argv[1:4]
    {"project": project, "wkt": wkt}[mode](path_in, path_out)


if __name__ == "__main__":
    main()
