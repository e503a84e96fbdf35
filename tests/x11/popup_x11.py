#!/usr/bin/env python3
"""The status popup on a real X server with a window manager that is slow to show new windows.

The probe opens a status popup and then blocks without an event loop, as the popup's callers do. The
window manager (openbox) is stopped with SIGSTOP while the popup opens. Once the opener has returned and the
window manager runs again, the screen (read from Xvfb's framebuffer file) must show the popup with its text:
the probe's palette paints the window yellow and its text blue, colours found nowhere else on the screen.

Exit status: 0 passed, 1 failed, 77 skipped (Xvfb or openbox is not installed).
"""

import argparse
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from xserver import Xvfb, XServerError, tail  # noqa: E402

SKIP = 77


class Failed(Exception):
    pass


def readline(proc, limit):
    """The probe's next line of output, '' when it ends or says nothing within the limit."""
    end = time.monotonic() + limit
    buf = b""
    while time.monotonic() < end:
        r, _, _ = select.select([proc.stdout], [], [], 0.2)
        if r:
            c = os.read(proc.stdout.fileno(), 1)
            if not c:
                break
            if c == b"\n":
                return buf.decode(errors="replace")
            buf += c
    return buf.decode(errors="replace")


def popup_pixels(xvfb):
    """Pixels of the popup's yellow background and of its blue text on the screen now."""
    _, _, rgb = xvfb.screen_rgb()
    r, g, b = rgb[0::3], rgb[1::3], rgb[2::3]
    yellow = sum(1 for x, y, z in zip(r, g, b) if x > 230 and y > 230 and z < 40)
    blue = sum(1 for x, y, z in zip(r, g, b) if z > 160 and x < 90 and y < 90)
    return yellow, blue


def transient_for(env, window):
    """The window that the X server's WM_TRANSIENT_FOR property of a window names, or None."""
    out = subprocess.run(["xprop", "-id", str(window), "WM_TRANSIENT_FOR"], env=env, capture_output=True,
                         text=True, timeout=30).stdout
    # "WM_TRANSIENT_FOR(WINDOW): window id # 0x1200003"
    return int(out.split("#")[1].split()[0], 16) if "#" in out else None


def geometry(env, window):
    """(x, y, width, height) of a window on the screen, frame left out."""
    out = subprocess.run(["xwininfo", "-id", str(window)], env=env, capture_output=True, text=True,
                         timeout=30).stdout
    v = {k.strip(): int(x.split()[0]) for k, x in (line.split(":", 1) for line in out.splitlines() if ":" in line)
         if k.strip() in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")}
    return (v.get("Absolute upper-left X"), v.get("Absolute upper-left Y"), v.get("Width"), v.get("Height"))


class WindowManager:
    def __init__(self, d, env):
        ready = os.path.join(d, "openbox.ready")
        self.log = os.path.join(d, "openbox.log")
        self.proc = subprocess.Popen(["openbox", "--sm-disable", "--startup", "touch " + ready], env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=open(self.log, "wb"))
        end = time.monotonic() + 30
        while not os.path.exists(ready):
            if self.proc.poll() is not None or time.monotonic() > end:
                raise Failed("openbox did not start; its log:\n" + tail(self.log))
            time.sleep(0.05)

    def pause(self):
        os.kill(self.proc.pid, signal.SIGSTOP)

    def resume(self):
        os.kill(self.proc.pid, signal.SIGCONT)

    def stop(self):
        if self.proc.poll() is None:
            self.resume()
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)


def run_case(probe, env, xvfb, wm, pause, owner=None):
    """Opens the popup with the window manager stopped for `pause` seconds (0: running; None: until the
    opener returns). Returns (opener returned while the manager was stopped, popup size, yellow, blue).
    owner: a list that receives (popup window, owner window, WM_TRANSIENT_FOR of the popup, both geometries)
    from a probe that opens a main window first."""
    p = subprocess.Popen([probe] + (["owner"] if owner is not None else []), env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=open(os.path.join(xvfb.workdir, "probe.log"), "ab"))
    stopped = False
    try:
        if pause != 0:
            wm.pause()
            stopped = True
        line = readline(p, 30)
        if line != "OPENING":
            raise Failed("the probe did not start: %r; its log:\n%s" % (line, tail(os.path.join(xvfb.workdir,
                                                                                              "probe.log"))))
        if pause:
            time.sleep(pause)
            wm.resume()
            stopped = False
        line = readline(p, 30)
        returned_while_stopped = stopped
        if stopped:
            wm.resume()
            stopped = False
        if not line.startswith("OPENED "):
            raise Failed("the popup's opener did not return: %r" % line)
        w, h = (int(v) for v in line.split()[1:3])
        # Time for the window manager to map the window; a popup that was drawn stays drawn meanwhile.
        time.sleep(1.0)
        yellow, blue = popup_pixels(xvfb)
        if owner is not None:
            popup_id, owner_id = (int(v) for v in line.split()[3:5])
            owner.extend([popup_id, owner_id, transient_for(env, popup_id), geometry(env, popup_id),
                          geometry(env, owner_id)])
        return returned_while_stopped, (w, h), yellow, blue
    finally:
        if stopped:
            wm.resume()
        try:
            p.stdin.close()
            p.wait(30)
        except (OSError, subprocess.TimeoutExpired):
            p.kill()
            p.wait(10)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", required=True)
    args = ap.parse_args()
    missing = [t for t in ("Xvfb", "openbox", "xprop", "xwininfo") if not shutil.which(t)]
    if missing:
        print("SKIPPED: not installed: " + ", ".join(missing))
        return SKIP

    d = tempfile.mkdtemp(prefix="kelmora-x11-")
    failures = 0
    xvfb = Xvfb(d, screen="800x600x24", fbdir=d)
    wm = None
    try:
        display = xvfb.start()
        env = {k: v for k, v in os.environ.items() if not k.startswith(("DBUS_", "XDG_", "WAYLAND", "QT_"))}
        env.update(DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=d, XDG_CONFIG_HOME=os.path.join(d, "config"),
                   XDG_CACHE_HOME=os.path.join(d, "cache"), XDG_RUNTIME_DIR=os.path.join(d, "runtime"),
                   DBUS_SESSION_BUS_ADDRESS="disabled:", NO_AT_BRIDGE="1")
        os.makedirs(env["XDG_RUNTIME_DIR"], 0o700)
        wm = WindowManager(d, env)

        cases = [
            ("window manager running", 0),
            ("window manager stopped for 0.6 s", 0.6),
            ("window manager stopped for 1 s", 1.0),
        ]
        for name, pause in cases:
            _, (w, h), yellow, blue = run_case(args.probe, env, xvfb, wm, pause)
            ok = yellow >= w * h // 2 and blue >= 20
            failures += not ok
            print("%s %s: popup %dx%d, %d background pixels, %d text pixels on screen"
                  % ("PASS" if ok else "FAIL", name, w, h, yellow, blue), flush=True)

        # A popup that belongs to a window is transient for it (WM_TRANSIENT_FOR), so the window manager keeps it
        # above that window, and it is over it.
        found = []
        run_case(args.probe, env, xvfb, wm, 0, owner=found)
        popup_id, owner_id, named, pg, og = found
        ok = named is not None and named == owner_id
        failures += not ok
        print("%s the popup is transient for its window: WM_TRANSIENT_FOR 0x%x, window 0x%x"
              % ("PASS" if ok else "FAIL", named or 0, owner_id), flush=True)
        inside = None not in pg + og and og[0] <= pg[0] and pg[0] + pg[2] <= og[0] + og[2] and \
            og[1] <= pg[1] and pg[1] + pg[3] <= og[1] + og[3]
        failures += not inside
        print("%s the popup is over its window: popup %s, window %s" % ("PASS" if inside else "FAIL", pg, og),
              flush=True)

        # A window system that never shows the popup holds its opener only for a bounded time.
        while_stopped, _, _, _ = run_case(args.probe, env, xvfb, wm, None)
        failures += not while_stopped
        print("%s the opener returns while the window manager stays stopped"
              % ("PASS" if while_stopped else "FAIL"), flush=True)
    except (Failed, XServerError, OSError, subprocess.SubprocessError) as e:
        failures += 1
        print("FAIL set-up: %s" % e, flush=True)
    finally:
        if wm:
            wm.stop()
        xvfb.stop()
        if failures:
            for name in ("xvfb.log", "openbox.log", "probe.log"):
                print("---- %s\n%s" % (name, tail(os.path.join(d, name)) or "(empty)"), flush=True)
        shutil.rmtree(d, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
