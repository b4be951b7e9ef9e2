#!/usr/bin/python3
"""Makes a generated export's camera files declare the size its photos now have.

Benchmarks generate an export with tiny photos and then give it photos of a real camera's size.
The camera files (Camera1Param.txt, Camera2Param.txt) must then say that size, as a scanner's
do, or the run refuses the export. The calibration is scaled with it: the focal length by the
width's factor on both axes (the pixels stay square) and the principal point by each axis's own.

usage: set_photo_size.py EXPORT WIDTH HEIGHT
"""

import os
import re
import sys


def rescale(text, width, height):
    values = dict(re.findall(r"^(\w+)=(.*?)\r?$", text, re.M))
    old_w, old_h = float(values["ImageWidth"]), float(values["ImageHeight"])
    sx, sy = width / old_w, height / old_h
    new = {"fx": float(values["fx"]) * sx, "fy": float(values["fy"]) * sx,
           "cx": float(values["cx"]) * sx, "cy": float(values["cy"]) * sy,
           "ImageWidth": width, "ImageHeight": height}

    def replace(match):
        key = match.group(1)
        return f"{key}={new[key]!r}" if key in new else match.group(0)

    return re.sub(r"^(\w+)=([^\r\n]*)", replace, text, flags=re.M)


def main(argv):
    if len(argv) != 4:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    export, width, height = argv[1], int(argv[2]), int(argv[3])
    for cam in (1, 2):
        path = os.path.join(export, f"Camera{cam}", f"Camera{cam}Param.txt")
        if not os.path.exists(path):
            continue
        with open(path, newline="") as f:
            text = f.read()
        with open(path, "w", newline="") as f:
            f.write(rescale(text, width, height))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
