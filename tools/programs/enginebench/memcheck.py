#!/usr/bin/python3
"""Memory check of both engines on a 1632x1224 burst scaled from the
project's own sample bursts (samples/; ctest enginebench_memory): enginebench runs each engine as its bridge does and
fails when the heap peak passes 1.02 x the memory budget (input bytes,
decoded frames, engine block, and the larger of the detector's block or the
output); a leaked or copied frame passes that margin at this size. The
result JPEG must decode (OpenCV) at the burst's size, or within it for the
cropped object-removal result; best shot's must match the reference frame
outside the faces (PSNR over the whole picture)."""
import os
import re
import subprocess
import sys
import tempfile

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import burst  # noqa: E402

W, H = 1632, 1224
FACTOR = "1.02"


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def main():
    tool = sys.argv[1]
    src = os.environ.get("TARVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        for engine in ("bestshot", "objremove"):
            d = burst.make_from(os.path.join(src, "samples", engine), os.path.join(work, engine),
                                W, H)
            out = os.path.join(work, engine + ".jpg")
            p = subprocess.run([os.path.join(src, "tools", "arm-run"), tool, engine, d, out,
                                "--check", FACTOR], capture_output=True, text=True, timeout=600)
            sys.stdout.write(p.stdout)
            sys.stderr.write(p.stderr)
            ok = p.returncode == 0
            m = re.search(r"ratio heap ([0-9.]+)", p.stdout)
            img = cv2.imread(out) if ok else None
            if img is None:
                ok = False
            elif engine == "bestshot":
                ref = cv2.imread(os.path.join(d, "f1.jpg"))
                ok = ok and img.shape == ref.shape and psnr(img, ref) > 28
                ok = ok and re.search(r"faces [1-9]", p.stdout) is not None
            else:
                ok = ok and img.shape[0] <= H and img.shape[1] <= W and img.shape[0] > H // 2
                ok = ok and "status 0x8001" in p.stdout
            print("%s: %s (heap %s x the budget)" % (engine, "ok" if ok else "FAILED",
                                                      m.group(1) if m else "?"))
            failures += not ok
    print("%d passed, %d failed" % (2 - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
