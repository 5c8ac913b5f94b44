"""Pieces shared by the imgtool checks: the source and build folders, the
tally of checks with its closing "N passed, N failed" line, PPM writing and
djpeg's reference decode."""
import os
import subprocess
import sys

import numpy as np

ROOT = os.environ.get("TARVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BIN = os.environ.get("TARVEX_BINARY_DIR", "/tmp")
ARM_RUN = os.path.join(ROOT, "tools", "arm-run")
sys.path.insert(0, os.path.join(ROOT, "tools", "arm-run.d"))
import armserve  # noqa: E402
server = armserve.shared


class Tally:
    def __init__(self):
        self.passed, self.failed, self.skipped = 0, [], 0

    def check(self, ok, what):
        if ok:
            self.passed += 1
        else:
            self.failed.append(what)
            print("FAIL:", what, flush=True)

    def finish(self, show_skipped=False, skip_code=None):
        """Prints the closing line (skips shown when asked or when any) and
        exits: 1 on a failure, else skip_code when given (a run that left
        part of its cases out, reported to ctest as skipped), else 0."""
        tail = ", %d skipped" % self.skipped if show_skipped or self.skipped else ""
        print("%d passed, %d failed%s" % (self.passed, len(self.failed), tail))
        sys.exit(1 if self.failed else skip_code if skip_code is not None else 0)


def ppm(path, a):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (a.shape[1], a.shape[0]) + a.tobytes())


def djpeg(jpg, *extra):
    """djpeg's accurate integer decode without fancy upsampling, HxWx3."""
    out = subprocess.run(["djpeg", "-dct", "int", "-nosmooth", *extra, "-pnm", jpg], check=True,
                         capture_output=True).stdout
    head = out.split(b"\n", 3)
    w, h = map(int, head[1].split())
    return np.frombuffer(head[3], np.uint8)[: w * h * 3].reshape(h, w, 3)
