#!/usr/bin/python3
"""Makes the demo's sample bursts in samples/ from the development bursts
(../shared/data/bursts): the best-shot group photo group-3 scaled to 1280
pixels wide, and the object-removal burst-000 at its own size, both encoded
again with cjpeg (baseline 4:2:0) so that they stay small. The face boxes of
the best-shot truth file are scaled with the frames.

usage: make-samples.py [DATA_DIR]   (default ../shared/data beside the source)"""
import os
import subprocess
import sys

import cv2

SRC = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
OUT = os.path.join(SRC, "samples")
BEST_WIDTH = 1280        # pixels; faces stay about 160 to 200 pixels wide
QUALITY = {"bestshot": 88, "objremove": 85}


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
    return 0


if __name__ == "__main__":
    sys.exit(main())
