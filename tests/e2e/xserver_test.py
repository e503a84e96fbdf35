#!/usr/bin/env python3
"""The Xvfb helper against stand-in servers that report their display the way Xvfb does, and a real Xvfb."""

import os
import shutil
import stat
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xserver import Xvfb, XServerError, tail, writepng  # noqa: E402

# Like Xvfb: the number and the newline in two writes, a failed write is fatal, then it serves until stopped.
FAKE = """#!{python}
import os, sys, time
fd = int(sys.argv[sys.argv.index("-displayfd") + 1])
sys.stderr.write("fake server starting\\n"); sys.stderr.flush()
mode = os.environ["FAKE_MODE"]
if mode == "exit":
    sys.stderr.write("Fatal server error: no screens found\\n")
    sys.exit(1)
if mode == "silent":
    time.sleep(600)
try:
    os.write(fd, b"7")
    time.sleep(float(os.environ.get("FAKE_GAP", "0")))
    os.write(fd, b"\\n")
    os.close(fd)
except OSError:
    sys.stderr.write("Cannot write display number to fd %d\\n" % fd)
    sys.exit(1)
open(os.environ["FAKE_READY"], "w").close()
time.sleep(600)
"""


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


class FakeServer(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kelmora-xserver-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        bindir = os.path.join(self.dir, "bin")
        os.mkdir(bindir)
        fake = os.path.join(bindir, "Xvfb")
        with open(fake, "w") as f:
            f.write(FAKE.format(python=sys.executable))
        os.chmod(fake, stat.S_IRWXU)
        self.ready = os.path.join(self.dir, "ready")
        self.saved = dict(os.environ)
        self.addCleanup(lambda: (os.environ.clear(), os.environ.update(self.saved)))
        os.environ["PATH"] = bindir + os.pathsep + os.environ.get("PATH", "")
        os.environ["FAKE_READY"] = self.ready

    def server(self, mode, gap=0.0):
        os.environ.update(FAKE_MODE=mode, FAKE_GAP=str(gap))
        x = Xvfb(self.dir)
        self.addCleanup(x.stop)
        return x

    def test_display_written_in_two_writes_apart_keeps_the_server(self):
        # The gap that a cold machine puts between the two writes; a reader that closes early kills the server.
        x = self.server("report", gap=1.0)
        self.assertEqual(x.start(timeout=30), ":7")
        pid = x.proc.pid
        end = time.monotonic() + 20
        while not os.path.exists(self.ready) and alive(pid) and time.monotonic() < end:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(self.ready), x.logtail())
        self.assertTrue(alive(pid))
        x.stop()
        self.assertFalse(alive(pid))
        self.assertIsNone(x.proc)

    def test_failures_raise_with_the_log_and_leave_no_server(self):
        for mode, timeout, says in (("exit", 30, "ended"), ("silent", 1, "gave no display within 1 s")):
            with self.subTest(mode=mode):
                x = self.server(mode)
                with self.assertRaises(XServerError) as caught:
                    x.start(timeout=timeout)
                self.assertIn(says, str(caught.exception))
                self.assertIn("fake server starting", str(caught.exception))
                self.assertIsNone(x.proc)

    def test_context_manager_stops_the_server(self):
        os.environ.update(FAKE_MODE="report", FAKE_GAP="0")
        with Xvfb(self.dir) as x:
            pid = x.proc.pid
            self.assertEqual(x.display, ":7")
        self.assertFalse(alive(pid))


class Tail(unittest.TestCase):
    def test_tail(self):
        d = tempfile.mkdtemp(prefix="kelmora-tail-")
        self.addCleanup(shutil.rmtree, d, True)
        path = os.path.join(d, "log")
        with open(path, "w") as f:
            f.write("".join("line %d\n" % i for i in range(100)))
        self.assertEqual(tail(path, 3), "line 97\nline 98\nline 99")
        self.assertEqual(tail(os.path.join(d, "missing")), "")


class Png(unittest.TestCase):
    def test_what_is_written_reads_back_pixel_for_pixel(self):
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wayland"))
        from wlsupport import read_png
        d = tempfile.mkdtemp(prefix="kelmora-png-")
        self.addCleanup(shutil.rmtree, d, True)
        path = os.path.join(d, "screen.png")
        # Neighbours that differ by more than half the range: the row filter's differences wrap around.
        rgb = bytes((x * 97 + y * 211 + c * 53) % 256 for y in range(3) for x in range(5) for c in range(3))
        writepng(path, 5, 3, rgb)
        self.assertEqual(read_png(path), (5, 3, rgb))


@unittest.skipUnless(shutil.which("Xvfb"), "Xvfb is not installed")
class RealServer(unittest.TestCase):
    def test_start_serve_stop(self):
        d = tempfile.mkdtemp(prefix="kelmora-xserver-")
        self.addCleanup(shutil.rmtree, d, True)
        x = Xvfb(d, screen="320x200x24")
        self.addCleanup(x.stop)
        display = x.start()
        pid = x.proc.pid
        self.assertRegex(display, r"^:\d+$")
        self.assertTrue(os.path.exists("/tmp/.X11-unix/X" + display[1:]))
        x.stop()
        self.assertFalse(alive(pid))


if __name__ == "__main__":
    unittest.main()
