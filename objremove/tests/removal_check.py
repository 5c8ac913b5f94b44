#!/usr/bin/python3
"""objremove-run on the shared object-removal bursts (under qemu), judged
against the clean background plate and the bursts' masks of moving regions
(OpenCV decodes the JPEGs and reads the plate).

Inside mask.png (within the crop) the result must be closer to the plate than
every input frame is; outside it the result must equal the reference frame
within JPEG and colour-conversion noise. Prints the PSNRs. The manual mode
must offer objects and toggle the first one by taps at its centre.

usage: removal_check.py OBJREMOVE_RUN
"""
import os
import subprocess
import sys
import tempfile

import cv2
import numpy as np

SRC = os.environ.get("TARVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
DATA = os.environ.get("TARVEX_DATA_DIR", os.path.join(SRC, "..", "shared", "data"))
ARM_RUN = os.path.join(SRC, "tools", "arm-run")
BURSTS = os.path.join(DATA, "bursts", "objremove")
# Our decoder and NV21 round trip against OpenCV's decode of the same JPEG.
MIN_OUTSIDE_DB = 30.0


def psnr(a, b, where):
    err = ((a.astype(np.float64) - b.astype(np.float64)) ** 2)[where].mean()
    return 99.0 if err == 0 else 10 * np.log10(255.0 * 255.0 / err)


def run(tool, folder, out, extra=()):
    p = subprocess.run([ARM_RUN, tool, folder, out] + list(extra), capture_output=True, text=True,
                       timeout=600)
    if p.returncode != 0:
        raise RuntimeError("objremove-run: %d %s" % (p.returncode, p.stderr))
    info = {"object": [], "tap": [], "named": []}
    for line in p.stdout.splitlines():
        words = line.split()
        if words[0] in ("status", "reference", "crop", "removed", "objects"):
            info[words[0]] = [int(w, 0) for w in words[1:]]
        elif words[0] == "object":
            info["object"].append([int(w) for w in words[1:6] + words[7:9]])
        elif words[0] == "tap":
            info["tap"].append(int(words[3], 0))
            info["named"].append(words[4:5] == ["object"])
    return info


def check_manual(tool, folder):
    """The manual mode offers objects; a tap on one (on its own pixels, which
    its rect's centre need not be) removes it, a second tap restores it, a
    tap outside the picture gives 2."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out.ppm")
        info = run(tool, folder, out, ["--manual"])
        if not info["object"]:
            print("  manual: no object offered")
            return False
        _, l, t, r, b, x, y = info["object"][0]
        if not (l <= x < r and t <= y < b):
            print("  manual: the point of object 0 lies outside its rect")
            return False
        tap = "%d,%d" % (x, y)
        again = run(tool, folder, out, ["--manual", "--tap", tap, "--tap", tap, "--tap", "5000,5"])
    print("  manual: %d objects, taps at %s: %s" %
          (info["objects"][0], tap, " ".join("0x%04X" % v for v in again["tap"])))
    # Only the taps that toggled an object name one.
    return (info["objects"][0] == len(info["object"]) and again["tap"][2] == 2 and
            again["named"] == [True, True, False] and
            again["tap"][:2] == [0x7001, 0x7002])


def check(tool, folder):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out.ppm")
        info = run(tool, folder, out)
        result = cv2.imread(out, cv2.IMREAD_COLOR).astype(np.float64)
    l, t, r, b = info["crop"]
    ref = info["reference"][0]
    plate = cv2.imread(os.path.join(BURSTS, "plate.png"), cv2.IMREAD_COLOR)[t:b, l:r]
    mask = cv2.imread(os.path.join(folder, "mask.png"), cv2.IMREAD_GRAYSCALE)[t:b, l:r] > 0
    frames = [cv2.imread(os.path.join(folder, "f%d.jpg" % k), cv2.IMREAD_COLOR)[t:b, l:r]
              for k in range(1, 6)]
    ok = result.shape == plate.shape
    if not ok:
        print("  result %s against crop %s" % (result.shape, plate.shape))
        return False
    inside = psnr(result, plate, mask)
    frame_inside = [psnr(f, plate, mask) for f in frames]
    outside = psnr(result, frames[ref], ~mask)
    print("  status 0x%04X reference %d crop %s removed %d" %
          (info["status"][0], ref, info["crop"], info["removed"][0]))
    print("  inside the mask: result %.2f dB, frames %s dB" %
          (inside, " ".join("%.2f" % v for v in frame_inside)))
    print("  outside the mask: result against the reference frame %.2f dB" % outside)
    ok = info["status"][0] == 0x8001 and inside > max(frame_inside) and outside >= MIN_OUTSIDE_DB
    return ok


def main():
    tool = sys.argv[1]
    if not os.path.isdir(BURSTS):
        # Skipped, not passed: ctest takes 77 for a skip (SKIP_RETURN_CODE).
        print("skipped: no bursts at", BURSTS)
        return 77
    passed = failed = 0
    for burst in sorted(d for d in os.listdir(BURSTS) if d.startswith("burst-")):
        print(burst)
        folder = os.path.join(BURSTS, burst)
        if check(tool, folder) and check_manual(tool, folder):
            passed += 1
        else:
            failed += 1
            print("  FAILED")
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
