#!/usr/bin/python3
"""Checks the vision kit (run through vision_probe under qemu) against host
oracles: OpenCV's pyramid step, Sobel, sub-pixel patch and pyramidal flow,
numpy box sums, and the known geometry of synthetic pictures.

usage: vision_oracles.py pyramid|sobel|box|subpix|corners|flow PROBE
"""
import os
import struct
import sys

import cv2
import numpy as np

SRC = os.environ.get("TARVEX_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from probe_io import check, f32, failures, i32, run  # noqa: E402


def photo():
    """A grey frame of a real burst: the first frame of the repository's
    object-removal sample (768x576)."""
    path = os.path.join(SRC, "samples", "objremove", "f1.jpg")
    img = cv2.imread(path, cv2.IMREAD_GRAYSCALE)
    if img is None:
        raise SystemExit("no sample photo at %s" % path)
    return img


def smooth_texture(w, h, dx=0.0, dy=0.0, seed=1):
    """Band-limited texture (16 plane waves, periods 6 to 24 pixels) sampled
    at (x - dx, y - dy): the same picture moved by (dx, dy), scaled so that
    nothing clips."""
    rng = np.random.default_rng(seed)
    waves = [(rng.uniform(6, 24), rng.uniform(0, np.pi), rng.uniform(0, 2 * np.pi), rng.uniform(0.6, 1.0))
             for _ in range(16)]
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)

    def f(x, y):
        return sum(a * np.sin(2 * np.pi * (x * np.cos(t) + y * np.sin(t)) / p + ph) for p, t, ph, a in waves)

    scale = 118.0 / np.abs(f(x, y)).max()
    return np.clip(np.rint(128 + scale * f(x - dx, y - dy)), 0, 255).astype(np.uint8)


def check_pyramid(probe):
    rng = np.random.default_rng(7)
    cases = [rng.integers(0, 256, (h, w), dtype=np.uint8) for h in range(1, 41) for w in range(1, 41)]
    # Flat pictures stay flat, borders included.
    cases += [np.full((h, w), 77, np.uint8) for (w, h) in [(1, 1), (7, 7), (13, 6)]]
    p = photo()
    if p is not None:
        cases.append(p)
        cases.append(np.ascontiguousarray(p[3:3 + 333, 5:5 + 451]))  # odd both ways
    payload = b"".join(i32(c.shape[1], c.shape[0]) + c.tobytes() for c in cases)
    out = run(probe, "pyr", payload)
    pos = 0
    for c in cases:
        h, w = c.shape
        dh, dw = (h + 1) // 2, (w + 1) // 2
        got = np.frombuffer(out, np.uint8, dw * dh, pos).reshape(dh, dw)
        pos += dw * dh
        want = cv2.pyrDown(c)
        bad = np.count_nonzero(got != want)
        check(want.shape == got.shape and bad == 0, "pyrDown %dx%d: %d pixels differ" % (w, h, bad))
    check(pos == len(out), "pyramid output length")
    print("pyramid: %d pictures compared" % len(cases))


def band_split(h, rng):
    """Band heights for a banded run: a first band of at least 0 rows, then
    bands of 1 to 5 rows."""
    if h < 2:
        return [0, h] if h else []
    first = int(rng.integers(0, min(h, 6)))
    bands, left = [first], h - first
    while left > 0:
        n = int(rng.integers(1, 6))
        n = min(n, left)
        bands.append(n)
        left -= n
    if len(bands) == 1:
        bands.append(0)
    return bands


def check_sobel(probe):
    rng = np.random.default_rng(11)
    sizes = [(1, 1), (1, 5), (5, 1), (2, 2), (3, 3), (4, 7), (17, 13), (64, 48)]
    cases = [rng.integers(0, 256, (h, w), dtype=np.uint8) for (w, h) in sizes]
    cases.append(np.tile(np.arange(20, dtype=np.uint8), (6, 1)))  # ramp: 8 inside, 4 at the ends
    p = photo()
    if p is not None:
        cases.append(np.ascontiguousarray(p[100:260, 200:413]))
    payload = bytearray()  # grows in place: bytes += copies the whole payload each time
    plans = []
    for c in cases:
        h, w = c.shape
        bands = band_split(h, rng)
        plans.append(bands)
        payload += i32(w, h, len(bands), *bands) + c.tobytes()
    out = run(probe, "sobel", payload)
    pos = 0
    for c, bands in zip(cases, plans):
        h, w = c.shape
        want = [cv2.Sobel(c, cv2.CV_16S, 1, 0, ksize=3, borderType=cv2.BORDER_REPLICATE),
                cv2.Sobel(c, cv2.CV_16S, 0, 1, ksize=3, borderType=cv2.BORDER_REPLICATE)]
        for name in ("dx whole", "dy whole", "dx bands %s" % bands, "dy bands %s" % bands):
            got = np.frombuffer(out, np.int16, w * h, pos).reshape(h, w)
            pos += 2 * w * h
            ref = want[0] if name.startswith("dx") else want[1]
            bad = np.count_nonzero(got != ref)
            check(bad == 0, "Sobel %s %dx%d: %d values differ" % (name, w, h, bad))
    check(pos == len(out), "Sobel output length")
    print("sobel: %d pictures, whole and banded" % len(cases))


def check_box(probe):
    rng = np.random.default_rng(13)
    sizes = [(1, 1), (1, 6), (6, 1), (2, 3), (9, 14), (33, 21)]
    payload = bytearray()  # grows in place: bytes += copies the whole payload each time
    cases = []
    for (w, h) in sizes:
        a = rng.integers(-2_000_000, 2_000_000, (h, w, 3), dtype=np.int32)
        bands = band_split(h, rng)
        cases.append((a, bands))
        payload += i32(w, h, len(bands), *bands) + a.tobytes()
    out = run(probe, "box", payload)
    pos = 0
    for a, bands in cases:
        h, w, _ = a.shape
        pad = np.pad(a.astype(np.int64), ((1, 1), (1, 1), (0, 0)), mode="edge")
        want = sum(pad[dy:dy + h, dx:dx + w] for dy in range(3) for dx in range(3))
        for name in ("whole", "bands %s in place" % bands):
            got = np.frombuffer(out, np.int32, w * h * 3, pos).reshape(h, w, 3)
            pos += 12 * w * h
            bad = np.count_nonzero(got != want)
            check(bad == 0, "box sums %s %dx%d: %d values differ" % (name, w, h, bad))
    check(pos == len(out), "box output length")
    print("box: %d arrays, whole and banded" % len(cases))


def check_subpix(probe):
    rng = np.random.default_rng(17)
    h, w = 23, 31
    img = rng.integers(0, 256, (h, w), dtype=np.uint8)
    queries = [(3, 3, 10.0, 10.0), (1, 1, 0.5, 0.5), (5, 7, 15.25, 11.75), (2, 4, 7.5, 3.2)]
    # Corners at negative positions, across the top-left and bottom-right
    # borders, and far outside.
    queries += [(5, 5, -0.3, 4.6), (5, 5, 2.2, -0.7), (7, 3, -2.7, -1.45), (3, 3, -0.01, -0.99),
                (9, 9, 0.6, 0.4), (5, 5, 30.6, 21.3), (4, 6, 29.9, 22.8), (3, 3, -50.5, 7.3),
                (3, 3, 100.25, 200.75), (3, 3, -1000.5, -1000.5)]
    for _ in range(40):
        queries.append((int(rng.integers(1, 10)), int(rng.integers(1, 10)),
                        float(rng.uniform(-6, w + 6)), float(rng.uniform(-6, h + 6))))
    queries = [(ww, wh, float(np.float32(cx)), float(np.float32(cy))) for (ww, wh, cx, cy) in queries]
    payload = i32(w, h) + img.tobytes() + i32(len(queries))
    for q in queries:
        payload += i32(q[0], q[1]) + f32(q[2], q[3])
    out = run(probe, "subpix", payload)
    pos = 0
    worst = 0.0
    for (ww, wh, cx, cy) in queries:
        got = np.frombuffer(out, np.int32, ww * wh, pos).reshape(wh, ww) / 16384.0
        pos += 4 * ww * wh
        # Same top-left sample position: the window offset is (size - 1) >> 1
        # here and (size - 1) / 2 in OpenCV.
        ocx = cx - ((ww - 1) >> 1) + (ww - 1) / 2.0
        ocy = cy - ((wh - 1) >> 1) + (wh - 1) / 2.0
        want = cv2.getRectSubPix(img, (ww, wh), (ocx, ocy), patchType=cv2.CV_32F)
        err = float(np.max(np.abs(got - want)))
        worst = max(worst, err)
        check(err <= 0.05, "patch %dx%d at (%g, %g): off by %.4f" % (ww, wh, cx, cy, err))
    exact = np.frombuffer(out, np.int32, 9, 0).reshape(3, 3)
    check(np.array_equal(exact, img[9:12, 9:12].astype(np.int32) * 16384), "whole-pixel patch exact")
    mean4 = np.frombuffer(out, np.int32, 1, 36)[0]
    check(mean4 * 4 == int(img[0:2, 0:2].astype(np.int64).sum()) * 16384, "half-pixel mean exact")
    print("subpix: %d patches, worst difference %.4f levels" % (len(queries), worst))


def rect_picture(w, h, rects, blur):
    img = np.full((h, w), 30, np.uint8)
    truth = []
    for (x0, y0, x1, y1, v) in rects:
        img[y0:y1, x0:x1] = v
        truth += [(x0 - 0.5, y0 - 0.5), (x1 - 0.5, y0 - 0.5), (x0 - 0.5, y1 - 0.5), (x1 - 0.5, y1 - 0.5)]
    if blur:
        img = cv2.GaussianBlur(img, (0, 0), blur)
    return img, truth


def checker_picture(w, h, cell, x0, y0, blur):
    """Checkerboard whose cell edges lie at x0 + k cell and y0 + k cell; its
    corners at least 4 pixels inside the picture are the true ones."""
    y, x = np.mgrid[0:h, 0:w]
    img = np.where((((x - x0) // cell) + ((y - y0) // cell)) % 2 == 0, 40, 215).astype(np.uint8)
    truth = [(cx - 0.5, cy - 0.5) for cx in range(x0, w, cell) if 4 <= cx <= w - 4
             for cy in range(y0, h, cell) if 4 <= cy <= h - 4]
    if blur:
        img = cv2.GaussianBlur(img, (0, 0), blur)
    return img, truth


def tdiv(num, den):
    """Integer division truncating toward zero."""
    q = np.abs(num) // abs(den)
    return np.where((num < 0) != (den < 0), -q, q)


def corner_model(img, wanted, quality, min_dist):
    """The detector written out in numpy: Sobel from OpenCV, 3 x 3 box sums
    with repeated edges, the integer response, the relative threshold in
    single precision and the greedy selection."""
    h, w = img.shape
    gx = cv2.Sobel(img, cv2.CV_16S, 1, 0, ksize=3, borderType=cv2.BORDER_REPLICATE).astype(np.int64)
    gy = cv2.Sobel(img, cv2.CV_16S, 0, 1, ksize=3, borderType=cv2.BORDER_REPLICATE).astype(np.int64)

    def box(v):
        p = np.pad(v, 1, mode="edge")
        return sum(p[j:j + h, i:i + w] for j in range(3) for i in range(3))

    sxx, sxy, syy = box(gx * gx), box(gx * gy), box(gy * gy)
    a, d = sxx - 500, syy - 500
    r = d * tdiv(a, 36720) + sxy * tdiv(sxy, -36720)
    r = np.where((a > 36720) & (d > 0) & (r > 0), r, 0)
    thr = int(np.float32(r.max()) * np.float32(quality))
    r[r <= thr] = 0
    found = []
    yy, xx = np.mgrid[0:h, 0:w]
    while len(found) < wanted:
        inner = r[1:h - 1, 1:w - 1]
        if inner.size == 0 or inner.max() == 0:
            break
        j, i = np.unravel_index(np.argmax(inner), inner.shape)
        y, x = j + 1, i + 1
        found.append((x, y))
        r[(xx - x) ** 2 + (yy - y) ** 2 < min_dist * min_dist] = 0
    return found


def check_corners(probe):
    # Sharp pictures: corners within 1 pixel of the geometric ones.
    geometric = [
        ("one rectangle", *rect_picture(80, 60, [(20, 15, 50, 40, 220)], 0)),
        ("two rectangles", *rect_picture(96, 72, [(10, 12, 35, 30, 200), (50, 30, 85, 62, 120)], 0)),
        ("checkerboard", *checker_picture(72, 60, 12, 6, 6, 0)),
        ("checkerboard, odd cells", *checker_picture(91, 77, 13, 9, 5, 0)),
    ]
    # Soft pictures: the same corners as the numpy model of the detector.
    modelled = [
        ("blurred rectangles", rect_picture(96, 72, [(10, 12, 35, 30, 200), (50, 30, 85, 62, 120)], 1.0)[0], 20, 0.01, 5),
        ("blurred checkerboard", checker_picture(91, 77, 13, 9, 5, 0.8)[0], 60, 0.05, 6),
        ("texture", smooth_texture(70, 50, seed=3), 40, 0.02, 4),
        ("texture, distance 0", smooth_texture(40, 30, seed=5), 5, 0.02, 0),
    ]
    p = photo()
    if p is not None:
        modelled.append(("photo", np.ascontiguousarray(p[120:250, 300:460]), 80, 0.01, 6))
    payload = bytearray()  # grows in place: bytes += copies the whole payload each time
    for name, img, truth in geometric:
        h, w = img.shape
        payload += i32(w, h, len(truth)) + f32(0.01) + i32(4) + img.tobytes()
    for name, img, wanted, quality, md in modelled:
        h, w = img.shape
        payload += i32(w, h, wanted) + f32(quality) + i32(md) + img.tobytes()
    out = run(probe, "corners", payload)
    pos = 0

    def result():
        nonlocal pos
        rc, n = struct.unpack_from("<2i", out, pos)
        pts = np.frombuffer(out, np.float32, 2 * n, pos + 8).reshape(n, 2)
        pos += 8 + 8 * n
        return rc, n, pts

    for name, img, truth in geometric:
        rc, n, pts = result()
        check(rc == 0, "%s: result %d" % (name, rc))
        t = np.array(truth)
        d = np.sqrt(((pts[:, None, :] - t[None, :, :]) ** 2).sum(axis=2)) if n else np.zeros((0, len(t)))
        near = d.min(axis=1) if n else np.zeros(0)
        check(n == len(truth), "%s: %d corners for %d true ones" % (name, n, len(truth)))
        check(bool(np.all(near <= 1.0)), "%s: corners off by up to %.2f px" % (name, near.max() if n else 0))
        matched = len(set(np.argmin(d, axis=1).tolist())) if n else 0
        check(matched == len(truth), "%s: %d of %d true corners found" % (name, matched, len(truth)))
    for name, img, wanted, quality, md in modelled:
        rc, n, pts = result()
        want = corner_model(img, wanted, quality, md)
        got = [(int(x), int(y)) for x, y in pts]
        check(rc == 0 and got == want, "%s: corners %s, model %s" % (name, got[:8], want[:8]))
    check(pos == len(out), "corner output length")
    print("corners: %d geometric and %d modelled pictures" % (len(geometric), len(modelled)))


def flow_job(a, b, pts, wx, wy, levels, crit=3, iters=30, eps=0.01, flags=0, guesses=None):
    h, w = a.shape
    payload = i32(w, h) + a.tobytes() + b.tobytes() + i32(len(pts))
    payload += np.asarray(pts, np.float32).tobytes()
    payload += i32(wx, wy, levels, crit, iters) + f32(eps) + i32(flags)
    if guesses is not None:
        payload += np.asarray(guesses, np.float32).tobytes()
    return len(pts), payload


def flow_runs(probe, jobs):
    """Runs flow jobs in one probe call; (rc, status, points B, errors) each."""
    out = run(probe, "flow", b"".join(p for _, p in jobs))
    pos, results = 0, []
    for n, _ in jobs:
        rc = struct.unpack_from("<i", out, pos)[0]
        status = np.frombuffer(out, np.int32, n, pos + 4)
        nb = np.frombuffer(out, np.float32, 2 * n, pos + 4 + 4 * n).reshape(n, 2)
        err = np.frombuffer(out, np.float32, n, pos + 4 + 12 * n)
        pos += 4 + 16 * n
        results.append((rc, status, nb, err))
    check(pos == len(out), "flow output length")
    return results


def flow_run(probe, *args, **kw):
    return flow_runs(probe, [flow_job(*args, **kw)])[0]


def check_flow(probe):
    # A picture against itself: every textured point stays exactly in place.
    tex = smooth_texture(120, 96)
    grid = np.array([(x + 0.37, y + 0.81) for x in range(10, 110, 17) for y in range(9, 90, 16)], np.float32)
    edge = np.array([(0.0, 0.0), (119.0, 95.0), (2.5, 50.25), (117.75, 1.5)], np.float32)
    pts = np.vstack([grid, edge])
    selfs = (0, 1, 3)
    for levels, (rc, st, nb, err) in zip(selfs, flow_runs(probe, [flow_job(tex, tex, pts, 4, 3, l) for l in selfs])):
        check(rc == 0, "self, %d levels: result %d" % (levels, rc))
        ok = st == 1
        check(bool(ok.all()), "self, %d levels: %d points lost" % (levels, int((~ok).sum())))
        check(bool(np.array_equal(nb[ok], pts[ok])), "self, %d levels: points moved" % levels)
        check(bool(np.all(err[ok] == 0)), "self, %d levels: error not 0" % levels)

    # Known sub-pixel shifts of a smooth texture.
    w, h = 128, 112
    inner = np.array([(x, y) for x in range(28, 100, 12) for y in range(26, 88, 12)], np.float32)
    worst = 0.0
    shifts = [(seed, dx, dy, levels) for seed in (1, 4)
              for (dx, dy, levels) in [(0.3, -0.7, 1), (0.5, 0.5, 0), (1.25, 0.5, 2), (-2.6, 1.4, 2), (4.3, -3.8, 3)]]
    jobs = [flow_job(smooth_texture(w, h, seed=seed), smooth_texture(w, h, dx, dy, seed=seed), inner, 10, 10, levels)
            for (seed, dx, dy, levels) in shifts]
    for (seed, dx, dy, levels), (rc, st, nb, err) in zip(shifts, flow_runs(probe, jobs)):
        check(rc == 0 and bool((st == 1).all()),
              "shift (%g, %g): rc %d, %d lost" % (dx, dy, rc, int((st != 1).sum())))
        e = np.abs(nb - inner - np.array([dx, dy], np.float32)).max()
        worst = max(worst, float(e))
        check(e <= 0.05, "shift (%g, %g), %d levels: recovered within %.3f px" % (dx, dy, levels, e))
    print("flow: shifts recovered within %.4f px" % worst)

    # Agreement with OpenCV's pyramidal tracker: a real frame against itself
    # turned by 0.6 degrees and moved by (1.3, -0.8), and a shifted texture.
    p = photo()
    pairs = []
    if p is not None:
        fa = np.ascontiguousarray(p[200:440, 300:620])
        m = cv2.getRotationMatrix2D((160.0, 120.0), 0.6, 1.0)
        m[:, 2] += (1.3, -0.8)
        fb = cv2.warpAffine(fa, m, (320, 240), flags=cv2.INTER_CUBIC, borderMode=cv2.BORDER_REPLICATE)
        pairs.append(("turned frame", fa, fb))
    pairs.append(("shifted texture", smooth_texture(w, h, seed=2), smooth_texture(w, h, 2.35, -1.6, seed=2)))
    cases = []
    for name, fa, fb in pairs:
        corners = cv2.goodFeaturesToTrack(fa, 60, 0.01, 8).reshape(-1, 2).astype(np.float32)
        cases += [(name, fa, fb, corners, wx, levels) for (wx, levels) in [(5, 2), (7, 3)]]
    results = flow_runs(probe, [flow_job(fa, fb, c, wx, wx, levels) for (_, fa, fb, c, wx, levels) in cases])
    for (name, fa, fb, corners, wx, levels), (rc, st, nb, err) in zip(cases, results):
        win = 2 * wx + 1
        ref, rst, _ = cv2.calcOpticalFlowPyrLK(
            fa, fb, corners.reshape(-1, 1, 2), None, winSize=(win, win), maxLevel=levels,
            criteria=(cv2.TERM_CRITERIA_COUNT | cv2.TERM_CRITERIA_EPS, 30, 0.01))
        ref, rst = ref.reshape(-1, 2), rst.reshape(-1)
        hh, ww = fa.shape
        margin = win + 4
        away = ((corners[:, 0] >= margin) & (corners[:, 0] < ww - margin) &
                (corners[:, 1] >= margin) & (corners[:, 1] < hh - margin) &
                (ref[:, 0] >= margin) & (ref[:, 0] < ww - margin) &
                (ref[:, 1] >= margin) & (ref[:, 1] < hh - margin))
        both = away & (rst == 1) & (st == 1)
        check(rc == 0, "%s: result %d" % (name, rc))
        check(both.sum() >= 0.9 * (away & (rst == 1)).sum() and both.sum() >= 5,
              "%s, window %d, %d levels: only %d of %d points tracked by both" %
              (name, win, levels, both.sum(), (away & (rst == 1)).sum()))
        d = np.abs(nb[both] - ref[both]).max() if both.any() else 0.0
        check(d <= 0.1, "%s, window %d, %d levels: %.3f px from OpenCV" % (name, win, levels, d))
        print("flow vs OpenCV, %s, window %d, %d levels: %d points, max %.4f px" % (name, win, levels, both.sum(), d))


CHECKS = {"pyramid": check_pyramid, "sobel": check_sobel, "box": check_box,
          "subpix": check_subpix, "corners": check_corners, "flow": check_flow}

if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in CHECKS:
        raise SystemExit(__doc__)
    CHECKS[sys.argv[1]](sys.argv[2])
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)
    print("all checks passed")
