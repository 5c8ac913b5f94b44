#!/usr/bin/python3
"""YUV to YUV conversions that change the range (full to video, video to
full) or adjust brightness, run through pptool in every mode, against the
adjustment table model of tables_oracle.py (itself checked there against the
closed forms): with source and destination in one layout every luma byte
maps through the table's luma half and every chroma byte through its chroma
half.

usage: yuvrange_oracle.py PPTOOL
"""
import os
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tables_oracle as T  # noqa: E402

TOOL = sys.argv[1]
SRC = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SRC, "tools", "arm-run.d"))
import armserve  # noqa: E402
SERVER = armserve.Server(TOOL)  # one ARM process for all the runs

# Layout: colour ID without range bits, and which bytes are luma for W x H.
LAYOUTS = {
    "I420": 0x50000811, "I444": 0x50000800, "NV21": 0x70000002, "YUYV": 0x50000010, "UYVY": 0x50000410,
}
FULL, VIDEO = 0x1000, 0x0000
STD = {FULL: 0x10002, VIDEO: 0x10001}


def luma_mask(name, w, h):
    """True for the bytes of a tight W x H buffer (W even) that hold luma."""
    if name in ("YUYV", "UYVY"):
        row = np.tile([True, False] if name == "YUYV" else [False, True], w)
        return np.tile(row, h)
    chroma = {"I420": 2 * ((w + 1) // 2) * ((h + 1) // 2), "I444": 2 * w * h,
              "NV21": ((w + 1) // 2 * 2) * ((h + 1) // 2)}[name]
    return np.concatenate([np.ones(w * h, bool), np.zeros(chroma, bool)])


def main():
    rng = np.random.default_rng(20261215)
    passed = failed = 0
    cases = []
    for name in LAYOUTS:
        for srng, drng, bright in ((FULL, VIDEO, 0), (VIDEO, FULL, 0), (VIDEO, VIDEO, 10), (FULL, VIDEO, -7)):
            for w, h in ((32, 16), (34, 17)):
                for mode in ("1", "2", "3", "256"):
                    cases.append((name, srng, drng, bright, w, h, mode))
    with tempfile.TemporaryDirectory() as tmp:
        inp, outp = os.path.join(tmp, "in.raw"), os.path.join(tmp, "out.raw")
        for name, srng, drng, bright, w, h, mode in cases:
            lm = luma_mask(name, w, h)
            src = rng.integers(0, 256, lm.size, dtype=np.uint8)
            src.tofile(inp)
            table = np.frombuffer(T.model_yuv2yuv(STD[srng], STD[drng], bright, 0, 0), np.uint8)
            want = np.where(lm, table[src], table[256 + src.astype(np.int64)])
            label = "%s %s->%s brightness %d %dx%d mode %s" % (
                name, "full" if srng else "video", "full" if drng else "video", bright, w, h, mode)
            args = ["convert", "%#x" % (LAYOUTS[name] | srng), "%dx%d" % (w, h), inp,
                    "%#x" % (LAYOUTS[name] | drng), "%dx%d" % (w, h), outp, "--mode", mode]
            if bright:
                args += ["--brightness", str(bright)]
            r = SERVER.run(args)
            if r.returncode != 0:
                print("FAIL %s: exit %d %s" % (label, r.returncode, (r.stdout + r.stderr).strip()[:200]))
                failed += 1
                continue
            got = np.fromfile(outp, np.uint8)
            if got.shape == want.shape and np.array_equal(got, want):
                print("ok   " + label)
                passed += 1
            else:
                bad = np.nonzero(got != want)[0] if got.shape == want.shape else []
                print("FAIL %s: %d bytes differ, first %s" % (label, len(bad), bad[:6]))
                failed += 1
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
