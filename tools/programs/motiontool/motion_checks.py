#!/usr/bin/python3
"""Checks motiontool (under qemu) on frames with known motion made here from a
burst photo (the repository's object-removal sample, frame 1): warped copies with noise (OpenCV), OpenCV's pyramidal flow as a
second opinion for the tracker's points, and bad input.

usage: motion_checks.py track|cvflow|align|blocks|large|edges MOTIONTOOL
"""
import os
import sys
import tempfile

import cv2
import numpy as np

SRC = os.environ.get("TARVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SRC, "tools", "arm-run.d"))
import armserve  # noqa: E402
server = armserve.shared
failures = []
passes = []
work = tempfile.mkdtemp(prefix="motion_checks.")


def check(ok, what):
    print(("ok:   " if ok else "FAIL: ") + what)
    (passes if ok else failures).append(what)


def photo():
    """The first frame of the repository's object-removal sample (768x576),
    grey."""
    return cv2.imread(os.path.join(SRC, "samples", "objremove", "f1.jpg"), cv2.IMREAD_GRAYSCALE)


def moved(img, dx, dy, noise=2.0, seed=0):
    """img moved so that its content at (x, y) shows at (x + dx, y + dy)."""
    h, w = img.shape
    m = np.float32([[1, 0, dx], [0, 1, dy]])
    out = cv2.warpAffine(img.astype(np.float32), m, (w, h), flags=cv2.INTER_CUBIC,
                         borderMode=cv2.BORDER_REFLECT)
    out += np.random.default_rng(seed).normal(0, noise, out.shape)
    return np.clip(np.rint(out), 0, 255).astype(np.uint8)


def save(img, name):
    path = os.path.join(work, name)
    cv2.imwrite(path, img)
    return path


def run(tool, *args, expect=0):
    r = server(tool).run([str(a) for a in args])
    if r.returncode != expect:
        check(False, "%s exited %d (wanted %d): %s" % (" ".join(map(str, args)), r.returncode, expect,
                                                       r.stderr.strip()))
        return None
    return r.stdout.split("\n")


def pair(tool, cmd, ref, cur, *opts):
    out = run(tool, cmd, *opts, save(ref, "ref.pgm"), save(cur, "cur.pgm"))
    return out


def check_track(tool, img):
    # Sub-pixel shifts up to about half the motion limit (0.08 x width).
    shifts = {"": [(0.5, -0.25), (3.3, 1.7), (-6.6, 4.2), (12.25, -9.5), (25.6, 20.3)],
              "--bestshot": [(-3.3, 1.7), (-18.4, -15.1)]}
    for flag, table in shifts.items():
        variant = [flag] if flag else []
        for k, (dx, dy) in enumerate(table):
            out = pair(tool, "track", img, moved(img, dx, dy, seed=k), *variant)
            if out is None:
                continue
            gx, gy = map(float, out[0].split())
            err = max(abs(gx - dx), abs(gy - dy))
            check(err <= 0.25, "track %s (%.2f, %.2f): got (%.3f, %.3f), error %.3f" %
                  (" ".join(variant) or "removal", dx, dy, gx, gy, err))
    # Most of the view replaced by another scene: a third of the removal
    # tracker's points or fewer agree, and their mean is the offset the
    # engine takes (with a note on stderr); past its motion limit none
    # agrees and the offset is unknown (-201), nothing printed.
    other = moved(cv2.flip(img, 0), 17, 11, seed=6)
    for k, share in enumerate((0.7, 0.8)):
        cur = moved(img, 3.0, -2.0, seed=5 + k)
        cut = int(img.shape[1] * share)
        cur[:, :cut] = other[:, :cut]
        r = server(tool).run(["track", save(img, "ref.pgm"), save(cur, "cur.pgm")])
        got = [float(v) for v in r.stdout.split()[:2]] if r.returncode == 0 else [99.0, 99.0]
        check(r.returncode == 0 and "few points agreed" in r.stderr and
              max(abs(got[0] - 3.0), abs(got[1] + 2.0)) <= 0.25,
              "removal track with %d%% of the view replaced: exit %d, %r, %r" %
              (share * 100, r.returncode, r.stdout.strip(), r.stderr.strip()))
    r = server(tool).run(["track", save(img, "ref.pgm"), save(moved(img, 70.0, 60.0, seed=9), "cur.pgm")])
    check(r.returncode == 1 and "offset unknown" in r.stderr and "-201" in r.stderr and r.stdout == "",
          "removal track (70, 60) past its limit: exit %d, %r, %r" % (r.returncode, r.stdout.strip(),
                                                                    r.stderr.strip()))
    # Past the best-shot tracker's 30-pixel limit no point is accepted: the
    # offset is unknown, a failed call with a message and no offset printed.
    for k, (dx, dy) in enumerate([(32.0, 0.0), (0.0, -34.5), (-45.0, 38.0), (70.0, 60.0)]):
        cur = moved(img, dx, dy, seed=40 + k)
        r = server(tool).run(["track", "--bestshot", save(img, "ref.pgm"), save(cur, "cur.pgm")])
        check(r.returncode == 1 and "offset unknown" in r.stderr and r.stdout == "",
              "best-shot track (%.1f, %.1f) past its limit: exit %d, %r, %r" %
              (dx, dy, r.returncode, r.stdout.strip(), r.stderr.strip()))
    # Identical frames: every displacement is exactly 0.
    out = pair(tool, "track", img, img)
    check(out is not None and out[0] == "0.0000 0.0000", "track of identical frames: %s" % (out and out[0]))
    # A part of the frame goes flat: its points are lost on the way forward
    # and must not pull the mean of the best-shot tracker towards 0.
    cur = moved(img, 4.5, -3.5, seed=9)
    cur[:, : img.shape[1] * 2 // 5] = 128
    out = pair(tool, "track", img, cur, "--bestshot")
    if out is not None:
        gx, gy = map(float, out[0].split())
        check(abs(gx - 4.5) <= 0.25 and abs(gy + 3.5) <= 0.25,
              "best-shot track with a flat part: (%.3f, %.3f) for (4.5, -3.5)" % (gx, gy))


def check_cvflow(tool, img):
    """Each inlier's tracked position against cv2.calcOpticalFlowPyrLK run from
    the same reference point with the same window, levels and criteria."""
    for k, (dx, dy) in enumerate([(2.4, -1.3), (-9.7, 6.6), (15.2, 11.9)]):
        cur = moved(img, dx, dy, seed=20 + k)
        out = pair(tool, "track", img, cur, "--points")
        if out is None:
            continue
        rows = [list(map(float, line.split())) for line in out[1:] if line.strip()]
        check(len(rows) >= 10, "track --points gives %d inliers" % len(rows))
        if not rows:
            continue
        ref = np.array([[r[0], r[1]] for r in rows], np.float32).reshape(-1, 1, 2)
        ours = np.array([[r[2], r[3]] for r in rows], np.float32)
        theirs, st, _ = cv2.calcOpticalFlowPyrLK(
            img, cur, ref, None, winSize=(31, 31), maxLevel=3,
            criteria=(cv2.TERM_CRITERIA_COUNT | cv2.TERM_CRITERIA_EPS, 10, 0.1))
        theirs = theirs.reshape(-1, 2)
        good = st.reshape(-1) == 1
        diff = np.abs(ours[good] - theirs[good]).max(axis=1)
        check(good.mean() >= 0.9, "OpenCV tracks %d of %d of our inliers" % (good.sum(), len(good)))
        check(np.median(diff) <= 0.05 and np.percentile(diff, 90) <= 0.15,
              "shift (%.1f, %.1f): point agreement with OpenCV median %.4f, 90%% %.4f, max %.4f px" %
              (dx, dy, np.median(diff), np.percentile(diff, 90), diff.max()))
        mean = (ours - ref.reshape(-1, 2)).mean(axis=0)
        check(abs(mean[0] - dx) <= 0.25 and abs(mean[1] - dy) <= 0.25,
              "inlier mean (%.3f, %.3f) for (%.1f, %.1f)" % (mean[0], mean[1], dx, dy))


def check_align(tool, img):
    # Four levels over a 768-pixel frame reach 31 pixels.
    shifts = [(0, 0), (3, -2), (-7, 5), (1, 13), (-15, -12), (22, 9), (-28, 30)]
    for k, (dx, dy) in enumerate(shifts):
        out = pair(tool, "align", img, moved(img, dx, dy, seed=30 + k))
        if out is not None:
            check(out[0] == "%d %d" % (dx, dy), "align (%d, %d): got %s" % (dx, dy, out[0]))
    out = pair(tool, "align", img, img)
    check(out is not None and out[0] == "0 0", "align of identical frames: %s" % (out and out[0]))


def grid(out):
    gw, gh = map(int, out[0].split())
    cells = [tuple(map(int, line.split())) for line in out[1:] if line.strip()]
    return gw, gh, np.array(cells).reshape(gh, gw, 2)


def check_blocks(tool, img):
    h, w = img.shape
    # Local shifts around a zero global offset. The top level's map tiles of
    # a 256-pixel block are 16 samples wide, so shifts stay within 10 pixels.
    for k, (dx, dy) in enumerate([(0, 0), (2.5, -1.5), (-6, 4), (9.6, -10.4), (-10, 10)]):
        out = pair(tool, "blocks", img, moved(img, dx, dy, seed=40 + k), "--global", "0,0")
        if out is None:
            continue
        gw, gh, g = grid(out)
        check(gw == (w + 255) // 256 + 2 and gh == (h + 255) // 256 + 2, "grid of %dx%d is %dx%d" % (w, h, gw, gh))
        err = np.abs(g - np.array([dx, dy])).max()
        check(err <= 1, "blocks (%.1f, %.1f): largest block error %.2f" % (dx, dy, err))
    # The tracker's global offset and the block search together.
    dx, dy = 23.3, -18.6
    out = pair(tool, "blocks", img, moved(img, dx, dy, seed=50))
    if out is not None:
        _, _, g = grid(out)
        err = np.abs(g - np.array([dx, dy])).max()
        check(err <= 1, "blocks around the tracked offset (%.1f, %.1f): largest error %.2f" % (dx, dy, err))
    # Two halves moving differently show in the block columns.
    left, right = (5, -3), (-6, 2)
    cur = moved(img, *left, seed=51)
    cur[:, w // 2:] = moved(img, *right, seed=52)[:, w // 2:]
    out = pair(tool, "blocks", img, cur, "--global", "0,0")
    if out is not None:
        gw, gh, g = grid(out)
        inner = g[1:gh - 1, 1:gw - 1]
        cols = inner.shape[1]
        lefts = inner[:, : cols // 2 - (1 if cols % 2 else 0) or 1].reshape(-1, 2)
        rights = inner[:, -(cols // 2 - (1 if cols % 2 else 0) or 1):].reshape(-1, 2)
        check(np.abs(lefts - left).max() <= 1 and np.abs(rights - right).max() <= 1,
              "piecewise shift: left blocks %s, right blocks %s" % (lefts.tolist(), rights.tolist()))


def check_large(tool, img):
    """2000 x 2000 frames take 512-pixel blocks refined into 256-pixel ones;
    1999 x 2000 take 256-pixel blocks at once. Both give 256-pixel grids."""
    big = cv2.resize(img, (2000, 2000), interpolation=cv2.INTER_CUBIC)
    for size in [(2000, 2000), (1999, 2000)]:
        frame = np.ascontiguousarray(big[: size[1], : size[0]])
        dx, dy = 6.0, -4.0
        out = pair(tool, "blocks", frame, moved(frame, dx, dy, seed=60), "--global", "0,0")
        if out is None:
            continue
        gw, gh, g = grid(out)
        check(gw >= (size[0] - 16 + 255) // 256 + 2 and gw <= (size[0] + 255) // 256 + 2 and
              gh >= (size[1] - 16 + 255) // 256 + 2, "%dx%d gives a 256-pixel grid (%dx%d)" % (size + (gw, gh)))
        err = np.abs(g - np.array([dx, dy])).max()
        check(err <= 1, "%dx%d blocks: largest error %.2f" % (size + (err,)))


def check_edges(tool, img):
    flat = np.full((240, 320), 117, np.uint8)
    out = pair(tool, "align", flat, flat)
    check(out is not None and out[0] == "0 0", "flat frames align to 0 0: %s" % (out and out[0]))
    # No reference point: the offset is unknown (-201), not (0, 0).
    for variant in ([], ["--bestshot"]):
        r = server(tool).run(["track", *variant, save(flat, "ref.pgm"), save(flat, "cur.pgm")])
        check(r.returncode == 1 and "-201" in r.stderr and r.stdout == "",
              "flat frames %s: exit 1 with -201 and no offset (%d, %r)" % (variant, r.returncode, r.stderr.strip()))
    out = pair(tool, "blocks", flat, flat, "--global", "0,0")
    check(out is not None and out[0] == "4 3" and all(line in ("", "0 0") for line in out[1:]),
          "flat 320x240 frames give a zero 4x3 grid")
    # Tiny frames: no cells for the tracker's corners, one level of search.
    tiny = np.random.default_rng(3).integers(0, 256, (12, 16), dtype=np.uint8)
    run(tool, "track", save(tiny, "t1.pgm"), save(tiny, "t2.pgm"), expect=1)
    out = run(tool, "align", save(tiny, "t1.pgm"), save(tiny, "t2.pgm"))
    check(out is not None and out[0] == "0 0", "tiny frames align to 0 0")
    out = run(tool, "blocks", "--global", "0,0", save(tiny, "t1.pgm"), save(tiny, "t2.pgm"))
    check(out is not None and out[0] == "3 3", "tiny frames give a 3 x 3 grid")
    one = np.full((1, 1), 9, np.uint8)
    run(tool, "track", save(one, "o1.pgm"), save(one, "o2.pgm"), expect=1)
    out = run(tool, "align", save(one, "o1.pgm"), save(one, "o2.pgm"))
    check(out is not None and out[0] == "0 0", "1x1 frames align to 0 0")
    # Odd sizes.
    odd = np.ascontiguousarray(img[5:5 + 333, 7:7 + 451])
    cur = moved(odd, 3, -2, seed=70)
    out = pair(tool, "align", odd, cur)
    check(out is not None and out[0] == "3 -2", "odd 451x333 aligns to 3 -2: %s" % (out and out[0]))
    out = pair(tool, "track", odd, moved(odd, 2.6, -1.4, seed=71))
    if out is not None:
        gx, gy = map(float, out[0].split())
        check(abs(gx - 2.6) <= 0.25 and abs(gy + 1.4) <= 0.25, "odd frame track (%.3f, %.3f)" % (gx, gy))
    out = pair(tool, "blocks", odd, cur, "--global", "0,0")
    if out is not None:
        gw, gh, g = grid(out)
        check((gw, gh) == (4, 4) and np.abs(g - np.array([3, -2])).max() <= 1,
              "odd frame blocks %dx%d: %s" % (gw, gh, g[1:3, 1:3].reshape(-1, 2).tolist()))
    # Bad input and usage.
    with open(os.path.join(work, "bad.pgm"), "wb") as f:
        f.write(b"P5\n40 30\n255\n" + bytes(100))
    with open(os.path.join(work, "text.pgm"), "wb") as f:
        f.write(b"P2\n2 2\n255\n1 2 3 4\n")
    with open(os.path.join(work, "huge.pgm"), "wb") as f:
        f.write(b"P5\n99999999 99999999\n255\n")
    good = save(img, "ref.pgm")
    for name in ["bad.pgm", "text.pgm", "huge.pgm", "missing.pgm"]:
        for cmd in ["track", "align", "blocks"]:
            run(tool, cmd, good, os.path.join(work, name), expect=1)
    other = save(np.ascontiguousarray(img[:100, :100]), "small.pgm")
    for cmd in ["track", "align", "blocks"]:
        run(tool, cmd, good, other, expect=1)
    run(tool, "spin", good, good, expect=2)
    run(tool, "track", good, expect=2)
    run(tool, "blocks", "--global", "x", good, good, expect=2)
    out = run(tool, "--help")
    check(out is not None and any("(x + dx, y + dy)" in line for line in out), "--help states the sign convention")


def main():
    name, tool = sys.argv[1], sys.argv[2]
    img = photo()
    if img is None:
        print("FAIL: no sample photo in samples/objremove")
        return 1
    {"track": check_track, "cvflow": check_cvflow, "align": check_align, "blocks": check_blocks,
     "large": check_large, "edges": check_edges}[name](tool, img)
    print("%d passed, %d failed" % (len(passes), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
