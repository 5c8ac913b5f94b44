"""Bursts made from the shared object-removal data with exact truth, and a
judge of a removal walker by walker.

The shared bursts hold ten frames of one fixed-camera video (burst-000:
frames 0, 20, .., 80; burst-100: 100, .., 180) and the clean plate, so
bursts at other spacings and starts come from those ten frames; walkers cut
from them (their pixels away from the plate) pasted on another photo give a
scene whose truth is that photo. Variants change the frames the way a
hand-held phone does: exposure steps, sensor noise, a shake (turn and
shift), a crop scaled up. Every change is applied to the truth too.
"""
import hashlib
import os
import shutil
import tempfile

import cv2
import numpy as np

SRC = os.environ.get("TARVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
DATA = os.environ.get("TARVEX_DATA_DIR", os.path.join(SRC, "..", "shared", "data"))
BURSTS = os.path.join(DATA, "bursts", "objremove")
OTHER_PHOTO = os.path.join(SRC, "samples", "bestshot", "f1.jpg")

_CACHE = {}


def _read(path, flags=cv2.IMREAD_COLOR):
    if (path, flags) not in _CACHE:
        image = cv2.imread(path, flags)
        image.setflags(write=False)
        _CACHE[(path, flags)] = image
    return _CACHE[(path, flags)]


def available():
    return os.path.isfile(os.path.join(BURSTS, "plate.png"))


def plate():
    return _read(os.path.join(BURSTS, "plate.png"))


def video_frame(n):
    """Frame n (0, 20, .., 180) of the video as the shared bursts hold it."""
    start = 0 if n < 100 else 100
    return _read(os.path.join(BURSTS, "burst-%03d" % start, "f%d.jpg" % ((n - start) // 20 + 1)))


def walkers(frame, truth, level=30):
    """A frame's movers as the shared masks were made: more than `level`
    from the truth in some channel, opened by 3x3."""
    far = (np.abs(frame.astype(np.int16) - truth.astype(np.int16)).max(axis=2) > level).astype(np.uint8)
    return cv2.morphologyEx(far, cv2.MORPH_OPEN, np.ones((3, 3), np.uint8)) > 0


def other_scene():
    """The other photo cut to the video's 4:3 and scaled to its size."""
    key = ("other-scene",)
    if key not in _CACHE:
        photo = _read(OTHER_PHOTO)
        h, w = photo.shape[:2]
        cw = min(w, h * 4 // 3)
        ch = cw * 3 // 4
        x0, y0 = (w - cw) // 2, (h - ch) // 2
        scene = cv2.resize(photo[y0:y0 + ch, x0:x0 + cw], (768, 576), interpolation=cv2.INTER_AREA)
        scene.setflags(write=False)
        _CACHE[key] = scene
    return _CACHE[key]


def video_burst(frames):
    """Frames of the video and their truth (the plate)."""
    return [video_frame(n) for n in frames], [plate()] * len(frames)


def pasted_burst(frames):
    """The walkers of video frames pasted on the other photo: the truth is
    that photo, exactly."""
    scene = other_scene()
    out = []
    for n in frames:
        f = video_frame(n)
        m = cv2.dilate(walkers(f, plate()).astype(np.uint8), np.ones((3, 3), np.uint8)) > 0
        g = scene.copy()
        g[m] = f[m]
        out.append(g)
    return out, [scene] * len(frames)


def faint_burst(frames, at=(300, 200), lighter=12):
    """The plate in every frame (sensor noise of its own each) and in the
    first a walker's figure (one of video frame 100) only `lighter` levels
    lighter than the ground it stands on, in the same colours: light
    clothes over a bright pavement. The truth is the plate."""
    walker = walkers(video_frame(100), plate())[154:235, 591:617]
    x, y = at
    out = []
    for k in range(len(frames)):
        f = noisy(plate(), 1.5, 400 + k)
        if k == 0:
            area = f[y:y + walker.shape[0], x:x + walker.shape[1]]
            area[walker] = np.clip(area[walker].astype(np.int16) + lighter, 0, 255).astype(np.uint8)
        out.append(f)
    return out, [plate()] * len(frames)


# Two walkers of video frame 0 (their boxes: left, top, right, bottom) that
# the pair scene carries across the plate side by side.
PAIR = ((254, 220, 285, 309), (639, 241, 685, 325))


# The gap of a pair whose figures touch: the left one's hand against the
# right one's coat.
TOUCH_GAP = -14


def pair_boxes(x, gap):
    """The boxes (left, top, right, bottom) the pair's two walkers take in
    a frame where the left one's box is at x (pair_burst)."""
    boxes, at = [], x
    for l, t, r, b in PAIR:
        boxes.append((at, t, at + r - l, b))
        at += r - l + gap
    return boxes


def pair_burst(frames, gap=75):
    """The plate with two walkers of video frame 0 side by side, `gap`
    pixels apart, pasted in frame k with the left one's box at x =
    frames[k] (the right one follows at its right plus the gap), each at its
    own height: walkers that stand apart but close. The truth is the
    plate."""
    source = video_frame(0)
    m = cv2.dilate(walkers(source, plate()).astype(np.uint8), np.ones((3, 3), np.uint8)) > 0
    out = []
    for x in frames:
        g = plate().copy()
        at = x
        for l, t, r, b in PAIR:
            cut = m[t:b, l:r]
            area = g[t:b, at:at + r - l]
            area[cut] = source[t:b, l:r][cut]
            at += r - l + gap
        out.append(g)
    return out, [plate()] * len(frames)


# People of the shared frames, one each (video frame; box left, top, right,
# bottom): five different people, all in dark jackets over jeans (alike in
# colour, not in shape and detail), then one man who stands about by the
# sign in frames 40-120, turning and shifting his weight.
PEOPLE = ((100, (591, 154, 617, 235)), (140, (385, 184, 412, 268)), (180, (497, 224, 532, 311)),
          (80, (568, 192, 600, 284)), (60, (616, 235, 650, 342)),
          (40, (375, 178, 402, 265)), (80, (373, 180, 400, 265)), (100, (374, 178, 411, 257)),
          (120, (375, 193, 405, 263)))


def person(n):
    """Who PEOPLE[n] is: the last four are one man."""
    return min(n, 5)
SPOT = (620, 470)  # where the busy spot's people stand: the middle of their feet
# A passer-by of video frame 0 (box) crossing the plate's road at its own
# height, away from the spot.
CROSSING = (639, 241, 685, 325)
# A person standing sways: his place a frame, in pixels to the side.
SWAY = (0, 1, -1, 2, -2)


def _paste(g, source, box, at, scale=1.0):
    """The person of `source` inside `box` (its pixels away from the plate),
    scaled, pasted on g with the middle of the box's bottom at `at`."""
    l, t, r, b = box
    m = cv2.dilate(walkers(source, plate()).astype(np.uint8), np.ones((3, 3), np.uint8))[t:b, l:r]
    person = source[t:b, l:r]
    if scale != 1.0:
        size = (int(round((r - l) * scale)), int(round((b - t) * scale)))
        m = cv2.resize(m, size, interpolation=cv2.INTER_NEAREST)
        person = cv2.resize(person, size, interpolation=cv2.INTER_CUBIC)
    h, w = m.shape
    x, y = at[0] - w // 2, at[1] - h
    cut = m > 0
    area = g[y:y + h, x:x + w]
    area[cut] = person[cut]


def spot_burst(frames):
    """The plate with, in frame k, PEOPLE[frames[k]] standing at SPOT
    (swaying by SWAY[k]) and the CROSSING walker at a place of his own that
    moves on 110 pixels a frame: (0, 0, 0, 0, 0) is one person standing
    while someone walks past, (0, 1, 2, 3, 4) a different person at the spot
    in every frame, each there once. The truth is the plate."""
    crossing = video_frame(0)
    l, t, r, b = CROSSING
    out = []
    for k, n in enumerate(frames):
        g = plate().copy()
        frame, box = PEOPLE[n]
        _paste(g, video_frame(frame), box, (SPOT[0] + SWAY[k % 5], SPOT[1]), 1.5)
        _paste(g, crossing, CROSSING, (100 + 110 * k, 330))
        out.append(g)
    return out, [plate()] * len(frames)


# A walker near the camera (the CROSSING walker at NEAR times: 3% of the
# frame) crossing the plate 150 pixels a frame, his feet at y = 400, and a
# small figure: the head and shoulders (SMALL_PART of the box from its top)
# of PEOPLE[0] at SMALL_SCALE, 348 pixels, between a quarter of a person's
# area (1/1600 of the frame) and a whole one.
NEAR, SMALL_PART, SMALL_SCALE = 2.8, 0.55, 0.62
# Where the small figure stands in frames 0-3 (the middle of its bottom):
# each at a spot of its own over the walker's place of frame 4.
SMALL_AT = ((665, 380), (690, 280), (680, 250), (680, 330))


def refill_burst(frames):
    """The plate with the walker near the camera, at x = 80 + 150 k in frame
    k, and in each frame k of `frames` the small figure at SMALL_AT[k], over
    his place of frame 4 (a person the nearer walker hides there, but for
    his head and shoulders). The truth is the plate."""
    crossing = video_frame(0)
    n, (l, t, r, b) = PEOPLE[0]
    head = (l, t, r, t + int(round((b - t) * SMALL_PART)))
    out = []
    for k in range(5):
        g = plate().copy()
        _paste(g, crossing, CROSSING, (80 + 150 * k, 400), NEAR)
        if k in frames:
            _paste(g, video_frame(n), head, SMALL_AT[k], SMALL_SCALE)
        out.append(g)
    return out, [plate()] * 5


WATER = (150, 200, 690, 340)  # l, t, r, b: a pond over the pavement the walkers cross


def _pond(k):
    """The plate with the pond of frame k: its ripples move in every frame
    (10 levels either way, its colour a little too)."""
    l, t, r, b = WATER
    yy, xx = np.mgrid[t:b, l:r].astype(np.float64)
    phase = 1.3 * k
    ripple = np.sin(xx / 9.0 + phase) * np.cos(yy / 7.0 - 0.7 * phase)
    base = np.array([150.0, 125.0, 95.0])  # B, G, R
    pond = base[None, None, :] + 10.0 * ripple[:, :, None] + np.array([4.0, 0.0, -4.0]) * ripple[:, :, None]
    truth = plate().copy()
    truth[t:b, l:r] = np.clip(pond + 0.5, 0, 255).astype(np.uint8)
    return truth


def water_burst(frames):
    """The plate with a pond whose ripples move in every frame (_pond), and
    the walkers of the video frames pasted over it: the truth of each frame
    is the plate with that frame's water."""
    out, truths = [], []
    for k, n in enumerate(frames):
        truth = _pond(k)
        f = video_frame(n)
        m = cv2.dilate(walkers(f, plate()).astype(np.uint8), np.ones((3, 3), np.uint8)) > 0
        g = truth.copy()
        g[m] = f[m]
        out.append(g)
        truths.append(truth)
    return out, truths


# The street video itself (Debian's opencv-doc, installed by tools/setup):
# the shared bursts' source, for bursts at frames the shared data lacks.
VIDEO = "/usr/share/doc/opencv-doc/examples/data/vtest.avi"


def street_available():
    return os.path.isfile(VIDEO) and available()


def street_burst(frames):
    """Frames of the street video (any of its 795) and their truth, the
    plate."""
    want = sorted(set(frames) - set(k for k in _CACHE if isinstance(k, int)))
    if want:
        cap = cv2.VideoCapture(VIDEO)
        n = 0
        while n <= want[-1]:
            ok, f = cap.read()
            if not ok:
                raise RuntimeError("%s ends before frame %d" % (VIDEO, want[-1]))
            if n in want:
                f.setflags(write=False)
                _CACHE[n] = f
            n += 1
    return [_CACHE[n] for n in frames], [plate()] * len(frames)


def exposed(image, ev):
    levels = np.arange(256, dtype=np.float64)
    table = np.clip(255.0 * ((levels / 255.0) ** 2.2 * 2.0 ** ev) ** (1 / 2.2) + 0.5, 0, 255).astype(np.uint8)
    return table[image]


def noisy(image, sigma, seed):
    rng = np.random.default_rng(seed)
    return np.clip(image + rng.normal(0.0, sigma, image.shape), 0, 255).astype(np.uint8)


def _moved(size, degrees, dx, dy, scale=1.0):
    """The 2x3 map of a frame turned by `degrees` and scaled by `scale`
    about its middle, then shifted by (dx, dy). size: (width, height)."""
    w, h = size
    m = cv2.getRotationMatrix2D((w / 2.0, h / 2.0), degrees, scale)
    m[0, 2] += dx
    m[1, 2] += dy
    return m


def shaken(image, degrees, dx, dy, scale=1.0):
    h, w = image.shape[:2]
    m = _moved((w, h), degrees, dx, dy, scale)
    return cv2.warpAffine(image, m, (w, h), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REFLECT)


def cropped(image, rect, size):
    l, t, r, b = rect
    return cv2.resize(image[t:b, l:r], size, interpolation=cv2.INTER_CUBIC)


# Phone-like changes between shots, frame k of a burst (k = 0 is the first
# shot, left as it is by the steps and the shake).
EV_STEPS = (0.0, 0.15, -0.15, 0.15, -0.15)
SHAKES = ((0.0, 0, 0), (0.4, 3, -2), (-0.3, -4, 2), (0.2, 2, 4), (-0.4, -2, -3))
# A steadier hand: every frame but the first turned 0.3 degree either way.
SHAKES_03 = ((0.0, 0, 0), (0.3, 2, -1), (-0.3, -2, 1), (0.3, 1, 2), (-0.3, -1, -2))
# A zoom changing between shots (the lens breathing as it focuses): frame
# k scaled about its middle by ZOOM_STEP to the power ZOOMS[k] (0.25% in
# or out of the first frame, as the exposure steps go).
ZOOM_STEP, ZOOMS = 1.0025, (0, 1, -1, 1, -1)
CROP_RECT, CROP_SIZE = (96, 72, 672, 504), (1440, 1080)


def _motion(kind, k):
    """(degrees, dx, dy, scale) frame k of a burst moved by `kind` (shake,
    crop-shake, shake-0.3, zoom-0.25) is turned, shifted and scaled by."""
    if kind == "zoom-0.25":
        return 0.0, 0, 0, ZOOM_STEP ** ZOOMS[k % 5]
    d, x, y = (SHAKES_03 if kind == "shake-0.3" else SHAKES)[k % 5]
    return d, x, y, 1.0


def _smooth_half(h, w, left=True, ramp=120):
    """1 over one half of the frame, 0 over the other, a ramp of `ramp`
    pixels between: the edge of a cloud's shadow."""
    x = np.arange(w, dtype=np.float64)
    edge = np.clip((w / 2.0 - x) / ramp + 0.5, 0.0, 1.0)
    return np.tile(edge if left else 1.0 - edge, (h, 1))


# Flicker of mains light through a rolling shutter: bands a frame, and
# where they lie in each shot (radians), as the shots fall at no fixed time
# of the mains cycle.
FLICKER_BANDS, FLICKER_PHASES = 4, (0.0, 2.1, 4.0, 1.1, 5.2)


def lit(image, kind, k):
    """Frame k (0 = the first shot, left as it is) of a burst whose light
    changes by `kind`:
      wb-warm, wb-cool   white balance drifting 3% a frame (red up, blue
                         down, or the other way)
      wb-N               the warm drift at N% a frame (1-4)
      cloud-half         a cloud's shadow 20% deep over the left half from
                         frame 2 on (10% in frame 1)
      cloud-one          a shadow 30% deep over the right half of frame 2 only
      flicker            a horizontal band 5% deep moving down the frame
      flicker-N          four bands of light and dark across the rows, +-N%
                         (a rolling shutter under mains light), rolled on
                         by another phase in every frame, the first too
      tone               a tone curve of exponent 0.85 .. 1.15 a frame
    Applied to the frame and to its truth alike."""
    if k == 0 and not kind.startswith("flicker"):
        return image
    h, w = image.shape[:2]
    f = image.astype(np.float64)
    if kind.startswith("wb"):
        rate = {"wb-warm": 0.03, "wb-cool": -0.03}.get(kind) or float(kind[3:]) / 100.0
        gains = np.array([1.0 - rate * k, 1.0, 1.0 + rate * k])  # B, G, R
        f = f * gains
    elif kind == "cloud-half":
        f = f * (1.0 - (0.1 if k == 1 else 0.2) * _smooth_half(h, w))[:, :, None]
    elif kind == "cloud-one":
        if k != 2:
            return image
        f = f * (1.0 - 0.3 * _smooth_half(h, w, left=False))[:, :, None]
    elif kind == "flicker":
        y = np.arange(h, dtype=np.float64)
        band = 1.0 - 0.05 * np.exp(-(((y - (0.15 + 0.2 * k) * h) / (0.08 * h)) ** 2))
        f = f * band[:, None, None]
    elif kind.startswith("flicker-"):
        y = np.arange(h, dtype=np.float64)
        band = 1.0 + float(kind[8:]) / 100.0 * np.sin(2 * np.pi * FLICKER_BANDS * y / h + FLICKER_PHASES[k % 5])
        f = f * band[:, None, None]
    elif kind == "tone":
        e = (1.0, 0.85, 1.15, 0.92, 1.08)[k % 5]
        f = 255.0 * (f / 255.0) ** e
    else:
        raise ValueError(kind)
    return np.clip(f + 0.5, 0, 255).astype(np.uint8)


LIGHTS = ("wb-warm", "wb-cool", "cloud-half", "cloud-one", "flicker", "tone")


def panned(image, k, step):
    """Frame k of a pan of `step` pixels a frame to the right: a window of
    the frame moved by k x step, the part beyond the frame reflected (as a
    wider scene would show there)."""
    return shaken(image, 0.0, -step * k, 0)


def variant(frames, truths, kind):
    """(frames, truths) changed by `kind`: plain, ev (EV_STEPS), ev-E
    (steps of +-E EV in turn), noise, shake, shake-0.3, zoom-0.25, crop,
    crop-shake, a light change (lit), pan-N (N pixels a frame)."""
    out, truth = [], []
    for k, (f, t) in enumerate(zip(frames, truths)):
        if kind == "ev" or kind.startswith("ev-"):
            ev = float(kind[3:]) if kind.startswith("ev-") else 0.0
            step = EV_STEPS[k % 5] if kind == "ev" else (0.0, ev, -ev, ev, -ev)[k % 5]
            f = exposed(f, step)
            t = exposed(t, step)
        elif kind == "noise":
            f = noisy(f, 2.5, 85 + k)
        elif kind in MOVED:
            f, t = shaken(f, *_motion(kind, k)), shaken(t, *_motion(kind, k))
        elif kind in LIGHTS or kind.startswith("wb-") or kind.startswith("flicker-"):
            f, t = lit(f, kind, k), lit(t, kind, k)
        elif kind.startswith("pan-"):
            f, t = panned(f, k, int(kind[4:])), panned(t, k, int(kind[4:]))
        if kind in ("crop", "crop-shake"):
            f, t = cropped(f, CROP_RECT, CROP_SIZE), cropped(t, CROP_RECT, CROP_SIZE)
        out.append(f)
        truth.append(t)
    return out, truth


# Kinds whose frames are turned, shifted or scaled apart (variant).
MOVED = ("shake", "crop-shake", "shake-0.3", "zoom-0.25")


def shake_warps(kind, size, reference):
    """For a burst whose frames `kind` moved apart (a shake, a zoom:
    variant), per frame the 2x3 map of its pixels onto the reference
    frame's pixels (its own move undone, the reference's done); None for a
    burst not moved. size: (width, height) of the frames."""
    if kind not in ("shake", "shake-0.3", "zoom-0.25"):
        return None

    def full(k):
        return np.vstack([_moved(size, *_motion(kind, k)), [0.0, 0.0, 1.0]])
    return [(full(reference) @ np.linalg.inv(full(k)))[:2] for k in range(5)]


def _fit(result, crop, image, piece, reach, level, off=None):
    """(share, shift): the most of the piece's pixels (result in crop
    coordinates) within `level` of `image` (a whole frame) in every channel
    that `image` moved by some shift of up to `reach` pixels either way
    brings, and that shift; pixels of `image` where `off` (of its size) is
    set bring none."""
    l, t = crop[:2]
    ys, xs = np.nonzero(piece)
    kept = result[ys, xs].astype(np.int16)
    h, w = image.shape[:2]
    best = (-1.0, (0, 0))
    for dy in range(-reach, reach + 1):
        yy = np.clip(ys + t + dy, 0, h - 1)
        for dx in range(-reach, reach + 1):
            xx = np.clip(xs + l + dx, 0, w - 1)
            near = np.abs(kept - image[yy, xx].astype(np.int16)).max(axis=1) <= level
            share = float((near if off is None else near & ~off[yy, xx]).mean())
            best = max(best, (share, (dx, dy)))
    return best


# The least share of the frame a walker's mover has: the street video's
# farthest walkers are about 1/1600 of it, and the movers may show one in
# two parts (a head apart from the body where the ground is like his
# coat); a strip of tape flapping in the wind, of 60 pixels or less at
# 768x576, is no person.
PERSON_PART = 3200


def person_sized(area, pixels):
    """Whether a mover of `area` pixels of a frame of `pixels` can be a
    person or a part of one the movers split off (PERSON_PART)."""
    return area * PERSON_PART >= pixels


def _overlaps(a, b, reach):
    """Whether masks a and b of one size overlap by more than a third of
    their union with b moved by some shift of up to `reach` pixels either
    way (one figure a little aside: a person standing sways and turns)."""
    ys, xs = np.nonzero(a | b)
    if len(ys) == 0:
        return False
    y0, x0 = max(ys.min() - reach, 0), max(xs.min() - reach, 0)
    y1, x1 = ys.max() + reach + 1, xs.max() + reach + 1
    a, b = a[y0:y1, x0:x1], b[y0:y1, x0:x1]
    h, w = a.shape
    for dy in range(-reach, reach + 1):
        for dx in range(-reach, reach + 1):
            m = np.zeros_like(b)
            m[max(dy, 0):h + min(dy, 0), max(dx, 0):w + min(dx, 0)] = \
                b[max(-dy, 0):h + min(-dy, 0), max(-dx, 0):w + min(-dx, 0)]
            if 3 * (a & m).sum() > (a | m).sum():
                return True
    return False


def judge(result, crop, reference, frames, truths, level=30, onto=None, smallest=12, reach=3,
          notes=None):
    """Each walker of the reference frame (a mover against its truth, over
    `level` in some channel, of any size a person can have: person_sized)
    is gone from
    the result, a person standing, or LEFT. The result keeps pieces of it:
    its pixels still over `level` from the truth, opened as the movers are
    (lines one or two pixels wide are no body), of `smallest` pixels or
    more. A piece is a figure, whatever its size, when at least half of its
    pixels are within `level`/2 of the reference frame there (the walker
    kept: a head, a pair of feet) or of another frame's walker at a shift
    of up to `reach` pixels, that frame moved onto the reference's place
    and brought to its light (a figure a fill brought), and the truth at
    any shift of up to `reach` pixels fits fewer of them, and fewer than
    half, within `level`. Any other piece is no walker: a fill's seam (the
    scene a pixel or two off, its edges beside where they are), the scene
    as the frames show it where it is unlike the truth (a strip of tape
    flapping in the wind; a frame a little off and grainy, kept where no
    one walked: what a user sees there is the scene), a fill's blend. A
    figure, taken with the whole figure the result shows
    there (its movers touching the piece), is standing when, in at least
    half of the other frames, a mover of that frame overlaps it by more
    than a third of their union (the movers touching it, every mover
    around it, or the part of the movers touching it within half the
    figure's size of it, at a shift of up to `reach` pixels: a person
    standing sways, and one mover with someone beside him or with his body
    below a sign is far larger than what the result keeps): the same
    figure at the same place; two figures of one size
    half a body apart overlap by a third. A passer-by who is one mover with
    someone standing beside him is judged by what the result keeps of the
    two, and a person standing in a group by the movers that touch him too,
    not only the group around. A walker with no figure kept is gone; one
    with a figure not standing is LEFT. onto (shake_warps): the other
    frames are first moved onto the reference's place, so that "the same
    place" is the scene's, not the frame's (a shake moves frames several
    pixels apart). notes: a list that gets one (walker, piece area, share
    the truth fits, its shift, share a figure fits, frames showing it or
    None for no figure, the piece's mask) a piece. Returns (verdicts, ok):
    one (area, dB, frames showing it (the fewest over its figures), 'gone'
    | 'standing' | 'LEFT') a walker."""
    l, t, r, b = crop
    truth = truths[reference][t:b, l:r].astype(np.int16)
    own = walkers(frames[reference][t:b, l:r], truths[reference][t:b, l:r], level)
    count, labels, stats, _ = cv2.connectedComponentsWithStats(own.astype(np.uint8), connectivity=8)

    def placed(j, f, g):
        if onto is None:
            return walkers(f[t:b, l:r], g[t:b, l:r], level).astype(np.uint8)
        m = walkers(f, g, level).astype(np.uint8)
        return cv2.warpAffine(m, onto[j], (m.shape[1], m.shape[0]), flags=cv2.INTER_NEAREST)[t:b, l:r]
    others = [cv2.connectedComponents(placed(j, f, g), connectivity=8)[1]
              for j, (f, g) in enumerate(zip(frames, truths)) if j != reference]
    # The other frames' walkers as a fill would bring them: each frame
    # moved onto the reference's place and brought to its light (the
    # truths' ratio, smoothed), with its walkers (its movers of a size a
    # person can have).
    brought = []
    size = (frames[reference].shape[1], frames[reference].shape[0])
    light = cv2.blur(truths[reference].astype(np.float32), (15, 15)) + 1.0
    for j, o in zip([j for j in range(len(frames)) if j != reference], others):
        sizes = np.bincount(o.ravel())
        scenery = np.ones(truths[reference].shape[:2], bool)
        scenery[t:b, l:r] = ~np.isin(o, np.nonzero(person_sized(sizes, own.size))[0][1:])
        f, g = frames[j], truths[j]
        if onto is not None:
            f, g = (cv2.warpAffine(v, onto[j], size, flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REFLECT)
                    for v in (f, g))
        f = np.clip(f * (light / (cv2.blur(g.astype(np.float32), (15, 15)) + 1.0)) + 0.5, 0, 255).astype(np.uint8)
        brought.append((f, scenery))
    res = result.astype(np.int16)
    far = np.abs(res - truth).max(axis=2) > level
    shown_by_result = cv2.connectedComponents(walkers(result, truths[reference][t:b, l:r], level).astype(np.uint8),
                                              connectivity=8)[1]
    verdicts, ok = [], True
    for c in range(1, count):
        area = int(stats[c, cv2.CC_STAT_AREA])
        if not person_sized(area, own.size):
            continue
        where = labels == c
        mse = float(((res[where] - truth[where]).astype(np.float64) ** 2).mean())
        db = 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)
        kept = cv2.morphologyEx((where & far).astype(np.uint8), cv2.MORPH_OPEN, np.ones((3, 3), np.uint8))
        pieces, plabels, pstats, _ = cv2.connectedComponentsWithStats(kept, connectivity=8)
        showing = None
        for p in range(1, pieces):
            if pstats[p, cv2.CC_STAT_AREA] < smallest:
                continue
            mine = plabels == p
            scene, shift = _fit(result, crop, truths[reference], mine, reach, level)
            figure = max([_fit(result, crop, frames[reference], mine, 0, level // 2)[0]] +
                         [_fit(result, crop, f, mine, reach, level // 2, scenery)[0] for f, scenery in brought])
            if 2 * figure < 1 or 2 * scene >= 1 or scene >= figure:
                if notes is not None:
                    notes.append((c, int(pstats[p, cv2.CC_STAT_AREA]), scene, shift, figure, None, mine))
                continue
            # The whole figure the result shows there: its movers that
            # touch the piece.
            touched = np.unique(shown_by_result[mine])
            piece = np.isin(shown_by_result, touched[touched > 0]) | mine
            ys, xs = np.nonzero(piece)
            x, y, w, h = xs.min(), ys.min(), xs.max() + 1 - xs.min(), ys.max() + 1 - ys.min()
            box = np.zeros_like(piece)
            box[max(y - h // 2, 0):y + h + h // 2, max(x - w, 0):x + 2 * w] = True
            close = np.zeros_like(piece)
            close[max(y - h // 2, 0):y + h + h // 2, max(x - w // 2, 0):x + w + w // 2] = True
            shown = 0
            for o in others:
                touching = np.unique(o[piece])
                near = np.isin(o, touching[touching > 0])
                around = (o > 0) & box
                here = near & close
                # The same figure at the same place: a mover of that frame
                # of much the piece's shape, or the part of it about the
                # piece (within half the piece's size), a pixel or three
                # aside: a man's head above a sign, or a man whose hand
                # another holds, is one mover with the body below the sign
                # or the other man, far larger than what the result keeps.
                shown += 3 * (piece & near).sum() > (piece | near).sum() or \
                    3 * (piece & around).sum() > (piece | around).sum() or \
                    _overlaps(piece, here, reach)
            if notes is not None:
                notes.append((c, int(pstats[p, cv2.CC_STAT_AREA]), scene, shift, figure, shown, mine))
            showing = shown if showing is None else min(showing, shown)
        if showing is None:
            what = "gone"
        elif 2 * showing >= len(others):
            what = "standing"
        else:
            what = "LEFT"
            ok = False
        verdicts.append((area, db, showing or 0, what))
    return verdicts, ok


def misplaced(result, crop, reference, frames, truths, level=30, reach=6, margin=8):
    """Walkers of the reference (as judge counts them) whose place the
    result shows moved: around each (its box grown by `margin`), the truth
    moved by some shift of up to `reach` pixels matches the result with
    under two thirds of the mean error it leaves unmoved, and that shift is
    more than a pixel either way (a fill taken from a frame lined up wrong;
    a pixel's slack is the resampling's). Returns one (box, shift, error
    unmoved, error moved) a misplaced walker."""
    l, t, r, b = crop
    truth = truths[reference].astype(np.float64)
    res = result.astype(np.float64)
    own = walkers(frames[reference][t:b, l:r], truths[reference][t:b, l:r], level)
    count, _, stats, _ = cv2.connectedComponentsWithStats(own.astype(np.uint8), connectivity=8)
    h, w = own.shape
    found = []
    for c in range(1, count):
        x, y, bw, bh, area = stats[c]
        if not person_sized(area, own.size):
            continue
        x0, y0 = max(x - margin, reach), max(y - margin, reach)
        x1, y1 = min(x + bw + margin, w - reach), min(y + bh + margin, h - reach)
        if x1 - x0 < 8 or y1 - y0 < 8:
            continue
        # Result pixel (x, y) of the crop is truth pixel (x + l, y + t).
        part = res[y0:y1, x0:x1]

        def err(dx, dy):
            return float(np.abs(part - truth[y0 + t + dy:y1 + t + dy, x0 + l + dx:x1 + l + dx]).mean())
        if y0 + t - reach < 0 or x0 + l - reach < 0 or y1 + t + reach > truth.shape[0] or \
                x1 + l + reach > truth.shape[1]:
            continue
        unmoved = err(0, 0)
        best = min((err(dx, dy), dx, dy) for dy in range(-reach, reach + 1) for dx in range(-reach, reach + 1))
        if max(abs(best[1]), abs(best[2])) > 1 and 3 * best[0] < 2 * unmoved:
            found.append(((x0 + l, y0 + t, x1 + l, y1 + t), best[1:], unmoved, best[0]))
    return found


def figures_over(result, crop, reference, frames, truths, level=30, onto=None):
    """Pieces of the result at the places of the reference's walkers that
    judge takes for figures, whatever their size, standing or not: a figure
    a fill brought in, or a part of a walker kept. Returns one (area, box
    left, top, right, bottom in the crop) a piece."""
    notes = []
    judge(result, crop, reference, frames, truths, level=level, onto=onto, notes=notes)
    found = []
    for note in notes:
        if note[5] is None:
            continue
        ys, xs = np.nonzero(note[6])
        found.append((note[1], (int(xs.min()), int(ys.min()), int(xs.max()) + 1, int(ys.max()) + 1)))
    return found


def person_movers(frame, truth, level=30):
    """A frame's movers (walkers) of a size a person can have
    (person_sized): a strip of tape flapping in the wind is none."""
    movers = walkers(frame, truth, level).astype(np.uint8)
    n, found, stats, _ = cv2.connectedComponentsWithStats(movers, connectivity=8)
    return np.isin(found, [c for c in range(1, n) if person_sized(stats[c, cv2.CC_STAT_AREA], movers.size)])


def fillable(frames, truths, level=30, onto_of=None, smallest=12, reach=3):
    """Whether some frame's passers-by could each be filled with the scene,
    as a user sees it: every pixel of each of its walkers (its movers
    against the truth of a size a person can have: person_sized) at a
    place that some other frame shows empty (no walker of that frame
    there), but where a person stands. What of the frame's walkers no other
    frame shows empty, in pieces of `smallest` pixels or more (the judge's
    least piece), is a person standing when at least half of the other
    frames show the same figure there: at least half of the piece's pixels
    within `level`/2 of that frame, brought to this frame's light, at a
    shift of up to `reach` pixels (a person standing sways); a different
    person in each frame (people taking turns at a spot), or the same one
    in fewer frames, leaves the place unfillable. onto_of(i): the maps of
    the other frames onto frame i's place (shake_warps), or None for a
    burst not moved."""
    size = (frames[0].shape[1], frames[0].shape[0])
    found = [person_movers(f, t, level) for f, t in zip(frames, truths)]
    for i in range(len(frames)):
        onto = onto_of(i) if onto_of else None
        light = cv2.blur(truths[i].astype(np.float32), (15, 15)) + 1.0
        empty = np.zeros(found[i].shape, bool)
        others = []
        for j in range(len(frames)):
            if j == i:
                continue
            m, f, g = found[j], frames[j], truths[j]
            if onto is not None:
                m = cv2.warpAffine(m.astype(np.uint8), onto[j], size, flags=cv2.INTER_NEAREST) > 0
                f, g = (cv2.warpAffine(v, onto[j], size, flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REFLECT)
                        for v in (f, g))
            empty |= ~m
            lit = np.clip(f * (light / (cv2.blur(g.astype(np.float32), (15, 15)) + 1.0)) + 0.5, 0, 255)
            others.append(lit.astype(np.uint8))
        covered = (found[i] & ~empty).astype(np.uint8)
        count, labels, stats, _ = cv2.connectedComponentsWithStats(covered, connectivity=8)
        ok = True
        for c in range(1, count):
            if stats[c, cv2.CC_STAT_AREA] < smallest:
                continue
            piece = labels == c
            same = sum(2 * _fit(frames[i], (0, 0), o, piece, reach, level // 2)[0] >= 1 for o in others)
            if 2 * same < len(others):
                ok = False
                break
        if ok:
            return True
    return False


def _key():
    h = hashlib.sha256()
    with open(os.path.abspath(__file__), "rb") as f:
        h.update(f.read())
    h.update(cv2.__version__.encode())
    return h.hexdigest()[:16]


def written(name, frames, truths):
    """The burst's frames as JPEG files (OpenCV, quality 92) in a folder,
    decoded back, and the folder. With TARVEX_BURST_CACHE the folder is kept
    there under a key of this file and OpenCV's version (written under a
    temporary name and renamed into place), and a later run of either build
    tree reads it; without, a temporary folder the caller removes."""
    root = os.environ.get("TARVEX_BURST_CACHE") or None
    if root:
        folder = os.path.join(root, "objremove-variants-" + _key(), name)
        if not os.path.isfile(os.path.join(folder, "f%d.jpg" % len(frames))):
            os.makedirs(os.path.dirname(folder), exist_ok=True)
            tmp = tempfile.mkdtemp(prefix=name + ".", dir=os.path.dirname(folder))
            for k, f in enumerate(frames):
                cv2.imwrite(os.path.join(tmp, "f%d.jpg" % (k + 1)), f, [cv2.IMWRITE_JPEG_QUALITY, 92])
            try:
                os.rename(tmp, folder)
            except OSError:  # another run put it there first
                shutil.rmtree(tmp, ignore_errors=True)
        temporary = False
    else:
        folder = tempfile.mkdtemp(prefix="objremove-" + name + ".")
        for k, f in enumerate(frames):
            cv2.imwrite(os.path.join(folder, "f%d.jpg" % (k + 1)), f, [cv2.IMWRITE_JPEG_QUALITY, 92])
        temporary = True
    decoded = [cv2.imread(os.path.join(folder, "f%d.jpg" % (k + 1)), cv2.IMREAD_COLOR) for k in range(len(frames))]
    return folder, decoded, temporary


def made(scene, frames, kind="plain"):
    """A burst of video frames (scene 'video', truth the plate), of their
    walkers on the other photo ('pasted'), of the plate with one faint
    walker ('faint', as many frames), or of the walkers over rippling water
    ('water'), or of two walkers side by side ('pair', 'pair-60' 60 pixels
    apart; frames: the left one's place in each), or of a busy spot
    ('spot', frames: who stands there in each), or of a walker near the
    camera with a small figure over one of his places ('refill', frames:
    those the figure stands in), or of frames of the whole street video
    ('street'), changed by `kind`."""
    make = {"video": video_burst, "pasted": pasted_burst, "faint": faint_burst, "water": water_burst,
            "pair": pair_burst, "pair-60": lambda frames: pair_burst(frames, 60),
            "pair-touch": lambda frames: pair_burst(frames, TOUCH_GAP), "spot": spot_burst,
            "refill": refill_burst, "street": street_burst}[scene]
    frames, truths = make(frames)
    return variant(frames, truths, kind)


# Levels from the truth at which a scene's movers are told: the faint
# walker is 12 levels off the ground (JPEG and noise stay within 6).
LEVELS = {"video": 30, "pasted": 30, "faint": 7, "water": 30, "pair": 30, "pair-60": 30, "pair-touch": 30,
          "spot": 30,
          "refill": 30, "street": 30}
