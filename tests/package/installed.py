"""Checks shared by the package test and the install test: the files that name an installed path name the one
where the programs really are, and every desktop file passes desktop-file-validate."""

import configparser
import os
import shlex
import shutil
import subprocess

# The first bytes of every file that lrelease writes.
QM_MAGIC = bytes([0x3C, 0xB8, 0x64, 0x18, 0xCA, 0xEF, 0x9C, 0x95, 0xCD, 0x21, 0x1C, 0xBF, 0x60, 0xA1, 0xBD, 0xDD])


def read_entry(path):
    """The keys of a desktop entry's or a unit's sections, case kept."""
    p = configparser.ConfigParser(interpolation=None, strict=False)
    p.optionxform = str
    with open(path, encoding="utf-8") as f:
        p.read_file(f)
    return p


def program(command):
    """The program of an Exec or ExecStart command line (both quote a path with spaces in double quotes)."""
    return shlex.split(command)[0]


def check_tree(check, tree, prefix, verify_unit=False):
    """tree: the folder that stands for `prefix` (the unpacked package's usr/ for /usr, or the --prefix folder).
    check(name, ok, detail) records one result. verify_unit: the unit's programs are really at their path (not
    so for an unpacked package), so systemd itself can read the unit and look for its program."""
    bindir = os.path.join(prefix, "bin")
    session = os.path.join(bindir, "kelmora-session")
    launcher = os.path.join(bindir, "kelmora")

    def here(path):
        """Where a path that the files name lies in this tree."""
        return os.path.join(tree, os.path.relpath(path, prefix))

    for path in (session, launcher, os.path.join(bindir, "kelmora-check")):
        check("%s is installed and executable" % path, os.access(here(path), os.X_OK), "missing in " + tree)

    # Every language of the source tree, compiled, where kelmora looks: ../share/kelmora/translations from its folder.
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "translations")
    for ts in sorted(os.listdir(source)):
        if not (ts.startswith("kelmora_") and ts.endswith(".ts")):
            continue
        qm = os.path.join(os.path.dirname(here(launcher)), "..", "share", "kelmora", "translations", ts[:-3] + ".qm")
        try:
            with open(qm, "rb") as f:
                magic = f.read(16)
        except OSError:
            magic = b""
        check("%s is installed beside kelmora's share folder" % os.path.basename(qm), magic == QM_MAGIC,
              "missing or not a compiled catalogue: " + qm)

    unit = os.path.join(tree, "lib", "systemd", "user", "kelmora-session.service")
    xsession = os.path.join(tree, "share", "xsessions", "kelmora-session.desktop")
    menu = os.path.join(tree, "share", "applications", "kelmora.desktop")
    http = os.path.join(tree, "share", "doc", "kelmora", "examples", "kelmora-session-http.desktop")
    wayland = os.path.join(tree, "share", "wayland-sessions", "kelmora-session-wayland.desktop")
    try:
        cage = shlex.split(read_entry(wayland)["Desktop Entry"]["Exec"])
        named = [
            ("the user unit's ExecStart", program(read_entry(unit)["Service"]["ExecStart"]), session),
            ("the X session's Exec", program(read_entry(xsession)["Desktop Entry"]["Exec"]), session),
            ("the X session's TryExec", read_entry(xsession)["Desktop Entry"]["TryExec"], session),
            ("the HTTP X session's Exec", program(read_entry(http)["Desktop Entry"]["Exec"]), session),
            ("the menu entry's Exec", program(read_entry(menu)["Desktop Entry"]["Exec"]), launcher),
            ("the menu entry's TryExec", read_entry(menu)["Desktop Entry"]["TryExec"], launcher),
            ("the Wayland session's compositor", cage[:3], ["cage", "-d", "--"]),
            ("the Wayland session's program in cage", cage[3:], [session]),
        ]
        names = (read_entry(xsession)["Desktop Entry"]["Name"], read_entry(http)["Desktop Entry"]["Name"],
                 read_entry(wayland)["Desktop Entry"]["Name"])
    except (OSError, KeyError, ValueError, configparser.Error) as e:
        check("the unit and the entries can be read", False, repr(e))
        return
    for what, got, want in named:
        check("%s names %s" % (what, want), got == want, "it names %r" % got)
    analyze = shutil.which("systemd-analyze")
    if verify_unit and analyze:
        # systemd's own reading of ExecStart, quoting included; it fails when the program is not there.
        v = subprocess.run([analyze, "verify", "--man=no", unit], capture_output=True, text=True, timeout=120)
        check("systemd-analyze verify accepts the user unit", v.returncode == 0,
              "status %d: %s%s" % (v.returncode, v.stdout, v.stderr))
    elif verify_unit:
        print("systemd-analyze not installed: the unit is not verified by systemd", flush=True)
    # A display manager lists sessions by Name: two alike cannot be told apart at the login screen.
    check("the sessions have names of their own", len(set(names)) == len(names), repr(names))

    desktops = [os.path.join(d, f) for d, _, fs in os.walk(tree) for f in fs if f.endswith(".desktop")]
    check("desktop files found", len(desktops) >= 4, str(desktops))
    validate = shutil.which("desktop-file-validate")
    if not check("desktop-file-validate is installed", validate is not None, "package desktop-file-utils"):
        return
    for path in sorted(desktops):
        v = subprocess.run([validate, path], capture_output=True, text=True, timeout=60)
        check("desktop-file-validate " + os.path.relpath(path, tree),
              v.returncode == 0 and not v.stdout.strip() and not v.stderr.strip(),
              "status %d: %s%s" % (v.returncode, v.stdout, v.stderr))
