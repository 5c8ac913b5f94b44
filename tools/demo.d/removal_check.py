#!/usr/bin/python3
"""The object-removal demo's check (removal.py) on results made from the
sample's own frames: it must pass a result in which every walking person was
replaced by background from another frame (standing people kept or not, the
result cropped or not) and fail every result that still shows a walking
person: each frame as it is, and the clean result with one person pasted
back; and, for the manual mode, a frame with the tapped person replaced
passes while the same frame with another walker replaced fails. Prints
"N passed, N failed"."""
import contextlib
import io
import os
import subprocess
import sys
import tempfile

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.abspath(os.path.join(HERE, "..", ".."))
BURST = os.path.join(SRC, "samples", "objremove")
CHECK = os.path.join(HERE, "removal.py")
sys.path.insert(0, HERE)
import removal  # noqa: E402


def people():
    return removal.read_people(os.path.join(BURST, "people.txt"))


def paste(dst, src, box, pad=6):
    x, y, w, h = box
    sl = (slice(max(0, y - pad), y + h + pad), slice(max(0, x - pad), x + w + pad))
    dst[sl] = src[sl]


def main():
    frames = [cv2.imread(os.path.join(BURST, "f%d.jpg" % k)) for k in range(1, 6)]
    if any(f is None for f in frames):
        print("the sample burst is missing")
        return 1
    ppl = people()

    def box(k, who):
        return next(r[1:5] for r in ppl if r[0] == k and r[6] == who)

    def free_frame(k, b):
        """A frame in which no person's box meets box b (with room around it)."""
        x, y, w, h = b
        for j in range(1, 6):
            if all(r[0] != j or r[1] > x + w + 12 or r[1] + r[3] < x - 12 or r[2] > y + h + 12
                   or r[2] + r[4] < y - 12 for r in ppl):
                return j
        raise AssertionError("no frame is free at %s" % (b,))

    # Frame 1 with each of its people replaced by a frame without anyone there.
    clean = frames[0].copy()
    for r in ppl:
        if r[0] == 1:
            paste(clean, frames[free_frame(1, r[1:5]) - 1], r[1:5])
    with_standing = clean.copy()
    for who in ("p1", "p5"):
        paste(with_standing, frames[4], box(5, who), pad=2)
    couple_back = clean.copy()
    paste(couple_back, frames[2], box(3, "p4"), pad=2)
    far_back = clean.copy()
    paste(far_back, frames[4], box(5, "p7"), pad=2)

    def crop(img):
        return img[4:-4, 4:-4]

    cases = [("every walking person replaced", clean, 0, "every walking person removed"),
             ("the same, cropped by 4 pixels", crop(clean), 0, "every walking person removed"),
             ("standing pair of frame 5 kept", with_standing, 0, "kept, as standing in most frames: p1, p5"),
             ("the couple of frame 3 pasted back", couple_back, 1, "still in the result (p4)"),
             ("the same, cropped by 4 pixels", crop(couple_back), 1, "still in the result (p4)"),
             ("the far walker of frame 5 pasted back", far_back, 1, "still in the result (p7)")]
    cases += [("frame %d as it is" % k, frames[k - 1], 1, "the removal failed") for k in range(1, 6)]
    # The manual mode's result: frame 5 with the tapped object replaced. The
    # tapped person must be gone; the walkers not tapped stay without failing.
    # No single frame is free all over the couple's place: per pixel, the
    # first frame whose people (people.png, widened by 5 pixels) miss it.
    mask = cv2.imread(os.path.join(BURST, "people.png"), cv2.IMREAD_UNCHANGED)

    def fill_free(dst, b, pad=6):
        x, y, w, h = b
        sl = (slice(y - pad, y + h + pad), slice(x - pad, x + w + pad))
        todo = np.ones(dst[sl].shape[:2], bool)
        for k in range(1, 6):
            bits = (mask >> (k - 1)) & 1 | (mask >> (k + 7)) & 1
            there = cv2.dilate(bits.astype(np.uint8), np.ones((11, 11), np.uint8))[sl] > 0
            use = todo & ~there
            dst[sl][use] = frames[k - 1][sl][use]
            todo &= ~use
        assert not todo.any(), "no frame is free at %s" % (b,)

    couple_tapped = frames[4].copy()
    fill_free(couple_tapped, box(5, "p4"))
    other_tapped = frames[4].copy()
    fill_free(other_tapped, box(5, "p3"))
    cases = [c + (None,) for c in cases] + [
        ("tap on the couple: removed", couple_tapped, 0, "p4 removed by the tap", "p4"),
        ("the same, cropped by 4 pixels", crop(couple_tapped), 0, "p4 removed by the tap", "p4"),
        ("tap on another walker", other_tapped, 1, "p4 STILL THERE after the tap", "p4"),
        ("no tap: frame 5 as it is", frames[4], 1, "p4 STILL THERE after the tap", "p4"),
        ("tapped person not walking there", couple_tapped, 1, "p5 is not a walking person", "p5")]
    passed = failed = 0
    for name, img, want, text, tapped in cases:
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            got = removal.judge(img, BURST, tapped=tapped)
        if got == want and text in out.getvalue():
            passed += 1
        else:
            failed += 1
            print("FAIL: %s: exit %d (want %d), want %r in:\n%s" % (name, got, want, text, out.getvalue()))
    with tempfile.TemporaryDirectory() as tmp:
        # The command line, on a result file with a walking person in it.
        path = os.path.join(tmp, "result.png")
        cv2.imwrite(path, couple_back)
        p = subprocess.run(["/usr/bin/python3", CHECK, path, BURST, "--marks", path + ".marks"],
                           capture_output=True, text=True)
        marks = open(path + ".marks").read() if os.path.exists(path + ".marks") else ""
        if p.returncode == 1 and "still in the result (p4)" in p.stdout and " red " in marks:
            passed += 1
        else:
            failed += 1
            print("FAIL: the command line: exit %d, marks %r\n%s%s" % (p.returncode, marks, p.stdout, p.stderr))
        # Without the people mask the check cannot see anyone: it refuses.
        bare = os.path.join(tmp, "bare")
        os.mkdir(bare)
        for k in range(1, 6):
            os.symlink(os.path.join(BURST, "f%d.jpg" % k), os.path.join(bare, "f%d.jpg" % k))
        p = subprocess.run(["/usr/bin/python3", CHECK, os.path.join(BURST, "f1.jpg"), bare],
                           capture_output=True, text=True)
        if p.returncode == 1 and "people.png" in p.stderr:
            passed += 1
        else:
            failed += 1
            print("FAIL: a burst without people.png: exit %d\n%s" % (p.returncode, p.stderr))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
