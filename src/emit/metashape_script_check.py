"""Independent checks of a generated packages/metashape/zo7_prep.py.

  static SCRIPT BENIGN EXPECTED.json
      Compiles SCRIPT, runs pyflakes3 on it, and proves with Python's own parser that the
      outside texts listed in EXPECTED.json (hex of their bytes) are string values and nothing
      else: SCRIPT and BENIGN (the same package with plain names) must have the same syntax
      tree once every string constant is blanked, every expected text must be the value of a
      string constant, and the project name must read back out of the docstring.

  literals FILE
      Each line of FILE is the hex of a text's bytes, a blank, and a Python literal written for
      it; Python must read every literal back as the text (undecodable bytes as surrogate
      escapes, as Python's file-system functions read them).

  run ROOT SCENARIO
      Copies the package at ROOT (which holds only the script) into a fresh folder, lays out
      the files the script reads, and runs the script under the Metashape stand-in in
      metashape_stub/ with the scenario's settings, checking what it prints and leaves.
      Scenario grid_as_given runs the script as it stands and expects the orthomosaic on the
      grid named by the environment's EXPECTED_GRID.

Exit status 0 when every check holds; otherwise the failures are printed.
"""

import ast
import csv
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import tokenize

HERE = os.path.dirname(os.path.abspath(__file__))
FAILURES = []


def check(condition, message):
    if not condition:
        FAILURES.append(message)


def from_hex(text):
    return bytes.fromhex(text).decode("utf-8", "surrogateescape")


class Blank(ast.NodeTransformer):
    def visit_Constant(self, node):
        if isinstance(node.value, str):
            return ast.copy_location(ast.Constant(value=""), node)
        return node


def string_constants(tree):
    return [node.value for node in ast.walk(tree)
            if isinstance(node, ast.Constant) and isinstance(node.value, str)]


def literals(path):
    with open(path, encoding="utf-8", errors="surrogateescape") as handle:
        for number, line in enumerate(handle.read().split("\n")[:-1], 1):
            hex_text, literal = line.split(" ", 1)
            try:
                value = ast.literal_eval(literal)
            except (SyntaxError, ValueError) as error:
                FAILURES.append("line %d: %s does not parse: %s" % (number, literal, error))
                continue
            check(value == from_hex(hex_text),
                  "line %d: %s reads back as %r, not %r" % (number, literal, value,
                                                           from_hex(hex_text)))


def static(script, benign, expected_path):
    with open(script, "rb") as handle:
        source = handle.read()
    check(b"\t" not in source and b"\r" not in source, "the script holds a tab or a CR")
    check(source.endswith(b"\n"), "the script does not end with a line feed")
    try:
        compile(source, script, "exec")
    except SyntaxError as error:
        FAILURES.append("does not compile: %s" % error)
        return
    flakes = subprocess.run(["pyflakes3", script], capture_output=True, text=True)
    check(flakes.returncode == 0 and not flakes.stdout and not flakes.stderr,
          "pyflakes3: %s%s" % (flakes.stdout, flakes.stderr))

    tree = ast.parse(source)
    with open(benign, "rb") as handle:
        benign_tree = ast.parse(handle.read())
    check(ast.dump(Blank().visit(tree)) == ast.dump(Blank().visit(benign_tree)),
          "blanking the string constants leaves a different program than the benign script's")
    tree = ast.parse(source)
    constants = string_constants(tree)

    with open(expected_path, encoding="utf-8") as handle:
        expected = json.load(handle)
    for key in ("images", "root", "fallback_dirs", "clouds"):
        for text in [from_hex(t) for t in expected[key]]:
            check(text in constants, "%s %r is not the value of a string constant" % (key, text))

    # Everything outside string tokens and comments is code; no marker of an outside text may
    # stand there.
    code = []
    with open(script, "rb") as handle:
        for token in tokenize.tokenize(handle.readline):
            if token.type not in (tokenize.STRING, tokenize.COMMENT, tokenize.ENCODING):
                code.append(token.string)
    for marker in expected["markers"]:
        check(marker not in " ".join(code), "marker %r stands outside a string literal" % marker)

    doc = ast.get_docstring(tree, clean=False)
    name = from_hex(expected["project_name"])
    lead, tail = "Written by kestry ", ". The package root, the CRS and the ortho\n"
    if doc is None or lead not in doc or tail not in doc:
        FAILURES.append("the docstring lost its 'Written by' line")
    else:
        line = doc[doc.index(lead) + len(lead):doc.index(tail)]
        shown = line.split(" for ", 1)[1]
        check(ast.literal_eval('"' + shown + '"') == name,
              "the docstring shows the project name as %r" % shown)
        check(doc.rstrip().endswith("The absence of an exception is not success."),
              "the docstring does not end where it should")


# ---------------------------------------------------------------------------------------------
# Stand-in runs.

def script_value(source, name):
    for node in ast.parse(source).body:
        if isinstance(node, ast.Assign) and any(
                isinstance(t, ast.Name) and t.id == name for t in node.targets):
            return ast.literal_eval(node.value)
    raise KeyError(name)


# Reference rows: a kappa of exactly 180 and an omega of -180 test the read-back's wrap.
ANGLES = [(0.5, -1.25, 180.0), (-180.0, 10.0, -90.0), (45.0, 0.0, 179.9999999),
          (1.0, 2.0, 3.0), (-179.9999999, -5.5, 0.0), (12.0, -12.0, -179.5)]


def lay_out(root, source, frames_disabled=1, images=True):
    cameras = script_value(source, "CAMERAS")
    names = [n for entry in cameras for n in entry["images"]]
    if images:
        os.makedirs(os.path.join(root, "images"))
        for name in names:
            with open(os.path.join(root, "images", name), "wb") as handle:
                handle.write(b"\xff\xd8" + name.encode("utf-8", "surrogateescape"))
    package = os.path.join(root, "packages", "metashape")
    i = 0
    for entry in cameras:
        rows = ["n,x,y,z,omega,phi,kappa,accX,accY,accZ,accOm,accPhi,accKap"]
        for name in entry["images"]:
            o, p, k = ANGLES[i % len(ANGLES)]
            rows.append("%s,%r,%r,%r,%r,%r,%r,0.02,0.02,0.02,2,2,2"
                        % (name, 500100.0 + i, 4100200.5 + 2 * i, 30.25 + 0.1 * i, o, p, k))
            i += 1
        text = "\n".join(rows) + "\n"
        for suffix in ("", "_msframe"):
            path = os.path.join(package, entry["reference_base"] + suffix + ".csv")
            with open(path, "w", encoding="utf-8", newline="") as handle:
                handle.write(text)
    with open(os.path.join(root, "frames.csv"), "w", encoding="utf-8", newline="",
              errors="surrogateescape") as handle:
        writer = csv.writer(handle, lineterminator="\n")
        writer.writerow(["name", "camera", "enabled", "reject_reason",
                         "saturated_ground_fraction"])
        for n, name in enumerate(names):
            if n < frames_disabled:
                writer.writerow([name, "C1", "0", "usable radius 0.31 m is below the 0.5 m "
                                 "floor: the station was turning at 71.2 deg/s (5.3)", "0.01"])
            else:
                writer.writerow([name, "C1", "1", "", "0.0"])
    os.makedirs(os.path.join(root, "masks"))
    for entry in cameras:
        with open(os.path.join(root, "masks", entry["prefix"] + "_rim.png"), "wb") as handle:
            handle.write(("rim of %s" % entry["prefix"]).encode() * 7)
    os.makedirs(os.path.join(root, "surface"))
    with open(os.path.join(root, "surface", "trajectory.txt"), "w") as handle:
        handle.write("1712345678.0 500100.0 4100200.0 31.5\n1712345678.1 500100.1 4100200.2 31.5\n")
    for candidate in script_value_tuple(source):
        with open(os.path.join(root, "surface", candidate), "wb") as handle:
            handle.write(b"LASF")
        break
    return names


def lay_out_export(source):
    """The photos where a package written with --images none finds them: in the export's own
    camera folders, under the frame's name without the package's C<n>_. The class-A fixture's
    two cameras share their frame names, as a real capture's may."""
    for entry in script_value(source, "CAMERAS"):
        os.makedirs(entry["fallback_dir"], exist_ok=True)
        for name in entry["images"]:
            own = name[len(entry["prefix"]) + 1:]
            with open(os.path.join(entry["fallback_dir"], own), "wb") as handle:
                handle.write(b"\xff\xd8" + name.encode("utf-8", "surrogateescape"))


def lay_out_frame_masks(root, names):
    """One mask per photo under masks/per-frame/ and masks/ground/, each of its own bytes."""
    for folder in ("per-frame", "ground"):
        os.makedirs(os.path.join(root, "masks", folder))
        for n, name in enumerate(names):
            stem = os.path.splitext(name)[0]
            with open(os.path.join(root, "masks", folder, stem + ".png"), "wb") as handle:
                handle.write(("%s %d %s " % (folder, n, name))
                             .encode("utf-8", "surrogateescape") * (n + 3))


def journal_of(result, call):
    return [c for c in result[3] if c["call"] == call]


def script_value_tuple(source):
    for node in ast.walk(ast.parse(source)):
        if isinstance(node, ast.For) and isinstance(node.target, ast.Name) \
                and node.target.id == "candidate":
            return ast.literal_eval(node.iter)
    raise KeyError("candidate loop")


def run_script(root, config, edit=None):
    script = os.path.join(root, "packages", "metashape", "zo7_prep.py")
    if edit is not None:
        with open(script, encoding="utf-8", errors="surrogateescape") as handle:
            text = handle.read()
        with open(script, "w", encoding="utf-8", errors="surrogateescape") as handle:
            handle.write(edit(text))
    config_path = os.path.join(root, "stub-config.json")
    journal = os.path.join(root, "stub-journal.jsonl")
    with open(config_path, "w", encoding="utf-8") as handle:
        json.dump(config, handle)
    if os.path.exists(journal):
        os.remove(journal)
    env = dict(os.environ, PYTHONPATH=os.path.join(HERE, "metashape_stub"),
               METASHAPE_STUB_CONFIG=config_path, METASHAPE_STUB_JOURNAL=journal,
               PYTHONIOENCODING="utf-8:surrogateescape")
    # Started from a folder of its own that holds nothing, so that a script that read its
    # working folder would find nothing there to pass on.
    elsewhere = os.path.join(os.path.dirname(root), "elsewhere")
    os.makedirs(elsewhere, exist_ok=True)
    done = subprocess.run([sys.executable, script], cwd=elsewhere, env=env,
                          capture_output=True, timeout=120)
    calls = []
    if os.path.exists(journal):
        with open(journal, encoding="utf-8") as handle:
            calls = [json.loads(line) for line in handle]
    return (done.returncode, done.stdout.decode("utf-8", "replace"),
            done.stderr.decode("utf-8", "replace"), calls)


def expect_ok(result, *fragments):
    code, out, err, _ = result
    if code != 0:
        FAILURES.append("exit %d, stderr:\n%s\nstdout:\n%s" % (code, err[-3000:], out[-3000:]))
        return False
    for fragment in fragments:
        check(fragment in out, "stdout lacks %r:\n%s" % (fragment, out[-4000:]))
    return True


def expect_failure(result, *fragments):
    code, out, err, _ = result
    check(code != 0, "the script succeeded where it must fail:\n%s" % out[-3000:])
    check("RuntimeError: zo7_prep: " in err, "the failure is not a zo7_prep RuntimeError:\n%s"
          % err[-3000:])
    for fragment in fragments:
        check(fragment in err, "stderr lacks %r:\n%s" % (fragment, err[-3000:]))


def console(selected, partitions):
    text = "BuildOrthomosaic: resolution = 0.02\n"
    if selected is not None:
        text += "selected %d cameras\n" % selected
    for count in partitions:
        text += "Orthorectifying %d images\n" % count
    return text


def scenario(name, root, source):
    psx = os.path.join(root, "metashape", "zo7.psx")
    building = os.path.join(root, "metashape", "zo7_building.psx")
    if name == "no_images":
        lay_out(root, source, images=False)
        result = run_script(root, {})
        # A package without images/ still finds its root from the script's own place.
        expected = os.environ["EXPECTED_REMAKE"].split(" ")
        none = expected[expected.index("--images") + 1] == "none"
        expect_failure(result, "photos are neither in images/ (%s)" % os.path.join(root, "images"),
                       "nor in the export folder", "Camera1",
                       "run kestry prep again on the export beside this package, into this "
                       "package's folder, asking for what the run that wrote it asked for"
                       if none else "so its photos belong in images/: copy the package again "
                       "whole from where the run wrote it")
        # Photos put into images/ by hand are ones no run delivered: the re-check refuses them.
        check("images/ under these names" not in result[2],
              "the stop still offers photos put into images/ by hand:\n%s" % result[2][-3000:])
        # The way on is a command a shell reads back as a run into this very package, asking
        # for what the first run asked for.
        command = re.search(r"(kestry prep EXPORT --out .*?); EXPORT being", result[2])
        check(command is not None, "no kestry prep command in:\n%s" % result[2][-3000:])
        if command is not None:
            words = shlex.split(command.group(1))
            check(words == ["kestry", "prep", "EXPORT", "--out", root] + expected,
                  "the command reads back as %r" % words)
        check(("RAW the folder of the raw capture" in result[2]) == ("RAW" in expected),
              "RAW is not named as the words ask:\n%s" % result[2][-3000:])
        check(os.path.isdir(os.path.join(root, "metashape")),
              "the script did not build in the package it was run from")
        check(not any(c["call"] == "addPhotos" for c in result[3]),
              "addPhotos ran before the missing photos were reported")
        return
    if name == "lost_export_photo":
        # A package without photos of its own, its export there but for one photo lost: the way
        # on puts the photo back; a run on that export is refused, so none is offered.
        names = lay_out(root, source, images=False)
        lay_out_export(source)
        first = script_value(source, "CAMERAS")[0]
        lost = os.path.join(first["fallback_dir"], first["images"][0][len(first["prefix"]) + 1:])
        os.remove(lost)
        result = run_script(root, {})
        expect_failure(result, "1 of %d photos are neither in images/" % len(names),
                       "which the export would hold as %s" % lost,
                       "The export folder is there and lacks these photos: put each back")
        check("kestry prep EXPORT" not in result[2],
              "the stop offers a run that an export lacking a photo refuses:\n%s"
              % result[2][-3000:])
        check(not any(c["call"] == "addPhotos" for c in result[3]),
              "addPhotos ran before the missing photos were reported")
        return
    names = lay_out(root, source)
    n = len(names)
    enabled = n - 1
    ok_console = console(enabled, [enabled - enabled // 2, enabled // 2])
    if name == "images_none":
        same_project_without_images(root, source, names, ok_console)
    elif name == "full":
        result = run_script(root, {"console": ok_console})
        ortho = os.path.join(root, "metashape", "ortho.tif")
        if not expect_ok(result,
                         "zo7_prep: %d cameras placed, worst read-back" % n,
                         "zo7_prep: MASK_SET = rim, %d of %d cameras masked, generateMasks "
                         "{filename} template" % (n, n),
                         "zo7_prep: frames.csv marks 1 of %d frames unusable" % n,
                         "zo7_prep:   1 x usable radius 0.31 m is below",
                         "zo7_prep: %d of %d cameras will contribute" % (enabled, n),
                         "selected %d cameras\n" % enabled,
                         "zo7_prep: Metashape orthorectified %d cameras in 2 partitions (%d, %d), "
                         "read from the engine's own console"
                         % (enabled, enabled - enabled // 2, enabled // 2),
                         "zo7_prep: %s written" % psx,
                         "zo7_prep: %d cameras placed, ortho at %s" % (n, ortho)):
            return
        check(os.path.isfile(psx) and os.path.isfile(ortho), "no zo7.psx or ortho.tif")
        check(not os.path.exists(building), "the scratch project was left behind")
        with open(os.path.join(root, "metashape", "ortho-console.log"), encoding="utf-8") as h:
            check("selected %d cameras" % enabled in h.read(), "the capture file lacks the count")
        check("warning(s)" not in result[1], "a clean run reported warnings:\n" + result[1])
        again = run_script(root, {"console": ok_console})
        expect_ok(again, "already exists and is NOT touched",
                  "zo7_prep: %s replaced the project that was there" % psx)
        check(not os.path.exists(os.path.join(root, "metashape", "zo7_superseded.psx")),
              "the superseded project was left behind")
    elif name == "lock":
        os.makedirs(os.path.join(root, "metashape", "zo7.files"))
        open(os.path.join(root, "metashape", "zo7.files", "lock"), "w").close()
        result = run_script(root, {"console": ok_console})
        expect_failure(result, "zo7.psx is locked (", "NOTHING HAS BEEN WRITTEN.",
                       "this run could not put its finished project there at the end")
        check(not os.path.exists(building), "the scratch project was written despite the lock")
        check(not any(c["call"] == "save" for c in result[3]), "a document was saved")
    elif name == "lock_build":
        os.makedirs(os.path.join(root, "metashape", "zo7_building.files"))
        open(os.path.join(root, "metashape", "zo7_building.files", "lock"), "w").close()
        result = run_script(root, {"console": ok_console})
        expect_failure(result, "zo7_building.psx is locked (",
                       "a previous run of this script may still be building in it",
                       "NOTHING HAS BEEN WRITTEN.")
        check(not any(c["call"] == "save" for c in result[3]), "a document was saved")
    elif name == "ms_frame_bogus":
        result = run_script(root, {"console": ok_console},
                            lambda t: t.replace('MS_FRAME = "as_written"', 'MS_FRAME = "bogus"'))
        expect_failure(result,
                       "MS_FRAME is 'bogus'; it must be one of as_written, local_grid, rotated")
        check(not result[3], "the stand-in was called before the frame was checked")
    elif name == "ms_frame_rotated":
        result = run_script(root, {"console": ok_console},
                            lambda t: t.replace('MS_FRAME = "as_written"', 'MS_FRAME = "rotated"'))
        expect_ok(result, "zo7_prep: MS_FRAME = rotated, reference cameras_C<n>_msframe.csv, "
                  "gamma 1.250000 deg", "THIS IS THE REFUTED FRAME",
                  "yaws every camera by gamma instead - 6.5 cm of ground at 3 m.")
        check(any(c["call"] == "importReference" and c["path"].endswith("cameras_C1_msframe.csv")
                  for c in result[3]), "the msframe twin was not imported")
    elif name == "placement_angle":
        result = run_script(root, {"console": ok_console, "kappa_offset_deg": 2e-6})
        expect_failure(result, "the cameras are not where the reference says: worst ",
                       " deg at ", "photographs of somewhere else")
    elif name == "placement_centre":
        result = run_script(root, {"console": ok_console, "project_offset": 0.002})
        expect_failure(result, "the cameras are not where the reference says: worst 0.002 "
                       "linear units")
    elif name == "placement_nan":
        # A read-back that is not a number is a failed read-back, not a perfect one.
        result = run_script(root, {"console": ok_console, "project_offset": float("nan")})
        expect_failure(result, "the cameras are not where the reference says: worst inf "
                       "linear units")
    elif name == "console_105":
        result = run_script(root, {"console": console(105, [18, 18, 18, 18, 18, 15])})
        expect_ok(result, "zo7_prep: Metashape orthorectified 105 cameras in 6 partitions "
                  "(18, 18, 18, 18, 18, 15), read from the engine's own console, captured to "
                  + os.path.join(root, "metashape", "ortho-console.log"),
                  "zo7_prep: WARNING - %d cameras were enabled for this orthomosaic but "
                  "Metashape orthorectified 105." % enabled,
                  "zo7_prep: this run finished with 1 warning(s)")
    elif name == "console_one":
        result = run_script(root, {"console": console(1, [1])})
        expect_failure(result, "Metashape selected 1 camera for the orthomosaic, read from the "
                       "engine's own console")
        check(not os.path.exists(psx), "zo7.psx was written after a failed count")
    elif name == "console_104":
        result = run_script(root, {"console": console(105, [18, 18, 18, 18, 17, 15])})
        expect_failure(result, "Metashape selected 105 cameras but its partitions "
                       "orthorectified 104 images ([18, 18, 18, 18, 17, 15]), read from")
    elif name == "console_no_partitions":
        result = run_script(root, {"console": console(enabled, [])})
        expect_ok(result, "printed no 'Orthorectifying N images' line")
    elif name == "console_empty":
        result = run_script(root, {})
        expect_ok(result, "zo7_prep: WARNING - the orthorectified camera count could not be "
                  "read back: the console capture came back empty, and no Metashape log is "
                  "configured either. READ IT YOURSELF",
                  "zo7_prep: this run finished with 1 warning(s)",
                  "zo7_prep:   - the orthorectified camera count could not be read back")
    elif name == "console_log":
        log = os.path.join(root, "metashape.log")
        with open(log, "w", encoding="utf-8") as handle:
            handle.write("BuildOrthomosaic\nselected 2 cameras\nOrthorectifying 2 images\n"
                         "BuildOrthomosaic\n" + console(enabled, [enabled]))
        result = run_script(root, {"console": "no count here\n", "log_path": log})
        expect_ok(result, "zo7_prep: Metashape orthorectified %d cameras in 1 partitions (%d), "
                  "read from Metashape's log at %s" % (enabled, enabled, log))
    elif name == "ortho_coarse":
        result = run_script(root, {"console": ok_console, "ortho_factor": 3.2808})
        expect_failure(result, "the orthomosaic was built at ", "(x3.2808)")
    elif name == "grid_by_hand":
        # What README.txt tells the operator of a project on a grid outside Kestry's table:
        # give CRS_WKT the grid's WKT in place of the LOCAL_CS text there, then run the script.
        # The grid is NZGD2000 / NZTM 2000 as PROJ writes it.
        import pyproj
        grid = pyproj.CRS.from_epsg(2193).to_wkt("WKT1_ESRI")
        grid_name = grid[grid.index('"') + 1:grid.index('"', grid.index('"') + 1)]

        def set_grid(text):
            lines = text.split("\n")
            edited = 0
            for i, line in enumerate(lines):
                if line.startswith("CRS_WKT = ") and "LOCAL_CS[" in line:
                    lines[i] = (line[:line.index("LOCAL_CS[")] + grid
                                + line[line.rindex("]") + 1:])
                    edited += 1
            check(edited == 1, "%d CRS_WKT lines hold a LOCAL_CS text" % edited)
            return "\n".join(lines)

        result = run_script(root, {"console": ok_console}, set_grid)
        if expect_ok(result, "zo7_prep: %d cameras placed, worst read-back" % n,
                     "zo7_prep: %d cameras placed, ortho at" % n):
            ortho = journal_of(result, "buildOrthomosaic")
            check([o["crs"] for o in ortho] == [grid_name],
                  "the orthomosaic was built in %s, not in %r"
                  % ([o["crs"] for o in ortho], grid_name))
    elif name == "grid_as_given":
        # A script whose CRS_WKT an operator already set, run as it stands: the chunk and the
        # orthomosaic are on the grid named EXPECTED_GRID.
        grid_name = os.environ["EXPECTED_GRID"]
        result = run_script(root, {"console": ok_console})
        if expect_ok(result, "zo7_prep: %d cameras placed, ortho at" % n):
            ortho = journal_of(result, "buildOrthomosaic")
            check([o["crs"] for o in ortho] == [grid_name],
                  "the orthomosaic was built in %s, not in %r"
                  % ([o["crs"] for o in ortho], grid_name))
    else:
        FAILURES.append("no scenario %r" % name)


def same_project_without_images(root, source, names, ok_console):
    """A package written with --images none must build the project a copy package builds:
    every camera placed, labelled with its package name, on its own camera's sensor, with its
    own mask and its frames.csv flag, the reference rows all matched."""
    n = len(names)
    lay_out_frame_masks(root, names)
    lay_out_export(source)
    text = source.decode("utf-8", "surrogateescape")
    images = os.path.join(root, "images")
    variants = [
        ("rim", text),
        ("rim", text.replace("\nPER_FRAME = False\n", "\nPER_FRAME = True\n")),
        ("ground", text.replace('\nMASK_SET = "rim"\n', '\nMASK_SET = "ground"\n')
         .replace("\nHAS_GROUND = False\n", "\nHAS_GROUND = True\n")),
    ]
    for number, (mask_set, script) in enumerate(variants):
        built = {}
        for mode in ("copy", "none"):
            if mode == "none":
                os.rename(images, images + " set aside")
            result = run_script(root, {"console": ok_console}, lambda _, script=script: script)
            if mode == "none":
                os.rename(images + " set aside", images)
            what = "variant %d (%s), %s package" % (number, mask_set, mode)
            if not expect_ok(result,
                             "zo7_prep: %d cameras placed, worst read-back" % n,
                             "zo7_prep: MASK_SET = %s, %d of %d cameras masked, generateMasks "
                             "{filename} template" % (mask_set, n, n),
                             "zo7_prep: frames.csv marks 1 of %d frames unusable" % n,
                             "zo7_prep: %d cameras placed, ortho at" % n):
                FAILURES.append("in " + what)
                return
            matched = sum(c["matched"] for c in journal_of(result, "importReference"))
            check(matched == n, "%s: the reference rows reached %d of %d cameras"
                  % (what, matched, n))
            ortho = journal_of(result, "buildOrthomosaic")
            check(len(ortho) == 1, "%s: buildOrthomosaic ran %d times" % (what, len(ortho)))
            built[mode] = ortho[0]["cameras"] if ortho else []
        for label, sensor, _, mask in built["copy"]:
            check(label.startswith(sensor + "_"), "copy package: %r is on sensor %s"
                  % (label, sensor))
            if number > 0:
                check(os.path.splitext(os.path.basename(mask or ""))[0] == label,
                      "copy package: %r carries the mask %s" % (label, mask))
        check(built["none"] == built["copy"],
              "variant %d (%s): the none package's cameras differ from the copy package's:\n"
              "%s\nagainst\n%s" % (number, mask_set, built["none"], built["copy"]))


def run(root, name):
    work = tempfile.mkdtemp(prefix="zo7-" + name + "-")
    try:
        # The package is run from a copy, so the script must find its root from its own place.
        moved = os.path.join(work, "moved package")
        shutil.copytree(root, moved)
        with open(os.path.join(moved, "packages", "metashape", "zo7_prep.py"), "rb") as handle:
            source = handle.read()
        scenario(name, moved, source)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main(argv):
    if len(argv) == 3 and argv[1] == "literals":
        literals(argv[2])
    elif len(argv) == 5 and argv[1] == "static":
        static(argv[2], argv[3], argv[4])
    elif len(argv) == 4 and argv[1] == "run":
        run(argv[2], argv[3])
    else:
        print(__doc__)
        return 2
    for failure in FAILURES:
        print("FAIL: " + failure)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
