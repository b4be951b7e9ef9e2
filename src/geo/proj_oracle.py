#!/usr/bin/python3
"""Runs PROJ's own tools on what the geo oracle tests hand it.

proj_oracle.py project IN OUT
    IN holds, per grid, a line "grid<TAB>position<TAB>code,code,...<TAB>+proj=... string"
    followed by one line per point "pt<TAB>lon<TAB>lat<TAB>easting<TAB>northing" (the
    easting and northing are the tested code's forward result, which PROJ inverts). For
    every grid with a code that Debian's PROJ knows, OUT gets "grid<TAB>position" and one
    line per point: PROJ's forward easting and northing, its inverse longitude and latitude of
    the given easting and northing (both the operation cct runs, through pyproj), the
    parallel scale and convergence
    of proj -V, the same two from proj_factors (pyproj), and proj_factors' meridional
    scale. Grids with no known code get
    "skip<TAB>position".

proj_oracle.py codes IN OUT
    IN holds one line per registry code: "code<TAB>unit<TAB>geographic code<TAB>method<TAB>
    lat_0<TAB>lon_0<TAB>lat_1<TAB>lat_2<TAB>k_0<TAB>x_0<TAB>y_0<TAB>1/f", unit being metre,
    US survey foot or foot. Names are not compared: the registry keeps its own zone names. OUT gets "unknown<TAB>code" for a code Debian's PROJ does not know, else
    "known<TAB>code" followed by one "<TAB>problem" per difference from PROJ's definition.

proj_oracle.py foot_origin IN OUT
    IN holds one line per US-survey-foot registry code: "code<TAB>false easting<TAB>false
    northing", both in US survey feet, or "-" for a code without its own foot values. OUT
    gets "unknown<TAB>code" for a code Debian's PROJ does not know, else "known<TAB>code"
    followed by one "<TAB>problem" per value that differs from EPSG's foot definition.

proj_oracle.py wkt IN OUT
    IN holds lines "code<TAB>wkt". For each, OUT gets "code<TAB>" followed by
    projinfo's and gdalsrsinfo's PROJ strings of the WKT and projinfo's PROJ string of
    EPSG:code, tab-separated; a tool that fails writes "ERROR: <its message>".

proj_oracle.py twin IN OUT
    IN holds lines "code<TAB>unit<TAB>easting shift<TAB>angle shift<TAB>datum", unit being
    metre, US survey foot or foot: EPSG:code with its false easting moved by the shift in
    metres, its longitude of origin by the angle shift in degrees, and its geographic system
    replaced by EPSG:datum unless that is "-". OUT gets per line that system as one-line WKT 2,
    the code EPSG holds for it in the unit (or "-") and the largest difference of their false
    origins in millimetres (or "-"), tab-separated. The code is the one named as the system is
    in that unit whose datum, method and axes are the same, whose angles lie within 1e-9
    degree, false origins within 5 mm and other parameters within PROJ's 1e-10 of their size.

proj_oracle.py producer IN OUT
    IN holds lines "code<TAB>unit<TAB>decimals<TAB>naming": EPSG:code restated as another
    program restates it, its axes and false origin in the unit (metre, US survey foot or foot)
    with the false origin rounded to that many decimals, and named "twin" as EPSG names the
    system in that unit, or "own" as the code is named. OUT gets per line that system as
    one-line WKT 1 and the code EPSG holds for it in the unit (or "-"), tab-separated, found as
    for twin.

proj_oracle.py greenwich IN OUT
    IN holds lines "code<TAB>geographic code<TAB>lon<TAB>lat": a place in degrees east of
    Greenwich on the geographic system, which has the code's datum on the Greenwich meridian.
    OUT gets per line the place's easting and northing on the code and the longitude and
    latitude PROJ reads back from them, both through PROJ's operations between the two systems,
    then "inside" or "outside" the code's area of use, tab-separated.

proj_oracle.py forms IN OUT
    IN holds lines "code<TAB>form" (WKT1_GDAL, WKT1_ESRI, WKT2_2019). OUT gets, per line, the
    code's system as pyproj writes it in that form, on one line.
"""

import concurrent.futures
import math
import re
import subprocess
import sys

import pyproj
from pyproj.enums import TransformDirection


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


def project_grid(grid):
    position, codes, definition, points = grid
    if not known_code(codes):
        return [f"skip\t{position}"]
    # The forward and inverse of the grid's own operation, as cct would run them, through the
    # PROJ library in this process: a cct each way would start PROJ twice for every grid,
    # which took most of this script's time.
    operation = pyproj.Transformer.from_pipeline(" ".join(
        ["+proj=pipeline", "+step", "+proj=unitconvert", "+xy_in=deg", "+xy_out=rad", "+step"] +
        definition.split()))
    forward = list(zip(*operation.transform([p[0] for p in points], [p[1] for p in points])))
    inverse = list(zip(*operation.transform([p[2] for p in points], [p[3] for p in points],
                                            direction=TransformDirection.INVERSE)))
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


METHODS = {
    "TM": "Transverse Mercator",
    "L1": "Lambert Conic Conformal (1SP)",
    "L2": "Lambert Conic Conformal (2SP)",
}
PARAMETERS = {
    "Latitude of natural origin": 0, "Latitude of false origin": 0,
    "Longitude of natural origin": 1, "Longitude of false origin": 1,
    "Latitude of 1st standard parallel": 2, "Latitude of 2nd standard parallel": 3,
    "Scale factor at natural origin": 4,
    "False easting": 5, "Easting at false origin": 5,
    "False northing": 6, "Northing at false origin": 6,
}
FOOT = {"metre": 1.0, "US survey foot": 1200 / 3937, "foot": 0.3048}


def check_code(fields):
    code, unit, geographic, method = fields[:4]
    row = [float(x) for x in fields[4:11]]
    inverse_flattening = float(fields[11])
    try:
        crs = pyproj.CRS.from_epsg(int(code))
    except pyproj.exceptions.CRSError:
        return f"unknown\t{code}"
    problems = []
    if crs.axis_info[0].unit_name != unit:
        problems.append(f"unit {crs.axis_info[0].unit_name!r}")
    if str(crs.geodetic_crs.to_epsg()) != geographic:
        problems.append(f"geographic CRS {crs.geodetic_crs.to_epsg()}")
    op = crs.coordinate_operation
    expected_method = METHODS.get(method, method)
    if op.method_name != expected_method:
        problems.append(f"method {op.method_name!r}")
    elif method in METHODS:
        if crs.datum.name != "World Geodetic System 1984 ensemble" and \
                abs(crs.ellipsoid.inverse_flattening - inverse_flattening) > 1e-9:
            problems.append(f"inverse flattening {crs.ellipsoid.inverse_flattening!r}")
        for p in op.params:
            k = PARAMETERS.get(p.name)
            if k is None:
                problems.append(f"parameter {p.name!r}")
                continue
            if k in (5, 6):
                value = p.value * FOOT[p.unit_name] if p.unit_name in FOOT else float("nan")
                limit = 1e-3  # EPSG rounds its foot definitions by up to 0.8 mm
            else:
                value, limit = p.value, 1e-9
            if not abs(value - row[k]) <= limit:
                problems.append(f"{p.name} {value!r} against {row[k]!r}")
    return "\t".join([f"known\t{code}"] + problems)


def codes(path_in, path_out):
    with open(path_in, encoding="utf-8") as f:
        lines = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    with open(path_out, "w", encoding="utf-8") as f:
        for fields in lines:
            f.write(check_code(fields) + "\n")


def check_foot_origin(fields):
    code, ours = int(fields[0]), fields[1:3]
    try:
        crs = pyproj.CRS.from_epsg(code)
    except pyproj.exceptions.CRSError:
        return f"unknown\t{code}"
    problems = []
    names = (("False easting", "Easting at false origin"), ("False northing", "Northing at false origin"))
    for text, accepted in zip(ours, names):
        theirs = [p for p in crs.to_json_dict()["conversion"]["parameters"] if p["name"] in accepted]
        if len(theirs) != 1 or theirs[0].get("unit", {}).get("name") != "US survey foot":
            problems.append(f"{accepted[0]}: EPSG gives no US-foot value")
        elif text == "-" or float(text) != float(theirs[0]["value"]):
            problems.append(f"{accepted[0]}: ours {text}, EPSG {theirs[0]['value']!r}")
    return "\t".join([f"known\t{code}"] + problems)


def foot_origin(path_in, path_out):
    with open(path_in, encoding="utf-8") as f:
        lines = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    with open(path_out, "w", encoding="utf-8") as f:
        for fields in lines:
            f.write(check_foot_origin(fields) + "\n")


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


UNIT_METRES = {"metre": 1.0, "US survey foot": 1200 / 3937, "foot": 0.3048}
UNIT_NAME_ENDINGS = {"metre": ["", " (m)"], "US survey foot": [" (ftUS)"], "foot": [" (ft)"]}
FALSE_ORIGINS = {"8806", "8807", "8826", "8827", "8816", "8817"}
EASTINGS = {"8806", "8826", "8816"}
LONGITUDES = {"8802", "8822", "8812"}


def projected_names():
    from pyproj.database import query_crs_info
    from pyproj.enums import PJType
    infos = query_crs_info(auth_name="EPSG", pj_types=PJType.PROJECTED_CRS)
    return {info.name: info.code for info in infos}


def varied_system(code, easting_shift_m, angle_shift_deg, datum):
    crs = pyproj.CRS.from_epsg(code)
    if easting_shift_m == 0 and angle_shift_deg == 0 and datum == "-":
        return crs
    j = crs.to_json_dict()
    j.pop("id", None)
    for p in j["conversion"]["parameters"]:
        code_text = str(p["id"]["code"])
        unit = p.get("unit", "metre")
        factor = unit["conversion_factor"] if isinstance(unit, dict) else 1.0
        if code_text in EASTINGS:
            p["value"] += easting_shift_m / factor
        if code_text in LONGITUDES:
            p["value"] += angle_shift_deg
    if datum != "-":
        j["base_crs"] = pyproj.CRS.from_epsg(int(datum)).to_json_dict()
    return pyproj.CRS.from_json_dict(j)


def si_parameters(crs):
    return {p.code: (p.value * p.unit_conversion_factor, p.unit_category)
            for p in crs.coordinate_operation.params}


def false_origin_gap(mine, theirs, unit):
    """The largest false-origin difference in metres when `theirs` is `mine` in `unit` but for
    EPSG's rounding, else None."""
    if abs(theirs.axis_info[0].unit_conversion_factor - UNIT_METRES[unit]) > 1e-15:
        return None
    if mine.datum != theirs.datum or mine.ellipsoid != theirs.ellipsoid:
        return None
    if mine.prime_meridian != theirs.prime_meridian:
        return None
    if mine.coordinate_operation.method_code != theirs.coordinate_operation.method_code:
        return None
    a, b = si_parameters(mine), si_parameters(theirs)
    if a.keys() != b.keys():
        return None
    gap = 0.0
    for key, (value, category) in a.items():
        other = b[key][0]
        if category == "angular":
            if abs(value - other) * 180 / math.pi > 1e-9:
                return None
        elif key in FALSE_ORIGINS:
            if abs(value - other) > 0.005:
                return None
            gap = max(gap, abs(value - other))
        elif abs(value - other) > 1e-10 * abs(value):
            return None
    return gap


def base_name(name):
    for ending in (" (ftUS)", " (ft)", " (m)"):
        if name.endswith(ending):
            return name[: -len(ending)]
    return name


def twin(path_in, path_out):
    names = projected_names()
    out = []
    with open(path_in, encoding="utf-8") as f:
        for line in f:
            code, unit, shift, angle, datum = line.rstrip("\n").split("\t")
            mine = varied_system(int(code), float(shift), float(angle), datum)
            found, gap = "-", "-"
            for ending in UNIT_NAME_ENDINGS[unit]:
                other = names.get(base_name(mine.name) + ending)
                if other is None:
                    continue
                metres = false_origin_gap(mine, pyproj.CRS.from_epsg(int(other)), unit)
                if metres is not None:
                    found, gap = other, repr(metres * 1000)
                    break
            out.append("\t".join([mine.to_wkt("WKT2_2019", pretty=False), found, gap]))
    with open(path_out, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


UNIT_JSON = {
    "metre": "metre",
    "US survey foot": {"type": "LinearUnit", "name": "US survey foot",
                       "conversion_factor": 1200 / 3937},
    "foot": {"type": "LinearUnit", "name": "foot", "conversion_factor": 0.3048},
}


def restated_system(code, unit, decimals, naming):
    crs = pyproj.CRS.from_epsg(code)
    j = crs.to_json_dict()
    j.pop("id", None)
    for p in j["conversion"]["parameters"]:
        if str(p["id"]["code"]) not in FALSE_ORIGINS:
            continue
        own = p.get("unit", "metre")
        factor = own["conversion_factor"] if isinstance(own, dict) else 1.0
        p["value"] = round(p["value"] * factor / UNIT_METRES[unit], decimals)
        p["unit"] = UNIT_JSON[unit]
    for axis in j["coordinate_system"]["axis"]:
        axis["unit"] = UNIT_JSON[unit]
    if naming == "twin":
        j["name"] = base_name(crs.name) + UNIT_NAME_ENDINGS[unit][0]
    return pyproj.CRS.from_json_dict(j)


def producer(path_in, path_out):
    names = projected_names()
    out = []
    with open(path_in, encoding="utf-8") as f:
        for line in f:
            code, unit, decimals, naming = line.rstrip("\n").split("\t")
            mine = restated_system(int(code), unit, int(decimals), naming)
            found = "-"
            for ending in UNIT_NAME_ENDINGS[unit]:
                other = names.get(base_name(mine.name) + ending)
                if other is not None and false_origin_gap(
                        mine, pyproj.CRS.from_epsg(int(other)), unit) is not None:
                    found = other
                    break
            out.append("\t".join([mine.to_wkt("WKT1_GDAL", pretty=False), found]))
    with open(path_out, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


def greenwich(path_in, path_out):
    out = []
    with open(path_in, encoding="utf-8") as f:
        for line in f:
            code, geographic, lon, lat = line.rstrip("\n").split("\t")
            crs = pyproj.CRS.from_epsg(int(code))
            there = pyproj.CRS.from_epsg(int(geographic))
            forward = pyproj.Transformer.from_crs(there, crs, always_xy=True)
            back = pyproj.Transformer.from_crs(crs, there, always_xy=True)
            e, n = forward.transform(float(lon), float(lat))
            lon_back, lat_back = back.transform(e, n)
            area = crs.area_of_use
            inside = (area.west <= lon_back <= area.east and area.south <= lat_back <= area.north)
            out.append("\t".join([repr(e), repr(n), repr(lon_back), repr(lat_back),
                                  "inside" if inside else "outside"]))
    with open(path_out, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


def forms(path_in, path_out):
    """A code's system written out in one of pyproj's WKT forms, on one line."""
    from pyproj import CRS
    out = []
    with open(path_in, encoding="utf-8") as f:
        for line in f.read().splitlines():
            code, form = line.split("\t")
            out.append(CRS.from_epsg(int(code)).to_wkt(form))
    with open(path_out, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


def main():
    mode, path_in, path_out = sys.argv[1:4]
    modes = {"project": project, "codes": codes, "foot_origin": foot_origin, "wkt": wkt,
             "twin": twin, "producer": producer, "greenwich": greenwich, "forms": forms}
    modes[mode](path_in, path_out)


if __name__ == "__main__":
    main()
