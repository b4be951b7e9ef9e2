#!/usr/bin/python3
"""Stamps the lines of a run's log as they arrive, and sums them up.

Filter mode (default): copies standard input to standard output, each line preceded by the
seconds since this program started and a tab.
--summary: reads such stamped lines and prints the longest time without a line (counting from
the start to the first line), and the share of the run each stretch of a `kestry prep` log took:
from the start to the surface line (read, identify, surface), to the first target's line (the
masks), to the images line (sidecars and images), to the end (verification, manifest, report).
"""

import re
import sys
import time


def stamp():
    start = time.monotonic()
    for line in sys.stdin.buffer:
        t = time.monotonic() - start
        sys.stdout.write(f"{t:.3f}\t{line.decode('utf-8', 'replace').rstrip()}\n")
        sys.stdout.flush()
    sys.stdout.write(f"{time.monotonic() - start:.3f}\t(end)\n")


def summary():
    rows = []
    for raw in sys.stdin:
        t, _, text = raw.rstrip("\n").partition("\t")
        rows.append((float(t), text))
    if not rows:
        print("  no output at all")
        return
    end = rows[-1][0]
    last, gap, gap_after = 0.0, 0.0, "(start)"
    before = "(start)"
    for t, text in rows:
        if t - last > gap:
            gap, gap_after = t - last, before
        last, before = t, text
    print(f"  longest silence {gap:.1f} s, after: {gap_after.strip()[:90]} (target <= 5 s)")
    marks = [("read, identify, surface", re.compile(r"^surface: ")),
             ("masks", re.compile(r"^  (metashape|contextcapture|pix4d|openmvg|odm|globalmapper|3dsurvey|gis) - ")),
             ("sidecars and images", re.compile(r"^  images \(")),
             ("verification, manifest, report", None)]
    at, k = 0.0, 0
    spans = []
    for t, text in rows:
        pattern = marks[k][1]
        if pattern is not None and pattern.search(text):
            spans.append((marks[k][0], t - at))
            at, k = t, k + 1
    spans.append((marks[k][0], end - at))
    for name, seconds in spans:
        print(f"  {name}: {seconds:.1f} s, {100 * seconds / end:.0f} % of the run")
    progress = sum(1 for _, text in rows if re.match(r"^  [a-z ]+: .*\d+ s$", text))
    print(f"  progress lines: {progress}")


if __name__ == "__main__":
    summary() if "--summary" in sys.argv[1:] else stamp()
