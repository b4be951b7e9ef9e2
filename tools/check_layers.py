#!/usr/bin/env python3
"""Fails when a module includes one above it: in the main library or in the desktop program.

The order is the one docs/developing.md's layout section gives. Modules on one level may include
each other only where the list below allows it; everything else must point downwards.
"""
import pathlib
import re
import sys

# Lowest first. Modules in one tuple share a level and must not include each other. The
# stages (manifest, surface, mask, tag) stand in this order: each may use those before it.
LEVELS = [
    ("base",),
    ("geo",),
    ("project",),
    ("georef",),
    ("job",),
    ("manifest",),
    ("surface",),
    ("mask",),
    ("tag",),
    ("emit",),
    ("verify",),
    ("run",),
]
ALLOWED_SIDEWAYS = set()

# The desktop program's folders, lowest first: the run machinery (no App, no ImGui), the App
# and its decisions, the drawing. The program's entry and window sit in kestry-gui/src itself,
# above them all, and are included by their bare names.
GUI_LEVELS = [
    ("runner",),
    ("app",),
    ("screens",),
]
GUI_TOP = "(kestry-gui/src)"

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.M)
ANY_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCE_SUFFIXES = (".h", ".cpp", ".inc")


def check_library(root):
    src = root / "src"
    level = {m: i for i, group in enumerate(LEVELS) for m in group}
    faults = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES:
            continue
        module = path.relative_to(src).parts[0]
        if module not in level:
            faults.append(f"{path.relative_to(root)}: module '{module}' has no place in the order")
            continue
        for target in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if target == module or target not in level:
                continue
            if level[target] > level[module] or (
                level[target] == level[module] and (module, target) not in ALLOWED_SIDEWAYS
            ):
                faults.append(f"{path.relative_to(root)}: {module} includes {target}/")
    return faults


def check_gui(root):
    src = root / "kestry-gui" / "src"
    if not src.is_dir():
        return []
    level = {m: i for i, group in enumerate(GUI_LEVELS) for m in group}
    level[GUI_TOP] = len(GUI_LEVELS)
    # A bare include names a file of the top only when the top holds it; the mesh libraries'
    # headers are included bare as well.
    top_files = {p.name for p in src.iterdir() if p.is_file()}
    faults = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES:
            continue
        parts = path.relative_to(src).parts
        folder = parts[0] if len(parts) > 1 else GUI_TOP
        if folder not in level:
            faults.append(f"{path.relative_to(root)}: folder '{folder}' has no place in the order")
            continue
        text = path.read_text(encoding="utf-8")
        targets = []
        for name in ANY_INCLUDE.findall(text):
            head, _, rest = name.partition("/")
            if rest and head in level:
                targets.append((head, name))
            elif not rest and name in top_files:
                targets.append((GUI_TOP, name))
        for target, spelled in targets:
            if target != folder and level[target] >= level[folder]:
                faults.append(f"{path.relative_to(root)}: {folder} includes {spelled}")
    return faults


def main(root):
    root = pathlib.Path(root)
    faults = check_library(root) + check_gui(root)
    for f in faults:
        print(f)
    print(f"{len(faults)} layering faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
