#!/usr/bin/env python3
"""How fast a kiosk is back: from the viewer's end to the guest shown again, the guest up.

    bench/reconnect.py [--runs N] [--session PATH] [--json]

Runs the real kelmora under kelmora-session (default options) with the real viewer against the cluster
simulator and a QEMU guest, as tests/e2e/session_e2e.py does. Each run lets the desktop show for a while (a
kiosk shows its desktop for minutes or hours), then stops the guest's SPICE server and starts it again at
once, as a guest's reboot would, so the guest is up when the kiosk comes back. The figure starts when the old
viewer has ended (it notices the disconnection by itself, 1-2 s after the server ended; that part is the
viewer's) and ends when the new viewer logs its display shown. Each run is split into: the pause (old viewer's
end to kelmora's start), kelmora (start, login, ticket, to the viewer's start) and the viewer (start and SPICE
handshake to the display shown). Exit status 77 when Xvfb, the viewer or QEMU is not installed.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(os.environ.get("BUILD_DIR", os.path.join(ROOT, "build")))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from viewer_e2e import BOOT_CODE, Failed, Processes, freeport, make_pki, preflight, start_sim, writefile  # noqa: E402
from session_e2e import start_qemu, write_kiosk_config  # noqa: E402
from xserver import Xvfb  # noqa: E402

SHOWN = "notebook show display"
HOLD = 10.5  # a run shorter than kelmora-session's --quick (10 s) is not a normal run


def stamps(path):
    try:
        return [line.split() for line in open(path).read().splitlines() if line.strip()]
    except OSError:
        return []


def wait(cond, limit, step=0.01):
    end = time.time() + limit
    while time.time() < end:
        value = cond()
        if value:
            return value
        time.sleep(step)
    return cond()


def gone(pid):
    return Processes.gone(pid)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--session", default=os.path.join(BUILD, "kelmora-session"))
    ap.add_argument("--kelmora", default=os.path.join(BUILD, "kelmora"))
    ap.add_argument("--pvesim", default=os.path.join(BUILD, "kelmora-pvesim"))
    ap.add_argument("--json", action="store_true", help="end with one line of JSON for bench/run")
    args = ap.parse_args()
    status = preflight((args.session, args.kelmora, args.pvesim))
    if status is not None:
        return status

    d = tempfile.mkdtemp(prefix="kelmora-reconnect-")
    procs = Processes()
    xvfb = Xvfb(d)
    samples = []
    try:
        pki = make_pki(d)
        # Shims that note when kelmora and each viewer start.
        bindir = os.path.join(d, "bin")
        os.mkdir(bindir)
        writefile(os.path.join(bindir, "remote-viewer"), f"""#!/bin/sh
echo "$(date +%s.%N) $$" >> "{d}/viewer.starts"
exec "{shutil.which('remote-viewer')}" "$@" > "{d}/viewer-$$.log" 2>&1
""", 0o700)
        kelmora = os.path.join(bindir, "kelmora")
        writefile(kelmora, f"""#!/bin/sh
echo "$(date +%s.%N) $$" >> "{d}/kelmora.starts"
exec "{args.kelmora}" "$@"
""", 0o700)
        spicepw = os.urandom(12).hex()
        writefile(os.path.join(d, "spice.pw"), spicepw)
        token = "5c0ffee0-%s" % os.urandom(6).hex()
        boot = os.path.join(d, "boot.img")
        writefile(boot, BOOT_CODE + bytes(510 - len(BOOT_CODE)) + b"\x55\xaa", 0o644)
        display = xvfb.start()
        plain, tls = freeport(), freeport()
        qemu = start_qemu(procs, d, boot, plain, tls, pki, "qemu")
        apiport, proxyport = start_sim(procs, d, args.pvesim, "bench", tls, spicepw, token,
                                       os.path.join(pki, "ca-cert.pem"))
        config = write_kiosk_config(d, apiport, proxyport, token)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("DBUS_", "XDG_", "WAYLAND"))}
        env.update(PATH=bindir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"), DISPLAY=display,
                   QT_QPA_PLATFORM="offscreen", DBUS_SESSION_BUS_ADDRESS="disabled:", NO_AT_BRIDGE="1",
                   GSETTINGS_BACKEND="memory", G_MESSAGES_DEBUG="all", HOME=d,
                   XDG_CONFIG_HOME=os.path.join(d, "config"), XDG_CACHE_HOME=os.path.join(d, "cache"),
                   XDG_RUNTIME_DIR=os.path.join(d, "runtime"))
        os.makedirs(env["XDG_RUNTIME_DIR"], 0o700)
        sessionlog = os.path.join(d, "session.log")
        procs.start([args.session, "--kelmora", kelmora, "--", "--config_location", config], env=env,
                    stdin=subprocess.DEVNULL, stdout=open(sessionlog, "ab"), stderr=subprocess.STDOUT)

        def shown(index):
            """The time the index-th viewer showed the guest, once it has."""
            viewers = stamps(os.path.join(d, "viewer.starts"))
            if len(viewers) <= index:
                return None
            pid = int(viewers[index][1])
            try:
                return time.time() if SHOWN in open(os.path.join(d, "viewer-%d.log" % pid), errors="replace").read() \
                    else None
            except OSError:
                return None

        if not wait(lambda: shown(0), 60, 0.05):
            raise Failed("the kiosk did not show the guest; the session's log:\n" + open(sessionlog).read()[-2000:])
        for run in range(args.runs):
            viewer = stamps(os.path.join(d, "viewer.starts"))[run]
            pid = int(viewer[1])
            procs.pids.append(pid)
            started = float(stamps(os.path.join(d, "kelmora.starts"))[run][0])
            time.sleep(max(0.0, started + HOLD - time.time()))
            # Watched from a thread: starting the guest again must not delay noticing the viewer's end.
            ends = []
            watcher = threading.Thread(target=lambda: ends.append(wait(lambda: gone(pid) and time.time(), 20)))
            watcher.start()
            qemu.terminate()
            qemu.wait(10)
            qemu = start_qemu(procs, d, boot, plain, tls, pki, "qemu")
            watcher.join()
            if not ends[0]:
                raise Failed("the viewer did not end when its server did")
            ended = ends[0]
            back = wait(lambda: shown(run + 1), 60, 0.02)
            if not back:
                raise Failed("the guest was not shown again; the session's log:\n" + open(sessionlog).read()[-2000:])
            k = float(stamps(os.path.join(d, "kelmora.starts"))[run + 1][0])
            v = float(stamps(os.path.join(d, "viewer.starts"))[run + 1][0])
            samples.append({"total": back - ended, "pause": k - ended, "kelmora": v - k, "viewer": back - v})
            print("run %d: %.2f s (pause %.2f, kelmora %.2f, viewer %.2f)" % (
                run + 1, back - ended, k - ended, v - k, back - v), flush=True)
    except Failed as e:
        print("bench/reconnect.py: " + str(e), file=sys.stderr)
        return 1
    finally:
        procs.stopall()
        xvfb.stop()
        shutil.rmtree(d, ignore_errors=True)
    med = {k: statistics.median(s[k] for s in samples) for k in samples[0]}
    totals = [s["total"] for s in samples]
    print("reconnect, viewer's end to the guest shown again: %.2f s median (spread %.2f-%.2f, n=%d); "
          "pause %.2f s, kelmora %.2f s, viewer %.2f s" % (med["total"], min(totals), max(totals), len(totals),
                                                          med["pause"], med["kelmora"], med["viewer"]))
    if args.json:
        print(json.dumps({"median": med["total"], "min": min(totals), "max": max(totals), "n": len(totals),
                          "parts": {k: med[k] for k in ("pause", "kelmora", "viewer")}}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
