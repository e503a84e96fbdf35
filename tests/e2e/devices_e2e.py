#!/usr/bin/env python3
"""End to end: a group's device, screen and kiosk-key policy reaches the real viewer.

kelmora logs in with an API token to the simulated cluster and connects to auto_vmid; QEMU serves the SPICE
display with a USB redirection channel. Each policy run has a control run without the policy, so that every
signal is seen both ways:

- `usb = off`: the viewer opens no USB redirection channel (it does without the policy);
- `monitors = 1`: the viewer logs the monitor mapping it read from the settings file Kelmora wrote for the run
  (and none without), while the settings file of the user stays as it was;
- a kiosk with `kiosk_escape_keys = no`: the release-cursor and full-screen keys sent with xdotool do nothing (a
  kiosk without the lock releases the keyboard and leaves full screen on the same keys).

The keys need a window manager to give the viewer the keyboard: openbox runs in the X server.

Exit status: 0 passed, 1 failed, 77 skipped (something needed is not installed).
"""

import argparse
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import time

import viewer_e2e as e2e
from viewer_e2e import Failed, check, wait_for, logtext, writefile
from xserver import Xvfb, XServerError, tail

RELEASE_CURSOR = "ctrl+alt+r"  # the ticket's release-cursor binding, Ctrl+Alt+R, as xdotool names it
TOGGLE_FULLSCREEN = "shift+F11"  # the ticket's toggle-fullscreen binding


def make_shim(d, real):
    """A remote-viewer first on the search path: records its arguments, input, PID, configuration folder and the
    viewer settings there, then becomes the real viewer with the recorded file on its standard input."""
    bindir = os.path.join(d, "bin")
    os.mkdir(bindir)
    writefile(os.path.join(bindir, "remote-viewer"), f"""#!/bin/sh
umask 077
run="$E2E_RUN_DIR"
echo $$ > "$run/viewer.pid"
for a in "$@"; do printf '%s\\n' "$a"; done > "$run/args"
printf '%s' "$XDG_CONFIG_HOME" > "$run/confighome"
cat "$XDG_CONFIG_HOME/virt-viewer/settings" > "$run/settings" 2>/dev/null
cat > "$run/file.vv"
exec "{real}" "$@" < "$run/file.vv" > "$run/viewer.log" 2>&1
""", 0o700)
    return bindir


def write_config(d, name, apiport, proxyport, tokensecret, general, group):
    path = os.path.join(d, name + ".ini")
    writefile(path, f"""[General]
title = Kelmora devices end to end
{general}
[Authentication]
user = kiosk
token_name = desk
token_value = {tokensecret}
tls_ca = {os.path.join(d, name + "-ca.pem")}
auto_vmid = 100
{group}
[Hosts]
127.0.0.1 = {apiport}

[SpiceProxyRedirect]
{e2e.UNRESOLVABLE_PROXY} = 127.0.0.1:{proxyport}
""")
    return path


def readrun(run, name):
    try:
        return open(os.path.join(run, name), errors="replace").read()
    except OSError:
        return ""


def start_wm(procs, d, display, env):
    """openbox in the X server, so that the viewer's window gets the keyboard; True once it manages the screen."""
    procs.start(["openbox", "--sm-disable"], env=dict(env, DISPLAY=display), stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=open(os.path.join(d, "openbox.log"), "wb"))

    def managed():
        r = subprocess.run(["xprop", "-display", display, "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True,
                           text=True, timeout=10)
        return "window id" in r.stdout

    return wait_for(managed, 20)


def connect(procs, d, args, name, tls, spicepw, tokensecret, cafile, env, general, group):
    """One kelmora run to the guest; its directory and the viewer's PID once the guest's screen is shown."""
    apiport, proxyport = e2e.start_sim(procs, d, args.pvesim, name, tls, spicepw, tokensecret, cafile)
    config = write_config(d, name, apiport, proxyport, tokensecret, general, group)
    run, rc, pid = e2e.run_kelmora(procs, d, args.kelmora, name, config, env)
    check(name + ": kelmora ends with status 0", rc == 0, "status %s: %s" % (rc, readrun(run, "kelmora.log")[-1500:]))
    shown = wait_for(lambda: "notebook show display" in logtext(run) and "main channel: opened" in logtext(run), 30)
    check(name + ": the viewer shows the guest", shown, logtext(run)[-1500:])
    return run, pid


def send_keys(display, keys):
    """Gives the viewer's display the keyboard with a click, then presses the keys, one at a time."""
    x = ["xdotool"]
    env = dict(os.environ, DISPLAY=display)
    subprocess.run(x + ["mousemove", "300", "300", "click", "1"], env=env, timeout=10, check=True)
    time.sleep(1)  # the click's keyboard grab, before the keys
    for key in keys:
        subprocess.run(x + ["key", key], env=env, timeout=10, check=True)
        time.sleep(0.5)


def grabbed_before(text, at):
    """Whether the display held the keyboard at this point of the log (spice-gtk's " grab keyboard" came last)."""
    return text.rfind(" grab keyboard", 0, at) > text.rfind(" ungrab keyboard", 0, at)


def keysdone(run):
    """Both keys reached the viewer (it logs every key press it passes on or acts on)."""
    return wait_for(lambda: logtext(run).count("gdk_keyname='F11'") >= 2 and "gdk_keyname='r'" in logtext(run), 10)


def print_logs(d):
    for name in ("xvfb.log", "qemu.log", "openbox.log"):
        path = os.path.join(d, name)
        if os.path.exists(path):
            print("---- %s\n%s" % (path, tail(path) or "(empty)"), flush=True)
    for run in ("policy", "plain", "locked", "kiosk"):
        for log in ("kelmora.log", "viewer.log"):
            path = os.path.join(d, run, log)
            if os.path.exists(path):
                print("---- %s\n%s" % (path, tail(path) or "(empty)"), flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kelmora", required=True)
    ap.add_argument("--pvesim", required=True)
    args = ap.parse_args()

    status = e2e.preflight((args.kelmora, args.pvesim))
    if status is not None:
        return status
    missing = [t for t in ("openbox", "xdotool", "xprop") if not shutil.which(t)]
    if missing:
        print("SKIPPED: not installed: " + ", ".join(missing))
        return e2e.SKIP
    real_viewer = shutil.which("remote-viewer")
    try:
        ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
    except (OSError, AttributeError):
        pass

    keep = os.environ.get("E2E_KEEP") == "1"
    d = tempfile.mkdtemp(prefix="kelmora-devices-e2e-")
    procs = e2e.Processes()
    xvfb = Xvfb(d)
    try:
        pki = e2e.make_pki(d)
        bindir = make_shim(d, real_viewer)
        spicepw = os.urandom(12).hex()
        writefile(os.path.join(d, "spice.pw"), spicepw)
        tokensecret = "5c0ffee0-%s" % os.urandom(6).hex()
        boot = os.path.join(d, "boot.img")
        writefile(boot, e2e.BOOT_CODE + bytes(510 - len(e2e.BOOT_CODE)) + b"\x55\xaa", 0o644)
        display = xvfb.start()

        # A guest with a USB redirection port: a viewer that may redirect opens a channel for it.
        plain, tls = e2e.freeport(), e2e.freeport()
        procs.start(["qemu-system-x86_64", "-nodefaults", "-no-user-config", "-machine", "pc,accel=tcg", "-m", "32",
                     "-display", "none", "-vga", "qxl", "-drive", "file=%s,format=raw,if=ide" % boot,
                     "-device", "qemu-xhci,id=xhci", "-chardev", "spicevmc,id=usbredir1,name=usbredir",
                     "-device", "usb-redir,chardev=usbredir1,bus=xhci.0",
                     "-object", "secret,id=spicepw,file=" + os.path.join(d, "spice.pw"),
                     "-spice", "port=%d,tls-port=%d,addr=127.0.0.1,x509-dir=%s,password-secret=spicepw" % (plain, tls, pki)],
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=open(os.path.join(d, "qemu.log"), "wb"))
        if not e2e.waitport(tls, 20):
            raise Failed("QEMU's SPICE TLS port did not open")

        env = {k: v for k, v in os.environ.items() if not k.startswith(("DBUS_", "XDG_", "WAYLAND", "SPICE_"))}
        env.update(PATH=bindir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"), DISPLAY=display,
                   QT_QPA_PLATFORM="offscreen", DBUS_SESSION_BUS_ADDRESS="disabled:", NO_AT_BRIDGE="1",
                   GSETTINGS_BACKEND="memory", G_MESSAGES_DEBUG="all", SPICE_DEBUG="1", HOME=d,
                   XDG_CONFIG_HOME=os.path.join(d, "config"), XDG_CACHE_HOME=os.path.join(d, "cache"),
                   XDG_DATA_HOME=os.path.join(d, "data"), XDG_RUNTIME_DIR=os.path.join(d, "runtime"))
        os.makedirs(env["XDG_RUNTIME_DIR"], 0o700)
        # The user's own viewer settings, which the policy run may neither read nor change.
        usersettings = os.path.join(env["XDG_CONFIG_HOME"], "virt-viewer", "settings")
        os.makedirs(os.path.dirname(usersettings), 0o700)
        writefile(usersettings, "[fallback]\nshare-clipboard=true\n")
        cafile = os.path.join(pki, "ca-cert.pem")
        if not start_wm(procs, d, display, env):
            raise Failed("openbox did not take over the screen")

        # 1. USB off and one monitor, then the same without the policy.
        run, pid = connect(procs, d, args, "policy", tls, spicepw, tokensecret, cafile, env, "fullscreen = true",
                           "usb = off\nmonitors = 1\n")
        check("policy: enable-usbredir = 0 in the file", "\nenable-usbredir = 0\n" in readrun(run, "file.vv"),
              readrun(run, "file.vv")[:400])
        check("policy: arguments unchanged", readrun(run, "args").splitlines() == ["--full-screen", "-"],
              readrun(run, "args"))
        confighome = readrun(run, "confighome")
        check("policy: the viewer's settings folder is Kelmora's own for the run",
              confighome.startswith(os.path.join(env["XDG_RUNTIME_DIR"], "kelmora-viewer-")), confighome)
        check("policy: the viewer's settings map display 1 to monitor 1",
              readrun(run, "settings") == "[fallback]\nmonitor-mapping=1:1\n", readrun(run, "settings"))
        check("policy: the viewer read the mapping",
              "Fullscreen config: mapping guest display 0 to monitor 0" in logtext(run), logtext(run)[-1500:])
        check("policy: no USB redirection channel", "SpiceUsbredirChannel" not in logtext(run))
        if pid:
            procs.stoppid(pid)
        check("policy: the user's viewer settings are unchanged",
              open(usersettings).read() == "[fallback]\nshare-clipboard=true\n", open(usersettings).read())

        run, pid = connect(procs, d, args, "plain", tls, spicepw, tokensecret, cafile, env, "fullscreen = true", "")
        check("plain: the viewer keeps the user's settings folder",
              readrun(run, "confighome") == env["XDG_CONFIG_HOME"], readrun(run, "confighome"))
        check("plain: a USB redirection channel opens",
              wait_for(lambda: "SpiceUsbredirChannel" in logtext(run), 10), logtext(run)[-1500:])
        check("plain: no monitor mapping without the policy",
              "Fullscreen config: mapping" not in logtext(run), logtext(run)[-1500:])
        if pid:
            procs.stoppid(pid)

        # 2. A kiosk whose escape keys are switched off, then a kiosk that keeps them, with the same keys.
        for name, group, obeyed in (("locked", "kiosk_escape_keys = no\n", False), ("kiosk", "", True)):
            run, pid = connect(procs, d, args, name, tls, spicepw, tokensecret, cafile, env,
                               "kiosk = true", group)
            given = readrun(run, "args").splitlines()
            wanted = ["--kiosk", "--kiosk-quit", "on-disconnect"] + (
                [] if obeyed else ["--hotkeys=secure-attention=Ctrl+Alt+Ins"]) + ["-"]
            check(name + ": arguments", given == wanted, repr(given))
            before = len(logtext(run))
            send_keys(display, [RELEASE_CURSOR, TOGGLE_FULLSCREEN, TOGGLE_FULLSCREEN])
            check(name + ": the keys reached the viewer", keysdone(run), logtext(run)[before:][-1500:])
            time.sleep(1)  # what the keys do, the viewer logs right after them
            full = logtext(run)
            later = full[before:]
            keyat = full.find("gdk_keyname='r'", before)
            # The release key means something only while the display holds the keyboard.
            check(name + ": the display holds the keyboard when release-cursor is pressed",
                  keyat > 0 and grabbed_before(full, keyat), later[-1500:])
            released = keyat > 0 and " ungrab keyboard" in full[keyat:]
            left = "fullscreen display 0: 0" in later
            if obeyed:
                check(name + ": release-cursor releases the keyboard", released, later[-1500:])
                check(name + ": toggle-fullscreen leaves full screen", left, later[-1500:])
            else:
                check(name + ": release-cursor is ignored", not released, later[-1500:])
                check(name + ": toggle-fullscreen is ignored", not left, later[-1500:])
                check(name + ": the escape keys are not in the file",
                      "release-cursor" not in readrun(run, "file.vv") and
                      "toggle-fullscreen" not in readrun(run, "file.vv"))
            if pid:
                procs.stoppid(pid)
    except (Failed, XServerError, subprocess.SubprocessError, OSError) as e:
        check("set-up", False, str(e))
    finally:
        e2e.cleanup(d, procs, xvfb, keep, print_logs)
    return e2e.summary()


if __name__ == "__main__":
    sys.exit(main())
