#!/usr/bin/python3
"""Checks `imgtool load` (the bitmap loads and crop loads) against djpeg.

usage: load_check.py IMGTOOL

The test card of convert_check.py as a 4:2:0 JPEG: whole loads in several
formats, loads at half size (the IDCT's own reduction, against
`djpeg -scale 1/2`), and crop loads with odd rectangles touching every
edge, at the image's size, at half size and at sizes the post-processor
scales, against numpy crops of djpeg's picture (OpenCV-resized) (a rectangle whose four coordinates are odd loads with even left
and right). Prints "N passed, N failed".
"""
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import convert_check as cc  # noqa: E402
from checklib import Tally, server  # noqa: E402

ROOT, TOOL = cc.ROOT, sys.argv[1]
WORK = os.path.join(cc.BIN, "imgtool-load-check")
T = Tally()
check = T.check


def load(jpg, fmt, *args):
    out = os.path.join(WORK, "o.raw")
    p = server(TOOL).run(["load", jpg, out, "--format", fmt, *map(str, args)])
    if p.returncode != 0:
        return None, (p.stdout + p.stderr[-1500:]).strip()
    w, h = map(int, p.stdout.split())
    return (np.fromfile(out, np.uint8), w, h), ""


def compare(name, fmt, got, want, bound):
    raw, w, h = got
    if (w, h) != (want.shape[1], want.shape[0]):
        check(False, "%s: size %dx%d, want %dx%d" % (name, w, h, want.shape[1], want.shape[0]))
        return
    rgb, _ = cc.to_rgb(fmt, raw, w, h) if fmt != "RGB888" else (raw.reshape(h, w, 3)[..., ::-1], None)
    ref = want.astype(float)
    if fmt == "RGB565":
        ref = np.dstack([ref[..., 0] // 8 * 8, ref[..., 1] // 4 * 4, ref[..., 2] // 8 * 8])
    value = cc.psnr(rgb, ref)
    print("%-48s %6.2f dB" % (name, value), flush=True)
    check(value >= bound, "%s: PSNR %.2f below %.1f" % (name, value, bound))


def loaded_rect(rect):
    l, t, r, b = rect
    if l & 1 and t & 1 and r & 1 and b & 1:
        l, r = l & ~1, r & ~1
    return l, t, r, b


def main():
    os.makedirs(WORK, exist_ok=True)
    h, w = 86, 118
    src = os.path.join(WORK, "card.ppm")
    cc.ppm(src, cc.card(h, w))
    jpg = os.path.join(WORK, "card.jpg")
    with open(jpg, "wb") as f:
        f.write(subprocess.run(["cjpeg", "-quality", "95", "-sample", "2x2", src], check=True,
                               capture_output=True).stdout)
    ref = cc.djpeg(jpg)
    half = cc.djpeg(jpg, "-scale", "1/2")
    hw, hh = half.shape[1], half.shape[0]
    for fmt in ("RGB888", "RGB565", "RGBA8888", "I420", "NV21", "YUYV"):
        got, err = load(jpg, fmt)
        name = "%s whole" % fmt
        if got:
            compare(name, fmt, got, ref, 34.0 if fmt == "RGB565" else 38.0)
        else:
            check(False, "%s: %s" % (name, err))
    for fmt in ("RGB888", "RGB565"):
        got, err = load(jpg, fmt, "--size", "%dx%d" % (hw, hh))
        name = "%s at %dx%d" % (fmt, hw, hh)
        if got:
            # The library's reduced chroma IDCT differs from djpeg's.
            compare(name, fmt, got, half, 28.0)
        else:
            check(False, "%s: %s" % (name, err))
    crops = [(0, 0, 37, 23), (81, 0, 118, 31), (0, 55, 41, 86), (77, 61, 118, 86), (1, 1, 117, 85),
             (3, 5, 61, 79), (50, 40, 51, 41), (0, 0, 118, 86)]
    for k, rect in enumerate(crops):
        fmt = ("RGB565", "RGB888")[k % 2]
        got, err = load(jpg, fmt, "--crop", "%d,%d,%d,%d" % rect)
        name = "%s crop %s" % (fmt, rect)
        if not got:
            check(False, "%s: %s" % (name, err))
            continue
        l, t, r, b = loaded_rect(rect)
        compare(name, fmt, got, ref[t:b, l:r], 34.0 if fmt == "RGB565" else 38.0)
    for rect in ((1, 1, 51, 41), (0, 3, 59, 43), (20, 0, 33, 17)):
        got, err = load(jpg, "RGB888", "--crop", "%d,%d,%d,%d" % rect, "--size", "%dx%d" % (hw, hh))
        name = "RGB888 crop %s of %dx%d" % (rect, hw, hh)
        if not got:
            check(False, "%s: %s" % (name, err))
            continue
        l, t, r, b = loaded_rect(rect)
        compare(name, "RGB888", got, half[t:b, l:r], 28.0)
    # Sizes the IDCT cannot give alone: the post-processor scales the rest
    # (against an OpenCV area resize of djpeg's picture).
    import cv2
    for size, rect in (((90, 64), None), ((90, 64), (10, 5, 71, 50)), ((200, 140), (31, 17, 180, 121))):
        view = cv2.resize(ref, size, interpolation=cv2.INTER_AREA)
        args = ["--size", "%dx%d" % size] + (["--crop", "%d,%d,%d,%d" % rect] if rect else [])
        got, err = load(jpg, "RGB888", *args)
        name = "RGB888 %s of %dx%d" % ("crop %s" % (rect,) if rect else "whole", size[0], size[1])
        if not got:
            check(False, "%s: %s" % (name, err))
            continue
        l, t, r, b = loaded_rect(rect) if rect else (0, 0) + size
        compare(name, "RGB888", got, view[t:b, l:r], 24.0)
    # Refusals: a rectangle outside the view, a YUV crop target.
    for args, what in (((("--crop", "0,0,119,86")), "rectangle past the right edge"),
                       ((("--crop", "5,5,5,9")), "empty rectangle")):
        got, err = load(jpg, "RGB565", *args)
        check(got is None and "0x2" in err, "%s: %s" % (what, err or "loaded"))
    got, err = load(jpg, "NV21", "--crop", "0,0,16,16")
    check(got is None and "0x2" in err, "YUV crop target: %s" % (err or "loaded"))
    T.finish()


if __name__ == "__main__":
    main()
