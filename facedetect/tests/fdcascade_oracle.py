#!/usr/bin/python3
"""Writes cascade tables with the model tool, loads and evaluates them with
the ARM build, and checks every feature value, stage sum, inverse norm and
run result against a numpy evaluation from rectangle sums of the picture.

usage: fdcascade_oracle.py TOOL   (TOOL = the ARM facedetect_cascade_tool)
"""
import math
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
FDMODEL = os.path.join(SRC, "tools", "fdmodel", "fdmodel.py")
sys.path.insert(0, os.path.dirname(FDMODEL))
import fdmodel  # noqa: E402

rng = np.random.default_rng(int(os.environ.get("FDCASCADE_SEED", "20261214")))
WIN = 20
FAILS = [0]
CHECKS = [0]


def check(cond, what):
    CHECKS[0] += 1
    if not cond:
        FAILS[0] += 1
        if FAILS[0] <= 60:
            print("FAIL", what)


def run_tool_model(cmd, *args):
    return subprocess.run(["/usr/bin/python3", FDMODEL, cmd] + list(args),
                          capture_output=True, text=True)


# --------------------------------------------------------- random features
def rand_lut_feature(kind, u=None):
    for _ in range(1000):
        x, y = int(rng.integers(0, 19)), int(rng.integers(0, 19))
        w, h = int(rng.integers(1, 13)), int(rng.integers(1, 13))
        if kind == 0:
            w = 2 * max(1, w // 2)
            rects = [[x, y, w, h], [x, y, w // 2, h]]
        elif kind == 1:
            h = 2 * max(1, h // 2)
            rects = [[x, y, w, h], [x, y, w, h // 2]]
        elif kind == 2:
            w = 3 * max(1, w // 3)
            rects = [[x, y, w, h], [x + w // 3, y, w // 3, h]]
        elif kind == 3:
            h = 3 * max(1, h // 3)
            rects = [[x, y, w, h], [x, y + h // 3, w, h // 3]]
        elif kind == 4:
            w, h = 2 * max(1, w // 2), 2 * max(1, h // 2)
            rects = [[x, y, w, h], [x, y, w // 2, h // 2], [x + w // 2, y + h // 2, w // 2, h // 2]]
        elif kind == 5:
            w, h = max(1, w // 2), max(1, h // 2)
            rel = int(rng.integers(0, 5))
            bx, by = [(x + w + int(rng.integers(0, 3)), y), (x, y + h + int(rng.integers(0, 3))),
                      (x + int(rng.integers(0, 3)), y + (h >> 1)), (x + w, y + h), (x - w, y + h)][rel]
            rects = [[x, y, w, h], [bx, by, w, h]]
        elif kind == 6:
            w, h = max(1, w // 2), max(1, h // 2)
            if w == h:
                continue
            bx = x + w if rng.integers(0, 2) else x - h
            rects = [[x, y, w, h], [bx, y + h, h, w]]
        elif kind in (7, 9):
            m = 3 if kind == 7 else 4
            w = m * max(1, w // m)
            bx = x if rng.integers(0, 2) else x + (m - 1) * (w // m)
            rects = [[x, y, w, h], [bx, y, w // m, h]]
        else:
            m = 3 if kind == 8 else 4
            h = m * max(1, h // m)
            by = y if rng.integers(0, 2) else y + (m - 1) * (h // m)
            rects = [[x, y, w, h], [x, by, w, h // m]]
        if fdmodel.shape_error(kind, rects, WIN) is None:
            return {"kind": kind, "rects": rects, "t": int(rng.integers(-3000, 3000)),
                    "u": u if u else int(rng.integers(400, 4000)),
                    "lut": [int(v) for v in rng.integers(-2000, 2000, 48)]}
    raise RuntimeError("no shape for kind %d" % kind)


def rand_lut_model(stages, per_kind=1, mirror_safe=False):
    st = []
    for i in range(stages):
        feats = []
        for kind in range(11):
            for _ in range(per_kind):
                u = 1209 if mirror_safe and kind in (0, 4) else None
                feats.append(rand_lut_feature(kind, u))
        order = rng.permutation(len(feats))
        st.append({"threshold": int(rng.integers(-6000, 2000)), "features": [feats[k] for k in order]})
    return {"family": "lut", "window": WIN, "word0": 7, "stages": st}


def rand_sparse_model(stages):
    st = []
    for i in range(stages):
        feats = []
        for k in (1, 2, 3, 4, 1, 2):
            gs = []
            for _ in range(2 * k):
                e = int(rng.integers(0, 4))
                gs.append([int(rng.integers(0, WIN - (1 << e) + 1)), int(rng.integers(0, WIN - (1 << e) + 1)), e])
            feats.append({"granules": gs, "a": int(rng.integers(-3000, 3000)),
                          "u": int(rng.integers(20000, 200000)),
                          "lut": [int(v) for v in rng.integers(-2000, 2000, 48)]})
        st.append({"threshold": int(rng.integers(-4000, 1000)), "features": feats})
    return {"family": "sparse", "window": WIN, "word0": 0, "stages": st}


# ------------------------------------------------- reference evaluation
def R(F, v):
    return (F * v + 512) >> 10


def third(v):
    return (1365 * v + 2048) >> 12


def scaled_boxes(kind, rects, F):
    """Boxes (x0, y0, x1, y1) with signs in rotation 1, by the scaled rules."""
    a, b = rects[0], rects[1]
    ax, ay, aw, ah = a
    bx, by, bw, bh = b

    def box(x, y, w, h):
        return (x, y, x + w, y + h)
    if kind == 0:
        hw, xs = (R(F, aw) + 1) >> 1, R(F, bx + bw)
        return [(box(xs - hw, R(F, ay), hw, R(F, ah)), 1), (box(xs, R(F, ay), hw, R(F, ah)), -1)]
    if kind == 1:
        hh, ys = (R(F, ah) + 1) >> 1, R(F, by + bh)
        return [(box(R(F, ax), ys - hh, R(F, bw), hh), 1), (box(R(F, ax), ys, R(F, bw), hh), -1)]
    if kind == 2:
        t3, x = third(R(F, aw)), R(F, bx)
        return [(box(x, R(F, by), t3, R(F, ah)), 3), (box(x - t3, R(F, by), 3 * t3, R(F, ah)), -1)]
    if kind == 3:
        t3, y = third(R(F, ah)), R(F, by)
        return [(box(R(F, bx), y, R(F, bw), t3), 3), (box(R(F, bx), y - t3, R(F, bw), 3 * t3), -1)]
    if kind == 4:
        hw, hh = (R(F, aw) + 1) >> 1, (R(F, ah) + 1) >> 1
        cx, cy = R(F, rects[2][0]), R(F, rects[2][1])
        return [(box(cx - hw, cy - hh, hw, hh), 1), (box(cx, cy, hw, hh), 1),
                (box(cx, cy - hh, hw, hh), -1), (box(cx - hw, cy, hw, hh), -1)]
    if kind == 5:
        ws, hs = (R(F, 2 * aw) + 1) >> 1, (R(F, 2 * ah) + 1) >> 1
        if ax == bx or ay == by or by - ay == ah >> 1:
            A, B = (R(F, ax), R(F, ay)), (R(F, bx), R(F, by))
        elif ax < bx:
            cx, cy = R(F, bx), R(F, by)
            A, B = (cx - ws, cy - hs), (cx, cy)
        else:
            cx, cy = R(F, bx + bw), R(F, by)
            A, B = (cx, cy - hs), (cx - ws, cy)
        return [(box(A[0], A[1], ws, hs), -1), (box(B[0], B[1], ws, hs), 1)]
    if kind == 6:
        w, h = R(F, aw), R(F, ah)
        if ax < bx:
            cx, cy = R(F, bx), R(F, by)
            return [(box(cx - w, cy - h, w, h), -1), (box(cx, cy, h, w), 1)]
        cx, cy = R(F, bx + bw), R(F, by)
        return [(box(cx, cy - h, w, h), -1), (box(cx - h, cy, h, w), 1)]
    if kind == 7:
        t3 = third(R(F, aw))
        return [(box(R(F, ax), R(F, ay), 3 * t3, R(F, ah)), -1), (box(R(F, bx), R(F, ay), t3, R(F, ah)), 3)]
    if kind == 8:
        t3 = third(R(F, ah))
        return [(box(R(F, ax), R(F, ay), R(F, bw), 3 * t3), -1), (box(R(F, ax), R(F, by), R(F, bw), t3), 3)]
    if kind == 9:
        q = (F * aw + 512) >> 12
        rest = R(F, ax) + q if ax == bx else R(F, ax)
        return [(box(rest, R(F, ay), 3 * q, R(F, ah)), -1), (box(R(F, bx), R(F, ay), q, R(F, ah)), 3)]
    q = (F * ah + 512) >> 12
    return [(box(R(F, ax), R(F, ay), R(F, bw), 4 * q), -1), (box(R(F, ax), R(F, by), R(F, bw), q), 4)]


def turn(bx, rot, ws):
    x0, y0, x1, y1 = bx
    return {1: bx, 2: (y0, ws - x1, y1, ws - x0), 3: (ws - y1, x0, ws - y0, x1),
            4: (ws - x1, ws - y1, ws - x0, ws - y0)}[rot]


def turned_boxes(kind, rects, F, rot, ws):
    bs = [(turn(b, rot, ws), s) for b, s in scaled_boxes(kind, rects, F)]
    if rot in (2, 3):
        groups = [bs] if kind <= 4 else [[b] for b in bs]
        out = []
        for g in groups:
            dx = -min(0, min(b[0][0] for b in g))
            dy = -min(0, min(b[0][1] for b in g))
            out += [((b[0] + dx, b[1] + dy, b[2] + dx, b[3] + dy), s) for b, s in g]
        bs = out
    return bs


def box_sum(img, x, y, b):
    x0, y0, x1, y1 = b
    return int(img[y + y0:y + y1, x + x0:x + x1].sum())


ROOTS = [math.isqrt(256 * i) for i in range(256)]


def fast_sqrt(v):
    if v < 256:
        return ROOTS[v] >> 4
    for lim, sh, up in ((1024, 2, -3), (4096, 4, -2), (16384, 6, -1), (65536, 8, 0)):
        if v < lim:
            return ROOTS[v >> sh] >> -up if up < 0 else ROOTS[v >> sh]
    sh, up = 10, 1
    while v >= 1 << (sh + 8) and sh < 24:
        sh, up = sh + 2, up + 1
    return ROOTS[v >> sh] << up


def inv_norm(var):
    if var <= 0:
        return 0
    root = fast_sqrt(var) if var < 1 << 31 else math.isqrt(var)
    return (1 << 28) // root if root > 0 else 0


def bin_of(offset, u, inv, f):
    b = (u * ((offset + inv * f) >> 14) + (1 << 20)) >> 21
    return min(max(b, 0), 47)


def lut_reference(model, img, x, y, j, scales, rot):
    s = 1.0
    for _ in range(scales - 1 - j):
        s *= 1.2
    F, ws = int(s * 1024), int(WIN * s + 0.5)
    o, cw = int(s + 0.5), int((WIN - 2) * s + 0.5)
    r = int((WIN - 2) * (1.2 ** (scales - 1 - j)) + 0.5)
    inner = img[y + o:y + o + cw, x + o:x + o + cw].astype(np.int64)
    var = r * r * int((inner * inner).sum()) - int(inner.sum()) ** 2
    inv = inv_norm(var)
    sums, values = [], []
    for st in model["stages"]:
        total = 0
        for f in fdmodel.sorted_lut(st["features"]):
            v = sum(sg * box_sum(img, x, y, b) for b, sg in turned_boxes(f["kind"], f["rects"], F, rot, ws))
            values.append(v)
            total += f["lut"][bin_of(8192 - f["t"], f["u"], inv, v)]
        sums.append(total)
    if var <= 0:
        return inv, 0, 0, sums, values
    acc = 0
    for i, (ss, st) in enumerate(zip(sums, model["stages"])):
        d = ss - st["threshold"]
        if d <= 0:
            return inv, -i, 777777, sums, values
        acc += d >> 10
    return inv, 1, acc // len(sums), sums, values


def granule_at(g, rot):
    x, y, e = g
    s = 1 << e
    return {1: (x, y), 2: (y, WIN - x - s), 3: (WIN - y - s, x), 4: (WIN - x - s, WIN - y - s)}[rot], e


def sparse_reference(model, img, x, y):
    inner = img[y + 1:y + 19, x + 1:x + 19].astype(np.int64)
    var = 324 * int((inner * inner).sum()) - int(inner.sum()) ** 2
    inv = inv_norm(var)
    out = []
    for rot in (1, 2, 3, 4):
        sums = []
        for st in model["stages"]:
            total = 0
            for f in fdmodel.sorted_sparse(st["features"]):
                k = len(f["granules"]) // 2
                vals = []
                for g in f["granules"]:
                    (cx, cy), e = granule_at(g, rot)
                    s = 1 << e
                    vals.append(int(img[y + cy:y + cy + s, x + cx:x + cx + s].sum()) >> (2 * e))
                v = sum(vals[:k]) - sum(vals[k:])
                total += f["lut"][bin_of(f["a"], f["u"], inv, v)]
            sums.append(total)
        runs = []
        for start in (0, 2):
            acc, res, score = 0, 1, None
            n = len(sums) - start
            for i in range(start, len(sums)):
                d = sums[i] - model["stages"][i]["threshold"]
                if d <= 0:
                    res = -i
                    break
                acc += d >> 10
            runs.append((res, int(acc / n)))
        out.append((sums, runs))
    return inv, out


# ------------------------------------------------------------- tool I/O
def table_words(data):
    return struct.pack("<i", len(data)) + data + b"\0" * (-len(data) % 4)


def picture(img):
    return struct.pack("<2i", img.shape[1], img.shape[0]) + img.astype(np.uint8).tobytes()


def wins(ws):
    return struct.pack("<i", len(ws)) + b"".join(struct.pack("<2i", x, y) for x, y in ws)


class Case:
    def __init__(self, payload, reader):
        self.payload, self.reader = payload, reader


def run_cases(cases):
    with tempfile.TemporaryDirectory() as d:
        inp, outp = os.path.join(d, "in"), os.path.join(d, "out")
        with open(inp, "wb") as fh:
            fh.write(b"".join(c.payload for c in cases))
        subprocess.run([ARM_RUN, TOOL, inp, outp], check=True)
        words = np.fromfile(outp, dtype="<i4").tolist()
    pos = 0
    for c in cases:
        pos = c.reader(words, pos)
    check(pos == len(words), "tool output has %d words, read %d" % (len(words), pos))


def lut_case(model, img, ws, scales, base_model=None, label="", expect=None):
    data = fdmodel.write_table(model, mirror_of=base_model)
    base = fdmodel.write_table(base_model) if base_model else b""
    payload = struct.pack("<i", 1) + table_words(base) + table_words(data) + struct.pack("<i", scales) + \
        picture(img) + wins(ws)
    nst = len(model["stages"])
    nf = sum(len(s["features"]) for s in model["stages"])

    def reader(w, pos):
        check(w[pos] == 0, "%s: table refused" % label)
        pos += 1
        results = {}
        for j in range(scales):
            for (x, y) in ws:
                for rot in (1, 2, 3, 4):
                    got = (w[pos], w[pos + 1], w[pos + 2], w[pos + 3:pos + 3 + nst],
                           w[pos + 3 + nst:pos + 3 + nst + nf])
                    pos += 3 + nst + nf
                    results[(j, x, y, rot)] = got
                    if expect is None:
                        want = lut_reference(model, img, x, y, j, scales, rot)
                        what = "%s scale %d window %d,%d rotation %d" % (label, j, x, y, rot)
                        check(got[4] == want[4], what + " feature values %s vs %s" % (got[4][:6], want[4][:6]))
                        check(got[3] == want[3], what + " stage sums %s vs %s" % (got[3], want[3]))
                        check(got[:3] == want[:3], what + " inv/result/score %s vs %s" % (got[:3], want[:3]))
        if expect is not None:
            expect(results)
        return pos
    return Case(payload, reader)


def sparse_case(model, img, ws, base_model=None, label="", expect=None):
    data = fdmodel.write_table(model, mirror_of=base_model)
    base = fdmodel.write_table(base_model) if base_model else b""
    payload = struct.pack("<i", 2) + table_words(base) + table_words(data) + picture(img) + wins(ws)
    nst = len(model["stages"])

    def reader(w, pos):
        check(w[pos] == 0, "%s: sparse table refused" % label)
        pos += 1
        results = {}
        for (x, y) in ws:
            inv = w[pos]
            pos += 1
            per = []
            for rot in (1, 2, 3, 4):
                sums = w[pos:pos + nst]
                runs = [(w[pos + nst], w[pos + nst + 1]), (w[pos + nst + 2], w[pos + nst + 3])]
                pos += nst + 4
                per.append((sums, runs))
            results[(x, y)] = (inv, per)
            if expect is None:
                want_inv, want = sparse_reference(model, img, x, y)
                check(inv == want_inv, "%s window %d,%d inverse norm %d vs %d" % (label, x, y, inv, want_inv))
                for rot in range(4):
                    check(per[rot][0] == want[rot][0], "%s window %d,%d rotation %d stage sums" % (label, x, y, rot + 1))
                    for k in range(2):
                        res, score = per[rot][1][k]
                        wres, wscore = want[rot][1][k]
                        check(res == wres and score == wscore, "%s window %d,%d rotation %d start %d: %s vs %s" % (
                            label, x, y, rot + 1, 2 * k, (res, score), (wres, wscore)))
        if expect is not None:
            expect(results)
        return pos
    return Case(payload, reader)


def refused_case(data, label, base=b"", sparse=False):
    payload = struct.pack("<i", 2 if sparse else 1) + table_words(base) + table_words(data)
    if not sparse:
        payload += struct.pack("<i", 5)
    payload += picture(np.zeros((30, 30), np.uint8)) + wins([])

    def reader(w, pos):
        check(w[pos] == 1, "%s: damaged table loaded" % label)
        return pos + 1
    return Case(payload, reader)


# ------------------------------------------------------------ the checks
def texture(h, w):
    img = rng.integers(0, 256, (h, w)).astype(np.float64)
    ramp = np.add.outer(np.arange(h), np.arange(w)) * 1.5
    return np.clip(img * 0.6 + ramp % 90, 0, 255).astype(np.uint8)


def evaluation_cases():
    img = texture(96, 100)
    model = rand_lut_model(4, per_kind=2)
    ws = [(4, 5), (30, 40), (50, 49), (8, 50)]
    cases = [lut_case(model, img, ws, 5, label="LUT evaluation")]
    flat = np.full((60, 60), 77, np.uint8)
    cases.append(lut_case(model, flat, [(10, 10)], 5, label="LUT flat window"))
    sm = rand_sparse_model(5)
    sws = [(0, 0), (13, 27), (60, 70), (80, 76), (37, 5)]
    cases.append(sparse_case(sm, img, sws, label="sparse evaluation"))
    cases.append(sparse_case(sm, np.full((40, 40), 9, np.uint8), [(3, 3)], label="sparse flat window"))
    return cases


def mirror_cases():
    cases = []
    base = rand_lut_model(3, per_kind=2, mirror_safe=True)
    mirror = fdmodel.mirror_model(base)
    img = texture(70, 72)
    flipped = np.ascontiguousarray(img[:, ::-1])
    ws = [(5, 6), (30, 25), (40, 44)]
    # At scale 1.0 a mirrored window of the mirrored picture gives the base's
    # values: rotations 1 and 4 map to themselves, 2 and 3 to each other.
    partner = {1: 1, 2: 3, 3: 2, 4: 4}
    store = {}

    def keep_base(res):
        store["base"] = res

    def compare(res):
        b = store["base"]
        feats = [f for st in base["stages"] for f in fdmodel.sorted_lut(st["features"])]
        for (x, y) in ws:
            xm = img.shape[1] - x - WIN
            for rot in (1, 2, 3, 4):
                got = res[(0, xm, y, rot)]
                want = b[(0, x, y, partner[rot])]
                signs = [-1 if f["kind"] in (0, 4) else 1 for f in feats]
                check(got[4] == [s * v for s, v in zip(signs, want[4])],
                      "mirror values window %d,%d rotation %d" % (x, y, rot))
                check(got[:4] == want[:4], "mirror stage sums window %d,%d rotation %d: %s vs %s" % (
                    x, y, rot, got[:4], want[:4]))
    cases.append(lut_case(base, img, ws, 1, label="mirror base", expect=keep_base))
    cases.append(lut_case(mirror, flipped, [(flipped.shape[1] - x - WIN, y) for x, y in ws], 1,
                          base_model=base, label="mirror", expect=compare))
    # The mirror cascade evaluated directly also matches the reference.
    cases.append(lut_case(mirror, img, [(5, 6), (22, 20)], 5, base_model=base, label="mirror reference"))
    sbase = rand_sparse_model(3)
    smirror = fdmodel.mirror_model(sbase)
    sws = [(2, 3), (20, 31), (44, 40)]

    def keep_sparse(res):
        store["sparse"] = res

    def compare_sparse(res):
        b = store["sparse"]
        for (x, y) in sws:
            got = res[(img.shape[1] - x - WIN, y)]
            want = b[(x, y)]
            check(got[0] == want[0], "sparse mirror inverse norm %d,%d" % (x, y))
            for rot in (1, 2, 3, 4):
                check(got[1][rot - 1] == want[1][partner[rot] - 1],
                      "sparse mirror window %d,%d rotation %d" % (x, y, rot))
    cases.append(sparse_case(sbase, img, sws, label="sparse mirror base", expect=keep_sparse))
    cases.append(sparse_case(smirror, flipped, [(img.shape[1] - x - WIN, y) for x, y in sws],
                             base_model=sbase, label="sparse mirror", expect=compare_sparse))
    return cases


def hand_mirror():
    """The tool's mirror of a small table against one written out by hand."""
    lut = [int(v) for v in range(-24, 24)]
    base = {"family": "lut", "window": 20, "word0": 0, "stages": [{"threshold": 5, "features": [
        {"kind": 0, "rects": [[2, 3, 6, 4], [2, 3, 3, 4]], "t": 100, "u": 1209, "lut": lut},
        {"kind": 2, "rects": [[1, 1, 9, 2], [4, 1, 3, 2]], "t": 7, "u": 900, "lut": lut},
        {"kind": 4, "rects": [[10, 12, 4, 6], [10, 12, 2, 3], [12, 15, 2, 3]], "t": -50, "u": 1209, "lut": lut},
        {"kind": 6, "rects": [[5, 5, 3, 2], [8, 7, 2, 3]], "t": 3, "u": 700, "lut": lut},
        {"kind": 9, "rects": [[0, 16, 8, 3], [6, 16, 2, 3]], "t": 1, "u": 600, "lut": lut}]}]}
    m = 16384 * (47 * 2 ** 21 // 1209 + 1) - 1  # 47 * 2^21 - 1 is 1209 * 81527
    rev = list(reversed(lut))
    hand = {"family": "lut", "window": 20, "word0": 0, "stages": [{"threshold": 5, "features": [
        {"kind": 0, "rects": [[12, 3, 6, 4], [12, 3, 3, 4]], "t": 8192 - (m - 8092), "u": 1209, "lut": rev},
        {"kind": 2, "rects": [[10, 1, 9, 2], [13, 1, 3, 2]], "t": 7, "u": 900, "lut": lut},
        {"kind": 4, "rects": [[6, 12, 4, 6], [6, 12, 2, 3], [8, 15, 2, 3]], "t": 8192 - (m - 8242), "u": 1209, "lut": rev},
        {"kind": 6, "rects": [[12, 5, 3, 2], [10, 7, 2, 3]], "t": 3, "u": 700, "lut": lut},
        {"kind": 9, "rects": [[12, 16, 8, 3], [12, 16, 2, 3]], "t": 1, "u": 600, "lut": lut}]}]}
    with tempfile.TemporaryDirectory() as d:
        b, o = os.path.join(d, "base.bin"), os.path.join(d, "mirror.bin")
        with open(b, "wb") as fh:
            fh.write(fdmodel.write_table(base))
        r = run_tool_model("mirror", b, o)
        check(r.returncode == 0, "fdmodel mirror: %s" % r.stderr)
        with open(o, "rb") as fh:
            got = fh.read()
        check(got == fdmodel.write_table(hand, mirror_of=base), "hand-made LUT mirror differs")
        check(len(got) == 16 + 52 + 16 * 4 + 20 + 96 * 2, "mirror table size %d" % len(got))
        sb = {"family": "sparse", "window": 20, "word0": 0, "stages": [{"threshold": 2, "features": [
            {"granules": [[0, 0, 0], [4, 5, 2]], "a": 1, "u": 2, "lut": lut},
            {"granules": [[12, 1, 3], [3, 3, 1], [19, 19, 0], [16, 0, 2]], "a": 3, "u": 4, "lut": lut}]}]}
        want = struct.pack("<4i6i", 0, 1, 20, 20, 2, 2, 1, 1, 0, 0) + struct.pack(
            "<6H", 19, 12 | 5 << 5 | 2 << 10, 0 | 1 << 5 | 3 << 10, 15 | 3 << 5 | 1 << 10, 0 | 19 << 5, 0 | 2 << 10)
        with open(b, "wb") as fh:
            fh.write(fdmodel.write_table(sb))
        r = run_tool_model("mirror", b, o)
        with open(o, "rb") as fh:
            check(fh.read() == want, "hand-made sparse mirror differs")


def damaged_cases():
    cases = []
    good = fdmodel.write_table(rand_lut_model(2))
    sgood = fdmodel.write_table(rand_sparse_model(2))

    def patch(data, offset, value):
        d = bytearray(data)
        struct.pack_into("<i", d, offset, value)
        return bytes(d)

    def patch_byte(data, offset, value):
        d = bytearray(data)
        d[offset] = value
        return bytes(d)
    lut_bad = {
        "stage count overruns the table": patch(good, 4, 3),
        "stage count 0": patch(good, 4, 0),
        "window 40": patch(patch(good, 8, 40), 12, 40),
        "window not square": patch(good, 12, 19),
        "feature count above the kinds' sum": patch(good, 16, struct.unpack_from("<i", good, 16)[0] + 1),
        "kind count overruns the table": patch(patch(good, 16, 400), 16 + 4 * 2, 400 - sum(struct.unpack_from("<11i", good, 20)) + struct.unpack_from("<i", good, 28)[0]),
        "negative kind count": patch(good, 20, -1),
        "rectangle outside the window": patch_byte(patch_byte(good, 16 + 52, 17), 16 + 52 + 2, 4),
        "misshapen feature": patch_byte(good, 16 + 52 + 4 + 2, 1),
        "truncated": good[:-4],
        "trailing words": good + b"\0\0\0\0",
        "header only": good[:16],
    }
    for label, data in lut_bad.items():
        cases.append(refused_case(data, "LUT " + label))
    other = rand_lut_model(2)
    base_model = rand_lut_model(2, per_kind=2)
    cases.append(refused_case(fdmodel.write_table(fdmodel.mirror_model(other), mirror_of=other),
                              "mirror whose counts differ from its base", base=fdmodel.write_table(base_model)))
    g0 = 16 + 24  # first granule word of stage 0
    n0 = struct.unpack_from("<i", sgood, 16)[0]
    sparse_bad = {
        "granule level 4": patch(sgood, g0, (struct.unpack_from("<i", sgood, g0)[0] & ~0xFC00) | 4 << 10),
        "granule outside the window": patch(sgood, g0, (struct.unpack_from("<i", sgood, g0)[0] & ~0xFFFF) | 18 | 2 << 10),
        "orders do not sum to the count": patch(sgood, 16, n0 + 1),
        "order count overruns the table": patch(patch(sgood, 16, n0 + 5000), 16 + 8, struct.unpack_from("<i", sgood, 24)[0] + 5000),
        "stage count overruns": patch(sgood, 4, 3),
        "truncated": sgood[:-8],
        "trailing words": sgood + b"\0" * 8,
    }
    for label, data in sparse_bad.items():
        cases.append(refused_case(data, "sparse " + label, sparse=True))
    # The model tool refuses each of them too.
    with tempfile.TemporaryDirectory() as d:
        p = os.path.join(d, "t.bin")
        for label, data in list(lut_bad.items()) + list(sparse_bad.items()):
            with open(p, "wb") as fh:
                fh.write(data)
            r = run_tool_model("check", p)
            check(r.returncode == 1, "fdmodel check accepted: %s" % label)
        with open(p, "wb") as fh:
            fh.write(good)
        check(run_tool_model("check", p).returncode == 0, "fdmodel check refused a good table")
    return cases


def pattern_cases():
    """One-feature tables that accept a drawn edge and reject its absence,
    with the edge drawn turned for each rotation."""
    lut = [-100] * 3 + [100] * 45
    edge_lut = {"family": "lut", "window": 20, "word0": 0, "stages": [{"threshold": 0, "features": [
        {"kind": 0, "rects": [[2, 2, 16, 16], [2, 2, 8, 16]], "t": 0, "u": 1209, "lut": lut}]}]}
    slut = [-100] * 2 + [100] * 46
    edge_sparse = {"family": "sparse", "window": 20, "word0": 0, "stages": [{"threshold": 0, "features": [
        {"granules": [[2, 6, 3], [10, 6, 3]], "a": 0, "u": 77376, "lut": slut}]}]}
    pat = np.full((WIN, WIN), 60, np.uint8)
    pat[:, :10] = 200
    noise = rng.integers(100, 140, (WIN, WIN)).astype(np.uint8)
    cases = []
    for rot in (1, 2, 3, 4):
        turned = np.rot90(pat, {1: 0, 2: 1, 3: -1, 4: 2}[rot])
        img = np.full((60, 60), 128, np.uint8)
        img[5:25, 5:25] = turned
        img[30:50, 30:50] = noise

        def expect(res, rot=rot):
            got = res[(0, 5, 5, rot)][1]
            check(got == 1, "edge drawn for rotation %d: result %d" % (rot, got))
            check(res[(0, 30, 30, rot)][1] <= 0, "noise accepted in rotation %d" % rot)
            other = 2 if rot == 1 else 1
            check(res[(0, 5, 5, other)][1] <= 0, "edge for rotation %d accepted in rotation %d" % (rot, other))
        cases.append(lut_case(edge_lut, img, [(5, 5), (30, 30)], 1, label="edge", expect=expect))

        def expect_sparse(res, rot=rot):
            check(res[(5, 5)][1][rot - 1][1][0][0] == 1, "sparse edge rotation %d" % rot)
            check(res[(30, 30)][1][rot - 1][1][0][0] <= 0, "sparse noise rotation %d" % rot)
            other = 2 if rot == 1 else 1
            check(res[(5, 5)][1][other - 1][1][0][0] <= 0, "sparse edge %d in rotation %d" % (rot, other))
        cases.append(sparse_case(edge_sparse, img, [(5, 5), (30, 30)], label="sparse edge",
                                 expect=expect_sparse))
    return cases


def short_cases():
    model = rand_lut_model(3, per_kind=2)
    img = rng.integers(0, 60, (50, 56)).astype(np.uint8)
    ws = [(1, 2), (17, 9), (30, 25)]
    data = fdmodel.write_table(model)
    payload = struct.pack("<i", 3) + table_words(data) + picture(img) + wins(ws)
    nst = len(model["stages"])

    def reader(w, pos):
        check(w[pos] == 0, "short path table refused")
        pos += 1
        for (x, y) in ws:
            for rot in (1, 2, 3, 4):
                trip = [w[pos + 3 * i:pos + 3 * i + 3] for i in range(nst)]
                pos += 3 * nst
                for i, t in enumerate(trip):
                    check(t[0] == t[1] == t[2], "short stage sum %d window %d,%d rotation %d: %s" % (i, x, y, rot, t))
                want = lut_reference(model, img, x, y, 4, 5, rot)
                acc, res = 0, 1
                for i, t in enumerate(trip):
                    d = t[1] - model["stages"][i]["threshold"]
                    if d <= 0:
                        res = -i
                        break
                    acc += d >> 10
                check([t[0] for t in trip] == want[3], "LUT stage sums at scale 1.0")
                for k in range(2):
                    got = (w[pos], w[pos + 1])
                    pos += 2
                    # The short runner writes the score on failure too.
                    check(got == (res, int(acc / nst)),
                          "short run %s window %d,%d rotation %d: %s vs %s" % ("_9" if k == 0 else "_8", x, y, rot, got, (res, int(acc / nst))))
        return pos
    return [Case(payload, reader)]


def builtin_current():
    """The committed built-in tables are what the model tool writes now from
    the trainer's committed tables, and each passes the tool's own check."""
    models = os.path.join(SRC, "facedetect", "models")
    with tempfile.TemporaryDirectory() as d:
        r = run_tool_model("builtin", d, "--from", os.path.join(SRC, "tools", "facetrain", "state"))
        check(r.returncode == 0, "fdmodel builtin: %s" % r.stderr)
        for name in sorted(os.listdir(d)):
            with open(os.path.join(d, name)) as a, open(os.path.join(models, name)) as b:
                check(a.read() == b.read(), "facedetect/models/%s differs from the tool's output" % name)


def raise_forms():
    """raise.tsv: "N" raises the last N stages, "@K" stage K alone; lines of
    one table add up; a stage the table does not have is refused."""
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "raise.tsv"), "w") as f:
            f.write("# comment\nT\t2\t100\nT\t@1\t7  # stage 1\nU\t@9\t5\n")
        raises = fdmodel.threshold_raises(d)
    model = {"stages": [{"threshold": t} for t in (-10, -20, -30, -40)]}
    fdmodel.apply_raises(model, raises["T"])
    check([st["threshold"] for st in model["stages"]] == [-10, -13, 70, 60], "raise.tsv forms: %s" % model)
    try:
        fdmodel.apply_raises(model, raises["U"])
        check(False, "raise of a missing stage accepted")
    except fdmodel.TableError:
        pass
    # Of a table the engine runs only in part, "the last N" are the last of
    # the stages it runs, and a stage beyond them is refused.
    model = {"stages": [{"threshold": t} for t in (-10, -20, -30, -40)]}
    fdmodel.apply_raises(model, [(-2, 5)], runs=3)
    check([st["threshold"] for st in model["stages"]] == [-10, -15, -25, -40], "raise within 3 run stages: %s" % model)
    try:
        fdmodel.apply_raises(model, [([3], 5)], runs=3)
        check(False, "raise of a stage the engine does not run accepted")
    except fdmodel.TableError:
        pass


def main():
    builtin_current()
    raise_forms()
    hand_mirror()
    cases = evaluation_cases() + mirror_cases() + damaged_cases() + pattern_cases() + short_cases()
    run_cases(cases)
    print("%d passed, %d failed" % (CHECKS[0] - FAILS[0], FAILS[0]))
    return 1 if FAILS[0] else 0


if __name__ == "__main__":
    sys.exit(main())
