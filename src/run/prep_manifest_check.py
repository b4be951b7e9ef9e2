"""Independent check of the manifest a prep run wrote.

Usage: prep_manifest_check.py MANIFEST --class A --epsg 2193 --frames 24,24 [--dry-run]
       [--tripped G3GridGeodesicPpm]

Reads the file with Python's json module and checks what the run decided: every file digest
against sha256sum, the georeference class and EPSG code, the frame counts, the guards sorted by
guard number, no images section, and the verification summary (or its absence on a trip).
Exit status 0 when all hold; each failure is printed.
"""
import argparse
import json
import os
import re
import subprocess
import sys

GUARDS = ["G1NullIsland", "G2CrsIdentification", "G3GridGeodesicPpm", "G4ArcLengthRatio",
          "G5CameraCentreRebuild", "G6PoslEulerConvention", "G7AttitudeLock",
          "G8GeodeticColumnMeaning", "G9BasenameCollision", "G10LasColourDepth", "G11Timing",
          "G12RunIdentity", "G13GeoreferencingAnchor", "G14DatumProvenance"]

TOP = ["tool", "export", "unit", "georeference", "height", "attitude", "calibration", "masks",
       "images", "run_options", "frames", "guards", "carriers", "verification", "warnings"]

failures = []


def expect(cond, text):
    if not cond:
        failures.append(text)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("manifest")
    ap.add_argument("--class", dest="georef_class", required=True)
    ap.add_argument("--epsg", type=int)
    ap.add_argument("--frames", required=True)
    ap.add_argument("--dry-run", action="store_true")
    ap.add_argument("--tripped")
    a = ap.parse_args()

    with open(a.manifest, "rb") as f:
        pairs = json.loads(f.read().decode("utf-8"), object_pairs_hook=lambda p: p)
    doc = dict(pairs)
    expect([k for k, _ in pairs] == TOP, f"top-level keys {[k for k, _ in pairs]}")

    tool = dict(doc["tool"])
    expect(tool["name"] == "kestry", f"tool.name {tool['name']}")
    expect(re.fullmatch(r"[0-9a-f]{12} src:[0-9a-f]{16}", tool["git_commit"]) is not None,
           f"tool.git_commit {tool['git_commit']!r}")
    run = dict(tool["run"])
    expect(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", run["started_at"]) is not None,
           f"started_at {run['started_at']!r}")
    expect(re.fullmatch(r"[0-9a-f]{64}", run["input_digest"]) is not None,
           f"input_digest {run['input_digest']!r}")

    export = dict(doc["export"])
    expect(os.path.isabs(export["absolute_path"]), f"absolute_path {export['absolute_path']}")
    files = export["sha256_of_every_file_read"]
    expect(len(files) > 0, "no file digests")
    paths = [p for p, _ in files]
    out = subprocess.run(["sha256sum", "--"] + paths, capture_output=True, check=True).stdout
    sums = [line.split(b"  ", 1)[0].decode() for line in out.splitlines()]
    for (path, digest), want in zip(files, sums):
        expect(digest == want, f"{path}: {digest} != sha256sum {want}")

    want_frames = [int(x) for x in a.frames.split(",")]
    expect(export["frame_counts"] == want_frames, f"frame_counts {export['frame_counts']}")
    frames = dict(doc["frames"])
    expect(frames["total"] == sum(want_frames), f"frames.total {frames['total']}")

    g = dict(doc["georeference"])
    expect(g["class"] == a.georef_class, f"class {g['class']}")
    if a.epsg is not None:
        crs = dict(g["crs"])
        expect(crs["epsg"] == a.epsg, f"epsg {crs['epsg']}")

    ids = [dict(v)["id"] for v in doc["guards"]]
    expect(all(i in GUARDS for i in ids), f"guard ids {ids}")
    order = [GUARDS.index(i) for i in ids]
    expect(order == sorted(order), f"guards not sorted: {ids}")

    expect(doc["images"] is None, "images is not null")
    expect(doc["masks"] is None, "masks is not null")
    expect(doc["carriers"] == [], "carriers is not empty")
    run_options = dict(doc["run_options"])
    expect(run_options["dry_run"] == a.dry_run, f"run_options.dry_run {run_options['dry_run']}")

    if a.tripped:
        expect(doc["verification"] is None, "verification of a trip is not null")
        status = {dict(v)["id"]: dict(v)["status"] for v in doc["guards"]}
        expect(status.get(a.tripped) == "Trip", f"{a.tripped} is {status.get(a.tripped)}")
        last = doc["warnings"][-1] if doc["warnings"] else ""
        expect(" TRIPPED at " in last and "A TRIP stops the write" in last,
               f"last warning {last!r}")
    else:
        v = dict(doc["verification"])
        expect(v.get("dry_run") is a.dry_run, f"verification.dry_run {v.get('dry_run')}")

    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
