#!/usr/bin/python3
"""Draws the program's marks: a shaded three-sided pyramid, as the 48 x 48 window icon and as
the 64 x 64 top-bar marks for the light and the dark theme. Run it again only to change the
pictures; the PNG files it writes are kept in the repository and built into the program."""

import pathlib
import sys

from PIL import Image, ImageDraw

SCALE = 8  # drawn large, then shrunk, for smooth edges


def pyramid(size, left, right, edge, back=None):
    big = size * SCALE
    image = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)

    def at(x, y):
        return (x * big, y * big)

    apex, base_left, base_right, front = at(0.5, 0.06), at(0.06, 0.78), at(0.94, 0.78), at(0.56, 0.95)
    if back is not None:
        draw.polygon([apex, base_left, base_right], fill=back)
    draw.polygon([apex, base_left, front], fill=left)
    draw.polygon([apex, front, base_right], fill=right)
    width = max(1, big // 48)
    draw.line([apex, front], fill=edge, width=width)
    small = image.resize((size, size), Image.LANCZOS)
    # Few colours keep the file near a kilobyte; the inside stays fully opaque.
    few = small.quantize(colors=32, method=Image.FASTOCTREE).convert("RGBA")
    alpha = few.getchannel("A").point(lambda a: 255 if a > 240 else a)
    few.putalpha(alpha)
    return few


def save(image, path):
    image.save(path, optimize=True)
    print(f"{path}: {path.stat().st_size} bytes", file=sys.stderr)


def main():
    here = pathlib.Path(__file__).resolve().parent
    save(pyramid(48, (59, 110, 222, 255), (30, 64, 175, 255), (191, 213, 250, 255)), here / "icon.png")
    save(pyramid(64, (59, 110, 222, 255), (30, 64, 175, 255), (191, 213, 250, 255)), here / "mark-light.png")
    save(pyramid(64, (232, 240, 253, 255), (176, 198, 238, 255), (255, 255, 255, 255)), here / "mark-dark.png")


if __name__ == "__main__":
    main()
