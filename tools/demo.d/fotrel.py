#!/usr/bin/python3
"""Demo of libtarvex_fotrel: the camera app's Java calls on the ARM Java
runtime (tools/fotrel-run) over a shared best-shot burst. Prints what the
library reports, then for each face of the burst's truth file (which names
the one frame where that face is sharp) the sharpness of the composed face
beside that of the face in every frame (variance of the Laplacian of the
grey picture, which frame shake does not change)."""
import os
import re
import subprocess
import sys

import numpy as np

SRC = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DATA = os.path.join(SRC, "..", "shared", "data")
OUT = os.environ.get("TARVEX_DEMO_OUT", os.path.join(SRC, "build", "demo"))


def djpeg(path):
    d = subprocess.run(["djpeg", "-pnm", path], capture_output=True, check=True).stdout
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+\d+\s", d)
    w, h = int(m.group(1)), int(m.group(2))
    rgb = np.frombuffer(d[m.end():], np.uint8)[: w * h * 3].reshape(h, w, 3).astype(float)
    return rgb @ np.array([0.299, 0.587, 0.114])


def sharpness(grey):
    lap = grey[1:-1, :-2] + grey[1:-1, 2:] + grey[:-2, 1:-1] + grey[2:, 1:-1] - 4 * grey[1:-1, 1:-1]
    return lap.var()


def main():
    build = os.environ.get("TARVEX_BUILD_DIR", os.path.join(SRC, "build", "arm"))
    if not os.path.exists(os.path.join(build, "bestshot", "libtarvex_fotrel.so")):
        print("  libtarvex_fotrel is not built yet (it needs the engine driver): skipped")
        return 0
    burst = os.path.join(DATA, "bursts", "bestshot", "group-3")
    if not os.path.isdir(burst):
        print("  no shared burst at %s: skipped" % burst)
        return 0
    out = os.path.join(OUT, "bestshot.jpg")
    thumbs = os.path.join(OUT, "bestshot-thumbs")
    preview = os.path.join(OUT, "bestshot-preview.png")
    cmd = [os.path.join(SRC, "tools", "fotrel-run"), burst, out, "--thumbs", thumbs,
           "--preview", preview]
    print("  " + " ".join(os.path.relpath(c, SRC) if c.startswith(SRC) else c for c in cmd))
    p = subprocess.run(cmd, capture_output=True, text=True)
    for line in p.stdout.splitlines():
        print("    " + line)
    if p.returncode != 0:
        sys.stderr.write(p.stderr[-2000:])
        return 1
    final = djpeg(out)
    frames = [djpeg(os.path.join(burst, "f%d.jpg" % k)) for k in range(1, 6)]
    for line in open(os.path.join(burst, "truth.txt")):
        if line.startswith("#") or not line.strip():
            continue
        x, y, w, h, best = (int(v) for v in line.split())
        region = (slice(y + h // 4, y + 3 * h // 4), slice(x + w // 4, x + 3 * w // 4))
        print("  face at %d,%d (sharp in frame %d): composed %.0f, frames 1-5 %s"
              % (x, y, best, sharpness(final[region]),
                 " ".join("%.0f" % sharpness(f[region]) for f in frames)))
    n = len(os.listdir(thumbs)) if os.path.isdir(thumbs) else 0
    print("  wrote %s, the 800x600 preview %s and %d candidate thumbnails in %s"
          % (out, preview, n, thumbs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
