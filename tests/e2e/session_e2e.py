#!/usr/bin/env python3
"""A kiosk that comes back by itself, with the real viewer.

kelmora-session runs kelmora with a kiosk configuration (API token, auto_vmid, kiosk = yes) and its default
options. The guest's SPICE server (QEMU) is down when the kiosk first connects: the simulator's SPICE proxy
answers 502 and the real viewer shows "Unable to connect to the graphic server" and waits. The server comes up
20 s later; with no key pressed, the session must end the stuck viewer and the guest's magenta screen must be
shown within 60 s of that. Then the SPICE server is stopped and started again, as when a desktop reboots: the
viewer quits (--kiosk-quit on-disconnect), the session starts kelmora again, and the guest's screen must be on
the display again within 15 s of the viewer's end. SIGTERM to the session must then leave no viewer behind.
Set-up and checks are shared with viewer_e2e.py.

Exit status: 0 passed, 1 failed, 77 skipped (something needed is not installed).
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from viewer_e2e import (BOOT_CODE, GUEST_H, GUEST_W, UNRESOLVABLE_PROXY, Failed, Processes,  # noqa: E402
                        check, cleanup, make_pki, preflight, summary, screenshot_colour_pixels, start_sim, wait_for,
                        waitport, freeport, writefile)
from xserver import Xvfb, XServerError, tail  # noqa: E402

REAPPEAR_LIMIT = 15
SERVER_LATE = 20  # the SPICE server comes up this long after the first viewer started
LATE_LIMIT = 60   # the guest must be shown within this long of the server coming up


def make_shim(d, real):
    """A remote-viewer first on the search path that keeps a log per viewer and lists every viewer's PID."""
    bindir = os.path.join(d, "bin")
    os.mkdir(bindir)
    writefile(os.path.join(bindir, "remote-viewer"), f"""#!/bin/sh
echo $$ >> "{d}/viewer.pids"
exec "{real}" "$@" > "{d}/viewer-$$.log" 2>&1
""", 0o700)
    return bindir


def start_qemu(procs, d, boot, plain, tls, pki, name):
    p = procs.start(["qemu-system-x86_64", "-nodefaults", "-no-user-config", "-machine", "pc,accel=tcg", "-m", "32",
                     "-display", "none", "-vga", "qxl", "-drive", "file=%s,format=raw,if=ide" % boot,
                     "-object", "secret,id=spicepw,file=" + os.path.join(d, "spice.pw"),
                     "-spice", "port=%d,tls-port=%d,addr=127.0.0.1,x509-dir=%s,password-secret=spicepw" % (plain, tls, pki)],
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                    stderr=open(os.path.join(d, name + ".log"), "wb"))
    if not waitport(tls, 20):
        raise Failed("QEMU's SPICE TLS port did not open (%s)" % name)
    return p


def write_kiosk_config(d, apiport, proxyport, tokensecret):
    path = os.path.join(d, "kiosk.ini")
    writefile(path, f"""[General]
title = Kelmora kiosk
kiosk = yes

[Authentication]
auth_backend = pve
user = kiosk
token_name = desk
token_value = {tokensecret}
tls_verify = false
auto_vmid = 100

[Hosts]
127.0.0.1 = {apiport}

[SpiceProxyRedirect]
{UNRESOLVABLE_PROXY} = 127.0.0.1:{proxyport}
""")
    return path


def viewer_pids(d):
    try:
        return [int(x) for x in open(os.path.join(d, "viewer.pids")).read().split()]
    except (OSError, ValueError):
        return []


def viewer_log(d, pid):
    try:
        return open(os.path.join(d, "viewer-%d.log" % pid), errors="replace").read()
    except OSError:
        return ""


def print_logs(d):
    logs = [("X server", "xvfb.log"), ("QEMU", "qemu1.log"), ("QEMU again", "qemu2.log"),
            ("simulator", "kiosk-scenario.json.log"), ("kelmora-session and kelmora", "session.log")]
    logs += [("viewer %d" % pid, "viewer-%d.log" % pid) for pid in viewer_pids(d)]
    for name, path in logs:
        path = os.path.join(d, path)
        if os.path.exists(path):
            print("---- %s: %s\n%s" % (name, path, tail(path) or "(empty)"), flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--session", required=True)
    ap.add_argument("--kelmora", required=True)
    ap.add_argument("--pvesim", required=True)
    args = ap.parse_args()

    status = preflight((args.session, args.kelmora, args.pvesim))
    if status is not None:
        return status
    real_viewer = shutil.which("remote-viewer")

    keep = os.environ.get("E2E_KEEP") == "1"
    d = tempfile.mkdtemp(prefix="kelmora-session-e2e-")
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
        cafile = os.path.join(pki, "ca-cert.pem")
        apiport, proxyport = start_sim(procs, d, args.pvesim, "kiosk", tls, spicepw, tokensecret, cafile)
        config = write_kiosk_config(d, apiport, proxyport, tokensecret)

        env = {k: v for k, v in os.environ.items() if not k.startswith(("DBUS_", "XDG_", "WAYLAND"))}
        env.update(PATH=bindir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"), DISPLAY=display,
                   QT_QPA_PLATFORM="offscreen", DBUS_SESSION_BUS_ADDRESS="disabled:", NO_AT_BRIDGE="1",
                   GSETTINGS_BACKEND="memory", G_MESSAGES_DEBUG="all", HOME=d,
                   XDG_CONFIG_HOME=os.path.join(d, "config"), XDG_CACHE_HOME=os.path.join(d, "cache"),
                   XDG_DATA_HOME=os.path.join(d, "data"), XDG_RUNTIME_DIR=os.path.join(d, "runtime"))
        os.makedirs(env["XDG_RUNTIME_DIR"], 0o700)
        sessionlog = os.path.join(d, "session.log")

        def log():
            return open(sessionlog, errors="replace").read()

        session = procs.start([args.session, "--kelmora", args.kelmora, "--", "--config_location", config], env=env,
                              stdin=subprocess.DEVNULL, stdout=open(sessionlog, "ab"), stderr=subprocess.STDOUT)
        threshold = int(0.9 * GUEST_W * GUEST_H)
        pixels = [0]

        def coloured():
            pixels[0] = screenshot_colour_pixels(display)
            return pixels[0] >= threshold

        # 1. The kiosk connects while the guest's SPICE server is down: the viewer gets stuck on its error.
        if not wait_for(lambda: viewer_pids(d), 60):
            raise Failed("no viewer was started; the session's log:\n" + log()[-2000:])
        stuck = viewer_pids(d)[0]
        procs.pids.append(stuck)
        check("the first viewer cannot connect", wait_for(
            lambda: "Unable to connect" in viewer_log(d, stuck) or "failed to connect" in viewer_log(d, stuck), 15),
            viewer_log(d, stuck)[-1500:])
        time.sleep(max(0.0, SERVER_LATE - (time.time() - os.stat(os.path.join(d, "viewer.pids")).st_mtime)))

        # 2. The server comes up; nobody presses a key.
        qemu = start_qemu(procs, d, boot, plain, tls, pki, "qemu1")
        up = time.time()
        check("the stuck viewer is ended by the session", "held no connection" in log() or wait_for(
            lambda: "held no connection" in log(), LATE_LIMIT), log()[-2000:])
        shown = wait_for(coloured, max(1.0, LATE_LIMIT - (time.time() - up)))
        check("the guest's screen is shown within %d s of its server coming up" % LATE_LIMIT, shown,
              "%d magenta pixels after %.1f s" % (pixels[0], time.time() - up))
        print("guest shown %.1f s after its SPICE server came up" % (time.time() - up), flush=True)
        first = viewer_pids(d)[-1]
        procs.pids.extend(p for p in viewer_pids(d) if p not in procs.pids)
        check("the connected viewer's main channel opened",
              wait_for(lambda: "main channel: opened" in viewer_log(d, first), 10), viewer_log(d, first)[-1500:])
        check("the session sees the viewer connected", wait_for(lambda: "the viewer is connected" in log(), 10),
              log()[-2000:])
        starts = log().count("started kelmora")
        time.sleep(2)
        check("kelmora is not started again while the viewer runs", log().count("started kelmora") == starts, log())

        # 3. The desktop goes away: its SPICE server ends, and comes back as a rebooted guest would.
        qemu.terminate()
        qemu.wait(10)
        start_qemu(procs, d, boot, plain, tls, pki, "qemu2")
        check("the viewer quits on the disconnection", wait_for(lambda: procs.gone(first), 20))
        gone = time.time()

        # 4. The session brings the kiosk back.
        check("kelmora is started again", wait_for(lambda: log().count("started kelmora") > starts, 30), log())
        wait_for(lambda: viewer_pids(d)[-1] != first, REAPPEAR_LIMIT)
        second = viewer_pids(d)[-1] if viewer_pids(d)[-1] != first else None
        if second:
            procs.pids.append(second)
        check("a new viewer is started", second is not None, log())
        shown = wait_for(coloured, max(1.0, REAPPEAR_LIMIT - (time.time() - gone)))
        check("the guest's screen is shown again within %d s" % REAPPEAR_LIMIT, shown,
              "%d magenta pixels after %.1f s" % (pixels[0], time.time() - gone))
        if second:
            check("the new viewer's main channel opened",
                  wait_for(lambda: "main channel: opened" in viewer_log(d, second), 10),
                  viewer_log(d, second)[-1500:])

        # 5. SIGTERM ends the session and the viewer with it.
        session.terminate()
        try:
            rc = session.wait(30)
        except subprocess.TimeoutExpired:
            rc = None
        check("the session ends with status 0 on SIGTERM", rc == 0, "status %s" % rc)
        check("no viewer is left behind", all(procs.gone(p) for p in viewer_pids(d)),
              str([p for p in viewer_pids(d) if not procs.gone(p)]))
        own = [line for line in log().splitlines() if line.startswith("kelmora-session:")]
        check("the session never logs kelmora's arguments", not any(config in line for line in own), "\n".join(own))
    except (Failed, XServerError, subprocess.SubprocessError, OSError) as e:
        check("set-up", False, str(e))
    finally:
        cleanup(d, procs, xvfb, keep, print_logs)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
