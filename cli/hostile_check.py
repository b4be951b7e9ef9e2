#!/usr/bin/python3
"""Reads a prep package back with Python's own parsers and checks that hostile frame names
came through every file that names frames, escaped for that file's format and nothing else.

    hostile_check.py PACKAGE NAMES

NAMES holds one name a line (UTF-8), each the name of a Camera1 frame as written in the export
with "_c1" after it, and of a Camera2 frame with "_c2". A file that names any frame of a camera
(a Camera1 name is 20250315_HHMMSS.300000, a Camera2 name ends .300018, as tools/gen_export.py
writes them)
must name every hostile frame of that camera, each whole inside one value as the format's own
parser gives it back: XML and KML through ElementTree (texts and attribute values), CSV through
the csv module, JSON through the json module, a Python script's string literals through the
ast module (parsed, never run), other text split at white space. A value that
is escaped twice, or cut at a quote, comma or bracket, does not hold the name and fails. Every
XML file must be well-formed and every JSON file must parse. Each hostile frame's photo is
images/C<n>_<name>.jpg, whose XMP exiftool reads without a warning, with the name as
Kestry:SourceName. Prints one line per failure and
exits 1 when there is any.
"""

import ast
import csv
import io
import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

CAMERA_MARK = {"c1": re.compile(r"20250315_\d{6}\.300000"),
               "c2": re.compile(r"20250315_\d{6}\.300018")}


def values_xml(data):
    root = ET.fromstring(data)
    out = []
    for element in root.iter():
        out.extend(element.attrib.values())
        if element.text:
            out.append(element.text)
        if element.tail:
            out.append(element.tail)
    return out


def values_json(data):
    out = []

    def walk(v):
        if isinstance(v, str):
            out.append(v)
        elif isinstance(v, dict):
            for k, x in v.items():
                out.append(k)
                walk(x)
        elif isinstance(v, list):
            for x in v:
                walk(x)

    walk(json.loads(data.decode("utf-8")))
    return out


def values_csv(data):
    text = data.decode("utf-8-sig")
    return [field for row in csv.reader(io.StringIO(text, newline="")) for field in row]


def values_python(data):
    tree = ast.parse(data.decode("utf-8"))
    return [node.value for node in ast.walk(tree)
            if isinstance(node, ast.Constant) and isinstance(node.value, str)]


def values_text(data):
    return data.decode("utf-8").split()


def main():
    package, names_file = sys.argv[1], sys.argv[2]
    with open(names_file, encoding="utf-8") as f:
        names = [line.rstrip("\n") for line in f if line.rstrip("\n")]
    failures = []
    checked = 0
    for base, _, files in os.walk(package):
        rel_base = os.path.relpath(base, package)
        if rel_base.split(os.sep)[0] in ("images", "masks"):
            continue
        for name in sorted(files):
            path = os.path.join(base, name)
            rel = os.path.relpath(path, package)
            if name.endswith(".las"):
                continue
            with open(path, "rb") as f:
                data = f.read()
            try:
                if name.endswith((".xml", ".kml")):
                    values = values_xml(data)
                elif name.endswith(".json"):
                    values = values_json(data)
                elif name.endswith(".csv"):
                    values = values_csv(data)
                elif name.endswith(".py"):
                    values = values_python(data)
                else:
                    values = values_text(data)
            except Exception as e:  # a file its format's parser refuses
                failures.append(f"{rel}: does not parse: {e}")
                continue
            joined = "\n".join(values)
            for camera, mark in CAMERA_MARK.items():
                if not mark.search(joined):
                    continue
                checked += 1
                for hostile in names:
                    wanted = hostile + "_" + camera
                    if not any(wanted in v for v in values):
                        failures.append(f"{rel}: the {camera} frame {wanted!r} is not read back")
    photos = [(c, h + "_" + c) for h in names for c in ("c1", "c2")]
    paths = [os.path.join(package, "images", f"C{c[1]}_{n}.jpg") for c, n in photos]
    missing = [p for p in paths if not os.path.isfile(p)]
    failures += [f"{os.path.relpath(p, package)}: missing" for p in missing]
    if not missing:
        read = subprocess.run(["exiftool", "-j", "-warning", "-XMP-Kestry:SourceName"] + paths,
                              capture_output=True, check=False)
        for (camera, wanted), record in zip(photos, json.loads(read.stdout)):
            shown = os.path.relpath(record["SourceFile"], package)
            if "Warning" in record:
                failures.append(f"{shown}: exiftool warns: {record['Warning']}")
            if record.get("SourceName") != wanted:
                failures.append(f"{shown}: SourceName {record.get('SourceName')!r}")
    for line in failures:
        print(line)
    print(f"{checked} file and camera pairs checked, {len(failures)} failures")
    return 1 if failures or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
