#!/usr/bin/env python3
"""The real kelmora.exe under Wine, on an X server, against the cluster simulator running natively on loopback.

1. No viewer is associated with VirtViewer.vvfile: kelmora.exe shows its message box (which closes itself here,
   KELMORA_UNATTENDED) and ends with status 0 without starting anything.
2. A stand-in viewer .exe, in a folder whose name has blanks, is associated the way the viewer's installer does it;
   kelmora.exe logs in with an API token, finds the stopped desktop of auto_vmid, starts it, and hands the
   connection file to the viewer found through `cmd /c ftype`: the stand-in must get the argument "-" and the
   exact connection file on its standard input.
3. Without auto_vmid, the desktop list window opens.

Needs WINEPREFIX (scripts/package --windows sets one up). Exit status: 0 passed, 1 failed, 77 skipped.
"""

import argparse
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from xserver import Xvfb, XServerError  # noqa: E402

SKIP = 77
TOKEN = "5c0ffee0-wine-e2e"
SPICEPW = "wine-e2e-password"
SUBJECT = "OU=PVE Cluster Node,O=Proxmox Virtual Environment,CN=pve1"
results = []


def check(name, ok, detail=""):
    results.append(ok)
    print(("PASS " if ok else "FAIL ") + name + ("" if ok or not detail else ": " + detail), flush=True)
    return ok


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def readline_within(stream, seconds):
    end = time.monotonic() + seconds
    line = b""
    while not line.endswith(b"\n") and time.monotonic() < end:
        r, _, _ = select.select([stream], [], [], 0.5)
        if r:
            c = os.read(stream.fileno(), 1)
            if not c:
                break
            line += c
    return line.decode(errors="replace").strip()


def windows_named(display, pattern):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", pattern], env=dict(os.environ, DISPLAY=display),
                       capture_output=True, text=True)
    return r.stdout.split()


def wait_window(display, pattern, proc, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if windows_named(display, pattern):
            return True
        if proc.poll() is not None:
            return False
        time.sleep(0.3)
    return False


def wine(args, **kw):
    return subprocess.run(["wine"] + args, capture_output=True, text=True, **kw)


def associate(command):
    if command is None:
        wine(["reg", "delete", r"HKCR\VirtViewer.vvfile", "/f"])
    else:
        r = wine(["reg", "add", r"HKCR\VirtViewer.vvfile\shell\open\command", "/ve", "/d", command, "/f"])
        if r.returncode != 0:
            raise RuntimeError("reg add failed: " + r.stdout + r.stderr)


def write_config(d, name, apiport, proxyport, auto):
    path = os.path.join(d, name + ".ini")
    with open(path, "w", newline="\r\n") as f:
        f.write(f"""[General]
title = Kelmora under Wine
fullscreen = false
kiosk = false

[Authentication]
auth_backend = pve
user = kiosk
token_name = desk
token_value = {TOKEN}
tls_ca = {winpath(os.path.join(d, "ca.pem"))}
{"auto_vmid = 100" if auto else ""}

[Hosts]
127.0.0.1 = {apiport}

[SpiceProxyRedirect]
node1.invalid:3128 = 127.0.0.1:{proxyport}
""")
    return path


def run_kelmora(kelmora, config, env, display, seconds=120, window=None):
    out = tempfile.TemporaryFile()
    p = subprocess.Popen(["wine", kelmora, "--config_location", winpath(config)], env=env, stdout=out,
                         stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    seen = wait_window(display, window, p, 90) if window else None
    try:
        rc = p.wait(seconds)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait(10)
        rc = None
    out.seek(0)
    return rc, seen, out.read().decode(errors="replace")


def expected_entries(proxyport, capem):
    return {
        "type": "spice", "password": SPICEPW, "proxy": "http://127.0.0.1:%d" % proxyport, "tls-port": "61000",
        "host-subject": SUBJECT, "ca": capem.replace("\n", "\\n"), "title": "VM 100 - wine-desk",
        "secure-attention": "Ctrl+Alt+Ins", "toggle-fullscreen": "Shift+F11", "release-cursor": "Ctrl+Alt+R",
        "delete-this-file": "1",
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kelmora", required=True)
    ap.add_argument("--viewer", required=True)
    ap.add_argument("--pvesim", required=True)
    args = ap.parse_args()
    prefix = os.environ.get("WINEPREFIX")
    for need in ("wine", "Xvfb", "xdotool"):
        if not shutil.which(need):
            print("SKIP: %s is not installed" % need)
            return SKIP
    if not prefix or not os.path.isfile(os.path.join(prefix, "system.reg")):
        print("SKIP: WINEPREFIX names no Wine prefix (scripts/package --windows makes one)")
        return SKIP
    if not os.path.exists(args.pvesim):
        print("SKIP: no simulator at " + args.pvesim)
        return SKIP

    with tempfile.TemporaryDirectory(prefix="kelmora-wine-") as d:
        sim = None
        xvfb = Xvfb(d)
        try:
            display = xvfb.start()
            scenario = {
                "authdelay": 0.05, "taskpolls": 2, "nodes": [{"name": "pve1"}],
                "guests": [{"vmid": 100, "node": "pve1", "name": "wine-desk", "type": "qemu", "status": "stopped"}],
                "users": [{"userid": "kiosk@pve", "password": os.urandom(8).hex()}],
                "tokens": [{"tokenid": "kiosk@pve!desk", "secret": TOKEN}],
                "spice": {"serverhost": "127.0.0.1", "serverport": 1, "tlsport": 61000, "hostsubject": SUBJECT,
                          "proxyhost": "node1.invalid", "proxyport": 3128, "password": SPICEPW},
            }
            with open(os.path.join(d, "scenario.json"), "w") as f:
                json.dump(scenario, f)
            sim = subprocess.Popen([args.pvesim, "--scenario", os.path.join(d, "scenario.json"), "--cert-out",
                                    os.path.join(d, "ca.pem")], stdout=subprocess.PIPE,
                                   stderr=open(os.path.join(d, "sim.log"), "wb"))
            line = readline_within(sim.stdout, 20)
            if not line.startswith("LISTENING"):
                return check("simulator started", False, line) and 1
            ports = dict(kv.split("=") for kv in line.split()[1:])
            apiport, proxyport = int(ports["api"]), int(ports["spiceproxy"])

            viewer = os.path.join(prefix, "drive_c", "Program Files", "VirtViewer v11.0-256", "bin",
                                  "remote-viewer.exe")
            os.makedirs(os.path.dirname(viewer), exist_ok=True)
            shutil.copy(args.viewer, viewer)
            out = os.path.join(d, "viewer-out")
            os.mkdir(out)
            # Wine passes the Unix environment on, but no variable whose name begins with QT_.
            env = dict(os.environ, DISPLAY=display, KELMORA_STANDIN_OUT=winpath(out), KELMORA_UNATTENDED="8",
                       WINEDEBUG="-all")
            env.pop("WAYLAND_DISPLAY", None)

            # 1. No viewer.
            associate(None)
            rc, seen, text = run_kelmora(args.kelmora, write_config(d, "none", apiport, proxyport, True), env,
                                         display, window="^Message$")
            check("no association: the message box is shown", seen is True, text)
            check("no association: status 0", rc == 0, "status %r, output:\n%s" % (rc, text))
            check("no association: no viewer started", not os.listdir(out), str(os.listdir(out)))

            # 2. The stand-in viewer through the association, with the exact connection file.
            associate('"C:\\Program Files\\VirtViewer v11.0-256\\bin\\remote-viewer.exe" "%1"')
            rc, _, text = run_kelmora(args.kelmora, write_config(d, "auto", apiport, proxyport, True), env, display)
            check("auto_vmid: status 0", rc == 0, "status %r, output:\n%s" % (rc, text))
            for _ in range(100):
                if os.path.exists(os.path.join(out, "stdin")):
                    break
                time.sleep(0.1)
            argsfile = os.path.join(out, "args")
            got_args = open(argsfile, "rb").read() if os.path.exists(argsfile) else None
            check("the viewer got the argument '-' alone", got_args == b"-\n", repr(got_args))
            stdinfile = os.path.join(out, "stdin")
            got = open(stdinfile, "rb").read().decode() if os.path.exists(stdinfile) else ""
            lines = got.split("\n")
            entries = dict(l.split(" = ", 1) for l in lines[1:] if " = " in l)
            want = expected_entries(proxyport, open(os.path.join(d, "ca.pem")).read())
            host = entries.pop("host", "")
            check("the connection file: header, one line per entry, two line breaks at the end",
                  lines[0] == "[virt-viewer]" and got.endswith("\n\n") and "\r" not in got
                  and len(lines) == len(want) + 1 + 1 + 2, repr(got[:300]))
            check("the connection file: every entry of the ticket, the proxy redirected",
                  entries == want, "got %r" % entries)
            check("the connection file: the SPICE ticket of guest 100", host.startswith("pvespiceproxy:")
                  and ":100:pve1:" in host, host)

            # 3. The desktop list.
            rc, seen, text = run_kelmora(args.kelmora, write_config(d, "list", apiport, proxyport, False), env,
                                         display, seconds=1, window="^Kelmora under Wine")
            check("the desktop list window opens", seen is True, text)
        except XServerError as e:
            print("SKIP: " + str(e))
            return SKIP
        finally:
            subprocess.run(["wine", "taskkill", "/f", "/im", "kelmora.exe"], capture_output=True)
            associate(None)
            if sim:
                sim.terminate()
                sim.wait(10)
            xvfb.stop()
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
