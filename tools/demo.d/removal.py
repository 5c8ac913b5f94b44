#!/usr/bin/python3
"""How much of the passers-by an object-removal result still shows.

usage: removal.py RESULT.jpg F1.jpg .. F5.jpg

The per-pixel median of the five frames stands for the empty scene (a
passer-by covers a place in one or two frames of a burst). A pixel counts as
moving when one of its channels is more than 40 levels from the median.
Prints the share of moving pixels in every frame and in the result (which
the engine may have cropped: it is placed where it matches the median best)
and fails when the result does not show fewer moving pixels than every
frame."""
import sys

import cv2
import numpy as np

LEVELS = 40


def main():
    if len(sys.argv) != 7:
        sys.stderr.write(__doc__)
        return 2
    result = cv2.imread(sys.argv[1])
    frames = [cv2.imread(f) for f in sys.argv[2:7]]
    if result is None or any(f is None for f in frames):
        sys.stderr.write("removal: cannot read the result or a frame\n")
        return 1
    frames = [f.astype(np.int16) for f in frames]
    median = np.median(np.stack(frames), 0)
    h, w = result.shape[:2]
    fh, fw = median.shape[:2]
    if h > fh or w > fw:
        sys.stderr.write("removal: the result is larger than the frames\n")
        return 1
    result = result.astype(np.int16)
    _, x, y = min((np.abs(result - median[y:y + h, x:x + w]).mean(), x, y)
                  for y in range(fh - h + 1) for x in range(fw - w + 1))
    ref = median[y:y + h, x:x + w]

    def moving(img):
        return 100.0 * (np.abs(img - ref).max(2) > LEVELS).mean()

    per = [moving(f[y:y + h, x:x + w]) for f in frames]
    got = moving(result)
    print("  moving pixels (more than %d levels off the five frames' median): frames %s, result %.2f%%"
          % (LEVELS, " ".join("%.2f%%" % v for v in per), got))
    if got >= min(per):
        print("  the result shows no fewer moving pixels than a frame: nothing was removed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
