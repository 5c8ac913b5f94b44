#!/usr/bin/python3
"""Checks the best-shot scale-crop members, box filter, region grower and
change map of the ARM build against numpy/SciPy models.

usage: bestshot_oracle.py PROBE   (PROBE = the ARM bestshot_probe)
The toolkit's reduction members are modelled by imaging's own oracle module.
"""
import collections
import importlib.util
import os
import struct
import sys
import tempfile

import cv2
import numpy as np
from scipy import ndimage

PROBE = sys.argv[1]
SRC = os.environ.get("TARVEX_SOURCE_DIR",
                     os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SRC, "tools", "arm-run.d"))
import armserve  # noqa: E402
SERVER = armserve.Server(PROBE)  # one ARM process for all the runs
DATA_DIR = os.environ.get("TARVEX_DATA_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "..", "shared", "data"))
rng = np.random.default_rng(int(os.environ.get("BESTSHOT_SEED", "20261215")))

_argv = sys.argv
sys.argv = ["offscreen_oracle.py", PROBE]
_spec = importlib.util.spec_from_file_location(
    "offscreen_oracle", os.path.join(SRC, "imaging", "tests", "offscreen_oracle.py"))
oo = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(oo)
sys.argv = _argv

failures = []


def run(op, data):
    with tempfile.TemporaryDirectory() as d:
        fin, fout = os.path.join(d, "in"), os.path.join(d, "out")
        with open(fin, "wb") as f:
            f.write(data)
        p = SERVER.run([op, fin, fout])
        if p.returncode != 0:
            raise SystemExit(f"probe {op} failed: {p.returncode} {p.stderr[-2000:]}")
        with open(fout, "rb") as f:
            return f.read()


def check(ok, label):
    if not ok:
        failures.append(label)
        print("FAIL", label)


# ------------------------------------------------------------- scale-crop
def m4(s):
    return s >> 2


def m9(s):
    return (s * 29127) >> 18


def semi422_planes(img):
    y = img.planes[0][:img.h, :img.w].astype(np.int64)
    ch = img.planes[1][:img.h, :2 * (img.w // 2)].astype(np.int64)
    return y, ch[:, 0::2], ch[:, 1::2]


def sparse(Y, U, V, x0, y0, n, ow, oh, pts, pair_of):
    out = np.zeros((3, oh, ow), dtype=np.int64)
    mean = m4 if len(pts) == 2 else m9
    for j in range(oh):
        for i in range(ow):
            bx, by = i * n, y0 + j * n
            sy = su = sv = 0
            for a in pts:
                for b in pts:
                    sy += Y[by + a, x0 + bx + b]
                    k = min(pair_of(bx, b), U.shape[1] - 1)
                    su += U[by + a, k]
                    sv += V[by + a, k]
            out[:, j, i] = mean(sy), mean(su), mean(sv)
    return out


def blended(Y, U, V, x0, y0, ow, oh, chroma_row):
    out = np.zeros((3, oh, ow), dtype=np.int64)
    out[0] = Y[y0:y0 + oh, x0:x0 + ow]
    for j in range(oh):
        cr = min(chroma_row(y0 + j), U.shape[0] - 1)
        for i in range(0, ow, 2):
            k = min(x0 // 2 + i // 2, U.shape[1] - 1)
            kp = max(k - 1, 0)
            out[1, j, i] = U[cr, k]
            out[1, j, i + 1] = (U[cr, kp] + U[cr, k]) >> 1
            out[2, j, i] = (V[cr, kp] + V[cr, k]) >> 1
            out[2, j, i + 1] = V[cr, k]
    return out


def model_803(img, x0, y0, n, ow, oh):
    Y, U, V = semi422_planes(img)
    pair = lambda bx, c: x0 // 2 + (bx + c) // 2
    grids = {3: [0, 2], 4: [0, 2], 5: [0, 2, 4], 6: [0, 2, 4], 7: [0, 3, 6],
             16: [2, 8, 14]}
    if n == 1:
        return blended(Y, U, V, x0, y0, ow, oh, lambda y: y)
    if n == 2:
        out = np.zeros((3, oh, ow), dtype=np.int64)
        for j in range(oh):
            y = y0 + 2 * j
            for i in range(ow):
                x = x0 + 2 * i
                out[0, j, i] = m4(Y[y, x] + Y[y, x + 1] + Y[y + 1, x] + Y[y + 1, x + 1])
                k = min(x0 // 2 + i, U.shape[1] - 1)
                out[1, j, i] = U[y, k]
                out[2, j, i] = V[y, k]
        return out
    if n == 8:
        out = sparse(Y, U, V, x0, y0, 8, ow, oh, [0, 3, 6], pair)
        for j in range(oh):
            y = y0 + 8 * j + 3
            prev = None
            for i in range(0, ow, 2):
                k1 = min(x0 // 2 + 4 * i + 1, U.shape[1] - 1)
                k5 = min(x0 // 2 + 4 * i + 5, U.shape[1] - 1)
                cb = (U[y, k1] + U[y, k5]) >> 1
                cr = (V[y, k1] + V[y, k5]) >> 1
                out[1, j, i] = out[1, j, i + 1] = cb
                out[2, j, i] = (cr + (cr if prev is None else prev)) >> 1
                out[2, j, i + 1] = cr
                prev = cr
        return out
    return sparse(Y, U, V, x0, y0, n, ow, oh, grids[n], pair)


def model_16(img, x0, y0, ow, oh):
    """N = 16 of every layout but 0x803: a 3 x 3 grid at block offsets 2, 8,
    14; 4:2:0 chroma from the row pair of each grid row (the last chroma row
    for rows past it)."""
    view = oo.Image.__new__(oo.Image)
    view.__dict__.update(img.__dict__)
    view.fmt = 0x601 if img.fmt == 0x605 else img.fmt
    Y, U, V = (p.astype(np.int64) for p in oo.logical_planes(view))
    half = view.fmt in (0x601, 0x801, 0x802)
    rows = [min(r // 2, U.shape[0] - 1) if half else r for r in range(img.h)]
    return sparse(Y, U[rows], V[rows], x0, y0, 16, ow, oh, [2, 8, 14],
                  lambda bx, c: x0 // 2 + (bx + c) // 2)


def scale_case(fmt, n, w, h, rect):
    img = oo.Image(fmt if fmt != 0x605 else 0x601, w, h)
    img.fmt = fmt
    x0, y0, x1, y1 = rect if rect else (0, 0, w - 1, h - 1)
    tw = (x1 + 1 - x0) // (2 * n) * 2 * n
    th = (y1 + 1 - y0) // (2 * n) * 2 * n
    data = img.encode() + struct.pack("<4i", x0, y0, x1, y1) + struct.pack("<2i", n, rect is not None)
    out = run("scale", data)
    rc, ow, oh = struct.unpack_from("<3i", out)
    label = f"scale fmt={fmt:#x} n={n} {w}x{h} rect={rect}"
    check(rc == 0 and ow == tw // n and oh == th // n, label + f" rc={rc} {ow}x{oh}")
    if rc != 0:
        return
    got = np.frombuffer(out[12:], dtype=np.uint8).reshape(3, oh, ow).astype(np.int64)
    if fmt == 0x803:
        want = model_803(img, x0, y0, n, ow, oh)
    elif n == 16:
        want = model_16(img, x0, y0, ow, oh)
    else:
        # The toolkit's grids; factor 1 of 4:2:0 blends chroma with the
        # previous pair (the first pair of the plane stands in for it).
        img.fmt = 0x601 if fmt == 0x605 else fmt
        want = oo.reduce_model(img, x0, y0, tw, th, n, fotrel=True).astype(np.int64)
    if ow and oh:
        check(np.array_equal(got, want), label + f" max diff {np.abs(got - want).max()}")


def scale_cases():
    layouts = {0x601: list(range(1, 9)) + [16], 0x605: [1, 2, 5, 16],
               0x603: list(range(1, 9)) + [16], 0x801: list(range(1, 9)) + [16],
               0x802: list(range(1, 9)) + [16], 0x501: list(range(1, 9)) + [16],
               0x803: list(range(1, 9)) + [16]}
    turn = 0
    for fmt, ns in layouts.items():
        for n in ns:
            w = int(rng.integers(4 * n + 3, 6 * n + 40)) | 1
            h = int(rng.integers(4 * n + 3, 6 * n + 30)) | 1
            scale_case(fmt, n, w, h, None)
            # Odd rectangles, each touching one edge; the edges take turns.
            for edge in (turn % 4, (turn + 1) % 4):
                x0 = int(rng.integers(0, 5)) | 1
                y0 = int(rng.integers(0, 5)) | 1
                x1, y1 = w - 1 - int(rng.integers(0, 3)), h - 1 - int(rng.integers(0, 3))
                if edge == 0: x0 = 0
                if edge == 1: y0 = 0
                if edge == 2: x1 = w - 1
                if edge == 3: y1 = h - 1
                if x1 + 1 - x0 >= 2 * n and y1 + 1 - y0 >= 2 * n:
                    scale_case(fmt, n, w, h, (x0, y0, x1, y1))
            turn += 2
    # Trimming and refusals.
    img = oo.Image(0x803, 33, 40)
    out = run("scale", img.encode() + struct.pack("<4i", 0, 0, 32, 39) + struct.pack("<2i", 16, 1))
    check(struct.unpack_from("<3i", out) == (0, 2, 2), "width 33 at N = 16 gives 2 columns")
    for n in (0, -3):
        out = run("scale", img.encode() + struct.pack("<4i", 0, 0, 32, 39) + struct.pack("<2i", n, 1))
        check(struct.unpack_from("<i", out)[0] == 2, f"N = {n} refused")
    # A layout or factor without a member is refused, not left unwritten.
    for fmt, n in ((0x604, 2), (0x701, 2), (0x801, 32), (0x501, 9), (0x501, 32)):
        im = oo.Image(fmt, 128, 64)
        out = run("scale", im.encode() + struct.pack("<4i", 0, 0, 127, 63) + struct.pack("<2i", n, 1))
        check(struct.unpack_from("<i", out)[0] == 2, f"unserved {fmt:#x} N={n} refused")
    out = run("scale", img.encode() + struct.pack("<4i", 4, 0, 40, 39) + struct.pack("<2i", 2, 1))
    check(struct.unpack_from("<i", out)[0] == 2, "rectangle past the source refused")


# ------------------------------------------------------------- box filter
def box_model(m, r, mode):
    b = 2 * r + 1
    ext = np.pad(m.astype(np.int64), r, mode="edge")
    s = ndimage.uniform_filter(ext.astype(np.float64), size=b, mode="constant") * b * b
    s = np.rint(s).astype(np.int64)[r:r + m.shape[0], r:r + m.shape[1]]
    k = (b * b + 0x20000) // (2 * b * b)
    mean = (k * s + 0x8000) >> 16
    out = m.astype(np.int64).copy()
    if mode == 0:
        out[mean > 0] = 255
    elif mode == 1:
        out = mean
    elif mode == 2:
        out = np.where(m == 1, 0, np.where(mean > 1, 255, out))
    elif mode == 3:
        out = np.where((m == 1) | (mean <= 250), 0, 255)
    return out


def blur_cases():
    for mode in range(4):
        for r in (0, 1, 3, 12):
            w, h = int(rng.integers(1, 40)), int(rng.integers(1, 30))
            pick = rng.integers(0, 4, size=(h, w))
            m = np.choose(pick, [0, 1, 255, rng.integers(0, 256, size=(h, w))]).astype(np.uint8)
            out = run("blur", struct.pack("<4i", w, h, r, mode) + m.tobytes())
            rc = struct.unpack_from("<i", out)[0]
            got = np.frombuffer(out[4:], dtype=np.uint8).reshape(h, w)
            want = box_model(m, r, mode)
            check(rc == 0 and np.array_equal(got, want),
                  f"blur mode={mode} r={r} {w}x{h} diff={np.abs(got.astype(int) - want).max()}")


# ------------------------------------------------------------- grower
def grow_model(data, label, sx, sy, conn, thr, mode, tag):
    h, w = data.shape
    lab = label.copy()
    lab[sy, sx] = tag
    ok = {0: data >= thr, 1: data <= thr, 2: data == thr}.get(mode)
    if ok is None:
        return lab, 0, (sx, sx, sy, sy)
    nb = [(-1, 0), (0, 1), (1, 0), (0, -1)] + ([(-1, -1), (1, -1), (-1, 1), (1, 1)] if conn == 8 else [])
    q = collections.deque([(sx, sy)])
    n, box = 1, [sx, sx, sy, sy]
    while q:
        x, y = q.popleft()
        for dx, dy in nb:
            nx, ny = x + dx, y + dy
            if 0 <= nx < w and 0 <= ny < h and lab[ny, nx] == 0 and ok[ny, nx]:
                lab[ny, nx] = tag
                q.append((nx, ny))
                n += 1
                box = [min(box[0], nx), max(box[1], nx), min(box[2], ny), max(box[3], ny)]
    return lab, n, tuple(box)


def grow_cases():
    for conn in (4, 8):
        for mode in (0, 1, 2, 5):
            w, h = int(rng.integers(2, 50)), int(rng.integers(2, 40))
            data = rng.integers(0, 4, size=(h, w)).astype(np.uint8) * 60
            label = np.where(rng.random((h, w)) < 0.1, 7, 0).astype(np.uint8)
            sx, sy, thr, tag = int(rng.integers(0, w)), int(rng.integers(0, h)), 120, 3
            out = run("grow", struct.pack("<8i", w, h, sx, sy, conn, thr, mode, tag)
                      + data.tobytes() + label.tobytes())
            rc, count, x0, x1, y0, y1 = struct.unpack_from("<6i", out)
            got = np.frombuffer(out[24:], dtype=np.uint8).reshape(h, w)
            lab, n, box = grow_model(data, label, sx, sy, conn, thr, mode, tag)
            check(rc == 0 and count == n and np.array_equal(got, lab) and (x0, x1, y0, y1) == box,
                  f"grow conn={conn} mode={mode} {w}x{h}: count {count}/{n}")
    # Worst case: every pixel joins; the queue holds all of them.
    w, h = 64, 48
    out = run("grow", struct.pack("<8i", w, h, 0, 0, 8, 0, 0, 9)
              + np.zeros(w * h, np.uint8).tobytes() + np.zeros(w * h, np.uint8).tobytes())
    check(struct.unpack_from("<2i", out) == (0, w * h), "full-map growth")
    # Tag 0 would requeue labelled pixels forever: grows nothing.
    out = run("grow", struct.pack("<8i", w, h, 0, 0, 8, 0, 0, 0)
              + np.zeros(w * h, np.uint8).tobytes() + np.zeros(w * h, np.uint8).tobytes())
    check(struct.unpack_from("<2i", out) == (0, 0), "tag 0 grows nothing")


# ------------------------------------------------------------- change map
def image444(y, u, v):
    h, w = y.shape
    out = struct.pack("<4i", 0x604, w, h, 3)
    for _ in range(3):
        out += struct.pack("<2i", w, h)
    return out + y.tobytes() + u.tobytes() + v.tobytes()


def diff_cases():
    w, h = 96, 64
    base = rng.integers(60, 190, size=(h, w)).astype(np.int64)
    for (ax, ay, bx, by, side) in ((20, 15, 31, 22, 14), (50, 30, 44, 36, 10), (5, 5, 70, 40, 8)):
        a = base.copy()
        b = base + rng.integers(-6, 7, size=(h, w))  # noise below the thresholds
        a[ay:ay + side, ax:ax + side] = 240
        b[by:by + side, bx:bx + side] = 240
        a, b = np.clip(a, 0, 255).astype(np.uint8), np.clip(b, 0, 255).astype(np.uint8)
        c = np.full((h, w), 128, np.uint8)
        out = run("diff", image444(a, c, c) + image444(b, c, c) + struct.pack("<2i", 0, 0))
        got = np.frombuffer(out[4:], dtype=np.uint8).reshape(h, w)
        changed = np.abs(a.astype(int) - b.astype(int)) > 15
        cross = ndimage.generate_binary_structure(2, 1)
        opened = ndimage.binary_dilation(
            ndimage.binary_erosion(changed, cross, iterations=2, border_value=1),
            cross, iterations=2)
        lab, n = ndimage.label(opened, structure=np.ones((3, 3)))
        keep = np.zeros_like(opened)
        for i, sl in enumerate(ndimage.find_objects(lab), start=1):
            area = int((lab[sl] == i).sum())
            bw, bh = sl[1].stop - sl[1].start, sl[0].stop - sl[0].start
            if 50 <= area and bw > 5 and bh > 5 and max(bw, bh) < max(w, h):
                keep |= lab == i
        want = np.where(keep, 255, 0).astype(np.uint8)
        check(np.array_equal(got, want),
              f"change map square ({ax},{ay})->({bx},{by}) side {side}: {(got != want).sum()} px differ")


# ------------------------------------------------------------- sharpness
def i420(bgr):
    h, w = bgr.shape[:2]
    yuv = cv2.cvtColor(bgr, cv2.COLOR_BGR2YUV_I420)
    planes = (yuv[:h], yuv[h:h + h // 4].reshape(h // 2, w // 2), yuv[h + h // 4:].reshape(h // 2, w // 2))
    out = struct.pack("<4i", 0x601, w, h, 3)
    for p in planes:
        out += struct.pack("<2i", p.shape[1], p.shape[0])
    return out + b"".join(np.ascontiguousarray(p).tobytes() for p in planes)


HAVE_PHOTO_FACE = True


def sharp_faces():
    """(label, BGR picture, face box l, t, r inclusive, b exclusive): a face of
    the shared bursts in its sharp frame, and a skin-coloured texture."""
    faces = []
    burst = os.path.join(DATA_DIR, "bursts", "bestshot", "group-1")
    if os.path.isfile(os.path.join(burst, "truth.txt")):
        for line in open(os.path.join(burst, "truth.txt")):
            p = line.split()
            if len(p) == 5 and not line.startswith("#"):
                x, y, w, h, best = (int(v) for v in p)
                img = cv2.imread(os.path.join(burst, "f%d.jpg" % best))
                m = w // 2
                crop = img[y - m:y + h + m, x - m:x + w + m]
                faces.append(("group-1 face at %d,%d" % (x, y), crop, m, m, m + w - 1, m + h))
    else:
        global HAVE_PHOTO_FACE
        HAVE_PHOTO_FACE = False
        print("skipped: no burst data, the photo face of the sharpness case")
    tex = rng.normal(0, 1, (160, 160))
    tex = cv2.GaussianBlur(tex, (0, 0), 1.0)
    yy = np.clip(130 + 15 * tex / tex.std(), 0, 255).astype(np.uint8)
    yuv = np.dstack([yy, np.full_like(yy, 110), np.full_like(yy, 150)])  # skin chroma
    faces.append(("skin texture", cv2.cvtColor(yuv, cv2.COLOR_YCrCb2BGR)[:, :, :], 30, 30, 129, 130))
    return faces


def sharp_cases():
    """The sharpness metric orders copies of a face blurred with increasing
    Gaussian sigma (OpenCV), the sharpest first."""
    sigmas = [0, 0.7, 1.2, 2.0, 3.0, 4.5]
    for label, pic, l, t, r, b in sharp_faces():
        frames = [pic if s == 0 else cv2.GaussianBlur(pic, (0, 0), s) for s in sigmas]
        out = run("sharp", struct.pack("<5i", l, t, r, b, len(frames)) + b"".join(i420(f) for f in frames))
        rc, *metrics = struct.unpack("<%di" % (1 + len(frames)), out)
        print("sharpness of %s over sigma %s: %s" % (label, sigmas, metrics))
        check(rc == 0 and metrics[0] > 0 and all(a > b for a, b in zip(metrics, metrics[1:])),
              "sharpness of %s not falling with the blur: rc %d %s" % (label, rc, metrics))


def main():
    sharp_cases()
    scale_cases()
    blur_cases()
    grow_cases()
    diff_cases()
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    if failures:
        return 1
    # Without the shared burst the photo face of the sharpness case did not
    # run: skipped (77), not passed.
    return 0 if HAVE_PHOTO_FACE else 77


if __name__ == "__main__":
    sys.exit(main())
