#!/usr/bin/env python3
"""`cmake --install BUILD --prefix P` into temporary folders: the user unit and the entries name P/bin, whatever
prefix the build tree was configured with, and a prefix that no entry can name is refused instead of installed.

Exit status: 0 passed, 1 failed.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

import installed

results = []


def check(name, ok, detail=""):
    results.append(ok)
    print(("PASS " if ok else "FAIL ") + name + (": " + detail if detail and not ok else ""), flush=True)
    return ok


# (folder name under the temporary folder, installs?)
CASES = [
    ("prefix", True),
    ("prefix with spaces", True),      # quoted in Exec and ExecStart
    ("prefix$HOME", False),            # $ means a variable to systemd and a shell: refused
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cmake", required=True)
    ap.add_argument("--build", required=True, help="the build tree")
    args = ap.parse_args()

    d = tempfile.mkdtemp(prefix="kelmora-install-")
    try:
        for name, installs in CASES:
            prefix = os.path.join(d, name)
            r = subprocess.run([args.cmake, "--install", args.build, "--prefix", prefix],
                               capture_output=True, text=True, timeout=300)
            if not installs:
                check("--prefix %r is refused with a reason" % name,
                      r.returncode != 0 and "cannot" in r.stderr and
                      not os.path.exists(os.path.join(prefix, "lib", "systemd")),
                      "status %d: %s" % (r.returncode, r.stderr[-1000:]))
                continue
            if not check("cmake --install --prefix %r" % name, r.returncode == 0, r.stdout[-1000:] + r.stderr[-1000:]):
                continue
            installed.check_tree(check, prefix, prefix, verify_unit=True)
            # What the install wrote is in its manifest, so that removing the listed files removes it all.
            with open(os.path.join(args.build, "install_manifest.txt"), encoding="utf-8") as f:
                manifest = set(f.read().split("\n"))
            written = {os.path.join(dp, f) for dp, _, fs in os.walk(prefix) for f in fs}
            check("the manifest lists every installed file (%s)" % name, written <= manifest,
                  "not listed: %s" % sorted(written - manifest))
    finally:
        shutil.rmtree(d, ignore_errors=True)

    failed = results.count(False)
    print("%d passed, %d failed" % (len(results) - failed, failed))
    return 1 if failed or not results else 0


if __name__ == "__main__":
    sys.exit(main())
