#!/usr/bin/python3
"""How often bestshot-run (under qemu) takes each face from its sharp frame
when nothing changes which frame is sharp: the five-face burst of
burstmake.py re-encoded at several JPEG qualities, rescaled, darkened,
stretched in contrast and brightened frame by frame. The faces are given
(the truth boxes moved by each frame's shift), so only the frame choice is
measured. Prints one line per case: faces right of faces, and the faces
taken from a wrong frame. A survey, not a test: exit 0, 77 without the
shared bursts.

usage: quality_survey.py BESTSHOT_RUN
"""
import os
import sys
import tempfile

import cv2

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import burstmake  # noqa: E402
import size_check  # noqa: E402

CASES = [("quality %d" % q, {"quality": q}) for q in (85, 92, 95, 100)] + [
    ("%dx%d" % s, {"size": s}) for s in ((1000, 703), (1200, 844), (1440, 1012), (1920, 1080),
                                         (3840, 2160))] + [
    ("low light (x0.35)", {"gains": (0.35,) * 5}),
    ("high contrast (x1.8)", {"contrast": 1.8}),
    ("brightness ramp (+12 a frame)", {"offsets": (0, 12, 24, 36, 48)}),
]


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if not burstmake.have_data():
        print("no shared bursts: skipped")
        return 77
    with tempfile.TemporaryDirectory() as tmp:
        for name, kw in CASES:
            folder = os.path.join(tmp, name.split()[0])
            _, truth, shakes = burstmake.make_burst(folder, **kw)
            faces = os.path.join(folder, "faces.txt")
            size_check.faces_file(faces, truth, shakes)
            out = os.path.join(folder, "out.ppm")
            info = size_check.run(sys.argv[1], folder, out, faces)
            if info["rc"] != 0:
                print("%s: exit %d %s" % (name, info["rc"], info["err"]))
                continue
            result = cv2.imread(out)
            verdicts = burstmake.judge(result, folder, truth, shakes, gains=kw.get("gains"),
                                       offsets=kw.get("offsets"))
            wrong = [(b, c) for b, c, _ in verdicts if b != c]
            print("%s: status %d, %d of %d faces from their sharp frame%s" % (
                name, info.get("status", -1), len(verdicts) - len(wrong), len(verdicts),
                "; wrong (best, taken) %s" % wrong if wrong else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
