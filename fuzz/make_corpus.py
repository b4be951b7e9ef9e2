#!/usr/bin/python3
"""Writes the fuzz targets' seed corpora into fuzz/corpus/<target>/ from the generators.

    /usr/bin/python3 fuzz/make_corpus.py [--build BUILD]

Runs tools/gen_export.py, tools/gen_mesh_job.py, tools/make_mesh_export.py and
tools/objmerge_fixture.py into a temporary folder and keeps small pieces of what they write:
each text file cut to its first lines (a seed needs the shape of a file, not its length), each
binary file whole when it is small. With --build, the kestry program of that build also runs a
prep on the generated export, and the package it writes (manifest, tagged photos, carrier
files, KML) gives seeds too. Seeds are named after their source; the same generators give the
same bytes. Run it again when a format changes, then commit fuzz/corpus/.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PY = "/usr/bin/python3"
TEXT_LINES = 40
MAX_BYTES = 16384


def run(args, **kw):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, **kw)


class Corpus:
    def __init__(self, out):
        self.out = out
        self.count = 0

    def add(self, target, name, data):
        folder = os.path.join(self.out, target)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        self.count += 1

    def text(self, target, name, path, lines=TEXT_LINES, prefix=b""):
        with open(path, "rb") as f:
            data = f.read()
        head = b"".join(data.splitlines(keepends=True)[:lines])
        self.add(target, name, prefix + head[:MAX_BYTES])

    def binary(self, target, name, path, limit=MAX_BYTES * 4, prefix=b""):
        with open(path, "rb") as f:
            data = f.read(limit)
        self.add(target, name, prefix + data)


def find(folder, suffix):
    found = []
    for base, _, files in os.walk(folder):
        found += [os.path.join(base, f) for f in files if f.lower().endswith(suffix.lower())]
    return sorted(found)


def export_seeds(c, tmp):
    scenarios = [("tm-metre", ["--las-format", "7"]),
                 ("lcc-usft", ["--las-format", "2", "--las-colour", "16bit"]),
                 ("local", ["--las-format", "3", "--las-colour", "nocolour"])]
    exports = []
    for scenario, extra in scenarios:
        out = os.path.join(tmp, "export-" + scenario)
        raw = os.path.join(tmp, "raw-" + scenario)
        run([PY, os.path.join(ROOT, "tools/gen_export.py"), out, "--scenario", scenario,
             "--frames", "12", "--photo-size", "40", "--cloud-points", "60", "--raw", raw]
            + extra)
        exports.append((scenario, out))
        s = scenario
        for cam in ("Camera1", "Camera2"):
            d = os.path.join(out, cam)
            c.text("posc", f"{s}-{cam}.PosC", find(d, ".PosC")[0])
            # camera_files_fuzz reads its first byte as the choice of reader.
            files = [(bytes([0 if cam == "Camera1" else 1]), cam + "Param.txt"),
                     (b"\x02", "Metashape.txt"),
                     (b"\x83" if s == "lcc-usft" else b"\x03", "_OrbitPos.txt"),
                     (b"\x04", "ImgNameMap.csv"),
                     (b"\x05", "INSPose.dd")]
            for prefix, name in files:
                c.text("camera_files", f"{s}-{cam}-{name.lstrip('_')}", find(d, name)[0],
                       prefix=prefix)
            c.text("kml_reader", f"{s}-{cam}.kml", find(d, ".kml")[0])
            c.text("xml_tokenizer", f"{s}-{cam}.kml", find(d, ".kml")[0])
            photo = find(d, ".jpg")[0]
            for target in ("jpeg_segments", "exif_reader", "jpeg_decode"):
                c.binary(target, f"{s}-{cam}.jpg", photo)
        scanner = os.path.join(out, "Scanner1")
        c.text("posl", f"{s}.PosL", find(scanner, ".PosL")[0])
        c.binary("las", f"{s}.las", find(scanner, ".las")[0])
        c.binary("las_summary", f"{s}.las", find(scanner, ".las")[0])
        c.text("info_json", f"{s}-info.json", os.path.join(raw, "INFO/info.json"))
        c.text("json_reader", f"{s}-info.json", os.path.join(raw, "INFO/info.json"))
        c.text("nmea", f"{s}-rtk.gga", os.path.join(raw, "GPS/Rtk/rtk.gga"))
    return exports


def mesh_job_seeds(c, tmp):
    out = os.path.join(tmp, "jobs")
    run([PY, os.path.join(ROOT, "tools/gen_mesh_job.py"), "jobs", out])
    for crd in find(os.path.join(out, "crd"), ".crd"):
        c.binary("crd", os.path.basename(crd), crd)
    for job in ("utm", "spcs"):
        d = os.path.join(out, job)
        c.binary("nmea", f"{job}_T.gps", find(d, "_T.gps")[0], limit=4096)
        c.text("posi", f"{job}.PosI", find(d, ".PosI")[0], lines=20)
        c.text("metadata_xml", f"{job}-job.cpr", find(d, ".cpr")[0])
        c.text("metadata_xml", f"{job}-metadata.xml", find(d, "metadata.xml")[0])


def mesh_export_seeds(c, tmp):
    grammar = os.path.join(tmp, "grammar")
    run([PY, os.path.join(ROOT, "tools/make_mesh_export.py"), "--mode", "grammar", grammar])
    for obj in find(grammar, ".obj"):
        name = os.path.basename(obj)
        c.text("obj_tile", "grammar-" + name, obj)
        c.text("obj_rewriter", "grammar-" + name, obj)
    analytic = os.path.join(tmp, "analytic")
    run([PY, os.path.join(ROOT, "tools/make_mesh_export.py"), "--mode", "analytic", analytic])
    for i, obj in enumerate(find(analytic, ".obj")):
        c.text("obj_tile", f"analytic-{i}.obj", obj, lines=120)
    for i, mtl in enumerate(find(analytic, ".mtl")):
        c.text("mtl", f"analytic-{i}.mtl", mtl)
    c.text("metadata_xml", "analytic-metadata.xml", find(analytic, "metadata.xml")[0])
    c.text("xml_tokenizer", "analytic-metadata.xml", find(analytic, "metadata.xml")[0])
    merge = os.path.join(tmp, "merge")
    run([PY, os.path.join(ROOT, "tools/objmerge_fixture.py"), merge])
    for i, obj in enumerate(find(merge, ".obj")[:3]):
        c.text("obj_rewriter", f"fixture-{i}.obj", obj, lines=120)
    for i, mtl in enumerate(find(merge, ".mtl")[:3]):
        c.text("mtl", f"fixture-{i}.mtl", mtl)
    c.text("metadata_xml", "fixture-metadata.xml", find(merge, "metadata.xml")[0])


def package_seeds(c, tmp, build, exports):
    kestry = os.path.join(build, "bin", "kestry")
    for scenario, export in exports[:2]:
        out = os.path.join(tmp, "package-" + scenario)
        # Run from the scratch folder with relative paths, so that the invocation the manifest
        # records names no folder of the machine that made the seeds.
        subprocess.run(["kestry", "prep", os.path.relpath(export, tmp), "--out",
                        os.path.relpath(out, tmp), "--images", "copy"],
                       executable=kestry, cwd=tmp,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        s = scenario
        manifest = os.path.join(out, "kestry-manifest.json")
        if os.path.exists(manifest):
            c.binary("manifest_json", f"{s}-manifest.json", manifest, limit=1 << 20)
            c.text("json_reader", f"{s}-manifest.json", manifest, lines=200)
        photos = find(os.path.join(out, "images"), ".jpg")[:2]
        for i, photo in enumerate(photos):
            for target in ("jpeg_segments", "exif_reader", "xmp_reader"):
                c.binary(target, f"{s}-tagged-{i}.jpg", photo)
        for path in find(out, ".csv") + find(out, ".txt"):
            rel = os.path.relpath(path, out).replace(os.sep, "-")
            if rel.startswith("images-"):
                continue
            c.text("carrier_csv", f"{s}-{rel}", path)
        for path in find(out, ".kml") + find(out, ".xml"):
            rel = os.path.relpath(path, out).replace(os.sep, "-")
            c.text("kml_reader" if path.endswith(".kml") else "xml_tokenizer", f"{s}-{rel}", path,
                   lines=200)
        for path in find(out, ".json"):
            rel = os.path.relpath(path, out).replace(os.sep, "-")
            if rel != "kestry-manifest.json":
                c.text("json_reader", f"{s}-{rel}", path, lines=200)
        for path in find(out, "blocks.xml"):
            c.text("blocks_xml", f"{s}-blocks.xml", path, lines=200)
        for path in find(out, "sfm_data.json"):
            c.text("sfm_data", f"{s}-sfm_data.json", path, lines=400)
        # mask_png_fuzz reads the photo size from its first two bytes (each less one).
        for path in find(os.path.join(out, "masks"), ".png")[:3]:
            rel = os.path.relpath(path, out).replace(os.sep, "-")
            c.binary("mask_png", f"{s}-{rel}", path, prefix=bytes([39, 39]))


def fixed_seeds(c):
    for i, text in enumerate([b"0", b"-12.5e-3", b"+1.", b".5", b"1e308", b"4.9e-324",
                              b"nan", b"-Infinity", b"18446744073709551615", b"0x10"]):
        c.add("number_parse", f"n{i}", text)
    # The window's settings file as the window writes it (kestry-gui/src/app/settings_test.cpp).
    settings = b"""{
  "first_run_seen": true,
  "last_mode": "ortho",
  "theme": "dark",
  "theme_seen": "dark",
  "prep": {
    "export_dir": "/data/export",
    "out_dir": "/data/out",
    "raw_dir": "",
    "use_raw": false,
    "images": "copy",
    "targets": [
      "metashape",
      "3dsurvey"
    ],
    "surface": "package",
    "masks": "rim",
    "ground_margin": "0.5",
    "crs": "EPSG:26929",
    "alt": "orthometric",
    "theta_max": "auto",
    "turn_max": "39",
    "threads": "4",
    "out_is_default": false
  },
  "ortho": {
    "in_dir": "/m",
    "out_dir": "",
    "out_is_default": true,
    "name": "ortho",
    "gsd_cm": "1",
    "zcut": "",
    "epsg": "",
    "coordinates": "AsScanned",
    "gnss": "",
    "bbox": [
      "1",
      "2",
      "3",
      "4"
    ],
    "nearest": false,
    "threads": "",
    "extra": ""
  },
  "combine": {
    "in_dir": "",
    "out_dir": "",
    "out_is_default": false,
    "extra": "--apply-origin"
  }
}"""
    c.add("settings_json", "settings.json", settings)
    c.add("json_reader", "settings.json", settings)
    c.add("settings_json", "older.json", b'{"export_dir": "/old", "images": "copy"}')
    c.add("settings_json", "array.json", b'["/e", "/o"]')
    c.add("xml_tokenizer", "entities.xml",
          b'<?xml version="1.0"?><!DOCTYPE a><a x="&amp;&#x1F600;"><!-- c --><![CDATA[<]]>'
          b'&lt;&#10;<b/></a>')
    c.add("xmp_reader", "packet.xmp",
          b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/'
          b'22-rdf-syntax-ns#"><rdf:Description rdf:about="" xmlns:Kestry="urn:k" '
          b'Kestry:GnssFixClass="rtk-fixed" Kestry:Name="a&amp;b"/></rdf:RDF></x:xmpmeta>')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", help="a build folder whose bin/kestry runs a prep")
    args = parser.parse_args()
    out = os.path.join(HERE, "corpus")
    shutil.rmtree(out, ignore_errors=True)
    c = Corpus(out)
    with tempfile.TemporaryDirectory() as tmp:
        exports = export_seeds(c, tmp)
        mesh_job_seeds(c, tmp)
        mesh_export_seeds(c, tmp)
        if args.build:
            package_seeds(c, tmp, args.build, exports)
    fixed_seeds(c)
    print(f"{c.count} seeds in {out}")


if __name__ == "__main__":
    sys.exit(main())
