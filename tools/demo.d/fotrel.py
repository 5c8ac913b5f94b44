#!/usr/bin/python3
"""Demo of libtarvex_fotrel: the camera app's Java calls on the ARM Java
runtime (tools/fotrel-run) over the sample group burst samples/bestshot, in
which each face is sharp in one frame only (truth.txt names it). Prints what
the library reports, then for each face the sharpness of the composed face
beside that of the face in every frame (variance of the Laplacian of the
grey picture, which the frames' small shake does not change): the frame
whose sharpness the composed face has is the frame it was taken from.
Draws the side-by-side picture (the five frames, the result) and fails
when a face was not taken from its sharp frame."""
import math
import os
import re
import subprocess
import sys

import numpy as np

SRC = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
OUT = os.environ.get("TARVEX_DEMO_OUT", os.path.join(SRC, "build", "demo"))
BURST = os.environ.get("TARVEX_DEMO_BESTSHOT", os.path.join(SRC, "samples", "bestshot"))


def djpeg(path):
    d = subprocess.run(["djpeg", "-pnm", path], capture_output=True, check=True).stdout
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+\d+\s", d)
    w, h = int(m.group(1)), int(m.group(2))
    rgb = np.frombuffer(d[m.end():], np.uint8)[: w * h * 3].reshape(h, w, 3).astype(float)
    return rgb @ np.array([0.299, 0.587, 0.114])


def sharpness(grey):
    lap = grey[1:-1, :-2] + grey[1:-1, 2:] + grey[:-2, 1:-1] + grey[2:, 1:-1] - 4 * grey[1:-1, 1:-1]
    return lap.var()


def rel(path):
    return os.path.relpath(path, SRC) if path.startswith(SRC + os.sep) else path


def main():
    build = os.environ.get("TARVEX_BUILD_DIR", os.path.join(SRC, "build", "arm"))
    if not os.path.exists(os.path.join(build, "bestshot", "libtarvex_fotrel.so")):
        print("  libtarvex_fotrel is not built in %s: run tools/run-demo" % build)
        return 1
    os.makedirs(OUT, exist_ok=True)
    out = os.path.join(OUT, "bestshot.jpg")
    thumbs = os.path.join(OUT, "bestshot-thumbs")
    preview = os.path.join(OUT, "bestshot-preview.png")
    sheet = os.path.join(OUT, "bestshot-side-by-side.jpg")
    cmd = [os.path.join(SRC, "tools", "fotrel-run"), BURST, out, "--thumbs", thumbs,
           "--preview", preview]
    print("  " + " ".join(rel(c) for c in cmd))
    p = subprocess.run(cmd, capture_output=True, text=True)
    for line in p.stdout.splitlines():
        print("    " + line)
    if p.returncode != 0:
        sys.stderr.write(p.stderr[-2000:])
        return 1
    final = djpeg(out)
    frames = [djpeg(os.path.join(BURST, "f%d.jpg" % k)) for k in range(1, 6)]
    marks = []
    wrong = 0
    print("  face (sharp in frame)   composed  frames 1-5                 taken from")
    for line in open(os.path.join(BURST, "truth.txt")):
        if line.startswith("#") or not line.strip():
            continue
        x, y, w, h, best = (int(v) for v in line.split())
        region = (slice(y + h // 4, y + 3 * h // 4), slice(x + w // 4, x + 3 * w // 4))
        s = sharpness(final[region])
        per = [sharpness(f[region]) for f in frames]
        taken = 1 + min(range(5), key=lambda k: abs(math.log((per[k] + 1) / (s + 1))))
        ok = taken == best
        wrong += not ok
        print("  %4d,%-4d (%d)          %8.0f  %-26s frame %d%s"
              % (x, y, best, s, " ".join("%.0f" % v for v in per), taken,
                 "" if ok else "  <- not its sharp frame"))
        marks.append("%d %d %d %d %d sharp" % (best, x, y, w, h))
        marks.append("0 %d %d %d %d from frame %d" % (x, y, w, h, taken))
    mfile = os.path.join(OUT, "bestshot-marks.txt")
    with open(mfile, "w") as f:
        f.write("\n".join(marks) + "\n")
    r = subprocess.run(["/usr/bin/python3", os.path.join(SRC, "tools", "demo.d", "sidebyside.py"),
                        sheet, "Best shot (libtarvex_fotrel): each face from the frame where it is sharp",
                        out] + [os.path.join(BURST, "f%d.jpg" % k) for k in range(1, 6)]
                       + ["--marks", mfile, "--caption", "result: one picture with every face sharp"])
    n = len(os.listdir(thumbs)) if os.path.isdir(thumbs) else 0
    print("  wrote %s, the 800x600 preview %s and %d candidate thumbnails in %s"
          % (out, preview, n, thumbs))
    if r.returncode == 0:
        print("  side by side (the five frames, the result): %s" % sheet)
    if wrong:
        print("  %d face(s) not taken from their sharp frame" % wrong)
    return 1 if wrong or r.returncode else 0


if __name__ == "__main__":
    sys.exit(main())
