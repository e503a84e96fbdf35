#!/usr/bin/env python3
"""Fails when a source file includes a header from a folder above its own.

The folders of src/ form layers, lowest first; a file may include headers from its
own folder and from folders below it, never from above.  Forward declarations are
how a lower folder names a higher type.
"""
import pathlib
import re
import sys

LAYERS = ["base", "platform", "session", "config", "cluster", "desktops", "ui", "screens", "app"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def violations(src):
    rank = {name: i for i, name in enumerate(LAYERS)}
    found = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        folder = path.relative_to(src).parts[0]
        if folder not in rank:
            found.append(f"{path}: folder {folder!r} has no place in the layer order")
            continue
        for target in INCLUDE.findall(path.read_text(encoding="utf-8")):
            tfolder = target.split("/")[0]
            if tfolder not in rank:
                found.append(f"{path}: includes {target!r}, outside the layered folders")
            elif rank[tfolder] > rank[folder]:
                found.append(f"{path}: {folder} includes {target} from the higher folder {tfolder}")
    return found


def main():
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent / "src")
    found = violations(src)
    for line in found:
        print(line)
    print(f"layering: {'OK' if not found else str(len(found)) + ' upward include(s)'} ({' < '.join(LAYERS)})")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
