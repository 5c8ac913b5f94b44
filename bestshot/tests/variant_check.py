#!/usr/bin/python3
"""bestshot-run (under qemu) on variants of the shared bursts that a phone
makes without changing which frame of a face is sharp (made by burstmake.py),
judged with OpenCV and numpy: a result with status 0 must take every face from its sharp frame
(closest to that frame, undone of its shake and exposure, at least
MIN_FACE_DB to it and at least MIN_SHARPNESS of its sharpness there); where
the engine cannot vouch for that it must say so with the table's warning.
Whatever the status, every person the tool reports from a frame other than
the first must show that frame in the picture: of the cells of the inner
half of its rectangle where one of that frame and frame 1 is sharp and the
other blurred (of 16 cells, fewer on a small face), under a quarter may be
nearer frame 1 (facecheck.reported_from_frames; an eye band left as the
reference is 8 of 13). Tables (each case on the five-face burst and on
group-3's picture with its faces sharp in the shared burst's frames):

  exposure  frames of another exposure: ramps of +-0.2 EV and +0.1 EV a
            frame, a ramp of 5 levels a frame, one frame 0.5 EV brighter
            (an exposure step is a gain of 2^(EV/2.2) on the encoded
            levels); faces detected. Warning allowed: 24.

  turn      frames turned by 0.25 to 1.25 degrees about the centre (all four
            in turn clockwise and anticlockwise, or frame 3 alone); faces
            given as the truth boxes moved by the shake. Warning allowed:
            22 (a frame turned more than the alignment follows).

  overlap   a second box found in frames 1 and 2 over the lower third of
            every face and the neck below it (a detector's box on a chin or
            collar, its person taken from whichever frame its box measures
            sharpest); faces given. No warning allowed.

  small     frames of 640x480 and 1280x960 (faces of 50 to 130 pixels);
            faces detected. Warning allowed: 23 (a face measures sharpest
            in a frame that cannot offer it).

  sharpness bursts whose faces a sharpness measure over the skin-coloured
            pixels of a box ranked wrong with status 0 (SHARPNESS below):
            the five-face burst and group-3's shared burst cut to 1000x703
            and stretched in contrast x1.8 about grey (faces given, as
            quality_survey.py makes and boxes them), and group-3's shared burst
            scaled to 800 pixels wide as the demo's sample is made (OpenCV
            area interpolation, cjpeg quality 88; faces detected). No
            warning allowed.

  plainturn the five faces in front of a plain backdrop, every frame but
            the first turned by 0.2 to 0.6 degree (PLAINTURN); faces given.
            Warning allowed: 22 (a face that cannot be placed).

  balance   the white balance drifting by +-5% of red and blue a frame
            (warm and cool by turns, a ramp, one frame warmer, red and blue
            together) on the plain backdrop and the five-face burst (BALANCE);
            faces given. No warning allowed.

  smallsharp small frames whose faces the measure over the skin-coloured
            pixels ranked wrong with status 0 (SMALLSHARP below): the
            five-face burst at 656x492 and 800x600 (faces given), and
            group-3's shared burst fitted to 800x532 (halved and cut) and
            turned 270 degrees as a phone stores a portrait photo (faces
            detected; the picture turned back and judged against the turned
            frames as decoded, turned back). Warning allowed: 23, as in
            small.

  covered   something other than a face where a face belongs in one
            frame (COVERED: a passer-by's body, a post, the head turned to
            profile, a hand or an object of the skin's colour over part of
            it), or the face's expression changed there; faces given or
            detected. A face whose sharp frame is clear (an expression
            leaves it clear) must come from there with status 0; where a
            face's sharp frame is covered, warning 22 or 23. Whatever the
            status, no face may be nearest a frame where it is covered.

  many      more faces than the engine takes (MANY: eleven, the eleventh
            sharp in frame 3); faces detected. A warning (25, or 22, 23,
            24), never status 0; with 25 every face taken from its sharp
            frame; every face not taken stays frame 1's.

  placed    small faces (52 to 76 pixels) in 640x480 frames shifted by
            fractions of a pixel and turned 0.3 degree, on the five faces
            and the plain backdrop (PLACED); faces given. Status 0 also
            holds every face within MOST_OFF pixels of its sharp frame.
            Warning allowed: 22 or 23.

  walker    a walker behind a person in frames 2-5 (once with that
            person's mouth opened in its sharp frame), and motion blur
            under noise (WALKER); faces given. Status 0 also holds every face
            within WALKER_OFF pixels of its sharp frame. Warning allowed:
            22, where the walker is behind the face taken.

  zoom      frames turned by +-0.7 degree and zoomed toward the subject,
            their corners moved 14 and 16.2 pixels, and at 640x480 and
            648x453 turned by 0.5 and 0.75 degree (ZOOM); faces given. No
            warning allowed. Frames turned by 1.5 to 3 degrees at those
            two sizes, with and without a zoom: warning 22 with every face
            the reference's.

Under the sanitizers (TARVEX_SANITIZE) the small table's 1280x960 frames
give way to 648x488 and get their faces given (SANITIZED_SMALL,
SANITIZED_GIVEN), and the scenes of the exposure and overlap
tables are made at half their size (HALVED).

usage: variant_check.py BESTSHOT_RUN TABLE [K/N]
K/N runs every N-th case from the K-th (1-based). Exit 77 (skipped) without
the shared bursts.
"""
import os
import sys
import tempfile

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import burstmake  # noqa: E402
from covercases import COVERED, MANY, covered_frames, eleven_faces, persons_of  # noqa: E402
import facecheck  # noqa: E402
import size_check  # noqa: E402

MIN_FACE_DB = 28.0
# Share of its sharp frame's sharpness (Laplacian variance of the inner
# half of the box) a face keeps in the picture: the frames' JPEG encoding
# alone keeps 0.88-0.93 of it; a bilinear read between pixels about 0.5-0.8.
MIN_SHARPNESS = 0.8
SCENES = ("five faces", "group-3")


def ev(step):
    return 2.0 ** (step / 2.2)


EXPOSURE = [
    ("ramp +0.2 EV", {"gains": tuple(ev(0.2 * k) for k in range(5))}),
    ("ramp -0.2 EV", {"gains": tuple(ev(-0.2 * k) for k in range(5))}),
    ("ramp +0.1 EV", {"gains": tuple(ev(0.1 * k) for k in range(5))}),
    ("ramp +0.15 EV", {"gains": tuple(ev(0.15 * k) for k in range(5))}),
    ("ramp +5 levels", {"offsets": (0, 5, 10, 15, 20)}),
    ("frame 3 +0.5 EV", {"gains": (1, 1, ev(0.5), 1, 1)}),
]


def turned(angle, frames=(2, 3, 4, 5)):
    """The default shifts, with the given frames turned by +-angle in turn."""
    return tuple((dx, dy, (angle if k % 2 else -angle) if k + 1 in frames else a)
                 for k, (dx, dy, a) in enumerate(burstmake.DEFAULT_SHAKE))


TURN = [("all turned %.2f" % a, {"shake": turned(a)}) for a in (0.25, 0.5, 0.75, 1.0, 1.25)] + [
    ("frame 3 turned %.2f" % a, {"shake": turned(a, (3,))}) for a in (0.75, 1.25)]
# The five faces in front of a plain backdrop (burstmake.plain_group), every
# frame but the first turned: where the block mesh finds nothing to
# measure, the faces must still land where they belong; faces given.
PLAINTURN = [("all turned %.2f" % a, "plain backdrop", {"shake": turned(a)}, True)
             for a in (0.2, 0.3, 0.4, 0.5, 0.6)]
# White balance drifting from frame to frame (red and blue gains of frames
# 1 to 5) on the plain backdrop and the five-face burst; faces given.
BALANCES = [
    ("warm and cool by turns 5%", ((1, 1), (1.05, 0.95), (0.95, 1.05), (1.05, 0.95), (0.95, 1.05))),
    ("warmer 2.5% a frame", ((1, 1), (1.025, 0.975), (1.05, 0.95), (1.075, 0.925), (1.1, 0.9))),
    ("frame 3 warmer 5%", ((1, 1), (1, 1), (1.05, 0.95), (1, 1), (1, 1))),
    ("red and blue up and down 5%", ((1, 1), (1.05, 1.05), (0.95, 0.95), (1.05, 1.05), (0.95, 0.95))),
]
BALANCE = [(name, scene, {"balance": b}, True) for scene in ("plain backdrop", "five faces")
           for name, b in BALANCES]
# A box over the lower third of every face and the neck below it, found in
# frames 1 and 2 only (a detector's box on a chin or a collar; it covers
# less than half of itself, so it stays a person of its own): the real face
# must keep its own choice wherever that box's person is taken from.
OVERLAP = [("false box under every face", {"false_boxes": (1, 2)})]
# Previews and small bursts: faces of 50 to 130 pixels.
SMALL = [("%dx%d" % size, {"size": size}) for size in ((640, 480), (1280, 960))]
SANITIZED = os.environ.get("TARVEX_SANITIZE", "0") in ("1", "ON", "TRUE")
# Under the sanitizers what counts is the paths the frames take, not the
# pictures, which the plain build judges at both sizes: 648x488 works at
# the same ratio as 1280x960 (2) with no working columns or rows left over
# either (sanitized_same_paths() holds it to that), on a quarter of its
# pixels (4.2 s of CPU there against 7 s at 960x720, the size taken before).
SANITIZED_SMALL = {(1280, 960): (648, 488)}
if SANITIZED:
    SMALL = [("%dx%d" % size, {"size": size}) for size in
             (SANITIZED_SMALL.get(kw["size"], kw["size"]) for _, kw in SMALL)]
# Under the sanitizers the scenes' bursts of the exposure and overlap
# tables are made at half their size (HALVED): a quarter of the pixels for
# the engine and the detector, at the same path classes as the full scenes
# (size_check.path_classes: working ratio 4 becomes 2, the same class;
# landscape; no working columns left over, rows left over; an odd height;
# sanitized_same_paths() holds it to that), the exposure case still ending
# in its warning. Not the turn table: a turn moves a halved frame's edges by
# half the pixels, within what the alignment follows, and its frame-3 case
# would no longer take warning 22's path. The plain build judges the full
# scenes.
HALVED = (800, 563)
HALVED_TABLES = ("exposure", "overlap")
# Faces once taken from a blurred frame with status 0: (name, scene, burst
# parameters, faces given). The scene "group-3 burst" is the shared burst
# itself (its own blurs and shakes), remade by quality_survey.group_variant
# or, with "demo_width", scaled as the demo's sample is made.
SHARPNESS = [
    ("1000x703", "five faces", {"size": (1000, 703)}, True),
    ("1000x703", "group-3 burst", {"size": (1000, 703)}, True),
    ("contrast x1.8", "five faces", {"contrast": 1.8}, True),
    ("contrast x1.8", "group-3 burst", {"contrast": 1.8}, True),
    ("800 wide as the demo sample", "group-3 burst", {"demo_width": 800}, False),
]
# Small frames whose faces the measure over a box's skin-coloured pixels
# took from a blurred frame with status 0, as SHARPNESS; "turn" turns every
# frame by that many degrees (TURNED) after the burst is made.
SMALLSHARP = [
    ("656x492", "five faces", {"size": (656, 492)}, True),
    ("800x600", "five faces", {"size": (800, 600)}, True),
    ("800x532 turned 270", "group-3 burst", {"size": (800, 532), "turn": 270}, False),
]
# What the picture holds of each person whatever the other persons are, at
# small sizes and at the frame's borders; faces given (PERSONS). "alone"
# (i, j): the run is made again with faces i and j alone in the faces file
# (the farthest face beside i: one face alone is handed out whole), and face
# i's inner half must be the same in both pictures. "grow" g: every face is
# given by its box grown g times about its centre (a detector's box of the
# whole head), so that each box reaches over its neighbours' edges; and
# "warnings" the warnings that case allows instead of the table's. The
# scenes "border SIDE" are the five-face picture cut to 1200x844 with a
# face BORDER_GAP pixels from that side (the faces wholly inside kept).
BORDER_GAP = 4
PERSONS = [
    ("face 0 with all and with one other", "five faces", {"size": (800, 563), "alone": (0, 2)}, True),
    ("face 3 with all and with one other", "five faces", {"size": (800, 563), "alone": (3, 1)}, True),
    ("640x480", "five faces", {"size": (640, 480)}, True),
    ("640x480", "plain backdrop", {"size": (640, 480)}, True),
    ("areas overlapping, 480x360", "five faces", {"size": (480, 360)}, True),
    ("face 0 beside a post moving past face 4", "five faces",
     {"size": (800, 563), "mover": (4, 6), "alone": (0, 2)}, True),
    ("a post moving past face 1, over it in a blurred frame", "five faces",
     {"size": (800, 563), "mover": (1, 6)}, True),
    # Every face can be given from its sharp frame: no warning.
    ("boxes 2.2 times the faces over each other's edges, 1580x796", "group-3",
     {"size": (1580, 796), "grow": 2.2, "warnings": ()}, True),
] + [("face at the %s border" % side, "border " + side, {}, True)
     for side in ("left", "top", "right", "bottom")]
# Small faces registered to half a pixel: the five-face picture and the
# plain backdrop fitted to 460x345 and set in a 640x480 frame (reflected
# about its edges; faces of 52 to 76 pixels), frames 2-5 shifted by
# fractions of a pixel and turned by +-0.3 degree (SMALLFACES); faces
# given. Status 0 holds each face placed within MOST_OFF pixels of its
# sharp frame (facecheck.placement_error), else warning 22 or 23.
MOST_OFF = 0.5
SMALLFACES_AT = ((460, 345), (640, 480))
FRACTIONS = (0, 0.5, 0.3, -0.4, 0.45)


def fraction_turned(angle):
    """turned(angle) with every shift moved by a fraction of a pixel."""
    return tuple((dx + q, dy - q, a) for (dx, dy, a), q in zip(turned(angle), FRACTIONS))


PLACED = [("small faces turned 0.3", "small five faces", {"shake": fraction_turned(0.3)}, True),
          ("small faces turned 0.3", "small plain backdrop", {"shake": fraction_turned(0.3)}, True)]


def walking(face, step=3):
    """A walker behind the person of that face in frames 2 to 5, step
    eighths of the face a frame to the right (burstmake's "behind" covers)."""
    return tuple(("behind%d" % (step * (k - 3)), face, k) for k in range(2, 6))


# A walker behind a person in frames 2-5 draws that face's registration
# (the five faces at 800x563, faces given): behind face 2, its face pasted
# 1.1 pixels off with status 0 (25 dB against its sharp source) before the
# result check measured the pasted face against the reference's; now
# status 0 holds every face within WALKER_OFF pixels of its sharp source,
# else warning 22. Behind face 3, and motion blur of 9 pixels under noise
# of 2 levels, every face was placed right: no warning allowed there (the
# check must not refuse them).
WALKER_OFF = 1.0
WALKER = [("a walker behind face 2", "five faces", {"size": (800, 563), "walker": 2}, True),
          ("a walker behind face 3", "five faces",
           {"size": (800, 563), "walker": 3, "warnings": ()}, True),
          ("motion blur 9 pixels, noise 2", "five faces",
           {"size": (800, 563), "motion": 9, "noise": 2, "warnings": ()}, True),
          # A face whose expression changed is placed by the half the change
          # left alone: with a walker behind it, still within a pixel, else 22.
          ("a walker behind face 2, its mouth opened to talk in its sharp frame", "five faces",
           {"size": (800, 563), "walker": 2, "covers": (("talk", 2, 3),)}, True)]
def zoomed(reach, angle, size=(1600, 1125)):
    """The default shifts, frames 2-5 turned by +-angle in turn and zoomed
    toward the subject, frame k+1 by k quarters of frame 5's zoom, which
    moves frame 5's corners (of a frame of size) reach pixels from where
    its shift puts them."""
    half = 0.5 * np.hypot(*size)
    t = np.radians(angle)
    # |z e^{it} - 1| = reach / half, solved for z.
    r = reach / half
    z = np.cos(t) + np.sqrt(r * r - np.sin(t) ** 2)
    out = []
    for k, (dx, dy, a) in enumerate(burstmake.DEFAULT_SHAKE):
        if k == 0:
            out.append((dx, dy, a))
            continue
        zk = 1 + (z - 1) * k / 4.0
        out.append((dx, dy, angle if k % 2 else -angle, round(float(zk), 6)))
    return tuple(out)


def turned_zoomed(angle, zoom):
    """turned(angle) with frames 2-5 zoomed toward the subject, frame k+1
    by k quarters of zoom - 1."""
    return tuple(row if k == 0 else row + (round(1 + (zoom - 1) * k / 4.0, 6),)
                 for k, row in enumerate(turned(angle)))


# Frames 2-5 turned by +-0.7 degree and zoomed toward the subject, frame
# by frame more, so that frame 5's corners move 14 and 16.2 pixels from
# where its shift puts them (the turn alone 11.9), on the five faces and
# the plain backdrop at 1600x1125 (ZOOM); faces given. No warning allowed:
# the alignment follows such a frame. The alignment's reach is counted in
# working pixels (the frame reduced by the engine's ratio: 4 there, 2 at
# 648x453, 1 at 640x480): the same scenes at the two small sizes, turned
# by 0.5 degree (3.5 pixels at the corners) at 640x480 and by 0.75 degree
# zoomed to 6.5 pixels at 648x453, are followed (no warning); turned by
# 1.5 to 3 degrees, with and without a zoom of 1% at frame 5 (10 to 21
# pixels), they are not: warning 22 with every face the reference's
# ("beyond": a face from any other frame fails), where the reach counted
# in full pixels took some faces from blurred frames, or pasted them a
# pixel off, with 22 or 23 (the five faces in front of the room for the
# turns of 1.5 and 2.5 degrees, the plain backdrop for 2 and 3).
ZOOM = [("turned 0.7 zoomed, corners %.1f px" % r, scene, {"shake": zoomed(r, 0.7)}, True)
        for r in (14.0, 16.2) for scene in ("five faces", "plain backdrop")] + [
    ("%dx%d %s" % (size + (name,)), scene, dict(kw, size=size), True)
    for size, name, kw in (((640, 480), "turned 0.5", {"shake": turned(0.5)}),
                           ((648, 453), "turned 0.75 zoomed, corners 6.5 px",
                            {"shake": zoomed(6.5, 0.75, (648, 453))}))
    for scene in ("five faces", "plain backdrop")] + [
    ("%dx%d turned %.1f%s" % (size + (a, " zoomed 1%" if z > 1 else "")),
     "five faces" if a in (1.5, 2.5) else "plain backdrop",
     {"shake": turned_zoomed(a, z) if z > 1 else turned(a), "size": size, "beyond": True}, True)
    for size in ((640, 480), (648, 453)) for a in (1.5, 2.0, 2.5, 3.0) for z in (1.0, 1.01)] + [
    # Small faces under noise, turned and zoomed near the reach: every
    # frame's parts stand apart as much as something over a part of one
    # would (the face sharp in frame 2 was refused as covered, with 23).
    ("648x453 turned 1.00 zoomed, corners 8.0 px, noise 2", "five faces",
     {"size": (648, 453), "shake": zoomed(8.0, 1.0, (648, 453)), "noise": 2}, True)]
TURNED = {90: (cv2.ROTATE_90_COUNTERCLOCKWISE, cv2.ROTATE_90_CLOCKWISE),
          180: (cv2.ROTATE_180, cv2.ROTATE_180),
          270: (cv2.ROTATE_90_CLOCKWISE, cv2.ROTATE_90_COUNTERCLOCKWISE)}
TABLES = {"exposure": (EXPOSURE, (24,), False), "turn": (TURN, (22,), True),
          "small": (SMALL, (23,), False), "overlap": (OVERLAP, (), True),
          "sharpness": (SHARPNESS, (), None), "smallsharp": (SMALLSHARP, (23,), None),
          "plainturn": (PLAINTURN, (22,), None), "balance": (BALANCE, (), None),
          "persons": (PERSONS, (22, 23), None), "covered": (COVERED, (), None), "many": (MANY, (22, 23, 24, 25), None), "placed": (PLACED, (22, 23), None), "zoom": (ZOOM, (), None),
          "walker": (WALKER, (22,), None)}
# The tables whose cases name their scene and whether faces are given.
PER_CASE = ("covered", "many", "sharpness", "smallsharp", "plainturn", "balance", "persons", "placed", "zoom",
            "walker")
# Under the sanitizers the ratio-2 frames get their faces given (the truth
# boxes moved by the shake): the detector's small faces run on the 640x480
# frames, and the working ratio 2 (the frames' only other path class) needs
# no second detection, most of a minute of CPU there.
SANITIZED_GIVEN = ("648x488",)


def sanitized_same_paths():
    """Whether the sanitizers' stand-ins take the path classes of what they
    stand for: the halved scenes those of the full scenes (group-3's
    picture, which the five faces are pasted into), each SANITIZED_SMALL
    size those of its table size; says which they miss."""
    h, w = cv2.imread(os.path.join(burstmake.BURSTS, "group-3", "f1.jpg")).shape[:2]
    ok = True
    for full, stand_in in [((w, h), HALVED)] + sorted(SANITIZED_SMALL.items()):
        want, got = size_check.path_classes(full), size_check.path_classes(stand_in)
        if want != got:
            print("FAIL %dx%d under the sanitizers takes path classes %s, %dx%d %s" % (
                stand_in + (sorted(got - want, key=str),) + full + (sorted(want - got, key=str),)))
            ok = False
    return ok


def demo_sample(group, folder, width, quality=88):
    """A shared burst scaled to width as the demo's sample is made (OpenCV
    area interpolation, cjpeg at quality, 4:2:0); its truth boxes and
    shifts scaled alike. Returns (truth, shakes)."""
    import quality_survey
    src = os.path.join(burstmake.BURSTS, group)
    os.makedirs(folder, exist_ok=True)
    for k in range(1, 6):
        img = cv2.imread(os.path.join(src, "f%d.jpg" % k))
        s = width / img.shape[1]
        img = cv2.resize(img, (width, int(round(img.shape[0] * s))), interpolation=cv2.INTER_AREA)
        quality_survey.cjpeg(img, os.path.join(folder, "f%d.jpg" % k), quality)
    truth = [[int(round(v * s)) for v in row[:4]] + [int(row[4])]
             for row in burstmake.read_rows(os.path.join(src, "truth.txt"))]
    shakes = [[k, dx * s, dy * s, a]
              for k, dx, dy, a in burstmake.read_rows(os.path.join(src, "shake.txt"))]
    return truth, shakes


def make(scene, folder, kw):
    """The burst of a scene: burstmake's five-face picture, group-3's
    picture with every face sharp, each face blurred in every frame but
    its sharp one of the shared burst, or that shared burst itself."""
    if scene == "group-3 burst":
        if "demo_width" in kw:
            return demo_sample("group-3", folder, kw["demo_width"])
        import quality_survey
        return quality_survey.group_variant("group-3", folder, **kw)
    if scene.startswith("border "):
        base, faces = border_cut(scene.split()[1])
        truth, shakes = burstmake.make_burst(folder, base=base, faces=faces, **kw)
        return truth, shakes
    if scene == "eleven faces":
        base, faces = eleven_faces()
        return burstmake.make_burst(folder, base=base, faces=faces, **kw)
    if scene.startswith("small "):
        base, faces = burstmake.clean_group() if scene == "small five faces" else burstmake.plain_group()
        (w, h), (W, H) = SMALLFACES_AT
        base, faces, _ = burstmake.fit(base, faces, (w, h))
        x0, y0 = (W - w) // 2, (H - h) // 2
        base = cv2.copyMakeBorder(base, y0, H - h - y0, x0, W - w - x0, cv2.BORDER_REFLECT_101)
        faces = [(x + x0, y + y0, fw, fh) for x, y, fw, fh in faces]
        return burstmake.make_burst(folder, base=base, faces=faces, **kw)
    if scene == "five faces":
        truth, shakes = burstmake.make_burst(folder, **kw)
    elif scene == "plain backdrop":
        base, faces = burstmake.plain_group()
        truth, shakes = burstmake.make_burst(folder, base=base, faces=faces, **kw)
    else:
        base, faces = burstmake.sharp_group(scene)
        best = [int(row[4]) for row in
                burstmake.read_rows(os.path.join(burstmake.BURSTS, scene, "truth.txt"))]
        truth, shakes = burstmake.make_burst(folder, base=base, faces=faces, best=best, **kw)
    return truth, shakes


def border_cut(side, size=(1200, 844), gap=BORDER_GAP):
    """The five-face picture cut to size with the face nearest that side
    gap pixels from it; the faces wholly inside, moved alike."""
    base, faces = burstmake.clean_group()
    h, w = base.shape[:2]
    cw, ch = size
    key = {"left": lambda f: f[0], "top": lambda f: f[1], "right": lambda f: -(f[0] + f[2]),
           "bottom": lambda f: -(f[1] + f[3])}[side]
    x, y, fw, fh = min(faces, key=key)
    x0 = {"left": x - gap, "right": x + fw + gap - cw}.get(side, x + fw // 2 - cw // 2)
    y0 = {"top": y - gap, "bottom": y + fh + gap - ch}.get(side, y + fh // 2 - ch // 2)
    if side in ("top", "bottom"):
        x0 = min(max(x0, 0), w - cw)
    else:
        y0 = min(max(y0, 0), h - ch)
    # A side the picture cannot be cut at: the picture padded by its edge.
    pad = max(0, -x0, -y0, x0 + cw - w, y0 + ch - h)
    if pad:
        base = cv2.copyMakeBorder(base, pad, pad, pad, pad, cv2.BORDER_REFLECT_101)
        x0, y0 = x0 + pad, y0 + pad
        faces = [(fx + pad, fy + pad, a, b) for fx, fy, a, b in faces]
    cut = np.ascontiguousarray(base[y0:y0 + ch, x0:x0 + cw])
    kept = [(fx - x0, fy - y0, a, b) for fx, fy, a, b in faces
            if fx >= x0 and fy >= y0 and fx + a <= x0 + cw and fy + b <= y0 + ch]
    return cut, kept


def same_face_alone(tool, folder, truth, shakes, info, result, pair):
    """bestshot-run again with faces pair[0] and pair[1] alone: face
    pair[0] must come from the same frame and its inner half be the same
    (mean difference under a level) as with every face. Returns a failure
    text, or None."""
    i, j = pair
    faces = os.path.join(folder, "faces-alone.txt")
    faces_file(faces, [truth[i], truth[j]], shakes, folder)
    out = os.path.join(folder, "alone.ppm")
    alone = size_check.run(tool, folder, out, faces)
    if alone["rc"] != 0 or len(alone["person"]) != 2:
        return "run with faces %d and %d alone: exit %d, persons %d" % (i, j, alone["rc"], len(alone["person"]))
    x, y, fw, fh = (int(v) for v in truth[i][:4])
    core = (slice(y + fh // 4, y + fh - fh // 4), slice(x + fw // 4, x + fw - fw // 4))
    d = np.abs(cv2.imread(out)[core].astype(np.float64) - result[core].astype(np.float64)).mean()
    if d >= 1.0:
        return "face %d with face %d alone differs from face %d with every face by %.2f levels" % (i, j, i, d)
    return None


def placement(result, folder, truth, shakes):
    """Per face, how far (pixels) the result's face sits from its sharp
    frame's, undone of its shake (the middle of its box, as judged)."""
    off = []
    for x, y, fw, fh, best in truth:
        b = (x + fw // 8, y + fh // 8, x + fw - fw // 8, y + fh - fh // 8)
        f = cv2.imread(os.path.join(folder, "f%d.jpg" % best))
        want = burstmake.unshake_window(f, shakes[best - 1], *b) if best > 1 else f[b[1]:b[3], b[0]:b[2]]
        off.append(float(np.hypot(*facecheck.placement_error(result[b[1]:b[3], b[0]:b[2]], want))))
    return off


def faces_file(path, truth, shakes, folder, false_boxes=()):
    """Every face in every frame, its box moved where the frame's shake (turn
    about the centre, then shift) takes the box's centre; in the frames
    false_boxes names, a second box of 0.9 the face's size from 0.65 of the
    face's height down, over its lower third and the neck below it."""
    h, w = cv2.imread(os.path.join(folder, "f1.jpg")).shape[:2]
    with open(path, "w") as f:
        for k in range(1, 6):
            m = burstmake.shake_matrix(shakes[k - 1], w, h)
            boxes = [(x, y, fw, fh) for x, y, fw, fh, _ in truth]
            if k in false_boxes:
                boxes += [(x + fw // 20, y + fh * 13 // 20, fw * 9 // 10, fh * 9 // 10)
                          for x, y, fw, fh, _ in truth]
            for x, y, fw, fh in boxes:
                cx, cy = m @ np.array([x + fw / 2.0, y + fh / 2.0, 1.0])
                l, t = int(round(cx - fw / 2.0)), int(round(cy - fh / 2.0))
                f.write("%d %d %d %d %d\n" % (k, l, t, l + fw, t + fh))


def turn_burst(folder, turn):
    """The burst in folder with every frame turned by turn degrees, in a
    folder beside it (OpenCV, quality 95). Returns that folder and the
    turned frames as decoded, turned back."""
    forward, back = TURNED[turn]
    out = "%s-turned%d" % (folder, turn)
    os.makedirs(out)
    seen = []
    for k in range(1, 6):
        path = os.path.join(out, "f%d.jpg" % k)
        cv2.imwrite(path, cv2.rotate(cv2.imread(os.path.join(folder, "f%d.jpg" % k)), forward),
                    [cv2.IMWRITE_JPEG_QUALITY, 95])
        seen.append(cv2.rotate(cv2.imread(path), back))
    return out, seen


def check(tool, table, name, scene, kw, tmp, case_given=None):
    cases, warnings, given = TABLES[table]
    warnings = kw.get("warnings", warnings)
    given = case_given if given is None else given or (SANITIZED and name in SANITIZED_GIVEN)
    folder = os.path.join(tmp, "%s-%s" % (scene, name)).replace(" ", "_")
    false_boxes = kw.get("false_boxes", ())
    turn = kw.get("turn", 0)
    made = {k: v for k, v in kw.items()
            if k not in ("false_boxes", "turn", "alone", "beyond", "grow", "warnings", "many", "walker")}
    if "walker" in kw:
        made["covers"] = tuple(kw.get("covers", ())) + walking(kw["walker"])
    if SANITIZED and table in HALVED_TABLES:
        made["size"] = HALVED
    truth, shakes = make(scene, folder, made)
    decoded = None
    if turn:
        if given:
            raise ValueError("%s: a turned burst takes its faces detected" % name)
        folder, decoded = turn_burst(folder, turn)
    faces = None
    if given:
        faces = os.path.join(folder, "faces.txt")
        if table == "sharpness":
            # The boxes as quality_survey.py gives them: moved by the shift
            # alone (a pixel or two from where the turn takes a face).
            size_check.faces_file(faces, truth, shakes)
        else:
            g = kw.get("grow", 1.0)
            boxes = [[int(round(x + (fw - fw * g) / 2)), int(round(y + (fh - fh * g) / 2)),
                      int(round(fw * g)), int(round(fh * g)), best] for x, y, fw, fh, best in truth]
            faces_file(faces, boxes, shakes, folder, false_boxes)
    out = os.path.join(folder, "out.ppm")
    info = size_check.run(tool, folder, out, faces)
    what = "%s, %s%s" % (scene, name, ", faces given" if given and TABLES[table][2] is not True else "")
    if info["rc"] != 0:
        print("FAIL %s: exit %d %s" % (what, info["rc"], info["err"]))
        return False
    result = raw = cv2.imread(out)
    if turn:
        result = cv2.rotate(result, TURNED[turn][1])
        if result.shape != decoded[0].shape:
            print("FAIL %s: picture %s, frames %s" % (what, result.shape, decoded[0].shape))
            return False
    verdicts = burstmake.verdicts(result, info["person"], folder, truth, shakes,
                                  gains=kw.get("gains"), offsets=kw.get("offsets"), decoded=decoded)
    # One person: the frame is handed out whole, its PSNR not measured.
    right = all(b == c and (db >= MIN_FACE_DB or len(info["person"]) == 1) and kept >= MIN_SHARPNESS
                for b, c, db, kept in verdicts)
    status = info.get("status", -1)
    if table in ("placed", "walker") and status == 0 and right:
        off = placement(result, folder, truth, shakes)
        right = max(off) <= (MOST_OFF if table == "placed" else WALKER_OFF)
        verdicts = [v + (o,) for v, o in zip(verdicts, off)]
    # Whatever the status, each person reported from a frame shows that
    # frame in the picture, not the reference.
    # (In the tool's own coordinates: a turned burst's picture as written.)
    shown = facecheck.reported_from_frames(raw, folder, info["rect"], info["person"])
    wrong = [v for v in shown if v[2] and v[2] * 4 >= v[3]]
    shows = []
    if "covers" in kw:
        covered = covered_frames(kw, truth, result.shape)
        if any(int(row[4]) in c for row, c in zip(truth, covered)):
            warnings = (22, 23)
        shows = [i for i, (v, cov) in enumerate(zip(verdicts, covered)) if v[1] in cov]
        if shows:
            print("FAIL %s: faces %s show what covers them" % (what, shows))
    ok = not wrong and not shows and (status in warnings or (status == 0 and right))
    if kw.get("many"):
        taken = persons_of(truth, info["rect"])
        left = [i for i, t in enumerate(taken) if not t]
        moved = [i for i in left if verdicts[i][1] != 1]
        vouched = all(b == c and db >= MIN_FACE_DB and kept >= MIN_SHARPNESS
                      for (b, c, db, kept), t in zip(verdicts, taken) if t)
        print("     persons %d of %d faces, faces left %s" % (len(info["rect"]), len(truth), left))
        ok = (not wrong and status in warnings and bool(left) and not moved
              and (status != 25 or vouched))
    if kw.get("beyond"):
        # Every frame but the reference beyond what the alignment follows.
        ok = not wrong and status == 22 and all(c == 1 for _, c, _, _ in verdicts)
    if "alone" in kw:
        differs = same_face_alone(tool, folder, truth, shakes, info, result, kw["alone"])
        if differs:
            print("FAIL %s: %s" % (what, differs))
            ok = False
    print("%s %s: status %d, faces (sharp, taken, dB, sharpness kept%s) %s%s" % (
        "ok  " if ok else "FAIL", what, status, ", pixels off" if len(verdicts[0]) > 4 else "",
        [("%d %d %.1f %.2f" + " %.2f" * (len(v) - 4)) % v for v in verdicts],
        "".join(" person %d reported from frame %d shows frame 1 in %d of %d cells" % v
                for v in wrong)))
    sys.stdout.flush()
    return ok


def main():
    if len(sys.argv) not in (3, 4) or sys.argv[2] not in TABLES:
        print(__doc__)
        return 2
    if not burstmake.have_data():
        print("no shared bursts: skipped")
        return 77
    if SANITIZED and not sanitized_same_paths():
        return 1
    k, n = 1, 1
    if len(sys.argv) == 4:
        k, n = (int(v) for v in sys.argv[3].split("/"))
    if sys.argv[2] in PER_CASE:
        cases = list(TABLES[sys.argv[2]][0])
    else:
        cases = [(name, scene, kw, None) for name, kw in TABLES[sys.argv[2]][0] for scene in SCENES]
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        for name, scene, kw, given in cases[k - 1::n]:
            ok = check(sys.argv[1], sys.argv[2], name, scene, kw, tmp, given) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
