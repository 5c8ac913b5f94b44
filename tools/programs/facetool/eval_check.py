#!/usr/bin/python3
"""The engine with its built-in models finds the faces of a few held-out
photos (../shared/data/faces/eval) and of group photos composed from them,
through the ARM face tool.

A face is found when a reported rect's centre lies inside the photo's box
(clipped), its side is 0.5 to 2 times the box's and its orientation code is
the one of the view, one to one (tools/facetrain/evaluate.py's rule): 1 for
frontal and turned faces, 5 (30 degrees) for roll +30 (counter-clockwise as
displayed), 12 (330 degrees) for roll -30. A face at its place in another
orientation is not found. Mirrored copies of a turned and a roll photo
(written by OpenCV) check the mirror tables: the face is found at the
mirrored place, roll +30 becomes 12. A face-free photo gives none.

Group photos: five upright faces of held-out photos pasted in a row on a
face-free photo whose texture passes a profile cascade in a rotation other
than upright on a coarser level than the faces (a window that alone fixed the
rotation of the whole search). Every face must be found upright, none
reported in another orientation, no false face; the same groups turned by a
quarter or half turn must give every face in the turned orientation.

Held profile: a large turned (profile) face and a frontal one a third of its
side on a face-free photo, turned by a quarter, half and three quarter turn.
The sweep meets the profile face first (a coarser level), alone, so it is held
out of the list; the frontal face found later fixes the rotation and must
bring the held face back: both faces in the turned orientation.

Under the sanitizers (TARVEX_SANITIZE) a frontal photo, each roll and a
mirrored profile (SANITIZED_PHOTOS), one group upright, one
turned and the held profile turned twice (SANITIZED_TURNS): each turn once;
no face-free photo.

usage: eval_check.py FACETOOL
"""
import concurrent.futures
import os
import subprocess
import sys
import tempfile

import cv2

TOOL = sys.argv[1]
SRC = os.environ.get("TARVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
DATA = os.environ.get("TARVEX_DATA_DIR", os.path.join(SRC, "..", "shared", "data"))
EVAL = os.path.join(DATA, "faces", "eval")
ARM_RUN = os.path.join(SRC, "tools", "arm-run")
sys.path.insert(0, os.path.join(SRC, "tools", "facetrain"))
import evaluate  # noqa: E402  (scoring rule and orientation codes)

# photo, mirror it, expected orientation code
PHOTOS = [
    ("cfp_451_frontal_01.jpg", False, 1), ("cfp_451_frontal_03.jpg", False, 1),
    ("yale_subject14_glasses.jpg", False, 1),
    ("cfp_452_roll+30.jpg", False, 5), ("cfp_453_roll-30.jpg", False, 12),
    ("cfp_452_roll+30.jpg", True, 12),
    ("cfp_451_profile_02.jpg", False, 1), ("cfp_452_profile_02.jpg", False, 1),
    ("cfp_451_profile_02.jpg", True, 1),
]
MIRRORED_VIEW = {"roll+30": "roll-30", "roll-30": "roll+30", "turned_L": "turned_R",
                 "turned_R": "turned_L", "frontal": "frontal"}
# Group backgrounds: a face-free photo, the square (left top right bottom) of
# its false face in a rotation other than upright (found by the engine alone
# in that rotation), and the turns (counter-clockwise) the group is tried in.
GROUPS = [
    ("opencv-doc__data_aloeL.png", (564, 777, 622, 835), (0, 90, 180)),
    ("mate-backgrounds__nature_LadyBird.png", (90, 126, 175, 211), (0, 180)),
    ("opencv-doc__data_leuvenA.png", (318, 193, 421, 296), (0,)),
    ("opencv-doc__text_scenetext06.png", (180, 19, 205, 44), (0,)),
    ("mate-backgrounds__nature_Garden.png", (641, 208, 719, 286), (0,)),
]
FACE_FREE = os.path.join(DATA, "faces", "negatives")
# Held profile: the background, the two sides, the turns.
HELD = ("mate-backgrounds__abstract_Arc-Colors-Transparent-Wallpaper.png", 160, 50, (90, 180, 270))
# Under the sanitizers (a detection there takes 8 to 35 s of CPU) the groups
# and the held profile take a slice: a group upright on the smallest
# background, a group turned a half on another, the held profile turned a
# quarter and three quarters. Each turn still runs once, each kind of photo
# and every single photo still runs; the plain build runs every row.
SANITIZED_TURNS = {"opencv-doc__text_scenetext06.png": (0,), "mate-backgrounds__nature_LadyBird.png": (180,),
                   HELD[0]: (90, 270)}
SANITIZED = os.environ.get("TARVEX_SANITIZE", "0") in ("1", "ON", "TRUE")
# The single photos under the sanitizers (a quality evaluation: what counts
# there is the paths the detector takes, which these cover): a frontal face,
# each roll and a mirrored profile, so each table and its mirror finds a
# face (the profile table itself in the held profile below); the plain
# build runs every photo.
SANITIZED_PHOTOS = {("cfp_451_frontal_01.jpg", False), ("cfp_452_roll+30.jpg", False),
                    ("cfp_453_roll-30.jpg", False), ("cfp_451_profile_02.jpg", True)}
SKIPPED = 77  # ctest's SKIP_RETURN_CODE for this test: never a pass without the photos
FAILS = []


def check(cond, what):
    if not cond:
        FAILS.append(what)
        print("FAIL", what)


def boxes():
    out = {}
    with open(os.path.join(EVAL, "boxes.txt")) as f:
        for line in f:
            p = line.split()
            if len(p) == 6 and not line.startswith("#"):
                out.setdefault(p[0], []).append((int(p[1]), int(p[2]), int(p[3]), int(p[4]), p[5]))
    return out


def detect(paths):
    """The tool's faces in each photo as (x, y, w, h, orientation): one run
    over all of them (a qemu start and an engine's tables, not one a
    photo)."""
    p = subprocess.run([ARM_RUN, TOOL, "detect"] + paths, capture_output=True, text=True)
    check(p.returncode == 0, "facetool on %s: exit %d %s" % (paths, p.returncode, p.stderr))
    faces, seen = {}, []
    for line in p.stdout.splitlines():
        if len(paths) > 1 and line.startswith("photo "):
            seen.append(line[len("photo "):])
            faces[seen[-1]] = []
            continue
        l, t, r, b, o = (int(v) for v in line.split())
        faces.setdefault(seen[-1] if seen else paths[0], []).append((l, t, r - l + 1, b - t + 1, o))
    check(len(paths) == 1 or seen == paths, "facetool: photos %s, not %s" % (seen, paths))
    return [faces.get(path, []) for path in paths]


def score(label, want, faces, width, height, turn=0):
    """Every box found in its orientation, nothing else reported."""
    print("%s: %s" % (label, faces))
    found, wrong = evaluate.match(want, faces, width, height, turn)
    for k, box in enumerate(want):
        if found[k] >= 0:
            continue
        if wrong[k] >= 0:
            o = faces[wrong[k]][4]
            check(False, "%s: face %s found in orientation %d%s, not %d" % (
                label, box[:4], o, " (upside down)" if o in evaluate.UPSIDE_DOWN else "",
                evaluate.orientation(box[4], turn)))
        else:
            check(False, "%s: face %s not found" % (label, box[:4]))
    used = set(found + wrong)
    left = [f for i, f in enumerate(faces) if i not in used]
    check(not left, "%s: false detections %s" % (label, left))


def group(truth, background, avoid, side, people=5):
    """Pastes `people` frontal held-out faces (side `side`, a quarter of it
    around each as margin) in a row along the bottom of the background (at
    the top where the row would cover the square `avoid`). Returns the
    picture and the boxes."""
    frontal = sorted(n for n, b in truth.items() if b[0][4] == "frontal" and n.startswith("cfp"))
    img = cv2.imread(os.path.join(FACE_FREE, background))
    height, width = img.shape[:2]
    l, t, r, b = avoid
    want, x, k = [], 10, 0
    while len(want) < people:
        fx, fy, fw, _, _ = truth[frontal[k]][0]
        src = cv2.imread(os.path.join(EVAL, "images", frontal[k]))
        m = fw // 4
        crop = src[max(0, fy - m):fy + fw + m, max(0, fx - m):fx + fw + m]
        s = side / fw
        patch = cv2.resize(crop, None, fx=s, fy=s, interpolation=cv2.INTER_AREA)
        pm = int(round(m * s))
        ph, pw = patch.shape[:2]
        if x + pw > width:
            break
        for y in (height - ph - 10, 10):
            if x + pw < l or x > r or y + ph < t or y > b:
                img[y:y + ph, x:x + pw] = patch
                want.append((x + pm, y + pm, side, side, "frontal"))
                k += 1
                break
        x += pw + 10
    check(len(want) == people, "%s: room for %d faces only" % (background, len(want)))
    return img, want


def held_profile(truth):
    """The first held-out turned face (side HELD[1]) at the top left of the
    face-free photo, the first frontal one (side HELD[2]) at the bottom right,
    each with a quarter of its side around it as margin. Returns the picture
    and the boxes."""
    background, big, small, _ = HELD
    img = cv2.imread(os.path.join(FACE_FREE, background))
    height, width = img.shape[:2]
    want = []
    for view, side, corner in (("turned", big, 0), ("frontal", small, 1)):
        name = sorted(n for n, b in truth.items() if b[0][4].startswith(view) and n.startswith("cfp"))[0]
        fx, fy, fw, _, v = truth[name][0]
        src = cv2.imread(os.path.join(EVAL, "images", name))
        m = fw // 4
        s = side / fw
        patch = cv2.resize(src[max(0, fy - m):fy + fw + m, max(0, fx - m):fx + fw + m], None,
                           fx=s, fy=s, interpolation=cv2.INTER_AREA)
        ph, pw = patch.shape[:2]
        x, y = (20, 20) if corner == 0 else (width - pw - 40, height - ph - 40)
        img[y:y + ph, x:x + pw] = patch
        pm = int(round(m * s))
        want.append((x + pm, y + pm, side, side, v))
    return img, want


def main():
    if not os.path.isfile(os.path.join(EVAL, "boxes.txt")) or not os.path.isdir(FACE_FREE):
        print("skipped: no face data at", os.path.join(DATA, "faces"))
        return SKIPPED
    truth = boxes()
    # The sanitizer's slice is drawn from the tables and holds every turn,
    # upright and turned groups, and the held profile.
    tables = {b: t for b, _, t in GROUPS}
    tables[HELD[0]] = HELD[3]
    group_turns = {t for b, ts in SANITIZED_TURNS.items() if b != HELD[0] for t in ts}
    check(SANITIZED_PHOTOS <= {(n, m) for n, m, _ in PHOTOS}
          and {o for n, m, o in PHOTOS if (n, m) in SANITIZED_PHOTOS} == {o for *_, o in PHOTOS}
          and any(m for _, m in SANITIZED_PHOTOS), "the sanitizer's photos miss a view or the mirror")
    check(all(b in tables and set(t) <= set(tables[b]) for b, t in SANITIZED_TURNS.items())
          and {t for ts in SANITIZED_TURNS.values() for t in ts} == {0, 90, 180, 270}
          and 0 in group_turns and len(group_turns) > 1 and SANITIZED_TURNS.get(HELD[0]),
          "the sanitizer's slice misses a turn, a kind of group or the held profile")
    jobs = []  # label, path, boxes, width, height, turn
    with tempfile.TemporaryDirectory() as d:
        for name, mirror, orient in PHOTOS:
            if SANITIZED and (name, mirror) not in SANITIZED_PHOTOS:
                continue
            path = os.path.join(EVAL, "images", name)
            img = cv2.imread(path)
            height, width = img.shape[:2]
            want = truth[name]
            if mirror:
                path = os.path.join(d, "mirror-" + name)
                cv2.imwrite(path, img[:, ::-1], [cv2.IMWRITE_JPEG_QUALITY, 95])
                want = [(width - x - w, y, w, h, MIRRORED_VIEW[v]) for x, y, w, h, v in want]
            check(all(evaluate.orientation(v) == orient for *_, v in want), "%s: view of the table" % name)
            jobs.append((name + (" mirrored" if mirror else ""), path, want, width, height, 0))
        for background, avoid, turns in GROUPS:
            if SANITIZED:
                turns = SANITIZED_TURNS.get(background, ())
                if not turns:
                    continue
            side = max(36, (avoid[2] - avoid[0]) // 2)  # the false face on a coarser level
            img, want = group(truth, background, avoid, side)
            height, width = img.shape[:2]
            for turn in turns:
                path = os.path.join(d, "group-%d-%s.jpg" % (turn, background))
                cv2.imwrite(path, cv2.rotate(img, evaluate.TURNS[turn]) if turn else img,
                            [cv2.IMWRITE_JPEG_QUALITY, 95])
                w, h = (height, width) if turn in (90, 270) else (width, height)
                jobs.append(("group on %s turned %d" % (background, turn), path,
                             [evaluate.turn_box(b, width, height, turn) for b in want], w, h, turn))
        img, want = held_profile(truth)
        height, width = img.shape[:2]
        for turn in SANITIZED_TURNS[HELD[0]] if SANITIZED else HELD[3]:
            path = os.path.join(d, "held-%d.jpg" % turn)
            cv2.imwrite(path, cv2.rotate(img, evaluate.TURNS[turn]), [cv2.IMWRITE_JPEG_QUALITY, 95])
            w, h = (height, width) if turn in (90, 270) else (width, height)
            jobs.append(("held profile turned %d" % turn, path,
                         [evaluate.turn_box(b, width, height, turn) for b in want], w, h, turn))
        free = sorted(f for f in os.listdir(FACE_FREE) if f.endswith(".png"))[:1]
        check(len(free) == 1, "no face-free photo in " + FACE_FREE)
        # (Not under the sanitizers: every other photo's search already
        # turns down windows all over its picture.)
        for name in [] if SANITIZED else free:
            path = os.path.join(d, name + ".jpg")
            cv2.imwrite(path, cv2.imread(os.path.join(FACE_FREE, name)), [cv2.IMWRITE_JPEG_QUALITY, 95])
            jobs.append((name + " (face-free)", path, [], 1, 1, 0))
        # Two runs side by side, the photos dealt out in turn.
        halves = [jobs[k::2] for k in range(2)]
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            found = list(pool.map(lambda part: detect([j[1] for j in part]), [h for h in halves if h]))
        results = {j[1]: f for part, faces in zip(halves, found) for j, f in zip(part, faces)}
        for label, path, want, width, height, turn in jobs:
            faces = results[path]
            score(label, want, faces, width, height, turn)
    if FAILS:
        print("%d failures" % len(FAILS))
        return 1
    print("%d photos: every face found with its orientation, no false detection" % len(jobs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
