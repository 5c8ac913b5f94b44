#!/usr/bin/python3
"""Checks the conversions of `imgtool decode` against djpeg and numpy.

usage: convert_check.py IMGTOOL

A test card with asymmetric marks (sharp blocks and a smooth ramp) becomes a
4:2:0 JPEG (cjpeg). imgtool decodes it to RGB565, RGBA8888, YUYV, NV21 and
I420 at each rotation and flip, whole and in strips of 1, 7 and 16 lines,
and in output regions. numpy turns every output into RGB (BT.601 full
range, replicated chroma) and compares it with `djpeg -dct int -nosmooth`
turned and mirrored the same way and cut to the region: a wrong rotation,
flip or one-pixel shift drops far below the bound. Opacity 128 must reach
the alpha byte of every pixel. Scaled outputs: IDCT halving against
`djpeg -scale 1/2`, other sizes against an OpenCV area resize.
Prints "N passed, N failed".
"""
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checklib import BIN, ROOT, Tally, djpeg, ppm, server  # noqa: E402
TOOL = sys.argv[1]
WORK = os.path.join(BIN, "imgtool-convert-check")
T = Tally()
check = T.check


def yuv_rgb(y, u, v):
    y, u, v = y.astype(float), u.astype(float) - 128, v.astype(float) - 128
    rgb = np.dstack([y + 1.402 * v, y - 0.344136 * u - 0.714136 * v, y + 1.772 * u])
    return np.clip(np.round(rgb), 0, 255)


def up(c, sy, sx, h, w):
    return np.repeat(np.repeat(c, sy, 0), sx, 1)[:h, :w]


def to_rgb(fmt, raw, w, h):
    """RGB of a tightly packed picture, and its alpha bytes (or None)."""
    if fmt == "RGB565":
        p = raw[: w * h * 2].view("<u2").reshape(h, w).astype(int)
        rgb = np.dstack([(p >> 11) << 3, ((p >> 5) & 63) << 2, (p & 31) << 3])
        return rgb.astype(float), None
    if fmt in ("RGBA8888", "ARGB8888"):
        b = raw[: w * h * 4].reshape(h, w, 4)
        # RGBA8888: bytes A, B, G, R; ARGB8888: B, G, R, A.
        return (b[..., [3, 2, 1]] if fmt == "RGBA8888" else b[..., [2, 1, 0]]).astype(float), \
            (b[..., 0] if fmt == "RGBA8888" else b[..., 3])
    if fmt == "YUYV":
        b = raw[: w * h * 2].reshape(h, w // 2, 4)
        y = b[..., [0, 2]].reshape(h, w)
        return yuv_rgb(y, up(b[..., 1], 1, 2, h, w), up(b[..., 3], 1, 2, h, w)), None
    cw, ch = (w + 1) // 2, (h + 1) // 2
    y = raw[: w * h].reshape(h, w)
    if fmt == "NV21":
        vu = raw[w * h: w * h + cw * ch * 2].reshape(ch, cw, 2)
        u, v = vu[..., 1], vu[..., 0]
    else:
        u = raw[w * h: w * h + cw * ch].reshape(ch, cw)
        v = raw[w * h + cw * ch: w * h + 2 * cw * ch].reshape(ch, cw)
    return yuv_rgb(y, up(u, 2, 2, h, w), up(v, 2, 2, h, w)), None


def orient(img, rotate, flip):
    """Clockwise rotation, then the mirror of the turned picture."""
    img = np.rot90(img, k=-(rotate // 90))
    if flip == 1:
        img = img[:, ::-1]
    elif flip == 2:
        img = img[::-1]
    return img


def turn(rect, rotate, w, h):
    """The region after a clockwise rotation of a w x h output."""
    l, t, r, b = rect
    if rotate == 90:
        return (h - b, l, h - t, r)
    if rotate == 180:
        return (w - r, h - b, w - l, h - t)
    if rotate == 270:
        return (t, w - r, b, w - l)
    return rect


def psnr(a, b):
    mse = np.mean((a.astype(float) - b.astype(float)) ** 2)
    return 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def run(jpg, fmt, *args):
    out = os.path.join(WORK, "o.raw")
    p = server(TOOL).run(["decode", jpg, out, "--format", fmt, *map(str, args)])
    if p.returncode != 0:
        return None, p.stdout.strip() + p.stderr[-1500:]
    w, h = map(int, p.stdout.split())
    return (np.fromfile(out, np.uint8), w, h), ""


def card(h, w):
    yy, xx = np.mgrid[0:h, 0:w].astype(float)
    img = np.dstack([90 + 60 * np.sin(xx / 13), 80 + yy, 200 - xx]).astype(float)
    img[4:20, 6:40] = (250, 30, 30)      # wide red bar near the top left
    img[h - 30:h - 6, w - 14:w - 6] = (20, 220, 40)   # tall green bar bottom right
    img[30:38, 50:58] = (10, 10, 10)      # dark square left of centre
    img[h - 12:h - 4, 8:12] = (240, 240, 0)  # small yellow mark bottom left
    return np.clip(img, 0, 255).astype(np.uint8)


def compare(name, fmt, got, want, bound):
    raw, w, h = got
    check((w, h) == (want.shape[1], want.shape[0]), "%s: size %dx%d, want %dx%d"
          % (name, w, h, want.shape[1], want.shape[0]))
    if (w, h) != (want.shape[1], want.shape[0]):
        return
    rgb, _ = to_rgb(fmt, raw, w, h)
    ref = want.astype(float)
    if fmt == "RGB565":
        ref = np.dstack([ref[..., 0] // 8 * 8, ref[..., 1] // 4 * 4, ref[..., 2] // 8 * 8])
    value = psnr(rgb, ref)
    print("%-44s %6.2f dB" % (name, value), flush=True)
    check(value >= bound, "%s: PSNR %.2f below %.1f" % (name, value, bound))


def main():
    os.makedirs(WORK, exist_ok=True)
    h, w = 86, 118
    src = os.path.join(WORK, "card.ppm")
    ppm(src, card(h, w))
    jpg = os.path.join(WORK, "card.jpg")
    with open(jpg, "wb") as f:
        f.write(subprocess.run(["cjpeg", "-quality", "95", "-sample", "2x2", src], check=True,
                               capture_output=True).stdout)
    ref = djpeg(jpg)
    strips = [0, 1, 7, 16]
    k = 0
    for fmt in ("RGB565", "RGBA8888", "YUYV", "NV21", "I420"):
        bound = 34.0 if fmt == "RGB565" else 38.0
        for rotate in (0, 90, 180, 270):
            for flip in (0, 1, 2):
                strip = strips[k % 4]
                k += 1
                got, err = run(jpg, fmt, "--rotate", rotate, "--flip", flip, "--strip", strip)
                name = "%s rotate %d flip %d strip %d" % (fmt, rotate, flip, strip)
                if not got:
                    check(False, "%s: %s" % (name, err))
                    continue
                compare(name, fmt, got, orient(ref, rotate, flip), bound)
        # Output regions, given before the rotation turns them; even origins
        # keep the chroma grid of the subsampled outputs.
        regions = [((10, 6, 74, 50), 0, 0, 7), ((2, 4, 86, 74), 90, 1, 16), ((40, 20, 118, 86), 180, 2, 1)]
        if fmt in ("RGB565", "RGBA8888"):
            regions.append(((3, 5, 61, 79), 270, 0, 7))
        for region, rotate, flip, strip in regions:
            got, err = run(jpg, fmt, "--rotate", rotate, "--flip", flip, "--strip", strip,
                           "--region", "%d,%d,%d,%d" % region)
            name = "%s region %s rotate %d flip %d strip %d" % (fmt, region, rotate, flip, strip)
            if not got:
                check(False, "%s: %s" % (name, err))
                continue
            l, t, r, b = turn(region, rotate, w, h)
            compare(name, fmt, got, orient(ref, rotate, flip)[t:b, l:r], bound)

    # Opacity reaches the alpha byte of 32-bit outputs.
    for fmt in ("RGBA8888", "ARGB8888"):
        for opacity, rotate in ((128, 0), (128, 90), (None, 0)):
            extra = ["--rotate", rotate] + (["--opacity", opacity] if opacity is not None else [])
            got, err = run(jpg, fmt, *extra)
            name = "%s opacity %s rotate %d" % (fmt, opacity, rotate)
            if not got:
                check(False, "%s: %s" % (name, err))
                continue
            raw, ow, oh = got
            _, alpha = to_rgb(fmt, raw, ow, oh)
            want = 255 if opacity is None else opacity
            check(np.all(alpha == want), "%s: alpha values %s" % (name, np.unique(alpha)[:8]))
            compare(name, fmt, got, orient(ref, rotate, 0), 38.0)

    # Scaled outputs: an exact half goes through the IDCT alone.
    half = djpeg(jpg, "-scale", "1/2")
    for fmt in ("RGBA8888", "RGB565"):
        got, err = run(jpg, fmt, "--size", "%dx%d" % (half.shape[1], half.shape[0]), "--strip", 7)
        name = "%s size %dx%d (IDCT 1/2)" % (fmt, half.shape[1], half.shape[0])
        if not got:
            check(False, "%s: %s" % (name, err))
        else:
            # The library's reduced chroma IDCT differs from djpeg's (about
            # 32 dB on the chroma alone).
            compare(name, fmt, got, half, 28.0)
    # Sizes that are not a power of two need the post-processor's scaler.
    import cv2
    for size in ((90, 64), (70, 50)):
        got, err = run(jpg, "RGBA8888", "--size", "%dx%d" % size)
        name = "RGBA8888 size %dx%d" % size
        if not got and "0x3" in err:
            T.skipped += 1
            print("%-44s skipped: the post-processor does not scale this pair" % name)
            continue
        if not got:
            check(False, "%s: %s" % (name, err))
            continue
        want = cv2.resize(ref, size, interpolation=cv2.INTER_AREA)
        compare(name, "RGBA8888", got, want, 24.0)
    T.finish(show_skipped=True)


if __name__ == "__main__":
    main()
