#!/usr/bin/env python3
"""Single sign-on with the real kelmora binary on an X server: the browser is found as the desktop finds one.

kelmora runs under Xvfb against kelmora-pvesim, whose realm "sso" is an OpenID Connect realm with a stand-in
identity provider. First on PATH is a stand-in `xdg-open`, which Qt runs to open a web address on a desktop
without a known environment: it notes its arguments and then does what a browser does, following the
provider's address to its redirect and on to kelmora's listener on 127.0.0.1. Return in the login window (whose
focus is on "Sign in with ...") starts it all; the test then waits for the desktop list to be fetched with the
new ticket and its window to be shown, and checks that no secret of the flow reached kelmora's output, its
argv, or any argument but the browser's one.

Exit status: 0 passed, 1 failed, 77 skipped (Xvfb or xdotool is not installed).
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from xserver import Xvfb, XServerError  # noqa: E402

SKIP = 77

STAND_IN = r'''#!/usr/bin/env python3
import json, os, sys, urllib.request
out = os.environ["SIGNIN_NOTES"]
with open(out + ".argv", "w") as f:
    json.dump(sys.argv[1:], f)
try:
    with urllib.request.urlopen(sys.argv[1], timeout=30) as page:  # follows the provider's redirect
        body = page.read().decode()
        status = page.status
except Exception as e:  # noqa: BLE001
    body, status = repr(e), 0
with open(out + ".page", "w") as f:
    json.dump({"status": status, "body": body}, f)
'''


class Failed(Exception):
    pass


def wait_for(what, limit):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        got = what()
        if got:
            return got
        time.sleep(0.1)
    return what()


def windows(env, name):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % name], env=env,
                       capture_output=True, text=True)
    return [w for w in r.stdout.split() if w]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kelmora", required=True)
    ap.add_argument("--pvesim", required=True)
    args = ap.parse_args()
    for tool in ("Xvfb", "xdotool"):
        if not shutil.which(tool):
            print("skipped: %s is not installed" % tool)
            return SKIP

    work = tempfile.mkdtemp(prefix="kelmora-signin-")
    procs = []
    try:
        scenario = {
            "authdelay": 0.05,
            "nodes": [{"name": "pve1"}],
            "guests": [{"vmid": 100, "name": "desk100", "node": "pve1", "type": "qemu", "status": "running"}],
            "users": [{"userid": "carol@sso"}],
            "realms": [{"realm": "sso", "type": "openid", "comment": "Example Login", "user": "carol@sso"}],
        }
        with open(os.path.join(work, "scenario.json"), "w") as f:
            json.dump(scenario, f)
        simlog = open(os.path.join(work, "pvesim.log"), "w")
        sim = subprocess.Popen([args.pvesim, "--scenario", os.path.join(work, "scenario.json"), "--verbose"],
                               stdout=subprocess.PIPE, stderr=simlog, text=True)
        procs.append(sim)
        line = sim.stdout.readline()
        if not line.startswith("LISTENING api="):
            raise Failed("the simulator did not start: %r" % line)
        apiport = int(line.split()[1].split("=")[1])

        config = os.path.join(work, "kelmora.ini")
        with open(config, "w") as f:
            f.write("[General]\ntitle = Desktops\nkiosk = no\n\n"
                    "[Authentication]\nauth_backend = sso\nauth_sso = yes\ntls_verify = no\n\n"
                    "[Hosts]\n127.0.0.1 = %d\n" % apiport)

        bindir = os.path.join(work, "bin")
        os.makedirs(bindir)
        standin = os.path.join(bindir, "xdg-open")
        with open(standin, "w") as f:
            f.write(STAND_IN)
        os.chmod(standin, 0o755)
        notes = os.path.join(work, "browser")

        with Xvfb(work) as xvfb:
            env = dict(os.environ)
            for key in ("WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                        "GNOME_DESKTOP_SESSION_ID", "BROWSER", "DEFAULT_BROWSER"):
                env.pop(key, None)
            env.update({"DISPLAY": xvfb.display, "QT_QPA_PLATFORM": "xcb", "PATH": bindir + ":" + env["PATH"],
                        "SIGNIN_NOTES": notes, "HOME": work, "LANG": "C", "LC_ALL": "C",
                        "QT_LOGGING_RULES": "kelmora.*=true", "XDG_RUNTIME_DIR": os.path.join(work, "run")})
            os.makedirs(env["XDG_RUNTIME_DIR"], 0o700)
            out = open(os.path.join(work, "kelmora.out"), "w")
            kelmora = subprocess.Popen([args.kelmora, "--config_location", config], env=env, stdout=out,
                                       stderr=subprocess.STDOUT)
            procs.append(kelmora)

            login = wait_for(lambda: windows(env, "Desktops"), 30)
            if not login:
                raise Failed("no login window appeared")
            time.sleep(0.5)
            subprocess.run(["xdotool", "key", "--window", login[0], "Return"], env=env, check=True)

            if not wait_for(lambda: os.path.exists(notes + ".page"), 60):
                raise Failed("the stand-in browser was never started, or never finished")
            with open(notes + ".argv") as f:
                argv = json.load(f)
            with open(notes + ".page") as f:
                page = json.load(f)
            if len(argv) != 1 or not argv[0].startswith("http://127.0.0.1:"):
                raise Failed("the browser was not handed one address: %r" % argv)
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(argv[0]).query)
            state = query.get("state", [""])[0]
            if not state or "/authorize" not in argv[0]:
                raise Failed("the address is not the provider's with a state: %r" % argv[0])
            if page["status"] != 200 or "You can close this window now." not in page["body"]:
                raise Failed("the browser's last page: %r" % page)

            def listed():
                with open(os.path.join(work, "pvesim.log")) as f:
                    trace = f.read()
                return "POST access/openid/login -> 200" in trace and "GET cluster/resources -> 200" in trace
            if not wait_for(listed, 30):
                raise Failed("the desktop list was not fetched after the sign-in")
            # The login window closed and the list window is up in its place.
            shown = wait_for(lambda: [w for w in windows(env, "Desktops") if w not in login], 30)
            if not shown:
                raise Failed("no desktop list window appeared")

            # What only the browser may know stays out of kelmora's own argv and output.
            with open("/proc/%d/cmdline" % kelmora.pid, "rb") as f:
                cmdline = f.read().decode(errors="replace")
            out.flush()
            with open(os.path.join(work, "kelmora.out")) as f:
                output = f.read()
            csrf = json.loads(state)["csrf_token"]
            for secret, name in ((state, "state"), (csrf, "state's token")):
                for text, where in ((cmdline, "argv"), (output, "output")):
                    if secret in text:
                        raise Failed("the %s appears in kelmora's %s" % (name, where))
            print("ok: the stand-in browser followed %s... and the desktop list appeared" % argv[0].split("?")[0])
            kelmora.terminate()
            kelmora.wait(10)
        return 0
    except (Failed, XServerError) as e:
        print("FAILED: %s" % e)
        for name in ("kelmora.out", "pvesim.log"):
            path = os.path.join(work, name)
            if os.path.exists(path):
                with open(path) as f:
                    print("--- %s\n%s" % (name, f.read()[-3000:]))
        return 1
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
