#!/usr/bin/python3
"""bestshot-run (under qemu) on variants of the shared bursts that a phone
makes without changing which frame of a face is sharp (made by burstmake.py),
judged with OpenCV and numpy: a result with status 0 must take every face from its sharp frame
(closest to that frame, undone of its shake and exposure, and at least
MIN_FACE_DB to it); where the engine cannot vouch for that it must say so
with the table's warning. Tables (each case on the five-face burst and on
group-3's picture with its faces sharp in the shared burst's frames):

  exposure  frames of another exposure: ramps of +-0.2 EV and +0.1 EV a
            frame, a ramp of 5 levels a frame, one frame 0.5 EV brighter
            (an exposure step is a gain of 2^(EV/2.2) on the encoded
            levels); faces detected. Warning allowed: 24.

  turn      frames turned by 0.25 to 1.25 degrees about the centre (all four
            in turn clockwise and anticlockwise, or frame 3 alone); faces
            given as the truth boxes moved by the shake. Warning allowed:
            22 (a frame turned more than the alignment follows).

  overlap   a second box found in frames 1 and 2 over the lower third of
            every face and the neck below it (a detector's box on a chin or
            collar, its person taken from whichever frame its box measures
            sharpest); faces given. No warning allowed.

  small     frames of 640x480 and 1280x960 (faces of 50 to 130 pixels);
            faces detected. Warning allowed: 23 (a face measures sharpest
            in a frame that cannot offer it).

Under the sanitizers (TARVEX_SANITIZE) the small table's 1280x960 frames
give way to 960x720 and get their faces given (SANITIZED_SMALL,
SANITIZED_GIVEN).

usage: variant_check.py BESTSHOT_RUN TABLE [K/N]
K/N runs every N-th case from the K-th (1-based). Exit 77 (skipped) without
the shared bursts.
"""
import os
import sys
import tempfile

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import burstmake  # noqa: E402
import size_check  # noqa: E402

MIN_FACE_DB = 28.0
SCENES = ("five faces", "group-3")


def ev(step):
    return 2.0 ** (step / 2.2)


EXPOSURE = [
    ("ramp +0.2 EV", {"gains": tuple(ev(0.2 * k) for k in range(5))}),
    ("ramp -0.2 EV", {"gains": tuple(ev(-0.2 * k) for k in range(5))}),
    ("ramp +0.1 EV", {"gains": tuple(ev(0.1 * k) for k in range(5))}),
    ("ramp +0.15 EV", {"gains": tuple(ev(0.15 * k) for k in range(5))}),
    ("ramp +5 levels", {"offsets": (0, 5, 10, 15, 20)}),
    ("frame 3 +0.5 EV", {"gains": (1, 1, ev(0.5), 1, 1)}),
]


def turned(angle, frames=(2, 3, 4, 5)):
    """The default shifts, with the given frames turned by +-angle in turn."""
    return tuple((dx, dy, (angle if k % 2 else -angle) if k + 1 in frames else a)
                 for k, (dx, dy, a) in enumerate(burstmake.DEFAULT_SHAKE))


TURN = [("all turned %.2f" % a, {"shake": turned(a)}) for a in (0.25, 0.5, 0.75, 1.0, 1.25)] + [
    ("frame 3 turned %.2f" % a, {"shake": turned(a, (3,))}) for a in (0.75, 1.25)]
# A box over the lower third of every face and the neck below it, found in
# frames 1 and 2 only (a detector's box on a chin or a collar; it covers
# less than half of itself, so it stays a person of its own): the real face
# must keep its own choice wherever that box's person is taken from.
OVERLAP = [("false box under every face", {"false_boxes": (1, 2)})]
# Previews and small bursts: faces of 50 to 130 pixels.
SMALL = [("%dx%d" % size, {"size": size}) for size in ((640, 480), (1280, 960))]
SANITIZED = os.environ.get("TARVEX_SANITIZE", "0") in ("1", "ON", "TRUE")
# Under the sanitizers what counts is the paths the frames take, not the
# pictures, which the plain build judges at both sizes: 960x720 works at
# the same ratio as 1280x960 (2) with no working columns or rows left over
# either, on 0.56 of its working pixels (7.0 s of CPU there against 11.6).
SANITIZED_SMALL = {(1280, 960): (960, 720)}
if SANITIZED:
    SMALL = [("%dx%d" % size, {"size": size}) for size in
             (SANITIZED_SMALL.get(kw["size"], kw["size"]) for _, kw in SMALL)]
TABLES = {"exposure": (EXPOSURE, (24,), False), "turn": (TURN, (22,), True),
          "small": (SMALL, (23,), False), "overlap": (OVERLAP, (), True)}
# Under the sanitizers the ratio-2 frames get their faces given (the truth
# boxes moved by the shake): the detector's small faces run on the 640x480
# frames, and the working ratio 2 (the frames' only other path class) needs
# no second detection, most of a minute of CPU there.
SANITIZED_GIVEN = ("960x720",)


def make(scene, folder, kw):
    """The burst of a scene: burstmake's five-face picture, or group-3's
    picture with every face sharp, each face blurred in every frame but
    its sharp one of the shared burst."""
    if scene == "five faces":
        truth, shakes = burstmake.make_burst(folder, **kw)
    else:
        base, faces = burstmake.sharp_group(scene)
        best = [int(row[4]) for row in
                burstmake.read_rows(os.path.join(burstmake.BURSTS, scene, "truth.txt"))]
        truth, shakes = burstmake.make_burst(folder, base=base, faces=faces, best=best, **kw)
    return truth, shakes


def faces_file(path, truth, shakes, folder, false_boxes=()):
    """Every face in every frame, its box moved where the frame's shake (turn
    about the centre, then shift) takes the box's centre; in the frames
    false_boxes names, a second box of 0.9 the face's size from 0.65 of the
    face's height down, over its lower third and the neck below it."""
    h, w = cv2.imread(os.path.join(folder, "f1.jpg")).shape[:2]
    with open(path, "w") as f:
        for k in range(1, 6):
            _, dx, dy, angle = shakes[k - 1]
            m = cv2.getRotationMatrix2D(((w - 1) / 2.0, (h - 1) / 2.0), -angle, 1.0)
            boxes = [(x, y, fw, fh) for x, y, fw, fh, _ in truth]
            if k in false_boxes:
                boxes += [(x + fw // 20, y + fh * 13 // 20, fw * 9 // 10, fh * 9 // 10)
                          for x, y, fw, fh, _ in truth]
            for x, y, fw, fh in boxes:
                cx, cy = m @ np.array([x + fw / 2.0, y + fh / 2.0, 1.0])
                l, t = int(round(cx + dx - fw / 2.0)), int(round(cy + dy - fh / 2.0))
                f.write("%d %d %d %d %d\n" % (k, l, t, l + fw, t + fh))


def check(tool, table, name, scene, kw, tmp):
    cases, warnings, given = TABLES[table]
    given = given or (SANITIZED and name in SANITIZED_GIVEN)
    folder = os.path.join(tmp, "%s-%s" % (scene, name)).replace(" ", "_")
    false_boxes = kw.get("false_boxes", ())
    truth, shakes = make(scene, folder, {k: v for k, v in kw.items() if k != "false_boxes"})
    faces = None
    if given:
        faces = os.path.join(folder, "faces.txt")
        faces_file(faces, truth, shakes, folder, false_boxes)
    out = os.path.join(folder, "out.ppm")
    info = size_check.run(tool, folder, out, faces)
    what = "%s, %s%s" % (scene, name, ", faces given" if given and not TABLES[table][2] else "")
    if info["rc"] != 0:
        print("FAIL %s: exit %d %s" % (what, info["rc"], info["err"]))
        return False
    verdicts = burstmake.verdicts(cv2.imread(out), info["person"], folder, truth, shakes,
                                  gains=kw.get("gains"), offsets=kw.get("offsets"))
    # One person: the frame is handed out whole, its PSNR not measured.
    right = all(b == c and (db >= MIN_FACE_DB or len(info["person"]) == 1)
                for b, c, db in verdicts)
    status = info.get("status", -1)
    ok = status in warnings or (status == 0 and right)
    print("%s %s: status %d, faces (sharp, taken, dB) %s" % (
        "ok  " if ok else "FAIL", what, status, ["%d %d %.1f" % v for v in verdicts]))
    sys.stdout.flush()
    return ok


def main():
    if len(sys.argv) not in (3, 4) or sys.argv[2] not in TABLES:
        print(__doc__)
        return 2
    if not burstmake.have_data():
        print("no shared bursts: skipped")
        return 77
    k, n = 1, 1
    if len(sys.argv) == 4:
        k, n = (int(v) for v in sys.argv[3].split("/"))
    cases = [(name, scene, kw) for name, kw in TABLES[sys.argv[2]][0] for scene in SCENES]
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        for name, scene, kw in cases[k - 1::n]:
            ok = check(sys.argv[1], sys.argv[2], name, scene, kw, tmp) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
