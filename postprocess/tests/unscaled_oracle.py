#!/usr/bin/python3
"""Differential check of the unscaled generated routines (modes 2, 3 and the
split of mode 256) run through pptool (destination ending at a guard page)
against a plain per-pixel reference: destination pixel from the source
pixel the orientation maps to it, colour functions as in anytoany_oracle.py,
and a chroma sample of a subsampled destination taken from the first source
pixel (top row, left column) of the pixels it covers.
Transposed conversions of whole blocks run with --block-only (the block
code alone); packed 4:2:2 destinations with swapped luma (hexadecimal
identifiers) store a pixel's luma at column x ^ 1.

usage: unscaled_oracle.py PPTOOL
"""
import os
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import anytoany_oracle as A  # noqa: E402
import refcache  # noqa: E402
import tables_oracle as T  # noqa: E402

A.YUV["I440"] = [(1, 1, 1, 1), (1, 1, 1, 2), (1, 1, 1, 2)]
A.ORIENTATION_ARGS[6] = ["--mirror", "h", "--mirror", "v"]
rng = np.random.default_rng(int(os.environ.get("PP_SEED", "20261216")))


def dest_of(sx, sy, w, h, orient):
    """Destination column and row of source pixel (sx, sy); w, h: destination size."""
    t, mlr, mud = orient & 1, orient & 2, orient & 4
    if t:
        return (w - 1 - sy if mlr else sy), (h - 1 - sx if mud else sx)
    return (w - 1 - sx if mlr else sx), (h - 1 - sy if mud else sy)


def reference(sname, sw, sh, sbuf, dname, orient):
    src = A.Layout(sname, sw, sh)
    dw, dh = (sh, sw) if orient & 1 else (sw, sh)
    dst = A.Layout(dname, dw, dh)
    out = np.zeros(dst.size, np.uint8)
    conv = None
    if not src.rgb and dst.rgb:
        bits, *pos = A.RGB[dname]
        table = T.model_yuv2rgb(0x10001, bits == 16, 0, 0, 0, sname == "GRAY8")
        conv = A.yuv_to_rgb_fn(table, bits == 16, [wd for _, wd in pos])
    chroma_done = set()
    for sy in range(sh):
        for sx in range(sw):
            dx, dy = dest_of(sx, sy, dw, dh, orient)
            comps, raw = A.read_source(src, sbuf, sx, sy)
            if dst.comps == 3:
                vals = A.rgb_to_yuv(*comps[:3], 0x10001) if src.rgb else comps[:3]
                off, pitch, xs, _, _ = dst.planes[0]
                out[off + dy * pitch + (dx ^ dst.swap) * xs] = vals[0]
                _, _, _, hs, vs = dst.planes[1]
                key = (dx // hs, dy // vs)
                if key in chroma_done:
                    continue
                chroma_done.add(key)
                for i in (1, 2):
                    off, pitch, xs, _, _ = dst.planes[i]
                    out[off + key[1] * pitch + key[0] * xs] = vals[i]
                continue
            if dname == "GRAY8":
                v = A.rgb_to_yuv(*comps[:3], 0x10001)[0] if src.rgb else comps[0]
                nbytes = 1
            else:
                bits, *pos = A.RGB[dname]
                nbytes = bits // 8
                if src.rgb and A.RGB[sname][0] == bits and A.RGB[sname][2:] == A.RGB[dname][2:] and bits != 24:
                    v = raw
                else:
                    rgb = [comps[k] >> (8 - pos[k][1]) for k in range(3)] if src.rgb else conv(*comps[:3])
                    v = 0
                    if bits == 32:
                        fourth = 48 - sum(p for p, _ in pos)
                        v = (comps[3] if (src.rgb and A.RGB[sname][0] == 32) else 255) << fourth
                    for k in range(3):
                        v |= rgb[k] << pos[k][0]
            o = dy * dst.planes[0][1] + dx * nbytes
            out[o:o + nbytes] = list((v & 0xFFFFFFFF).to_bytes(4, "little")[:nbytes])
    return out


def shared_chroma_differs(sname, dname):
    """True when the pixels sharing a destination chroma sample can read
    different source chroma, so which one wins matters."""
    d = A.Layout(dname, 4, 4)
    if d.comps != 3 or (d.planes[1][3] == 1 and d.planes[1][4] == 1):
        return False
    s = A.Layout(sname, 4, 4)
    return s.rgb or not (s.comps == 1 or (s.planes[1][3] == 2 and s.planes[1][4] == 2))


def main():
    refs = refcache.RefCache("unscaled_oracle")  # made once for both builds' runs
    failures = checks = 0
    pairs = [("I420", "RGB565"), ("I420", "RGBA8888"), ("I420", "YUYV"), ("I420", "NV21"), ("I420", "I420"),
             ("I422", "RGB565"), ("I422", "RGBA8888"), ("I422", "YUYV"), ("I422", "NV21"), ("I422", "I420"),
             ("I444", "RGB565"), ("I444", "I420"), ("I444", "NV21"), ("I440", "I420"), ("I440", "RGBA8888"),
             ("GRAY8", "RGB565"), ("GRAY8", "I420"), ("YUYV", "I420"), ("YUYV", "RGB565"), ("NV21", "I420"),
             ("RGB888", "I420"), ("RGB565", "RGB888"), ("XRGB8888", "RGBA8888"), ("RGB666", "RGB565"),
             ("I420", "RGB666")]
    cases = []
    for (s, d) in pairs:
        for mode in ("256", "2", "3"):
            for orient in ((0, 2, 4, 3, 5, 7) if mode == "256" else (0, 3)):
                cases.append((s, d, mode, orient, 14, 10))
        # Odd sizes go through the border strips of mode 256 (per-pixel
        # routine, last chroma write wins): only where that cannot matter.
        if not shared_chroma_differs(s, d):
            cases.append((s, d, "256", 0, 13, 9))
        # Mirrored odd sizes: the destination's chroma cells start at the
        # far edge of the walk.
        if d in ("I420", "YUYV", "NV21") and s in ("I420", "I444", "RGB888"):
            for mode in ("2", "3"):
                for orient in (2, 4, 7):
                    cases.append((s, d, mode, orient, 13, 9))
    # Band code 3 (level 3) with mirroring: the mirrored plain conversion.
    for (s, d) in (("RGB888", "I420"), ("XRGB8888", "NV21"), ("RGB565", "YUYV")):
        for orient in (2, 4):
            cases.append((s, d, "3", orient, 14, 10, 3))
    # Transposed: whole blocks by the block code alone (the walk behind it
    # dropped, so a pixel it left would stay unwritten), odd sizes by both;
    # packed destinations with swapped luma among them.
    trans = [("I420", "RGB565"), ("I422", "RGBA8888"), ("I444", "I420"), ("I440", "I420"), ("I420", "YUYV"),
             ("I422", "NV21"), ("GRAY8", "I420"), ("YUYV", "I420"), ("YUYV", "RGB565"), ("RGB888", "I420"),
             ("RGB565", "YUYV"), ("XRGB8888", "NV21"), ("RGB565", "RGB888"), ("XRGB8888", "RGBA8888"),
             ("RGB888", "BGR565"), ("I420", "50000310"), ("I422", "50000110"), ("RGB565", "50000510"),
             ("YUYV", "50000710"), ("RGB888", "I444"), ("RGB666", "RGB565"), ("RGB666", "I420")]
    for (s, d) in trans:
        for orient in (3, 5, 1, 7):
            mode = "3" if orient & 2 else "2"
            cases.append((s, d, mode, orient, 14, 10, 0, True))
            cases.append((s, d, mode, orient, 13, 9))
    # Transposed pictures taller than a band (32 destination rows): each
    # band a call of its own, the last one cut short.
    cases += [("I420", "RGB565", "3", 3, 70, 40, 0, True), ("I422", "YUYV", "2", 5, 70, 40, 0, True),
              ("I420", "NV21", "3", 7, 71, 41), ("RGB888", "I420", "2", 1, 70, 41)]
    # Pictures of whole 4x4 groups: mode 3's fast path in front of the block
    # code converts them alone (--block-only); three planes into every packed
    # 4:2:2 layout among them. 20 columns leave one group
    # over where halved chroma turns two groups a step; 16 leave none.
    turns = (0, 2, 4, 6, 3, 5, 1, 7)
    for (s, d, orients) in (("I420", "I420", turns), ("I444", "I444", turns), ("I420", "I444", turns[:4]),
                            ("I444", "I420", turns[:4]), ("I422", "I420", turns[:4]), ("I420", "I422", turns[:4]),
                            ("I422", "I422", turns[:4]), ("YUYV", "I420", turns[:4]), ("UYVY", "I422", turns[:4]),
                            ("YUYV", "I444", turns[:4]), ("50000710", "I420", turns[:4]),
                            ("I420", "YUYV", turns[:4]), ("I422", "UYVY", turns[:4]), ("I444", "YVYU", turns[:4]),
                            ("I440", "VYUY", turns[:4]), ("I420", "50000110", turns[:4]),
                            ("I444", "50000510", turns[:4]), ("I422", "50000310", turns[:4]),
                            ("I420", "50000710", turns[:4])):
        for orient in orients:
            for (sw, sh) in ((20, 12), (16, 8)) if orients is turns else ((20, 12),):
                cases.append((s, d, "3", orient, sw, sh, 0, True))
    # Packed 4:2:2 into 16-bit RGB in mode 3: the fast path of 2x2 groups
    # alone, every turn and mirror; 14x10 is whole pairs but not whole 4x4
    # groups.
    for (s, d, orients) in (("YUYV", "RGB565", turns), ("UYVY", "BGR565", turns), ("YVYU", "RGB565", turns[:4]),
                            ("VYUY", "BGR565", turns[:4]), ("50000110", "RGB565", turns),
                            ("50000710", "BGR565", turns[:4])):
        for orient in orients:
            for (sw, sh) in ((20, 12), (14, 10)):
                cases.append((s, d, "3", orient, sw, sh, 0, True))
    # Swapped luma in mode 256 (odd sizes unmirrored: the per-pixel border
    # strips write a shared chroma sample from its last pixel) and
    # untransposed.
    for d in ("50000310", "50000710"):
        cases.append(("I420", d, "256", 0, 13, 9))
        for orient in (2, 3, 5):
            cases.append(("I420", d, "256", orient, 14, 10))
        cases.append(("RGB888", d, "3", 0, 14, 10, 0, True))
    with tempfile.TemporaryDirectory() as tmp:
        for (s, d, mode, orient, sw, sh, *more) in cases:
            level, alone = (more + [0, False])[:2]
            src = A.Layout(s, sw, sh)
            sbuf = rng.integers(0, 256, size=src.size, dtype=np.uint8)
            want = refs.get((s, sw, sh, sbuf, d, orient), lambda: reference(s, sw, sh, sbuf, d, orient))
            dw, dh = (sh, sw) if orient & 1 else (sw, sh)
            checks += 1
            name = "%s -> %s mode %s orientation %d %dx%d%s%s" % (s, d, mode, orient, sw, sh,
                                                                  " level %d" % level if level else "",
                                                                  " block code alone" if alone else "")
            extra = (["--level", str(level)] if level else []) + (["--block-only"] if alone else [])
            if not A.converts_to(tmp, name, (s, sw, sh, sbuf), (d, dw, dh), orient, mode, want, extra):
                failures += 1
    refs.save()
    print("%d checks, %d failed (%d references kept from an earlier run)" % (checks, failures, refs.hits))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
