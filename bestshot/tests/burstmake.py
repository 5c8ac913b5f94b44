"""Bursts of any size made from the shared best-shot bursts, for the tests of
tools/programs/bestshot-run: a clean group picture (every face taken from the frame
where it is sharp, undone of its shake) with five faces, fitted to a frame
size; in every frame but one per face the face is blurred; frames 2-5 are
shifted and turned; every frame is encoded with cjpeg.

  clean_group()            the clean picture (BGR) and its five face boxes
  plain_group()            the same five faces in front of a plain backdrop
  make_burst(out, ...)     the burst f1.jpg .. f5.jpg in folder out (a
                           portrait size stacks the picture over its mirror
                           image: ten faces), its
                           truth.txt and shake.txt (the shared bursts' own
                           formats); made once for all the tests of a build
                           tree where TARVEX_BURST_CACHE names a folder
  judge(result, base, truth, frames)
                           per face: the frame whose face the result's is
                           closest to, its PSNR to the clean face and the
                           share of its sharp frame's sharpness it kept
  verdicts(...)            judge, or with one person the frame the engine
                           handed out whole
"""
import hashlib
import json
import os
import shutil
import tempfile

import cv2
import numpy as np

import facecheck  # noqa: E402  (beside this file)

# One thread: ctest runs the tests side by side on every core already, and
# OpenCV's worker threads only add their hand-overs to the CPU time (about
# a fifth of what the bursts cost to make and judge). The pictures do not
# depend on it.
cv2.setNumThreads(1)

SRC = os.environ.get("TARVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
DATA = os.environ.get("TARVEX_DATA_DIR", os.path.join(SRC, "..", "shared", "data"))
BURSTS = os.path.join(DATA, "bursts", "bestshot")
GROUPS = ("group-1", "group-2", "group-3")
# Where the faces of groups 1 and 2 are put in group 3's picture (left, top),
# below the three faces of group 3, on its clothes and background.
PASTE_AT = {"group-1": (260, 640), "group-2": (1120, 660)}
# Blur of a face in a frame where it is not sharp: Gaussian sigma in pixels
# of the 1600-pixel picture, as the shared bursts use.
SIGMAS = (2.6, 3.0, 3.4, 3.8)


def have_data():
    return all(os.path.isfile(os.path.join(BURSTS, g, "truth.txt")) for g in GROUPS)


def read_rows(path):
    rows = []
    with open(path) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                rows.append([float(w) for w in line.split()])
    return rows


def shake_matrix(shake, w, h):
    """The matrix of a shake row [frame, dx, dy, angle(, zoom)]: the frame
    turned by angle clockwise about the centre and scaled by zoom about it
    (1 without), then shifted by (dx, dy)."""
    zoom = shake[4] if len(shake) > 4 else 1.0
    m = cv2.getRotationMatrix2D(((w - 1) / 2.0, (h - 1) / 2.0), -shake[3], zoom)
    m[0, 2] += shake[1]
    m[1, 2] += shake[2]
    return m


def unshake(frame, shake):
    """Frame k back in frame-1 coordinates (the shared bursts' shake.txt:
    frame k = frame 1 turned by angle clockwise about the centre, then
    shifted by (dx, dy))."""
    h, w = frame.shape[:2]
    m = shake_matrix(shake, w, h)
    return cv2.warpAffine(frame, m, (w, h), flags=cv2.INTER_LANCZOS4 | cv2.WARP_INVERSE_MAP,
                          borderMode=cv2.BORDER_REPLICATE)


def unshake_window(frame, shake, x0, y0, x1, y1):
    """unshake(frame, shake)[y0:y1, x0:x1], the window alone warped: the
    inverse map moved to the window's corner (OpenCV rounds the map to 1/32
    pixel per block, so a sample can differ by a level or two)."""
    h, w = frame.shape[:2]
    m = shake_matrix(shake, w, h)
    m[:, 2] += m[:, :2] @ np.array([x0, y0], np.float64)
    return cv2.warpAffine(frame, m, (x1 - x0, y1 - y0), flags=cv2.INTER_LANCZOS4 | cv2.WARP_INVERSE_MAP,
                          borderMode=cv2.BORDER_REPLICATE)


def unshake_boxes(frame, shake, boxes):
    """unshake(frame, shake) to the bit over the boxes (x, y, w, h) alone
    (see warp_exact_window), zero elsewhere: a face compared with the
    sharp frames needs its box only, and a whole frame takes long to warp."""
    h, w = frame.shape[:2]
    m = shake_matrix(shake, w, h)
    out = np.zeros_like(frame)
    for x, y, fw, fh in boxes:
        x0, y0, x1, y1 = max(int(x), 0), max(int(y), 0), min(int(x + fw), w), min(int(y + fh), h)
        if x1 > x0 and y1 > y0:
            out[y0:y1, x0:x1] = warp_exact_window(frame, m, x0, y0, x1, y1, cv2.INTER_LANCZOS4,
                                                  cv2.BORDER_REPLICATE)
    return out


# A picture scaled up by this factor or more holds little detail near the
# sampling rate, where bilinear and bicubic interpolation part: its frames
# are shaken bilinearly. On the size tables' frames (scaled 1.5 to 5.1
# times) the two warps differ by 52.5 to 61 dB PSNR, a fifth to a tenth of
# the error the frames' own JPEG encoding adds (45.6 to 50.3 dB), and
# bilinear takes a quarter of bicubic's time: the warps were half of what
# the size tables' bursts cost to make.
BILINEAR_FROM_SCALE = 1.5


def shake_frame(img, dx, dy, angle, scale=1.0, zoom=1.0):
    """img turned by angle degrees clockwise about its centre and zoomed by
    zoom about it, then shifted
    (bicubic: a quarter of Lanczos's time on a 12 MP frame; bilinear for a
    picture scaled up by BILINEAR_FROM_SCALE or more)."""
    h, w = img.shape[:2]
    m = shake_matrix((0, dx, dy, angle, zoom), w, h)
    interp = cv2.INTER_LINEAR if scale >= BILINEAR_FROM_SCALE else cv2.INTER_CUBIC
    return cv2.warpAffine(img, m, (w, h), flags=interp, borderMode=cv2.BORDER_REPLICATE)


def warp_exact_window(frame, m, x0, y0, x1, y1, flags, border):
    """cv2.warpAffine(frame, m, ..., flags | WARP_INVERSE_MAP, border)[y0:y1,
    x0:x1] to the bit: OpenCV's own fixed-point map of the whole frame (its
    coordinates at 1/1024 pixel, rounded per row and per column as it does,
    then cut to 1/32 pixel), over the window alone, handed to cv2.remap with
    the whole frame as source."""
    ab, bits, tab = 1024, 5, 32
    xs = np.arange(x0, x1, dtype=np.float64)
    ys = np.arange(y0, y1, dtype=np.float64)
    adelta = np.rint(m[0, 0] * xs * ab).astype(np.int64)
    bdelta = np.rint(m[1, 0] * xs * ab).astype(np.int64)
    rd = ab // tab // 2
    x_0 = np.rint((m[0, 1] * ys + m[0, 2]) * ab).astype(np.int64) + rd
    y_0 = np.rint((m[1, 1] * ys + m[1, 2]) * ab).astype(np.int64) + rd
    X = (x_0[:, None] + adelta[None, :]) >> (10 - bits)
    Y = (y_0[:, None] + bdelta[None, :]) >> (10 - bits)
    xy = np.clip(np.dstack([X >> bits, Y >> bits]), -32768, 32767).astype(np.int16)
    a = ((Y & (tab - 1)) * tab + (X & (tab - 1))).astype(np.uint16)
    if not _WINDOW_WARP_CHECKED:
        _check_window_warp()
    return cv2.remap(frame, xy, a, flags & cv2.INTER_MAX, borderMode=border)


_WINDOW_WARP_CHECKED = []


def _check_window_warp():
    """The window warp follows OpenCV's internal rounding; an OpenCV that
    rounds otherwise would shift the bursts and the judged pictures by a
    level or two without a word. Once a process, on a small made-up frame:
    every interpolation the scripts use, against cv2.warpAffine whole."""
    _WINDOW_WARP_CHECKED.append(True)
    rng = np.random.default_rng(5)
    frame = rng.integers(0, 256, (61, 97, 3), dtype=np.uint8)
    m = cv2.getRotationMatrix2D((47.3, 29.8), 1.7, 1.01)
    m[:, 2] += (0.37, -0.61)
    for interp in (cv2.INTER_LINEAR, cv2.INTER_CUBIC, cv2.INTER_LANCZOS4):
        flags = interp | cv2.WARP_INVERSE_MAP
        whole = cv2.warpAffine(frame, m, (97, 61), flags=flags, borderMode=cv2.BORDER_REPLICATE)
        for x0, y0, x1, y1 in ((13, 7, 80, 50), (0, 40, 31, 61)):
            part = warp_exact_window(frame, m, x0, y0, x1, y1, flags, cv2.BORDER_REPLICATE)
            if np.array_equal(part, whole[y0:y1, x0:x1]):
                continue
            raise SystemExit("burstmake: this OpenCV rounds its affine warp otherwise; window warps "
                             "no longer equal the whole-frame warp (interpolation %d)" % interp)


_SHARP = {}


def sharp_group(group):
    """A shared burst's frame 1 with every face replaced by its sharp frame
    (undone of its shake) through an ellipse a little larger than the face;
    and the faces (x, y, w, h). Only the box where the soft ellipse is not
    zero is worked on (outside it the blend leaves frame 1 as it is), the
    sharp frame undone of its shake over that box alone."""
    if group in _SHARP:
        return _SHARP[group][0].copy(), list(_SHARP[group][1])
    folder = os.path.join(BURSTS, group)
    truth = read_rows(os.path.join(folder, "truth.txt"))
    shakes = read_rows(os.path.join(folder, "shake.txt"))
    base = cv2.imread(os.path.join(folder, "f1.jpg")).astype(np.float32)
    h, w = base.shape[:2]
    for x, y, fw, fh, best in truth:
        frame = cv2.imread(os.path.join(folder, "f%d.jpg" % int(best)))
        mask = np.zeros(base.shape[:2], np.float32)
        cv2.ellipse(mask, (int(x + fw / 2), int(y + fh / 2)), (int(fw / 2 + 10), int(fh / 2 + 10)),
                    0, 0, 360, 1.0, -1)
        mask = cv2.GaussianBlur(mask, (0, 0), 3)
        rows, cols = np.nonzero(mask.any(axis=1))[0], np.nonzero(mask.any(axis=0))[0]
        x0, y0, x1, y1 = cols[0], rows[0], cols[-1] + 1, rows[-1] + 1
        _, dx, dy, angle = shakes[int(best) - 1]
        m = cv2.getRotationMatrix2D(((w - 1) / 2.0, (h - 1) / 2.0), -angle, 1.0)
        m[0, 2] += dx
        m[1, 2] += dy
        sharp = warp_exact_window(frame, m, x0, y0, x1, y1, cv2.INTER_LANCZOS4, cv2.BORDER_REPLICATE)
        win = mask[y0:y1, x0:x1, None]
        part = base[y0:y1, x0:x1]
        base[y0:y1, x0:x1] = part * (1 - win) + sharp.astype(np.float32) * win
    faces = [(int(x), int(y), int(fw), int(fh)) for x, y, fw, fh, _ in truth]
    _SHARP[group] = (np.clip(base + 0.5, 0, 255).astype(np.uint8), faces)
    return _SHARP[group][0].copy(), list(faces)


_CLEAN = []


def clean_group():
    """Group 3's sharp picture with the faces of groups 1 and 2 pasted in
    (each with a margin of a quarter of its side, blended in over 12
    pixels): five faces. Returns the picture and the boxes (x, y, w, h)."""
    if _CLEAN:
        return _CLEAN[0][0].copy(), list(_CLEAN[0][1])
    base, faces = sharp_group("group-3")
    base = base.astype(np.float32)
    for g in ("group-1", "group-2"):
        pic, (face,) = sharp_group(g)
        x, y, fw, fh = face
        m = fw // 4
        crop = pic[y - m:y + fh + m, x - m:x + fw + m].astype(np.float32)
        px, py = PASTE_AT[g]
        ch, cw = crop.shape[:2]
        alpha = np.zeros((ch, cw), np.float32)
        alpha[12:-12, 12:-12] = 1
        alpha = cv2.blur(alpha, (13, 13))[:, :, None]
        region = base[py:py + ch, px:px + cw]
        base[py:py + ch, px:px + cw] = region * (1 - alpha) + crop * alpha
        faces.append((px + m, py + m, fw, fh))
    _CLEAN.append((np.clip(base + 0.5, 0, 255).astype(np.uint8), faces))
    return _CLEAN[0][0].copy(), list(faces)


_PLAIN = []


def plain_group():
    """The five faces of clean_group() in front of a plain studio backdrop:
    each head (an ellipse of 1.6 the face's width and 1.9 its height about
    the box's centre, a little above it, blended in over 16 pixels) on a
    smooth shading from warm grey at the top left to cooler, darker grey at
    the bottom right, with no texture of its own. The faces keep their
    boxes. Returns the picture and the boxes (x, y, w, h)."""
    if _PLAIN:
        return _PLAIN[0][0].copy(), list(_PLAIN[0][1])
    pic, faces = clean_group()
    h, w = pic.shape[:2]
    ys, xs = np.mgrid[0:h, 0:w].astype(np.float32)
    t = (xs / w + ys / h) / 2
    ground = np.dstack([150 + 12 * t, 160 - 4 * t, 172 - 22 * t])  # B, G, R
    r = np.hypot(xs / w - 0.5, ys / h - 0.5)
    ground *= (1 - 0.12 * r * r)[:, :, None]
    alpha = np.zeros((h, w), np.float32)
    for x, y, fw, fh in faces:
        cv2.ellipse(alpha, (int(x + fw / 2), int(y + fh * 0.42)), (int(fw * 0.8), int(fh * 0.95)),
                    0, 0, 360, 1.0, -1)
    alpha = cv2.blur(alpha, (17, 17))[:, :, None]
    out = pic.astype(np.float32) * alpha + ground * (1 - alpha)
    _PLAIN.append((np.clip(out + 0.5, 0, 255).astype(np.uint8), faces))
    return _PLAIN[0][0].copy(), list(faces)


def fit(img, faces, size):
    """img scaled to cover size (w, h) and cropped about its centre; the
    faces that lie wholly inside, moved alike. Returns the picture, the
    faces and the scale."""
    w, h = size
    s = max(w / img.shape[1], h / img.shape[0])
    sw, sh = int(np.ceil(img.shape[1] * s)), int(np.ceil(img.shape[0] * s))
    interp = cv2.INTER_AREA if s < 1 else cv2.INTER_CUBIC
    big = cv2.resize(img, (sw, sh), interpolation=interp)
    ox, oy = (sw - w) // 2, (sh - h) // 2
    out = big[oy:oy + h, ox:ox + w]
    kept = []
    for x, y, fw, fh in faces:
        nx, ny = int(round(x * s)) - ox, int(round(y * s)) - oy
        nw, nh = int(round(fw * s)), int(round(fh * s))
        if nx >= 0 and ny >= 0 and nx + nw <= w and ny + nh <= h:
            kept.append((nx, ny, nw, nh))
    return np.ascontiguousarray(out), kept, s


def blurred(img, face, sigma):
    """img with the face blurred through an ellipse inside its box (falling
    off over 6 pixels outside it), as the shared bursts are made; only the
    box and a margin around it are worked on."""
    out = img.copy()
    blur_into(out, face, sigma)
    return out


def blur_into(img, face, sigma, line=None):
    """blurred(), written into img; the blend worked out only over the box
    where the ellipse's weight is not zero (elsewhere it leaves img as it
    is), in the same float32 steps. line (length, degrees): a motion blur
    along a line of that length instead of the Gaussian of sigma."""
    x, y, fw, fh = face
    h, w = img.shape[:2]
    m = int(4 * sigma if line is None else line[0]) + 8
    x0, y0, x1, y1 = max(x - m, 0), max(y - m, 0), min(x + fw + m, w), min(y + fh + m, h)
    part = img[y0:y1, x0:x1]
    if line is None:
        soft = cv2.GaussianBlur(part, (0, 0), sigma)
    else:
        n = int(np.ceil(line[0])) | 1
        kernel = np.zeros((n, n), np.float32)
        c, t = n // 2, np.radians(line[1])
        for s in np.linspace(-line[0] / 2, line[0] / 2, 4 * n):
            kernel[int(round(c + s * np.sin(t))), int(round(c + s * np.cos(t)))] += 1
        soft = cv2.filter2D(part, -1, kernel / kernel.sum(), borderType=cv2.BORDER_REFLECT)
    mask = np.zeros(part.shape[:2], np.uint8)
    cv2.ellipse(mask, (x - x0 + fw // 2, y - y0 + fh // 2), (fw // 2, fh // 2), 0, 0, 360, 255, -1)
    dist = cv2.distanceTransform(255 - mask, cv2.DIST_L2, 5)
    alpha = np.clip(1 - dist / 6.0, 0, 1)
    rows, cols = np.nonzero(alpha.any(axis=1))[0], np.nonzero(alpha.any(axis=0))[0]
    if not len(rows):
        return
    box = (slice(rows[0], rows[-1] + 1), slice(cols[0], cols[-1] + 1))
    a = alpha[box][:, :, None]
    mixed = part[box].astype(np.float32)
    mixed *= 1 - a
    mixed += soft[box].astype(np.float32) * a
    mixed += 0.5
    np.clip(mixed, 0, 255, out=mixed)
    part[box] = mixed.astype(np.uint8)


def put_mover(img, face, moved):
    """The post of make_burst's mover, drawn into img: over the right eighth
    of the face's box and beyond it, moved right by `moved` pixels."""
    h, w = img.shape[:2]
    x, y, fw, fh = (int(v) for v in face[:4])
    pw, ph = max(4, fw // 4), int(0.6 * h)
    x0 = min(max(x + fw - fw // 8 + moved, 0), w - pw)
    y0 = min(max(y + fh // 2 - ph // 2, 0), h - ph)
    rng = np.random.RandomState(7)
    post = 40 + rng.randint(0, 50, (ph, pw, 1)).astype(np.uint8)
    img[y0:y0 + ph, x0:x0 + pw] = post


def cover_rect(face, kind, shape):
    """Where put_cover draws (x0, y0, x1, y1) in a picture of shape."""
    h, w = shape[:2]
    x, y, fw, fh = (int(v) for v in face[:4])
    if kind == "post":
        pw, ph = max(4, fw // 4), int(0.6 * h)
        x0 = min(max(x + fw // 2 - pw // 2, 0), w - pw)
        y0 = min(max(y + fh // 2 - ph // 2, 0), h - ph)
        return x0, y0, x0 + pw, y0 + ph
    if kind == "passer":
        bw = int(1.6 * fw)
        x0 = min(max(x + fw // 2 - bw // 2 + fw // 8, 0), w - bw)
        return x0, max(y - fh // 2, 0), x0 + bw, min(y + 2 * fh, h)
    if kind in ("profile", "turn"):
        return x, y, x + fw, y + fh
    if kind.startswith("hand") or kind == "skin":
        cx, cy, hw, hh, _ = _hand_shape(face, kind)
        return (max(int(cx - hw), 0), max(int(cy - hh), 0), min(int(np.ceil(cx + hw)), w),
                min(int(np.ceil(cy + hh)), h))
    if kind.startswith("behind"):
        bw = int(1.6 * fw)
        step = int(kind[len("behind"):] or 0) * fw // 8
        x0 = min(max(x + fw // 2 - bw // 2 + step, 0), w - bw)
        return x0, max(y - fh // 3, 0), x0 + bw, min(y + 2 * fh, h)
    raise ValueError("no cover %r" % kind)


# Where the features of the five faces lie in their boxes, about (fractions
# of the box): the eyes' middle and the mouth.
EYES_AT, MOUTH_AT = (0.47, 0.38), (0.475, 0.79)
# Expressions drawn into a face (put_cover): the face itself, changed.
EXPRESSIONS = ("smile", "talk")


def _hand_shape(face, kind):
    """A hand's centre, half-width, half-height (pixels) and which part of the
    face it lies over: "handS" over the mouth S hundredths of the face wide
    (60 where S is left out), "handeyesS" over the eyes, "handcheekS" over
    the left cheek; "skin" the lower third of the face."""
    x, y, fw, fh = (int(v) for v in face[:4])
    if kind == "skin":
        return x + fw / 2.0, y + fh * 5 / 6.0, fw / 2.0, fh / 6.0, "skin"
    for part in ("eyes", "cheek", ""):
        if kind.startswith("hand" + part):
            size = int(kind[len("hand" + part):] or 60) / 100.0
            break
    if part == "eyes":
        return x + EYES_AT[0] * fw, y + EYES_AT[1] * fh, 0.65 * size * fw, 0.2 * size * fw, part
    if part == "cheek":
        return x + 0.3 * fw, y + 0.6 * fh, 0.3 * size * fw, 0.5 * size * fw, part
    return x + MOUTH_AT[0] * fw, y + MOUTH_AT[1] * fh, 0.5 * size * fw, 0.25 * size * fw, "mouth"


def skin_of(img, face):
    """The median colour of a face's cheeks (BGR)."""
    x, y, fw, fh = (int(v) for v in face[:4])
    r = max(1, fw // 16)
    parts = [img[y + fh * 3 // 5 - r:y + fh * 3 // 5 + r, x + cx - r:x + cx + r].reshape(-1, 3)
             for cx in (fw * 3 // 10, fw * 13 // 20)]
    return np.median(np.vstack(parts).astype(np.float32), axis=0)


def _draw(img, x0, y0, x1, y1, layer, alpha):
    """layer blended into img[y0:y1, x0:x1] by alpha (both of that window)."""
    part = img[y0:y1, x0:x1].astype(np.float32)
    a = alpha[:, :, None]
    img[y0:y1, x0:x1] = np.clip(part * (1 - a) + layer * a + 0.5, 0, 255).astype(np.uint8)


def put_hand(img, face, kind):
    """A hand of the skin's own colour (the face's cheeks'): a rounded palm
    with three creases between the fingers, a little shaded, its edge soft
    (see _hand_shape for where); "skin" a flat object of the skin's colour
    over the face's lower third, inside its ellipse."""
    x, y, fw, fh = (int(v) for v in face[:4])
    cx, cy, hw, hh, part = _hand_shape(face, kind)
    skin = skin_of(img, face)
    x0, y0, x1, y1 = cover_rect(face, kind, img.shape)
    m = max(2, fw // 40)
    x0, y0 = max(x0 - m, 0), max(y0 - m, 0)
    x1, y1 = min(x1 + m, img.shape[1]), min(y1 + m, img.shape[0])
    ys, xs = np.mgrid[y0:y1, x0:x1].astype(np.float32)
    soft = max(1.0, fw / 150.0)
    if part == "skin":
        inside = ((xs - x - fw / 2.0) / (fw / 2.0)) ** 2 + ((ys - y - fh / 2.0) / (fh / 2.0)) ** 2 <= 1.1
        alpha = cv2.GaussianBlur((inside & (ys >= y + fh * 2 / 3.0)).astype(np.float32), (0, 0), soft)
        layer = skin[None, None, :] * (1 + 0.05 * (ys - cy) / fh)[:, :, None]
        _draw(img, x0, y0, x1, y1, layer, alpha)
        return
    u, v = (xs - cx) / hw, (ys - cy) / hh
    if part == "cheek":
        u, v = v, u  # fingers up the cheek
    alpha = cv2.GaussianBlur((u ** 4 + v ** 4 <= 1).astype(np.float32), (0, 0), soft)
    crease = sum(np.exp(-((v - k) * (hw if part == "cheek" else hh)) ** 2 / (2 * (fw / 120.0) ** 2))
                 for k in (-0.5, 0.0, 0.5))
    shade = (1.0 + 0.06 * v - 0.04 * u) * (1 - 0.10 * crease)
    layer = skin[None, None, :] * shade[:, :, None]
    layer += np.random.RandomState(3).normal(0, 2.0, layer.shape)
    _draw(img, x0, y0, x1, y1, layer, alpha)


def put_expression(img, face, kind):
    """The face's own expression changed: "smile" its mouth's corners drawn
    outward and up by 0.05 of the face's width; "talk" its mouth opened by
    0.07 of the face's height (the lower lip and chin moved down, a dark
    mouth between the lips)."""
    x, y, fw, fh = (int(v) for v in face[:4])
    h, w = img.shape[:2]
    x0, y0, x1, y1 = max(x - fw // 4, 0), max(y, 0), min(x + fw + fw // 4, w), min(y + fh + fh // 4, h)
    ys, xs = np.mgrid[y0:y1, x0:x1].astype(np.float32)
    cx, cy = x + MOUTH_AT[0] * fw, y + MOUTH_AT[1] * fh
    part = img[y0:y1, x0:x1]
    if kind == "smile":
        s, dx, dy = 0.12 * fw, np.zeros_like(xs), np.zeros_like(xs)
        for side in (-1, 1):
            g = np.exp(-((xs - cx - side * 0.15 * fw) ** 2 + (ys - cy) ** 2) / (2 * s * s))
            dx += side * 0.05 * fw * g
            dy -= 0.05 * fw * g
    else:
        d = 0.07 * fh
        below = 1 / (1 + np.exp(-np.clip((ys - cy) / (0.01 * fh + 1), -50, 50)))
        near = np.exp(-((xs - cx) / (0.28 * fw)) ** 2)
        chin = np.exp(-np.maximum(ys - cy - 0.25 * fh, 0) ** 2 / (2 * (0.1 * fh) ** 2))
        dx, dy = np.zeros_like(xs), d * below * near * chin
    moved = cv2.remap(part, xs - dx - x0, ys - dy - y0, cv2.INTER_CUBIC, borderMode=cv2.BORDER_REFLECT)
    part[:] = moved
    if kind == "talk":
        mask = np.zeros(part.shape[:2], np.float32)
        cv2.ellipse(mask, (int(cx) - x0, int(cy + d / 2) - y0), (int(0.11 * fw), max(1, int(d / 2))),
                    0, 0, 360, 1.0, -1)
        alpha = cv2.GaussianBlur(mask, (0, 0), max(1.0, fw / 150.0)) * 0.95
        _draw(img, x0, y0, x1, y1, np.broadcast_to(np.float32([25, 20, 45]), part.shape), alpha)


def put_cover(img, face, kind):
    """Something other than the face drawn where the face is (x, y, w, h):
    "passer" a passer-by's body in front of it (a shirt of sharp checks 1.6
    face widths wide, from half a face above it to two faces below its
    top), "post" a dark textured post a quarter of the face wide over its
    middle, "profile" the head turned away (the face squeezed into the left
    0.55 of its box and the rest dark hair, through the box's ellipse),
    "turn" the head turned a little (the face squeezed into the left 0.8 of
    its box), "behindN" a walker behind the person: the passer-by's shirt
    from a third of a face above the box, N eighths of the face's width
    to the right (N may be negative), seen only outside the head's ellipse
    grown by a tenth; "hand..." and "skin" a hand or an object of the
    skin's own colour over part of the face (put_hand); "smile" and "talk"
    the face's expression changed (put_expression)."""
    if kind.startswith("hand") or kind == "skin":
        put_hand(img, face, kind)
        return
    if kind in EXPRESSIONS:
        put_expression(img, face, kind)
        return
    x, y, fw, fh = (int(v) for v in face[:4])
    x0, y0, x1, y1 = cover_rect(face, kind, img.shape)
    rng = np.random.RandomState(11)
    if kind == "post":
        img[y0:y1, x0:x1] = 40 + rng.randint(0, 50, (y1 - y0, x1 - x0, 1)).astype(np.uint8)
    elif kind == "passer" or kind.startswith("behind"):
        ys, xs = np.mgrid[y0:y1, x0:x1]
        period = max(6, fw // 6)
        check = ((xs // period + ys // period) % 2).astype(np.float32)
        line = ((xs % period) < 2).astype(np.float32)
        body = np.dstack([110 + 60 * check - 50 * line, 60 + 30 * check, 50 + 20 * check])
        body += rng.normal(0, 10, body.shape)
        body = np.clip(body, 0, 255).astype(np.uint8)
        if kind.startswith("behind"):
            head = np.zeros(img.shape[:2], np.uint8)
            cv2.ellipse(head, (x + fw // 2, y + fh // 2), (fw * 11 // 20, fh * 11 // 20), 0, 0, 360,
                        255, -1)
            body[head[y0:y1, x0:x1] > 0] = img[y0:y1, x0:x1][head[y0:y1, x0:x1] > 0]
        img[y0:y1, x0:x1] = body
    elif kind == "turn":
        # The head turned a little: the face squeezed to 0.8 of its box
        # toward its left side, the box's right fifth as it was.
        part = img[y:y + fh, x:x + fw].astype(np.float32)
        sw = int(0.8 * fw)
        turned = part.copy()
        turned[:, :sw] = cv2.resize(part, (sw, fh), interpolation=cv2.INTER_AREA)
        mask = np.zeros((fh, fw), np.float32)
        cv2.ellipse(mask, (fw // 2, fh // 2), (fw // 2, fh // 2), 0, 0, 360, 1.0, -1)
        mask = cv2.GaussianBlur(mask, (0, 0), 2)[:, :, None]
        img[y:y + fh, x:x + fw] = np.clip(part * (1 - mask) + turned * mask + 0.5, 0, 255).astype(np.uint8)
    else:
        part = img[y:y + fh, x:x + fw].astype(np.float32)
        grey = part.mean(axis=2)
        hair = part[grey <= np.percentile(grey, 10)].mean(axis=0)
        turned = np.empty_like(part)
        sw = int(0.55 * fw)
        turned[:, :sw] = cv2.resize(part, (sw, fh), interpolation=cv2.INTER_AREA)
        turned[:, sw:] = hair + rng.normal(0, 6, (fh, fw - sw, 1))
        mask = np.zeros((fh, fw), np.float32)
        cv2.ellipse(mask, (fw // 2, fh // 2), (fw // 2, fh // 2), 0, 0, 360, 1.0, -1)
        mask = cv2.GaussianBlur(mask, (0, 0), 2)[:, :, None]
        img[y:y + fh, x:x + fw] = np.clip(part * (1 - mask) + turned * mask + 0.5, 0, 255).astype(np.uint8)


def encode(img, path, quality):
    """Baseline JPEG with 4:2:0 chroma (OpenCV's libjpeg)."""
    ok, jpg = cv2.imencode(".jpg", img, [cv2.IMWRITE_JPEG_QUALITY, quality])
    if not ok:
        raise RuntimeError("JPEG encode of %s failed" % path)
    with open(path, "wb") as f:
        f.write(jpg.tobytes())


DEFAULT_SHAKE = ((0, 0, 0.0), (2, 3, -0.12), (-2, 1, 0.05), (3, -2, 0.10), (-1, -3, -0.08))
DEFAULT_BEST = (4, 5, 3, 2, 5)
BURST_FILES = ("f1.jpg", "f2.jpg", "f3.jpg", "f4.jpg", "f5.jpg", "truth.txt", "shake.txt")
# A folder where made bursts are kept for every test of the build trees
# (ctest passes it): the size tables, the variants and the turned bursts
# make the same bursts in both builds, and the five-face burst in several
# tests. None: each burst made where it is asked for.
CACHE = os.environ.get("TARVEX_BURST_CACHE") or None


def _maker_print():
    """What a kept burst depends on besides its parameters: this file, the
    OpenCV and numpy that made it, and the shared bursts it is made from
    (their names, sizes and times)."""
    h = hashlib.sha256()
    with open(os.path.abspath(__file__), "rb") as f:
        h.update(f.read())
    h.update(("%s %s" % (cv2.__version__, np.__version__)).encode())
    for g in GROUPS:
        folder = os.path.join(BURSTS, g)
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else ():
            st = os.stat(os.path.join(folder, name))
            h.update(("%s/%s %d %d" % (g, name, st.st_size, st.st_mtime_ns)).encode())
    return h.hexdigest()[:16]


def _plain(v):
    """Parameters as JSON can hold them (tuples as lists, numbers as they
    are): the same parameters give the same text."""
    if isinstance(v, (list, tuple)):
        return [_plain(x) for x in v]
    if isinstance(v, np.generic):
        return v.item()
    return v


def make_burst(out, size=None, best=DEFAULT_BEST, shake=DEFAULT_SHAKE, quality=92, gains=None,
               contrast=None, base=None, faces=None, offsets=None, balance=None, mover=None,
               covers=None, noise=None, motion=None):
    """Writes the burst into folder out and returns (truth rows [x, y, w, h,
    best frame], shake rows [frame, dx, dy, angle]).
    size (w, h) fits the clean picture to that size (None keeps 1600 wide);
    shake (dx, dy, angle) or (dx, dy, angle, zoom) per frame is in pixels
    of the fitted picture (the zoom about the centre, with the turn);
    gains multiplies frame k's picture by gains[k] and offsets adds
    offsets[k] grey levels (brightness), balance[k] (red, blue) multiplies
    frame k's red and blue alone (a white balance that drifts), contrast stretches every frame
    about grey by that factor; base and faces replace the five-face picture
    and its boxes. mover (face, step): in frames 2 to 5 a dark textured
    post 0.6 of the picture high and a quarter of that face's width wide
    stands over the right eighth of that face's box and beside it, step
    pixels further right a frame (a large object moving past). covers
    ((kind, face, frame), ...): put_cover of that kind over that face in
    that frame (1..5), before the frame is shaken. noise adds Gaussian
    noise of that many levels to every frame after its shake (seeded by
    the frame); motion blurs each face, where it is not sharp, along a
    line of that many pixels (times the fit's scale) at an angle of the
    face and frame, instead of the Gaussian blur.
    With CACHE the burst is made once, into the cache under a key of its
    parameters (the picture given by its bytes), written under a temporary
    name and renamed into place (a test running beside that makes the same
    burst keeps its own or takes the one renamed first); out gets hard
    links to the files (copies where the file system has none)."""
    params = dict(size=size, best=best, shake=shake, quality=quality, gains=gains, contrast=contrast,
                  offsets=offsets, faces=faces)
    if balance is not None:
        params["balance"] = balance
    if mover is not None:
        params["mover"] = mover
    if covers:
        params["covers"] = covers
    if noise:
        params["noise"] = noise
    if motion:
        params["motion"] = motion
    if CACHE is None:
        return _make_burst(out, base=base, **params)
    key = json.dumps(_plain(params), sort_keys=True)
    if base is not None:
        key += " picture %s %s" % (base.shape, hashlib.sha256(np.ascontiguousarray(base)).hexdigest())
    stamp = _maker_print()
    root = os.path.join(CACHE, stamp)
    entry = os.path.join(root, hashlib.sha256(key.encode()).hexdigest()[:24])
    if not os.path.isfile(os.path.join(entry, "rows.json")):
        os.makedirs(root, exist_ok=True)
        _drop_stale(stamp)
        tmp = tempfile.mkdtemp(prefix=".new-", dir=root)
        try:
            truth, shakes = _make_burst(tmp, base=base, **params)
            with open(os.path.join(tmp, "rows.json"), "w") as f:
                json.dump({"key": key, "truth": truth, "shakes": shakes}, f)
            try:
                os.rename(tmp, entry)
            except OSError:
                pass  # made beside this one and renamed first: the same bytes
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
    with open(os.path.join(entry, "rows.json")) as f:
        rows = json.load(f)
    if rows["key"] != key:
        raise RuntimeError("burst cache %s holds another burst" % entry)
    os.makedirs(out, exist_ok=True)
    for name in BURST_FILES:
        dst = os.path.join(out, name)
        if os.path.lexists(dst):
            os.unlink(dst)
        try:
            os.link(os.path.join(entry, name), dst)
        except OSError:
            shutil.copyfile(os.path.join(entry, name), dst)
    return rows["truth"], rows["shakes"]


def _drop_stale(stamp):
    """Removes the bursts of an older maker (another stamp) once nothing has
    touched them for an hour: a run of the tests after a change of this file
    or of the shared bursts does not add to the cache without end."""
    import time
    for name in os.listdir(CACHE):
        old = os.path.join(CACHE, name)
        try:
            if name != stamp and os.path.isdir(old) and time.time() - os.stat(old).st_mtime > 3600:
                shutil.rmtree(old, ignore_errors=True)
        except OSError:
            pass


def _make_burst(out, size=None, best=DEFAULT_BEST, shake=DEFAULT_SHAKE, quality=92, gains=None,
                contrast=None, base=None, faces=None, offsets=None, balance=None, mover=None,
                covers=None, noise=None, motion=None):
    """make_burst() without the cache."""
    if base is None:
        base, faces = clean_group()
    scale = 1.0
    if size is not None and size[1] > size[0] and base.shape[0] < base.shape[1]:
        # A portrait frame: the picture over its mirror image, ten faces.
        h, w = base.shape[:2]
        faces = list(faces) + [(w - x - fw, y + h, fw, fh) for x, y, fw, fh in faces]
        base = np.ascontiguousarray(np.vstack([base, base[:, ::-1]]))
    if size is not None:
        base, faces, scale = fit(base, faces, size)
    if contrast is not None:
        base = np.clip((base.astype(np.float32) - 128) * contrast + 128.5, 0, 255).astype(np.uint8)
    os.makedirs(out, exist_ok=True)
    truth = []
    for i, f in enumerate(faces):
        truth.append(list(f) + [best[i % len(best)]])
    for k in range(1, 6):
        img = base.copy()
        for i, (x, y, fw, fh, b) in enumerate(truth):
            if b != k and motion:
                blur_into(img, (x, y, fw, fh), 0, line=(motion * max(scale, 0.5), 37.0 * (i + 2 * k)))
            elif b != k:
                blur_into(img, (x, y, fw, fh), SIGMAS[(i + k) % len(SIGMAS)] * max(scale, 0.5))
        if mover is not None and k > 1:
            put_mover(img, truth[mover[0]], mover[1] * (k - 2))
        for kind, i, frame in covers or ():
            if frame == k:
                put_cover(img, truth[i], kind)
        dx, dy, angle = shake[k - 1][:3]
        zoom = shake[k - 1][3] if len(shake[k - 1]) > 3 else 1.0
        if (dx, dy, angle, zoom) != (0, 0, 0.0, 1.0):
            img = shake_frame(img, dx, dy, angle, scale, zoom)
        if gains is not None or offsets is not None:
            g = gains[k - 1] if gains is not None else 1.0
            o = offsets[k - 1] if offsets is not None else 0.0
            img = np.clip(img.astype(np.float32) * g + o + 0.5, 0, 255).astype(np.uint8)
        if balance is not None and tuple(balance[k - 1]) != (1, 1):
            red, blue = balance[k - 1]
            img = np.clip(img.astype(np.float32) * np.float32([blue, 1, red]) + 0.5, 0,
                          255).astype(np.uint8)
        if noise:
            grain = np.random.RandomState(100 + k).normal(0, noise, img.shape).astype(np.float32)
            img = np.clip(img.astype(np.float32) + grain + 0.5, 0, 255).astype(np.uint8)
        encode(img, os.path.join(out, "f%d.jpg" % k), quality)
    with open(os.path.join(out, "truth.txt"), "w") as f:
        f.write("# x y w h best_frame\n")
        for row in truth:
            f.write("%d %d %d %d %d\n" % tuple(row))
    shakes = [[k + 1] + list(s) for k, s in enumerate(shake)]
    with open(os.path.join(out, "shake.txt"), "w") as f:
        f.write("# frame dx dy angle_deg%s\n" % (" zoom" if any(len(s) > 3 for s in shake) else ""))
        for row in shakes:
            f.write(" ".join(["%d"] + ["%g"] * (len(row) - 1)) % tuple(row) + "\n")
    return truth, shakes


def psnr(a, b):
    err = ((a.astype(np.float64) - b.astype(np.float64)) ** 2).mean()
    return 99.0 if err == 0 else 10 * np.log10(255.0 * 255.0 / err)


def psnr_where(a, b, where):
    """psnr(a[where], b[where]) of two 8-bit pictures and a boolean mask of
    their rows and columns, without the float copies: OpenCV sums the
    squared differences in integers (exact, as the float sum of the
    squares is), divided by the same count."""
    n = int(np.count_nonzero(where)) * (a.shape[2] if a.ndim == 3 else 1)
    if n == 0 or a.dtype != np.uint8 or b.dtype != np.uint8:
        return psnr(a[where], b[where])
    err = cv2.norm(a, b, cv2.NORM_L2SQR, mask=where.view(np.uint8)) / n
    return 99.0 if err == 0 else 10 * np.log10(255.0 * 255.0 / err)


def judge(result, folder, truth, shakes, gains=None, offsets=None, keep=None, decoded=None):
    """Per face of truth: (best frame, closest frame, PSNR to the sharp
    frame) where the result's face is compared, inside the middle of its
    box, with every frame of the burst in folder undone of its shake (and
    of its brightness gain or offset). keep {k: None} is filled with frame
    k as decoded (a whole frame takes long to decode twice); decoded, the
    five frames as the engine saw them (None: read from folder)."""
    boxes = [(x + fw // 8, y + fh // 8, x + fw - fw // 8, y + fh - fh // 8) for x, y, fw, fh, _ in truth]
    # Each frame undone of its shake over the boxes alone (a whole 12 MP
    # frame takes seconds to warp).
    frames = []
    for k in range(1, 6):
        f = cv2.imread(os.path.join(folder, "f%d.jpg" % k)) if decoded is None else decoded[k - 1]
        if keep is not None and k in keep:
            keep[k] = f
        parts = [unshake_window(f, shakes[k - 1], *b) if k > 1 else f[b[1]:b[3], b[0]:b[2]] for b in boxes]
        for i, part in enumerate(parts):
            if gains is not None:
                part = np.clip(part.astype(np.float32) * (gains[0] / gains[k - 1]) + 0.5, 0, 255).astype(np.uint8)
            if offsets is not None:
                part = np.clip(part.astype(np.float32) - (offsets[k - 1] - offsets[0]), 0, 255).astype(np.uint8)
            parts[i] = part
        frames.append(parts)
    out = []
    for i, ((x0, y0, x1, y1), row) in enumerate(zip(boxes, truth)):
        best = int(row[4])
        got = result[y0:y1, x0:x1].astype(np.float64)
        dists = [np.abs(got - f[i].astype(np.float64)).mean() for f in frames]
        f = cv2.imread(os.path.join(folder, "f%d.jpg" % best)) if decoded is None else decoded[best - 1]
        out.append((best, int(np.argmin(dists)) + 1, psnr(result[y0:y1, x0:x1], frames[best - 1][i]),
                    facecheck.sharpness_kept(result, f, row, shakes[best - 1])))
    return out



def verdicts(result, frames, folder, truth, shakes, gains=None, offsets=None, decoded=None):
    """judge() of the composed picture; with one person (frames: the frame
    taken per person) the engine hands out the frame it chose whole, so
    every face is that frame's (PSNR left 0)."""
    if len(frames) == 1:
        return [(int(row[4]), frames[0], 0.0, 1.0) for row in truth]
    return judge(result, folder, truth, shakes, gains=gains, offsets=offsets, decoded=decoded)
