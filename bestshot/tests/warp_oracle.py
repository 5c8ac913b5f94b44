#!/usr/bin/python3
"""Checks the best-shot alignment and mesh warp (probe under qemu) against
independent references: the shared bursts' recorded shake (rotation about the
centre, then a shift; frames decoded by OpenCV), and cv2.remap for sub-pixel
meshes; a picture's colour moved by fractions of a pixel against the
colour pattern itself evaluated where the move puts it.

Under the sanitizers (TARVEX_SANITIZE) the alignment runs once a burst
(frames 2 and 3, or 4 and 5).

usage: warp_oracle.py align|remap|chroma PROBE
"""
import os
import subprocess
import sys
import tempfile

import cv2
import numpy as np

SRC = os.environ.get("TARVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
DATA = os.environ.get("TARVEX_DATA_DIR", "")
ARM_RUN = os.path.join(SRC, "tools", "arm-run")
SANITIZED = os.environ.get("TARVEX_SANITIZE", "0") in ("1", "ON", "TRUE")
work = tempfile.mkdtemp(prefix="warp_oracle.")
failures = []


def check(ok, what):
    print(("ok:   " if ok else "FAIL: ") + what)
    if not ok:
        failures.append(what)


def run(probe, *args):
    r = subprocess.run([ARM_RUN, probe] + [str(a) for a in args], capture_output=True, text=True)
    if r.returncode != 0:
        check(False, "probe %s exited %d: %s" % (args[0], r.returncode, r.stderr.strip()))
        return None
    return r.stdout


def save(img, name):
    path = os.path.join(work, name)
    cv2.imwrite(path, img)
    return path


def mesh_field(grid, gw, gh, xs, ys):
    """Offsets of a mesh whose node (c, r) stands at (256 c - 128, 256 r - 128),
    bilinear between nodes."""
    g = np.asarray(grid, dtype=np.float64).reshape(gh, gw)
    X = xs + 128.0
    Y = ys + 128.0
    bx = np.clip(np.floor(X / 256).astype(int), 0, gw - 2)
    by = np.clip(np.floor(Y / 256).astype(int), 0, gh - 2)
    tx = (X - 256 * bx) / 256
    ty = (Y - 256 * by) / 256
    top = g[by, bx] * (1 - tx) + g[by, bx + 1] * tx
    bot = g[by + 1, bx] * (1 - tx) + g[by + 1, bx + 1] * tx
    return top * (1 - ty) + bot * ty


def shake(group):
    table = {}
    with open(os.path.join(group, "shake.txt")) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            k, dx, dy, ang = line.split()
            table[int(k)] = (float(dx), float(dy), float(ang))
    return table


def check_align(probe):
    root = os.path.join(DATA, "bursts", "bestshot") if DATA else ""
    groups = sorted(d for d in os.listdir(root) if d.startswith("group-")) if root and os.path.isdir(root) else []
    if not groups:
        print("skipped: no best-shot bursts")
        return 77
    for i, name in enumerate(groups):
        group = os.path.join(root, name)
        frames = {k: cv2.imread(os.path.join(group, "f%d.jpg" % k), cv2.IMREAD_GRAYSCALE) for k in range(1, 6)}
        paths = {k: save(frames[k], "%s-f%d.pgm" % (name, k)) for k in frames}
        h, w = frames[1].shape
        centre = ((w - 1) / 2.0, (h - 1) / 2.0)
        truth = shake(group)
        ys, xs = np.mgrid[0:h:8, 0:w:8].astype(np.float64)
        pairs = ((2, 3), (4, 5))
        if SANITIZED:
            # One probe run a burst under the sanitizers (each frame size
            # once; frames 3 of groups 1 and 3 and frame 5 of group 2 are
            # the shifts with almost no turn); the plain build aligns all
            # four frames of every burst.
            pairs = (pairs[i % 2],)
        for a, b in pairs:
            out = run(probe, "align", paths[1], paths[a], paths[b])
            if out is None:
                continue
            rec = {}
            for line in out.splitlines():
                parts = line.split()
                rec[parts[0]] = [int(v) for v in parts[1:]]
            gw, gh = rec["grid"]
            for slot, k in ((1, a), (2, b)):
                dx, dy, ang = truth[k]
                # frame k = warpAffine(frame 1, M): frame k shows at M p what
                # frame 1 shows at p; the mesh's offset is p - M p.
                M = cv2.getRotationMatrix2D(centre, -ang, 1.0)
                M[:, 2] += (dx, dy)
                tx = xs - (M[0, 0] * xs + M[0, 1] * ys + M[0, 2])
                ty = ys - (M[1, 0] * xs + M[1, 1] * ys + M[1, 2])
                mx = mesh_field(rec["ox%d" % slot], gw, gh, xs, ys)
                my = mesh_field(rec["oy%d" % slot], gw, gh, xs, ys)
                err = np.hypot(mx - tx, my - ty)
                gx, gy = rec["global%d" % slot]
                flat = np.hypot(gx - tx, gy - ty)  # the global offset alone
                # Whole-pixel node values, edge lines through rounded block
                # offsets and border nodes that copy their neighbours: for a
                # rotation the mesh is within about 1 px, for a shift within
                # half a pixel.
                if abs(ang) < 0.05:
                    ok = np.mean(err) <= 0.5 and err.max() <= 1.0
                else:
                    ok = (np.mean(err) <= 1.0 and err.max() <= 2.5 and
                          np.mean(err) <= np.mean(flat) * 2 / 3)
                check(ok, "%s f%d (shift %g,%g, %.3f deg): mesh error mean %.3f px, 90%% %.3f, "
                      "max %.3f (global offset alone: mean %.3f)"
                      % (name, k, dx, dy, ang, np.mean(err), np.percentile(err, 90), err.max(),
                         np.mean(flat)))
                l, t, r, btm = rec["safe%d" % slot]
                # The safe rectangle keeps every source position inside.
                inside = (xs >= l) & (xs < r) & (ys >= t) & (ys < btm)
                sx, sy = xs - mx, ys - my
                check(inside.any() and bool(np.all((sx[inside] >= 0) & (sx[inside] <= w - 1) &
                                                    (sy[inside] >= 0) & (sy[inside] <= h - 1))),
                      "%s f%d: safe rectangle %s keeps the source inside" % (name, k, rec["safe%d" % slot]))
    return 0


def texture(w, h, seed):
    rng = np.random.default_rng(seed)
    noise = rng.uniform(0, 255, (h, w)).astype(np.float32)
    img = cv2.GaussianBlur(noise, (0, 0), 2.0) * 3.0 - 250.0
    img += np.linspace(0, 60, w, dtype=np.float32)[None, :]
    return np.clip(img, 0, 255).astype(np.uint8)


def remap_case(probe, name, img, ox, oy, rect):
    """ox, oy: per node row offsets in 1/256 pixel (steps 0). Each output row
    samples at 16 x - (acc >> 12), acc interpolating the node rows above and
    below; cv2.remap samples the same 1/16-pixel positions."""
    h, w = img.shape
    gw, gh = (w + 255) // 256 + 2, (h + 255) // 256 + 2
    assert len(ox) == gh and len(oy) == gh
    gx = np.repeat(np.asarray(ox, dtype=np.int64)[:, None], gw, axis=1)
    gy = np.repeat(np.asarray(oy, dtype=np.int64)[:, None], gw, axis=1)
    zero = np.zeros((gh, gw), dtype=np.int64)
    grid = os.path.join(work, name + ".txt")
    with open(grid, "w") as f:
        f.write("%d %d 0 0 %d %d\n" % (gw, gh, w, h))
        for g in (gx, gy, zero, zero):
            f.write(" ".join(str(v) for v in g.ravel()) + "\n")
    src = save(img, name + "-in.pgm")
    out = os.path.join(work, name + "-out.pgm")
    x0, y0, x1, y1 = rect
    if run(probe, "warp", src, grid, x0, y0, x1, y1, out) is None:
        return
    got = cv2.imread(out, cv2.IMREAD_GRAYSCALE).astype(np.int32)
    ys = np.arange(y0, y1)
    by = (ys + 128) >> 8
    ty = (ys + 128) - (by << 8)
    def rows(o):
        o = np.asarray(o, dtype=np.int64)
        acc = 256 * o[by] + ty * (o[by + 1] - o[by])
        return acc >> 12  # offset in 1/16 pixel, floored like the arithmetic shift
    xs = np.arange(x0, x1)
    mapx = (16 * xs[None, :] - rows(ox)[:, None]) / 16.0
    mapy = np.repeat(((16 * ys - rows(oy)) / 16.0)[:, None], len(xs), 1)
    want = cv2.remap(img, mapx.astype(np.float32), mapy.astype(np.float32), cv2.INTER_LINEAR,
                     borderMode=cv2.BORDER_REPLICATE).astype(np.int32)
    diff = np.abs(got - want)
    check(diff.max() <= 1, "%s: %dx%d rect %s against cv2.remap: max difference %d, mean %.3f"
          % (name, w, h, rect, diff.max(), diff.mean()))


def check_remap(probe):
    img = texture(600, 420, 5)
    gh = (420 + 255) // 256 + 2
    # Uniform sub-pixel offsets (sixteenths) and offsets that differ from node
    # row to node row (arbitrary 1/256 pixel values, so each row has its own
    # fractions).
    remap_case(probe, "uniform-a", img, [592] * gh, [-416] * gh, (8, 8, 592, 412))
    remap_case(probe, "uniform-b", img, [-112] * gh, [208] * gh, (13, 6, 587, 37))
    remap_case(probe, "uniform-c", img, [1285] * gh, [-771] * gh, (24, 16, 560, 400))
    remap_case(probe, "rows", img, [300, -200, 517, 90], [-333, 250, -77, 420], (10, 10, 590, 410))
    return 0


def grid_file(name, w, h, ox, oy):
    """A mesh of per node row offsets ox, oy (1/256 pixel, steps 0)."""
    gw, gh = (w + 255) // 256 + 2, (h + 255) // 256 + 2
    assert len(ox) == gh and len(oy) == gh
    zero = np.zeros((gh, gw), dtype=np.int64)
    rows = [np.repeat(np.asarray(o, dtype=np.int64)[:, None], gw, axis=1) for o in (ox, oy)]
    path = os.path.join(work, name + ".txt")
    with open(path, "w") as f:
        f.write("%d %d 0 0 %d %d\n" % (gw, gh, w, h))
        for g in rows + [zero, zero]:
            f.write(" ".join(str(v) for v in g.ravel()) + "\n")
    return path


def colour(u, v):
    """Colour detail of a small face (a period of 9-11 chroma samples, 18-22
    pixels) as a chroma level at chroma-grid position (u, v)."""
    return (128 + 55 * np.sin(2 * np.pi * u / 9.3 + 0.4) * np.cos(2 * np.pi * v / 10.6)
            + 30 * np.sin(2 * np.pi * (u + v) / 11.1))


def chroma_case(probe, name, dx, dy):
    """The picture moved by (dx, dy) pixels (a multiple of 1/8): the frame
    shows at p what the reference shows at p - (dx, dy), so chroma sample
    (k, j) must show the pattern at (k - dx / 2, j - dy / 2) on the chroma
    grid, whatever the samples' siting. Judged inside a margin of 4 samples
    (the frame's edge repeats its samples)."""
    w, h = 320, 192
    cw, ch = w // 2, h // 2
    j, k = np.mgrid[0:ch, 0:cw].astype(np.float64)
    grid = grid_file(name, w, h, [int(round(256 * dx))] * ((h + 255) // 256 + 2),
                     [int(round(256 * dy))] * ((h + 255) // 256 + 2))
    luma = save(np.full((h, w), 120, np.uint8), name + "-y.pgm")
    cin = save(np.clip(np.rint(colour(k, j)), 0, 255).astype(np.uint8), name + "-c.pgm")
    out, cout = os.path.join(work, name + "-out.pgm"), os.path.join(work, name + "-cout.pgm")
    if run(probe, "warp", luma, grid, 0, 0, w, h, out, cin, cout) is None:
        return
    got = cv2.imread(cout, cv2.IMREAD_GRAYSCALE).astype(np.float64)[4:-4, 4:-4]
    want = np.clip(colour(k - dx / 2, j - dy / 2), 0, 255)[4:-4, 4:-4]
    err = got - want
    psnr = 10 * np.log10(255.0 ** 2 / max(np.mean(err ** 2), 1e-9))
    # Colour read at whole pixels is stepped by up to half a sample: 24-33 dB
    # on this pattern. 36 dB is about 4 levels root mean square.
    check(psnr >= 36 and np.abs(err).max() <= 12,
          "%s: colour moved (%g, %g) px: chroma %.1f dB against the pattern, max error %.1f"
          % (name, dx, dy, psnr, np.abs(err).max()))


def check_chroma(probe):
    for name, dx, dy in (("half", 0.5, 0.0), ("quarter", -0.25, 0.75), ("odd-whole", 1.0, -1.0),
                         ("mixed", 2.375, -1.625), ("even-whole", 2.0, 4.0)):
        chroma_case(probe, "chroma-" + name, dx, dy)
    return 0


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    mode, probe = sys.argv[1], sys.argv[2]
    rc = {"align": check_align, "remap": check_remap, "chroma": check_chroma}[mode](probe)
    if rc == 77:
        return 77
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
