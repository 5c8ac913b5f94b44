#!/usr/bin/python3
"""Checks the post-processor's fixed routines, run through pptool on the ARM
build, against a numpy model written from the closed forms: the packed-word
I420-to-RGB565 arithmetic with its per-row residuals, the 2x2 diffusion path
of 24-bit RGB, the two-luma packed format, the NV12/NV21 copies, nearest and
turned resampling, and bilinear I420 scaling. Every comparison is bit-exact.

usage: fixed_oracle.py PPTOOL
"""
import os
import sys
import tempfile

import numpy as np

TOOL = sys.argv[1]
SRC = os.environ.get("TARVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SRC, "tools", "arm-run.d"))
import armserve  # noqa: E402
SERVER = armserve.Server(TOOL)  # one ARM process for all the runs
rng = np.random.default_rng(int(os.environ.get("PP_SEED", "20261214")))
failures = 0
checks = 0


def step(a, b):
    return int(a / b * 65536.0)


def clamp(v, lo, hi):
    return max(lo, min(hi, v))


# ------------------------------------------------------------------ geometry
class Geo:
    """Steps, source rectangle and covered destination range of a routine
    with no offsets, cropping or fit (what pptool builds)."""

    def __init__(self, sw, sh, dw, dh, transpose):
        ew, eh = (dh, dw) if transpose else (dw, dh)
        self.sw, self.sh, self.dw, self.dh = sw, sh, dw, dh
        self.hs, self.vs = step(sw, ew), step(sh, eh)
        hs, vs = self.hs, self.vs
        self.cover_l = (hs // 2 + 0x8000) // hs
        self.cover_r = 1 + (hs // 2 + 0x8000 + (sw - 1) * 65536) // hs
        self.cover_t = (vs // 2 + 0x8000) // vs
        self.cover_b = 1 + (vs // 2 + 0x8000 + (sh - 1) * 65536) // vs

    def row(self, y):
        pos = self.vs * y
        return clamp(pos >> 16, 0, self.sh - 1)

    def col(self, x):
        if x < self.cover_l:
            return 0
        if x >= self.cover_r - 1:
            return self.sw - 1
        return clamp((self.hs * x) >> 16, 0, self.sw - 1)

    def chroma(self, stepv, start, k, hi):
        pos = ((stepv * (start - 1)) >> 1) + stepv * (k + 1)
        return clamp(pos >> 16, 0, hi)


# ------------------------------------------------------------------ I420 -> RGB565
def i420_pixel(Y, U, V, acc, table):
    M = 0xFFFFFFFF
    yt = (Y * 1225680) & M
    vw = ((((1680768 * V + 302646720) >> 16) << 16) | ((1351276400 - 856160 * V) >> 16)) & M
    uw = ((((2124736 * U + 245818928) >> 16) << 16) | (((-412608 * U) & M) >> 16)) & M

    def asr20(v):
        v &= M
        return (v - (1 << 32) if v >= 1 << 31 else v) >> 20

    acc[0] += asr20(yt + vw)
    acc[1] += asr20(yt + (((uw + vw) << 16) & M))
    acc[2] += asr20(yt + uw)
    r, g, b = table[acc[0] >> 3], table[acc[1] >> 2], table[acc[2] >> 3]
    acc[0] &= 7
    acc[1] &= 3
    acc[2] &= 7
    return (r << 11) | (g << 5) | b


CLAMP565 = [clamp(k - 64, 0, 31) for k in range(160)] + [clamp(j - 128, 0, 63) for j in range(320)]


def ref_i420_rgb565(planes, sw, sh, dw, dh, scaled, rect=None):
    """A rectangle's rows keep residuals by their parity from its top."""
    Yp, Up, Vp = planes
    geo = Geo(sw, sh, dw, dh, False)
    out = np.zeros((dh, dw), np.uint16)
    accs = [[3, 1, 3], [3, 1, 3]]
    l, t, r, b = rect if rect else (0, 0, dw, dh)
    for y in range(t, b):
        acc = accs[(y - t) & 1]
        sy = geo.row(y) if scaled else y
        for x in range(l, r):
            sx = geo.col(x) if scaled else x
            out[y, x] = i420_pixel(int(Yp[sy, sx]), int(Up[sy >> 1, sx >> 1]), int(Vp[sy >> 1, sx >> 1]), acc,
                                   CLAMP565)
    return out


# ------------------------------------------------------------------ RGB888 -> RGB565
def ref_rgb888_rgb565(pix, sw, sh, dw, dh, scaled, rect=None):
    """The residuals run through the 2x2 blocks from the rectangle's corner."""
    geo = Geo(sw, sh, dw, dh, False)
    out = np.zeros((dh, dw), np.uint16)
    e = [3, 1, 3]
    left, top, right, bottom = rect if rect else (0, 0, dw, dh)
    for y0 in range(top, bottom, 2):
        for x0 in range(left, right, 2):
            for y in range(y0, min(y0 + 2, bottom)):
                sy = geo.row(y) if scaled else y
                for x in range(x0, min(x0 + 2, right)):
                    sx = geo.col(x) if scaled else x
                    b, g, r = (int(v) for v in pix[sy, sx])
                    sr, sg, sb = r + e[0], g + e[1], b + e[2]
                    out[y, x] = (min(sr, 255) >> 3) << 11 | (min(sg, 255) >> 2) << 5 | (min(sb, 255) >> 3)
                    e = [sr & 7, sg & 3, sb & 7]
    return out


# ------------------------------------------------------------------ YYUV -> RGB565
def ref_yyuv_rgb565(buf, w, h):
    pitch = (w + 1) // 2 * 4
    rows = buf.reshape(h, pitch).astype(np.int64)
    out = np.zeros((h, w), np.uint16)
    for y in range(h):
        for x in range(w):
            p = (x >> 1) * 4
            Y, U, V = rows[y, p + (x & 1)], rows[y, p + 2], rows[y, p + 3]
            r = clamp((Y * 65536 + 89849 * V - 11468800) >> 16, 0, 255)
            g = clamp((Y * 65536 - 22020 * U - 45744 * V + 8650752) >> 16, 0, 255)
            b = clamp((Y * 65536 + 113508 * U - 14483456) >> 16, 0, 255)
            out[y, x] = (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)
    return out


# ------------------------------------------------------------------ turned geometry and chroma cells
def routine_xy(x, y, W, H, orient):
    """Routine coordinates (along the source's rows, then down them) of
    destination pixel (x, y) of a W x H destination."""
    transpose, mlr, mud = orient & 1, orient & 2, orient & 4
    xm = W - 1 - x if mlr else x
    ym = H - 1 - y if mud else y
    return (ym, xm) if transpose else (xm, ym)


def cell_leads(cx, cy, W, H, orient):
    """Routine coordinates whose chroma destination cell (cx, cy) takes: of
    the cell's pixels, the one at even routine coordinates on each axis (the
    walk pairs its samples from the area's start, wherever a band or a
    rectangle begins)."""
    us, vs = set(), set()
    for y in (2 * cy, 2 * cy + 1):
        for x in (2 * cx, 2 * cx + 1):
            if x < W and y < H:
                u, v = routine_xy(x, y, W, H, orient)
                us.add(u)
                vs.add(v)
    (u,) = [u for u in us if u % 2 == 0]
    (v,) = [v for v in vs if v % 2 == 0]
    return u, v


def written(rect, W, H):
    """Masks of the destination pixels and chroma cells a rectangle writes:
    its pixels, and every cell one of them lies in."""
    l, t, r, b = rect if rect else (0, 0, W, H)
    luma = np.zeros((H, W), bool)
    luma[t:b, l:r] = True
    cells = np.zeros(((H + 1) // 2, (W + 1) // 2), bool)
    cells[t // 2:(b + 1) // 2, l // 2:(r + 1) // 2] = True
    return luma, cells


# ------------------------------------------------------------------ I420 -> NV12/NV21
def ref_i420_semi(planes, sw, sh, dw, dh, orient, vu, rect=None):
    Yp, Up, Vp = planes
    geo = Geo(sw, sh, dw, dh, orient & 1)
    exact = geo.hs == 0x10000 and geo.vs == 0x10000 and orient == 0
    cw, ch = (dw + 1) // 2, (dh + 1) // 2
    luma, cells = written(rect, dw, dh)
    Y = np.zeros((dh, dw), np.uint8)
    C = np.zeros((ch, cw * 2), np.uint8)
    first, second = (Vp, Up) if vu else (Up, Vp)
    chi = ((sw - 1) >> 1, (sh - 1) >> 1)
    for y, x in zip(*np.nonzero(luma)):
        u, v = routine_xy(x, y, dw, dh, orient)
        Y[y, x] = Yp[y, x] if exact else Yp[geo.row(v), geo.col(u)]
    for cy, cx in zip(*np.nonzero(cells)):
        u, v = cell_leads(cx, cy, dw, dh, orient)
        if exact:
            sc, sr = u >> 1, v >> 1
        else:
            sc, sr = geo.chroma(geo.hs, u, 0, chi[0]), geo.chroma(geo.vs, v, 0, chi[1])
        C[cy, 2 * cx] = first[sr, sc]
        C[cy, 2 * cx + 1] = second[sr, sc]
    return np.concatenate([Y.ravel(), C.ravel()])


# ------------------------------------------------------------------ bilinear I420
def tap(stepv, i, hi):
    pos = stepv * (i + 1) - (stepv >> 1) - 32768
    if pos < 0:
        return 0, 0, 0
    c = pos >> 16
    if c >= hi - 1:
        return hi - 1, hi - 1, 0
    return c, c + 1, pos & 0xFFFF


def bil(row0, row1, tx, fy):
    c0, c1, fx = tx
    p00, p01, p10, p11 = int(row0[c0]), int(row0[c1]), int(row1[c0]), int(row1[c1])
    t = (p00 << 16) + fx * (p01 - p00)
    b = (p10 << 16) + fx * (p11 - p10)
    return (t + fy * ((b >> 16) - (t >> 16))) >> 16


def ref_bilinear(planes, sw, sh, dw, dh, orient, rect=None):
    Yp, Up, Vp = planes
    geo = Geo(sw, sh, dw, dh, orient & 1)
    luma, cells = written(rect, dw, dh)
    out = [np.zeros((dh, dw), np.uint8), np.zeros(cells.shape, np.uint8), np.zeros(cells.shape, np.uint8)]
    chi = ((sw - 1) >> 1, (sh - 1) >> 1)
    for y, x in zip(*np.nonzero(luma)):
        u, v = routine_xy(x, y, dw, dh, orient)
        ty = tap(geo.vs, v, sh)
        out[0][y, x] = bil(Yp[ty[0]], Yp[ty[1]], tap(geo.hs, u, sw), ty[2])
    for cy, cx in zip(*np.nonzero(cells)):
        u, v = cell_leads(cx, cy, dw, dh, orient)
        sr = clamp(((geo.vs * v) >> 1) >> 16, 0, chi[1])
        sc = geo.chroma(geo.hs, u, 0, chi[0])
        out[1][cy, cx] = Up[sr, sc]
        out[2][cy, cx] = Vp[sr, sc]
    return np.concatenate([p.ravel() for p in out])


# ------------------------------------------------------------------ driver
def i420_planes(w, h, lo=0, hi=256):
    cw, ch = (w + 1) // 2, (h + 1) // 2
    return [rng.integers(lo, hi, size=s, dtype=np.uint8) for s in ((h, w), (ch, cw), (ch, cw))]


def run(src, ssize, data, dst, dsize, opts, tmp):
    inp, outp = os.path.join(tmp, "in.raw"), os.path.join(tmp, "out.raw")
    with open(inp, "wb") as f:
        f.write(data)
    res = SERVER.run(["convert", src, "%dx%d" % ssize, inp, dst, "%dx%d" % dsize, outp] + opts)
    if res.returncode != 0:
        return None, res.stdout + res.stderr
    with open(outp, "rb") as f:
        return np.frombuffer(f.read(), np.uint8), ""


def check(name, src, ssize, data, dst, dsize, opts, expect, tmp):
    global failures, checks
    checks += 1
    got, err = run(src, ssize, data, dst, dsize, opts, tmp)
    exp = np.frombuffer(expect.tobytes(), np.uint8)
    if got is None:
        failures += 1
        print("FAIL %s: pptool failed: %s" % (name, err.strip()))
    elif got.shape != exp.shape or not np.array_equal(got, exp):
        failures += 1
        bad = np.nonzero(got != exp)[0] if got.shape == exp.shape else []
        print("FAIL %s: %d bytes differ (first at %s)" % (name, len(bad), bad[:5]))
    else:
        print("ok   %s" % name)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        # Closed-form ends: video black and white.
        for yv, want in ((16, 0x0000), (235, 0xFFFF)):
            pl = [np.full((6, 8), yv, np.uint8), np.full((3, 4), 128, np.uint8), np.full((3, 4), 128, np.uint8)]
            check("I420 video %d -> RGB565 %04x" % (yv, want), "I420", (8, 6), b"".join(p.tobytes() for p in pl),
                  "RGB565", (8, 6), ["--dither"], np.full((6, 8), want, np.uint16), tmp)
        for (sw, sh, dw, dh) in ((16, 12, 16, 12), (13, 9, 13, 9), (20, 14, 13, 9), (9, 7, 22, 17)):
            pl = i420_planes(sw, sh)
            data = b"".join(p.tobytes() for p in pl)
            scaled = (sw, sh) != (dw, dh)
            check("I420 %dx%d -> RGB565 %dx%d dither" % (sw, sh, dw, dh), "I420", (sw, sh), data, "RGB565", (dw, dh),
                  ["--dither"], ref_i420_rgb565(pl, sw, sh, dw, dh, scaled), tmp)
            pix = rng.integers(0, 256, size=(sh, sw, 3), dtype=np.uint8)
            check("RGB888 %dx%d -> RGB565 %dx%d dither" % (sw, sh, dw, dh), "RGB888", (sw, sh), pix.tobytes(),
                  "RGB565", (dw, dh), ["--dither"], ref_rgb888_rgb565(pix, sw, sh, dw, dh, scaled), tmp)
            # Rectangles from odd corners, of odd sides: every pixel written,
            # nothing outside.
            for rect in ((1, 3, dw - 2, dh - 1), (3, 1, dw, dh - 2)):
                opts = ["--dither", "--rect", "%d,%d,%d,%d" % rect]
                check("I420 %dx%d -> RGB565 %dx%d dither rect %s" % (sw, sh, dw, dh, rect), "I420", (sw, sh), data,
                      "RGB565", (dw, dh), opts, ref_i420_rgb565(pl, sw, sh, dw, dh, scaled, rect), tmp)
                check("RGB888 %dx%d -> RGB565 %dx%d dither rect %s" % (sw, sh, dw, dh, rect), "RGB888", (sw, sh),
                      pix.tobytes(), "RGB565", (dw, dh), opts, ref_rgb888_rgb565(pix, sw, sh, dw, dh, scaled, rect),
                      tmp)
        for (w, h) in ((8, 4), (11, 5)):
            buf = rng.integers(0, 256, size=(w + 1) // 2 * 4 * h, dtype=np.uint8)
            check("YYUV %dx%d -> RGB565" % (w, h), "70000008", (w, h), buf.tobytes(), "RGB565", (w, h), [],
                  ref_yyuv_rgb565(buf, w, h), tmp)
        # The two-luma format on one pixel pair: Y 16, U 128, V 16 -> R 0, G 23, B 2.
        check("YYUV pixel pair", "70000008", (2, 1), bytes([16, 16, 128, 16]), "RGB565", (2, 1), [],
              np.full((1, 2), (0 << 11) | (23 << 5) | 2, np.uint16), tmp)
        cases = [((16, 12), (16, 12), 0), ((13, 9), (13, 9), 0), ((20, 14), (12, 10), 0), ((9, 7), (21, 15), 0),
                 ((16, 12), (12, 16), 90), ((16, 12), (12, 16), 270), ((21, 13), (9, 15), 90),
                 ((21, 13), (9, 15), 270), ((40, 70), (70, 40), 90), ((40, 70), (35, 66), 270)]
        for (ss, ds, rot) in cases:
            pl = i420_planes(*ss)
            data = b"".join(p.tobytes() for p in pl)
            orient = {0: 0, 90: 3, 270: 5}[rot]
            check("I420 %dx%d -> NV12 %dx%d rot %d" % (ss + ds + (rot,)), "I420", ss, data, "NV12", ds,
                  ["--rotate", str(rot)], ref_i420_semi(pl, *ss, *ds, orient, False), tmp)
        for ss in ((16, 12), (13, 9)):
            pl = i420_planes(*ss)
            check("I420 %dx%d -> NV21" % ss, "I420", ss, b"".join(p.tobytes() for p in pl), "NV21", ss, [],
                  ref_i420_semi(pl, *ss, *ss, 0, True), tmp)
        # Bilinear: exact doubling (fx 0x4000/0xC000), shrinking, turned.
        for (ss, ds, rot) in [((8, 6), (16, 12), 0), ((23, 17), (13, 9), 0), ((10, 8), (17, 21), 0),
                              ((16, 12), (24, 32), 90), ((16, 12), (24, 32), 270), ((30, 40), (70, 45), 90),
                              ((30, 40), (70, 45), 270)]:
            pl = i420_planes(*ss)
            orient = {0: 0, 90: 3, 270: 5}[rot]
            check("I420 %dx%d -> I420 %dx%d bilinear rot %d" % (ss + ds + (rot,)), "I420", ss,
                  b"".join(p.tobytes() for p in pl), "I420", ds, ["--mode", "4", "--smooth", "--rotate", str(rot)],
                  ref_bilinear(pl, *ss, *ds, orient), tmp)
        # Rectangles from odd and even corners, of odd and even sides, and the
        # preload level's longer bands: each writes the whole picture's bytes
        # over its pixels and every chroma cell it touches, and nothing else.
        for (ss, ds, rot) in [((20, 14), (13, 9), 0), ((9, 7), (22, 15), 0), ((16, 12), (12, 16), 90),
                              ((21, 13), (9, 15), 90), ((21, 13), (10, 15), 270), ((30, 40), (70, 45), 270)]:
            pl = i420_planes(*ss)
            data = b"".join(p.tobytes() for p in pl)
            orient = {0: 0, 90: 3, 270: 5}[rot]
            dw, dh = ds
            for rect in ((1, 3, dw - 2, dh - 3), (1, 1, dw, dh), (3, 2, dw - 1, dh - 2), (2, 4, dw - 3, dh - 1),
                         (dw - 2, dh - 2, dw - 1, dh - 1), None):
                opts = ["--rotate", str(rot)] + (["--rect", "%d,%d,%d,%d" % rect] if rect else ["--level", "4"])
                what = "rect %s" % (rect,) if rect else "level 4"
                check("I420 %dx%d -> NV12 %dx%d rot %d %s" % (ss + ds + (rot, what)), "I420", ss, data, "NV12", ds,
                      opts, ref_i420_semi(pl, *ss, *ds, orient, False, rect), tmp)
                check("I420 %dx%d -> I420 %dx%d bilinear rot %d %s" % (ss + ds + (rot, what)), "I420", ss, data,
                      "I420", ds, ["--mode", "4", "--smooth"] + opts, ref_bilinear(pl, *ss, *ds, orient, rect), tmp)
    print("%d checks, %d failed" % (checks, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
