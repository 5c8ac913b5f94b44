#!/usr/bin/python3
"""Colour conversions of the generated routines (per-pixel walk, pptool,
destination ending at a guard page) against the closed-form BT.601 and
BT.709 equations in video and full range:

- YUV to RGB888 over the legal code range (video Y 16-235, C 16-240; full
  0-255), clamped to 0-255: full range within 1 level, video range within
  2.5 (the table gains 76605/65536 for 255/219 and 1.6029 for 1.5960 on
  Cr add up at the ends of the range);
- RGB888 to YUV over a grid of R, G, B: within 2 levels (the truncating
  shift and the integer coefficients, as coarse as 1/64 for the BT.709
  full-range Cr).

usage: colour_oracle.py PPTOOL
"""
import os
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import anytoany_oracle as A  # noqa: E402

I444, RGB888 = 0x50000800, 0x16000777
# standard code bits of the colour ID: (video range, Kr, Kb)
STD = {0x0000: (True, 0.299, 0.114), 0x1000: (False, 0.299, 0.114),
       0x2000: (True, 0.2126, 0.0722), 0x3000: (False, 0.2126, 0.0722)}


def run(tmp, sid, did, w, h, data):
    inp, outp = os.path.join(tmp, "in.raw"), os.path.join(tmp, "out.raw")
    data.astype(np.uint8).tofile(inp)
    res = A.SERVER.run(["convert", "%x" % sid, "%dx%d" % (w, h), inp, "%x" % did,
                        "%dx%d" % (w, h), outp, "--mode", "1"])
    if res.returncode != 0:
        return None, (res.stdout + res.stderr).strip()
    return np.fromfile(outp, np.uint8).astype(np.float64), ""


def yuv_to_rgb(tmp, bits):
    video, kr, kb = STD[bits]
    kg = 1 - kr - kb
    lo, hi, clo, chi = (16, 235, 16, 240) if video else (0, 255, 0, 255)
    ys = np.arange(lo, hi + 1, 3)
    cs = np.arange(clo, chi + 1, 8)
    Y, U, V = np.meshgrid(ys, cs, cs, indexing="ij")
    Y, U, V = Y.ravel(), U.ravel(), V.ravel()
    w = 64
    n = (len(Y) + w - 1) // w * w
    pad = lambda a: np.concatenate([a, np.full(n - len(a), a[-1])])  # noqa: E731
    Y, U, V = pad(Y), pad(U), pad(V)
    got, err = run(tmp, I444 | bits, RGB888, w, n // w, np.concatenate([Y, U, V]))
    if got is None:
        return None, err
    b, g, r = got[0::3], got[1::3], got[2::3]  # bytes B, G, R
    yg, cg, y0 = (255 / 219, 255 / 224, 16) if video else (1.0, 1.0, 0)
    yy, uu, vv = yg * (Y - y0), cg * (U - 128.0), cg * (V - 128.0)
    want_r = np.clip(yy + 2 * (1 - kr) * vv, 0, 255)
    want_b = np.clip(yy + 2 * (1 - kb) * uu, 0, 255)
    want_g = np.clip(yy - 2 * (1 - kb) * kb / kg * uu - 2 * (1 - kr) * kr / kg * vv, 0, 255)
    return max(np.abs(r - want_r).max(), np.abs(g - want_g).max(), np.abs(b - want_b).max()), ""


def rgb_to_yuv(tmp, bits):
    video, kr, kb = STD[bits]
    kg = 1 - kr - kb
    levels = np.arange(0, 256, 15)
    R, G, B = np.meshgrid(levels, levels, levels, indexing="ij")
    R, G, B = R.ravel(), G.ravel(), B.ravel()
    w = len(levels) ** 2
    h = len(levels)
    pix = np.stack([B, G, R], axis=1).ravel()
    got, err = run(tmp, RGB888, I444 | bits, w, h, pix)
    if got is None:
        return None, err
    n = w * h
    y, u, v = got[:n], got[n:2 * n], got[2 * n:]
    luma = kr * R + kg * G + kb * B
    cb, cr = (B - luma) / (2 * (1 - kb)), (R - luma) / (2 * (1 - kr))
    if video:
        want = (16 + 219 / 255 * luma, 128 + 224 / 255 * cb, 128 + 224 / 255 * cr)
    else:
        want = (luma, 128 + cb, 128 + cr)
    want = [np.clip(x, 0, 255) for x in want]
    return max(np.abs(y - want[0]).max(), np.abs(u - want[1]).max(), np.abs(v - want[2]).max()), ""


def main():
    failures = checks = 0
    with tempfile.TemporaryDirectory() as tmp:
        for bits, (video, _, _) in STD.items():
            for name, fn, limit in (("YUV to RGB", yuv_to_rgb, 2.5 if video else 1.0),
                                    ("RGB to YUV", rgb_to_yuv, 2.0)):
                err, detail = fn(tmp, bits)
                checks += 1
                label = "%s %s %s range" % (name, "BT.709" if bits & 0x2000 else "BT.601",
                                            "video" if video else "full")
                if err is None or err > limit:
                    failures += 1
                    print("FAIL %s: %s" % (label, detail or "max error %.3f > %.1f" % (err, limit)))
                else:
                    print("ok   %s: max error %.3f" % (label, err))
    print("%d checks, %d failed" % (checks, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
