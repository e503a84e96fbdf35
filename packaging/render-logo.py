#!/usr/bin/env python3
"""Renders packaging/kelmora.svg to a PNG, for the `icon` and `logo` settings: Kelmora shows them through Qt's
built-in image formats, and SVG is not one of them (it needs a plug-in that the package does not pull in).

Reads only what the icon uses: <rect> (x, y, width, height, rx, fill) and a <path> of straight lines (M, L, Z),
all with solid fills; anything else is an error, so that a changed icon is not rendered wrongly in silence.
Edges are smoothed by sampling each pixel on a 4 x 4 grid. Usage: render-logo.py ICON.svg SIZE OUT.png
"""

import re
import struct
import sys
import xml.etree.ElementTree as ET
import zlib

SS = 4


def colour(text):
    m = re.fullmatch(r"#([0-9a-fA-F]{6})", text or "")
    if not m:
        raise ValueError("unsupported fill %r" % text)
    v = int(m.group(1), 16)
    return (v >> 16, (v >> 8) & 255, v & 255)


def inside_rect(e, x, y):
    rx = float(e.get("rx", "0"))
    x0, y0 = float(e.get("x", "0")), float(e.get("y", "0"))
    x1, y1 = x0 + float(e.get("width")), y0 + float(e.get("height"))
    if not (x0 <= x < x1 and y0 <= y < y1):
        return False
    # Only the corner squares can lie outside the rounded corners.
    cx = min(max(x, x0 + rx), x1 - rx)
    cy = min(max(y, y0 + rx), y1 - rx)
    return (x - cx) ** 2 + (y - cy) ** 2 <= rx * rx


def polygon(d):
    tokens = re.findall(r"[MLZ]|-?[0-9.]+", d)
    points, i = [], 0
    while i < len(tokens):
        t = tokens[i]
        if t in ("M", "L"):
            points.append((float(tokens[i + 1]), float(tokens[i + 2])))
            i += 3
        elif t == "Z":
            i += 1
        else:
            raise ValueError("unsupported path %r" % d)
    return points


def inside_polygon(points, x, y):
    odd = False
    for (ax, ay), (bx, by) in zip(points, points[1:] + points[:1]):
        if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
            odd = not odd
    return odd


def main():
    source, size, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    root = ET.parse(source).getroot()
    ns = "{http://www.w3.org/2000/svg}"
    box = [float(v) for v in root.get("viewBox").split()]
    shapes = []
    for e in root:
        tag = e.tag.replace(ns, "")
        if tag == "title":
            continue
        if tag == "rect":
            shapes.append((colour(e.get("fill")), lambda x, y, e=e: inside_rect(e, x, y)))
        elif tag == "path":
            pts = polygon(e.get("d"))
            shapes.append((colour(e.get("fill")), lambda x, y, p=pts: inside_polygon(p, x, y)))
        else:
            raise ValueError("unsupported element <%s>" % tag)

    scale = box[2] / size
    rows = []
    for py in range(size):
        row = bytearray([0])  # PNG filter type: none
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(SS):
                for sx in range(SS):
                    x = box[0] + (px + (sx + 0.5) / SS) * scale
                    y = box[1] + (py + (sy + 0.5) / SS) * scale
                    for fill, hit in reversed(shapes):  # the last shape drawn is on top
                        if hit(x, y):
                            r, g, b, a = r + fill[0], g + fill[1], b + fill[2], a + 1
                            break
            n = SS * SS
            # Colours are not premultiplied in PNG: average over the covered samples only.
            row += bytes([round(r / a), round(g / a), round(b / a), round(255 * a / n)] if a else [0, 0, 0, 0])
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
