#!/usr/bin/python3
"""Writes synthetic CoPre-style mesh exports with known truth, for the renderer's tests.

Modes:
  analytic  a small scene whose DSM heights, colours, coverage and counters are known
            exactly: ground, a raised box with walls, a sloped plane, faces just above and
            below each other, two faces sharing an edge through pixel centres, a progressive
            atlas. Writes OUT/Model/... and OUT/truth.txt.
  grammar   one tile per grammar case of the OBJ reader, and OUT/grammar.txt with the line
            and message each must be refused with (or null when it must be accepted).
  large     a terrain of many faces in several tiles with large atlases, for benchmarks.

Run with Debian's /usr/bin/python3 (numpy and Pillow). Output is deterministic.
"""

import argparse
import io
import os
import sys

import numpy as np
from PIL import Image

GSD = 0.25
# The tests' origin: small numbers whose products are easy to read. On the grid of the WKT below
# (UTM zone 11N's) they lie on the equator 4.5 degrees west of its meridian, in the sea, so a
# sample meant to lie somewhere is written with --origin (`make demo` writes its sample near
# Barstow, California).
ORIGIN = (1000.0, 2000.0, 50.0)
WKT_METRE = (
    'PROJCS["Synthetic / Local TM",GEOGCS["WGS 84",DATUM["WGS_1984",'
    'SPHEROID["WGS 84",6378137,298.257223563]],PRIMEM["Greenwich",0],'
    'UNIT["degree",0.0174532925199433]],PROJECTION["Transverse_Mercator"],'
    'PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",-117],'
    'PARAMETER["scale_factor",0.9996],PARAMETER["false_easting",500000],'
    'PARAMETER["false_northing",0],UNIT["metre",1]]'
)


def xml_escape(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


def write_metadata(model_dir, wkt, origin):
    os.makedirs(model_dir, exist_ok=True)
    srs = "" if wkt is None else xml_escape(wkt)
    text = ('<?xml version="1.0" encoding="utf-8"?>\n<ModelMetadata version="1">\n'
            f'\t<SRS>{srs}</SRS>\n'
            f'\t<SRSOrigin>{origin[0]!r},{origin[1]!r},{origin[2]!r}</SRSOrigin>\n'
            '\t<Texture>\n\t\t<ColorSource>Visible</ColorSource>\n\t</Texture>\n'
            '</ModelMetadata>\n')
    with open(os.path.join(model_dir, "metadata.xml"), "w", encoding="utf-8") as f:
        f.write(text)


def jpeg_bytes(rgb, progressive=False, quality=100):
    out = io.BytesIO()
    Image.fromarray(rgb, "RGB").save(out, "JPEG", quality=quality, subsampling=0,
                                     progressive=progressive, optimize=False)
    return out.getvalue()


def decoded(path):
    with Image.open(path) as im:
        return np.asarray(im.convert("RGB"))


class Tile:
    """Collects one tile's OBJ statements."""

    def __init__(self, name):
        self.name = name
        self.lines = []
        self.nv = 0
        self.nt = 0
        self.faces = 0

    def material(self, name):
        self.lines.append(f"usemtl {name}")

    def triangle(self, corners, uvs):
        """corners: three (x, y, z); uvs: three (u, v). Writes its own v and vt lines."""
        for x, y, z in corners:
            self.lines.append(f"v {x!r} {y!r} {z!r}")
        for u, v in uvs:
            self.lines.append(f"vt {u!r} {v!r}")
        a, b = self.nv + 1, self.nt + 1
        self.lines.append(f"f {a}/{b} {a + 1}/{b + 1} {a + 2}/{b + 2}")
        self.nv += 3
        self.nt += 3
        self.faces += 1

    def quad(self, x0, y0, x1, y1, z, uv):
        """Two triangles over an axis-aligned square at one height, one texture point."""
        self.triangle([(x0, y0, z), (x1, y0, z), (x1, y1, z)], [uv] * 3)
        self.triangle([(x0, y0, z), (x1, y1, z), (x0, y1, z)], [uv] * 3)

    def write(self, data_dir, mtl_text, atlases):
        tile_dir = os.path.join(data_dir, self.name)
        os.makedirs(tile_dir, exist_ok=True)
        with open(os.path.join(tile_dir, self.name + ".obj"), "w", encoding="utf-8") as f:
            f.write(f"mtllib {self.name}.mtl\n" + "\n".join(self.lines) + "\n")
        with open(os.path.join(tile_dir, self.name + ".mtl"), "w", encoding="utf-8") as f:
            f.write(mtl_text)
        for name, data in atlases.items():
            with open(os.path.join(tile_dir, name), "wb") as f:
                f.write(data)


def block_atlas(blocks, block, seed):
    """A square atlas of blocks x blocks flat colours, each block a whole number of 8x8 JPEG
    blocks, so that the colour inside a block is flat after coding."""
    rng = np.random.default_rng(seed)
    colours = rng.integers(16, 240, size=(blocks, blocks, 3), dtype=np.uint8)
    return np.repeat(np.repeat(colours, block, axis=0), block, axis=1)


def block_uv(i, j, blocks, block):
    """The texture coordinate of the centre texel of block (column i, row j from the top)."""
    size = blocks * block
    x = i * block + block // 2
    y = j * block + block // 2
    # x = size u - 0.5 and y = size (1 - v) - 0.5 put the texel centre at integers.
    return ((x + 0.5) / size, 1.0 - (y + 0.5) / size)


def analytic(out, origin=ORIGIN):
    model = os.path.join(out, "Model")
    data = os.path.join(model, "OBJ", "Data")
    write_metadata(model, WKT_METRE, origin)
    blocks, block = 16, 8
    ground_rgb = block_atlas(blocks, block, 11)
    slope_rgb = block_atlas(4, 16, 12)

    kd = {  # material -> (Kd text, bytes)
        "roof": ("0.8 0.2 0.2", (204, 51, 51)),
        "low_first": ("0 0 1", (0, 0, 255)),
        "high_second": ("0 1 0", (0, 255, 0)),
        "keep_first": ("1 1 0", (255, 255, 0)),
        "lower_second": ("1 0 1", (255, 0, 255)),
        "edge_first": ("0.2 0.4 0.6", (51, 102, 153)),
        "edge_second": ("0.6 0.4 0.2", (153, 102, 51)),
    }

    # Tile 1: the ground (12 x 16 m of 1 m squares, each showing one atlas block), then the
    # raised box: a roof at 3 m over 4..8 x 4..8 and four walls that project to lines.
    t1 = Tile("Tile_+000_+000")
    t1.material("ground")
    for gx in range(12):
        for gy in range(16):
            t1.quad(float(gx), float(gy), gx + 1.0, gy + 1.0, 0.0,
                    block_uv(gx, 15 - gy, blocks, block))
    t1.material("roof")
    t1.quad(4.0, 4.0, 8.0, 8.0, 3.0, (0.5, 0.5))
    t1.material("walls")
    for (xa, ya, xb, yb) in [(4, 4, 8, 4), (8, 4, 8, 8), (8, 8, 4, 8), (4, 8, 4, 4)]:
        xa, ya, xb, yb = map(float, (xa, ya, xb, yb))
        t1.triangle([(xa, ya, 0.0), (xb, yb, 0.0), (xb, yb, 3.0)], [(0.5, 0.5)] * 3)
        t1.triangle([(xa, ya, 0.0), (xb, yb, 3.0), (xa, ya, 3.0)], [(0.5, 0.5)] * 3)
    t1_mtl = (f"newmtl ground\nKa 1 1 1\nKd 1 1 1\nmap_Kd ground.jpg\n\n"
              f"newmtl roof\nKd {kd['roof'][0]}\n\nnewmtl walls\nKd 0.5 0.5 0.5\n")
    t1.write(data, t1_mtl, {"ground.jpg": jpeg_bytes(ground_rgb)})

    # Tile 2: a sloped plane beside the ground (progressive atlas), faces just above and just
    # below earlier ones, and two faces at one height sharing an edge through pixel centres.
    t2 = Tile("Tile_+001_+000")
    t2.material("slope")
    slope_uv = block_uv(1, 2, 4, 16)
    for gx in range(13, 16):
        for gy in range(10, 14):
            x0, x1 = float(gx), gx + 1.0
            z = lambda x: 0.5 + 0.25 * (x - 10.0)
            t2.triangle([(x0, gy, z(x0)), (x1, gy, z(x1)), (x1, gy + 1.0, z(x1))], [slope_uv] * 3)
            t2.triangle([(x0, gy, z(x0)), (x1, gy + 1.0, z(x1)), (x0, gy + 1.0, z(x0))],
                        [slope_uv] * 3)
    for name, (x0, z) in [("low_first", (1.0, 1.0)), ("high_second", (1.0, 1.001)),
                          ("keep_first", (5.0, 1.0)), ("lower_second", (5.0, 0.999))]:
        t2.material(name)
        t2.quad(x0, 12.0, x0 + 2.0, 14.0, z, (0.5, 0.5))
    e0, e1 = (9.125, 1.125), (11.125, 3.125)
    t2.material("edge_first")
    t2.triangle([(e0[0], e0[1], 2.0), (e1[0], e0[1], 2.0), (e1[0], e1[1], 2.0)], [(0.5, 0.5)] * 3)
    t2.material("edge_second")
    t2.triangle([(e0[0], e0[1], 2.0), (e1[0], e1[1], 2.0), (e0[0], e1[1], 2.0)], [(0.5, 0.5)] * 3)
    t2_mtl = "newmtl slope\nmap_Kd -s 1 1 1 slope.jpg\n" + "".join(
        f"newmtl {n}\nKd {kd[n][0]}\n" for n in kd if n != "roof")
    t2.write(data, t2_mtl, {"slope.jpg": jpeg_bytes(slope_rgb, progressive=True)})

    # The truth, from the scene itself and from Pillow's decoding of the atlases.
    ground_dec = decoded(os.path.join(data, t1.name, "ground.jpg"))
    slope_dec = decoded(os.path.join(data, t2.name, "slope.jpg"))
    width = height = 64  # 16 m at 0.25 m
    grid = {"x0": origin[0], "y1": origin[1] + 16.0, "gsd": GSD, "width": width, "height": height}

    def centre(col, row):
        return 0.125 + GSD * col, 16.0 - 0.125 - GSD * row

    def texel(dec, uv):
        size = dec.shape[0]
        x = int(round(size * uv[0] - 0.5))
        y = int(round(size * (1.0 - uv[1]) - 0.5))
        return [int(c) for c in dec[y, x]]

    expected_z = np.full((height, width), np.nan)
    expected_rgb = np.zeros((height, width, 3), dtype=np.int64)
    for row in range(height):
        for col in range(width):
            x, y = centre(col, row)
            z, rgb = None, None
            if x <= 12.0:
                gx, gy = min(int(x), 11), min(int(y), 15)
                z, rgb = 0.0, texel(ground_dec, block_uv(gx, 15 - gy, blocks, block))
            if 13.0 <= x <= 16.0 and 10.0 <= y <= 14.0:
                z, rgb = 0.5 + 0.25 * (x - 10.0), texel(slope_dec, slope_uv)
            if 4.0 <= x <= 8.0 and 4.0 <= y <= 8.0:
                z, rgb = 3.0, list(kd["roof"][1])
            if 1.0 <= x <= 3.0 and 12.0 <= y <= 14.0:
                z, rgb = 1.001, list(kd["high_second"][1])
            if 5.0 <= x <= 7.0 and 12.0 <= y <= 14.0:
                z, rgb = 1.0, list(kd["keep_first"][1])
            if e0[0] <= x <= e1[0] and e0[1] <= y <= e1[1]:
                first = (x - e0[0]) >= (y - e0[1])  # on or below the diagonal
                z = 2.0
                rgb = list(kd["edge_first" if first else "edge_second"][1])
            if z is not None:
                expected_z[row, col] = z
                expected_rgb[row, col] = rgb

    covered = int(np.count_nonzero(~np.isnan(expected_z)))
    faces = t1.faces + t2.faces
    roof_col, roof_row = 24, 40  # a roof pixel: with a cut below the roof, the ground shows
    # truth.txt, one record a line: a keyword, then numbers separated by blanks.
    lines = [
        f"grid {grid['x0']!r} {grid['y1']!r} {GSD!r} {width} {height}",
        f"faces {faces}",
        f"drawn {faces - 8}",  # the eight wall triangles project to lines
        f"covered {covered}",
        "roof_ground {} {} {} {} {}".format(
            roof_col, roof_row, *expected_ground(ground_dec, roof_col, roof_row, centre, blocks,
                                                 block)),
        "edge_square 36 51 44 59 2.0",
    ]
    for row in range(height):
        for col in range(width):
            if np.isnan(expected_z[row, col]):
                continue
            r, g, b = (int(c) for c in expected_rgb[row, col])
            lines.append(f"sample {col} {row} {float(expected_z[row, col])!r} {r} {g} {b}")
    with open(os.path.join(out, "truth.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def expected_ground(ground_dec, col, row, centre, blocks, block):
    x, y = centre(col, row)
    gx, gy = int(x), int(y)
    uv = block_uv(gx, 15 - gy, blocks, block)
    size = ground_dec.shape[0]
    tx = int(round(size * uv[0] - 0.5))
    ty = int(round(size * (1.0 - uv[1]) - 0.5))
    return [int(c) for c in ground_dec[ty, tx]]


# What the reader adds to the refusal of a directive: the OBJ it reads and the way out.
OBJ_DIALECT = (": mesh-ortho reads the strict OBJ a textured tile needs - v, vt, triangle faces "
               "f v/vt v/vt v/vt, usemtl, mtllib and # comments - and nothing else: no normals "
               "(vn), groups (g), objects (o) or smoothing (s), which a top-down render has no "
               "use for. Save the tiles again as OBJ without normals, groups and smoothing (most "
               "mesh programs offer that), so that every face reads f v/vt v/vt v/vt")

GRAMMAR = [
    # name, obj text, expected (line, message) or None when accepted
    ("ok_plain", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nusemtl a\nf 1/1 2/2 3/3", None),
    ("ok_normals", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nusemtl a\n"
                   "f 1/1/1 2/2/2 3/3/3\n", None),
    ("ok_negative", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nusemtl a\n"
                    "f -3/-3 -2/-2 -1/-1\n", None),
    ("ok_bom", "\ufeffv 0 0 0\n", None),
    ("ok_comment_cr", "# all one comment\rv 1 2 3\r", None),
    ("no_texture_normal", "v 0 0 0\nvt 0 0\nusemtl a\nf 1//1 1//1 1//1\n",
     (4, "face vertex '1//1' has no texture coordinate")),
    ("no_texture_bare", "v 0 0 0\nvt 0 0\nusemtl a\nf 1 1 1\n",
     (4, "face vertex '1' has no texture coordinate")),
    ("zero_index", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nusemtl a\nf 0/1 1/1 2/1\n",
     (6, "vertex index 0 is out of range (3 vertices)")),
    ("forward_index", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0 0\nusemtl a\nf 1/1 2/1 5/1\n"
                      "v 2 2 2\n",
     (7, "vertex index 5 is out of range (4 vertices)")),
    ("texcoord_range", "v 0 0 0\nvt 0 0\nusemtl a\nf 1/1 1/2 1/1\n",
     (4, "texture coordinate index 2 is out of range (1 texcoords)")),
    ("quad", "v 0 0 0\nvt 0 0\nf 1/1 1/1 1/1 1/1\n",
     (3, "expected a triangle 'f a/b c/d e/f', got 4 vertex ref(s)")),
    ("face_before_usemtl", "mtllib x.mtl\nv 0 0 0\nvt 0 0\nf 1/1 1/1 1/1\n",
     (4, "a face before any usemtl has no material")),
    ("material_twice", "usemtl a\nusemtl b\nusemtl a\n",
     (3, "material 'a' already has a group; a material may not appear in two groups")),
    ("usemtl_empty", "usemtl\n", (1, "usemtl needs a material name")),
    ("mtllib_empty", "mtllib\n", (1, "mtllib needs a path")),
    ("normals", "vn 0 0 1\n", (1, "unrecognized directive 'vn'" + OBJ_DIALECT)),
    ("object", "o thing\n", (1, "unrecognized directive 'o'" + OBJ_DIALECT)),
    ("vertex_four", "v 1 2 3 4\n", (1, "expected 'v x y z', got 'v 1 2 3 4'")),
    ("vertex_word", "v 1 2 z\n", (1, "expected 'v x y z', got 'v 1 2 z'")),
    ("texcoord_three", "vt 1 2 3\n", (1, "expected 'vt u v', got 'vt 1 2 3'")),
    ("cr_only", "v 0 0 0\rv 1 1 1\r", (1, "expected 'v x y z', got 'v 0 0 0\rv 1 1 1'")),
]


def grammar(out, origin=ORIGIN):
    model = os.path.join(out, "Model")
    data = os.path.join(model, "OBJ", "Data")
    write_metadata(model, WKT_METRE, origin)
    cases = []
    for name, text, expected in GRAMMAR:
        tile_dir = os.path.join(data, name)
        os.makedirs(tile_dir, exist_ok=True)
        with open(os.path.join(tile_dir, name + ".obj"), "w", encoding="utf-8", newline="") as f:
            f.write(text)
        cases.append((name, expected))
    # A tile whose .mtl is not UTF-8: refused for the .mtl even though no material uses it.
    bad = os.path.join(data, "mtl_not_utf8")
    os.makedirs(bad, exist_ok=True)
    with open(os.path.join(bad, "mtl_not_utf8.obj"), "w", encoding="utf-8") as f:
        f.write("v 0 0 0\n")
    with open(os.path.join(bad, "mtl_not_utf8.mtl"), "wb") as f:
        f.write(b"newmtl a\n\xff\n")
    # grammar.txt: tile name, tab, expected line (0: accepted; -1: a read error of the .mtl),
    # tab, message with carriage returns written as \r.
    with open(os.path.join(out, "grammar.txt"), "w", encoding="utf-8") as f:
        for name, expected in cases:
            line, message = expected if expected else (0, "")
            f.write(f"{name}\t{line}\t{message.replace(chr(13), chr(92) + 'r')}\n")
        f.write("mtl_not_utf8\t-1\tstream did not contain valid UTF-8\n")


def large(out, faces, tiles, atlas_size, seed, origin=ORIGIN):
    """A wavy terrain split into `tiles` strips; about `faces` triangles in all. Vertices are
    shared between the two triangles of each grid square."""
    model = os.path.join(out, "Model")
    data = os.path.join(model, "OBJ", "Data")
    write_metadata(model, WKT_METRE, origin)
    rng = np.random.default_rng(seed)
    per_tile = max(2, faces // tiles)
    n = max(1, int(np.sqrt(per_tile / 2)))  # n x n squares per tile
    size = 40.0  # metres per tile side
    step = size / n
    blocks = max(1, atlas_size // 64)
    for t in range(tiles):
        name = f"Tile_+{t:03d}_+000"
        tile_dir = os.path.join(data, name)
        os.makedirs(tile_dir, exist_ok=True)
        ix, iy = np.meshgrid(np.arange(n + 1), np.arange(n + 1), indexing="xy")
        x = t * size + ix * step
        y = iy * step
        z = 2.0 * np.sin(x / 7.0) * np.cos(y / 5.0) + 0.01 * rng.standard_normal(x.shape)
        u = ix / n
        v = iy / n
        verts = np.column_stack([x.ravel(), y.ravel(), z.ravel()])
        uvs = np.column_stack([u.ravel(), v.ravel()])
        a = (iy[:-1, :-1] * (n + 1) + ix[:-1, :-1]).ravel() + 1
        b = a + 1
        c = a + n + 2
        d = a + n + 1
        tri = np.empty((2 * a.size, 3), dtype=np.int64)
        tri[0::2] = np.column_stack([a, b, c])
        tri[1::2] = np.column_stack([a, c, d])
        with open(os.path.join(tile_dir, name + ".obj"), "w", encoding="utf-8") as f:
            f.write(f"mtllib {name}.mtl\n")
            np.savetxt(f, verts, fmt="v %.4f %.4f %.4f")
            np.savetxt(f, uvs, fmt="vt %.6f %.6f")
            f.write("usemtl atlas\n")
            faces_txt = np.column_stack([tri[:, 0], tri[:, 0], tri[:, 1], tri[:, 1],
                                         tri[:, 2], tri[:, 2]])
            np.savetxt(f, faces_txt, fmt="f %d/%d %d/%d %d/%d")
        with open(os.path.join(tile_dir, name + ".mtl"), "w", encoding="utf-8") as f:
            f.write("newmtl atlas\nKd 1 1 1\nmap_Kd atlas.jpg\n")
        gx, gy = np.meshgrid(np.arange(atlas_size), np.arange(atlas_size), indexing="xy")
        rgb = np.stack([(gx * 255 // max(1, atlas_size - 1)),
                        (gy * 255 // max(1, atlas_size - 1)),
                        ((gx // 64 + gy // 64 + t) % blocks * 255 // max(1, blocks - 1))],
                       axis=-1).astype(np.uint8)
        with open(os.path.join(tile_dir, "atlas.jpg"), "wb") as f:
            f.write(jpeg_bytes(rgb, quality=90))


def origin_arg(text):
    pieces = text.split(",")
    if len(pieces) != 3:
        raise argparse.ArgumentTypeError(f"expected three numbers E,N,Z, got {text!r}")
    try:
        return tuple(float(p) for p in pieces)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected three numbers E,N,Z, got {text!r}") from None


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("out", help="folder to create (must not exist or be empty)")
    p.add_argument("--mode", choices=["analytic", "grammar", "large"], default="analytic")
    p.add_argument("--faces", type=int, default=5_000_000, help="large mode: total faces")
    p.add_argument("--tiles", type=int, default=20, help="large mode: tiles")
    p.add_argument("--atlas", type=int, default=4096, help="large mode: atlas side in texels")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--origin", type=origin_arg, default=ORIGIN, metavar="E,N,Z",
                   help="the <SRSOrigin>: numbers on the WKT's grid, in metres "
                        "(default: %(default)s)")
    args = p.parse_args(argv)
    if os.path.exists(args.out) and os.listdir(args.out):
        p.error(f"{args.out} exists and is not empty")
    os.makedirs(args.out, exist_ok=True)
    if args.mode == "analytic":
        analytic(args.out, args.origin)
    elif args.mode == "grammar":
        grammar(args.out, args.origin)
    else:
        large(args.out, args.faces, args.tiles, args.atlas, args.seed, args.origin)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
