"""Scores face detections on the held-out photos of ../shared/data/faces/eval.

A detection matches a face box (clipped to the photo), one to one, when its
centre lies inside the box and its side is 0.5 to 2 times the box's side.
Prints recall per view group (frontal, roll, turned) and false positives per
photo.

  evaluate.py --opencv                  OpenCV's haarcascade_frontalface_alt
                                        (scale 1.1, 3 neighbours, min 20 px)
  evaluate.py --detections FILE         lines "photo x y w h" from any detector
  evaluate.py --facetool BUILD/tools/facetool/facetool [--jobs N]
                                        the ARM engine (mode 8, scale 30, under
                                        qemu through tools/arm-run)
  evaluate.py --opencv --write FILE     also keep the detections"""
import argparse
import collections
import concurrent.futures
import os
import subprocess
import sys
import time

import cv2

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.normpath(os.path.join(HERE, "..", "..", "..", "shared", "data", "faces", "eval"))
GROUP = {"frontal": "frontal", "roll+30": "roll", "roll-30": "roll", "turned_L": "turned", "turned_R": "turned"}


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


def score(boxes, detections, sizes):
    found = collections.Counter()
    total = collections.Counter()
    false_pos = 0
    for name, faces in boxes.items():
        width, height = sizes[name]
        dets = list(detections.get(name, []))
        used = [False] * len(dets)
        for x, y, w, h, view in faces:
            bx, by, bw, bh = clip((x, y, w, h), width, height)
            side = max(bw, bh)
            total[GROUP[view]] += 1
            best, best_d = -1, None
            for i, (dx, dy, dw, dh) in enumerate(dets):
                cx, cy = dx + dw / 2, dy + dh / 2
                dside = max(dw, dh)
                if used[i] or not (bx <= cx < bx + bw and by <= cy < by + bh) or not 0.5 * side <= dside <= 2 * side:
                    continue
                d = (cx - bx - bw / 2) ** 2 + (cy - by - bh / 2) ** 2
                if best_d is None or d < best_d:
                    best, best_d = i, d
            if best >= 0:
                used[best] = True
                found[GROUP[view]] += 1
        false_pos += used.count(False)
    return found, total, false_pos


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
    if write:
        with open(write, "w") as f:
            for name, ds in dets.items():
                for d in ds:
                    f.write(f"{name} {d[0]} {d[1]} {d[2]} {d[3]}\n")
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
            l, t, r, b, _ = (int(v) for v in line.split())
            faces.append((l, t, r - l + 1, b - t + 1))
        return name, faces, time.time() - start

    dets, seconds = {}, 0.0
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for name, faces, s in pool.map(one, names):
            dets[name] = faces
            seconds += s
    print(f"facetool: {seconds / max(1, len(names)):.2f} s per photo under qemu (decoding included)")
    if write:
        with open(write, "w") as f:
            for name, ds in dets.items():
                for d in ds:
                    f.write(f"{name} {d[0]} {d[1]} {d[2]} {d[3]}\n")
    return dets


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", default=DATA)
    ap.add_argument("--opencv", action="store_true")
    ap.add_argument("--detections")
    ap.add_argument("--facetool")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--write")
    a = ap.parse_args()
    boxes = load_boxes(a.data)
    sizes = {}
    for name in boxes:
        img = cv2.imread(os.path.join(a.data, "images", name), cv2.IMREAD_GRAYSCALE)
        sizes[name] = (img.shape[1], img.shape[0])
    if a.opencv:
        dets = opencv_detect(a.data, sorted(boxes), a.write)
    elif a.facetool:
        dets = facetool_detect(a.data, sorted(boxes), os.path.abspath(a.facetool), a.jobs, a.write)
    elif a.detections:
        dets = collections.defaultdict(list)
        with open(a.detections) as f:
            for line in f:
                p = line.split()
                if len(p) == 5:
                    dets[p[0]].append(tuple(int(v) for v in p[1:]))
    else:
        sys.exit("give --opencv, --facetool TOOL or --detections FILE")
    found, total, false_pos = score(boxes, dets, sizes)
    for g in ("frontal", "roll", "turned"):
        if total[g]:
            print(f"{g}\t{found[g]}/{total[g]}\t{100.0 * found[g] / total[g]:.1f}%")
    print(f"false positives per photo\t{false_pos}/{len(boxes)}\t{false_pos / len(boxes):.3f}")


main()
