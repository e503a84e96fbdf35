#!/usr/bin/env python3
"""The desktop list window's rebuilds on a real X server: no frame shows an empty or half-drawn list.

The probe runs the list against a simulated cluster whose desktops are renamed every time the window has been
rebuilt, so the window is rebuilt about every half second. Meanwhile the screen (Xvfb's framebuffer file) is read
as often as it can be. The probe's palette paints the window yellow and its text blue, colours found nowhere else
on the screen, so each frame tells how much of the list it shows. Every frame from the first drawn list to the
last rebuild must show the whole window: its background over most of its area, and its text. Run once without
a window manager (a kiosk) and once behind openbox.

Exit status: 0 passed, 1 failed, 77 skipped (Xvfb is not installed).
"""

import argparse
import array
import os
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from xserver import Xvfb, XServerError, tail  # noqa: E402
from popup_x11 import WindowManager, Failed  # noqa: E402

SKIP = 77
YELLOW, BLUE = 0xFFFF00, 0x0000FF


class Screen:
    """Counts the list's colours in Xvfb's framebuffer file, fast enough to sample many frames a second."""

    def __init__(self, fbdir):
        self.path = os.path.join(fbdir, "Xvfb_screen0")
        with open(self.path, "rb") as f:
            h = struct.unpack(">25I", f.read(100))
        header_size, bpp, ncolors = h[0], h[11], h[19]
        if bpp != 32 or h[7] != 0:
            raise Failed("unexpected framebuffer: %d bits per pixel, byte order %d" % (bpp, h[7]))
        self.offset = header_size + ncolors * 12
        self.size = h[12] * h[5]

    def counts(self):
        with open(self.path, "rb") as f:
            f.seek(self.offset)
            pixels = array.array("I", f.read(self.size))
        if sys.byteorder != "little":
            pixels.byteswap()
        return pixels.count(YELLOW) + pixels.count(0xFF000000 | YELLOW), pixels.count(BLUE) + pixels.count(
            0xFF000000 | BLUE)


def run(probe, env, screen, rows, rebuilds):
    """Samples frames while the probe rebuilds its list. Returns (frames, bad frames, window area, lines)."""
    log = open(os.path.join(env["HOME"], "probe.log"), "ab")
    p = subprocess.Popen([probe, str(rows), str(rebuilds)], env=env, stdout=subprocess.PIPE, stderr=log)
    lines, buf = [], b""
    area, least_background, least_text, frames, bad = 0, 0, 0, 0, []
    end = time.monotonic() + 120
    try:
        while time.monotonic() < end:
            r, _, _ = select.select([p.stdout], [], [], 0)
            if r:
                chunk = os.read(p.stdout.fileno(), 4096)
                if not chunk:
                    break
                buf += chunk
                while b"\n" in buf:
                    line, buf = buf.split(b"\n", 1)
                    line = line.decode()
                    lines.append(line)
                    if line.startswith("SHOWN "):
                        _, _, w, h = (int(v) for v in line.split()[1:5])
                        area = w * h
                        time.sleep(0.3)  # the first window settles
                        yellow, blue = screen.counts()
                        if yellow < area // 2:
                            raise Failed("the first list is not on the screen: %d background pixels of %d"
                                         % (yellow, area))
                        # Buttons, separators and text cover part of the window: what the first drawn list shows,
                        # less a margin, is what every later frame must show.
                        least_background, least_text = yellow * 9 // 10, blue // 2
                    if line.startswith("DONE"):
                        return frames, bad, area, lines
            if area and len(lines) <= rebuilds:  # from the first drawn list to the last rebuild
                yellow, blue = screen.counts()
                frames += 1
                if yellow < least_background or blue < least_text:
                    bad.append((time.monotonic(), yellow, blue, len(lines)))
            else:
                time.sleep(0.005)
        raise Failed("the probe did not finish: %r" % lines)
    finally:
        if p.poll() is None:
            p.kill()
        p.wait(30)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", required=True)
    ap.add_argument("--rows", type=int, default=200)
    ap.add_argument("--rebuilds", type=int, default=12)
    args = ap.parse_args()
    if not shutil.which("Xvfb"):
        print("SKIPPED: Xvfb is not installed")
        return SKIP

    failures = 0
    for wm_name in ("no window manager", "openbox"):
        if wm_name == "openbox" and not shutil.which("openbox"):
            print("SKIPPED behind openbox: not installed", flush=True)
            continue
        d = tempfile.mkdtemp(prefix="kelmora-x11-list-")
        xvfb = Xvfb(d, screen="1024x768x24", fbdir=d)
        wm = None
        try:
            display = xvfb.start()
            env = {k: v for k, v in os.environ.items() if not k.startswith(("DBUS_", "XDG_", "WAYLAND", "QT_"))}
            env.update(DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=d, XDG_CONFIG_HOME=os.path.join(d, "config"),
                       XDG_CACHE_HOME=os.path.join(d, "cache"), XDG_RUNTIME_DIR=os.path.join(d, "runtime"),
                       DBUS_SESSION_BUS_ADDRESS="disabled:", NO_AT_BRIDGE="1")
            os.makedirs(env["XDG_RUNTIME_DIR"], 0o700)
            if wm_name == "openbox":
                wm = WindowManager(d, env)
            screen = Screen(d)
            frames, bad, area, lines = run(args.probe, env, screen, args.rows, args.rebuilds)
            rebuilt = sum(1 for line in lines if line.startswith("REBUILT"))
            # Every new window opens where the first one is.
            first = lines[0].split()[1:3]
            moved = [line for line in lines if line.startswith("REBUILT") and line.split()[1:3] != first]
            ok = not bad and not moved and rebuilt == args.rebuilds and frames >= 3 * args.rebuilds
            failures += not ok
            print("%s %s: %d rebuilds of %d rows, %d frames read, %d without the whole list, %d elsewhere than at %s%s"
                  % ("PASS" if ok else "FAIL", wm_name, rebuilt, args.rows, frames, len(bad), len(moved),
                     ",".join(first),
                     "".join("\n  frame after line %d: %d background pixels of %d, %d text pixels"
                             % (n, y, area, b) for _, y, b, n in bad[:10])), flush=True)
        except (Failed, XServerError, OSError, subprocess.SubprocessError) as e:
            failures += 1
            print("FAIL %s: set-up: %s" % (wm_name, e), flush=True)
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
