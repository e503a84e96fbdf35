"""Shared parts of the Wayland tests: a headless compositor, its screenshots, the protocol trace of a client,
and a person's hands through the accessibility bus (AT-SPI), since a headless compositor has no seat to type on.

Every wait polls a condition with a generous limit; nothing is asserted about how long anything took.
"""

import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time
import zlib

SKIP = 77


class Failed(Exception):
    pass


def need_system_python():
    """The AT-SPI bindings (python3-gi) live in Debian's Python; another python3 first on the path (a pyenv
    shim, say) cannot import them, so the test starts again under /usr/bin/python3."""
    try:
        import gi  # noqa: F401
        return
    except ImportError:
        pass
    system = "/usr/bin/python3"
    if os.path.realpath(sys.executable) != os.path.realpath(system) and os.access(system, os.X_OK):
        os.execv(system, [system] + sys.argv)


def wait_for(cond, limit, step=0.1):
    """Polls cond until it gives something true or the limit passes; returns its last value."""
    end = time.monotonic() + limit
    while True:
        value = cond()
        if value or time.monotonic() > end:
            return value
        time.sleep(step)


def tail(path, lines=40):
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError:
        return ""


def writefile(path, data, mode=0o600):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
    with os.fdopen(fd, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def stop(proc, grace=5.0):
    """Ends one process we started, by its PID: SIGTERM, then SIGKILL."""
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(grace)


# ---- PNG (the compositors write their screenshots as PNG; no imaging library needed for 8-bit RGB(A)) ----

def read_png(path):
    """(width, height, rgb bytes) of an 8-bit RGB or RGBA PNG without interlacing."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise Failed("not a PNG: " + path)
    pos, idat, width = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in (2, 6) or interlace:
                raise Failed("PNG kind not handled: depth %d colour %d interlace %d" % (depth, colour, interlace))
            bpp = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    if width is None:
        raise Failed("PNG without header: " + path)
    raw = zlib.decompress(idat)
    stride = width * bpp
    out = bytearray(height * stride)
    prev = bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if f == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 255
        elif f == 2:
            for i in range(stride):
                line[i] = (line[i] + prev[i]) & 255
        elif f == 3:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 255
        elif f == 4:
            for i in range(stride):
                a = line[i - bpp] if i >= bpp else 0
                b = prev[i]
                c = prev[i - bpp] if i >= bpp else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out[y * stride:(y + 1) * stride] = line
        prev = line
    if bpp == 4:
        rgb = bytearray(width * height * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = out[0::4], out[1::4], out[2::4]
        return width, height, bytes(rgb)
    return width, height, bytes(out)


class Screen:
    """A screenshot: pixels as RGB bytes, row by row."""

    def __init__(self, width, height, rgb, path):
        self.width, self.height, self.rgb, self.path = width, height, rgb, path

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.rgb[i:i + 3])

    def changed_box(self, other):
        """The bounding box (x0, y0, x1, y1) of the pixels that differ from another screenshot, or None."""
        if (self.width, self.height) != (other.width, other.height):
            return (0, 0, self.width, self.height)
        stride = 3 * self.width
        rows = [y for y in range(self.height)
                if self.rgb[y * stride:(y + 1) * stride] != other.rgb[y * stride:(y + 1) * stride]]
        if not rows:
            return None
        x0, x1 = self.width, 0
        for y in rows:
            a, b = self.rgb[y * stride:(y + 1) * stride], other.rgb[y * stride:(y + 1) * stride]
            xs = [x for x in range(self.width) if a[3 * x:3 * x + 3] != b[3 * x:3 * x + 3]]
            x0, x1 = min(x0, xs[0]), max(x1, xs[-1] + 1)
        return (x0, rows[0], x1, rows[-1] + 1)


# ---- compositors ----

class Compositor:
    """A headless Wayland compositor on a private runtime folder; stopped by its PID."""

    def __init__(self, workdir):
        self.workdir = workdir
        self.runtime = os.path.join(workdir, "runtime")
        os.makedirs(self.runtime, 0o700, exist_ok=True)
        os.chmod(self.runtime, 0o700)
        self.proc = None
        self.socket = None
        self.log = None
        self.shots = 0

    def env(self, base):
        """A client's environment: this compositor only, no X display, a private runtime folder."""
        e = {k: v for k, v in base.items() if not k.startswith(("DISPLAY", "WAYLAND_", "XDG_RUNTIME", "QT_QPA"))}
        e.update(XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=self.socket)
        return e

    def wait_socket(self, limit=60):
        path = os.path.join(self.runtime, self.socket)
        if not wait_for(lambda: os.path.exists(path) or self.proc.poll() is not None, limit) or \
                self.proc.poll() is not None:
            raise Failed("the compositor did not start; its log:\n" + tail(self.log))

    def stop(self):
        stop(self.proc)


class Weston(Compositor):
    def start(self, base_env, width=1024, height=768, xwayland=False, shell=None):
        self.socket = "kelmora-%d" % os.getpid()
        self.log = os.path.join(self.workdir, "weston.log")
        args = ["weston", "--backend=headless-backend.so", "--use-pixman", "--width=%d" % width,
                "--height=%d" % height, "--socket=" + self.socket, "--idle-time=0", "--debug",
                "--log=" + self.log]
        if xwayland:
            args.append("--xwayland")
        if shell:
            args.append("--shell=" + shell)
        env = {k: v for k, v in base_env.items() if not k.startswith(("DISPLAY", "WAYLAND_"))}
        env["XDG_RUNTIME_DIR"] = self.runtime
        self.proc = subprocess.Popen(args, env=env, cwd=self.workdir, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wait_socket()
        return self.socket

    def xdisplay(self, limit=60):
        """The X display of the compositor's Xwayland (started with it on --xwayland)."""
        found = wait_for(lambda: re.search(r"xserver listening on display (:\d+)", tail(self.log, 400)), limit)
        if not found:
            raise Failed("weston's Xwayland did not listen; its log:\n" + tail(self.log))
        return found.group(1)

    def screenshot(self, env):
        """The whole output through weston's screenshooter (weston runs with --debug for it)."""
        shotdir = os.path.join(self.workdir, "shot-tmp")
        shutil.rmtree(shotdir, ignore_errors=True)
        os.mkdir(shotdir)
        r = subprocess.run(["weston-screenshooter"], env=self.env(env), cwd=shotdir, capture_output=True, timeout=60)
        files = [f for f in os.listdir(shotdir) if f.endswith(".png")]
        if r.returncode != 0 or not files:
            raise Failed("weston-screenshooter failed: %s %s" % (r.stdout, r.stderr))
        self.shots += 1
        path = os.path.join(self.workdir, "screenshot-%02d.png" % self.shots)
        os.rename(os.path.join(shotdir, files[0]), path)
        return Screen(*read_png(path), path)


class Cage(Compositor):
    """cage, a kiosk compositor, on the wlroots headless back-end, running one command."""

    def start(self, base_env, command, width=1024, height=768, log="cage.log"):
        self.socket = None
        self.log = os.path.join(self.workdir, log)
        env = {k: v for k, v in base_env.items() if not k.startswith(("DISPLAY", "WAYLAND_"))}
        env.update(XDG_RUNTIME_DIR=self.runtime, WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1")
        self.proc = subprocess.Popen(["cage", "--"] + command, env=env, cwd=self.workdir,
                                     stdin=subprocess.DEVNULL, stdout=open(self.log, "wb"), stderr=subprocess.STDOUT)
        found = wait_for(lambda: [f for f in os.listdir(self.runtime) if re.fullmatch(r"wayland-\d+", f)]
                         or self.proc.poll() is not None, 60)
        if self.proc.poll() is not None or not found:
            raise Failed("cage did not start; its log:\n" + tail(self.log))
        self.socket = sorted(found)[0]
        return self.socket

    def screenshot(self, env):
        """The whole output through the screencopy protocol (grim)."""
        self.shots += 1
        path = os.path.join(self.workdir, "screenshot-%02d.png" % self.shots)
        r = subprocess.run(["grim", "-t", "png", path], env=self.env(env), capture_output=True, timeout=60)
        if r.returncode != 0 or not os.path.exists(path):
            raise Failed("grim failed: %s %s" % (r.stdout, r.stderr))
        return Screen(*read_png(path), path)


# ---- the client's protocol trace (WAYLAND_DEBUG=1 on its standard error) ----

TRACE_LINE = re.compile(r"^\[\s*\d+\.\d+\]\s")


class Toplevel:
    def __init__(self, oid):
        self.oid = oid
        self.title = None
        self.parent = None  # the parent's Toplevel record at the time it was named
        self.parent_named = False
        self.min_size = None
        self.max_size = None
        self.geometry = None  # the window geometry that the client last gave: (x, y, w, h)
        self.surface = None


def toplevels(trace_path):
    """Every xdg_toplevel the client made, in order, with title, parent, sizes and window geometry. Object ids
    are reused once destroyed, so the trace is read in order and each id names its newest object."""
    live, made = {}, []
    surface_top = {}
    with open(trace_path, errors="replace") as f:
        for line in f:
            if " -> " not in line:
                continue
            m = re.search(r"-> xdg_surface@(\d+)\.get_toplevel\(new id xdg_toplevel@(\d+)\)", line)
            if m:
                t = Toplevel(int(m.group(2)))
                t.surface = int(m.group(1))
                live[t.oid] = t
                surface_top[t.surface] = t
                made.append(t)
                continue
            m = re.search(r"-> xdg_toplevel@(\d+)\.(\w+)\((.*)\)\s*$", line)
            if m and int(m.group(1)) in live:
                t, req, args = live[int(m.group(1))], m.group(2), m.group(3)
                if req == "set_title":
                    t.title = args.strip().strip('"')
                elif req == "set_parent":
                    t.parent_named = True
                    p = re.search(r"xdg_toplevel@(\d+)", args)
                    t.parent = live.get(int(p.group(1))) if p else None
                elif req in ("set_min_size", "set_max_size"):
                    size = tuple(int(v) for v in args.split(","))
                    setattr(t, req[4:], size)
                elif req == "destroy":
                    live.pop(t.oid, None)
                continue
            m = re.search(r"-> xdg_surface@(\d+)\.set_window_geometry\((.*)\)", line)
            if m and int(m.group(1)) in surface_top:
                surface_top[int(m.group(1))].geometry = tuple(int(v) for v in m.group(2).split(","))
    return made


def non_trace_lines(path):
    """What a client wrote to standard error besides its protocol trace: Qt's warnings land here."""
    out = []
    with open(path, errors="replace") as f:
        for line in f:
            if not TRACE_LINE.match(line) and line.strip():
                out.append(line.rstrip("\n"))
    return out


# ---- a person's hands: AT-SPI ----

class Hands:
    """Finds windows, fields and buttons of one application by name, and works them as a screen reader would:
    text into editable fields, the "press" action on buttons."""

    def __init__(self, pid, name="kelmora"):
        """pid: the application's process; None: any application of that name (one started by another)."""
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi
        self.Atspi = Atspi
        # A busy machine answers slowly; the application also answers only from its event loop.
        Atspi.set_timeout(30000, 60000)
        self.pid = pid
        self.name = name

    def app(self):
        desktop = self.Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            a = desktop.get_child_at_index(i)
            try:
                if a is not None and (a.get_process_id() == self.pid if self.pid else a.get_name() == self.name):
                    return a
            except Exception:
                continue
        return None

    def windows(self):
        """(title, accessible) of the application's windows that are showing."""
        a = self.app()
        out = []
        if a is None:
            return out
        try:
            for i in range(a.get_child_count()):
                w = a.get_child_at_index(i)
                if w is not None and w.get_state_set().contains(self.Atspi.StateType.SHOWING):
                    out.append((w.get_name(), w))
        except Exception:
            return []
        return out

    def walk(self, acc):
        try:
            yield acc
            for i in range(acc.get_child_count()):
                c = acc.get_child_at_index(i)
                if c is not None:
                    yield from self.walk(c)
        except Exception:
            return

    def find(self, acc, role, name=None):
        for a in self.walk(acc):
            try:
                if a.get_role_name() == role and (name is None or a.get_name() == name):
                    return a
            except Exception:
                continue
        return None

    def names(self, acc, role):
        out = []
        for a in self.walk(acc):
            try:
                if a.get_role_name() == role:
                    out.append(a.get_name())
            except Exception:
                continue
        return out

    def window(self, title=None, label=None, button=None, limit=120):
        """Waits for a showing window with that title, holding a label with that text and a button with that
        name (any that are given); returns it, or raises Failed naming what was shown instead."""
        def look():
            for t, w in self.windows():
                if title is not None and t != title:
                    continue
                if label is not None and self.find(w, "label", label) is None:
                    continue
                if button is not None and self.find(w, "push button", button) is None:
                    continue
                return w
            return None
        w = wait_for(look, limit, 0.2)
        if not w:
            shown = [(t, self.names(w, "label")[:4]) for t, w in self.windows()]
            raise Failed("no window %r with label %r and button %r; shown: %r" % (title, label, button, shown))
        return w

    def gone(self, title, label=None, limit=120):
        def closed():
            for t, w in self.windows():
                if t == title and (label is None or self.find(w, "label", label) is not None):
                    return False
            return True
        if not wait_for(closed, limit, 0.2):
            raise Failed("window %r (%r) did not close" % (title, label))

    def button_after(self, window, label, name):
        """The button with that name that comes first after the label with that text (a row's own button)."""
        seen = False
        for a in self.walk(window):
            try:
                role, text = a.get_role_name(), a.get_name()
            except Exception:
                continue
            if role == "label" and text == label:
                seen = True
            elif seen and role == "push button" and text == name:
                return a
        raise Failed("no button %r after %r" % (name, label))

    def press_button(self, b):
        for i in range(self.Atspi.Action.get_n_actions(b)):
            if self.Atspi.Action.get_action_name(b, i).lower() == "press":
                self.Atspi.Action.do_action(b, i)
                return
        self.Atspi.Action.do_action(b, 0)

    def size(self, window):
        """A window's size as the application reports it: its content, without anything the client draws
        around it."""
        r = self.Atspi.Component.get_extents(window, self.Atspi.CoordType.WINDOW)
        return r.width, r.height

    def type_into(self, window, name, text):
        field = self.find(window, "text", name) or self.find(window, "password text", name)
        if field is None:
            raise Failed("no field %r" % name)
        self.Atspi.EditableText.set_text_contents(field, text)

    def press(self, window, name):
        b = self.find(window, "push button", name)
        if b is None:
            raise Failed("no button %r; buttons: %r" % (name, self.names(window, "push button")))
        self.press_button(b)
