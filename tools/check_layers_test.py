#!/usr/bin/env python3
"""The layer check on small trees: which includes it lets through and which it refuses."""
import contextlib
import io
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import check_layers  # noqa: E402

GUI = "kestry-gui/src/"


def include(*names):
    return "".join(f'#include "{n}"\n' for n in names)


class LayerCheck(unittest.TestCase):
    def test_includes_point_downwards_only(self):
        # Each case: the files besides a clean base (one per level), and the faults expected.
        cases = [
            ("clean tree", {}, []),
            (
                "library module includes a higher one",
                {"src/geo/a.cpp": include("run/r.h")},
                ["src/geo/a.cpp: geo includes run/"],
            ),
            (
                "library module on no level",
                {"src/extra/a.h": ""},
                ["src/extra/a.h: module 'extra' has no place in the order"],
            ),
            (
                "each window folder includes those below it and the library",
                {
                    GUI + "app/b.cpp": include("app/a.h", "runner/r.h", "run/r.h", "tiles.h"),
                    GUI + "screens/b.cpp": include("screens/s.h", "app/a.h", "runner/r.h"),
                    GUI + "window.cpp": include("window.h", "screens/s.h", "app/a.h"),
                },
                [],
            ),
            (
                "runner includes the App",
                {GUI + "runner/b.h": include("runner/r.h", "app/a.h")},
                [GUI + "runner/b.h: runner includes app/a.h"],
            ),
            (
                "a test beside the runner includes the drawing",
                {GUI + "runner/r_test.cpp": include("screens/s.h")},
                [GUI + "runner/r_test.cpp: runner includes screens/s.h"],
            ),
            (
                "decisions include the drawing",
                {GUI + "app/b.cpp": include("screens/s.h")},
                [GUI + "app/b.cpp: app includes screens/s.h"],
            ),
            (
                "drawing includes the window by its bare name",
                {GUI + "screens/b.cpp": include("window.h")},
                [GUI + "screens/b.cpp: screens includes window.h"],
            ),
            (
                "a bare name of another library is no window file",
                {GUI + "runner/b.cpp": include("crd_reader.h")},
                [],
            ),
            (
                "window folder on no level",
                {GUI + "widgets/w.h": include("runner/r.h")},
                [GUI + "widgets/w.h: folder 'widgets' has no place in the order"],
            ),
        ]
        base = {
            "src/base/b.h": "",
            "src/geo/g.h": include("base/b.h"),
            "src/run/r.h": include("verify/v.h", "geo/g.h"),
            GUI + "runner/r.h": include("run/r.h"),
            GUI + "app/a.h": include("runner/r.h"),
            GUI + "screens/s.h": include("app/a.h"),
            GUI + "window.h": "",
            GUI + "main.cpp": include("window.h", "runner/r.h"),
            GUI + "window_test.py": "",
        }
        for what, files, expected in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                root = pathlib.Path(folder)
                for name, text in {**base, **files}.items():
                    (root / name).parent.mkdir(parents=True, exist_ok=True)
                    (root / name).write_text(text, encoding="utf-8")
                out = io.StringIO()
                with contextlib.redirect_stdout(out):
                    code = check_layers.main(folder)
                lines = out.getvalue().splitlines()
                self.assertEqual(lines[:-1], expected)
                self.assertEqual(lines[-1], f"{len(expected)} layering faults")
                self.assertEqual(code, 1 if expected else 0)


if __name__ == "__main__":
    unittest.main()
