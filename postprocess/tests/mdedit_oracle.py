#!/usr/bin/python3
"""Bitmap edit functions through mdedit_tool (buffers end at guard pages)
against numpy:

- crop/rotate/mirror, unscaled: the destination rectangle must hold
  np.rot90 (clockwise by the degrees) of the source rectangle, then mirrored
  left-right (bit 0) and up-down (bit 1) in the rotated frame; every byte
  outside the destination rectangle keeps its prefill. RGB888, RGB565,
  ARGB8888 at odd sizes and offsets; I420 planes at even ones.
- single colours to BT.601 YUV (video and full range) within 1.5 of the
  closed form;
- fills: per component v + ((c - v) * w >> 21), w = opacity * 81 * 256 or
  (255 - mask) * opacity * 81 under the mask, the colour outright at 100
  without a mask; the 32-bit layouts get alpha 255 without a mask; I420 Y
  everywhere in the region (left/top rounded down to even), U/V at even
  rows and columns.
- bad arguments answer 2 and leave the destination untouched.

usage: mdedit_oracle.py MDEDIT_TOOL
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

TOOL = sys.argv[1]
SRC = os.environ.get("TARVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
ARM_RUN = os.path.join(SRC, "tools", "arm-run")
RNG = np.random.default_rng(int(os.environ.get("PP_SEED", "20261215")))
FAILS = []

RGB888, BGR888, RGB565, BGR565 = 0x16000777, 0x16001777, 0x15000454, 0x15001454
ARGB, ABGR, I420, I420F = 0x37000777, 0x37001777, 0x50000811, 0x50001811
BPP = {RGB888: 3, BGR888: 3, ARGB: 4, ABGR: 4, RGB565: 2, BGR565: 2}


def run(*args):
    res = subprocess.run([ARM_RUN, TOOL] + [str(a) for a in args], capture_output=True, text=True)
    if res.returncode != 0:
        raise RuntimeError("tool failed %s: %s" % (args, res.stderr[-400:]))
    return res.stdout.split()


def check(name, ok):
    if not ok:
        FAILS.append(name)
        print("FAIL", name)


def planes(cid, w, h, buf):
    """Views of the tight planes in the tool's order."""
    if cid in (I420, I420F):
        cw, ch = (w + 1) // 2, (h + 1) // 2
        y = buf[:w * h].reshape(h, w)
        u = buf[w * h:w * h + cw * ch].reshape(ch, cw)
        v = buf[w * h + cw * ch:].reshape(ch, cw)
        return [y, u, v]
    return [buf.reshape(h, w, BPP[cid])]


def size(cid, w, h):
    if cid in (I420, I420F):
        return w * h + 2 * ((w + 1) // 2) * ((h + 1) // 2)
    return w * h * BPP[cid]


def orient(a, deg, mirror):
    a = np.rot90(a, -(deg // 90))
    if mirror & 1:
        a = a[:, ::-1]
    if mirror & 2:
        a = a[::-1]
    return a


def crop_case(tmp, cid, sw, sh, sr, deg, mirror, dw, dh, dpos):
    src = RNG.integers(0, 256, size(cid, sw, sh), dtype=np.uint8)
    inp, outp = os.path.join(tmp, "in.raw"), os.path.join(tmp, "out.raw")
    src.tofile(inp)
    cw, ch = sr[2] - sr[0], sr[3] - sr[1]
    if deg in (90, 270):
        cw, ch = ch, cw
    dr = (dpos[0], dpos[1], dpos[0] + cw, dpos[1] + ch)
    rc = run("crop", cid, sw, sh, cid, dw, dh, *sr, *dr, deg, mirror, inp, outp)
    name = "crop %x %dx%d %s deg %d mirror %d -> %dx%d %s" % (cid, sw, sh, sr, deg, mirror, dw, dh, dr)
    out = np.fromfile(outp, np.uint8)
    want = np.full(size(cid, dw, dh), 0x5A, np.uint8)
    sp, wp = planes(cid, sw, sh, src), planes(cid, dw, dh, want)
    for k, (s, w) in enumerate(zip(sp, wp)):
        sub = 1 if k == 0 else 2
        r = [c // sub for c in sr]
        d = [c // sub for c in dr]
        w[d[1]:d[3], d[0]:d[2]] = orient(s[r[1]:r[3], r[0]:r[2]], deg, mirror)
    check(name, rc == ["0"] and np.array_equal(out, want))


def crop_cases(tmp):
    n = 0
    for cid in (RGB888, RGB565, ARGB):
        for deg in (0, 90, 180, 270):
            for mirror in range(4):
                sw, sh = 13, 9
                sr = (3, 1, 12, 8)  # 9 x 7
                crop_case(tmp, cid, sw, sh, sr, deg, mirror, 15, 14, (1, 2))
                n += 1
    for deg in (0, 90, 180, 270):
        for mirror in (0, 1, 3):
            crop_case(tmp, I420, 14, 10, (2, 2, 12, 8), deg, mirror, 16, 16, (4, 2))
            n += 1
    crop_case(tmp, RGB888, 1, 1, (0, 0, 1, 1), 90, 0, 1, 1, (0, 0))
    crop_case(tmp, RGB565, 7, 5, (0, 0, 7, 5), 270, 2, 5, 7, (0, 0))
    return n + 2


def bad_cases(tmp):
    src = np.zeros(size(RGB888, 8, 6), np.uint8)
    inp, outp = os.path.join(tmp, "in.raw"), os.path.join(tmp, "out.raw")
    src.tofile(inp)
    cases = [
        ("degrees 45", (0, 0, 8, 6), (0, 0, 8, 6), 45),
        ("source rect past the right edge", (0, 0, 9, 6), (0, 0, 9, 6), 0),
        ("negative left", (-1, 0, 7, 6), (0, 0, 8, 6), 0),
        ("empty source rect", (3, 3, 3, 5), (0, 0, 8, 6), 0),
        ("destination rect past the bottom", (0, 0, 8, 6), (0, 1, 8, 7), 0),
    ]
    for name, sr, dr, deg in cases:
        rc = run("crop", RGB888, 8, 6, RGB888, 8, 6, *sr, *dr, deg, 0, inp, outp)
        out = np.fromfile(outp, np.uint8)
        check("bad " + name, rc == ["2"] and np.all(out == 0x5A))
    rc = run("fill", RGB888, 8, 6, 0xFF, 0, 0, 8, 6, 101, inp, outp)
    check("bad opacity", rc == ["2"] and np.all(np.fromfile(outp, np.uint8) == 0))
    return len(cases) + 1


def yuv_cases():
    worst = 0.0
    for r, g, b in [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255), (0, 0, 0), (17, 200, 93)]:
        for full in (0, 1):
            rc, y, u, v = (int(t) for t in run("rgb2yuv", r, g, b, full))
            ey = 0.299 * r + 0.587 * g + 0.114 * b
            eu = (b - ey) / 1.772
            ev = (r - ey) / 1.402
            if full:
                want = (ey, eu + 128, ev + 128)
            else:
                want = (16 + ey * 219 / 255, 128 + eu * 224 / 255, 128 + ev * 224 / 255)
            want = np.clip(want, 0, 255)
            err = float(np.max(np.abs(np.array([y, u, v]) - want)))
            worst = max(worst, err)
            check("rgb2yuv %d %d %d full %d: %d %d %d" % (r, g, b, full, y, u, v), rc == 0 and err <= 1.5)
    print("rgb2yuv worst error %.2f" % worst)
    return 12


def blend(v, c, w):
    v = v.astype(np.int64)
    return (v + (((c - v) * w) >> 21)).astype(np.uint8)


def fill_case(tmp, cid, w, h, colour, rect, opacity, mask=None):
    buf = RNG.integers(0, 256, size(cid, w, h), dtype=np.uint8)
    inp, outp, mp = (os.path.join(tmp, n) for n in ("in.raw", "out.raw", "mask.raw"))
    buf.tofile(inp)
    extra = []
    if mask is not None:
        mask.tofile(mp)
        extra = [mp, mask.shape[1], mask.shape[0]]
    rc = run("fill", cid, w, h, colour, *rect, opacity, inp, outp, *extra)
    out = np.fromfile(outp, np.uint8)
    c = [colour & 255, (colour >> 8) & 255, (colour >> 16) & 255]
    l, t = max(rect[0], 0), max(rect[1], 0)
    r, b = min(rect[2], w), min(rect[3], h)
    if cid in (I420, I420F):
        l, t = l & ~1, t & ~1
    ys, xs = np.mgrid[t:b, l:r]
    wt = np.full(ys.shape, opacity * 81 * 256, np.int64)
    if mask is not None:
        cover = (xs < mask.shape[1]) & (ys < mask.shape[0])
        mv = mask[np.minimum(ys, mask.shape[0] - 1), np.minimum(xs, mask.shape[1] - 1)].astype(np.int64)
        wt = np.where(cover, (255 - mv) * opacity * 81, wt)
    outright = opacity == 100 and mask is None
    want = buf.copy()
    if cid in (I420, I420F):
        yuv = [int(t) for t in run("rgb2yuv", c[0], c[1], c[2], int(cid == I420F))[1:]]
        p = planes(cid, w, h, want)
        p[0][t:b, l:r] = yuv[0] if outright else blend(p[0][t:b, l:r], yuv[0], wt)
        ev = wt[::2, ::2]
        for k in (1, 2):
            blk = p[k][t // 2:t // 2 + ev.shape[0], l // 2:l // 2 + ev.shape[1]]
            p[k][t // 2:t // 2 + ev.shape[0], l // 2:l // 2 + ev.shape[1]] = yuv[k] if outright else blend(blk, yuv[k], ev)
    elif cid in (RGB565, BGR565):
        px = want.view("<u2").reshape(h, w)[t:b, l:r].astype(np.int64)
        hi, g6, lo = px >> 11, (px >> 5) & 63, px & 31
        red, blue = (hi, lo) if cid == RGB565 else (lo, hi)
        comp = [(red << 3) | (red >> 2), (g6 << 2) | (g6 >> 4), (blue << 3) | (blue >> 2)]
        n = [np.full(px.shape, c[k]) if outright else blend(comp[k], c[k], wt).astype(np.int64) for k in range(3)]
        nhi, nlo = (n[0], n[2]) if cid == RGB565 else (n[2], n[0])
        want.view("<u2").reshape(h, w)[t:b, l:r] = (nhi >> 3 << 11) | (n[1] >> 2 << 5) | (nlo >> 3)
    else:
        p = planes(cid, w, h, want)[0]
        order = [2, 1, 0] if cid in (RGB888, ARGB) else [0, 1, 2]
        for k in range(3):
            reg = p[t:b, l:r, order[k]]
            p[t:b, l:r, order[k]] = c[k] if outright else blend(reg, c[k], wt)
        if BPP[cid] == 4 and mask is None:
            p[t:b, l:r, 3] = 255
    name = "fill %x %dx%d colour %06x %s opacity %d mask %s" % (
        cid, w, h, colour, rect, opacity, None if mask is None else mask.shape)
    check(name, rc == ["0"] and np.array_equal(out, want))


def fill_cases(tmp):
    n = 0
    for cid in (RGB888, BGR888, ARGB, ABGR, RGB565, BGR565, I420, I420F):
        for opacity, mask in ((100, None), (37, None), (100, (4, 6)), (63, (9, 11))):
            m = None if mask is None else RNG.integers(0, 256, mask, dtype=np.uint8)
            fill_case(tmp, cid, 11, 9, 0x3C80F1, (-2, 1, 9, 14), opacity, m)
            fill_case(tmp, cid, 7, 5, 0x10E020, (3, 3, 7, 5), opacity, m)
            n += 2
    fill_case(tmp, RGB888, 9, 7, 0, (0, 0, 9, 7), 100)  # black whole bitmap
    fill_case(tmp, RGB565, 9, 7, 0, (-1, -1, 20, 20), 100)
    fill_case(tmp, RGB888, 9, 7, 0xFFFFFF, (9, 0, 12, 7), 100)  # outside: nothing
    return n + 3


def main():
    with tempfile.TemporaryDirectory() as tmp:
        n = crop_cases(tmp) + bad_cases(tmp) + yuv_cases() + fill_cases(tmp)
    print("%d cases, %d failed" % (n, len(FAILS)))
    return 1 if FAILS else 0


if __name__ == "__main__":
    sys.exit(main())
