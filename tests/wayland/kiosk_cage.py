#!/usr/bin/env python3
"""The Wayland kiosk: kelmora-session inside cage (the session entry's command) on wlroots' headless back-end.

kelmora-session starts kelmora with a kiosk configuration that logs in with an API token; the desktop list must
open by itself. A desktop without SPICE gives a message box: it must be on the screen, whole, transient for the
list (cage would otherwise show it full-screen as a second application window) and where cage puts a window's
dialogs, in the middle of the screen, over the list, which takes the whole screen. Connect on the other desktop
must start the viewer with its kiosk arguments. Windows are worked through the accessibility bus, screenshots come from the compositor (grim).

cage refuses to run as root, so under root the test runs as "nobody" from a folder of its own, with copies of
the programs (the build tree may be where nobody cannot read).

Exit status: 0 passed, 1 failed, 77 skipped (cage, grim or the accessibility packages are not installed).
"""

import argparse
import json
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wlsupport  # noqa: E402

wlsupport.need_system_python()
from wlsupport import (SKIP, Cage, Failed, Hands, stop, tail, toplevels, wait_for, writefile)  # noqa: E402

TITLE = "Kiosk"
DESK, NOSPICE = "kiosk-desk", "no-spice"
results = []


def check(name, ok, detail=""):
    results.append((name, ok))
    print(("PASS " if ok else "FAIL ") + name + (": " + str(detail) if detail and not ok else ""), flush=True)
    return ok


def missing_tools():
    missing = [t for t in ("cage", "grim", "dbus-run-session", "setpriv") if not shutil.which(t)]
    try:
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi  # noqa: F401
    except (ImportError, ValueError):
        missing.append("python3-gi and gir1.2-atspi-2.0")
    return missing


def outer(args):
    """Prepares a folder and runs the test in it under a session bus of its own, as nobody when root."""
    d = tempfile.mkdtemp(prefix="kelmora-cage-")
    os.chmod(d, 0o755)
    for prog in (args.session, args.kelmora, args.pvesim):
        shutil.copy2(prog, os.path.join(d, os.path.basename(prog)))
    me = os.path.join(d, "test")
    os.mkdir(me)
    for f in ("kiosk_cage.py", "wlsupport.py"):
        shutil.copy2(os.path.join(os.path.dirname(os.path.abspath(__file__)), f), me)
    cmd = ["dbus-run-session", "--", "/usr/bin/python3", os.path.join(me, "kiosk_cage.py"), "--inner", d,
           "--session", os.path.join(d, os.path.basename(args.session)),
           "--kelmora", os.path.join(d, os.path.basename(args.kelmora)),
           "--pvesim", os.path.join(d, os.path.basename(args.pvesim))]
    env = {k: v for k, v in os.environ.items() if not k.startswith(("QT_", "DBUS_", "XDG_", "WAYLAND_", "DISPLAY"))}
    env["HOME"] = d
    if os.getuid() == 0:
        nobody = pwd.getpwnam("nobody")
        for root, dirs, files in os.walk(d):
            for name in [root] + [os.path.join(root, x) for x in dirs + files]:
                os.chown(name, nobody.pw_uid, nobody.pw_gid)
        cmd = ["setpriv", "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid, "--clear-groups"] + cmd
    try:
        return subprocess.call(cmd, env=env, cwd=d)
    finally:
        if os.environ.get("KELMORA_KEEP") != "1":
            shutil.rmtree(d, ignore_errors=True)


def start_sim(d, pvesim, secret):
    path = os.path.join(d, "scenario.json")
    writefile(path, json.dumps({
        "authdelay": 0.05, "taskpolls": 1, "nodes": [{"name": "pve1"}],
        "guests": [{"vmid": 100, "node": "pve1", "name": DESK, "type": "qemu", "status": "running"},
                   {"vmid": 101, "node": "pve1", "name": NOSPICE, "type": "qemu", "status": "running",
                    "spice": False}],
        "tokens": [{"tokenid": "kiosk@pve!desk", "secret": secret}],
        "spice": {"proxyhost": "127.0.0.1", "tlsport": 61000,
                  "hostsubject": "OU=PVE Cluster Node,O=Proxmox Virtual Environment,CN=pve1"}}))
    sim = subprocess.Popen([pvesim, "--scenario", path, "--cert-out", os.path.join(d, "ca.pem")],
                           stdout=subprocess.PIPE, stderr=open(path + ".log", "wb"))
    line = sim.stdout.readline().decode(errors="replace")
    if not line.startswith("LISTENING"):
        stop(sim)
        raise Failed("the simulator did not start: %r %s" % (line, tail(path + ".log")))
    return sim, int(dict(kv.split("=") for kv in line.split()[1:])["api"])


def session_of(cage_pid):
    """cage's child kelmora-session (cage may also have started Xwayland)."""
    try:
        kids = open("/proc/%d/task/%d/children" % (cage_pid, cage_pid)).read().split()
        for k in kids:
            with open("/proc/%s/cmdline" % k, "rb") as f:
                if os.path.basename(f.read().split(b"\0")[0]) == b"kelmora-session":
                    return int(k)
    except OSError:
        pass
    return None


def settled(cage, env, limit=60):
    last = cage.screenshot(env)

    def same():
        nonlocal last
        now = cage.screenshot(env)
        ok = now.rgb == last.rgb
        last = now
        return ok
    wait_for(same, limit, 0.3)
    return last


def inner(args):
    d = args.inner
    secret = os.urandom(12).hex()
    sim, apiport = start_sim(d, args.pvesim, secret)
    config = os.path.join(d, "kiosk.ini")
    writefile(config, f"""[General]
title = {TITLE}
kiosk = yes

[Authentication]
auth_backend = pve
user = kiosk
token_name = desk
token_value = {secret}
tls_ca = {os.path.join(d, "ca.pem")}

[Hosts]
127.0.0.1 = {apiport}
""")
    bindir = os.path.join(d, "bin")
    os.mkdir(bindir)
    writefile(os.path.join(bindir, "remote-viewer"), f"""#!/bin/sh
cat > "{d}/file.vv"
for a in "$@"; do printf '%s\\n' "$a"; done > "{d}/args.part" && mv "{d}/args.part" "{d}/args"
""", 0o700)
    # kelmora through a wrapper that gives it alone the protocol trace (cage would trace its side too).
    trace = os.path.join(d, "kelmora.trace")
    wrapper = os.path.join(d, "kelmora-traced")
    writefile(wrapper, f"""#!/bin/sh
WAYLAND_DEBUG=1 exec "{args.kelmora}" "$@" 2>>"{trace}"
""", 0o700)
    env = dict(os.environ, HOME=d, XDG_CONFIG_HOME=os.path.join(d, "config"), XDG_CACHE_HOME=os.path.join(d, "cache"),
               QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
               PATH=bindir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"))
    # What the session entry runs (less -d, which only asks clients to leave decorations to cage).
    cage = Cage(d)
    session = None
    try:
        # Message boxes close themselves after --message-timeout: long enough for a slow run.
        cage.start(env, [args.session, "--kelmora", wrapper, "--message-timeout", "600", "--",
                         "--config_location", config])
        h = Hands(None)
        vms = h.window(title=TITLE, label=DESK, limit=180)
        check("the kiosk logged in by itself: the desktop list is shown", True)
        check("no Logout-less escape: no Cancel", h.find(vms, "push button", "Cancel") is None)
        before = settled(cage, env)

        h.press_button(h.button_after(vms, NOSPICE, "Connect"))
        h.window(title="Message", button="OK")
        tops = toplevels(trace) if os.path.exists(trace) else []
        boxes = [t for t in tops if t.title == "Message" and t.geometry]
        lists = [t for t in tops if t.title == TITLE]
        size = boxes[-1].geometry[2:] if boxes else None
        # The box counts down the seconds until it closes itself, so the screen does not settle: screenshots are
        # taken until the box is drawn in one.
        shot, changed = None, None

        def drawn():
            nonlocal shot, changed
            shot = cage.screenshot(env)
            changed = shot.changed_box(before)
            return size is not None and changed is not None and \
                changed[2] - changed[0] >= size[0] and changed[3] - changed[1] >= size[1]
        wait_for(drawn, 60, 0.3)
        print("screen %dx%d, box %s, changed %s (%s)" % (shot.width, shot.height, size, changed,
                                                       os.path.basename(shot.path)), flush=True)
        check("the message box is transient for the desktop list",
              boxes and lists and boxes[-1].parent is lists[-1],
              [(t.title, t.parent.title if t.parent else None) for t in tops])
        whole = changed is not None and size is not None and \
            changed[2] - changed[0] >= size[0] and changed[3] - changed[1] >= size[1]
        check("the message box is on the screen, whole", whole, (changed, size))
        check("the message box is not blown up to the whole screen",
              changed is not None and (changed[2] - changed[0], changed[3] - changed[1]) != (shot.width, shot.height),
              changed)
        if changed:
            cx, cy = (changed[0] + changed[2]) / 2, (changed[1] + changed[3]) / 2
            check("the message box is in the middle of the screen",
                  abs(cx - shot.width / 2) <= 2 and abs(cy - shot.height / 2) <= 2, (cx, cy))
        # So it is over its window: the list takes the whole screen, its content in the middle.
        listsize = h.size(h.window(title=TITLE, label=DESK))
        check("the desktop list takes the whole screen", listsize == (shot.width, shot.height), listsize)
        # Found again: the accessible object found before may be stale by now.
        h.press(h.window(title="Message", button="OK"), "OK")
        h.gone("Message")

        h.press_button(h.button_after(h.window(title=TITLE, label=DESK), DESK, "Connect"))
        argsfile = os.path.join(d, "args")
        wait_for(lambda: os.path.exists(argsfile), 120)
        given = open(argsfile).read().splitlines() if os.path.exists(argsfile) else None
        check("the viewer gets its kiosk arguments", given == ["--kiosk", "--kiosk-quit", "on-disconnect", "-"], given)
        text = open(os.path.join(d, "file.vv"), "rb").read() if os.path.exists(os.path.join(d, "file.vv")) else b""
        check("the viewer gets the connection file", text.startswith(b"[virt-viewer]\n"), text[:100])
    except Failed as e:
        check("kiosk run", False, e)
    finally:
        # Ending the session ends kelmora; cage ends with its one application.
        session = session_of(cage.proc.pid)
        if session:
            try:
                os.kill(session, signal.SIGTERM)
            except ProcessLookupError:
                pass
        try:
            cage.proc.wait(30)
        except subprocess.TimeoutExpired:
            pass
        cage.stop()
        stop(sim)
        if any(not ok for _, ok in results):
            print("---- cage log (without the protocol trace)")
            print("\n".join(line for line in tail(cage.log, 4000).splitlines() if " -> " not in line
                            and not wlsupport.TRACE_LINE.match(line))[-4000:])
    failed = sum(1 for _, ok in results if not ok)
    print("%d passed, %d failed" % (len(results) - failed, failed))
    return 1 if failed or not results else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--session", required=True)
    ap.add_argument("--kelmora", required=True)
    ap.add_argument("--pvesim", required=True)
    ap.add_argument("--inner", help=argparse.SUPPRESS)
    args = ap.parse_args()
    missing = missing_tools()
    if missing:
        print("SKIPPED: not installed: " + ", ".join(missing))
        return SKIP
    return inner(args) if args.inner else outer(args)


if __name__ == "__main__":
    sys.exit(main())
