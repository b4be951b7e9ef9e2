#!/usr/bin/python3
"""kestry-gui's --help and --version as a user meets them over ssh or in a script: with no
display at all, each prints to standard output and exits 0, and the version is the one the
`kestry` command line prints. An argument it does not take is refused (exit 2) before any
window is looked for."""

import argparse
import os
import re
import subprocess
import sys

# A program that tried to open its window would fail within seconds here; one waiting on
# something would hang: both are failures, the second found by this limit.
LIMIT_S = 60


def run(program, *arguments):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    try:
        done = subprocess.run([program, *arguments], env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=LIMIT_S)
    except subprocess.TimeoutExpired:
        raise AssertionError(f"{' '.join(arguments)}: still running after {LIMIT_S} s")
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True, help="the kestry-gui to run")
    parser.add_argument("--kestry", required=True, help="the kestry command line beside it")
    args = parser.parse_args()
    failures = []

    def expect(condition, message):
        if not condition:
            failures.append(message)

    code, out, err = run(args.kestry, "--version")
    shared = re.fullmatch(r"kestry (\d+\.\d+\.\d+)\n", out)
    expect(code == 0 and shared, f"kestry --version: exit {code}, {out!r}")
    for option in ("--version", "-V"):
        code, out, err = run(args.program, option)
        expect(code == 0, f"{option}: exit {code}, standard error {err!r}")
        expect(shared and out == f"kestry-gui {shared.group(1)}\n",
               f"{option}: printed {out!r}, not kestry's version")
        expect(err == "", f"{option}: standard error {err!r}")
    for option in ("--help", "-h"):
        code, out, err = run(args.program, option)
        expect(code == 0, f"{option}: exit {code}, standard error {err!r}")
        expect(out.startswith("usage: kestry-gui\n"), f"{option}: printed {out[:200]!r}")
        # Its options and its exit codes, as every program's help gives them.
        for word in ("--help", "--version", "exit codes"):
            expect(word in out, f"{option}: the help does not mention {word}")
        expect(err == "", f"{option}: standard error {err!r}")
    for argument in ("--bogus", "some-folder"):
        code, out, err = run(args.program, argument)
        expect(code == 2, f"{argument}: exit {code}, not 2 (standard error {err!r})")
        expect(out == "", f"{argument}: standard output {out!r}")
        expect(f'"{argument}"' in err, f"{argument}: standard error {err!r} does not name it")

    # With no display, the window cannot open: the program says so and gives the two ways
    # on, the desktop and the command line.
    code, out, err = run(args.program)
    expect(code == 1, f"no display: exit {code}, not 1 (standard error {err!r})")
    expect("needs a desktop with a display" in err and "kestry --help" in err,
           f"no display: standard error {err!r} gives no way on")

    for failure in failures:
        print(f"FAIL: {failure}")
    print("ok" if not failures else f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
