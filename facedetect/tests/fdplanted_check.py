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


def check(cond, what):
    if not cond:
        FAILS.append(what)
        print("FAIL", what)


def bin_map():
    """Normalised differences q = v >> 14 in -200..200 spread over the 48
    bins (bin 23.5 is a difference of 0)."""
    u = (47 << 21) // 400
    return 200 << 14, u


def pattern_table():
    a, u = bin_map()
    dark = [(r, c) for r in range(4) for c in range(4) if not CELLS[r, c]]
    bright = [(r, c) for r in range(4) for c in range(4) if CELLS[r, c]]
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


def accept_lut_table():
    feat = {"kind": 0, "rects": [[2, 2, 16, 16], [2, 2, 8, 16]], "t": 0, "u": 1209, "lut": [100] * 48}
    return {"family": "lut", "window": 20, "word0": 0, "stages": [{"threshold": 0, "features": [feat]}]}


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


def detect(d, tables, img):
    path = os.path.join(d, "frame.pgm")
    with open(path, "wb") as f:
        f.write(b"P5 %d %d 255\n" % (img.shape[1], img.shape[0]) + img.tobytes())
    out = subprocess.run([ARM_RUN, TOOL, tables[0], tables[1], path, "8", tables[2], tables[3]],
                         capture_output=True, text=True)
    lines = out.stdout.split("\n")
    check(out.returncode == 0 and lines[0].split()[0] == "0", "detect tool: %s %s" % (out.returncode, out.stderr))
    return [[int(v) for v in line.split()] for line in lines[1:] if line.strip()]


def at(face, x, y, side):
    l, t, r, b, _ = face
    cx, cy, fs = (l + r + 1) / 2, (t + b + 1) / 2, max(r - l + 1, b - t + 1)
    return (abs(cx - x - side / 2) <= side / 8 and abs(cy - y - side / 2) <= side / 8 and
            0.8 * side <= fs <= 1.25 * side)


def main():
    with tempfile.TemporaryDirectory() as d:
        names = []
        for name, model in (("pattern", pattern_table()), ("accept", accept_lut_table()),
                            ("reject_sparse", fdmodel.placeholder(fdmodel.SPARSE, 3, 1)),
                            ("reject_lut", fdmodel.placeholder(fdmodel.LUT, 3, 1))):
            names.append(os.path.join(d, name + ".bin"))
            with open(names[-1], "wb") as f:
                f.write(fdmodel.write_table(model))
        side = 80
        orient = {0: 1, 1: 2, 2: 4, 3: 3}
        for w, h, x, y in ((640, 480, 300, 140), (480, 640, 120, 400)):
            for turn in range(4):
                faces = detect(d, names, frame(w, h, [(x, y)], side, turn))
                fw, fh = (w, h) if turn % 2 == 0 else (h, w)
                bx, by = turned_box(x, y, side, w, h, turn)
                label = "%dx%d frame turned %d" % (fw, fh, 90 * turn)
                print("%s: pattern at %d,%d side %d; faces %s" % (label, bx, by, side, faces))
                check(len(faces) == 1 and at(faces[0], bx, by, side),
                      "%s: one face at the pattern expected" % label)
                check(len(faces) == 1 and faces[0][4] == orient[turn],
                      "%s: orientation %s, not %d" % (label, [f[4] for f in faces], orient[turn]))
        faces = detect(d, names, frame(640, 480, [(60, 80), (400, 260)], 100))
        print("two patterns: %s" % faces)
        check(len(faces) == 2 and any(at(f, 60, 80, 100) for f in faces) and
              any(at(f, 400, 260, 100) for f in faces), "two patterns: two faces at them expected")
        faces = detect(d, names, frame(640, 480, [], side))
        check(faces == [], "blank frame: faces %s" % faces)
        # The mirrored pattern is no quarter turn of the pattern.
        faces = detect(d, names, frame(640, 480, [(300, 140)], side, 0, CELLS[:, ::-1]))
        check(faces == [], "mirrored pattern: faces %s" % faces)
    if FAILS:
        print("%d failures" % len(FAILS))
        return 1
    print("planted patterns: every case as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
