#!/usr/bin/env python3
"""The Debian package, built from the build tree with cpack, checked as a user of it would meet it.

Builds kelmora_VERSION_amd64.deb into a temporary folder, checks its file list and control fields, unpacks it
and runs the unpacked programs, checks that the unit and the entries name the installed programs and pass
desktop-file-validate, that the examples name images the package holds, renders both manual pages with man's
warnings on, and runs lintian on it when lintian is installed.

Exit status: 0 passed, 1 failed, 77 skipped (not a Debian system).
"""

import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

import installed

SKIP = 77

EXPECTED = {
    "/usr/bin/kelmora",
    "/usr/bin/kelmora-session",
    "/usr/bin/kelmora-check",
    "/usr/share/applications/kelmora.desktop",
    "/usr/share/icons/hicolor/scalable/apps/kelmora.svg",
    "/usr/share/xsessions/kelmora-session.desktop",
    "/usr/share/wayland-sessions/kelmora-session-wayland.desktop",
    "/usr/lib/systemd/user/kelmora-session.service",
    "/usr/share/man/man1/kelmora.1.gz",
    "/usr/share/man/man1/kelmora-session.1.gz",
    "/usr/share/man/man1/kelmora-check.1.gz",
    "/usr/share/doc/kelmora/copyright",
    "/usr/share/doc/kelmora/changelog.gz",
    "/usr/share/doc/kelmora/examples/single-group.ini",
    "/usr/share/doc/kelmora/examples/multi-group.ini",
    "/usr/share/doc/kelmora/examples/kelmora-session-http.desktop",
    "/usr/share/kelmora/logo.png",
} | {"/usr/share/kelmora/translations/" + os.path.basename(ts)[:-3] + ".qm"
     for ts in glob.glob(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "translations",
                                      "kelmora_*.ts"))}

results = []


def check(name, ok, detail=""):
    results.append(ok)
    print(("PASS " if ok else "FAIL ") + name + (": " + detail if detail and not ok else ""), flush=True)
    return ok


def run(args, timeout=300, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout, **kw)


def entries(deb):
    """(mode, owner, path) of every entry of the data archive."""
    out = run(["dpkg-deb", "--contents", deb]).stdout
    found = []
    for line in out.splitlines():
        parts = line.split()
        path = parts[5][1:] if parts[5].startswith("./") else parts[5]
        found.append((parts[0], parts[1], path))
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cpack", required=True)
    ap.add_argument("--config", required=True, help="CPackConfig.cmake of the build tree")
    ap.add_argument("--version", required=True)
    args = ap.parse_args()

    missing = [t for t in ("dpkg-deb", "dpkg-shlibdeps", "man") if not shutil.which(t)]
    if missing:
        print("SKIPPED: not installed: " + ", ".join(missing))
        return SKIP

    d = tempfile.mkdtemp(prefix="kelmora-package-")
    try:
        built = run([args.cpack, "-G", "DEB", "--config", args.config, "-B", d], timeout=600)
        debs = glob.glob(os.path.join(d, "*.deb"))
        name = "kelmora_%s_amd64.deb" % args.version
        if not check("cpack builds " + name, built.returncode == 0 and [os.path.basename(x) for x in debs] == [name],
                     built.stdout[-2000:] + built.stderr[-2000:]):
            return 1
        deb = debs[0]

        found = entries(deb)
        files = {path for mode, _, path in found if not mode.startswith("d")}
        check("the package holds exactly the installed files", files == EXPECTED,
              "extra %s, missing %s" % (sorted(files - EXPECTED), sorted(EXPECTED - files)))
        check("everything belongs to root", all(owner == "root/root" for _, owner, _ in found),
              str([e for e in found if e[1] != "root/root"]))
        modes = {path: mode for mode, _, path in found}
        check("the programs are executable, the rest is not",
              all(modes.get(p) == ("-rwxr-xr-x" if p.startswith("/usr/bin/") else "-rw-r--r--") for p in files),
              str(sorted((p, modes.get(p)) for p in files)))

        fields = run(["dpkg-deb", "--field", deb]).stdout
        control = dict(line.split(": ", 1) for line in fields.splitlines() if ": " in line and not line.startswith(" "))
        depends = control.get("Depends", "")
        check("control: name, version, architecture",
              (control.get("Package"), control.get("Version"), control.get("Architecture")) ==
              ("kelmora", args.version, "amd64"), fields)
        # Qt's come from the binaries themselves; libcurl and OpenSSL, loaded at run time, are named explicitly.
        for lib in ("libqt6widgets6", "libcurl4", "libssl3", "libc6", "virt-viewer"):
            check("depends on " + lib, lib in depends, depends)
        check("recommends qt6-wayland and Qt's translations, suggests cage",
              (control.get("Recommends"), control.get("Suggests")) == ("qt6-wayland, qt6-translations-l10n", "cage"),
              fields)

        root = os.path.join(d, "root")
        os.mkdir(root)
        run(["dpkg-deb", "-x", deb, root], check=True)
        bindir = os.path.join(root, "usr", "bin")
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        k = run([os.path.join(bindir, "kelmora"), "--help"], timeout=60, env=env)
        check("the unpacked kelmora --help", k.returncode == 0 and "--config_location" in k.stdout,
              "status %d: %s%s" % (k.returncode, k.stdout, k.stderr))
        s = run([os.path.join(bindir, "kelmora-session"), "--help"], timeout=60)
        check("the unpacked kelmora-session --help",
              s.returncode == 0 and s.stdout.startswith("usage: kelmora-session"),
              "status %d: %s%s" % (s.returncode, s.stdout, s.stderr))
        c = run([os.path.join(bindir, "kelmora-check"), "--help"], timeout=60, env=env)
        check("the unpacked kelmora-check --help",
              c.returncode == 0 and c.stdout.startswith("usage: kelmora-check") and "--report" in c.stdout,
              "status %d: %s%s" % (c.returncode, c.stdout, c.stderr))
        # The session finds the kelmora installed beside it, which refuses this command line with status 2.
        s = run([os.path.join(bindir, "kelmora-session"), "--", "--no-such-option"], timeout=60, env=env)
        check("the unpacked kelmora-session runs the kelmora beside it",
              s.returncode == 2 and "kelmora ended with status 2" in s.stderr,
              "status %d: %s" % (s.returncode, s.stderr))

        installed.check_tree(check, os.path.join(root, "usr"), "/usr")
        # The examples are what an administrator copies: every image they name must be one the package installs.
        for example in sorted(glob.glob(os.path.join(root, "usr", "share", "doc", "kelmora", "examples", "*.ini"))):
            with open(example, encoding="utf-8") as f:
                images = re.findall(r"^\s*(?:icon|logo)\s*=\s*(\S+)\s*$", f.read(), re.M | re.I)
            check("%s names images the package holds" % os.path.basename(example),
                  all(p in files for p in images), "names %s" % images)
        # Kelmora reads the images through Qt's built-in formats, which PNG is and SVG is not.
        with open(os.path.join(root, "usr", "share", "kelmora", "logo.png"), "rb") as f:
            check("the logo is a PNG", f.read(8) == b"\x89PNG\r\n\x1a\n")

        for page, sections in (("kelmora", ("OPTIONS", "CONFIGURATION", "EXIT STATUS", "FILES", "EXAMPLES")),
                               ("kelmora-session", ("OPTIONS", "SIGNALS", "EXIT STATUS", "FILES", "EXAMPLES")),
                               ("kelmora-check", ("OPTIONS", "CHECKS", "EXIT STATUS", "EXAMPLES"))):
            path = os.path.join(root, "usr", "share", "man", "man1", page + ".1.gz")
            m = run(["man", "--warnings", "-l", path], timeout=60, env=dict(os.environ, MANWIDTH="80"))
            check("man page %s(1) renders without warnings" % page, m.returncode == 0 and m.stderr == "",
                  "status %d: %s" % (m.returncode, m.stderr))
            check("man page %s(1) has its sections" % page, all("\n" + s + "\n" in m.stdout for s in sections),
                  m.stdout[:500])

        if shutil.which("lintian"):
            lint = run(["lintian", "--fail-on", "error", deb], timeout=600)
            print(lint.stdout, end="", flush=True)
            errors = [line for line in lint.stdout.splitlines() if line.startswith("E:")]
            check("lintian finds no error", lint.returncode == 0 and not errors, lint.stderr + "\n".join(errors))
        else:
            print("lintian not installed: lintian check skipped")
    except (subprocess.SubprocessError, OSError) as e:
        check("set-up", False, str(e))
    finally:
        shutil.rmtree(d, ignore_errors=True)

    failed = results.count(False)
    print("%d passed, %d failed" % (len(results) - failed, failed))
    return 1 if failed or not results else 0


if __name__ == "__main__":
    sys.exit(main())
