#!/usr/bin/python3
"""A second, independent builder of kestry-report.html, written from the page's published
layout, for the golden tests of the C++ builder.

    report_html_reference.py MANIFEST.json REPORT.json ROUNDTRIP.txt > page.html

MANIFEST.json is a kestry-manifest.json; REPORT.json holds the verification report's fields
(NaN and Infinity written as JSON's usual extensions), each guard verdict with the "remedy" of
its guard; ROUNDTRIP.txt is verify/roundtrip.txt.
"""

import json
import math
import re
import sys
from decimal import Decimal

GUARD_NAMES = [
    "null island", "CRS identification", "grid-vs-geodesic ppm", "arc-length ratio",
    "camera-centre rebuild", "PosL Euler convention", "photometric attitude lock",
    "geodetic-column meaning", "basename collision", "LAS colour depth", "timing",
    "processing-run identity", "georeferencing anchor", "datum provenance",
]


def esc(text):
    out = []
    for ch in text:
        out.append({"&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;"}.get(ch, ch))
    return "".join(out)


def nonfinite(x, plus=""):
    if math.isnan(x):
        return "NaN"
    return plus + "inf" if x > 0 else "-inf"


def float_text(x):
    """Shortest round-trip digits, positional, with ".0" when there is no point."""
    if not math.isfinite(x):
        return nonfinite(x)
    s = format(Decimal(repr(x)), "f")
    return s if "." in s else s + ".0"


def exp3(x):
    return "%.3e" % x if math.isfinite(x) else nonfinite(x)


def fixed(x, n):
    return f"{x:.{n}f}" if math.isfinite(x) else nonfinite(x)


def signed(x, n):
    return f"{x:+.{n}f}" if math.isfinite(x) else nonfinite(x, "+")


def plural(n):
    return "" if n == 1 else "s"


def guard_label(g):
    number = int(re.match(r"G(\d+)", g["id"]).group(1))
    return f"G{number} ({GUARD_NAMES[number - 1]})"


def page(m, r, roundtrip):
    o = []
    o.append("<!DOCTYPE html>\n<html><head><meta charset=\"us-ascii\">\n"
             "<title>Kestry verification report</title>\n<style>\n"
             "body { font-family: monospace; margin: 2em; max-width: 60em; }\n"
             "table { border-collapse: collapse; margin: 1em 0; }\n"
             "th, td { border: 1px solid #999; padding: 0.2em 0.6em; text-align: left; }\n"
             "th { background: #eee; }\n.pass { color: #060; }\n.warn { color: #a60; }\n"
             ".trip { color: #a00; font-weight: bold; }\n"
             "pre { background: #f4f4f4; padding: 1em; white-space: pre-wrap; }\n"
             "</style>\n</head>\n<body>\n")
    t = m["tool"]
    o.append(f"<h1>Kestry verification report</h1>\n<p>{esc(t['name'])} {esc(t['version'])} "
             f"(commit {esc(t['git_commit'])}), run {esc(t['run']['started_at'])}.<br>\n"
             f"Export: {esc(m['export']['absolute_path'])}<br>\n"
             f"Invocation: <code>{esc(t['run']['invocation'])}</code></p>\n")

    th = r["thresholds"]
    ok = (not r["failures"] and r["metashape_txt"]["bit_equal"] and r["images"]["bit_identical"]
          and th["horizontal_m"] >= r["worst_position_m"] and th["vertical_m"] >= r["worst_altitude_m"]
          and th["angle_deg"] >= r["worst_angle_deg"])
    nothing = r["images"]["checked"] == 0 and r["records_checked"] == 0
    o.append("<h2>Verdict</h2>\n")
    trips = [g for g in r["guards"] if g["status"] == "Trip"]
    if trips:
        # A tripped guard is the run's verdict, named with its own text and what to do; the
        # remedy comes with the report, since it is the product's text and not the layout's.
        g = trips[0]
        label = guard_label(g)
        after = (", so this run wrote nothing but the manifest and this report." if nothing
                 else " after this run wrote its files.")
        o.append(f"<p class=\"trip\">GUARD TRIPPED - {esc(label)} tripped{after}</p>\n"
                 f"<p>{esc(label)}: {esc(g['message'])}</p>\n"
                 f"<p><strong>What to do:</strong> {esc(g['remedy'])}</p>\n")
    elif ok and not nothing:
        o.append("<p class=\"pass\">PASS - every emitted file was read back and agrees with the source.</p>\n")
    elif r["failures"] or not ok:
        o.append("<p class=\"trip\">FAIL - see the failures below. A package that does not verify "
                 "is not a package.</p>\n")
    else:
        o.append("<p class=\"trip\">NOTHING TO CHECK - no carrier record and no image could be "
                 "re-read, and a package with nothing to re-read proves nothing.</p>\n")
    o.append(f"<p>Checked against {esc(r['truth_origin'])}.</p>\n<pre>{esc(roundtrip)}</pre>\n")

    o.append("<h2>Guards</h2>\n<table>\n<tr><th>guard</th><th>status</th><th>value</th>"
             "<th>threshold</th><th>what it measured</th></tr>\n")
    for g in r["guards"]:
        label = guard_label(g)
        cls = {"Pass": "pass", "Warn": "warn", "Trip": "trip"}[g["status"]]
        if math.isfinite(g["value"]):
            value = float_text(g["value"]) + " " + g["unit_label"]
            threshold = float_text(g["threshold"]) + " " + g["unit_label"]
        else:
            value, threshold = "n/a", "not applicable"
        o.append(f"<tr><td>{esc(label)}</td><td class=\"{cls}\">{cls.upper()}</td><td>{esc(value)}</td>"
                 f"<td>{esc(threshold)}</td><td>{esc(g['message'])}</td></tr>\n")
    if not r["guards"]:
        o.append("<tr><td colspan=\"5\">no guard verdict was recorded for this package</td></tr>\n")
    o.append("</table>\n")

    im = m.get("images")
    if im is not None:
        n = len(im["images"])
        o.append(f"<h2>Images</h2>\n<p>Mode <code>{esc(im['mode'])}</code>: {n} image{plural(n)} "
                 f"delivered, {im['hardlinked']} as hard links and {im['copied']} as copies.")
        if im["in_place"]:
            o.append(f" <strong>The export's own JPEGs now carry EXIF and XMP.</strong> "
                     f"{im['export_files_rewritten']} of them were rewritten by this run and "
                     f"{im['already_tagged']} already carried Kestry tags. Only APP1 segments were "
                     "added: everything from the first non-APPn marker onwards, the entropy-coded "
                     "scan included, is byte for byte what the device recorded, and this report's "
                     "byte-identity line is that check made against the pixel-stream digests taken "
                     "before the run. The photos' own EXIF and XMP (the camera's make, model and "
                     "time) were replaced by these tags, so only a copy of the export kept from "
                     "before this run gives them back as they were: <code>exiftool -all=</code> "
                     "strips the tags with the camera's own fields and the JFIF header and "
                     "restores nothing. Kestry has no <code>--images strip</code> mode. <code>images/</code> in this package is hard "
                     "links to those same files, so deleting the package does not delete them and "
                     "editing one edits both.")
        elif im["tagged"]:
            o.append(" The EXIF and the XMP are in this package's own copies; <strong>the export was "
                     "never opened for writing</strong> and still carries no EXIF at all. "
                     f"{im['already_tagged']} of the inputs already carried Kestry tags.")
        elif n > 0:
            o.append(" <strong>These images carry no EXIF and no XMP</strong> - CoPre writes none and "
                     "this mode adds none - so the georeference lives entirely in the sidecars and in "
                     "<code>frames.csv</code>. Any workflow that reads position from the image itself "
                     "gets nothing here.")
        if im["fell_back"] > 0:
            o.append(f" {im['fell_back']} image{plural(im['fell_back'])} wanted a hard link and got a "
                     "copy, because the package and the export are not on one file system; the disk "
                     "saving did not happen for those.")
        o.append("</p>\n")

    o.append("<h2>Carriers</h2>\n<p>Every file below was written by one code path and read back by "
             "another. <em>non-bit-exact</em> counts fields whose text is not the decimal string "
             "CoPre wrote, which for a class-A project is the headline number and should be zero "
             "(R1).</p>\n<table>\n<tr><th>carrier</th><th>records</th><th>non-bit-exact</th>"
             "<th>worst position</th><th>worst altitude</th><th>worst angle</th></tr>\n")
    for c in r["carriers"]:
        o.append(f"<tr><td>{esc(c['carrier'])}</td><td>{c['records_checked']}</td>"
                 f"<td>{c['non_bit_exact_fields']}</td><td>{exp3(c['worst_position_m'] * 1000)} mm</td>"
                 f"<td>{exp3(c['worst_altitude_m'] * 1000)} mm</td><td>{exp3(c['worst_angle_deg'])} deg</td></tr>\n")
    if not r["carriers"]:
        o.append("<tr><td colspan=\"6\">no carrier file was found in this package</td></tr>\n")
    o.append("</table>\n")

    ms = r["metashape_txt"]
    lock = r["photometric_lock"]
    if lock is None:
        lock_line = "did not run on this package."
    else:
        p = lock["peak_deg"]
        lock_line = (f"peak {signed(p[0], 2)}/{signed(p[1], 2)}/{signed(p[2], 2)} deg in yaw/pitch/roll, "
                     f"correlation {fixed(lock['peak_correlation'], 3)} against "
                     f"{fixed(lock['baseline_correlation'], 3)} at +/-8 deg and "
                     f"{fixed(lock['null_correlation'], 3)} for a shuffled-colour null; "
                     f"{lock['frames_locked']} of {lock['frames_tested']} frames locked with a "
                     f"{lock['z_buffer_cell_px']} px z-buffer.")
    o.append("<h2>The three total proofs</h2>\n<ul>\n<li>CoPre's own <code>Metashape.txt</code>: "
             + ("reproduced from the .PosC digits" if ms["bit_equal"]
                else "NOT reproduced - the attitude convention is not proved by this export")
             + f" over {ms['rows_checked']} rows"
             + (", character for character as well as value for value" if ms["text_identical"]
                else " (the same doubles; CoPre writes a fixed six decimals, so the text differs "
                     "where a trailing zero does)")
             + ". One comparison checks unit, frame, Euler convention and image-to-row pairing.</li>\n"
             "<li>JPEG byte identity: "
             + ("the scan is the source's" if r["images"]["bit_identical"]
                else "NOT identical - the pixels are not the device's own")
             + f" over {r['images']['checked']} images. The product ships the device's own "
             "bitstream; stripping the leading APPn run from the output reproduces the same "
             "operation on the input.</li>\n"
             f"<li>Photometric attitude lock (G7): {esc(lock_line)}</li>\n</ul>\n")

    h = m["height"]
    geoid = ""
    if h.get("geoid_applied") is not None:
        g = h["geoid_applied"]
        geoid = (f" A geoid separation of {float_text(g['separation_m'])} m was subtracted to get "
                 f"there, from {esc(g['source'])} - median over {g['n_fixes']} fixes, spread "
                 f"{float_text(g['spread_m'])} m.")
    warn = ""
    if h["exif_altituderef_is_nominal"]:
        warn = (" <span class=\"warn\">EXIF has no <code>GPSAltitudeRef</code> code for an "
                "ellipsoidal datum that a consumer can be relied on to honour, so that byte carries "
                "the sign of <code>GPSAltitude</code> and nothing else on this package. Under "
                "Warnings from the manifest below, the warning on the ellipsoidal altitudes says "
                "what ships a genuine orthometric altitude from this export.</span>")
    carried = ""
    if h.get("carried") is not None:
        carried = (" Each is the camera centre's own, carried from that column, which on this "
                   "export is the IMU point's height (G8).")
    o.append(f"<h2>Height</h2>\n<p>Every altitude in this package is <strong>{esc(h['datum'])}</strong>, "
             f"from the <code>{esc(h['column_used'])}</code> column.{carried}{geoid}{warn}</p>\n")

    mk = m.get("masks")
    if mk is not None:
        o.append(f"<h2>Masks</h2>\n<p>Policy <code>{esc(mk['policy'])}</code>. {esc(mk['cut'])}</p>\n"
                 "<table>\n<tr><th>camera</th><th>theta_max</th><th>r(theta_max) px</th><th>inside "
                 "the cut px</th><th>device shell px</th><th>shell at r(88) px</th><th>kept px</th>"
                 "<th>shell verdict</th></tr>\n")
        for c in mk["cameras"]:
            o.append(f"<tr><td>{esc(c['camera'])}</td><td>{fixed(c['theta_max_deg'], 1)}</td>"
                     f"<td>{fixed(c['r_max_px'], 2)}</td><td>{c['inside_cut_px']}</td>"
                     f"<td>{c['device_shell_excluded_px']} ({fixed(c['device_shell_excluded_fraction'] * 100, 2)} %)</td>"
                     f"<td>{c['device_shell_excluded_px_88']}</td><td>{c['kept_px']}</td>"
                     f"<td>{esc(c['shell_verdict'])}</td></tr>\n")
        o.append("</table>\n")
        if mk["per_frame_written"] > 0:
            o.append(f"<p>{mk['per_frame_written']} per-frame usable-radius annuli were written under "
                     "<code>masks/per-frame/</code>.</p>\n")
        gr = mk.get("ground")
        if gr is not None:
            o.append(f"<p><code>masks/ground/</code>: {gr['frames_written']} per-frame masks, cut at ray "
                     f"elevation {fixed(gr['margin_deg'], 1)} deg above the local horizontal and "
                     "intersected with the same rim. They keep "
                     f"{fixed(gr['kept_area_fraction_mean'] * 100, 1)} percent of frame area on average "
                     f"({fixed(gr['kept_area_fraction_min'] * 100, 1)} to "
                     f"{fixed(gr['kept_area_fraction_max'] * 100, 1)}). {esc(gr['trade'])}</p>\n"
                     "<p><code>frames.csv</code> carries two columns about this: "
                     "<code>ground_mask_fraction</code>, this frame's own kept fraction, and "
                     "<code>saturated_ground_fraction</code>, the share of its ground-looking pixels "
                     "with any channel at 250 DN or more. The second is measured over a FIXED "
                     f"{fixed(gr['saturated_ground_elevation_deg'], 1)} deg cut, never the margin above, "
                     "so the column means the same thing in every package and can be compared between "
                     "two captures. An empty cell is a frame this run could not measure; it is never a "
                     "zero.</p>\n")

    a = r["audit"]
    if a is not None:
        o.append(f"<h2>EXIF and XMP</h2>\n<p>{a['images_checked']} images opened, "
                 f"{a['images_with_exif']} carrying EXIF and {a['images_with_xmp']} carrying XMP. "
                 f"Worst geodetic residual {exp3(a['worst_geodetic_m'])} m, worst altitude residual "
                 f"{exp3(a['worst_altitude_m'])} m, worst rotation disagreement "
                 f"{exp3(a['worst_rotation_deg'])} deg. The <code>(d,1)(m,1)(s*1e7,1e7)</code> "
                 f"encoding's ground quantum is {exp3(a['quantum_m'])} m, computed at run time rather "
                 "than asserted.</p>\n")

    las = r["las"]
    if las is not None:
        colour = ""
        if las["rgb_maximum"] is not None:
            if las["rgb_maximum"] < 256:
                colour = (f" RGB maximum over {las['points_sampled']} sampled points is "
                          f"{las['rgb_maximum']}: 8-bit stored in 16-bit fields, so dividing by 257 "
                          "would render the cloud black (G10).")
            else:
                colour = (f" RGB maximum over {las['points_sampled']} sampled points is "
                          f"{las['rgb_maximum']}: genuinely 16-bit (G10).")
        claimed = las["linear_unit_claimed"] if las["linear_unit_claimed"] is not None else "nothing at all"
        unit = "us-ft" if m["unit"]["value"] == "UsSurveyFoot" else "m"
        o.append(f"<h2>The LiDAR file</h2>\n<p>{las['point_count']} points, format {las['point_format']}, "
                 "read through <code>Kestry's own LAS reader</code> (no published LAS library is "
                 "linked), which checks every header field that sizes or places a read against the "
                 f"file before using it. Bounds {exp3(las['minimum'][0])} .. {exp3(las['maximum'][0])} "
                 f"in X.<br>\nThe file's own WKT claims {esc(claimed)}; the linear unit this package "
                 f"uses is {esc(unit)}, read from the <code>.PosC</code> header, because three of five "
                 "corpus exports declare metre over US-survey-foot coordinates (R3)." + colour + "</p>\n")

    if r["check_points"] is not None:
        o.append(f"<h2>Check points</h2>\n<p><code>{esc(r['check_points'])}</code> lists 24 LiDAR "
                 "points and the 6 images that see each best, with the pixel each should land on. It "
                 "needs no photogrammetry package and none of our code to check.</p>\n")
    if r["failures"]:
        o.append("<h2>Failures</h2>\n<ul>\n")
        o.extend(f"<li class=\"trip\">{esc(f)}</li>\n" for f in r["failures"])
        o.append("</ul>\n")
    if m["warnings"]:
        o.append("<h2>Warnings from the manifest</h2>\n<ul>\n")
        o.extend(f"<li class=\"warn\">{esc(w)}</li>\n" for w in m["warnings"])
        o.append("</ul>\n")
    o.append("<h2>What this report does not say</h2>\n<p>" + esc(
        "Kestry states transport fidelity - that the coordinates CoPre produced are reproduced in "
        "every file it writes - and the per-view pose error somebody else measured. It does not "
        "state an end-to-end accuracy, because that is your RTK solution and your datum, and no "
        "capture in the corpus carries check points that would let anyone else state it for you.")
        + "</p>\n")
    o.append("</body></html>\n")
    # The page declares US-ASCII: everything else becomes a numeric character reference.
    return "".join(ch if ord(ch) < 128 else f"&#{ord(ch)};" for ch in "".join(o))


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        manifest = json.load(f)
    with open(sys.argv[2], encoding="utf-8") as f:
        report = json.load(f)
    with open(sys.argv[3], encoding="utf-8", newline="") as f:
        roundtrip = f.read()
    sys.stdout.buffer.write(page(manifest, report, roundtrip).encode("ascii"))


if __name__ == "__main__":
    main()
