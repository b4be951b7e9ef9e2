#!/usr/bin/env python3
"""Fails when a module of the main library includes a module above it.

The order is the one the README's layout section gives. Modules on one level may include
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

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.M)


def main(root):
    src = pathlib.Path(root) / "src"
    level = {m: i for i, group in enumerate(LEVELS) for m in group}
    faults = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp", ".inc"):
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
    for f in faults:
        print(f)
    print(f"{len(faults)} layering faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
