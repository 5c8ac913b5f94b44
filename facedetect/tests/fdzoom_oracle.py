#!/usr/bin/python3
"""Checks the detector's zooms, chroma mask, resizers and integral images of
the ARM build against numpy models written from their fixed-point formulas.

usage: fdzoom_oracle.py TOOL   (TOOL = the ARM facedetect_zoom_tool)
"""
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np

TOOL = sys.argv[1]
SRC = os.environ.get("TARVEX_SOURCE_DIR",
                     os.path.join(os.path.dirname(__file__), "..", ".."))
ARM_RUN = os.path.join(SRC, "tools", "arm-run")
rng = np.random.default_rng(int(os.environ.get("FDZOOM_SEED", "20261214")))
F32 = np.float32


def fbits(f):
    return struct.unpack("<i", struct.pack("<f", f))[0]


def words(*ws):
    return struct.pack("<%di" % len(ws), *ws)


# ------------------------------------------------------------ 16.16 kernel
def zoom_step(f):
    return int(float(F32(f) * F32(65536.0)) + 0.5)


def start(p):
    return (p >> 1) - 32768


def taps(pos, n):
    pos = np.asarray(pos, dtype=np.int64)
    k = pos >> 16
    inside = (pos >= 0) & (k < n - 1)
    i0 = np.where(pos < 0, 0, np.where(inside, k, n - 1))
    i1 = np.where(inside, k + 1, i0)
    w = np.where(inside, pos & 0xFFFF, 0)
    return i0, i1, w


def taps_half(xh, n):
    xh = np.asarray(xh, dtype=np.int64)
    k = 2 * (xh >> 16)
    inside = (xh >= 0) & (k + 1 < n)
    i0 = np.where(xh < 0, 0, np.where(inside, k, n - 1))
    i1 = np.where(inside, k + 1, i0)
    w = np.where(inside, xh & 0xFFFF, 0)
    return i0, i1, w


def lerp(a, b, w):
    return (a * 65536 + w * (b - a)) >> 16


def bilinear(A, rt, ct):
    A = A.astype(np.int64)
    r0, r1, wy = rt
    c0, c1, wx = ct
    top = lerp(A[np.ix_(r0, c0)], A[np.ix_(r0, c1)], wx[None, :])
    bot = lerp(A[np.ix_(r1, c0)], A[np.ix_(r1, c1)], wx[None, :])
    return lerp(top, bot, wy[:, None])


def mask_of(cb, cr):
    off = (1816 * cb - 1437 * cr > 48512) | (587 * cb + 1437 * cr <= 259071)
    return np.where(off, 0, 1).astype(np.uint8)


# ----------------------------------------------------------- input formats
def layout(fmt, w, h):
    """Row bytes and rows of each plane."""
    if fmt == 0x201:
        return [(3 * w, h)]
    if fmt == 0x501:
        return [(2 * w, h)]
    if fmt == 0x601:
        return [(w, h), (w // 2, h // 2), (w // 2, h // 2)]
    if fmt == 0x603:
        return [(w, h), (w // 2, h), (w // 2, h)]
    if fmt in (0x801, 0x802):
        return [(w, h), (w // 2 * 2, h // 2)]
    if fmt == 0x803:
        return [(w, h), (w // 2 * 2, h)]
    raise ValueError(fmt)


def model_input(fmt, w, h, planes, f, ow, oh):
    """planes: 2-D arrays (rows x row bytes) without padding."""
    p = zoom_step(f)
    s0 = start(p)
    ys = s0 + np.arange(oh, dtype=np.int64) * p
    xs = s0 + np.arange(ow, dtype=np.int64) * p
    mw, mh = ow // 2, oh // 2
    mask = np.ones((mh, mw), np.uint8)
    rt, ct = taps(ys, h), taps(xs, w)
    if fmt == 0x201:
        P = planes[0].astype(np.int64)
        B, G, R = (bilinear(P[:, c::3][:, :w], rt, ct) for c in range(3))
        Y = (306 * R + 601 * G + 117 * B) >> 10
        cb = np.clip(((B - Y) * 578 + 0x20000) >> 10, 0, 255)
        cr = np.clip(((R - Y) * 730 + 0x20000) >> 10, 0, 255)
        mask = mask_of(cb[0:2 * mh:2, 0:2 * mw:2], cr[0:2 * mh:2, 0:2 * mw:2])
        return Y.astype(np.uint8), mask
    if fmt == 0x501:
        P = planes[0].astype(np.int64)
        Y = bilinear(P[:, 0::2][:, :w], rt, ct)
        last = w // 2 - 1
        c0, _, wx = ct
        ga = np.minimum(c0 >> 1, last)
        gt = (ga, np.minimum(ga + 1, last), wx)
        cb = bilinear(P[:, 1::4][:, :last + 1], rt, gt)
        cr = bilinear(P[:, 3::4][:, :last + 1], rt, gt)
        mask = mask_of(cb[0:2 * mh:2, 0:2 * mw:2], cr[0:2 * mh:2, 0:2 * mw:2])
        return Y.astype(np.uint8), mask
    Y = bilinear(planes[0], rt, ct).astype(np.uint8)
    mi = np.arange(mh, dtype=np.int64)
    mj = np.arange(mw, dtype=np.int64)
    if fmt == 0x601:
        cbp, crp, n, m, full = planes[1], planes[2], w >> 1, h >> 1, False
    elif fmt == 0x603:
        cbp, crp, n, m, full = planes[1], planes[2], w >> 1, h, True
    else:
        pairs = planes[1]
        a, b = pairs[:, 0::2], pairs[:, 1::2]
        cbp, crp = (b, a) if fmt == 0x802 else (a, b)
        n, m, full = w >> 1, (h if fmt == 0x803 else h >> 1), fmt == 0x803
    mrt = taps(s0 + mi * (2 * p if full else p), m)
    if fmt == 0x603:
        mct = taps_half((s0 >> 1) + mj * (p >> 1), n)
    else:
        mct = taps(s0 + mj * p, n)
    mask = mask_of(bilinear(cbp, mrt, mct), bilinear(crp, mrt, mct))
    return Y, mask


# ------------------------------------------------------------- the runner
class Batch:
    def __init__(self):
        self.data = bytearray()
        self.readers = []

    def add(self, payload, reader):
        self.data += payload
        self.readers.append(reader)

    def run(self):
        with tempfile.TemporaryDirectory() as d:
            cases, out = os.path.join(d, "cases"), os.path.join(d, "out")
            with open(cases, "wb") as fh:
                fh.write(self.data)
            subprocess.run([ARM_RUN, TOOL, cases, out], check=True)
            with open(out, "rb") as fh:
                res = fh.read()
        pos = 0
        failures = 0
        for reader in self.readers:
            pos, bad = reader(res, pos)
            failures += bad
        if pos != len(res):
            print("output length %d, expected %d" % (len(res), pos))
            failures += 1
        return failures


def take(res, pos, n, dtype=np.uint8):
    size = np.dtype(dtype).itemsize * n
    return np.frombuffer(res[pos:pos + size], dtype=dtype).copy(), pos + size


def compare(name, got, want):
    if got.shape == want.shape and np.array_equal(got, want):
        return 0
    bad = np.argwhere(got != want) if got.shape == want.shape else []
    print("FAIL %s: %d differences, first at %s: got %s want %s" % (
        name, len(bad), bad[0] if len(bad) else "shape",
        got[tuple(bad[0])] if len(bad) else got.shape,
        want[tuple(bad[0])] if len(bad) else want.shape))
    return 1


CHECKS = [0]


def input_case(batch, fmt, w, h, f, ow, oh, planes=None, tag=""):
    geo = layout(fmt, w, h)
    if planes is None:
        planes = [rng.integers(0, 256, (rows, rb), dtype=np.uint8) for rb, rows in geo]
    payload = bytearray(words(1, fmt, w, h, len(geo)))
    pitch = 0
    for idx, ((rb, rows), pl) in enumerate(zip(geo, planes)):
        # Both planar chroma planes are read with plane 1's pitch.
        if idx < 2 or fmt not in (0x601, 0x603):
            pitch = rb + int(rng.integers(0, 9))
        padded = np.full((rows, pitch), 0x5A, np.uint8)
        padded[:, :rb] = pl
        payload += words(pitch, rows) + padded.tobytes()
    payload += words(fbits(f), ow, oh)
    want_y, want_m = model_input(fmt, w, h, planes, f, ow, oh)
    name = "input %#x %dx%d f=%g -> %dx%d %s" % (fmt, w, h, f, ow, oh, tag)
    if tag == "skin":  # the picture must exercise both mask values
        assert 0 < int(want_m.sum()) < want_m.size, name

    def reader(res, pos):
        y, pos = take(res, pos, ow * oh)
        m, pos = take(res, pos, (ow // 2) * (oh // 2))
        CHECKS[0] += 2
        return pos, (compare(name + " grey", y.reshape(oh, ow), want_y)
                     + compare(name + " mask", m.reshape(oh // 2, ow // 2), want_m))
    batch.add(bytes(payload), reader)


def skin_planes(fmt, w, h):
    """A picture whose chroma alternates in blocks between face colours and
    others, so the mask has both values."""
    geo = layout(fmt, w, h)
    yy, xx = np.mgrid[0:h, 0:w]
    cb = np.where(((yy // 6) + (xx // 6)) % 2 == 0, 110, 200).astype(np.uint8)
    cr = np.where(((yy // 6) + (xx // 6)) % 2 == 0, 150, 90).astype(np.uint8)
    luma = rng.integers(40, 220, (h, w), dtype=np.uint8)
    if fmt == 0x201:
        yf, cbf, crf = luma.astype(float), cb - 128.0, cr - 128.0
        R = np.clip(yf + 1.402 * crf, 0, 255)
        G = np.clip(yf - 0.344 * cbf - 0.714 * crf, 0, 255)
        B = np.clip(yf + 1.772 * cbf, 0, 255)
        pl = np.stack([B, G, R], axis=2).astype(np.uint8).reshape(h, 3 * w)
        return [pl]
    if fmt == 0x501:
        pl = np.zeros((h, 2 * w), np.uint8)
        pl[:, 0::2] = luma
        pl[:, 1::4] = cb[:, 0::2]
        pl[:, 3::4] = cr[:, 0::2]
        return [pl]
    sub_h = geo[1][1] != h
    cbs = cb[0::2 if sub_h else 1, 0::2]
    crs = cr[0::2 if sub_h else 1, 0::2]
    if fmt in (0x601, 0x603):
        return [luma, cbs, crs]
    pairs = np.zeros((cbs.shape[0], 2 * cbs.shape[1]), np.uint8)
    first, second = (crs, cbs) if fmt == 0x802 else (cbs, crs)
    pairs[:, 0::2], pairs[:, 1::2] = first, second
    return [luma, pairs]


FORMATS = [0x201, 0x501, 0x601, 0x603, 0x801, 0x802, 0x803]


def input_cases(batch):
    for fmt in FORMATS:
        for (w, h, f) in [(64, 48, 1.0), (64, 48, 2.0), (90, 62, 1.5), (37, 29, 1.25),
                          (120, 80, 2.6667), (50, 70, 0.8), (2, 2, 1.0)]:
            ow = int(w / f + 0.5) & ~1
            oh = int(h / f + 0.5) & ~1
            input_case(batch, fmt, w, h, f, max(ow, 2), max(oh, 2))
        planes = skin_planes(fmt, 96, 72)
        input_case(batch, fmt, 96, 72, 1.5, 64, 48, planes, "skin")


def level_cases(batch):
    for (gw, gh, f, lw, lh) in [(40, 40, 1.0, 40, 40), (64, 64, 1.2, 53, 40),
                                (600, 450, 1.44, 416, 312), (33, 27, 2.0, 16, 13),
                                (30, 30, 1.728, 17, 17)]:
        g = rng.integers(0, 256, (gh, gw), dtype=np.uint8)
        p = zoom_step(f)
        s0 = start(p)
        want = bilinear(g, taps(s0 + np.arange(lh) * p, gh),
                        taps(s0 + np.arange(lw) * p, gw)).astype(np.uint8)
        name = "level %dx%d f=%g -> %dx%d" % (gw, gh, f, lw, lh)

        def reader(res, pos, want=want, name=name, lw=lw, lh=lh):
            got, pos = take(res, pos, lw * lh)
            CHECKS[0] += 1
            return pos, compare(name, got.reshape(lh, lw), want)
        batch.add(words(2, gw, gh) + g.tobytes() + words(fbits(f), lw, lh), reader)


# ------------------------------------------------------------ window zooms
def clip_window(one, shift, step, inv, half, sw, sh, ow, oh, cx, cy):
    rnd = one >> 1
    ox = cx - ((step * (ow >> 1) + rnd) >> shift)
    oy = cy - ((step * (oh >> 1) + rnd) >> shift)
    j0, i0, j1, i1 = 0, 0, ow, oh
    if cx - half < 0:
        j0 = ((((inv * (half - cx + 1) + rnd) >> shift) + 3) // 4) * 4
    if cy - half < 0:
        i0 = (inv * (half - cy + 1) + rnd) >> shift
    if cx + half >= sw:
        j1 = ow - ((inv * (half + cx - sw + 1) + rnd) >> shift)
    if cy + half >= sh:
        i1 = oh - ((inv * (half + cy - sh + 1) + rnd) >> shift)
    j0 = min(max(j0, 0), ow)
    j1 = min(max(j1, j0), ow)
    i0 = min(max(i0, 0), oh)
    i1 = min(max(i1, i0), oh)
    return ox, oy, j0, j1, i0, i1


def model_window(src, ow, oh, f, cx, cy):
    sh, sw = src.shape
    fd = float(F32(f))
    h = int(fd * 1024.0)
    inv = int(1024.0 / fd)
    half = (ow * h + 512) >> 11
    ox, oy, j0, j1, i0, i1 = clip_window(1024, 10, h, inv, half, sw, sh, ow, oh, cx, cy)
    out = np.zeros((oh, ow), np.int64)
    S = src.astype(np.int64)
    for i in range(i0, i1):
        sy = (h >> 1) - 512 + i * h
        r = oy + (sy >> 10)
        r0, r1 = min(max(r, 0), sh - 1), min(max(r + 1, 0), sh - 1)
        wy = sy & 1023
        j = np.arange(j0, j1, dtype=np.int64)
        sx = (h >> 1) - 512 + j * h
        c = ox + (sx >> 10)
        a, b = np.clip(c, 0, sw - 1), np.clip(c + 1, 0, sw - 1)
        wx = sx & 1023
        top = S[r0, a] * 1024 + wx * (S[r0, b] - S[r0, a])
        bot = S[r1, a] * 1024 + wx * (S[r1, b] - S[r1, a])
        out[i, j0:j1] = (top * 1024 + wy * (bot - top)) >> 20
    return out.astype(np.uint8), (j0, j1, i0, i1)


def area_tables(n, c):
    X, F = [], []
    for t in range(n + 1):
        v = F32(t) * c
        x = int(v)
        X.append(x)
        F.append(0 if t == 0 else int((v - F32(x)) * F32(128.0)))
    return X, F


def area_value(I, gain, x0, fx0, x1, fx1, y0, fy0, y1, fy1):
    H, W = I.shape

    def at(y, x):
        return int(I[min(max(y, 0), H - 1), min(max(x, 0), W - 1)])

    def band(y):
        r = (at(y, x1) - at(y, x0)) * 128
        if fx1:
            r += fx1 * (at(y, x1 + 1) - at(y, x1))
        if fx0:
            r -= fx0 * (at(y, x0 + 1) - at(y, x0))
        return r >> 3
    s = (128 - fy1) * band(y1) - (128 - fy0) * band(y0)
    if fy1:
        s += fy1 * band(y1 + 1)
    if fy0:
        s -= fy0 * band(y0 + 1)
    v = (gain * (s >> 11)) >> 16
    return 0 if v < 0 else 255 if v > 254 else v


def integral(img):
    I = np.zeros((img.shape[0] + 1, img.shape[1] + 1), np.int64)
    I[1:, 1:] = np.cumsum(np.cumsum(img.astype(np.int64), 0), 1)
    return I


def model_area(src, dw, dh):
    sh, sw = src.shape
    c = F32(sw) / F32(dw)
    if c - F32(1.0) < F32(0.00001):
        out = np.zeros((dh, dw), np.uint8)
        rows, cols = min(sh, dh), min(sw, dw)
        out[:rows, :cols] = src[:rows, :cols]
        return out
    gain = int(F32(65536.0) / (c * c) + F32(0.5))
    X, F = area_tables(max(dw, dh), c)
    I = integral(src)
    out = np.zeros((dh, dw), np.uint8)
    for j in range(dh):
        for k in range(dw):
            out[j, k] = area_value(I, gain, X[k], F[k], X[k + 1], F[k + 1],
                                   X[j], F[j], X[j + 1], F[j + 1])
    return out


def model_area_rect(src, dw, dh, f, cx, cy):
    sh, sw = src.shape
    f = F32(f)
    u = int(float(f) * 65536.0 + 0.5)
    inv = int(65536.0 / float(f))
    half = (dw * u + 0x8000) >> 17
    ox, oy, j0, j1, i0, i1 = clip_window(65536, 16, u, inv, half, sw, sh, dw, dh, cx, cy)
    out = np.zeros((dh, dw), np.uint8)
    if f - F32(1.0) < F32(0.00001):
        for i in range(i0, i1):
            for j in range(j0, j1):
                out[i, j] = src[min(max(oy + i, 0), sh - 1), min(max(ox + j, 0), sw - 1)]
        return out
    gain = int(F32(65536.0) / (f * f) + F32(0.5))
    X, F = area_tables(max(dw, dh), f)
    I = integral(src)
    for i in range(i0, i1):
        for j in range(j0, j1):
            out[i, j] = area_value(I, gain, ox + X[j], F[j], ox + X[j + 1], F[j + 1],
                                   oy + X[i], F[i], oy + X[i + 1], F[i + 1])
    return out


def window_cases(batch):
    cases = [(120, 90, 50, 50, 1.0, 60, 45), (120, 90, 50, 50, 1.7, 60, 45),
             (120, 90, 50, 50, 2.2, 5, 40), (120, 90, 50, 50, 2.2, 115, 86),
             (120, 90, 50, 50, 1.3, 3, 2), (200, 150, 50, 50, 3.9, 190, 10),
             (64, 64, 50, 50, 1.0, 0, 63), (80, 60, 50, 50, 1.1, 40, 59)]
    for (sw, sh, ow, oh, f, cx, cy) in cases:
        src = rng.integers(0, 256, (sh, sw), dtype=np.uint8)
        want, _ = model_window(src, ow, oh, f, cx, cy)
        name = "window %dx%d f=%g at %d,%d" % (sw, sh, f, cx, cy)

        def reader(res, pos, want=want, name=name, ow=ow, oh=oh):
            got, pos = take(res, pos, ow * oh)
            CHECKS[0] += 1
            return pos, compare(name, got.reshape(oh, ow), want)
        batch.add(words(3, sw, sh) + src.tobytes() + words(ow, oh, fbits(f), cx, cy), reader)
    for (sw, sh, dw, dh, f, cx, cy) in [(90, 70, 24, 24, 2.0, 45, 35), (90, 70, 24, 24, 1.0, 4, 66),
                                        (90, 70, 20, 20, 2.5, 3, 30), (90, 70, 20, 28, 1.6, 88, 68)]:
        src = rng.integers(0, 256, (sh, sw), dtype=np.uint8)
        want = model_area_rect(src, dw, dh, f, cx, cy)
        name = "area window %dx%d f=%g at %d,%d" % (sw, sh, f, cx, cy)

        def reader(res, pos, want=want, name=name, dw=dw, dh=dh):
            got, pos = take(res, pos, dw * dh)
            CHECKS[0] += 1
            return pos, compare(name, got.reshape(dh, dw), want)
        batch.add(words(7, sw, sh) + src.tobytes() + words(dw, dh, fbits(f), cx, cy), reader)


def resizer_cases(batch):
    for (sw, sh, ow, oh, s) in [(40, 30, 20, 15, 2048), (41, 33, 27, 22, 1536), (16, 16, 16, 16, 1024)]:
        src = rng.integers(0, 256, (sh, sw), dtype=np.uint8)
        rows = (512 + np.arange(oh) * s) >> 10
        cols = (512 + np.arange(ow) * s) >> 10
        want = src[np.ix_(rows, cols)]

        def reader(res, pos, want=want, ow=ow, oh=oh, s=s):
            got, pos = take(res, pos, ow * oh)
            CHECKS[0] += 1
            return pos, compare("nearest step %d" % s, got.reshape(oh, ow), want)
        batch.add(words(4, sw, sh) + src.tobytes() + words(ow, oh, s), reader)
    for (sw, sh, ow, oh, s) in [(40, 30, 20, 14, 2048), (64, 48, 42, 31, 1536)]:
        src = rng.integers(0, 256, (sh, 2 * sw), dtype=np.uint8)
        rows = (512 + np.arange(oh) * s) >> 10
        cols = (512 + np.arange(ow) * s) >> 10
        wy = src[np.ix_(rows, 2 * cols)]
        groups = ((512 + 2 * np.arange(ow // 2) * s) >> 10) >> 1
        crow = rows[1::2][:oh // 2]
        wcb = src[np.ix_(crow, 4 * groups + 1)]
        wcr = src[np.ix_(crow, 4 * groups + 3)]

        def reader(res, pos, w3=(wy, wcb, wcr), ow=ow, oh=oh):
            y, pos = take(res, pos, ow * oh)
            cb, pos = take(res, pos, (ow // 2) * (oh // 2))
            cr, pos = take(res, pos, (ow // 2) * (oh // 2))
            CHECKS[0] += 3
            return pos, (compare("packed nearest Y", y.reshape(oh, ow), w3[0])
                         + compare("packed nearest Cb", cb.reshape(oh // 2, ow // 2), w3[1])
                         + compare("packed nearest Cr", cr.reshape(oh // 2, ow // 2), w3[2]))
        batch.add(words(5, sw, sh) + src.tobytes() + words(ow, oh, s), reader)
    for (sw, sh, dw, dh) in [(60, 40, 30, 20), (50, 50, 23, 23), (37, 41, 19, 12), (20, 20, 20, 20)]:
        src = rng.integers(0, 256, (sh, sw), dtype=np.uint8)
        want = model_area(src, dw, dh)

        def reader(res, pos, want=want, dw=dw, dh=dh, sw=sw):
            got, pos = take(res, pos, dw * dh)
            CHECKS[0] += 1
            return pos, compare("area %d->%d" % (sw, dw), got.reshape(dh, dw), want)
        batch.add(words(6, sw, sh) + src.tobytes() + words(dw, dh), reader)


# ------------------------------------------------------------ integrals
def integral_cases(batch):
    # Rows wider than 512 entries: a padded level of a 600-pixel side.
    for (variant, w, h, sq, row) in [(0, 613, 40, 1, 1024), (0, 37, 23, 1, 512), (0, 41, 24, 0, 512),
                                     (1, 50, 31, 1, 64), (2, 33, 20, 1, 40), (3, 29, 17, 1, 32),
                                     (0, 1, 1, 1, 8), (0, 3, 5, 1, 4)]:
        img = rng.integers(0, 256, (h, w), dtype=np.uint8)
        if variant == 0 and w > 512:
            img[:, :300] = 255  # wraps the 16-bit rows within one row
        v = img.astype(np.int64) >> (1 if variant in (2, 3) else 0)
        I = integral(v)
        Q = integral(v * v)
        name = "integral16 variant %d %dx%d" % (variant, w, h)

        def reader(res, pos, I=I, Q=Q, sq=sq, w=w, h=h, name=name):
            r, pos = take(res, pos, 1, np.int32)
            got, pos = take(res, pos, (h + 1) * (w + 1), np.int32)
            bad = int(r[0] != 0)
            if bad:
                print("FAIL %s: result %d" % (name, r[0]))
            bad += compare(name, got.reshape(h + 1, w + 1), (I % 65536).astype(np.int32))
            CHECKS[0] += 1
            if sq:
                g2, pos = take(res, pos, (h + 1) * (w + 1), np.uint32)
                bad += compare(name + " squares", g2.reshape(h + 1, w + 1),
                               (Q % (1 << 32)).astype(np.uint32))
                CHECKS[0] += 1
            return pos, bad
        batch.add(words(8, variant, w, h, sq, row) + img.tobytes(), reader)
    for (w, h, k, row, bright) in [(600, 30, 1, 1024, False), (300, 20, 2, 512, True),
                                   (45, 37, 3, 64, False), (5, 9, 3, 8, False),
                                   (5, 5, 3, 8, False), (17, 16, 3, 32, True), (26, 24, 2, 32, False)]:
        img = np.full((h, w), 255, np.uint8) if bright else rng.integers(0, 256, (h, w), dtype=np.uint8)
        g = 1 << k
        I = integral(img)
        want = np.full((h, w), 0xCD, np.uint8)
        for y in range(0, h - g + 1):
            want[y, :] = 0
            for x in range(0, w - g + 1):
                want[y, x] = (I[y + g, x + g] - I[y, x + g] - I[y + g, x] + I[y, x]) >> (2 * k)
        name = "box means %dx%d k=%d" % (w, h, k)

        def reader(res, pos, want=want, w=w, h=h, name=name):
            got, pos = take(res, pos, w * h)
            CHECKS[0] += 1
            return pos, compare(name, got.reshape(h, w), want)
        batch.add(words(9, w, h, k, row) + img.tobytes(), reader)
    for (general, w, h, sqk) in [(0, 50, 50, 32), (0, 50, 50, 0), (1, 61, 45, 64), (1, 30, 20, 32),
                                 (0, 7, 5, 64)]:
        img = rng.integers(0, 256, (h, w), dtype=np.uint8)
        I = integral(img).astype(np.int32)
        Q = integral(img.astype(np.int64) ** 2)
        refused = (general == 0 and sqk == 64)
        name = "integral32 general=%d %dx%d sq=%d" % (general, w, h, sqk)

        def reader(res, pos, I=I, Q=Q, sqk=sqk, w=w, h=h, refused=refused, name=name):
            got, pos = take(res, pos, (h + 1) * (w + 1), np.int32)
            g2, pos = take(res, pos, (h + 1) * (w + 1), np.int64)
            CHECKS[0] += 2
            if refused:
                untouched = np.full((h + 1, w + 1), -7, np.int32)
                return pos, (compare(name, got.reshape(h + 1, w + 1), untouched)
                             + compare(name + " squares", g2.reshape(h + 1, w + 1),
                                       untouched.astype(np.int64)))
            wq = Q if sqk else np.zeros_like(Q)
            return pos, (compare(name, got.reshape(h + 1, w + 1), I)
                         + compare(name + " squares", g2.reshape(h + 1, w + 1), wq))
        batch.add(words(10, general, w, h, sqk) + img.tobytes(), reader)


def model_pad(buf, w, h):
    """The border rules of small levels, step by step."""
    B = buf.copy()
    if (w >= 25 and h >= 25) or w + 12 > B.shape[1] or h + 12 > B.shape[0]:
        return 0, w, h, B
    B[6:h + 6, 6:w + 6] = buf[0:h, 0:w]
    for k in range(6):
        B[5 - k, 6:w + 6] = B[6 - k, 6:w + 6]
        B[h + 6 + k, 6:w + 6] = B[h + 5 + k, 6:w + 6]
    for r in range(h + 12):
        for k in range(6):
            B[r, 5 - k] = B[r, 6 - k]
            B[r, w + 6 + k] = B[r, w + 5 + k]
    for r in range(6):
        B[r, 0:6] = (int(B[r + 6, 0]) + int(B[r, 6])) >> 1
        B[r, w + 6:w + 12] = (int(B[r + 6, w + 6]) + int(B[r, w])) >> 1
    for r in range(h + 6, h + 12):
        B[r, 0:6] = (int(B[r - 6, 0]) + int(B[r, 6])) >> 1
        B[r, w + 6:w + 12] = (int(B[r - 6, w + 6]) + int(B[r, w])) >> 1
    return 1, w + 12, h + 12, B


def pad_cases(batch):
    for (w, h, rw, rh) in [(21, 30, 40, 44), (23, 23, 40, 40), (25, 25, 40, 40), (30, 24, 48, 40),
                           (3, 4, 16, 16), (24, 24, 35, 40), (20, 29, 40, 40)]:
        buf = rng.integers(0, 256, (rh, rw), dtype=np.uint8)
        want = model_pad(buf, w, h)
        name = "pad %dx%d in %dx%d" % (w, h, rw, rh)

        def reader(res, pos, want=want, name=name, rw=rw, rh=rh):
            head, pos = take(res, pos, 3, np.int32)
            got, pos = take(res, pos, rw * rh)
            CHECKS[0] += 1
            bad = compare(name + " sizes", head, np.array(want[:3], np.int32))
            return pos, bad + compare(name, got.reshape(rh, rw), want[3])
        batch.add(words(11, w, h, rw, rh) + buf.tobytes(), reader)


def main():
    batch = Batch()
    pad_cases(batch)
    input_cases(batch)
    level_cases(batch)
    window_cases(batch)
    resizer_cases(batch)
    integral_cases(batch)
    failures = batch.run()
    print("%d passed, %d failed" % (CHECKS[0] - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
