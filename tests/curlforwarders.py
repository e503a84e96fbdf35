#!/usr/bin/env python3
"""Fails when the program calls a libcurl function that src/platform/curlload.cpp does not forward.

kelmora is not linked against libcurl; curlload.cpp defines each curl_* function it calls and forwards it to
libcurl, loaded at the first transfer.  So in the core library every curl_* symbol that some object uses must be
defined by the library itself, and the linked program must leave no curl_* symbol for the dynamic linker.

usage: curlforwarders.py --nm NM CORE_LIBRARY PROGRAM
"""
import argparse
import re
import subprocess
import sys

CURL = re.compile(r"^curl_\w+$")


def symbols(nm, path, *flags):
    """(object, kind, name) for each symbol nm lists; object is None outside an archive."""
    out = subprocess.run([nm, "-A", *flags, path], check=True, capture_output=True, text=True).stdout
    found = []
    for line in out.splitlines():
        # "lib.a:obj.o:0000000000000000 T name" or "lib.a:obj.o:                 U name"
        where, _, rest = line.rpartition(":")
        parts = rest.split()
        if len(parts) < 2:
            continue
        found.append((where, parts[-2], parts[-1].split("@")[0]))  # without a version: curl_free@CURL_OPENSSL_4
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nm", default="nm")
    ap.add_argument("core")
    ap.add_argument("program")
    a = ap.parse_args()

    problems = []
    core = symbols(a.nm, a.core)
    defined = {name for _, kind, name in core if kind != "U" and CURL.match(name)}
    used = {}
    for where, kind, name in core:
        if kind == "U" and CURL.match(name) and name not in defined:
            used.setdefault(name, set()).add(where.rpartition(":")[2] or where)
    for name, objects in sorted(used.items()):
        problems.append(f"{name} is called ({', '.join(sorted(objects))}) but has no forwarder in "
                        "src/platform/curlload.cpp")

    for _, _, name in symbols(a.nm, a.program, "-D", "--undefined-only"):
        if CURL.match(name):
            problems.append(f"{a.program} leaves {name} to the dynamic linker: libcurl is linked, not loaded")

    for p in problems:
        print(p)
    print(f"curl forwarders: {'OK' if not problems else str(len(problems)) + ' problem(s)'} "
          f"({len(defined)} forwarded)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
