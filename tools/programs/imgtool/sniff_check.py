#!/usr/bin/python3
"""Checks `imgtool info` (the header sniffer) against PIL.

usage: sniff_check.py IMGTOOL

Writes pictures of every type PIL can write (BMP, GIF, PNG, JPEG, TIFF, ICO)
in several modes and sizes; PIL reads each back for the type and size, and the
bits per pixel follow from what PIL wrote. Prints "N passed, N failed".
"""
import os
import subprocess
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checklib import BIN, ROOT, Tally  # noqa: E402
TOOL = sys.argv[1]
WORK = os.path.join(BIN, "sniff-check")
TYPES = {"BMP": "BMP", "GIF": "GIF", "PNG": "PNG", "JPEG": "JPEG", "TIFF": "TIFF", "ICO": "ICO"}

T = Tally()
check = T.check


def picture(mode, w, h):
    rng = np.random.RandomState(w * 1000 + h)
    if mode == "I;16":
        return Image.fromarray(rng.randint(0, 65536, (h, w)).astype(np.uint16), "I;16")
    rgba = rng.randint(0, 256, (h, w, 4)).astype(np.uint8)
    return Image.fromarray(rgba, "RGBA").convert(mode)


def expected_bits(path, fmt, mode, im):
    """Bits per pixel of what PIL wrote: from the mode it wrote, or from its
    own reading of the file."""
    if fmt == "BMP":
        return {"1": 1, "L": 8, "P": 8, "RGB": 24, "RGBA": 32}[mode]
    if fmt == "PNG":
        depth = {"1": 1, "I;16": 16}.get(mode, 8)
        channels = {"1": 1, "L": 1, "P": 1, "I;16": 1, "LA": 2, "RGB": 3, "RGBA": 4}[mode]
        return depth * channels
    if fmt == "JPEG":
        return 8 if mode == "L" else 24  # four components count as three
    if fmt == "TIFF":
        return im.tag_v2.get(258, (1,))[0]  # absent: one bit
    if fmt == "GIF":
        # Colour-table size field of the logical screen descriptor.
        return (open(path, "rb").read()[10] & 7) + 1
    if fmt == "ICO":
        return 32
    return None


def main():
    os.makedirs(WORK, exist_ok=True)
    cases = []
    sizes = [(1, 1), (37, 21), (300, 7), (64, 64)]
    modes = {"BMP": ["1", "L", "P", "RGB", "RGBA"], "GIF": ["P", "L", "1"],
             "PNG": ["1", "L", "LA", "P", "RGB", "RGBA", "I;16"], "JPEG": ["L", "RGB", "CMYK"],
             "TIFF": ["1", "L", "RGB", "RGBA"], "ICO": ["RGBA", "RGBA;png"]}
    for fmt, ms in modes.items():
        for mode in ms:
            for (w, h) in sizes:
                if fmt == "ICO" and (w, h) != (64, 64):
                    continue
                name = "%s-%s-%dx%d.%s" % (fmt, mode.replace(";", ""), w, h, fmt.lower())
                path = os.path.join(WORK, name)
                im = picture(mode.split(";png")[0], w, h)
                kw = {}
                if fmt == "ICO":
                    # Entries as bitmaps, and as PNGs (what current icon
                    # writers make).
                    kw = {"sizes": [(48, 48)], "bitmap_format": "png" if mode.endswith(";png") else "bmp"}
                if fmt == "JPEG" and w == 300:
                    kw = {"progressive": True}
                im.save(path, fmt, **kw)
                cases.append((path, fmt, mode))
    out = subprocess.run([os.path.join(ROOT, "tools", "arm-run"), TOOL, "info"] + [c[0] for c in cases],
                         capture_output=True, text=True, timeout=600)
    lines = {}
    for line in out.stdout.splitlines():
        parts = line.split()
        lines[parts[0]] = parts[1:]
    check("Sanitizer" not in out.stderr, "clean run: " + out.stderr[-2000:])
    for path, fmt, mode in cases:
        got = lines.get(path)
        with Image.open(path) as im:
            want = [TYPES[im.format], str(im.size[0]), str(im.size[1]),
                    str(expected_bits(path, fmt, mode, im))]
        check(got == want, "%s: got %s, want %s" % (os.path.basename(path), got, want))
    T.finish()


if __name__ == "__main__":
    main()
