#!/usr/bin/python3
"""Where the object-removal demo taps in the manual mode: on a walking person.

usage: taptarget.py PREVIEW.png BURST < RUNNER-OUTPUT

PREVIEW is the manual mode's preview before any tap (one of the burst's
frames, objects tinted blue); RUNNER-OUTPUT holds the offered objects'
boxes, `rect L T R B` in preview pixels. BURST carries its people
(people.txt, people.png; see removal.py).

The preview's frame is the one that matches it best where people are (the
green and red channels: the tint is blue). Of the walking people of that
frame, the one an offered box covers most of is the target; the tap goes on
that person inside the box, at their pixel nearest the middle of their
pixels that the preview tints (the object the library offers), or of all
their pixels if none is tinted. Prints `X,Y PERSON FRAME NAME` (NAME: what
people.txt's legend calls the person), or nothing when the burst has no
people or no box covers a walking person; the caller then picks a box
itself."""
import os
import re
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import removal  # noqa: E402

TINT = 40   # the preview's blue this far above the frame's: a tinted pixel


def names(path):
    """The legend of people.txt: `#   p4 a couple: ...` -> {"p4": "a couple"}."""
    got = {}
    for line in open(path):
        m = re.match(r"#\s+(p\d+)\s+([^:]+):", line)
        if m:
            got[m.group(1)] = m.group(2).strip()
    return got


def target(preview, burst, rects):
    """(x, y, person, frame) of the tap in preview pixels, or None."""
    if not os.path.isfile(os.path.join(burst, "people.txt")):
        return None
    loaded = removal.load_burst(burst)
    if loaded is None:
        return None
    frames, mask, people = loaded[:3]
    ph, pw = preview.shape[:2]
    fh, fw = mask.shape
    small = [cv2.resize(f, (pw, ph), interpolation=cv2.INTER_AREA) for f in frames]
    anyone = cv2.resize((mask > 0).astype(np.uint8), (pw, ph), interpolation=cv2.INTER_NEAREST) > 0
    if not anyone.any():
        return None
    pv = preview.astype(np.float32)
    off = [np.abs(pv - s)[:, :, 1:].max(2)[anyone].mean() for s in small]
    k = int(np.argmin(off)) + 1
    tinted = pv[:, :, 0] - small[k - 1][:, :, 0] > TINT
    best = None
    for who in sorted({p[6] for p in people if p[0] == k and p[5] == "walking"}):
        own = np.zeros((fh, fw), np.uint8)
        for f, x, y, w, h, kind, name in people:
            if f == k and kind == "walking" and name == who:
                own[y:y + h, x:x + w] = (mask[y:y + h, x:x + w] >> (k - 1)) & 1
        own = cv2.resize(own, (pw, ph), interpolation=cv2.INTER_NEAREST) > 0
        for l, t, r, b in rects:
            inside = np.zeros_like(own)
            inside[max(0, t):b, max(0, l):r] = True
            mine = own & inside
            n = int(mine.sum())
            if n and (best is None or n > best[0]):
                best = (n, who, mine)
    if best is None:
        return None
    _, who, mine = best
    aim = mine & tinted if (mine & tinted).any() else mine
    ys, xs = np.nonzero(aim)
    i = np.argmin((xs - xs.mean()) ** 2 + (ys - ys.mean()) ** 2)
    return int(xs[i]), int(ys[i]), who, k


def main():
    if len(sys.argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    preview = cv2.imread(sys.argv[1])
    if preview is None:
        sys.stderr.write("taptarget: cannot read %s\n" % sys.argv[1])
        return 1
    rects = [tuple(int(v) for v in line.split()[1:5]) for line in sys.stdin
             if line.startswith("rect ") and len(line.split()) >= 5]
    got = target(preview, sys.argv[2], rects)
    if got:
        x, y, who, k = got
        name = names(os.path.join(sys.argv[2], "people.txt")).get(who, "a walking person")
        print("%d,%d %s %d %s" % (x, y, who, k, name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
