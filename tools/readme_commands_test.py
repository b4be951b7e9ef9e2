#!/usr/bin/python3
"""Runs every command the README prints, as printed, and then those of the surveyor's pages under
docs/ that it links, in a fresh folder laid out as a checkout
after `make demo`: `build/bin` holds the programs, `tools/` the generators and `build/demo` the
sample data the demo writes. The worked example's folders under /data are made under the fresh
folder instead (the export, its raw capture and the mesh export are the demo's samples), and
OUT, the generators' placeholder, is one folder there. Each command must exit 0, and the
GeoTIFFs a `mesh-ortho` command renders from the sample must lie where the sample is meant to
be, on land in UTM zone 11N, as GDAL reads them back and pyproj places them.

The `make` lines are not run here: they install packages and build, which scripts/demo-test
checks with a stand-in cmake. The window (`kestry-gui`) needs a display: the window cases run
it."""

import argparse
import json
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

PROGRAMS = ("kestry", "mesh-ortho", "objmerge", "kestry-gui")
# Where the demo's sample mesh is meant to lie: a box of the Mojave Desert around Barstow,
# California, all of it land and inside UTM zone 11N (longitude -120 to -114, north of the
# equator). Every product a command renders from it must lie inside, as pyproj places it.
SAMPLE_LAND = {"west": -117.5, "east": -116.5, "south": 34.6, "north": 35.2}
ZONE_11N = {"west": -120.0, "east": -114.0, "south": 0.0, "north": 84.0}
# A command shown inline: a generator with its placeholder, or a program asked for its help.
INLINE_COMMAND = re.compile(r"^(tools/\S+\.py OUT|(kestry|mesh-ortho|objmerge)( [a-z]+)? --help)$")


def commands_of(readme):
    """The README's commands in reading order: each line of a fenced block that starts with a
    program or a generator, and each inline command."""
    found = []
    fenced = False
    for line in readme.splitlines():
        if line.startswith("```"):
            fenced = not fenced
            continue
        if fenced:
            first = line.split(" ", 1)[0]
            if first in ("make", "mkdir") or first.startswith(("build/bin/", "tools/")):
                found.append(line.split("  #", 1)[0].strip())
            continue
        for span in re.findall(r"`([^`]+)`", line):
            if INLINE_COMMAND.match(span):
                found.append(span)
    return found


def product_misplaced(prefix):
    """Why the GeoTIFFs mesh-ortho wrote at `prefix` do not lie in the sample's land box, as
    GDAL reads their system and corners back and pyproj places them; None where they do."""
    from pyproj import CRS, Transformer

    for path in (f"{prefix}.tif", f"{prefix}_dsm.tif"):
        done = subprocess.run(["gdalinfo", "-json", path], capture_output=True, text=True)
        if done.returncode != 0:
            return f"gdalinfo cannot read {path}: {done.stderr.strip()[-300:]}"
        info = json.loads(done.stdout)
        wkt = info.get("coordinateSystem", {}).get("wkt", "")
        if not wkt:
            return f"{path} names no coordinate system"
        to_degrees = Transformer.from_crs(CRS.from_wkt(wkt), CRS.from_epsg(4326), always_xy=True)
        for corner, (e, n) in info["cornerCoordinates"].items():
            lon, lat = to_degrees.transform(e, n)
            for name, box in (("UTM zone 11N", ZONE_11N), ("the sample's land box", SAMPLE_LAND)):
                if not (box["west"] <= lon <= box["east"] and box["south"] <= lat <= box["north"]):
                    return (f"{path}: its {corner} corner lies at longitude {lon:.5f}, latitude "
                            f"{lat:.5f}, outside {name} {box}")
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True, type=pathlib.Path)
    parser.add_argument("--bin", required=True, type=pathlib.Path)
    args = parser.parse_args()
    source, bin_dir = args.source.resolve(), args.bin.resolve()
    readme = (source / "README.md").read_text(encoding="utf-8")
    commands = commands_of(readme)
    # The pages the README sends a surveyor to, in the order it links them: their commands run
    # after the README's, on the folders its worked example made.
    for page in dict.fromkeys(re.findall(r"\]\((docs/[a-z-]+\.md)\)", readme)):
        commands += commands_of((source / page).read_text(encoding="utf-8"))
    if not any(c.startswith("build/bin/kestry prep") for c in commands):
        print("FAILED: found no `build/bin/kestry prep` command in the README")
        return 1

    failures = []
    with tempfile.TemporaryDirectory(prefix="kestry-readme-") as temp:
        work = pathlib.Path(temp)
        (work / "build").mkdir()
        (work / "build" / "bin").symlink_to(bin_dir)
        (work / "tools").symlink_to(source / "tools")
        # The samples as `make demo` writes them.
        done = subprocess.run(["bash", str(source / "scripts" / "demo.d" / "10-export"),
                               "build", "build/demo"], cwd=work, capture_output=True, text=True)
        if done.returncode != 0:
            print(f"FAILED: the demo's samples were not written: {done.stderr[-600:]}")
            return 1
        demo = work / "build" / "demo"
        site = work / "data" / "Site12"
        site.mkdir(parents=True)
        shutil.copytree(demo / "export", site / "AUTOSOLVE")
        shutil.copytree(demo / "raw", site / "raw")
        shutil.copytree(demo / "mesh-export" / "Model", site / "Model")
        out = work / "OUT"

        for command in commands:
            first = command.split(" ", 1)[0]
            if first == "make":
                print(f"not run here: {command}")
                continue
            if command.startswith(tuple(f"{p} " for p in PROGRAMS)):
                command = "build/bin/" + command
            if first == "build/bin/kestry-gui":
                print(f"not run here (the window cases run the window): {command}")
                continue
            ran = command.replace("/data/", f"{work}/data/")
            ran = re.sub(r"\bOUT\b", str(out), ran)
            done = subprocess.run(["bash", "-c", ran], cwd=work, capture_output=True, text=True,
                                  stdin=subprocess.DEVNULL)
            print(f"exit {done.returncode}: {command}")
            if done.returncode != 0:
                failures.append(f"{command}\n  exit {done.returncode}: "
                                f"{(done.stderr or done.stdout).strip()[-600:]}")
            elif first == "build/bin/mesh-ortho" and "--output" in ran.split():
                words = ran.split()
                prefix = pathlib.Path(words[words.index("--output") + 1])
                if problem := product_misplaced(work / prefix):
                    failures.append(f"{command}\n  {problem}")
                else:
                    print(f"  on land in UTM zone 11N: {prefix}.tif and {prefix}_dsm.tif")
    for failure in failures:
        print(f"FAILED: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
