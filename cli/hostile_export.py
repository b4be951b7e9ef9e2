#!/usr/bin/python3
"""Gives frames of an export made by tools/gen_export.py hostile names.

    hostile_export.py EXPORT NAMES [--exact]

NAMES holds one name a line (UTF-8). The first frames of each camera take the names in order,
with "_c1" or "_c2" after them so that the two cameras never share one; with --exact only
Camera1's frames are renamed, to the names exactly, and the photos keep their files (for names
that the reader must refuse). Every file of the camera folder that names a frame is rewritten:
the .PosC, Metashape.txt, the orbit table, ImgNameMap.csv, INSPose.dd, the KML (escaped) and
ImageInfo.db, and the photos are renamed.
"""

import html
import os
import sqlite3
import sys


def main():
    export, names_file = sys.argv[1], sys.argv[2]
    exact = "--exact" in sys.argv[3:]
    with open(names_file, encoding="utf-8", newline="") as f:
        names = [line[:-1] if line.endswith("\n") else line for line in f]
    names = [n for n in names if n]
    for cam in ((1,) if exact else (1, 2)):
        d = os.path.join(export, f"Camera{cam}")
        posc = next(f for f in os.listdir(d) if f.endswith(".PosC"))
        with open(os.path.join(d, posc), encoding="utf-8") as f:
            rows = f.read().split("\n")[1:]
        mapping = {}
        for row, name in zip(rows, names):
            mapping[row.split(" ")[0]] = name if exact else f"{name}_c{cam}"

        def rename(text, escape=lambda s: s):
            for old, new in mapping.items():
                text = text.replace(old, escape(new))
            return text

        for entry in os.listdir(d):
            path = os.path.join(d, entry)
            if entry.endswith((".PosC", ".txt", ".csv", ".dd", ".kml")):
                with open(path, encoding="utf-8", newline="") as f:
                    text = f.read()
                escape = html.escape if entry.endswith(".kml") else (lambda s: s)
                with open(path, "w", encoding="utf-8", newline="") as f:
                    f.write(rename(text, escape))
        if not exact:
            for old, new in mapping.items():
                os.rename(os.path.join(d, old + ".jpg"), os.path.join(d, new + ".jpg"))
        con = sqlite3.connect(os.path.join(d, "ImageInfo.db"))
        for old, new in mapping.items():
            con.execute("UPDATE images SET name=? WHERE name=?", (new, old))
        con.commit()
        con.close()


if __name__ == "__main__":
    sys.exit(main())
