#!/usr/bin/python3
"""Gives a generated export photos of a real camera's size, for benchmarks.

Every .jpg under Camera1 and Camera2 of EXPORT is replaced by a photo of WIDTH x HEIGHT pixels
(default 4000 x 3000) with photographic noise, at JPEG quality 92 (about 5 MB), keeping the
camera's own EXIF of the photo it replaces. Encoding takes long, so a few distinct pictures are
rendered and each photo is one of them with its own EXIF spliced in.
"""

import argparse
import io
import os
import sys

import numpy as np
from PIL import Image


def render(width, height, seed):
    """Smooth light, coloured structure and sensor noise: compresses as a photograph does."""
    rng = np.random.default_rng(seed)
    v, u = np.mgrid[0:height, 0:width].astype(np.float32)
    u /= width
    v /= height
    img = np.empty((height, width, 3), np.float32)
    phase = rng.uniform(0, 6.28, 3)
    img[..., 0] = 110 + 60 * np.sin(5 * u + phase[0]) * np.cos(3 * v)
    img[..., 1] = 120 + 50 * np.cos(7 * v + phase[1]) + 20 * np.sin(40 * u * v)
    img[..., 2] = 100 + 40 * np.sin(9 * (u + v) + phase[2])
    # Texture at a few scales (foliage, gravel) and per-pixel noise.
    for scale, amp in ((64, 18.0), (8, 10.0), (2, 6.0)):
        coarse = rng.normal(0, amp, (height // scale + 1, width // scale + 1, 3)).astype(np.float32)
        img += np.repeat(np.repeat(coarse, scale, 0), scale, 1)[:height, :width]
    img += rng.normal(0, 9, img.shape).astype(np.float32)
    return Image.fromarray(np.clip(img, 0, 255).astype(np.uint8), "RGB")


def with_exif(jpeg, exif):
    """The JPEG with an APP1 Exif segment holding `exif` after its APP0 (JFIF) segment."""
    if not exif:
        return jpeg
    segment = b"\xff\xe1" + (len(exif) + 2).to_bytes(2, "big") + exif
    at = 2
    if jpeg[2:4] == b"\xff\xe0":
        at = 4 + int.from_bytes(jpeg[4:6], "big")
    return jpeg[:at] + segment + jpeg[at:]


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("export", help="a generated export folder (tools/gen_export.py)")
    ap.add_argument("--width", type=int, default=4000)
    ap.add_argument("--height", type=int, default=3000)
    ap.add_argument("--quality", type=int, default=92)
    ap.add_argument("--pictures", type=int, default=6, help="distinct pictures rendered")
    a = ap.parse_args(argv)
    photos = sorted(
        os.path.join(root, name)
        for cam in ("Camera1", "Camera2")
        for root, _, names in os.walk(os.path.join(a.export, cam))
        for name in names
        if name.lower().endswith(".jpg"))
    pictures = []
    for k in range(min(a.pictures, len(photos))):
        buf = io.BytesIO()
        render(a.width, a.height, 100 + k).save(buf, "JPEG", quality=a.quality)
        pictures.append(buf.getvalue())
    for i, path in enumerate(photos):
        with Image.open(path) as old:
            exif = old.info.get("exif", b"")
        with open(path, "wb") as f:
            f.write(with_exif(pictures[i % len(pictures)], exif))
    return 0


if __name__ == "__main__":
    sys.exit(main())
