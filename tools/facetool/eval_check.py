#!/usr/bin/python3
"""The engine with its built-in models finds the faces of a few held-out
photos (../shared/data/faces/eval) through the ARM face tool.

A face is found when a reported rect's centre lies inside the photo's box
(clipped) and its side is 0.5 to 2 times the box's, one to one; no other
face may be reported. The orientation code follows the view: 1 for frontal
and turned faces, 5 (30 degrees) for roll +30 (counter-clockwise as
displayed), 12 (330 degrees) for roll -30. Mirrored copies of a turned and
a roll photo (written by OpenCV) check the mirror tables: the face is found
at the mirrored place, roll +30 becomes 12. A face-free photo gives none.

usage: eval_check.py FACETOOL
"""
import os
import subprocess
import sys
import tempfile

import cv2

TOOL = sys.argv[1]
SRC = os.environ.get("TARVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
DATA = os.environ.get("TARVEX_DATA_DIR", os.path.join(SRC, "..", "shared", "data"))
EVAL = os.path.join(DATA, "faces", "eval")
ARM_RUN = os.path.join(SRC, "tools", "arm-run")

# photo, mirror it, expected orientation code
PHOTOS = [
    ("cfp_451_frontal_01.jpg", False, 1), ("cfp_451_frontal_03.jpg", False, 1),
    ("yale_subject14_glasses.jpg", False, 1),
    ("cfp_452_roll+30.jpg", False, 5), ("cfp_453_roll-30.jpg", False, 12),
    ("cfp_452_roll+30.jpg", True, 12),
    ("cfp_451_profile_02.jpg", False, 1), ("cfp_452_profile_02.jpg", False, 1),
    ("cfp_451_profile_02.jpg", True, 1),
]
FACE_FREE = os.path.join(DATA, "faces", "negatives")
FAILS = []


def check(cond, what):
    if not cond:
        FAILS.append(what)
        print("FAIL", what)


def boxes():
    out = {}
    with open(os.path.join(EVAL, "boxes.txt")) as f:
        for line in f:
            p = line.split()
            if len(p) == 6 and not line.startswith("#"):
                out.setdefault(p[0], []).append([int(v) for v in p[1:5]])
    return out


def detect(path):
    p = subprocess.run([ARM_RUN, TOOL, "detect", path], capture_output=True, text=True)
    check(p.returncode == 0, "facetool on %s: exit %d %s" % (path, p.returncode, p.stderr))
    return [[int(v) for v in line.split()] for line in p.stdout.splitlines()]


def matches(face, box, width, height):
    x0, y0 = max(box[0], 0), max(box[1], 0)
    x1, y1 = min(box[0] + box[2], width), min(box[1] + box[3], height)
    l, t, r, b = face[:4]
    cx, cy = (l + r + 1) / 2, (t + b + 1) / 2
    side, bside = max(r - l + 1, b - t + 1), max(x1 - x0, y1 - y0)
    return x0 <= cx < x1 and y0 <= cy < y1 and 0.5 * bside <= side <= 2 * bside


def main():
    if not os.path.isfile(os.path.join(EVAL, "boxes.txt")):
        print("skipped: no face data at", EVAL)
        return 0
    truth = boxes()
    with tempfile.TemporaryDirectory() as d:
        for name, mirror, orient in PHOTOS:
            path = os.path.join(EVAL, "images", name)
            img = cv2.imread(path)
            height, width = img.shape[:2]
            want = truth[name]
            if mirror:
                path = os.path.join(d, "mirror-" + name)
                cv2.imwrite(path, img[:, ::-1], [cv2.IMWRITE_JPEG_QUALITY, 95])
                want = [[width - x - w, y, w, h] for x, y, w, h in want]
            faces = detect(path)
            label = name + (" mirrored" if mirror else "")
            print("%s: %s" % (label, faces))
            left = list(faces)
            for box in want:
                hit = [f for f in left if matches(f, box, width, height)]
                check(len(hit) > 0, "%s: face %s not found" % (label, box))
                if hit:
                    check(hit[0][4] == orient, "%s: orientation %d, not %d" % (label, hit[0][4], orient))
                    left.remove(hit[0])
            check(not left, "%s: false detections %s" % (label, left))
        free = sorted(f for f in os.listdir(FACE_FREE) if f.endswith(".png"))[:1]
        for name in free:
            path = os.path.join(d, name + ".jpg")
            cv2.imwrite(path, cv2.imread(os.path.join(FACE_FREE, name)), [cv2.IMWRITE_JPEG_QUALITY, 95])
            faces = detect(path)
            print("%s (face-free): %s" % (name, faces))
            check(faces == [], "%s: faces reported on a face-free photo: %s" % (name, faces))
    if FAILS:
        print("%d failures" % len(FAILS))
        return 1
    print("%d photos: every face found with its orientation, no false detection" % (len(PHOTOS) + 1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
