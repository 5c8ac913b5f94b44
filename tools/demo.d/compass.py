#!/usr/bin/python3
"""Demo of compassd: a synthetic Earth field (48,800 nT, dip 64 degrees) with
a hard-iron offset; the phone is turned all around once (calibration), then
held still at a few headings, tilted about both axes too. The true heading
is Android's azimuth: the direction of the phone's top edge projected onto
the horizontal plane. Prints what the daemon publishes."""
import math
import os
import sys

import numpy as np

SRC = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SRC, "compassd", "daemon", "tests"))
sys.path.insert(0, os.path.join(SRC, "compassd", "tests"))
import synthfield as sf  # noqa: E402
from simrun import run, scenario_line  # noqa: E402

OFFSET = (120, -240, 75)   # counts
POSES = [(0, 0, 0), (90, 10, 0), (180, 0, -20), (270, -25, 15), (45, 30, 30), (135, -40, 40)]


def line(h, p, r, face_down=False):
    mag, acc = sf.sample(h, p, r, offset=OFFSET, acc_per_g=9800, face_down=face_down)
    return scenario_line(7, 100, mag_valid=1, m=mag, text=acc)


def main():
    rng = np.random.RandomState(5)
    lines = [line(h, p, r, i % 2 == 1)
             for i, (h, p, r) in enumerate(sf.random_attitudes(100, rng, max_tilt=80.0))]
    ends = []
    for h, p, r in POSES:
        lines += [line(h + 180, p, r)] * 16 + [line(h, p, r)] * 45
        ends.append((len(lines) - 1, (h, p, r)))
    res = run(lines)
    if res.rc != 0 or len(res.records) != len(lines):
        print("compassd-sim failed (status %s, %d records)" % (res.rc, len(res.records)))
        return 1
    print("%d cycles of 100 ms simulated; calibration sweep of 100 samples, then %d poses"
          % (len(lines), len(POSES)))
    print("  true heading/pitch/roll    compassd azimuth/pitch/roll   accuracy")
    for i, (h, p, r) in ends:
        az, pitch, roll, acc = res.records[i][11:15]
        print("  %6.1f %6.1f %6.1f        %8.2f %7.2f %7.2f          %d"
              % (h, p, r, az / 100, pitch / 100, roll / 100, acc))
    lines_logged = [t for _, t in res.log if "calib" in t.lower()]
    if lines_logged:
        print("  log: " + lines_logged[-1].strip().splitlines()[0])
    return 0


if __name__ == "__main__":
    sys.exit(main())
