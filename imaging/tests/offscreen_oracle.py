#!/usr/bin/python3
"""Checks image copies, crops in place and reductions to planar 4:4:4 of the
ARM build against a numpy model written from the layout and sampling tables.

usage: offscreen_oracle.py TOOL   (TOOL = the ARM imaging_offscreen_tool)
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
rng = np.random.default_rng(int(os.environ.get("OFFSCREEN_SEED", "20261214")))


def P(n):
    return (n + 3) // 4 * 4


# ---------------------------------------------------------------- layouts
def planes_of(fmt, w, h):
    """(bytes per row, rows) of each plane, or None for a refused code."""
    fam, v = fmt >> 8, fmt & 0xFF
    if fam == 4 and 1 <= v <= 4 or fmt in (0x301, 0x303):
        return [(3 * w, h)]
    if fmt in (0x302, 0x304):
        return [(4 * w, h)]
    if fam == 5 and 1 <= v <= 8:
        return [(2 * w, h)]
    if fam == 6 and 1 <= v <= 8:
        chroma = {1: (w // 2, h // 2), 5: (w // 2, h // 2),
                  2: (w, h // 2), 6: (w, h // 2),
                  3: (w // 2, h), 7: (w // 2, h),
                  4: (w, h), 8: (w, h)}[v]
        return [(w, h), chroma, chroma]
    if fam == 8 and 1 <= v <= 3:
        return [(w, h), (w, h // 2 if v <= 2 else h)]
    if fmt == 0x701:
        return [(w, h)]
    return None


ALL_FORMATS = ([0x301, 0x302, 0x303, 0x304, 0x401, 0x402, 0x403, 0x404]
               + list(range(0x501, 0x509)) + list(range(0x601, 0x609))
               + [0x701, 0x801, 0x802, 0x803])


class Image:
    def __init__(self, fmt, w, h, pitches=None, pad=None):
        self.fmt, self.w, self.h = fmt, w, h
        geo = planes_of(fmt, w, h)
        self.rowbytes = [g[0] for g in geo]
        self.rows = [g[1] for g in geo]
        if pitches is None:
            pitches = [rb + (pad if pad is not None else int(rng.integers(0, 6)))
                       for rb in self.rowbytes]
        self.pitches = pitches
        self.planes = [rng.integers(0, 256, size=(r, p), dtype=np.uint8)
                       for r, p in zip(self.rows, self.pitches)]

    def encode(self):
        out = struct.pack("<4i", self.fmt, self.w, self.h, len(self.planes))
        for p, r in zip(self.pitches, self.rows):
            out += struct.pack("<2i", p, r)
        for pl in self.planes:
            out += pl.tobytes()
        return out


def enc_rect(rect):
    if rect is None:
        return struct.pack("<5i", 1, 0, 0, 0, 0)
    return struct.pack("<5i", 0, *rect)


# ------------------------------------------------------------ copy model
def check_rects(dst, dr, src, sr):
    d = dr if dr is not None else (0, 0, dst.w, dst.h)
    s = sr if sr is not None else (0, 0, src.w, src.h)

    def inside(r, im):
        return 0 <= r[0] <= r[2] <= im.w and 0 <= r[1] <= r[3] <= im.h
    if not inside(d, dst) or not inside(s, src):
        return None
    if d[2] - d[0] != s[2] - s[0] or d[3] - d[1] != s[3] - s[1]:
        return None
    return d, s


def even_spans(fmt, d, s):
    """Per plane: (plane, bytes, rows, dst col, dst row, src col, src row)."""
    dx, dy, sx, sy = d[0], d[1], s[0], s[1]
    w, h = d[2] - d[0], d[3] - d[1]
    fam, v = fmt >> 8, fmt & 0xFF
    full = (0, w, h, dx, dy, sx, sy)
    if fam == 6:
        if v in (1, 5):
            c = (w // 2, h // 2, dx // 2, dy // 2, sx // 2, sy // 2)
        elif v in (2, 6):
            c = (w, h // 2, dx, dy // 2, sx, sy // 2)
        elif v in (3, 7):
            c = (w // 2, h, dx // 2, dy, sx // 2, sy)
        else:
            c = (w, h, dx, dy, sx, sy)
        return [full, (1,) + c, (2,) + c]
    if fam == 5:
        return [(0, 2 * w, h, 2 * dx, dy, 2 * sx, sy)]
    if fam == 8:
        if v <= 2:
            return [full, (1, w, h // 2, dx, dy // 2, sx, sy // 2)]
        return [full, (1, w, h, dx, dy, sx, sy)]
    if fmt == 0x701:
        return [full]
    if fmt in (0x302, 0x304):
        return [(0, 4 * w, h, 4 * dx, dy, 4 * sx, sy)]
    return [(0, 3 * w, h, 3 * dx, dy, 3 * sx, sy)]


def copy_block(dpl, spl, nb, nr, dc, dr_, sc, sr_):
    if nb > 0 and nr > 0:
        dpl[dr_:dr_ + nr, dc:dc + nb] = spl[sr_:sr_ + nr, sc:sc + nb]


def even_copy_model(dst, dr, src, sr):
    """Expected (result code, dst planes)."""
    planes = [p.copy() for p in dst.planes]
    if dst.fmt != src.fmt:
        return 2, planes
    rects = check_rects(dst, dr, src, sr)
    if rects is None:
        return 2, planes
    if planes_of(src.fmt, 1, 1) is None:
        return 3, planes
    for (i, nb, nr, dc, drow, sc, srow) in even_spans(src.fmt, *rects):
        copy_block(planes[i], src.planes[i], nb, nr, dc, drow, sc, srow)
    return 0, planes


PACKED_PATTERNS = {  # (dx odd & sx even) or (dx even & sx odd)
    (0, True): [0, 3, 2, 1], (0, False): [0, -1, 2, 1],
    (1, True): [2, 1, 0, 3], (1, False): [-2, 1, 0, 3],
}


def odd_copy_model(dst, dr, src, sr):
    planes = [p.copy() for p in dst.planes]
    rects = check_rects(dst, dr, src, sr)
    if dst.fmt != src.fmt or rects is None:
        return 2, planes
    fmt = src.fmt
    if planes_of(fmt, 1, 1) is None or (fmt >> 8 == 5 and (fmt & 0xFF) > 4):
        return 3, planes
    d, s = rects
    dx, dy, sx, sy = d[0], d[1], s[0], s[1]
    w, h = d[2] - d[0], d[3] - d[1]
    if w == 0 or h == 0:
        return 0, planes
    if fmt >> 8 == 5:
        if (dx - sx) % 2 == 0:
            copy_block(planes[0], src.planes[0], 2 * w, h, 2 * dx, dy, 2 * sx, sy)
            return 0, planes
        pat = PACKED_PATTERNS[(int(fmt >= 0x503), dx % 2 == 1)]
        for r in range(h):
            drow, srow = planes[0][dy + r], src.planes[0][sy + r]
            for px in range(0, w, 2):
                n = 4 if px + 1 < w else 2
                for b in range(n):
                    at = 2 * sx + 2 * px + pat[b]
                    if at >= 2 * src.w:
                        # Past the row's end (odd width): the same byte of
                        # the pair before, or of a one-pixel row the other
                        # chroma byte.
                        at -= 4 if src.w >= 2 else 2
                    drow[2 * dx + 2 * px + b] = srow[at]
        return 0, planes
    # Full-resolution planes as in the even copy.
    spans = even_spans(fmt, d, s)
    copy_block(planes[0], src.planes[0], *spans[0][1:])
    if fmt in (0x604, 0x608):
        for sp in spans[1:]:
            copy_block(planes[sp[0]], src.planes[sp[0]], *sp[1:])
        return 0, planes
    if fmt >> 8 not in (6, 8):
        return 0, planes

    def half(dv, sv, n):
        if dv % 2:
            return (dv + 1) // 2, sv // 2, max(0, (n - 1) // 2)
        return dv // 2, sv // 2, n // 2
    half_rows = fmt in (0x601, 0x605, 0x602, 0x606, 0x801, 0x802)
    rd, rs, rn = half(dy, sy, h) if half_rows else (dy, sy, h)
    if fmt >> 8 == 8:
        for r in range(rn):
            drow, srow = planes[1][rd + r], src.planes[1][rs + r]
            if dx % 2 == 0:
                drow[dx:dx + w] = srow[sx - sx % 2:sx - sx % 2 + w]
            elif sx % 2 == 1:
                drow[dx:dx + w] = srow[sx:sx + w]
            else:
                for k in range(w):
                    at = sx + k + 1 if k % 2 == 0 else sx + k - 1
                    if at >= src.w:   # past the row: same kind, one pair back
                        at -= 2 if at >= 2 else 1
                    drow[dx + k] = srow[at]
        return 0, planes
    if fmt in (0x602, 0x606):
        cd, cs, cn = dx, sx, w
    else:
        cd, cs, cn = half(dx, sx, w)
    for i in (1, 2):
        copy_block(planes[i], src.planes[i], cn, rn, cd, rd, cs, rs)
    return 0, planes


# ------------------------------------------------------- reduction model
# Planar and semi-planar: luma grid G and chroma column offsets (even, odd).
PLANAR = {
    2: ([0, 1], [0], [1]),
    3: ([0, 2], [0, 1], [1, 2]),
    4: ([0, 2], [0, 1], [2, 3]),
    5: ([0, 2, 4], [0, 1, 2], [2, 3, 4]),
    6: ([0, 2, 4], [0, 1, 2], [3, 4, 5]),
    7: ([0, 3, 6], [0, 1, 3], [3, 5, 6]),
    8: ([0, 3, 6], [0, 1, 3], [4, 5, 7]),
    9: ([0, 3, 6], [0, 1, 3], [4, 6, 7]),
    10: ([0, 4, 8], [0, 2, 4], [5, 7, 9]),
    11: ([0, 3, 6, 9], [0, 1, 3, 4], [5, 7, 8, 10]),
    12: ([0, 3, 6, 9], [0, 1, 3, 4], [6, 7, 8, 10]),
    13: ([0, 4, 8, 12], [0, 2, 4, 6], [6, 8, 10, 12]),
    14: ([0, 4, 8, 12], [0, 2, 4, 6], [7, 9, 11, 13]),
}
STEPPED = {1, 9, 11, 13}

# Packed 4:2:2: luma columns (even i; odd i per grid row), rows, chroma pairs.
PACKED = {
    2: ([0, 1], [[0, 1]] * 2, [0, 1], [0], [1]),
    3: ([0, 2], [[0, 2]] * 3, [0, 1, 2], [0, 1], [1, 2]),
    4: ([0, 2], [[0, 2]] * 2, [0, 2], [0, 1], [2, 3]),
    5: ([0, 2, 4], [[0, 2, 4]] * 3, [0, 2, 4], [0, 1, 2], [2, 3, 4]),
    6: ([0, 2, 4], [[0, 2, 4]] * 3, [0, 2, 4], [0, 1, 2], [3, 4, 5]),
    7: ([0, 2, 6], [[-1, 3, 5], [-1, 3, 5], [-1, 3, 6]], [0, 3, 6], [0, 1, 3], [3, 5, 6]),
    8: ([0, 2, 6], [[0, 2, 6]] * 3, [0, 3, 6], [0, 1, 3], [4, 5, 7]),
    9: ([0, 2, 6], [[0, 4, 6]] * 3, [0, 3, 6], [0, 1, 3], [4, 6, 7]),
    10: ([0, 4, 8], [[0, 4, 8]] * 3, [0, 4, 8], [0, 2, 4], [5, 7, 9]),
    11: ([1, 4, 7, 10], [[1, 4, 7, 10]] * 3, [0, 4, 8], [0, 2, 3, 5], [6, 7, 9, 10]),
    12: ([0, 3, 6, 9], [[0, 3, 6, 9]] * 4, [0, 3, 6, 9], [0, 1, 3, 4], [6, 7, 9, 10]),
    13: ([1, 4, 7, 10], [[1, 4, 7, 10]] * 3, [0, 4, 8], [0, 2, 3, 5], [7, 8, 10, 11]),
    14: ([1, 4, 7, 10], [[1, 4, 7, 10]] * 3, [0, 4, 8], [0, 2, 3, 5], [7, 9, 10, 12]),
}


def mean(rows, packed):
    """rows: the samples of each grid row, bottom-right last."""
    flat = [int(v) for r in rows for v in r]
    n, s = len(flat), sum(flat)
    if n == 1:
        return s
    if n == 2:
        return s >> 1
    if n == 4:
        return s >> 2
    if n == 6:
        return ((sum(rows[2]) >> 1) + 2 * ((sum(rows[0]) + sum(rows[1])) >> 2)) // 3
    if n == 9 and packed:
        eight, b = flat[:8], flat[8]
        # Byte-parallel mean: upper five bits summed, lower three bits' sum / 8.
        m8 = sum(v >> 3 for v in eight) + (sum(v & 7 for v in eight) >> 3)
        return ((8 * m8 + b) * 116508) >> 20
    if n == 9:
        return (s * 29127) >> 18
    if n == 12:
        return (s * 87381) >> 20
    if n == 16:
        return (s + 8) >> 4 if packed else s >> 4
    raise AssertionError(n)


def logical_planes(img):
    """Y [h, w], Cb and Cr [chroma rows, w // 2] of a reducible frame."""
    fmt, w, h = img.fmt, img.w, img.h
    pairs = w // 2
    if fmt == 0x501:
        row = img.planes[0][:h, :2 * w]
        return row[:, 0::2][:, :w], row[:, 1::4][:, :pairs], row[:, 3::4][:, :pairs]
    y = img.planes[0][:h, :w]
    crows = h // 2 if fmt in (0x601, 0x801, 0x802) else h
    if fmt in (0x601, 0x603):
        return y, img.planes[1][:crows, :pairs], img.planes[2][:crows, :pairs]
    ch = img.planes[1][:crows, :2 * pairs]
    first, second = ch[:, 0::2], ch[:, 1::2]
    return (y, first, second) if fmt == 0x801 else (y, second, first)


# The best-shot copies: packed factor 12 samples like 11, 13 and 14 with its
# own odd chroma pairs; factor 1 of 0x601 averages chroma like 0x603.
PACKED_FOTREL = dict(PACKED)
PACKED_FOTREL[12] = ([1, 4, 7, 10], [[1, 4, 7, 10]] * 3, [0, 4, 8], [0, 2, 3, 5], [6, 8, 9, 11])


def reduce_model(img, left, top, W, H, N, fotrel=False):
    PACKED = PACKED_FOTREL if fotrel else globals()["PACKED"]
    fmt = img.fmt
    Y, CB, CR = logical_planes(img)
    packed, half = fmt == 0x501, fmt in (0x601, 0x801, 0x802)
    last_col, last_row = CB.shape[1] - 1, CB.shape[0] - 1
    ow, M = W // N, H // N
    out = np.zeros((3, M, ow), dtype=np.int64)
    if N == 1:
        if fmt == 0x601 and not fotrel:
            cols = {0: ([0], [0]), 1: ([0], [0])}
        elif fmt == 0x501:
            cols = {0: ([0], [-1, 0]), 1: ([0, 1], [0])}
        else:
            cols = {0: ([0], [-1, 0]), 1: ([-1, 0], [0])}
    elif packed:
        cols = {0: (PACKED[N][3],) * 2, 1: (PACKED[N][4],) * 2}
    else:
        cols = {0: (PLANAR[N][1],) * 2, 1: (PLANAR[N][2],) * 2}
    G = [0] if N == 1 else PLANAR[N][0]
    for j in range(M):
        yb = top + N * j
        if packed:
            lrows = [0] if N == 1 else PACKED[N][2]
        else:
            lrows = G
        if not half:
            crow_list = [yb + g for g in lrows]
        elif N == 2:
            crow_list = [top // 2 + j]
        elif N in STEPPED:
            S = (N * j) // 2 if M % 2 == 0 else -((-N * j) // 2)
            crow_list = [(top + g) // 2 + S for g in G]
        else:
            crow_list = [(yb + g) // 2 for g in G]
        # Edge sample where the grid reaches past the chroma of the image.
        crow_list = [min(max(r, 0), last_row) for r in crow_list]
        for i in range(ow):
            par = i % 2
            x = left + N * i
            base = left // 2 + N * (i // 2)
            if packed and N > 1:
                lcols = [PACKED[N][0] if par == 0 else PACKED[N][1][a]
                         for a in range(len(lrows))]
            else:
                lcols = [G] * len(lrows)
            lum = [[Y[yb + gy, x + gx] for gx in lcols[a]] for a, gy in enumerate(lrows)]
            out[0, j, i] = mean(lum, packed)
            for plane, C, offs in ((1, CB, cols[par][0]), (2, CR, cols[par][1])):
                smp = [[C[r, min(max(base + o, 0), last_col)] for o in offs]
                       for r in crow_list]
                out[plane, j, i] = mean(smp, packed)
    return out.astype(np.uint8)


# ----------------------------------------------------------------- cases
REDUCE_FORMATS = [0x501, 0x601, 0x603, 0x801, 0x802]


def random_rect(w, h, n, even_left):
    """A rect touching a chosen set of image edges (or None for the whole)."""
    kind = int(rng.integers(0, 5))
    if kind == 0:
        return None
    step = 2 * n
    W = step * int(rng.integers(1, w // step + 1))
    H = step * int(rng.integers(1, h // step + 1))
    if kind == 1:      # top-left corner
        x0, y0 = 0, 0
    elif kind == 2:    # bottom-right corner
        x0, y0 = w - W, h - H
    elif kind == 3:    # left and bottom
        x0, y0 = 0, h - H
    else:              # anywhere
        x0 = int(rng.integers(0, w - W + 1))
        y0 = int(rng.integers(0, h - H + 1))
    if even_left and x0 % 2:
        x0 -= 1
    # Extra columns and rows beyond the whole multiples are cut off.
    x1 = min(w, x0 + W + int(rng.integers(0, step)))
    y1 = min(h, y0 + H + int(rng.integers(0, step)))
    return (x0, y0, x1, y1)


class Suite:
    def __init__(self):
        self.cases = []   # (input bytes, output reader and checker, label)
        self.failures = 0
        self.checked = 0

    def fail(self, label, msg):
        self.failures += 1
        if self.failures <= 30:
            print("FAIL %s: %s" % (label, msg))

    def add(self, data, check, label):
        self.cases.append((data, check, label))

    def run(self):
        with tempfile.TemporaryDirectory() as tmp:
            fin, fout = os.path.join(tmp, "in.bin"), os.path.join(tmp, "out.bin")
            with open(fin, "wb") as f:
                for data, _, _ in self.cases:
                    f.write(data)
            res = subprocess.run([ARM_RUN, TOOL, fin, fout], capture_output=True, text=True)
            if res.returncode != 0:
                print(res.stdout, res.stderr)
                print("tool failed with status", res.returncode)
                return False
            buf = open(fout, "rb").read()
        pos = 0
        for _, check, label in self.cases:
            pos = check(buf, pos, label)
            self.checked += 1
        if pos != len(buf):
            self.fail("stream", "trailing output %d of %d" % (pos, len(buf)))
        return True


def words(buf, pos, n):
    return list(struct.unpack_from("<%di" % n, buf, pos)), pos + 4 * n


def add_reduce(suite, img, rect, n, allocate=True, dest=None, label=""):
    data = struct.pack("<i", 1) + img.encode() + enc_rect(rect) + struct.pack("<2i", n, int(allocate))
    if not allocate:
        data += struct.pack("<3i", *dest)
    r = rect if rect is not None else (0, 0, img.w, img.h)
    W = (r[2] - r[0]) // (2 * n) * (2 * n)
    H = (r[3] - r[1]) // (2 * n) * (2 * n)
    want = reduce_model(img, r[0], r[1], W, H, n)

    def check(buf, pos, lab):
        (rc, ow, oh, p0, p1, p2), pos = words(buf, pos, 6)
        if rc != 0:
            suite.fail(lab, "result %d" % rc)
            return pos
        if allocate and ((ow, oh) != (W // n, H // n) or (p0, p1, p2) != (ow,) * 3):
            suite.fail(lab, "header %s" % ((ow, oh, p0, p1, p2),))
        got = np.frombuffer(buf, np.uint8, 3 * ow * oh, pos).reshape(3, oh, ow)
        pos += 3 * ow * oh
        if got[:, :H // n, :W // n].shape != want.shape or not np.array_equal(
                got[:, :H // n, :W // n], want):
            bad = np.argwhere(got[:, :H // n, :W // n] != want)[:3]
            suite.fail(lab, "samples differ at (plane, row, col) %s" % bad.tolist())
        return pos
    suite.add(data, check, label)


def add_kernel(suite, img, k, n, dest, expect_rc, label):
    """Direct kernel call; dest = (width, height, pitch) of a 0xEE-filled
    destination. On success the output block must match the model and every
    other byte stay 0xEE; on refusal nothing may change."""
    dw, dh, dp = dest
    data = struct.pack("<i", 2) + img.encode() + struct.pack("<8i", *k, n, dw, dh, dp)
    want = None
    if expect_rc == 0:
        W, H = k[2] - k[0] + 1, k[3] - k[1] + 1
        want = np.full((3, dh, dp), 0xEE, np.uint8)
        want[:, :H // n, :W // n] = reduce_model(img, k[0], k[1], W, H, n)

    def check(buf, pos, lab):
        (rc,), pos = words(buf, pos, 1)
        got = np.frombuffer(buf, np.uint8, 3 * dp * dh, pos).reshape(3, dh, dp)
        pos += 3 * dp * dh
        if rc != expect_rc:
            suite.fail(lab, "result %d, want %d" % (rc, expect_rc))
        elif expect_rc != 0 and not (got == 0xEE).all():
            suite.fail(lab, "destination written on refusal")
        elif want is not None and not np.array_equal(got, want):
            bad = np.argwhere(got != want)[:3]
            suite.fail(lab, "samples differ at %s" % bad.tolist())
        return pos
    suite.add(data, check, label)


def add_fotrel(suite, img, k, n, dest, expect_written, label):
    """Best-shot routine for (format, n) on a 0xEE-filled destination
    (width, height, pitch): the output block as the model, or, for a refused
    rectangle, every byte untouched."""
    dw, dh, dp = dest
    data = struct.pack("<i", 6) + img.encode() + struct.pack("<8i", *k, n, dw, dh, dp)
    want = np.full((3, dh, dp), 0xEE, np.uint8)
    if expect_written:
        W, H = k[2] - k[0] + 1, k[3] - k[1] + 1
        want[:, :H // n, :W // n] = reduce_model(img, k[0], k[1], W, H, n, fotrel=True)

    def check(buf, pos, lab):
        (served,), pos = words(buf, pos, 1)
        got = np.frombuffer(buf, np.uint8, 3 * dp * dh, pos).reshape(3, dh, dp)
        pos += 3 * dp * dh
        if not served:
            suite.fail(lab, "no routine for this format and factor")
        elif not np.array_equal(got, want):
            bad = np.argwhere(got != want)[:3]
            suite.fail(lab, "samples differ at %s" % bad.tolist())
        return pos
    suite.add(data, check, label)


def fotrel_factors(fmt):
    return range(1, 15) if fmt == 0x501 else range(1, 9)


def add_copy(suite, dst, dr, src, sr, odd, label):
    data = (struct.pack("<i", 4 if odd else 3) + dst.encode() + enc_rect(dr)
            + src.encode() + enc_rect(sr))
    rc_want, planes_want = (odd_copy_model if odd else even_copy_model)(dst, dr, src, sr)
    sizes = [p.size for p in dst.planes]

    def check(buf, pos, lab):
        (rc,), pos = words(buf, pos, 1)
        if rc != rc_want:
            suite.fail(lab, "result %d, want %d" % (rc, rc_want))
        for pl, n in zip(planes_want, sizes):
            got = np.frombuffer(buf, np.uint8, n, pos).reshape(pl.shape)
            pos += n
            if not np.array_equal(got, pl):
                bad = np.argwhere(got != pl)[:3]
                suite.fail(lab, "plane bytes differ at %s" % bad.tolist())
        return pos
    suite.add(data, check, label)


def add_crop(suite, img, rect, label):
    w2, h2 = rect[2] - rect[0], rect[3] - rect[1]
    geo = planes_of(img.fmt, w2, h2)
    new_pitch = [P(rb) for rb, _ in geo]
    fits = all(new_pitch[i] * geo[i][1] <= img.pitches[i] * img.rows[i] for i in range(len(geo)))
    rc_want = 0 if fits else 2
    fresh = Image(img.fmt, w2, h2, pitches=new_pitch)
    _, want = even_copy_model(fresh, None, img, rect)
    data = (struct.pack("<i", 5) + img.encode() + enc_rect(rect)
            + struct.pack("<i", len(geo)) + struct.pack("<%di" % len(geo), *[g[1] for g in geo]))

    def check(buf, pos, lab):
        (rc, w, h, p0, p1, p2, same), pos = words(buf, pos, 7)
        if rc != rc_want:
            suite.fail(lab, "result %d, want %d" % (rc, rc_want))
            if rc != 0:
                return pos
        pitches = [p0, p1, p2]
        if not same:
            suite.fail(lab, "plane pointers moved")
        if rc != 0:
            if (w, h) != (img.w, img.h) or pitches[:len(geo)] != img.pitches:
                suite.fail(lab, "header changed on refusal")
            return pos
        want_p = new_pitch + [0] * (3 - len(new_pitch))
        if (w, h, pitches) != (w2, h2, want_p):
            suite.fail(lab, "header %s, want %s" % ((w, h, pitches), (w2, h2, want_p)))
            return pos + sum(pitches[i] * geo[i][1] for i in range(len(geo)))
        for i, (rb, rows) in enumerate(geo):
            n = pitches[i] * rows
            got = np.frombuffer(buf, np.uint8, n, pos).reshape(rows, pitches[i]) if n else \
                np.zeros((rows, 0), np.uint8)
            pos += n
            if rb == 0 or rows == 0:
                continue
            if not np.array_equal(got[:, :rb], want[i][:, :rb]):
                bad = np.argwhere(got[:, :rb] != want[i][:, :rb])[:3]
                suite.fail(lab, "plane %d differs at %s" % (i, bad.tolist()))
        return pos
    suite.add(data, check, label)


def build(suite):
    # Reduction: every (layout, N) on random frames and rectangles, odd and
    # even frame sizes, exact pitches (no slack past a row) half of the time.
    for fmt in REDUCE_FORMATS:
        for n in range(1, 15):
            for rep in range(3):
                step = 2 * n
                w = step * int(rng.integers(1, 4)) + int(rng.integers(0, step + 3))
                h = step * int(rng.integers(1, 4)) + int(rng.integers(0, step + 3))
                img = Image(fmt, w, h, pad=0 if rep != 1 else None)
                rect = random_rect(w, h, n, even_left=(fmt == 0x501 and rep != 1))
                if rep == 2 and n > 1 and rng.integers(0, 2):
                    # Caller's destination with pitch slack.
                    r = rect if rect is not None else (0, 0, w, h)
                    ow = (r[2] - r[0]) // step * 2
                    oh = (r[3] - r[1]) // step * 2
                    add_reduce(suite, img, rect, n, False, (ow, oh, ow + 3),
                               "reduce %#x N=%d %dx%d rect %s into caller's" % (fmt, n, w, h, rect))
                else:
                    add_reduce(suite, img, rect, n, True, None,
                               "reduce %#x N=%d %dx%d rect %s" % (fmt, n, w, h, rect))
        # The four corners of odd-sized frames: at N = 1, 2 and 3 the grid
        # reaches the last row and column of the rectangle.
        for n in (1, 2, 3):
            w, h = 6 * n + 1, 6 * n + 1
            img = Image(fmt, w, h, pad=0)
            for (x0, y0) in ((0, 0), (w - 4 * n, 0), (0, h - 4 * n), (w - 4 * n, h - 4 * n)):
                if fmt == 0x501 and x0 % 2:
                    x0 -= 1
                rect = (x0, y0, x0 + 4 * n, y0 + 4 * n)
                add_reduce(suite, img, rect, n, True, None,
                           "corner %#x N=%d %dx%d rect %s" % (fmt, n, w, h, rect))
    # Direct kernel calls: odd output row counts (stepped chroma rows with
    # ceil), single rows, destinations with slack that must stay untouched.
    for fmt in REDUCE_FORMATS:
        for n in (1, 2, 9, 11, 13, 5):
            for m in (1, 3):
                w = 4 * n + 3
                h = m * n + 3
                img = Image(fmt, w, h, pad=0)
                left = 2 if fmt == 0x501 else 1
                k = (left, 1, left + 2 * n - 1, 1 + m * n - 1)
                add_kernel(suite, img, k, n, (4, m + 1, 5), 0,
                           "kernel %#x N=%d M=%d" % (fmt, n, m))
    img = Image(0x601, 40, 30, pad=0)
    for k, n, rc, why in (((0, 0, 7, 3), 0, 2, "N=0"), ((0, 0, 29, 14), 15, 2, "N=15"),
                          ((0, 0, 6, 3), 2, 2, "width not a multiple of 2N"),
                          ((0, 0, 7, 2), 2, 2, "height not a multiple of N"),
                          ((34, 0, 41, 3), 2, 2, "past the right edge"),
                          ((0, 28, 7, 31), 2, 2, "past the bottom"),
                          ((-2, 0, 5, 3), 2, 2, "left of the image"),
                          ((4, 0, 3, 3), 2, 2, "inverted")):
        add_kernel(suite, img, k, n, (8, 4, 8), rc, "kernel refuses %s" % why)
    grey = Image(0x701, 16, 8, pad=0)
    add_kernel(suite, grey, (0, 0, 7, 3), 2, (8, 4, 8), 3, "kernel refuses grey")

    # The best-shot routines: every (layout, N) on random frames with kernel
    # rectangles touching the edges, into destinations with slack; at N = 1
    # left edges 0 and 1 reach for the chroma left of the image.
    for fmt in REDUCE_FORMATS:
        for n in fotrel_factors(fmt):
            for rep in range(3):
                step = 2 * n
                w = step * int(rng.integers(1, 4)) + int(rng.integers(0, step + 3))
                h = step * int(rng.integers(1, 4)) + int(rng.integers(0, step + 3))
                img = Image(fmt, w, h, pad=0 if rep != 1 else None)
                r = random_rect(w, h, n, even_left=(fmt == 0x501)) or (0, 0, w, h)
                W = (r[2] - r[0]) // step * step
                H = (r[3] - r[1]) // step * step
                if rep == 2:   # a direct call may give an odd number of rows
                    H -= n
                k = (r[0], r[1], r[0] + W - 1, r[1] + H - 1)
                add_fotrel(suite, img, k, n, (W // n + 2, H // n + 1, W // n + 3), True,
                           "best-shot %#x N=%d %dx%d kernel %s" % (fmt, n, w, h, k))
        for left in ((0, 2) if fmt == 0x501 else (0, 1)):
            img = Image(fmt, 9, 6, pad=0)
            add_fotrel(suite, img, (left, 0, left + 5, 3), 1, (6, 4, 6), True,
                       "best-shot %#x N=1 left edge %d" % (fmt, left))
    img = Image(0x601, 40, 30, pad=0)
    for k, n, why in (((0, 0, 6, 3), 2, "width not a multiple of 2N"),
                      ((34, 0, 41, 3), 2, "past the right edge"),
                      ((4, 0, 3, 3), 2, "inverted")):
        add_fotrel(suite, img, k, n, (8, 4, 8), False, "best-shot refuses %s" % why)
    add_fotrel(suite, Image(0x501, 40, 8, pad=0), (1, 0, 24, 11), 12, (2, 1, 2), False,
               "best-shot refuses a rectangle below the frame")

    # Copies: every accepted layout, even and odd origins, on both copies.
    for fmt in ALL_FORMATS:
        for rep in range(6):
            sw, sh = int(rng.integers(1, 24)), int(rng.integers(1, 18))
            dw, dh = int(rng.integers(1, 24)), int(rng.integers(1, 18))
            src, dst = Image(fmt, sw, sh), Image(fmt, dw, dh)
            w = int(rng.integers(0, min(sw, dw) + 1))
            h = int(rng.integers(0, min(sh, dh) + 1))
            sx, sy = int(rng.integers(0, sw - w + 1)), int(rng.integers(0, sh - h + 1))
            dx, dy = int(rng.integers(0, dw - w + 1)), int(rng.integers(0, dh - h + 1))
            odd = rep % 2 == 1
            if not odd and rep < 4:   # even origins, as the even copy expects
                sx, sy, dx, dy = sx & ~1, sy & ~1, dx & ~1, dy & ~1
            sr, dr = (sx, sy, sx + w, sy + h), (dx, dy, dx + w, dy + h)
            add_copy(suite, dst, dr, src, sr, odd,
                     "%s copy %#x dst %s src %s" % ("odd" if odd else "even", fmt, dr, sr))
        # Every parity combination of the two origins on the odd copy.
        for px in range(4):
            src, dst = Image(fmt, 13, 9), Image(fmt, 12, 10)
            sx, dx = 2 + (px & 1), 2 + (px >> 1)
            add_copy(suite, dst, (dx, 1, dx + 7, 8), src, (sx, 2, sx + 7, 9), True,
                     "odd copy parity %#x dx=%d sx=%d" % (fmt, dx, sx))
    # Odd copies that end at the right edge of an odd-width source whose rows
    # hold exactly their bytes: the last pixel must not read past the row.
    for fmt in (0x501, 0x502, 0x503, 0x504, 0x801, 0x802, 0x803):
        for sw in (1, 3, 9):
            src = Image(fmt, sw, 4, pad=0)
            for w in range(1, sw + 1, 2):
                sx = sw - w
                if sx % 2:
                    continue
                dst = Image(fmt, 12, 4)
                add_copy(suite, dst, (3, 0, 3 + w, 4), src, (sx, 0, sw, 4), True,
                         "odd copy to the right edge %#x width %d from %d" % (fmt, sw, sx))
    for fmt in (0x601, 0x802, 0x501):
        a, b = Image(fmt, 10, 8), Image(fmt, 12, 8)
        add_copy(suite, a, None, b, None, False, "whole copy of different sizes %#x" % fmt)
        add_copy(suite, a, (0, 0, 4, 4), b, (10, 0, 14, 4), True, "rect past the edge %#x" % fmt)
        add_copy(suite, a, (4, 4, 2, 6), b, (4, 4, 2, 6), False, "inverted rect %#x" % fmt)

    # Crop in place: exact and padded pitches, odd sizes; a new pitch larger
    # than the old one (rows would overrun their sources if moved naively).
    for fmt in ALL_FORMATS:
        for rep in range(3):
            w, h = int(rng.integers(1, 30)), int(rng.integers(1, 20))
            img = Image(fmt, w, h, pad=0 if rep == 0 else None)
            x0, y0 = int(rng.integers(0, w + 1)), int(rng.integers(0, h + 1))
            x1, y1 = int(rng.integers(x0, w + 1)), int(rng.integers(y0, h + 1))
            add_crop(suite, img, (x0, y0, x1, y1), "crop %#x %dx%d to %s" % (fmt, w, h, (x0, y0, x1, y1)))
    for fmt in (0x701, 0x601, 0x802, 0x501, 0x604):
        img = Image(fmt, 101, 77, pad=0)
        add_crop(suite, img, (0, 1, 101, 71), "crop %#x unpadded rows moved down" % fmt)
        add_crop(suite, img, (0, 0, 101, 76), "crop %#x to a pitch that no longer fits" % fmt)


def main():
    suite = Suite()
    build(suite)
    if not suite.run():
        return 1
    print("%d cases checked, %d failures" % (suite.checked, suite.failures))
    return 1 if suite.failures else 0


if __name__ == "__main__":
    sys.exit(main())
