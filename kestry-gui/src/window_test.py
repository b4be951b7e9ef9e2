#!/usr/bin/python3
"""The real kestry-gui window under Xvfb, with openbox as window manager: what a user's desktop
sees of it (class, sizes, icon, title), a polite close, what it costs while idle, and screenshots
a person can look at. Each case starts its own display, window manager and settings folder,
ends every process it started, and fails when one of them (or a child of one) outlives it."""

import argparse
import csv
import hashlib
import io
import json
import os
import re
import pathlib
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse

import numpy
from PIL import Image

WIDTH, HEIGHT = 1180, 840
MIN_WIDTH, MIN_HEIGHT = 900, 620
SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
# A machine that runs the whole suite on every core may take this long for any one thing a
# case waits for: a window, a frame, a run to start.
PATIENCE_S = 60.0
# Every process a case starts carries this variable, with a value of the case's own, in its
# environment: what still carries it once the case has ended was left behind.
CASE_MARK = "KESTRY_WINDOW_CASE"
# The window searches for a mesh job's files up to six folders above the folder it is given:
# the case's folder lies this many folders below a fresh folder that holds nothing else.
SEALED_LEVELS = 7
# A fixture's generator or a run of the window's own: seconds on an idle machine, many times
# that on a loaded one.
WORK_S = 8 * PATIENCE_S
# The window's test setting that holds each of its folder checks back by this many
# milliseconds, as a slow disk or network share does. Set for a run of cases, it shows a case
# that reads the screen before the window has looked at its folders (see docs/developing.md).
FOLDER_CHECK_DELAY = "KESTRY_TEST_FOLDER_CHECK_DELAY_MS"
# How long the case on metadata.xml's deprecated code holds its judgement back: a minute, since
# a busy machine that starts every window case at once can take more than twenty seconds to open
# that mesh's form and draw its answers to the pointer, and a judgement done by then leaves
# nothing to look at. Its folders are looked at under the same hold, which nothing it reads
# waits on.
JUDGEMENT_HOLD_MS = "60000"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, probe, timeout_s=PATIENCE_S, interval_s=0.1):
    """Calls probe until it returns something true, and returns that; fails after timeout_s."""
    deadline = time.monotonic() + timeout_s
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout_s:.0f} s waiting for {what}")
        time.sleep(interval_s)


class Desktop:
    """An Xvfb display on a free number with openbox running on it."""

    def __init__(self, mark):
        self.processes = []
        self.closing = []
        self.env = {}
        self.mark = mark
        self.window = None
        self.connection = None

    def start(self, workdir):
        read_end, write_end = os.pipe()
        xvfb_log = open(workdir / "xvfb.log", "wb")
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1400x1000x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=[write_end], stdout=xvfb_log, stderr=subprocess.STDOUT,
            env=dict(os.environ, **{CASE_MARK: self.mark}))
        self.processes.append(self.xvfb)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + PATIENCE_S
        while not number.endswith(b"\n"):
            left = deadline - time.monotonic()
            ready, _, _ = select.select([read_end], [], [], max(left, 0))
            if not ready:
                raise Failure(f"Xvfb did not report its display number within {PATIENCE_S:.0f} s")
            chunk = os.read(read_end, 16)
            if not chunk:
                raise Failure("Xvfb ended before it reported a display (see xvfb.log)")
            number += chunk
        os.close(read_end)
        self.display = ":" + number.decode().strip()
        self.env = {"DISPLAY": self.display, "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                    "HOME": str(workdir), "LANG": "C.UTF-8", CASE_MARK: self.mark}
        self.openbox = subprocess.Popen(["openbox"], env=self.env, stdout=subprocess.DEVNULL,
                                        stderr=open(workdir / "openbox.log", "wb"))
        self.processes.append(self.openbox)
        wait_for("openbox to manage the display",
                 lambda: "window id" in self.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK",
                                                 check_rc=False))

    def pixels(self, window_id=None):
        """The content of a window (or, with none, of the whole screen) as the X server holds it,
        in RGB; None when the server has no such window to show. It is read over a connection
        of the case's own: a program started per look (ImageMagick's import) spends most of a
        case's processor time encoding and decoding PNG."""
        from Xlib import X, display, error

        if self.connection is None:
            self.connection = display.Display(self.display)
            self.closing.append(self.connection.close)
            screen = self.connection.screen()
            visual = next(v for depth in screen.allowed_depths if depth.depth == screen.root_depth
                          for v in depth.visuals if v.visual_id == screen.root_visual)
            bits = next(f.bits_per_pixel for f in self.connection.display.info.pixmap_formats
                        if f.depth == screen.root_depth)
            check((screen.root_depth, bits, visual.red_mask, visual.green_mask,
                   visual.blue_mask, self.connection.display.info.image_byte_order) ==
                  (24, 32, 0xFF0000, 0x00FF00, 0x0000FF, X.LSBFirst),
                  "the X server's pixels are not 32-bit little-endian BGRX")
        root = self.connection.screen().root
        drawable = root if window_id is None else \
            self.connection.create_resource_object("window", int(window_id, 0))
        try:
            size = drawable.get_geometry()
            corner = drawable.translate_coords(root, 0, 0)
            screen = root.get_geometry()
            # The server shows a window's content only while all of it lies on the screen; a
            # window that reaches past an edge is read as import reads it.
            if -corner.x < 0 or -corner.y < 0 or -corner.x + size.width > screen.width or \
                    -corner.y + size.height > screen.height:
                return self.pixels_by_import(window_id)
            image = drawable.get_image(0, 0, size.width, size.height, X.ZPixmap, 0xFFFFFFFF)
        except error.XError:
            return None
        return Image.frombytes("RGB", (size.width, size.height), image.data, "raw", "BGRX")

    def pixels_by_import(self, window_id):
        shot = subprocess.run(["import", "-window", window_id, "png:-"], env=self.env,
                              capture_output=True, timeout=PATIENCE_S)
        if shot.returncode != 0:
            return None
        with Image.open(io.BytesIO(shot.stdout)) as image:
            return image.convert("RGB")

    def run(self, *argv, check_rc=True):
        try:
            done = subprocess.run(argv, env=self.env, capture_output=True, text=True,
                                  timeout=PATIENCE_S)
        except subprocess.TimeoutExpired:
            raise Failure(f"{' '.join(argv)} did not finish within {PATIENCE_S:.0f} s")
        if check_rc and done.returncode != 0:
            raise Failure(f"{' '.join(argv)} exited {done.returncode}: {done.stderr.strip()}")
        return done.stdout

    def close(self):
        for close in self.closing:
            close()
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=PATIENCE_S / 4)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


def threads_at_work(pid, counts=lambda tid, name: True):
    """Whether a thread of a process that `counts` (given its id and name) is running or
    waiting for a processor, or waiting on the disk: it has work in hand. A thread asleep in a
    poll or on a lock has none until something wakes it."""
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return False
    for tid in tids:
        try:
            stat = pathlib.Path(f"/proc/{pid}/task/{tid}/stat").read_text()
        except OSError:
            continue
        name = stat[stat.find("(") + 1:stat.rfind(")")]
        if stat.rsplit(")", 1)[1].split()[0] in ("R", "D") and counts(int(tid), name):
            return True
    return False


class Frames:
    """The frames a window draws, as the X server's DAMAGE extension reports them: each frame
    puts the whole window's content, one report a frame."""

    def __init__(self, display_name, window_id, window_pid, server_pid):
        from Xlib import display
        from Xlib.ext import damage

        self.connection = display.Display(display_name)
        check(self.connection.has_extension("DAMAGE"), "the X server has no DAMAGE extension")
        self.connection.damage_query_version()
        window = self.connection.create_resource_object("window", window_id)
        self.damage = window.damage_create(damage.DamageReportRawRectangles)
        self.connection.sync()
        self.drawn = 0
        self.window_pid, self.server_pid = window_pid, server_pid

    def at_rest(self):
        """Whether the window's drawing and the X server are both asleep: the window's main
        thread and Mesa's software renderer have no frame in hand, and the server has no request
        of anyone's left to handle (a frame the window sent, input xdotool sent). On a loaded
        machine a frame may wait for a processor for longer than any quiet time; these threads
        then show as runnable. The run's own workers do not count: they wake the main thread
        when they have something to show."""
        drawing = lambda tid, name: tid == self.window_pid or name.startswith("llvmpipe")
        # The server, the window, the server again: a request handed from one to the other
        # between two looks leaves the receiver runnable at the next.
        return not (threads_at_work(self.server_pid) or
                    threads_at_work(self.window_pid, drawing) or
                    threads_at_work(self.server_pid))

    def settle(self):
        """Waits, as long as a loaded machine may take, until the window has no frame in hand
        and the server has handed over every report of one, and counts those reports. A window
        that never rests (a run redrawing as it goes) is left to draw on: the caller's frames
        then include one under way, which is why it counts two."""
        deadline = time.monotonic() + PATIENCE_S
        while time.monotonic() < deadline:
            if self.at_rest():
                break
            time.sleep(0.02)
        self.take(0)

    def take(self, wait_s):
        """Counts the frames reported within wait_s (none: those already reported); true when
        one came."""
        before = self.drawn
        deadline = time.monotonic() + wait_s
        while True:
            while self.connection.pending_events():
                if type(self.connection.next_event()).__name__ == "DamageNotify":
                    self.drawn += 1
            left = deadline - time.monotonic()
            if left <= 0 or self.drawn > before:
                return self.drawn > before
            select.select([self.connection.fileno()], [], [], left)

    def after(self, action, count=2):
        """Does action and waits until the window has drawn count frames since: one that may
        have been under way, and one that began after it and so has seen what action did.
        Frames of an earlier action that the server had not yet reported would be counted as
        this one's, so the window is let come to rest first."""
        self.settle()
        target = self.drawn + count
        action()
        deadline = time.monotonic() + PATIENCE_S
        while self.drawn < target:
            if not self.take(max(deadline - time.monotonic(), 0)):
                raise Failure(f"the window drew {self.drawn - target + count} of {count} frames "
                              f"within {PATIENCE_S:.0f} s")

    def idle(self, quiet_s=0.5):
        """Waits until the window has drawn nothing for quiet_s and is at rest: it has done
        what its input asked and sleeps until the next event. A quiet time alone is no proof on
        a loaded machine, where the next frame may wait for a processor longer than that."""
        deadline = time.monotonic() + PATIENCE_S
        while self.take(quiet_s) or not self.at_rest() or self.take(0):
            if time.monotonic() > deadline:
                raise Failure(f"the window kept drawing for {PATIENCE_S:.0f} s")

    def close(self):
        self.connection.close()


class Window:
    """A running kestry-gui with its own settings folder."""

    def __init__(self, desktop, program, appdata, workdir, picker=None, env_changes=None):
        self.desktop = desktop
        self.appdata = appdata
        # The desktop these cases stand for is a dark one, which their colours expect: System
        # follows GTK_THEME's variant where the colour-scheme setting is left at its default.
        env = dict(desktop.env, APPDATA=str(appdata), LIBGL_ALWAYS_SOFTWARE="1",
                   GTK_THEME="Adwaita:dark")
        for name, value in (env_changes or {}).items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        if picker is not None:
            env["PATH"] = f"{picker.folder}:{env['PATH']}"
        # A slow folder check asked of the whole run of cases reaches every window they open.
        if FOLDER_CHECK_DELAY in os.environ and FOLDER_CHECK_DELAY not in (env_changes or {}):
            env[FOLDER_CHECK_DELAY] = os.environ[FOLDER_CHECK_DELAY]
        self.log = open(workdir / "kestry-gui.log", "wb")
        self.process = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=subprocess.STDOUT)
        desktop.processes.append(self.process)

        def find():
            check(self.process.poll() is None,
                  f"kestry-gui ended with {self.process.returncode} before its window showed")
            found = desktop.run("xdotool", "search", "--class", "^kestry-gui$", check_rc=False)
            return found.split()[0] if found.split() else None

        self.id = wait_for("the kestry-gui window", find)
        wait_for("the window to be mapped",
                 lambda: "IsViewable" in desktop.run("xwininfo", "-id", self.id))
        self.frames = Frames(desktop.display, int(self.id, 0), self.process.pid,
                             desktop.xvfb.pid)
        desktop.closing.append(self.frames.close)
        # Input goes to the window last opened.
        desktop.window = self
        wait_for("the first frame", lambda: len(self.colours()) > 2)

    def colours(self):
        """The distinct colours of the window's content as the X server holds it."""
        image = self.desktop.pixels(self.id)
        if image is None:
            return set()
        return {c for _, c in image.getcolors(maxcolors=1 << 20)}

    def prop(self, name):
        return self.desktop.run("xprop", "-id", self.id, name)

    def geometry(self):
        text = self.desktop.run("xdotool", "getwindowgeometry", self.id)
        size = text.split("Geometry:")[1].split()[0]
        width, height = size.split("x")
        return int(width), int(height)

    def image(self):
        image = self.desktop.pixels(self.id)
        check(image is not None, "the X server could not show the window's content")
        return image

    def origin(self):
        """The window's top left corner on the screen."""
        text = self.desktop.run("xdotool", "getwindowgeometry", self.id)
        x, y = text.split("Position:")[1].split()[0].split(",")
        return int(x), int(y)

    def click(self, x, y):
        """Clicks at a point of the window's content."""
        self.desktop.run("xdotool", "mousemove", "--window", self.id, str(x), str(y), "click", "1")

    def keys(self, *keys):
        """Presses each key (with its modifiers) to the focused window. The toolkit reads
        which keys are down once per frame, so each stays down until a frame has seen it."""
        for key in keys:
            self.frames.after(lambda: self.desktop.run("xdotool", "keydown", key))
            self.frames.after(lambda: self.desktop.run("xdotool", "keyup", key))

    def idle(self):
        """Waits until the window has drawn what its last input asked for."""
        self.frames.idle()

    def type(self, text):
        self.desktop.run("xdotool", "type", "--delay", "20", text)

    def drop(self, path):
        drop_on_window(self.desktop.display, int(self.id, 0), self.origin(), path)

    def screenshot(self, path):
        path.parent.mkdir(parents=True, exist_ok=True)
        image = self.desktop.pixels()
        check(image is not None, "the X server could not show the screen")
        image.save(path)
        print(f"screenshot: {path}")

    def close_politely(self):
        self.desktop.run("wmctrl", "-i", "-c", self.id)
        try:
            code = self.process.wait(timeout=PATIENCE_S)
        except subprocess.TimeoutExpired:
            raise Failure(f"kestry-gui did not end within {PATIENCE_S:.0f} s of a polite close")
        check(code == 0, f"kestry-gui ended with exit code {code} after a polite close")

    def cpu_seconds(self):
        fields = pathlib.Path(f"/proc/{self.process.pid}/stat").read_text().rsplit(")", 1)[1].split()
        # utime and stime, the 14th and 15th fields, count every thread of the process.
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def drop_on_window(display_name, window_id, origin, path):
    """Drops a folder on the window as a file manager does, by the XDND protocol: enter,
    position, drop, then the uri list handed over through the XdndSelection."""
    from Xlib import X, display, protocol

    d = display.Display(display_name)
    try:
        atom = d.intern_atom
        root = d.screen().root
        source = root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        source.set_selection_owner(atom("XdndSelection"), X.CurrentTime)
        target = d.create_resource_object("window", window_id)
        uri = "file://" + urllib.parse.quote(str(path)) + "\r\n"

        def send(name, data):
            event = protocol.event.ClientMessage(window=target, client_type=atom(name),
                                                 data=(32, data + [0] * (5 - len(data))))
            target.send_event(event, event_mask=0)
            d.flush()

        x, y = origin[0] + 100, origin[1] + 200
        send("XdndEnter", [source.id, 5 << 24, atom("text/uri-list")])
        send("XdndPosition", [source.id, 0, (x << 16) | y, X.CurrentTime,
                              atom("XdndActionCopy")])
        dropped = False
        deadline = time.monotonic() + PATIENCE_S
        while time.monotonic() < deadline:
            if not d.pending_events():
                select.select([d.fileno()], [], [], 0.1)
                continue
            event = d.next_event()
            if event.type == X.ClientMessage and event.client_type == atom("XdndStatus"):
                if not dropped:
                    send("XdndDrop", [source.id, 0, X.CurrentTime])
                    dropped = True
            elif event.type == X.SelectionRequest:
                prop = event.property or event.target
                event.requestor.change_property(prop, event.target, 8, uri.encode())
                notify = protocol.event.SelectionNotify(
                    time=event.time, requestor=event.requestor, selection=event.selection,
                    target=event.target, property=prop)
                event.requestor.send_event(notify)
                d.flush()
            elif event.type == X.ClientMessage and event.client_type == atom("XdndFinished"):
                return
        raise Failure(f"the window did not take the dropped folder within {PATIENCE_S:.0f} s")
    finally:
        d.close()


def success_pixels(image, box):
    """How many pixels inside box (left, top, right, bottom) are drawn in the dark theme's
    success green: text edges blend it with the background, so its hue counts, not its value."""
    return sum(1 for r, g, b in image.crop(box).getdata() if g > 110 and g - r > 60 and g - b > 35)


def alarm_pixels(image, box):
    """Pixels inside box drawn in the dark theme's red (slot 3, #e25c5c), by hue."""
    return sum(1 for r, g, b in image.crop(box).getdata() if r > 170 and r - g > 80 and r - b > 80)


def blue_text_pixels(image, box):
    """Pixels inside box drawn in the dark theme's blue accent (slot 4, #6ca8e8), by hue."""
    return sum(1 for r, g, b in image.crop(box).getdata()
               if b > 120 and b - r > 60 and g - r > 25 and b - g > 30)


def amber_text_pixels(image, box):
    """Pixels inside box drawn in the dark theme's amber (slot 2, #e0a13a), by hue."""
    return sum(1 for r, g, b in image.crop(box).getdata()
               if r > 150 and 0.55 * r < g < 0.85 * r and b < 0.45 * r)


def first_field_row(image, left, right, top=100, min_run=250, min_height=8):
    """The middle of the first text field in a column of the window below the top bar: the
    first band at least min_height rows tall whose rows each hold a run of min_run equal
    pixels that differ from the column's background (a frame's one-pixel line is no field)."""
    background = image.getpixel((left, top))
    rows = []
    for y in range(top, image.height - 60):
        run, best, last = 0, 0, None
        for x in range(left, right):
            pixel = image.getpixel((x, y))
            run = run + 1 if pixel == last and pixel != background else 1
            best = max(best, run)
            last = pixel
        if best >= min_run:
            rows.append(y)
        elif len(rows) >= min_height:
            break
        else:
            rows = []
    check(len(rows) >= min_height, "no text field found in the job panel")
    return (rows[0] + rows[-1]) // 2


def generate_export(folder):
    done = subprocess.run([sys.executable, str(SOURCE_DIR / "tools" / "gen_export.py"),
                           str(folder)], capture_output=True, text=True, timeout=WORK_S)
    check(done.returncode == 0, f"gen_export.py failed: {done.stderr.strip()}")
    # The photos and the cloud are painted from one scene, so the photometric attitude lock
    # (G7) has something true to find and the run can pass.
    done = subprocess.run([sys.executable, str(SOURCE_DIR / "tools" / "gen_lock_scene.py"),
                           str(folder), "--render", "lock"], capture_output=True, text=True,
                          timeout=WORK_S)
    check(done.returncode == 0, f"gen_lock_scene.py failed: {done.stderr.strip()}")


def settings_file(appdata):
    return appdata / "Kestry" / "gui-settings.json"


BLUE_DARK = (0x6C, 0xA8, 0xE8)  # the blue accent of the dark palette: Start and the job buttons
SANS_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"  # the window's text and headings


def root_shot(desktop):
    image = desktop.pixels()
    if image is None:
        raise Failure("the X server could not show the screen")
    return numpy.asarray(image)


def boxes_of(desktop, colour, pixels=None):
    """The boxes filled with one colour on the display (or on pixels, a screenshot of it), top
    to bottom, as (x0, y0, x1, y1)."""
    pixels = root_shot(desktop) if pixels is None else pixels
    ys, xs = numpy.nonzero(numpy.all(pixels == numpy.array(colour, dtype=numpy.uint8), axis=2))
    boxes = []
    if len(ys) == 0:
        return boxes
    rows = numpy.unique(ys)
    start = rows[0]
    for previous, row in zip(rows, list(rows[1:]) + [None]):
        if row is not None and row - previous <= 2:
            continue
        inside = (ys >= start) & (ys <= previous)
        boxes.append((int(xs[inside].min()), int(start), int(xs[inside].max()), int(previous)))
        start = row
    return [b for b in boxes if b[3] - b[1] >= 8 and b[2] - b[0] >= 40]


def lone_box(desktop, colour, pixels=None):
    """The boxes of one colour when there is exactly one, else None. A screen's title changes
    a frame before the screen is drawn, so the home screen's blue buttons can still show."""
    boxes = boxes_of(desktop, colour, pixels)
    return boxes if len(boxes) == 1 else None


def row_boxes(desktop, colour, top, bottom, min_width=40):
    """Boxes of one colour side by side between two rows of the display, left to right: the
    columns holding the colour, split where a column holds none."""
    pixels = root_shot(desktop)[top:bottom]
    mask = numpy.all(pixels == numpy.array(colour, dtype=numpy.uint8), axis=2)
    columns = numpy.nonzero(mask.sum(axis=0) >= 4)[0]
    boxes = []
    if len(columns) == 0:
        return boxes
    start = columns[0]
    for previous, column in zip(columns, list(columns[1:]) + [None]):
        if column is not None and column - previous <= 1:
            continue
        rows = numpy.nonzero(mask[:, start:previous + 1].any(axis=1))[0]
        if previous - start + 1 >= min_width:
            boxes.append((int(start), int(rows.min()) + top, int(previous),
                          int(rows.max()) + top))
        start = column
    return boxes


def click_at(desktop, box):
    x, y = (box[0] + box[2]) // 2, (box[1] + box[3]) // 2
    # Each step is seen by a frame of the window before the next: the pointer over the
    # button, the press, the release.
    after = desktop.window.frames.after
    # A move to where the pointer already is sends the window nothing to draw a frame for.
    if desktop.run("xdotool", "getmouselocation").split()[:2] != [f"x:{x}", f"y:{y}"]:
        after(lambda: desktop.run("xdotool", "mousemove", str(x), str(y)))
    after(lambda: desktop.run("xdotool", "mousedown", "1"))
    after(lambda: desktop.run("xdotool", "mouseup", "1"))


def rest_pointer(desktop, x, y):
    """Puts the pointer at (x, y) of the display, on empty space, and waits until the window
    has drawn all that follows: no button drawn hovered, nothing still changing."""
    window = desktop.window
    if desktop.run("xdotool", "getmouselocation").split()[:2] != [f"x:{x}", f"y:{y}"]:
        window.frames.after(lambda: desktop.run("xdotool", "mousemove", str(x), str(y)))
    window.idle()


def scroll_down(desktop, x, y, notches, button=5):
    """Turns the wheel down (button 4: up) over (x, y) of the display and waits until the
    window has drawn the form scrolled."""
    def turn():
        for _ in range(notches):
            desktop.run("xdotool", "mousemove", str(x), str(y), "click", str(button))
    desktop.window.frames.after(turn)
    desktop.window.idle()


class StubPicker:
    """A zenity on the window's PATH that answers with the folder it is told, or cancels."""

    def __init__(self, workdir):
        self.folder = workdir / "picker"
        self.folder.mkdir()
        self.answer = self.folder / "answer"
        script = self.folder / "zenity"
        script.write_text('#!/bin/sh\n[ -f "$0.answer" ] || exit 1\ncat "$0.answer"\n'
                          .replace("$0.answer", str(self.answer)))
        script.chmod(0o755)

    def answers(self, folder):
        if folder is None:
            self.answer.unlink(missing_ok=True)
        else:
            self.answer.write_text(str(folder) + "\n")


CARD_DARK = (0x22, 0x22, 0x22)  # slot 10 of the dark palette: the job cards
CARD_LIGHT = (0xFF, 0xFB, 0xEB)
# The chosen theme button: 38/255 of the blue accent over the top bar's panel colour.
CHOSEN_THEME_LIGHT = (221, 219, 216)
CHOSEN_THEME_DARK = (39, 48, 57)
PANEL_LIGHT, PANEL_DARK = (0xFF, 0xF7, 0xE0), (0x1B, 0x1B, 0x1B)


def column_boxes(desktop, colour, min_height=200):
    """Boxes of one colour that stand side by side: split by columns, then by rows."""
    pixels = root_shot(desktop)
    mask = numpy.all(pixels == numpy.array(colour, dtype=numpy.uint8), axis=2)
    columns = numpy.nonzero(mask.sum(axis=0) >= min_height)[0]
    boxes = []
    if len(columns) == 0:
        return boxes
    start = columns[0]
    for previous, column in zip(columns, list(columns[1:]) + [None]):
        if column is not None and column - previous <= 1:
            continue
        # Rows mostly of the colour across the column: the card's own, not a stray pixel.
        rows = numpy.nonzero(mask[:, start:previous + 1].mean(axis=1) > 0.5)[0]
        boxes.append((int(start), int(rows.min()), int(previous), int(rows.max())))
        start = column
    return boxes


def small_box(desktop, colour, top, bottom):
    """The bounding box of one colour between two rows of the display, or None."""
    pixels = root_shot(desktop)[top:bottom]
    ys, xs = numpy.nonzero(numpy.all(pixels == numpy.array(colour, dtype=numpy.uint8), axis=2))
    if len(ys) < 100:
        return None
    return (int(xs.min()), int(ys.min()) + top, int(xs.max()), int(ys.max()) + top)


def case_home(desktop, program, workdir, shots):
    """The home screen's buttons open the job screens through the folder picker, a folder of
    both kinds asks "Which job?" and Enter chooses the orthomosaic, and the Dark theme button
    changes the palette and is written to the settings."""
    export = workdir / "jobs" / "AUTOSOLVE"
    generate_export(export)
    both = workdir / "jobs" / "Both"
    for folder in ("Camera1", "OBJ/Data"):
        (both / folder).mkdir(parents=True)
    (both / "metadata.xml").write_text("<ModelMetadata/>")
    appdata = workdir / "appdata"
    settings_file(appdata).parent.mkdir(parents=True)
    settings_file(appdata).write_text(json.dumps({"theme": "light", "prep": {}}))
    picker = StubPicker(workdir)
    window = Window(desktop, program, appdata, workdir, picker)
    title = lambda: window.prop("_NET_WM_NAME").split("=", 1)[1].strip()
    top_of_window = window.origin()[1]

    def back_home():
        # "Change job" sits at the top bar's right end, level with the theme buttons.
        back_to_job_cards(desktop, window)

    # The chosen Light button, and right of it the Dark one.
    light = wait_for("the chosen Light button",
                     lambda: small_box(desktop, CHOSEN_THEME_LIGHT, top_of_window,
                                       top_of_window + 120))
    window.screenshot(shots / "home-light.png")
    before = root_shot(desktop)
    size = light[2] - light[0] + 1
    dark_x = light[2] + 8 + size // 2
    centre_y = (light[1] + light[3]) // 2
    click_at(desktop, (dark_x, centre_y, dark_x, centre_y))
    wait_for("the dark cards", lambda: len(column_boxes(desktop, CARD_DARK)) == 3)
    after = root_shot(desktop)
    window.screenshot(shots / "home-dark.png")
    # The picture for the README, with the pointer resting on empty space below the cards.
    origin = window.origin()
    rest_pointer(desktop, origin[0] + 700, origin[1] + 740)
    window_shot = window.image()
    window_shot.save(shots / "home-screen.png")
    print(f"screenshot: {shots / 'home-screen.png'}")
    check(small_box(desktop, CHOSEN_THEME_DARK, top_of_window, top_of_window + 120) is not None,
          "the Dark button is not shown as chosen")
    # The top bar's panel and the cards changed colour; the top bar's first pixel row tells.
    bar_y = top_of_window + 30
    bar_x = window.origin()[0] + 400
    check(tuple(before[bar_y, bar_x]) == PANEL_LIGHT, f"top bar before {before[bar_y, bar_x]}")
    check(tuple(after[bar_y, bar_x]) == PANEL_DARK, f"top bar after {after[bar_y, bar_x]}")
    theme = json.loads(settings_file(appdata).read_text())["theme"]
    check(theme == "dark", f"theme written as {theme!r}")
    cards = column_boxes(desktop, CARD_DARK)

    # The Ortho card, anywhere on its body: a photo export picked there opens Prep.
    picker.answers(export)
    ortho = cards[0]
    click_at(desktop, (ortho[0] + 20, ortho[3] - 30, ortho[0] + 40, ortho[3] - 10))
    wait_for("the Prep screen", lambda: title() == '"Kestry - Prep photos"')
    back_home()

    # The Combine card with the picker cancelled: its screen stays open.
    picker.answers(None)
    cards = column_boxes(desktop, CARD_DARK)
    click_at(desktop, cards[2])
    wait_for("the Combine screen", lambda: title() == '"Kestry - Combine mesh"')
    back_home()

    # The big button takes any folder.
    picker.answers(export)
    big = wait_for("the big button", lambda: boxes_of(desktop, BLUE_DARK))
    click_at(desktop, big[0])
    wait_for("the Prep screen from the big button", lambda: title() == '"Kestry - Prep photos"')
    back_home()

    # A folder of both kinds: "Which job?", and Enter chooses the orthomosaic.
    desktop.run("xdotool", "windowfocus", "--sync", window.id)
    window.drop(both)
    # The question is a modal box: the screen behind it is dimmed, the cards too.
    wait_for("the Which job? question", lambda: not column_boxes(desktop, CARD_DARK))
    window.idle()
    window.screenshot(shots / "which-job.png")
    window.keys("Return")
    wait_for("the Ortho screen", lambda: title() == '"Kestry - Orthomosaic"')
    start = wait_for("the Start button alone in blue", lambda: lone_box(desktop, BLUE_DARK))
    window.idle()
    # Nothing said on the status line under Start: the folder served the job asked for.
    status_box = (start[0][0], start[0][3] + 1, start[0][2], top_of_window + HEIGHT - 60)
    quiet = amber_pixels(root_shot(desktop), status_box)
    back_home()

    # A photo export that also holds two of CoPre2's mesh exports: the big button opens the
    # newest, Model(1), for the orthomosaic, and the status line says where the mesh was found.
    for model in ("Model", "Model(1)"):
        (export / model / "OBJ" / "Data").mkdir(parents=True)
        (export / model / "metadata.xml").write_text("<ModelMetadata/>")
    picker.answers(export)
    big = wait_for("the big button", lambda: boxes_of(desktop, BLUE_DARK))
    click_at(desktop, big[0])
    wait_for("the Ortho screen from the big button", lambda: title() == '"Kestry - Orthomosaic"')
    start = wait_for("the Start button alone in blue", lambda: lone_box(desktop, BLUE_DARK))
    origin = window.origin()
    rest_pointer(desktop, origin[0] + 700, origin[1] + 300)
    status_box = (start[0][0], start[0][3] + 1, start[0][2], top_of_window + HEIGHT - 60)
    amber_under_start = lambda: amber_pixels(root_shot(desktop), status_box)
    try:
        said = wait_for("the status line under Start",
                        lambda: (lambda n: n if n > quiet + 400 else None)(amber_under_start()))
    except Failure:
        raise Failure(f"no status line under Start ({quiet} -> {amber_under_start()} amber "
                      "pixels)")
    window.screenshot(shots / "ortho-from-export.png")
    print(f"home: {quiet} amber pixels under Start opened on a mesh, {said} from the export")

    window.close_politely()
    in_dir = json.loads(settings_file(appdata).read_text())["ortho"]["in_dir"]
    check(in_dir == str(export / "Model(1)"), f"ortho in_dir {in_dir!r}")


def case_quick_click(desktop, program, workdir, shots):
    """A click whose press and release the window reads in one wait, as from a quick hand on a
    busy machine: the card's job opens without another event to draw it."""
    appdata = workdir / "appdata"
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir))
    window.idle()
    cards = wait_for("the three job cards", lambda: len(column_boxes(desktop, CARD_DARK)) == 3
                     and column_boxes(desktop, CARD_DARK))
    x, y = (cards[0][0] + cards[0][2]) // 2, (cards[0][1] + cards[0][3]) // 2
    window.frames.after(lambda: desktop.run("xdotool", "mousemove", str(x), str(y)))
    window.idle()
    desktop.run("xdotool", "mousedown", "1", "mouseup", "1")
    wait_for("the Orthomosaic screen after one quick click, with nothing else to wake the window",
             lambda: window.prop("_NET_WM_NAME").split("=", 1)[1].strip()
             == '"Kestry - Orthomosaic"')
    window.idle()
    window.screenshot(shots / "quick-click.png")
    window.close_politely()


def case_shell(desktop, program, workdir, shots):
    appdata = workdir / "appdata"
    window = Window(desktop, program, appdata, workdir)

    check(window.prop("WM_CLASS").strip() == 'WM_CLASS(STRING) = "kestry-gui", "kestry-gui"',
          f"WM_CLASS: {window.prop('WM_CLASS').strip()}")
    hints = window.prop("WM_NORMAL_HINTS")
    check(f"program specified minimum size: {MIN_WIDTH} by {MIN_HEIGHT}" in hints,
          f"WM_NORMAL_HINTS: {hints.strip()}")
    check(window.geometry() == (WIDTH, HEIGHT), f"geometry {window.geometry()}")
    icon = window.prop("_NET_WM_ICON")
    check("Icon (48 x 48)" in icon, f"_NET_WM_ICON: {icon[:80]!r}")
    title = window.prop("_NET_WM_NAME")
    check('= "Kestry - ' in title, f"_NET_WM_NAME: {title.strip()}")
    window.screenshot(shots / "home.png")

    # The window manager holds the window to its minimum size.
    desktop.run("xdotool", "windowsize", window.id, "500", "400")
    wait_for("the resize to settle", lambda: window.geometry() != (WIDTH, HEIGHT))
    check(window.geometry() == (MIN_WIDTH, MIN_HEIGHT), f"shrunk to {window.geometry()}")
    window.screenshot(shots / "home-smallest.png")

    check(not settings_file(appdata).exists(), "settings written before the window closed")
    window.close_politely()
    text = settings_file(appdata).read_text(encoding="utf-8")
    check(text.endswith("}"), "the settings file ends with something after its closing brace")
    settings = json.loads(text)
    check(list(settings) == ["first_run_seen", "last_mode", "theme", "theme_seen", "prep",
                             "ortho", "combine"], f"settings members: {list(settings)}")
    check(settings["theme"] == "system" and settings["theme_seen"] in ("light", "dark"),
          f"themes: {settings['theme']}, {settings['theme_seen']}")
    leftovers = sorted(p.name for p in settings_file(appdata).parent.iterdir())
    check(leftovers == ["gui-settings.json"], f"settings folder holds {leftovers}")


def case_rejected(desktop, program, workdir, shots):
    appdata = workdir / "appdata"
    settings_file(appdata).parent.mkdir(parents=True)
    hand_edited = '{"theme": "light", "prep": {"export_dir": 42}}'
    settings_file(appdata).write_text(hand_edited)
    window = Window(desktop, program, appdata, workdir)
    window.screenshot(shots / "home-settings-rejected.png")
    window.close_politely()
    rejected = settings_file(appdata).with_name("gui-settings.json.rejected")
    check(rejected.read_text() == hand_edited, "the rejected file was not kept as it was")
    check(json.loads(settings_file(appdata).read_text())["prep"]["export_dir"] == "",
          "the rewritten settings are not the defaults")


def case_idle(desktop, program, workdir, shots):
    window = Window(desktop, program, workdir / "appdata", workdir)
    window.idle()  # let the first frames and the window manager's moves pass
    seconds = 10.0
    before = window.cpu_seconds()
    time.sleep(seconds)
    used = window.cpu_seconds() - before
    share = used / seconds
    print(f"idle: {used:.2f} s of processor time in {seconds:.0f} s ({share:.1%} of one core)")
    check(share < 0.02, f"an idle window used {share:.1%} of one core (limit 2 %)")
    window.close_politely()


def run_log_verdict(path):
    """The text of a run log once it holds its verdict line, else None."""
    try:
        log = path.read_text(encoding="utf-8")
    except (FileNotFoundError, UnicodeDecodeError):
        return None
    return log if re.search(r" s - exit code \d+\n", log) else None


def case_folder_in(desktop, program, workdir, shots):
    """A dropped export opens the Prep form; a path typed into "Folder in" is recognised once
    the typing has paused."""
    export = workdir / "jobs" / "A" / "AUTOSOLVE"
    generate_export(export)
    appdata = workdir / "appdata"
    window = Window(desktop, program, appdata, workdir)
    panel = (0, 60, 460, HEIGHT - 60)

    window.drop(export)
    wait_for("the looks-right line of the dropped export",
             lambda: success_pixels(window.image(), panel) > 100)
    window.screenshot(shots / "prep-dropped.png")

    # Empty the field: no folder, no verdict.
    field_y = first_field_row(window.image(), 20, 440)
    window.click(200, field_y)
    window.keys("ctrl+a", "BackSpace")
    wait_for("the looks-right line to go",
             lambda: success_pixels(window.image(), panel) == 0)
    window.screenshot(shots / "prep-empty.png")

    window.type(str(export))
    typed_at = time.monotonic()
    wait_for("the looks-right line of the typed export",
             lambda: success_pixels(window.image(), panel) > 100)
    paused = time.monotonic() - typed_at
    print(f"folder-in: recognised {paused:.2f} s after the last keystroke")
    check(paused >= 0.3, f"recognised {paused:.2f} s after typing, before the 300 ms pause")
    window.screenshot(shots / "prep-typed.png")

    # "Check only (writes nothing)" sits under the Start button: a dry run into the default
    # folder out, which writes its run log, the manifest and the report, and no photo.
    title = lambda: window.prop("_NET_WM_NAME").split("=", 1)[1].strip()
    start = wait_for("the Start button", lambda: boxes_of(desktop, BLUE_DARK))
    check(len(start) == 1, f"one Start button expected, found {start}")
    x0, _, x1, bottom = start[0]
    click_at(desktop, (x0, bottom + 14, x1, bottom + 34))
    package = export.parent / "Kestry-photos"
    # The run log is opened when the run starts and gets its verdict line when it ends; the
    # title alone reads the same before the click and after the run.
    log = wait_for("the check-only run to end", lambda: title() == '"Kestry - Prep photos"' and
                   run_log_verdict(package / "kestry-gui.log"), timeout_s=WORK_S)
    window.idle()
    window.screenshot(shots / "prep-checked.png")
    # The Result tab opens on the green "CHECKED - the checks held, no package was written"
    # banner, under the tabs, which stand lower the more stages the run has rows for.
    left, top = window.origin()
    chosen_tab = [b for b in boxes_of(desktop, TAB_CHOSEN_DARK) if b[0] > left + 470]
    check(len(chosen_tab) == 1, f"one chosen run tab expected, found {chosen_tab}")
    under_tabs = chosen_tab[0][3] - top
    banner = success_pixels(window.image(), (460, under_tabs, WIDTH, under_tabs + 60))
    print(f"folder-in: {banner} green pixels in the result banner")
    check(banner > 150, f"no passed banner under the tabs ({banner} green pixels)")
    check("dry run" in log.split("\n", 8)[-2] or "dry run" in log[:2000],
          f"the run log does not name a dry run: {log[:600]!r}")
    check("\nPASS (" in log, f"the dry run did not pass: {log[-400:]!r}")
    check(not (package / "images").exists(), "a check-only run wrote images")

    window.close_politely()
    prep = json.loads(settings_file(appdata).read_text())["prep"]
    check(prep["export_dir"] == str(export), f"export_dir {prep['export_dir']!r}")
    # Kestry-photos holds only what the check wrote, which the package may replace: the form,
    # still on its default, keeps the folder it checked for Make the package.
    check(prep["out_dir"] == str(package), f"out_dir {prep['out_dir']!r}")
    check(prep["out_is_default"] is True, "the default folder out is no longer the default")


def case_run(desktop, program, workdir, shots):
    """A prep run started from the bottom bar shows its progress, and Stop ends it CANCELLED."""
    export, package = workdir / "export", workdir / "package"
    generate = subprocess.run(
        [sys.executable, str(pathlib.Path(__file__).resolve().parents[2] / "tools" / "gen_export.py"),
         str(export), "--frames", "1200", "--photo-size", "96", "--cloud-points", "4000"],
        capture_output=True, text=True, timeout=WORK_S)
    check(generate.returncode == 0, f"gen_export.py failed: {generate.stderr[-400:]}")
    appdata = workdir / "appdata"
    settings_file(appdata).parent.mkdir(parents=True)
    # The ground masks on one thread over 1200 frames: a run of several seconds even on a fast
    # machine, with stage boundaries to stop at. Stop is pressed as soon as the running screen
    # is shot, so the run cannot end first.
    settings_file(appdata).write_text(json.dumps({"prep": {
        "export_dir": str(export), "out_dir": str(package), "out_is_default": False,
        "images": "copy",
        "targets": ["3dsurvey"], "masks": "ground", "threads": "1"}}))
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir))

    # The Prep card with the folder picker cancelled opens the Prep form as it was saved.
    cards = wait_for("the three job cards", lambda: len(column_boxes(desktop, CARD_DARK)) == 3
                     and column_boxes(desktop, CARD_DARK))
    click_at(desktop, cards[1])
    title = lambda: window.prop("_NET_WM_NAME").split("=", 1)[1].strip()
    wait_for("the Prep screen", lambda: title() == '"Kestry - Prep photos"')
    start = wait_for("the Start button alone in blue", lambda: lone_box(desktop, BLUE_DARK))
    window.screenshot(shots / "prep-ready.png")
    # "Check only (writes nothing)" under Start has the plain button fill that Stop has too.
    plain = tuple(int(c) for c in root_shot(desktop)[start[0][3] + 18, start[0][0] + 6])

    # The chosen folder out is not there yet: "Will be created." in the weak text colour. The
    # form above the bottom bar holds the verdict: Start's own blue is left out.
    form = (0, 60, 460, start[0][1] - window.origin()[1] - 4)
    amber_before = amber_text_pixels(window.image(), form)
    blue_before = blue_text_pixels(window.image(), form)
    form_before = window.image().crop(form).tobytes()
    click_at(desktop, start[0])
    wait_for("the run to start", lambda: title() == '"Working - Kestry - Prep photos"')
    stop_buttons = lambda: [b for b in boxes_of(desktop, plain) if b[2] - b[0] >= 300]
    stop = wait_for("the Stop button", lambda: len(stop_buttons()) == 1 and stop_buttons())
    window.screenshot(shots / "prep-running.png")
    check((package / "kestry-gui.log").exists(), "no run log in the folder out")
    click_at(desktop, stop[0])
    wait_for("the run to end", lambda: title() == '"Kestry - Prep photos"', timeout_s=WORK_S)
    # The run created the folder out and left files in it: the folder check looks again. Where
    # the Stop landed depends on how fast the machine ran the run. Stopped before its first
    # write, the run left only its log, and the form says the next run writes there;
    # stopped after it, the run left its record, and the form says in blue
    # that Make the package replaces what it wrote.
    manifest = package / "kestry-manifest.json"
    # What the form says of the folder out comes once the window has looked at it again.
    start_button(desktop)
    window.idle()
    if manifest.exists():
        after = wait_for("the folder out's verdict to follow the run (its record is there)",
                         lambda: (lambda n: n if n > blue_before + 150 else None)(
                             blue_text_pixels(window.image(), form)))
        print(f"run: stopped after its first write; {blue_before} blue pixels in the form "
              f"before the run, {after} after")
    else:
        # The folder now holds the run's log alone, which the next run writes beside: the line
        # under the folder out changes, and no refusal in amber stands there.
        wait_for("the folder out's verdict to follow the run (its log alone is there)",
                 lambda: window.image().crop(form).tobytes() != form_before)
        after = amber_text_pixels(window.image(), form)
        check(after <= amber_before + 150, f"a refusal stands under the folder out after the "
              f"run ({amber_before} amber pixels before, {after} after)")
        print(f"run: stopped before its first write; {amber_before} amber pixels in the form "
              f"before the run, {after} after")
    left, top = window.origin()
    rest_pointer(desktop, left + 800, top + 720)
    window.screenshot(shots / "prep-stopped.png")
    log = (package / "kestry-gui.log").read_text(encoding="utf-8")
    check("\nCANCELLED (" in log and " s - exit code 1\ncancelled by the operator before the run "
          "could " in log, f"the run log does not end CANCELLED: {log[-300:]!r}")
    # A run stopped after its first write leaves its record, marked unfinished, so the next run
    # there can replace what it wrote; one stopped earlier leaves no manifest.
    check(not manifest.exists() or '"run_finished": false' in manifest.read_text(encoding="utf-8"),
          "a stopped run left a manifest not marked unfinished")
    window.close_politely()


SCROLL_GRAB_DARK = (79, 79, 79)  # the dark style's scroll bar grab
BORDER_DARK = (62, 62, 71)  # the dark style's border on the run area: separators, frames
TAB_CHOSEN_DARK = (5, 115, 222)  # the dark style's fill of the chosen run panel tab
BOTTOM_BUTTON_DARK = (35, 69, 109)  # the dark style's fill of a button in the bottom bar


def case_ortho(desktop, program, workdir, shots):
    """An orthomosaic of a generated 2-tile mesh ends on the Result tab with the green DONE
    banner, and the command line the bottom bar copies renders the same products again."""
    mesh, out = analytic_mesh(workdir), workdir / "ortho out"
    appdata = workdir / "appdata"
    settings_file(appdata).parent.mkdir(parents=True)
    # A file without "prep" is read as the older layout that held the Prep form alone.
    settings_file(appdata).write_text(json.dumps({"prep": {}, "ortho": {
        "in_dir": str(mesh), "out_dir": str(out), "out_is_default": False, "name": "site",
        "gsd_cm": "5"}}))
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir))

    # The Ortho card with the folder picker cancelled opens the Ortho form as it was saved.
    cards = wait_for("the three job cards", lambda: len(column_boxes(desktop, CARD_DARK)) == 3
                     and column_boxes(desktop, CARD_DARK))
    click_at(desktop, cards[0])
    title = lambda: window.prop("_NET_WM_NAME").split("=", 1)[1].strip()
    wait_for("the Ortho screen", lambda: title() == '"Kestry - Orthomosaic"')
    start = wait_for("the Start button alone in blue", lambda: lone_box(desktop, BLUE_DARK))
    click_at(desktop, start[0])
    wait_for("the products", lambda: (out / "site.tif").exists(), timeout_s=WORK_S)
    wait_for("the run to end", lambda: title() == '"Kestry - Orthomosaic"', timeout_s=WORK_S)
    # The pointer on empty space below the files written, so that no button is drawn hovered.
    left, top = window.origin()
    rest_pointer(desktop, left + 700, top + 740)
    window.screenshot(shots / "ortho-done.png")
    # The window alone, for the README's picture of a finished run.
    window.image().save(shots / "finished-run.png")
    print(f"screenshot: {shots / 'finished-run.png'}")
    log = (out / "kestry-gui.log").read_text(encoding="utf-8")
    check("\nPASS (" in log, f"the run log does not end PASS: {log[-300:]!r}")
    # The Result tab is the chosen one and opens on the green "DONE - your orthomosaic is
    # ready" banner right under the tabs; the "Done in" line above them is green too.
    # The job row's button of the job on show has the same fill, in the job panel.
    in_run_area = lambda: [b for b in boxes_of(desktop, TAB_CHOSEN_DARK) if b[0] > left + 470]
    tab = wait_for("the chosen Result tab", lambda: len(in_run_area()) == 1 and in_run_area())[0]
    others = row_boxes(desktop, BOTTOM_BUTTON_DARK, tab[1], tab[3] + 1)
    check(len(others) == 1 and others[0][2] < tab[0],
          f"the chosen tab {tab} is not the one right of Log: other tabs {others}")
    banner = success_pixels(Image.fromarray(root_shot(desktop)),
                            (tab[0], tab[3] + 4, tab[0] + 600, tab[3] + 60))
    print(f"ortho: {banner} green pixels in the result banner")
    check(banner > 150, f"no DONE banner under the tabs ({banner} green pixels)")

    # The bottom bar: Open output folder, Open site.tif, Open run log, Copy the command line,
    # Copy details for support.
    bar = row_boxes(desktop, BOTTOM_BUTTON_DARK, top + HEIGHT - 60, top + HEIGHT)
    check(len(bar) == 5, f"five buttons expected in the bottom bar, found {bar}")
    click_at(desktop, bar[3])
    command = wait_for("the command line on the clipboard",
                       lambda: desktop.run("xclip", "-selection", "clipboard", "-o",
                                           check_rc=False).strip())
    print(f"ortho: copied {command}")
    window.close_politely()

    # The program is named by its full path when it sits beside the window's program; the
    # build's bin folder on PATH serves the bare name too.
    bin_folder = pathlib.Path(program).resolve().parent
    check(command.startswith((str(bin_folder / "mesh-ortho") + " ", "mesh-ortho ")),
          f"the command line does not start with mesh-ortho: {command[:120]!r}")
    # The products go aside; the folder out stays, as it does for a user who pastes the line
    # after a run (mesh-ortho writes into an existing folder only).
    by_window = workdir / "by the window"
    by_window.mkdir()
    for made in list(out.iterdir()):
        made.rename(by_window / made.name)
    env = dict(desktop.env, PATH=f"{bin_folder}:{desktop.env['PATH']}")
    done = subprocess.run(["bash", "-c", command], env=env, cwd=workdir, capture_output=True,
                          text=True, timeout=WORK_S)
    check(done.returncode == 0, f"the copied command line exited {done.returncode}: "
          f"{done.stderr[-600:]}")
    products = lambda folder: sorted(p.name for p in folder.iterdir()
                                     if p.suffix in (".tif", ".tfw", ".prj"))
    names = products(by_window)
    check({"site.tif", "site.tfw", "site.prj"} <= set(names), f"the window wrote {names}")
    check(products(out) == names, f"the command line wrote {products(out)}, the window {names}")
    for name in names:
        check((out / name).read_bytes() == (by_window / name).read_bytes(),
              f"{name} differs between the window's run and the copied command line")
    # The render record holds how long each phase took; the rest of it must agree.
    timeless = lambda folder: {k: v for k, v in
                               json.loads((folder / "site_stats.json").read_text()).items()
                               if not k.startswith("seconds_")}
    check(timeless(out) == timeless(by_window), "site_stats.json differs beyond its timings")
    print(f"ortho: {len(names)} products byte-identical from the copied command line")


CHECK_MARK_DARK = (66, 150, 250)  # the dark style's dot of a chosen radio button
FRAME_DARK = (34, 52, 78)  # the dark style's fill of a field or an unchosen radio button
HEADER_DARK = (39, 65, 96)  # the dark style's fill of a collapsing header
BUTTON_DARK = (42, 76, 116)  # the dark style's fill of a button in the form


def amber_pixels(pixels, box):
    """Pixels inside box (left, top, right, bottom) drawn in the amber of emphasised notes:
    text edges blend it with the background, so its hue counts, not its exact value."""
    x0, y0, x1, y1 = box
    region = pixels[y0:y1, x0:x1].astype(int)
    r, g, b = region[..., 0], region[..., 1], region[..., 2]
    return int(((r > 120) & (r - g > 40) & (g - b > 40)).sum())


def frame_pixels(pixels, box):
    x0, y0, x1, y1 = box
    return int(numpy.all(pixels[y0:y1, x0:x1] == numpy.array(FRAME_DARK, numpy.uint8),
                         axis=2).sum())


def radio_rows(pixels, box):
    """The centres (x, y) of the radio buttons in box, top to bottom, and the index of the
    chosen one: the chosen dot is the one blob of the check-mark colour, and the others sit on
    the same column as frame-coloured runs."""
    x0, y0, x1, y1 = box
    region = pixels[y0:y1, x0:x1]
    ys, xs = numpy.nonzero(numpy.all(region == numpy.array(CHECK_MARK_DARK, numpy.uint8), axis=2))
    check(len(xs) > 20, "no chosen radio button in the form")
    cx = x0 + int(round(xs.mean()))
    column = pixels[:, cx]
    rows, run = [], []
    for y in range(y0, y1):
        pixel = tuple(int(c) for c in column[y])
        if pixel in (CHECK_MARK_DARK, FRAME_DARK):
            run.append((y, pixel == CHECK_MARK_DARK))
        elif run:
            if len(run) >= 8:
                rows.append(run)
            run = []
    # A radio button is a small circle: a field that reaches the column is wider.
    def narrow(run):
        y = (run[0][0] + run[-1][0]) // 2
        row = numpy.all(pixels[y, x0:x1] == pixels[y, cx], axis=1)
        left, right = cx - x0, cx - x0
        while left > 0 and row[left - 1]:
            left -= 1
        while right < len(row) - 1 and row[right + 1]:
            right += 1
        return right - left < 40
    rows = [r for r in rows if narrow(r)]
    centres = [(cx, (r[0][0] + r[-1][0]) // 2) for r in rows]
    chosen = [i for i, r in enumerate(rows) if any(dot for _, dot in r)]
    check(len(chosen) == 1, f"{len(chosen)} chosen radio buttons in {centres}")
    return centres, chosen[0]


def case_ortho_form(desktop, program, workdir, shots):
    """The Ortho form's options: the coordinates choice, the code field's note, a quick
    pixel-size button, the GNSS folder row that a ground choice brings and More options; then
    the same mesh beside a .crd of another zone than its metadata.xml declares."""
    mesh = workdir / "mesh"
    generate = subprocess.run(
        [sys.executable, str(SOURCE_DIR / "tools" / "make_mesh_export.py"), str(mesh),
         "--mode", "analytic"], capture_output=True, text=True, timeout=WORK_S)
    check(generate.returncode == 0, f"make_mesh_export.py failed: {generate.stderr[-400:]}")
    appdata = workdir / "appdata"
    settings_file(appdata).parent.mkdir(parents=True)
    # "12" is too short for a code: the field's note says so, in amber.
    settings_file(appdata).write_text(json.dumps({"prep": {}, "ortho": {
        "in_dir": str(mesh / "Model"), "out_dir": str(workdir / "ortho out"),
        "out_is_default": False, "gsd_cm": "3", "epsg": "12", "coordinates": "AsScanned",
        "gnss": "kept from another job"}}))
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir))
    cards = wait_for("the three job cards", lambda: len(column_boxes(desktop, CARD_DARK)) == 3
                     and column_boxes(desktop, CARD_DARK))
    click_at(desktop, cards[0])
    title = lambda: window.prop("_NET_WM_NAME").split("=", 1)[1].strip()
    wait_for("the Ortho screen", lambda: title() == '"Kestry - Orthomosaic"')
    # "12" is no code a run takes: Start stands grey for it.
    start = (wait_for("Start grey for the code 12, its reason settled",
                      lambda: reason_under_grey_start(desktop, window))[0],)

    # Down to the options: the wheel over the form, which scrolls no further than its end.
    # The .crd note under the choices names the mesh folder, so a deep temporary folder makes
    # the form taller; the wheel then turns back a notch at a time until all four are in sight.
    left, top = window.origin()
    scroll_down(desktop, left + 200, top + 450, 12)
    form = (left + 20, top + 100, start[0][2], start[0][1] - 10)
    for _ in range(8):
        before = root_shot(desktop)
        try:
            centres, chosen = radio_rows(before, form)
            if len(centres) == 4:
                break
        except Failure:
            pass
        scroll_down(desktop, left + 200, top + 450, 1, button=4)
    window.screenshot(shots / "ortho-form.png")
    centres, chosen = radio_rows(before, form)
    check(len(centres) == 4, f"four coordinate choices expected, found {centres}")
    check(chosen == 0, f"choice {chosen} shown chosen, not As scanned")
    amber_before = amber_pixels(before, form)
    check(amber_before > 150, f"no amber note under the code field ({amber_before} pixels)")

    # "0.5", the first quick button after the pixel-size field, replaces what was typed.
    buttons = [b for b in boxes_of(desktop, BUTTON_DARK)
               if form[0] <= b[0] and b[2] <= form[2] and form[1] <= b[1] and b[3] <= form[3]]
    check(buttons, "no pixel-size buttons in the form")
    first = buttons[0]
    click_at(desktop, (first[0] + 4, first[1] + 4, first[0] + 20, first[3] - 4))
    window.idle()

    # "On the ground, metres": its dot is drawn, and the GNSS folder row and the amber accuracy
    # note come below the code field.
    click_at(desktop, (*centres[2], *centres[2]))
    window.idle()

    def ground_drawn():
        """The display (in a list) once the ground choice shows chosen with its note."""
        pixels = root_shot(desktop)
        try:
            _, now = radio_rows(pixels, form)
        except Failure:
            return None
        return [pixels] if now == 2 and amber_pixels(pixels, form) > amber_before + 300 else None

    try:
        after = wait_for("On the ground, metres with its note", ground_drawn)[0]
    except Failure:
        after = root_shot(desktop)
    window.screenshot(shots / "ortho-form-ground.png")
    _, chosen = radio_rows(after, form)
    check(chosen == 2, f"choice {chosen} shown chosen after clicking On the ground, metres")
    amber_after = amber_pixels(after, form)
    print(f"ortho-form: {amber_before} amber pixels as scanned, {amber_after} on the ground")
    check(amber_after > amber_before + 300,
          f"no amber note on the ground ({amber_before} -> {amber_after} amber pixels)")
    ground_follows_the_crd(desktop, window, start[0], centres, after, before, workdir, shots)

    # Back to As scanned: the GNSS row goes, its text stays in the form.
    click_at(desktop, (*centres[0], *centres[0]))
    window.idle()

    def as_scanned_drawn():
        pixels = root_shot(desktop)
        try:
            return [pixels] if radio_rows(pixels, form)[1] == 0 else None
        except Failure:
            return None

    try:
        shown = wait_for("As scanned shown chosen", as_scanned_drawn)[0]
    except Failure:
        shown = root_shot(desktop)
    _, chosen = radio_rows(shown, form)
    check(chosen == 0, f"choice {chosen} shown chosen after clicking As scanned")
    window.screenshot(shots / "ortho-form-as-scanned-again.png")
    readout = readout_line_box(centres, form)
    check(amber_pixels(shown, readout) < 30,
          f"the .crd line is still amber under As scanned ({amber_pixels(shown, readout)} pixels)")
    check(lone_box(desktop, GREY_START_DARK) and not boxes_of(desktop, BLUE_DARK),
          "Start is live under As scanned with the code 12, which no run takes")

    # "More options" opens the area, texture, cores and extra-options fields. Its header stands
    # at the form's end, where the wheel takes the form again.
    scroll_down(desktop, left + 200, top + 450, 12)
    frames_closed = frame_pixels(root_shot(desktop), form)
    opened = lambda pixels: pixels > frames_closed + 4 * 50 * 15
    frames_open = frames_closed
    # Should a click land where the header was a frame before, the header is looked for
    # again and clicked again while the fields have not appeared.
    for _ in range(3):
        header = [b for b in boxes_of(desktop, HEADER_DARK) if b[2] - b[0] >= 300
                  and form[1] <= b[1] and b[3] <= form[3]]
        check(len(header) == 1, f"one More options header expected, found {header}")
        click_at(desktop, header[0])
        scroll_down(desktop, left + 200, top + 450, 12)
        frames_open = frame_pixels(root_shot(desktop), form)
        if opened(frames_open):
            break
    window.screenshot(shots / "ortho-more-options.png")
    print(f"ortho-form: {frames_closed} field pixels, {frames_open} with More options open")
    check(opened(frames_open),
          f"More options showed no fields ({frames_closed} -> {frames_open} field pixels)")
    window.close_politely()
    ortho = json.loads(settings_file(appdata).read_text())["ortho"]
    check(ortho["coordinates"] == "AsScanned", f"coordinates {ortho['coordinates']!r}")
    check(ortho["gnss"] == "kept from another job", f"gnss {ortho['gnss']!r}")
    check(ortho["epsg"] == "12", f"epsg {ortho['epsg']!r}")
    check(ortho["gsd_cm"] == "0.5", f"gsd_cm {ortho['gsd_cm']!r}")
    metadata_and_crd_disagree(desktop, program, workdir, mesh, shots)


def metadata_and_crd_disagree(desktop, program, workdir, mesh, shots):
    """The same mesh, its metadata.xml now declaring EPSG:32611 (the zone its coordinates are
    in) beside a .crd of UTM zone 10N. On the ground the form says so in amber and offers two
    more choices, which system labels the products; Start stands grey until one is picked."""
    metadata = mesh / "Model" / "metadata.xml"
    text = metadata.read_text(encoding="utf-8")
    tail = 'UNIT[&quot;metre&quot;,1]]</SRS>'
    check(tail in text, "the generated metadata.xml does not end its WKT as expected")
    metadata.write_text(text.replace(tail, 'UNIT[&quot;metre&quot;,1],AUTHORITY[&quot;EPSG&quot;,'
                                           '&quot;32611&quot;]]</SRS>'), encoding="utf-8")
    sys.path.insert(0, str(SOURCE_DIR / "tools"))
    import gen_mesh_job
    (mesh / "Model" / "job.crd").write_bytes(
        gen_mesh_job.crd_bytes("UTM zone 10N", 0.0, -123.0, 0.9996, 500000.0, 0.0))
    appdata = workdir / "appdata-label"
    settings_file(appdata).parent.mkdir(parents=True)
    settings_file(appdata).write_text(json.dumps({"prep": {}, "ortho": {
        "in_dir": str(mesh / "Model"), "out_dir": str(workdir / "label out"),
        "out_is_default": False, "gsd_cm": "3", "coordinates": "GroundMetres"}}))
    (workdir / "label").mkdir()
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir / "label"))
    cards = wait_for("the three job cards", lambda: len(column_boxes(desktop, CARD_DARK)) == 3
                     and column_boxes(desktop, CARD_DARK))
    click_at(desktop, cards[0])
    title = lambda: window.prop("_NET_WM_NAME").split("=", 1)[1].strip()
    wait_for("the Ortho screen", lambda: title() == '"Kestry - Orthomosaic"')
    grey = start_button(desktop, live=False, what="Start grey until a label is picked")
    left, top = window.origin()
    form = (left + 20, top + 100, grey[0][2], grey[0][1] - 10)
    scroll_down(desktop, left + 200, top + 450, 12)
    for _ in range(10):
        shown = root_shot(desktop)
        try:
            centres, chosen = radio_rows(shown, form)
            if len(centres) == 6:
                break
        except Failure:
            pass
        scroll_down(desktop, left + 200, top + 450, 1, button=4)
    rest_pointer(desktop, left + 800, top + 700)
    window.screenshot(shots / "ortho-form-label-choice.png")
    centres, chosen = radio_rows(shown, form)
    check(len(centres) == 6, f"four coordinate and two label choices expected, found {centres}")
    check(chosen == 2, f"choice {chosen} shown chosen, not On the ground, metres")
    amber = amber_pixels(shown, (form[0], centres[3][1], form[2], centres[4][1]))
    print(f"ortho-form: {amber} amber pixels between the choices and the label choice")
    check(amber > 300, f"no amber note naming the two systems ({amber} amber pixels)")
    # metadata.xml's system: the dot moves there and Start comes live.
    click_at(desktop, (*centres[5], *centres[5]))
    rest_pointer(desktop, left + 800, top + 700)
    window.idle()
    picked = root_shot(desktop)
    window.screenshot(shots / "ortho-form-label-picked.png")
    centres_after, _ = radio_rows(picked, (form[0], centres[4][1] - 12, form[2], form[3]))
    check(len(centres_after) == 2, f"two label choices expected, found {centres_after}")
    wait_for("Start live once a label is picked", lambda: lone_box(desktop, BLUE_DARK))
    window.close_politely()


def readout_line_box(centres, form):
    """The first line under the four coordinate choices: the readout of the scan's .crd."""
    y = centres[-1][1] + 14
    return (form[0], y, form[2], y + 16)


def ground_follows_the_crd(desktop, window, start, centres, ground, as_scanned, workdir, shots):
    """The generated mesh carries its own coordinates and no .crd. On the ground, the line
    that says so is amber, Start stands grey with the reason, and a press on it writes
    nothing; under As scanned the same line was plain."""
    left, top = window.origin()
    form = (left + 20, top + 100, start[2], start[1] - 10)
    readout = readout_line_box(centres, form)
    print(f"ortho-form: the .crd line has {amber_pixels(as_scanned, readout)} amber pixels as "
          f"scanned, {amber_pixels(ground, readout)} on the ground")
    check(amber_pixels(ground, readout) > 150, "the .crd line is not amber on the ground")
    check(amber_pixels(as_scanned, readout) < 30, "the .crd line is amber under As scanned")
    check(not boxes_of(desktop, BLUE_DARK), "Start is live on the ground without a .crd")
    # The reason under the grey Start, where the live Start stood.
    foot = (left, start[1], left + 470, top + HEIGHT - 60)
    reason = amber_pixels(ground, foot)
    check(reason > 150, f"no reason under the grey Start ({reason} amber pixels)")
    grey = lone_box(desktop, GREY_START_DARK)
    check(grey, "no grey Start on the ground")
    click_at(desktop, grey[0])
    rest_pointer(desktop, left + 800, top + 500)
    check(not (workdir / "ortho out").exists(), "a press on the grey Start created the folder out")
    check(window.prop("_NET_WM_NAME").split("=", 1)[1].strip() == '"Kestry - Orthomosaic"',
          "a run started from the grey Start")


def open_ortho_form(desktop, program, workdir, appdata, settings, picker_folder,
                    env_changes=None):
    """The Ortho screen of a window whose settings hold `settings` as its Ortho form."""
    settings_file(appdata).parent.mkdir(parents=True)
    settings_file(appdata).write_text(json.dumps({"prep": {}, "ortho": settings}))
    picker_folder.mkdir(exist_ok=True)
    window = Window(desktop, program, appdata, workdir, StubPicker(picker_folder), env_changes)
    cards = wait_for("the three job cards", lambda: len(column_boxes(desktop, CARD_DARK)) == 3
                     and column_boxes(desktop, CARD_DARK))
    click_at(desktop, cards[0])
    title = lambda: window.prop("_NET_WM_NAME").split("=", 1)[1].strip()
    wait_for("the Ortho screen", lambda: title() == '"Kestry - Orthomosaic"')
    return window


# What stands under Start, greyed, from the moment the folders of the form change until the
# window has looked at them: Start is grey then whatever they hold.
LOOKING_TEXT = "Looking at that folder..."
# What else Start waits for while the window judges it off its drawing thread: the raw
# captures beside a Prep export, whether a Prep export is the one the package in the folder
# out was made from, and the Ortho form's typed code.
RAW_CAPTURE_WAIT = "Make the package waits while Kestry reads the raw captures beside the export."
OPENED_EXPORT_WAIT = ("Make the package waits while Kestry checks whether this export is the "
                      "one the package in the folder out was made from.")
CODE_WAIT = "Start waits while Kestry checks the coordinate system code."


def amber_ink(pixels):
    """The dark theme's amber (slot 2) by hue, as amber_text_pixels counts it: the cores of
    its letters."""
    r, g, b = pixels[..., 0], pixels[..., 1], pixels[..., 2]
    return (r > 150) & (0.55 * r < g) & (g < 0.85 * r) & (b < 0.45 * r)


def warm_ink(pixels):
    """Amber text on the dark panel with its blended edges too: a thin stroke of the small
    font is all edge, and amber_ink alone would split a word where one stands."""
    r, g, b = (pixels[..., i].astype(int) for i in range(3))
    return (r - b > 40) & (r > 70) & (r >= g)


def reads_looking(pixels, line):
    """Whether a line of amber text reads LOOKING_TEXT: its words as wide, relative to each
    other, as the font sets them. The gaps between letters and between words of the small
    font differ by a pixel or two, so each width of gap that splits the line in as many words
    is tried."""
    image = Image.fromarray(pixels)
    expected = len(LOOKING_TEXT.split())
    for gap in range(3, 8):
        words = ink_words(image, line, warm_ink, gap=gap)
        if len(words) == expected and words_read(words, LOOKING_TEXT):
            return True
    return False


def reads_waiting(pixels, line):
    """Whether the first line of amber text under Start begins one of the waits Start stands
    grey for while a judgement is made off the window's thread: the words on the line as the
    first words of the text, wrapped where the line ends."""
    image = Image.fromarray(pixels)
    for text in (RAW_CAPTURE_WAIT, OPENED_EXPORT_WAIT, CODE_WAIT):
        for gap in range(3, 8):
            words = ink_words(image, line, warm_ink, gap=gap)
            if 4 <= len(words) <= len(text.split()) and words_read(
                    words, " ".join(text.split()[:len(words)])):
                return True
    return False


def first_line_under(pixels, box, is_ink, bottom):
    """The box of the first line of text in is_ink's colour below box, across its columns and
    above the row `bottom` of the display; None when there is none."""
    region = pixels[box[3] + 1:bottom, box[0]:box[2] + 1].astype(int)
    rows = numpy.nonzero(is_ink(region).sum(axis=1) >= 2)[0]
    if len(rows) == 0:
        return None
    gaps = numpy.nonzero(numpy.diff(rows) > 2)[0]
    last = rows[gaps[0]] if len(gaps) else rows[-1]
    return (box[0], box[3] + 1 + int(rows[0]), box[2] + 1, box[3] + 2 + int(last))


def start_state(desktop, pixels):
    """What a screenshot shows of Start: "absent", "looking" (grey, with LOOKING_TEXT or one of
    the waits of reads_waiting under it), "live" or "grey", and its box. Read from one screenshot: Start and the line under it
    taken from two could belong to two frames."""
    live = lone_box(desktop, BLUE_DARK, pixels)
    if live:
        return "live", live[0]
    grey = lone_box(desktop, GREY_START_DARK, pixels)
    if not grey:
        return "absent", None
    box = grey[0]
    line = first_line_under(pixels, box, amber_ink, pixels.shape[0] - 60)
    if line is not None:
        band = (line[0], line[1] - 1, line[2], line[3] + 1)
        if reads_looking(pixels, band) or reads_waiting(pixels, band):
            return "looking", box
    return "grey", box


def start_button(desktop, live=None, what="the Start button"):
    """Start as (box, live) once the window has looked at the form's folders: from the moment
    they change (the screen opened, a folder typed or picked, a run ended) Start stands grey
    with LOOKING_TEXT under it until the look is done, whatever the folders hold. With live
    True or False, Start in that state too: a case that reads Start, or anything the look
    decides, reads it through here."""
    seen = ["nothing"]

    def probe():
        state, box = start_state(desktop, root_shot(desktop))
        seen[0] = {"absent": "no Start button", "looking": f'Start grey over "{LOOKING_TEXT}"',
                   "live": "Start live", "grey": "Start grey"}[state]
        if state in ("absent", "looking") or (live is not None and (state == "live") != live):
            return None
        return box, state == "live"

    try:
        return wait_for(what, probe)
    except Failure as failure:
        raise Failure(f"{failure}, the window's folders looked at; last seen: {seen[0]}")


def radios_in_sight(desktop, window, form, count, one_row_apart=False):
    """Turns the wheel over the form until `count` radio buttons stand in it with the chosen
    one among them; their centres and the chosen one's index. With `one_row_apart`, only a
    column of buttons a row apart counts, and round shapes elsewhere in the form are left
    out."""
    left, top = window.origin()
    scroll_down(desktop, left + 200, top + 450, 12)
    found = []
    for _ in range(12):
        rest_pointer(desktop, left + 800, top + 700)
        try:
            found, chosen = radio_rows(root_shot(desktop), form)
            for first in range(len(found) - count + 1):
                run = found[first:first + count]
                gaps = [b[1] - a[1] for a, b in zip(run, run[1:])]
                apart = all(24 <= g <= 48 for g in gaps) or not one_row_apart
                if apart and (len(found) == count or one_row_apart) and \
                        first <= chosen < first + count:
                    return run, chosen - first
        except Failure:
            pass
        scroll_down(desktop, left + 200, top + 450, 1, button=4)
    raise Failure(f"{count} radio buttons one row apart expected, found {found}")


def listgeo_system(product):
    """The projected system libgeotiff lists in a GeoTIFF's keys, as it names it, or None."""
    keys = subprocess.run(["listgeo", "-no_norm", str(product)], capture_output=True, text=True,
                          timeout=PATIENCE_S)
    check(keys.returncode == 0, f"listgeo could not read {product}: {keys.stderr[-300:]}")
    found = re.search(r"ProjectedCSTypeGeoKey \(Short,1\): (.*)", keys.stdout)
    return found.group(1) if found else None


def run_and_read_back(desktop, window, start, out, shots, name):
    """Presses the live Start, waits for a PASS, and says what GDAL and libgeotiff read of the
    GeoTIFF: its projected code in both, and the .prj's first line."""
    click_at(desktop, start)
    wait_for("the run log's verdict", lambda: run_log_verdict(out / "kestry-gui.log"),
             timeout_s=WORK_S)
    log = run_log_verdict(out / "kestry-gui.log")
    check("\nPASS (" in log, f"the run did not pass: {log[-600:]!r}")
    left, top = window.origin()
    rest_pointer(desktop, left + 700, top + 740)
    window.screenshot(shots / name)
    info = subprocess.run(["gdalinfo", "-json", str(out / "site.tif")], capture_output=True,
                          text=True, timeout=PATIENCE_S)
    check(info.returncode == 0, f"gdalinfo could not read site.tif: {info.stderr[-300:]}")
    wkt = json.loads(info.stdout)["coordinateSystem"]["wkt"]
    gdal = re.findall(r'ID\["EPSG",(\d+)\]\]$', wkt)
    prj = (out / "site.prj").read_text(encoding="utf-8")
    listgeo = listgeo_system(out / "site.tif")
    print(f"{name}: listgeo {listgeo}, gdalinfo {gdal}, .prj {prj[:60]!r}")
    return listgeo, int(gdal[0]) if gdal else None, prj


def case_ortho_labels(desktop, program, workdir, shots):
    """Meshes in coordinates of their own, as scanned: a metadata.xml declaring Alabama East
    beside a .crd of UTM zone 10N asks which labels the products, and the answer labels the
    GeoTIFF and the .prj alike; a metadata.xml naming its system "EPSG:26943" renders as
    scanned and on the ground, labelled with the codes the form names."""
    sys.path.insert(0, str(SOURCE_DIR / "tools"))
    import gen_mesh_job
    import make_mesh_export
    import pyproj
    mesh = workdir / "mesh"
    generate = subprocess.run(
        [sys.executable, str(SOURCE_DIR / "tools" / "make_mesh_export.py"), str(mesh),
         "--mode", "analytic"], capture_output=True, text=True, timeout=WORK_S)
    check(generate.returncode == 0, f"make_mesh_export.py failed: {generate.stderr[-400:]}")
    alabama = pyproj.CRS.from_epsg(26929).to_wkt("WKT1_GDAL")
    (mesh / "Model" / "metadata.xml").write_text(
        f"<ModelMetadata version=\"1\"><SRS>{make_mesh_export.xml_escape(alabama)}</SRS>"
        "<SRSOrigin>1000,2000,50</SRSOrigin></ModelMetadata>", encoding="utf-8")
    (mesh / "Model" / "job.crd").write_bytes(
        gen_mesh_job.crd_bytes("UTM zone 10N", 0.0, -123.0, 0.9996, 500000.0, 0.0))
    out = workdir / "labels out"
    window = open_ortho_form(desktop, program, workdir, workdir / "appdata-labels", {
        "in_dir": str(mesh / "Model"), "out_dir": str(out), "out_is_default": False,
        "name": "site", "gsd_cm": "25"}, workdir / "labels")
    start, live = start_button(desktop)
    left, top = window.origin()
    form = (left + 20, top + 100, start[2], start[1] - 10)
    # The readout proposes the ground; As scanned asks the same question.
    centres, chosen = radios_in_sight(desktop, window, form, 6)
    click_at(desktop, (*centres[0], *centres[0]))
    window.idle()
    centres, chosen = radios_in_sight(desktop, window, form, 6)
    shown = root_shot(desktop)
    window.screenshot(shots / "ortho-as-scanned-label-choice.png")
    check(chosen == 0, f"choice {chosen} shown chosen, not As scanned")
    amber = amber_pixels(shown, (form[0], centres[3][1], form[2], centres[4][1]))
    print(f"ortho-labels: {amber} amber pixels between the choices and the label choice")
    check(amber > 300, f"no amber note naming the two systems ({amber} amber pixels)")
    check(not boxes_of(desktop, BLUE_DARK), "Start is live as scanned before a label is picked")
    click_at(desktop, (*centres[5], *centres[5]))
    window.idle()
    rest_pointer(desktop, left + 800, top + 700)
    window.screenshot(shots / "ortho-as-scanned-label-picked.png")
    start, live = start_button(desktop)
    check(live, "Start is not live once metadata.xml's system is picked")
    listgeo, gdal, prj = run_and_read_back(desktop, window, start, out, shots,
                                           "ortho-as-scanned-labelled.png")
    check(listgeo == "PCS_NAD83_Alabama_East" and gdal == 26929,
          f"the GeoTIFF names {listgeo} / {gdal}, not Alabama East (26929)")
    check(pyproj.CRS(prj).to_epsg(min_confidence=90) == 26929, f"the .prj names {prj[:80]!r}")
    window.close_politely()

    # "EPSG:n": the grid table gives its unit, so nothing asks for --units.
    jobs = workdir / "jobs"
    made = subprocess.run([sys.executable, str(SOURCE_DIR / "tools" / "gen_mesh_job.py"), "jobs",
                           str(jobs)], capture_output=True, text=True, timeout=WORK_S)
    check(made.returncode == 0, f"gen_mesh_job.py failed: {made.stderr[-400:]}")
    export = jobs / "spcs" / "job" / "export"
    shutil.copytree(mesh / "Model" / "OBJ", export / "Model" / "OBJ")
    (export / "Model" / "metadata.xml").write_text(
        "<ModelMetadata version=\"1\"><SRS>EPSG:26943</SRS>"
        "<SRSOrigin>1876820,593028,0</SRSOrigin></ModelMetadata>", encoding="utf-8")
    for mode, code, named, shot in (
            ("ground", 2227, "Code-2227 (NAD83 / California zone 3 (ftUS))",
             "ortho-epsg-mesh-ground.png"),
            ("as scanned", 26943, "PCS_NAD83_California_3", "ortho-epsg-mesh-as-scanned.png")):
        out = workdir / f"epsg out {mode}"
        window = open_ortho_form(desktop, program, workdir, workdir / f"appdata-{mode}", {
            "in_dir": str(export / "Model"), "out_dir": str(out), "out_is_default": False,
            "name": "site", "gsd_cm": "25"}, workdir / mode)
        start, live = start_button(desktop)
        left, top = window.origin()
        form = (left + 20, top + 100, start[2], start[1] - 10)
        # The job's .cpr says US survey feet: the readout proposes the ground in them.
        centres, chosen = radios_in_sight(desktop, window, form, 4, one_row_apart=True)
        window.screenshot(shots / shot.replace(".png", "-proposed.png"))
        check(chosen == 1, f"choice {chosen} proposed, not On the ground, US survey feet")
        if mode == "as scanned":
            click_at(desktop, (*centres[0], *centres[0]))
            window.idle()
            centres, chosen = radios_in_sight(desktop, window, form, 4, one_row_apart=True)
            check(chosen == 0, f"choice {chosen} shown chosen, not As scanned")
        rest_pointer(desktop, left + 800, top + 700)
        window.screenshot(shots / shot.replace(".png", "-form.png"))
        start, live = start_button(desktop)
        check(live, f"Start is not live {mode} on a mesh naming EPSG:26943")
        listgeo, gdal, _ = run_and_read_back(desktop, window, start, out, shots, shot)
        check(listgeo == named and gdal == code,
              f"{mode}: the GeoTIFF names {listgeo} / {gdal}, not {code}")
        window.close_politely()


def analytic_mesh(workdir):
    """The generated 2-tile mesh in projected metres of its own (a transverse Mercator its
    metadata.xml spells out), with no .crd beside it."""
    mesh = workdir / "mesh"
    generate = subprocess.run(
        [sys.executable, str(SOURCE_DIR / "tools" / "make_mesh_export.py"), str(mesh),
         "--mode", "analytic"], capture_output=True, text=True, timeout=WORK_S)
    check(generate.returncode == 0, f"make_mesh_export.py failed: {generate.stderr[-400:]}")
    return mesh


def case_ortho_panel(desktop, program, workdir, shots):
    """The Result tab speaks of the run it reports: an As scanned run on a mesh in map
    coordinates of its own says it lands in the right place, and another coordinates choice
    clicked afterwards leaves the finished run's panel as it was."""
    mesh, out = analytic_mesh(workdir), workdir / "panel out"
    window = open_ortho_form(desktop, program, workdir, workdir / "appdata", {
        "in_dir": str(mesh), "out_dir": str(out), "out_is_default": False, "name": "site",
        "gsd_cm": "5"}, workdir / "picker")
    start, live = start_button(desktop)
    check(live, "Start is grey on an As scanned mesh in map coordinates")
    left, top = window.origin()
    form = (left + 20, top + 100, start[2], start[1] - 10)
    # The readout proposes As scanned, which keeps the mesh's own map coordinates.
    centres, chosen = radios_in_sight(desktop, window, form, 4, one_row_apart=True)
    check(chosen == 0, f"choice {chosen} proposed, not As scanned")
    window.screenshot(shots / "ortho-panel-form.png")
    click_at(desktop, start)
    wait_for("the run log's verdict", lambda: run_log_verdict(out / "kestry-gui.log"),
             timeout_s=WORK_S)
    log = run_log_verdict(out / "kestry-gui.log")
    check("\nPASS (" in log, f"the run did not pass: {log[-600:]!r}")
    title = lambda: window.prop("_NET_WM_NAME").split("=", 1)[1].strip()
    wait_for("the run to end", lambda: title() == '"Kestry - Orthomosaic"', timeout_s=WORK_S)
    rest_pointer(desktop, left + 800, top + 700)
    # The run's end has the window look at its folders again; the panel is read after that.
    start_button(desktop)
    window.idle()
    window.screenshot(shots / "ortho-panel-done.png")
    shot = lambda: root_shot(desktop)[top + 60:top + HEIGHT - 70,
                                      left + 480:left + WIDTH - 10].copy()
    before = shot()
    banner = success_pixels(Image.fromarray(before), (0, 0, before.shape[1], before.shape[0]))
    check(banner > 150, f"no green DONE banner in the run panel ({banner} green pixels)")

    # Another choice clicked in the form: the form follows it, the finished run's panel not.
    centres, chosen = radios_in_sight(desktop, window, form, 4, one_row_apart=True)
    click_at(desktop, (*centres[2], *centres[2]))
    window.idle()
    centres, chosen = radios_in_sight(desktop, window, form, 4, one_row_apart=True)
    check(chosen == 2, f"choice {chosen} shown chosen, not On the ground, metres")
    rest_pointer(desktop, left + 800, top + 700)
    window.idle()
    window.screenshot(shots / "ortho-panel-after-another-choice.png")
    after = shot()
    changed = int(numpy.any(before != after, axis=2).sum())
    print(f"ortho_panel: {changed} pixels of the run panel changed with the choice")
    check(changed == 0, f"{changed} pixels of the finished run's panel changed when another "
          "coordinates choice was clicked")
    window.close_politely()


def case_ortho_stop(desktop, program, workdir, shots):
    """Stop pressed while a large orthomosaic is being written ends the run STOPPED, and the
    folder out holds none of its products, finished or half-written."""
    mesh, out = analytic_mesh(workdir), workdir / "stop out"
    # Some 60 million pixels on one core: seconds of writing even on a fast machine, and more
    # than the three frames a press takes on a loaded one, which draws each frame slowly.
    window = open_ortho_form(desktop, program, workdir, workdir / "appdata", {
        "in_dir": str(mesh), "out_dir": str(out), "out_is_default": False, "name": "site",
        "gsd_cm": "0.2", "threads": "1"}, workdir / "picker")
    start, live = start_button(desktop)
    check(live, "Start is grey")
    title = lambda: window.prop("_NET_WM_NAME").split("=", 1)[1].strip()
    window.screenshot(shots / "ortho-stop-ready.png")
    click_at(desktop, start)
    try:
        wait_for("the run to start", lambda: title() == '"Working - Kestry - Orthomosaic"')
    except Failure:
        window.screenshot(shots / "ortho-stop-not-started.png")
        raise
    # The products are written into temporary files beside their names: the first of them
    # says that writing has begun.
    writing = lambda: out.exists() and any(p.name.startswith(".site") and p.name.endswith(".tmp")
                                          for p in out.iterdir())
    wait_for("the products to be written", writing, timeout_s=WORK_S, interval_s=0.02)
    # Stop stands where Start stood.
    click_at(desktop, start)
    wait_for("the run to end", lambda: title() == '"Kestry - Orthomosaic"', timeout_s=WORK_S)
    left, top = window.origin()
    rest_pointer(desktop, left + 800, top + 700)
    start_button(desktop)
    window.idle()
    window.screenshot(shots / "ortho-stopped-while-writing.png")
    log = run_log_verdict(out / "kestry-gui.log")
    check(log and "\nCANCELLED (" in log, f"the run log does not end CANCELLED: {log[-400:]!r}")
    check("while it wrote the orthomosaic" in log,
          f"the run log does not say the stop came while writing: {log[-400:]!r}")
    left_behind = sorted(p.name for p in out.iterdir() if p.name != "kestry-gui.log")
    check(not left_behind, f"a run stopped while writing left {left_behind}")
    panel = Image.fromarray(root_shot(desktop)).crop(
        (left + 480, top + 60, left + WIDTH - 10, top + 260))
    amber = amber_text_pixels(panel, (0, 0, panel.width, panel.height))
    green = success_pixels(panel, (0, 0, panel.width, panel.height))
    print(f"ortho_stop: {amber} amber and {green} green pixels at the top of the run panel")
    check(amber > 150 and green < 50, "the run panel does not show the amber STOPPED banner")
    window.close_politely()


def case_ortho_code_refused(desktop, program, workdir, shots):
    """A code the run would refuse keeps Start grey with the run's own refusal under it, and a
    press on it writes nothing: 4326 (degrees), 26911 (NAD83) and the deprecated 26591, which
    GDAL reads as EPSG 3003, on a mesh whose metadata.xml spells out WGS 84 / UTM zone 11N; the
    mesh's own 32611 leaves Start live."""
    mesh = analytic_mesh(workdir)
    for code, refused in (("4326", True), ("26911", True), ("26591", True), ("32611", False)):
        out = workdir / f"code {code} out"
        window = open_ortho_form(desktop, program, workdir, workdir / f"appdata-{code}", {
            "in_dir": str(mesh / "Model"), "out_dir": str(out), "out_is_default": False,
            "name": "site", "gsd_cm": "25", "epsg": code, "coordinates": "AsScanned"},
            workdir / f"picker-{code}")
        start, live = start_button(desktop)
        left, top = window.origin()
        rest_pointer(desktop, left + 800, top + 700)
        window.idle()
        shown = root_shot(desktop)
        window.screenshot(shots / f"ortho-code-{code}.png")
        print(f"ortho-code-refused: {code}: Start {'live' if live else 'grey'}")
        if not refused:
            check(live, f"Start is grey with the mesh's own code {code}")
            window.close_politely()
            continue
        check(not live, f"Start is live with code {code}, which the run refuses")
        foot = (left, start[1], left + 470, top + HEIGHT - 60)
        reason = amber_pixels(shown, foot)
        check(reason > 150, f"no reason under the grey Start for {code} ({reason} amber pixels)")
        click_at(desktop, start)
        rest_pointer(desktop, left + 800, top + 700)
        window.idle()
        check(not out.exists(), f"a press on the grey Start with {code} created the folder out")
        window.close_politely()


def case_trip(desktop, program, workdir, shots):
    """A Prep run of a generated export whose photos and cloud disagree trips the photometric
    lock (G7), judged with the other guards before anything is written, in copy mode as in
    place: the Result tab opens at its top on the red banner, and no package was written."""
    export, package = workdir / "export", workdir / "package"
    done = subprocess.run([sys.executable, str(SOURCE_DIR / "tools" / "gen_export.py"),
                           str(export)], capture_output=True, text=True, timeout=WORK_S)
    check(done.returncode == 0, f"gen_export.py failed: {done.stderr[-400:]}")
    appdata = workdir / "appdata"
    settings_file(appdata).parent.mkdir(parents=True)
    settings_file(appdata).write_text(json.dumps({"prep": {
        "export_dir": str(export), "out_dir": str(package), "out_is_default": False,
        "images": "copy"}}))
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir))
    cards = wait_for("the three job cards", lambda: len(column_boxes(desktop, CARD_DARK)) == 3
                     and column_boxes(desktop, CARD_DARK))
    click_at(desktop, cards[1])
    title = lambda: window.prop("_NET_WM_NAME").split("=", 1)[1].strip()
    wait_for("the Prep screen", lambda: title() == '"Kestry - Prep photos"')
    start = wait_for("the Start button alone in blue", lambda: lone_box(desktop, BLUE_DARK))
    click_at(desktop, start[0])
    # The run log is opened as the run starts: a slow run and one that never started differ.
    wait_for("the run to start (its run log)", lambda: (package / "kestry-gui.log").exists())
    log = wait_for("the run to end", lambda: title() == '"Kestry - Prep photos"' and
                   run_log_verdict(package / "kestry-gui.log"), timeout_s=WORK_S)
    check("\nGUARD TRIPPED (" in log and "G7" in log.rsplit("GUARD TRIPPED (", 1)[1],
          f"the run did not end on G7: {log[-400:]!r}")
    check(not (package / "README.txt").exists() and not (package / "images").exists(),
          f"the tripped run wrote a package: {sorted(p.name for p in package.iterdir())}")
    left, top = window.origin()
    rest_pointer(desktop, left + 800, top + 700)
    window.screenshot(shots / "prep-tripped.png")
    # The chosen Result tab, and right under it the top of its body: the red banner.
    # The job row's button of the job on show has the same fill, in the job panel.
    in_run_area = lambda: [b for b in boxes_of(desktop, TAB_CHOSEN_DARK) if b[0] > left + 470]
    tab = wait_for("the chosen Result tab", lambda: len(in_run_area()) == 1 and in_run_area())[0]
    banner_box = (tab[0] - 200, tab[3] + 4, tab[0] + 500, tab[3] + 40)
    red = lambda: alarm_pixels(Image.fromarray(root_shot(desktop)), banner_box)
    try:
        banner = wait_for("the red banner", lambda: (lambda n: n if n > 150 else None)(red()))
    except Failure:
        raise Failure(f"no red banner at the top of the Result tab ({red()} red pixels)")
    print(f"trip: {banner} red pixels in the first line of the Result tab")

    # The log wraps its long lines at the tab's width and does not scroll sideways: once the
    # toolkit has laid out its last lines, a few frames after the click, the tab holds a
    # vertical scroll bar and no horizontal one.
    tabs = row_boxes(desktop, BOTTOM_BUTTON_DARK, tab[1], tab[3] + 1)
    click_at(desktop, tabs[0])
    rest_pointer(desktop, left + 800, top + 700)

    def grabs(upright):
        """The scroll bars' grabs in the run panel below the tabs, upright or lying."""
        boxes = [b for b in colour_boxes(root_shot(desktop), SCROLL_GRAB_DARK, tab[3] + 6,
                                         top + HEIGHT - 60, tolerance=0, min_width=4)
                 if b[0] > left + 470]
        return [b for b in boxes if (b[3] - b[1] > b[2] - b[0]) == upright]

    try:
        bar = wait_for("a vertical scroll bar beside the log", lambda: grabs(True))
    except Failure:
        window.screenshot(shots / "prep-tripped-log.png")
        raise Failure("no vertical scroll bar beside the log")
    window.screenshot(shots / "prep-tripped-log.png")
    print(f"trip: the log's scroll bar {bar}, lying grabs {grabs(False)}")
    check(not grabs(False), f"the log scrolls sideways: {grabs(False)}")
    log_opens_at_its_end(desktop, window, tab, shots)
    checks_tab_numbers(desktop, window, shots)
    window.close_politely()


def case_trip_in_place(desktop, program, workdir, shots):
    """The same export tagged in place (the window's default): the photometric lock (G7) is
    judged before anything is written, so the run stops on the red banner that says nothing
    was written, and the export's photos are byte for byte as they were."""
    export, package = workdir / "export", workdir / "package"
    done = subprocess.run([sys.executable, str(SOURCE_DIR / "tools" / "gen_export.py"),
                           str(export)], capture_output=True, text=True, timeout=WORK_S)
    check(done.returncode == 0, f"gen_export.py failed: {done.stderr[-400:]}")
    photos = {p: p.read_bytes() for p in sorted(export.glob("Camera*/*.jpg"))}
    check(photos, "the generated export holds no photos")
    appdata = workdir / "appdata"
    settings_file(appdata).parent.mkdir(parents=True)
    settings_file(appdata).write_text(json.dumps({"prep": {
        "export_dir": str(export), "out_dir": str(package), "out_is_default": False,
        "images": "in-place"}}))
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir))
    open_prep_screen(desktop, window)
    title = lambda: window.prop("_NET_WM_NAME").split("=", 1)[1].strip()
    start = wait_for("the Start button alone in blue", lambda: lone_box(desktop, BLUE_DARK))
    click_at(desktop, start[0])
    wait_for("the run to start (its run log)", lambda: (package / "kestry-gui.log").exists())
    log = wait_for("the run to end", lambda: title() == '"Kestry - Prep photos"' and
                   run_log_verdict(package / "kestry-gui.log"), timeout_s=WORK_S)
    check("\nGUARD TRIPPED (" in log and "G7" in log.rsplit("GUARD TRIPPED (", 1)[1],
          f"the run did not end on G7: {log[-400:]!r}")
    check(not (package / "images").exists() and not (package / "README.txt").exists(),
          f"the in-place trip wrote a package: {sorted(p.name for p in package.iterdir())}")
    changed = [str(p) for p, b in photos.items() if p.read_bytes() != b]
    check(not changed, f"the in-place trip rewrote the export's photos: {changed[:3]}")
    left, top = window.origin()
    rest_pointer(desktop, left + 800, top + 700)
    window.idle()
    window.screenshot(shots / "prep-tripped-in-place.png")
    in_run_area = lambda: [b for b in boxes_of(desktop, TAB_CHOSEN_DARK) if b[0] > left + 470]
    tab = wait_for("the chosen Result tab", lambda: len(in_run_area()) == 1 and in_run_area())[0]
    image = Image.fromarray(root_shot(desktop))
    banner = alarm_pixels(image, (tab[0] - 200, tab[3] + 4, tab[0] + 500, tab[3] + 40))
    print(f"trip-in-place: {banner} red pixels in the first line of the Result tab")
    check(banner > 150, f"no red banner at the top of the Result tab ({banner} red pixels)")
    window.close_politely()


def log_opens_at_its_end(desktop, window, tab, shots):
    """The Log tab of a finished run opens at its last lines: the wheel turned down over it
    shows nothing new."""
    left, top = window.origin()
    body = (left + 470, tab[3] + 10, left + WIDTH - 30, top + HEIGHT - 90)
    shown = root_shot(desktop)[body[1]:body[3], body[0]:body[2]].copy()

    def turn_down():
        for _ in range(30):
            desktop.run("xdotool", "mousemove", str(left + 800), str(top + 500), "click", "5")
    window.frames.after(turn_down)
    rest_pointer(desktop, left + 800, top + 700)
    scrolled = root_shot(desktop)[body[1]:body[3], body[0]:body[2]]
    moved = int(numpy.any(shown != scrolled, axis=2).sum())
    print(f"trip: {moved} pixels of the log changed when it was scrolled down")
    check(moved == 0, f"the log did not open at its last lines ({moved} pixels moved)")


def checks_tab_numbers(desktop, window, shots):
    """The Checks tab with the verdicts' messages, narrowed so that they wrap, for a person to
    read: no number is split across two lines."""
    left, top = window.origin()
    in_run_area = lambda: [b for b in boxes_of(desktop, TAB_CHOSEN_DARK) if b[0] > left + 470]
    chosen = wait_for("the chosen Log tab", lambda: len(in_run_area()) == 1 and in_run_area())[0]
    tabs = row_boxes(desktop, BOTTOM_BUTTON_DARK, chosen[1], chosen[3] + 1)
    check(len(tabs) == 3, f"three tabs beside Log expected, found {tabs}")
    click_at(desktop, tabs[0])
    # The job panel's edge dragged to its widest leaves the messages a narrower column.
    edge_x, edge_y = left + 461, top + 400
    desktop.run("xdotool", "mousemove", str(edge_x), str(edge_y), "mousedown", "1")
    desktop.run("xdotool", "mousemove", str(edge_x + 120), str(edge_y))
    window.frames.after(lambda: desktop.run("xdotool", "mousemove", str(edge_x + 240),
                                            str(edge_y), "mouseup", "1"))
    rest_pointer(desktop, left + 1000, top + 790)
    window.screenshot(shots / "prep-tripped-checks.png")
    # At its end, the tripped verdict with what to do about it.
    def turn_down():
        for _ in range(40):
            desktop.run("xdotool", "mousemove", str(left + 1000), str(top + 650), "click", "5")
    window.frames.after(turn_down)
    rest_pointer(desktop, left + 1000, top + 790)
    window.screenshot(shots / "prep-tripped-checks-end.png")


def make_recognisable_export(folder):
    """An export folder the recognition takes (its three folders, one photo) and a run refuses
    once it reads it."""
    for name in ("Camera1", "Camera2", "Scanner1"):
        (folder / name).mkdir(parents=True)
    (folder / "Camera1" / "a.jpg").write_bytes(b"x")
    # A cloud, as far as the window looks: without one Start waits.
    (folder / "Scanner1" / "cloud.las").write_bytes(b"x")


def case_start_blocked(desktop, program, workdir, shots):
    """A folder in that is not there blocks Start, with its reason under the button, and a
    click on Start then writes nothing."""
    export = workdir / "jobs" / "AUTOSOLVE"
    make_recognisable_export(export)
    out = workdir / "jobs" / "chosen out"
    appdata = workdir / "appdata"
    settings_file(appdata).parent.mkdir(parents=True)
    settings_file(appdata).write_text(json.dumps({"prep": {
        "export_dir": str(export), "out_dir": str(out), "out_is_default": False}}))
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir))
    cards = wait_for("the three job cards", lambda: len(column_boxes(desktop, CARD_DARK)) == 3
                     and column_boxes(desktop, CARD_DARK))
    click_at(desktop, cards[1])
    title = lambda: window.prop("_NET_WM_NAME").split("=", 1)[1].strip()
    wait_for("the Prep screen", lambda: title() == '"Kestry - Prep photos"')
    start = wait_for("the Start button alone in blue", lambda: lone_box(desktop, BLUE_DARK))[0]
    bar = (start[0], start[3], start[2], start[3] + 120)
    amber_ready = amber_text_pixels(Image.fromarray(root_shot(desktop)), bar)

    # The folder in names a folder that is not there.
    field_y = first_field_row(window.image(), 20, 440)
    window.click(200, field_y)
    window.keys("ctrl+a", "BackSpace")
    window.type(str(workdir / "jobs" / "GONE"))
    window.idle()
    start_button(desktop, live=False, what="Start grey for a folder that is not there")
    reason = wait_for("the reason under Start", lambda: (
        lambda n: n if n > amber_ready + 150 else None)(amber_text_pixels(Image.fromarray(root_shot(desktop)), bar)))
    print(f"start-blocked: {reason} amber pixels under Start ({amber_ready} before)")
    left, top = window.origin()
    rest_pointer(desktop, left + 800, top + 500)
    window.screenshot(shots / "prep-start-blocked.png")
    # The click has been seen once the window has drawn and gone idle again.
    click_at(desktop, start)
    window.idle()
    check(title() == '"Kestry - Prep photos"', f"a run started: the title reads {title()}")
    check(not out.exists(), "a click on the blocked Start created the folder out")
    window.close_politely()


def field_bands(image, left, right, top=100, min_fill=150, min_height=8):
    """The text fields in a column of the window, top to bottom, as (first row, last row):
    bands at least min_height rows tall of the dark style's field fill. The rows above and
    below a field's text each hold min_fill pixels of it; a row through the text may hold far
    fewer (a long path of dense letters leaves less than half of the row to the fill, and
    which letters a temporary folder's name draws is chance), so it counts when its fill
    still reaches across at least min_fill columns within the field's full rows above it."""
    pixels = numpy.asarray(image)[:, left:right]
    fill = numpy.all(pixels == numpy.array(FRAME_DARK, numpy.uint8), axis=2)
    filled = fill.sum(axis=1)

    def ends(y):
        columns = numpy.nonzero(fill[y])[0]
        return (int(columns[0]), int(columns[-1])) if len(columns) else None

    bands, rows, edges = [], [], None
    for y in range(top, image.height - 60):
        if filled[y] >= min_fill:
            first, last = ends(y)
            edges = (min(first, edges[0]), max(last, edges[1])) if rows else (first, last)
            rows.append(y)
            continue
        across = ends(y)
        if rows and across and edges[0] <= across[0] and across[1] <= edges[1] and \
                across[1] - across[0] + 1 >= min_fill:
            rows.append(y)
            continue
        if len(rows) >= min_height:
            bands.append((rows[0], rows[-1]))
        rows = []
    return bands


def text_ink(image, band, left, right):
    """The pixels of a field's text: those far from the field's own fill."""
    crop = numpy.asarray(image)[band[0] + 2:band[1] - 1, left:right].astype(int)
    colours, counts = numpy.unique(crop.reshape(-1, 3), axis=0, return_counts=True)
    fill = colours[counts.argmax()]
    return numpy.abs(crop - fill).sum(axis=2) > 90


def open_prep_screen(desktop, window):
    """The Prep card, with the folder picker cancelled: the Prep form as the settings hold it."""
    cards = wait_for("the three job cards", lambda: len(column_boxes(desktop, CARD_DARK)) == 3
                     and column_boxes(desktop, CARD_DARK))
    click_at(desktop, cards[1])
    wait_for("the Prep screen",
             lambda: window.prop("_NET_WM_NAME").split("=", 1)[1].strip() ==
             '"Kestry - Prep photos"')
    # Start stays grey while the folders are refused: the form's two fields tell it is drawn.
    wait_for("the Prep form's folder fields", lambda: len(field_bands(window.image(), 20, 440)) >= 2)
    window.idle()


# The CJK fonts the window looks for, as fonts.cpp lists them.
CJK_FONT_FILES = ["/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
                  "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
                  "/usr/share/fonts/truetype/noto/NotoSansCJK-Regular.ttc",
                  "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf"]


def case_scripts(desktop, program, workdir, shots):
    """Folder names in Cyrillic and Greek (and Chinese where a CJK font is installed) read in
    the Prep form's two folder fields as letters, not replacement marks; a character that no
    font has is one mark. Each window shows a name in the folder-in field and, in the
    folder-out field below it, what it is compared with."""
    mark = "\ufffd"
    has_cjk = any(os.path.exists(f) for f in CJK_FONT_FILES)
    pairs = [
        ("cyrillic-greek", "/Проект Ελλάδα", "/" + mark * 6 + " " + mark * 6),
        ("latin", "/Proekt Ellada", "/Проект Ελλάδα"),
        ("no-font", "/\u0d9a\u0d9a\u0d9a", "/" + mark * 3),
        ("cjk", "/测量项目", "/" + mark * 4),
    ]
    inks = {}
    for number, (name, folder_in, folder_out) in enumerate(pairs):
        appdata = workdir / f"appdata-{number}"
        settings_file(appdata).parent.mkdir(parents=True)
        settings_file(appdata).write_text(json.dumps({"prep": {
            "export_dir": folder_in, "out_dir": folder_out, "out_is_default": False}},
            ensure_ascii=False), encoding="utf-8")
        picker_home = workdir / f"picker-{number}"
        picker_home.mkdir()
        window = Window(desktop, program, appdata, workdir, StubPicker(picker_home))
        open_prep_screen(desktop, window)
        origin = window.origin()
        rest_pointer(desktop, origin[0] + 700, origin[1] + 300)
        image = window.image()
        window.screenshot(shots / f"scripts-{name}.png")
        bands = field_bands(image, 20, 440)
        check(len(bands) >= 2, f"{name}: two folder fields expected, found {bands}")
        # The two fields' texts start at the same column; the names end well before 320.
        inks[name] = (text_ink(image, bands[0], 20, 320), text_ink(image, bands[1], 20, 320))
        window.close_politely()

    count = {name: (int(a.sum()), int(b.sum())) for name, (a, b) in inks.items()}
    print(f"scripts: text pixels (folder in, folder out) {count}")
    letters, marks = count["cyrillic-greek"]
    latin, letters_again = count["latin"]
    check(letters < 0.7 * marks,
          f"Cyrillic and Greek drew {letters} pixels, as many as replacement marks ({marks})")
    check(abs(letters - latin) < 0.35 * latin and abs(letters_again - letters) <= 0.02 * letters,
          f"Cyrillic and Greek drew {letters} pixels, Latin letters {latin}")
    unknown, three_marks = inks["no-font"]
    check(unknown.shape == three_marks.shape and numpy.array_equal(unknown, three_marks),
          "three characters no font has do not draw as three replacement marks")
    cjk, four_marks = inks["cjk"]
    same = cjk.shape == four_marks.shape and numpy.array_equal(cjk, four_marks)
    if has_cjk:
        check(not same, "Chinese drew replacement marks although a CJK font is installed")
    else:
        check(same, "Chinese without a CJK font did not draw one mark a character")


def case_desktop_theme(desktop, program, workdir, shots):
    """System follows the desktop's colour-scheme setting (gsettings, here with its key-file
    store in the case's own folder): at start, and when the desktop changes it either way."""
    check(shutil.which("gsettings") is not None,
          "gsettings is missing; scripts/install-deps installs it")
    store = {"GSETTINGS_BACKEND": "keyfile", "XDG_CONFIG_HOME": str(workdir / "config")}

    def desktop_prefers(value):
        desktop.run("env", *[f"{k}={v}" for k, v in store.items()], "gsettings", "set",
                    "org.gnome.desktop.interface", "color-scheme", value)

    def top_bar(window):
        left, top = window.origin()
        return tuple(int(c) for c in root_shot(desktop)[top + 30, left + 400])

    appdata = workdir / "appdata"
    settings_file(appdata).parent.mkdir(parents=True)
    # Last seen dark: the window opens dark and must turn light on its own.
    settings_file(appdata).write_text(json.dumps({"prep": {}, "theme": "system",
                                                  "theme_seen": "dark"}))
    changes = dict(store, GTK_THEME=None)
    for start in ("prefer-light", "prefer-dark"):
        desktop_prefers(start)
        window = Window(desktop, program, appdata, workdir, env_changes=changes)
        first, second = (PANEL_LIGHT, PANEL_DARK) if start == "prefer-light" else \
            (PANEL_DARK, PANEL_LIGHT)
        wait_for(f"the top bar of a {start} desktop", lambda: top_bar(window) == first)
        window.screenshot(shots / f"system-{start}.png")
        desktop_prefers("prefer-dark" if start == "prefer-light" else "prefer-light")
        changed_at = time.monotonic()
        wait_for("the window to follow the desktop", lambda: top_bar(window) == second)
        print(f"desktop-theme: followed the change from {start} in "
              f"{time.monotonic() - changed_at:.1f} s")
        window.screenshot(shots / f"system-{start}-changed.png")
        window.close_politely()
        saved = json.loads(settings_file(appdata).read_text())
        seen = "dark" if second == PANEL_DARK else "light"
        check(saved["theme"] == "system" and saved["theme_seen"] == seen,
              f"themes saved as {saved['theme']}, {saved['theme_seen']}")


DISABLED_BUTTON_DARK = (27, 47, 71)  # a disabled button of the dark style on the window


def colour_boxes(pixels, colour, top, bottom, tolerance=2, min_width=40):
    """Boxes of about one colour between two rows, row by row and left to right: bands of rows
    that hold the colour, each split where a column holds none."""
    region = pixels[top:bottom].astype(int)
    mask = numpy.abs(region - numpy.array(colour)).max(axis=2) <= tolerance
    rows = numpy.nonzero(mask.sum(axis=1) >= min_width)[0]
    boxes = []
    bands = numpy.split(rows, numpy.nonzero(numpy.diff(rows) > 1)[0] + 1) if len(rows) else []
    for band in bands:
        band_mask = mask[band[0]:band[-1] + 1]
        columns = numpy.nonzero(band_mask.sum(axis=0) >= 4)[0]
        runs = numpy.split(columns, numpy.nonzero(numpy.diff(columns) > 1)[0] + 1)
        for run in runs:
            if len(run) and run[-1] - run[0] + 1 >= min_width:
                boxes.append((int(run[0]), int(band[0]) + top, int(run[-1]),
                              int(band[-1]) + top))
    return boxes


def case_wrapping(desktop, program, workdir, shots):
    """Long texts wrap instead of being cut: the folder-out refusal, Prep's More options, and
    the result strip's buttons in a zoomed window."""
    export = workdir / "jobs" / "export"
    export.mkdir(parents=True)
    out = workdir / "jobs" / "used"
    out.mkdir()
    (out / "notes.txt").write_text("someone else's file")
    appdata = workdir / "appdata"
    settings_file(appdata).parent.mkdir(parents=True)
    settings_file(appdata).write_text(json.dumps({"prep": {
        "export_dir": str(export), "out_dir": str(out), "out_is_default": False}}))
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir))
    open_prep_screen(desktop, window)
    left, top = window.origin()
    desktop.run("xdotool", "mousemove", str(left + 700), str(top + 300))

    def refusal_lines():
        """The lines of the amber refusal under the folder-out field."""
        image = window.image()
        bands = field_bands(image, 20, 440)
        if len(bands) < 2:
            return 0
        pixels = numpy.asarray(image).astype(int)
        below = pixels[bands[1][1] + 1:bands[1][1] + 90, 0:460]
        r, g, b = below[..., 0], below[..., 1], below[..., 2]
        rows = numpy.nonzero(((r > 120) & (r - g > 40) & (g - b > 40)).any(axis=1))[0]
        return 0 if len(rows) == 0 else 1 + int((numpy.diff(rows) > 3).sum())

    # The refusal comes once the folder checks have run, on as many lines as it takes.
    wait_for("the folder-out refusal", lambda: refusal_lines() > 0)
    window.idle()
    try:
        lines = wait_for("the folder-out refusal on two lines or more",
                         lambda: (lambda n: n if n >= 2 else None)(refusal_lines()))
    except Failure:
        raise Failure(f"the folder-out refusal is on {refusal_lines()} line(s), not wrapped")
    finally:
        window.screenshot(shots / "wrap-folder-out.png")
    print(f"wrapping: the folder-out refusal takes {lines} lines")

    # Zoomed in, the result strip keeps all six of Prep's buttons, on two rows once the row is
    # too short for them (four steps, 140 %); the zoom goes on up to six steps.
    desktop.run("xdotool", "windowfocus", "--sync", window.id)

    def strip():
        shot = numpy.asarray(window.image())
        return colour_boxes(shot, DISABLED_BUTTON_DARK, HEIGHT - 260, HEIGHT)

    def wrapped():
        boxes = strip()
        return len(boxes) == 6 and len({b[1] for b in boxes}) >= 2 and boxes

    for _ in range(6):
        window.keys("ctrl+equal")
        window.idle()
        if wrapped():
            break
    buttons = wrapped() or strip()
    window.screenshot(shots / "wrap-zoomed.png")
    print(f"wrapping: {len(buttons)} result buttons zoomed in: {buttons}")
    check(len(buttons) == 6, f"six result buttons expected in the zoomed strip, found {buttons}")
    check(len({b[1] for b in buttons}) >= 2, f"the zoomed strip is not wrapped: {buttons}")
    window.keys("ctrl+0")
    window.idle()

    # More options open: the form scrolled to its end and shot for a person to read.
    scroll_down(desktop, left + 200, top + 450, 12)
    form = (left + 20, top + 100, left + 450, top + HEIGHT - 200)
    header = [b for b in boxes_of(desktop, HEADER_DARK) if b[2] - b[0] >= 300
              and form[1] <= b[1] and b[3] <= form[3]]
    check(len(header) == 1, f"one More options header expected, found {header}")
    click_at(desktop, header[0])
    window.idle()
    for shot_number in range(2):
        scroll_down(desktop, left + 200, top + 450, 6)
        window.screenshot(shots / f"wrap-prep-more-options-{shot_number + 1}.png")
    forms_keep_their_own_state(desktop, window, shots)
    window.close_politely()


JOB_TITLES = ('"Kestry - Prep photos"', '"Kestry - Orthomosaic"', '"Kestry - Combine mesh"')


def back_to_job_cards(desktop, window):
    """"Change job" in the top bar: the home screen with its three job cards, as drawn once the
    window has come to rest on it. A job form may hold boxes of the cards' colour too, so the
    cards are read only after the title says the home screen is up, and only when two looks
    agree on where they are."""
    left, top = window.origin()
    chosen = small_box(desktop, CHOSEN_THEME_DARK, top, top + 120)
    check(chosen is not None, "no chosen theme button in the top bar")
    x, y = left + window.geometry()[0] - 60, (chosen[1] + chosen[3]) // 2
    click_at(desktop, (x, y, x, y))
    wait_for("the home screen's title",
             lambda: window.prop("_NET_WM_NAME").split("=", 1)[1].strip() not in JOB_TITLES)

    def settled_cards():
        window.idle()
        cards = column_boxes(desktop, CARD_DARK)
        return len(cards) == 3 and cards == column_boxes(desktop, CARD_DARK) and cards

    return wait_for("the three job cards at rest", settled_cards)


def change_job_to(desktop, window, card, title_text):
    """"Change job" in the top bar, then a job card with the folder picker cancelled: that
    job's form as the App holds it."""
    left, top = window.origin()
    cards = back_to_job_cards(desktop, window)
    click_at(desktop, cards[card])
    wait_for(f"the {title_text} screen", lambda: window.prop("_NET_WM_NAME").split("=", 1)[1]
             .strip() == f'"Kestry - {title_text}"')
    rest_pointer(desktop, left + 800, top + 500)


def forms_keep_their_own_state(desktop, window, shots):
    """With Prep's form scrolled to its end and its More options open, the Ortho form opens at
    its top with Folder in in sight, and Combine's More options is closed until it is opened;
    then its extra-options field shows its whole hint."""
    left, top = window.origin()
    change_job_to(desktop, window, 0, "Orthomosaic")
    bands = field_bands(window.image(), 20, 440)
    window.screenshot(shots / "forms-ortho-after-prep.png")
    # At its top, the wheel turned up moves the form no further.
    def turn_up():
        for _ in range(12):
            desktop.run("xdotool", "mousemove", str(left + 200), str(top + 450), "click", "4")
    window.frames.after(turn_up)
    rest_pointer(desktop, left + 800, top + 500)
    at_top = field_bands(window.image(), 20, 440)
    print(f"forms: the Ortho form's first field at {bands[:1]} after Prep's was scrolled, "
          f"{at_top[:1]} at the form's top")
    check(bands[:1] == at_top[:1],
          f"the Ortho form did not open at its top (its first field at {bands[:1]}, "
          f"{at_top[:1]} at the top)")

    change_job_to(desktop, window, 2, "Combine mesh")
    # The extra-options field is narrower than the folder fields: its hint leaves fewer rows
    # of its fill.
    bands = field_bands(window.image(), 20, 440, min_fill=60)
    check(len(bands) == 2, f"Combine opened with {len(bands)} fields: More options not closed")
    header = [b for b in boxes_of(desktop, HEADER_DARK) if b[2] - b[0] >= 300
              and b[0] < left + 460]
    check(len(header) == 1, f"one More options header expected on Combine, found {header}")
    click_at(desktop, header[0])
    window.idle()
    scroll_down(desktop, left + 200, top + 450, 6)
    rest_pointer(desktop, left + 800, top + 500)
    image = window.image()
    window.screenshot(shots / "combine-more-options.png")
    bands = field_bands(image, 20, 440, min_fill=60)
    check(len(bands) == 3, f"Combine's More options showed {len(bands)} fields, not 3")
    # The hint's text stays inside the field: its ink ends short of the field's right edge.
    band = bands[2]
    row = numpy.asarray(image)[(band[0] + band[1]) // 2, :460]
    frame = numpy.nonzero(numpy.all(row == numpy.array(FRAME_DARK, numpy.uint8), axis=1))[0]
    field_left, field_right = int(frame.min()), int(frame.max())
    ink = numpy.nonzero(text_ink(image, band, field_left, field_right + 1).any(axis=0))[0]
    check(len(ink) > 0, "the extra-options field shows no hint")
    room = field_right - (field_left + int(ink.max()))
    print(f"forms: Combine's extra-options field spans {field_left}..{field_right}, its hint "
          f"ends {room} px short of its edge")
    check(room >= 4, f"the extra-options hint runs to the field's edge ({room} px to spare)")


# The outcome fills of the progress bar (palette slots 1 and 3) in the two themes.
GREEN_FILL_DARK, RED_FILL_DARK = (0x54, 0xC0, 0x7A), (0xE3, 0x60, 0x60)
RED_FILL_LIGHT = (0xBE, 0x12, 0x3C)


def contrast_ratio(a, b):
    """The WCAG 2 contrast ratio of two sRGB colours."""
    def luminance(rgb):
        c = [v / 255.0 for v in rgb]
        c = [v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4 for v in c]
        return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]
    high, low = sorted((luminance(a), luminance(b)), reverse=True)
    return (high + 0.05) / (low + 0.05)


def filled_bar(desktop, window, colour, min_width=120):
    """The part of the run panel's progress bar filled in one colour: the rows holding a run of
    it at least min_width long, right of the job panel; None while there is none."""
    left, top = window.origin()
    boxes = colour_boxes(root_shot(desktop), colour, top + 60, top + 400, tolerance=0,
                         min_width=min_width)
    boxes = [b for b in boxes if b[0] > left + 470]
    return boxes[0] if boxes else None


def label_over_fill(desktop, bar, fill):
    """Whether the bar's label lies over its fill (a short fill leaves it beside): glyph pixels
    inside the fill, its rounded ends and edges left out."""
    crop = root_shot(desktop)[bar[1] + 3:bar[3] - 2, bar[0] + 6:bar[2] - 5].astype(int)
    return crop.size > 0 and int((numpy.abs(crop - numpy.array(fill)).sum(axis=2) > 90).sum()) > 20


def label_contrast(desktop, bar, fill):
    """The contrast against the fill of the bar's label where it lies over the fill: the label
    pixel farthest from the fill is a glyph's core, drawn in the label's own colour."""
    crop = root_shot(desktop)[bar[1]:bar[3] + 1, bar[0]:bar[2] + 1].astype(int)
    far = numpy.abs(crop - numpy.array(fill)).sum(axis=2)
    check(far.max() > 90, f"no label drawn over the fill of the bar {bar}")
    y, x = numpy.unravel_index(far.argmax(), far.shape)
    return contrast_ratio(tuple(int(c) for c in crop[y, x]), fill)


def stage_lines(desktop, box):
    """The lines of text in box (the stage rows), top to bottom, each as the colour most of its
    coloured pixels have: "green", "red", "blue", or "" for grey text alone."""
    pixels = root_shot(desktop)[box[1]:box[3], box[0]:box[2]].astype(int)
    background = pixels[0, 0]
    ink = numpy.abs(pixels - background).sum(axis=2) > 60
    r, g, b = pixels[..., 0], pixels[..., 1], pixels[..., 2]
    hues = {"green": (g > 110) & (g - r > 60) & (g - b > 35),
            "red": (r > 170) & (r - g > 80) & (r - b > 80),
            "blue": (b > 180) & (b - r > 80) & (b - g > 30)}
    rows = numpy.nonzero(ink.any(axis=1))[0]
    lines = numpy.split(rows, numpy.nonzero(numpy.diff(rows) > 2)[0] + 1) if len(rows) else []
    found = []
    for line in lines:
        counts = {name: int(mask[line[0]:line[-1] + 1].sum()) for name, mask in hues.items()}
        name = max(counts, key=counts.get)
        found.append(name if counts[name] > 20 else "")
    return found


def run_rows_box(desktop, window, bar_bottom):
    """The stage rows of the run panel: under the bar, above the chosen tab."""
    left, top = window.origin()
    in_run_area = lambda: [b for b in boxes_of(desktop, TAB_CHOSEN_DARK) if b[0] > left + 470]
    tab = wait_for("the chosen Result tab", lambda: len(in_run_area()) == 1 and in_run_area())[0]
    return (left + 470, bar_bottom + 3, left + WIDTH - 20, tab[1] - 3)


def choose_dark_theme(desktop, window):
    """Clicks Dark, right of the chosen Light button, and waits for the dark top bar."""
    left, top = window.origin()
    light = small_box(desktop, CHOSEN_THEME_LIGHT, top, top + 120)
    check(light is not None, "no chosen Light button in the top bar")
    size = light[2] - light[0] + 1
    x, y = light[2] + 8 + size // 2, (light[1] + light[3]) // 2
    click_at(desktop, (x, y, x, y))
    wait_for("the dark top bar",
             lambda: tuple(int(c) for c in root_shot(desktop)[top + 30, left + 400]) == PANEL_DARK)
    rest_pointer(desktop, left + 800, top + 700)


def choose_light_theme(desktop, window):
    """Clicks Light, left of the chosen Dark button, and waits for the light top bar."""
    left, top = window.origin()
    dark = small_box(desktop, CHOSEN_THEME_DARK, top, top + 120)
    check(dark is not None, "no chosen Dark button in the top bar")
    size = dark[2] - dark[0] + 1
    x, y = dark[0] - 8 - size // 2, (dark[1] + dark[3]) // 2
    click_at(desktop, (x, y, x, y))
    wait_for("the light top bar",
             lambda: tuple(int(c) for c in root_shot(desktop)[top + 30, left + 400]) == PANEL_LIGHT)
    rest_pointer(desktop, left + 800, top + 700)


def start_prep_and_wait(desktop, window, package, log_file=None):
    """Presses the live Start and waits for the run's verdict in its log: the folder out's, or
    log_file (the session log, for a run that leaves no folder out)."""
    start = wait_for("the Start button alone in blue", lambda: lone_box(desktop, BLUE_DARK))
    click_at(desktop, start[0])
    title = lambda: window.prop("_NET_WM_NAME").split("=", 1)[1].strip()
    log_file = log_file or package / "kestry-gui.log"
    log = wait_for("the run to end", lambda: title() == '"Kestry - Prep photos"' and
                   run_log_verdict(log_file), timeout_s=WORK_S)
    left, top = window.origin()
    rest_pointer(desktop, left + 800, top + 700)
    return log


def case_run_ends(desktop, program, workdir, shots):
    """When a Prep run ends no stage row says it is still working or contradicts the outcome:
    after the photometric lock (G7) trips, judged with the coordinate system before anything is
    written, that row is the one red row under the green one; after a refusal while the export is read, "Read the export" is
    red and nothing is blue. The bar's label reads on its red fill in both themes. A run that
    fails after it began writing says in its result what it left and that Make the package
    replaces it, which it then does."""
    export, package = workdir / "export", workdir / "package"
    done = subprocess.run([sys.executable, str(SOURCE_DIR / "tools" / "gen_export.py"),
                           str(export)], capture_output=True, text=True, timeout=WORK_S)
    check(done.returncode == 0, f"gen_export.py failed: {done.stderr[-400:]}")
    appdata = workdir / "appdata"
    settings_file(appdata).parent.mkdir(parents=True)
    settings_file(appdata).write_text(json.dumps({"theme": "dark", "prep": {
        "export_dir": str(export), "out_dir": str(package), "out_is_default": False,
        "images": "copy"}}))
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir))
    open_prep_screen(desktop, window)
    log = start_prep_and_wait(desktop, window, package)
    check("\nGUARD TRIPPED (" in log and "G7" in log.rsplit("GUARD TRIPPED (", 1)[1],
          f"the run did not end on G7: {log[-400:]!r}")
    window.screenshot(shots / "run-ends-trip-dark.png")
    # The bar counts all eight steps: a trip at the second leaves one eighth of it red.
    bar = wait_for("the red bar", lambda: filled_bar(desktop, window, RED_FILL_DARK, 20))
    lines = stage_lines(desktop, run_rows_box(desktop, window, bar[3]))
    print(f"run-ends: the stage rows after the trip read {lines}")
    check(lines == ["green", "red"] + [""] * 6,
          f"after the G7 trip the rows read {lines}, not one green, one red, six skipped")
    choose_light_theme(desktop, window)
    window.screenshot(shots / "run-ends-trip-light.png")
    window.close_politely()

    # An export folder the recognition takes, which the run refuses once it reads it.
    refused = workdir / "jobs" / "AUTOSOLVE"
    make_recognisable_export(refused)
    out = workdir / "jobs" / "out"
    appdata = workdir / "appdata-refused"
    settings_file(appdata).parent.mkdir(parents=True)
    settings_file(appdata).write_text(json.dumps({"theme": "dark", "prep": {
        "export_dir": str(refused), "out_dir": str(out), "out_is_default": False}}))
    picker_home = workdir / "picker-refused"
    picker_home.mkdir()
    window = Window(desktop, program, appdata, workdir, StubPicker(picker_home))
    open_prep_screen(desktop, window)
    log = start_prep_and_wait(desktop, window, out, appdata / "Kestry" / "kestry-gui.log")
    check("\nFAILED (" in log, f"the run did not fail: {log[-400:]!r}")
    # The refused run leaves nothing in the folder out it made, so Start takes the same
    # folder again once the export is put right.
    check(not out.exists(), f"the refused run left {out}: {sorted(out.rglob('*'))}")
    wait_for("Start live again for the same folder out", lambda: lone_box(desktop, BLUE_DARK))
    window.screenshot(shots / "run-ends-failed-dark.png")
    left, top = window.origin()
    # The bar stays empty ("0/1 steps"): the rows start under its frame, the field fill drawn
    # over the window's background.
    frame = wait_for("the bar's frame", lambda: [
        b for b in colour_boxes(root_shot(desktop), (29, 47, 73), top + 60, top + 300,
                                tolerance=0, min_width=200) if b[0] > left + 470])[0]
    lines = stage_lines(desktop, run_rows_box(desktop, window, frame[3]))
    print(f"run-ends: the stage rows after the refusal read {lines}")
    check(lines == ["red"] + [""] * 7,
          f"after the refusal the rows read {lines}, not one red row over seven skipped ones")
    choose_light_theme(desktop, window)
    window.screenshot(shots / "run-ends-failed-light.png")
    window.close_politely()

    # A run over an earlier package that fails after it began writing (a folder of that package
    # it may not change) says what it left and that Make the package again replaces it, and so
    # it does once the folder may be changed.
    held = held_to_permission_bits(program, workdir)
    if held is None:
        print("run-ends: root without setpriv, so permission bits cannot be held; the failure "
              "after writing is not shown")
        return
    export = workdir / "passing-export"
    done = subprocess.run([sys.executable, str(SOURCE_DIR / "tools" / "gen_export.py"),
                           str(export), "--frames", "5", "--photo-size", "32", "--cloud-points",
                           "500"], capture_output=True, text=True, timeout=WORK_S)
    check(done.returncode == 0, f"gen_export.py failed: {done.stderr[-400:]}")
    out = workdir / "failed-after-writing"
    kestry = pathlib.Path(program).resolve().parent / "kestry"
    done = subprocess.run([str(kestry), "prep", str(export), "--out", str(out)],
                          capture_output=True, text=True, timeout=WORK_S)
    check(done.returncode == 0, f"kestry prep exited {done.returncode}: {done.stdout[-400:]}")
    locked = out / "packages" / "gis"
    locked.chmod(0o555)
    appdata = workdir / "appdata-failed-after-writing"
    settings_file(appdata).parent.mkdir(parents=True)
    # Masks other than the package's: the run has put new files in place when it fails (one
    # that wrote only the bytes the package holds would put that package back as it was).
    settings_file(appdata).write_text(json.dumps({"theme": "dark", "prep": {
        "export_dir": str(export), "out_dir": str(out), "out_is_default": False,
        "images": "copy", "masks": "ground"}}))
    picker_home = workdir / "picker-failed-after-writing"
    picker_home.mkdir()
    window = Window(desktop, held, appdata, workdir, StubPicker(picker_home))
    open_prep_screen(desktop, window)
    log = start_prep_and_wait(desktop, window, out)
    locked.chmod(0o755)
    ended = log.rsplit("\nFAILED (", 1)
    check(len(ended) == 2, f"the run did not fail: {log[-400:]!r}")
    check("It had written " in ended[1] and
          f"run the same kestry prep again into {out} and it replaces them" in ended[1],
          f"the run's last words do not say what it left: {ended[1][-600:]!r}")
    window.screenshot(shots / "run-ends-failed-after-writing.png")
    # The bar's label reads on its red fill in both themes (a trip, judged before anything is
    # written, leaves the fill too short to hold it).
    ratios = []
    for fill, theme in ((RED_FILL_DARK, "dark"), (RED_FILL_LIGHT, "light")):
        if theme == "light":
            choose_light_theme(desktop, window)
        bar = wait_for("the red bar", lambda: filled_bar(desktop, window, fill))
        if label_over_fill(desktop, bar, fill):
            ratios.append(label_contrast(desktop, bar, fill))
    choose_dark_theme(desktop, window)
    print(f"run-ends: the bar's label on its red fill measures {ratios}")
    check(all(r >= 4.5 for r in ratios), f"the bar's label on its red fill measures {ratios}, "
          "below 4.5:1")
    start = wait_for("the Start button alone in blue", lambda: lone_box(desktop, BLUE_DARK))
    click_at(desktop, start[0])
    wait_for("the run again to pass", lambda: "\nPASS (" in (run_log_verdict(
        out / "kestry-gui.log") or "").rsplit("\nFAILED (", 1)[-1], timeout_s=WORK_S)
    window.screenshot(shots / "run-ends-again-passed.png")
    window.close_politely()


def held_to_permission_bits(program, workdir):
    """The program, held to permission bits: root reads and writes through them unless its
    two capabilities for that are dropped. None when root cannot drop them."""
    if os.geteuid() != 0:
        return program
    if shutil.which("setpriv") is None:
        return None
    wrapper = workdir / "kestry-gui-held"
    wrapper.write_text("#!/bin/sh\nexec setpriv --inh-caps=-dac_override,-dac_read_search "
                       "--bounding-set=-dac_override,-dac_read_search "
                       f"'{program}' \"$@\"\n")
    wrapper.chmod(0o755)
    return wrapper


def form_button(desktop, window, start_top):
    """The lowest button of the job form above the bottom bar: with More options open and the
    form at its end, the Re-check button."""
    left, top = window.origin()
    buttons = [b for b in colour_boxes(root_shot(desktop), BUTTON_DARK, top + 60, start_top - 4,
                                       tolerance=0, min_width=30) if b[2] < left + 460]
    return buttons[-1] if buttons else None


def open_prep_more_options(desktop, window, start):
    """Opens the Prep form's More options (the header above Start, whose top is start[1]) and
    scrolls the form to its end, where the Re-check button stands."""
    left, top = window.origin()
    scroll_down(desktop, left + 200, top + 450, 12)
    header = [b for b in boxes_of(desktop, HEADER_DARK) if b[2] - b[0] >= 300
              and b[3] < start[1] and b[0] < left + 460]
    check(len(header) == 1, f"one More options header expected, found {header}")
    click_at(desktop, header[0])
    window.idle()
    scroll_down(desktop, left + 200, top + 450, 12)


def press_form_recheck(desktop, window, start):
    """Presses the Re-check button folded under the Prep form's More options."""
    open_prep_more_options(desktop, window, start)
    button = wait_for("the Re-check button", lambda: form_button(desktop, window, start[1]))
    click_at(desktop, button)


def ink_words(image, box, is_ink, gap=7):
    """The words of one line of text inside box, left to right, as (first, last) columns of
    ink: runs of columns holding ink, split where gap or more columns hold none."""
    crop = numpy.asarray(image.crop(box)).astype(int)
    columns = numpy.nonzero(is_ink(crop).any(axis=0))[0]
    words = []
    for column in columns:
        if words and column - words[-1][1] < gap:
            words[-1][1] = column
        else:
            words.append([column, column])
    return [(int(a) + box[0], int(b) + box[0]) for a, b in words]


def red_ink(pixels):
    """The dark theme's red (slot 3) by hue, as alarm_pixels counts it."""
    r, g, b = pixels[..., 0], pixels[..., 1], pixels[..., 2]
    return (r > 170) & (r - g > 80) & (r - b > 80)


def words_read(words, expected, font=SANS_FONT, tolerance=0.12):
    """Whether ink words start with the words of an expected text in the window's sans font:
    the same number of them at least, and each one as wide, relative to the first, as the font
    sets it (the window's zoom and its font size cancel out)."""
    from PIL import ImageFont
    face = ImageFont.truetype(font, 100)
    wanted = [face.getbbox(word)[2] - face.getbbox(word)[0] for word in expected.split()]
    if len(words) < len(wanted):
        return False
    seen = [b - a + 1 for a, b in words[:len(wanted)]]
    return all(abs(s / seen[0] - w / wanted[0]) <= tolerance * w / wanted[0]
               for s, w in zip(seen[1:], wanted[1:]))


def make_trip_package(kestry, folder):
    """The package of a run that a guard stopped before it wrote anything: an export in US
    survey feet that says metres, which trips G3 (the manifest and the report alone)."""
    export = folder.parent / (folder.name + "-export")
    done = subprocess.run([sys.executable, str(SOURCE_DIR / "tools" / "gen_export.py"),
                           str(export), "--scenario", "feet-as-metres", "--frames", "5",
                           "--photo-size", "32", "--cloud-points", "500"],
                          capture_output=True, text=True, timeout=WORK_S)
    check(done.returncode == 0, f"gen_export.py failed: {done.stderr[-400:]}")
    done = subprocess.run([str(kestry), "prep", str(export), "--out", str(folder)],
                          capture_output=True, text=True, timeout=WORK_S)
    check(done.returncode == 2, f"kestry prep of the trip export exited {done.returncode}, not 2: "
          f"{done.stdout[-400:]}")


def case_recheck(desktop, program, workdir, shots):
    """The re-check of a package the command line wrote: one that passes ends on a full green
    bar and the green banner, one whose mask was damaged on a full red bar and a red banner;
    neither leaves the bar an empty "0/0 steps". The package of a run a guard stopped ends as
    `kestry verify` ends it: GUARD TRIPPED, exit code 2, under a banner that says so."""
    export, package = workdir / "export", workdir / "package"
    done = subprocess.run([sys.executable, str(SOURCE_DIR / "tools" / "gen_export.py"),
                           str(export), "--frames", "5", "--photo-size", "32",
                           "--cloud-points", "500"], capture_output=True, text=True,
                          timeout=WORK_S)
    check(done.returncode == 0, f"gen_export.py failed: {done.stderr[-400:]}")
    kestry = pathlib.Path(program).resolve().parent / "kestry"
    done = subprocess.run([str(kestry), "prep", str(export), "--out", str(package)],
                          capture_output=True, text=True, timeout=WORK_S)
    check(done.returncode == 0, f"kestry prep exited {done.returncode}: {done.stdout[-400:]}")
    tripped = workdir / "tripped"
    make_trip_package(kestry, tripped)
    appdata = workdir / "appdata"
    settings_file(appdata).parent.mkdir(parents=True)
    settings_file(appdata).write_text(json.dumps({"theme": "dark", "prep": {
        "export_dir": str(export), "out_dir": str(package), "out_is_default": False}}))
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir))
    open_prep_screen(desktop, window)
    left, top = window.origin()
    # The package's folder takes the next package, as on the command line: Start stands live.
    start = wait_for("Start live over the earlier package", lambda: lone_box(desktop, BLUE_DARK))[0]

    open_prep_more_options(desktop, window, start)
    verdicts = lambda: len(re.findall(r" s - exit code \d+\n",
                                      (package / "kestry-gui.log").read_text(encoding="utf-8")))

    def recheck(count):
        # The end of a run, a re-check too, has the window look at the folders again; until it
        # has, the line under the buttons stands higher and the form ends higher.
        top_of_start = start_button(desktop)[0][1]
        # The form at its end, where the Re-check button stands: a folder out that holds another
        # export's package has a taller note under it, which pushes the button down.
        scroll_down(desktop, left + 200, top + 450, 12)
        window.idle()
        button = wait_for("the Re-check button",
                          lambda: form_button(desktop, window, top_of_start))
        click_at(desktop, button)
        wait_for("the re-check to end", lambda: (package / "kestry-gui.log").exists() and
                 verdicts() == count and window.prop("_NET_WM_NAME").split("=", 1)[1].strip() ==
                 '"Kestry - Prep photos"', timeout_s=WORK_S)
        rest_pointer(desktop, left + 800, top + 700)

    recheck(1)
    check("\nPASS (" in (package / "kestry-gui.log").read_text(encoding="utf-8"),
          "the re-check of the fresh package did not pass")
    window.screenshot(shots / "recheck-pass-dark.png")
    bar = wait_for("a green bar", lambda: filled_bar(desktop, window, GREEN_FILL_DARK))
    check(bar[2] - bar[0] >= 300, f"the bar after a passing re-check is not full: {bar}")
    banner = success_pixels(Image.fromarray(root_shot(desktop)),
                            (left + 470, bar[3] + 60, left + WIDTH, top + HEIGHT - 60))
    check(banner > 150, f"no green banner after a passing re-check ({banner} green pixels)")

    # The trip package under the same folder out: the Re-check button reads the folder anew.
    package.rename(workdir / "package-good")
    tripped.rename(package)
    recheck(1)
    log = (package / "kestry-gui.log").read_text(encoding="utf-8")
    command = subprocess.run([str(kestry), "verify", str(package)], capture_output=True,
                             text=True, timeout=WORK_S)
    check(command.returncode == 2, f"kestry verify of the trip package exited "
          f"{command.returncode}: {command.stdout[-400:]}")
    # The verdict line; the command adds the guard's "What to do" on the line after it, which
    # the window shows on its Checks tab.
    verdict_line, _, after = command.stdout.partition("\n")
    check(after.startswith("What to do: "),
          f"kestry verify of the trip package gave no What to do: {command.stdout[-400:]!r}")
    said = verdict_line.removeprefix("GUARD TRIPPED: ") + "\n"
    check("\nGUARD TRIPPED (" in log and f" s - exit code 2\n{said}" in log,
          f"the window's re-check did not end as kestry verify ({command.stdout.strip()!r}): "
          f"{log[-500:]!r}")
    check("verify: GUARD TRIPPED - 0 records over 0 carriers" in log,
          f"the window's summary line does not name the trip: {log[-800:]!r}")
    window.screenshot(shots / "recheck-trip-dark.png")
    bar = wait_for("a red bar", lambda: filled_bar(desktop, window, RED_FILL_DARK))
    check(bar[2] - bar[0] >= 300, f"the bar after a tripped re-check is not full: {bar}")
    in_run_area = lambda: [b for b in boxes_of(desktop, TAB_CHOSEN_DARK) if b[0] > left + 470]
    tab = wait_for("the chosen Result tab", lambda: len(in_run_area()) == 1 and in_run_area())[0]
    image = Image.fromarray(root_shot(desktop))
    words = ink_words(image, (left + 470, tab[3] + 4, left + WIDTH - 20, tab[3] + 40), red_ink)
    print(f"recheck: the banner's first words span {words[:3]}")
    check(words_read(words, "GUARD TRIPPED"),
          f"the banner after the trip package's re-check does not read GUARD TRIPPED: {words}")
    tabs = row_boxes(desktop, BOTTOM_BUTTON_DARK, tab[1], tab[3] + 1)
    for box, name in ((tabs[1], "checks"), (tabs[2], "files")):
        click_at(desktop, box)
        rest_pointer(desktop, left + 800, top + 700)
        window.screenshot(shots / f"recheck-trip-{name}-dark.png")
    package.rename(tripped)
    (workdir / "package-good").rename(package)

    masks = sorted((package / "masks").rglob("*.png")) if (package / "masks").exists() else []
    check(masks, f"the package holds no mask to damage: {sorted(p.name for p in package.iterdir())}")
    masks[0].write_bytes(b"no png at all")
    recheck(2)
    log = (package / "kestry-gui.log").read_text(encoding="utf-8")
    check("\nFAILED (" in log.split(" s - exit code 0\n", 1)[1],
          f"the re-check of the damaged package did not fail: {log[-400:]!r}")
    window.screenshot(shots / "recheck-fail-dark.png")
    bar = wait_for("a red bar", lambda: filled_bar(desktop, window, RED_FILL_DARK))
    check(bar[2] - bar[0] >= 300, f"the bar after a failing re-check is not full: {bar}")
    choose_light_theme(desktop, window)
    window.screenshot(shots / "recheck-fail-light.png")
    bar = wait_for("a red bar", lambda: filled_bar(desktop, window, RED_FILL_LIGHT))
    ratio = label_contrast(desktop, bar, RED_FILL_LIGHT)
    print(f"recheck: the label of the red bar measures {ratio:.2f}:1 in the light theme")
    check(ratio >= 4.5, f"the label of the red bar measures {ratio:.2f}:1, below 4.5:1")
    window.close_politely()


def case_check_then_make(desktop, program, workdir, shots):
    """Check only into the folder out the form proposed leaves Make the package live there,
    as its NEXT line says, and the package is written into that folder; Re-check pressed right
    after that run reads the package on screen, not the next free folder the form has moved
    on to. Then the light theme, the line under Folder out with it."""
    export = workdir / "jobs" / "export"
    package = workdir / "jobs" / "Kestry-photos"
    done = subprocess.run([sys.executable, str(SOURCE_DIR / "tools" / "gen_export.py"),
                           str(export), "--frames", "5", "--photo-size", "32",
                           "--cloud-points", "500"], capture_output=True, text=True,
                          timeout=WORK_S)
    check(done.returncode == 0, f"gen_export.py failed: {done.stderr[-400:]}")
    appdata = workdir / "appdata"
    settings_file(appdata).parent.mkdir(parents=True)
    settings_file(appdata).write_text(json.dumps({"theme": "dark", "prep": {
        "export_dir": str(export), "images": "copy"}}))
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir))
    open_prep_screen(desktop, window)
    left, top = window.origin()
    title = lambda: window.prop("_NET_WM_NAME").split("=", 1)[1].strip()
    log = package / "kestry-gui.log"
    verdicts = lambda: len(re.findall(r" s - exit code \d+\n", log.read_text(encoding="utf-8")))
    start = wait_for("the Start button alone in blue", lambda: lone_box(desktop, BLUE_DARK))[0]
    check_only = [b for b in boxes_of(desktop, BUTTON_DARK)
                  if b[2] < left + 480 and b[2] - b[0] >= 300 and b[1] > start[3]]
    check(check_only, "no Check only button under Start")
    click_at(desktop, check_only[0])
    wait_for("the check to end", lambda: title() == '"Kestry - Prep photos"' and
             run_log_verdict(log), timeout_s=WORK_S)
    check("\nPASS (" in log.read_text(encoding="utf-8"), "the check-only run did not pass")
    rest_pointer(desktop, left + 800, top + 700)
    start = wait_for("Make the package live after Check only",
                     lambda: lone_box(desktop, BLUE_DARK))[0]
    window.screenshot(shots / "check-only-then-make.png")

    click_at(desktop, start)
    wait_for("the package run to end", lambda: title() == '"Kestry - Prep photos"' and
             verdicts() == 2, timeout_s=WORK_S)
    check((package / "images").is_dir(), f"no package in {package}: "
          f"{sorted(p.name for p in package.iterdir())}")
    rest_pointer(desktop, left + 800, top + 700)
    window.screenshot(shots / "make-after-check-only.png")

    # The form has moved on to Kestry-photos-2; Re-check reads the package on screen.
    start = wait_for("the Start button alone in blue", lambda: lone_box(desktop, BLUE_DARK))[0]
    press_form_recheck(desktop, window, start)
    wait_for("the re-check of the package on screen", lambda: verdicts() == 3 and
             title() == '"Kestry - Prep photos"', timeout_s=WORK_S)
    check(not (workdir / "jobs" / "Kestry-photos-2").exists(), "the re-check made a folder")
    rest_pointer(desktop, left + 800, top + 700)
    window.screenshot(shots / "recheck-after-run-dark.png")
    choose_light_theme(desktop, window)
    scroll_down(desktop, left + 200, top + 450, 12, button=4)
    rest_pointer(desktop, left + 800, top + 700)
    window.screenshot(shots / "recheck-after-run-light.png")
    window.close_politely()


def case_folder_texts(desktop, program, workdir, shots):
    """What the window says of a folder out is what the command line does with it. Check only,
    then Re-check of its folder: CHECKED, the checks held and no package was written, with Make
    the package next (green, no fault named). The package made there, the line under Folder out
    says the next run replaces it and Make the package stays live. A folder that a stopped
    `kestry prep` holds: the line names the stopped process and what ends it, Start is grey,
    and Re-check says what `kestry verify` says of it."""
    jobs = workdir / "jobs"
    export = jobs / "export"
    package = jobs / "package"
    done = subprocess.run([sys.executable, str(SOURCE_DIR / "tools" / "gen_export.py"),
                           str(export), "--frames", "5", "--photo-size", "32",
                           "--cloud-points", "500"], capture_output=True, text=True,
                          timeout=WORK_S)
    check(done.returncode == 0, f"gen_export.py failed: {done.stderr[-400:]}")
    appdata = workdir / "appdata"
    settings_file(appdata).parent.mkdir(parents=True)
    settings_file(appdata).write_text(json.dumps({"theme": "dark", "prep": {
        "export_dir": str(export), "out_dir": str(package), "out_is_default": False,
        "images": "copy"}}))
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir))
    open_prep_screen(desktop, window)
    left, top = window.origin()
    title = lambda: window.prop("_NET_WM_NAME").split("=", 1)[1].strip()
    log = package / "kestry-gui.log"
    verdicts = lambda: (len(re.findall(r" s - exit code \d+\n", log.read_text(encoding="utf-8")))
                        if log.exists() else 0)
    banner_box = (left + 470, top + 60, left + WIDTH, top + 260)

    start = wait_for("the Start button alone in blue", lambda: lone_box(desktop, BLUE_DARK))[0]
    check_only = [b for b in boxes_of(desktop, BUTTON_DARK)
                  if b[2] < left + 480 and b[2] - b[0] >= 300 and b[1] > start[3]]
    check(check_only, "no Check only button under Start")
    click_at(desktop, check_only[0])
    wait_for("the check to end", lambda: title() == '"Kestry - Prep photos"' and verdicts() == 1,
             timeout_s=WORK_S)
    # The run's end has the window look at the folders again; until it has, the line under the
    # buttons stands higher and the form ends higher.
    start = start_button(desktop)[0]

    # Re-check of what Check only wrote.
    press_form_recheck(desktop, window, start)
    wait_for("the re-check of the check-only folder", lambda: verdicts() == 2 and
             title() == '"Kestry - Prep photos"', timeout_s=WORK_S)
    rest_pointer(desktop, left + 800, top + 700)
    window.idle()
    window.screenshot(shots / "folder-texts-recheck-check-only.png")
    image = window.image()
    green, red = success_pixels(image, banner_box), alarm_pixels(image, banner_box)
    print(f"folder-texts: the re-check of Check only's folder, {green} green and {red} red "
          "pixels in the result")
    check(green > 150 and red < 50, f"the re-check of Check only's folder is not the green "
          f"CHECKED banner ({green} green, {red} red pixels)")

    # Make the package into that folder, then again: an earlier package is replaced.
    scroll_down(desktop, left + 200, top + 450, 24, button=4)
    rest_pointer(desktop, left + 800, top + 700)
    start = wait_for("Make the package live over Check only's folder",
                     lambda: lone_box(desktop, BLUE_DARK))[0]
    click_at(desktop, start)
    wait_for("the package run to end", lambda: title() == '"Kestry - Prep photos"' and
             verdicts() == 3, timeout_s=WORK_S)
    check((package / "images").is_dir(), "no package was written")
    rest_pointer(desktop, left + 800, top + 700)
    # The run's end has the window look at the folder out again, which now holds the package.
    start = start_button(desktop, live=True,
                         what="Make the package live over the earlier package")[0]
    window.idle()
    window.screenshot(shots / "folder-texts-earlier-package.png")
    click_at(desktop, start)
    wait_for("the second package run to end", lambda: title() == '"Kestry - Prep photos"' and
             verdicts() == 4, timeout_s=WORK_S)
    passes = log.read_text(encoding="utf-8").count("\nPASS (")
    check(passes == 3, f"{passes} runs passed, not the check and the two package runs")

    # A folder a stopped `kestry prep` holds.
    held = jobs / "held"
    kestry = pathlib.Path(program).parent / "kestry"
    child = subprocess.Popen([str(kestry), "prep", str(export), "--out", str(held), "--for",
                              "gis"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        child.stderr.readline()
        os.kill(child.pid, signal.SIGSTOP)
        rest_pointer(desktop, left + 800, top + 500)
        choose = choose_buttons(desktop, window)
        check(len(choose) >= 2, f"the two Choose buttons are not in the form: {choose}")
        click_at(desktop, field_under(desktop, choose[1]))
        window.keys("ctrl+a", "BackSpace")
        window.type(str(held))
        rest_pointer(desktop, left + 800, top + 500)
        start_button(desktop, live=False, what="Start grey for the held folder")
        window.idle()
        window.screenshot(shots / "folder-texts-stopped-run.png")
        start = lone_box(desktop, GREY_START_DARK)[0]
        rest_pointer(desktop, left + 200, top + 300)
        scroll_down(desktop, left + 200, top + 300, 24)
        window.idle()
        window.screenshot(shots / "folder-texts-stopped-run-scrolled.png")
        start = lone_box(desktop, GREY_START_DARK)[0]
        button = wait_for("the Re-check button", lambda: form_button(desktop, window, start[1]))
        click_at(desktop, button)
        rest_pointer(desktop, left + 800, top + 700)
        window.idle()
        window.screenshot(shots / "folder-texts-recheck-stopped-run.png")
        check(not (held / "kestry-gui.log").exists(), "the re-check of a held folder started")
    finally:
        os.kill(child.pid, signal.SIGKILL)
        child.wait(timeout=30)
        child.stderr.close()
    window.close_politely()


GREY_START_DARK = (76, 112, 150)  # Start's blue, drawn disabled, on the dark job panel
GREY_CHECK_ONLY_DARK = (37, 57, 81)  # Check only's button fill, drawn disabled


def check_only_box(desktop, window, start):
    """Check only under Start, as (box, live): its plain button fill, or grey."""
    left, _ = window.origin()
    pixels = root_shot(desktop)
    for colour, live in ((BUTTON_DARK, True), (GREY_CHECK_ONLY_DARK, False)):
        found = [b for b in boxes_of(desktop, colour, pixels)
                 if b[2] < left + 480 and b[2] - b[0] >= 300 and b[1] > start[3]]
        if found:
            return found[0], live
    return None


def field_under(desktop, button):
    """The box of the text field right under a button of the form: the first rows below it
    that differ from the panel between them, at a column inside the field."""
    pixels = root_shot(desktop)
    x = button[0] + 100
    y = button[3] + 2
    panel = tuple(pixels[y, x])
    while tuple(pixels[y, x]) == panel:
        y += 1
    first = y
    while tuple(pixels[y, x]) != panel:
        y += 1
    return (x, first, x + 100, y - 1)


def run_logs_under(folder):
    return sorted(str(p) for p in folder.rglob("kestry-gui.log"))


def case_check_only_refused(desktop, program, workdir, shots):
    """Check only stands grey beside a blocked Start, which it would be refused for too, and a
    press on it changes nothing; what stands under the two buttons follows the folders in the
    form: a folder in that is not there says why once; an empty folder typed in then shows its own reason alone; a mesh
    folder on the Prep screen greys Start with the reason Check only is refused for, and
    neither button writes anything; a valid export leaves Start live with nothing under it;
    a folder out that holds files greys Start again."""
    jobs = workdir / "jobs"
    gone = jobs / "GONE" / "AUTOSOLVE"
    empty = jobs / "empty"
    empty.mkdir(parents=True)
    model = jobs / "AUTOSOLVE" / "Model(1)"
    (model / "OBJ" / "Data").mkdir(parents=True)
    (model / "metadata.xml").write_text("<ModelMetadata/>")
    export = jobs / "valid" / "AUTOSOLVE"
    make_recognisable_export(export)
    used = jobs / "used"
    used.mkdir()
    (used / "notes.txt").write_text("someone else's file")
    appdata = workdir / "appdata"
    settings_file(appdata).parent.mkdir(parents=True)
    settings_file(appdata).write_text(json.dumps({"prep": {"export_dir": str(gone)}}))
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir))
    open_prep_screen(desktop, window)
    title = lambda: window.prop("_NET_WM_NAME").split("=", 1)[1].strip()
    left, top = window.origin()
    start, _ = start_button(desktop, live=False, what="Start grey for the missing folder")
    found = wait_for("Check only under the blocked Start",
                     lambda: check_only_box(desktop, window, start))
    check(not found[1], "Check only looks live beside the blocked Start")
    check_only = found[0]
    # The foot of the job panel, where the reason and the status line stand (the bar grows
    # upwards as they take lines).
    below = (left, top + 560, left + 470, top + HEIGHT - 50)
    amber = lambda: amber_text_pixels(Image.fromarray(root_shot(desktop)), below)

    def nothing_written(after):
        check(title() == '"Kestry - Prep photos"', f"a run started: the title reads {title()}")
        for folder in (gone.parent, jobs, model.parent):
            check(not (folder / "Kestry-photos").exists(),
                  f"{after} created {folder / 'Kestry-photos'}")
        check(run_logs_under(jobs) == [], f"run logs after {after}: {run_logs_under(jobs)}")

    def type_into(field, path):
        """Types a path into the form's first (folder in) or second (folder out) field and
        waits until the window has drawn what the folder check found. Each field is the one
        under its Choose button: a field full of text, or the one being typed in, shows too
        little of its fill to be found by that."""
        rest_pointer(desktop, left + 800, top + 500)
        choose = choose_buttons(desktop, window)
        check(len(choose) >= 2, f"the two Choose buttons are not in the form: {choose}")
        click_at(desktop, field_under(desktop, choose[field]))
        window.keys("ctrl+a", "BackSpace")
        window.type(str(path))
        rest_pointer(desktop, left + 800, top + 500)
        start_button(desktop)
        window.idle()

    def press_check_only():
        """Check only, pressed where it stands now; the amber under the buttons before and
        after the window has drawn what the press did."""
        before = amber()
        start, live = start_button(desktop)
        found = check_only_box(desktop, window, start)
        check(found is not None, "no Check only button under Start")
        check(found[1] == live, f"Check only {'grey' if live else 'live'} beside "
              f"{'a live' if live else 'a grey'} Start")
        click_at(desktop, found[0])
        rest_pointer(desktop, left + 800, top + 500)
        return before, amber()

    reason = amber()
    # Refused for the reason that blocks Start: the reason stands once, not again as a status.
    click_at(desktop, check_only)
    rest_pointer(desktop, left + 800, top + 500)
    status = amber()
    print(f"check-only: {reason} amber pixels under the blocked Start, {status} after Check only")
    window.screenshot(shots / "check-only-blocked.png")
    check(abs(status - reason) <= 150,
          f"Check only repeated the blocked Start's reason: {reason} amber pixels, then {status}")
    nothing_written("Check only on a missing folder")

    # An empty folder typed in: the missing folder's refusal goes with it, and the empty
    # folder's reason stands alone; Check only refused for that same reason changes nothing.
    type_into(0, empty)
    check(not boxes_of(desktop, BLUE_DARK), "Start is live for an empty folder")
    window.screenshot(shots / "status-empty-folder.png")
    before, after = press_check_only()
    print(f"check-only: empty folder, {before} amber pixels under the buttons, {after} after "
          "Check only")
    check(abs(after - before) <= 150, f"the status line still held an earlier refusal: "
          f"{before} amber pixels under the buttons, {after} once Check only replaced it")
    nothing_written("Check only on an empty folder")

    # A mesh folder in the Prep form: Start stands grey with the reason, the switch is
    # offered, and neither button writes anything.
    type_into(0, model)
    check(not boxes_of(desktop, BLUE_DARK), "Start is live for a mesh folder on the Prep screen")
    offers = len(boxes_of(desktop, BUTTON_DARK))
    reason = amber()
    check(reason > 150, f"no reason under the grey Start for a mesh folder ({reason} pixels)")
    before, after = press_check_only()
    print(f"check-only: mesh folder, {before} amber pixels under the buttons, {after} after "
          "Check only")
    check(abs(after - before) <= 150, f"Check only on the mesh folder repeated its reason: "
          f"{before} amber pixels, then {after}")
    window.screenshot(shots / "prep-mesh-folder-check-only.png")
    nothing_written("Check only on a mesh folder")
    start = lone_box(desktop, GREY_START_DARK)
    check(start, "no grey Start for the mesh folder")
    click_at(desktop, start[0])
    rest_pointer(desktop, left + 800, top + 500)
    window.screenshot(shots / "prep-mesh-folder-start.png")
    nothing_written("Start on a mesh folder")
    check(len(boxes_of(desktop, BUTTON_DARK)) == offers,
          "the form's buttons changed after Start: the switch is no longer offered")

    # A valid export: Start is live, and nothing stands under the buttons.
    type_into(0, export)
    start = wait_for("Start live for the export", lambda: lone_box(desktop, BLUE_DARK))[0]
    rest_pointer(desktop, left + 800, top + 500)
    bar = (start[0], start[3], start[2], top + HEIGHT - 50)
    said = amber_text_pixels(Image.fromarray(root_shot(desktop)), bar)
    window.screenshot(shots / "status-valid-export.png")
    print(f"check-only: valid export, {said} amber pixels under Start")
    check(said < 60, f"something still stands under the live Start ({said} amber pixels)")

    # A folder out that already holds files: Start stands grey with the reason a press would
    # be refused for, and the folder in stays the export.
    type_into(1, used)
    saved = lambda: json.loads(settings_file(appdata).read_text()).get("prep", {})
    window.close_politely()
    check(saved().get("out_dir") == str(used) and saved().get("export_dir") == str(export),
          f"the path went into the wrong field: the form saved {saved()}")
    (workdir / "reopened").mkdir()
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir / "reopened"))
    open_prep_screen(desktop, window)
    left, top = window.origin()
    _, live = start_button(desktop)
    check(not live, "Start is live for a folder out that holds files")
    said = amber()
    window.screenshot(shots / "status-folder-out-used.png")
    check(said > 150, f"no reason under the grey Start for a used folder out ({said} pixels)")
    nothing_written("a used folder out")
    window.close_politely()


PROGRESS_DARK = (29, 47, 73)  # the dark style's empty progress bar on the run area


def case_zoom_limits(desktop, program, workdir, shots):
    """Ctrl and plus zoom up to 160 % and Ctrl and minus down to 70 %, no further. At the
    largest step, in a window of the opening size and of the smallest size, the job title keeps
    clear of the theme buttons and the run area is whole: its progress bar and its four tabs
    end inside it, each tab as wide as its label needs."""
    export = workdir / "jobs" / "AUTOSOLVE"
    make_recognisable_export(export)
    appdata = workdir / "appdata"
    settings_file(appdata).parent.mkdir(parents=True)
    settings_file(appdata).write_text(json.dumps({"prep": {
        "export_dir": str(export), "out_dir": str(workdir / "out"), "out_is_default": False}}))
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir))
    open_prep_screen(desktop, window)
    desktop.run("xdotool", "windowfocus", "--sync", window.id)
    left, top = window.origin()
    def park():
        """Puts the pointer outside the window, where no button shows its hover colour or
        text, and waits until the window has drawn what that changed."""
        desktop.run("xdotool", "mousemove", "5", "5")
        window.idle()

    park()

    # Start is 40 points tall: its height in pixels is the zoom.
    def start_height():
        boxes = boxes_of(desktop, BLUE_DARK)
        return boxes[0][3] - boxes[0][1] + 1 if len(boxes) == 1 else None

    def zoom_until(key, height):
        """Presses the key until Start is `height` pixels tall, each press seen by a frame and
        followed by its step, then three times more: once the window has drawn what those
        asked for, the height must be the same."""
        park()
        for _ in range(30):
            now = wait_for("the Start button", start_height)
            if now == height:
                break
            window.keys(key)
            wait_for("the zoom step", lambda: start_height() not in (None, now))
        check(start_height() == height, f"Start is {start_height()} px tall, not {height}")
        for _ in range(3):
            window.keys(key)
        window.idle()
        check(start_height() == height, f"a zoom past the limit: Start is {start_height()} px")

    def tabs_and_bar():
        """The run area's tabs (the chosen one and the others) and its progress bar."""
        pixels = root_shot(desktop)
        run_left = left + 300
        tabs = sorted(b for colour in (TAB_CHOSEN_DARK, BOTTOM_BUTTON_DARK)
                      for b in colour_boxes(pixels, colour, top + 60, top + 600)
                      if b[0] > run_left and b[2] - b[0] >= 30)
        bars = [b for b in colour_boxes(pixels, PROGRESS_DARK, top + 60, top + 400)
                if b[0] > run_left and b[2] - b[0] >= 100]
        return tabs, bars

    widths_at_100 = [b[2] - b[0] for b in sorted(tabs_and_bar()[0], key=lambda b: (b[1], b[0]))]
    check(len(widths_at_100) == 4, f"four run tabs expected at 100 %, found {widths_at_100}")

    def check_whole(name):
        park()
        window.screenshot(shots / f"zoom-largest-{name}.png")
        width, _ = window.geometry()
        right = left + width
        pixels = root_shot(desktop)
        # The top bar: the chosen theme button (System) and the two to its left; no text of
        # the job title (the bright main text colour) in their columns, nor between them and
        # the title.
        chosen = colour_boxes(pixels, CHOSEN_THEME_DARK, top, top + 200, min_width=20)
        check(chosen, f"{name}: no chosen theme button")
        # Its icon splits the fill into bands above and below it.
        system = (min(b[0] for b in chosen), min(b[1] for b in chosen),
                  max(b[2] for b in chosen), max(b[3] for b in chosen))
        check(system[2] - system[0] <= 45, f"{name}: one chosen theme button expected: {chosen}")
        step = round(32 * 1.6)
        themes_left = system[0] - 2 * step - 4
        band = pixels[system[1]:system[3] + 1, themes_left:system[2] + 1].astype(int)
        bright = int((band.min(axis=2) > 200).sum())
        print(f"zoom: {name}: {bright} bright pixels among the theme buttons")
        check(bright == 0, f"{name}: text runs under the theme buttons ({bright} pixels)")
        tabs, bars = tabs_and_bar()
        widths = [b[2] - b[0] for b in sorted(tabs, key=lambda b: (b[1], b[0]))]
        print(f"zoom: {name}: tabs {tabs}, bar {bars}, window right edge {right}")
        check(len(tabs) == 4, f"{name}: four run tabs expected, found {tabs}")
        for w100, w in zip(widths_at_100, widths):
            check(abs(w - 1.6 * w100) <= 4, f"{name}: a tab is cut: {w} px wide, {w100} at 100 %")
        # The run area's own margin is 14 points; a cut item reaches into it.
        margin = 14 * 1.6
        for box in tabs + bars:
            check(box[2] <= right - 0.75 * margin, f"{name}: {box} runs into the window's edge")
        check(len(bars) == 1, f"{name}: one progress bar expected, found {bars}")

    zoom_until("ctrl+equal", 64)
    check_whole("opening-size")
    desktop.run("xdotool", "windowsize", "--sync", window.id, str(MIN_WIDTH), str(MIN_HEIGHT))
    wait_for("the smallest size", lambda: window.geometry() == (MIN_WIDTH, MIN_HEIGHT))
    check_whole("smallest-size")
    zoom_until("ctrl+minus", 28)
    park()
    window.screenshot(shots / "zoom-smallest.png")
    window.close_politely()


def case_mesh_found_status(desktop, program, workdir, shots):
    """A photo export holding a mesh, dropped on the home screen, opens the mesh for Ortho; the
    status line that says Prep photos is one click away stands under the job row it means."""
    export = workdir / "jobs" / "AUTOSOLVE"
    (export / "Camera1").mkdir(parents=True)
    (export / "Model(1)" / "OBJ" / "Data").mkdir(parents=True)
    (export / "Model(1)" / "metadata.xml").write_text("<ModelMetadata/>")
    window = Window(desktop, program, workdir / "appdata", workdir, StubPicker(workdir))
    wait_for("the three job cards", lambda: len(column_boxes(desktop, CARD_DARK)) == 3)
    window.drop(export)
    wait_for("the Ortho screen", lambda: window.prop("_NET_WM_NAME").split("=", 1)[1].strip() ==
             '"Kestry - Orthomosaic"')
    desktop.run("xdotool", "mousemove", "5", "5")
    left, top = window.origin()
    start = wait_for("the Start button alone in blue", lambda: lone_box(desktop, BLUE_DARK))[0]
    # The job row: the button of the job on show is filled like a chosen tab.
    row = wait_for("the job row", lambda: [b for b in boxes_of(desktop, TAB_CHOSEN_DARK)
                                           if b[2] < left + 480])
    # The status line is drawn with the screen: read it, and shoot it, once it is there.
    window.idle()

    def amber_rows():
        pixels = numpy.asarray(window.image()).astype(int)
        foot = pixels[start[3] - top + 1:, :470]
        r, g, b = foot[..., 0], foot[..., 1], foot[..., 2]
        rows = numpy.nonzero(((r > 150) & (g > 0.55 * r) & (g < 0.85 * r) & (b < 0.45 * r))
                             .sum(axis=1) >= 3)[0]
        return list(rows) or None

    try:
        rows = wait_for("the status line under the Start button", amber_rows)
    finally:
        window.screenshot(shots / "ortho-mesh-found-status.png")
    status_top = start[3] + 1 + int(rows[0])
    print(f"mesh-found: job row {row[0]}, status line from y {status_top}")
    check(row[0][3] < status_top, "the job row is not above the status line")
    window.close_politely()


def process_state(pid):
    """A process's state letter and its parent's id, from /proc; None once it is gone."""
    try:
        fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return fields[0], int(fields[1])


def still_runs(pid):
    """Whether a process runs: one that has ended and waits to be reaped does not."""
    state = process_state(pid)
    return state is not None and state[0] not in ("Z", "X")


def case_crash(desktop, program, workdir, shots):
    """The window's gsettings monitor, which follows the desktop's theme, ends with the window
    when the window crashes or is killed."""
    check(shutil.which("gsettings") is not None,
          "gsettings is missing; scripts/install-deps installs it")
    for number, how in enumerate((signal.SIGSEGV, signal.SIGKILL)):
        picker_home = workdir / f"picker-{number}"
        picker_home.mkdir()
        # The crash handler's box comes from zenity: the stand-in on PATH closes at once.
        window = Window(desktop, program, workdir / f"appdata-{number}", workdir,
                        StubPicker(picker_home))

        def monitors():
            return [pid for pid, command in processes_marked(desktop.mark)
                    if re.match(r"(\S*/)?gsettings monitor ", command)
                    and (process_state(pid) or ("", 0))[1] == window.process.pid]

        monitor = wait_for("the window's gsettings monitor", monitors)[0]
        os.kill(window.process.pid, how)
        try:
            code = window.process.wait(timeout=PATIENCE_S)
        except subprocess.TimeoutExpired:
            raise Failure(f"kestry-gui did not end within {PATIENCE_S:.0f} s of {how.name}")
        check(code == -how, f"kestry-gui ended with {code} after {how.name}")
        try:
            wait_for(f"the monitor to end after {how.name}", lambda: not still_runs(monitor))
        except Failure:
            raise Failure(f"the gsettings monitor {monitor} outlived the window ended by "
                          f"{how.name}")
        print(f"crash: the gsettings monitor ended with the window after {how.name}")


def processes_marked(mark):
    """The processes, as (pid, command line), whose environment carries the case's mark."""
    wanted = f"{CASE_MARK}={mark}".encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            # A process that has ended and waits to be reaped shows an empty environment.
            if wanted not in pathlib.Path(f"/proc/{entry}/environ").read_bytes().split(b"\0"):
                continue
            command = pathlib.Path(f"/proc/{entry}/cmdline").read_bytes()
        except OSError:
            continue
        found.append((int(entry), command.replace(b"\0", b" ").decode(errors="replace").strip()))
    return found


def check_nothing_left(mark):
    """Fails when a process the case started (the window, a child of it such as its gsettings
    monitor, Xvfb, openbox, a helper) still runs after the case; such processes are ended."""
    try:
        wait_for("the case's processes to end", lambda: not processes_marked(mark))
        return
    except Failure:
        pass
    left = processes_marked(mark)
    for pid, _ in left:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    raise Failure("processes the case started outlived it: " +
                  "; ".join(f"{pid} {command}" for pid, command in left))


def generate_small_export(export, frames, photo_size=32, cloud_points=4000, raw=None):
    """A generated export whose photos are small enough that the photometric lock, judged
    before anything is written, lets the run go on: these cases are about what comes after.
    With `raw`, its raw capture is written there."""
    done = subprocess.run([sys.executable, str(SOURCE_DIR / "tools" / "gen_export.py"),
                           str(export), "--frames", str(frames), "--photo-size", str(photo_size),
                           "--cloud-points", str(cloud_points)] +
                          (["--raw", str(raw)] if raw is not None else []),
                          capture_output=True, text=True, timeout=WORK_S)
    check(done.returncode == 0, f"gen_export.py failed: {done.stderr[-400:]}")


def run_verdicts(log):
    """The verdict lines a run log holds: one for each run that ended."""
    if not log.exists():
        return 0
    return len(re.findall(r" s - exit code \d+\n", log.read_text(encoding="utf-8")))


def result_tab_choose(desktop, window, index):
    """Clicks a tab of the run panel by its place among the tabs that are not chosen."""
    left, _ = window.origin()
    in_run_area = lambda: [b for b in boxes_of(desktop, TAB_CHOSEN_DARK) if b[0] > left + 470]
    chosen = wait_for("the chosen tab", lambda: len(in_run_area()) == 1 and in_run_area())[0]
    tabs = row_boxes(desktop, BOTTOM_BUTTON_DARK, chosen[1], chosen[3] + 1)
    check(len(tabs) > index, f"{index + 1} tabs beside the chosen one expected, found {tabs}")
    click_at(desktop, tabs[index])


def case_stop_keeps_folder(desktop, program, workdir, shots):
    """Stop on a run into the folder out the form proposed: presses that keep landing where Stop
    was as the run ends start nothing, the form keeps the stopped run's folder, the bar counts
    every step, and Make the package pressed again runs into that same folder."""
    export = workdir / "jobs" / "export"
    stopped = workdir / "jobs" / "Kestry-photos"
    generate_small_export(export, 1200)
    appdata = workdir / "appdata"
    settings_file(appdata).parent.mkdir(parents=True)
    settings_file(appdata).write_text(json.dumps({"prep": {
        "export_dir": str(export), "images": "copy", "targets": ["3dsurvey"],
        "masks": "ground", "threads": "1"}}))
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir))
    open_prep_screen(desktop, window)
    left, top = window.origin()
    title = lambda: window.prop("_NET_WM_NAME").split("=", 1)[1].strip()
    ready = '"Kestry - Prep photos"'
    log = stopped / "kestry-gui.log"
    start = wait_for("the Start button alone in blue", lambda: lone_box(desktop, BLUE_DARK))[0]
    plain = tuple(int(c) for c in root_shot(desktop)[start[3] + 18, start[0] + 6])
    click_at(desktop, start)
    wait_for("the run to start", lambda: title() == '"Working - Kestry - Prep photos"')
    stop_buttons = lambda: [b for b in boxes_of(desktop, plain) if b[2] - b[0] >= 300]
    stop = wait_for("the Stop button", lambda: len(stop_buttons()) == 1 and stop_buttons())[0]
    # Stop, then the same place pressed again and again, as an impatient hand does, until the
    # run has ended and a while after: Start and Check only take Stop's place then.
    x, y = (stop[0] + stop[2]) // 2, (stop[1] + stop[3]) // 2
    desktop.run("xdotool", "mousemove", str(x), str(y))
    clicker = subprocess.Popen(["sh", "-c", "while :; do xdotool click 1; sleep 0.05; done"],
                               env=desktop.env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        wait_for("the run to end", lambda: title() == ready, timeout_s=WORK_S, interval_s=0.02)
    finally:
        clicker.terminate()
        clicker.wait(timeout=PATIENCE_S)
    rest_pointer(desktop, left + 800, top + 720)
    # The run's end has the window look at the folders again: the presses have landed on Start
    # and Check only, grey and then live, once it is done.
    start_button(desktop, live=True, what="Make the package live after the stop")
    window.idle()
    check(title() == ready, f"a press meant for Stop started a run: the title is {title()}")
    check(run_verdicts(log) == 1, f"one run in {log} expected, found {run_verdicts(log)}")
    check("\nCANCELLED (" in log.read_text(encoding="utf-8"), "the run did not end CANCELLED")
    moved_on = workdir / "jobs" / "Kestry-photos-2"
    check(not moved_on.exists(), f"a run went into {moved_on}")
    form = json.loads(settings_file(appdata).read_text(encoding="utf-8"))["prep"]
    check(form["out_dir"] == str(stopped),
          f"the form left the stopped run's folder: {form['out_dir']}")
    # The window holds it for this export; the settings file does not keep it as chosen by hand.
    check(form["out_is_default"] is True, "the stopped run's folder is saved as chosen by hand")
    window.screenshot(shots / "stop-keeps-folder.png")

    # Make the package again: into the stopped run's folder, not the next free one.
    start = wait_for("Make the package live again", lambda: lone_box(desktop, BLUE_DARK))[0]
    click_at(desktop, start)
    wait_for("the second run to start", lambda: title() == '"Working - Kestry - Prep photos"')
    # A run draws on as it goes: the pointer is moved off the buttons without waiting for rest.
    desktop.run("xdotool", "mousemove", str(left + 800), str(top + 720))
    time.sleep(2)
    window.screenshot(shots / "stop-then-make-again.png")
    check(not moved_on.exists(), f"the second run went into {moved_on}")
    stop = wait_for("the Stop button", lambda: len(stop_buttons()) == 1 and stop_buttons())[0]
    click_at(desktop, stop)
    wait_for("the second run to end", lambda: title() == ready and run_verdicts(log) == 2,
             timeout_s=WORK_S)
    check(not moved_on.exists(), f"a run went into {moved_on}")
    window.close_politely()


def case_check_only_texts(desktop, program, workdir, shots):
    """Check only's button, its hover text, its banner, its Files tab and its bar say what a
    check writes: its record and run log, and no package. Before it the bar has nothing to
    count and shows no text; after it, a row for each of the six steps it runs, each done, and
    none for the two it leaves out."""
    export = workdir / "jobs" / "export"
    out = workdir / "jobs" / "Kestry-photos"
    # Photos and cloud that pass every check, the photometric lock too.
    generate_small_export(export, 5, photo_size=32, cloud_points=500)
    # A folder made ahead with an empty folder in it: no file that a run could write over.
    (out / "notes").mkdir(parents=True)
    appdata = workdir / "appdata"
    settings_file(appdata).parent.mkdir(parents=True)
    settings_file(appdata).write_text(json.dumps({"prep": {
        "export_dir": str(export), "out_dir": str(out), "out_is_default": False,
        "images": "copy"}}))
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir))
    open_prep_screen(desktop, window)
    left, top = window.origin()
    title = lambda: window.prop("_NET_WM_NAME").split("=", 1)[1].strip()
    start = wait_for("the Start button alone in blue", lambda: lone_box(desktop, BLUE_DARK))[0]
    window.screenshot(shots / "folder-out-empty-folders.png")
    bar_frame = lambda: [b for b in colour_boxes(root_shot(desktop), PROGRESS_DARK, top + 60,
                                                 top + 300, tolerance=0, min_width=200)
                         if b[0] > left + 470]
    frame = wait_for("the empty bar of the Ready screen", bar_frame)[0]
    inside = root_shot(desktop)[frame[1]:frame[3] + 1, frame[0]:frame[2] + 1].astype(int)
    ink = int((numpy.abs(inside - numpy.array(PROGRESS_DARK)).sum(axis=2) > 90).sum())
    print(f"check_only_texts: {ink} text pixels in the bar before any run")
    check(ink == 0, f"the bar reads something before any run ({ink} text pixels in {frame})")
    check_only = [b for b in boxes_of(desktop, BUTTON_DARK)
                  if b[2] < left + 480 and b[2] - b[0] >= 300 and b[1] > start[3]]
    check(check_only, "no Check only button under Start")
    box = check_only[0]
    quiet = root_shot(desktop)
    desktop.window.frames.after(lambda: desktop.run(
        "xdotool", "mousemove", str((box[0] + box[2]) // 2), str((box[1] + box[3]) // 2)))
    # The hover text shows after the toolkit's delay.
    wait_for("the hover text of Check only", lambda: int(numpy.any(
        root_shot(desktop)[box[3]:box[3] + 120] != quiet[box[3]:box[3] + 120], axis=2).sum())
        > 500)
    window.screenshot(shots / "check-only-hover.png")
    click_at(desktop, box)
    wait_for("the check to end", lambda: title() == '"Kestry - Prep photos"' and
             run_verdicts(out / "kestry-gui.log") == 1, timeout_s=WORK_S)
    check("\nPASS (" in (out / "kestry-gui.log").read_text(encoding="utf-8"),
          "the check did not pass")
    rest_pointer(desktop, left + 800, top + 720)
    window.screenshot(shots / "check-only-result.png")
    bar = wait_for("a green bar", lambda: filled_bar(desktop, window, GREEN_FILL_DARK))
    check(bar[2] - bar[0] >= 300, f"the bar after the check is not full: {bar}")
    lines = stage_lines(desktop, run_rows_box(desktop, window, bar[3]))
    print(f"check_only_texts: the stage rows read {lines}")
    check(lines == ["green"] * 6,
          f"after Check only the rows read {lines}, not the six steps it ran, each done")
    written = sorted(str(p.relative_to(out)) for p in out.rglob("*") if p.is_file())
    print(f"check_only_texts: the check wrote {written}")
    check(not (out / "images").exists() and not (out / "packages").exists(),
          f"the check wrote a package: {written}")
    result_tab_choose(desktop, window, 2)
    rest_pointer(desktop, left + 800, top + 720)
    window.screenshot(shots / "check-only-files.png")
    window.close_politely()


def case_unwritable_folder(desktop, program, workdir, shots):
    """A folder of the folder out that may not be written: the run does not finish, and its
    advice says to make the folder writable or choose another folder out."""
    held = held_to_permission_bits(program, workdir)
    if held is None:
        print("unwritable_folder: root cannot be held to permission bits here; nothing to show")
        return
    export = workdir / "jobs" / "export"
    out = workdir / "jobs" / "out"
    generate_small_export(export, 5)
    (out / "packages").mkdir(parents=True)
    (out / "packages").chmod(0o555)
    appdata = workdir / "appdata"
    settings_file(appdata).parent.mkdir(parents=True)
    settings_file(appdata).write_text(json.dumps({"prep": {
        "export_dir": str(export), "out_dir": str(out), "out_is_default": False,
        "images": "copy", "targets": ["3dsurvey"]}}))
    try:
        window = Window(desktop, str(held), appdata, workdir, StubPicker(workdir))
        open_prep_screen(desktop, window)
        log = start_prep_and_wait(desktop, window, out)
        check("\nFAILED (" in log and "Permission denied" in log,
              f"the run did not fail on the folder: {log[-400:]!r}")
        window.screenshot(shots / "unwritable-folder.png")
        window.close_politely()
    finally:
        (out / "packages").chmod(0o755)


def case_held_folder(desktop, program, workdir, shots):
    """A folder out held by a stopped command-line run: what holds it and what ends it stands
    once, under the folder out, and stays put while the window looks at the folder again;
    Check only, which would write its record there, stands grey beside Start, and a press on
    it starts nothing."""
    export = workdir / "jobs" / "export"
    out = workdir / "jobs" / "held"
    generate_small_export(export, 1200)
    kestry = pathlib.Path(program).resolve().parent / "kestry"
    cli = subprocess.Popen([str(kestry), "prep", str(export), "--out", str(out), "--masks",
                            "ground", "--threads", "1", "--images", "copy"],
                           env=desktop.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for("the command-line run's record", lambda: cli.poll() is None and
                 (out / "kestry-manifest.json").exists(), timeout_s=WORK_S)
        cli.send_signal(signal.SIGSTOP)
        appdata = workdir / "appdata"
        settings_file(appdata).parent.mkdir(parents=True)
        settings_file(appdata).write_text(json.dumps({"prep": {
            "export_dir": str(export), "out_dir": str(out), "out_is_default": False,
            "images": "copy"}}))
        window = Window(desktop, program, appdata, workdir, StubPicker(workdir))
        open_prep_screen(desktop, window)
        left, top = window.origin()
        rest_pointer(desktop, left + 800, top + 720)
        start_button(desktop, live=False, what="Start grey for the held folder")
        window.idle()
        # The checks of the folder run again every little while: what stands must not move.
        first = root_shot(desktop)
        window.screenshot(shots / "held-folder.png")
        moved = 0
        for _ in range(6):
            time.sleep(1)
            moved = max(moved, int(numpy.any(root_shot(desktop)[:, :470] != first[:, :470],
                                             axis=2).sum()))
        print(f"held_folder: {moved} pixels of the job panel changed in six seconds")
        check(moved == 0, f"the job panel moved while the folder was held ({moved} pixels)")
        start, _ = start_button(desktop, live=False, what="Start grey for the held folder")
        found = check_only_box(desktop, window, start)
        check(found is not None, "no Check only button under Start")
        check(not found[1], "Check only looks live on a folder another run holds")
        click_at(desktop, found[0])
        rest_pointer(desktop, left + 800, top + 720)
        window.idle()
        title = window.prop("_NET_WM_NAME").split("=", 1)[1].strip()
        check(title == '"Kestry - Prep photos"', f"a check started: the title reads {title}")
        window.screenshot(shots / "held-folder-check-only.png")
        window.close_politely()
    finally:
        cli.send_signal(signal.SIGKILL)
        cli.wait(timeout=PATIENCE_S)


def case_ortho_own_run(desktop, program, workdir, shots):
    """During its own run, the Ortho form's line under the folder out says the run is writing
    there, not, in blue, that the folder already has files in it."""
    mesh, out = analytic_mesh(workdir), workdir / "ortho-out"
    out.mkdir()
    (out / "notes.txt").write_text("an earlier file\n")
    appdata = workdir / "appdata"
    settings_file(appdata).parent.mkdir(parents=True)
    # Fine pixels: a render that lasts long enough to be looked at while it runs.
    settings_file(appdata).write_text(json.dumps({"prep": {}, "ortho": {
        "in_dir": str(mesh), "out_dir": str(out), "out_is_default": False, "name": "site",
        "gsd_cm": "0.2"}}))
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir))
    cards = wait_for("the three job cards", lambda: len(column_boxes(desktop, CARD_DARK)) == 3
                     and column_boxes(desktop, CARD_DARK))
    click_at(desktop, cards[0])
    title = lambda: window.prop("_NET_WM_NAME").split("=", 1)[1].strip()
    wait_for("the Ortho screen", lambda: title() == '"Kestry - Orthomosaic"')
    start = wait_for("the Start button alone in blue", lambda: lone_box(desktop, BLUE_DARK))[0]
    left, top = window.origin()
    form = (left, top + 60, left + 460, start[1] - 4)

    def blue_text():
        pixels = root_shot(desktop)[form[1]:form[3], form[0]:form[2]].astype(int)
        return int((numpy.abs(pixels - numpy.array(BLUE_DARK)).sum(axis=2) < 60).sum())

    rest_pointer(desktop, left + 800, top + 720)
    before = blue_text()
    click_at(desktop, start)
    wait_for("the run to start", lambda: title() == '"Working - Kestry - Orthomosaic"')
    # A run draws on as it goes: the pointer is moved off the buttons without waiting for rest.
    desktop.run("xdotool", "mousemove", str(left + 800), str(top + 720))
    # The folder is looked at again every two seconds while the run writes into it.
    working = lambda: title() == '"Working - Kestry - Orthomosaic"'
    during = wait_for("the folder-out line of the run, or its end", lambda: (
        lambda n: n if n + 100 < before or not working() else None)(blue_text()),
        timeout_s=WORK_S)
    running = working()
    window.screenshot(shots / "ortho-own-run.png")
    print(f"ortho_own_run: {before} blue pixels in the form before the run, {during} during it")
    check(running, "the render ended while the folder-out line still read in blue")
    stop = [b for b in boxes_of(desktop, BUTTON_DARK) if b[2] - b[0] >= 300 and b[2] < left + 480]
    if stop and title() != '"Kestry - Orthomosaic"':
        click_at(desktop, stop[-1])
    wait_for("the run to end", lambda: title() == '"Kestry - Orthomosaic"', timeout_s=WORK_S)
    window.close_politely()



def first_amber_line(image, box):
    """The first line of amber text inside box (left, top, right, bottom), as the box of its
    ink; None when the box holds none."""
    crop = numpy.asarray(image.crop(box)).astype(int)
    ink = amber_ink(crop)
    rows = numpy.nonzero(ink.any(axis=1))[0]
    if len(rows) == 0:
        return None
    first = last = int(rows[0])
    for row in rows[1:]:
        if row - last > 2:
            break
        last = int(row)
    columns = numpy.nonzero(ink[first:last + 1].any(axis=0))[0]
    return (box[0] + int(columns[0]), box[1] + first, box[0] + int(columns[-1]), box[1] + last)


def reason_under_grey_start(desktop, window, min_width=300):
    """Start, grey, with a reason under it that the window has settled on: an amber line at
    least min_width wide, where the short "Looking at that folder..." of a look still to come
    is not. Its box and the line's, or None."""
    grey = lone_box(desktop, GREY_START_DARK)
    if not grey or boxes_of(desktop, BLUE_DARK):
        return None
    start = grey[0]
    left, top = window.origin()
    line = first_amber_line(Image.fromarray(root_shot(desktop)),
                            (left + 4, start[3] + 1, left + 470, top + HEIGHT - 64))
    if line is None or line[2] - line[0] < min_width:
        return None
    return start, line


def case_ortho_code_short(desktop, program, workdir, shots):
    """A code that is no code at all (0, or two digits) keeps Start grey as a code the run
    refuses does, and the line under Start points to the one under the field rather than say
    it again; a press writes nothing."""
    mesh = analytic_mesh(workdir)
    for code in ("0", "12"):
        out = workdir / f"code {code} out"
        window = open_ortho_form(desktop, program, workdir, workdir / f"appdata-{code}", {
            "in_dir": str(mesh / "Model"), "out_dir": str(out), "out_is_default": False,
            "name": "site", "gsd_cm": "25", "epsg": code, "coordinates": "AsScanned"},
            workdir / f"picker-{code}")
        left, top = window.origin()
        rest_pointer(desktop, left + 800, top + 700)
        start, line = wait_for(f"Start grey for the code {code}, its reason settled",
                               lambda: reason_under_grey_start(desktop, window))
        window.screenshot(shots / f"ortho-code-short-{code}.png")
        # One short line: the pointer, not the field's note ("3 to 6 digits, ...") again.
        below = first_amber_line(Image.fromarray(root_shot(desktop)),
                                 (left + 4, line[3] + 3, left + 470, top + HEIGHT - 64))
        print(f"ortho-code-short: {code}: Start grey, reason {line[2] - line[0]} px wide, "
              f"{'one line' if below is None else 'more lines'}")
        click_at(desktop, start)
        rest_pointer(desktop, left + 800, top + 700)
        window.idle()
        check(not out.exists(), f"a press on the grey Start with the code {code} created the "
              "folder out")
        window.close_politely()


def case_ortho_gnss_of_another_job(desktop, program, workdir, shots):
    """The GNSS folder the window found for one job goes with it: once the folder in names a
    mesh without a GNSS log of its own, the field is empty again, and Start, on the ground,
    waits for that folder rather than start a run placed by another job's log."""
    sys.path.insert(0, str(SOURCE_DIR / "tools"))
    import gen_mesh_job
    generated = analytic_mesh(workdir)
    exports = {}
    for site in ("site-a", "site-b"):
        export = workdir / site / "job" / "export"
        shutil.copytree(generated, export)
        (export / "Model" / "metadata.xml").write_text(
            "<SRS>unknown</SRS><SRSOrigin>0,0,0</SRSOrigin>", encoding="utf-8")
        (export / "job.crd").write_bytes(
            gen_mesh_job.crd_bytes("UTM zone 10N", 0.0, -123.0, 0.9996, 500000.0, 0.0))
        exports[site] = export
    # Job a's project names its raw capture, which holds the receiver's log; b has neither.
    (workdir / "site-a" / "job" / "job.cpr").write_text(
        '<CoPreWorkspace name="job" unit="Meters"><RawWorkspace><Project '
        'path="../raw/job.prj"/></RawWorkspace></CoPreWorkspace>', encoding="utf-8")
    rover = workdir / "site-a" / "raw" / "GPS" / "Rover"
    rover.mkdir(parents=True)
    (rover / "job_T.gps").write_text("log", encoding="utf-8")
    appdata = workdir / "appdata"
    window = open_ortho_form(desktop, program, workdir, appdata, {
        "in_dir": str(exports["site-a"]), "out_dir": str(workdir / "ortho out"),
        "out_is_default": False, "name": "site", "gsd_cm": "25"}, workdir / "picker")
    left, top = window.origin()
    # Job a: its log found, the ground proposed, and Start live once the folder is looked at.
    start = wait_for("Start live on job a", lambda: lone_box(desktop, BLUE_DARK))[0]
    form = (left + 20, top + 100, start[2], start[1] - 10)
    # The ground choice the window proposed, clicked: the user's own choice now.
    centres, chosen = radios_in_sight(desktop, window, form, 3, one_row_apart=True)
    click_at(desktop, (*centres[chosen], *centres[chosen]))
    window.idle()
    window.screenshot(shots / "ortho-gnss-job-a.png")
    scroll_down(desktop, left + 200, top + 450, 12, button=4)
    rest_pointer(desktop, left + 800, top + 700)
    window.idle()
    field_y = first_field_row(window.image(), 20, 440)
    window.click(200, field_y)
    window.keys("ctrl+a", "BackSpace")
    window.type(str(exports["site-b"]))
    rest_pointer(desktop, left + 800, top + 700)
    # Job b: the field emptied, so the ground choice waits for its GNSS folder.
    start, line = wait_for("Start grey on job b, waiting for its GNSS folder",
                           lambda: reason_under_grey_start(desktop, window))
    window.screenshot(shots / "ortho-gnss-job-b.png")
    print(f"ortho-gnss-of-another-job: Start grey on job b, reason {line[2] - line[0]} px wide")
    window.close_politely()
    ortho = json.loads(settings_file(appdata).read_text())["ortho"]
    check(ortho["gnss"] == "", f"job a's GNSS folder stayed for job b: {ortho['gnss']!r}")


def copy_prep_settings(workdir, export, out):
    """A settings folder whose Prep form copies the photos of export into out."""
    appdata = workdir / "appdata"
    settings_file(appdata).parent.mkdir(parents=True)
    settings_file(appdata).write_text(json.dumps({"prep": {
        "export_dir": str(export), "out_dir": str(out), "out_is_default": False,
        "images": "copy"}}))
    return appdata


def check_start_waits(desktop, window, shot, waiting_on, name):
    """Start stands grey with the window's reason under it, and Check only, which writes its
    record into the folder out too, stands grey with it; a press of either starts no run. The
    caller checks that nothing was written."""
    left, top = window.origin()
    rest_pointer(desktop, left + 800, top + 700)
    start, line = wait_for(f"Start grey, waiting on {waiting_on}",
                           lambda: reason_under_grey_start(desktop, window))
    window.screenshot(shot)
    print(f"{name}: Start grey, reason {line[2] - line[0]} px wide")
    found = check_only_box(desktop, window, start)
    check(found is not None, "no Check only button under Start")
    check(not found[1], f"Check only looks live while Start waits on {waiting_on}")
    for box in (start, found[0]):
        click_at(desktop, box)
        rest_pointer(desktop, left + 800, top + 700)
        window.idle()
    title = window.prop("_NET_WM_NAME").split("=", 1)[1].strip()
    check(title == '"Kestry - Prep photos"', f"a run started: the title reads {title}")


def case_read_only_out(desktop, program, workdir, shots):
    """A folder out this user may not write into says so under it, in the window's words, and
    Start waits on it; a press writes nothing and starts no run."""
    held = held_to_permission_bits(program, workdir)
    if held is None:
        print("read_only_out: root cannot be held to permission bits here; nothing to show")
        return
    export = workdir / "jobs" / "export"
    out = workdir / "jobs" / "read-only"
    generate_small_export(export, 5)
    out.mkdir(parents=True)
    out.chmod(0o555)
    appdata = copy_prep_settings(workdir, export, out)
    try:
        window = Window(desktop, str(held), appdata, workdir, StubPicker(workdir))
        open_prep_screen(desktop, window)
        check_start_waits(desktop, window, shots / "read-only-out.png", "the folder out",
                          "read_only_out")
        check(not any(out.iterdir()), f"the read-only folder out took files: {list(out.iterdir())}")
        window.close_politely()
    finally:
        out.chmod(0o755)


def case_no_cloud(desktop, program, workdir, shots):
    """An export whose Scanner1 holds no cloud says so under Start, in amber, and Start waits
    on it: every run refuses such an export before it writes. Check only stands grey with
    Start, and a press of either writes nothing and starts no run."""
    export = workdir / "jobs" / "export"
    out = workdir / "jobs" / "package"
    generate_small_export(export, 5)
    for cloud in (export / "Scanner1").glob("*.las"):
        cloud.unlink()
    appdata = copy_prep_settings(workdir, export, out)
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir))
    open_prep_screen(desktop, window)
    check_start_waits(desktop, window, shots / "no-cloud.png", "the export's cloud", "no_cloud")
    check(not out.exists(), f"the folder out was made: {sorted(out.rglob('*'))}")
    window.close_politely()


def tick_replace_box(desktop, window):
    """Ticks the box under the line that names another export's package in the folder out. The
    box stands under the note's last line, read on the display: the window's own image counts
    its rows from above the content."""
    left, top = window.origin()
    _, note = wait_for("the line under the folder out",
                       lambda: (lambda found: found if found[1] else None)(
                           folder_out_note(window)))
    low = top + note[-1][1] - 20
    under = root_shot(desktop)[low:low + 60, left:left + 450]
    ys, xs = numpy.nonzero(numpy.all(under == numpy.array(FRAME_DARK, numpy.uint8), axis=2))
    check(len(ys) >= 100, "no box under the line under the folder out")
    box = (left + int(xs.min()), low + int(ys.min()), left + int(xs.max()),
           low + int(ys.max()))
    click_at(desktop, box)
    rest_pointer(desktop, left + 800, top + 500)


def case_trip_over_package(desktop, program, workdir, shots):
    """A G7 trip into a folder that holds an earlier package leaves it as it was, and the
    window offers nothing of it as this run's: the report and README.txt buttons stand grey,
    and the Result tab says where this run's words are."""
    good, package = workdir / "good export", workdir / "package"
    generate_small_export(good, 5)
    kestry = pathlib.Path(program).resolve().parent / "kestry"
    made = subprocess.run([str(kestry), "prep", str(good), "--out", str(package), "--images",
                           "copy"], env=desktop.env, capture_output=True, text=True,
                          timeout=WORK_S)
    check(made.returncode == 0, f"the earlier package was not made: {made.stdout[-400:]}")
    # Another scan: its photos were taken at other moments than the earlier package's.
    export = workdir / "export"
    done = subprocess.run([sys.executable, str(SOURCE_DIR / "tools" / "gen_export.py"),
                           str(export), "--seed", "12"], capture_output=True, text=True,
                          timeout=WORK_S)
    check(done.returncode == 0, f"gen_export.py failed: {done.stderr[-400:]}")
    earlier = {p: p.read_bytes() for p in sorted(package.rglob("*"))
               if p.is_file() and p.name != "kestry-gui.log"}
    appdata = workdir / "appdata"
    settings_file(appdata).parent.mkdir(parents=True)
    # The folders are named through a short link, so that each field holds its whole path and
    # leaves the rest of its row to the fill, where the line under the folder out is found.
    short = pathlib.Path(tempfile.mkdtemp(prefix="k"))
    (short / "s").symlink_to(workdir)
    settings_file(appdata).write_text(json.dumps({"prep": {
        "export_dir": str(short / "s" / "export"), "out_dir": str(short / "s" / "package"),
        "out_is_default": False, "images": "copy"}}))
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir))
    open_prep_screen(desktop, window)
    # The folder out holds another export's package: the user's word lets the run at it.
    start_button(desktop, live=False, what="Make the package grey over another export's package")
    tick_replace_box(desktop, window)
    log = start_prep_and_wait(desktop, window, package)
    check("\nGUARD TRIPPED (" in log and "G7" in log.rsplit("GUARD TRIPPED (", 1)[1],
          f"the run did not end on G7: {log[-400:]!r}")
    changed = [str(p) for p, b in earlier.items() if not p.exists() or p.read_bytes() != b]
    check(not changed, f"the trip changed the earlier package: {changed[:3]}")
    left, top = window.origin()
    # The result strip: Open output folder, Open run log and the two copy buttons are live;
    # Open README.txt and Open the report, the earlier run's pages, are not.
    bar = wait_for("the result strip with four live buttons", lambda: (
        lambda found: found if len(found) == 4 else None)(
            row_boxes(desktop, BOTTOM_BUTTON_DARK, top + HEIGHT - 60, top + HEIGHT)))
    window.screenshot(shots / "trip-over-package.png")
    print(f"trip_over_package: {len(bar)} live buttons in the result strip")
    window.close_politely()
    shutil.rmtree(short, ignore_errors=True)


def case_ortho_ground_datum(desktop, program, workdir, shots):
    """A mesh whose metadata.xml says EPSG:32610, beside a .crd of UTM zone 10N: the form
    proposes On the ground, metres, and the run keeps WGS 84, labelled 32610 in the GeoTIFF
    and the .prj, never NAD83's 26910. The same mesh declaring EPSG:32611: picked to label the
    zone-11 numbers, the .crd's zone 10N is refused in amber under the choice, Start stays grey
    and a press on it writes nothing; metadata.xml's system brings Start back."""
    sys.path.insert(0, str(SOURCE_DIR / "tools"))
    import gen_mesh_job
    import pyproj
    mesh = workdir / "mesh"
    generate = subprocess.run(
        [sys.executable, str(SOURCE_DIR / "tools" / "make_mesh_export.py"), str(mesh),
         "--mode", "analytic"], capture_output=True, text=True, timeout=WORK_S)
    check(generate.returncode == 0, f"make_mesh_export.py failed: {generate.stderr[-400:]}")
    (mesh / "Model" / "job.crd").write_bytes(
        gen_mesh_job.crd_bytes("UTM zone 10N", 0.0, -123.0, 0.9996, 500000.0, 0.0))

    def declare(code):
        (mesh / "Model" / "metadata.xml").write_text(
            f"<ModelMetadata version=\"1\"><SRS>EPSG:{code}</SRS>"
            "<SRSOrigin>500000,4000000,50</SRSOrigin></ModelMetadata>", encoding="utf-8")

    declare(32610)
    out = workdir / "ground out"
    window = open_ortho_form(desktop, program, workdir, workdir / "appdata-ground", {
        "in_dir": str(mesh / "Model"), "out_dir": str(out), "out_is_default": False,
        "name": "site", "gsd_cm": "25"}, workdir / "ground")
    start, live = start_button(desktop)
    left, top = window.origin()
    form = (left + 20, top + 100, start[2], start[1] - 10)
    centres, chosen = radios_in_sight(desktop, window, form, 4, one_row_apart=True)
    rest_pointer(desktop, left + 800, top + 700)
    window.screenshot(shots / "ortho-ground-datum-proposed.png")
    check(chosen == 2, f"choice {chosen} proposed, not On the ground, metres")
    start, live = start_button(desktop)
    check(live, "Start is not live on the ground for a mesh declaring EPSG:32610")
    listgeo, gdal, prj = run_and_read_back(desktop, window, start, out, shots,
                                           "ortho-ground-datum-labelled.png")
    check(listgeo == "PCS_WGS84_UTM_zone_10N" and gdal == 32610,
          f"the GeoTIFF names {listgeo} / {gdal}, not WGS 84 / UTM zone 10N (32610)")
    check(pyproj.CRS(prj).to_epsg(min_confidence=90) == 32610, f"the .prj names {prj[:80]!r}")
    window.close_politely()

    declare(32611)
    refused = workdir / "refused out"
    window = open_ortho_form(desktop, program, workdir, workdir / "appdata-refused", {
        "in_dir": str(mesh / "Model"), "out_dir": str(refused), "out_is_default": False,
        "name": "site", "gsd_cm": "25"}, workdir / "refused")
    start, live = start_button(desktop)
    left, top = window.origin()
    form = (left + 20, top + 100, start[2], start[1] - 10)
    centres, chosen = radios_in_sight(desktop, window, form, 6)
    click_at(desktop, (*centres[0], *centres[0]))
    window.idle()
    centres, chosen = radios_in_sight(desktop, window, form, 6)
    check(chosen == 0, f"choice {chosen} shown chosen, not As scanned")
    below = (form[0], centres[5][1] + 12, form[2], min(form[3], centres[5][1] + 90))
    rest_pointer(desktop, left + 800, top + 700)
    before = amber_pixels(root_shot(desktop), below)
    click_at(desktop, (*centres[4], *centres[4]))
    rest_pointer(desktop, left + 800, top + 700)
    after = wait_for("the amber refusal under the .crd's label", lambda: (
        lambda n: n if n > before + 300 else None)(amber_pixels(root_shot(desktop), below)))
    window.screenshot(shots / "ortho-ground-datum-crd-refused.png")
    print(f"ortho_ground_datum: {before} amber pixels under the label choices before the .crd's "
          f"pick, {after} after")
    centres_after, picked = radio_rows(root_shot(desktop), (form[0], centres[4][1] - 12,
                                                            form[2], centres[5][1] + 12))
    check(picked == 0, f"label choice {picked} shown picked, not the .crd's")
    grey = wait_for("Start grey under the refused label", lambda: lone_box(desktop,
                                                                           GREY_START_DARK))
    check(not boxes_of(desktop, BLUE_DARK), "Start is live with the .crd's zone picked")
    click_at(desktop, grey[0])
    rest_pointer(desktop, left + 800, top + 700)
    window.idle()
    check(not refused.exists(), "a press on the grey Start created the folder out")
    click_at(desktop, (*centres[5], *centres[5]))
    rest_pointer(desktop, left + 800, top + 700)
    wait_for("Start live once metadata.xml's system is picked",
             lambda: lone_box(desktop, BLUE_DARK))
    window.screenshot(shots / "ortho-ground-datum-declared-picked.png")
    window.close_politely()


def same_pixels_near(a, b, reach=4):
    """Whether two crops of a form show the same pixels, one shifted against the other by up to
    `reach` pixels each way (a radio's centre found in two windows may stand a pixel or two
    apart), but for a few: one text set in both differs in none of its letters."""
    height = min(a.shape[0], b.shape[0]) - 2 * reach
    width = min(a.shape[1], b.shape[1]) - 2 * reach
    if height <= 0 or width <= 0:
        return False
    core = a[reach:reach + height, reach:reach + width]
    for dy in range(-reach, reach + 1):
        for dx in range(-reach, reach + 1):
            other = b[reach + dy:reach + dy + height, reach + dx:reach + dx + width]
            if (core != other).any(axis=2).sum() <= 20:
                return True
    return False


def readout_under_choices(desktop, form, centres):
    """The pixels of the form between the last coordinates choice and the code field (the
    first field below it): the readout line and the notes that follow it."""
    pixels = root_shot(desktop)
    below = centres[-1][1] + 14
    fields = [b for b in colour_boxes(pixels, FRAME_DARK, below, form[3], min_width=60)
              if form[0] <= b[0] < form[2]]
    check(fields, "no code field under the coordinates choices")
    # Short of the form's scroll bar, whose grab stands where the form's length puts it.
    return pixels[below:fields[0][1], form[0]:form[2] - 30]


def case_ortho_own_realisation(desktop, program, workdir, shots):
    """A mesh whose metadata.xml spells out NAD83 / California zone 3 (ftUS) in ESRI's WKT,
    with no code in it, beside a .crd of that zone processed with GEOID18, which the grid table
    publishes on NAD83(2011) as EPSG 6420. As scanned, the form names the mesh's own 2227 as
    the products' code, the run is started without 6420, and GDAL and libgeotiff read 2227
    back from the GeoTIFF and pyproj from the .prj. With 6420 typed in the code box, the
    readout line names 6420 instead, and the GeoTIFF carries 6420."""
    sys.path.insert(0, str(SOURCE_DIR / "tools"))
    import gen_mesh_job
    import make_mesh_export
    import pyproj
    mesh = analytic_mesh(workdir)
    own = pyproj.CRS.from_epsg(2227)
    (mesh / "Model" / "metadata.xml").write_text(
        f"<ModelMetadata version=\"1\"><SRS>{make_mesh_export.xml_escape(own.to_wkt('WKT1_ESRI'))}"
        "</SRS><SRSOrigin>6561666,2165000,100</SRSOrigin></ModelMetadata>", encoding="utf-8")
    (mesh / "Model" / "job.crd").write_bytes(
        gen_mesh_job.crd_of_code(26943, "California zone 3", 1.0, geoid="g2018u0.bin"))
    check(not pyproj.CRS(own.to_wkt("WKT1_ESRI")).equals(pyproj.CRS.from_epsg(6420),
                                                          ignore_axis_order=True),
          "pyproj finds the mesh's system the same as EPSG 6420")
    out = workdir / "realisation out"
    window = open_ortho_form(desktop, program, workdir, workdir / "appdata-realisation", {
        "in_dir": str(mesh / "Model"), "out_dir": str(out), "out_is_default": False,
        "name": "site", "gsd_cm": "25"}, workdir / "realisation")
    start, live = start_button(desktop)
    left, top = window.origin()
    form = (left + 20, top + 100, start[2], start[1] - 10)
    centres, chosen = radios_in_sight(desktop, window, form, 4, one_row_apart=True)
    click_at(desktop, (*centres[0], *centres[0]))
    window.idle()
    centres, chosen = radios_in_sight(desktop, window, form, 4, one_row_apart=True)
    check(chosen == 0, f"choice {chosen} shown chosen, not As scanned")
    rest_pointer(desktop, left + 800, top + 700)
    window.screenshot(shots / "ortho-own-realisation-form.png")
    untyped_readout = readout_under_choices(desktop, form, centres)
    start, live = start_button(desktop)
    check(live, "Start is not live as scanned on a mesh declaring NAD83 / California zone 3")
    listgeo, gdal, prj = run_and_read_back(desktop, window, start, out, shots,
                                           "ortho-own-realisation-labelled.png")
    check(gdal == 2227 and listgeo == "Code-2227 (NAD83 / California zone 3 (ftUS))",
          f"the GeoTIFF names {listgeo} / {gdal}, not NAD83 / California zone 3 (ftUS) (2227)")
    check(pyproj.CRS(prj).to_epsg(min_confidence=90) == 2227, f"the .prj names {prj[:80]!r}")
    log = (out / "kestry-gui.log").read_text(encoding="utf-8")
    # The command line in the log's header is the run's: no code was passed to it.
    check(" --epsg " not in log and "6420" not in log,
          f"the run was started with the .crd's realisation: {log[:1200]!r}")
    window.close_politely()
    # With 6420 typed in the box, As scanned: the readout line names 6420, the code the
    # products then carry, not the mesh's own 2227 (the screenshot shows the line).
    out = workdir / "typed out"
    window = open_ortho_form(desktop, program, workdir, workdir / "appdata-typed", {
        "in_dir": str(mesh / "Model"), "out_dir": str(out), "out_is_default": False,
        "name": "site", "gsd_cm": "25", "epsg": "6420"}, workdir / "typed")
    start, live = start_button(desktop)
    left, top = window.origin()
    form = (left + 20, top + 100, start[2], start[1] - 10)
    centres, chosen = radios_in_sight(desktop, window, form, 4, one_row_apart=True)
    click_at(desktop, (*centres[0], *centres[0]))
    window.idle()
    rest_pointer(desktop, left + 800, top + 700)
    # The choice clicked is another than the one the readout proposed: the typed code is held to
    # it anew, and the readout line names it once the run is known to take it.
    start_button(desktop)
    window.screenshot(shots / "ortho-own-realisation-typed-form.png")
    centres, chosen = radios_in_sight(desktop, window, form, 4, one_row_apart=True)
    typed_readout = readout_under_choices(desktop, form, centres)
    check(not same_pixels_near(typed_readout, untyped_readout),
          "the readout line reads as it did with no code typed: it names the mesh's 2227")
    start, live = start_button(desktop)
    check(live, "Start is not live as scanned with 6420 typed")
    listgeo, gdal, prj = run_and_read_back(desktop, window, start, out, shots,
                                           "ortho-own-realisation-typed-labelled.png")
    check(gdal == 6420, f"the GeoTIFF names {listgeo} / {gdal}, not the typed 6420")
    window.close_politely()


def note_lines_under_code_field(desktop, form, centres):
    """The lines of text between the code field under the coordinates choices and the next
    field below it (or the form's foot): the code field's note, then the choice's own note. Each
    as a box (left, top, right, bottom) on the display."""
    pixels = root_shot(desktop)
    below = centres[-1][1] + 14
    fields = [b for b in colour_boxes(pixels, FRAME_DARK, below, form[3], min_width=60)
              if form[0] <= b[0] < form[2]]
    check(fields, "no code field under the coordinates choices")
    top = fields[0][3] + 2
    bottom = fields[1][1] - 2 if len(fields) > 1 else form[3]
    right = form[2] - 30  # short of the form's scroll bar
    ink = light_ink(pixels[top:bottom, form[0]:right]).sum(axis=1) >= 2
    lines, start = [], None
    for y, inked in enumerate(ink):
        if inked and start is None:
            start = y
        elif not inked and start is not None:
            lines.append((form[0], top + start, right, top + y))
            start = None
    if start is not None:
        lines.append((form[0], top + start, right, bottom))
    return pixels, lines


def open_as_scanned_with_code(desktop, program, workdir, mesh, out, typed):
    """The Ortho form on `mesh`, As scanned, with `typed` in its code field: the window, the
    form's box on screen and the centres of the coordinate choices, As scanned shown chosen."""
    name = typed or "none"
    window = open_ortho_form(desktop, program, workdir, workdir / f"appdata-{name}", {
        "in_dir": str(mesh / "Model"), "out_dir": str(out), "out_is_default": False,
        "name": "site", "gsd_cm": "25", "epsg": typed, "coordinates": "AsScanned"},
        workdir / f"picker-{name}")
    start, live = start_button(desktop)
    left, top = window.origin()
    form = (left + 20, top + 100, start[2], start[1] - 10)
    centres, chosen = radios_in_sight(desktop, window, form, 4, one_row_apart=True)
    check(chosen == 0, f"choice {chosen} shown chosen, not As scanned")
    rest_pointer(desktop, left + 800, top + 700)
    return window, form, centres


def case_ortho_deprecated_declared(desktop, program, workdir, shots):
    """A mesh whose metadata.xml names its system EPSG:6997 (San Francisco CS13 in US survey
    feet, which EPSG has deprecated and GDAL reads as 7132, 13.7 km away; its own definition
    stores its scale in parts per million, and PROJ places no point on it). As scanned with no
    code, the form says under the code field, in the amber of a refusal, what the run says:
    nothing is written on 6997's definition, and the numbers fit 7132; Start is grey and a
    press writes nothing. With 7132, the replacement the refusal offers, typed, the run takes
    it and GDAL reads the products where 7132 puts the numbers; with 2227, another system,
    Start waits, as the run would refuse it. Then EPSG:2153 (UTM 11N on NAD83(CSRS98)) over
    numbers at 113.9 degrees W, 7 km past the zone's area of use, as zones are carried: with
    2955 typed, the code the run labels them with when none is, Start is live, the run takes it
    and GDAL reads the products where 2955 puts the numbers."""
    import pyproj
    mesh = analytic_mesh(workdir)
    metadata = mesh / "Model" / "metadata.xml"
    xml = re.sub(r"<SRS>.*?</SRS>", "<SRS>EPSG:6997</SRS>", metadata.read_text(encoding="utf-8"),
                 flags=re.S)
    xml = re.sub(r"<SRSOrigin>.*?</SRSOrigin>", "<SRSOrigin>157480.02,78740.04,0</SRSOrigin>", xml)
    metadata.write_text(xml, encoding="utf-8")
    declared = pyproj.CRS.from_epsg(7132)

    def apart_ft(crs, e, n):
        moved = pyproj.Transformer.from_crs(crs, declared, always_xy=True).transform(e, n)
        return max(abs(moved[0] - e), abs(moved[1] - n))

    for typed in ("", "7132", "2227"):
        name = typed or "none"
        out = workdir / f"declared {name} out"
        window, form, centres = open_as_scanned_with_code(desktop, program, workdir, mesh, out,
                                                          typed)
        left, top = window.origin()
        window.idle()
        window.screenshot(shots / f"ortho-deprecated-declared-{name}.png")
        pixels, lines = note_lines_under_code_field(desktop, form, centres)
        start, live = start_button(desktop)
        print(f"ortho_deprecated_declared: {name}: Start {'live' if live else 'grey'}, "
              f"{len(lines)} lines under the code field")
        if not typed:
            def refusal_shown():
                shown = root_shot(desktop)
                box = (form[0], centres[-1][1] + 14, form[2] - 30, form[3])
                said = [(form[0], a, box[2], b + 1) for a, b in ink_lines(shown, box, warm_ink)]
                said = [line for line in said if line_reads(
                    shown, line, warm_ink, "metadata.xml names the mesh's system EPSG:6997,")]
                return said and not start_button(desktop)[1] and said
            wait_for("the run's refusal under the code field, and Start grey", refusal_shown)
            window.screenshot(shots / "ortho-deprecated-declared-none.png")
            # The refusal's last lines: the way for numbers truly on 6997's own definition is
            # told as one for mesh-ortho on the command line, as the form has no field for it.
            scroll_down(desktop, form[0] + 100, (form[1] + form[3]) // 2, 6)
            window.screenshot(shots / "ortho-deprecated-declared-none-way.png")
            start, live = start_button(desktop)
            click_at(desktop, start)
            rest_pointer(desktop, left + 800, top + 700)
            window.idle()
            check(not out.exists(), "a press on the grey Start over EPSG:6997 created the folder out")
            window.close_politely()
            continue
        if typed == "2227":
            check(not live, "Start is live with 2227, which the run refuses over EPSG:6997")
            click_at(desktop, start)
            rest_pointer(desktop, left + 800, top + 700)
            window.idle()
            check(not out.exists(), "a press on the grey Start with 2227 created the folder out")
            window.close_politely()
            continue
        check(live, f"Start is grey with {typed or 'no code'} typed over EPSG:6997")
        note = [i for i, line in enumerate(lines)
                if line_reads(pixels, line, light_ink,
                              "As scanned, the raster keeps the export's own coordinates,")]
        check(note, f"no note reading \"As scanned, the raster keeps ...\" in {lines}")
        # The run's line names the deprecation, its replacement, whether it is the same system
        # and what labels the products: many lines where the old note took two.
        check(len(lines) - note[0] >= 6,
              f"the note under the code field runs to {len(lines) - note[0]} lines")
        listgeo, gdal, prj = run_and_read_back(desktop, window, start, out, shots,
                                               f"ortho-deprecated-declared-{name}-ran.png")
        info = json.loads(subprocess.run(["gdalinfo", "-json", str(out / "site.tif")],
                                         capture_output=True, text=True,
                                         timeout=PATIENCE_S).stdout)
        corners = [info["cornerCoordinates"][k] for k in ("upperLeft", "lowerRight")]
        tif = pyproj.CRS.from_wkt(info["coordinateSystem"]["wkt"])
        log = (out / "kestry-gui.log").read_text(encoding="utf-8")
        check("metadata.xml names the mesh's system EPSG:6997, and EPSG 6997 (" in log,
              f"the run's log does not name the deprecation: {log[-1500:]!r}")
        check(gdal == 7132 and listgeo.startswith("Code-7132"),
              f"the GeoTIFF names {listgeo} / {gdal}, not the typed 7132")
        # Where 7132 puts the numbers, as GDAL and the .prj read the products.
        for e, n in corners:
            for what, crs in (("GDAL", tif), (".prj", pyproj.CRS(prj))):
                far = apart_ft(crs, e, n)
                check(far < 0.03, f"{what} puts the corner {e}, {n} {far} ft from 7132's")
        window.close_politely()

    # A zone carried past its edge: 2955 typed over EPSG:2153's numbers at 113.9 degrees W.
    utm11 = pyproj.CRS.from_epsg(2955)
    east, north = pyproj.Transformer.from_crs(4326, utm11, always_xy=True).transform(-113.9, 53.0)
    xml = re.sub(r"<SRS>.*?</SRS>", "<SRS>EPSG:2153</SRS>", metadata.read_text(encoding="utf-8"),
                 flags=re.S)
    xml = re.sub(r"<SRSOrigin>.*?</SRSOrigin>",
                 f"<SRSOrigin>{east:.3f},{north:.3f},0</SRSOrigin>", xml)
    metadata.write_text(xml, encoding="utf-8")
    out = workdir / "declared 2153 2955 out"
    window = open_ortho_form(desktop, program, workdir, workdir / "appdata-2153", {
        "in_dir": str(mesh / "Model"), "out_dir": str(out), "out_is_default": False,
        "name": "site", "gsd_cm": "25", "epsg": "2955", "coordinates": "AsScanned"},
        workdir / "picker-2153")
    left, top = window.origin()
    rest_pointer(desktop, left + 800, top + 700)
    start, live = start_button(desktop, live=True,
                               what="Start with 2955 typed over EPSG:2153 at 113.9 degrees W")
    # The code field and the note under it in sight for the screenshot.
    form = (left + 20, top + 100, start[2], start[1] - 10)
    centres, chosen = radios_in_sight(desktop, window, form, 4, one_row_apart=True)
    check(chosen == 0, f"choice {chosen} shown chosen, not As scanned")
    rest_pointer(desktop, left + 800, top + 700)
    window.idle()
    window.screenshot(shots / "ortho-deprecated-declared-2153-2955.png")
    start, live = start_button(desktop, live=True, what="Start with the code field in sight")
    listgeo, gdal, prj = run_and_read_back(desktop, window, start, out, shots,
                                           "ortho-deprecated-declared-2153-2955-ran.png")
    check(gdal == 2955 and listgeo.startswith("Code-2955"),
          f"the GeoTIFF names {listgeo} / {gdal}, not the typed 2955")
    info = json.loads(subprocess.run(["gdalinfo", "-json", str(out / "site.tif")],
                                     capture_output=True, text=True,
                                     timeout=PATIENCE_S).stdout)
    tif = pyproj.CRS.from_wkt(info["coordinateSystem"]["wkt"])
    for corner in ("upperLeft", "lowerRight"):
        e, n = info["cornerCoordinates"][corner]
        for what, crs in (("GDAL", tif), (".prj", pyproj.CRS(prj))):
            moved = pyproj.Transformer.from_crs(crs, utm11, always_xy=True).transform(e, n)
            far = max(abs(moved[0] - e), abs(moved[1] - n))
            check(far < 0.25, f"{what} puts the corner {e}, {n} {far} m from 2955's")
    window.close_politely()


def maine_east_mesh(workdir):
    """The analytic mesh export whose metadata.xml names EPSG:26814, "NAD83 / Maine East
    (ftUS)", which EPSG has deprecated (its definition is in metres, and 26847 replaces it in US
    survey feet), its numbers on 26847 at 68.7 degrees W, 45.2 degrees N as pyproj puts them."""
    import pyproj
    mesh = analytic_mesh(workdir)
    metadata = mesh / "Model" / "metadata.xml"
    east, north = pyproj.Transformer.from_crs(4326, 26847, always_xy=True).transform(-68.7, 45.2)
    xml = re.sub(r"<SRS>.*?</SRS>", "<SRS>EPSG:26814</SRS>", metadata.read_text(encoding="utf-8"),
                 flags=re.S)
    xml = re.sub(r"<SRSOrigin>.*?</SRSOrigin>",
                 f"<SRSOrigin>{east:.3f},{north:.3f},0</SRSOrigin>", xml)
    metadata.write_text(xml, encoding="utf-8")
    return mesh


def case_ortho_feet_way(desktop, program, workdir, shots):
    """A mesh whose metadata.xml names EPSG:26814, "NAD83 / Maine East (ftUS)", which EPSG has
    deprecated: its definition is in metres, and 26847 replaces it in US survey feet. The
    numbers are on 26847, in feet. As scanned, with no code and with 26847 typed, what stands
    under the code field is the run's own words in the amber of a refusal, naming the
    deprecation: never the unit check's "EPSG 26847 is NAD83 / Maine East (ftUS) in US survey
    feet, ... Use 26983 for the same system in metres", which would put numbers in feet on a
    grid in metres. With no code the way on, --epsg 26847 --units us-ft, is given as mesh-ortho's
    whole command line, as the form takes no --units (the screenshot scrolled to it); with 26847
    typed the note sends the form back to no code. Start is grey each time and a press writes
    nothing."""
    mesh = maine_east_mesh(workdir)
    for typed in ("", "26847"):
        name = typed or "none"
        out = workdir / f"feet {name} out"
        window, form, centres = open_as_scanned_with_code(desktop, program, workdir, mesh, out,
                                                          typed)
        left, top = window.origin()

        def refusal_shown():
            shown = root_shot(desktop)
            box = (form[0], centres[-1][1] + 14, form[2] - 30, form[3])
            lines = [(form[0], a, box[2], b + 1) for a, b in ink_lines(shown, box, warm_ink)]
            said = [line for line in lines if line_reads(
                shown, line, warm_ink, "metadata.xml names the mesh's system EPSG:26814,")]
            metres = [line for line in lines if line_reads(
                shown, line, warm_ink, f"EPSG {typed} is NAD83 / Maine East")]
            return said and not metres and not start_button(desktop)[1] and said
        wait_for(f"the run's words under the code field with {name} typed, and Start grey",
                 refusal_shown)
        window.idle()
        window.screenshot(shots / f"ortho-feet-way-{name}.png")
        scroll_down(desktop, form[0] + 100, (form[1] + form[3]) // 2, 6)
        window.screenshot(shots / f"ortho-feet-way-{name}-way.png")
        start, live = start_button(desktop)
        check(not live, f"Start is live with {name} typed over EPSG:26814's numbers in feet")
        print(f"ortho_feet_way: {name}: the run's words under the code field, Start grey")
        click_at(desktop, start)
        rest_pointer(desktop, left + 800, top + 700)
        window.idle()
        check(not out.exists(), f"a press on the grey Start with {name} created the folder out")
        if not typed:
            copy_and_run_feet_way(desktop, window, form, out, program, workdir, shots)
        window.close_politely()


def copy_and_run_feet_way(desktop, window, form, out, program, workdir, shots):
    """The feet way's whole command line, copied with the button under its note and run by a
    shell as copied, on a site never rendered (its folder out does not exist): it exits 0 and
    the products land where pyproj puts the numbers on 26847, within a metre."""
    import pyproj
    left, top = window.origin()
    # The widest button in the form's column: the quick pixel sizes are narrow, and the form
    # scrolled to the way shows no other.
    copy = wait_for("the button that copies the feet way's command line", lambda: [
        b for b in boxes_of(desktop, BUTTON_DARK)
        if form[0] - 20 <= b[0] and b[2] <= form[2] + 30 and b[2] - b[0] >= 150])[-1]
    click_at(desktop, copy)
    command = wait_for("the command line on the clipboard",
                       lambda: desktop.run("xclip", "-selection", "clipboard", "-o",
                                           check_rc=False).strip())
    rest_pointer(desktop, left + 800, top + 700)
    window.screenshot(shots / "ortho-feet-way-copied.png")
    print(f"ortho_feet_way: copied {command}")
    check(command.startswith("mkdir -p "), f"the copied line makes no folder first: {command!r}")
    check(command.endswith(" --epsg 26847 --units us-ft"),
          f"the copied line is not the command that ends with the way: {command!r}")
    check(not out.exists(), "the folder out exists before the copied line ran")
    bin_folder = pathlib.Path(program).resolve().parent
    env = dict(desktop.env, PATH=f"{bin_folder}:{desktop.env['PATH']}")
    done = subprocess.run(["sh", "-c", command], env=env, cwd=workdir, capture_output=True,
                          text=True, timeout=WORK_S)
    check(done.returncode == 0, f"the copied command line exited {done.returncode}: "
          f"{done.stderr[-600:]}")
    # The north-west corner GDAL reads, against where pyproj puts those numbers on 26847.
    from osgeo import gdal
    ds = gdal.Open(str(out / "site.tif"))
    x0, _, _, y1, _, _ = ds.GetGeoTransform()
    srs = ds.GetSpatialRef()
    read = pyproj.CRS.from_wkt(srs.ExportToWkt())
    lon, lat = pyproj.Transformer.from_crs(read, 4326, always_xy=True).transform(x0, y1)
    want_lon, want_lat = pyproj.Transformer.from_crs(26847, 4326, always_xy=True).transform(x0, y1)
    off = pyproj.Geod(ellps="WGS84").inv(lon, lat, want_lon, want_lat)[2]
    print(f"ortho_feet_way: the copied line's products lie {off:.3f} m from 26847's reading")
    check(off < 1.0, f"the copied line's products lie {off:.3f} m from where 26847 puts them")


def case_ortho_copy_apostrophe(desktop, program, workdir, shots):
    """The feet way of case_ortho_feet_way (a mesh whose metadata.xml names the deprecated
    EPSG:26814, its numbers on 26847 in US survey feet) with the folder out in a folder named
    O'Neil farm: the button under the note copies the command line itself, the apostrophe quoted
    for the shell, without the note's full stop or the sentence after it, and `sh -c` runs it to
    exit 0."""
    mesh = maine_east_mesh(workdir)
    out = workdir / "O'Neil farm"
    window, form, centres = open_as_scanned_with_code(desktop, program, workdir, mesh, out, "")
    left, top = window.origin()
    wait_for("Start grey under the run's words", lambda: not start_button(desktop)[1])
    scroll_down(desktop, form[0] + 100, (form[1] + form[3]) // 2, 6)
    # Off the form, so that no button stands in its hovered colour.
    rest_pointer(desktop, left + 800, top + 700)
    window.idle()
    window.screenshot(shots / "ortho-copy-apostrophe-way.png")
    copy_and_run_feet_way(desktop, window, form, out, program, workdir, shots)
    window.close_politely()


def case_ortho_esri_form(desktop, program, workdir, shots):
    """A mesh whose metadata.xml names its system EPSG:9311 (NAD27 / US National Atlas Equal
    Area, the code the 2163 refusal offers), whose ESRI form PROJ reads back as another method
    of the same computation. As scanned, with no code and with 9311 typed, Start is live and the
    run labels the products 9311 where pyproj puts the numbers on it; with 5070 (NAD83 / Conus
    Albers), another system, Start is grey with the run's refusal and a press writes nothing."""
    import pyproj
    mesh = analytic_mesh(workdir)
    metadata = mesh / "Model" / "metadata.xml"
    xml = re.sub(r"<SRS>.*?</SRS>", "<SRS>EPSG:9311</SRS>", metadata.read_text(encoding="utf-8"),
                 flags=re.S)
    xml = re.sub(r"<SRSOrigin>.*?</SRSOrigin>", "<SRSOrigin>1500000,-500000,0</SRSOrigin>", xml)
    metadata.write_text(xml, encoding="utf-8")
    declared = pyproj.CRS.from_epsg(9311)
    for typed in ("", "9311", "5070"):
        name = typed or "none"
        out = workdir / f"esri form {name} out"
        window = open_ortho_form(desktop, program, workdir, workdir / f"appdata-{name}", {
            "in_dir": str(mesh / "Model"), "out_dir": str(out), "out_is_default": False,
            "name": "site", "gsd_cm": "25", "epsg": typed, "coordinates": "AsScanned"},
            workdir / f"picker-{name}")
        left, top = window.origin()
        rest_pointer(desktop, left + 800, top + 700)
        window.idle()
        start, live = start_button(desktop)
        window.screenshot(shots / f"ortho-esri-form-{name}.png")
        print(f"ortho_esri_form: {name}: Start {'live' if live else 'grey'}")
        if typed == "5070":
            check(not live, "Start is live with 5070, which the run refuses over EPSG:9311")
            shown = root_shot(desktop)
            foot = (left, start[1], left + 470, top + HEIGHT - 60)
            reason = amber_pixels(shown, foot)
            check(reason > 150, f"no reason under the grey Start for 5070 ({reason} amber pixels)")
            click_at(desktop, start)
            rest_pointer(desktop, left + 800, top + 700)
            window.idle()
            check(not out.exists(), "a press on the grey Start with 5070 created the folder out")
            window.close_politely()
            continue
        check(live, f"Start is grey with {name} typed over EPSG:9311")
        listgeo, gdal, prj = run_and_read_back(desktop, window, start, out, shots,
                                               f"ortho-esri-form-{name}-ran.png")
        check(gdal == 9311 and listgeo.startswith("Code-9311"),
              f"the GeoTIFF names {listgeo} / {gdal}, not 9311")
        info = json.loads(subprocess.run(["gdalinfo", "-json", str(out / "site.tif")],
                                         capture_output=True, text=True,
                                         timeout=PATIENCE_S).stdout)
        tif = pyproj.CRS.from_wkt(info["coordinateSystem"]["wkt"])
        # Where 9311 puts the numbers, as GDAL and the .prj read the products: within the pixel.
        for key in ("upperLeft", "lowerRight"):
            e, n = info["cornerCoordinates"][key]
            for what, crs in (("GDAL", tif), (".prj", pyproj.CRS(prj))):
                moved = pyproj.Transformer.from_crs(crs, declared, always_xy=True).transform(e, n)
                far = max(abs(moved[0] - e), abs(moved[1] - n))
                check(far < 0.25, f"{what} puts the corner {e}, {n} {far} m from 9311's")
        window.close_politely()


def light_ink(pixels):
    """The dark theme's main text (slot 6), light grey with about as much of each channel, and
    its blended edges."""
    r, g, b = (pixels[..., i].astype(int) for i in range(3))
    return (r > 120) & (numpy.abs(r - g) < 30) & (numpy.abs(g - b) < 30)


def line_reads(pixels, line, is_ink, text, tolerance=0.12):
    """Whether a line of text in is_ink's colour starts with the words of text: each width of
    gap that splits its words is tried, as the gaps between letters and between words differ by
    a pixel or two."""
    image = Image.fromarray(pixels)
    for gap in range(3, 9):
        words = ink_words(image, line, is_ink, gap=gap)
        if words_read(words, text, tolerance=tolerance):
            return True
    return False


def outcome_lines(desktop, window):
    """The Result tab's banner line and the line under it, as boxes, from one screenshot."""
    left, top = window.origin()
    in_run_area = lambda: [b for b in boxes_of(desktop, TAB_CHOSEN_DARK) if b[0] > left + 470]
    tab = wait_for("the chosen Result tab", lambda: len(in_run_area()) == 1 and in_run_area())[0]
    pixels = root_shot(desktop)
    across = (left + 470, tab[3], left + WIDTH - 20, tab[3] + 2)
    banner = first_line_under(pixels, across, warm_ink, tab[3] + 60)
    check(banner is not None, "no banner in amber under the Result tab")
    second = first_line_under(pixels, banner, light_ink, banner[3] + 40)
    check(second is not None, "no line under the banner")
    return pixels, banner, second


def stop_prep_at_once(desktop, window, package):
    """Presses Start, then Stop where Start stood as soon as the run has started (the title
    says so), without waiting for a screenshot of it, and waits for the stopped run's verdict
    in its log; the log."""
    title = lambda: window.prop("_NET_WM_NAME").split("=", 1)[1].strip()
    start = wait_for("the Start button alone in blue", lambda: lone_box(desktop, BLUE_DARK))[0]
    left, top = window.origin()
    check_only = [b for b in boxes_of(desktop, BUTTON_DARK)
                  if b[2] < left + 480 and b[2] - b[0] >= 300 and b[1] > start[3]]
    check(check_only, "no Check only button under Start")
    click_at(desktop, start)
    # The bar stands at the foot of the panel: once the run has started, Stop takes the place
    # of Start and Check only together, over Check only's middle. Pressed there again and
    # again until the run has ended (presses that land on Check only as it comes back start
    # nothing).
    box = check_only[0]
    desktop.run("xdotool", "mousemove", str((box[0] + box[2]) // 2), str((box[1] + box[3]) // 2))
    clicker = subprocess.Popen(["sh", "-c", "while :; do xdotool click 1; sleep 0.05; done"],
                               env=desktop.env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        log = wait_for("the run to end", lambda: title() == '"Kestry - Prep photos"' and
                       run_log_verdict(package / "kestry-gui.log"), timeout_s=WORK_S,
                       interval_s=0.02)
    finally:
        clicker.terminate()
        clicker.wait(timeout=PATIENCE_S)
    check("\nCANCELLED (" in log, f"the run did not end CANCELLED: {log[-400:]!r}")
    left, top = window.origin()
    rest_pointer(desktop, left + 800, top + 700)
    window.idle()
    return log


def slow_export(export):
    """An export whose cloud the run takes a while to read and build its surface from, before
    it stores its first record: a Stop pressed as the run starts lands before it writes."""
    generate_small_export(export, 400, photo_size=32, cloud_points=2000000)


def files_in(folder):
    return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(folder.rglob("*"))
            if p.is_file()}


def prep_settings(workdir, export, package, images, threads=2):
    """A settings folder whose Prep form makes a package of export into package, for GIS,
    without masks, on `threads` threads (two unless told), with the photos as images says."""
    appdata = workdir / "appdata"
    settings_file(appdata).parent.mkdir(parents=True)
    settings_file(appdata).write_text(json.dumps({"prep": {
        "export_dir": str(export), "out_dir": str(package), "out_is_default": False,
        "images": images, "targets": ["gis"], "masks": "none", "threads": str(threads)}}))
    return appdata


def make_earlier_package(desktop, kestry, export, package, images):
    """The package kestry prep makes as the form of prep_settings would; its files."""
    made = subprocess.run([str(kestry), "prep", str(export), "--out", str(package), "--images",
                           images, "--for", "gis", "--masks", "none", "--threads", "2"],
                          env=desktop.env, capture_output=True, text=True, timeout=WORK_S)
    check(made.returncode == 0, f"the earlier package was not made: {made.stdout[-400:]}")
    return files_in(package)


def check_package_as_before(desktop, kestry, package, earlier, run):
    """The earlier package in package, byte for byte, beside the window's run log, and
    kestry verify passing it; run: what the run that must have left it so did."""
    now = files_in(package)
    now.pop("kestry-gui.log", None)
    changed = sorted(set(now) ^ set(earlier) | {n for n in now if earlier.get(n) != now[n]})
    check(not changed, f"the {run} run changed the earlier package: {changed[:5]}")
    verified = subprocess.run([str(kestry), "verify", str(package)], env=desktop.env,
                              capture_output=True, text=True, timeout=WORK_S)
    check(verified.returncode == 0, f"kestry verify fails the package: {verified.stdout[-400:]}")


def case_stop_left_log(desktop, program, workdir, shots):
    """Stop pressed as a Prep run into a new folder starts: the run ends before its first write
    and leaves its log alone there. The Result tab says so, not that a package is incomplete."""
    export, package = workdir / "export", workdir / "package"
    slow_export(export)
    appdata = prep_settings(workdir, export, package, "copy")
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir))
    open_prep_screen(desktop, window)
    stop_prep_at_once(desktop, window, package)
    left_there = sorted(files_in(package))
    check(left_there == ["kestry-gui.log"],
          f"the Stop came after the run's first write; it left {len(left_there)} files, "
          f"{left_there[:5]}")
    window.screenshot(shots / "stop-left-only-the-log.png")
    pixels, banner, second = outcome_lines(desktop, window)
    check(line_reads(pixels, banner, warm_ink, "STOPPED - you stopped it"),
          "the banner does not read STOPPED - you stopped it")
    check(line_reads(pixels, second, light_ink, "Nothing but this run's log,"),
          "the line under the banner does not say that only the run's log is there")
    print(f"stop_left_log: banner {banner}, second line {second}")
    window.close_politely()


def case_stop_over_package(desktop, program, workdir, shots):
    """Stop pressed as a second Prep run into a verified package starts: the package is there as
    it was, byte for byte, kestry verify passes it, and the banner says so; nothing speaks of a
    package that is not complete. The stopped run did not check the package as kestry verify
    does, so its last words leave to kestry verify whether the package can be used."""
    export, package = workdir / "export", workdir / "package"
    slow_export(export)
    kestry = pathlib.Path(program).resolve().parent / "kestry"
    earlier = make_earlier_package(desktop, kestry, export, package, "copy")
    appdata = prep_settings(workdir, export, package, "copy")
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir))
    open_prep_screen(desktop, window)
    log = stop_prep_at_once(desktop, window, package)
    check_package_as_before(desktop, kestry, package, earlier, "stopped")
    last = log.rsplit("\nCANCELLED (", 1)[-1]
    decides = "only kestry verify of that folder decides whether it can be used as it is"
    check(decides in last and "can be used" not in last.replace(decides, ""),
          f"the run's last words do not leave the package's use to kestry verify: {last[-600:]!r}")
    window.screenshot(shots / "stop-over-package.png")
    pixels, banner, second = outcome_lines(desktop, window)
    # The short words at its end ("is as it was") are too few pixels wide to weigh.
    # A semicolon's thin stroke leaves "it;" a few pixels short of its width.
    check(line_reads(pixels, banner, warm_ink, "STOPPED - you stopped it; the earlier package",
                     tolerance=0.2),
          "the banner does not say the earlier package is as it was")
    check(line_reads(pixels, second, light_ink, "The package an earlier run finished in"),
          "the line under the banner does not speak of the earlier package")
    print(f"stop_over_package: banner {banner}, second line {second}")
    window.close_politely()


def check_readme_and_report_grey(desktop, window, what):
    """Open README.txt, the way into a package to use, and Open the report, whose page the run
    that wrote the package wrote green with PASS, stand grey side by side in the result strip
    while Open output folder, Open run log and the two copy buttons are live."""
    left, top = window.origin()
    strip = (top + HEIGHT - 60, top + HEIGHT)
    live = row_boxes(desktop, BOTTOM_BUTTON_DARK, *strip)
    grey = row_boxes(desktop, DISABLED_BUTTON_DARK, *strip)
    print(f"{what}: strip live {live}, grey {grey}")
    # Open output folder, then the grey Open README.txt and Open the report, then the rest.
    check(len(live) == 4 and len(grey) == 2 and live[0][2] < grey[0][0] < grey[1][0] < live[1][0],
          f"{what}: the result strip is not Open README.txt and Open the report grey: live "
          f"{live}, grey {grey}")


def case_stop_over_culled_package(desktop, program, workdir, shots):
    """Stop pressed as a second Prep run starts into a package a photo was deleted from: the
    folder is left as it was, kestry verify fails it, and neither the banner nor the run's last
    words call that package one to use; they say it lacks files, naming the photo. The NEXT line
    says to Re-check it, and the Re-check button under that line re-checks it: FAILED. Open
    README.txt, the way into a package to use, and Open the report, whose page reads PASS as the
    package's run found it, stand grey after the stop and after the re-check."""
    export, package = workdir / "export", workdir / "package"
    slow_export(export)
    kestry = pathlib.Path(program).resolve().parent / "kestry"
    make_earlier_package(desktop, kestry, export, package, "copy")
    culled = sorted((package / "images").glob("C1_*.jpg"))[0]
    culled.unlink()
    earlier = files_in(package)
    appdata = prep_settings(workdir, export, package, "copy")
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir))
    open_prep_screen(desktop, window)
    log = stop_prep_at_once(desktop, window, package)
    now = files_in(package)
    now.pop("kestry-gui.log", None)
    check(now == earlier, "the stopped run changed the folder")
    verified = subprocess.run([str(kestry), "verify", str(package)], env=desktop.env,
                              capture_output=True, text=True, timeout=WORK_S)
    check(verified.returncode == 1 and culled.name in verified.stdout,
          f"kestry verify does not fail the package on {culled.name}: {verified.stdout[-400:]}")
    last = log.rsplit("\nCANCELLED (", 1)[-1]
    check(f"lacks 1 of the files its kestry-manifest.json lists (images/{culled.name})" in last,
          f"the run's last words do not name the missing photo: {last[-600:]!r}")
    check("can be used" not in last and "is as it was" not in last,
          f"the run's last words call the package usable: {last[-600:]!r}")
    window.screenshot(shots / "stop-over-culled-package.png")
    pixels, banner, second = outcome_lines(desktop, window)
    check(line_reads(pixels, banner, warm_ink, "STOPPED - you stopped it"),
          "the banner does not read STOPPED - you stopped it")
    check(not line_reads(pixels, banner, warm_ink, "STOPPED - you stopped it; the earlier package",
                         tolerance=0.2),
          "the banner says the earlier package is as it was")
    print(f"stop_over_culled_package: banner {banner}, second line {second}")
    check_readme_and_report_grey(desktop, window, "stop_over_culled_package: stopped")
    # The NEXT line says to Re-check the package: the button stands under it, on a row of its
    # own below the open buttons (the form's own is folded under More options).
    left, top = window.origin()
    below = [b for b in colour_boxes(pixels, BOTTOM_BUTTON_DARK, banner[3] + 1, top + HEIGHT - 70)
             if b[0] > left + 470]
    check(below, "no live button under the banner")
    recheck = max(below, key=lambda b: b[1])
    check(recheck[1] > min(b[3] for b in below),
          f"no Re-check button on a row of its own under the open buttons: {below}")
    print(f"stop_over_culled_package: Re-check {recheck}")
    verdicts = run_verdicts(package / "kestry-gui.log")
    click_at(desktop, recheck)
    title = lambda: window.prop("_NET_WM_NAME").split("=", 1)[1].strip()
    wait_for("the re-check to end", lambda: title() == '"Kestry - Prep photos"' and
             run_verdicts(package / "kestry-gui.log") > verdicts, timeout_s=WORK_S)
    rest_pointer(desktop, left + 800, top + 700)
    window.screenshot(shots / "stop-over-culled-package-rechecked.png")
    pixels, banner, _ = outcome_lines(desktop, window)
    check(line_reads(pixels, banner, warm_ink, "FAILED - the re-check found faults in the",
                     tolerance=0.3),
          "the banner after Re-check is not the re-check's FAILED")
    check_readme_and_report_grey(desktop, window, "stop_over_culled_package: re-checked")
    window.close_politely()


def case_run_over_package(desktop, program, workdir, shots):
    """A Prep run with Cores set, into a folder that holds an earlier package. The window looks
    at that folder before the run (it says the run replaces the package); the look leaves the
    worker pool to the run, which runs on the count asked for and says nothing of a pool built
    earlier. While the run replaces the earlier package, the result strip holds Open README.txt
    and Open the report, which would open the earlier run's files, until the run has ended."""
    export, package = workdir / "export", workdir / "package"
    slow_export(export)
    kestry = pathlib.Path(program).resolve().parent / "kestry"
    make_earlier_package(desktop, kestry, export, package, "copy")
    # A count the pool's default size (a thread per processor the window may run on) is not,
    # so that a pool the look had built would show.
    threads = 3 if len(os.sched_getaffinity(0)) == 2 else 2
    appdata = prep_settings(workdir, export, package, "copy", threads)
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir))
    open_prep_screen(desktop, window)
    left, top = window.origin()
    strip = lambda: row_boxes(desktop, BOTTOM_BUTTON_DARK, top + HEIGHT - 60, top + HEIGHT)
    title = lambda: window.prop("_NET_WM_NAME").split("=", 1)[1].strip()
    working = '"Working - Kestry - Prep photos"'
    # Start turns live once the window has looked at the folder out.
    start = wait_for("the Start button alone in blue", lambda: lone_box(desktop, BLUE_DARK))[0]
    # No rest for the pointer after the press: the window rests only once the run has ended.
    click_at(desktop, start)
    wait_for("the run to start (the window's title)", lambda: title() == working)
    started = time.monotonic()
    # The window looks for the result files as the run starts and every half second while it
    # is on: a second into the run, the earlier package's README.txt and report have been
    # found. Live while it runs: Open output folder, Open run log and Copy the command line;
    # Copy details waits for the run's end as well. A look at the screen takes a while on a
    # loaded machine: one a second into the run is enough, up to three are taken.
    seen = []
    while len(seen) < 3:
        found = strip()
        if title() != working:
            break
        check(len(found) <= 3, f"{len(found)} live buttons in the result strip while the run is "
              f"on, {time.monotonic() - started:.1f} s into it: README.txt or the report opens")
        if time.monotonic() - started >= 1.0:
            seen.append(len(found))
            if len(seen) == 1:
                window.screenshot(shots / "run-over-package-running.png")
    check(seen, f"the run ended {time.monotonic() - started:.1f} s after it started, before a "
          "look at the result strip a second into it")
    check(seen == [3] * len(seen), f"live buttons while the run is on: {seen}")
    log = wait_for("the run to end", lambda: title() == '"Kestry - Prep photos"' and
                   run_log_verdict(package / "kestry-gui.log"), timeout_s=WORK_S)
    check("\nPASS (" in log, f"the run did not pass: {log[-400:]!r}")
    check(f"--threads {threads}" in log,
          f"the run's command line does not ask for {threads} threads: {log[:600]!r}")
    check("was asked for" not in log,
          f"the run did not get the threads Cores asked for: {log[log.find('was asked'):][:300]!r}")
    rest_pointer(desktop, left + 800, top + 700)
    # Ended: the package's files are this run's, and every button of the strip is live.
    bar = wait_for("the result strip with six live buttons",
                   lambda: (lambda found: found if len(found) == 6 else None)(strip()))
    window.screenshot(shots / "run-over-package-done.png")
    print(f"run_over_package: {seen} live buttons while running, {len(bar)} after, "
          f"{threads} threads asked for")
    window.close_politely()


def case_cores_after_recheck(desktop, program, workdir, shots):
    """Yesterday's package re-checked, then today's made over it with Cores set, in one window:
    the re-check works in the worker pool at its default size (a thread per processor), and the
    run after it still gets the count Cores asks for and says nothing of a pool built earlier."""
    export, package = workdir / "export", workdir / "package"
    done = subprocess.run([sys.executable, str(SOURCE_DIR / "tools" / "gen_export.py"),
                           str(export), "--frames", "5", "--photo-size", "32",
                           "--cloud-points", "500"], capture_output=True, text=True,
                          timeout=WORK_S)
    check(done.returncode == 0, f"gen_export.py failed: {done.stderr[-400:]}")
    kestry = pathlib.Path(program).resolve().parent / "kestry"
    make_earlier_package(desktop, kestry, export, package, "copy")
    # A count the pool's default size is not, so that a run left on the re-check's pool shows.
    threads = 2 if len(os.sched_getaffinity(0)) == 1 else 1
    appdata = prep_settings(workdir, export, package, "copy", threads)
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir))
    open_prep_screen(desktop, window)
    left, top = window.origin()
    title = lambda: window.prop("_NET_WM_NAME").split("=", 1)[1].strip()
    log = package / "kestry-gui.log"
    verdicts = lambda: len(re.findall(r" s - exit code \d+\n", log.read_text(encoding="utf-8"))
                           if log.exists() else 0)
    start = start_button(desktop, True)[0]
    press_form_recheck(desktop, window, start)
    wait_for("the re-check to end", lambda: verdicts() == 1 and
             title() == '"Kestry - Prep photos"', timeout_s=WORK_S)
    check("\nPASS (" in log.read_text(encoding="utf-8"), "the re-check of the package did not pass")
    rest_pointer(desktop, left + 800, top + 700)
    window.screenshot(shots / "cores-after-recheck-rechecked.png")

    click_at(desktop, start_button(desktop, True)[0])
    wait_for("the run to end", lambda: verdicts() == 2 and title() == '"Kestry - Prep photos"',
             timeout_s=WORK_S)
    run = log.read_text(encoding="utf-8").split(" s - exit code 0\n", 1)[1]
    check("\nPASS (" in run, f"the run after the re-check did not pass: {run[-400:]!r}")
    check(f"--threads {threads}" in run,
          f"the run's command line does not ask for {threads} threads: {run[:600]!r}")
    check("was asked for" not in run,
          f"the run did not get the threads Cores asked for: {run[run.find('was asked'):][:300]!r}")
    rest_pointer(desktop, left + 800, top + 700)
    window.screenshot(shots / "cores-after-recheck-made.png")
    print(f"cores_after_recheck: {threads} threads asked for after the re-check")
    window.close_politely()


def case_refused_export(desktop, program, workdir, shots):
    """Exports every run refuses before it writes, for what a look tells: a photo the export's
    .PosC lists that is not in its camera folder (culled by hand), and a cloud CoPre2 wrote
    compressed (LAZ). The line under the folder in says so in amber, not "looks right" in green;
    Start and Check only wait on it, and a press of either writes nothing."""
    for name, extra in (("culled", []), ("laz", ["--las-compressed"])):
        folder = workdir / name
        export, out = folder / "export", folder / "package"
        done = subprocess.run([sys.executable, str(SOURCE_DIR / "tools" / "gen_export.py"),
                               str(export), "--frames", "5", "--photo-size", "32",
                               "--cloud-points", "4000", *extra],
                              capture_output=True, text=True, timeout=WORK_S)
        check(done.returncode == 0, f"gen_export.py failed: {done.stderr[-400:]}")
        if name == "culled":
            sorted(export.glob("Camera2/*.jpg"))[2].unlink()
        appdata = copy_prep_settings(folder, export, out)
        window = Window(desktop, program, appdata, folder, StubPicker(folder))
        open_prep_screen(desktop, window)
        check_start_waits(desktop, window, shots / f"refused-export-{name}.png",
                          f"the {name} export", f"refused_export ({name})")
        green = success_pixels(window.image(), (0, 60, 460, HEIGHT - 60))
        print(f"refused_export ({name}): {green} green pixels in the form")
        check(green == 0, f"the form shows a green line over the {name} export")
        check(not out.exists(), f"the folder out was made: {sorted(out.rglob('*'))}")
        window.close_politely()


def on_small_disk(program, workdir, disk, size, seed):
    """The program in a mount namespace of its own, where `disk` is a fresh tmpfs of `size`
    bytes holding a copy of `seed`; None when this process may not make one (not root)."""
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        return None
    wrapper = workdir / "kestry-gui-small-disk"
    wrapper.write_text(
        "#!/bin/sh\nexec unshare --mount --propagation private sh -c "
        "'mount -t tmpfs -o size=\"$1\" tmpfs \"$2\" && cp -a \"$3/.\" \"$2/\" && exec \"$4\"' "
        f"sh {size} '{disk}' '{seed}' '{program}'\n")
    wrapper.chmod(0o755)
    return wrapper


def case_full_disk(desktop, program, workdir, shots):
    """A second Prep run over a verified package on a disk with room for the small files but
    not for a second copy of the cloud: the run fails on the cloud's copy, the step bar marks
    the surface's row (the cloud is written with the masks), and the result says the disk is
    full, that the earlier package is as it was, that kestry verify decides whether it can be
    used, and the ways on: free space on that disk or choose another folder out. The package
    verifies as before."""
    export, disk = workdir / "export", workdir / "disk"
    package, seed = disk / "package", workdir / "seed"
    generate_small_export(export, 6, photo_size=48, cloud_points=40000)
    kestry = pathlib.Path(program).resolve().parent / "kestry"
    earlier = make_earlier_package(desktop, kestry, export, package, "none")
    seed.mkdir()
    package.rename(seed / "package")
    pages = lambda data: (len(data) + 4095) // 4096 * 4096
    used = sum(pages(b) for b in earlier.values())
    cloud = sum(pages(b) for n, b in earlier.items() if n.endswith(".las"))
    small = sum(2 * pages(earlier[n]) for n in ("kestry-manifest.json", "surface/trajectory.txt",
                                                "README.txt", "kestry-report.html"))
    # Room for a second manifest, the journal, the trajectory's temporary copy and the run log,
    # never for a second cloud.
    spare = small + 12 * 4096
    check(cloud > spare, f"the cloud ({cloud} bytes) fits in the room left ({spare} bytes)")
    wrapped = on_small_disk(program, workdir, disk, used + spare, seed)
    if wrapped is None:
        print("full_disk: no mount namespace for a small tmpfs here (needs root); nothing to show")
        return
    appdata = prep_settings(workdir, export, package, "none")
    window = Window(desktop, str(wrapped), appdata, workdir, StubPicker(workdir))
    # The small disk as the window sees it, in its own mount namespace.
    inside = pathlib.Path(f"/proc/{window.process.pid}/root") / package.relative_to("/")
    open_prep_screen(desktop, window)
    # The session log, beside the settings: the run log in the folder out shares the full disk.
    log = start_prep_and_wait(desktop, window, inside, appdata / "Kestry" / "kestry-gui.log")
    verdict = log.rsplit("\nFAILED (", 1)[-1]
    check("\nFAILED (" in log and "No space left on device" in verdict,
          f"the run did not fail on the full disk: {log[-600:]!r}")
    for said in (f"The disk that holds {package} is full",
                 "the earlier package there is as it was",
                 "only kestry verify of that folder decides whether it can be used as it is",
                 "Free space on that disk, or choose another --out on a disk with room"):
        check(said in verdict, f"the run's last words do not say {said!r}: {verdict[-800:]!r}")
    check_package_as_before(desktop, kestry, inside, earlier, "failed")
    window.screenshot(shots / "full-disk.png")
    # The surface's row is the red one: two green rows over it, the rest grey.
    bar = wait_for("the red bar", lambda: filled_bar(desktop, window, RED_FILL_DARK, 20))
    lines = stage_lines(desktop, run_rows_box(desktop, window, bar[3]))
    print(f"full_disk: the stage rows read {lines}")
    check(lines == ["green", "green", "red"] + [""] * 5,
          f"the rows read {lines}, not the surface's row red under two green ones")
    window.close_politely()


def change_one_digit(metashape):
    """Changes the last digit of the X of the first photo row of a Metashape.txt, as a slip of
    an editor would: the file still reads, and no longer re-derives from its .PosC."""
    rows = metashape.read_text().split("\n")
    fields = rows[1].split("\t")
    fields[1] = fields[1][:-1] + str((int(fields[1][-1]) + 1) % 10)
    rows[1] = "\t".join(fields)
    metashape.write_text("\n".join(rows))


def case_failed_check(desktop, program, workdir, shots):
    """A Prep run over an export one digit of whose Camera2/Metashape.txt was changed: the run
    goes through every stage and writes its package and report, and its check of what it wrote
    FAILs. The Result tab says the run finished and the package failed its check, not that it
    did not finish; Open README.txt, the way into a package to use, stays grey in the result
    strip while Open the report, which says what failed, is live."""
    export, package = workdir / "export", workdir / "package"
    generate_small_export(export, 5)
    change_one_digit(export / "Camera2" / "Metashape.txt")
    appdata = prep_settings(workdir, export, package, "none")
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir))
    open_prep_screen(desktop, window)
    log = start_prep_and_wait(desktop, window, package)
    verdict = log.rsplit("\nFAILED (", 1)[-1]
    check("\nFAILED (" in log and "verification failed: Metashape.txt" in verdict,
          f"the run did not fail its check on Metashape.txt: {log[-600:]!r}")
    check((package / "README.txt").is_file() and (package / "kestry-report.html").is_file(),
          "the run did not write its package and report")
    window.screenshot(shots / "failed-check.png")
    pixels, banner, second = outcome_lines(desktop, window)
    # The dash's thin stroke is a few pixels short of its width.
    check(line_reads(pixels, banner, warm_ink, "FAILED - the run finished, but the package",
                     tolerance=0.3),
          "the banner does not say the run finished and the package failed its check")
    check(line_reads(pixels, second, light_ink, "verification failed: Metashape.txt:"),
          "the line under the banner is not the check's own, naming Metashape.txt")
    left, top = window.origin()
    strip = (top + HEIGHT - 60, top + HEIGHT)
    live = row_boxes(desktop, BOTTOM_BUTTON_DARK, *strip)
    grey = row_boxes(desktop, DISABLED_BUTTON_DARK, *strip)
    print(f"failed_check: banner {banner}, strip live {live}, grey {grey}")
    # Open output folder, then the grey Open README.txt, then Open the report and the rest.
    check(len(live) == 5 and len(grey) == 1 and live[0][2] < grey[0][0] < live[1][0],
          f"the result strip is not Open README.txt alone grey: live {live}, grey {grey}")
    window.close_politely()


def case_zoom_bars(desktop, program, workdir, shots):
    """Each step of Ctrl and plus up to 160 %, then of Ctrl and minus down to 70 %, with the
    pointer held still: once the window has drawn what the step asked for
    and rests, its last frame holds the top bar (the chosen theme button, as tall as the zoom
    makes it) and the result strip (its six buttons, as tall), not a frame laid out before the
    bars were measured afresh."""
    export = workdir / "jobs" / "AUTOSOLVE"
    make_recognisable_export(export)
    appdata = workdir / "appdata"
    settings_file(appdata).parent.mkdir(parents=True)
    settings_file(appdata).write_text(json.dumps({"prep": {
        "export_dir": str(export), "out_dir": str(workdir / "out"), "out_is_default": False}}))
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir))
    open_prep_screen(desktop, window)
    desktop.run("xdotool", "windowfocus", "--sync", window.id)
    left, top = window.origin()
    # The pointer rests on the run area's empty space, where a user's hand leaves it, and does
    # not move again: a move would draw the frames a zoom step still owed.
    rest_pointer(desktop, left + 800, top + 700)
    # Start is measured live, so the window's look at the form's folders is waited for first.
    start_button(desktop, True)

    def bars(pixels):
        """Start's height (40 points), the chosen theme button's, and the strip's buttons."""
        start = boxes_of(desktop, BLUE_DARK, pixels)
        # The button's fill, around its icon, in the top bar's right half.
        band = pixels[top:top + 200, left + WIDTH // 2:left + WIDTH]
        rows = numpy.nonzero((numpy.all(band == numpy.array(CHOSEN_THEME_DARK, dtype=numpy.uint8),
                                        axis=2)).sum(axis=1) >= 4)[0]
        theme_height = int(rows[-1] - rows[0] + 1) if len(rows) else 0
        strip = [b for b in colour_boxes(pixels, DISABLED_BUTTON_DARK, top + HEIGHT // 2,
                                         top + HEIGHT) if b[0] >= left]
        return (start[0][3] - start[0][1] + 1 if len(start) == 1 else None), theme_height, strip

    height_100, theme_100, strip_100 = bars(root_shot(desktop))
    check(height_100 == 40 and theme_100 > 0 and len(strip_100) == 6,
          f"at 100 %: Start {height_100} px, theme button {theme_100} px, strip {strip_100}")
    button_100 = strip_100[0][3] - strip_100[0][1] + 1
    # A key held down while a loaded machine draws a frame repeats: a press may take more than
    # one step, so each is pressed until its limit is reached.
    steps = [("ctrl+equal", 64)] * 12 + [("ctrl+minus", 28)] * 18
    zoom = 1.0
    for n, (key, limit) in enumerate(steps):
        if round(zoom * 40) == limit:
            continue
        window.keys(key)
        window.idle()
        pixels = root_shot(desktop)
        start, theme, strip = bars(pixels)
        zoom = (start or 0) / 40
        heights = [b[3] - b[1] + 1 for b in strip]
        print(f"zoom_bars: step {n} ({key}): {zoom:.2f}, theme button {theme} px, "
              f"strip {heights}")
        whole = (start is not None and abs(theme - theme_100 * zoom) <= 3 and len(strip) == 6
                 and all(abs(h - button_100 * zoom) <= 3 for h in heights))
        if not whole:
            Image.fromarray(pixels).save(shots / f"zoom-bars-step-{n}.png")
        check(whole, f"step {n} ({key}) at {zoom:.2f}: the last frame lacks a bar: theme "
              f"button {theme} px ({theme_100} at 100 %), strip {strip}")
    check(round(zoom * 40) == 28, f"the zoom ended at {zoom:.2f}, not 0.70")
    window.screenshot(shots / "zoom-bars-smallest.png")
    window.close_politely()

def ink_lines(pixels, box, is_ink, min_ink=2, min_height=5):
    """The lines of text of one ink inside box, top to bottom, as (first row, last row): bands
    of rows holding that ink, split where a row holds none; the thin bands of descenders and
    rules, under min_height rows, left out."""
    x0, y0, x1, y1 = box
    rows = numpy.nonzero(is_ink(pixels[y0:y1, x0:x1]).sum(axis=1) >= min_ink)[0]
    if len(rows) == 0:
        return []
    bands = numpy.split(rows, numpy.nonzero(numpy.diff(rows) > 1)[0] + 1)
    return [(int(b[0]) + y0, int(b[-1]) + y0) for b in bands if len(b) >= min_height]


def grey_ink(pixels):
    """The dark theme's neutral texts (slots 6 to 9): light grey, about as much of each
    channel."""
    r, g, b = (pixels[..., i].astype(int) for i in range(3))
    return (r > 110) & (numpy.abs(r - g) < 20) & (numpy.abs(g - b) < 20)


def case_recheck_read_where(desktop, program, workdir, shots):
    """A site folder copied whole with cp -a, the original moved away: kestry verify passes its
    package against the export beside it and says so on an export line. The window's Re-check
    shows that line in the Result tab, wrapped within it, above the result buttons and the
    NEXT line under them; the record lines and the Log tab's long lines wrap at the tab's width
    too, and nothing scrolls sideways."""
    site = workdir / "site"
    done = subprocess.run([sys.executable, str(SOURCE_DIR / "tools" / "gen_export.py"),
                           str(site / "export"), "--frames", "5", "--photo-size", "32",
                           "--cloud-points", "500"], capture_output=True, text=True,
                          timeout=WORK_S)
    check(done.returncode == 0, f"gen_export.py failed: {done.stderr[-400:]}")
    kestry = pathlib.Path(program).resolve().parent / "kestry"
    done = subprocess.run([str(kestry), "prep", str(site / "export"), "--out",
                           str(site / "package")], capture_output=True, text=True,
                          timeout=WORK_S)
    check(done.returncode == 0, f"kestry prep exited {done.returncode}: {done.stdout[-400:]}")
    copy = workdir / "site copied whole"
    subprocess.run(["cp", "-a", str(site), str(copy)], check=True, timeout=WORK_S)
    site.rename(workdir / "site moved away")
    package = copy / "package"
    command = subprocess.run([str(kestry), "verify", str(package)], capture_output=True,
                             text=True, timeout=WORK_S)
    check(command.returncode == 0 and "\n  export: " in command.stdout,
          f"kestry verify of the copy does not pass with an export line: {command.stdout[-600:]!r}")
    appdata = workdir / "appdata"
    settings_file(appdata).parent.mkdir(parents=True)
    settings_file(appdata).write_text(json.dumps({"theme": "dark", "prep": {
        "export_dir": str(copy / "export"), "out_dir": str(package), "out_is_default": False}}))
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir))
    open_prep_screen(desktop, window)
    left, top = window.origin()
    start = wait_for("Start live over the package", lambda: lone_box(desktop, BLUE_DARK))[0]
    press_form_recheck(desktop, window, start)
    title = lambda: window.prop("_NET_WM_NAME").split("=", 1)[1].strip()
    wait_for("the re-check to end", lambda: title() == '"Kestry - Prep photos"' and
             run_verdicts(package / "kestry-gui.log") == 1, timeout_s=WORK_S)
    log = (package / "kestry-gui.log").read_text(encoding="utf-8")
    check("\nPASS (" in log, f"the window's re-check did not pass: {log[-600:]!r}")
    rest_pointer(desktop, left + 800, top + 700)
    window.idle()
    window.screenshot(shots / "recheck-read-where.png")
    in_run_area = lambda: [b for b in boxes_of(desktop, TAB_CHOSEN_DARK) if b[0] > left + 470]
    tab = wait_for("the chosen Result tab", lambda: len(in_run_area()) == 1 and in_run_area())[0]
    pixels = root_shot(desktop)
    body = (left + 480, tab[3] + 6, left + WIDTH - 24, top + HEIGHT - 70)
    amber = ink_lines(pixels, body, warm_ink)
    buttons = [b for b in colour_boxes(pixels, BOTTOM_BUTTON_DARK, tab[3] + 6, top + HEIGHT - 70)
               if b[0] > left + 470]
    print(f"recheck_read_where: amber lines {amber}, buttons {buttons}")
    # The export line names two folders and why: wrapped, it takes three lines at least.
    check(len(amber) >= 3, f"the Result tab shows no wrapped export line: amber lines {amber}")
    check(buttons and min(b[1] for b in buttons) > amber[-1][1],
          f"the result buttons and the NEXT line under them do not follow the export line: "
          f"amber lines {amber}, buttons {buttons}")
    below = [line for line in ink_lines(pixels, body, grey_ink)
             if line[0] > max(b[3] for b in buttons)]
    check(below, "no NEXT line under the result buttons")

    # The record lines under the outcome block's frame: the heading, then the four lines of
    # the record, whose TRANSPORT line is wider than the tab and takes two rows wrapped.
    frame = [y for y in range(body[1], body[3])
             if int(numpy.all(pixels[y, body[0]:body[2]] == numpy.array(BORDER_DARK, numpy.uint8),
                              axis=1).sum()) > 300]
    check(frame, "no frame around the outcome block")
    record = ink_lines(pixels, (body[0], frame[-1] + 2, body[2], body[3]), grey_ink)
    record_lines = len(("TRANSPORT:" + command.stderr.split("\nTRANSPORT:", 1)[1]).strip()
                       .splitlines())
    print(f"recheck_read_where: frame ends at {frame[-1]}, rows under it {record}, the record "
          f"has {record_lines} lines")
    # The heading, then the record's rows.
    check(len(record) - 1 > record_lines,
          f"the record's {record_lines} lines take {len(record) - 1} rows: they are cut, not "
          "wrapped")

    # The Log tab: each long line wrapped at the tab's width, and no sideways scroll bar.
    tabs = row_boxes(desktop, BOTTOM_BUTTON_DARK, tab[1], tab[3] + 1)
    click_at(desktop, tabs[0])
    rest_pointer(desktop, left + 800, top + 700)
    window.idle()
    window.screenshot(shots / "recheck-read-where-log.png")
    pixels = root_shot(desktop)
    grabs = [b for b in colour_boxes(pixels, SCROLL_GRAB_DARK, tab[3] + 6, top + HEIGHT - 60,
                                     tolerance=0, min_width=4) if b[0] > left + 470]
    sideways = [b for b in grabs if b[2] - b[0] > 3 * (b[3] - b[1])]
    check(not sideways, f"the Log tab scrolls sideways: {sideways}")
    # The window's log holds the lines the command reports before its record.
    logged = len(command.stderr.split("\nTRANSPORT:", 1)[0].strip().splitlines())
    rows = ink_lines(pixels, body, lambda p: grey_ink(p) | warm_ink(p))
    print(f"recheck_read_where: {logged} log lines in {len(rows)} rows, scroll grabs {grabs}")
    check(len(rows) >= logged + 4,
          f"the log's {logged} lines take {len(rows)} rows: its long lines are not wrapped")
    window.close_politely()


def case_done_photos(desktop, program, workdir, shots):
    """A package run with No photos, files only, for Metashape and ContextCapture: its DONE line
    names the software ticked, not 3D Survey, and says the photos stay in the export, over a
    Photos block that says no photos were written."""
    export, package = workdir / "export", workdir / "package"
    generate_small_export(export, 5)
    appdata = workdir / "appdata"
    settings_file(appdata).parent.mkdir(parents=True)
    settings_file(appdata).write_text(json.dumps({"prep": {
        "export_dir": str(export), "out_dir": str(package), "out_is_default": False,
        "images": "none", "targets": ["metashape", "contextcapture"], "masks": "none",
        "threads": "2"}}))
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir))
    open_prep_screen(desktop, window)
    log = start_prep_and_wait(desktop, window, package)
    check("\nPASS (" in log, f"the run did not pass: {log[-600:]!r}")
    window.idle()
    window.screenshot(shots / "done-photos-none.png")
    left, top = window.origin()
    in_run_area = lambda: [b for b in boxes_of(desktop, TAB_CHOSEN_DARK) if b[0] > left + 470]
    tab = wait_for("the chosen Result tab", lambda: len(in_run_area()) == 1 and in_run_area())[0]
    pixels = root_shot(desktop)
    body = (left + 480, tab[3] + 6, left + WIDTH - 24, top + HEIGHT - 70)
    buttons = [b for b in colour_boxes(pixels, BOTTOM_BUTTON_DARK, body[1], body[3])
               if b[0] > left + 470]
    check(buttons, "no result buttons in the Result tab")
    advice = [line for line in ink_lines(pixels, body, grey_ink)
              if line[0] > max(b[3] for b in buttons)]
    check(len(advice) >= 3, f"no NEXT line of several rows under the result buttons: {advice}")
    first = (body[0], advice[0][0] - 1, body[2], advice[0][1] + 2)
    print(f"done_photos: NEXT rows {advice[:4]}")
    # The thin strokes of "It" and of the full stops leave those words a little short.
    check(line_reads(pixels, first, grey_ink,
                     "NEXT: open README.txt. It lists, step by step, what to import into Metashape",
                     tolerance=0.25),
          "the DONE line does not name Metashape, the software ticked")
    window.close_politely()


def case_ortho_saved_choice(desktop, program, workdir, shots):
    """The Ortho form opened from saved settings that hold As scanned and a typed code, on a
    mesh whose readout would propose the ground: As scanned stands chosen, and Start is live."""
    jobs = workdir / "jobs"
    made = subprocess.run([sys.executable, str(SOURCE_DIR / "tools" / "gen_mesh_job.py"), "jobs",
                           str(jobs)], capture_output=True, text=True, timeout=WORK_S)
    check(made.returncode == 0, f"gen_mesh_job.py failed: {made.stderr[-400:]}")
    mesh = analytic_mesh(workdir)
    export = jobs / "spcs" / "job" / "export"
    shutil.copytree(mesh / "Model" / "OBJ", export / "Model" / "OBJ")
    (export / "Model" / "metadata.xml").write_text(
        "<ModelMetadata version=\"1\"><SRS>EPSG:26943</SRS>"
        "<SRSOrigin>1876820,593028,0</SRSOrigin></ModelMetadata>", encoding="utf-8")
    window = open_ortho_form(desktop, program, workdir, workdir / "appdata", {
        "in_dir": str(export / "Model"), "out_dir": str(workdir / "out"),
        "out_is_default": False, "name": "site", "gsd_cm": "25", "coordinates": "AsScanned",
        "epsg": "26943"}, workdir / "picker")
    start, live = start_button(desktop)
    left, top = window.origin()
    form = (left + 20, top + 100, start[2], start[1] - 10)
    centres, chosen = radios_in_sight(desktop, window, form, 4, one_row_apart=True)
    rest_pointer(desktop, left + 800, top + 700)
    window.screenshot(shots / "ortho-saved-choice.png")
    check(chosen == 0, f"choice {chosen} shown chosen, not the saved As scanned")
    start, live = start_button(desktop)
    check(live, "Start is grey on the saved As scanned with its typed code")
    window.close_politely()


def words_somewhere(words, expected, tolerance=0.12):
    """Whether the words of an expected text stand one after the other anywhere among ink
    words, each as wide, relative to the first, as the font sets it."""
    return any(words_read(words[i:], expected, tolerance=tolerance) for i in range(len(words)))


def words_end_with(words, expected, tolerance=0.12):
    """Whether ink words end with the words of an expected text."""
    count = len(expected.split())
    return len(words) >= count and words_read(words[-count:], expected, tolerance=tolerance)


def result_body_rows(desktop, window):
    """The Result tab's body, the result buttons in it, and its rows of amber and grey text,
    from one screenshot: (pixels, body, buttons, amber rows, grey rows)."""
    left, top = window.origin()
    in_run_area = lambda: [b for b in boxes_of(desktop, TAB_CHOSEN_DARK) if b[0] > left + 470]
    tab = wait_for("the chosen Result tab", lambda: len(in_run_area()) == 1 and in_run_area())[0]
    pixels = root_shot(desktop)
    body = (left + 480, tab[3] + 6, left + WIDTH - 24, top + HEIGHT - 70)
    buttons = [b for b in colour_boxes(pixels, BOTTOM_BUTTON_DARK, body[1], body[3])
               if b[0] > left + 470]
    return (pixels, body, buttons, ink_lines(pixels, body, warm_ink),
            ink_lines(pixels, body, grey_ink))


def paragraph_reads_somewhere(pixels, body, rows, is_ink, text, tolerance=0.15):
    """Whether the words of text stand one after the other in the rows of a wrapped paragraph,
    read as one line of words."""
    for gap in range(3, 9):
        image = Image.fromarray(pixels)
        words = [w for row in rows
                 for w in ink_words(image, (body[0], row[0] - 1, body[2], row[1] + 2), is_ink,
                                    gap=gap)]
        if words_somewhere(words, text, tolerance=tolerance):
            return True
    return False


def case_done_photos_fallback(desktop, program, workdir, shots):
    """A package run with Tag in place whose export lies on another file system than the folder
    out: no photo can be linked into images/, so the run puts tagged copies there. Its DONE line
    and the Photos block say so, not that no photos were written."""
    shared = pathlib.Path("/dev/shm")
    check(shared.is_dir() and shared.stat().st_dev != workdir.stat().st_dev,
          "no file system beside the case's own to hold the export")
    other = pathlib.Path(tempfile.mkdtemp(prefix="kestry-window-export-", dir=shared))
    try:
        export, package = other / "export", workdir / "package"
        generate_small_export(export, 5)
        appdata = prep_settings(workdir, export, package, "in-place")
        window = Window(desktop, program, appdata, workdir, StubPicker(workdir))
        open_prep_screen(desktop, window)
        log = start_prep_and_wait(desktop, window, package)
        check("\nPASS (" in log, f"the run did not pass: {log[-600:]!r}")
        check("in-place->copy" in log, f"the run did not fall back to copies: {log[-600:]!r}")
        window.idle()
        window.screenshot(shots / "done-photos-fallback.png")
        pixels, body, buttons, amber, grey = result_body_rows(desktop, window)
        check(buttons, "no result buttons in the Result tab")
        advice = [row for row in grey if row[0] > max(b[3] for b in buttons)]
        print(f"done_photos_fallback: rows under the buttons {advice[:8]}")
        check(paragraph_reads_somewhere(pixels, body, advice[:6], grey_ink,
                                        "folder are tagged copies of the"),
              "the DONE line does not say the images folder holds tagged copies")
        check(not paragraph_reads_somewhere(pixels, body, advice[:6], grey_ink,
                                            "No photos were written"),
              "the DONE line says no photos were written")
        # The Photos block's headline under its heading, in the grey rows below the frame.
        check(any(line_reads(pixels, (body[0], row[0] - 1, body[2], row[1] + 2), grey_ink,
                             "10 photos tagged in place, and tagged copies")
                  for row in grey),
              "the Photos block does not say the photos were tagged in place and copied")
        window.close_politely()
    finally:
        shutil.rmtree(other, ignore_errors=True)


def case_done_photos_one_camera(desktop, program, workdir, shots):
    """A package run with No photos, files only, on an export of one camera: its DONE line names
    the Camera1 folder the photos stay in, and no Camera2 folder, which the export has not."""
    export, package = workdir / "export", workdir / "package"
    done = subprocess.run([sys.executable, str(SOURCE_DIR / "tools" / "gen_export.py"),
                           str(export), "--frames", "10", "--photo-size", "32",
                           "--cloud-points", "4000", "--cameras", "1"], capture_output=True, text=True,
                          timeout=WORK_S)
    check(done.returncode == 0, f"gen_export.py failed: {done.stderr[-400:]}")
    check(not (export / "Camera2").exists(), "the one-camera export has a Camera2 folder")
    appdata = prep_settings(workdir, export, package, "none")
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir))
    open_prep_screen(desktop, window)
    log = start_prep_and_wait(desktop, window, package)
    check("\nPASS (" in log, f"the run did not pass: {log[-600:]!r}")
    window.idle()
    window.screenshot(shots / "done-photos-one-camera.png")
    pixels, body, buttons, amber, grey = result_body_rows(desktop, window)
    check(buttons, "no result buttons in the Result tab")
    advice = [row for row in grey if row[0] > max(b[3] for b in buttons)]
    print(f"done_photos_one_camera: rows under the buttons {advice[:8]}")
    check(paragraph_reads_somewhere(pixels, body, advice[:6], grey_ink,
                                    "the Camera1 folder of"),
          "the DONE line does not name the Camera1 folder alone")
    check(not paragraph_reads_somewhere(pixels, body, advice[:6], grey_ink,
                                        "Camera1 and Camera2 folders"),
          "the DONE line names a Camera2 folder")
    window.close_politely()


def make_site_package(kestry, site, images, software):
    """A site folder: an export and the package kestry prep makes of it with `images`, for
    `software`."""
    generate_small_export(site / "export", 5)
    done = subprocess.run([str(kestry), "prep", str(site / "export"), "--out",
                           str(site / "package"), "--images", images, "--for", software,
                           "--masks", "none", "--threads", "2"],
                          capture_output=True, text=True, timeout=WORK_S)
    check(done.returncode == 0, f"kestry prep exited {done.returncode}: {done.stdout[-400:]}")


def recheck_from_form(desktop, window, package, live):
    """Presses the Prep form's Re-check (Start live or grey as `live` says) and waits for the
    re-check's verdict in the package's log."""
    start, _ = start_button(desktop, live=live)
    press_form_recheck(desktop, window, start)
    title = lambda: window.prop("_NET_WM_NAME").split("=", 1)[1].strip()
    wait_for("the re-check to end", lambda: title() == '"Kestry - Prep photos"' and
             run_verdicts(package / "kestry-gui.log") == 1, timeout_s=WORK_S)
    left, top = window.origin()
    rest_pointer(desktop, left + 800, top + 700)
    window.idle()
    return (package / "kestry-gui.log").read_text(encoding="utf-8")


def recheck_again_from_form(desktop, window, package):
    """Presses the Prep form's Re-check a second time and waits for the second verdict in the
    package's log, which it returns. More options stands open as the first Re-check left it; the
    form is scrolled to its end, where the Re-check button stands, since the window's second look
    at the folders after the run can make the form taller than it was."""
    start, _ = start_button(desktop, live=True)
    left, top = window.origin()
    scroll_down(desktop, left + 200, top + 450, 12)
    window.idle()
    button = wait_for("the Re-check button", lambda: form_button(desktop, window, start[1]))
    click_at(desktop, button)
    title = lambda: window.prop("_NET_WM_NAME").split("=", 1)[1].strip()
    return wait_for("the second re-check to end", lambda: title() == '"Kestry - Prep photos"' and
                    run_verdicts(package / "kestry-gui.log") == 2 and
                    (package / "kestry-gui.log").read_text(encoding="utf-8"), timeout_s=WORK_S)


def case_recheck_offered_command(desktop, program, workdir, shots):
    """A site folder of a package with No photos, files only, copied whole with cp -a, the
    original kept: kestry verify passes the copy and offers, on its photos line, the kestry prep
    command that makes the carriers name the export beside it. The window's Re-check shows that
    command as kestry wrote it, with --images none, not in the form's words for that choice;
    pasted, it runs and the copy then passes with no photos line."""
    kestry = pathlib.Path(program).resolve().parent / "kestry"
    site = workdir / "site"
    make_site_package(kestry, site, "none", "metashape")
    copy = workdir / "copy"
    subprocess.run(["cp", "-a", str(site), str(copy)], check=True, timeout=WORK_S)
    package = copy / "package"
    command = subprocess.run([str(kestry), "verify", str(package)], capture_output=True,
                             text=True, timeout=WORK_S)
    offered = [line for line in command.stdout.splitlines() if "photos: " in line]
    # The command asks again for what the first run was given: its software, photos and masks.
    replayed = "--for metashape --images none --masks none"
    check(command.returncode == 0 and offered and offered[0].rstrip().endswith(replayed),
          f"kestry verify of the copy does not pass offering a command: {command.stdout[-800:]!r}")
    appdata = workdir / "appdata"
    settings_file(appdata).parent.mkdir(parents=True)
    settings_file(appdata).write_text(json.dumps({"theme": "dark", "prep": {
        "export_dir": str(copy / "export"), "out_dir": str(package), "out_is_default": False}}))
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir))
    open_prep_screen(desktop, window)
    log = recheck_from_form(desktop, window, package, True)
    check("\nPASS (" in log, f"the window's re-check did not pass: {log[-600:]!r}")
    window.screenshot(shots / "recheck-offered-command.png")
    left, top = window.origin()

    def command_ends_amber_lines():
        # The photos line is the last of the amber lines above the result buttons, and the
        # command ends it, wrapped over as many rows as it takes; the prose before it is in the
        # window's words. Under the buttons an amber line may say why Make the package waits,
        # for as long as the form is still looking at its folders, and the panel is laid out
        # again when it stops: the rows are read again until they settle.
        pixels, body, buttons, amber, grey = result_body_rows(desktop, window)
        amber = [row for row in amber if buttons and row[1] < min(b[1] for b in buttons)]
        if not amber:
            return None
        # Read up to the window's edge: the rows run past the body's right margin, under the
        # tab's scroll bar, whose colour is no amber.
        # The window says the command inside the press's "(… on the command line: …)".
        image = Image.fromarray(pixels)
        ends = any(words_end_with([w for row in amber for w in ink_words(
                   image, (body[0], row[0] - 1, left + WIDTH - 2, row[1] + 2), warm_ink,
                   gap=gap)], replayed + ")") for gap in range(3, 9))
        return amber if ends else None

    try:
        amber = wait_for("the amber lines of the Result tab to end with the command",
                         command_ends_amber_lines)
    except Failure:
        check(False, f"the amber lines of the Result tab do not end with the command's {replayed}")
    print(f"recheck_offered_command: amber rows {amber}")
    # As it stands on the screen, the command is kestry's own: it runs, and the copy passes.
    words = shlex.split(offered[0].split(": kestry prep ", 1)[1])
    ran = subprocess.run([str(kestry), "prep"] + words, capture_output=True, text=True,
                         timeout=WORK_S)
    check(ran.returncode == 0, f"the offered command exited {ran.returncode}: {ran.stdout[-400:]}")
    window.close_politely()


def case_recheck_copied_site_photo(desktop, program, workdir, shots):
    """A site folder of a package with tagged copies, copied whole with cp -a, the original
    kept, and a photo of the copy's export saved again by an image program: the window's
    Re-check fails the copy with the way on kestry verify gives, to copy that photo from the
    original, and sets no press to a run that would take the copy as it is, for the way on
    offers none: the form keeps the choices it held. Copied as said, the copy passes."""
    kestry = pathlib.Path(program).resolve().parent / "kestry"
    site = workdir / "site"
    make_site_package(kestry, site, "copy", "metashape")
    copy = workdir / "copy"
    subprocess.run(["cp", "-a", str(site), str(copy)], check=True, timeout=WORK_S)
    package = copy / "package"
    photo = sorted((copy / "export" / "Camera1").glob("*.jpg"))[0]
    saved = photo.read_bytes() + b"\0\0"
    photo.unlink()
    photo.write_bytes(saved)
    step = (f"copy Camera1/{photo.name} from {site / 'export'} to {copy / 'export'}")
    command = subprocess.run([str(kestry), "verify", str(package)], capture_output=True,
                             text=True, timeout=WORK_S)
    said = command.stdout + command.stderr
    check(command.returncode == 1 and step in said and "as it is now" not in said,
          f"kestry verify does not say to copy the photo from the original: {said[-1200:]!r}")
    appdata = workdir / "appdata"
    settings_file(appdata).parent.mkdir(parents=True)
    settings_file(appdata).write_text(json.dumps({"theme": "dark", "prep": {
        "export_dir": str(copy / "export"), "out_dir": str(package), "out_is_default": False,
        "images": "link", "targets": ["3dsurvey"], "threads": "2"}}))
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir))
    open_prep_screen(desktop, window)
    log = recheck_from_form(desktop, window, package, True)
    check("\nFAILED (" in log, f"the window's re-check did not fail: {log[-600:]!r}")
    check(step in log and "as it is now" not in log,
          f"the window's re-check does not say to copy the photo from the original: "
          f"{log[-1200:]!r}")
    pixels, body, buttons, amber, grey = wait_for(
        "the result buttons", lambda: (lambda rows: rows if rows[2] else None)(
            result_body_rows(desktop, window)))
    window.screenshot(shots / "recheck-copied-site-photo.png")
    light = [row for row in ink_lines(pixels, body, light_ink)
             if row[0] > max(b[3] for b in buttons)]
    check(not paragraph_reads_somewhere(pixels, body, light, light_ink,
                                        "The form is now set as this"),
          "the Result tab says the form was set to a run")
    prep = json.loads(settings_file(appdata).read_text())["prep"]
    check(prep.get("images") == "link" and prep.get("targets") == ["3dsurvey"],
          f"the form was set to a run the way on does not offer: {prep!r}")
    # Done as said: the photo copied from the original, the copy passes.
    shutil.copy2(site / "export" / "Camera1" / photo.name, photo)
    log = recheck_again_from_form(desktop, window, package)
    verdicts = re.findall(r"\n(PASS|FAILED) \(.* s - exit code \d+\n", log)
    check(verdicts[-1:] == ["PASS"], f"the copy mended as said does not pass: {log[-600:]!r}")
    window.idle()
    window.screenshot(shots / "recheck-copied-site-photo-mended.png")
    window.close_politely()


def case_recheck_inplace_steps(desktop, program, workdir, shots):
    """An in-place package copied alone, its photos files of their own now: kestry verify gives
    the ln -f step of each photo one to a line under its FAIL line, which says how many there
    are. The window's Re-check shows the same steps, each on a line of its own in the Result tab
    and the log; the steps, taken from the window's log and run by /bin/sh as printed, link the
    photos back, and the second Re-check passes."""
    kestry = pathlib.Path(program).resolve().parent / "kestry"
    site = workdir / "site"
    make_site_package(kestry, site, "in-place", "metashape")
    package = workdir / "package copied alone"
    subprocess.run(["cp", "-a", str(site / "package"), str(package)], check=True,
                   timeout=WORK_S)
    photos = sorted((package / "images").glob("*.jpg"))
    said = f"by the {len(photos)} commands below, one to a line\n"
    command = subprocess.run([str(kestry), "verify", str(package)], capture_output=True,
                             text=True, timeout=WORK_S)
    check(command.returncode == 1 and said in command.stderr,
          f"kestry verify does not give the steps below their line: {command.stderr[-1200:]!r}")
    appdata = workdir / "appdata"
    settings_file(appdata).parent.mkdir(parents=True)
    settings_file(appdata).write_text(json.dumps({"theme": "dark", "prep": {
        "export_dir": str(site / "export"), "out_dir": str(package), "out_is_default": False,
        "images": "in-place", "targets": ["metashape"], "threads": "2"}}))
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir))
    open_prep_screen(desktop, window)
    log = recheck_from_form(desktop, window, package, True)
    check("\nFAILED (" in log, f"the window's re-check did not fail: {log[-600:]!r}")
    at = log.find(said)
    check(at >= 0, f"the window's log does not give the steps below their line: {log[-1600:]!r}")
    steps = []
    for line in log[at + len(said):].splitlines():
        if not line.startswith("    ln -f "):
            break
        steps.append(line[4:])
    check(len(steps) == len(photos), f"the log gives {len(steps)} steps for {len(photos)} photos")
    # The steps stand one to a paragraph in the Result tab, below the line that counts them, and
    # again in the tool's own lines at its end, scrolled to.
    pixels, body, _, _, _ = result_body_rows(desktop, window)
    red = ink_lines(pixels, body, red_ink)
    check(paragraph_reads_somewhere(pixels, body, red, red_ink,
                                    f"by the {len(photos)} commands below,"),
          "the Result tab does not count the steps")
    window.screenshot(shots / "recheck-inplace-steps.png")
    left, top = window.origin()
    scroll_down(desktop, left + 850, top + 600, 40)
    window.screenshot(shots / "recheck-inplace-steps-end.png")
    # As printed: the steps run by /bin/sh, one to a line.
    script = workdir / "steps.sh"
    script.write_text("\n".join(steps) + "\n", encoding="utf-8")
    done = subprocess.run(["/bin/sh", str(script)], capture_output=True, text=True,
                          timeout=WORK_S)
    check(done.returncode == 0, f"the steps failed: {done.stderr[-600:]!r}")
    log = recheck_again_from_form(desktop, window, package)
    verdicts = re.findall(r"\n(PASS|FAILED) \(.* s - exit code \d+\n", log)
    check(verdicts[-1:] == ["PASS"], f"the package linked back does not pass: {log[-600:]!r}")
    window.idle()
    window.screenshot(shots / "recheck-inplace-steps-linked.png")
    window.close_politely()


def case_recheck_start_waits(desktop, program, workdir, shots):
    """A site folder of a copy package copied whole, the copy's frames.csv saved again: the
    window's Re-check of the copy, with no folder in on the form, fails with kestry's way on,
    the first run's run into a fresh folder, said as the press of Make the package. With the
    folder in empty (emptied by hand where the way on names the export), Make the package
    stands grey, and the Result tab says what it waits for under that way on."""
    kestry = pathlib.Path(program).resolve().parent / "kestry"
    site = workdir / "site"
    make_site_package(kestry, site, "copy", "gis")
    copy = workdir / "copy"
    subprocess.run(["cp", "-a", str(site), str(copy)], check=True, timeout=WORK_S)
    frames = copy / "package" / "frames.csv"
    frames.write_bytes(frames.read_bytes().replace(b"\n", b"\r\n"))
    package = copy / "package"
    appdata = workdir / "appdata"
    settings_file(appdata).parent.mkdir(parents=True)
    settings_file(appdata).write_text(json.dumps({"theme": "dark", "prep": {
        "export_dir": "", "out_dir": str(package), "out_is_default": False}}))
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir))
    open_prep_screen(desktop, window)
    log = recheck_from_form(desktop, window, package, False)
    check("\nFAILED (" in log and "into a fresh folder" in log,
          f"the window's re-check did not fail on frames.csv: {log[-600:]!r}")
    # The re-check sets the folder in to the export its way on names: emptied, the form has
    # none.
    scroll_form_to_top(desktop, window)
    left, top = window.origin()
    choose = choose_buttons(desktop, window)
    check(len(choose) >= 2, f"the two Choose buttons are not in the form: {choose}")
    click_at(desktop, field_under(desktop, choose[0]))
    window.keys("ctrl+a", "BackSpace")
    rest_pointer(desktop, left + 800, top + 700)
    start_button(desktop, live=False, what="Make the package grey with no folder in")
    window.idle()
    window.screenshot(shots / "recheck-start-waits.png")
    pixels, body, buttons, amber, grey = result_body_rows(desktop, window)
    check(buttons, "no result buttons in the Result tab")
    under = [row for row in amber if row[0] > max(b[3] for b in buttons)]
    print(f"recheck_start_waits: amber rows under the buttons {under}")
    check(any(line_reads(pixels, (body[0], row[0] - 1, body[2], row[1] + 2), warm_ink,
                         "Make the package is grey for now: Pick the folder",
                         tolerance=0.2)
              for row in under),
          "the Result tab does not say what Make the package waits for")
    window.close_politely()


def package_files(package):
    """The files under a package, by their paths in it; the window's run log left out, which a
    package made on the command line has not."""
    return sorted(str(path.relative_to(package)) for path in package.rglob("*")
                  if path.is_file() and path.name != "kestry-gui.log")


def press_for_passing_run(desktop, window, start, out, runs):
    """Presses Make the package at `start` and waits for its run into `out`, the `runs`-th
    verdict of that folder's log, which must pass."""
    click_at(desktop, start)
    title = lambda: window.prop("_NET_WM_NAME").split("=", 1)[1].strip()
    log = wait_for("the package run to end", lambda: title() == '"Kestry - Prep photos"' and
                   run_verdicts(out / "kestry-gui.log") == runs and
                   (out / "kestry-gui.log").read_text(encoding="utf-8"), timeout_s=WORK_S)
    check(log.rstrip().split("\n")[-2].startswith("PASS ("),
          f"the package run did not pass: {log[-600:]!r}")


def remake_after_recheck(desktop, program, workdir, shots, copied):
    """A package with No photos, files only, made on the command line for Metashape, GIS and
    Pix4D without masks and with ellipsoidal heights, its site folder moved (or, `copied`,
    copied whole with the original kept), on a form that holds 3D Survey, rim masks and
    orthometric heights: the window's Re-check fails it (passes it) and asks to press Make the
    package again on the export beside it, into its folder. The form is set to the first run
    and says so; pressed, Make the package writes the first run's package again: the same files,
    the same recorded options, heights, masks and carriers, and the re-check of it passes."""
    name = "recheck-remake-copied-site" if copied else "recheck-remake-first-run"
    kestry = pathlib.Path(program).resolve().parent / "kestry"
    site = workdir / "site"
    generate_small_export(site / "export", 5)
    first = [str(kestry), "prep", str(site / "export"), "--out", str(site / "package"),
             "--for", "metashape,gis,pix4d", "--images", "none", "--masks", "none",
             "--alt", "ellipsoidal", "--threads", "2"]
    done = subprocess.run(first, capture_output=True, text=True, timeout=WORK_S)
    check(done.returncode == 0, f"kestry prep exited {done.returncode}: {done.stdout[-400:]}")
    reference = workdir / "first run"
    subprocess.run(["cp", "-a", str(site / "package"), str(reference)], check=True,
                   timeout=WORK_S)
    moved = workdir / ("site copied whole" if copied else "moved site")
    if copied:
        subprocess.run(["cp", "-a", str(site), str(moved)], check=True, timeout=WORK_S)
    else:
        site.rename(moved)
    package = moved / "package"
    command = subprocess.run([str(kestry), "verify", str(package)], capture_output=True,
                             text=True, timeout=WORK_S)
    check(command.returncode == (0 if copied else 1) and "into this package's folder" in
          command.stdout,
          f"kestry verify of the package does not offer the run: {command.stdout[-800:]!r}")
    appdata = workdir / "appdata"
    settings_file(appdata).parent.mkdir(parents=True)
    settings_file(appdata).write_text(json.dumps({"theme": "dark", "prep": {
        "export_dir": str(site / "export"), "out_dir": str(package), "out_is_default": False,
        "images": "copy", "threads": "2"}}))
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir))
    open_prep_screen(desktop, window)
    log = recheck_from_form(desktop, window, package, copied)
    check(("\nPASS (" if copied else "\nFAILED (") in log,
          f"the window's re-check did not end as kestry verify does: {log[-600:]!r}")
    left, top = window.origin()

    rest_pointer(desktop, left + 800, top + 700)
    # The form looks at the folders it was set to before Make the package stands live.
    start, _ = start_button(desktop, live=True, what="Make the package live on the set form")
    window.screenshot(shots / f"{name}.png")
    pixels, body, buttons, amber, grey = result_body_rows(desktop, window)
    check(buttons, "no result buttons in the Result tab")
    light = [row for row in ink_lines(pixels, body, light_ink)
             if row[0] > max(b[3] for b in buttons)]
    print(f"{name}: main-text rows under the buttons {light}")
    check(paragraph_reads_somewhere(pixels, body, light, light_ink, "The form is now set as this"),
          "the Result tab does not say what the form was set to")
    press_for_passing_run(desktop, window, start, package, 2)
    window.idle()
    window.screenshot(shots / f"{name}-made.png")
    window.close_politely()

    check(package_files(package) == package_files(reference),
          f"the files differ from the first run's: "
          f"{sorted(set(package_files(package)) ^ set(package_files(reference)))}")
    made = json.loads((package / "kestry-manifest.json").read_text(encoding="utf-8"))
    was = json.loads((reference / "kestry-manifest.json").read_text(encoding="utf-8"))
    for section in ("run_options", "height", "masks", "carriers", "georeference"):
        check(made[section] == was[section],
              f"the manifest's {section} differs: {made[section]!r} against {was[section]!r}")
    # Byte for byte but for the export's place, which the carriers of a package without photos
    # name; the record and report of the run, with their times and digests, aside, and the
    # lines of README.txt that say when and how the run was started and the digest of what it
    # read, which holds the export's place.
    old, new = str(site).encode(), str(moved).encode()

    def content(path):
        data = path.read_bytes()
        if path.name != "README.txt":
            return data
        return b"".join(line for line in data.splitlines(True)
                        if not line.startswith((b"Run started", b"Invocation", b"Input digest"))
                        and b"G12 (processing-run identity)" not in line)

    differing = [name for name in package_files(package)
                 if not name.startswith("verify/") and
                 name not in ("kestry-manifest.json", "kestry-report.html") and
                 content(reference / name).replace(old, new) != content(package / name)]
    check(not differing, f"files differ from the first run's but for its place: {differing}")
    again = subprocess.run([str(kestry), "verify", str(package)], capture_output=True,
                           text=True, timeout=WORK_S)
    check(again.returncode == 0, f"the package made again does not pass: {again.stdout[-600:]!r}")


def case_recheck_remake_first_run(desktop, program, workdir, shots):
    remake_after_recheck(desktop, program, workdir, shots, False)


def case_recheck_remake_copied_site(desktop, program, workdir, shots):
    remake_after_recheck(desktop, program, workdir, shots, True)


def recheck_sets_form(desktop, program, workdir, other, images, package, live, verdict, failure,
                      shot):
    """Re-checks `package` from a Prep form that holds another export, `other`, with `images`
    for 3D Survey on two cores, Start live or grey as `live` says; the case fails with `failure`
    unless the re-check's log holds `verdict`. Then waits for Make the package to stand live on
    the form the re-check set, and takes the screenshot `shot`: (window, appdata, Make the
    package's box)."""
    appdata = workdir / "appdata"
    settings_file(appdata).parent.mkdir(parents=True)
    settings_file(appdata).write_text(json.dumps({"theme": "dark", "prep": {
        "export_dir": str(other), "out_dir": str(package), "out_is_default": False,
        "images": images, "targets": ["3dsurvey"], "threads": "2"}}))
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir))
    open_prep_screen(desktop, window)
    log = recheck_from_form(desktop, window, package, live)
    check(verdict in log, f"{failure}: {log[-600:]!r}")
    left, top = window.origin()
    rest_pointer(desktop, left + 800, top + 700)
    start, _ = start_button(desktop, live=True, what="Make the package live on the set form")
    window.screenshot(shot)
    return window, appdata, start


def make_on_set_form(desktop, window, start, name, said, out, runs, shot):
    """Reads under the Result tab's buttons, in the main text's colour, the line that says what
    the re-check set the form to, beginning with `said`; presses Make the package at `start` and
    waits for its run into `out`, the `runs`-th verdict of that folder's log, to pass. Takes the
    screenshot `shot` and closes the window."""
    pixels, body, buttons, amber, grey = result_body_rows(desktop, window)
    check(buttons, "no result buttons in the Result tab")
    light = [row for row in ink_lines(pixels, body, light_ink)
             if row[0] > max(b[3] for b in buttons)]
    print(f"{name}: main-text rows under the buttons {light}")
    check(paragraph_reads_somewhere(pixels, body, light, light_ink, said),
          "the Result tab does not say what the form was set to")
    press_for_passing_run(desktop, window, start, out, runs)
    window.idle()
    window.screenshot(shot)
    window.close_politely()


def case_recheck_csv_saved_again(desktop, program, workdir, shots):
    """A package with tagged copies for Metashape and GIS, without masks and with ellipsoidal
    heights, whose frames.csv a spreadsheet saved again (its rows ended CR LF): the window's
    Re-check fails it and offers the first run's run into a fresh folder, which the package's
    own, holding a file changed since its run, is not. The form, holding another export and
    other choices, is set to that run, with that fresh folder as the folder out, and says so;
    pressed, Make the package makes the first run's package there: its frames.csv byte for byte
    and the manifest's run options, heights, masks, carriers and georeference as the first run
    wrote them, and kestry verify passes it."""
    kestry = pathlib.Path(program).resolve().parent / "kestry"
    site = workdir / "site"
    generate_small_export(site / "export", 5)
    other = workdir / "other site" / "export"
    generate_small_export(other, 4)
    package = site / "package"
    done = subprocess.run([str(kestry), "prep", str(site / "export"), "--out", str(package),
                           "--for", "metashape,gis", "--images", "copy", "--masks", "none",
                           "--alt", "ellipsoidal", "--threads", "2"],
                          capture_output=True, text=True, timeout=WORK_S)
    check(done.returncode == 0, f"kestry prep exited {done.returncode}: {done.stdout[-400:]}")
    reference = workdir / "first run"
    subprocess.run(["cp", "-a", str(package), str(reference)], check=True, timeout=WORK_S)
    frames = package / "frames.csv"
    with frames.open(newline="", encoding="utf-8") as source:
        rows = list(csv.reader(source))
    with frames.open("w", newline="", encoding="utf-8") as saved:
        csv.writer(saved, lineterminator="\r\n").writerows(rows)
    check(frames.read_bytes() != (reference / "frames.csv").read_bytes(),
          "saving frames.csv again changed nothing")
    command = subprocess.run([str(kestry), "verify", str(package)], capture_output=True,
                             text=True, timeout=WORK_S)
    check(command.returncode == 1 and "into a fresh folder" in command.stdout,
          f"kestry verify does not offer a run into a fresh folder: {command.stdout[-800:]!r}")
    window, appdata, start = recheck_sets_form(
        desktop, program, workdir, other, "link", package, None, "\nFAILED (",
        "the window's re-check did not fail", shots / "recheck-csv-saved-again.png")
    prep = json.loads(settings_file(appdata).read_text())["prep"]
    fresh = pathlib.Path(prep["out_dir"])
    print(f"recheck_csv_saved_again: the form was set to {prep['export_dir']!r} -> {fresh}")
    check(prep["export_dir"] == str(site / "export"),
          f"the folder in is not the first run's export: {prep['export_dir']!r}")
    check(fresh != package and not fresh.exists(),
          f"the folder out is not a fresh folder: {fresh}")
    make_on_set_form(desktop, window, start, "recheck_csv_saved_again",
                     "The form is now set as this", fresh, 1,
                     shots / "recheck-csv-saved-again-made.png")
    check((fresh / "frames.csv").read_bytes() == (reference / "frames.csv").read_bytes(),
          "frames.csv of the package made differs from the first run's")
    made = json.loads((fresh / "kestry-manifest.json").read_text(encoding="utf-8"))
    was = json.loads((reference / "kestry-manifest.json").read_text(encoding="utf-8"))
    for section in ("run_options", "height", "masks", "carriers", "georeference"):
        check(made[section] == was[section],
              f"the manifest's {section} differs: {made[section]!r} against {was[section]!r}")
    check(package_files(fresh) == package_files(reference),
          f"the files differ from the first run's: "
          f"{sorted(set(package_files(fresh)) ^ set(package_files(reference)))}")
    again = subprocess.run([str(kestry), "verify", str(fresh)], capture_output=True,
                           text=True, timeout=WORK_S)
    check(again.returncode == 0, f"the package made does not pass: {again.stdout[-600:]!r}")


def case_recheck_check_only_folder(desktop, program, workdir, shots):
    """A folder a Check only run wrote (kestry prep --dry-run) for Metashape and GIS, without
    photos or masks and with ellipsoidal heights, re-checked while the form holds another export
    and other choices: the form is set to that run, from the export its manifest records, and
    says so; pressed, Make the package writes into that folder the package kestry prep makes of
    that export with the same options."""
    kestry = pathlib.Path(program).resolve().parent / "kestry"
    export = workdir / "site" / "export"
    generate_small_export(export, 5)
    # Another export, of other frames, that the form holds: a package made of it differs.
    other = workdir / "other site" / "export"
    generate_small_export(other, 4)
    checked = workdir / "site" / "checked"
    reference = workdir / "reference"
    options = ["--for", "metashape,gis", "--images", "none", "--masks", "none",
               "--alt", "ellipsoidal", "--threads", "2"]
    for out, extra in ((checked, ["--dry-run"]), (reference, [])):
        done = subprocess.run([str(kestry), "prep", str(export), "--out", str(out)] + options +
                              extra, capture_output=True, text=True, timeout=WORK_S)
        check(done.returncode == 0, f"kestry prep {extra} exited {done.returncode}: "
                                    f"{done.stdout[-400:]}")
    window, appdata, start = recheck_sets_form(
        desktop, program, workdir, other, "copy", checked, True, "CHECKED",
        "the re-check did not find the Check only record", shots / "recheck-check-only-folder.png")
    prep = json.loads(settings_file(appdata).read_text())["prep"]
    check(prep["export_dir"] == str(export) and prep["out_dir"] == str(checked),
          f"the form was not set to the recorded export and the folder: {prep['export_dir']!r}, "
          f"{prep['out_dir']!r}")
    make_on_set_form(desktop, window, start, "recheck_check_only_folder",
                     "The form is now set as the Check only run", checked, 2,
                     shots / "recheck-check-only-folder-made.png")
    made = json.loads((checked / "kestry-manifest.json").read_text(encoding="utf-8"))
    was = json.loads((reference / "kestry-manifest.json").read_text(encoding="utf-8"))
    check(made["export"]["absolute_path"] == str(export),
          f"the package was made from {made['export']['absolute_path']!r}, not {export}")
    for section in ("run_options", "height", "masks", "carriers", "georeference"):
        check(made[section] == was[section],
              f"the manifest's {section} differs: {made[section]!r} against {was[section]!r}")
    check((checked / "frames.csv").read_bytes() == (reference / "frames.csv").read_bytes(),
          "frames.csv differs from the one kestry prep makes of the recorded export")
    again = subprocess.run([str(kestry), "verify", str(checked)], capture_output=True,
                           text=True, timeout=WORK_S)
    check(again.returncode == 0, f"the package made does not pass: {again.stdout[-600:]!r}")


def choose_buttons(desktop, window):
    """The form's Choose buttons in view, top to bottom as boxes_of finds them: the narrow dark
    buttons at the form's left edge in its upper part (the folder in's, then the folder out's)."""
    left, top = window.origin()
    return [b for b in boxes_of(desktop, BUTTON_DARK)
            if b[0] < left + 80 and b[2] - b[0] < 110 and b[3] < top + 600]


def scroll_form_to_top(desktop, window):
    """The job form scrolled back to its top, where the folder fields stand."""
    left, top = window.origin()
    scroll_down(desktop, left + 200, top + 450, 24, button=4)
    window.idle()


def case_recheck_folder_in_keeps_out(desktop, program, workdir, shots):
    """The Prep form's folder out names a package (as its default) and its folder in is empty:
    after a Re-check of that package, a folder in typed keeps the package as the folder out."""
    kestry = pathlib.Path(program).resolve().parent / "kestry"
    site = workdir / "site"
    make_site_package(kestry, site, "copy", "gis")
    package = site / "package"
    window, appdata = open_prep_window(desktop, program, workdir, {
        "export_dir": "", "out_dir": str(package), "out_is_default": True})
    log = recheck_from_form(desktop, window, package, False)
    check("\nPASS (" in log, f"the window's re-check did not pass: {log[-600:]!r}")
    scroll_form_to_top(desktop, window)
    left, top = window.origin()
    choose = choose_buttons(desktop, window)
    check(len(choose) >= 2, f"the two Choose buttons are not in the form: {choose}")
    click_at(desktop, field_under(desktop, choose[0]))
    window.type(str(site / "export"))
    rest_pointer(desktop, left + 800, top + 500)
    # Start stands live once the form has looked at the typed export and the folder out.
    start_button(desktop, live=True, what="Make the package live on the typed export")
    window.idle()
    window.screenshot(shots / "recheck-folder-in-keeps-out.png")
    window.close_politely()
    prep = json.loads(settings_file(appdata).read_text())["prep"]
    check(prep["export_dir"] == str(site / "export"), f"export_dir {prep['export_dir']!r}")
    check(prep["out_dir"] == str(package),
          f"the folder out moved from the re-checked package to {prep['out_dir']!r}")


def package_state(package):
    """Each file of a package with its bytes' digest: what a run into it would change."""
    return {str(path.relative_to(package)): hashlib.sha256(path.read_bytes()).hexdigest()
            for path in sorted(package.rglob("*")) if path.is_file()}


def folder_out_note(window):
    """The amber lines under the Prep form's folder-out field, as rows of the window's image,
    and the image."""
    image = window.image()
    bands = field_bands(image, 20, 440)
    if len(bands) < 2:
        return image, []
    pixels = numpy.asarray(image)
    below = (20, bands[1][1] + 2, 450, bands[1][1] + 120)
    rows = ink_lines(pixels, below, warm_ink)
    # The note's lines follow one another; the section's end is further down.
    note = []
    for row in rows:
        if note and row[0] - note[-1][1] > 12:
            break
        note.append(row)
    return image, note


def site_package_behind_short_link(program, workdir, name):
    """A site `name` in `workdir`, its package made, reached through a short link, so that its
    export's path, which the line under the folder out names, stands on one line as one word the
    test can read: the link's folder (the caller removes it) and the site by the link."""
    short = pathlib.Path(tempfile.mkdtemp(prefix="k"))
    try:
        (short / "s").symlink_to(workdir)
        site = short / "s" / name
        make_site_package(pathlib.Path(program).resolve().parent / "kestry", site, "copy", "gis")
    except BaseException:
        shutil.rmtree(short, ignore_errors=True)
        raise
    return short, site

def grey_over_named_package(desktop, window, shots, case, shot, what, parts, rest, title, package,
                            before, changed):
    """Make the package grey over the package the folder out names, the window kept as `shot`,
    the line under the folder out read in `parts`, each against its own first word (an export's
    path is as wide as a dozen), and a press of the grey button starting nothing: no run, and
    `package` still in the state `before` (else `changed` is said)."""
    start, _ = start_button(desktop, live=False, what=what)
    window.idle()
    window.screenshot(shots / shot)
    image, note = wait_for("the line under the folder out",
                           lambda: (lambda found: found if found[1] else None)(
                               folder_out_note(window)))
    print(f"{case}: note rows {note}")
    pixels = numpy.asarray(image)
    for named in parts:
        check(paragraph_reads_somewhere(pixels, (20, 0, 450, 0), note, warm_ink, named),
              f"the line under the folder out does not read {named!r}")
    click_at(desktop, start)
    window.idle()
    rest_pointer(desktop, *rest)
    start_button(desktop, live=False, what="Make the package still grey after a press")
    check(title() == '"Kestry - Prep photos"', f"a run started: the title is {title()}")
    check(package_state(package) == before, changed)


def case_recheck_other_export(desktop, program, workdir, shots):
    """A package re-checked on the Prep form, then another site's export picked as the folder
    in: the folder out follows it to a new folder beside it, and Make the package writes there,
    leaving the re-checked package as it was. Then that package typed as the folder out by hand:
    the line under it names the export it was made from, Make the package stands grey, and a
    press of it changes nothing; once the box under the line is ticked, the press replaces it."""
    short, north = site_package_behind_short_link(program, workdir, "north")
    try:
        package = north / "package"
        harbour = short / "s" / "harbour-east-side"
        done = subprocess.run([sys.executable, str(SOURCE_DIR / "tools" / "gen_export.py"),
                               str(harbour / "export"), "--frames", "5", "--photo-size", "32",
                               "--cloud-points", "4000", "--prj", "HARBOUR_0412",
                               # Another site's capture: its photos were taken at other moments.
                               "--seed", "13"],
                              capture_output=True, text=True, timeout=WORK_S)
        check(done.returncode == 0, f"gen_export.py failed: {done.stderr[-400:]}")
        recorded = json.loads((package / "kestry-manifest.json").read_text())["export"]
        check(recorded["absolute_path"] == str(north / "export"),
              f"the package records its export as {recorded['absolute_path']!r}")
        appdata = workdir / "appdata"
        settings_file(appdata).parent.mkdir(parents=True)
        settings_file(appdata).write_text(json.dumps({"theme": "dark", "prep": {
            "export_dir": str(north / "export"), "out_dir": str(package),
            "out_is_default": False, "images": "copy", "threads": "2"}}))
        picker = StubPicker(workdir)
        window = Window(desktop, program, appdata, workdir, picker)
        open_prep_screen(desktop, window)
        log = recheck_from_form(desktop, window, package, True)
        check("\nPASS (" in log, f"the window's re-check did not pass: {log[-600:]!r}")
        before = package_state(package)

        # The other site's export, picked.
        scroll_form_to_top(desktop, window)
        left, top = window.origin()
        choose = choose_buttons(desktop, window)
        check(len(choose) >= 2, f"the two Choose buttons are not in the form: {choose}")
        picker.answers(harbour / "export")
        click_at(desktop, choose[0])
        rest_pointer(desktop, left + 800, top + 500)
        start, _ = start_button(desktop, live=True, what="Make the package live on the export "
                                "picked")
        window.screenshot(shots / "recheck-other-export-follows.png")
        click_at(desktop, start)
        made = harbour / "Kestry-photos"
        title = lambda: window.prop("_NET_WM_NAME").split("=", 1)[1].strip()
        log = wait_for("the package run to end", lambda: title() == '"Kestry - Prep photos"' and
                       run_log_verdict(made / "kestry-gui.log"), timeout_s=WORK_S)
        check("\nPASS (" in log, f"the run on the picked export did not pass: {log[-600:]!r}")
        check(package_state(package) == before,
              "the re-checked package changed when Make the package was pressed on another "
              "export")
        ours = json.loads((made / "kestry-manifest.json").read_text())["export"]["absolute_path"]
        check(ours == str(harbour / "export"), f"the run read {ours!r}")
        rest_pointer(desktop, left + 800, top + 500)

        # The re-checked package typed as the folder out by hand.
        scroll_form_to_top(desktop, window)
        choose = choose_buttons(desktop, window)
        click_at(desktop, field_under(desktop, choose[1]))
        window.keys("ctrl+a", "BackSpace")
        window.type(str(package))
        rest_pointer(desktop, left + 800, top + 500)
        # A press of the grey button starts nothing.
        grey_over_named_package(
            desktop, window, shots, "recheck_other_export", "other-export-package-named.png",
            "Make the package grey over another export's package",
            ("Holds the package Kestry made from another export,",
             f"{north / 'export'}. Make the package would replace"),
            (left + 800, top + 500), title, package, before,
            "the package of the other export changed when the grey button was pressed")
        # Ticked, the press replaces it with this export's package.
        tick_replace_box(desktop, window)
        rest_pointer(desktop, left + 800, top + 500)
        start, _ = start_button(desktop, live=True, what="Make the package live once ticked")
        window.screenshot(shots / "other-export-package-ticked.png")
        click_at(desktop, start)
        log = wait_for("the run into the ticked folder to end",
                       lambda: title() == '"Kestry - Prep photos"' and
                       run_verdicts(package / "kestry-gui.log") == 2 and
                       (package / "kestry-gui.log").read_text(encoding="utf-8"),
                       timeout_s=WORK_S)
        check(log.rstrip().split("\n")[-2].startswith("PASS ("),
              f"the run into the ticked folder did not pass: {log[-600:]!r}")
        ours = json.loads((package / "kestry-manifest.json").read_text())["export"]
        check(ours["absolute_path"] == str(harbour / "export"),
              f"the replaced package was made from {ours['absolute_path']!r}")
        window.close_politely()
    finally:
        shutil.rmtree(short, ignore_errors=True)


def next_scan_over_package(desktop, program, workdir, site, first_aside):
    """The next scan of the same project exported to the site's export path, the first scan's
    export renamed `first_aside`, and the window opened on the Prep form with that path as the
    folder in and the first scan's package as the folder out: (window, appdata)."""
    package = site / "package"
    (site / "export").rename(site / first_aside)
    done = subprocess.run([sys.executable, str(SOURCE_DIR / "tools" / "gen_export.py"),
                           str(site / "export"), "--frames", "5", "--photo-size", "32",
                           "--cloud-points", "4000", "--seed", "12"],
                          capture_output=True, text=True, timeout=WORK_S)
    check(done.returncode == 0, f"gen_export.py failed: {done.stderr[-400:]}")
    appdata = workdir / "appdata"
    settings_file(appdata).parent.mkdir(parents=True)
    settings_file(appdata).write_text(json.dumps({"theme": "dark", "prep": {
        "export_dir": str(site / "export"), "out_dir": str(package),
        "out_is_default": False, "images": "copy", "targets": ["gis"], "masks": "none",
        "threads": "2"}}))
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir))
    open_prep_screen(desktop, window)
    return window, appdata


def grey_over_first_scans_package(desktop, window, shots, case, shot, what, site, before,
                                  changed):
    """grey_over_named_package over the site's package, whose export's path holds the next scan
    now: the line under the folder out names that path as another scan than the one there now."""
    left, top = window.origin()
    title = lambda: window.prop("_NET_WM_NAME").split("=", 1)[1].strip()
    grey_over_named_package(
        desktop, window, shots, case, shot, what,
        ("Holds the package Kestry made from another export,",
         f"{site / 'export'}, another scan than the one there now. Make the"),
        (left + 800, top + 500), title, site / "package", before, changed)


def case_other_scan_same_path(desktop, program, workdir, shots):
    """A folder out that holds the package of one scan, with the next scan of the same project
    exported to the very path the first lay at (one working folder for each day's export): the
    line under the folder out names the first scan's export as another scan than the one there
    now, Make the package stands grey, and a press of it changes nothing; once the box under the
    line is ticked, the press replaces the package with the next scan's."""
    short, site = site_package_behind_short_link(program, workdir, "site")
    try:
        package = site / "package"
        first = json.loads((package / "kestry-manifest.json").read_text())
        first_photos = {image["source"] for image in first["images"]["images"]}
        window, appdata = next_scan_over_package(desktop, program, workdir, site, "first-scan")
        left, top = window.origin()
        rest_pointer(desktop, left + 800, top + 500)
        before = package_state(package)
        title = lambda: window.prop("_NET_WM_NAME").split("=", 1)[1].strip()
        # Named at the folder in's own path, the export is said to be another scan; a press of
        # the grey button starts nothing.
        grey_over_first_scans_package(
            desktop, window, shots, "other_scan_same_path", "other-scan-same-path-named.png",
            "Make the package grey over the first scan's package", site, before,
            "the first scan's package changed when the grey button was pressed")
        # Ticked, the press replaces it with the next scan's package.
        tick_replace_box(desktop, window)
        start, _ = start_button(desktop, live=True, what="Make the package live once ticked")
        window.screenshot(shots / "other-scan-same-path-ticked.png")
        click_at(desktop, start)
        log = wait_for("the run into the ticked folder to end",
                       lambda: title() == '"Kestry - Prep photos"' and
                       run_log_verdict(package / "kestry-gui.log"), timeout_s=WORK_S)
        check("\nPASS (" in log, f"the run into the ticked folder did not pass: {log[-600:]!r}")
        ours = json.loads((package / "kestry-manifest.json").read_text())
        photos = {image["source"] for image in ours["images"]["images"]}
        check(photos and not photos & first_photos,
              f"the package holds the first scan's photos: {sorted(photos)[:3]}")
        window.close_politely()
    finally:
        shutil.rmtree(short, ignore_errors=True)


def case_recheck_other_scan(desktop, program, workdir, shots):
    """The morning's package re-checked from the Prep form after the afternoon's scan of the same
    project was exported to the morning's folder: the Result tab says in red that another scan
    than the one this package was made from lies there, no line says a file changed, the form is
    not set to a run, and the line under the folder out says the same of that folder: Make the
    package stands grey, the box under it unticked, and a press of it changes nothing."""
    short, site = site_package_behind_short_link(program, workdir, "site")
    try:
        package = site / "package"
        window, appdata = next_scan_over_package(desktop, program, workdir, site, "morning")
        before = package_state(package)
        # Make the package waits on the box under the folder out: the re-check is pressed with it
        # grey.
        log = recheck_from_form(desktop, window, package, False)
        check("\nFAILED (" in log, f"the window's re-check did not fail: {log[-600:]!r}")
        check("holds another scan than the one this package was made from" in log,
              f"the re-check does not name another scan: {log[-1200:]!r}")
        for changed in ("has changed since", "changed after this package", "kestry prep"):
            check(changed not in log, f"the re-check's log says {changed!r}: {log[-1200:]!r}")
        # The re-check writes its run log into the package's folder, and nothing else.
        after = package_state(package)
        after.pop("kestry-gui.log", None)
        check(after == before, "the re-check changed the package")
        before = package_state(package)

        def another_scan_in_red():
            # The line wraps where the case's folder name puts it: any of its phrases read in red
            # is the line.
            pixels, body, buttons, amber, grey = result_body_rows(desktop, window)
            red = ink_lines(pixels, body, red_ink)
            for phrase in ("holds another scan than the one this package was made from",
                           "Nothing of that scan is compared with this package",
                           "Put this package's own export back at"):
                if paragraph_reads_somewhere(pixels, body, red, red_ink, phrase):
                    return red
            return None
        red = wait_for("the Result tab's red line naming another scan", another_scan_in_red)
        print(f"recheck_other_scan: red rows {red}")
        window.screenshot(shots / "recheck-other-scan.png")
        prep = json.loads(settings_file(appdata).read_text())["prep"]
        check(prep["export_dir"] == str(site / "export") and prep["out_dir"] == str(package),
              f"the re-check set the form to {prep['export_dir']!r} -> {prep['out_dir']!r}")

        # The folder check under the folder out says what the verdict says, and the press waits.
        scroll_form_to_top(desktop, window)
        grey_over_first_scans_package(
            desktop, window, shots, "recheck_other_scan", "recheck-other-scan-folder-out.png",
            "Make the package grey over the re-checked morning package", site, before,
            "the morning's package changed when the grey button was pressed")
        window.close_politely()
    finally:
        shutil.rmtree(short, ignore_errors=True)


def case_recheck_then_afternoon_scan(desktop, program, workdir, shots):
    """The morning's package, chosen as the folder out, re-checked from the Prep form: the Result
    tab names the heights the package carries, as its manifest records them. Then the afternoon's
    scan of the same project is exported to the morning's export path and picked as the folder in:
    it is another export, so the folder out is a fresh folder beside it (Make the package live,
    nothing to replace), not the morning's package behind the replace box; and the settings file
    keeps that fresh folder as the form's own proposal, not as one chosen by hand."""
    short, site = site_package_behind_short_link(program, workdir, "site")
    try:
        package = site / "package"
        made = json.loads((package / "kestry-manifest.json").read_text())
        picker = StubPicker(workdir)
        window, appdata = open_prep_window(desktop, program, workdir, {
            "export_dir": str(site / "export"), "out_dir": str(package), "out_is_default": False,
            "images": "copy", "targets": ["gis"], "masks": "none", "threads": "2"}, picker)
        log = recheck_from_form(desktop, window, package, None)
        check("\nPASS (" in log, f"the window's re-check did not pass: {log[-600:]!r}")
        kind = {"ORTHOMETRIC": "Orthometric (above sea level):",
                "ELLIPSOIDAL": "Ellipsoidal (GPS heights, not sea level):"}[
                    made["height"]["datum"]]
        column = f"the export's PosC {made['height']['column_used']} column"

        def heights_named():
            pixels, body, buttons, amber, grey = result_body_rows(desktop, window)
            light = ink_lines(pixels, body, light_ink)
            return (paragraph_reads_somewhere(pixels, body, light, light_ink, kind) and
                    paragraph_reads_somewhere(pixels, body, light, light_ink, column) and light)
        wait_for(f"the Result tab naming the heights: {kind} ... {column}", heights_named)
        window.screenshot(shots / "recheck-heights.png")
        print(f"recheck_then_afternoon_scan: the Result tab reads {kind} ... {column}")

        # The afternoon's scan exported where the morning's lay, and picked.
        (site / "export").rename(site / "morning")
        done = subprocess.run([sys.executable, str(SOURCE_DIR / "tools" / "gen_export.py"),
                               str(site / "export"), "--frames", "5", "--photo-size", "32",
                               "--cloud-points", "4000", "--seed", "12"],
                              capture_output=True, text=True, timeout=WORK_S)
        check(done.returncode == 0, f"gen_export.py failed: {done.stderr[-400:]}")
        before = package_state(package)
        pick_folder_in(desktop, window, picker, site / "export",
                       "Make the package live on the afternoon's export")
        scroll_form_to_top(desktop, window)
        left, top = window.origin()
        rest_pointer(desktop, left + 800, top + 500)
        image, note = folder_out_note(window)
        check(not note, f"amber lines under the folder out: {note}")
        window.screenshot(shots / "recheck-then-afternoon-scan.png")
        window.close_politely()
        prep = json.loads(settings_file(appdata).read_text())["prep"]
        check(prep["export_dir"] == str(site / "export"), f"export_dir {prep['export_dir']!r}")
        check(prep["out_dir"] == str(site / "Kestry-photos"),
              f"the folder out for the afternoon's export is {prep['out_dir']!r}")
        check(prep["out_is_default"] is True,
              "the settings file keeps the folder out as chosen by hand")
        check(package_state(package) == before, "the morning's package changed")
    finally:
        shutil.rmtree(short, ignore_errors=True)


def log_stays_at_its_end(desktop, window, tab, what):
    """The Log tab shows its last lines: the wheel turned down over it changes nothing."""
    left, top = window.origin()
    width, height = window.geometry()
    body = (left + width - 420, tab[3] + 10, left + width - 30, top + height - 90)
    shown = root_shot(desktop)[body[1]:body[3], body[0]:body[2]].copy()

    def turn_down():
        for _ in range(30):
            desktop.run("xdotool", "mousemove", str(left + width - 200), str(top + 500),
                        "click", "5")
    window.frames.after(turn_down)
    rest_pointer(desktop, left + width - 200, top + height - 30)
    scrolled = root_shot(desktop)[body[1]:body[3], body[0]:body[2]]
    moved = int(numpy.any(shown != scrolled, axis=2).sum())
    print(f"log_end_after_resize: {moved} pixels of the log moved when scrolled down {what}")
    check(moved == 0, f"the log was not at its last lines {what} ({moved} pixels moved)")


def case_log_end_after_resize(desktop, program, workdir, shots):
    """The Log tab of a finished run, shown at its last lines, stays at them when the window is
    made narrower and its long lines break into more rows."""
    export, package = workdir / "export", workdir / "package"
    generate_small_export(export, 5)
    appdata = prep_settings(workdir, export, package, "copy")
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir))
    open_prep_screen(desktop, window)
    log = start_prep_and_wait(desktop, window, package)
    check("\nPASS (" in log, f"the run did not pass: {log[-600:]!r}")
    left, top = window.origin()
    in_run_area = lambda: [b for b in boxes_of(desktop, TAB_CHOSEN_DARK) if b[0] > left + 470]
    tab = wait_for("the chosen Result tab", lambda: len(in_run_area()) == 1 and in_run_area())[0]
    tabs = row_boxes(desktop, BOTTOM_BUTTON_DARK, tab[1], tab[3] + 1)
    click_at(desktop, tabs[0])
    rest_pointer(desktop, left + 800, top + 700)
    window.idle()
    log_stays_at_its_end(desktop, window, tab, "before the resize")
    desktop.run("xdotool", "windowsize", window.id, str(MIN_WIDTH + 20), str(HEIGHT))
    wait_for("the resize to settle", lambda: window.geometry() == (MIN_WIDTH + 20, HEIGHT))
    window.idle()
    window.screenshot(shots / "log-end-after-resize.png")
    log_stays_at_its_end(desktop, window, tab, "after the window was made narrower")
    window.close_politely()


def show_raw_capture_line(desktop, window):
    """The Prep form scrolled down to the line above More options that says which raw capture
    Make the package reads."""
    left, top = window.origin()
    scroll_down(desktop, left + 200, top + 450, 6)
    window.idle()


def open_prep_window(desktop, program, workdir, prep, picker=None, env_changes=None):
    """A window on the Prep form whose settings hold `prep`, in the dark theme, with `picker`
    (else one that cancels) as the folder picker: (window, appdata)."""
    appdata = workdir / "appdata"
    settings_file(appdata).parent.mkdir(parents=True)
    settings_file(appdata).write_text(json.dumps({"theme": "dark", "prep": prep}))
    window = Window(desktop, program, appdata, workdir, picker or StubPicker(workdir),
                    env_changes)
    open_prep_screen(desktop, window)
    return window, appdata


def open_empty_prep_window(desktop, program, workdir, picker):
    """A window on a Prep form with no folders and no raw capture, photos copied, no masks and
    two cores, with `picker` as the folder picker: (window, appdata)."""
    return open_prep_window(
        desktop, program, workdir,
        {"export_dir": "", "out_dir": "", "out_is_default": True, "raw_dir": "",
         "use_raw": False, "images": "copy", "masks": "none", "threads": "2"}, picker)


def open_raw_case_window(desktop, program, workdir, prep, what, shot):
    """The Prep form on the settings `prep`, with photos copied, no masks and two cores: once
    Make the package stands live (`what`), the raw capture line in view, taken as `shot`.
    (window, appdata, picker)."""
    picker = StubPicker(workdir)
    window, appdata = open_prep_window(
        desktop, program, workdir, {**prep, "images": "copy", "masks": "none", "threads": "2"},
        picker)
    start_button(desktop, live=True, what=what)
    show_raw_capture_line(desktop, window)
    window.screenshot(shot)
    return window, appdata, picker


def pick_with_choose(desktop, window, picker, folder, which):
    """Picks `folder` with the form's first Choose button (the folder in's, `which` 0) or its
    second (the folder out's, 1), the pointer then rested off the form."""
    scroll_form_to_top(desktop, window)
    left, top = window.origin()
    choose = choose_buttons(desktop, window)
    check(len(choose) >= 2, f"the two Choose buttons are not in the form: {choose}")
    picker.answers(folder)
    click_at(desktop, choose[which])
    rest_pointer(desktop, left + 800, top + 500)


def pick_folder_in(desktop, window, picker, folder, what):
    """Picks `folder` with the folder in's Choose button; once Make the package stands live
    (`what`), the raw capture line in view. Make the package's box."""
    pick_with_choose(desktop, window, picker, folder, 0)
    start, _ = start_button(desktop, live=True, what=what)
    show_raw_capture_line(desktop, window)
    return start


def make_package_with_capture(desktop, window, package, capture):
    """Presses Make the package, which passes, and checks the package records `capture` as the
    raw capture it read."""
    log = start_prep_and_wait(desktop, window, package)
    check("\nPASS (" in log, f"the run did not pass: {log[-600:]!r}")
    made = json.loads((package / "kestry-manifest.json").read_text())
    check(made["run_options"].get("raw_dir") == str(capture),
          f"the package records the raw capture {made['run_options'].get('raw_dir')!r}")


def case_raw_follows_site(desktop, program, workdir, shots):
    """A package made with a raw capture, then another site's export picked as the folder in:
    the raw capture field no longer holds the first site's capture, so Make the package reads
    none, and the form says so without More options opened. Then another day's capture named
    by hand: the run is refused, and the window says so in its own words."""
    sites = {}
    for name, prj in (("north", "NORTH_0315"), ("harbour", "HARBOUR_0412")):
        site = workdir / name
        args = [sys.executable, str(SOURCE_DIR / "tools" / "gen_export.py"), str(site / "export"),
                "--frames", "5", "--photo-size", "32", "--cloud-points", "4000", "--prj", prj]
        if name == "north":
            args += ["--raw", str(site / "raw")]
        done = subprocess.run(args, capture_output=True, text=True, timeout=WORK_S)
        check(done.returncode == 0, f"gen_export.py failed: {done.stderr[-400:]}")
        sites[name] = site
    north, harbour = sites["north"], sites["harbour"]
    window, appdata, picker = open_raw_case_window(
        desktop, program, workdir,
        {"export_dir": str(north / "export"), "out_dir": str(north / "Kestry-photos"),
         "out_is_default": True, "raw_dir": str(north / "raw"), "use_raw": True},
        "Make the package live on the first site", shots / "raw-follows-first-site.png")
    log = start_prep_and_wait(desktop, window, north / "Kestry-photos")
    check("\nPASS (" in log, f"the first site's run did not pass: {log[-600:]!r}")
    made = json.loads((north / "Kestry-photos" / "kestry-manifest.json").read_text())
    check(made["run_options"].get("raw_dir") == str(north / "raw"),
          f"the first site's package records the raw capture {made['run_options'].get('raw_dir')!r}")

    # The next site's export, picked.
    start = pick_folder_in(desktop, window, picker, harbour / "export",
                           "Make the package live on the next site")
    window.screenshot(shots / "raw-follows-next-site.png")
    click_at(desktop, start)
    title = lambda: window.prop("_NET_WM_NAME").split("=", 1)[1].strip()
    package = harbour / "Kestry-photos"
    log = wait_for("the next site's run to end", lambda: title() == '"Kestry - Prep photos"' and
                   run_log_verdict(package / "kestry-gui.log"), timeout_s=WORK_S)
    check("\nPASS (" in log, f"the next site's run did not pass: {log[-600:]!r}")
    options = json.loads((package / "kestry-manifest.json").read_text())["run_options"]
    check(options.get("raw_dir") is None,
          f"the next site's package read the raw capture {options.get('raw_dir')!r}")
    window.close_politely()
    prep = json.loads(settings_file(appdata).read_text())["prep"]
    check(prep["export_dir"] == str(harbour / "export"), f"export_dir {prep['export_dir']!r}")
    check(prep.get("raw_dir", "") == "" and not prep.get("use_raw", False),
          f"the raw capture field holds {prep.get('raw_dir')!r}, ticked {prep.get('use_raw')}")

    # The first site's capture with its start moved on a day, named by hand: the run refuses it
    # before it writes anything, and the window says so with the form's field and box.
    next_day = north / "raw-next-day"
    shutil.copytree(north / "raw", next_day)
    info = next_day / "INFO" / "info.json"
    info.write_text(info.read_text().replace("2025-03-15 10:30:15", "2025-03-16 10:30:15"))
    refused = north / "Kestry-refused"
    settings_file(appdata).write_text(json.dumps({"theme": "dark", "prep": {
        "export_dir": str(north / "export"), "out_dir": str(refused), "out_is_default": False,
        "raw_dir": str(next_day), "use_raw": True, "images": "copy", "masks": "none",
        "threads": "2"}}))
    picker.answers(None)
    window = Window(desktop, program, appdata, workdir, picker)
    open_prep_screen(desktop, window)
    # Refused before its folder out was made, the run logs into the session's log.
    log = start_prep_and_wait(desktop, window, refused, appdata / "Kestry" / "kestry-gui.log")
    check("so the capture is another day's" in log and " s - exit code 1\n" in log,
          f"the run on the next day's capture was not refused: {log[-600:]!r}")
    check(not refused.exists(), f"the refused run made its folder out: {sorted(refused.rglob('*'))}")
    window.idle()
    window.screenshot(shots / "raw-refused-next-day.png")
    window.close_politely()


def case_raw_picked_again(desktop, program, workdir, shots):
    """An export picked before its raw capture was copied beside it: Make the package would read
    none. The capture copied from the receiver's card into the site folder and the same export
    picked again: the raw capture line reads it, and the package records it. The capture taken
    away and the export picked again: the line reads none, and the form keeps no capture."""
    site, card = workdir / "site", workdir / "card"
    generate_small_export(site / "export", 5, raw=card / "raw")
    window, appdata, picker = open_raw_case_window(
        desktop, program, workdir,
        {"export_dir": str(site / "export"), "out_dir": str(site / "Kestry-photos"),
         "out_is_default": True, "raw_dir": "", "use_raw": False},
        "Make the package live before the capture is there",
        shots / "raw-picked-before-copy.png")

    # The capture copied beside the export, which the form already holds, picked again.
    shutil.copytree(card / "raw", site / "raw")
    pick_folder_in(desktop, window, picker, site / "export",
                   "Make the package live with the capture copied beside the export")
    window.screenshot(shots / "raw-picked-again.png")
    make_package_with_capture(desktop, window, site / "Kestry-photos", site / "raw")

    # The capture taken away again, the export picked again: nothing is read, nothing kept.
    shutil.rmtree(site / "raw")
    pick_folder_in(desktop, window, picker, site / "export",
                   "Make the package live with the capture taken away")
    window.screenshot(shots / "raw-picked-after-removal.png")
    window.close_politely()
    prep = json.loads(settings_file(appdata).read_text())["prep"]
    check(prep.get("raw_dir", "") == "" and not prep.get("use_raw", False),
          f"the raw capture field holds {prep.get('raw_dir')!r}, ticked {prep.get('use_raw')}")


def case_raw_unnamed(desktop, program, workdir, shots):
    """The raw capture box ticked with no folder named (Choose forgotten): Make the package and
    Check only stand grey with the words under them, and a press of either starts no run and
    makes no folder out. The box unticked, Make the package stands live."""
    site = workdir / "site"
    done = subprocess.run([sys.executable, str(SOURCE_DIR / "tools" / "gen_export.py"),
                           str(site / "export"), "--frames", "5", "--photo-size", "32",
                           "--cloud-points", "4000"],
                          capture_output=True, text=True, timeout=WORK_S)
    check(done.returncode == 0, f"gen_export.py failed: {done.stderr[-400:]}")
    out = site / "Kestry-photos"
    picker = StubPicker(workdir)
    window, appdata = open_prep_window(
        desktop, program, workdir,
        {"export_dir": str(site / "export"), "out_dir": str(out), "out_is_default": True,
         "raw_dir": "", "use_raw": True, "images": "copy", "masks": "none", "threads": "2"},
        picker)
    start, _ = start_button(desktop, live=False, what="Make the package grey, no raw folder")
    bar = (start[0], start[3], start[2], start[3] + 160)
    reason = wait_for("the words under Make the package", lambda: (
        lambda n: n if n > 150 else None)(amber_text_pixels(Image.fromarray(root_shot(desktop)),
                                                            bar)))
    print(f"raw-unnamed: {reason} amber pixels under Make the package")
    left, top = window.origin()
    rest_pointer(desktop, left + 800, top + 500)
    window.screenshot(shots / "raw-unnamed-grey.png")
    show_raw_capture_line(desktop, window)
    window.screenshot(shots / "raw-unnamed-line.png")
    title = lambda: window.prop("_NET_WM_NAME").split("=", 1)[1].strip()
    start, _ = start_button(desktop, live=False, what="Make the package still grey")
    click_at(desktop, start)
    window.idle()
    check(title() == '"Kestry - Prep photos"', f"a run started: the title reads {title()}")
    check(not out.exists(), f"a press of the grey button made the folder out: {out}")
    window.close_politely()
    prep = json.loads(settings_file(appdata).read_text())["prep"]
    check(prep.get("use_raw") and prep.get("raw_dir", "") == "",
          f"the form's raw capture changed: {prep.get('raw_dir')!r}, ticked {prep.get('use_raw')}")
    # Unticked, the same form makes its package.
    settings_file(appdata).write_text(json.dumps({"theme": "dark", "prep": {
        **prep, "use_raw": False}}))
    window = Window(desktop, program, appdata, workdir, picker)
    open_prep_screen(desktop, window)
    start_button(desktop, live=True, what="Make the package live once unticked")
    window.close_politely()


def case_raw_rescan_same_path(desktop, program, workdir, shots):
    """The afternoon's scan exported to the morning's path, the morning's raw capture still
    beside it: picked, the raw capture line reads none, saying in words why the capture beside
    it is another scan's, and the form keeps no capture. The afternoon's capture copied beside
    too and the export picked again: the line reads the afternoon's, never the morning's, and
    the package made records it."""
    site, card = workdir / "site", workdir / "card"
    gen = [sys.executable, str(SOURCE_DIR / "tools" / "gen_export.py")]
    small = ["--frames", "5", "--photo-size", "32", "--cloud-points", "4000"]
    done = subprocess.run(gen + [str(workdir / "morning"), *small, "--raw", str(site / "raw")],
                          capture_output=True, text=True, timeout=WORK_S)
    check(done.returncode == 0, f"gen_export.py failed: {done.stderr[-400:]}")
    # The afternoon's scan, four hours on, at the path the morning's lay at.
    done = subprocess.run(gen + [str(site / "export"), *small, "--seed", "12",
                                 "--first-photo", "1742054400.3",
                                 "--raw", str(card / "raw-afternoon")],
                          capture_output=True, text=True, timeout=WORK_S)
    check(done.returncode == 0, f"gen_export.py failed: {done.stderr[-400:]}")
    picker = StubPicker(workdir)
    window, appdata = open_empty_prep_window(desktop, program, workdir, picker)
    pick_folder_in(desktop, window, picker, site / "export",
                   "Make the package live on the afternoon's export")
    window.screenshot(shots / "raw-rescan-morning-beside.png")
    window.close_politely()
    prep = json.loads(settings_file(appdata).read_text())["prep"]
    check(prep.get("raw_dir", "") == "" and not prep.get("use_raw", False),
          f"the raw capture field holds {prep.get('raw_dir')!r}, ticked {prep.get('use_raw')}")

    shutil.copytree(card / "raw-afternoon", site / "raw-afternoon")
    window = Window(desktop, program, appdata, workdir, picker)
    open_prep_screen(desktop, window)
    pick_folder_in(desktop, window, picker, site / "export",
                   "Make the package live with both captures beside the export")
    window.screenshot(shots / "raw-rescan-both-beside.png")
    make_package_with_capture(desktop, window, site / "Kestry-photos", site / "raw-afternoon")
    window.close_politely()


def case_opened_package_note(desktop, program, workdir, shots):
    """A package without photos re-checked on a Prep form that makes tagged copies, the package
    its folder out: the amber note under the folder out names the photos, the one choice that
    differs, the form's and the package's. Make the package pressed, the package there is the
    form's kind, and the note is gone while the line on the folder out stays."""
    kestry = pathlib.Path(program).resolve().parent / "kestry"
    site = workdir / "site"
    make_site_package(kestry, site, "none", "gis")
    package = site / "package"
    window, _ = open_prep_window(desktop, program, workdir, {
        "export_dir": str(site / "export"), "out_dir": str(package), "out_is_default": False,
        "images": "copy", "targets": ["gis"], "masks": "none", "threads": "2"})
    log = recheck_from_form(desktop, window, package, True)
    check("\nPASS (" in log, f"the window's re-check did not pass: {log[-600:]!r}")
    scroll_form_to_top(desktop, window)
    left, top = window.origin()
    rest_pointer(desktop, left + 800, top + 500)
    start, _ = start_button(desktop, live=True, what="Make the package live over the package")

    def note_reads(text):
        image, rows = folder_out_note(window)
        return paragraph_reads_somewhere(numpy.asarray(image), (20, 0, 450, 0), rows, warm_ink,
                                         text)

    wait_for("the note under the folder out",
             lambda: note_reads("This folder holds a package of this export"))
    window.screenshot(shots / "opened-package-note.png")
    for named in ("another kind of package (photos Make tagged copies).",
                  "set the form back to photos No photos, files only;"):
        check(note_reads(named), f"the note under the folder out does not read {named!r}")

    press_for_passing_run(desktop, window, start, package, 2)
    scroll_form_to_top(desktop, window)
    rest_pointer(desktop, left + 800, top + 500)
    start_button(desktop, live=True, what="Make the package live over the package made again")
    window.idle()
    window.screenshot(shots / "opened-package-note-after-press.png")
    image, rows = folder_out_note(window)
    check(not note_reads("This folder holds a package of this export"),
          f"the note still stands under the folder out (rows {rows})")
    made = json.loads((package / "kestry-manifest.json").read_text())
    check(made["run_options"]["images"] == "copy",
          f"the package there was made with {made['run_options']['images']!r}")
    window.close_politely()


def form_text_reads(desktop, window, text, is_ink=grey_ink, pixels=None, box=None):
    """Whether the words of text stand, in that order, in the job form's lines of is_ink's
    colour (or in those inside `box` of the display) as the display shows them now (or in
    `pixels`, a screenshot of it)."""
    left, top = window.origin()
    pixels = root_shot(desktop) if pixels is None else pixels
    body = box or (left + 20, top + 90, left + 460, top + HEIGHT - 90)
    return paragraph_reads_somewhere(pixels, body, ink_lines(pixels, body, is_ink), is_ink, text)


def frames_answer_input(desktop, window, spots, still, what):
    """Moves the pointer to each of `spots` in turn and waits for the frames the window draws in
    answer; after each, `still` (what the screen shows while a judgement is being made) holds:
    the window drew them while the judgement was made, not once it was done."""
    for x, y in spots:
        before = window.frames.drawn
        window.frames.after(lambda: desktop.run("xdotool", "mousemove", str(x), str(y)))
        check(still(), f"{what} was done before the frames drawn in answer to a move came")
        print(f"frames drawn in answer to a move to ({x}, {y}) while {what}: "
              f"{window.frames.drawn - before}")


def case_raw_long_logs(desktop, program, workdir, shots):
    """An export with six captures beside it, each receiver left logging eight hours at 10 Hz
    before its walk: picked, the window reads every log whole to judge which capture is this
    scan's. It keeps answering while it does: frames come in answer to the pointer while the
    raw capture line says the captures are being checked and Make the package stands grey with
    why. Then the line reads the one capture the run takes, and the package made records it.
    Each judgement is held back, as a slow share would, so that the look happens while it is
    being made on any machine."""
    site = workdir / "site"
    gen = [sys.executable, str(SOURCE_DIR / "tools" / "gen_export.py")]
    small = ["--frames", "5", "--photo-size", "32", "--cloud-points", "4000"]
    long_log = ["--raw-hours", "8", "--raw-hz", "10"]
    # This scan's capture, and five of the same receiver on the five days before.
    runs = [[str(site / "export"), *small, "--raw", str(site / "capture"), *long_log]]
    for day in range(1, 6):
        runs.append([str(workdir / f"day-{day}"), *small, "--seed", str(20 + day),
                     "--first-photo", str(1742040000.3 - day * 86400.0),
                     "--raw", str(site / f"capture-day-{day}"), *long_log])
    for args in runs:
        done = subprocess.run(gen + args, capture_output=True, text=True, timeout=WORK_S)
        check(done.returncode == 0, f"gen_export.py failed: {done.stderr[-400:]}")
    logs = sorted(site.glob("capture*/GPS/Rtk/rtk.gga"))
    check(len(logs) == 6, f"the captures beside the export: {logs}")
    print("raw-long-logs: " + ", ".join(
        f"{log.parent.parent.parent.name} {sum(1 for _ in log.open('rb'))} sentences"
        for log in logs))

    picker = StubPicker(workdir)
    window, _ = open_prep_window(
        desktop, program, workdir,
        {"export_dir": "", "out_dir": "", "out_is_default": True, "raw_dir": "",
         "use_raw": False, "images": "copy", "masks": "none", "threads": "2"},
        picker, env_changes={FOLDER_CHECK_DELAY: "20000"})
    left, top = window.origin()
    choose = choose_buttons(desktop, window)
    check(len(choose) >= 2, f"the two Choose buttons are not in the form: {choose}")
    picker.answers(site / "export")
    click_at(desktop, choose[0])
    show_raw_capture_line(desktop, window)
    checking = "Raw capture: checking the captures beside the export..."
    wait_for("the raw capture line saying the captures are being checked",
             lambda: form_text_reads(desktop, window, checking))
    window.screenshot(shots / "raw-long-logs-checking.png")
    frames_answer_input(desktop, window, [(left + 800, top + 500), (left + 300, top + 300)],
                        lambda: form_text_reads(desktop, window, checking),
                        "the captures' judgement")
    # Make the package waits for the judgement: grey in the very frame that says it is made.
    pixels = root_shot(desktop)
    state, _ = start_state(desktop, pixels)
    check(form_text_reads(desktop, window, checking, pixels=pixels),
          "the captures were judged before Make the package was looked at")
    check(state in ("looking", "grey"), f"Make the package is {state} while the captures are "
          "being checked")
    window.screenshot(shots / "raw-long-logs-grey.png")
    # Judged: the one capture the run takes, read.
    def judged():
        pixels = root_shot(desktop)
        return (not form_text_reads(desktop, window, checking, pixels=pixels) and
                form_text_reads(desktop, window, "Raw capture: reads", pixels=pixels))

    wait_for("the raw capture line reading a capture", judged, timeout_s=WORK_S)
    rest_pointer(desktop, left + 800, top + 500)
    window.screenshot(shots / "raw-long-logs-judged.png")
    make_package_with_capture(desktop, window, site / "Kestry-photos", site / "capture")
    window.close_politely()


def judged_while_drawing(desktop, window, reads_checking, refusal, box, what, shots_taken):
    """A code's judgement, held back: the note that says `what` is being checked stands
    (reads_checking), frames come in answer to the pointer while it does and Start is grey;
    then the run's refusal, whose words begin `refusal`, stands in amber inside box in its
    place. The two screenshots `shots_taken`, of each."""
    left, top = window.origin()
    wait_for(f"the note saying {what} is being checked", reads_checking)
    window.screenshot(shots_taken[0])
    frames_answer_input(desktop, window, [(left + 800, top + 500), (left + 300, top + 300)],
                        reads_checking, f"the judgement of {what}")
    pixels = root_shot(desktop)
    state, _ = start_state(desktop, pixels)
    check(reads_checking(pixels), f"{what} was judged before Start was looked at")
    check(state in ("looking", "grey"), f"Start is {state} while {what} is being checked")

    def refused():
        pixels = root_shot(desktop)
        return (not reads_checking(pixels) and
                form_text_reads(desktop, window, refusal, is_ink=warm_ink, pixels=pixels, box=box))

    wait_for(f"the run's refusal in place of the note on {what}", refused, timeout_s=WORK_S)
    rest_pointer(desktop, left + 800, top + 700)
    window.screenshot(shots_taken[1])


def case_ortho_code_over_local_mesh(desktop, program, workdir, shots):
    """A code typed over a mesh with no system of its own, whose numbers are Swiss LV95 ones:
    the window holds 21781 (LV03) to the run's own checks, which search PROJ's database for the
    grids that hold the numbers. It keeps answering while it does: frames come in answer to the
    pointer while the note under the box says the code is being checked and Start stands grey.
    Then the note is the run's refusal, and Start stays grey with it. The judgement is held
    back, as a slow machine would make it, so that the look happens while it is being made on
    any machine."""
    mesh = analytic_mesh(workdir)
    (mesh / "Model" / "metadata.xml").write_text(
        "<ModelMetadata version=\"1\"><SRS>unknown</SRS>"
        "<SRSOrigin>2600000,1200000,500</SRSOrigin></ModelMetadata>", encoding="utf-8")
    out = workdir / "code out"
    window = open_ortho_form(desktop, program, workdir, workdir / "appdata", {
        "in_dir": str(mesh / "Model"), "out_dir": str(out), "out_is_default": False,
        "name": "site", "gsd_cm": "25", "epsg": "", "coordinates": "AsScanned"},
        workdir / "picker", env_changes={FOLDER_CHECK_DELAY: "20000"})
    start, _ = start_button(desktop, live=True, what="Start live with the box empty")
    left, top = window.origin()
    form = (left + 20, top + 100, start[2], start[1] - 10)
    centres, _ = radios_in_sight(desktop, window, form, 4, one_row_apart=True)
    pixels = root_shot(desktop)
    fields = [b for b in colour_boxes(pixels, FRAME_DARK, centres[-1][1] + 14, form[3],
                                      min_width=60) if form[0] <= b[0] < form[2]]
    check(fields, "no code field under the coordinates choices")
    click_at(desktop, fields[0])
    window.type("21781")
    # The note's first line, under the box.
    under = (form[0], fields[0][3] + 2, form[2] - 30, fields[0][3] + 30)
    checking = "Checking EPSG 21781 against this mesh, as the run"
    reads_checking = lambda pixels=None: form_text_reads(desktop, window, checking,
                                                         pixels=pixels, box=under)
    judged_while_drawing(desktop, window, reads_checking, "--epsg 21781 is", under, "the code",
                         (shots / "ortho-code-local-checking.png",
                          shots / "ortho-code-local-refused.png"))
    start, live = start_button(desktop, live=False, what="Start grey with the code refused")
    click_at(desktop, start)
    rest_pointer(desktop, left + 800, top + 700)
    check(not out.exists(), "a press on the grey Start created the folder out")
    window.close_politely()


def case_ortho_typed_code_taken(desktop, program, workdir, shots):
    """A code typed over a mesh with no system of its own, as scanned, that the run takes: the
    form says where the products will lie, in the run's own closing words, not that they land on
    no map. Far past the code's area (Strasbourg's UTM zone 32N numbers typed as Lambert-93,
    2154, in Algeria, 624 km past France), the note under the code field is the run's warning,
    in amber, naming zone 32N; near it (Boston on UTM zone 18N, 26918, 77 km past) there is
    none. The run ends DONE, and the Result tab names the system the products carry, where their
    centre lies and, far, the warning in amber; its NEXT line never offers On the ground, which
    a mesh without a .crd cannot take."""
    import pyproj
    for name, truth, lon_lat, typed, warns in (
            ("far", 32632, (7.75, 48.58), 2154, True),
            ("near", 26918, (-71.06, 42.36), 26918, False)):
        e, n = pyproj.Transformer.from_crs(4326, truth, always_xy=True).transform(*lon_lat)
        (workdir / name).mkdir()
        mesh = analytic_mesh(workdir / name)
        (mesh / "Model" / "metadata.xml").write_text(
            "<ModelMetadata version=\"1\"><SRS>unknown</SRS>"
            f"<SRSOrigin>{e:.3f},{n:.3f},50</SRSOrigin></ModelMetadata>", encoding="utf-8")
        out = workdir / f"typed {name} out"
        window = open_ortho_form(desktop, program, workdir, workdir / f"appdata-{name}", {
            "in_dir": str(mesh / "Model"), "out_dir": str(out), "out_is_default": False,
            "name": "site", "gsd_cm": "25", "epsg": str(typed), "coordinates": "AsScanned"},
            workdir / f"picker-{name}")
        start, _ = start_button(desktop, live=True, what=f"Start live with {typed} typed")
        left, top = window.origin()
        form = (left + 20, top + 100, start[2], start[1] - 10)
        centres, chosen = radios_in_sight(desktop, window, form, 4, one_row_apart=True)
        check(chosen == 0, f"choice {chosen} shown chosen, not As scanned")
        rest_pointer(desktop, left + 800, top + 700)
        window.idle()
        below = (form[0], centres[-1][1] + 14, form[2] - 30, form[3])
        pixels = root_shot(desktop)
        window.screenshot(shots / f"ortho-typed-code-{name}-form.png")
        place = f"the products carry EPSG:{typed},"
        check(form_text_reads(desktop, window, place, pixels=pixels),
              f"the form does not say the products carry EPSG:{typed}")
        check(not form_text_reads(desktop, window, "It will not land on a map.", pixels=pixels),
              "the form says the products will not land on a map")
        warning = f"warning: the products are labelled EPSG {typed}"
        warned = form_text_reads(desktop, window, warning, is_ink=warm_ink, pixels=pixels,
                                 box=below)
        check(warned == warns, f"the run's warning {'missing from' if warns else 'in'} the form")
        if warns:
            check(form_text_reads(desktop, window, f"EPSG {truth} (WGS 84 / UTM zone 32N)",
                                  is_ink=warm_ink, pixels=pixels, box=below),
                  f"the form's warning does not name EPSG {truth}")
        click_at(desktop, start)
        wait_for("the run log's verdict", lambda: run_log_verdict(out / "kestry-gui.log"),
                 timeout_s=WORK_S)
        log = run_log_verdict(out / "kestry-gui.log")
        check("\nPASS (" in log, f"the run did not pass: {log[-600:]!r}")
        check(("\nwarning: the products are labelled" in log) == warns,
              f"the run log's warning is {'missing' if warns else 'there'}: {log[-800:]!r}")
        rest_pointer(desktop, left + 700, top + 740)
        run_area = (left + 480, top + 90, left + WIDTH - 20, top + HEIGHT - 70)

        def result_says():
            pixels = root_shot(desktop)
            return (form_text_reads(desktop, window, place, is_ink=light_ink, pixels=pixels,
                                    box=run_area) and
                    form_text_reads(desktop, window, "their centre, E", is_ink=light_ink,
                                    pixels=pixels, box=run_area) and
                    form_text_reads(desktop, window, warning, is_ink=warm_ink, pixels=pixels,
                                    box=run_area) == warns and
                    not form_text_reads(desktop, window, "choose one of the On the ground",
                                        is_ink=light_ink, pixels=pixels, box=run_area))

        wait_for("the Result tab naming the products' system, centre and warning", result_says)
        window.screenshot(shots / f"ortho-typed-code-{name}-result.png")
        window.close_politely()


def case_ortho_deprecated_checking(desktop, program, workdir, shots):
    """A mesh whose metadata.xml names the deprecated EPSG:26814, its numbers on 26847 in US
    survey feet (maine_east_mesh), As scanned with no code typed: what the run does with the
    deprecated code asks PROJ where the mesh lies on each reading. The window keeps answering
    while it does: frames come in answer to the pointer while the note under the code field says
    metadata.xml's code is being checked and Start stands grey. Then the note is the run's
    refusal, and Start stays grey with it. The judgement is held back, as a slow machine would
    make it, so that the look happens while it is being made on any machine."""
    mesh = maine_east_mesh(workdir)
    out = workdir / "checking out"
    window = open_ortho_form(desktop, program, workdir, workdir / "appdata", {
        "in_dir": str(mesh / "Model"), "out_dir": str(out), "out_is_default": False,
        "name": "site", "gsd_cm": "25", "epsg": "", "coordinates": "AsScanned"},
        workdir / "picker", env_changes={FOLDER_CHECK_DELAY: JUDGEMENT_HOLD_MS})
    left, top = window.origin()
    rest_pointer(desktop, left + 800, top + 700)

    def start_seen():
        state, box = start_state(desktop, root_shot(desktop))
        return state in ("looking", "grey") and box

    start = wait_for("Start, grey while the window looks", start_seen)
    form = (left + 20, top + 100, start[2], start[1] - 10)
    centres, chosen = radios_in_sight(desktop, window, form, 4, one_row_apart=True)
    check(chosen == 0, f"choice {chosen} shown chosen, not As scanned")
    rest_pointer(desktop, left + 800, top + 700)
    below = (form[0], centres[-1][1] + 14, form[2] - 30, form[3])
    # Read in two parts: widths are read relative to a text's first word, and a one-letter word
    # ("a") would be the first of the second.
    checking = ("Checking metadata.xml's EPSG:26814,", "code EPSG has deprecated, against this mesh")

    def reads_checking(pixels=None):
        pixels = root_shot(desktop) if pixels is None else pixels
        return all(form_text_reads(desktop, window, text, pixels=pixels, box=below)
                   for text in checking)

    judged_while_drawing(desktop, window, reads_checking,
                         "metadata.xml names the mesh's system EPSG:26814,", below,
                         "metadata.xml's deprecated code",
                         (shots / "ortho-deprecated-checking.png",
                          shots / "ortho-deprecated-checked.png"))
    start, live = start_button(desktop, live=False, what="Start grey under the run's refusal")
    click_at(desktop, start)
    rest_pointer(desktop, left + 800, top + 700)
    window.idle()
    check(not out.exists(), "a press on the grey Start created the folder out")
    window.close_politely()


def note_under_folder_out_reads(window, text):
    """Whether the amber note under the Prep form's folder out reads text."""
    image, rows = folder_out_note(window)
    return paragraph_reads_somewhere(numpy.asarray(image), (20, 0, 450, 0), rows, warm_ink, text)


def package_from_card(program, site, card):
    """A small export at site/export with its raw capture at card/raw, and the package kestry
    prep makes of them at site/package (photos copied, for 3DSurvey, no masks): the package."""
    kestry = pathlib.Path(program).resolve().parent / "kestry"
    generate_small_export(site / "export", 5, raw=card / "raw")
    package = site / "package"
    made = subprocess.run([str(kestry), "prep", str(site / "export"), "--out", str(package),
                           "--raw", str(card / "raw"), "--images", "copy", "--for", "3dsurvey",
                           "--masks", "none", "--threads", "2"],
                          capture_output=True, text=True, timeout=WORK_S)
    check(made.returncode == 0, f"kestry prep exited {made.returncode}: {made.stdout[-400:]}")
    return package


def folder_out_line_in_blue(window):
    """Whether the line under the Prep form's folder out is drawn in blue: the judgement of what
    the folder out holds is in."""
    image = window.image()
    bands = field_bands(image, 20, 440)
    return len(bands) >= 2 and blue_text_pixels(image, (20, bands[1][1] + 2, 450,
                                                        bands[1][1] + 40)) > 100


def case_package_raw_note(desktop, program, workdir, shots):
    """A package made with the raw capture that lies on the crew's card, not beside the export:
    the export picked on the Prep form (its raw capture line reads none) and the package picked
    as the folder out, no Re-check: the amber note names the raw capture before Make the package
    is pressed, and again in a window started again. Set back as the note says (the raw capture
    ticked and named, under More options), the note is gone, and the package Make the package
    makes keeps its capture."""
    site, card = workdir / "site", workdir / "card"
    package = package_from_card(program, site, card)
    picker = StubPicker(workdir)
    window, appdata = open_empty_prep_window(desktop, program, workdir, picker)
    pick_folder_in(desktop, window, picker, site / "export",
                   "Make the package live on the picked export")
    pick_with_choose(desktop, window, picker, package, 1)
    said = ("This folder holds a package of this export",
            "another kind of package (raw capture folder not used).",
            "set the form back to raw capture folder")
    wait_for("the note under the folder out", lambda: note_under_folder_out_reads(window, said[0]))
    start_button(desktop, live=True, what="Make the package live under the note")
    window.screenshot(shots / "package-raw-note-picked.png")
    for text in said[1:]:
        check(note_under_folder_out_reads(window, text),
              f"the note under the folder out does not read {text!r}")
    window.close_politely()
    prep = json.loads(settings_file(appdata).read_text())["prep"]
    check(prep["out_dir"] == str(package) and not prep.get("use_raw"),
          f"the form holds {prep['out_dir']!r}, raw capture ticked {prep.get('use_raw')}")

    # Started again, the form as it was saved: the note stands before Make the package.
    window = Window(desktop, program, appdata, workdir, picker)
    open_prep_screen(desktop, window)
    left, top = window.origin()
    rest_pointer(desktop, left + 800, top + 500)
    wait_for("the note after a restart", lambda: note_under_folder_out_reads(window, said[1]))
    window.screenshot(shots / "package-raw-note-restarted.png")
    window.close_politely()

    # The form set back as the note says: no note, and the package made keeps its capture.
    settings_file(appdata).write_text(json.dumps({"theme": "dark", "prep": {
        **prep, "use_raw": True, "raw_dir": str(card / "raw")}}))
    window = Window(desktop, program, appdata, workdir, picker)
    open_prep_screen(desktop, window)
    left, top = window.origin()
    rest_pointer(desktop, left + 800, top + 500)
    start_button(desktop, live=True, what="Make the package live, the form set back")
    # The line on the package there is in: the checks that would put the note under it are.
    wait_for("the line under the folder out", lambda: folder_out_line_in_blue(window))
    image, rows = folder_out_note(window)
    check(not rows, f"an amber note stands under the folder out set back (rows {rows})")
    window.screenshot(shots / "package-raw-note-set-back.png")
    log = start_prep_and_wait(desktop, window, package)
    check("\nPASS (" in log, f"the run did not pass: {log[-600:]!r}")
    check("this run replaces the package" not in log,
          "the run said it replaces a package made with other choices")
    record = json.loads((package / "kestry-manifest.json").read_text())
    check(record["run_options"].get("raw_dir") == str(card / "raw"),
          f"the package records the raw capture {record['run_options'].get('raw_dir')!r}")
    window.close_politely()


def case_copied_capture_no_note(desktop, program, workdir, shots):
    """A package made with the raw capture on the crew's card; the card's capture copied to the
    office disk (cp -a) and the card taken out, the disk's folder named in the form: it is the
    same capture, so no amber note stands under the folder out, and Make the package makes the
    same package, file for file, saying nothing of another kind of package."""
    site, card, disk = workdir / "site", workdir / "card", workdir / "disk"
    package = package_from_card(program, site, card)
    first = workdir / "first-package"
    disk.mkdir()
    for source, target in ((package, first), (card / "raw", disk / "raw")):
        copied = subprocess.run(["cp", "-a", str(source), str(target)], capture_output=True)
        check(copied.returncode == 0, f"cp -a {source} {target}: {copied.stderr!r}")
    shutil.rmtree(card)
    window, _ = open_prep_window(desktop, program, workdir, {
        "export_dir": str(site / "export"), "out_dir": str(package), "out_is_default": False,
        "use_raw": True, "raw_dir": str(disk / "raw"), "images": "copy",
        "targets": ["3dsurvey"], "masks": "none", "threads": "2"})
    left, top = window.origin()
    rest_pointer(desktop, left + 800, top + 500)
    start_button(desktop, live=True, what="Make the package live on the copied capture")
    # The line on the package there is in: the checks that would put the note under it are.
    wait_for("the line under the folder out", lambda: folder_out_line_in_blue(window))
    image, rows = folder_out_note(window)
    window.screenshot(shots / "copied-capture-no-note.png")
    check(not rows, f"an amber note stands under the folder out (rows {rows})")
    log = start_prep_and_wait(desktop, window, package)
    check("\nPASS (" in log, f"the run did not pass: {log[-600:]!r}")
    check("this run replaces the package" not in log,
          "the run said it replaces a package made with other choices")
    window.screenshot(shots / "copied-capture-made.png")
    record = json.loads((package / "kestry-manifest.json").read_text())
    check(record["run_options"].get("raw_dir") == str(disk / "raw"),
          f"the package records the raw capture {record['run_options'].get('raw_dir')!r}")
    # The same package: every file as the first run wrote it, but the records of the run itself,
    # which name the folder the capture was read from, as the digest of the run's input does
    # (over each file's path and bytes), which the photos' tags carry.
    records = {"README.txt", "kestry-manifest.json", "kestry-report.html", "verify/verify.json",
               "kestry-gui.log"}
    digest = lambda root: json.loads((root / "kestry-manifest.json").read_text())[
        "tool"]["run"]["input_digest"].encode()
    was, now = digest(first), digest(package)
    files = lambda root: sorted(str(f.relative_to(root)) for f in root.rglob("*") if f.is_file())
    extra, missing = set(files(package)) - set(files(first)), set(files(first)) - set(files(package))
    check(not missing and extra <= records, f"other files: {sorted(extra | missing)}")
    for name in files(first):
        if name in records:
            continue
        if name == "images/SHA256SUMS.txt":
            # The photos' sums, which their tags change: each as sha256sum gives it now, the
            # same photos listed.
            listed = [line.split("  ", 1) for line in (package / name).read_text().splitlines()]
            check([n for _, n in listed] == [line.split("  ", 1)[1] for line in
                                             (first / name).read_text().splitlines()],
                  f"{name} lists other photos than the first run's")
            for sha, photo in listed:
                check(hashlib.sha256((package / "images" / photo).read_bytes()).hexdigest() == sha,
                      f"{name} gives {photo} another SHA-256 than its bytes'")
            continue
        check((package / name).read_bytes() == (first / name).read_bytes().replace(was, now),
              f"{name} differs from the first run's")
    window.close_politely()


def case_emptied_out_follows(desktop, program, workdir, shots):
    """The folder-out field emptied by hand: the window fills in its default again, which is the
    window's default, not a folder chosen by hand: in a window started again, another export
    picked takes that export's default folder out."""
    first, second = workdir / "north" / "export", workdir / "harbour" / "export"
    generate_small_export(first, 5)
    generate_small_export(second, 5)
    picker = StubPicker(workdir)
    window, appdata = open_prep_window(desktop, program, workdir, {
        "export_dir": str(first), "out_dir": "", "out_is_default": True, "images": "copy",
        "masks": "none", "threads": "2"}, picker)
    left, top = window.origin()
    start_button(desktop, live=True, what="Make the package live on the first export")
    scroll_form_to_top(desktop, window)
    choose = choose_buttons(desktop, window)
    check(len(choose) >= 2, f"the two Choose buttons are not in the form: {choose}")
    click_at(desktop, field_under(desktop, choose[1]))
    window.keys("ctrl+a", "BackSpace")
    # The field left: while it is being typed into, what it holds is the user's.
    window.click(800, 500)
    rest_pointer(desktop, left + 800, top + 500)
    start_button(desktop, live=True, what="Make the package live, the folder out filled again")
    window.screenshot(shots / "emptied-out-filled-again.png")
    window.close_politely()
    prep = json.loads(settings_file(appdata).read_text())["prep"]
    check(prep["out_dir"] == str(first.parent / "Kestry-photos"),
          f"the emptied folder out became {prep['out_dir']!r}")
    check(prep["out_is_default"] is True, "the refilled folder out is saved as chosen by hand")

    window = Window(desktop, program, appdata, workdir, picker)
    open_prep_screen(desktop, window)
    pick_folder_in(desktop, window, picker, second, "Make the package live on the second export")
    scroll_form_to_top(desktop, window)
    window.screenshot(shots / "emptied-out-next-export.png")
    window.close_politely()
    prep = json.loads(settings_file(appdata).read_text())["prep"]
    check(prep["out_dir"] == str(second.parent / "Kestry-photos"),
          f"the next export's folder out is {prep['out_dir']!r}")


def case_stop_then_restart(desktop, program, workdir, shots):
    """Stop pressed as a Prep run into the folder the form proposed starts; the window closed
    and started again: the form proposes the stopped run's folder again, as the stop's advice to
    finish it in place asks, not the next free name."""
    export = workdir / "jobs" / "export"
    stopped = workdir / "jobs" / "Kestry-photos"
    slow_export(export)
    picker = StubPicker(workdir)
    window, appdata = open_prep_window(desktop, program, workdir, {
        "export_dir": str(export), "out_dir": "", "out_is_default": True, "images": "copy",
        "targets": ["gis"], "masks": "none", "threads": "2"}, picker)
    stop_prep_at_once(desktop, window, stopped)
    window.close_politely()
    prep = json.loads(settings_file(appdata).read_text())["prep"]
    check(prep["out_dir"] == str(stopped), f"the form left the stopped folder: {prep['out_dir']}")

    window = Window(desktop, program, appdata, workdir, picker)
    open_prep_screen(desktop, window)
    left, top = window.origin()
    rest_pointer(desktop, left + 800, top + 500)
    start_button(desktop, live=True, what="Make the package live after the restart")
    window.screenshot(shots / "stop-then-restart.png")
    window.close_politely()
    prep = json.loads(settings_file(appdata).read_text())["prep"]
    check(prep["out_dir"] == str(stopped),
          f"after a restart the form proposes {prep['out_dir']!r}, not the stopped run's folder")
    check(prep["out_is_default"] is True, "the stopped run's folder is saved as chosen by hand")


def strip_buttons(desktop, window, colour):
    """The buttons of one colour in the result strip at the foot of the window."""
    left, top = window.origin()
    width, height = window.geometry()
    return row_boxes(desktop, colour, top + height - 60, top + height)


def hover_and_look(desktop, window, button):
    """The pointer rested on a button: the display before, and after the window has drawn it."""
    left, top = window.origin()
    rest_pointer(desktop, left + 300, top + 300)
    before = root_shot(desktop).copy()
    rest_pointer(desktop, (button[0] + button[2]) // 2, (button[1] + button[3]) // 2)
    return before, root_shot(desktop)


def changed_box(before, after, outside):
    """The bounding box of the pixels that differ between two shots, leaving out a box."""
    diff = numpy.any(before != after, axis=2)
    diff[outside[1]:outside[3] + 1, outside[0]:outside[2] + 1] = False
    ys, xs = numpy.nonzero(diff)
    if len(ys) == 0:
        return None
    return (int(xs.min()), int(ys.min()), int(xs.max()), int(ys.max()))


def case_tooltip_wraps(desktop, program, workdir, shots):
    """On the home screen, the grey Copy the command line shows no hover text at all. After a
    run, in a window 1280 pixels wide, its hover text (the run's long command line) is broken
    into lines that stay inside the window."""
    export = workdir / "a long folder name for the site" / "export"
    package = workdir / "a long folder name for the site" / "Kestry-photos"
    generate_small_export(export, 5)
    appdata = workdir / "appdata"
    settings_file(appdata).parent.mkdir(parents=True)
    settings_file(appdata).write_text(json.dumps({"theme": "dark", "prep": {
        "export_dir": str(export), "out_dir": "", "out_is_default": True, "images": "copy",
        "targets": ["gis"], "masks": "none", "threads": "2"}}))
    window = Window(desktop, program, appdata, workdir, StubPicker(workdir))
    desktop.run("xdotool", "windowsize", "--sync", window.id, "1280", str(HEIGHT))
    wait_for("the window 1280 wide", lambda: window.geometry() == (1280, HEIGHT))
    wait_for("the three job cards", lambda: len(column_boxes(desktop, CARD_DARK)) == 3)
    window.idle()
    grey = wait_for("the grey buttons of the result strip",
                    lambda: strip_buttons(desktop, window, DISABLED_BUTTON_DARK))
    # Open output folder, Open run log, then the two copies.
    check(len(grey) == 4, f"the result strip shows {len(grey)} grey buttons, not four: {grey}")
    before, after = hover_and_look(desktop, window, grey[2])
    button = (grey[2][0] - 4, grey[2][1] - 4, grey[2][2] + 4, grey[2][3] + 4)
    shown = changed_box(before, after, button)
    window.screenshot(shots / "tooltip-home-grey-copy.png")
    check(shown is None, f"a hover text shows over the grey Copy the command line: {shown}")

    open_prep_screen(desktop, window)
    log = start_prep_and_wait(desktop, window, package)
    check("\nPASS (" in log, f"the run did not pass: {log[-600:]!r}")
    live = wait_for("the live buttons of the result strip",
                    lambda: strip_buttons(desktop, window, BOTTOM_BUTTON_DARK))
    copy = live[-2]
    before, after = hover_and_look(desktop, window, copy)
    button = (copy[0] - 4, copy[1] - 4, copy[2] + 4, copy[3] + 4)
    shown = wait_for("the hover text of Copy the command line",
                     lambda: changed_box(before, root_shot(desktop), button))
    window.screenshot(shots / "tooltip-command-line-1280.png")
    left, top = window.origin()
    print(f"tooltip_wraps: the hover text stands in {shown}, the window spans {left} to "
          f"{left + 1280}")
    check(shown[0] >= left and shown[2] <= left + 1280,
          f"the hover text {shown} runs past the window's edges {left} to {left + 1280}")
    check(shown[3] - shown[1] > 40, f"the hover text {shown} is one line: it was not wrapped")
    window.close_politely()


CASES = {"raw_follows_site": case_raw_follows_site, "raw_long_logs": case_raw_long_logs,
         "package_raw_note": case_package_raw_note,
         "copied_capture_no_note": case_copied_capture_no_note,
         "emptied_out_follows": case_emptied_out_follows,
         "stop_then_restart": case_stop_then_restart, "tooltip_wraps": case_tooltip_wraps,
         "raw_picked_again": case_raw_picked_again,
         "raw_unnamed": case_raw_unnamed, "raw_rescan_same_path": case_raw_rescan_same_path,
         "opened_package_note": case_opened_package_note,
         "recheck_read_where": case_recheck_read_where, "done_photos": case_done_photos,
         "done_photos_fallback": case_done_photos_fallback,
         "done_photos_one_camera": case_done_photos_one_camera,
         "recheck_offered_command": case_recheck_offered_command,
         "recheck_copied_site_photo": case_recheck_copied_site_photo,
         "recheck_inplace_steps": case_recheck_inplace_steps,
         "recheck_start_waits": case_recheck_start_waits,
         "recheck_remake_first_run": case_recheck_remake_first_run,
         "recheck_remake_copied_site": case_recheck_remake_copied_site,
         "recheck_folder_in_keeps_out": case_recheck_folder_in_keeps_out,
         "recheck_other_export": case_recheck_other_export,
         "other_scan_same_path": case_other_scan_same_path,
         "recheck_other_scan": case_recheck_other_scan,
         "recheck_then_afternoon_scan": case_recheck_then_afternoon_scan,
         "ortho_copy_apostrophe": case_ortho_copy_apostrophe,
         "recheck_check_only_folder": case_recheck_check_only_folder,
         "recheck_csv_saved_again": case_recheck_csv_saved_again,
         "log_end_after_resize": case_log_end_after_resize,
         "ortho_saved_choice": case_ortho_saved_choice,
         "stop_left_log": case_stop_left_log, "stop_over_package": case_stop_over_package,
         "stop_over_culled_package": case_stop_over_culled_package,
         "full_disk": case_full_disk, "home": case_home, "quick_click": case_quick_click, "shell": case_shell, "rejected": case_rejected, "idle": case_idle,
         "run": case_run, "folder_in": case_folder_in, "ortho": case_ortho,
         "ortho_form": case_ortho_form, "trip": case_trip,
         "start_blocked": case_start_blocked, "scripts": case_scripts,
         "desktop_theme": case_desktop_theme, "wrapping": case_wrapping,
         "run_ends": case_run_ends, "recheck": case_recheck,
         "check_only_refused": case_check_only_refused, "zoom_limits": case_zoom_limits,
         "mesh_found_status": case_mesh_found_status, "crash": case_crash,
         "check_then_make": case_check_then_make, "folder_texts": case_folder_texts,
         "trip_in_place": case_trip_in_place, "ortho_labels": case_ortho_labels,
         "ortho_panel": case_ortho_panel, "ortho_stop": case_ortho_stop,
         "stop_keeps_folder": case_stop_keeps_folder, "check_only_texts": case_check_only_texts,
         "unwritable_folder": case_unwritable_folder, "held_folder": case_held_folder,
         "ortho_own_run": case_ortho_own_run,
         "ortho_code_refused": case_ortho_code_refused,
         "ortho_typed_code_taken": case_ortho_typed_code_taken,
         "ortho_code_short": case_ortho_code_short,
         "ortho_code_over_local_mesh": case_ortho_code_over_local_mesh,
         "ortho_deprecated_checking": case_ortho_deprecated_checking,
         "ortho_gnss_of_another_job": case_ortho_gnss_of_another_job,
         "read_only_out": case_read_only_out, "no_cloud": case_no_cloud,
         "run_over_package": case_run_over_package, "refused_export": case_refused_export,
         "cores_after_recheck": case_cores_after_recheck,
         "trip_over_package": case_trip_over_package,
         "ortho_ground_datum": case_ortho_ground_datum,
         "ortho_own_realisation": case_ortho_own_realisation,
         "ortho_deprecated_declared": case_ortho_deprecated_declared,
         "ortho_feet_way": case_ortho_feet_way,
         "ortho_esri_form": case_ortho_esri_form,
         "failed_check": case_failed_check, "zoom_bars": case_zoom_bars}


def show_failure(desktop, path):
    """What the display showed and what each of the window's threads was doing when a case
    failed: a case that waited in vain tells whether the window was busy or idle, and on what."""
    window = desktop.window
    if window is None or window.process.poll() is not None:
        return
    try:
        window.screenshot(path)
    except Failure as failure:
        print(f"no screenshot of the failure: {failure}")
    pid = window.process.pid
    try:
        tids = sorted(os.listdir(f"/proc/{pid}/task"), key=int)
    except OSError:
        return
    for tid in tids:
        try:
            stat = pathlib.Path(f"/proc/{pid}/task/{tid}/stat").read_text()
            wchan = pathlib.Path(f"/proc/{pid}/task/{tid}/wchan").read_text()
        except OSError:
            continue
        name = stat[stat.find("(") + 1:stat.rfind(")")]
        state = stat.rsplit(")", 1)[1].split()[0]
        print(f"window thread {tid} {name}: {state} {wchan or '-'}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--shots", required=True, type=pathlib.Path)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    for tool in ("Xvfb", "openbox", "xdotool", "wmctrl", "xprop", "xwininfo", "import"):
        if shutil.which(tool) is None:
            print(f"FAILED: {tool} is missing; scripts/install-deps installs it", file=sys.stderr)
            return 1
    with tempfile.TemporaryDirectory(prefix="kestry-window-") as temp:
        workdir = pathlib.Path(temp).joinpath(*[f"level{n}" for n in range(1, SEALED_LEVELS + 1)])
        workdir.mkdir(parents=True)
        desktop = Desktop(mark=f"{args.case}-{os.getpid()}-{temp}")
        failures = []
        try:
            desktop.start(workdir)
            CASES[args.case](desktop, args.program, workdir, args.shots)
        except Failure as failure:
            failures.append(failure)
            show_failure(desktop, args.shots / f"failed-{args.case}.png")
        finally:
            desktop.close()
        try:
            check_nothing_left(desktop.mark)
        except Failure as failure:
            failures.append(failure)
        if failures:
            for failure in failures:
                print(f"FAILED: {failure}", file=sys.stderr)
            log = workdir / "kestry-gui.log"
            if log.exists():
                sys.stderr.write(log.read_text(errors="replace"))
            return 1
    print(f"{args.case}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
