"""Writes the oracle test photos into the folder given as the only argument.

baseline.jpg and progressive.jpg come from Pillow (JFIF APP0 first). The foreign photos carry
EXIF and XMP written by exiftool, in both TIFF byte orders, and an XMP sidecar in the
attribute (shorthand) form with one namespace, so one rdf:Description.
"""
import subprocess
import sys
from pathlib import Path

from PIL import Image

out = Path(sys.argv[1])
im = Image.new("RGB", (64, 48))
px = im.load()
for y in range(48):
    for x in range(64):
        px[x, y] = ((x * 4) % 256, (y * 5) % 256, ((x + y) * 3) % 256)
im.save(out / "baseline.jpg", quality=90)
im.save(out / "progressive.jpg", quality=90, progressive=True)


def exiftool(*args):
    subprocess.run(["exiftool", "-q", "-overwrite_original", *args], check=True)


for order in ("II", "MM"):
    target = out / f"foreign_{order}.jpg"
    target.write_bytes((out / "baseline.jpg").read_bytes())
    exiftool(f"-ExifByteOrder={order}", "-Software=Other Tool 2.0", "-Make=Maker",
             "-GPSLatitude=12.3456789", "-GPSLatitudeRef=S",
             "-GPSLongitude=98.7654321", "-GPSLongitudeRef=W",
             "-GPSAltitude=123.456", "-GPSAltitudeRef#=1",
             "-XMP-dc:Format=image/jpeg", "-XMP-xmp:CreatorTool=a & b <c>",
             "-api", "Compact=Shorthand", str(target))

sidecar = out / "sidecar.xmp"
subprocess.run(["exiftool", "-q", "-api", "Compact=Shorthand", "-o", str(sidecar),
                "-XMP-xmp:CreatorTool=tab\there & \"quotes\"",
                "-XMP-xmp:Rating=4"], check=True)
