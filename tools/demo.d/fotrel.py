#!/usr/bin/python3
"""Demo of libtarvex_fotrel: the camera app's Java calls on the ARM Java
runtime (tools/fotrel-run) over the sample group burst samples/bestshot, in
which each face is sharp in one frame only (truth.txt names it). Prints what
the library reports, each code with its meaning, then every face the library
returned: the person it belongs to (truth.txt) or "false face", and the
sharpness of the composed face beside that of the face in every frame
(variance of the Laplacian of the grey picture, which the frames' small
shake does not change): a person's face is right when it keeps at least
MIN_KEPT of the sharpness of the face in its sharp frame (a face pasted
soft is not that frame's face, however far it is from the blurred ones).

Draws the side-by-side picture: the five frames, the result with every face
the library returned (green: a person's face, red: a false face), and beside
it a row of crops per face (the face in each frame, the frame it was taken
from marked, the result's face last). Fails when a person's face was not
returned or not taken from its sharp frame; false faces are counted and
shown, since a camera UI would offer them to the user.
TARVEX_FOTREL_RUN names another runner (for tests)."""
import math
import os
import re
import subprocess
import sys

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
import codes  # noqa: E402
import sidebyside as sbs  # noqa: E402

OUT = os.environ.get("TARVEX_DEMO_OUT", os.path.join(SRC, "build", "demo"))
BURST = os.environ.get("TARVEX_DEMO_BESTSHOT", os.path.join(SRC, "samples", "bestshot"))
BITMAP = (800, 600)      # fotrel-run's default bitmap
CROP = 130               # largest face crop in the picture (pixels)
SMALL = 20               # pixels a line of a crop row's header
SMALL_LINE = 16          # pixels a line of a crop's caption


def djpeg(path):
    d = subprocess.run(["djpeg", "-pnm", path], capture_output=True, check=True).stdout
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+\d+\s", d)
    w, h = int(m.group(1)), int(m.group(2))
    return np.frombuffer(d[m.end():], np.uint8)[: w * h * 3].reshape(h, w, 3)


def grey(rgb):
    return rgb.astype(float) @ np.array([0.299, 0.587, 0.114])


def sharpness(g):
    lap = g[1:-1, :-2] + g[1:-1, 2:] + g[:-2, 1:-1] + g[2:, 1:-1] - 4 * g[1:-1, 1:-1]
    return lap.var()


def rel(path):
    return os.path.relpath(path, SRC) if path.startswith(SRC + os.sep) else path


def to_frame(rect, size):
    """A bitmap rectangle (L T R B) as a frame box (x y w h): the picture is
    fitted into the bitmap and centred."""
    fw, fh = size
    s = min(BITMAP[0] / fw, BITMAP[1] / fh)
    ox, oy = (BITMAP[0] - fw * s) / 2, (BITMAP[1] - fh * s) / 2
    l, t, r, b = rect
    x0, y0 = int(round((l - ox) / s)), int(round((t - oy) / s))
    x1, y1 = int(round((r - ox) / s)), int(round((b - oy) / s))
    return x0, y0, x1 - x0, y1 - y0


def overlap(a, b):
    """Intersection over union of two x y w h boxes."""
    ix = max(0, min(a[0] + a[2], b[0] + b[2]) - max(a[0], b[0]))
    iy = max(0, min(a[1] + a[3], b[1] + b[3]) - max(a[1], b[1]))
    inter = ix * iy
    return inter / float(a[2] * a[3] + b[2] * b[3] - inter) if inter else 0.0


def taken_from(final, frames, box):
    """Sharpness of the box's inner half in the result and the frames, and the
    frame (1-5) whose sharpness the result's is nearest; None when the frames
    are alike there (none twice as sharp as another): then it cannot be told."""
    x, y, w, h = box
    region = (slice(max(0, y + h // 4), y + 3 * h // 4), slice(max(0, x + w // 4), x + 3 * w // 4))
    s = sharpness(grey(final[region]))
    per = [sharpness(grey(f[region])) for f in frames]
    if max(per) + 1 < 2 * (min(per) + 1):
        return s, per, None
    return s, per, 1 + min(range(5), key=lambda k: abs(math.log((per[k] + 1) / (s + 1))))


# Share of the sharp frame's sharpness a composed face keeps at the least:
# the result's JPEG encoding alone keeps 0.88-0.93 of it.
MIN_KEPT = 0.8


def crop(img, box, size, pad=0.15):
    x, y, w, h = box
    p = int(round(max(w, h) * pad))
    H, W = img.shape[:2]
    c = img[max(0, y - p):min(H, y + h + p), max(0, x - p):min(W, x + w + p)]
    return cv2.resize(np.ascontiguousarray(c[:, :, ::-1]), (size, size), interpolation=cv2.INTER_AREA)


def crop_size(faces, width=1320):
    """Pixels of one face crop such that the crops' picture, beside the result
    in the side-by-side picture, is about as tall as the result (so that it
    keeps its size there): the picture is laid out as crops_picture does."""
    inner = width - 2 * sbs.GAP - sbs.GAP        # both tiles
    line = SMALL + SMALL * 8 // sbs.LINE         # a band of one line
    under = SMALL_LINE + SMALL_LINE * 8 // sbs.LINE
    over = line + faces * (line + under + sbs.GAP)
    # inner = 4/3 * (over + faces * c) + 6 * c + 5 * GAP, for a 4:3 result
    c = (inner - 5 * sbs.GAP - 4 / 3 * over) / (6 + 4 / 3 * faces)
    return int(max(64, min(CROP, c)))


def crops_picture(rows, path, size):
    """The columns' titles (frames 1-5, result), then one row per face: its
    header above the face in frames 1-5 and in the result."""
    titles = ["frame %d" % k for k in range(1, 6)] + ["result"]
    cells = [sbs.band(t, size, 0.45, 25, SMALL) for t in titles]
    lines = [sbs.stack_row(cells)]
    for head, tiles in rows:
        cells = []
        for img, text, colour in tiles:
            t = img.copy()
            if colour:
                cv2.rectangle(t, (1, 1), (size - 2, size - 2), sbs.COLOURS[colour], 3)
            cells.append(sbs.caption(t, text, 0.45, SMALL_LINE))
        row = sbs.stack_row(cells)
        lines.append(np.vstack([sbs.band(head, row.shape[1], 0.45, 40, SMALL), row]))
    width = max(line.shape[1] for line in lines)
    parts = []
    for line in lines:
        if parts:
            parts.append(np.zeros((sbs.GAP, width, 3), np.uint8))
        parts.append(sbs.centre(line, width))
    return sbs.save_jpeg(np.vstack(parts), path)


def main():
    build = os.environ.get("TARVEX_BUILD_DIR", os.path.join(SRC, "build", "arm"))
    runner = os.environ.get("TARVEX_FOTREL_RUN", os.path.join(SRC, "tools", "fotrel-run"))
    if "TARVEX_FOTREL_RUN" not in os.environ and \
            not os.path.exists(os.path.join(build, "bestshot", "libtarvex_fotrel.so")):
        print("  libtarvex_fotrel is not built in %s: run tools/run-demo" % build)
        return 1
    os.makedirs(OUT, exist_ok=True)
    out = os.path.join(OUT, "bestshot.jpg")
    thumbs = os.path.join(OUT, "bestshot-thumbs")
    preview = os.path.join(OUT, "bestshot-preview.png")
    sheet = os.path.join(OUT, "bestshot-side-by-side.jpg")
    cmd = [runner, BURST, out, "--thumbs", thumbs, "--preview", preview]
    print("  " + " ".join(rel(c) for c in cmd))
    p = subprocess.run(cmd, capture_output=True, text=True)
    returned = []
    for line in p.stdout.splitlines():
        print("    " + codes.annotate(line, "fotrel"))
        m = re.match(r"face (\d+) rect (-?\d+) (-?\d+) (-?\d+) (-?\d+) candidate (\d+) candidates (\d+)", line)
        if m:
            returned.append(tuple(int(v) for v in m.groups()))
    if p.returncode != 0:
        sys.stderr.write(p.stderr[-2000:])
        return 1
    final = djpeg(out)
    frames = [djpeg(os.path.join(BURST, "f%d.jpg" % k)) for k in range(1, 6)]
    size = (frames[0].shape[1], frames[0].shape[0])
    truth = []
    for line in open(os.path.join(BURST, "truth.txt")):
        if line.strip() and not line.startswith("#"):
            truth.append(tuple(int(v) for v in line.split()[:5]))

    # Each returned face against the people of truth.txt.
    faces = []        # (index, frame box, person index or None)
    for f, l, t, r, b, cand, ncand in returned:
        box = to_frame((l, t, r, b), size)
        best = max(range(len(truth)), key=lambda i: overlap(box, truth[i][:4]), default=None)
        person = best if best is not None and overlap(box, truth[best][:4]) >= 0.3 else None
        faces.append((f, box, person, cand, ncand))
    found = {p for _, _, p, _, _ in faces if p is not None}
    false_faces = [f for f, _, p, _, _ in faces if p is None]
    print("  the library returned %d face(s) for the %d people of the burst: %d of them found, "
          "%d false face(s)" % (len(faces), len(truth), len(found), len(false_faces)))

    marks = []
    rows = []
    wrong = 0
    print("  face  box in frame pixels      person (sharp in)  composed  frames 1-5"
          "                   taken from")
    for f, box, person, cand, ncand in faces:
        s, per, taken = taken_from(final, frames, box)
        if person is None:
            who, verdict = "false face", ""
        else:
            best = truth[person][4]
            who = "%d (frame %d)" % (person + 1, best)
            kept = s / max(per[best - 1], 1e-6)
            right = kept >= MIN_KEPT
            verdict = "" if right else "  <- not its sharp frame's face (%.2f of its sharpness)" % kept
            wrong += not right
        print("  %4d  %4d,%-4d %4dx%-4d     %-17s  %8.0f  %-27s %s%s"
              % (f, box[0], box[1], box[2], box[3], who, s, " ".join("%.0f" % v for v in per),
                 "frame %d" % taken if taken else "frames alike", verdict))
        if person is None:
            marks.append("0 %d %d %d %d red face %d: false face" % (box + (f,)))
            head = "face %d: false face (candidate %d of 0-%d)" % (f, cand, ncand - 1)
        else:
            marks.append("0 %d %d %d %d green face %d: person %d, from frame %d"
                         % (box + (f, person + 1, taken)))
            head = "face %d: person %d, sharp in frame %d (candidate %d of 0-%d)" \
                % (f, person + 1, truth[person][4], cand, ncand - 1)
        rows.append((head, box, person, per, taken, s))
    size = crop_size(len(rows))
    crop_rows = []
    for head, box, person, per, taken, s in rows:
        tiles = []
        for k in range(1, 6):
            sharp = person is not None and truth[person][4] == k
            text = "%.0f%s" % (per[k - 1], " sharp" if sharp else "")
            tiles.append((crop(frames[k - 1], box, size), text, "green" if k == taken else None))
        tiles.append((crop(final, box, size), "%.0f" % s, "blue"))
        if not taken:
            head += "; frames alike"
        crop_rows.append((head, tiles))
    for i, (x, y, w, h, best) in enumerate(truth):
        marks.append("%d %d %d %d %d green person %d sharp" % (best, x, y, w, h, i + 1))
        if i not in found:
            print("  person %d (%d,%d %dx%d, sharp in frame %d): no face returned" % (i + 1, x, y, w, h, best))
            wrong += 1
    mfile = os.path.join(OUT, "bestshot-marks.txt")
    with open(mfile, "w") as fh:
        fh.write("\n".join(marks) + "\n")
    facesheet = os.path.join(OUT, "bestshot-faces.jpg")
    ok = bool(crop_rows) and crops_picture(crop_rows, facesheet, size)
    caption = "result: every face the library returned (%d: green a person's, red a false face); " \
        "each person's face from the frame the crops beside it mark" % len(faces)
    # The side-by-side picture drawn here (sidebyside.py's main): a Python
    # of its own would load OpenCV again.
    sheet_rc = sbs.main([sheet, "Best shot (libtarvex_fotrel): each person's face from the frame where "
                         "it is sharp",
                         out] + [os.path.join(BURST, "f%d.jpg" % k) for k in range(1, 6)]
                        + ["--marks", mfile, "--caption", caption]
                        + (["--panel", facesheet, "each face in frames 1-5 and in the result (blue), with "
                            "its sharpness; green: the frame the result's face was taken from; "
                            "\"sharp\": where the person is sharp"] if ok else []))
    n = len(os.listdir(thumbs)) if os.path.isdir(thumbs) else 0
    print("  wrote %s, the 800x600 preview %s and %d candidate thumbnails in %s"
          % (out, preview, n, thumbs))
    if sheet_rc == 0:
        print("  side by side (the five frames, the result, the faces): %s" % sheet)
    if false_faces:
        print("  %d false face(s) (face %s), drawn in red: a camera UI would offer them too"
              % (len(false_faces), ", ".join(map(str, false_faces))))
    if wrong:
        print("  %d person(s) without their face from their sharp frame" % wrong)
    return 1 if wrong or sheet_rc or not ok else 0


if __name__ == "__main__":
    sys.exit(main())
