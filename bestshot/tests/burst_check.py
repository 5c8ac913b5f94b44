#!/usr/bin/python3
"""bestshot-run on the shared best-shot bursts (under qemu), judged with
OpenCV and numpy against the bursts' truth.

For every face of truth.txt (a box in frame-1 pixels and the only frame in
which it is sharp) the composed face must come from its best frame: inside
the box it must be closer to the sharp frame aligned to the reference (the
inverse of the burst's recorded shake) than to every other, blurred frame,
and at least MIN_FACE_DB against it. Outside the areas the tool reports as
replaced, the picture must equal the reference frame within JPEG and colour
conversion noise (OpenCV decodes the JPEGs). With one person the engine
hands out the chosen frame as a whole, so that frame is the picture to
match, unaligned. The picture has the frames' size, odd sides included.

The faces the detector boxes twice: the same bursts run with faces given to
the engine (the truth boxes moved by the recorded shake, and in frames 2-5
a second, larger box around every face as a detector reports in some
frames) must give one person per face, each from its sharp frame. The faces the
detector misses: the same faces given in every frame but each one's sharp
frame must still come from that frame (measured where it was not detected).
And the boxes a detector's wander: every face boxed in every frame by a square of
WANDER_SIDES of its side, placed at random inside it (a few seeded draws;
under the sanitizers each burst runs once, with one kind of faces: detected,
doubled, missed, or one draw; the plain build runs every one on every burst): each face
must still come from its sharp frame, whatever box each frame got.
Prints the PSNRs.

Under the sanitizers (TARVEX_SANITIZE) what counts is the paths the frames
take, not the pictures, which the plain build judges on every case: each
shared burst runs once, fitted to a smaller size at the same path classes
(HALVED), with one kind of faces (detected on group-1,
doubled on group-2, missed on group-3; group-1's faces detected in its
reference frame alone, given in the others); the wandering boxes, one box per
face in every frame as the doubled and missed faces give in most frames,
run in the plain build only, and the five-face burst runs its turned frame
with its faces given, halved alike (TURNED_HALVED; see check_turned).

usage: burst_check.py BESTSHOT_RUN
Exit 77 (skipped) without the shared bursts.
"""
import os
import sys
import tempfile

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import burstmake  # noqa: E402

SRC = os.environ.get("TARVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
DATA = os.environ.get("TARVEX_DATA_DIR", os.path.join(SRC, "..", "shared", "data"))
sys.path.insert(0, os.path.join(SRC, "tools", "arm-run.d"))
import armserve  # noqa: E402

BURSTS = os.path.join(DATA, "bursts", "bestshot")
MIN_FACE_DB = 30.0
MIN_OUTSIDE_DB = 38.0
# Wandering boxes: the side of a face's box in each frame, as a fraction of
# the face's side, drawn uniformly in this range; one run per seed.
WANDER_SIDES = (0.75, 0.95)
WANDER_SEEDS = (1, 2, 3)

# Faces allowed to come from a wrong frame, with the reason: (group, x, y)
# -> reason. None today: the detector finds every face of the three bursts
# upright, and the frame ranking takes each from its sharp frame.
KNOWN_MISSES = {}
# Under the sanitizers what counts is the paths the frames take, not the
# pictures, which the plain build judges on the shared bursts themselves:
# there each is fitted to 648 wide, just over the 640 below which the
# working ratio drops to 1 (halved_burst), at an odd height that keeps
# every path class of the full burst (size_check.path_classes: working
# ratio 4 becomes 2, the same class; no working columns left over, rows
# left over, an odd height): a sixth of the pixels for the engine.
HALVED = {"group-1": (648, 429), "group-2": (648, 459), "group-3": (648, 453)}
# The five-face burst with a frame turned (check_turned) halved alike: its
# 1600x1125 frames' path classes at a sixth of the pixels (main checks
# them); a turn of 2 degrees is beyond what the alignment follows at
# either size (its corners move 34 pixels at 1600x1125, where it follows
# 16.5, and 14 at 648x453, where it follows 8.25: the reach is counted in
# working pixels).
TURNED_HALVED = (648, 453)


psnr = burstmake.psnr
read_rows = burstmake.read_rows


def served(tool, args):
    """bestshot-run on args as a run of its own would go (exit status,
    standard output and error), through one ARM process for every run of
    the check (bestshot-run serve): a process start under qemu, and the
    engine's code translated anew in each, cost more than a small burst's
    run."""
    return armserve.shared(tool).run(args)


def run(tool, folder, out, faces=None, detect=None):
    return run_many(tool, folder, [(out, faces, detect)])[0]


def run_many(tool, folder, runs):
    """bestshot-run on the burst in folder for every (out, faces) or (out,
    faces, detect) of runs in one process (the burst decoded once, each run
    on the frames as decoded; detect: the frame, 1..5, whose faces are
    detected in spite of the faces file); what each run printed."""
    args = []
    for out, faces, *detect in runs:
        args += [out] + (["--faces", faces] if faces else [])
        args += ["--detect", str(detect[0])] if detect and detect[0] else []
    p = served(tool, [folder] + args)
    if p.returncode != 0:
        raise RuntimeError("bestshot-run: %d %s" % (p.returncode, p.stderr))
    infos = []
    for line in p.stdout.splitlines():
        w = line.split()
        if w[0] == "run" or not infos:
            infos.append({"person": [], "area": []})
            if w[0] == "run":
                continue
        info = infos[-1]
        if w[0] in ("status", "persons"):
            info[w[0]] = int(w[1])
        elif w[0] == "person":
            info["person"].append({"frame": int(w[3]), "rect": [int(v) for v in w[5:9]]})
        elif w[0] == "area":
            info["area"].append([int(v) for v in w[2:6]])
    if len(infos) != len(runs):
        raise RuntimeError("bestshot-run: %d answers for %d runs" % (len(infos), len(runs)))
    return infos


def shaken_truth(truth, shakes, k):
    """The truth boxes (left, top, right, bottom) in frame k, moved by its
    shake."""
    _, dx, dy, _ = shakes[k - 1]
    for x, y, fw, fh, _ in truth:
        l, t = int(round(x + dx)), int(round(y + dy))
        yield l, t, l + int(fw), t + int(fh)


def doubled_faces(path, truth, shakes):
    """Faces file: every truth box in its frame (moved by the frame's shake),
    and in frames 2-5 also a box a sixth larger on each side around it."""
    with open(path, "w") as f:
        for k in range(1, 6):
            for l, t, r, b in shaken_truth(truth, shakes, k):
                f.write("%d %d %d %d %d\n" % (k, l, t, r, b))
                if k > 1:
                    gx, gy = (r - l) // 6, (b - t) // 6
                    f.write("%d %d %d %d %d\n" % (k, l - gx, t - gy, r + gx, b + gy))


def wandering_faces(path, truth, shakes, seed):
    """Faces file: every truth face in every frame (moved by the frame's
    shake) boxed by a smaller square at a random place inside it."""
    rng = np.random.RandomState(seed)
    with open(path, "w") as f:
        for k in range(1, 6):
            _, dx, dy, _ = shakes[k - 1]
            for x, y, fw, _, _ in truth:
                side = int(round(fw * rng.uniform(*WANDER_SIDES)))
                l = int(round(x + dx)) + rng.randint(0, int(fw) - side + 1)
                t = int(round(y + dy)) + rng.randint(0, int(fw) - side + 1)
                f.write("%d %d %d %d %d\n" % (k, l, t, l + side, t + side))


def later_faces(path, truth, shakes):
    """Faces file: every truth face in frames 2-5 (moved by the frame's
    shake), for a run that detects the reference's (bestshot-run --detect
    1)."""
    with open(path, "w") as f:
        for k in range(2, 6):
            for box in shaken_truth(truth, shakes, k):
                f.write("%d %d %d %d %d\n" % (k, *box))


def missed_faces(path, truth, shakes):
    """Faces file: every truth face in every frame (moved by the frame's
    shake) but its sharp frame, where the detector missed it."""
    with open(path, "w") as f:
        for k in range(1, 6):
            _, dx, dy, _ = shakes[k - 1]
            for x, y, fw, fh, best in truth:
                if int(best) == k and k > 1:
                    continue
                l, t = int(round(x + dx)), int(round(y + dy))
                f.write("%d %d %d %d %d\n" % (k, l, t, l + int(fw), t + int(fh)))


def halved_burst(group, dst, size):
    """The shared burst group fitted to size in dst (quality_survey's
    group_variant), with its truth and shakes fitted alike; returns dst."""
    import quality_survey
    truth, shakes = quality_survey.group_variant(group, dst, size=size)
    with open(os.path.join(dst, "truth.txt"), "w") as f:
        f.writelines("%d %d %d %d %d\n" % tuple(row) for row in truth)
    with open(os.path.join(dst, "shake.txt"), "w") as f:
        f.writelines("%d %.4f %.4f %.4f\n" % tuple(row) for row in shakes)
    return dst


_FRAMES = {}


def burst_frames(folder, shakes, truth):
    """The frames of the burst in folder as decoded, and each undone of its
    shake over the truth boxes (see burstmake.unshake_boxes); decoded and
    warped once a burst, for all the runs of its kinds of faces."""
    if folder not in _FRAMES:
        frames = [cv2.imread(os.path.join(folder, "f%d.jpg" % k)) for k in range(1, 6)]
        sources = [burstmake.unshake_boxes(frames[k], shakes[k], [r[:4] for r in truth])
                   for k in range(5)]
        _FRAMES[folder] = (frames, sources)
    return _FRAMES[folder]


def check_burst(tool, group, kinds, folder=None):
    """The burst in group (or folder) with every kind of faces of kinds ({}:
    the faces detected; or doubled, missed, wander or reference as judge_run
    takes them): the runs made by one bestshot-run (the burst decoded once), each
    judged as a case of its own."""
    folder = folder or os.path.join(BURSTS, group)
    truth = read_rows(os.path.join(folder, "truth.txt"))
    shakes = read_rows(os.path.join(folder, "shake.txt"))
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        runs = []
        for i, kind in enumerate(kinds):
            out = os.path.join(tmp, "out%d.ppm" % i)
            faces, detect = None, None
            if kind:
                faces = os.path.join(tmp, "faces%d.txt" % i)
                if kind.get("reference"):
                    later_faces(faces, truth, shakes)
                    detect = 1
                elif kind.get("doubled"):
                    doubled_faces(faces, truth, shakes)
                elif kind.get("missed"):
                    missed_faces(faces, truth, shakes)
                else:
                    wandering_faces(faces, truth, shakes, kind["wander"])
            runs.append((out, faces, detect))
        infos = run_many(tool, folder, runs)
        for kind, info, (out, *_) in zip(kinds, infos, runs):
            ok = judge_run(group, folder, truth, shakes, info, cv2.imread(out), **kind) and ok
    return ok


def judge_run(group, folder, truth, shakes, info, result, doubled=False, wander=None, missed=False,
              reference=False):
    frames, unshaken = burst_frames(folder, shakes, truth)
    h, w = frames[0].shape[:2]
    ok = True
    how = ", faces boxed twice" if doubled else ", missed in the sharp frame" if missed else (
        ", wandering boxes (seed %d)" % wander if wander is not None else
        ", faces detected in the reference, given in the others" if reference else "")
    print("%s%s: status %d, %d persons, frames %s" % (
        group, how, info["status"], info["persons"],
        [p["frame"] for p in info["person"]]))
    if result is None or result.shape[:2] != (h, w):
        print("  no picture of the frame's size")
        return False
    if (doubled or missed or wander is not None) and info["persons"] != len(truth):
        print("  %d persons for %d faces" % (info["persons"], len(truth)))
        ok = False
    if info["status"] not in (0, 22, 23, 24):
        print("  status %d" % info["status"])
        ok = False
    if info["persons"] == 1:
        whole = frames[info["person"][0]["frame"] - 1]
        sources = frames
    else:
        whole = frames[0]
        sources = unshaken
    for x, y, fw, fh, best in truth:
        x, y, fw, fh, best = int(x), int(y), int(fw), int(fh), int(best)
        box = (slice(y, y + fh), slice(x, x + fw))
        got = result[box]
        dists = [np.abs(got.astype(np.float64) - s[box].astype(np.float64)).mean() for s in sources]
        db = psnr(got, sources[best - 1][box])
        closest = int(np.argmin(dists)) + 1
        good = closest == best and db >= MIN_FACE_DB
        known = KNOWN_MISSES.get((group, x, y))
        print("  face %d,%d best frame %d: closest %d, %.1f dB %s%s" % (
            x, y, best, closest, db, "ok" if good else "WRONG",
            " (known: %s)" % known if known and not good else ""))
        if not good and not known:
            ok = False
    outside = np.ones((h, w), bool)
    if info["persons"] > 1:
        for l, t, r, b in info["area"]:
            outside[max(t, 0):b, max(l, 0):r] = False
    if not outside.any():
        # The areas bound what a blend may change; together they may cover
        # the picture, and then there is nothing left to compare.
        print("  the replaced areas cover the picture")
        return ok
    db = burstmake.psnr_where(result, whole, outside)
    print("  outside the replaced areas (%.0f%% of the picture): %.1f dB" % (
        100.0 * outside.mean(), db))
    if db < MIN_OUTSIDE_DB:
        ok = False
    return ok


def check_turned(tool, tmp, sanitized=False):
    """The five-face burst with frames turned by 2 degrees, more than the
    alignment follows: with all four turned the engine warns of the camera
    shift (22) and takes every face from the reference frame; with one
    turned no face comes from it (its faces are not aligned), the others
    still come from their sharp frames, and the engine warns (22) too: the
    face sharp only in the turned frame cannot come from there. Under the
    sanitizers the one frame turned alone (its faces aligned and blended
    from the other frames, the warning's path too), its faces given (the
    truth boxes where each frame's shake takes them): the detector's run on
    a shared burst is group-1's, and on the five faces it was most of the
    case's CPU."""
    ok = True
    cases = (("four frames turned", ((0, 0, 0.0), (1, -1, 2.0), (-1, 1, -2.0), (2, 1, 2.0),
                                     (-2, 0, -2.0)), (2, 3, 4, 5)),
             ("frame 3 turned", ((0, 0, 0.0), (2, 3, -0.12), (-1, 1, 2.0), (3, -2, 0.10),
                                 (-1, -3, -0.08)), (3,)))
    for name, shake, turned in cases[1:] if sanitized else cases:
        folder = os.path.join(tmp, name.replace(" ", "-"))
        truth, shakes = burstmake.make_burst(folder, shake=shake, size=TURNED_HALVED if sanitized else None)
        out = os.path.join(folder, "out.ppm")
        faces = None
        if sanitized:
            import variant_check
            faces = os.path.join(tmp, name.replace(" ", "-") + "-faces.txt")
            variant_check.faces_file(faces, truth, shakes, folder)
        info = run(tool, folder, out, faces)
        result = cv2.imread(out)
        verdicts = burstmake.judge(result, folder, truth, shakes)
        want = 22
        good = info["status"] == want
        for best, closest, _, _ in verdicts:
            good = good and closest not in turned and (closest == best or best in turned)
        print("%s: status %d (want %d), faces (best, closest, dB) %s %s" % (
            name, info["status"], want, ["%d %d %.1f" % v[:3] for v in verdicts],
            "ok" if good else "WRONG"))
        ok = ok and good
    return ok


def check_face_files(tool, folder, tmp):
    """Faces files bestshot-run refuses say why: eleven faces in frame 2
    (the engine takes ten a frame) and a line without its bottom; each
    run exits 1 with no picture."""
    ok = True
    cases = [("eleven", "".join("2 %d 10 %d 60\n" % (10 + 60 * i, 60 + 60 * i) for i in range(11)),
              "line 11: more than 10 faces in frame 2"),
             ("cut", "1 10 10 60 60\n3 10 10 60\n", "line 2: not")]
    for name, text, want in cases:
        faces = os.path.join(tmp, name + "-faces.txt")
        with open(faces, "w") as f:
            f.write(text)
        out = os.path.join(tmp, name + ".ppm")
        p = served(tool, [folder, out, "--faces", faces])
        good = p.returncode == 1 and want in p.stderr and not os.path.exists(out)
        print("%s faces file %s: exit %d, %s" % ("ok  " if good else "FAIL", name, p.returncode,
                                                 p.stderr.strip().replace("\n", " / ")))
        ok = ok and good
    return ok


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    groups = sorted(g for g in (os.listdir(BURSTS) if os.path.isdir(BURSTS) else [])
                    if os.path.isfile(os.path.join(BURSTS, g, "truth.txt")))
    if not groups:
        print("no burst data at %s: skipped" % BURSTS)
        return 77
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        folders = [(g, None) for g in groups]
        sanitized = os.environ.get("TARVEX_SANITIZE", "0") in ("1", "ON", "TRUE")
        if sanitized:
            import size_check
            halved = []
            fulls = [(g, cv2.imread(os.path.join(BURSTS, g, "f1.jpg")).shape[1::-1], HALVED[g])
                     for g, _ in folders]
            if burstmake.have_data():
                fulls.append(("five faces", burstmake.clean_group()[0].shape[1::-1], TURNED_HALVED))
            for g, full, half in fulls:
                if size_check.path_classes(full) != size_check.path_classes(half):
                    print("FAIL %s at %dx%d: path classes %s, the full burst's %s" % (
                        g, half[0], half[1], sorted(size_check.path_classes(half), key=str),
                        sorted(size_check.path_classes(full), key=str)))
                    return 1
            for g, _ in folders:
                halved.append((g, halved_burst(g, os.path.join(tmp, g + "-half"), HALVED[g])))
            folders = halved
        if burstmake.have_data() and not sanitized:
            five = os.path.join(tmp, "five")
            burstmake.make_burst(five)
            folders.append(("five faces", five))
        for i, (group, folder) in enumerate(folders):
            several = group in ("group-3", "five faces")  # the bursts of several faces
            kinds = [{"doubled": True}] + ([{"missed": True}] if several else [])
            kinds += [{"wander": seed} for seed in WANDER_SEEDS]
            detect = True
            if sanitized:
                # Under the sanitizers each shared burst runs once, with
                # one way of getting its faces: the detector on group-1
                # (on its reference frame, whose faces make the persons;
                # the other frames differ in which face is blurred, not in
                # the detector's paths, and get their truth boxes), the
                # doubled boxes on group-2, the missed faces on group-3
                # (of several). Every path of the faces given, every shared
                # burst's size (all of odd height) and the detector each
                # run once; the five-face burst (even height) runs in
                # check_turned. The plain build runs every kind and draw on
                # every burst, the detector on every frame.
                share = [[{"reference": True}], [{"doubled": True}], [{"missed": True}]]
                kinds = [k for k in share[i % len(share)] if "missed" not in k or several]
                detect = False
            ok = check_burst(sys.argv[1], group, ([{}] if detect else []) + kinds, folder) and ok
        ok = check_face_files(sys.argv[1], folders[0][1] or os.path.join(BURSTS, folders[0][0]),
                              tmp) and ok
        if burstmake.have_data():
            ok = check_turned(sys.argv[1], tmp, sanitized) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
