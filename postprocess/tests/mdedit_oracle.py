#!/usr/bin/python3
"""Bitmap edit functions through pptool edit (buffers end at guard pages)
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
- scaled crop/rotate/mirror (every layout pair of a table, odd sizes,
  rectangles at the bitmaps' edges and of one pixel): the plane pointers
  at the rectangles' corners make the source rectangle a picture of its
  own (planar chroma from column left / hsub, semi-planar chroma from the
  pair of the left column) and the destination rectangle likewise; the
  picture converted is the mode-256 bilinear conversion of
  scaled_oracle.py, split as the post-processor splits it for the actual
  buffer addresses and pitches; the rest of the destination keeps its
  prefill;
- two-colour masks of RGB888 pictures: 255 at colour B, 0 at colour A,
  else t = (p - B) * 255 / (A - B) (truncating) on the first of blue,
  green, red in which the colours differ, 255 for t < 0, 255 - t up to
  255, 0 above;
- the mark: a 60 x 18 stamp at (x, y) clamped into [0, W - 62] x
  [0, H - 20]; its outer ring black but for the corners, a band three
  pixels deep of the mark's colour (0xF0F0F0) inside it, a bar of colour
  with black ends at rows 8-9, columns 10-49; every other pixel as it was;
  alpha 255 where 32-bit pixels are written;
- dithered conversion into RGB565 (MdBitmapCropRotFlipResampleEx): an
  unturned I420 source with rectangles of one bottom converts directly (the
  same bytes as the direct call; over a flat grey of 123.4 the mean red
  and green levels, scaled to 8 bits, within 1.6 of it where truncation
  gives 120); otherwise through a planar intermediate of the destination
  rectangle's size (the same bytes as the two calls made by hand; a grey
  picture turned and mirrored lands where np.rot90 puts it, each level
  within one step of the exact one, and the full-range intermediate's
  pieces of mode 256 give exactly the table conversion, with error
  diffusion over each piece), the rest of the
  destination untouched;
- bad arguments answer 2 and leave the destination untouched.

usage: mdedit_oracle.py PPTOOL
"""
import os
import sys
import tempfile
import zlib
from concurrent.futures import ThreadPoolExecutor

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import block_oracle as B  # noqa: E402
import scaled_oracle as S  # noqa: E402

TOOL = sys.argv[1]
SRC = os.environ.get("TARVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SRC, "tools", "arm-run.d"))
import armserve  # noqa: E402
SERVER = armserve.Server(TOOL)  # one ARM process per thread for all the runs
# One set of threads for every group of cases: each thread keeps its ARM
# process (and what qemu translated in it) from one group to the next.
# As many threads as the CPUs this process may run on (not every CPU of the
# machine: each thread starts an ARM process of its own).
POOL = ThreadPoolExecutor(max_workers=max(2, len(os.sched_getaffinity(0))))
RNG = np.random.default_rng(int(os.environ.get("PP_SEED", "20261215")))
FAILS = []

RGB888, BGR888, RGB565, BGR565 = 0x16000777, 0x16001777, 0x15000454, 0x15001454
ARGB, ABGR, I420, I420F = 0x37000777, 0x37001777, 0x50000811, 0x50001811
BPP = {RGB888: 3, BGR888: 3, ARGB: 4, ABGR: 4, RGB565: 2, BGR565: 2}


def run(*args):
    """pptool edit ARGS: the printed words (the result code first)."""
    res = SERVER.run(["edit"] + [str(a) for a in args])
    if res.returncode not in (0, 1):
        raise RuntimeError("tool failed %s: %s" % (args, res.stderr[-400:]))
    words = res.stdout.split()
    if (res.returncode == 0) != (words[:1] == ["0"]):
        raise RuntimeError("exit status %d with output %s" % (res.returncode, words))
    return words


def rect(r):
    return ",".join(str(int(v)) for v in r)


def crop(cid, sw, sh, did, dw, dh, sr, dr, deg, mirror, inp, outp, *extra):
    return run("crop", "%x" % cid, "%dx%d" % (sw, sh), inp, "%x" % did, "%dx%d" % (dw, dh), outp,
               "--src-rect", rect(sr), "--dst-rect", rect(dr), "--rotate", deg, "--mirror", mirror, *extra)


def fill(cid, w, h, colour, r, opacity, inp, outp, mask=None):
    extra = [] if mask is None else ["--mask", mask[0], "%dx%d" % (mask[1], mask[2])]
    return run("fill", "%x" % cid, "%dx%d" % (w, h), inp, outp, colour, rect(r), opacity, *extra)


def rgb2yuv(r, g, b, full):
    return run("rgb2yuv", r, g, b, *(["--full"] if full else []))


def check(name, ok):
    if not ok:
        FAILS.append(name)
        print("FAIL", name)


def case_rng(*args):
    """A generator of its own for each case, so that cases run in any order."""
    return np.random.default_rng(zlib.crc32(repr(args).encode()))


def in_parallel(tmp, tag, fn, arglist):
    """fn(prefix, *args) for each args, several at once; prefix names the
    case's files."""
    list(POOL.map(lambda ia: fn(os.path.join(tmp, "%s%d" % (tag, ia[0])), *ia[1]), enumerate(arglist)))
    return len(arglist)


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
    src = case_rng(cid, sw, sh, sr, deg, mirror, dw, dh, dpos).integers(0, 256, size(cid, sw, sh), dtype=np.uint8)
    inp, outp = tmp + "-in.raw", tmp + "-out.raw"
    src.tofile(inp)
    cw, ch = sr[2] - sr[0], sr[3] - sr[1]
    if deg in (90, 270):
        cw, ch = ch, cw
    dr = (dpos[0], dpos[1], dpos[0] + cw, dpos[1] + ch)
    rc = crop(cid, sw, sh, cid, dw, dh, sr, dr, deg, mirror, inp, outp)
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
    cases = []
    for cid in (RGB888, RGB565, ARGB):
        for deg in (0, 90, 180, 270):
            for mirror in range(4):
                # 13 x 9 source, 9 x 7 rectangle
                cases.append((cid, 13, 9, (3, 1, 12, 8), deg, mirror, 15, 14, (1, 2)))
    for deg in (0, 90, 180, 270):
        for mirror in (0, 1, 3):
            cases.append((I420, 14, 10, (2, 2, 12, 8), deg, mirror, 16, 16, (4, 2)))
    cases.append((RGB888, 1, 1, (0, 0, 1, 1), 90, 0, 1, 1, (0, 0)))
    cases.append((RGB565, 7, 5, (0, 0, 7, 5), 270, 2, 5, 7, (0, 0)))
    return in_parallel(tmp, "c", crop_case, cases)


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
        rc = crop(RGB888, 8, 6, RGB888, 8, 6, sr, dr, deg, 0, inp, outp)
        out = np.fromfile(outp, np.uint8)
        check("bad " + name, rc == ["2"] and np.all(out == 0x5A))
    rc = fill(RGB888, 8, 6, 0xFF, (0, 0, 8, 6), 101, inp, outp)
    check("bad opacity", rc == ["2"] and np.all(np.fromfile(outp, np.uint8) == 0))
    # Packed 4:2:2 rectangles starting inside a pixel pair: refused rather
    # than read or written pair-shifted up to the guard page.
    yuyv = RNG.integers(0, 256, 12 * 4 * 2, dtype=np.uint8)
    yuyv.tofile(inp)
    rc = crop(0x50000010, 12, 4, RGB888, 11, 4, (1, 0, 12, 4), (0, 0, 11, 4), 0, 0, inp, outp)
    check("bad odd left in a YUYV source", rc == ["2"] and np.all(np.fromfile(outp, np.uint8) == 0x5A))
    src[:11 * 4 * 3].tofile(inp)
    rc = crop(RGB888, 11, 4, 0x50000010, 12, 4, (0, 0, 11, 4), (1, 0, 12, 4), 0, 0, inp, outp)
    check("bad odd left in a YUYV destination", rc == ["2"] and np.all(np.fromfile(outp, np.uint8) == 0x5A))
    return len(cases) + 3


def yuv_cases():
    worst = 0.0
    for r, g, b in [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255), (0, 0, 0), (17, 200, 93)]:
        for full in (0, 1):
            rc, y, u, v = (int(t) for t in rgb2yuv(r, g, b, full))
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
    buf = case_rng(cid, w, h, colour, rect, opacity).integers(0, 256, size(cid, w, h), dtype=np.uint8)
    inp, outp, mp = tmp + "-in.raw", tmp + "-out.raw", tmp + "-mask.raw"
    buf.tofile(inp)
    if mask is not None:
        mask.tofile(mp)
    rc = fill(cid, w, h, colour, rect, opacity, inp, outp, None if mask is None else (mp, mask.shape[1], mask.shape[0]))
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
        yuv = [int(t) for t in rgb2yuv(c[0], c[1], c[2], cid == I420F)[1:]]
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
    cases = []
    for cid in (RGB888, BGR888, ARGB, ABGR, RGB565, BGR565, I420, I420F):
        for opacity, mask in ((100, None), (37, None), (100, (4, 6)), (63, (9, 11))):
            m = None if mask is None else RNG.integers(0, 256, mask, dtype=np.uint8)
            cases.append((cid, 11, 9, 0x3C80F1, (-2, 1, 9, 14), opacity, m))
            cases.append((cid, 7, 5, 0x10E020, (3, 3, 7, 5), opacity, m))
    cases.append((RGB888, 9, 7, 0, (0, 0, 9, 7), 100))  # black whole bitmap
    cases.append((RGB565, 9, 7, 0, (-1, -1, 20, 20), 100))
    cases.append((RGB888, 9, 7, 0xFFFFFF, (9, 0, 12, 7), 100))  # outside: nothing
    return in_parallel(tmp, "f", fill_case, cases)


# ------------------------------------------------------------ scaled resample
NAMES = {"I420": 0x50000811, "I422": 0x50000810, "I444": 0x50000800, "NV21": 0x70000002, "NV12": 0x70000003,
         "YUYV": 0x50000010, "GRAY8": 0x64000000, "RGB565": RGB565, "RGB888": RGB888, "XRGB8888": 0x17000777,
         "RGBA8888": 0x37004777}


def blocks(name, w, h):
    """Planes of pptool's tight layout: (offset, pitch, rows, hsub, vsub,
    bytes per column unit), one block for an interleaved chroma plane."""
    if name in S.A.RGB:
        b = S.A.RGB[name][0] // 8
        return [(0, w * b, h, 1, 1, b)]
    if name == "YUYV":
        return [(0, (w + 1) // 2 * 4, h, 1, 1, 2)]
    if name in ("NV21", "NV12"):
        return [(0, w, h, 1, 1, 1), (w * h, (w + 1) // 2 * 2, (h + 1) // 2, 2, 2, 2)]
    out, off = [], 0
    for (_, _, hs, vs) in S.A.YUV[name]:
        cw, ch = (w + hs - 1) // hs, (h + vs - 1) // vs
        out.append((off, cw, ch, hs, vs, 1))
        off += cw * ch
    return out


def sub_view(name, w, h, r):
    """(parent block, sub block, row and byte offsets in the parent) for the
    picture whose plane pointers sit at rectangle r's corner."""
    rw, rh = r[2] - r[0], r[3] - r[1]
    return [(pb, sb, r[1] // pb[4], r[0] // pb[3] * pb[5])
            for pb, sb in zip(blocks(name, w, h), blocks(name, rw, rh))]


def extract(name, w, h, buf, r):
    rw, rh = r[2] - r[0], r[3] - r[1]
    out = np.zeros(S.A.Layout(name, rw, rh).size, np.uint8)
    for pb, sb, row, col in sub_view(name, w, h, r):
        for j in range(sb[2]):
            src = pb[0] + (row + j) * pb[1] + col
            out[sb[0] + j * sb[1]:sb[0] + (j + 1) * sb[1]] = buf[src:src + sb[1]]
    return out


def embed(name, w, h, buf, r, sub):
    # An odd-width packed 4:2:2 rectangle ends in half a pair: the luma of
    # its missing pixel is not part of the picture.
    rw = r[2] - r[0]
    phantom = rw // 2 * 4 + 2 if name == "YUYV" and rw % 2 else None
    for pb, sb, row, col in sub_view(name, w, h, r):
        for j in range(sb[2]):
            dst = pb[0] + (row + j) * pb[1] + col
            keep = buf[dst + phantom] if phantom is not None else None
            buf[dst:dst + sb[1]] = sub[sb[0] + j * sb[1]:sb[0] + (j + 1) * sb[1]]
            if phantom is not None:
                buf[dst + phantom] = keep


def split(sname, sw, sh, sr, dname, dw, dh, dr, orient):
    """The post-processor's split of the destination rectangle for pptool's
    buffers, which end at a page boundary."""
    def addr_bits(name, w, h, r):
        b = blocks(name, w, h)[0]
        return (b[0] + r[1] * b[1] + r[0] * b[5] - S.A.Layout(name, w, h).size) % 4, b[1] % 4
    sa, sp = addr_bits(sname, sw, sh, sr)
    da, dp = addr_bits(dname, dw, dh, dr)
    rw, rh = dr[2] - dr[0], dr[3] - dr[1]
    if sa or sp or da or dp or ((orient & 6) and (rw % 4 or rh % 4)):
        M, inner = [0, 0, rw // 2 * 2, rh // 2 * 2], "2"
    else:
        M, inner = [4, 4, rw // 4 * 4, rh // 4 * 4], "3"
    M[0], M[1] = min(M[0], M[2]), min(M[1], M[3])
    out = [(tuple(M), inner)] if M[0] < M[2] and M[1] < M[3] else []
    for (l, t, r, b) in [(0, 0, rw, M[1]), (0, M[3], rw, rh), (0, M[1], M[0], M[3]), (M[2], M[1], rw, M[3])]:
        l, r, t, b = max(0, min(l, rw)), max(0, min(r, rw)), max(0, min(t, rh)), max(0, min(b, rh))
        if l < r and t < b:
            out.append(((l, t, r, b), "1"))
    return out


def orientation(deg, mirror):
    o = (2 if mirror & 1 else 0) + (4 if mirror & 2 else 0)
    return o ^ {0: 0, 90: 3, 180: 6, 270: 5}[deg]


def scaled_case(tmp, sname, sw, sh, sr, dname, dw, dh, dr, deg, mirror):
    rng = np.random.default_rng([sw, sh, *sr, dw, dh, *dr, deg, mirror, len(sname), len(dname)])
    sbuf = rng.integers(0, 256, S.A.Layout(sname, sw, sh).size, dtype=np.uint8)
    inp, outp = tmp + "-in.raw", tmp + "-out.raw"
    sbuf.tofile(inp)
    orient = orientation(deg, mirror)
    rw, rh = dr[2] - dr[0], dr[3] - dr[1]
    sub = S.reference(sname, sr[2] - sr[0], sr[3] - sr[1], extract(sname, sw, sh, sbuf, sr), dname, rw, rh,
                      orient, "256", True, split(sname, sw, sh, sr, dname, dw, dh, dr, orient))
    want = np.full(S.A.Layout(dname, dw, dh).size, 0x5A, np.uint8)
    embed(dname, dw, dh, want, dr, sub)
    rc = crop(NAMES[sname], sw, sh, NAMES[dname], dw, dh, sr, dr, deg, mirror, inp, outp)
    got = np.fromfile(outp, np.uint8)
    name = "scaled %s %dx%d %s -> %s %dx%d %s deg %d mirror %d" % (sname, sw, sh, sr, dname, dw, dh, dr, deg, mirror)
    ok = rc == ["0"] and np.array_equal(got, want)
    if not ok:
        bad = np.nonzero(got != want)[0] if got.shape == want.shape else []
        name += ": rc %s, %d bytes differ, first %s" % (rc, len(bad), bad[:6])
    return name, ok


def scaled_cases(tmp):
    pairs = [("I420", "RGB565"), ("I420", "RGBA8888"), ("I420", "I420"), ("I420", "YUYV"), ("I422", "RGB888"),
             ("I444", "NV21"), ("NV21", "RGB565"), ("NV12", "I420"), ("NV21", "NV21"), ("YUYV", "RGB565"),
             ("YUYV", "I420"), ("GRAY8", "RGB565"), ("RGB565", "RGB565"), ("RGB888", "I420"),
             ("RGB888", "NV12"), ("XRGB8888", "RGBA8888"), ("RGBA8888", "GRAY8"), ("RGB565", "YUYV")]
    # (source size, source rectangle, destination size, destination rectangle, degrees,
    # mirror): enlarging and shrinking at odd sizes, rectangles on the far edges, odd
    # corners (even ones for packed 4:2:2), a one-pixel source.
    shapes = [((13, 9), (3, 1, 12, 8), (17, 15), (2, 2, 16, 13), 0, 0),
              ((13, 9), (0, 0, 13, 9), (9, 7), (0, 0, 9, 7), 90, 1),
              ((15, 11), (1, 3, 15, 11), (21, 13), (5, 1, 21, 13), 180, 2),
              ((12, 10), (2, 2, 11, 9), (11, 14), (4, 0, 11, 14), 270, 3),
              ((9, 7), (8, 6, 9, 7), (6, 5), (2, 2, 5, 5), 0, 1)]
    cases = []
    for sname, dname in pairs:
        for (sw, sh), sr, (dw, dh), dr, deg, mirror in shapes:
            packed = [n for n in (sname, dname) if n == "YUYV"]
            if packed and (sr[0] % 2 or dr[0] % 2):
                sr = (sr[0] & ~1, sr[1], sr[2], sr[3])
                dr = (dr[0] & ~1, dr[1], dr[2], dr[3])
            cases.append((sname, sw, sh, sr, dname, dw, dh, dr, deg, mirror))
    results = list(POOL.map(lambda ic: scaled_case(os.path.join(tmp, "s%d" % ic[0]), *ic[1]), enumerate(cases)))
    for name, ok in results:
        check(name, ok)
    return len(cases)


# ----------------------------------------------------------- masks and mark
def mask_case(tmp, w, h, a, b):
    rng = np.random.default_rng([w, h, a, b])
    px = rng.integers(0, 256, (h, w, 3), dtype=np.uint8)
    ch = [lambda col, k=k: (col >> (16 - 8 * k)) & 255 for k in range(3)]
    px[0, 0] = [ch[k](a) for k in range(3)]
    px[h - 1, w - 1] = [ch[k](b) for k in range(3)]
    px[h // 2, :] = [ch[k](b) for k in range(3)]
    px[h // 2, ::3, 1] = rng.integers(0, 256, len(range(0, w, 3)))  # near colour B
    inp, outp = tmp + "-in.raw", tmp + "-out.raw"
    px.tofile(inp)
    rc = run("mask", inp, "%dx%d" % (w, h), a, b, outp)
    got = np.fromfile(outp, np.uint8).reshape(h, w)
    c = next(k for k in range(3) if ch[k](a) != ch[k](b))
    num = (px[..., c].astype(np.int64) - ch[c](b)) * 255
    den = ch[c](a) - ch[c](b)
    t = np.sign(num) * np.sign(den) * (np.abs(num) // abs(den))
    want = np.where(t < 0, 255, np.where(t <= 255, 255 - t, 0))
    want[np.all(px == [ch[k](a) for k in range(3)], axis=2)] = 0
    want[np.all(px == [ch[k](b) for k in range(3)], axis=2)] = 255
    check("mask %dx%d A %06x B %06x" % (w, h, a, b), rc == ["0"] and np.array_equal(got, want))


def mark_code(x, y):
    edge_x, edge_y = x in (0, 59), y in (0, 17)
    if edge_x and edge_y:
        return 3
    if edge_x or edge_y:
        return 0
    if x <= 2 or x >= 57 or y <= 2 or y >= 15:
        return 1
    if 8 <= y <= 9 and 10 <= x <= 49:
        return 0 if x in (10, 49) else 1
    return 2


MARK_FORMATS = {  # name: (bytes, byte of red or 565 with red on top, alpha byte)
    "RGB565": (2, True, None), "BGR565": (2, False, None), "RGB888": (3, 2, None), "BGR888": (3, 0, None),
    "XRGB8888": (4, 2, 3), "ARGB8888": (4, 2, 3), "XBGR8888": (4, 0, 3), "ABGR8888": (4, 0, 3)}
MARK_IDS = {"RGB565": RGB565, "BGR565": BGR565, "RGB888": RGB888, "BGR888": BGR888, "XRGB8888": 0x17000777,
            "ARGB8888": ARGB, "XBGR8888": 0x17001777, "ABGR8888": ABGR}


def mark_case(tmp, name, w, h, x, y):
    nbytes, red, alpha = MARK_FORMATS[name]
    rng = np.random.default_rng([w, h, x & 0xFFFF, y & 0xFFFF, nbytes])
    buf = rng.integers(0, 256, w * h * nbytes, dtype=np.uint8)
    inp, outp = tmp + "-in.raw", tmp + "-out.raw"
    buf.tofile(inp)
    rc = run("logo", "%x" % MARK_IDS[name], "%dx%d" % (w, h), inp, x, y, outp)
    want = buf.reshape(h, w, nbytes).copy()
    x0, y0 = min(max(x, 0), w - 62), min(max(y, 0), h - 20)
    for my in range(18):
        for mx in range(60):
            code = mark_code(mx, my)
            if code >= 2:
                continue
            r = g = b = 0xF0 if code else 0
            p = want[y0 + my, x0 + mx]
            if nbytes == 2:
                hi, lo = (r, b) if red else (b, r)
                p[:] = list(((hi >> 3) << 11 | (g >> 2) << 5 | lo >> 3).to_bytes(2, "little"))
            else:
                p[red], p[1], p[2 - red] = r, g, b
                if alpha is not None:
                    p[alpha] = 255
    got = np.fromfile(outp, np.uint8).reshape(h, w, nbytes)
    check("mark %s %dx%d at %d,%d" % (name, w, h, x, y), rc == ["0"] and np.array_equal(got, want))


def mask_mark_cases(tmp):
    n = in_parallel(tmp, "k", mask_case, [(9, 7, a, b) for a, b in [
        (0x0000FF, 0x00FF00), (0x102030, 0x10FF30), (0x204060, 0x20406A), (0xFF0000, 0x000000),
        (0x112233, 0x992233)]])
    marks = [(name, 63, 21, 0, 0) for name in MARK_FORMATS]
    for x, y in [(-5, -9), (3, 4), (100, 100), (-2147483648, 2147483647)]:
        marks += [("RGB565", 71, 26, x, y), ("ABGR8888", 64, 23, x, y)]
    n += in_parallel(tmp, "m", mark_case, marks)
    bad = np.zeros(62 * 21 * 3, np.uint8)
    inp, outp = os.path.join(tmp, "mark-in.raw"), os.path.join(tmp, "mark-out.raw")
    bad.tofile(inp)
    rc = run("logo", "%x" % RGB888, "62x21", inp, 0, 0, outp)
    check("mark refused on 62 x 21", rc == ["2"] and not np.any(np.fromfile(outp, np.uint8)))
    return n + 1


# ----------------------------------------------------------------- dithering
def levels(buf, w, h):
    d = buf.view("<u2").reshape(h, w).astype(np.int64)
    return d >> 11, (d >> 5) & 63, d & 31


def dither_cases(tmp):
    n = 0
    inp, mid, outp, ref = (os.path.join(tmp, "d-" + k) for k in ("in.raw", "mid.raw", "out.raw", "ref.raw"))
    # Direct: flat I420 (video range) luma 120, neutral chroma.
    w, h = 24, 16
    np.concatenate([np.full(w * h, 122, np.uint8), np.full(w * h // 2, 128, np.uint8)]).tofile(inp)
    whole = (0, 0, w, h)
    rc = crop(I420, w, h, RGB565, w, h, whole, whole, 0, 0, inp, outp, "--dither", 1)
    got = np.fromfile(outp, np.uint8)
    rc2 = crop(I420, w, h, RGB565, w, h, whole, whole, 0, 0, inp, ref, "--dither-direct", 1)
    same = np.array_equal(got, np.fromfile(ref, np.uint8))
    r, g, _ = levels(got, w, h)
    # Grey 123.4: truncated to 5 and 6 bits it reads as 120; dithered, the
    # means come within the converter's own rounding of it.
    exact = (122 - 16) * 255 / 219
    inner = (slice(4, 12), slice(4, 20))
    er, eg = abs(r[inner].mean() * 8 - exact), abs(g[inner].mean() * 4 - exact)
    check("dither direct I420 flat: same as the direct call %s, mean errors %.2f %.2f" % (same, er, eg),
          rc == rc2 == ["0"] and same and er < 1.6 and eg < 1.6)
    n += 1
    # Through the intermediate: a grey RGB888 picture turned by 90 degrees and
    # mirrored, or an I420 source whose rectangle ends on another row.
    rng = np.random.default_rng(7)
    grey = rng.integers(0, 256, (9, 13), dtype=np.uint8)
    np.repeat(grey[:, :, None], 3, axis=2).tofile(inp)
    sr, dr = (1, 1, 13, 9), (4, 1, 12, 13)
    rc = crop(RGB888, 13, 9, RGB565, 12, 14, sr, dr, 90, 1, inp, outp, "--dither", 1)
    got = np.fromfile(outp, np.uint8)
    rc1 = crop(RGB888, 13, 9, I420F, 8, 12, sr, (0, 0, 8, 12), 90, 1, inp, mid)
    rc2 = crop(I420F, 8, 12, RGB565, 12, 14, (0, 0, 8, 12), dr, 0, 0, mid, ref, "--dither-direct", 1)
    same = np.array_equal(got, np.fromfile(ref, np.uint8))
    want = orient(grey[sr[1]:sr[3], sr[0]:sr[2]], 90, 1).astype(np.int64)
    r, g, b = (lv[dr[1]:dr[3], dr[0]:dr[2]] for lv in levels(got, 12, 14))
    near = all(np.all((lv >= (want - 2) // q) & (lv <= np.minimum((want + 2) // q + 1, 255 // q)))
               for lv, q in ((r, 8), (g, 4), (b, 8)))
    # Exactly: grey g is Y = g, U = V = 128 in full range; the intermediate
    # goes into the destination rectangle in the pieces of mode 256, and
    # each routine diffuses over its own piece.
    pieces = split("I420", 8, 12, (0, 0, 8, 12), "RGB565", 12, 14, dr, 0)
    exact = np.zeros(want.shape, np.int64)
    for piece, mode in pieces:
        B.convert_cells(lambda x, y: (int(want[y, x]), 128, 128), piece, "RGB565", 0x10002, False, True, exact)
    exact_ok = (np.array_equal(got.view("<u2").reshape(14, 12)[dr[1]:dr[3], dr[0]:dr[2]], exact) and
                any(mode == "3" for _, mode in pieces))
    around = got.view("<u2").reshape(14, 12).copy()
    around[dr[1]:dr[3], dr[0]:dr[2]] = 0x5A5A
    check("dither via I420 full range, 90 degrees mirrored: same as by hand %s, levels near %s, exact %s"
          % (same, near, exact_ok), rc == rc1 == rc2 == ["0"] and same and near and exact_ok and
          np.all(around == 0x5A5A))
    n += 1
    src = rng.integers(0, 256, size(I420, 14, 10), dtype=np.uint8)
    src.tofile(inp)
    sr, dr = (2, 2, 12, 8), (4, 1, 14, 7)
    rc = crop(I420, 14, 10, RGB565, 16, 9, sr, dr, 0, 0, inp, outp, "--dither", 1)
    got = np.fromfile(outp, np.uint8)
    rc1 = crop(I420, 14, 10, I420, 10, 6, sr, (0, 0, 10, 6), 0, 0, inp, mid)
    rc2 = crop(I420, 10, 6, RGB565, 16, 9, (0, 0, 10, 6), dr, 0, 0, mid, ref, "--dither-direct", 1)
    check("dither via I420, bottoms differ: same as by hand",
          rc == rc1 == rc2 == ["0"] and np.array_equal(got, np.fromfile(ref, np.uint8)))
    return n + 1


def main():
    with tempfile.TemporaryDirectory() as tmp:
        n = crop_cases(tmp) + bad_cases(tmp) + yuv_cases() + fill_cases(tmp) + scaled_cases(tmp)
        n += mask_mark_cases(tmp) + dither_cases(tmp)
    print("%d cases, %d failed" % (n, len(FAILS)))
    return 1 if FAILS else 0


if __name__ == "__main__":
    sys.exit(main())
