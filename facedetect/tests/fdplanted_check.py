#!/usr/bin/python3
"""A planted pattern is found by the whole search (mode 8) with hand-made
tables from the model tool in place of the built-in ones.

The pattern is a 4 x 4 grid of dark and bright cells (bright top row, two
dark "eyes", a dark "mouth": no quarter turn maps it onto itself). The
small-face sparse table holds 12 order-1 features, each the difference of a
dark and a bright cell's level-2 granule, in 4 stages that pass only when
every difference has the pattern's sign and is at least one standard
deviation of the window; the frontal LUT table passes any window that is not
flat (so the verification keeps what the search found); the yaw and roll
tables reject everything.

Cases: landscape and portrait frames, the pattern turned by each quarter
turn (orientation codes 1, 2 = 90, 4 = 180, 3 = 270 degrees
counter-clockwise as displayed), two patterns give two faces, a blank frame
and a frame with the mirrored pattern give none. A face is at the
right place and size when its centre is within an eighth of the pattern's
side of the pattern's centre and its side is 0.8 to 1.25 times the
pattern's.

usage: fdplanted_check.py DETECT_TOOL   (the ARM facedetect_detect_tool)
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

TOOL = sys.argv[1]
SRC = os.environ.get("TARVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
ARM_RUN = os.path.join(SRC, "tools", "arm-run")
sys.path.insert(0, os.path.join(SRC, "tools", "fdmodel"))
import fdmodel  # noqa: E402

DARK, BRIGHT, GREY = 30, 220, 128
CELLS = np.array([[1, 1, 1, 1],
                  [0, 1, 0, 1],
                  [1, 1, 1, 1],
                  [1, 0, 0, 1]])  # 1 bright, 0 dark; row 0 is the top
FAILS = []
SANITIZED = os.environ.get("TARVEX_SANITIZE", "0") in ("1", "ON", "TRUE")


def check(cond, what):
    if not cond:
        FAILS.append(what)
        print("FAIL", what)


def bin_map():
    """Normalised differences q = v >> 14 in -200..200 spread over the 48
    bins (bin 23.5 is a difference of 0)."""
    u = (47 << 21) // 400
    return 200 << 14, u


def pattern_table(cells=CELLS):
    a, u = bin_map()
    dark = [(r, c) for r in range(4) for c in range(4) if not cells[r, c]]
    bright = [(r, c) for r in range(4) for c in range(4) if cells[r, c]]
    pairs = []
    for i, d in enumerate(dark):  # every dark cell against three bright ones
        for k in range(3):
            pairs.append((d, bright[(3 * i + 5 * k) % len(bright)]))
    pairs = pairs[:12]

    def granule(cell):
        return [5 * cell[1] + 1, 5 * cell[0] + 1, 2]  # 4 x 4 block inside the 5 x 5 cell

    # q = 50.6 x difference / standard deviation; a bin of 17 or less is a
    # difference of at least one standard deviation below 0.
    lut_dark = [1000 if b <= 17 else -1000 for b in range(48)]
    lut_bright = list(reversed(lut_dark))
    feats = []
    for j, (d, b) in enumerate(pairs):
        if j % 2:  # half of them bright minus dark
            feats.append({"granules": [granule(b), granule(d)], "a": a, "u": u, "lut": lut_bright})
        else:
            feats.append({"granules": [granule(d), granule(b)], "a": a, "u": u, "lut": lut_dark})
    stages = [{"threshold": 2000, "features": feats[3 * s:3 * s + 3]} for s in range(4)]
    return {"family": "sparse", "window": 20, "word0": 0, "stages": stages}


def pattern_lut_table(cells=CELLS):
    """One stage of eight equal-pair features, each dark cell against a
    bright neighbour in its row and one in its column, on 3 x 3 blocks
    inside the 5 x 5 cells. A feature votes 1000 when the bright block beats
    the dark one by at least 3.5% of the window's area times its standard
    deviation (4.4% to 5.2% when the blocks lie inside their cells), else
    -1000; all eight must vote, so only windows within about a pixel of the
    pattern pass. The mirrored pattern loses at least two of them."""
    # q = ((8192 - t) + inv x f) >> 14 spreads f / (area x deviation) from
    # -0.1 to 0.1 over 0 .. 3276; u maps that onto the 48 bins.
    span = 1638
    t, u = 8192 - (span << 14), (47 << 21) // (2 * span)
    lut = [1000 if b >= 32 else -1000 for b in range(48)]

    def block(r, c):
        return [5 * c + 1, 5 * r + 1, 3, 3]

    dark = [(r, c) for r in range(4) for c in range(4) if not cells[r, c]]
    feats = []
    for r, c in dark:
        # One neighbour across and one down or up: the window is held in
        # both directions (the verification keeps the first agreeing pair it
        # meets from the top, so a loose hold shows as an offset).
        for steps in (((0, 1), (0, -1)), ((-1, 0), (1, 0))):
            for dr, dc in steps:
                rr, cc = r + dr, c + dc
                if 0 <= rr < 4 and 0 <= cc < 4 and cells[rr, cc]:
                    # sum(B) - sum(A): B the bright block, A the dark one;
                    # the kind wants B in A's row or column.
                    feats.append({"kind": 5, "rects": [block(r, c), block(rr, cc)], "t": t,
                                  "u": u, "lut": lut})
                    break
    return {"family": "lut", "window": 20, "word0": 0,
            "stages": [{"threshold": 1000 * len(feats) - 1000, "features": feats}]}


def pattern(side):
    cell = side // 4
    img = np.where(np.kron(CELLS, np.ones((cell, cell), dtype=int)) > 0, BRIGHT, DARK)
    return img.astype(np.uint8)


def frame(w, h, places, side, turn=0, cells=None):
    """Grey frame with the pattern at each (x, y) (top-left, before the
    turn); the whole frame is then turned by `turn` quarter turns
    counter-clockwise as displayed."""
    img = np.full((h, w), GREY, dtype=np.uint8)
    p = pattern(side) if cells is None else np.where(
        np.kron(cells, np.ones((side // 4, side // 4), dtype=int)) > 0, BRIGHT, DARK).astype(np.uint8)
    for x, y in places:
        img[y:y + side, x:x + side] = p
    return np.ascontiguousarray(np.rot90(img, turn))


def turned_box(x, y, side, w, h, turn):
    """The pattern's square after `turn` counter-clockwise quarter turns of a
    w x h frame."""
    for _ in range(turn):
        x, y, w, h = y, w - x - side, h, w
    return x, y


def placed(w, h, upright, side, false_places=(), false_side=0):
    """Grey frame with the pattern upright at each of `upright` and the
    mirrored pattern upside down at each of `false_places`."""
    img = np.full((h, w), GREY, dtype=np.uint8)
    for x, y in upright:
        img[y:y + side, x:x + side] = pattern(side)
    cell = false_side // 4
    mirrored = np.where(np.kron(CELLS[:, ::-1], np.ones((cell, cell), dtype=int)) > 0, BRIGHT, DARK)
    for x, y in false_places:
        img[y:y + false_side, x:x + false_side] = np.rot90(mirrored, 2).astype(np.uint8)
    return img


def profile_inside(turn, side=320, small=((8, 64), (18, 44))):
    """A 480 x 480 grey frame with the pattern of `side` at (80, 80) turned by
    `turn` quarter turns counter-clockwise, and inside it, each in a bright
    cell of its own at the given offset, smaller patterns upright. Returns
    the frame and the large pattern's square (x, y, side)."""
    img = frame(480, 480, [(80, 80)], side, turn)
    cell = side // 4
    cells = np.rot90(CELLS, turn)
    bright = [(r, c) for r in range(4) for c in range(4) if cells[r, c]]
    for (r, c), (offset, s) in zip(bright, small):
        x, y = 80 + cell * c + offset, 80 + cell * r + offset
        img[y:y + s, x:x + s] = pattern(s)
    return img, (80, 80, side)


class Runs:
    """Detections gathered and then run by one tool process (one qemu start
    and runtime set-up, not one a frame): add() writes the frame and keeps
    the arguments and what to check on the faces; run() runs them all in
    order and calls each check with its faces."""

    def __init__(self, d):
        self.d, self.jobs = d, []

    def add(self, tables, img, then, max_faces=10):
        path = os.path.join(self.d, "frame%d.pgm" % len(self.jobs))
        with open(path, "wb") as f:
            f.write(b"P5 %d %d 255\n" % (img.shape[1], img.shape[0]) + img.tobytes())
        self.jobs.append(([tables[0], tables[1], path, "8", tables[2], tables[3], str(max_faces)] +
                          list(tables[4:]), then))

    def run(self):
        jobs = os.path.join(self.d, "jobs.txt")
        with open(jobs, "w") as f:
            f.write("".join(" ".join(args) + "\n" for args, _ in self.jobs))
        out = subprocess.run([ARM_RUN, TOOL, "--jobs", jobs], capture_output=True, text=True)
        check(out.returncode == 0, "detect tool: %s %s" % (out.returncode, out.stderr))
        parts, cur = [], None
        for line in out.stdout.split("\n"):
            if line.startswith("job "):
                check(line == "job %d" % len(parts), "detect tool: %s after %d jobs" % (line, len(parts)))
                cur = []
                parts.append(cur)
            elif line.strip() and cur is not None:
                cur.append([int(v) for v in line.split()])
        check(len(parts) == len(self.jobs), "detect tool: %d of %d jobs" % (len(parts), len(self.jobs)))
        for (_, then), lines in zip(self.jobs, parts):
            check(bool(lines) and lines[0][0] == 0, "detect tool: result %s" % (lines[:1],))
            then(lines[1:])


def at(face, x, y, side):
    l, t, r, b, _ = face
    cx, cy, fs = (l + r + 1) / 2, (t + b + 1) / 2, max(r - l + 1, b - t + 1)
    return (abs(cx - x - side / 2) <= side / 8 and abs(cy - y - side / 2) <= side / 8 and
            0.8 * side <= fs <= 1.25 * side)


def main():
    with tempfile.TemporaryDirectory() as d:
        paths = {}
        for name, model in (("pattern", pattern_table()), ("pattern_lut", pattern_lut_table()),
                            ("mirrored", pattern_table(CELLS[:, ::-1])),
                            ("reject_sparse", fdmodel.placeholder(fdmodel.SPARSE, 3, 1)),
                            ("reject_lut", fdmodel.placeholder(fdmodel.LUT, 3, 1))):
            paths[name] = os.path.join(d, name + ".bin")
            with open(paths[name], "wb") as f:
                f.write(fdmodel.write_table(model))
        names = [paths[n] for n in ("pattern", "pattern_lut", "reject_sparse", "reject_lut")]
        # The yaw and roll views find the mirrored pattern, which their
        # verification (the upright pattern's table) turns down: a false face.
        false_names = [paths[n] for n in ("pattern", "pattern_lut", "mirrored", "pattern_lut")]
        side = 80
        orient = {0: 1, 1: 2, 2: 4, 3: 3}
        runs = Runs(d)
        for w, h, x, y in ((640, 480, 300, 140), (480, 640, 120, 400)):
            for turn in range(4):
                # Under the sanitizers (what counts there is the paths of the
                # search, not how many frames find the pattern) each turn
                # once, the landscape frame upright and upside down, the
                # portrait one turned a quarter each way; every other case
                # still runs, and the plain build runs every frame.
                if SANITIZED and turn % 2 != (w < h):
                    continue

                def turned(faces, w=w, h=h, x=x, y=y, turn=turn):
                    fw, fh = (w, h) if turn % 2 == 0 else (h, w)
                    bx, by = turned_box(x, y, side, w, h, turn)
                    label = "%dx%d frame turned %d" % (fw, fh, 90 * turn)
                    print("%s: pattern at %d,%d side %d; faces %s" % (label, bx, by, side, faces))
                    check(len(faces) == 1 and at(faces[0], bx, by, side),
                          "%s: one face at the pattern expected" % label)
                    check(len(faces) == 1 and faces[0][4] == orient[turn],
                          "%s: orientation %s, not %d" % (label, [f[4] for f in faces], orient[turn]))
                runs.add(names, frame(w, h, [(x, y)], side, turn), turned)

        def two(faces):
            print("two patterns: %s" % faces)
            check(len(faces) == 2 and any(at(f, 60, 80, 100) for f in faces) and
                  any(at(f, 400, 260, 100) for f in faces), "two patterns: two faces at them expected")
        runs.add(names, frame(640, 480, [(60, 80), (400, 260)], 100), two)
        runs.add(names, frame(640, 480, [], side), lambda faces: check(faces == [], "blank frame: faces %s" % faces))
        # The mirrored pattern is no quarter turn of the pattern.
        runs.add(names, frame(640, 480, [(300, 140)], side, 0, CELLS[:, ::-1]),
                 lambda faces: check(faces == [], "mirrored pattern: faces %s" % faces))
        # A large false face upside down is met before the smaller upright
        # faces; it must not settle the search on the upside-down rotation.
        upright = [(60, 300), (480, 320)]

        def upside_down(faces):
            print("false face upside down, two upright faces: %s" % faces)
            check(len(faces) == 2 and all(any(at(f, x, y, 64) for f in faces) for x, y in upright) and
                  all(f[4] == 1 for f in faces),
                  "false face upside down: the two upright faces, orientation 1, expected")
        runs.add(false_names, placed(640, 480, upright, 64, [(240, 40)], 160), upside_down)
        # Profile views alone (the frontal and roll tables reject every
        # window): a large profile face turned a quarter or a half is met
        # first, on a coarse level; on finer levels two profile windows
        # upright over parts of it, each alone on its level. They read the
        # same object again and must not take it: the face is reported once,
        # in its turned orientation.
        profile_names = [paths[n] for n in ("reject_sparse", "reject_lut", "pattern", "pattern_lut",
                                            "reject_sparse", "reject_lut")]
        for turn in (1, 2):
            img, (x, y, s) = profile_inside(turn)

            def profile(faces, turn=turn, x=x, y=y, s=s):
                print("profile turned %d with upright windows inside: %s" % (90 * turn, faces))
                check(len(faces) == 1 and at(faces[0], x, y, s) and faces[0][4] == orient[turn],
                      "profile turned %d: one face at the large pattern, orientation %d, expected" %
                      (90 * turn, orient[turn]))
            runs.add(profile_names, img, profile)
        # A false face rejected by the verification gives its place back:
        # a limit of 1 or 3 faces is filled with real ones.
        five = [(20, 330), (140, 330), (260, 330), (380, 330), (500, 330)]
        img = placed(640, 480, five, 64, [(240, 40)], 160)
        img[40:200, 240:400] = np.rot90(img[40:200, 240:400], 2)  # the false face upright
        for limit in (1, 3):
            def limited(faces, limit=limit):
                print("limit %d, five faces and a false one: %s" % (limit, faces))
                check(len(faces) == limit and all(any(at(f, x, y, 64) for x, y in five) for f in faces),
                      "limit %d: %d real faces expected" % (limit, limit))
            runs.add(false_names, img, limited, limit)
        runs.run()
    if FAILS:
        print("%d failures" % len(FAILS))
        return 1
    print("planted patterns: every case as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
