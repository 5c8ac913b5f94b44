#!/usr/bin/python3
"""Makes the demo's sample bursts in samples/ from the development bursts
(../shared/data/bursts): the best-shot group photo group-3 scaled to 1280
pixels wide, and the object-removal burst-000 at its own size, both encoded
again with cjpeg (baseline 4:2:0) so that they stay small. The face boxes of
the best-shot truth file are scaled with the frames. Then the object-removal
sample's people mask, people.png, from its hand-set boxes (people.txt):
in each box, the pixels of that frame that differ from the burst's empty
background plate (plate.png of the development bursts: the median of the
whole video) by more than 30 levels in a channel, after a 3x3 opening. It is
a 16-bit PNG: bit K-1 marks a walking person in frame K, bit K+7 a standing
one.

usage: make-samples.py [DATA_DIR]   (default ../shared/data beside the source)"""
import os
import subprocess
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from removal import read_people  # noqa: E402

SRC = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
OUT = os.path.join(SRC, "samples")
BEST_WIDTH = 1280        # pixels; faces stay about 160 to 200 pixels wide
QUALITY = {"bestshot": 88, "objremove": 85}
PLATE_LEVELS = 30        # a person's pixel: off the empty plate by more than this


def people_mask(sample, plate):
    """people.png of the sample folder from its people.txt and the empty plate."""
    frames = [cv2.imread(os.path.join(sample, "f%d.jpg" % k)).astype(np.int16)
              for k in range(1, 6)]
    bg = cv2.imread(plate).astype(np.int16)
    mask = np.zeros(bg.shape[:2], np.uint16)
    kernel = np.ones((3, 3), np.uint8)
    for k, x, y, w, h, kind, _ in read_people(os.path.join(sample, "people.txt")):
        off = (np.abs(frames[k - 1] - bg).max(2) > PLATE_LEVELS).astype(np.uint8)
        off = cv2.morphologyEx(off, cv2.MORPH_OPEN, kernel)
        inbox = np.zeros_like(off)
        inbox[y:y + h, x:x + w] = 1
        bit = (k - 1) + (0 if kind == "walking" else 8)
        mask[(off & inbox) == 1] |= np.uint16(1 << bit)
    ok, png = cv2.imencode(".png", mask)
    assert ok
    path = os.path.join(sample, "people.png")
    with open(path + ".tmp", "wb") as f:
        f.write(png.tobytes())
    os.replace(path + ".tmp", path)


def encode(img, quality, path):
    ok, ppm = cv2.imencode(".ppm", img)
    assert ok
    jpg = subprocess.run(["cjpeg", "-quality", str(quality), "-sample", "2x2"],
                         input=ppm.tobytes(), capture_output=True, check=True).stdout
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(jpg)
    os.replace(tmp, path)


def main():
    data = sys.argv[1] if len(sys.argv) > 1 else os.path.join(SRC, "..", "shared", "data")
    jobs = [("bestshot", os.path.join(data, "bursts", "bestshot", "group-3")),
            ("objremove", os.path.join(data, "bursts", "objremove", "burst-000"))]
    for name, burst in jobs:
        dst = os.path.join(OUT, name)
        os.makedirs(dst, exist_ok=True)
        scale = 1.0
        for k in range(1, 6):
            img = cv2.imread(os.path.join(burst, "f%d.jpg" % k))
            if name == "bestshot":
                scale = BEST_WIDTH / img.shape[1]
                h = int(round(img.shape[0] * scale / 2)) * 2
                img = cv2.resize(img, (BEST_WIDTH, h), interpolation=cv2.INTER_AREA)
            encode(img, QUALITY[name], os.path.join(dst, "f%d.jpg" % k))
        if name == "bestshot":
            lines = ["# x y w h best_frame   (face box in frame-1 pixels of these %d-pixel-wide "
                     "frames; frames numbered 1-5)" % BEST_WIDTH]
            for line in open(os.path.join(burst, "truth.txt")):
                if line.startswith("#") or not line.strip():
                    continue
                x, y, w, h, best = (int(v) for v in line.split())
                lines.append("%d %d %d %d %d" % (round(x * scale), round(y * scale),
                                                 round(w * scale), round(h * scale), best))
            with open(os.path.join(dst, "truth.txt"), "w") as f:
                f.write("\n".join(lines) + "\n")
        print("%s: %d bytes" % (dst, sum(os.path.getsize(os.path.join(dst, "f%d.jpg" % k))
                                         for k in range(1, 6))))
    people_mask(os.path.join(OUT, "objremove"), os.path.join(data, "bursts", "objremove", "plate.png"))
    print("%s: people mask from people.txt" % os.path.join(OUT, "objremove", "people.png"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
