"""What a composed best-shot picture shows of each face, judged against the
frames as decoded (OpenCV, numpy): the share of its sharp frame's sharpness
a face kept, and whether each person the tool reports from a frame shows
that frame."""
import os

import cv2
import numpy as np


def laplacian_variance(img):
    """Variance of the Laplacian of the picture's grey levels (OpenCV)."""
    g = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY) if img.ndim == 3 else img
    return cv2.Laplacian(g.astype(np.float64), cv2.CV_64F).var()


def sharpness_kept(result, frame, row, shake):
    """The sharpness (Laplacian variance) of the inner half of a face's box
    in the result against that of the face in its sharp frame, read where
    the frame's shake (turn about the centre, then shift) takes the box, to
    the nearest pixel: no resampling of either side."""
    h, w = frame.shape[:2]
    x, y, fw, fh = (int(v) for v in row[:4])
    import burstmake
    m = burstmake.shake_matrix(shake, w, h)
    cx, cy = m @ np.array([x + fw / 2.0, y + fh / 2.0, 1.0])
    fx, fy = int(round(cx - fw / 2.0)), int(round(cy - fh / 2.0))
    q, r = fw // 4, fh // 4
    if min(fx + q, fy + r, x + q, y + r) < 0:
        return 1.0
    inner = laplacian_variance(frame[fy + r:fy + fh - r, fx + q:fx + fw - q])
    return laplacian_variance(result[y + r:y + fh - r, x + q:x + fw - q]) / max(inner, 1e-6)


def reported_from_frames(result, folder, rects, frames, decoded=None, search=10, cells=4):
    """Per person the tool reports from a frame F other than 1 (rects in
    reference pixels): (person, F, cells showing frame 1, cells where F and
    frame 1 differ) over a grid of the rect's inner half of `cells` x
    `cells` cells, fewer where a cell would be under 12 pixels wide. F
    is read at the whole-pixel shift (up to `search`: a turned frame moves
    a face by several pixels) where the inner half best matches the result,
    frame 1 in place. Cells are compared by the correlation of their detail
    (grey levels less their Gaussian blur of 1.5 pixels: what a blurred
    face lacks; the correlation leaves the tone and exposure the blend
    matches to the reference's aside): a cell shows frame 1 where one of F
    and frame 1 is sharp and the other blurred there (the spread of one's
    detail 1.5 times the other's or more, and 2 levels or more) and the
    result's detail correlates better with frame 1's by 0.05 or more. Cells
    where the two differ by no more than the shake's resampling and the
    encoding (a neck, a backdrop) are left out: the blend may keep the
    reference there. No truth is needed: whatever frame the tool names must
    be what the picture shows there."""
    out = []
    read = lambda k: cv2.imread(os.path.join(folder, "f%d.jpg" % k)) if decoded is None else decoded[k - 1]
    cache = {}

    def grey(img):
        return cv2.cvtColor(img, cv2.COLOR_BGR2GRAY).astype(np.float64)

    def corr(a, b):
        a, b = a - a.mean(), b - b.mean()
        d = np.sqrt((a * a).sum() * (b * b).sum())
        return (a * b).sum() / d if d > 0 else 0.0
    def detail(g):
        return g - cv2.GaussianBlur(g, (0, 0), 1.5)
    res = grey(result)
    for p, ((l, t, r, b), f) in enumerate(zip(rects, frames)):
        if f == 1:
            continue
        w, h = r - l, b - t
        x0, y0, x1, y1 = l + w // 4, t + h // 4, r - w // 4, b - h // 4
        x0, y0, x1, y1 = max(x0, 0), max(y0, 0), min(x1, res.shape[1]), min(y1, res.shape[0])
        if x1 - x0 < 8 or y1 - y0 < 8:
            continue
        n = max(1, min(cells, (x1 - x0) // 12, (y1 - y0) // 12))
        got = res[y0:y1, x0:x1]
        img = cache.setdefault(f, grey(read(f)))
        one = cache.setdefault(1, grey(read(1)))[y0:y1, x0:x1]
        best = None
        for dy in range(-search, search + 1):
            for dx in range(-search, search + 1):
                if y0 + dy < 0 or x0 + dx < 0:
                    continue
                part = img[y0 + dy:y1 + dy, x0 + dx:x1 + dx]
                if part.shape == got.shape:
                    c = corr(got[::2, ::2], part[::2, ::2])
                    if best is None or c > best[0]:
                        best = (c, part)
        if best is None:
            continue
        shown = differ = 0
        got_d, one_d = detail(got), detail(one)
        part_d = detail(best[1])
        ys = np.linspace(0, y1 - y0, n + 1).astype(int)
        xs = np.linspace(0, x1 - x0, n + 1).astype(int)
        for i in range(n):
            for j in range(n):
                c = (slice(ys[i], ys[i + 1]), slice(xs[j], xs[j + 1]))
                a, o = part_d[c], one_d[c]
                sa, so = a.std(), o.std()
                if max(sa, so) < 2 or max(sa, so) < 1.5 * min(sa, so):
                    continue
                differ += 1
                shown += corr(got_d[c], o) > corr(got_d[c], a) + 0.05
        out.append((p, f, shown, differ))
    return out


def placement_error(got, want, reach=2.0, step=0.125):
    """How far (pixels) the face in got sits from where want has it (two
    pictures of the same box): the shift of want, read between pixels by
    OpenCV's Lanczos window, that brings its grey levels nearest got's (the
    least mean squared difference over a border of reach pixels kept out,
    searched on a grid of step, then the parabola through the best three
    along each axis). Returns (dx, dy)."""
    a = cv2.cvtColor(got, cv2.COLOR_BGR2GRAY).astype(np.float32) if got.ndim == 3 else got.astype(np.float32)
    b = cv2.cvtColor(want, cv2.COLOR_BGR2GRAY).astype(np.float32) if want.ndim == 3 else want.astype(np.float32)
    m = int(np.ceil(reach)) + 3
    inner = (slice(m, a.shape[0] - m), slice(m, a.shape[1] - m))

    def cost(dx, dy):
        t = np.float32([[1, 0, -dx], [0, 1, -dy]])
        moved = cv2.warpAffine(b, t, (b.shape[1], b.shape[0]), flags=cv2.INTER_LANCZOS4,
                               borderMode=cv2.BORDER_REPLICATE)
        d = a[inner] - moved[inner]
        return float((d * d).mean())
    n = int(round(reach / step))
    grid = {(i, j): cost(i * step, j * step) for i in range(-n, n + 1) for j in range(-n, n + 1)}
    (i, j) = min(grid, key=grid.get)

    def vertex(lo, mid, hi):
        d = lo - 2 * mid + hi
        return 0.0 if d <= 0 else 0.5 * (lo - hi) / d
    fx = vertex(grid.get((i - 1, j), grid[i, j]), grid[i, j], grid.get((i + 1, j), grid[i, j]))
    fy = vertex(grid.get((i, j - 1), grid[i, j]), grid[i, j], grid.get((i, j + 1), grid[i, j]))
    return (i + fx) * step, (j + fy) * step
