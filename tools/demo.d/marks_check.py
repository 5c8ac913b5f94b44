#!/usr/bin/python3
"""The side-by-side picture's marks (sidebyside.draw_marks) on a picture of
the object-removal sample's size, one row per case: how many labels are
drawn and with which text; in every case no label covers another. Boxes of
one colour and label that overlap or touch (the sample's standing pair, as
removal.py marks them) get one label "each ..."; apart, or of another
colour or label, each box keeps its own. Prints "N passed, N failed"."""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sidebyside  # noqa: E402

KEPT = "stands in frames 2-5: kept"
# what, marks (x, y, w, h, colour, label), the labels' texts in drawing order
CASES = [
    ("the sample's standing pair (boxes overlapping by a pixel)",
     [(393, 176, 36, 90, "yellow", KEPT), (368, 174, 26, 90, "yellow", KEPT)], ["each " + KEPT]),
    ("two touching boxes, a third apart",
     [(100, 100, 30, 80, "yellow", KEPT), (130, 100, 30, 80, "yellow", KEPT),
      (600, 300, 30, 80, "yellow", KEPT)], ["each " + KEPT, KEPT]),
    ("boxes two pixels apart",
     [(100, 100, 30, 80, "red", "not tapped"), (132, 100, 30, 80, "red", "not tapped")],
     ["each not tapped"]),
    ("boxes far apart",
     [(253, 170, 35, 78, "red", "not tapped"), (562, 186, 40, 100, "red", "not tapped"),
      (266, 47, 18, 40, "red", "not tapped")], ["not tapped"] * 3),
    ("touching boxes of other labels",
     [(393, 176, 36, 90, "yellow", KEPT), (368, 174, 26, 90, "yellow", "stands in frames 3-5: kept")],
     [KEPT, "stands in frames 3-5: kept"]),
    ("touching boxes of other colours",
     [(393, 176, 36, 90, "yellow", "p1"), (368, 174, 26, 90, "red", "p1")], ["p1", "p1"]),
    ("a cross and an unlabelled box beside a label",
     [(396, 179, 0, 0, "yellow", ""), (346, 135, 90, 96, "blue", ""), (400, 180, 20, 40, "green", "p4")],
     ["p4"]),
]


def overlap(a, b):
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


def main():
    passed = failed = 0
    for what, marks, want in CASES:
        for factor in (0.55, 1.0):
            img = np.zeros((int(576 * factor), int(768 * factor), 3), np.uint8)
            drawn = sidebyside.draw_marks(img, marks, factor)
            texts = [t for _, t in drawn]
            rects = [r for r, _ in drawn]
            apart = all(not overlap(rects[i], rects[j]) for i in range(len(rects)) for j in range(i))
            ok = texts == want and apart
            print("%s %s at %.2f: %s%s" % ("ok  " if ok else "FAIL", what, factor, texts,
                                          "" if apart else ", labels over each other"))
            passed += ok
            failed += not ok
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
