#!/usr/bin/python3
"""objremove-run on the shared object-removal bursts (under qemu), judged
against the clean background plate and the bursts' masks of moving regions
(OpenCV decodes the JPEGs and reads the plate).

A removal (0x8001) says the walkers are gone: inside mask.png (within the
crop) the result must be closer to the plate than every input frame is and
at least 28 dB from it; outside it the result must equal the reference frame
within JPEG and colour-conversion noise. A refusal (0x8003) gives the
reference untouched, and is wrong for a burst in which some frame's walkers
could each be filled from another frame showing none of its own walkers
there (walkers found per frame against the plate the way mask.png was made).
Prints the PSNRs. The manual mode must offer objects and toggle the first one
by taps at its centre.

usage: removal_check.py OBJREMOVE_RUN
"""
import os
import sys
import tempfile

import cv2
import numpy as np

SRC = os.environ.get("TARVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
DATA = os.environ.get("TARVEX_DATA_DIR", os.path.join(SRC, "..", "shared", "data"))
sys.path.insert(0, os.path.join(SRC, "tools", "arm-run.d"))
import armserve  # noqa: E402

BURSTS = os.path.join(DATA, "bursts", "objremove")
# Our decoder and NV21 round trip against OpenCV's decode of the same JPEG.
MIN_OUTSIDE_DB = 30.0
# What a removal that says the walkers are gone reaches inside the mask.
GOAL_DB = 28.0


def walkers(frame, plate):
    """A frame's walkers as mask.png was made for the whole burst: more than
    30 levels from the plate in some channel, opened by 3x3."""
    far = (np.abs(frame.astype(np.int32) - plate.astype(np.int32)).max(axis=2) > 30).astype(np.uint8)
    return cv2.morphologyEx(far, cv2.MORPH_OPEN, np.ones((3, 3), np.uint8)) > 0


def clearable(folder):
    """Whether some frame's person-sized walkers (1/400 of the frame or more)
    each lie where another frame shows no walker at all."""
    plate = cv2.imread(os.path.join(BURSTS, "plate.png"), cv2.IMREAD_COLOR)
    found = [walkers(cv2.imread(os.path.join(folder, "f%d.jpg" % k), cv2.IMREAD_COLOR), plate)
             for k in range(1, 6)]
    for i, own in enumerate(found):
        count, labels, stats, _ = cv2.connectedComponentsWithStats(own.astype(np.uint8), connectivity=8)
        people = [b for b in range(1, count) if stats[b, cv2.CC_STAT_AREA] * 400 >= own.size]
        if all(any(not (found[j] & (labels == b)).any() for j in range(len(found)) if j != i)
               for b in people):
            return True
    return False


def psnr(a, b, where):
    err = ((a.astype(np.float64) - b.astype(np.float64)) ** 2)[where].mean()
    return 99.0 if err == 0 else 10 * np.log10(255.0 * 255.0 / err)


def served(tool, args):
    """objremove-run on args as a run of its own would go (exit status,
    standard output and error), through one ARM process for every run of
    the check: a process start under qemu costs about 0.3 s of CPU, 1 s
    under the sanitizers, and the checks run the engine dozens of times."""
    return armserve.shared(tool).run(args)


def run(tool, folder, out, extra=()):
    p = served(tool, [folder, out] + list(extra))
    if p.returncode != 0:
        raise RuntimeError("objremove-run: %d %s" % (p.returncode, p.stderr))
    info = {"object": [], "tap": [], "named": [], "tapped": []}
    for line in p.stdout.splitlines():
        words = line.split()
        if words[0] in ("status", "reference", "crop", "removed", "objects"):
            info[words[0]] = [int(w, 0) for w in words[1:]]
        elif words[0] == "object":
            info["object"].append([int(w) for w in words[1:6] + words[7:9]])
        elif words[0] == "tap":
            info["tap"].append(int(words[3], 0))
            info["tapped"].append((int(words[1]), int(words[2])))
            info["named"].append(words[4:5] == ["object"])
    return info


def check_manual(tool, folder, refused):
    """The manual mode offers objects; a tap on one (on its own pixels, which
    its rect's centre need not be) removes it, a second tap restores it, a
    tap outside the picture gives 2. A burst refused offers none (its result
    is the reference as it was): a tap finds no object there (0x7000). One
    run lists the objects and taps (at object 0's point as listed)."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out.ppm")
        if refused:
            info = run(tool, folder, out, ["--manual", "--tap", "100,100", "--tap", "5000,5"])
            print("  manual: %d objects, taps: %s" % (info["objects"][0], " ".join("0x%04X" % v for v in info["tap"])))
            return info["objects"][0] == 0 and not info["object"] and info["tap"] == [0x7000, 2]
        try:
            info = run(tool, folder, out, ["--manual", "--tap", "@0", "--tap", "@0", "--tap", "5000,5"])
        except RuntimeError as e:
            print("  manual: %s" % e)
            return False
    if not info["object"]:
        print("  manual: no object offered")
        return False
    _, l, t, r, b, x, y = info["object"][0]
    if not (l <= x < r and t <= y < b):
        print("  manual: the point of object 0 lies outside its rect")
        return False
    tap = "%d,%d" % (x, y)
    print("  manual: %d objects, taps at %s: %s" %
          (info["objects"][0], tap, " ".join("0x%04X" % v for v in info["tap"])))
    # Only the taps that toggled an object name one.
    return (info["objects"][0] == len(info["object"]) and info["tapped"][:2] == [(x, y)] * 2 and
            info["tap"][2] == 2 and info["named"] == [True, True, False] and
            info["tap"][:2] == [0x7001, 0x7002])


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
        return False, False
    status = info["status"][0]
    inside = psnr(result, plate, mask)
    frame_inside = [psnr(f, plate, mask) for f in frames]
    outside = psnr(result, frames[ref], ~mask)
    print("  status 0x%04X reference %d crop %s removed %d" % (status, ref, info["crop"], info["removed"][0]))
    print("  inside the mask: result %.2f dB, frames %s dB" %
          (inside, " ".join("%.2f" % v for v in frame_inside)))
    print("  outside the mask: result against the reference frame %.2f dB" % outside)
    if status == 0x8003:
        whole = psnr(result, frames[ref], np.ones(result.shape, bool))
        could = clearable(folder)
        print("  refused: result against the reference %.2f dB; %s" %
              (whole, "a frame's walkers could each be filled" if could else "no frame's walkers could all be filled"))
        return (not could and info["removed"][0] == 0 and whole > 40 and
                info["crop"] == [0, 0, result.shape[1], result.shape[0]]), True
    return (status == 0x8001 and inside > max(frame_inside) and inside >= GOAL_DB and
            outside >= MIN_OUTSIDE_DB), False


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
        ok, refused = check(tool, folder)
        if ok and check_manual(tool, folder, refused):
            passed += 1
        else:
            failed += 1
            print("  FAILED")
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
