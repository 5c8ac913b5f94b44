#!/usr/bin/python3
"""Differential check of the scaled generated routines run through pptool
(source and destination each ending at a guard page) against a plain
per-pixel reference written from the sampling rules:

- positions in 16.16: nearest x * step, bilinear x * step + ceil(step / 2)
  - 0x8000 (centre alignment); bilinear luma (or RGB components) from the
  four neighbours with (f * (b - a)) >> 16 across then down; columns left
  of the source read column 0 with fraction 0, the next column never
  passes the last; rows clamped to the source when enlarging; chroma of a
  YUV source always nearest at the truncated position;
- chroma of a subsampled destination: the per-pixel routine (mode 1) keeps
  the last pixel of the cell in its walk (rows, then columns, in the
  source's orientation); the group routines (modes 2 and 3) keep the
  cell's first pixel;
- YUV sources in 2x2 groups when neither step shrinks, mode 2: pixels
  visited in the order 0, 1, 2, 3 (0, 2, 1, 3 under transposition or for
  full-width half-height chroma); one whose source chroma the order says is
  shared with an earlier pixel, or (YUV destinations) that writes no
  chroma, loads none and keeps the chroma of the last pixel that loaded;
  mode 3 into RGB: a pixel takes the chroma of the group pixel in the first
  row (column) when the source chroma is halved vertically (horizontally);
  with --dither into 16-bit RGB the residuals run through each 2x2 group
  top-left, top-right, bottom-left, bottom-right along a pair of rows,
  restarting at every pair (block_oracle.convert_cells).

Colour functions as in anytoany_oracle.py (YUV to RGB through the modelled
lookup tables of tables_oracle.py; YUV to YUV with a range change or a
brightness through the adjustment table model of tables_oracle.py).

Scaled mode 3 runs block code (2x2 RGB blocks, 4x4 luma blocks per YUV
plane) over the whole blocks from a rectangle's corner when their cells
line up with the walk's, and the per-pixel walk behind it for the columns
and rows left over, transposed or not; a rectangle smaller than a block,
with cells that do not line up, or of odd width under error diffusion goes
to the walk whole. Those cases run a second time with --block-only (no walk
behind the block code): the block code alone must give the reference over
its part and leave the rest untouched.

usage: scaled_oracle.py PPTOOL
"""
import os
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import anytoany_oracle as A  # noqa: E402
import refcache  # noqa: E402
import tables_oracle as T  # noqa: E402
import unscaled_oracle as U  # noqa: E402

SEED = int(os.environ.get("PP_SEED", "20261217"))
# The per-pixel references, made once for the plain and the sanitized run.
REFS = refcache.RefCache("scaled_oracle")


def lerp(a, b, f):
    return a + ((f * (b - a)) >> 16)


class PaletteLayout:
    """A palette source: indices of b bits, the first pixel in the top bits."""

    def __init__(self, name, w, h, palette):
        self.name, self.w, self.h = name, w, h
        self.bits = int(name[5:])
        self.pitch = (w * self.bits + 7) // 8
        self.size = self.pitch * h
        self.rgb, self.comps, self.palette = True, 1, palette

    def read(self, buf, sx, sy):
        per = 8 // self.bits
        byte = int(buf[sy * self.pitch + sx // per])
        index = (byte >> ((per - 1 - sx % per) * self.bits)) & ((1 << self.bits) - 1)
        e = int(self.palette[index])
        return [(e >> 16) & 0xFF, (e >> 8) & 0xFF, e & 0xFF, None], None


def source_layout(name, w, h, palette=None):
    return PaletteLayout(name, w, h, palette) if name.startswith("INDEX") else A.Layout(name, w, h)


class Sampler:
    def __init__(self, src, buf, hs, vs, smooth):
        self.src, self.buf, self.hs, self.vs, self.smooth = src, buf, hs, vs, smooth

    def pos(self, c, step):
        return c * step + step - (step >> 1) - 0x8000 if self.smooth else c * step

    def col(self, x):
        p = self.pos(x, self.hs)
        c, f = p >> 16, p & 0xFFFF
        if c < 0:
            c, f = 0, 0
        return c, min(c + 1, self.src.w - 1), f

    def row(self, y):
        p = self.pos(y, self.vs)
        if self.smooth and self.vs < 0x10000:
            p = max(0, min(p, (self.src.h - 1) << 16))
        r, f = p >> 16, p & 0xFFFF
        return r, (r + 1 if f else r), f

    def comps(self, sx, sy):
        if isinstance(self.src, PaletteLayout):
            return self.src.read(self.buf, sx, sy)
        return A.read_source(self.src, self.buf, sx, sy)

    def sample(self, x, y, cx=None, cy=None):
        """Components at routine pixel (x, y); chroma of a YUV source from
        routine pixel (cx, cy) when given."""
        c0, c1, fx = self.col(x)
        r0, r1, fy = self.row(y)
        p00, raw = self.comps(c0, r0)
        if not self.smooth:
            out = list(p00)
        else:
            p10, _ = self.comps(c1, r0)
            p01, _ = self.comps(c0, r1)
            p11, _ = self.comps(c1, r1)
            n = 4 if self.src.rgb else 1
            out = list(p00)
            for k in range(n):
                if p00[k] is None:
                    continue
                top = lerp(p00[k], p10[k], fx)
                bot = lerp(p01[k], p11[k], fx)
                out[k] = lerp(top, bot, fy)
            raw = None
        if not self.src.rgb and self.src.comps == 3:
            ccol = self.col(x if cx is None else cx)[0]
            crow = self.row(y if cy is None else cy)[0]
            own, _ = self.comps(ccol, crow)
            out[1], out[2] = own[1], own[2]
        return out, raw


def chroma_source(sname, dname, x, y, transposed, mode, shrink, kx, ky, x0, y0):
    """Routine pixel whose chroma the group pixel (x, y) uses (YUV sources);
    groups are the destination's 2x2 cells over the whole picture ((x + kx)
    and (y + ky) even at their first pixel, or the picture's first column or
    row cuts them), whichever rectangle (corner x0, y0) is converted."""
    s, d = A.Layout(sname, 4, 4), A.Layout(dname, 4, 4)
    hsub, vsub = s.planes[1][3], s.planes[1][4]
    bx, by = (x + kx) & 1 if x != 0 else 0, (y + ky) & 1 if y != 0 else 0
    gx, gy = x - bx, y - by
    if mode == "3":
        # the pixel of the group sharing the sample (first row or column)
        if shrink or not d.rgb:
            return x, y
        return (gx if hsub > 1 else x), (gy if vsub > 1 else y)
    if shrink:
        return x, y
    tall = hsub == 1 and vsub == 2
    ordr = [0, 2, 1, 3] if (tall or transposed) else [0, 1, 2, 3]
    hh, vh = hsub > 1, vsub > 1
    if tall:
        hh, vh = vh, hh
    load = [True, not hh, not vh, not hh and not vh]
    if not d.rgb:
        # pixels that write no chroma load none
        dh, dv = (d.planes[1][4], d.planes[1][3]) if transposed else (d.planes[1][3], d.planes[1][4])
        for i, q in enumerate(ordr):
            if ((q & 1) and dh > 1) or ((q >> 1) and dv > 1):
                load[i] = False
    last = 0
    for i, q in enumerate(ordr):
        if load[i]:
            last = q
        if q == by * 2 + bx:
            return gx + (last & 1), gy + (last >> 1)
    return x, y


def effective_mode(mode, sname, dname, smooth):
    """Mode 3 becomes 2 with smoothing, a packed side or a semi-planar
    source into anything but I420."""
    packed = ("YUYV", "UYVY")
    if mode == "3" and (smooth or sname in packed or dname in packed or
                        (sname in ("NV21", "NV12") and dname != "I420")):
        return "2"
    return mode


def routine_rect(rect, dw, dh, orient):
    """A destination rectangle in the routine's coordinates."""
    l, tp, r, b = rect
    if orient & 4:
        tp, b = dh - b, dh - tp
    if orient & 2:
        l, r = dw - r, dw - l
    return (tp, l, b, r) if orient & 1 else (l, tp, r, b)


def dest_rect(rect, dw, dh, orient):
    """A rectangle in the routine's coordinates in the destination's."""
    l, tp, r, b = rect
    if orient & 1:
        l, tp, r, b = tp, l, b, r
    if orient & 2:
        l, r = dw - r, dw - l
    if orient & 4:
        tp, b = dh - b, dh - tp
    return (l, tp, r, b)


def reference(sname, sw, sh, sbuf, dname, dw, dh, orient, mode, smooth, regions=None, palette=None, dither=False,
              init=0):
    """regions: (destination rectangle, mode of the routine that converts
    it); by default the whole destination in the given mode."""
    src, dst = source_layout(sname, sw, sh, palette), A.Layout(dname, dw, dh)
    t = orient & 1
    ew, eh = (dh, dw) if t else (dw, dh)
    hs, vs = A.step(sw, ew), A.step(sh, eh)
    exact = (hs, vs) == (0x10000, 0x10000)
    smp = Sampler(src, sbuf, hs, vs, smooth and not exact)
    out = np.full(dst.size, init, np.uint8)
    conv = None
    if not src.rgb and dst.rgb:
        bits, *pos = A.RGB[dname]
        table = T.model_yuv2rgb(0x10001, bits == 16, 0, 0, 0, sname == "GRAY8")
        conv = A.yuv_to_rgb_fn(table, bits == 16, [wd for _, wd in pos])
    shrink = hs > 0x10000 or vs > 0x10000
    mlr, mud = orient & 2, orient & 4
    kx = ((dh if mud else 0) if t else (dw if mlr else 0)) & 1
    ky = ((dw if mlr else 0) if t else (dh if mud else 0)) & 1

    def put(x, y, comps, raw, first_only, written):
        dx, dy = U.dest_of(x, y, dw, dh, orient)
        if dst.comps == 3:
            vals = A.rgb_to_yuv(*comps[:3], 0x10001) if src.rgb else comps[:3]
            off, pitch, xs, _, _ = dst.planes[0]
            out[off + dy * pitch + (dx ^ dst.swap) * xs] = vals[0]
            _, _, _, hsub, vsub = dst.planes[1]
            key = (dx // hsub, dy // vsub)
            if first_only and key in written:
                return
            written.add(key)
            for i in (1, 2):
                off, pitch, xs, _, _ = dst.planes[i]
                out[off + key[1] * pitch + key[0] * xs] = vals[i]
            return
        if dname == "GRAY8":
            v = A.rgb_to_yuv(*comps[:3], 0x10001)[0] if src.rgb else comps[0]
            nbytes = 1
        else:
            bits, *pos = A.RGB[dname]
            nbytes = bits // 8
            if raw is not None and A.RGB[sname][0] == bits and A.RGB[sname][2:] == A.RGB[dname][2:] and bits != 24:
                v = raw
            else:
                rgb = [comps[k] >> (8 - pos[k][1]) for k in range(3)] if src.rgb else conv(*comps[:3])
                v = 0
                if bits == 32:
                    fourth = 48 - sum(p for p, _ in pos)
                    v = (comps[3] if (src.rgb and A.RGB.get(sname, (0,))[0] == 32) else 255) << fourth
                for k in range(3):
                    v |= rgb[k] << pos[k][0]
        o = dy * dst.planes[0][1] + dx * nbytes
        out[o:o + nbytes] = list((v & 0xFFFFFFFF).to_bytes(4, "little")[:nbytes])

    for (rect, rmode) in (regions or [((0, 0, dw, dh), mode)]):
        rmode = effective_mode(rmode, sname, dname, smooth)
        group = rmode != "1"
        plan = group and not exact and not src.rgb and src.comps == 3
        x0, y0, x1, y1 = routine_rect(rect, dw, dh, orient)
        written = set()
        yuv = {}
        for y in range(y0, y1):
            for x in range(x0, x1):
                cx, cy = chroma_source(sname, dname, x, y, t, rmode, shrink, kx, ky, x0, y0) if plan else (x, y)
                comps, raw = smp.sample(x, y, cx, cy)
                put(x, y, comps, raw, group, written)
                yuv[x, y] = comps[:3]
        if dither and conv and not (smooth and not exact) and A.RGB[dname][0] == 16:
            import block_oracle as B
            vals = {}
            B.convert_cells(lambda x, y: yuv[x, y], (x0, y0, x1, y1), dname, 0x10001, sname == "GRAY8", True,
                            _Cells(vals))
            for (x, y), v in vals.items():
                dx, dy = U.dest_of(x, y, dw, dh, orient)
                o = dy * dst.planes[0][1] + dx * 2
                out[o:o + 2] = (v & 0xFF, v >> 8)
    return out


class _Cells:
    """out[y, x] = v into a dictionary keyed (x, y)."""

    def __init__(self, d):
        self.d = d

    def __setitem__(self, key, v):
        self.d[key[1], key[0]] = v


def say(line):
    sys.stdout.write(line + "\n")  # one write: lines of parallel cases stay whole


ROT = {0: [], 2: ["--mirror", "h"], 4: ["--mirror", "v"], 3: ["--rotate", "90"], 5: ["--rotate", "270"],
       6: ["--rotate", "180"], 7: ["--rotate", "90", "--mirror", "v"], 1: ["--rotate", "90", "--mirror", "h"]}


# Colour IDs without range bits, for conversions through the adjustment table.
YUV_IDS = {"I420": 0x50000811, "I444": 0x50000800, "NV21": 0x70000002}
FULL, VIDEO = 0x1000, 0x0000


def run_case(tmp, s, sw, sh, d, dw, dh, orient, mode, smooth, level=None, split=None, seed=SEED, dither=False,
             adjust=None, blocks_only=False, part=None, cache=False, rect=None, guard_front=False):
    """adjust: (source range, destination range, brightness) of a YUV-to-YUV
    conversion; blocks_only: no walk behind the block code; cache: through
    the handle cache (mode 256, the palette the caller's); rect: only this
    destination rectangle of an RGB destination converted (pptool --rect),
    which must give the bytes of the whole picture's conversion there and
    leave the rest zero; part: the
    destination rectangle the block code converts then (None: all), the
    rest stays as it was (zero)."""
    rng = np.random.default_rng([seed, sw, sh, dw, dh, orient])
    palette = rng.integers(0, 1 << 24, size=256, dtype=np.uint32) if s.startswith("INDEX") else None
    src = source_layout(s, sw, sh, palette)
    sbuf = rng.integers(0, 256, size=src.size, dtype=np.uint8)
    regions = [(part, mode)] if part else split
    args = (s, sw, sh, sbuf, d, dw, dh, orient, mode, smooth, regions, palette, dither)
    want = REFS.get(args, lambda: reference(*args))
    written = np.ones(want.shape, bool)
    if rect:
        nb = A.RGB[d][0] // 8
        inside = np.zeros((dh, dw * nb), bool)
        inside[rect[1]:rect[3], rect[0] * nb:rect[2] * nb] = True
        want = np.where(inside.reshape(-1), want, 0).astype(np.uint8)
    if part:
        written = want == REFS.get(args + (255,), lambda: reference(*args, 255))
    sid, did = s, d
    if adjust:
        srng, drng, bright = adjust
        std = {FULL: 0x10002, VIDEO: 0x10001}
        table = np.frombuffer(T.model_yuv2yuv(std[srng], std[drng], bright, 0, 0), np.uint8)
        luma = np.arange(want.size) < dw * dh  # planar and semi-planar: the luma plane first
        want = np.where(luma, table[want], table[256 + want.astype(np.int64)])
        want = np.where(written, want, 0)
        sid, did = "%#x" % (YUV_IDS[s] | srng), "%#x" % (YUV_IDS[d] | drng)
    inp, outp = tmp + "-in.raw", tmp + "-out.raw"
    sbuf.tofile(inp)
    args = ["convert", sid, "%dx%d" % (sw, sh), inp, did, "%dx%d" % (dw, dh), outp,
            "--mode", mode] + ROT[orient] + (["--smooth"] if smooth else [])
    if adjust and adjust[2]:
        args += ["--brightness", str(adjust[2])]
    if blocks_only:
        args += ["--block-only"]
    if palette is not None:
        palette.astype("<u4").tofile(tmp + "-palette.raw")
        args += ["--palette", tmp + "-palette.raw"]
    if level:
        args += ["--level", str(level)]
    if dither:
        args += ["--dither"]
    if cache:
        args += ["--cache"]
    if rect:
        args += ["--rect", "%d,%d,%d,%d" % rect]
    if guard_front:
        args += ["--guard-front"]
    res = A.SERVER.run(args)
    name = "%s %dx%d -> %s %dx%d mode %s orientation %d%s%s%s%s%s" % (
        s, sw, sh, d, dw, dh, mode, orient, " smooth" if smooth else "", " level %d" % level if level else "",
        " dither" if dither else "", " adjust %s" % (adjust,) if adjust else "",
        (" blocks only" + (" over %s" % (part,) if part else "")) if blocks_only else "")
    if cache:
        name += " through the cache"
    if rect:
        name += " rectangle %s of the whole" % (rect,)
    if guard_front:
        name += " (buffers after a guard page)"
    if split:
        name += " (%s)" % " ".join("%s:%s" % (m, r) for r, m in split)
    if res.returncode != 0:
        say("FAIL %s: %s" % (name, (res.stdout + res.stderr).strip()))
        return False
    got = np.fromfile(outp, np.uint8)
    if got.shape != want.shape or not np.array_equal(got, want):
        bad = np.nonzero(got != want)[0] if got.shape == want.shape else []
        say("FAIL %s: %d bytes differ, first %s" % (name, len(bad), bad[:6]))
        return False
    say("ok   %s" % name)
    return True


def stretch_cases():
    """Scaled mode 3 on the block path, each run whole and with the block
    code alone, and rectangles the block code must leave to the walk."""
    def case(s, sw, sh, d, dw, dh, orient, dither=False, adjust=None, blocks_only=False, part=None):
        return (s, sw, sh, d, dw, dh, orient, "3", False, None, None, SEED, dither, adjust, blocks_only, part)

    # (source, source size, destination, destination size, orientations, dither, adjustment): sizes of whole
    # 2x2 (into RGB) or 4x4 (into YUV) blocks, enlarging by non-integer factors, shrinking, and one axis each.
    table = [
        ("I420", (9, 7), "RGB565", (14, 12), (0, 2, 4, 6), False, None),
        ("I420", (15, 11), "RGB565", (10, 6), (0, 6), False, None),
        ("I420", (9, 7), "RGB565", (14, 12), (2, 4, 6), True, None),  # (unturned: the fixed routine)
        ("I420", (15, 11), "BGR565", (6, 10), (0, 2), True, None),
        ("I422", (9, 7), "RGBA8888", (14, 12), (0, 2), False, None),
        ("I422", (10, 9), "RGB565", (14, 6), (0, 4), True, None),
        ("I440", (9, 7), "RGB888", (12, 10), (0, 4), False, None),
        ("I444", (15, 11), "BGR565", (10, 6), (0, 2), False, None),
        ("GRAY8", (9, 7), "RGB565", (14, 12), (0, 6), True, None),
        ("GRAY8", (15, 11), "RGBA8888", (10, 6), (0,), False, None),
        ("RGB888", (9, 7), "RGB565", (14, 12), (0, 2), False, None),
        ("RGB565", (15, 11), "RGB888", (10, 6), (0, 4), False, None),
        ("XRGB8888", (9, 7), "RGBA8888", (14, 12), (0, 6), False, None),
        ("RGB565", (9, 7), "RGB565", (14, 12), (0, 2), False, None),
        ("I420", (9, 7), "I420", (16, 12), (0, 2, 4, 6), False, None),
        ("I420", (15, 11), "I420", (12, 8), (0, 6), False, None),
        ("I420", (10, 7), "I420", (8, 12), (0, 2), False, None),
        ("I420", (9, 7), "NV21", (16, 12), (0, 2, 4), False, None),
        ("I444", (15, 11), "I420", (12, 8), (0, 2), False, None),
        ("I422", (9, 7), "I444", (16, 12), (0, 6), False, None),
        ("NV21", (9, 7), "I420", (16, 12), (0, 4), False, None),
        ("GRAY8", (9, 7), "I420", (16, 12), (0, 2), False, None),
        ("I420", (15, 11), "GRAY8", (12, 8), (0, 4), False, None),
        ("RGB888", (9, 7), "I420", (16, 12), (0, 2, 4, 6), False, None),
        ("RGBA8888", (15, 11), "NV21", (12, 8), (0, 2), False, None),
        ("RGB565", (9, 7), "I444", (8, 16), (0, 4), False, None),
        ("I420", (9, 7), "I420", (16, 12), (0, 2), False, (FULL, VIDEO, 0)),
        ("I420", (15, 11), "NV21", (12, 8), (0, 6), False, (VIDEO, VIDEO, 10)),
        ("I444", (9, 7), "I420", (16, 12), (0,), False, (VIDEO, FULL, -7)),
        # Transposed (1: turned, 3 and 5: turned and mirrored, 7: turned and both mirrors).
        ("I420", (9, 7), "RGB565", (12, 14), (1, 3, 5, 7), False, None),
        ("I420", (15, 11), "RGB565", (6, 10), (3, 5), False, None),
        ("I420", (9, 7), "RGB565", (12, 14), (1, 3, 5, 7), True, None),
        ("I420", (15, 11), "BGR565", (10, 6), (3, 7), True, None),
        ("I422", (9, 7), "RGBA8888", (12, 14), (3, 5), False, None),
        ("I422", (10, 9), "RGB565", (6, 14), (1, 7), True, None),
        ("I440", (9, 7), "RGB888", (10, 12), (3, 7), False, None),
        ("I444", (15, 11), "BGR565", (6, 10), (1, 5), False, None),
        ("GRAY8", (9, 7), "RGB565", (12, 14), (3, 5), True, None),
        ("GRAY8", (15, 11), "RGBA8888", (6, 10), (7,), False, None),
        ("RGB888", (9, 7), "RGB565", (12, 14), (3, 7), False, None),
        ("RGB565", (15, 11), "RGB888", (6, 10), (1, 5), False, None),
        ("XRGB8888", (9, 7), "RGBA8888", (12, 14), (3, 5), False, None),
        ("RGB565", (9, 7), "RGB565", (12, 14), (3, 7), False, None),
        ("I420", (9, 7), "I420", (12, 16), (1, 3, 5, 7), False, None),
        ("I420", (15, 11), "I420", (8, 12), (3, 5), False, None),
        ("I420", (10, 7), "I420", (12, 8), (3, 7), False, None),
        ("I420", (9, 7), "NV21", (12, 16), (3, 5, 7), False, None),
        ("I444", (15, 11), "I420", (8, 12), (3, 5), False, None),
        ("I422", (9, 7), "I444", (12, 16), (1, 7), False, None),
        ("NV21", (9, 7), "I420", (12, 16), (3, 5), False, None),
        ("GRAY8", (9, 7), "I420", (12, 16), (3, 7), False, None),
        ("I420", (15, 11), "GRAY8", (8, 12), (3, 5), False, None),
        ("RGB888", (9, 7), "I420", (12, 16), (1, 3, 5, 7), False, None),
        ("RGBA8888", (15, 11), "NV21", (8, 12), (3, 7), False, None),
        ("RGB565", (9, 7), "I444", (16, 8), (3, 5), False, None),
        ("I420", (9, 7), "I420", (12, 16), (3, 7), False, (FULL, VIDEO, 0)),
        ("I420", (15, 11), "NV21", (8, 12), (3, 5), False, (VIDEO, VIDEO, 10)),
        ("I444", (9, 7), "I420", (12, 16), (1,), False, (VIDEO, FULL, -7)),
    ]
    out = []
    for s, (sw, sh), d, (dw, dh), orients, dither, adjust in table:
        for orient in orients:
            for blocks_only in (False, True):
                out.append(case(s, sw, sh, d, dw, dh, orient, dither, adjust, blocks_only))
    # Rectangles the block code takes in part or not at all: whole, the
    # blocks and the walk convert them; with the block code alone, its part
    # (bw x bh in the routine's orientation from the corner it starts at)
    # and nothing else (bw = bh = 0: odd width under error diffusion, cells
    # that do not line up under mirroring, smaller than a block).
    for s, (sw, sh), d, (dw, dh), orient, dither, adjust, (bw, bh) in (
            ("I420", (9, 7), "RGB565", (13, 9), 2, True, None, (0, 0)),
            ("I420", (9, 7), "BGR565", (13, 9), 0, True, None, (0, 0)),
            ("I420", (9, 7), "BGR565", (14, 11), 0, True, None, (14, 10)),
            ("I420", (9, 7), "RGBA8888", (13, 11), 2, False, None, (0, 0)),
            ("I420", (9, 7), "RGBA8888", (14, 11), 2, False, None, (14, 10)),
            ("I420", (9, 7), "RGB888", (13, 11), 4, False, None, (0, 0)),
            ("I444", (9, 7), "RGB888", (13, 11), 4, False, None, (12, 10)),
            ("I422", (15, 11), "RGB565", (9, 5), 0, True, None, (0, 0)),
            ("I420", (9, 7), "I420", (14, 13), 0, False, None, (12, 12)),
            ("I420", (9, 7), "I420", (13, 12), 2, False, None, (0, 0)),
            ("I420", (9, 7), "I420", (3, 12), 0, False, None, (0, 0)),
            ("RGB888", (9, 7), "I420", (16, 10), 4, False, None, (16, 8)),
            ("RGB565", (15, 11), "NV21", (11, 6), 0, False, None, (8, 4)),
            ("I420", (9, 7), "NV21", (13, 9), 0, False, (FULL, VIDEO, 0), (12, 8)),
            # Transposed.
            ("I420", (9, 7), "RGB565", (13, 9), 5, True, None, (0, 0)),
            ("I420", (9, 7), "RGB565", (11, 14), 1, True, None, (14, 10)),
            ("I420", (9, 7), "BGR565", (12, 13), 7, True, None, (0, 0)),
            ("I420", (9, 7), "RGB565", (13, 9), 3, True, None, (0, 0)),
            ("I420", (9, 7), "BGR565", (11, 14), 7, True, None, (0, 0)),
            ("I420", (9, 7), "RGB565", (11, 14), 3, True, None, (0, 0)),
            ("I420", (9, 7), "RGBA8888", (11, 14), 3, False, None, (0, 0)),
            ("I420", (9, 7), "RGBA8888", (10, 13), 1, False, None, (12, 10)),
            ("I444", (9, 7), "RGB888", (11, 13), 7, False, None, (12, 10)),
            ("RGB565", (15, 11), "RGB888", (7, 5), 5, False, None, (4, 6)),
            ("I422", (15, 11), "RGB565", (5, 9), 3, True, None, (0, 0)),
            ("I420", (9, 7), "I420", (13, 14), 1, False, None, (12, 12)),
            ("I420", (9, 7), "I420", (13, 14), 3, False, None, (0, 0)),
            ("I420", (9, 7), "I420", (12, 13), 5, False, None, (0, 0)),
            ("I420", (9, 7), "I420", (12, 3), 3, False, None, (0, 0)),
            ("I444", (15, 11), "I444", (7, 10), 7, False, None, (8, 4)),
            ("RGB888", (9, 7), "I420", (10, 16), 3, False, None, (16, 8)),
            ("RGB565", (15, 11), "NV21", (6, 11), 1, False, None, (8, 4)),
            ("I420", (9, 7), "NV21", (9, 13), 1, False, (FULL, VIDEO, 0), (12, 8))):
        out.append(case(s, sw, sh, d, dw, dh, orient, dither, adjust))
        out.append(case(s, sw, sh, d, dw, dh, orient, dither, adjust, True, dest_rect((0, 0, bw, bh), dw, dh, orient)))
    return out


def main():
    A.YUV["I440"] = [(1, 1, 1, 1), (1, 1, 1, 2), (1, 1, 1, 2)]
    pairs = [("I420", "RGB565"), ("I420", "RGBA8888"), ("I420", "I420"), ("I420", "YUYV"), ("I420", "NV21"),
             ("I422", "RGB565"), ("I440", "RGBA8888"), ("I444", "I420"), ("YUYV", "RGB565"), ("NV21", "RGBA8888"),
             ("GRAY8", "RGB565"), ("GRAY8", "I420"), ("RGB888", "I420"), ("RGB565", "RGB888"),
             ("XRGB8888", "RGBA8888"), ("RGBA8888", "NV21"), ("RGB565", "RGB565")]
    # (source size, destination size in the routine's orientation): enlarging
    # by a non-integer factor, shrinking, and enlarging along one axis only.
    sizes = [((9, 7), (14, 12)), ((15, 11), (10, 6)), ((10, 7), (10, 12))]
    every_orientation = {("I420", "RGB565"), ("I420", "YUYV"), ("RGB888", "I420"), ("I420", "I420")}
    cases = []
    for (s, d) in pairs:
        full = (s, d) in every_orientation
        for k, ((sw, sh), (ew, eh)) in enumerate(sizes):
            if k == 2 and not full:
                continue
            for orient in ((0, 2, 4, 3, 5, 7) if full else (0, 3)):
                dw, dh = (eh, ew) if orient & 1 else (ew, eh)
                for mode, smooth in (("1", True), ("2", False), ("2", True), ("3", False)):
                    if (k == 2 or orient not in (0, 3)) and mode != "2":
                        continue
                    cases.append((s, sw, sh, d, dw, dh, orient, mode, smooth))
    # Odd destination sizes under mirroring: groups and cells cut by the edges.
    for (s, d) in (("I420", "I420"), ("I420", "YUYV"), ("I420", "RGB565"), ("I422", "NV21")):
        for orient in (2, 4, 7):
            for smooth in (False, True):
                dw, dh = (9, 13) if orient & 1 else (13, 9)
                cases.append((s, 9, 7, d, dw, dh, orient, "2", smooth))
    # Extreme factors: a 2x2 source over a whole picture, a picture into a
    # few pixels, one axis stretched and the other shrunk.
    for (s, sw, sh, d, dw, dh, orient, mode, smooth) in (
            ("I420", 2, 2, "RGB565", 16, 12, 0, "2", True), ("I420", 2, 2, "I420", 15, 11, 2, "1", True),
            ("RGB565", 40, 30, "I420", 2, 2, 0, "2", True), ("I420", 40, 30, "RGB565", 1, 1, 0, "1", True),
            ("YUYV", 4, 16, "NV21", 16, 4, 0, "2", True), ("RGB888", 40, 2, "I420", 2, 40, 3, "2", True),
            ("NV21", 2, 2, "YUYV", 30, 8, 4, "3", False)):
        cases.append((s, sw, sh, d, dw, dh, orient, mode, smooth))
    # Palette sources (always the per-pixel routine): 1, 4 and 8 bits.
    for s in ("INDEX1", "INDEX4", "INDEX8"):
        for d in ("RGB565", "I420"):
            for (sw, sh), (dw, dh), orient, smooth in (((13, 9), (13, 9), 0, False), ((9, 7), (14, 12), 2, True),
                                                      ((17, 13), (9, 11), 3, True), ((9, 7), (12, 14), 5, False)):
                cases.append((s, sw, sh, d, dw, dh, orient, "1", smooth))
    # Packed destinations with swapped luma, transposed and mirrored.
    for (s, d) in (("I420", "50000310"), ("RGB565", "50000710")):
        for orient in (3, 1, 2):
            for mode, smooth in (("1", True), ("2", False), ("2", True)):
                dw, dh = (11, 14) if orient & 1 else (14, 11)
                cases.append((s, 9, 7, d, dw, dh, orient, mode, smooth))
    cases.append(("I420", 9, 7, "RGB565", 14, 12, 0, "1", True, 2))  # interpolation by the DSP multiply
    cases.append(("RGB888", 9, 7, "RGBA8888", 14, 12, 3, "2", True, 2))
    # Error diffusion in the 2x2 stretch into 16-bit RGB (mode 3).
    for (s, sw, sh, d, dw, dh, orient) in (("I422", 9, 7, "RGB565", 14, 12, 0), ("I420", 15, 11, "BGR565", 6, 10, 3),
                                           ("GRAY8", 9, 7, "RGB565", 14, 12, 2)):
        cases.append((s, sw, sh, d, dw, dh, orient, "3", False, None, None, SEED, True))
    # Error diffusion from chroma halved vertically, enlarged from 9x7: the
    # pair of rows walked together straddles two cells when a mirrored axis
    # of odd size starts inside one (vertical mirror, or a horizontal one
    # under transposition); every row keeps the chroma of its cell's first
    # row. Even heights and unmirrored walks beside them; the walks of modes
    # 1 and 2 diffuse in the same order; NV21 and packed sources run the
    # group routine. (RGB565 unturned and unmirrored is the fixed routine.)
    for s, d, (dw, dh), orients, modes in (
            ("I420", "RGB565", (13, 9), (4, 6, 2), "3"),
            ("I420", "BGR565", (13, 9), (0, 4), "123"),
            ("I420", "RGB565", (14, 11), (4, 6), "3"),
            ("I420", "BGR565", (16, 13), (4,), "123"),
            ("I420", "RGB565", (13, 10), (4, 6), "3"),
            ("I420", "BGR565", (13, 10), (0,), "3"),
            ("I420", "RGB565", (13, 10), (3, 7), "3"),
            ("I440", "RGB565", (10, 9), (0, 4, 6), "3"),
            ("I440", "BGR565", (13, 9), (3,), "3"),
            ("NV21", "RGB565", (13, 9), (4,), "3"),
            ("NV21", "RGB565", (13, 9), (0, 3), "12"),
            ("YUYV", "RGB565", (13, 9), (0, 2, 5), "123"),
            ("UYVY", "BGR565", (14, 12), (4, 7), "123"),
            ("I420", "RGB565", (13, 10), (3, 7), "12")):
        for orient in orients:
            for mode in modes:
                cases.append((s, 9, 7, d, dw, dh, orient, mode, False, None, None, SEED, True))
    # Enlarged YUV into RGB, one rectangle of the picture (corners inside
    # 2x2 cells): the bytes of the whole picture's conversion there (not
    # under error diffusion, whose residuals start again in every call).
    for s, d, orients, modes in (("I420", "RGBA8888", (0, 2, 4, 3, 7), "23"), ("I422", "RGB565", (0, 6, 5), "23"),
                                 ("I440", "BGR565", (0, 4, 1), "2"), ("NV21", "RGB888", (0, 2), "2"),
                                 ("YUYV", "RGB565", (0, 4), "2")):
        for orient in orients:
            for mode in modes:
                for smooth in (False, True):
                    if smooth and mode == "3":
                        continue
                    dw, dh = (36, 47) if orient & 1 else (47, 36)
                    for rect in ((5, 3, dw - 6, dh - 5), (7, 7, dw - 7, dh - 8)):
                        cases.append((s, 31, 23, d, dw, dh, orient, mode, smooth, None, None, SEED, False, None,
                                      False, None, False, rect))
    cases += stretch_cases()
    with tempfile.TemporaryDirectory() as tmp:
        with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            results = list(pool.map(lambda ic: run_case(os.path.join(tmp, str(ic[0])), *ic[1]), enumerate(cases)))
    failures = results.count(False)
    REFS.save()
    print("%d checks, %d failed (%d references kept from an earlier run)" % (len(cases), failures, REFS.hits))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
