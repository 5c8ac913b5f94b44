#!/usr/bin/python3
"""Checks `imgtool decode` in the JPEG's own layout against djpeg.

usage: decode_check.py IMGTOOL

cjpeg makes 4:2:0 files; imgtool decodes them to I420 (whole, in strips of
1, 7 and 16 lines, and in output regions); numpy turns the planes into RGB
(full-range BT.601, replicated chroma) and compares with
`djpeg -dct int -nosmooth` cut to the same area: at least 38 dB.
Prints "N passed, N failed".
"""
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checklib import BIN, Tally, djpeg, ppm, server  # noqa: E402
TOOL = sys.argv[1]
WORK = os.path.join(BIN, "imgtool-decode-check")
T = Tally()
check = T.check


def to_rgb(raw, w, h):
    cw, ch = (w + 1) // 2, (h + 1) // 2
    y = raw[: w * h].reshape(h, w).astype(float)
    u = raw[w * h: w * h + cw * ch].reshape(ch, cw).astype(float) - 128
    v = raw[w * h + cw * ch: w * h + 2 * cw * ch].reshape(ch, cw).astype(float) - 128
    u = np.repeat(np.repeat(u, 2, 0), 2, 1)[:h, :w]
    v = np.repeat(np.repeat(v, 2, 0), 2, 1)[:h, :w]
    rgb = np.dstack([y + 1.402 * v, y - 0.344136 * u - 0.714136 * v, y + 1.772 * u])
    return np.clip(np.round(rgb), 0, 255).astype(np.uint8)


def psnr(a, b):
    mse = np.mean((a.astype(float) - b.astype(float)) ** 2)
    return 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def main():
    os.makedirs(WORK, exist_ok=True)
    h, w = 149, 227
    yy, xx = np.mgrid[0:h, 0:w].astype(float)
    img = np.dstack([120 + 80 * np.sin(xx / 17) * np.cos(yy / 23), 100 + yy / 2, 200 - xx / 2])
    img = np.clip(img, 0, 255).astype(np.uint8)
    src = os.path.join(WORK, "src.ppm")
    ppm(src, img)
    jpg = os.path.join(WORK, "a.jpg")
    with open(jpg, "wb") as f:
        f.write(subprocess.run(["cjpeg", "-quality", "92", "-sample", "2x2", src], check=True,
                               capture_output=True).stdout)
    ref = djpeg(jpg)
    cases = [(None, 0), (None, 1), (None, 7), (None, 16), ((16, 32, 120, 90), 0), ((4, 6, 227, 149), 16), ((2, 2, 101, 75), 7)]
    for k, (region, strip) in enumerate(cases):
        out = os.path.join(WORK, "o%d.raw" % k)
        args = ["decode", jpg, out, "--format", "I420"]
        if region:
            args += ["--region", "%d,%d,%d,%d" % region]
        if strip:
            args += ["--strip", str(strip)]
        p = server(TOOL).run(args)
        name = "region %s strip %d" % (region, strip)
        if p.returncode != 0:
            check(False, "%s: exit %d %s %s" % (name, p.returncode, p.stdout, p.stderr[-2000:]))
            continue
        ow, oh = map(int, p.stdout.split())
        l, t, r, b = region or (0, 0, w, h)
        check((ow, oh) == (r - l, b - t), "%s: size %dx%d" % (name, ow, oh))
        ours = to_rgb(np.fromfile(out, np.uint8), ow, oh)
        if t % 2 == 0 and l % 2 == 0:
            want = ref[t:b, l:r]
            value = psnr(ours, want)
            print("%-40s %6.2f dB" % (name, value))
            check(value >= 38.0, "%s: PSNR %.2f" % (name, value))
        else:
            # Odd origins: the chroma grid is shifted by one sample; luma only.
            luma = np.fromfile(out, np.uint8)[: ow * oh].reshape(oh, ow).astype(float)
            ref_y = (0.299 * ref[t:b, l:r, 0] + 0.587 * ref[t:b, l:r, 1] + 0.114 * ref[t:b, l:r, 2])
            value = psnr(luma, ref_y)
            print("%-40s %6.2f dB (luma)" % (name, value))
            check(value >= 38.0, "%s: luma PSNR %.2f" % (name, value))
    T.finish()


if __name__ == "__main__":
    main()
