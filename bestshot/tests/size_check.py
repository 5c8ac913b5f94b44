#!/usr/bin/python3
"""bestshot-run (under qemu) on five-face bursts made at the frame sizes
phones produce, portrait and landscape, and at 8 to 24 MP with the longest
side on both sides of 5120 (bestshot/tests/burstmake.py makes them from the
shared bursts). Every size the engine accepts must give a right picture:
status 0, every face that fits in the frame from its sharp frame (closest to
that frame, undone of its shake, and at least MIN_FACE_DB to it), and the
picture outside the replaced areas equal to frame 1.

usage: size_check.py BESTSHOT_RUN phones|large [K/N | WxH ...]
K/N runs every N-th size of the table from the K-th (1-based), so ctest
runs a table in parts. Under the sanitizers (TARVEX_SANITIZE) K/N parts the
table's share of SANITIZED instead: small frames that hold every path class,
the plain build running every size. Exit 77 (skipped) without the shared bursts.
"""
import os
import subprocess
import sys
import tempfile

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import burstmake  # noqa: E402

ARM_RUN = os.path.join(burstmake.SRC, "tools", "arm-run")
MIN_FACE_DB = 30.0
# Share of its sharp frame's sharpness each face keeps (as variant_check.py).
MIN_SHARPNESS = 0.8
MIN_OUTSIDE_DB = 38.0

# Frame sizes of phone cameras and screens (width x height), each also
# turned (but for an odd width, which the library refuses with 3); each once
# made a working width of 2 mod 4 in one way or both.
PHONES = ((4000, 3000), (4032, 3024), (4080, 3072), (4080, 3060), (3264, 2448), (1920, 1080),
          (3840, 2160), (3000, 3000), (5600, 4200), (1598, 1199))
# 8, 16, 20 and 24 MP, the longest side at most 5120 or above it.
LARGE = ((4928, 3264), (5120, 3840), (5248, 3936), (5376, 2000), (5632, 3552),
         (5632, 4224), (6144, 4096), (8192, 3072), (2880, 5184))
# The sizes the sanitizer build runs: under the sanitizers what counts is
# the paths the frames take (memory safety, undefined behaviour), not the
# pictures, which the plain build judges at every size. Frames of the
# tables that between them hold every class of working ratio the engine
# tells apart (up to 7 its blurs and masks take a 12-pixel radius, from 8 on
# 6; every ratio above 1 is otherwise the same shift), portrait and
# landscape, working columns and rows left over at the right and bottom
# edges and none, an odd height, the smallest frame and a large one (15 MP:
# the sums over a frame's pixels), each with several faces blended (ratio
# 16 as a portrait: the wide 5376x2000 holds one face, whose frame is
# handed out whole): 18.9 MP in all where the sizes taken before were 26.9
# MP (a ratio 8 of 8 MP, 3264x2448, the same class as ratio 16). The plain
# build runs every size, the largest frame and working image among them.
SANITIZED = {"phones": ((1598, 1199), (1080, 1920)),
             "large": ((2880, 5184),)}


def table(name):
    """The sizes of a table; an odd width is refused by design (packed
    4:2:2 pairs columns), so the phone table leaves those turns out."""
    if name == "large":
        return list(LARGE)
    sizes = []
    for p in PHONES:
        for s in (p, (p[1], p[0])):
            if s not in sizes and s[0] % 2 == 0:
                sizes.append(s)
    return sizes


def ratio(size):
    """The engine's working ratio: halvings of the longest side to at most
    320, less one."""
    side, n = max(size), 0
    while side > 320:
        side >>= 1
        n += 1
    return 1 << max(n - 1, 0)


def path_classes(size):
    """What a size sets apart in the engine: its working ratio (1, up to 7
    or 8 and above: the radius of the blurs and masks), portrait or
    landscape, frame columns and rows beyond the working image (its width a
    multiple of 4, its height even), an odd height."""
    w, h = size
    r = ratio(size)
    return {("ratio", "1" if r == 1 else "2-7" if r <= 7 else "8+"), ("portrait", h > w),
            ("columns left", w % (4 * r) > 0),
            ("rows left", h % (2 * r) > 0), ("odd height", h % 2 == 1)}


def sanitized_covers():
    """SANITIZED is drawn from the tables and holds every path class of
    them and their smallest frame."""
    every = table("phones") + table("large")
    chosen = [s for name in ("phones", "large") for s in SANITIZED[name]]
    ok = all(s in table(name) for name in SANITIZED for s in SANITIZED[name])
    want = set().union(*(path_classes(s) for s in every))
    got = set().union(*(path_classes(s) for s in chosen))

    def area(s):
        return s[0] * s[1]

    ok = ok and min(map(area, chosen)) == min(map(area, every))
    if not ok or got != want:
        print("FAIL the sanitizer's sizes miss %s, or the tables' smallest frame"
              % sorted(want - got, key=str))
        return False
    return True


def run(tool, folder, out, faces):
    """bestshot-run on the burst in folder, with the faces file (None: the
    faces detected)."""
    extra = ["--faces", faces] if faces else []
    p = subprocess.run([ARM_RUN, tool, folder, out] + extra, capture_output=True, text=True,
                       timeout=1500)
    info = {"rc": p.returncode, "err": p.stderr.strip(), "person": [], "area": [], "rect": [],
            "candidates": []}
    for line in p.stdout.splitlines():
        w = line.split()
        if w[0] in ("status", "persons"):
            info[w[0]] = int(w[1])
        elif w[0] == "person":
            info["person"].append(int(w[3]))
            info["rect"].append([int(v) for v in w[5:9]])
            info["candidates"].append(w[10] if len(w) > 10 else "")
        elif w[0] == "area":
            info["area"].append([int(v) for v in w[2:6]])
    return info


def faces_file(path, truth, shakes):
    """Every face in every frame, its box moved by the frame's shift."""
    with open(path, "w") as f:
        for k in range(1, 6):
            _, dx, dy, _ = shakes[k - 1]
            for x, y, fw, fh, _ in truth:
                l, t = int(round(x + dx)), int(round(y + dy))
                f.write("%d %d %d %d %d\n" % (k, l, t, l + fw, t + fh))


def check(tool, size, tmp):
    w, h = size
    folder = os.path.join(tmp, "%dx%d" % size)
    s = max(w, h) / 1600.0
    shake = [(int(round(dx * s)), int(round(dy * s)), a) for dx, dy, a in burstmake.DEFAULT_SHAKE]
    truth, shakes = burstmake.make_burst(folder, size=size, shake=shake)
    faces = os.path.join(folder, "faces.txt")
    faces_file(faces, truth, shakes)
    out = os.path.join(folder, "out.ppm")
    info = run(tool, folder, out, faces)
    what = "%dx%d (%.1f MP), %d faces" % (w, h, w * h / 1e6, len(truth))
    if info["rc"] != 0 or info.get("status") != 0:
        print("FAIL %s: exit %d status %s %s" % (what, info["rc"], info.get("status"), info["err"]))
        return False
    result = cv2.imread(out)
    ok = result is not None and result.shape[:2] == (h, w)
    if not ok:
        print("FAIL %s: no picture of the frame's size" % what)
        return False
    # With one person the engine hands out the chosen frame whole, unaligned.
    one = info.get("persons") == 1
    keep = {info["person"][0] if one else 1: None}
    verdicts = burstmake.judge(result, folder, truth, [[k, 0, 0, 0] for k in range(1, 6)]
                               if one else shakes, keep=keep)
    bad = [v for v in verdicts if v[0] != v[1] or v[2] < MIN_FACE_DB or v[3] < MIN_SHARPNESS]
    whole = next(iter(keep.values()))
    outside = np.ones((h, w), bool)
    for l, t, r, b in ([] if one else info["area"]):
        outside[max(t, 0):b, max(l, 0):r] = False
    db = burstmake.psnr_where(result, whole, outside)
    ok = not bad and db >= MIN_OUTSIDE_DB
    print("%s %s: faces %s, outside %.1f dB" % (
        "ok  " if ok else "FAIL", what,
        " ".join("%d->%d %.1fdB %.2f" % v for v in verdicts), db))
    return ok


def main():
    if len(sys.argv) < 3 or sys.argv[2] not in ("phones", "large"):
        print(__doc__)
        return 2
    if not burstmake.have_data():
        print("no shared bursts at %s: skipped" % burstmake.BURSTS)
        return 77
    if not sanitized_covers():
        return 1
    sizes = table(sys.argv[2])
    if len(sys.argv) == 4 and "/" in sys.argv[3]:
        k, n = (int(v) for v in sys.argv[3].split("/"))
        if os.environ.get("TARVEX_SANITIZE", "0") in ("1", "ON", "TRUE"):
            sizes = list(SANITIZED[sys.argv[2]])
        if not sizes[k - 1::n]:
            print("FAIL part %s of %d sizes is empty" % (sys.argv[3], len(sizes)))
            return 1
        sizes = sizes[k - 1::n]
    elif len(sys.argv) > 3:
        sizes = [tuple(int(v) for v in a.split("x")) for a in sys.argv[3:]]
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        for size in sizes:
            failed += not check(sys.argv[1], size, tmp)
    print("%d passed, %d failed" % (len(sizes) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
