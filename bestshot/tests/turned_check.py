#!/usr/bin/python3
"""bestshot-run (under qemu) on the shared best-shot bursts and the five-face
burst made from them (bestshot/tests/burstmake.py), every frame turned a
quarter, a half and three quarters: a phone stores a portrait photo as a
landscape picture with the faces turned, and the library applies no turn of
its own. With status 0 every face of truth.txt must come from its sharp
frame: the result turned back is closer, inside the face's box, to that
frame (undone of its shake) than to every other frame, and at least
MIN_FACE_DB to it. A warning (22 to 24) says the library could not vouch for
its result and passes.

The frames are cut to even sides first (the library refuses an odd width
with 3) and turned with OpenCV; the frames judged against are the turned
JPEGs decoded and turned back, so the comparison sees the same pixels the
library did.

usage: turned_check.py BESTSHOT_RUN
Under the sanitizers (TARVEX_SANITIZE) each shared burst runs one turn, each
turn once, fitted to a smaller size first (HALVED), the detector on its
reference frame alone (see turned_faces). Exit 77 (skipped) without the
shared bursts.
"""
import os
import sys
import tempfile

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import burst_check  # noqa: E402  (bestshot-run's output read as there)
import burstmake  # noqa: E402
import size_check  # noqa: E402

MIN_FACE_DB = 30.0
TURNS = {90: (cv2.ROTATE_90_COUNTERCLOCKWISE, cv2.ROTATE_90_CLOCKWISE),
         180: (cv2.ROTATE_180, cv2.ROTATE_180),
         270: (cv2.ROTATE_90_CLOCKWISE, cv2.ROTATE_90_COUNTERCLOCKWISE)}
WARNINGS = (22, 23, 24)
# The detector's orientation code of a face turned as TURNS turns the frame
# (1 upright; a face given in another code than the reference's is not the
# same person's).
TURN_CODES = {90: 2, 180: 4, 270: 3}
# Faces allowed to come from a wrong frame, with the reason: (burst, turn,
# x, y) -> reason. Each is a fault of the engine's frame choice, not of the
# turn: the detector takes every burst in its turned orientation.
KNOWN_MISSES = {
    ("five-faces", 270, 1162, 702): "the detector finds this face in frames 3 and 4 only "
                                    "(neither in the reference nor in its sharp frame 5) and the "
                                    "engine keeps no person for it: the reference's face stays",
}

# Under the sanitizers what counts is the paths the frames take, not the
# pictures, which the plain build judges on the full bursts at every turn:
# there each shared burst is fitted to a width a little over 640, the
# smallest of working ratio 2 (quality_survey's group_variant, the faces
# still detected in every turn), at a height that keeps, once turned, every
# path class of the full-size turned frame (working ratio 4 becomes 2, the
# same class; portrait or landscape; working columns or rows left over):
# about a sixth of the pixels for the engine (group-3's burst a little
# larger, at 692: at 644 wide its faces are too small for the quality
# bound). same_paths() holds the table to that.
HALVED = {("group-1", 90): (644, 426), ("group-2", 180): (648, 458),
          ("group-3", 270): (692, 458)}


def turned_size(size, turn):
    w, h = size[0] & ~1, size[1] & ~1
    return (h, w) if turn in (90, 270) else (w, h)


def same_paths(name, turn, full, half):
    """Whether the halved burst, turned, takes the full burst's path classes
    (size_check.path_classes) once turned; says which it misses."""
    want = size_check.path_classes(turned_size(full, turn))
    got = size_check.path_classes(turned_size(half, turn))
    if want != got:
        print("FAIL %s turned %d at %dx%d: path classes %s, the full burst's %s" % (
            name, turn, half[0], half[1], sorted(got - want, key=str),
            sorted(want - got, key=str)))
    return want == got


_SOURCES = {}


def turned_burst(src, dst, turn):
    """src's frames cut to even sides and turned into dst; the turned frames
    as decoded, turned back. src's frames are decoded once for all turns."""
    os.makedirs(dst)
    forward, back = TURNS[turn]
    if src not in _SOURCES:
        _SOURCES[src] = [cv2.imread(os.path.join(src, "f%d.jpg" % k)) for k in range(1, 6)]
    seen = []
    for k in range(1, 6):
        img = _SOURCES[src][k - 1]
        h, w = img.shape[:2]
        path = os.path.join(dst, "f%d.jpg" % k)
        cv2.imwrite(path, cv2.rotate(img[:h & ~1, :w & ~1], forward), [cv2.IMWRITE_JPEG_QUALITY, 95])
        seen.append(cv2.rotate(cv2.imread(path), back))
    return seen


def turned_box(l, t, r, b, size, turn):
    """The box [l, r) x [t, b) of a frame of size (w, h) in the frame turned
    as TURNS[turn] turns it."""
    w, h = size
    if turn == 90:
        return t, w - r, b, w - l
    if turn == 180:
        return w - r, h - b, w - l, h - t
    return h - b, l, h - t, r


def turned_faces(path, truth, shakes, size, turn):
    """Faces file: frames 2-5 with every truth face (moved by the frame's
    shake) in the turned frame, in the turn's orientation. Under the sanitizers the detector runs on
    the reference frame of each turned burst alone (bestshot-run --detect
    1): the frames of a burst differ in which face is blurred, not in the
    detector's paths, which the reference's turn takes (one turn a burst,
    each turn once), and its faces make the engine's persons as in the
    plain build, where the detector runs on every frame; the given faces
    of the other frames are the same boxes over the same faces."""
    with open(path, "w") as f:
        for k in range(2, 6):
            _, dx, dy, _ = shakes[k - 1]
            for x, y, fw, fh, _ in truth:
                l, t = int(round(x + dx)), int(round(y + dy))
                box = turned_box(l, t, l + int(fw), t + int(fh), size, turn)
                f.write("%d %d %d %d %d %d\n" % ((k,) + box + (TURN_CODES[turn],)))


def check(tool, name, src, turn, tmp, sanitized=False):
    truth = burstmake.read_rows(os.path.join(src, "truth.txt"))
    shakes = burstmake.read_rows(os.path.join(src, "shake.txt"))
    folder = os.path.join(tmp, "%s-%d" % (name, turn))
    frames = turned_burst(src, folder, turn)
    out = os.path.join(folder, "out.ppm")
    faces = detect = None
    if sanitized:
        h, w = frames[0].shape[:2]
        faces, detect = os.path.join(folder, "faces.txt"), 1
        turned_faces(faces, truth, shakes, (w, h), turn)
    info = burst_check.run(tool, folder, out, faces, detect)
    result = cv2.imread(out)
    if result is None:
        print("%s turned %d: no picture" % (name, turn))
        return False
    result = cv2.rotate(result, TURNS[turn][1])
    if result.shape != frames[0].shape:
        print("%s turned %d: picture %s, frames %s" % (name, turn, result.shape, frames[0].shape))
        return False
    # One person: the library hands out the chosen frame whole, unaligned.
    sources = frames if info["persons"] == 1 else [
        burstmake.unshake_boxes(frames[k], shakes[k], [r[:4] for r in truth]) for k in range(5)]
    verdicts, right, known = [], True, []
    for x, y, fw, fh, best in truth:
        x, y, fw, fh, best = int(x), int(y), int(fw), int(fh), int(best)
        box = (slice(y, y + fh), slice(x, x + fw))
        got = result[box].astype(np.float64)
        dists = [np.abs(got - s[box].astype(np.float64)).mean() for s in sources]
        closest, db = int(np.argmin(dists)) + 1, burstmake.psnr(result[box], sources[best - 1][box])
        verdicts.append((best, closest, db))
        if closest != best or db < MIN_FACE_DB:
            reason = KNOWN_MISSES.get((name, turn, x, y))
            if reason:
                known.append("face %d,%d: %s" % (x, y, reason))
            else:
                right = False
    good = info["status"] in WARNINGS or (info["status"] == 0 and right)
    print("%s turned %d: status %d, %d persons, frames %s; faces (best, closest, dB) %s %s%s" % (
        name, turn, info["status"], info["persons"], [p["frame"] for p in info["person"]],
        ["%d %d %.1f" % v[:3] for v in verdicts], "ok" if good else "WRONG",
        "".join("\n  known: " + k for k in known)))
    return good


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if not burstmake.have_data():
        print("no burst data at %s: skipped" % burstmake.BURSTS)
        return 77
    sanitized = os.environ.get("TARVEX_SANITIZE", "0") in ("1", "ON", "TRUE")
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        five = os.path.join(tmp, "five")
        burstmake.make_burst(five)
        bursts = [(g, os.path.join(burstmake.BURSTS, g)) for g in burstmake.GROUPS]
        bursts.append(("five faces", five))
        if sanitized:
            # One turn a burst, each turn once: the shared bursts (of three
            # sizes, all of odd height, cut to even sides here) carry every
            # turn's paths; the five-face burst adds faces, not paths.
            bursts = bursts[:len(TURNS)]
        for i, (name, src) in enumerate(bursts):
            turns = sorted(TURNS)
            if sanitized:
                turns = [turns[i % len(turns)]]
            for turn in turns:
                if sanitized:
                    size = HALVED[(name, turn)]
                    full = cv2.imread(os.path.join(src, "f1.jpg")).shape[1::-1]
                    if not same_paths(name, turn, full, size):
                        ok = False
                        continue
                    src = burst_check.halved_burst(name, os.path.join(tmp, "%s-half" % name), size)
                ok = check(sys.argv[1], name.replace(" ", "-"), src, turn, tmp, sanitized) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
