#!/usr/bin/python3
"""Differential check of the generated per-pixel routine (mode 1) run
through pptool (destination ending at a guard page) against a model of the
routine: nearest 16.16 sampling, the band loop's start pointers and signs,
the routine's pointer walk (last chroma write wins; chroma cells aligned
with the destination's, also where a mirrored axis of odd size starts
inside one) and the colour
functions: copies for YUV to YUV, the exact integer functions for RGB to
YUV, component truncation for RGB to RGB and the lookup tables for YUV to
RGB (model from tables_oracle.py).

usage: anytoany_oracle.py PPTOOL
"""
import os
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tables_oracle as T  # noqa: E402

TOOL = sys.argv[1]
SRC = os.environ.get("TARVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SRC, "tools", "arm-run.d"))
import armserve  # noqa: E402
SERVER = armserve.Server(TOOL)  # one ARM process for all the runs
rng = np.random.default_rng(int(os.environ.get("PP_SEED", "20261215")))

# name: (kind, planes: list of (plane index, byte offset, x-step, hsub, vsub)), bytes/pixel or masks
YUV = {
    "I420": [(1, 1, 1, 1), (1, 1, 2, 2), (1, 1, 2, 2)],
    "I422": [(1, 1, 1, 1), (1, 1, 2, 1), (1, 1, 2, 1)],
    "I444": [(1, 1, 1, 1), (1, 1, 1, 1), (1, 1, 1, 1)],
    "GRAY8": [(1, 1, 1, 1)],
}
RGB = {  # bits, (R pos, width), (G), (B)
    "RGB565": (16, (11, 5), (5, 6), (0, 5)),
    "BGR565": (16, (0, 5), (5, 6), (11, 5)),
    "RGB888": (24, (16, 8), (8, 8), (0, 8)),
    "RGB666": (24, (12, 6), (6, 6), (0, 6)),
    "BGR888": (24, (0, 8), (8, 8), (16, 8)),
    "XRGB8888": (32, (16, 8), (8, 8), (0, 8)),
    "RGBA8888": (32, (24, 8), (16, 8), (8, 8)),
}


# layout: (Y, U, V byte offsets in a group of two pixels), the order of the
# letters in the name
PACKED = {"YUYV": (0, 1, 3), "UYVY": (1, 0, 2), "YVYU": (0, 3, 1), "VYUY": (1, 2, 0)}
# identifier: (Y, U, V byte offsets in a group)
SWAPPED = {"50000310": (0, 3, 1), "50000110": (0, 1, 3), "50000510": (1, 0, 2), "50000710": (1, 2, 0)}


class Layout:
    """Planes of a tight buffer as pptool lays them out, and the routine's
    view: per plane (buffer offset of the plane's first sample, pitch,
    x-step, hsub, vsub)."""

    def __init__(self, name, w, h):
        self.name, self.w, self.h = name, w, h
        self.rgb = name in RGB
        # Packed 4:2:2 layouts by hexadecimal identifier whose pairs store
        # the second pixel's luma first: a pixel's luma byte is at column
        # x ^ 1.
        self.swap = 1 if name in SWAPPED else 0
        if self.rgb:
            bits = RGB[name][0]
            self.bytes = bits // 8
            self.planes = [(0, w * self.bytes, self.bytes, 1, 1)] * 3
            self.size = w * self.bytes * h
        elif name in PACKED or name in SWAPPED:
            pitch = (w + 1) // 2 * 4
            yo, uo, vo = SWAPPED[name] if name in SWAPPED else PACKED[name]
            self.planes = [(yo, pitch, 2, 1, 1), (uo, pitch, 4, 2, 1), (vo, pitch, 4, 2, 1)]
            self.size = pitch * h
        elif name in ("NV12", "NV21"):
            cp = (w + 1) // 2 * 2
            base = w * h
            uo, vo = (base, base + 1) if name == "NV12" else (base + 1, base)
            self.planes = [(0, w, 1, 1, 1), (uo, cp, 2, 2, 2), (vo, cp, 2, 2, 2)]
            self.size = base + cp * ((h + 1) // 2)
        else:
            off = 0
            self.planes = []
            for (xs, _, hs, vs) in YUV[name]:
                cw, ch = (w + hs - 1) // hs, (h + vs - 1) // vs
                self.planes.append((off, cw, 1, hs, vs))
                off += cw * ch
            self.size = off
        self.comps = 1 if (self.rgb or name == "GRAY8") else 3


def step(a, b):
    return int(a / b * 65536.0)


def read_source(src, buf, sx, sy):
    if src.rgb:
        bits, *pos = RGB[src.name]
        o = sy * src.planes[0][1] + sx * src.bytes
        v = int.from_bytes(bytes(buf[o:o + src.bytes]), "little")
        comps = []
        for (p, wd) in pos:
            c = (v >> p) & ((1 << wd) - 1)
            comps.append(c << (8 - wd))
        fourth_pos = 48 - sum(p for p, _ in pos)
        comps.append((v >> fourth_pos) & 0xFF if bits == 32 else None)
        return comps, v
    out = []
    for i, (off, pitch, xs, hsub, vsub) in enumerate(src.planes):
        col = (sx ^ src.swap) if i == 0 else sx // src.planes[1][3]
        out.append(int(buf[off + (sy // vsub) * pitch + col * xs]))
    if src.comps == 1:
        out += [128, 128]
    return out, None


def rgb_to_yuv(r, g, b, std):
    f = {0x10001: ((65, 129, 25, 4096, 8, 0), (-19, -37, 56, 16384, 7, 0), (56, -47, -9, 16384, 7, 0)),
         0x10002: ((77, 150, 29, 128, 8, 1), (-43, -85, 128, 32768, 8, 1), (128, -107, -21, 32895, 8, 1)),
         0x20001: ((47, 157, 16, 4096, 8, 0), (-13, -43, 56, 16384, 7, 0), (56, -51, -5, 16384, 7, 0)),
         0x20002: ((54, 183, 18, 0, 8, 0), (-29, -99, 128, 32768, 8, 0), (32, -29, -3, 8192, 6, 0))}[std]
    out = []
    for (kr, kg, kb, add, sh, clampit) in f:
        v = kr * r + kg * g + kb * b + add
        if clampit:
            v = min(v, 65280)
        out.append(v >> sh)
    return out


def yuv_to_rgb_fn(table, rgb16, widths):
    size = len(table)
    t = np.frombuffer(table[size - 3072:], "<u4").reshape(3, 256)

    def fn(y, u, v):
        yw, uw, vw = int(t[0][y]), int(t[1][u]), int(t[2][v])
        sums = [(yw + vw) & 0xFFFFFFFF, (yw + (((uw + vw) << 16) & 0xFFFFFFFF)) & 0xFFFFFFFF,
                (yw + uw) & 0xFFFFFFFF]
        if rgb16:  # the clamp tables give the field widths
            return [table[s >> (28 - n)] for s, n in zip(sums, widths)]
        # 8-bit components, truncated to the field widths (RGB666)
        return [table[s >> 20] >> (8 - n) for s, n in zip(sums, widths)]
    return fn


def model(sname, sw, sh, sbuf, dname, dw, dh, orient):
    src, dst = Layout(sname, sw, sh), Layout(dname, dw, dh)
    t, mlr, mud = orient & 1, orient & 2, orient & 4
    ew, eh = (dh, dw) if t else (dw, dh)
    hs, vs = step(sw, ew), step(sh, eh)
    out = np.zeros(dst.size, np.uint8)
    dstd = 0x10001
    conv = None
    if not src.rgb and dst.rgb:
        bits, *pos = RGB[dname]
        widths = [wd for _, wd in pos]
        table = T.model_yuv2rgb(0x10001, bits == 16, 0, 0, 0, sname == "GRAY8")
        conv = yuv_to_rgb_fn(table, bits == 16, widths)
    # destination views: (offset, pitch, x-step signed, hsub, vsub) per plane, routine sampling swapped
    dplanes = dst.planes
    rows_per_band = 32
    bands = [(0, t0, dw, min(dh, t0 + rows_per_band)) for t0 in range(0, dh, rows_per_band)] if t else [(0, 0, dw, dh)]
    for band in bands:
        l, tp, r, b = band
        col = r - 1 if mlr else l
        row = b - 1 if mud else tp
        start, pitch, xstep = [], [], []
        for (off, p, xs, hsub, vsub) in dplanes:
            start.append(off + (row // vsub) * p + (col // hsub) * xs)
            pitch.append(-p if mud else p)
            xstep.append(-xs if mlr else xs)
        rl, rt, rr, rb = l, tp, r, b
        if mud:
            rt, rb = dh - b, dh - tp
        if mlr:
            rl, rr = dw - r, dw - l
        if t:
            rl, rt, rr, rb = rt, rl, rb, rr
        samp = [(vsub, hsub) if t else (hsub, vsub) for (_, _, _, hsub, vsub) in dplanes]
        # A mirrored axis runs from the destination's far edge: cells start
        # where (u + phase) is a multiple of the cell size.
        span_x = (dh if mud else 0) if t else (dw if mlr else 0)
        span_y = (dw if mlr else 0) if t else (dh if mud else 0)
        ph_x = (-span_x) % samp[1][0] if len(samp) > 1 else 0
        a = (rl + ph_x) % samp[1][0] if len(samp) > 1 else 0
        ptr = list(start)
        for y in range(rt, rb):
            sy = min((y * vs) >> 16, sh - 1)
            for x in range(rl, rr):
                sx = min((x * hs) >> 16, sw - 1)
                comps, raw = read_source(src, sbuf, sx, sy)
                c = x - rl
                if dst.comps == 3:
                    if src.rgb:
                        vals = rgb_to_yuv(comps[0], comps[1], comps[2], dstd)
                    else:
                        vals = comps[:3]
                    for i in range(3):
                        ci = c if i == 0 else (c + a) // samp[1][0]
                        o = ptr[i] + (pitch[i] * ci if t else ci * xstep[i])
                        if i == 0 and dst.swap:
                            # the destination column, from the routine's
                            # coordinate along the destination's x
                            u = y if t else x
                            dx = dw - 1 - u if mlr else u
                            o += -2 if dx & 1 else 2
                        out[o] = vals[i]
                    continue
                # one destination component
                if dname == "GRAY8":
                    v = rgb_to_yuv(*comps[:3], dstd)[0] if src.rgb else comps[0]
                    nbytes = 1
                else:
                    bits, *pos = RGB[dname]
                    nbytes = bits // 8
                    if src.rgb and (RGB[sname][0] == bits and RGB[sname][2:] == RGB[dname][2:] and bits != 24):
                        v = raw
                    else:
                        if src.rgb:
                            rgb = [comps[k] >> (8 - pos[k][1]) for k in range(3)]
                        else:
                            rgb = conv(*comps[:3])
                        v = 0
                        if bits == 32:
                            fourth = 48 - sum(p for p, _ in pos)
                            v = (comps[3] if (src.rgb and RGB[sname][0] == 32) else 255) << fourth
                        for k in range(3):
                            v |= rgb[k] << pos[k][0]
                o = ptr[0] + (pitch[0] * c if t else c * xstep[0])
                out[o:o + nbytes] = list((v & 0xFFFFFFFF).to_bytes(4, "little")[:nbytes])
            for i in range(len(ptr) if dst.comps == 3 else 1):
                v_i = samp[i][1]
                if (y + 1 + (-span_y) % v_i) % v_i == 0:
                    ptr[i] += xstep[i] if t else pitch[i]
    return out


ORIENTATION_ARGS = {0: [], 2: ["--mirror", "h"], 4: ["--mirror", "v"], 3: ["--rotate", "90"],
                    5: ["--rotate", "270"], 7: ["--rotate", "90", "--mirror", "v"],
                    1: ["--rotate", "90", "--mirror", "h"]}


def converts_to(tmp, name, source, dest, orient, mode, want, extra=()):
    """Runs pptool on source (layout name, width, height, bytes) into dest
    (layout name, width, height), with `extra` options, and compares the
    output with `want`; prints the verdict and returns whether the case
    passed."""
    (s, sw, sh, sbuf), (d, dw, dh) = source, dest
    inp, outp = os.path.join(tmp, "in.raw"), os.path.join(tmp, "out.raw")
    sbuf.tofile(inp)
    res = SERVER.run(["convert", s, "%dx%d" % (sw, sh), inp, d, "%dx%d" % (dw, dh), outp,
                      "--mode", mode] + ORIENTATION_ARGS[orient] + list(extra))
    if res.returncode != 0:
        print("FAIL %s: %s" % (name, (res.stdout + res.stderr).strip()))
        return False
    got = np.fromfile(outp, np.uint8)
    if got.shape != want.shape or not np.array_equal(got, want):
        bad = np.nonzero(got != want)[0] if got.shape == want.shape else []
        print("FAIL %s: %d bytes differ, first %s" % (name, len(bad), bad[:6]))
        return False
    print("ok   %s" % name)
    return True


def main():
    failures = checks = 0
    cases = []
    for (s, d) in [("I420", "I420"), ("I420", "NV21"), ("I420", "YUYV"), ("YUYV", "I420"), ("NV12", "I444"),
                   ("I422", "NV12"), ("GRAY8", "I420"), ("I420", "GRAY8"), ("RGB888", "I420"), ("RGB565", "YUYV"),
                   ("RGBA8888", "NV21"), ("RGB565", "RGB888"), ("RGB888", "BGR565"), ("XRGB8888", "RGBA8888"),
                   ("RGB888", "XRGB8888"), ("XRGB8888", "XRGB8888"), ("RGB565", "RGB565"), ("I420", "RGB565"),
                   ("I420", "RGB888"), ("YUYV", "RGBA8888"), ("GRAY8", "RGB565"), ("I420", "50000310"),
                   ("RGB565", "50000710")]:
        for orient in (0, 2, 4, 3, 5, 7):
            cases.append((s, d, orient))
    # Swapped luma, transposed with either mirroring.
    cases += [("I422", "50000110", 1), ("RGB888", "50000510", 1)]
    with tempfile.TemporaryDirectory() as tmp:
        for (s, d, orient) in cases:
            sw, sh = 13, 9
            dw, dh = (7, 11) if orient & 1 else (11, 7)
            if (s, d) in (("I420", "I420"), ("RGB565", "RGB888")):
                dw, dh = (sh, sw) if orient & 1 else (sw, sh)  # unscaled
            src = Layout(s, sw, sh)
            sbuf = rng.integers(0, 256, size=src.size, dtype=np.uint8)
            want = model(s, sw, sh, sbuf, d, dw, dh, orient)
            checks += 1
            name = "%s -> %s orientation %d" % (s, d, orient)
            if not converts_to(tmp, name, (s, sw, sh, sbuf), (d, dw, dh), orient, "1", want):
                failures += 1
    print("%d checks, %d failed" % (checks, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
