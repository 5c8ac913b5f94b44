#!/usr/bin/python3
"""Checks `imgtool decode` over the shapes real photos have, against djpeg.

usage: decode_table_check.py IMGTOOL [--quick]  (--quick: three orientations)

cjpeg makes odd-sided JPEGs (227 x 149) of 4:2:0, 4:2:2, 4:4:4 and grey.
Each is decoded in every orientation (four turns, each plain and mirrored
left-right and top-bottom) into RGBA, NV21, I420 and YUYV (YUYV only where
the output width is even), at 1:1 and at an odd target size. The reference
is `djpeg -dct int -nosmooth`, area-resized with OpenCV for the scaled
cases and turned with numpy the same way (a clockwise turn, then the
mirror); YUV outputs become RGB with full-range BT.601 and replicated
chroma. RGB PSNR at least 36 dB at 1:1 and 30 dB scaled; RGBA's alpha byte
is 255 at every pixel (every pixel written); strips of 1 and of 5 lines give
the bytes of one whole call. Prints "N passed, N failed".
"""
import os
import subprocess
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checklib import BIN, Tally, djpeg, ppm, server  # noqa: E402
TOOL = sys.argv[1]
QUICK = "--quick" in sys.argv
WORK = os.path.join(BIN, "imgtool-decode-table")
T = Tally()
check = T.check
W, H = 227, 149
SAMPLINGS = {"420": "2x2", "422": "2x1", "444": "1x1", "grey": None}
ORIENTATIONS = [(r, f) for r in (0, 90, 180, 270) for f in (0, 1, 2)]
# Under the sanitizers what counts is the paths a decode takes (memory
# safety, undefined behaviour), not the pictures' PSNR, which the plain
# build judges on every case: there each sampling takes every fourth
# orientation, in turn (three turns each, every orientation once over the
# four samplings), with every output format, both sizes and the strips.
SANITIZED = os.environ.get("TARVEX_SANITIZE", "0") in ("1", "ON", "TRUE")


def turn(a, rotation, flip):
    """The output's orientation: clockwise turn, then the mirror."""
    a = np.rot90(a, -(rotation // 90))
    if flip == 1:
        a = a[:, ::-1]
    elif flip == 2:
        a = a[::-1]
    return a


def yuv_rgb(y, u, v):
    y, u, v = (p.astype(float) for p in (y, u, v))
    rgb = np.dstack([y + 1.402 * (v - 128), y - 0.344136 * (u - 128) - 0.714136 * (v - 128),
                     y + 1.772 * (u - 128)])
    return np.clip(np.round(rgb), 0, 255)


def up(c, w, h):
    return np.repeat(np.repeat(c, 2, 0), 2, 1)[:h, :w]


def to_rgb(raw, fmt, w, h):
    """RGB of imgtool's tightly packed planes; None when the size is wrong."""
    cw, ch = (w + 1) // 2, (h + 1) // 2
    want = {"RGBA8888": w * h * 4, "NV21": w * h + cw * ch * 2, "I420": w * h + 2 * cw * ch,
            "YUYV": cw * 4 * h}[fmt]
    if raw.size != want:
        return None
    if fmt == "RGBA8888":  # bytes A, B, G, R
        p = raw.reshape(h, w, 4)
        return p[..., [3, 2, 1]].astype(float)
    y = raw[: w * h].reshape(h, w)
    if fmt == "NV21":
        vu = raw[w * h:].reshape(ch, cw, 2)
        return yuv_rgb(y, up(vu[..., 1], w, h), up(vu[..., 0], w, h))
    if fmt == "I420":
        u = raw[w * h: w * h + cw * ch].reshape(ch, cw)
        v = raw[w * h + cw * ch:].reshape(ch, cw)
        return yuv_rgb(y, up(u, w, h), up(v, w, h))
    p = raw.reshape(h, cw, 4)
    y = np.dstack([p[..., 0], p[..., 2]]).reshape(h, 2 * cw)[:, :w]
    u = np.repeat(p[..., 1], 2, 1)[:, :w]
    v = np.repeat(p[..., 3], 2, 1)[:, :w]
    return yuv_rgb(y, u, v)


def psnr(a, b):
    mse = np.mean((a.astype(float) - b.astype(float)) ** 2)
    return 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def decode(jpg, out, fmt, rotation, flip, size=None, strip=0):
    args = ["decode", jpg, out, "--format", fmt, "--rotate", str(rotation), "--flip", str(flip)]
    if size:
        args += ["--size", "%dx%d" % size]
    if strip:
        args += ["--strip", str(strip)]
    p = server(TOOL).run(args)
    if p.returncode != 0:
        return None, p.stdout + p.stderr[-500:]
    return np.fromfile(out, np.uint8), p.stdout


def main():
    os.makedirs(WORK, exist_ok=True)
    yy, xx = np.mgrid[0:H, 0:W].astype(float)
    img = np.dstack([128 + 90 * np.sin(xx / 13) * np.cos(yy / 17), 60 + yy, 230 - xx * 0.8])
    img = np.clip(img, 0, 255).astype(np.uint8)
    src = os.path.join(WORK, "src.ppm")
    ppm(src, img)
    out = os.path.join(WORK, "o.raw")
    for n, (name, sample) in enumerate(SAMPLINGS.items()):
        jpg = os.path.join(WORK, name + ".jpg")
        extra = ["-grayscale"] if sample is None else ["-sample", sample]
        with open(jpg, "wb") as f:
            f.write(subprocess.run(["cjpeg", "-quality", "95", *extra, src], check=True,
                                   capture_output=True).stdout)
        if sample is None:
            pgm = subprocess.run(["djpeg", "-dct", "int", "-pnm", jpg], check=True,
                                 capture_output=True).stdout
            ref = np.frombuffer(pgm[-W * H:], np.uint8).reshape(H, W)
            ref = np.dstack([ref] * 3)
        else:
            ref = djpeg(jpg)
        orientations = ORIENTATIONS if not QUICK else [(0, 0), (90, 1), (270, 0)]
        if SANITIZED and not QUICK:
            orientations = ORIENTATIONS[n::len(SAMPLINGS)]
        for rotation, flip in orientations:
            for size in (None, (101, 67)):
                fmts = ("RGBA8888", "NV21", "I420", "YUYV") if size is None else ("RGBA8888", "NV21")
                base = ref if size is None else cv2.resize(ref, size, interpolation=cv2.INTER_AREA)
                want = turn(base, rotation, flip)
                oh, ow = want.shape[:2]
                for fmt in fmts:
                    if fmt == "YUYV" and ow % 2:
                        continue
                    what = "%s rot %d flip %d %s %s" % (name, rotation, flip, fmt,
                                                       "%dx%d" % size if size else "1:1")
                    raw, msg = decode(jpg, out, fmt, rotation, flip, size)
                    if raw is None:
                        check(False, "%s: %s" % (what, msg))
                        continue
                    check(msg.split() == [str(ow), str(oh)], "%s: size %s" % (what, msg.strip()))
                    got = to_rgb(raw, fmt, ow, oh)
                    if got is None:
                        check(False, "%s: %d bytes" % (what, raw.size))
                        continue
                    if fmt == "RGBA8888":
                        alpha = raw.reshape(oh, ow, 4)[..., 0]
                        check(np.all(alpha == 255), "%s: %d pixels unwritten (alpha 0)" %
                              (what, int(np.sum(alpha != 255))))
                    value = psnr(got, want)
                    limit = 36.0 if size is None else 30.0
                    check(value >= limit, "%s: PSNR %.2f" % (what, value))
                    if value < limit:
                        print("%-45s %6.2f dB" % (what, value))
                    # Strips of 1 and 5 lines: the bytes of the whole call.
                    if fmt in ("NV21", "RGBA8888") and (flip == 1 or rotation in (90, 270)):
                        for strip in (1, 5):
                            part, msg = decode(jpg, out, fmt, rotation, flip, size, strip)
                            check(part is not None and np.array_equal(part, raw),
                                  "%s: strips of %d differ from one call (%s)" %
                                  (what, strip, "exit" if part is None else
                                   "%d bytes differ" % int(np.sum(part != raw))))
    small_cases(out)
    T.finish()


def small_cases(out):
    """A 1 x 1 4:2:0 picture turned, and a 17 x 9 one enlarged in strips of 3."""
    for w, h, name in ((1, 1, "one"), (17, 9, "s17")):
        yy, xx = np.mgrid[0:h, 0:w]
        img = np.dstack([40 + 11 * xx, 200 - 13 * yy, 90 + 7 * (xx ^ yy)]).astype(np.uint8)
        src = os.path.join(WORK, name + ".ppm")
        ppm(src, img)
        jpg = os.path.join(WORK, name + ".jpg")
        with open(jpg, "wb") as f:
            f.write(subprocess.run(["cjpeg", "-quality", "95", "-sample", "2x2", src], check=True,
                                   capture_output=True).stdout)
        ref = djpeg(jpg)
        for rotation in (90, 270):
            size = (97, 67) if w > 1 else None
            want = turn(ref if size is None else cv2.resize(ref, size), rotation, 0)
            oh, ow = want.shape[:2]
            whole, msg = decode(jpg, out, "RGBA8888", rotation, 0, size)
            what = "%dx%d 4:2:0 rot %d RGBA" % (w, h, rotation)
            check(whole is not None and whole.size == ow * oh * 4, "%s: %s" % (what, msg))
            if whole is None or whole.size != ow * oh * 4:
                continue
            alpha = whole.reshape(oh, ow, 4)[..., 0]
            check(np.all(alpha == 255), "%s: %d pixels unwritten" % (what, int(np.sum(alpha != 255))))
            if size is None:  # (enlarging 5.7 times, scalers differ in their kernels)
                value = psnr(to_rgb(whole, "RGBA8888", ow, oh), want)
                check(value >= 36.0, "%s: PSNR %.2f" % (what, value))
            for strip in (1, 3):
                part, msg = decode(jpg, out, "RGBA8888", rotation, 0, size, strip)
                check(part is not None and np.array_equal(part, whole),
                      "%s: strips of %d differ from one call" % (what, strip))


if __name__ == "__main__":
    main()
