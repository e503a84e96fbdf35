#!/usr/bin/env python3
"""The real kelmora on Qt's Wayland platform under a headless weston, driven through the accessibility bus.

Against the cluster simulator and a stand-in viewer: a refused login and its message box, the login, the
desktop list, Connect (the viewer's arguments and connection file), logout and Cancel; then kiosk mode (no
title bar, no Cancel, the viewer's kiosk arguments). Screenshots come from the compositor. From the client's
own protocol trace: every status popup and message box is transient for the window open when it appeared (a
compositor places and stacks a window only by that), and Qt wrote no warning.

Exit status: 0 passed, 1 failed, 77 skipped (weston or the accessibility packages are not installed).
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wlsupport  # noqa: E402

wlsupport.need_system_python()
from wlsupport import (SKIP, Failed, Hands, Weston, non_trace_lines, stop, tail, toplevels,  # noqa: E402
                       wait_for, writefile)

TITLE = "Kelmora Wayland"
GUEST = "wl-desk"
results = []


def check(name, ok, detail=""):
    results.append((name, ok))
    print(("PASS " if ok else "FAIL ") + name + (": " + str(detail) if detail and not ok else ""), flush=True)
    return ok


def missing_tools():
    missing = [t for t in ("weston", "weston-screenshooter", "dbus-run-session") if not shutil.which(t)]
    try:
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi  # noqa: F401
    except (ImportError, ValueError):
        missing.append("python3-gi and gir1.2-atspi-2.0")
    if not os.path.exists("/usr/libexec/at-spi-bus-launcher"):
        missing.append("at-spi2-core")
    return missing


def start_sim(d, pvesim, scenario):
    path = os.path.join(d, "scenario.json")
    writefile(path, json.dumps(scenario))
    log = open(path + ".log", "wb")
    sim = subprocess.Popen([pvesim, "--scenario", path, "--cert-out", os.path.join(d, "ca.pem")],
                           stdout=subprocess.PIPE, stderr=log)
    line = sim.stdout.readline().decode(errors="replace")
    if not line.startswith("LISTENING"):
        stop(sim)
        raise Failed("the simulator did not start: %r %s" % (line, tail(path + ".log")))
    ports = dict(kv.split("=") for kv in line.split()[1:])
    return sim, int(ports["api"])


def make_viewer(d):
    """A remote-viewer first on the search path that records its arguments and the file on its input."""
    bindir = os.path.join(d, "bin")
    os.mkdir(bindir)
    writefile(os.path.join(bindir, "remote-viewer"), """#!/bin/sh
run="$KELMORA_TEST_RUN"
cat > "$run/file.vv.part" && mv "$run/file.vv.part" "$run/file.vv"
for a in "$@"; do printf '%s\\n' "$a"; done > "$run/args.part" && mv "$run/args.part" "$run/args"
""", 0o700)
    return bindir


def write_config(d, name, apiport, kiosk):
    path = os.path.join(d, name + ".ini")
    writefile(path, f"""[General]
title = {TITLE}
kiosk = {"yes" if kiosk else "no"}

[Authentication]
auth_backend = pve
user = alice
tls_ca = {os.path.join(d, "ca.pem")}

[Hosts]
127.0.0.1 = {apiport}
""")
    return path


class Run:
    """One kelmora on the compositor, with its protocol trace and output in its own folder."""

    def __init__(self, d, name, kelmora, config, env):
        self.dir = os.path.join(d, name)
        os.mkdir(self.dir, 0o700)
        self.err = os.path.join(self.dir, "stderr")
        e = dict(env, KELMORA_TEST_RUN=self.dir, WAYLAND_DEBUG="1")
        self.proc = subprocess.Popen([kelmora, "--config_location", config], env=e, stdin=subprocess.DEVNULL,
                                     stdout=open(os.path.join(self.dir, "stdout"), "wb"),
                                     stderr=open(self.err, "wb"))
        self.hands = Hands(self.proc.pid)

    def viewer(self):
        args = os.path.join(self.dir, "args")
        if not wait_for(lambda: os.path.exists(args), 120):
            return None, b""
        return open(args).read().splitlines(), open(os.path.join(self.dir, "file.vv"), "rb").read()

    def end(self):
        try:
            return self.proc.wait(120)
        except Exception:
            stop(self.proc)
            return None


def popups_transient(run, at_least):
    """Every "Message" window (status popup or message box) names as parent the newest other window alive when
    it was made: the window it belongs to."""
    tops = toplevels(run.err)
    popups = [t for t in tops if t.title == "Message"]
    wrong = []
    for t in popups:
        owners = [o for o in tops[:tops.index(t)] if o.title != "Message"]
        if t.parent is None or not owners or t.parent is not owners[-1]:
            wrong.append("%s (parent %s)" % (t.oid, t.parent.title if t.parent else None))
    check("%s: %d popups and boxes, each transient for its window" % (os.path.basename(run.dir), len(popups)),
          len(popups) >= at_least and not wrong, "%d popups; not transient for their window: %s" % (
              len(popups), wrong))


def decorated(top, content):
    """Whether the client drew a frame around a window: its window geometry (what the compositor treats as the
    window) is taller than its content (as the application reports it), by the title bar."""
    if not top.geometry:
        return None
    return top.geometry[3] > content[1]


def settled(weston, env, limit=60):
    """A screenshot once the screen stops changing (windows fade in and out on weston)."""
    last = weston.screenshot(env)

    def same():
        nonlocal last
        now = weston.screenshot(env)
        ok = now.rgb == last.rgb
        last = now
        return ok
    wait_for(same, limit, 0.3)
    return last


def box_on_screen(weston, env, run, label, before):
    """The message box is drawn: the screen differs from the one before it opened by at least the box's size."""
    tops = [t for t in toplevels(run.err) if t.title == "Message"]
    size = tops[-1].geometry[2:] if tops and tops[-1].geometry else (1, 1)
    shot = settled(weston, env)
    changed = shot.changed_box(before)
    ok = changed is not None and changed[2] - changed[0] >= size[0] and changed[3] - changed[1] >= size[1]
    check("the box %r is on the screen (%s)" % (label, os.path.basename(shot.path)), ok,
          "changed %s, box %s" % (changed, size))


def normal_flow(d, args, env, weston):
    run = Run(d, "normal", args.kelmora, write_config(d, "normal", args.apiport, kiosk=False), env)
    h = run.hands
    login = h.window(title=TITLE, button="Log In")
    content = h.size(login)
    check("login window with Cancel", h.find(login, "push button", "Cancel") is not None)
    before = settled(weston, env)

    refused = "Invalid username and/or password, please try again!"
    h.type_into(login, "Password", "not-" + args.password)
    h.press(login, "Log In")
    box = h.window(title="Message", label=refused)
    box_on_screen(weston, env, run, refused, before)
    h.press(box, "OK")
    h.gone("Message", refused)

    h.type_into(login, "Password", args.password)
    h.press(login, "Log In")
    vms = h.window(title=TITLE, label=GUEST)
    check("the desktop list shows the guest", h.find(vms, "push button", "Connect") is not None)
    h.press(vms, "Connect")
    given, text = run.viewer()
    check("viewer arguments", given == ["--full-screen", "-"], given)
    check("connection file", text.startswith(b"[virt-viewer]\n") and b"\ntype=spice\n" in text.replace(b" ", b""),
          text[:200])
    h.press(h.window(title=TITLE, button="Logout"), "Logout")
    h.press(h.window(title=TITLE, button="Cancel"), "Cancel")
    rc = run.end()
    check("kelmora ends with status 0 after Cancel", rc == 0, rc)

    tops = toplevels(run.err)
    check("kelmora ran on Wayland", len(tops) >= 3, "%d toplevels in the trace" % len(tops))
    popups_transient(run, 5)
    first = next((t for t in tops if t.title == TITLE), None)
    check("the login window has a title bar in normal mode", first is not None and decorated(first, content),
          (content, first and first.geometry))
    return run


def kiosk_flow(d, args, env, weston):
    run = Run(d, "kiosk", args.kelmora, write_config(d, "kiosk", args.apiport, kiosk=True), env)
    h = run.hands
    login = h.window(title=TITLE, button="Log In")
    content = h.size(login)
    check("kiosk: no Cancel", h.find(login, "push button", "Cancel") is None, h.names(login, "push button"))
    before = settled(weston, env)
    refused = "Invalid username and/or password, please try again!"
    h.type_into(login, "Password", "not-" + args.password)
    h.press(login, "Log In")
    box = h.window(title="Message", label=refused)
    box_on_screen(weston, env, run, refused, before)
    h.press(box, "OK")
    h.gone("Message", refused)
    h.type_into(login, "Password", args.password)
    h.press(login, "Log In")
    vms = h.window(title=TITLE, label=GUEST)
    h.press(vms, "Connect")
    given, _ = run.viewer()
    check("kiosk: viewer arguments", given == ["--kiosk", "--kiosk-quit", "on-disconnect", "-"], given)
    stop(run.proc)
    tops = toplevels(run.err)
    first = next((t for t in tops if t.title == TITLE), None)
    check("kiosk: the login window has no title bar", first is not None and decorated(first, content) is False,
          (content, first and first.geometry))
    popups_transient(run, 3)
    return run


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kelmora", required=True)
    ap.add_argument("--pvesim", required=True)
    ap.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    missing = missing_tools()
    if missing:
        print("SKIPPED: not installed: " + ", ".join(missing))
        return SKIP
    if not args.inner:
        # The accessibility bus hangs off a session bus of the test's own, which ends with it.
        return subprocess.call(["dbus-run-session", "--", sys.executable, os.path.abspath(__file__), "--inner",
                                "--kelmora", args.kelmora, "--pvesim", args.pvesim])

    d = tempfile.mkdtemp(prefix="kelmora-wayland-")
    keep = os.environ.get("KELMORA_KEEP") == "1"
    weston = Weston(d)
    sim = None
    runs = []
    try:
        args.password = os.urandom(8).hex()
        sim, args.apiport = start_sim(d, args.pvesim, {
            "authdelay": 0.05, "taskpolls": 1, "nodes": [{"name": "pve1"}],
            "guests": [{"vmid": 100, "node": "pve1", "name": GUEST, "type": "qemu", "status": "stopped"}],
            "users": [{"userid": "alice@pve", "password": args.password}],
            "spice": {"proxyhost": "127.0.0.1", "tlsport": 61000,
                      "hostsubject": "OU=PVE Cluster Node,O=Proxmox Virtual Environment,CN=pve1"}})
        weston.start(os.environ)
        base = {k: v for k, v in os.environ.items() if not k.startswith(("QT_", "NO_AT_BRIDGE"))}
        env = weston.env(base)
        env.update(QT_QPA_PLATFORM="wayland", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", HOME=d,
                   XDG_CONFIG_HOME=os.path.join(d, "config"), XDG_CACHE_HOME=os.path.join(d, "cache"),
                   PATH=make_viewer(d) + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"))
        for flow in (normal_flow, kiosk_flow):
            try:
                runs.append(flow(d, args, env, weston))
            except Failed as e:
                check(flow.__name__, False, e)
        for run in runs:
            lines = non_trace_lines(run.err)
            check("%s: nothing on standard error (no Qt warnings)" % os.path.basename(run.dir), not lines,
                  lines[:10])
    except (Failed, OSError, subprocess.SubprocessError) as e:
        check("set-up", False, e)
    finally:
        for run in runs:
            stop(run.proc)
        weston.stop()
        stop(sim)
        failed = any(not ok for _, ok in results)
        if failed:
            print("---- weston.log\n" + tail(os.path.join(d, "weston.log")))
            for run in runs:
                print("---- %s: stderr without the trace\n%s" % (run.dir, "\n".join(non_trace_lines(run.err)[-20:])))
        if keep or failed:
            print("kept: " + d)
        else:
            shutil.rmtree(d, ignore_errors=True)
    failed = sum(1 for _, ok in results if not ok)
    print("%d passed, %d failed" % (len(results) - failed, failed))
    return 1 if failed or not results else 0


if __name__ == "__main__":
    sys.exit(main())
