#!/usr/bin/python3
"""Difference maps of the shared object-removal bursts (run through
objremove_probe under qemu) against the bursts' rough masks of moving regions.

Each frame is compared with the clean background plate at half size, as the
engine compares reduced frames with its background; the union of the five
maps must find most of mask.png and mark little outside it.

usage: burst_check.py PROBE
"""
import os
import struct
import subprocess
import sys
import tempfile

import cv2
import numpy as np

SRC = os.environ.get("TARVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
DATA = os.environ.get("TARVEX_DATA_DIR", os.path.join(SRC, "..", "shared", "data"))
ARM_RUN = os.path.join(SRC, "tools", "arm-run")
BURSTS = os.path.join(DATA, "bursts", "objremove")
# The maps mark differences from 15 up (seeds) and 10 (growth), the truth
# from 30: a few far marks are real changes the truth leaves out (a lit
# patch top right, shadows).
MIN_FOUND, MAX_OUTSIDE, NEAR = 0.80, 0.04, 4


def reduced_ycbcr(bgr):
    ycrcb = cv2.cvtColor(bgr, cv2.COLOR_BGR2YCrCb).astype(np.float32)
    h, w = ycrcb.shape[0] // 2 * 2, ycrcb.shape[1] // 2 * 2
    small = ycrcb[:h, :w].reshape(h // 2, 2, w // 2, 2, 3).mean(axis=(1, 3))
    small = np.floor(small + 0.5).astype(np.uint8)
    return np.stack([small[:, :, 0], small[:, :, 2], small[:, :, 1]])  # Y, Cb, Cr


def main():
    probe = sys.argv[1]
    if not os.path.isdir(BURSTS):
        # Skipped, not passed: ctest takes 77 for a skip (SKIP_RETURN_CODE).
        print("skipped: no bursts at", BURSTS)
        return 77
    plate = reduced_ycbcr(cv2.imread(os.path.join(BURSTS, "plate.png"), cv2.IMREAD_COLOR))
    _, h, w = plate.shape
    passed = failed = 0
    for burst in sorted(d for d in os.listdir(BURSTS) if d.startswith("burst-")):
        folder = os.path.join(BURSTS, burst)
        frames = [reduced_ycbcr(cv2.imread(os.path.join(folder, "f%d.jpg" % k), cv2.IMREAD_COLOR))
                  for k in range(1, 6)]
        truth = cv2.imread(os.path.join(folder, "mask.png"), cv2.IMREAD_GRAYSCALE)
        truth = truth[: 2 * h, : 2 * w].reshape(h, 2, w, 2).max(axis=(1, 3)) > 0
        with tempfile.TemporaryDirectory() as d:
            src, dst = os.path.join(d, "in"), os.path.join(d, "out")
            with open(src, "wb") as f:
                f.write(struct.pack("<3i", w, h, len(frames)))
                for img in frames + [plate]:
                    f.write(img.tobytes())
            r = subprocess.run([ARM_RUN, probe, "diffmap", src, dst], capture_output=True, text=True)
            if r.returncode != 0:
                print(r.stdout, r.stderr)
                raise SystemExit("probe failed with %d" % r.returncode)
            maps = np.fromfile(dst, dtype=np.uint8).reshape(len(frames), h, w)
        assert set(np.unique(maps)) <= {0, 255}
        found = (maps > 0).any(axis=0)
        recall = (found & truth).sum() / max(truth.sum(), 1)
        outside = (found & ~truth).sum() / max((~truth).sum(), 1)
        # The truth is rough (threshold 30, opened): count only what lies
        # farther than NEAR reduced pixels from it as a false mark.
        near = cv2.dilate(truth.astype(np.uint8), np.ones((2 * NEAR + 1, 2 * NEAR + 1), np.uint8)) > 0
        far = (found & ~near).sum() / max((~near).sum(), 1)
        ok = recall >= MIN_FOUND and far <= MAX_OUTSIDE
        print("%s: %.1f%% of the moving regions found; %.2f%% of the rest marked, "
              "%.2f%% farther than %d pixels: %s"
              % (burst, 100 * recall, 100 * outside, 100 * far, NEAR, "ok" if ok else "FAIL"))
        passed += ok
        failed += not ok
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
