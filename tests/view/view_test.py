"""plghost view under a virtual X server of its own (Xvfb), driven with xdotool
and looked at with ImageMagick's import, as a person at the screen would.

  view_test.py PLGHOST PLUGIN BIN CASE

PLUGIN is the plug-in under test; BIN holds the validator's test plug-ins, one
of which (validate_ok.plg) stands in for a rebuild with other behaviour, and
refused.plg, which the class library refuses. Each
case starts and ends its own Xvfb; every wait is bounded. The screenshots are
compared pixel for pixel with the canvas that plghost run gives for the same
calls, scaled the same way.
"""
import ctypes
import ctypes.util
import os
import queue
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import test_time  # noqa: E402

PLGHOST, PLUGIN, BIN, CASE = sys.argv[1:5]
VARIANT = os.path.join(BIN, "validate_ok.plg")
REFUSED = os.path.join(BIN, "refused.plg")
WIDTH, HEIGHT = 240, 1050
WAIT = test_time.seconds(20)  # for anything that should take a moment
TOOLS = ("Xvfb", "xdotool", "import", "convert")

# The button's centre in the canvas, and in sub-menu coordinates under the
# default origin (0, 730).
BUTTON = (205, 830)
BUTTON_TAP = "tap:205,100"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Xvfb:
    """A virtual X server on a free display number, chosen by the server."""

    def __init__(self, width, height):
        read, write = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        deadline = time.monotonic() + WAIT
        with os.fdopen(read, "rb", buffering=0) as r:
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([r], [], [], left)[0]:
                    break
                chunk = r.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip().isdigit():
            self.stop()
            raise Failure("Xvfb did not start")
        self.display = ":" + number.decode().strip()

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class Lines:
    """A stream's lines, read on a thread of their own."""

    def __init__(self, stream):
        self.queue = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self.queue.put(line.rstrip("\n"))
        self.queue.put(None)

    def next(self, timeout=WAIT):
        try:
            line = self.queue.get(timeout=timeout)
        except queue.Empty:
            raise Failure(f"no line within {timeout} s; so far: {self.seen}")
        if line is not None:
            self.seen.append(line)
        return line

    def expect(self, lines):
        for want in lines:
            got = self.next()
            check(got == want, f"expected {want!r}, got {got!r}; so far: {self.seen}")

    def drain(self):
        """Every line to the end of the stream."""
        while self.next() is not None:
            pass
        return self.seen

    def quiet(self, seconds):
        """Nothing arrives for this long."""
        try:
            line = self.queue.get(timeout=seconds)
        except queue.Empty:
            return
        raise Failure(f"unexpected line {line!r}; so far: {self.seen}")


def plghost_run(args, settings):
    return subprocess.run([PLGHOST, "run", "--settings", settings] + args,
                          capture_output=True, text=True, timeout=WAIT)


def run_trace(plugin, calls, settings):
    r = plghost_run([plugin] + calls, settings)
    check(r.returncode == 0, f"plghost run {calls}: {r.stderr}")
    return r.stdout.splitlines()


def run_canvas(plugin, calls, settings, folder):
    """The canvas after plghost run's calls, as top-down RGB."""
    out = os.path.join(folder, "expected.bmp")
    r = plghost_run(["--out", out, plugin] + calls, settings)
    check(r.returncode == 0, f"plghost run {calls}: {r.stderr}")
    with open(out, "rb") as f:
        pixels = f.read()[54:]
    rows = [pixels[y * WIDTH * 3:(y + 1) * WIDTH * 3] for y in range(HEIGHT)]
    rgb = bytearray()
    for row in reversed(rows):  # bottom row first in a BMP
        for x in range(WIDTH):
            b, g, r_ = row[3 * x:3 * x + 3]
            rgb += bytes((r_, g, b))
    return bytes(rgb)


def scaled(rgb, scale):
    out = bytearray()
    for y in range(HEIGHT):
        row = rgb[y * WIDTH * 3:(y + 1) * WIDTH * 3]
        wide = b"".join(row[3 * x:3 * x + 3] * scale for x in range(WIDTH))
        out += wide * scale
    return bytes(out)


def decode_png(path):
    """A PNG's pixels as top-down RGB, read by ImageMagick rather than by us."""
    r = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True,
                       timeout=WAIT)
    check(r.returncode == 0, f"convert {path}: {r.stderr.decode()}")
    return r.stdout


class View:
    """plghost view on the given display, its trace and errors collected."""

    def __init__(self, xvfb, folder, plugin, args=()):
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("WAYLAND_DISPLAY", "DISPLAY", "XDG_CONFIG_HOME")}
        self.env["DISPLAY"] = xvfb.display
        self.env["XDG_CONFIG_HOME"] = os.path.join(folder, "config")
        self.settings = os.path.join(folder, "settings.ini")
        self.folder = folder
        self.proc = subprocess.Popen(
            [PLGHOST, "view", "--settings", self.settings] + list(args) + [plugin],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=self.env)
        self.out = Lines(self.proc.stdout)
        self.err = Lines(self.proc.stderr)
        self.window = None

    def xdotool(self, *args):
        r = subprocess.run(["xdotool"] + [str(a) for a in args], capture_output=True,
                           text=True, env=self.env, timeout=WAIT)
        check(r.returncode == 0, f"xdotool {args}: {r.stderr}")
        return r.stdout.strip()

    def find_window(self, name):
        try:
            found = self.xdotool("search", "--sync", "--onlyvisible", "--name", name)
        except subprocess.TimeoutExpired:
            raise Failure(f"no window named {name!r}; trace: {self.out.seen}, "
                          f"errors: {self.err.seen}")
        self.window = found.split()[0]
        return self.window

    def title(self):
        return self.xdotool("getwindowname", self.window)

    def wait_title(self, test, what):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            title = self.title()
            if test(title):
                return title
            time.sleep(0.02)
        raise Failure(f"title never {what}: last {self.title()!r}")

    def size(self):
        geometry = self.xdotool("getwindowgeometry", self.window)
        return geometry.split("Geometry:")[1].strip()

    def click(self, x, y):
        self.xdotool("mousemove", "--window", self.window, x, y, "click", "1")

    def drag(self, x0, y0, x1, y1):
        self.xdotool("mousemove", "--window", self.window, x0, y0, "mousedown", "1",
                     "mousemove", "--window", self.window, x1, y1, "mouseup", "1")

    def key(self, name):
        # Without a window manager the focus follows the pointer.
        self.xdotool("mousemove", "--window", self.window, 1, 1, "key", name)

    def close(self):
        """What a window manager sends when the window's close button is pressed."""
        x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                        ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                        ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
                        ("pad", ctypes.c_long * 24)]  # an XEvent's full size and more

        display = x11.XOpenDisplay(self.env["DISPLAY"].encode())
        check(display, "cannot open the display to close the window")
        event = ClientMessage()
        event.type = 33  # ClientMessage
        event.window = int(self.window)
        event.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.data[1] = 0  # CurrentTime
        x11.XSendEvent(display, int(self.window), 0, 0, ctypes.byref(event))
        x11.XCloseDisplay(display)  # flushes

    def screenshot(self):
        r = subprocess.run(["import", "-window", self.window, "-depth", "8", "rgb:-"],
                           capture_output=True, env=self.env, timeout=WAIT)
        check(r.returncode == 0, f"import: {r.stderr.decode()}")
        return r.stdout

    def shows(self, expected, what):
        """The window shows expected (top-down RGB), soon."""
        deadline = time.monotonic() + WAIT
        while True:
            shot = self.screenshot()
            if shot == expected:
                return
            if time.monotonic() > deadline:
                n = len(expected) // 3
                differ = sum(1 for i in range(0, min(len(shot), len(expected)), 3)
                             if shot[i:i + 3] != expected[i:i + 3])
                raise Failure(f"{what}: {differ} of {n} pixels differ "
                              f"({len(shot)} bytes shot, {len(expected)} expected)")
            time.sleep(0.05)

    def finish(self, status=0):
        try:
            code = self.proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise Failure("plghost view did not end")
        if code != status:
            # All it said, which its reader may not have had yet.
            raise Failure(f"exit status {code}, not {status}; errors: {self.err.drain()}")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def start_trace(plugin, settings):
    """What plghost run prints for the view's start, without its unload."""
    lines = run_trace(plugin, ["valid", "init", "info", "paint"], settings)
    check(lines[-2:] == ["unregister", "unload"], f"run's trace ends so: {lines}")
    return lines[:-2]


def case_tap(folder):
    """Default scale, a tap, a miss, a drag, p, s and q; trace and pixels as run gives them."""
    xvfb = Xvfb(1280, 2200)  # room for scale 2 and no more
    view = None
    try:
        view = View(xvfb, folder, PLUGIN)
        expected_start = start_trace(PLUGIN, os.path.join(folder, "fresh-1.ini"))
        view.out.expect(expected_start)
        view.find_window("ZAD Ezedov")
        check(view.size() == "480x2100", f"window {view.size()}, not 480x2100 (scale 2)")
        view.wait_title(lambda t: t == "ZAD Ezedov - plugin_daz_uvazivad/enable = 0", "off")
        off = run_canvas(PLUGIN, ["valid", "init", "info", "paint"],
                         os.path.join(folder, "fresh-2.ini"), folder)
        view.shows(scaled(off, 2), "the button off")

        # The button's centre pixel, anywhere in its 2 x 2 square.
        view.click(2 * BUTTON[0] + 1, 2 * BUTTON[1] + 1)
        view.out.expect(["GXOpenInput", "write plugin_daz_uvazivad/enable = 1",
                         "plg_submenu_up 205 100 -> 2", "plg_update_submenu"])
        view.wait_title(lambda t: t.endswith("enable = 1"), "on")
        on = run_canvas(PLUGIN, ["valid", "init", "info", "paint", BUTTON_TAP, "paint"],
                        os.path.join(folder, "fresh-3.ini"), folder)
        view.shows(scaled(on, 2), "the button on")

        # A miss is passed on and answered 0: nothing is painted.
        view.click(2 * 10, 2 * 10)
        view.out.expect(["plg_submenu_up 10 -720 -> 0"])
        # A press on the button released elsewhere is no tap; p paints.
        view.drag(2 * BUTTON[0], 2 * BUTTON[1], 2 * BUTTON[0] + 20, 2 * BUTTON[1])
        view.out.quiet(0.3)
        view.key("p")
        view.out.expect(["plg_update_submenu"])

        # s saves to the first free name: a link there, even one leading
        # nowhere, and a file are passed over, neither written.
        elsewhere = os.path.join(folder, "elsewhere.png")
        os.symlink(elsewhere, os.path.join(folder, "plghost-view-1.png"))
        with open(os.path.join(folder, "plghost-view-2.png"), "w") as f:
            f.write("another program's")
        view.key("s")
        saved = view.err.next()
        png = os.path.join(folder, "plghost-view-3.png")
        check(saved == f"plghost view: saved {png}", f"saving said {saved!r}")
        check(not os.path.lexists(elsewhere), "the save went through the link")
        with open(os.path.join(folder, "plghost-view-2.png")) as f:
            check(f.read() == "another program's", "the save overwrote a file")
        again = run_canvas(PLUGIN, ["valid", "init", "info", "paint", BUTTON_TAP, "paint",
                                    "tap:10,-720", "paint"],
                           os.path.join(folder, "fresh-4.ini"), folder)
        check(decode_png(png) == again, "the saved PNG is not the canvas")

        view.key("q")
        view.out.expect(["unregister", "unload"])
        view.finish(0)
        check(view.out.next() is None, "more after the unload")
        # The whole session is the trace run gives for the same calls.
        check(view.out.seen == run_trace(
            PLUGIN, ["valid", "init", "info", "paint", BUTTON_TAP, "paint", "tap:10,-720",
                     "paint"], os.path.join(folder, "fresh-5.ini")), "the trace differs from run's")
    finally:
        if view:
            view.kill()
        xvfb.stop()


def case_origin(folder):
    """--submenu-origin moves the taps; --scale 1 is honoured; SIGTERM ends it cleanly."""
    xvfb = Xvfb(1024, 1200)
    view = None
    try:
        view = View(xvfb, folder, PLUGIN, ["--scale", "1", "--submenu-origin", "-10,700",
                                          "--no-reload"])
        view.find_window("ZAD Ezedov")
        check(view.size() == "240x1050", f"window {view.size()}, not 240x1050")
        view.out.expect(start_trace(PLUGIN, os.path.join(folder, "fresh.ini")))
        # The painted button is off the moved hit rectangle; sub-menu (200, 99)
        # is canvas (190, 799) now.
        view.click(*BUTTON)
        view.out.expect(["plg_submenu_up 215 130 -> 0"])
        view.click(200 - 10, 99 + 700)
        view.out.expect(["GXOpenInput", "write plugin_daz_uvazivad/enable = 1",
                         "plg_submenu_up 200 99 -> 2", "plg_update_submenu"])
        view.proc.terminate()
        view.out.expect(["unregister", "unload"])
        view.finish(0)
    finally:
        if view:
            view.kill()
        xvfb.stop()


def replace_by_rename(source, target):
    """As a build does: a new file beside the old one, renamed over it."""
    temp = target + ".new"
    shutil.copyfile(source, temp)
    os.rename(temp, target)
    return time.monotonic()


def case_reload(folder):
    """Rebuilds under the running view: a broken file, a refused one, another plug-in,
    the first again; r."""
    xvfb = Xvfb(1024, 1100)
    view = None
    try:
        plugin = os.path.join(folder, "build", os.path.basename(PLUGIN))
        os.makedirs(os.path.dirname(plugin))
        shutil.copyfile(PLUGIN, plugin)
        name = os.path.basename(plugin)
        view = View(xvfb, folder, plugin)
        view.find_window("ZAD Ezedov")
        view.out.expect(start_trace(plugin, os.path.join(folder, "fresh-1.ini")))
        view.click(*BUTTON)
        view.out.expect(["GXOpenInput", "write plugin_daz_uvazivad/enable = 1",
                         "plg_submenu_up 205 100 -> 2", "plg_update_submenu"])

        # A broken build: the window stays, the error in its title and on stderr.
        broken = os.path.join(folder, "broken.plg")
        with open(broken, "wb") as f:
            f.write(b"not a shared object\n")
        replace_by_rename(broken, plugin)
        view.out.expect(["unregister", "unload", f"load {name}"])
        err = view.err.next()
        check(err.startswith(f"plghost view: {plugin}: "), f"stderr said {err!r}")
        view.wait_title(lambda t: t.startswith(f"plghost view: {name}: "), "the error")
        view.click(*BUTTON)  # nothing loaded: no call
        view.out.quiet(0.3)

        # A build the class library refuses: the same.
        replace_by_rename(REFUSED, plugin)
        view.out.expect([f"load {name}", "load refused"])
        err = view.err.next()
        check(err == f"plghost view: {plugin}: the plug-in's registration was refused",
              f"stderr said {err!r}")
        view.wait_title(lambda t: t.endswith(": the plug-in's registration was refused"),
                        "the refusal")

        # A FIFO in its place: said, not opened to wait on; the view waits on.
        fifo = plugin + ".fifo"
        os.mkfifo(fifo, 0o600)
        os.rename(fifo, plugin)
        view.out.expect([f"load {name}"])
        err = view.err.next()
        check(err == f"plghost view: {plugin}: not a regular file", f"stderr said {err!r}")
        view.wait_title(lambda t: t == f"plghost view: {name}: not a regular file", "not a regular file")

        # Another plug-in in its place: its own trace, title, paint and taps.
        renamed = replace_by_rename(VARIANT, plugin)
        view.out.expect([f"load {name}"])
        reload_ms = (time.monotonic() - renamed) * 1000
        variant_start = start_trace(VARIANT, os.path.join(folder, "fresh-2.ini"))
        view.out.expect(variant_start[1:])
        view.wait_title(lambda t: t.startswith("Test plug-in"), "the variant's name")
        view.shows(run_canvas(VARIANT, ["valid", "init", "info", "paint"],
                              os.path.join(folder, "fresh-3.ini"), folder),
                   "the variant's paint on the restored canvas")
        view.click(*BUTTON)
        view.out.expect(["plg_submenu_up 205 100 -> 0"])

        # The first plug-in again: the switch back from the settings, painted
        # once on the restored canvas (the label multiplied once, not twice).
        replace_by_rename(PLUGIN, plugin)
        view.out.expect(["unregister", "unload", f"load {name}", "register",
                         "read plugin_daz_uvazivad/enable -> 1", "GXOpenInput", "plg_valid -> 3",
                         "read plugin_daz_uvazivad/enable -> 1", "GXOpenInput", "plg_init -> 1",
                         "plg_info -> \"ZAD Ezedov\"", "plg_update_submenu"])
        on_once = os.path.join(folder, "on.ini")
        shutil.copyfile(view.settings, on_once)
        expected = run_canvas(PLUGIN, ["valid", "init", "info", "paint"], on_once, folder)
        view.shows(expected, "the switch on after the reload")
        view.wait_title(lambda t: t == "ZAD Ezedov - plugin_daz_uvazivad/enable = 1", "on")

        # r reloads the same way.
        view.key("r")
        view.out.expect(["unregister", "unload", f"load {name}", "register",
                         "read plugin_daz_uvazivad/enable -> 1", "GXOpenInput", "plg_valid -> 3",
                         "read plugin_daz_uvazivad/enable -> 1", "GXOpenInput", "plg_init -> 1",
                         "plg_info -> \"ZAD Ezedov\"", "plg_update_submenu"])
        view.shows(expected, "the switch on after r")

        view.key("q")
        view.out.expect(["unregister", "unload"])
        view.finish(0)
        print(f"rename to load line: {reload_ms:.1f} ms")
    finally:
        if view:
            view.kill()
        xvfb.stop()


def case_start(folder):
    """Plug-ins that do not start: refused 1, cannot load 2, no window; one that
    throws keeps its window; a long name cut short in the title; closing the
    window quits."""
    xvfb = Xvfb(1024, 1100)
    try:
        missing = os.path.join(folder, "missing.plg")
        for plugin, status, err in [
            (REFUSED, 1, "the plug-in's registration was refused"),
            (os.path.join(BIN, "validate_no_entry_point.plg"), 2,
             "missing entry point plg_submenu_up"),
            (missing, 2, missing),
        ]:
            view = View(xvfb, folder, plugin)
            view.finish(status)
            # The trace up to the failure, as run prints it.
            ran = plghost_run([plugin], os.path.join(folder, "run.ini"))
            check(ran.returncode == status, f"run {plugin}: exit {ran.returncode}")
            view.out.expect(ran.stdout.splitlines() + [None])
            line = view.err.next()
            check(line.startswith(f"plghost view: {plugin}: ") and err in line, f"stderr said {line!r}")
            check(view.err.next() is None, f"more on stderr: {view.err.seen}")

        # An exception out of an entry point keeps the window, its title and
        # one line on stderr saying so, the path in it escaped as in every
        # other line (reached here through a folder whose name holds a line
        # break); q still quits with 0.
        forged = os.path.join(folder, "b\nplghost view: forged")
        os.symlink(BIN, forged)
        for bin_dir, shown in [(BIN, BIN), (forged, forged.replace("\n", "\\x0a"))]:
            throws = os.path.join(bin_dir, "validate_throws.plg")
            view = View(xvfb, folder, throws, ["--no-reload"])
            try:
                said = "plg_valid threw a C++ exception: valid gave up"
                view.find_window("valid gave up")
                view.wait_title(lambda t: t == f"plghost view: validate_throws.plg: {said}",
                                "the exception")
                line = view.err.next()
                check(line == f"plghost view: {shown}/validate_throws.plg: {said}",
                      f"stderr said {line!r}")
                view.key("q")
                view.finish(0)
                check(view.err.next() is None, f"more on stderr: {view.err.seen}")
            finally:
                view.kill()

        view = View(xvfb, folder, os.path.join(BIN, "validate_info_300.plg"), ["--no-reload"])
        try:
            view.find_window("AAAA")
            view.wait_title(lambda t: t == "A" * 64 + "... - plugin_test/enable = 0", "cut short")
            view.close()
            view.finish(0)
            check(view.out.drain()[-2:] == ["unregister", "unload"], f"ended so: {view.out.seen}")
        finally:
            view.kill()
    finally:
        xvfb.stop()


def case_crash(folder):
    """A plug-in that crashes: in a call at start or on a reload, the signal and the
    call on stderr and in the title, the window kept, no call made until the next
    load; while its library is loaded, exit 3 with that line, no window."""
    xvfb = Xvfb(1024, 1100)
    view = None
    in_init = os.path.join(BIN, "crash_in_init.plg")
    said = "the plug-in crashed in plg_init (SIGSEGV)"
    try:
        view = View(xvfb, folder, in_init, ["--no-reload"])
        view.find_window("crashed")
        view.wait_title(lambda t: t == f"plghost view: crash_in_init.plg: {said}", "the crash")
        line = view.err.next()
        check(line == f"plghost view: {in_init}: {said}", f"stderr said {line!r}")
        view.out.expect(["load crash_in_init.plg", "plg_valid -> 3"])
        view.click(*BUTTON)
        view.key("p")
        view.out.quiet(0.3)
        view.key("q")
        view.finish(0)

        at_load = os.path.join(BIN, "crash_at_load.plg")
        view = View(xvfb, folder, at_load)
        view.finish(3)
        line = view.err.next()
        check(line == f"plghost view: {at_load}: the plug-in crashed while loading (SIGSEGV)",
              f"stderr said {line!r}")
        check(view.err.next() is None, f"more on stderr: {view.err.seen}")

        # A rebuild that crashes: the window stays; the next rebuild runs.
        plugin = os.path.join(folder, "build", "p.plg")
        os.makedirs(os.path.dirname(plugin))
        shutil.copyfile(PLUGIN, plugin)
        view = View(xvfb, folder, plugin)
        view.find_window("ZAD Ezedov")
        view.out.expect(start_trace(plugin, os.path.join(folder, "fresh-1.ini")))
        replace_by_rename(in_init, plugin)
        view.out.expect(["unregister", "unload", "load p.plg", "plg_valid -> 3"])
        line = view.err.next()
        check(line == f"plghost view: {plugin}: {said}", f"stderr said {line!r}")
        view.wait_title(lambda t: t == f"plghost view: p.plg: {said}", "the crash")
        replace_by_rename(PLUGIN, plugin)
        view.out.expect(["unload"] + start_trace(plugin, os.path.join(folder, "fresh-2.ini")))
        view.wait_title(lambda t: t.startswith("ZAD Ezedov"), "the rebuild's name")
        view.key("q")
        view.out.expect(["unregister", "unload"])
        view.finish(0)
    finally:
        if view:
            view.kill()
        xvfb.stop()


def case_errors(folder):
    """No display, or a canvas that cannot be read: one line on stderr, whatever a display
    library would print, and no path of the command line breaking a line; exit 2, no
    window. (Bad command lines are in the table of every command's, in
    tests/cli/plghost_test.cpp.)"""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["XDG_CONFIG_HOME"] = os.path.join(folder, "config")
    unused = {**env, "DISPLAY": ":59999"}
    fifo = os.path.join(folder, "fifo.plg")
    os.mkfifo(fifo, 0o600)
    cases = [
        # Before the display: a plug-in that is no regular file is not opened to wait on.
        ([fifo], unused, f"plghost view: {fifo}: not a regular file"),
        (["/dev/zero"], unused, "plghost view: /dev/zero: not a regular file"),
        ([PLUGIN], env, "plghost view: no display: neither DISPLAY nor WAYLAND_DISPLAY is set"),
        ([PLUGIN], {**env, "DISPLAY": "", "WAYLAND_DISPLAY": ""},
         "plghost view: no display: neither DISPLAY nor WAYLAND_DISPLAY is set"),
        ([PLUGIN], unused, "plghost view: cannot open the display :59999 (x11): "),
        (["--canvas", os.path.join(folder, "none.bmp"), PLUGIN], unused,
         f"plghost view: {os.path.join(folder, 'none.bmp')}: "),
        # libwayland says why it cannot connect on stderr of its own.
        ([PLUGIN], {**env, "WAYLAND_DISPLAY": "nowhere"},
         "plghost view: cannot open the display nowhere (wayland): "),
        ([PLUGIN], {**env, "DISPLAY": ":59999", "WAYLAND_DISPLAY": "nowhere"},
         "plghost view: cannot open the display :59999 or nowhere (x11,wayland): "),
        (["--canvas", os.path.join(folder, "c\nplghost view: forged.bmp"), PLUGIN], unused,
         f"plghost view: {os.path.join(folder, 'c')}\\x0aplghost view: forged.bmp: "),
    ]
    failures = []
    for args, e, first in cases:
        r = subprocess.run([PLGHOST, "view", "--settings", os.path.join(folder, "s.ini")] + args,
                           capture_output=True, text=True, env=e, timeout=WAIT)
        lines = r.stderr.splitlines()
        if r.returncode != 2 or len(lines) != 1 or not lines[0].startswith(first) or r.stdout:
            failures.append(f"{args}: exit {r.returncode}, stderr {r.stderr!r}, stdout {r.stdout!r}")
    check(not failures, "\n".join(failures))


CASES = {"tap": case_tap, "origin": case_origin, "reload": case_reload, "start": case_start,
         "errors": case_errors, "crash": case_crash}


def main():
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        # Loud on purpose: the view's tests are part of every ELF build's run.
        print(f"missing {' '.join(missing)}: install them with scripts/deps.sh view",
              file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory(prefix="plghost-view-test-") as folder:
        try:
            CASES[CASE](folder)
        except Failure as f:
            print(f"FAIL {CASE}: {f}", file=sys.stderr)
            return 1
    print(f"PASS {CASE}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
