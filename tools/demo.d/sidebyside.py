#!/usr/bin/python3
"""One picture that shows what a library did with a burst: the five frames
small along the top, the result below them, each with its caption.

usage: sidebyside.py OUT.jpg TITLE RESULT.jpg F1.jpg .. F5.jpg
                     [--caption TEXT] [--marks FILE] [--width PIXELS]

--marks FILE: one `frame x y w h label` line per mark (frame 1..5, or 0 for
the result; box in frame pixels), drawn as a green box with its label.
The picture is written as a JPEG (temporary name, then renamed)."""
import argparse
import os
import sys

import cv2
import numpy as np

GAP = 8                   # pixels between tiles and around the sheet
BAND = 30                 # caption band above each tile
INK = (255, 255, 255)
MARK = (60, 220, 60)      # BGR green
FONT = cv2.FONT_HERSHEY_SIMPLEX


def caption(tile, text, scale=0.55):
    band = np.full((BAND, tile.shape[1], 3), 40, np.uint8)
    cv2.putText(band, text, (6, BAND - 10), FONT, scale, INK, 1, cv2.LINE_AA)
    return np.vstack([band, tile])


def draw_marks(img, marks, factor):
    for x, y, w, h, label in marks:
        p0 = (int(round(x * factor)), int(round(y * factor)))
        p1 = (int(round((x + w) * factor)), int(round((y + h) * factor)))
        thick = max(1, int(round(2 * factor ** 0.5)))
        cv2.rectangle(img, p0, p1, MARK, thick, cv2.LINE_AA)
        if label:
            size = 0.4 + 0.3 * min(1.0, factor)
            (tw, th), _ = cv2.getTextSize(label, FONT, size, 1)
            ty = p0[1] - 4 if p0[1] - th - 6 > 0 else p1[1] + th + 4
            cv2.rectangle(img, (p0[0], ty - th - 3), (p0[0] + tw + 4, ty + 3), (0, 0, 0), -1)
            cv2.putText(img, label, (p0[0] + 2, ty), FONT, size, MARK, 1, cv2.LINE_AA)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("title")
    ap.add_argument("result")
    ap.add_argument("frames", nargs=5)
    ap.add_argument("--caption", default="result")
    ap.add_argument("--marks")
    ap.add_argument("--width", type=int, default=1320)
    a = ap.parse_args()

    marks = {k: [] for k in range(6)}
    if a.marks:
        for line in open(a.marks):
            parts = line.split(None, 5)
            if len(parts) >= 5 and not line.startswith("#"):
                marks[int(parts[0])].append(tuple(int(v) for v in parts[1:5])
                                            + ((parts[5].strip() if len(parts) > 5 else ""),))

    frames = [cv2.imread(f) for f in a.frames]
    result = cv2.imread(a.result)
    if result is None or any(f is None for f in frames):
        sys.stderr.write("sidebyside: cannot read the result or a frame\n")
        return 1
    tw = (a.width - 6 * GAP) // 5
    row = []
    for k, f in enumerate(frames, 1):
        factor = tw / f.shape[1]
        t = cv2.resize(f, (tw, int(round(f.shape[0] * factor))), interpolation=cv2.INTER_AREA)
        draw_marks(t, marks[k], factor)
        row.append(caption(t, "frame %d" % k))
    th = max(t.shape[0] for t in row)
    row = [np.vstack([t, np.zeros((th - t.shape[0], tw, 3), np.uint8)]) for t in row]
    top = np.hstack(sum(([t, np.zeros((th, GAP, 3), np.uint8)] for t in row), [])[:-1])

    rw = min(a.width - 2 * GAP, 3 * tw + 2 * GAP)
    factor = rw / result.shape[1]
    r = cv2.resize(result, (rw, int(round(result.shape[0] * factor))),
                   interpolation=cv2.INTER_AREA if factor < 1 else cv2.INTER_LINEAR)
    draw_marks(r, marks[0], factor)
    r = caption(r, a.caption, 0.6)

    width = top.shape[1] + 2 * GAP
    title = np.full((BAND + 6, width, 3), 25, np.uint8)
    cv2.putText(title, a.title, (GAP, BAND - 4), FONT, 0.7, INK, 1, cv2.LINE_AA)
    pad = (width - r.shape[1]) // 2
    bottom = np.zeros((r.shape[0], width, 3), np.uint8)
    bottom[:, pad:pad + r.shape[1]] = r
    sheet = np.vstack([title,
                       np.hstack([np.zeros((th, GAP, 3), np.uint8), top,
                                  np.zeros((th, GAP, 3), np.uint8)]),
                       np.zeros((GAP, width, 3), np.uint8), bottom,
                       np.zeros((GAP, width, 3), np.uint8)])
    ok, jpg = cv2.imencode(".jpg", sheet, [cv2.IMWRITE_JPEG_QUALITY, 85])
    if not ok:
        return 1
    tmp = a.out + ".tmp"
    with open(tmp, "wb") as f:
        f.write(jpg.tobytes())
    os.replace(tmp, a.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
