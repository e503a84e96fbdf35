#!/usr/bin/env python3
"""The real kelmora.exe under Wine, on an X server, against the cluster simulator running natively on loopback.

What the windows show is read off the X server's screen (Xvfb's framebuffer file) with OCR, and the test clicks
and types with xdotool, as a person would:
1. No viewer is associated with VirtViewer.vvfile: kelmora.exe shows its message box with the Windows text (the
   viewer's download page), waits for OK, and then ends with status 0 without starting anything.
2. A stand-in viewer .exe, in a folder whose name has blanks, is associated the way the viewer's installer does it;
   kelmora.exe logs in with an API token, finds the stopped desktop of auto_vmid, starts it, and hands the
   connection file to the viewer found through `cmd /c ftype`: the stand-in must get the argument "-" and the
   exact connection file on its standard input.
3. Without auto_vmid, the desktop list window shows the desktop; a click on its "Connect" starts it and hands the
   same connection file to the viewer.
4. A group that signs in through the cluster's OpenID Connect realm: Return in the login window opens the
   provider's address in the browser (Wine hands it to the Unix side's xdg-open, a stand-in here that does what a
   browser does), the provider redirects to kelmora.exe's listener on 127.0.0.1, and the desktop list appears.

The runs share a Wine prefix of their own, made with the test's X server as its display: Wine's desktop (its
explorer.exe) takes the display of the program that starts it, and one started by a test without a display
would keep every later window of its prefix off the screen. Needs wine, Xvfb, xdotool and tesseract. Exit
status: 0 passed, 1 failed, 77 skipped.
"""

import argparse
import difflib
import json
import os
import select
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "e2e"), os.path.join(HERE, "..", "x11")]
from xserver import Xvfb, XServerError, writepng  # noqa: E402
from viewer_e2e import readline_within  # noqa: E402
# The stand-in for the Unix side's browser, which Wine's winebrowser starts for a web address: it notes its
# arguments, then follows the provider's address and its redirect to kelmora.exe's listener, as a browser would.
from signin_x11 import STAND_IN as STAND_IN_BROWSER  # noqa: E402

SKIP = 77
TOKEN = "5c0ffee0-wine-e2e"
SPICEPW = "wine-e2e-password"
SUBJECT = "OU=PVE Cluster Node,O=Proxmox Virtual Environment,CN=pve1"
TITLE = "Kelmora under Wine"
WINDOWS_TEXT = "Installation of virt-viewer missing, please install from https://virt-manager.org/download"
LINUX_TEXT = "Installation of virt-viewer missing, please install using `apt install virt-viewer`"
results = []



screen = None  # the Screen, once the X server runs: a failed check saves what it shows


def check(name, ok, detail=""):
    results.append(ok)
    print(("PASS " if ok else "FAIL ") + name + ("" if ok or not detail else ": " + detail), flush=True)
    if not ok and screen is not None:
        try:
            print("     the screen then: " + screen.save("wine_e2e-failure-%d" % len(results)), flush=True)
        except OSError as e:
            print("     the screen could not be saved: %s" % e, flush=True)
    return ok


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wait_for(what, seconds, proc=None):
    """what()'s first true answer within the time, polling; None once the time is up or proc has ended."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        got = what()
        if got:
            return got
        if proc is not None and proc.poll() is not None:
            return what() or None
        time.sleep(0.3)
    return None


class Screen:
    """The X server's windows as a person sees them: found by title, read off the screen, clicked."""

    SCALE = 2  # the windows' small text reads far better at twice its size

    def __init__(self, xvfb, work):
        self.xvfb = xvfb
        self.work = work
        self.env = dict(os.environ, DISPLAY=xvfb.display)
        self.xdotool("mousemove", "0", "0")  # the pointer, in the middle of the screen, would cover the windows' text

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True, timeout=60).stdout

    def windows(self, title):
        """The visible windows whose title matches the regular expression."""
        return self.xdotool("search", "--onlyvisible", "--name", title).split()

    def geometry(self, window):
        g = dict(l.split("=", 1) for l in self.xdotool("getwindowgeometry", "--shell", window).split() if "=" in l)
        return tuple(int(g[k]) for k in ("X", "Y", "WIDTH", "HEIGHT")) if len(g) >= 4 else None

    def words(self, window, light=False):
        """The words OCR reads in the window now, each (text, x, y) with its centre on the screen, in reading order:
        those in dark text on a light ground, or with light=True those in white on a coloured ground (buttons)."""
        geo = self.geometry(window)
        if not geo:
            return []
        x0, y0, w, h = geo
        sw, sh, rgb = self.xvfb.screen_rgb()
        x0, y0 = max(0, x0), max(0, y0)
        w, h = min(w, sw - x0), min(h, sh - y0)
        if w <= 0 or h <= 0:
            return []
        k = self.SCALE
        grey = bytearray()
        for y in range(y0, y0 + h):
            line = rgb[(y * sw + x0) * 3:(y * sw + x0 + w) * 3]
            if light:
                row = light_text(line, w)
            else:
                row = line[1::3]  # green: the text is dark on a light ground
            wide = bytearray(w * k)
            for i in range(k):
                wide[i::k] = row
            grey += bytes(wide) * k
        return [(word, x0 + cx // k, y0 + cy // k) for word, cx, cy in self.ocr(bytes(grey), w * k, h * k)]

    def read(self, window):
        """The words read in the window now: (those in dark text, those in light text)."""
        return self.words(window), self.words(window, light=True)

    def ocr(self, grey, width, height):
        path = os.path.join(self.work, "window.pgm")
        with open(path, "wb") as f:
            f.write(b"P5\n%d %d\n255\n" % (width, height))
            f.write(grey)
        tsv = subprocess.run(["tesseract", path, "-", "--psm", "6", "tsv"], capture_output=True, text=True,
                             timeout=120).stdout
        words = []
        for line in tsv.splitlines()[1:]:
            cols = line.split("\t")
            if len(cols) == 12 and cols[0] == "5" and cols[11].strip():
                left, top, w, h = (int(c) for c in cols[6:10])
                words.append((cols[11].strip(), left + w // 2, top + h // 2))
        return words

    def read_until(self, window, wanted, seconds):
        """The words read (as read() gives them) once wanted(dark, light) holds, polling while the window draws;
        the last reading if it never does."""
        words = wait_for(lambda: (lambda r: r if wanted(*r) else None)(self.read(window)), seconds)
        return words if words is not None else self.read(window)

    def save(self, name):
        """The whole screen as a PNG file in the working folder (the test's build folder), to look at after a
        failure; returns its path."""
        path = os.path.abspath(name + ".png")
        writepng(path, *self.xvfb.screen_rgb())
        return path

    def press(self, x, y, key):
        """A key pressed with the pointer over a place: without a window manager the keys go to the window under
        the pointer."""
        self.xdotool("mousemove", "--sync", str(x), str(y), "key", key)
        self.xdotool("mousemove", "0", "0")

    def click(self, x, y):
        self.xdotool("mousemove", "--sync", str(x), str(y), "click", "1")
        self.xdotool("mousemove", "0", "0")


def light_text(line, width):
    """One row of pixels (RGB) as black where it has light text on a coloured ground (a button's), white
    elsewhere: OCR reads dark text on white far better. A coloured ground runs on across the letters on it, which
    break it only for the width of a stroke."""
    coloured = [x for x in range(width) if max(line[3 * x:3 * x + 3]) - min(line[3 * x:3 * x + 3]) > 100]
    row = bytearray(b"\xff" * width)
    start = last = None
    for x in coloured + [None]:
        if x is not None and last is not None and x - last <= 20:
            last = x
            continue
        if start is not None:
            row[start:last + 1] = bytes(0 if line[3 * i] > 160 else 255 for i in range(start, last + 1))
        start = last = x
    return bytes(row)


def likeness(a, b):
    return difflib.SequenceMatcher(None, a.lower(), b.lower()).ratio()


def where(words, word):
    """The places of a word among those read, allowing OCR a letter's case and a small slip."""
    return [(x, y) for t, x, y in words if likeness(t, word) >= 0.8]


def lists_the_desktop(dark, light):
    """The words read are those of a desktop list with the desktop and its "Connect" button (the window's text
    says "connect" too, in dark letters)."""
    return bool(where(dark, "wine-desk") and where(light, "Connect"))


def said(words):
    return " ".join(t for t, _, _ in words)


def wine(args, **kw):
    return subprocess.run(["wine"] + args, capture_output=True, text=True, **kw)


def associate(command):
    if command is None:
        wine(["reg", "delete", r"HKCR\VirtViewer.vvfile", "/f"])
    else:
        r = wine(["reg", "add", r"HKCR\VirtViewer.vvfile\shell\open\command", "/ve", "/d", command, "/f"])
        if r.returncode != 0:
            raise RuntimeError("reg add failed: " + r.stdout + r.stderr)


def write_config(d, name, apiport, proxyport, auto=False, signin=False):
    if signin:
        login = "auth_backend = sso\nauth_sso = yes"
    else:
        login = f"auth_backend = pve\nuser = kiosk\ntoken_name = desk\ntoken_value = {TOKEN}"
    path = os.path.join(d, name + ".ini")
    with open(path, "w", newline="\r\n") as f:
        f.write(f"""[General]
title = {TITLE}
fullscreen = false
kiosk = false

[Authentication]
{login}
tls_ca = {winpath(os.path.join(d, "ca.pem"))}
{"auto_vmid = 100" if auto else ""}

[Hosts]
127.0.0.1 = {apiport}

[SpiceProxyRedirect]
node1.invalid:3128 = 127.0.0.1:{proxyport}
""")
    return path


class Kelmora:
    """One run of kelmora.exe under Wine, its output kept in a file."""

    def __init__(self, exe, config, env):
        self.out = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(["wine", exe, "--config_location", winpath(config)], env=env, stdout=self.out,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)

    def wait(self, seconds):
        """Its exit status, or None (and it is ended) if it runs on past the time."""
        try:
            return self.proc.wait(seconds)
        except subprocess.TimeoutExpired:
            self.stop()
            return None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)

    def output(self):
        self.out.seek(0)
        return self.out.read().decode(errors="replace")


def stop_guest(apiport, cafile):
    """Stops guest 100 through the cluster's API, as another user of the cluster would, and waits for the task."""
    ctx = ssl.create_default_context(cafile=cafile)
    ctx.check_hostname = False  # the node's certificate names the node, not 127.0.0.1; the CA is still checked

    def call(method, path):
        req = urllib.request.Request("https://127.0.0.1:%d/api2/json/%s" % (apiport, path), method=method,
                                     headers={"Authorization": "PVEAPIToken=kiosk@pve!desk=" + TOKEN})
        with urllib.request.urlopen(req, context=ctx, timeout=30) as answer:
            return json.load(answer)["data"]

    upid = call("POST", "nodes/pve1/qemu/100/status/stop")
    task = "nodes/pve1/tasks/%s/status" % urllib.parse.quote(upid, safe="")
    return wait_for(lambda: call("GET", task).get("status") == "stopped", 30) is True


def expected_entries(proxyport, capem):
    return {
        "type": "spice", "password": SPICEPW, "proxy": "http://127.0.0.1:%d" % proxyport, "tls-port": "61000",
        "host-subject": SUBJECT, "ca": capem.replace("\n", "\\n"), "title": "VM 100 - wine-desk",
        "secure-attention": "Ctrl+Alt+Ins", "toggle-fullscreen": "Shift+F11", "release-cursor": "Ctrl+Alt+R",
        "delete-this-file": "1",
    }


def check_viewer(what, out, proxyport, capem):
    """The stand-in viewer got the argument "-" and the exact connection file of guest 100."""
    wait_for(lambda: os.path.exists(os.path.join(out, "stdin")), 10)
    argsfile = os.path.join(out, "args")
    got_args = open(argsfile, "rb").read() if os.path.exists(argsfile) else None
    check(what + ": the viewer got the argument '-' alone", got_args == b"-\n", repr(got_args))
    stdinfile = os.path.join(out, "stdin")
    got = open(stdinfile, "rb").read().decode() if os.path.exists(stdinfile) else ""
    lines = got.split("\n")
    entries = dict(l.split(" = ", 1) for l in lines[1:] if " = " in l)
    want = expected_entries(proxyport, capem)
    host = entries.pop("host", "")
    check(what + ": the connection file has its header, one line per entry, two line breaks at the end",
          lines[0] == "[virt-viewer]" and got.endswith("\n\n") and "\r" not in got
          and len(lines) == len(want) + 1 + 1 + 2, repr(got[:300]))
    check(what + ": the connection file has every entry of the ticket, the proxy redirected", entries == want,
          "got %r" % entries)
    check(what + ": the connection file holds the SPICE ticket of guest 100",
          host.startswith("pvespiceproxy:") and ":100:pve1:" in host, host)
    for name in os.listdir(out):
        os.remove(os.path.join(out, name))


def main():
    global screen
    ap = argparse.ArgumentParser()
    ap.add_argument("--kelmora", required=True)
    ap.add_argument("--viewer", required=True)
    ap.add_argument("--pvesim", required=True)
    args = ap.parse_args()
    for need in ("wine", "wineboot", "wineserver", "Xvfb", "xdotool", "tesseract"):
        if not shutil.which(need):
            print("SKIP: %s is not installed" % need)
            return SKIP
    if not os.path.exists(args.pvesim):
        print("SKIP: no simulator at " + args.pvesim)
        return SKIP

    with tempfile.TemporaryDirectory(prefix="kelmora-wine-") as d:
        sim = None
        runs = []
        fbdir = os.path.join(d, "fb")
        os.mkdir(fbdir)
        xvfb = Xvfb(d, fbdir=fbdir)
        try:
            display = xvfb.start()
            prefix = os.path.join(d, "wine")
            os.environ.update(WINEPREFIX=prefix, DISPLAY=display, WINEDEBUG="-all",
                              WINEDLLOVERRIDES="mscoree,mshtml=")  # no offer to fetch .NET or Gecko
            subprocess.run(["wineboot", "-i"], capture_output=True, timeout=300)
            subprocess.run(["wineserver", "-w"], capture_output=True, timeout=300)  # the registry is written
            if not os.path.isfile(os.path.join(prefix, "system.reg")):
                check("a Wine prefix is made", False)
                return 1
            screen = Screen(xvfb, d)
            scenario = {
                "authdelay": 0.05, "taskpolls": 2, "nodes": [{"name": "pve1"}],
                "guests": [{"vmid": 100, "node": "pve1", "name": "wine-desk", "type": "qemu", "status": "stopped"}],
                "users": [{"userid": "kiosk@pve", "password": os.urandom(8).hex()}, {"userid": "carol@sso"}],
                "tokens": [{"tokenid": "kiosk@pve!desk", "secret": TOKEN}],
                "realms": [{"realm": "sso", "type": "openid", "comment": "Example Login", "user": "carol@sso"}],
                "spice": {"serverhost": "127.0.0.1", "serverport": 1, "tlsport": 61000, "hostsubject": SUBJECT,
                          "proxyhost": "node1.invalid", "proxyport": 3128, "password": SPICEPW},
            }
            with open(os.path.join(d, "scenario.json"), "w") as f:
                json.dump(scenario, f)
            sim = subprocess.Popen([args.pvesim, "--scenario", os.path.join(d, "scenario.json"), "--cert-out",
                                    os.path.join(d, "ca.pem"), "--verbose"], stdout=subprocess.PIPE,
                                   stderr=open(os.path.join(d, "sim.log"), "wb"))
            line = readline_within(sim.stdout, 20).strip()
            if not line.startswith("LISTENING"):
                check("simulator started", False, line)
                return 1
            ports = dict(kv.split("=") for kv in line.split()[1:])
            apiport, proxyport = int(ports["api"]), int(ports["spiceproxy"])
            capem = open(os.path.join(d, "ca.pem")).read()

            viewer = os.path.join(prefix, "drive_c", "Program Files", "VirtViewer v11.0-256", "bin",
                                  "remote-viewer.exe")
            os.makedirs(os.path.dirname(viewer), exist_ok=True)
            shutil.copy(args.viewer, viewer)
            out = os.path.join(d, "viewer-out")
            os.mkdir(out)
            # Wine passes the Unix environment on, but no variable whose name begins with QT_.
            env = dict(os.environ, DISPLAY=display, KELMORA_STANDIN_OUT=winpath(out), WINEDEBUG="-all")
            for key in ("WAYLAND_DISPLAY", "KELMORA_UNATTENDED"):
                env.pop(key, None)

            def simlog():
                with open(os.path.join(d, "sim.log"), errors="replace") as f:
                    return f.read()

            def start(config, **extra):
                run = Kelmora(args.kelmora, config, dict(env, **extra))
                runs.append(run)
                return run

            # 1. No viewer: the box with the Windows text waits for its OK, then the run ends with status 0.
            associate(None)
            run = start(write_config(d, "none", apiport, proxyport, auto=True))
            box = wait_for(lambda: screen.windows("^Message$"), 120, run.proc)
            check("no association: the message box is shown", bool(box), run.output())
            if box:
                dark, _ = screen.read_until(box[0], lambda dark, _: likeness(said(dark), WINDOWS_TEXT) > 0.9, 30)
                seen = said(dark)
                check("no association: the box shows the Windows text, with the viewer's download page",
                      likeness(seen, WINDOWS_TEXT) > 0.9 and likeness(seen, WINDOWS_TEXT) > likeness(seen, LINUX_TEXT),
                      "read %r" % seen)
                # Dismissed from the keyboard: its button has the focus, and its "OK", in the toolkit's small
                # default font, is too small for OCR to find reliably.
                if dark:
                    screen.press(dark[0][1], dark[0][2], "Return")
            rc = run.wait(60)
            check("no association: status 0 once the box is dismissed", rc == 0,
                  "status %r, output:\n%s" % (rc, run.output()))
            check("no association: no viewer started", not os.listdir(out), str(os.listdir(out)))

            # 2. The stand-in viewer through the association, with the exact connection file. A message box
            # closes itself here, so that a failure cannot hold the run.
            associate('"C:\\Program Files\\VirtViewer v11.0-256\\bin\\remote-viewer.exe" "%1"')
            run = start(write_config(d, "auto", apiport, proxyport, auto=True), KELMORA_UNATTENDED="8")
            rc = run.wait(120)
            check("auto_vmid: status 0", rc == 0, "status %r, output:\n%s" % (rc, run.output()))
            check_viewer("auto_vmid", out, proxyport, capem)

            # 3. The desktop list, and a click on the stopped desktop's "Connect".
            check("the desktop is stopped again", stop_guest(apiport, os.path.join(d, "ca.pem")))
            run = start(write_config(d, "list", apiport, proxyport))
            listed = wait_for(lambda: screen.windows("^" + TITLE + "$"), 120, run.proc)
            check("the desktop list window opens", bool(listed), run.output())
            if listed:
                dark, light = screen.read_until(listed[0], lists_the_desktop, 30)
                check("the list shows the desktop and its Connect", lists_the_desktop(dark, light),
                      "read %r and %r" % (said(dark), said(light)))
                connect = where(light, "Connect")
                if connect:
                    starts = simlog().count("qemu/100/status/start")
                    screen.click(*connect[0])
                    check("Connect: the viewer is started",
                          bool(wait_for(lambda: os.path.exists(os.path.join(out, "stdin")), 60, run.proc)),
                          run.output())
                    check("Connect: the desktop was started first", simlog().count("qemu/100/status/start") > starts)
                    check_viewer("Connect", out, proxyport, capem)
            run.stop()

            # 4. Sign-in through the cluster's OpenID Connect realm, the browser being the Unix side's.
            bindir = os.path.join(d, "bin")
            os.mkdir(bindir)
            with open(os.path.join(bindir, "xdg-open"), "w") as f:
                f.write(STAND_IN_BROWSER)
            os.chmod(os.path.join(bindir, "xdg-open"), 0o755)
            notes = os.path.join(d, "browser")
            for key in ("BROWSER", "DEFAULT_BROWSER"):
                env.pop(key, None)
            run = start(write_config(d, "signin", apiport, proxyport, signin=True),
                        PATH=bindir + os.pathsep + env["PATH"], SIGNIN_NOTES=notes)
            login = wait_for(lambda: screen.windows("^" + TITLE + "$"), 120, run.proc)
            check("sign-in: the login window opens", bool(login), run.output())
            if login:
                label = "Sign in with Example Login"
                def button(dark, light):  # the words of the button, in whichever letters it has
                    return next((w for w in (light, dark) if all(where(w, part) for part in label.split())), None)
                dark, light = screen.read_until(login[0], button, 30)
                check("sign-in: the login window offers the realm's button", bool(button(dark, light)),
                      "read %r and %r" % (said(dark), said(light)))
                sign = where(button(dark, light) or [], "Sign")
                if sign:
                    screen.click(*sign[0])
                page = wait_for(lambda: os.path.exists(notes + ".page"), 60, run.proc)
                argv = json.load(open(notes + ".argv")) if os.path.exists(notes + ".argv") else None
                check("sign-in: the browser is handed the provider's address alone",
                      bool(argv) and len(argv) == 1 and argv[0].startswith("http://127.0.0.1:")
                      and "/authorize" in argv[0], repr(argv))
                page = json.load(open(notes + ".page")) if page else {}
                check("sign-in: the listener on 127.0.0.1 takes the provider's redirect",
                      page.get("status") == 200 and "You can close this window now." in page.get("body", ""),
                      repr(page))
                shown = wait_for(lambda: [w for w in screen.windows("^" + TITLE + "$") if w not in login], 60,
                                 run.proc)
                dark, light = screen.read_until(shown[0], lists_the_desktop, 30) if shown else ([], [])
                check("sign-in: the desktop list appears", lists_the_desktop(dark, light),
                      "read %r and %r, output:\n%s" % (said(dark), said(light), run.output()))
                state = urllib.parse.parse_qs(urllib.parse.urlsplit(argv[0]).query).get("state", [""])[0] \
                    if argv else ""
                check("sign-in: the state is not in kelmora's output", state and state not in run.output(),
                      repr(state))
            run.stop()
        except XServerError as e:
            print("SKIP: " + str(e))
            return SKIP
        finally:
            for run in runs:
                run.stop()
            if os.environ.get("WINEPREFIX", "").startswith(d):
                subprocess.run(["wineserver", "-k"], capture_output=True, timeout=60)
            if sim:
                sim.terminate()
                sim.wait(10)
            xvfb.stop()
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
