#!/usr/bin/env python3
"""scripts/bootstrap against stand-ins for dpkg-query, apt-get, id, sleep and cmake: which packages it counts as
missing, and how it waits for an apt that another process is running.

Exit status: 0 passed, 1 failed.
"""

import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
BOOTSTRAP = os.path.join(HERE, "..", "..", "scripts", "bootstrap")

# dpkg-query prints the status from $STATUS (lines "package status"; "-" for a package dpkg does not know) and
# "install ok installed" for every other package. apt-get logs its arguments and fails `update` with apt's lock
# message while $LOCKED_FILE holds a count above 0, or with another error when $UPDATE_FAILS is set.
STUBS = {
    "dpkg-query": r'''#!/bin/sh
p="$3"
s=$(awk -v p="$p" '$1 == p { $1 = ""; sub(/^ /, ""); print; exit }' "$STATUS")
[ "$s" = "-" ] && { echo "dpkg-query: no packages found matching $p" >&2; exit 1; }
printf '%s\n' "${s:-install ok installed}"
''',
    "apt-get": r'''#!/bin/sh
echo "$*" >> "$APT_LOG"
case " $* " in *" update "*)
    n=$(cat "$LOCKED_FILE")
    if [ "$n" -gt 0 ]; then
        echo $((n - 1)) > "$LOCKED_FILE"
        echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
        exit 100
    fi
    [ -n "$UPDATE_FAILS" ] && { echo "E: The repository is not signed." >&2; exit 100; }
esac
exit 0
''',
    "id": "#!/bin/sh\necho 0\n",
    "sleep": "#!/bin/sh\nexit 0\n",
    "cmake": "#!/bin/sh\nexit 0\n",
}

# name, dpkg statuses, update refused for the lock this many times, other env, want status,
# want the packages installed (None: apt-get not run at all), want apt-get update runs
CASES = [
    ("configured packages, also with triggers pending or on hold, are not installed again",
     {"lintian": "install ok triggers-pending", "man-db": "install ok triggers-awaited",
      "cmake": "hold ok installed"}, 0, {}, 0, None, 0),
    ("removed, half-installed and unknown packages are installed",
     {"lintian": "deinstall ok config-files", "xvfb": "install reinstreq half-installed", "openbox": "-"},
     0, {}, 0, ["lintian", "xvfb", "openbox"], 1),
    ("a held lock of the package lists is waited for",
     {"openbox": "-"}, 2, {}, 0, ["openbox"], 3),
    ("a lock held past the bound fails",
     {"openbox": "-"}, 5, {"KELMORA_APT_LOCK_TIMEOUT": "0"}, 1, [], 1),
    ("another update failure fails at once",
     {"openbox": "-"}, 0, {"UPDATE_FAILS": "1"}, 1, [], 1),
]

results = []


def check(name, ok, detail=""):
    results.append(ok)
    print(("PASS " if ok else "FAIL ") + name + (": " + detail if detail and not ok else ""), flush=True)
    return ok


def main():
    d = tempfile.mkdtemp(prefix="kelmora-bootstrap-")
    try:
        stubs = os.path.join(d, "bin")
        os.mkdir(stubs)
        for name, text in STUBS.items():
            path = os.path.join(stubs, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)
        # bootstrap works in the folder above its own: give it a tree of its own.
        os.mkdir(os.path.join(d, "scripts"))
        shutil.copy(BOOTSTRAP, os.path.join(d, "scripts", "bootstrap"))
        shutil.copy(os.path.join(os.path.dirname(BOOTSTRAP), "missing-packages.sh"), os.path.join(d, "scripts"))

        for name, statuses, locked, extra, want_status, want_installed, want_updates in CASES:
            status_file, log, locked_file = (os.path.join(d, f) for f in ("status", "apt.log", "locked"))
            with open(status_file, "w") as f:
                f.writelines("%s %s\n" % kv for kv in statuses.items())
            with open(locked_file, "w") as f:
                f.write("%d\n" % locked)
            open(log, "w").close()
            env = {k: v for k, v in os.environ.items() if k not in ("KELMORA_APT_LOCK_TIMEOUT", "UPDATE_FAILS")}
            env.update(PATH=stubs + ":/usr/bin:/bin", STATUS=status_file, APT_LOG=log, LOCKED_FILE=locked_file,
                       **extra)
            r = subprocess.run(["bash", os.path.join(d, "scripts", "bootstrap")], env=env, cwd=d,
                               capture_output=True, text=True, timeout=60)
            with open(log) as f:
                calls = [line.split() for line in f.read().splitlines()]
            updates = [c for c in calls if "update" in c]
            installs = [c for c in calls if "install" in c]
            got_installed = None if not calls else [p for c in installs for p in c[c.index("install") + 1:]
                                                    if not p.startswith("-")]
            ok = (r.returncode == want_status and len(updates) == want_updates and
                  sorted(got_installed or []) == sorted(want_installed or []) and
                  (got_installed is None) == (want_installed is None) and
                  all("DPkg::Lock::Timeout=" + extra.get("KELMORA_APT_LOCK_TIMEOUT", "120") in c for c in calls))
            check(name, ok, "status %d, apt-get calls %s, stderr %s" % (r.returncode, calls, r.stderr[-500:]))
    finally:
        shutil.rmtree(d, ignore_errors=True)

    failed = results.count(False)
    print("%d passed, %d failed" % (len(results) - failed, failed))
    return 1 if failed or not results else 0


if __name__ == "__main__":
    sys.exit(main())
