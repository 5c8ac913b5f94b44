#!/usr/bin/python3
"""How well bestshot-run (under qemu) places the faces it takes under status
0, on variants where placement is hard (made by burstmake.py from the
shared bursts): faces near each border of the frame, small faces shifted by
fractions of a pixel, a walker behind a person, turns and zooms near what
the alignment follows (with sensor noise), motion blur under noise, and the
plain scenes. Each face is judged against its own sharp source (the sharp
frame undone of its shake): PSNR of the middle of its box, the share of its
sharpness kept, and how far (pixels) it sits from it (facecheck's Lanczos
search). Prints one line per burst and, at the end, the counts: runs with
status 0, faces under MIN_FACE_DB in them, faces from a wrong frame under
status 0 (false success), and warnings. With two tools (a build before and
one after) every burst runs on both and the counts stand side by side, with
the bursts whose status changed. A survey, not a test: exit 0, 77 without
the shared bursts.

usage: placement_survey.py BESTSHOT_RUN [BEFORE_RUN] [--jobs N] [--only WORD]
"""
import os
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import burstmake  # noqa: E402
import size_check  # noqa: E402
import variant_check as vc  # noqa: E402

MIN_FACE_DB = vc.MIN_FACE_DB


def shifted(fractions=vc.FRACTIONS):
    """The default shake with every shift moved by a fraction of a pixel."""
    return tuple((dx + q, dy - q, a) for (dx, dy, a), q in zip(burstmake.DEFAULT_SHAKE, fractions))


def rows():
    """(group, name, scene, burst parameters, faces given, border gap)."""
    out = []
    for gap in (1, 4, 10):
        for side in ("left", "top", "right", "bottom"):
            out.append(("border", "gap %d" % gap, "border " + side, {}, True, gap))
    for side in ("left", "top", "right", "bottom"):
        out.append(("border", "gap 4 shifted by fractions", "border " + side,
                    {"shake": shifted()}, True, 4))
        out.append(("border", "gap 4 turned 0.3", "border " + side,
                    {"shake": vc.fraction_turned(0.3)}, True, 4))
    out += [("border", "gap 4 detected", "border " + side, {}, False, 4) for side in ("left", "right")]
    for a in (0.0, 0.3, 0.5):
        for scene in ("small five faces", "small plain backdrop"):
            out.append(("small", "turned %.1f by fractions" % a, scene,
                        {"shake": vc.fraction_turned(a)}, True, None))
    for size in ((640, 480), (720, 540), (800, 600)):
        out.append(("small", "%dx%d by fractions" % size, "five faces",
                    {"size": size, "shake": shifted()}, True, None))
    out.append(("small", "800x600 detected", "five faces", {"size": (800, 600)}, False, None))
    for face in range(5):
        out.append(("walker", "behind face %d, 800x563" % face, "five faces",
                    {"size": (800, 563), "covers": vc.walking(face)}, True, None))
    for face in (1, 3):
        out.append(("walker", "behind face %d" % face, "five faces", {"covers": vc.walking(face)},
                    True, None))
    out.append(("walker", "behind face 2, 800x563 detected", "five faces",
                {"size": (800, 563), "covers": vc.walking(2)}, False, None))
    for a in (0.56, 0.7, 0.84):
        for scene in ("five faces", "plain backdrop"):
            out.append(("turnzoom", "640x480 turned %.2f zoomed 0.9%%, noise 2" % a, scene,
                        {"size": (640, 480), "shake": vc.turned_zoomed(a, 1.009), "noise": 2},
                        True, None))
    for reach, angle in ((15.5, 0.7), (16.2, 0.5)):
        for scene in ("five faces", "plain backdrop"):
            out.append(("turnzoom", "turned %.1f zoomed, corners %.1f px" % (angle, reach), scene,
                        {"shake": vc.zoomed(reach, angle)}, True, None))
    for reach, angle in ((7.5, 0.75), (8.0, 1.0)):
        out.append(("turnzoom", "648x453 turned %.2f zoomed, corners %.1f px" % (angle, reach),
                    "five faces", {"size": (648, 453), "shake": vc.zoomed(reach, angle, (648, 453)),
                                   "noise": 2}, True, None))
    for size in (None, (1200, 844), (800, 563)):
        for motion, noise in ((9, 2), (15, 4)):
            out.append(("motion", "%s motion %d noise %d" % (
                "%dx%d" % size if size else "1600", motion, noise), "five faces",
                {"size": size, "motion": motion, "noise": noise}, True, None))
    out.append(("motion", "800x563 motion 9 noise 3 detected", "five faces",
                {"size": (800, 563), "motion": 9, "noise": 3}, False, None))
    out.append(("motion", "motion 12 noise 3", "group-3", {"motion": 12, "noise": 3}, True, None))
    out.append(("motion", "motion 12 noise 3", "plain backdrop", {"motion": 12, "noise": 3}, True,
                None))
    for scene in ("five faces", "plain backdrop", "group-1", "group-2", "group-3"):
        out.append(("plain", "as made", scene, {}, True, None))
    out.append(("plain", "800x563", "five faces", {"size": (800, 563)}, True, None))
    out.append(("plain", "detected", "five faces", {}, False, None))
    return out


def run_row(tool, tmp, index, row):
    group, name, scene, kw, given, gap = row
    folder = os.path.join(tmp, "%02d-%s-%s" % (index, scene, name)).replace(" ", "_").replace("%", "")
    if gap is not None:
        base, faces = vc.border_cut(scene.split()[1], gap=gap)
        truth, shakes = burstmake.make_burst(folder, base=base, faces=faces, **kw)
    else:
        truth, shakes = vc.make(scene, folder, {k: v for k, v in kw.items() if v is not None})
    faces = None
    if given:
        faces = os.path.join(folder, "faces.txt")
        vc.faces_file(faces, truth, shakes, folder)
    out = os.path.join(folder, "out-%d.ppm" % os.getpid())
    info = size_check.run(tool, folder, out, faces)
    if info["rc"] != 0:
        return {"status": -1, "faces": [], "err": info["err"]}
    import cv2
    result = cv2.imread(out)
    verdicts = burstmake.verdicts(result, info["person"], folder, truth, shakes)
    off = vc.placement(result, folder, truth, shakes) if len(info["person"]) > 1 else [0.0] * len(truth)
    return {"status": info.get("status", -1),
            "faces": [(b, c, db, kept, o) for (b, c, db, kept), o in zip(verdicts, off)]}


def tally(results):
    n0 = sum(r["status"] == 0 for r in results)
    # A burst of one person is handed out as the frame chosen: its faces
    # are not measured (0 dB), nor counted.
    faces0 = [f for r in results if r["status"] == 0 for f in r["faces"] if f[2] > 0]
    low = sum(f[2] < MIN_FACE_DB for f in faces0)
    low_runs = sum(r["status"] == 0 and any(0 < f[2] < MIN_FACE_DB for f in r["faces"])
                   for r in results)
    wrong = sum(f[0] != f[1] for f in faces0)
    soft = sum(f[3] < vc.MIN_SHARPNESS for f in faces0)
    return ("runs %d, status 0 %d (faces %d), status-0 faces under %.0f dB %d (in %d runs), "
            "from a wrong frame %d, under %.1f of the sharpness %d, warnings %s" % (
                len(results), n0, len(faces0), MIN_FACE_DB, low, low_runs, wrong,
                vc.MIN_SHARPNESS, soft, sorted(r["status"] for r in results if r["status"] != 0)))


def line(row, r):
    group, name, scene, _, given, _ = row
    return "%-8s %s, %s%s: status %d %s" % (
        group, scene, name, "" if given else " (detected)", r["status"],
        " ".join("[%d %d %.1f %.2f %.2f]" % f for f in r["faces"]) or r.get("err", ""))


def main():
    args = sys.argv[1:]
    jobs, only = 4, None
    if "--jobs" in args:
        i = args.index("--jobs")
        jobs = int(args[i + 1])
        del args[i:i + 2]
    if "--only" in args:
        i = args.index("--only")
        only = args[i + 1]
        del args[i:i + 2]
    if len(args) not in (1, 2):
        print(__doc__)
        return 2
    if not burstmake.have_data():
        print("no shared bursts: skipped")
        return 77
    tools = args
    table = [r for r in rows() if only is None or only in r[0]]
    with tempfile.TemporaryDirectory() as tmp:
        # Every burst made once (in the burst cache where there is one).
        with ThreadPoolExecutor(jobs) as pool:
            results = {t: list(pool.map(lambda ir: run_row(t, tmp, *ir), enumerate(table)))
                       for t in tools}
    print("faces: [sharp frame, frame taken, dB to the sharp source, sharpness kept, pixels off]")
    for k, t in enumerate(tools):
        print("== %s" % ("now" if k == 0 else "before"))
        for row, r in zip(table, results[t]):
            print(line(row, r))
    for group in sorted(set(r[0] for r in table)) + [None]:
        idx = [i for i, r in enumerate(table) if group is None or r[0] == group]
        for k, t in enumerate(tools):
            print("%-8s %-6s %s" % (group or "all", "now" if k == 0 else "before",
                                    tally([results[t][i] for i in idx])))
    if len(tools) == 2:
        for i, row in enumerate(table):
            a, b = results[tools[0]][i], results[tools[1]][i]
            if a["status"] != b["status"]:
                print("changed %s: before %d, now %d" % (line(row, b).split(":")[0], b["status"],
                                                         a["status"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
