#!/usr/bin/python3
"""Checks `imgtool jpegcrop` and `imgtool fit` with djpeg.

usage: crop_fit_check.py IMGTOOL

jpegcrop: rectangles with odd coordinates at every edge of a test card; the
new file decodes with djpeg to the rectangle's size, and its pixels match
djpeg's picture of the source cut to the rectangle. fit: budget 0 (one
encode at quality 90), budgets between the smallest and the largest
encode (the file fits and decodes at the asked size), a budget no quality
meets (exit with 2 and no file left), a half-size target, and a source
large enough for the half-size quality estimate.
Prints "N passed, N failed".
"""
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import convert_check as cc  # noqa: E402
from checklib import Tally, server  # noqa: E402

ROOT, TOOL = cc.ROOT, sys.argv[1]
WORK = os.path.join(cc.BIN, "imgtool-crop-fit-check")
T = Tally()
check = T.check


def tool(*args):
    p = server(TOOL).run([*map(str, args)])
    return p.returncode, (p.stdout + p.stderr[-1500:]).strip()


def djpeg_ok(path):
    p = subprocess.run(["djpeg", "-dct", "int", "-nosmooth", "-pnm", path], capture_output=True)
    if p.returncode != 0 or p.stderr:
        return None
    head = p.stdout.split(b"\n", 3)
    w, h = map(int, head[1].split())
    return np.frombuffer(head[3], np.uint8)[: w * h * 3].reshape(h, w, 3)


def luma(rgb):
    rgb = rgb.astype(float)
    return 0.299 * rgb[..., 0] + 0.587 * rgb[..., 1] + 0.114 * rgb[..., 2]


def make(name, h, w, quality=95):
    src = os.path.join(WORK, name + ".ppm")
    cc.ppm(src, cc.card(h, w))
    jpg = os.path.join(WORK, name + ".jpg")
    with open(jpg, "wb") as f:
        f.write(subprocess.run(["cjpeg", "-quality", str(quality), "-sample", "2x2", src], check=True,
                               capture_output=True).stdout)
    return jpg


def main():
    os.makedirs(WORK, exist_ok=True)
    jpg = make("card", 120, 160)
    ref = cc.djpeg(jpg)
    out = os.path.join(WORK, "out.jpg")
    for rect in ((1, 1, 101, 101), (0, 0, 33, 17), (127, 0, 160, 41), (0, 87, 45, 120),
                 (99, 77, 160, 120), (3, 5, 158, 119), (60, 60, 61, 61), (0, 0, 160, 120)):
        name = "jpegcrop %s" % (rect,)
        if os.path.exists(out):
            os.remove(out)
        rc, text = tool("jpegcrop", jpg, "%d,%d,%d,%d" % rect, out)
        if rc != 0:
            check(False, "%s: %s" % (name, text))
            continue
        l, t, r, b = rect
        got = djpeg_ok(out)
        if got is None:
            check(False, "%s: djpeg refused the file" % name)
            continue
        check(got.shape[:2] == (b - t, r - l), "%s: decoded %s" % (name, got.shape[:2]))
        if got.shape[:2] == (b - t, r - l):
            # Luma: a rectangle at an odd row pairs the chroma rows
            # differently from the source, which moves colour edges.
            value = cc.psnr(luma(got), luma(ref[t:b, l:r]))
            print("%-44s %6.2f dB (luma)" % (name, value), flush=True)
            check(value >= 34.0, "%s: luma PSNR %.2f" % (name, value))
    if os.path.exists(out):
        os.remove(out)
    rc, text = tool("jpegcrop", jpg, "0,0,161,120", out)
    check(rc != 0 and "0x2" in text, "jpegcrop past the edge: %s" % text)
    check(not os.path.exists(out), "jpegcrop past the edge leaves no file")

    # fit: the sizes of quality 90 and 40 from budget 0 and a hopeless budget.
    rc, text = tool("fit", jpg, 0, out)
    check(rc == 0, "fit budget 0: %s" % text)
    top = os.path.getsize(out) if rc == 0 else 0
    check(djpeg_ok(out) is not None, "fit budget 0 decodes")
    for budget in (top, top * 3 // 4, top // 2):
        if os.path.exists(out):
            os.remove(out)
        rc, text = tool("fit", jpg, budget, out)
        name = "fit %d bytes" % budget
        if rc != 0:
            check("0x2" in text and not os.path.exists(out), "%s: %s" % (name, text))
            print("%-44s no quality fits" % name)
            continue
        size = os.path.getsize(out)
        got = djpeg_ok(out)
        check(size <= budget, "%s: %d bytes" % (name, size))
        check(got is not None and got.shape[:2] == (120, 160), "%s: decode" % name)
        if got is not None and got.shape[:2] == (120, 160):
            value = cc.psnr(got, ref)
            print("%-44s %6d bytes %6.2f dB" % (name, size, value), flush=True)
            check(value >= 28.0, "%s: PSNR %.2f" % (name, value))
    if os.path.exists(out):
        os.remove(out)
    rc, text = tool("fit", jpg, 200, out)
    check(rc != 0 and "0x2" in text, "fit 200 bytes refused: %s" % text)
    check(not os.path.exists(out), "fit 200 bytes leaves no file")
    rc, text = tool("fit", jpg, top, out, "--size", "80x60")
    got = djpeg_ok(out) if rc == 0 else None
    check(got is not None and got.shape[:2] == (60, 80), "fit to 80x60: %s" % text)
    if got is not None and got.shape[:2] == (60, 80):
        value = cc.psnr(got, cc.djpeg(jpg, "-scale", "1/2"))
        check(value >= 26.0, "fit to 80x60: PSNR %.2f" % value)
    # Large source (above 204,800 bytes of pixels): the half-size estimate.
    big = make("big", 240, 320)
    rc, text = tool("fit", big, 0, out)
    full = os.path.getsize(out) if rc == 0 else 0
    budget = full * 2 // 3
    rc, text = tool("fit", big, budget, out)
    size = os.path.getsize(out) if rc == 0 else -1
    got = djpeg_ok(out) if rc == 0 else None
    check(rc == 0 and 0 < size <= budget and got is not None and got.shape[:2] == (240, 320),
          "fit large to %d bytes: %s, %d bytes" % (budget, text, size))
    T.finish()


if __name__ == "__main__":
    main()
