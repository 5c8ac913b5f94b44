"""Checks of the face trainer against independent computations.

Builds the host trainer, runs its self checks, recomputes its feature values,
inner-window variances and integer roots with numpy from the stored feature
shapes, parses the tables it writes by their byte layout, and trains a tiny
cascade twice (straight through, and stopped and resumed) expecting the same
bytes. Prints "N passed, N failed"."""
import argparse
import math
import os
import shutil
import struct
import subprocess
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
W = 20
results = []


def check(name, ok, detail=""):
    results.append(bool(ok))
    if not ok:
        print(f"FAIL {name} {detail}")


def rsum(img, x, y, w, h):
    return int(img[y:y + h, x:x + w].sum())


def haar_value(img, kind, r):
    (ax, ay, aw, ah), (bx, by, bw, bh), (cx, cy, cw, chh) = r
    A = rsum(img, ax, ay, aw, ah)
    B = rsum(img, bx, by, bw, bh)
    if kind in (0, 1):  # first half minus second half, the whole being A
        return B - (A - B)
    if kind in (2, 3, 7, 8):
        return 3 * B - A
    if kind in (9, 10):
        return 4 * B - A
    if kind == 4:
        C = rsum(img, cx, cy, cw, chh)
        return B + C - (A - B - C)
    return B - A  # kinds 5 and 6


def granule_mean(img, g):
    x, y, e = g & 31, (g >> 5) & 31, g >> 10
    s = 1 << e
    return int(img[y:y + s, x:x + s].sum()) >> (2 * e)


def bilinear(img, factor, ow, oh):
    """The pyramid's scaling in float64: source point of each output pixel's
    centre, clamped, the 2 x 2 pixels from its floor (one back at the last
    row or column), rounded half up."""
    h, w = img.shape

    def taps(n, side):
        s = np.clip((np.arange(n) + 0.5) * factor - 0.5, 0.0, side - 1.0)
        i0 = np.minimum(s.astype(np.int64), side - 2)
        return i0, s - i0

    x0, fx = taps(ow, w)
    y0, fy = taps(oh, h)
    fx, fy = fx[None, :], fy[:, None]
    p = img[y0[:, None], x0[None, :]]
    r = img[y0[:, None], x0[None, :] + 1]
    q = img[y0[:, None] + 1, x0[None, :]]
    t = img[y0[:, None] + 1, x0[None, :] + 1]
    v = (p * (1 - fx) + r * fx) * (1 - fy) + (q * (1 - fx) + t * fx) * fy
    return np.floor(v + 0.5).ravel()


def check_dump(exe):
    out = subprocess.run([exe, "dump", "--seed", "3", "--count", "40"], check=True, capture_output=True,
                         text=True).stdout.split("\n")
    wins = {}
    nh = ns = nq = nd = 0
    for line in out:
        f = line.split()
        if not f:
            continue
        if f[0] == "win":
            wins[int(f[1])] = np.array([int(v) for v in f[2:]], dtype=np.int64).reshape(W, W)
        elif f[0] == "norm":
            img = wins[int(f[1])]
            inner = img[1:19, 1:19]
            var = 324 * int((inner * inner).sum()) - int(inner.sum()) ** 2
            check("inner variance", var == int(f[2]), line[:60])
        elif f[0] == "haar":
            kind = int(f[2])
            nums = [int(v) for v in f[3:15]]
            rects = [nums[0:4], nums[4:8], nums[8:12]]
            vals = [int(v) for v in f[15:]]
            want = [haar_value(wins[i], kind, rects) for i in range(len(vals))]
            check(f"haar kind {kind} values", vals == want, f"{rects} {vals[:3]} {want[:3]}")
            nh += 1
        elif f[0] == "sparse":
            order = int(f[2])
            gs = [int(v) for v in f[3:3 + 2 * order]]
            vals = [int(v) for v in f[3 + 2 * order:]]
            want = [sum(granule_mean(wins[i], g) for g in gs[:order]) - sum(granule_mean(wins[i], g) for g in gs[order:])
                    for i in range(len(vals))]
            check(f"sparse order {order} values", vals == want, f"{gs} {vals[:3]} {want[:3]}")
            ns += 1
        elif f[0] == "scale":
            w, h, factor, ow, oh = int(f[1]), int(f[2]), float.fromhex(f[3]), int(f[4]), int(f[5])
            px = np.array([int(v) for v in f[6:]], dtype=np.float64)
            img, got = px[:w * h].reshape(h, w), px[w * h:]
            check("scaled size", (ow, oh) == (int(w / factor), int(h / factor)) and len(got) == ow * oh, line[:60])
            want = bilinear(img, factor, ow, oh)
            check("scaled pixels", np.array_equal(got, want), f"{w}x{h} by {factor}: {int((got != want).sum())} differ")
            nd += 1
        elif f[0] == "sqrt":
            v, r, fast = int(f[1]), int(f[2]), int(f[3])
            check("64-bit root", r == math.isqrt(v), line)
            if fast != -2 and v > 0:
                e = math.sqrt(v)
                check("table root", e * (1 - 1 / 64) - 1 <= fast <= e, line)
            nq += 1
    check("dump complete", nh == 440 and ns == 400 and nq == 2000 and nd == 12 and len(wins) == 40,
          f"{nh} {ns} {nq} {nd}")


def stored_shape_ok(kind, r):
    (ax, ay, aw, ah), (bx, by, bw, bh), c = r
    inside = all(x + w <= W and y + h <= W and w > 0 and h > 0 for x, y, w, h in r[:3 if kind == 4 else 2])
    if not inside:
        return False
    if kind == 0:
        return aw % 2 == 0 and (bx, by, bw, bh) == (ax, ay, aw // 2, ah)
    if kind == 1:
        return ah % 2 == 0 and (bx, by, bw, bh) == (ax, ay, aw, ah // 2)
    if kind == 4:
        return (bx, by, bw, bh) == (ax, ay, aw // 2, ah // 2) and tuple(c) == (ax + aw // 2, ay + ah // 2, aw // 2, ah // 2)
    if kind in (2, 7, 9):
        n = {2: 3, 7: 3, 9: 4}[kind]
        if aw % n or (by, bw, bh) != (ay, aw // n, ah):
            return False
        return bx == ax + aw // 3 if kind == 2 else bx in (ax, ax + aw - bw)
    if kind in (3, 8, 10):
        n = {3: 3, 8: 3, 10: 4}[kind]
        if ah % n or (bx, bw, bh) != (ax, aw, ah // n):
            return False
        return by == ay + ah // 3 if kind == 3 else by in (ay, ay + ah - bh)
    if kind == 5:
        return (aw, ah) == (bw, bh)
    if kind == 6:
        return aw != ah and (bw, bh) == (ah, aw) and by == ay + ah and (bx == ax + aw or bx + bw == ax)
    return False


def parse_table(data, sparse, spans=None):
    """Walks a base table by its byte layout; returns per-stage weak counts.
    A sparse table also adds to spans per stage (start, end, threshold, LUT
    bytes)."""
    _, stages, w, h = struct.unpack_from("<4i", data, 0)
    check("table window", (w, h) == (W, W))
    pos, counts = 16, []
    for _ in range(stages):
        start = pos
        if sparse:
            n, thr, *k = struct.unpack_from("<6i", data, pos)
            check("order counts add up", sum(k) == n)
            pos += 24
            for order, cnt in enumerate(k, 1):
                for _ in range(cnt):
                    for _ in range(order):
                        word, = struct.unpack_from("<I", data, pos)
                        for g in (word & 0xFFFF, word >> 16):
                            s = 1 << (g >> 10)
                            check("granule inside", (g >> 10) <= 3 and (g & 31) + s <= W and ((g >> 5) & 31) + s <= W)
                        pos += 4
            pos += 104 * n
            if spans is not None:
                spans.append((start, pos, thr, data[pos - 96 * n:pos]))
        else:
            n, *k = struct.unpack_from("<12i", data, pos)
            check("kind counts add up", sum(k) == n)
            pos += 52
            for kind, cnt in enumerate(k):
                for _ in range(cnt):
                    nr = 3 if kind == 4 else 2
                    r = [list(data[pos + 4 * i:pos + 4 * i + 4]) for i in range(nr)] + [[0, 0, 0, 0]] * (3 - nr)
                    check(f"stored shape of kind {kind}", stored_shape_ok(kind, r), str(r))
                    pos += 4 * nr + 8
            pos += 96 * n
        counts.append(n)
    check("table ends at its last stage", pos == len(data), f"{pos} {len(data)}")
    return counts


def check_list(exe):
    lines = subprocess.run([exe, "list"], check=True, capture_output=True, text=True).stdout.split("\n")
    want = {"duqFaceModelTable": (13, 650), "duqFaceModelTableyaw60": (14, 793), "duqFaceModelTableRoll30": (13, 693),
            "duqSmallFaceSparseModelTable": (12, 585), "duqFaceSparseModelTable": (18, 1353),
            "duqFaceSparseModelTableyaw60": (14, 815), "duqFaceSparseModelTableRoll30": (13, 699)}
    seen = set()
    for line in filter(None, lines):
        name, _, _, sizes, runs, trained, hard, light, negatives, hit = line.split("\t")
        s = [int(v) for v in sizes.split(",")]
        check(f"{name} stage sizes", (len(s), sum(s)) == want[name] and s[:5] == [3, 10, 15, 20, 30]
              and max(s) <= 150 and s[5:] == sorted(s[5:]), sizes)
        # The engine runs every stage but the small-face table's last two.
        check(f"{name} stages the engine runs", int(runs) == len(s) - 2 * (name == "duqSmallFaceSparseModelTable"),
              runs)
        # The committed training state is the table train-all resumes and
        # the built-in table is made from: as many stages as the list trains,
        # each of the listed size, and learning from turned faces and padded
        # levels from the stage the list names.
        log = os.path.join(HERE, "state", name, "stages.tsv")
        if os.path.exists(log):
            with open(log) as f:
                rows = [r.split("\t") for r in f.read().split("\n")[1:] if r.strip()]
            check(f"{name} committed stages as listed", [int(r[1]) for r in rows] == s[:int(trained)],
                  f"{[int(r[1]) for r in rows]} against {s[:int(trained)]}")
            # Stage 0 mined the listed number of negatives and kept the listed
            # share of the training faces, give or take one face (the log
            # rounds to five places).
            kept, mined, faces = float(rows[0][3]), int(rows[0][8]), int(rows[0][9])
            check(f"{name} committed first stage mined the listed negatives", mined == int(negatives),
                  f"{mined} against {negatives}")
            check(f"{name} committed first stage kept the listed share of faces",
                  float(hit) - 5e-6 <= kept < float(hit) + 1 / faces + 5e-6, f"{kept} against {hit}")
        profile = name in ("duqFaceModelTableyaw60", "duqFaceSparseModelTableyaw60")
        want_hard = 6 if profile or name == "duqSmallFaceSparseModelTable" else -1
        check(f"{name} hard negatives from the stage they were trained with", int(hard) == want_hard, hard)
        check(f"{name} lighting of the faces as trained", int(light) == int(profile), light)
        check(f"{name} negatives per stage as trained", int(negatives) == (20000 if profile else 10000), negatives)
        kept_share = {"duqFaceModelTableyaw60": 0.998, "duqFaceSparseModelTableyaw60": 0.996}.get(name, 0.9995)
        check(f"{name} share of faces each stage keeps as trained", float(hit) == kept_share, hit)
        seen.add(name)
    check("every table listed", seen == set(want))


# The tables trained: one dense, two sparse. A sanitized trainer runs one of
# each kind (the code paths); the plain build trains all three.
TABLES = (("duqFaceModelTable", False), ("duqSmallFaceSparseModelTable", True),
          ("duqFaceSparseModelTableyaw60", True))
SANITIZED_TABLES = ("duqFaceModelTable", "duqSmallFaceSparseModelTable")  # the two check_engine reads


def shrink_photos(path, factor):
    """Rewrites a face-free photo cache (prepare-negatives.py's layout) with
    every photo resized by `factor` (OpenCV, area sampling)."""
    import cv2
    data = open(path, "rb").read()
    count, = struct.unpack_from("<I", data, 0)
    pos, out = 4, [struct.pack("<I", count)]
    for _ in range(count):
        w, h = struct.unpack_from("<II", data, pos)
        img = np.frombuffer(data, np.uint8, w * h, pos + 8).reshape(h, w)
        pos += 8 + w * h
        small = cv2.resize(img, (round(w * factor), round(h * factor)), interpolation=cv2.INTER_AREA)
        out.append(struct.pack("<II", small.shape[1], small.shape[0]) + small.tobytes())
    with open(path + ".tmp", "wb") as f:
        f.write(b"".join(out))
    os.replace(path + ".tmp", path)


def check_training(exe, data, work, sanitize=False):
    # A sanitized trainer learns from half the faces, negatives and face-free
    # photos, the photos at a third of their size: building the photos'
    # pyramids to mine them is two thirds of its time, and a smaller set of
    # faces or negatives only makes the mining go deeper. The same stages, resumes,
    # cuts and hard negatives on a smaller set; the plain build trains on
    # the full one.
    limit, negcount, photos = ("150", "250", "3") if sanitize else ("300", "500", "6")
    neg = os.path.join(work, "neg.bin")
    subprocess.run(["/usr/bin/python3", os.path.join(HERE, "prepare-negatives.py"), os.path.join(data, "negatives"), neg,
                    photos], check=True, capture_output=True)
    if sanitize:
        shrink_photos(neg, 0.35)
    tables = [t for t in TABLES if not sanitize or t[0] in SANITIZED_TABLES]
    check("sanitized tables cover both kinds", {s for _, s in tables} == {False, True})
    for table, sparse in tables:
        common = [exe, "train", "--table", table, "--data", data, "--negatives", neg, "--limit", limit, "--sizes",
                  "3,6,5", "--features", "60", "--negcount", negcount, "--threads", "3"]
        straight, resumed = os.path.join(work, table + "-a"), os.path.join(work, table + "-b")
        subprocess.run(common + ["--state", straight], check=True, capture_output=True)
        subprocess.run(common + ["--state", resumed, "--stages", "2"], check=True, capture_output=True)
        second = subprocess.run(common + ["--state", resumed], check=True, capture_output=True, text=True).stdout
        check("run resumes", "resuming after stage 2" in second, second)
        a = open(os.path.join(straight, "cascade.bin"), "rb").read()
        b = open(os.path.join(resumed, "cascade.bin"), "rb").read()
        check(f"{table}: resumed training gives the same table", a == b)
        check(f"{table}: stages as asked", parse_table(a, sparse) == [3, 6, 5])
        # Held-out faces: most pass upright, fewer turned a quarter or half.
        rates = subprocess.run([exe, "rates", "--table", table, "--data", data, "--threads", "3",
                                os.path.join(straight, "cascade.bin")], check=True, capture_output=True, text=True).stdout
        own = [float(v) for v in rates.split("\n")[0].split()[6::3]]
        check(f"{table}: held-out rates", len(own) == 4 and own[0] >= 0.8 and max(own[1:]) < own[0], rates)
        if table == "duqFaceSparseModelTableyaw60":
            # Faces in more light: the same run without it learns other stages.
            dark = os.path.join(work, table + "-d")
            subprocess.run(common + ["--state", dark, "--light", "0"], check=True, capture_output=True)
            check(f"{table}: lighting of the faces changes what is learnt",
                  open(os.path.join(dark, "cascade.bin"), "rb").read() != a)
        rows = [l.split("\t") for l in open(os.path.join(straight, "stages.tsv")).read().split("\n")[1:] if l]
        rows_b = [l.split("\t") for l in open(os.path.join(resumed, "stages.tsv")).read().split("\n")[1:] if l]
        check(f"{table}: same log but for the times", [r[:-1] for r in rows] == [r[:-1] for r in rows_b])
        hits = [float(r[3]) for r in rows]
        fprs = [float(r[7]) for r in rows]
        check(f"{table}: training positives kept", all(h >= 0.98 for h in hits), str(hits))
        # Sampled estimates: only the overall fall is certain on so small a run.
        check(f"{table}: false positives fall", fprs[-1] < 0.5 * fprs[0] and fprs[-1] < 0.5, str(fprs))
        bad = subprocess.run([exe, "train", "--table", table, "--data", data, "--negatives", neg + ".missing", "--state",
                              os.path.join(work, "x")], capture_output=True, text=True)
        check("missing photos refused", bad.returncode == 1 and "cannot read" in bad.stderr, bad.stderr)
        # --from-stage cuts a finished run back and trains the rest again: the
        # same bytes and log lines as the unbroken run.
        again = subprocess.run(common + ["--state", resumed, "--from-stage", "1"], check=True, capture_output=True,
                               text=True).stdout
        check(f"{table}: cut back to stage 1", "resuming after stage 1" in again, again)
        check(f"{table}: trained again from stage 1 gives the same table",
              open(os.path.join(resumed, "cascade.bin"), "rb").read() == a)
        rows_c = [l.split("\t") for l in open(os.path.join(resumed, "stages.tsv")).read().split("\n")[1:] if l]
        check(f"{table}: log cut and refilled", [r[:-1] for r in rows_c] == [r[:-1] for r in rows])
        if sparse:
            # Turned faces and padded coarse levels among the negatives from
            # stage 1 on: reproducible over a resume, and the cascade then
            # passes fewer turned faces than without them.
            hard, hard_b = os.path.join(work, table + "-h"), os.path.join(work, table + "-i")
            common_h = common + ["--hard-from", "1"]
            out_h = subprocess.run(common_h + ["--state", hard], check=True, capture_output=True, text=True).stdout
            subprocess.run(common_h + ["--state", hard_b, "--stages", "2"], check=True, capture_output=True)
            subprocess.run(common_h + ["--state", hard_b], check=True, capture_output=True)
            h = open(os.path.join(hard, "cascade.bin"), "rb").read()
            check(f"{table}: hard negatives: resumed training gives the same table",
                  h == open(os.path.join(hard_b, "cascade.bin"), "rb").read())
            rows_h = [l.split("\t") for l in open(os.path.join(hard, "stages.tsv")).read().split("\n")[1:] if l]
            check(f"{table}: hard negatives from stage 1 only",
                  h != a and rows_h[0][:-1] == rows[0][:-1] and rows_h[1][:-1] != rows[1][:-1])
            passing = [int(l.split(":")[2].split()[0]) for l in out_h.split("\n") if "turned faces pass" in l]
            check(f"{table}: turned faces rejected more and more", len(passing) == 2 and passing[1] < passing[0],
                  out_h)
            # The profile table's turned negatives are its own faces and the
            # frontal faces, each turned three ways; the frontal table's its own.
            pool = [int(l.split(" of ")[1].split()[0]) for l in out_h.split("\n") if "turned faces pass" in l]
            own = int(out_h.split("training and")[0].split()[-1])
            want = (lambda n: n > 3 * own) if table == "duqFaceSparseModelTableyaw60" else (lambda n: n == 3 * own)
            check(f"{table}: turned faces among the negatives", len(pool) == 2 and all(want(n) for n in pool),
                  f"{pool} {own}")
            check_unrun_stages(exe, common, a, rows, work, table)
        with open(os.path.join(straight, "cascade.bin"), "r+b") as f:
            f.truncate(len(a) - 3)
        bad = subprocess.run(common + ["--state", straight], capture_output=True, text=True)
        check("cut checkpoint refused", bad.returncode == 1 and "cut short" in bad.stderr, bad.stderr)


def check_unrun_stages(exe, common, trained, rows, work, table):
    """--runs 2: the third stage is one the engine would not run. It keeps its
    size but passes every window (threshold -1, all LUT entries zero), its
    log line keeps the false-positive figures of the stages before, and the
    stages before are those of a run that trains all three. Cutting the fully
    trained table back to stage 2 with --runs 2 gives the same bytes."""
    tail, cut = os.path.join(work, table + "-r"), os.path.join(work, table + "-c")
    out = subprocess.run(common + ["--state", tail, "--runs", "2"], check=True, capture_output=True, text=True).stdout
    t = open(os.path.join(tail, "cascade.bin"), "rb").read()
    spans, spans_a = [], []
    check(f"{table}: unrun stage keeps its size", parse_table(t, True, spans) == [3, 6, 5])
    parse_table(trained, True, spans_a)
    check(f"{table}: unrun stage passes every window",
          spans[2][2] == -1 and spans[2][3] == bytes(len(spans[2][3])) and "not run by the engine" in out, out)
    check(f"{table}: stages the engine runs trained as without --runs",
          t[:spans[1][1]] == trained[:spans_a[1][1]] and spans_a[2][3] != spans[2][3])
    rows_r = [l.split("\t") for l in open(os.path.join(tail, "stages.tsv")).read().split("\n")[1:] if l]
    check(f"{table}: unrun stage logged with the figures before it",
          [r[:-1] for r in rows_r[:2]] == [r[:-1] for r in rows[:2]] and rows_r[2][1:3] == ["5", "-1"]
          and rows_r[2][3:5] == rows_r[1][3:5] and rows_r[2][7] == rows_r[1][7], str(rows_r))
    shutil.copytree(os.path.join(work, table + "-a"), cut)
    subprocess.run(common + ["--state", cut, "--runs", "2", "--from-stage", "2"], check=True, capture_output=True)
    check(f"{table}: a trained last stage cut back to one that passes",
          open(os.path.join(cut, "cascade.bin"), "rb").read() == t)
    bad = subprocess.run(common + ["--state", cut, "--runs", "0"], capture_output=True, text=True)
    check(f"{table}: --runs 0 refused", bad.returncode == 2 and "--runs" in bad.stderr, bad.stderr)


def words(*vals):
    return struct.pack(f"<{len(vals)}i", *vals)


def check_engine(exe, tool, data, work):
    """The detector's own cascade runs (ARM, under qemu) against the trainer's
    on the tiles of one picture: half faces, half random structure."""
    rng = np.random.default_rng(4)
    faces = np.fromfile(os.path.join(data, "positives", "frontal.u8"), dtype=np.uint8).reshape(-1, 24, 24)
    tiles = [faces[i * 37, 2:22, 2:22] for i in range(24)]
    for _ in range(24):
        t = rng.integers(0, 40, (W, W)) + np.linspace(0, rng.integers(0, 200), W)[None, :]
        tiles.append(np.clip(t + rng.integers(0, 100), 0, 255).astype(np.uint8))
    pic = np.vstack([np.hstack(tiles[:24]), np.hstack(tiles[24:])])
    h, w = pic.shape
    picture = os.path.join(work, "tiles.pic")
    with open(picture, "wb") as f:
        f.write(struct.pack("<II", w, h) + pic.tobytes())
    arm_run = os.path.join(HERE, "..", "arm-run")
    for table, sparse, run in (("duqFaceModelTable", False, "-b"), ("duqSmallFaceSparseModelTable", True, "-b"),
                               ("duqSmallFaceSparseModelTable", True, "-r")):
        path = os.path.join(work, table + run, "cascade.bin")
        t = open(path, "rb").read()
        stages = struct.unpack_from("<i", t, 4)[0]
        host = subprocess.run([exe, "windows", "--table", table, path, picture], check=True, capture_output=True,
                              text=True).stdout.split("\n")
        host = [[int(v) for v in line.split()] for line in host if line]
        wins = [(x, y) for y in range(0, h, W) for x in range(0, w, W)]
        case = words(2 if sparse else 1, 0) + words(len(t)) + t
        if not sparse:
            case += words(5)
        case += words(w, h) + pic.tobytes() + words(len(wins)) + b"".join(words(x, y) for x, y in wins)
        cin, cout = os.path.join(work, "case.in"), os.path.join(work, "case.out")
        open(cin, "wb").write(case)
        subprocess.run([arm_run, tool, cin, cout], check=True)
        out = np.fromfile(cout, dtype="<i4")
        check(f"{table}: the detector loads the trained table", out[0] == 0)
        pos, same, results = 1, 0, set()
        if sparse:
            per_window = 1 + 4 * (stages + 4)
            for k, (x, y) in enumerate(wins):
                rec = out[pos + k * per_window:pos + (k + 1) * per_window]
                arm = [x, y, int(rec[0]), int(rec[1 + stages])] + [int(v) for v in rec[1:1 + stages]]
                same += arm == host[k]
                results.add(arm[3])
        else:
            nfeat = len(host[0]) - 4 - stages
            per_rot = 3 + stages + nfeat
            pos += 4 * len(wins) * 4 * per_rot  # scale indices 0..3 come first; 4 is scale 1.0
            for k, (x, y) in enumerate(wins):
                rec = out[pos + k * 4 * per_rot:pos + k * 4 * per_rot + per_rot]  # rotation 1
                arm = [x, y, int(rec[0]), int(rec[1])] + [int(v) for v in rec[3:]]
                same += arm == host[k]
                results.add(arm[3])
        check(f"{table}: norms, stage sums, feature values and results equal the detector's", same == len(wins),
              f"{same}/{len(wins)}")
        check(f"{table}: the tiles reach several outcomes", len(results) >= 2, str(results))
        if run == "-r":
            # The stage the engine would not run: sum 0 and no window stopped there.
            check(f"{table}: the detector passes every window through the unrun stage",
                  all(v[-1] == 0 and v[3] != -(stages - 1) for v in host) and 1 in results, str(results))


def check_scoring():
    """evaluate.py's rule: a detection at a face's place in another
    orientation does not find it (counted apart, upside down apart again) and
    is no false positive; the right orientation is matched first; boxes and
    codes follow a turned photo (the box against OpenCV's turn of a painted
    photo)."""
    sys.path.insert(0, HERE)
    import cv2
    import evaluate
    boxes = {"a.jpg": [(100, 100, 50, 50, "frontal")], "b.jpg": [(10, 20, 40, 40, "roll+30")],
             "c.jpg": [(60, 60, 30, 30, "turned_L")], "d.jpg": [(0, 0, 30, 30, "roll-30")]}
    sizes = {n: (300, 200) for n in boxes}
    dets = {"a.jpg": [(105, 100, 50, 50, 4)],                       # upside down at its place
            "b.jpg": [(12, 20, 40, 40, 1), (14, 22, 38, 38, 5)],    # roll code found, upright one false
            "c.jpg": [(62, 60, 30, 30), (200, 150, 30, 30, 1)],     # no code: upright; one false
            "d.jpg": [(2, 0, 30, 30, 8)]}                            # code 8: upside down
    found, total, wrong, upside, false_pos = evaluate.score(boxes, dets, sizes)
    check("scoring: found per group", (found["frontal"], found["roll"], found["turned"]) == (0, 1, 1),
          f"{found}")
    check("scoring: totals", (total["frontal"], total["roll"], total["turned"]) == (1, 2, 1), f"{total}")
    check("scoring: at the place in another orientation", (wrong, upside) == (2, 2), f"{wrong} {upside}")
    check("scoring: false positives", false_pos == 2, f"{false_pos}")
    width, height = 300, 200
    img = np.zeros((height, width), np.uint8)
    box = (30, 50, 70, 40)
    img[50:90, 30:100] = 255
    for turn, code in ((90, 2), (180, 4), (270, 3)):
        ys, xs = np.nonzero(cv2.rotate(img, evaluate.TURNS[turn]))
        want = (int(xs.min()), int(ys.min()), int(xs.max() - xs.min() + 1), int(ys.max() - ys.min() + 1))
        check(f"scoring: box turned {turn}", evaluate.turn_box(box, width, height, turn) == want,
              f"{evaluate.turn_box(box, width, height, turn)} {want}")
        check(f"scoring: code turned {turn}", evaluate.orientation("turned_R", turn) == code)
    check("scoring: roll codes turned", [evaluate.orientation("roll+30", t) for t in (0, 90, 180, 270)] ==
          [5, 7, 9, 11] and [evaluate.orientation("roll-30", t) for t in (0, 90, 180, 270)] == [12, 6, 8, 10])


SKIPPED = 77  # ctest's SKIP_RETURN_CODE for this test


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--sanitize", action="store_true")
    ap.add_argument("--cascade-tool", help="the detector's ARM cascade tool, to compare against")
    a = ap.parse_args()
    # The plain trainer without debug information (a fifth of its compile
    # time, which a clean build pays in every run); the sanitized one keeps
    # the line tables for the lines of its reports (-g1: a quarter less
    # compile time than full debug information), at -Og: half the compile
    # time of -O1 for a sixth more run time on the small set it trains.
    flags = "-Og -g1 -fsanitize=address,undefined -fno-sanitize-recover=all" if a.sanitize else "-O2"
    subprocess.run(["make", "-s", "-C", HERE, f"OUT={a.out}", f"CXXFLAGS={flags}"], check=True)
    exe = os.path.join(a.out, "facetrain")
    st = subprocess.run([exe, "selftest"], capture_output=True, text=True)
    check("selftest", st.returncode == 0, st.stdout[-2000:])
    check_dump(exe)
    check_list(exe)
    check_scoring()
    faces = os.path.join(a.data, "faces")
    if os.path.isdir(os.path.join(faces, "positives")):
        work = os.path.join(a.out, "check")
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        check_training(exe, faces, work, a.sanitize)
        if a.cascade_tool:
            check_engine(exe, a.cascade_tool, faces, work)
    print(f"{sum(results)} passed, {len(results) - sum(results)} failed")
    if not all(results):
        sys.exit(1)
    if not os.path.isdir(os.path.join(faces, "positives")):
        # The checks without data passed, but the training ones did not run:
        # ctest reports the test as skipped, not passed.
        print("face data missing at", faces, "- training checks not run: skipped")
        sys.exit(SKIPPED)


main()
