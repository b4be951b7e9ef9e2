"""Writes photos that differ from baseline.jpg in their segments before the scan only, into the
folder given as the only argument, and shown.txt: one line a photo, its name and whether Pillow
shows the same picture as of baseline.jpg (1) or another (0), decoded and turned as its EXIF
Orientation says.

baseline.jpg comes from Pillow: a JFIF APP0 first, components 1, 2 and 3. The others are made
from it by exiftool or by replacing and adding segments byte for byte, so the bytes after their
leading APPn run stay baseline.jpg's. A few carry EXIF broken on purpose after exiftool wrote it.
"""
import io
import subprocess
import sys
import warnings
from pathlib import Path

from PIL import Image, ImageCms, ImageOps

out = Path(sys.argv[1])
im = Image.new("RGB", (64, 48))
px = im.load()
for y in range(48):
    for x in range(64):
        px[x, y] = ((x * 4) % 256, (y * 5) % 256, ((x + y) * 3) % 256)
base = out / "baseline.jpg"
im.save(base, quality=90)
data = base.read_bytes()
assert data[2:4] == b"\xff\xe0" and data[6:11] == b"JFIF\x00", "Pillow wrote no JFIF APP0 first"
jfif_end = 4 + int.from_bytes(data[4:6], "big")


def segment(marker, payload):
    return bytes([0xFF, marker]) + (len(payload) + 2).to_bytes(2, "big") + payload


def adobe(transform):
    return segment(0xEE, b"Adobe" + bytes([0, 100, 0, 0, 0, 0, transform]))


def write(name, content):
    (out / name).write_bytes(content)


write("jfif_to_adobe0.jpg", data[:2] + adobe(0) + data[jfif_end:])
write("jfif_to_adobe1.jpg", data[:2] + adobe(1) + data[jfif_end:])
write("no_jfif.jpg", data[:2] + data[jfif_end:])
write("adobe0_beside_jfif.jpg", data[:jfif_end] + adobe(0) + data[jfif_end:])
icc = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
write("icc.jpg", data[:jfif_end] + segment(0xE2, b"ICC_PROFILE\x00\x01\x01" + icc)
      + data[jfif_end:])
thumb = io.BytesIO()
im.resize((16, 12)).save(thumb, "JPEG", quality=80)
(out / "thumb.jpg").write_bytes(thumb.getvalue())

tool_made = {
    "orientation6.jpg": ["-n", "-Orientation=6"],
    "orientation3.jpg": ["-n", "-Orientation=3"],
    "orientation8.jpg": ["-n", "-Orientation=8"],
    "orientation1.jpg": ["-n", "-Orientation=1"],
    "thumbnail.jpg": [f"-ThumbnailImage<={out / 'thumb.jpg'}"],
    "rating.jpg": ["-XMP-xmp:Rating=4", "-EXIF:Rating=4"],
    "comment.jpg": ["-EXIF:UserComment=north wall", "-XPComment=north wall",
                    "-XMP-dc:Description=north wall"],
}
for name, args in tool_made.items():
    write(name, data)
    subprocess.run(["exiftool", "-q", "-overwrite_original", *args, str(out / name)], check=True)
(out / "thumb.jpg").unlink()


def exif_ifd0(content):
    """The offset of the TIFF stream of the photo's EXIF APP1, its byte order and its IFD0's
    entries as (tag, offset of the entry from the TIFF stream)."""
    at = content.index(b"Exif\x00\x00") + 6
    order = "big" if content[at:at + 2] == b"MM" else "little"
    ifd0 = int.from_bytes(content[at + 4:at + 8], order)
    count = int.from_bytes(content[at + ifd0:at + ifd0 + 2], order)
    entries = [(int.from_bytes(content[at + e:at + e + 2], order), e)
               for e in (ifd0 + 2 + 12 * i for i in range(count))]
    return at, order, entries


def broken(name, args, tag, breaking):
    """A photo exiftool writes with `args`, then the entry of IFD0 `tag` broken by `breaking`,
    which gets the content, the TIFF stream's offset, its byte order and the entry's offset."""
    write(name, data)
    subprocess.run(["exiftool", "-q", "-overwrite_original", *args, str(out / name)], check=True)
    content = bytearray((out / name).read_bytes())
    at, order, entries = exif_ifd0(content)
    entry = dict(entries)[tag]
    breaking(content, at, order, entry)
    (out / name).write_bytes(bytes(content))


def exif_ifd_runs_past_the_stream(content, at, order, entry):
    """The Exif IFD's entry count made larger than the stream holds."""
    exif_ifd = int.from_bytes(content[at + entry + 8:at + entry + 12], order)
    content[at + exif_ifd:at + exif_ifd + 2] = (0xFFFF).to_bytes(2, order)


def value_past_the_stream(content, at, order, entry):
    """The entry's value pointer sent past the end of the stream."""
    content[at + entry + 8:at + entry + 12] = (0x00FFFFF0).to_bytes(4, order)


# The turn beside EXIF that does not read whole: a reader reads IFD0 up to its first entry it
# cannot read, and does not need the Exif IFD for the turn.
broken("orientation6_exif_ifd_broken.jpg",
       ["-n", "-Orientation=6", "-DateTimeOriginal=2024:05:01 10:00:00"],
       0x8769, exif_ifd_runs_past_the_stream)
broken("orientation6_before_an_entry_past_the_stream.jpg",
       ["-n", "-Orientation=6", "-Artist=north wall of the yard"],
       0x013B, value_past_the_stream)
broken("orientation6_after_an_entry_past_the_stream.jpg",
       ["-n", "-Orientation=6", "-ImageDescription=north wall of the yard"],
       0x010E, value_past_the_stream)
broken("orientation1_exif_ifd_broken.jpg",
       ["-n", "-Orientation=1", "-DateTimeOriginal=2024:05:01 10:00:00"],
       0x8769, exif_ifd_runs_past_the_stream)


def shown(path):
    with warnings.catch_warnings():
        # The photos whose EXIF is broken on purpose would each warn of it.
        warnings.simplefilter("ignore")
        with Image.open(path) as photo:
            turned = ImageOps.exif_transpose(photo)
            return turned.size, turned.tobytes()


seen = shown(base)
with open(out / "shown.txt", "w") as lines:
    for path in sorted(out.glob("*.jpg")):
        if path.name != "baseline.jpg":
            lines.write(f"{path.name} {int(shown(path) == seen)}\n")
