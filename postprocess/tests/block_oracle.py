#!/usr/bin/python3
"""Differential check of the 2x2 block routines (mode 3, unscaled or exactly
doubled) run through pptool, destination ending at a guard page, against a
numpy/plain-Python model:

- YUV to 16-bit RGB with error diffusion: the table sums of tables_oracle.py
  plus a residual per channel that starts at ((1 << (8 - n)) - 1) / 2 << 20
  on every pair of rows and runs through each 2x2 block top-left, top-right,
  bottom-left, bottom-right, block after block along the pair;
- exactly twice the size: each source pixel becomes a 2x2 block;
- RGB to YUV with the Q14 dual multiplies (band code 3, not mirrored):
  start + cB B + cR R + cG G, >> 14, no rounding, chroma of a cell from its
  first source pixel;
and a rectangle of odd size takes the per-pixel route of the same routine
and must give what the block path gives: error diffusion in the same order,
a 2x2 cell cut by the right or bottom edge keeping the order of the pixels
it has (without diffusion: every pixel converted on its own). Transposed
conversions (rotations by 90 and 270 degrees, with and without mirroring)
run the block code too: their whole-block cases run with pptool's
--block-only, which drops the walk, so a pixel the block code left would
stay unwritten; the dual multiplies serve untransposed conversions only.

usage: block_oracle.py PPTOOL
"""
import os
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import anytoany_oracle as A  # noqa: E402
import tables_oracle as T  # noqa: E402
import unscaled_oracle as U  # noqa: E402

rng = np.random.default_rng(int(os.environ.get("PP_SEED", "20261217")))

# Q14 dual-multiply coefficients, BT.601 video range: Y, U, V from R, G, B.
DUAL_601 = ((4191, 8228, 1598), (-2419, -4750, 7168), (7168, -6003, -1166))


def convert_cells(yuv_at, rect, dname, std, grey, dither, out):
    """Pixel values of the YUV-to-RGB conversion of routine rectangle rect
    (left, top, right, bottom) into out[y, x]; yuv_at(x, y) gives a pixel's
    Y, U, V. With dither the residuals run through each 2x2 cell top-left,
    top-right, bottom-left, bottom-right (pixels past the rectangle's right
    or bottom skipped), cell after cell along a pair of rows, and start
    again at every pair."""
    bits, *pos = A.RGB[dname]
    widths = [wd for _, wd in pos]
    table = T.model_yuv2rgb(std, bits == 16, 0, 0, 0, grey)
    size = len(table)
    t = np.frombuffer(table[size - 3072:], "<u4").reshape(3, 256)
    left, top, right, bottom = rect
    for y0 in range(top, bottom, 2):
        err = [((1 << (8 - n)) - 1) // 2 << 20 if n < 8 else 0 for n in widths]
        for x0 in range(left, right, 2):
            for p in range(4):
                sx, sy = x0 + (p & 1), y0 + (p >> 1)
                if sx >= right or sy >= bottom:
                    continue
                y, u, v = yuv_at(sx, sy)
                yw, uw, vw = int(t[0][y]), int(t[1][u]), int(t[2][v])
                sums = [(yw + vw) & 0xFFFFFFFF, (yw + (((uw + vw) << 16) & 0xFFFFFFFF)) & 0xFFFFFFFF,
                        (yw + uw) & 0xFFFFFFFF]
                comps = []
                for k in range(3):
                    s, n = sums[k], widths[k]
                    if dither and n < 8:
                        s = (s + err[k]) & 0xFFFFFFFF
                        err[k] = s & (((1 << (8 - n)) - 1) << 20)
                    comps.append(table[s >> ((28 - n) if bits == 16 else 20)])
                val = 0
                if bits == 32:
                    val = 255 << (48 - sum(p_ for p_, _ in pos))
                for k in range(3):
                    val |= comps[k] << pos[k][0]
                out[sy, sx] = val


def rgb_image(sname, sw, sh, sbuf, dname, dither, orient):
    """Per destination pixel its value (YUV source into RGB), error diffusion
    along the block path of each source row pair when asked."""
    src = A.Layout(sname, sw, sh)
    out = np.zeros((sh, sw), np.int64)
    convert_cells(lambda x, y: A.read_source(src, sbuf, x, y)[0][:3], (0, 0, sw, sh), dname, 0x10001,
                  sname == "GRAY8", dither, out)
    if orient & 1:
        out = out.T
    if orient & 2:
        out = out[:, ::-1]
    if orient & 4:
        out = out[::-1, :]
    return out


def to_bytes(img, nbytes):
    h, w = img.shape
    flat = img.reshape(-1)
    res = np.zeros(h * w * nbytes, np.uint8)
    for k in range(nbytes):
        res[k::nbytes] = (flat >> (8 * k)) & 0xFF
    return res


def dual_reference(sname, sw, sh, sbuf, dname, orient):
    """RGB source into YUV by the dual multiplies (not mirrored here)."""
    src = A.Layout(sname, sw, sh)
    dst = A.Layout(dname, sw, sh)
    out = np.zeros(dst.size, np.uint8)
    done = set()
    for sy in range(sh):
        for sx in range(sw):
            (r, g, b, _), _ = A.read_source(src, sbuf, sx, sy)
            vals = []
            for i, (kr, kg, kb) in enumerate(DUAL_601):
                start = (16 << 14) if i == 0 else (128 << 14)
                vals.append(((start + kr * r + kg * g + kb * b) >> 14) & 0xFF)
            off, pitch, xs, _, _ = dst.planes[0]
            out[off + sy * pitch + sx * xs] = vals[0]
            _, _, _, hs, vs = dst.planes[1]
            key = (sx // hs, sy // vs)
            if key in done:
                continue
            done.add(key)
            for i in (1, 2):
                off, pitch, xs, _, _ = dst.planes[i]
                out[off + key[1] * pitch + key[0] * xs] = vals[i]
    return out


def main():
    failures = checks = 0
    cases = []
    # (source, destination, orientation, source size, doubled, dither, level)
    for (s, d) in (("NV21", "RGB565"), ("I422", "RGB565"), ("I444", "BGR565"), ("I420", "RGB565"),
                   ("GRAY8", "RGB565"), ("I440", "RGB565")):
        for orient in (0, 2, 4):
            if (s, d, orient) == ("I420", "RGB565", 0):
                continue  # a fixed routine's pair
            cases.append((s, d, orient, (14, 10), False, True, 0))
    for (s, d) in (("I420", "RGB565"), ("I422", "BGR565"), ("I444", "RGB565")):
        for orient in (0, 2, 4):
            for dither in (False, True):
                if (s, d, orient, dither) == ("I420", "RGB565", 0, True):
                    continue
                cases.append((s, d, orient, (8, 6), True, dither, 0))
    for (s, d) in (("RGB888", "I420"), ("XRGB8888", "NV21"), ("RGB565", "I444"), ("BGR888", "I422")):
        cases.append((s, d, 0, (14, 10), False, False, 3))
    # Odd sizes: the per-pixel route.
    for (s, d, orient, size) in (("NV21", "RGB565", 2, (13, 9)), ("I420", "RGB565", 4, (13, 9)),
                                 ("I444", "BGR565", 0, (13, 9)), ("GRAY8", "RGB565", 7, (13, 9)),
                                 ("I420", "RGB565", 3, (14, 10)), ("NV21", "RGB565", 5, (13, 9))):
        cases.append((s, d, orient, size, False, True, 0))
    cases.append(("I422", "RGB565", 2, (13, 9), False, False, 0))
    # Level 4: the same conversions with preloads of the source rows.
    for (s, d, orient, size, doubled, dither) in (("I420", "BGR565", 0, (14, 10), False, True),
                                                  ("NV21", "RGB565", 4, (14, 10), False, True),
                                                  ("I444", "RGB565", 2, (8, 6), True, False),
                                                  ("I422", "RGB565", 3, (13, 9), False, True)):
        cases.append((s, d, orient, size, doubled, dither, 4))
    cases.append(("RGB888", "I420", 0, (13, 9), False, False, 3))
    # Transposed: whole blocks by the block code alone, odd sizes by the
    # block code and the walk together.
    for orient in (3, 5, 1, 7):
        for s in ("I420", "I422", "I444", "GRAY8", "I440", "NV21"):
            cases.append((s, "RGB565" if s != "I444" else "BGR565", orient, (14, 10), False, True, 0, True))
        for s in ("I420", "I444", "NV21"):
            cases.append((s, "RGB565", orient, (13, 9), False, True, 0))
        for (s, d) in (("I420", "RGB565"), ("I422", "BGR565"), ("I444", "RGB565")):
            for dither in (False, True):
                cases.append((s, d, orient, (8, 6), True, dither, 0, True))
        for (s, d) in (("I420", "RGBA8888"), ("I422", "RGB888")):
            cases.append((s, d, orient, (14, 10), False, False, 0, True))
        for (s, d) in (("RGB888", "I420"), ("XRGB8888", "NV21"), ("RGB565", "I444"), ("BGR888", "I422")):
            cases.append((s, d, orient, (14, 10), False, False, 3, True))
        cases.append(("RGB888", "I420", orient, (13, 9), False, False, 3))
    with tempfile.TemporaryDirectory() as tmp:
        for (s, d, orient, (sw, sh), doubled, dither, level, *alone) in cases:
            src = A.Layout(s, sw, sh)
            sbuf = rng.integers(0, 256, size=src.size, dtype=np.uint8)
            dw, dh = (2 * sw, 2 * sh) if doubled else (sw, sh)
            if orient & 1:
                dw, dh = dh, dw
            odd = (sw | sh) & 1
            if level == 3 and not odd and not orient & 1:
                want = dual_reference(s, sw, sh, sbuf, d, orient)
            elif level == 3:
                want = U.reference(s, sw, sh, sbuf, d, orient)
            else:
                img = rgb_image(s, sw, sh, sbuf, d, dither, orient)
                if doubled:
                    img = np.repeat(np.repeat(img, 2, axis=0), 2, axis=1)
                want = to_bytes(img, A.RGB[d][0] // 8)
            extra = (["--dither"] if dither else []) + (["--level", str(level)] if level else []) + \
                (["--block-only"] if alone else [])
            name = "%s %dx%d -> %s %dx%d orientation %d%s" % (s, sw, sh, d, dw, dh, orient,
                                                             "".join(" " + e for e in extra))
            checks += 1
            if not A.converts_to(tmp, name, (s, sw, sh, sbuf), (d, dw, dh), orient, "3", want, extra):
                failures += 1
    print("%d checks, %d failed" % (checks, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
