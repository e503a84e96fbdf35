#!/usr/bin/env python3
"""End to end with the real viewer.

kelmora logs in with an API token to the simulated cluster, finds the stopped guest of auto_vmid, starts it,
waits for its task, fetches the SPICE ticket and hands the connection file to remote-viewer. The ticket's
proxy names a host that cannot resolve; only the configured proxy redirect leads the viewer to the
simulator's SPICE proxy, which relays to QEMU's TLS SPICE port showing a magenta screen. The run passes when
the screen shows the guest's colour and the viewer logs its main channel as opened; a second run with a
wrong SPICE password must fail to authenticate and show no colour.

Exit status: 0 passed, 1 failed, 77 skipped (something needed is not installed).
"""

import argparse
import ctypes
import json
import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

from xserver import Xvfb, XServerError, tail

SKIP = 77
GUEST_W, GUEST_H = 720, 400
NODE = "pve1"
SUBJECT = "OU=PVE Cluster Node,O=Proxmox Virtual Environment,CN=" + NODE
UNRESOLVABLE_PROXY = "node1.invalid:3128"

# 512-byte boot sector: hide the cursor, fill the 80x25 text screen with blanks on magenta, halt.
BOOT_CODE = bytes([
    0xB4, 0x01, 0xB9, 0x00, 0x20, 0xCD, 0x10,  # mov ah,1; mov cx,2000h; int 10h
    0xB8, 0x00, 0xB8, 0x8E, 0xC0, 0x31, 0xFF,  # mov ax,0B800h; mov es,ax; xor di,di
    0xB8, 0x20, 0x50, 0xB9, 0xD0, 0x07,        # mov ax,5020h; mov cx,2000
    0xFC, 0xF3, 0xAB,                          # cld; rep stosw
    0xFA, 0xF4, 0xEB, 0xFD,                    # cli; hlt; jmp back to hlt
])


class Failed(Exception):
    pass


results = []


def check(name, ok, detail=""):
    results.append((name, ok))
    print(("PASS " if ok else "FAIL ") + name + (": " + detail if detail and not ok else ""), flush=True)
    return ok


def freeport():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def waitport(port, limit):
    end = time.time() + limit
    while time.time() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.1)
    return False


def writefile(path, data, mode=0o600):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
    with os.fdopen(fd, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def readline_within(stream, limit):
    end = time.time() + limit
    buf = b""
    while time.time() < end:
        r, _, _ = select.select([stream], [], [], 0.2)
        if r:
            chunk = os.read(stream.fileno(), 1)
            if not chunk:
                break
            buf += chunk
            if chunk == b"\n":
                return buf.decode(errors="replace")
    return buf.decode(errors="replace")


class Processes:
    """Every process the test caused, stopped by PID at the end."""

    def __init__(self):
        self.children = []
        self.pids = []  # processes that are not our children (the viewers kelmora started)

    def start(self, args, **kw):
        p = subprocess.Popen(args, **kw)
        self.children.append(p)
        return p

    @staticmethod
    def gone(pid):
        try:
            with open("/proc/%d/stat" % pid) as f:
                return f.read().split(")")[-1].split()[0] == "Z"
        except OSError:
            return True

    def stoppid(self, pid):
        for sig, wait in ((signal.SIGTERM, 5.0), (signal.SIGKILL, 5.0)):
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                break
            end = time.time() + wait
            while time.time() < end and not self.gone(pid):
                self.reap()
                time.sleep(0.05)
            if self.gone(pid):
                break
        self.reap()

    @staticmethod
    def reap():
        # Orphaned viewers come to us (child subreaper); collect them.
        try:
            while os.waitpid(-1, os.WNOHANG)[0] > 0:
                pass
        except ChildProcessError:
            pass

    def stopall(self):
        for pid in reversed(self.pids):
            self.stoppid(pid)
        for p in reversed(self.children):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait(5)


def screenshot_colour_pixels(display):
    """Pixels of the guest's magenta in an xwd screenshot of the whole screen."""
    raw = subprocess.run(["xwd", "-root", "-silent", "-display", display], capture_output=True, timeout=20).stdout
    if len(raw) < 100:
        return 0
    h = struct.unpack(">25I", raw[:100])
    header_size, width, height = h[0], h[4], h[5]
    byte_order, bpp, bpl, ncolors = h[7], h[11], h[12], h[19]
    masks = h[14:17]
    size = bpp // 8
    data = raw[header_size + ncolors * 12:]

    def index(mask):
        shift = (mask & -mask).bit_length() - 1
        return shift // 8 if byte_order == 0 else size - 1 - shift // 8

    rb = bytes(1 if 150 <= i <= 190 else 0 for i in range(256))
    g = bytes(1 if i <= 24 else 0 for i in range(256))
    ri, gi, bi = (index(m) for m in masks)
    count = 0
    for y in range(height):
        row = data[y * bpl:y * bpl + width * size]
        bits = (int.from_bytes(row[ri::size].translate(rb), "big") & int.from_bytes(row[gi::size].translate(g), "big")
                & int.from_bytes(row[bi::size].translate(rb), "big"))
        count += bin(bits).count("1")
    return count


def make_pki(d):
    pki = os.path.join(d, "pki")
    os.mkdir(pki)

    def ssl(*args):
        subprocess.run(["openssl", *args], cwd=pki, check=True, capture_output=True, timeout=60)

    ssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca-key.pem", "-out", "ca-cert.pem", "-days", "2",
        "-subj", "/CN=Kelmora Test Cluster CA")
    ssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server-key.pem", "-out", "server.csr", "-subj",
        "/OU=PVE Cluster Node/O=Proxmox Virtual Environment/CN=" + NODE)
    ssl("x509", "-req", "-in", "server.csr", "-CA", "ca-cert.pem", "-CAkey", "ca-key.pem", "-CAcreateserial", "-out",
        "server-cert.pem", "-days", "2")
    return pki


def make_shim(d, real):
    """A remote-viewer first on the search path: records its arguments, input and PID, then becomes the real
    viewer with the recorded file on its standard input and its log in the run's directory."""
    bindir = os.path.join(d, "bin")
    os.mkdir(bindir)
    shim = os.path.join(bindir, "remote-viewer")
    writefile(shim, f"""#!/bin/sh
umask 077
run="$E2E_RUN_DIR"
echo $$ > "$run/viewer.pid"
for a in "$@"; do printf '%s\\n' "$a"; done > "$run/args"
cat > "$run/file.vv"
exec "{real}" "$@" < "$run/file.vv" > "$run/viewer.log" 2>&1
""", 0o700)
    return bindir


def start_sim(procs, d, pvesim, name, qemu_tls_port, spicepw, tokensecret, cafile):
    scenario = {
        "authdelay": 0.05,
        "taskpolls": 2,
        "nodes": [{"name": NODE}],
        "guests": [{"vmid": 100, "node": NODE, "name": "e2e-desk", "type": "qemu", "status": "stopped"}],
        "users": [{"userid": "kiosk@pve", "password": os.urandom(8).hex()}],
        "tokens": [{"tokenid": "kiosk@pve!desk", "secret": tokensecret}],
        "spice": {"serverhost": "127.0.0.1", "serverport": qemu_tls_port, "tlsport": 61000, "hostsubject": SUBJECT,
                  "cafile": cafile, "proxyhost": UNRESOLVABLE_PROXY.split(":")[0], "proxyport": 3128,
                  "password": spicepw},
    }
    path = os.path.join(d, name + "-scenario.json")
    writefile(path, json.dumps(scenario))
    sim = procs.start([pvesim, "--scenario", path, "--cert-out", os.path.join(d, name + "-ca.pem")],
                      stdout=subprocess.PIPE, stderr=open(path + ".log", "wb"))
    line = readline_within(sim.stdout, 20)
    if not line.startswith("LISTENING"):
        raise Failed("simulator did not start: " + line)
    ports = dict(kv.split("=") for kv in line.split()[1:])
    return int(ports["api"]), int(ports["spiceproxy"])


def write_config(d, name, apiport, proxyport, tokensecret):
    path = os.path.join(d, name + ".ini")
    writefile(path, f"""[General]
title = Kelmora end to end
fullscreen = false
kiosk = false

[Authentication]
auth_backend = pve
user = kiosk
token_name = desk
token_value = {tokensecret}
tls_ca = {os.path.join(d, name + "-ca.pem")}
auto_vmid = 100

[Hosts]
127.0.0.1 = {apiport}

[SpiceProxyRedirect]
{UNRESOLVABLE_PROXY} = 127.0.0.1:{proxyport}
""")
    return path


def run_kelmora(procs, d, kelmora, name, config, env):
    run = os.path.join(d, name)
    os.mkdir(run, 0o700)
    e = dict(env, E2E_RUN_DIR=run)
    with open(os.path.join(run, "kelmora.log"), "wb") as log:
        p = procs.start([kelmora, "--config_location", config], env=e, stdin=subprocess.DEVNULL, stdout=log,
                        stderr=subprocess.STDOUT)
        try:
            rc = p.wait(60)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait(5)
            rc = None
    pidfile = os.path.join(run, "viewer.pid")
    pid = None
    end = time.time() + 5
    while pid is None and time.time() < end:
        try:
            pid = int(open(pidfile).read())
        except (OSError, ValueError):
            time.sleep(0.1)
    if pid:
        procs.pids.append(pid)
    return run, rc, pid


def wait_for(cond, limit, step=0.2):
    end = time.time() + limit
    while time.time() < end:
        if cond():
            return True
        time.sleep(step)
    return cond()


def logtext(run):
    try:
        return open(os.path.join(run, "viewer.log"), errors="replace").read()
    except OSError:
        return ""


def print_logs(d):
    """The tails of the logs that tell why a run failed, for CI output."""
    logs = [("X server", os.path.join(d, "xvfb.log")), ("QEMU", os.path.join(d, "qemu.log"))]
    for run in ("good", "wrong"):
        logs += [("kelmora (%s)" % run, os.path.join(d, run, "kelmora.log")),
                 ("viewer (%s)" % run, os.path.join(d, run, "viewer.log")),
                 ("simulator (%s)" % run, os.path.join(d, run + "-scenario.json.log"))]
    for name, path in logs:
        if os.path.exists(path):
            print("---- %s: %s\n%s" % (name, path, tail(path) or "(empty)"), flush=True)


def preflight(programs):
    """SKIP when a tool the run needs is not installed, 1 when one of our programs is missing, else None."""
    missing = [t for t in ("Xvfb", "remote-viewer", "qemu-system-x86_64", "xwd", "openssl") if not shutil.which(t)]
    if missing:
        print("SKIPPED: not installed: " + ", ".join(missing))
        return SKIP
    for exe in programs:
        if not os.access(exe, os.X_OK):
            print("FAIL missing program " + exe)
            return 1
    return None


def cleanup(d, procs, xvfb, keep, print_logs):
    """Stops everything the run started; prints the logs when a check failed; keeps or removes the directory."""
    procs.stopall()
    xvfb.stop()
    if any(not ok for _, ok in results):
        print_logs(d)
    if keep:
        print("kept: " + d)
    else:
        shutil.rmtree(d, ignore_errors=True)


def summary():
    """Prints the tally and gives the exit status."""
    failed = sum(1 for _, ok in results if not ok)
    print("%d passed, %d failed" % (len(results) - failed, failed))
    return 1 if failed or not results else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kelmora", required=True)
    ap.add_argument("--pvesim", required=True)
    args = ap.parse_args()

    status = preflight((args.kelmora, args.pvesim))
    if status is not None:
        return status
    real_viewer = shutil.which("remote-viewer")

    # Viewers whose launcher has ended become our children, so that we can reap them.
    try:
        ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
    except (OSError, AttributeError):
        pass

    keep = os.environ.get("E2E_KEEP") == "1"
    d = tempfile.mkdtemp(prefix="kelmora-e2e-")
    procs = Processes()
    xvfb = Xvfb(d)
    try:
        pki = make_pki(d)
        bindir = make_shim(d, real_viewer)
        spicepw = os.urandom(12).hex()
        writefile(os.path.join(d, "spice.pw"), spicepw)
        tokensecret = "5c0ffee0-%s" % os.urandom(6).hex()

        boot = os.path.join(d, "boot.img")
        writefile(boot, BOOT_CODE + bytes(510 - len(BOOT_CODE)) + b"\x55\xaa", 0o644)

        display = xvfb.start()

        plain, tls = freeport(), freeport()
        procs.start(["qemu-system-x86_64", "-nodefaults", "-no-user-config", "-machine", "pc,accel=tcg", "-m", "32",
                     "-display", "none", "-vga", "qxl", "-drive", "file=%s,format=raw,if=ide" % boot,
                     "-object", "secret,id=spicepw,file=" + os.path.join(d, "spice.pw"),
                     "-spice", "port=%d,tls-port=%d,addr=127.0.0.1,x509-dir=%s,password-secret=spicepw" % (plain, tls, pki)],
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=open(os.path.join(d, "qemu.log"), "wb"))
        if not waitport(tls, 20):
            raise Failed("QEMU's SPICE TLS port did not open")

        env = {k: v for k, v in os.environ.items() if not k.startswith(("DBUS_", "XDG_", "WAYLAND"))}
        env.update(PATH=bindir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"), DISPLAY=display,
                   QT_QPA_PLATFORM="offscreen", DBUS_SESSION_BUS_ADDRESS="disabled:", NO_AT_BRIDGE="1",
                   GSETTINGS_BACKEND="memory", G_MESSAGES_DEBUG="all", HOME=d,
                   XDG_CONFIG_HOME=os.path.join(d, "config"), XDG_CACHE_HOME=os.path.join(d, "cache"),
                   XDG_DATA_HOME=os.path.join(d, "data"), XDG_RUNTIME_DIR=os.path.join(d, "runtime"))
        os.makedirs(env["XDG_RUNTIME_DIR"], 0o700)
        cafile = os.path.join(pki, "ca-cert.pem")

        # 1. The right password: the guest is started and the viewer shows it.
        apiport, proxyport = start_sim(procs, d, args.pvesim, "good", tls, spicepw, tokensecret, cafile)
        config = write_config(d, "good", apiport, proxyport, tokensecret)
        run, rc, pid = run_kelmora(procs, d, args.kelmora, "good", config, env)
        kelmoralog = open(os.path.join(run, "kelmora.log"), errors="replace").read()[-2000:]
        if rc is None:
            raise Failed("kelmora did not end within 60 s; its output: " + kelmoralog)
        check("kelmora ends with status 0", rc == 0, "status %s, output: %s" % (rc, kelmoralog))
        check("the viewer was started", pid is not None)
        try:
            given = open(os.path.join(run, "args")).read().splitlines()
            text = open(os.path.join(run, "file.vv"), "rb").read()
        except OSError:
            given, text = [], b""
        check("viewer arguments", given == ["-"], repr(given))
        check("connection file is UTF-8 without a byte-order mark", text.startswith(b"[virt-viewer]\n"))
        check("proxy rewritten to the simulator's SPICE proxy",
              ("proxy = http://127.0.0.1:%d\n" % proxyport).encode() in text)
        check("the CA stays on one line", b"\nca = -----BEGIN CERTIFICATE-----\\n" in text)
        if pid:
            check("the viewer outlived kelmora", not procs.gone(pid))
        threshold = int(0.9 * GUEST_W * GUEST_H)
        pixels = [0]

        def coloured():
            pixels[0] = screenshot_colour_pixels(display)
            return pixels[0] >= threshold

        check("the guest's screen is shown", wait_for(coloured, 30), "%d magenta pixels" % pixels[0])
        check("the viewer's main channel opened",
              wait_for(lambda: "main channel: opened" in logtext(run), 10), logtext(run)[-1500:])
        if pid:
            procs.stoppid(pid)

        # 2. A ticket with a wrong password: the viewer is refused and shows nothing of the guest.
        apiport, proxyport = start_sim(procs, d, args.pvesim, "wrong", tls, "not-" + spicepw, tokensecret, cafile)
        config = write_config(d, "wrong", apiport, proxyport, tokensecret)
        run, rc, pid = run_kelmora(procs, d, args.kelmora, "wrong", config, env)
        check("kelmora ends with status 0 (wrong password)", rc == 0, str(rc))
        check("the viewer reports the authentication failure",
              wait_for(lambda: "auth failure" in logtext(run), 30), logtext(run)[-1500:])
        time.sleep(2)
        px = screenshot_colour_pixels(display)
        check("no guest colour with a wrong password", px < GUEST_W * GUEST_H // 100, "%d magenta pixels" % px)
        check("no main channel with a wrong password", "main channel: opened" not in logtext(run))
    except (Failed, XServerError, subprocess.SubprocessError, OSError) as e:
        check("set-up", False, str(e))
    finally:
        cleanup(d, procs, xvfb, keep, print_logs)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
