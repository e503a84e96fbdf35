#!/usr/bin/env python3
"""A Wayland session whose Qt lacks its Wayland platform plug-in (package qt6-wayland not installed).

The plug-in is taken away for kelmora alone: in a mount namespace of its own, Qt's platforms folder is replaced
by a copy without the Wayland plug-ins. Under headless weston with Xwayland, with WAYLAND_DISPLAY and DISPLAY
set, kelmora must open its login window through Xwayland and say once, plainly, which package is missing (no
Qt warning); with no X display either, it must end with status 1 and say what to install instead of aborting.

Exit status: 0 passed, 1 failed, 77 skipped (weston, Xwayland or the accessibility packages are not installed).
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wlsupport  # noqa: E402

wlsupport.need_system_python()
import launcher_wayland as lw  # noqa: E402
from wlsupport import SKIP, Failed, Hands, Weston, stop, tail, wait_for  # noqa: E402

check = lw.check


def platforms_dir(kelmora):
    """Qt's platforms folder, beside the Qt library that kelmora is linked with."""
    out = subprocess.run(["ldd", kelmora], capture_output=True, text=True, timeout=60).stdout
    for line in out.splitlines():
        if "libQt6Gui.so" in line and "=>" in line:
            lib = line.split("=>")[1].split("(")[0].strip()
            path = os.path.join(os.path.dirname(os.path.realpath(lib)), "qt6", "plugins", "platforms")
            if os.path.isdir(path):
                return path
    raise Failed("Qt's platforms folder not found from: " + out)


def without_wayland(d, platforms):
    """A copy of the platforms folder without the Wayland plug-ins, and the command prefix that shows it to one
    program in place of the real folder."""
    copy = os.path.join(d, "platforms-without-wayland")
    os.mkdir(copy)
    for f in os.listdir(platforms):
        if "wayland" not in f:
            shutil.copy2(os.path.join(platforms, f), copy)
    script = 'mount --bind "$1" "$2" && shift 2 && exec "$@"'
    for prefix in (["unshare", "-m", "--propagation", "private"], ["unshare", "-rm", "--propagation", "private"]):
        cmd = prefix + ["sh", "-c", script, "sh", copy, platforms]
        probe = subprocess.run(cmd + ["sh", "-c", "ls \"$0\"", platforms], capture_output=True, text=True,
                               timeout=60)
        if probe.returncode == 0 and "wayland" not in probe.stdout and "xcb" in probe.stdout:
            return cmd
    raise Failed("cannot hide the Wayland plug-in from kelmora (unshare and mount refused: %s)" % probe.stderr)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kelmora", required=True)
    ap.add_argument("--pvesim", required=True)
    ap.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    missing = lw.missing_tools() + [t for t in ("Xwayland", "unshare") if not shutil.which(t)]
    if missing:
        print("SKIPPED: not installed: " + ", ".join(missing))
        return SKIP
    if not args.inner:
        return subprocess.call(["dbus-run-session", "--", sys.executable, os.path.abspath(__file__), "--inner",
                                "--kelmora", args.kelmora, "--pvesim", args.pvesim])

    d = tempfile.mkdtemp(prefix="kelmora-xwayland-")
    weston = Weston(d)
    sim = proc = None
    try:
        hide = without_wayland(d, platforms_dir(args.kelmora))
        args.password = os.urandom(8).hex()
        sim, apiport = lw.start_sim(d, args.pvesim, {
            "authdelay": 0.05, "nodes": [{"name": "pve1"}],
            "guests": [{"vmid": 100, "node": "pve1", "name": lw.GUEST, "type": "qemu", "status": "running"}],
            "users": [{"userid": "alice@pve", "password": args.password}]})
        weston.start(os.environ, xwayland=True)
        display = weston.xdisplay()
        base = {k: v for k, v in os.environ.items() if not k.startswith(("QT_", "NO_AT_BRIDGE"))}
        env = weston.env(base)
        env.update(QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", HOME=d, XDG_CONFIG_HOME=os.path.join(d, "config"),
                   XDG_CACHE_HOME=os.path.join(d, "cache"), PATH=lw.make_viewer(d) + os.pathsep + base["PATH"])
        config = lw.write_config(d, "fallback", apiport, kiosk=False)
        note = "kelmora: Qt's Wayland platform is not installed (package qt6-wayland); using X11 through Xwayland instead"

        # 1. Xwayland there: the login window opens through it, after one plain line.
        err = os.path.join(d, "xwayland.err")
        proc = subprocess.Popen(hide + [args.kelmora, "--config_location", config], env=dict(env, DISPLAY=display),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=open(err, "wb"))
        h = Hands(proc.pid)
        login = h.window(title=lw.TITLE, button="Log In")
        check("the login window opens through Xwayland", login is not None)
        h.press(login, "Cancel")
        rc = proc.wait(120)
        check("kelmora ends with status 0 after Cancel", rc == 0, rc)
        lines = [line for line in open(err, errors="replace").read().splitlines() if line.strip()]
        check("one plain line names the missing package, and Qt warns of nothing", lines == [note], lines)

        # 2. No X display either: a plain message and status 1, not Qt's abort.
        err = os.path.join(d, "none.err")
        proc = subprocess.Popen(hide + [args.kelmora, "--config_location", config], env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=open(err, "wb"))
        rc = proc.wait(120)
        text = open(err, errors="replace").read()
        check("without an X display kelmora ends with status 1", rc == 1, rc)
        check("and says what to install", "Install the package qt6-wayland" in text and "qt.qpa" not in text, text)
    except (Failed, OSError, subprocess.SubprocessError) as e:
        check("set-up", False, e)
    finally:
        stop(proc)
        weston.stop()
        stop(sim)
        if any(not ok for _, ok in lw.results):
            print("---- weston.log\n" + tail(os.path.join(d, "weston.log")))
            print("kept: " + d)
        else:
            shutil.rmtree(d, ignore_errors=True)
    failed = sum(1 for _, ok in lw.results if not ok)
    print("%d passed, %d failed" % (len(lw.results) - failed, failed))
    return 1 if failed or not lw.results else 0


if __name__ == "__main__":
    sys.exit(main())
