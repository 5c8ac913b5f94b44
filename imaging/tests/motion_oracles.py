#!/usr/bin/python3
"""Checks region labelling, morphology and difference maps (run through
motion_probe under qemu) against SciPy's ndimage and numpy formulas.

usage: motion_oracles.py label|morph|diff PROBE
"""
import os
import sys

import numpy as np
from scipy import ndimage

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import probe_io  # noqa: E402
from probe_io import Out, check, failures, i32, run  # noqa: E402


CROSS = ndimage.generate_binary_structure(2, 1)
SQUARE = ndimage.generate_binary_structure(2, 2)


def blobs(rng, h, w, sigma, level):
    """A smooth random field thresholded into blobs of 255 on 0."""
    f = ndimage.gaussian_filter(rng.standard_normal((h, w)), sigma)
    return np.where(f > level * f.std(), 255, 0).astype(np.uint8)


# ---------------------------------------------------------------- labelling

def new_labels_needed(fg, conn):
    """Runs that take a fresh provisional label: no set pixel in the
    neighbour range of the row above (all runs of the first row)."""
    h, w = fg.shape
    f = fg.astype(np.int8)
    pad = np.zeros((h, w + 2), np.int8)
    pad[:, 1:w + 1] = f
    edge = np.diff(pad, axis=1)  # +1 where a run starts, -1 one past its end
    ys, starts = np.nonzero(edge == 1)
    _, ends = np.nonzero(edge == -1)  # row by row, in the same order as the starts
    n = int(np.count_nonzero(ys == 0))
    ys, a, b = ys[ys > 0], starts[ys > 0], ends[ys > 0] - 1
    if conn == 8:
        a, b = np.maximum(a - 1, 0), np.minimum(b + 1, w - 1)
    # Set pixels of the row above in [a, b] from its running count.
    above = np.zeros((h, w + 1), np.int64)
    above[:, 1:] = np.cumsum(f, axis=1)
    touching = above[ys - 1, b + 1] - above[ys - 1, a]
    return n + int(np.count_nonzero(touching == 0))


def expected_labels(fg, conn):
    """scipy's labels renumbered by their first pixel in the order the
    labeller meets a region (top row first, the rightmost pixel of that row
    first), and each region's pixel count, number, box and mean position."""
    lab, n = ndimage.label(fg, structure=CROSS if conn == 4 else SQUARE)
    if n == 0:
        return lab.astype(np.int16), []
    h, w = lab.shape
    ys, xs = np.indices((h, w))
    on = lab > 0
    k, y, x = lab[on], ys[on], xs[on]
    count = np.bincount(k, minlength=n + 1)
    sx = np.bincount(k, weights=x, minlength=n + 1).astype(np.int64)  # exact: far below 2^53
    sy = np.bincount(k, weights=y, minlength=n + 1).astype(np.int64)
    boxes = ndimage.find_objects(lab)
    y0 = np.array([0] + [bx[0].start for bx in boxes])
    top = y == y0[k]
    right = np.full(n + 1, -1, np.int64)
    np.maximum.at(right, k[top], x[top])
    order = sorted(range(1, n + 1), key=lambda j: (y0[j], -right[j], j))
    remap = np.zeros(n + 1, np.int16)
    regions = []
    for num, j in enumerate(order, start=1):
        remap[j] = num
        bx = boxes[j - 1]
        c = int(count[j])
        regions.append((c, num - 1, bx[1].start, bx[0].start, bx[1].stop - 1, bx[0].stop - 1,
                        int(sx[j]) // c, int(sy[j]) // c))
    return remap[lab], regions


def check_label(probe):
    rng = np.random.default_rng(18)
    cases = []
    for (w, h) in [(1, 1), (1, 9), (13, 1), (7, 5), (31, 17), (64, 48), (97, 61)]:
        cases.append(("noise %dx%d" % (w, h), (rng.random((h, w)) < 0.45).astype(np.uint8) * 255))
    for (w, h, s, lv) in [(160, 120, 1.5, 0.3), (320, 240, 2.0, 0.0), (640, 480, 3.0, 0.4), (640, 480, 1.2, -0.2)]:
        cases.append(("blobs %dx%d" % (w, h), blobs(rng, h, w, s, lv)))
    # Drawn: a U whose arms meet below, rings, diagonal chains, a spiral of
    # one-pixel lines, and the full map.
    d = np.zeros((60, 80), np.uint8)
    d[5:40, 5:9] = d[5:40, 20:24] = d[36:40, 5:24] = 255
    d[10:30, 40:70] = 255
    d[14:26, 44:66] = 0
    d[18:22, 50:60] = 255
    for i in range(15):
        d[42 + i, 2 + i] = 255
        d[42 + i, 60 - i] = 255
    cases.append(("drawn", d))
    sp = np.zeros((41, 41), np.uint8)
    y, x, dy, dx, step = 20, 20, 0, 1, 1
    while 0 < y < 40 and 0 < x < 40:
        for _ in range(2):
            for _ in range(step):
                if not (0 < y < 40 and 0 < x < 40):
                    break
                sp[y, x] = 255
                y, x = y + dy, x + dx
            dy, dx = dx, -dy
        step += 2
    cases.append(("spiral", sp))
    cases.append(("full", np.full((9, 11), 255, np.uint8)))
    cases.append(("empty", np.zeros((9, 11), np.uint8)))
    # Labelling the value 0 as foreground too.
    cases.append(("value 0", 255 - blobs(rng, 50, 70, 1.5, 0.2)))

    payload = bytearray()  # grows in place: bytes += copies the whole payload each time
    plan = []
    for name, m in cases:
        h, w = m.shape
        value = 0 if name == "value 0" else 255
        for conn in (4, 8):
            fg = m == value
            need = new_labels_needed(fg, conn)
            check(need < 32767, "%s: the case fits the label capacity (%d)" % (name, need))
            payload += i32(w, h, conn, value, 32768, 1) + m.tobytes()
            plan.append((name, m, conn, value))
    out = Out(run(probe, "label", payload))
    for name, m, conn, value in plan:
        h, w = m.shape
        n = out.ints(1)[0]
        got = [out.ints(8) for _ in range(n)]
        lmap = out.array(w * h, "<i2", (h, w))
        want_map, want = expected_labels(m == value, conn)
        tag = "%s conn %d" % (name, conn)
        check(n == len(want), "%s: count %d, scipy %d" % (tag, n, len(want)))
        check(np.array_equal(lmap, want_map), "%s: label map and numbering" % tag)
        for k in range(min(n, len(want))):
            if tuple(got[k]) != tuple(int(v) for v in want[k]):
                check(False, "%s: region %d %s, want %s" % (tag, k, got[k], want[k]))
                break
        else:
            check(True, tag)
    print("label: %d cases" % len(plan))


# --------------------------------------------------------------- morphology

def morph_cases(rng):
    cases = []
    for (w, h) in [(2, 2), (3, 2), (2, 5), (7, 7), (33, 19), (64, 48)]:
        cases.append((rng.random((h, w)) < 0.6).astype(np.uint8) * 255)
    cases.append(blobs(rng, 120, 160, 2.0, 0.0))
    cases.append(blobs(rng, 480, 640, 4.0, 0.5))
    cases.append(np.full((6, 9), 255, np.uint8))
    return cases


def check_morph(probe):
    rng = np.random.default_rng(1806)
    payload, plan = bytearray(), []  # bytearray grows in place, bytes += copies
    for m in morph_cases(rng):
        h, w = m.shape
        fg = m == 255
        # Cross erosion: the outside of the map never erodes (border set).
        want = ndimage.binary_erosion(fg, CROSS, border_value=1)
        payload += i32(0, w, h, 0) + m.tobytes()
        plan.append(("erode %dx%d" % (w, h), want.astype(np.uint8) * 255, None))
        want = ndimage.binary_dilation(fg, CROSS, border_value=0)
        payload += i32(1, w, h, 0) + m.tobytes()
        plan.append(("dilate %dx%d" % (w, h), want.astype(np.uint8) * 255, None))
        # k erosion: non-zero is set, other values included; the outside is
        # unset.
        mixed = m.copy()
        mixed[(rng.random(m.shape) < 0.1) & (m == 0)] = 128
        padded = np.pad(mixed != 0, 1, constant_values=False)
        dist = ndimage.distance_transform_cdt(padded, metric="taxicab")[1:-1, 1:-1]
        for k in (0, 1, 2, 5, 300):
            kk = min(k, 250)
            payload += i32(2, w, h, k) + mixed.tobytes()
            plan.append(("erodeK %d %dx%d" % (k, w, h), np.where(dist > kk, 255, 0).astype(np.uint8), None))
        # k dilation: 255 within k of a 255 pixel; other values are unset.
        if fg.any():
            dist = ndimage.distance_transform_cdt(~fg, metric="taxicab")
        else:
            dist = np.full(m.shape, 10 ** 6)
        for k in (0, 1, 3, 300):
            kk = min(k, 250)
            payload += i32(3, w, h, k) + mixed.tobytes()
            plan.append(("dilateK %d %dx%d" % (k, w, h), np.where(dist <= kk, 255, 0).astype(np.uint8), None))
        # Dilation by k inside a mask, over the whole map.
        mask = blobs(rng, h, w, 1.0, -0.5) if min(w, h) > 2 else np.full(m.shape, 255, np.uint8)
        seeds = (rng.random(m.shape) < 0.03).astype(np.uint8) * 200
        ds = ndimage.distance_transform_cdt(seeds == 0, metric="taxicab") if seeds.any() else np.full(m.shape, 999)
        for k in (1, 4):
            inm = mask != 0
            want = np.where(((ds == 0) | (ds <= k)) & inm, 255, 0).astype(np.uint8)
            count = int(((ds >= 1) & (ds <= k) & inm).sum())
            payload += i32(4, w, h, k) + seeds.tobytes() + mask.tobytes()
            plan.append(("dilateInMask %d %dx%d" % (k, w, h), want, count))
    out = Out(run(probe, "morph", payload))
    for name, want, count in plan:
        h, w = want.shape
        if count is not None:
            got_count = out.ints(1)[0]
            check(got_count == count, "%s: count %d, want %d" % (name, got_count, count))
        got = out.array(w * h, np.uint8, (h, w))
        bad = np.argwhere(got != want)
        check(len(bad) == 0, "%s: %d pixels differ, first %s" % (name, len(bad), bad[:1].tolist()))
    print("morph: %d cases" % len(plan))


# --------------------------------------------------------- difference maps

PAD = 5


def planes_for(fmt, Y, U, V):
    """(pitch, rows, bytes) of every plane of the layout."""
    h, w = Y.shape
    # Chroma as the toolkit lays it out: w // 2 samples a row, h // 2 rows
    # for 4:2:0; an odd last column or row has no sample of its own.
    U20, V20 = U[:h - h % 2:2, :w - w % 2:2], V[:h - h % 2:2, :w - w % 2:2]
    U22, V22 = U[:, :w - w % 2:2], V[:, :w - w % 2:2]

    def plane(a):
        rows, cols = a.shape
        p = np.full((rows, cols + PAD), 0xEE, np.uint8)
        p[:, :cols] = a
        return (cols + PAD, rows, p.tobytes())

    def pairs(a, b):
        out = np.empty((a.shape[0], 2 * a.shape[1]), np.uint8)
        out[:, 0::2], out[:, 1::2] = a, b
        return out

    if fmt in (0x604, 0x608):
        return [plane(Y), plane(U), plane(V)]
    if fmt in (0x601,):
        return [plane(Y), plane(U20), plane(V20)]
    if fmt == 0x603:
        return [plane(Y), plane(U22), plane(V22)]
    if fmt == 0x701:
        return [plane(Y)]
    if fmt == 0x801:
        return [plane(Y), plane(pairs(U20, V20))]
    if fmt == 0x802:
        return [plane(Y), plane(pairs(V20, U20))]
    if fmt == 0x803:
        return [plane(Y), plane(pairs(U22, V22))]
    if fmt in (0x501, 0x502, 0x503, 0x504):
        g = np.empty((h, 2 * w), np.uint8)
        c1, c2 = (U[:, ::2], V[:, ::2]) if fmt in (0x501, 0x503) else (V[:, ::2], U[:, ::2])
        if fmt in (0x501, 0x502):
            g[:, 0::4], g[:, 2::4], g[:, 1::4], g[:, 3::4] = Y[:, 0::2], Y[:, 1::2], c1, c2
        else:
            g[:, 1::4], g[:, 3::4], g[:, 0::4], g[:, 2::4] = Y[:, 0::2], Y[:, 1::2], c1, c2
        return [plane(g)]
    raise ValueError(fmt)


def chroma_area(fmt, U, V, left, top, w, h):
    """Chroma samples compared for an area, as full-size arrays (list)."""
    i = np.arange(h)[:, None]
    j = np.arange(w)[None, :]
    if fmt in (0x604, 0x608):
        return [U[top:top + h, left:left + w], V[top:top + h, left:left + w]]
    # A pixel past the last sample (odd last column or row) reads the nearest.
    H, W = U.shape
    U2, V2 = U[:H - H % 2:2, :W - W % 2:2], V[:H - H % 2:2, :W - W % 2:2]
    rows = np.minimum(top // 2 + i // 2, H // 2 - 1)
    if fmt in (0x801, 0x802):
        cols = np.minimum((left & ~1) // 2 + j // 2, W // 2 - 1)
        return [U2[rows, cols], V2[rows, cols]]
    if fmt == 0x601:
        return [U2[rows, np.minimum(left // 2 + j // 2, W // 2 - 1)]]
    return None


def overlap(W, H, dx, dy):
    x1, y1, x2, y2 = max(dx, 0), max(dy, 0), max(-dx, 0), max(-dy, 0)
    ow = W - abs(dx) if abs(dx) < W else 0
    oh = H - abs(dy) if abs(dy) < H else 0
    return x1, y1, x2, y2, ow, oh


def frames(rng, w, h, dx, dy):
    """Frame 2 shows frame 1 moved by (dx, dy), with noise, a brightness step,
    a changed block and chroma changes of exactly 5 and 6 in places."""
    base = ndimage.gaussian_filter(rng.integers(0, 256, (h + 40, w + 40)).astype(float), 2)
    base = (base - base.min()) / max(np.ptp(base), 1) * 230 + 10
    Y1 = base[20:20 + h, 20:20 + w]
    Y2 = base[20 + dy:20 + dy + h, 20 + dx:20 + dx + w]
    noise = rng.integers(-6, 7, (h, w))
    Y1 = np.clip(np.rint(Y1), 0, 255).astype(np.int32)
    Y2 = np.clip(np.rint(Y2) + noise + 3, 0, 255).astype(np.int32)
    Y2[h // 3:h // 2, w // 4:w // 2] = 255 - Y2[h // 3:h // 2, w // 4:w // 2]
    U1 = rng.integers(100, 156, (h, w))
    V1 = rng.integers(100, 156, (h, w))
    U2 = np.roll(np.roll(U1, -dy, 0), -dx, 1) + rng.choice([0, 0, 0, 5, -5, 6, -6], (h, w))
    V2 = np.roll(np.roll(V1, -dy, 0), -dx, 1) + rng.choice([0, 0, 0, 0, 5, 6], (h, w))
    return [a.astype(np.uint8) for a in (Y1, U1, V1, Y2, U2, V2)]


def expect_diff(fn, fmt, w, h, dx, dy, t, o, Y1, U1, V1, Y2, U2, V2):
    stride = w + 7
    m = np.full((h, stride), 0x33, np.uint8)
    Y1i, Y2i = Y1.astype(np.int64), Y2.astype(np.int64)
    r = [0, 0]
    x1, y1, x2, y2, ow, oh = overlap(w, h, dx, dy)
    A = lambda Y, x, y: Y[y:y + oh, x:x + ow]
    if fn == 0:
        if ow and oh:
            m[:oh, :ow] = np.where(np.abs(A(Y1i, x1, y1) - A(Y2i, x2, y2)) > t, 255, 0)
        return r, m
    if fn == 1:
        if abs(dx) > w or abs(dy) > h:
            return r, m
        bw, bh = ow // 2, oh // 2
        flat = m.reshape(-1)
        s1 = A(Y1i, x1, y1)[:2 * bh, :2 * bw].reshape(bh, 2, bw, 2).sum(axis=(1, 3))
        s2 = A(Y2i, x2, y2)[:2 * bh, :2 * bw].reshape(bh, 2, bw, 2).sum(axis=(1, 3))
        flat[:bw * bh] = np.where(np.abs(s1 - s2) // 4 > 50, 255, 0).reshape(-1)
        return r, m
    if fn in (2, 3, 4):
        if abs(dx) > w or abs(dy) > h:
            if fn == 4:
                return [2, 0], m
            m[:, :] = 0
            return r, m
        m[:, :] = 0
        c1 = chroma_area(fmt, U1, V1, x1, y1, ow, oh) if fmt != 0x601 else None
        c2 = chroma_area(fmt, U2, V2, x2, y2, ow, oh) if fmt != 0x601 else None
        if c1 is None:
            return r, m
        a, b = A(Y1i, x1, y1), A(Y2i, x2, y2)
        chroma = np.zeros(a.shape, bool)
        for p, q in zip(c1, c2):
            chroma |= np.abs(p.astype(int) - q.astype(int)) > 5
        if fn == 4:
            b2 = b + o
            changed = (b2 < 0) | (np.abs(a - b2) > t) | chroma
            m[y2:y2 + oh, x2:x2 + ow] = np.where(changed, 255, 0)
            return r, m
        ra, rb = 0, 0
        if fn == 3:
            st = (a >= 16) & (a <= 244) & (b >= 16) & (b <= 244) & (np.abs(a - b) <= 24)
            n = int(st.sum())
            if n == 0:
                return r, m
            p1, p2 = int(a[st].sum()), int(b[st].sum())
            if p1 > p2:
                rb = (p1 - p2) // n
            else:
                ra = (p2 - p1) // n
        changed = (np.abs((a + ra) - (b + rb)) > t) | chroma
        m[y2:y2 + oh, x2:x2 + ow] = np.where(changed, 255, 0)
        good = ~changed & (a >= 16) & (a <= 244) & (b >= 16) & (b <= 244)
        n = int(good.sum())
        if n > 100:
            r[0] = int(a[good].sum()) // n - int(b[good].sum()) // n
        return r, m
    # 5, 6: compensated map over the overlap (image 2's size).
    if not (ow and oh):
        r = [0, 0] if fn == 5 else [-1000, -1000]
        return r, m
    m[:, :] = 0
    c1 = chroma_area(fmt, U1, V1, x1, y1, ow, oh)
    c2 = chroma_area(fmt, U2, V2, x2, y2, ow, oh)
    if c1 is None or (fn == 6 and fmt == 0x601):
        return [0, 0], m
    a, b = A(Y1i, x1, y1), A(Y2i, x2, y2)
    s1, s2, n = int(a.sum()), int(b.sum()), ow * oh
    ea, eb = ((s2 - s1) // n, 0) if s2 >= s1 else (0, (s1 - s2) // n)
    chroma = np.zeros(a.shape, bool)
    for p, q in zip(c1, c2):
        chroma |= np.abs(p.astype(int) - q.astype(int)) > 5
    marked = (np.abs((a + ea) - (b + eb)) > t) | chroma
    m[y2:y2 + oh, x2:x2 + ow] = np.where(marked, np.abs(a - b), 0)
    return [ea, eb], m


def check_diff(probe):
    rng = np.random.default_rng(1805)
    luma_formats = [0x601, 0x603, 0x604, 0x608, 0x701, 0x801, 0x802, 0x803, 0x501, 0x502, 0x503, 0x504]
    colour_formats = [0x801, 0x802, 0x604, 0x608, 0x601]
    offsets = [(0, 0), (3, 2), (-4, 5), (2, -3), (-5, -1), (1, 0)]
    sizes = [(32, 24), (37, 29), (9, 7)]
    payload, plan = bytearray(), []  # bytearray grows in place, bytes += copies

    def add(fn, fmt, w, h, dx, dy, t, o, fr):
        nonlocal payload
        Y1, U1, V1, Y2, U2, V2 = fr
        p1, p2 = planes_for(fmt, Y1, U1, V1), planes_for(fmt, Y2, U2, V2)
        payload += i32(fn, fmt, w, h, dx, dy, t, o)
        for ps in (p1, p2):
            payload += i32(len(ps))
            for pitch, rows, data in ps:
                payload += i32(pitch, rows) + data
        plan.append(((fn, fmt, w, h, dx, dy, t, o), expect_diff(fn, fmt, w, h, dx, dy, t, o, *fr)))

    for (w, h) in sizes:
        for (dx, dy) in offsets:
            fr = frames(rng, w, h, dx, dy)
            for fmt in luma_formats:
                if fmt < 0x600 and w % 2:
                    continue
                add(0, fmt, w, h, dx, dy, 12, 0, fr)
                add(1, fmt, w, h, dx, dy, 0, 0, fr)
            for fmt in colour_formats:
                for fn in (2, 3, 5, 6):
                    add(fn, fmt, w, h, dx, dy, 10, 0, fr)
                add(4, fmt, w, h, dx, dy, 10, -7, fr)
    # Offsets of the whole size and beyond; bigger frames for the statistic.
    for (dx, dy) in [(32, 0), (0, -24), (33, 1), (-40, 0)]:
        fr = frames(rng, 32, 24, 0, 0)
        for fn in (0, 1, 2, 3, 4, 5, 6):
            add(fn, 0x801, 32, 24, dx, dy, 10, 0, fr)
    fr = frames(rng, 160, 120, 4, -3)
    for fn in (2, 3):
        for fmt in (0x801, 0x604):
            add(fn, fmt, 160, 120, 4, -3, 20, 0, fr)
    out = Out(run(probe, "diff", payload))
    for args, (want_r, want_m) in plan:
        fn, fmt, w, h = args[:4]
        r = list(out.ints(2))
        m = out.array((w + 7) * h, np.uint8, (h, w + 7))
        tag = "fn %d fmt %#x %dx%d offset %d,%d" % (fn, fmt, w, h, args[4], args[5])
        if fn in (2, 3):
            want_r = [want_r[0], 0]
        if fn == 4:
            want_r = [want_r[0], 0]
        check(r == list(want_r), "%s: result %s, want %s" % (tag, r, list(want_r)))
        bad = np.argwhere(m != want_m)
        check(len(bad) == 0, "%s: %d map bytes differ, first %s" % (tag, len(bad), bad[:1].tolist()))
    print("diff: %d cases" % len(plan))


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    what, probe = sys.argv[1], sys.argv[2]
    {"label": check_label, "morph": check_morph, "diff": check_diff}[what](probe)
    print("%d passed, %d failed" % (probe_io.passed(), len(failures)))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
