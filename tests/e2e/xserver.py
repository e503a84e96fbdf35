"""An Xvfb display for tests: started on a free display number, stopped without leaving the server behind.

    with Xvfb(workdir) as x:            # or: x = Xvfb(workdir); display = x.start(); ...; x.stop()
        env["DISPLAY"] = x.display      # ":5"

Xvfb reports its display on -displayfd in two writes (the number, then the newline) and treats a failed
write as fatal, so the pipe is read until the newline before it is closed; a reader that stops after the
first chunk kills the server on a cold or busy machine.
"""

import os
import select
import struct
import subprocess
import time
import zlib


class XServerError(RuntimeError):
    pass


def tail(path, lines=40):
    """The last lines of a log file, '' when it is missing or unreadable."""
    try:
        with open(path, "rb") as f:
            f.seek(0, os.SEEK_END)
            size = f.tell()
            f.seek(max(0, size - 64 * 1024))
            data = f.read()
    except OSError:
        return ""
    return "\n".join(data.decode(errors="replace").splitlines()[-lines:])


def xwd_rgb(data):
    """(width, height, RGB bytes) of an XWD image of 24 or 32 bits per pixel, as `xwd` writes it and as Xvfb
    keeps its screen in the -fbdir file. Reading the framebuffer sees what the screen shows, whatever the
    windows' colormaps."""
    h = struct.unpack(">25I", data[:100])
    header_size, width, height = h[0], h[4], h[5]
    byte_order, bpp, bpl, ncolors = h[7], h[11], h[12], h[19]
    size = bpp // 8
    if size not in (3, 4):
        raise ValueError("unsupported XWD image: %d bits per pixel" % bpp)
    pixels = data[header_size + ncolors * 12:]

    def offset(mask):
        shift = (mask & -mask).bit_length() - 1
        return shift // 8 if byte_order == 0 else size - 1 - shift // 8

    offsets = [offset(m) for m in h[14:17]]
    rgb = bytearray(width * height * 3)
    for y in range(height):
        row = pixels[y * bpl:y * bpl + width * size]
        for c, o in enumerate(offsets):
            rgb[y * width * 3 + c:(y + 1) * width * 3:3] = row[o::size]
    return width, height, bytes(rgb)


def writepng(path, width, height, rgb):
    """An RGB PNG; each row filtered by its left neighbour, which suits flat window colours."""
    stride = width * 3
    raw = bytearray()
    for y in range(height):
        row = rgb[y * stride:(y + 1) * stride]
        left = bytes(3) + row[:-3]
        raw += b"\x01" + bytes((a - b) & 0xFF for a, b in zip(row, left))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


class Xvfb:
    def __init__(self, workdir, screen="1280x800x24", extra_args=(), logname="xvfb.log", fbdir=None):
        """fbdir: a directory where the server keeps its screen as a file, for screen_rgb()."""
        self.workdir = workdir
        self.screen = screen
        self.fbdir = fbdir
        self.extra_args = list(extra_args) + (["-fbdir", fbdir] if fbdir else [])
        self.logpath = os.path.join(workdir, logname)
        self.proc = None
        self.display = None

    def start(self, timeout=30.0):
        """Starts the server and returns its display (":N") once it accepts clients."""
        if self.proc is not None:
            raise XServerError("Xvfb already started")
        rfd, wfd = os.pipe()
        try:
            with open(self.logpath, "ab") as log:
                self.proc = subprocess.Popen(
                    ["Xvfb", "-displayfd", str(wfd), "-screen", "0", self.screen, "-nolisten", "tcp", "-noreset",
                     *self.extra_args],
                    pass_fds=(wfd,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
        except OSError as e:
            os.close(rfd)
            os.close(wfd)
            raise XServerError("cannot start Xvfb: %s" % e) from e
        os.close(wfd)
        buf, eof = b"", False
        try:
            end = time.monotonic() + timeout
            while not buf.endswith(b"\n"):
                left = end - time.monotonic()
                if left <= 0:
                    break
                r, _, _ = select.select([rfd], [], [], min(left, 0.5))
                if r:
                    chunk = os.read(rfd, 64)
                    if not chunk:  # the server ended (or closed the pipe) before the newline
                        eof = True
                        break
                    buf += chunk
        finally:
            os.close(rfd)
        number = buf.decode(errors="replace").strip()
        if not buf.endswith(b"\n") or not number.isdigit():
            if eof:
                try:
                    self.proc.wait(5)
                except subprocess.TimeoutExpired:
                    pass
            status = self.proc.poll()
            reason = ("ended with status %d" % status if status is not None
                      else "gave no display within %.0f s" % timeout)
            self.stop()
            raise XServerError("Xvfb %s (read %r); its log:\n%s" % (reason, buf, self.logtail()))
        self.display = ":" + number
        return self.display

    def stop(self):
        """Terminates the server and waits for it; kills it if it does not end."""
        p, self.proc = self.proc, None
        if p is None:
            return
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait(10)

    def screen_rgb(self):
        """(width, height, RGB bytes) of what the screen shows now; needs fbdir."""
        with open(os.path.join(self.fbdir, "Xvfb_screen0"), "rb") as f:
            return xwd_rgb(f.read())

    def logtail(self, lines=40):
        return tail(self.logpath, lines)

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False
