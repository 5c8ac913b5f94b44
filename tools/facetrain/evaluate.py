"""Scores face detections on the held-out photos of ../shared/data/faces/eval.

A detection matches a face box (clipped to the photo), one to one, when its
centre lies inside the box, its side is 0.5 to 2 times the box's side and its
orientation code is the one of the box's view: 1 for frontal and turned
faces, 5 for roll +30 (counter-clockwise as displayed), 12 for roll -30. A
detection at the right place in another orientation does not find the face:
it is counted apart (and those upside down, codes 4, 8 and 9, apart again),
not as a false positive. Prints recall per view group (frontal, roll,
turned), those counts and false positives per photo.

  evaluate.py --opencv                  OpenCV's haarcascade_frontalface_alt
                                        (scale 1.1, 3 neighbours, min 20 px;
                                        every detection upright, code 1)
  evaluate.py --detections FILE         lines "photo x y w h [orientation]"
                                        from any detector (code 1 when left
                                        out)
  evaluate.py --facetool BUILD/tools/facetool/facetool [--jobs N]
                                        the ARM engine (mode 8, scale 30, under
                                        qemu through tools/arm-run)
  evaluate.py --opencv --write FILE     also keep the detections
  evaluate.py ... --turn 90|180|270     on copies of the photos turned
                                        counter-clockwise: the boxes and the
                                        orientation codes turn with them
                                        (90: code 2, 180: code 4, roll +30
                                        at 180: code 9)"""
import argparse
import collections
import concurrent.futures
import os
import subprocess
import sys
import tempfile
import time

import cv2

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(os.environ.get("TARVEX_DATA_DIR") or os.path.join(HERE, "..", "..", "..", "shared", "data"),
                    "faces", "eval")
GROUP = {"frontal": "frontal", "roll+30": "roll", "roll-30": "roll", "turned_L": "turned", "turned_R": "turned"}
# Orientation code of each view (the detector's codes: clock positions of the
# face's top, 1 upright, 5 = 30 and 12 = 330 degrees counter-clockwise).
ANGLE = {"frontal": 0, "turned_L": 0, "turned_R": 0, "roll+30": 30, "roll-30": 330}
CODE = {0: 1, 30: 5, 60: 6, 90: 2, 120: 7, 150: 8, 180: 4, 210: 9, 240: 10, 270: 3, 300: 11, 330: 12}
UPSIDE_DOWN = (4, 8, 9)


def orientation(view, turn=0):
    """Orientation code of a view in a photo turned by `turn` degrees
    counter-clockwise as displayed."""
    return CODE[(ANGLE[view] + turn) % 360]


def turn_box(box, width, height, turn):
    """A box (x, y, w, h, view...) of a width x height photo in the photo
    turned by a multiple of 90 degrees counter-clockwise (cv2.rotate)."""
    x, y, w, h = box[:4]
    if turn == 90:
        return (y, width - x - w, h, w) + tuple(box[4:])
    if turn == 180:
        return (width - x - w, height - y - h, w, h) + tuple(box[4:])
    if turn == 270:
        return (height - y - h, x, h, w) + tuple(box[4:])
    return tuple(box)


TURNS = {90: cv2.ROTATE_90_COUNTERCLOCKWISE, 180: cv2.ROTATE_180, 270: cv2.ROTATE_90_CLOCKWISE}


def load_boxes(root):
    boxes = collections.defaultdict(list)
    with open(os.path.join(root, "boxes.txt")) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            name, x, y, w, h, view = line.split()
            boxes[name].append((int(x), int(y), int(w), int(h), view))
    return boxes


def clip(box, width, height):
    x, y, w, h = box
    x0, y0, x1, y1 = max(x, 0), max(y, 0), min(x + w, width), min(y + h, height)
    return x0, y0, x1 - x0, y1 - y0


def match(faces, dets, width, height, turn=0):
    """Matches one photo's boxes (x, y, w, h, view) with its detections
    (x, y, w, h, orientation), one to one. Returns, per box, the index of the
    detection that finds it (or -1) and the index of a detection at its place
    in another orientation (or -1); a detection at the right place is taken
    in the right orientation first, then nearest the box's centre."""
    used = [False] * len(dets)
    found, wrong = [-1] * len(faces), [-1] * len(faces)
    for right_way in (True, False):
        for k, (x, y, w, h, view) in enumerate(faces):
            if found[k] >= 0 or wrong[k] >= 0:
                continue
            bx, by, bw, bh = clip((x, y, w, h), width, height)
            side = max(bw, bh)
            best, best_d = -1, None
            for i, (dx, dy, dw, dh, orient) in enumerate(dets):
                cx, cy = dx + dw / 2, dy + dh / 2
                dside = max(dw, dh)
                if used[i] or not (bx <= cx < bx + bw and by <= cy < by + bh) or not 0.5 * side <= dside <= 2 * side:
                    continue
                if (orient == orientation(view, turn)) != right_way:
                    continue
                d = (cx - bx - bw / 2) ** 2 + (cy - by - bh / 2) ** 2
                if best_d is None or d < best_d:
                    best, best_d = i, d
            if best >= 0:
                used[best] = True
                (found if right_way else wrong)[k] = best
    return found, wrong


def score(boxes, detections, sizes, turn=0):
    """Found faces and boxes per view group; faces at their place in another
    orientation, of them upside down; detections that match no box."""
    found = collections.Counter()
    total = collections.Counter()
    wrong = upside = false_pos = 0
    for name, faces in boxes.items():
        width, height = sizes[name]
        dets = [tuple(d) + (1,) * (5 - len(d)) for d in detections.get(name, [])]
        hit, turned = match(faces, dets, width, height, turn)
        for k, face in enumerate(faces):
            total[GROUP[face[4]]] += 1
            found[GROUP[face[4]]] += hit[k] >= 0
            wrong += turned[k] >= 0
            upside += turned[k] >= 0 and dets[turned[k]][4] in UPSIDE_DOWN
        false_pos += len(dets) - sum(i >= 0 for i in hit + turned)
    return found, total, wrong, upside, false_pos


def write_detections(dets, path):
    """Lines "photo x y w h orientation" (code 1 for an upright detector)."""
    if path:
        with open(path, "w") as f:
            for name, ds in dets.items():
                for d in ds:
                    x, y, w, h, orient = tuple(d) + (1,) * (5 - len(d))
                    f.write(f"{name} {x} {y} {w} {h} {orient}\n")


def opencv_detect(root, names, write):
    path = os.path.join(cv2.data.haarcascades if hasattr(cv2, "data") else "/usr/share/opencv4/haarcascades",
                        "haarcascade_frontalface_alt.xml")
    cascade = cv2.CascadeClassifier(path)
    if cascade.empty():
        sys.exit("cannot load " + path + " (Debian package opencv-data)")
    dets = {}
    for name in names:
        img = cv2.imread(os.path.join(root, "images", name), cv2.IMREAD_GRAYSCALE)
        found = cascade.detectMultiScale(img, scaleFactor=1.1, minNeighbors=3, minSize=(20, 20))
        dets[name] = [tuple(int(v) for v in d) for d in found]
    write_detections(dets, write)
    return dets


def facetool_detect(root, names, tool, jobs, write):
    """Runs the ARM face tool on each photo; inclusive rects become x y w h."""
    arm_run = os.path.join(HERE, "..", "arm-run")

    def one(name):
        start = time.time()
        out = subprocess.run([arm_run, tool, "detect", os.path.join(root, "images", name)],
                             capture_output=True, text=True)
        if out.returncode:
            sys.exit("facetool failed on %s: %s" % (name, out.stderr.strip()))
        faces = []
        for line in out.stdout.splitlines():
            l, t, r, b, orient = (int(v) for v in line.split())
            faces.append((l, t, r - l + 1, b - t + 1, orient))
        return name, faces, time.time() - start

    dets, seconds = {}, 0.0
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for name, faces, s in pool.map(one, names):
            dets[name] = faces
            seconds += s
    print(f"facetool: {seconds / max(1, len(names)):.2f} s per photo under qemu (decoding included)")
    write_detections(dets, write)
    return dets


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", default=DATA)
    ap.add_argument("--opencv", action="store_true")
    ap.add_argument("--detections")
    ap.add_argument("--facetool")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--write")
    ap.add_argument("--turn", type=int, choices=(0, 90, 180, 270), default=0,
                    help="score on the photos turned counter-clockwise (JPEG quality 95 copies)")
    a = ap.parse_args()
    boxes = load_boxes(a.data)
    sizes = {}
    with tempfile.TemporaryDirectory() as tmp:
        root = a.data
        if a.turn:
            root = tmp
            os.makedirs(os.path.join(tmp, "images"))
        for name in boxes:
            img = cv2.imread(os.path.join(a.data, "images", name))
            height, width = img.shape[:2]
            if a.turn:
                boxes[name] = [turn_box(b, width, height, a.turn) for b in boxes[name]]
                img = cv2.rotate(img, TURNS[a.turn])
                cv2.imwrite(os.path.join(tmp, "images", name), img, [cv2.IMWRITE_JPEG_QUALITY, 95])
            sizes[name] = (img.shape[1], img.shape[0])
        dets = detect(a, root, boxes)
    found, total, wrong, upside, false_pos = score(boxes, dets, sizes, a.turn)
    for g in ("frontal", "roll", "turned"):
        if total[g]:
            print(f"{g}\t{found[g]}/{total[g]}\t{100.0 * found[g] / total[g]:.1f}%")
    print(f"at the right place in another orientation\t{wrong}\t(upside down: {upside})")
    print(f"false positives per photo\t{false_pos}/{len(boxes)}\t{false_pos / len(boxes):.3f}")


def detect(a, root, boxes):
    if a.opencv:
        return opencv_detect(root, sorted(boxes), a.write)
    if a.facetool:
        return facetool_detect(root, sorted(boxes), os.path.abspath(a.facetool), a.jobs, a.write)
    if a.detections:
        dets = collections.defaultdict(list)
        with open(a.detections) as f:
            for line in f:
                p = line.split()
                if len(p) in (5, 6):
                    dets[p[0]].append(tuple(int(v) for v in p[1:]))
        return dets
    sys.exit("give --opencv, --facetool TOOL or --detections FILE")


if __name__ == "__main__":
    main()
