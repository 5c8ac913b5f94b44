#!/usr/bin/python3
"""One picture that shows what a library did with a burst: the five frames
small along the top, the result below them (with more pictures beside it if
asked), each with its caption, and optionally one more picture at the bottom.

usage: sidebyside.py OUT.jpg TITLE RESULT.jpg F1.jpg .. F5.jpg
                     [--caption TEXT] [--panel IMAGE CAPTION]... [--below IMAGE]
                     [--marks FILE] [--width PIXELS]

--panel IMAGE CAPTION: another picture beside the result, at the result's
height (panels are numbered 6, 7, ... in the marks).
--below IMAGE: a picture added under everything, centred (made smaller to fit).
--marks FILE: one `TILE X Y W H [COLOUR] LABEL` line per mark (TILE 1..5 a
frame, 0 the result, 6.. the panels; box in that picture's pixels; COLOUR
green (default), red, yellow or blue), drawn as a box with its label; W and H
0 draw a cross at X, Y. Boxes of one colour and label that overlap or touch
get one label, "each LABEL", over them all.
Captions and the title wrap to their width. The picture is written as a JPEG
(temporary name, then renamed)."""
import argparse
import os
import sys

import cv2
import numpy as np

GAP = 8                   # pixels between tiles and around the sheet
LINE = 22                 # height of one caption line
INK = (255, 255, 255)
COLOURS = {"green": (60, 220, 60), "red": (40, 40, 240), "yellow": (0, 220, 255),
           "blue": (255, 140, 40)}   # BGR
FONT = cv2.FONT_HERSHEY_SIMPLEX


def wrap(text, width, scale):
    """The text in lines no wider than width pixels."""
    lines = []
    for para in text.split("\n"):
        cur = ""
        for word in para.split():
            trial = word if not cur else cur + " " + word
            if cur and cv2.getTextSize(trial, FONT, scale, 1)[0][0] > width:
                lines.append(cur)
                cur = word
            else:
                cur = trial
        lines.append(cur)
    return lines


def band(text, width, scale=0.55, shade=40, line=LINE):
    """A dark band with the text in white, wrapped to width (line: pixels a line)."""
    margin = 6 if line >= LINE else 3
    lines = wrap(text, width - 2 * margin, scale)
    b = np.full((line * len(lines) + line * 8 // LINE, width, 3), shade, np.uint8)
    for i, t in enumerate(lines):
        cv2.putText(b, t, (margin, line * (i + 1)), FONT, scale, INK, 1, cv2.LINE_AA)
    return b


def caption(tile, text, scale=0.55, line=LINE):
    return np.vstack([band(text, tile.shape[1], scale, line=line), tile])


def label_groups(marks):
    """The marks in groups that share one label: boxes of one colour and one
    label that overlap or touch (people standing together) are labelled once,
    "each ..." over them all; every other mark is a group of its own. Lists of
    indices into marks, in the order of their first mark."""
    group = list(range(len(marks)))

    def root(i):
        while group[i] != i:
            i = group[i]
        return i

    for i, (x, y, w, h, colour, label) in enumerate(marks):
        for j in range(i):
            x2, y2, w2, h2, colour2, label2 = marks[j]
            if (label and (colour, label) == (colour2, label2) and w and h and w2 and h2
                    and x <= x2 + w2 + 2 and x2 <= x + w + 2 and y <= y2 + h2 + 2 and y2 <= y + h + 2):
                group[root(i)] = root(j)
    out = {}
    for i in range(len(marks)):
        out.setdefault(root(i), []).append(i)
    return sorted(out.values())


def draw_marks(img, marks, factor):
    """Draws the marks on img (their pixels times factor); returns the labels
    drawn, each as ((left, top, right, bottom), text)."""
    # Label boxes drawn so far and the marks' boxes: a label goes above its
    # box (a group's: all of them), else below it, else higher up, where it
    # covers none of them.
    boxes = [(x * factor, y * factor, (x + w) * factor, (y + h) * factor) if w and h else None
             for x, y, w, h, _, _ in marks]
    thick = max(1, int(round(2 * factor ** 0.5)))
    ends = []
    for x, y, w, h, colour, _ in marks:
        col = COLOURS[colour]
        p0 = (int(round(x * factor)), int(round(y * factor)))
        if w == 0 and h == 0:
            cv2.drawMarker(img, p0, (0, 0, 0), cv2.MARKER_CROSS, 22, thick + 3, cv2.LINE_AA)
            cv2.drawMarker(img, p0, col, cv2.MARKER_CROSS, 20, thick + 1, cv2.LINE_AA)
            ends.append((p0, (p0[0] + 10, p0[1] + 10)))
        else:
            p1 = (int(round((x + w) * factor)), int(round((y + h) * factor)))
            cv2.rectangle(img, p0, p1, col, thick, cv2.LINE_AA)
            ends.append((p0, p1))
    placed, texts = [], []
    for members in label_groups(marks):
        label = marks[members[0]][5]
        if not label:
            continue
        if len(members) > 1:
            label = "each " + label
        col = COLOURS[marks[members[0]][4]]
        p0 = (min(ends[i][0][0] for i in members), min(ends[i][0][1] for i in members))
        p1 = (max(ends[i][1][0] for i in members), max(ends[i][1][1] for i in members))
        size = 0.4 + 0.15 * min(1.0, factor)
        (tw, th), _ = cv2.getTextSize(label, FONT, size, 1)
        tx = max(0, min(p0[0], img.shape[1] - tw - 4))
        others = [b for j, b in enumerate(boxes) if b and j not in members]

        def covers(ty, rects):
            return any(tx < bx1 and bx0 < tx + tw + 4 and ty - th - 3 < by1 and by0 < ty + 3
                       for bx0, by0, bx1, by1 in rects)
        above, below = p0[1] - 4, p1[1] + th + 4
        tries = [t for t in (above, below) if th + 3 < t < img.shape[0] - 3]
        tries += range(above - th - 6, th + 3, -(th + 6))
        ty = next((t for t in tries if not covers(t, placed + others)),
                  next((t for t in tries if not covers(t, placed)), tries[0] if tries else below))
        placed.append((tx, ty - th - 3, tx + tw + 4, ty + 3))
        texts.append(label)
        cv2.rectangle(img, (tx, ty - th - 3), (tx + tw + 4, ty + 3), (0, 0, 0), -1)
        cv2.putText(img, label, (tx + 2, ty), FONT, size, col, 1, cv2.LINE_AA)
    return list(zip(placed, texts))


def read_marks(path, tiles):
    marks = {k: [] for k in range(tiles)}
    for line in open(path):
        parts = line.split(None, 6)
        if len(parts) < 5 or line.startswith("#"):
            continue
        rest = parts[5:]
        colour = "green"
        if rest and rest[0] in COLOURS:
            colour = rest.pop(0)
        label = " ".join(rest).strip()
        tile = int(parts[0])
        if tile in marks:
            marks[tile].append(tuple(int(v) for v in parts[1:5]) + (colour, label))
    return marks


def fit(img, w, h):
    f = min(w / img.shape[1], h / img.shape[0])
    out = cv2.resize(img, (max(1, int(round(img.shape[1] * f))), max(1, int(round(img.shape[0] * f)))),
                     interpolation=cv2.INTER_AREA if f < 1 else cv2.INTER_LINEAR)
    return out, f


def centre(img, width):
    pad = width - img.shape[1]
    return np.hstack([np.zeros((img.shape[0], pad // 2, 3), np.uint8), img,
                      np.zeros((img.shape[0], pad - pad // 2, 3), np.uint8)])


def stack_row(tiles):
    """Tiles side by side with GAP between them, bottoms padded with black."""
    h = max(t.shape[0] for t in tiles)
    parts = []
    for t in tiles:
        if parts:
            parts.append(np.zeros((h, GAP, 3), np.uint8))
        parts.append(np.vstack([t, np.zeros((h - t.shape[0], t.shape[1], 3), np.uint8)]))
    return np.hstack(parts)


def save_jpeg(img, path):
    ok, jpg = cv2.imencode(".jpg", img, [cv2.IMWRITE_JPEG_QUALITY, 85])
    if not ok:
        return False
    with open(path + ".tmp", "wb") as f:
        f.write(jpg.tobytes())
    os.replace(path + ".tmp", path)
    return True


def main(argv=None):
    """The picture for argv (the command line's arguments when None); 0 when
    it is written."""
    ap = argparse.ArgumentParser(prog="sidebyside.py")
    ap.add_argument("out")
    ap.add_argument("title")
    ap.add_argument("result")
    ap.add_argument("frames", nargs=5)
    ap.add_argument("--caption", default="result")
    ap.add_argument("--panel", nargs=2, action="append", default=[], metavar=("IMAGE", "CAPTION"))
    ap.add_argument("--below")
    ap.add_argument("--marks")
    ap.add_argument("--width", type=int, default=1320)
    a = ap.parse_args(argv)

    frames = [cv2.imread(f) for f in a.frames]
    bottom = [cv2.imread(a.result)] + [cv2.imread(p) for p, _ in a.panel]
    caps = [a.caption] + [c for _, c in a.panel]
    below = cv2.imread(a.below) if a.below else None
    if any(f is None for f in frames + bottom) or (a.below and below is None):
        sys.stderr.write("sidebyside: cannot read a picture\n")
        return 1
    marks = read_marks(a.marks, 6 + len(a.panel)) if a.marks else {k: [] for k in range(6 + len(a.panel))}
    inner = a.width - 2 * GAP
    tw = (inner - 4 * GAP) // 5
    row = []
    for k, f in enumerate(frames, 1):
        t, factor = fit(f, tw, 10 ** 6)
        draw_marks(t, marks[k], factor)
        row.append(caption(t, "frame %d" % k))
    top = stack_row(row)

    # The bottom row: one height for all, as wide as the sheet allows; a
    # result alone is as wide as three frames.
    aspects = [b.shape[1] / b.shape[0] for b in bottom]
    room = inner - GAP * (len(bottom) - 1) if len(bottom) > 1 else min(inner, 3 * tw + 2 * GAP)
    height = int(room / sum(aspects))
    tiles = []
    for i, b in enumerate(bottom):
        t, factor = fit(b, int(height * aspects[i]) + 1, height)
        draw_marks(t, marks[0 if i == 0 else 5 + i], factor)
        tiles.append(caption(t, caps[i], 0.55 if len(bottom) > 1 else 0.6))
    low = stack_row(tiles)

    width = a.width
    parts = [band(a.title, width, 0.7, 25),
             centre(top, width), np.zeros((GAP, width, 3), np.uint8), centre(low, width)]
    if below is not None:
        b, _ = fit(below, inner, 10 ** 6) if below.shape[1] > inner else (below, 1)
        parts += [np.zeros((GAP, width, 3), np.uint8), centre(b, width)]
    parts.append(np.zeros((GAP, width, 3), np.uint8))
    return 0 if save_jpeg(np.vstack(parts), a.out) else 1


if __name__ == "__main__":
    sys.exit(main())
