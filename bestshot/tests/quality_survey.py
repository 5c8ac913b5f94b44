#!/usr/bin/python3
"""How often bestshot-run (under qemu) takes each face from its sharp frame
when nothing changes which frame is sharp: the shared group bursts and the
five-face burst of burstmake.py, re-encoded at several JPEG qualities
(cjpeg, 4:2:0), rescaled, darkened, stretched in contrast and brightened
frame by frame. The faces are given (the truth boxes moved by each frame's
shift), so only the frame choice is measured. Prints one line per burst and
case: faces right of faces, and per face taken from a wrong frame its sharp
frame, the frame taken and the frames offered as candidates. A survey, not a
test: exit 0, 77 without the shared bursts.

usage: quality_survey.py BESTSHOT_RUN
"""
import os
import subprocess
import sys
import tempfile

import cv2
import numpy as np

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


def cjpeg(img, path, quality):
    """Baseline JPEG with 4:2:0 chroma, by cjpeg."""
    ppm = path + ".ppm"
    cv2.imwrite(ppm, img)
    with open(path, "wb") as f:
        subprocess.run(["cjpeg", "-quality", str(quality), "-sample", "2x2", ppm], stdout=f,
                       check=True)
    os.remove(ppm)


def group_variant(group, out, quality=92, size=None, gains=None, contrast=None, offsets=None):
    """A shared burst's frames (decoded by OpenCV) fitted to size (w, h) by
    burstmake.fit, scaled in brightness by gains[k], stretched about grey by
    contrast, raised by offsets[k] levels and encoded by cjpeg; the truth
    boxes and shifts fitted alike. Returns (truth, shakes)."""
    src = os.path.join(burstmake.BURSTS, group)
    truth = burstmake.read_rows(os.path.join(src, "truth.txt"))
    shakes = burstmake.read_rows(os.path.join(src, "shake.txt"))
    os.makedirs(out, exist_ok=True)
    faces = [tuple(int(v) for v in row[:4]) for row in truth]
    scale = 1.0
    for k in range(1, 6):
        img = cv2.imread(os.path.join(src, "f%d.jpg" % k))
        kept = faces
        if size is not None:
            img, kept, scale = burstmake.fit(img, faces, size)
        f = img.astype(np.float32)
        if gains is not None:
            f = f * gains[k - 1]
        if contrast is not None:
            f = (f - 128) * contrast + 128
        if offsets is not None:
            f = f + offsets[k - 1]
        cjpeg(np.clip(f + 0.5, 0, 255).astype(np.uint8), os.path.join(out, "f%d.jpg" % k), quality)
    if size is not None:
        # fit() keeps the faces wholly inside, in order, moved by the crop.
        best = {tuple(int(v) for v in row[:4]): row[4] for row in truth}
        h, w = cv2.imread(os.path.join(src, "f1.jpg")).shape[:2]
        sw, sh = int(np.ceil(w * scale)), int(np.ceil(h * scale))
        ox, oy = (sw - size[0]) // 2, (sh - size[1]) // 2
        truth = [list(kf) + [best[f]] for f, kf in zip(
            [f for f in faces if (int(round(f[0] * scale)) - ox, int(round(f[1] * scale)) - oy,
                                  int(round(f[2] * scale)), int(round(f[3] * scale))) in kept],
            kept)]
    truth = [[int(v) for v in row] for row in truth]
    shakes = [[k, dx * scale, dy * scale, a] for k, dx, dy, a in shakes]
    return truth, shakes


def survey(tool, name, folder, truth, shakes, kw):
    faces = os.path.join(folder, "faces.txt")
    size_check.faces_file(faces, truth, shakes)
    out = os.path.join(folder, "out.ppm")
    info = size_check.run(tool, folder, out, faces)
    if info["rc"] != 0:
        print("%s: exit %d %s" % (name, info["rc"], info["err"]))
        return
    verdicts = burstmake.verdicts(cv2.imread(out), info["person"], folder, truth, shakes,
                                  gains=kw.get("gains"), offsets=kw.get("offsets"))
    def candidates(face):
        # The person whose rectangle lies nearest the face's box.
        x, y = face[0], face[1]
        near = min(range(len(info["rect"])), default=None,
                   key=lambda i: abs(info["rect"][i][0] - x) + abs(info["rect"][i][1] - y))
        return "?" if near is None else info["candidates"][near]
    wrong = [(b, c, candidates(truth[i])) for i, (b, c, _, _) in enumerate(verdicts) if b != c]
    print("%s: status %d, %d of %d faces from their sharp frame%s" % (
        name, info.get("status", -1), len(verdicts) - len(wrong), len(verdicts),
        "; wrong (sharp, taken, candidates) %s" % wrong if wrong else ""))
    sys.stdout.flush()


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if not burstmake.have_data():
        print("no shared bursts: skipped")
        return 77
    with tempfile.TemporaryDirectory() as tmp:
        for name, kw in CASES:
            folder = os.path.join(tmp, "five", name.split()[0])
            truth, shakes = burstmake.make_burst(folder, **kw)
            survey(sys.argv[1], "five faces, " + name, folder, truth, shakes, kw)
        for group in burstmake.GROUPS:
            for name, kw in CASES:
                folder = os.path.join(tmp, group, name.split()[0])
                truth, shakes = group_variant(group, folder, **kw)
                survey(sys.argv[1], "%s, %s" % (group, name), folder, truth, shakes, kw)
    return 0


if __name__ == "__main__":
    sys.exit(main())
