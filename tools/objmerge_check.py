#!/usr/bin/python3
"""Independent check of a merged OBJ against its source tiles.

Parses every tile under TILE_FOLDER (tile folders in byte order of their names) and the merged
file on its own, resolves each face corner to its position and texture coordinate, and proves
that the merged file's faces are the tiles' faces in the same order, with the same positions
(bit for bit, plus the origin when --origin is given) and the same texture coordinates.
Prints the totals as "vertices N texture_coordinates N faces N".
"""
import argparse
import os
import struct
import sys


def parse(path):
    verts, uvs, faces = [], [], []
    with open(path, "rb") as f:
        for raw in f:
            parts = raw.decode("utf-8").split()
            if not parts:
                continue
            k = parts[0]
            if k == "v":
                verts.append(tuple(float(x) for x in parts[1:4]))
            elif k == "vt":
                uvs.append(tuple(parts[1:]))
            elif k == "f":
                corners = []
                for tok in parts[1:]:
                    fields = tok.split("/")
                    vi = int(fields[0])
                    ti = int(fields[1]) if len(fields) > 1 and fields[1] else None
                    vi = vi if vi > 0 else len(verts) + vi + 1
                    if ti is not None:
                        ti = ti if ti > 0 else len(uvs) + ti + 1
                    corners.append((vi, ti))
                faces.append(corners)
    # Resolve after the whole file: positive indices may name later elements.
    out = []
    for corners in faces:
        out.append([(verts[vi - 1], uvs[ti - 1] if ti else None) for vi, ti in corners])
    return len(verts), len(uvs), out


def bits(x):
    return struct.pack("<d", x)


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("tile_folder")
    p.add_argument("merged")
    p.add_argument("--origin", help="x,y,z added to every vertex")
    args = p.parse_args()
    origin = tuple(float(x) for x in args.origin.split(",")) if args.origin else (None, None, None)

    names = sorted(os.listdir(args.tile_folder.encode()))
    expected, nv, nt = [], 0, 0
    for name in names:
        obj = os.path.join(args.tile_folder.encode(), name, name + b".obj")
        if not os.path.isfile(obj):
            continue
        v, t, faces = parse(obj)
        nv, nt = nv + v, nt + t
        expected.extend(faces)
    mv, mt, merged = parse(args.merged)
    if (mv, mt, len(merged)) != (nv, nt, len(expected)):
        print("counts differ: merged %d/%d/%d, tiles %d/%d/%d" % (mv, mt, len(merged), nv, nt, len(expected)))
        return 1
    for n, (want, got) in enumerate(zip(expected, merged)):
        if len(want) != len(got):
            print("face %d: %d corners, tiles had %d" % (n + 1, len(got), len(want)))
            return 1
        for (wp, wt), (gp, gt) in zip(want, got):
            wp = tuple(a + o if o is not None else a for a, o in zip(wp, origin))
            if [bits(a) for a in wp] != [bits(b) for b in gp] or wt != gt:
                print("face %d: %r %r, tiles had %r %r" % (n + 1, gp, gt, wp, wt))
                return 1
    print("vertices %d texture_coordinates %d faces %d" % (nv, nt, len(expected)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
