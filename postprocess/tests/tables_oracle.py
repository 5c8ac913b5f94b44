#!/usr/bin/python3
"""Checks the post-processor's lookup tables (YUV to RGB for the four colour
standards and both destination depths, YUV to YUV with brightness, contrast,
saturation and range changes) against a model written from the coefficient
tables and the folding rules, and the unadjusted YUV-to-RGB tables against
the closed-form BT.601/BT.709 equations.

usage: tables_oracle.py PPTABLES_TOOL
"""
import os
import subprocess
import sys

import numpy as np

TOOL = sys.argv[1]
SRC = os.environ.get("TARVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
ARM_RUN = os.path.join(SRC, "tools", "arm-run")
M = 0xFFFFFFFF
failures = 0

COEF = {0x10001: [76605, 105048, 53510, 132796, 25788, 14671780, 8924535, 18223517],
        0x10002: [65536, 91881, 46802, 116130, 22554, 11760828, 8877496, 14864613],
        0x20001: [76605, 117952, 35062, 138982, 14031, 16323497, 5058226, 19015401],
        0x20002: [65536, 103206, 30677, 121609, 12275, 13210380, 5497894, 15565901]}
# Closed forms: (video range, Kr, Kb) of each standard.
STD = {0x10001: (True, 0.299, 0.114), 0x10002: (False, 0.299, 0.114),
       0x20001: (True, 0.2126, 0.0722), 0x20002: (False, 0.2126, 0.0722)}
RANGE_BITS = {0x10001: 0x0000, 0x10002: 0x1000, 0x20001: 0x2000, 0x20002: 0x3000}


def s32(v):
    v &= M
    return v - (1 << 32) if v >= 1 << 31 else v


def mul8(f, v):
    af, av = abs(f), abs(v)
    r = ((af * (av >> 24)) << 16) + ((af * ((av >> 16) & 0xFF)) << 8) + af * ((av >> 8) & 0xFF) + \
        ((af * (av & 0xFF) + 128) >> 8)
    r &= M
    return s32(-r if (f < 0) != (v < 0) else r)


def half(v):
    return v if v >= 0 else v >> 1


def cmul(c, s, x, chroma):
    if chroma:
        x = mul8((half(s) + 64) << 2, x)
    return mul8((half(c) + 64) << 2, x)


def cadd(c, s, a, k):
    a1 = s32(a + ((k * half(s) * -4) >> 1))
    return s32(a1 + mul8(half(c) * -4, s32(0x800000 - a1)))


def model_yuv2rgb(std, rgb16, b, c, s, grey=False):
    if grey:
        c = s = 0
    k = COEF[std]
    ys, crr = cmul(c, s, k[0], False), cmul(c, s, k[1], True)
    cbg, crg, cbb = cmul(c, s, -k[4], True), cmul(c, s, -k[2], True), cmul(c, s, k[3], True)
    r0 = cadd(c, s, s32(b * k[0] - k[5]), k[1])
    g0 = cadd(c, s, s32(b * k[0] + k[6] + 0x8000), s32(-k[4] - k[2]))
    b0 = cadd(c, s, s32(b * k[0] - k[7]), k[3])
    bias5, bias6 = 512 << 16, (1152 << 16) if rgb16 else (512 << 16)
    r0, g0, b0 = s32(r0 + bias5 + 0x8000), s32(g0 + bias6), s32(b0 + bias5 + 0x8000)
    size = 3552 if rgb16 else 4352
    buf = bytearray(size)
    if rgb16:
        buf[0:160] = bytes(min(max(i - 64, 0), 31) for i in range(160))
        buf[160:480] = bytes(min(max(j - 128, 0), 63) for j in range(320))
    else:
        buf[0:1280] = bytes(min(max(i - 512, 0), 255) for i in range(1280))
    mid = lambda v: ((v & M) >> 12) & 0xFFFF
    y_t, cb_t, cr_t = [], [], []
    for i in range(256):
        y_t.append((s32(i * ys) << 4) & M)
        cb_t.append(mid(s32(b0 + i * cbb)) << 16 | mid(s32(i * cbg)))
        cr_t.append(mid(s32(r0 + i * crr)) << 16 | mid(s32(g0 + i * crg)))
    for base, t in ((size - 3072, y_t), (size - 2048, cb_t), (size - 1024, cr_t)):
        buf[base:base + 1024] = np.array(t, dtype="<u4").tobytes()
    return bytes(buf)


def model_yuv2yuv(sstd, dstd, b, c, s):
    if (sstd & 2) and (dstd & 1):
        yg, yo, cg, co = 0xDB02, (b + 16) * 65536, 0xE000, 0x100000
    elif (sstd & 1) and (dstd & 2):
        yg, yo, cg, co = 0x12B40, b * 65536 - 0x12B400, 0x12495, -0x124924
    else:
        yg, yo, cg, co = 0x10000, b * 65536, 0x10000, 0
    Yg, Yo, Cg, Co = cmul(c, s, yg, False), cadd(c, s, yo, 0), cmul(c, s, cg, True), cadd(c, s, co, cg)
    return bytes([min(max((Yo + 0x8000 + i * Yg) >> 16, 0), 255) for i in range(256)] +
                 [min(max((Co + 0x8000 + i * Cg) >> 16, 0), 255) for i in range(256)])


PENDING = []


def tool(src, dst, b, c, s):
    """A placeholder for the table of one request; filled by run_tool()."""
    slot = {"req": "%x %x %d %d %d" % (src, dst, b, c, s)}
    PENDING.append(slot)
    return slot


def run_tool():
    # One ARM process answers every request (qemu start-up dominates).
    res = subprocess.run([ARM_RUN, TOOL], input="\n".join(p["req"] for p in PENDING) + "\n",
                         capture_output=True, text=True)
    lines = res.stdout.split()
    if res.returncode != 0 or len(lines) != len(PENDING):
        print("FAIL pptables_tool: %s" % res.stderr.strip())
        sys.exit(1)
    for p, line in zip(PENDING, lines):
        p["data"] = None if line == "none" else bytes.fromhex(line)


def report(name, ok, detail=""):
    global failures
    if not ok:
        failures += 1
    print("%s %s %s" % ("ok  " if ok else "FAIL", name, detail))


def closed_form(std, buf):
    """Worst error of R and B from the unadjusted 24-bit table against the
    equations, over the legal code range of the standard."""
    video, kr, kb = STD[std]
    size = len(buf)
    t = np.frombuffer(buf[size - 3072:], "<u4").reshape(3, 256).astype(np.int64)
    yv, cb, cr = t[0] >> 16, t[1] >> 16, t[2] >> 16
    lo, hi, clo, chi = (16, 235, 16, 240) if video else (0, 255, 0, 255)
    Y = np.arange(lo, hi + 1)[:, None]
    C = np.arange(clo, chi + 1)[None, :]
    ys, cs, y0 = (255 / 219, 255 / 224, 16) if video else (1.0, 1.0, 0)
    r_exact = ys * (Y - y0) + cs * 2 * (1 - kr) * (C - 128)
    b_exact = ys * (Y - y0) + cs * 2 * (1 - kb) * (C - 128)
    r_tab = ((yv[lo:hi + 1, None] + cr[None, clo:chi + 1]) >> 4) - 512
    b_tab = ((yv[lo:hi + 1, None] + cb[None, clo:chi + 1]) >> 4) - 512
    return max(np.abs(r_tab - r_exact).max(), np.abs(b_tab - b_exact).max())


def main():
    I420, GREY, RGB565, RGB888 = 0x50000811, 0x64000000, 0x15000454, 0x16000777
    checks = []  # (name, request, judge(data) -> (ok, detail))
    for std, rb in RANGE_BITS.items():
        for dst, rgb16 in ((RGB565, True), (RGB888, False)):
            for (b, c, s) in ((0, 0, 0), (20, 30, -40), (-128, -128, 128), (128, 128, 0)):
                want = model_yuv2rgb(std, rgb16, b, c, s)
                checks.append(("yuv2rgb std %x dst %x bcs %d %d %d" % (std, dst, b, c, s), tool(I420 | rb, dst, b, c, s),
                               lambda d, w=want: (d == w, "")))
        # Full range rounds to nearest. The video-range gains of the table
        # (76605/65536 = 1.1689 for 255/219 = 1.1644; Cr 1.6029 for 1.5960)
        # add up to under 2.5 levels at the ends of the legal range.
        limit = 2.5 if std & 1 else 0.5

        def closed(d, std=std, limit=limit):
            if d is None:
                return False, "no table"
            err = closed_form(std, d)
            return err <= limit, "max error %.3f" % err
        checks.append(("yuv2rgb std %x closed form" % std, tool(I420 | rb, RGB888, 0, 0, 0), closed))
        want = model_yuv2rgb(std, False, 10, 50, 50, True)
        checks.append(("grey std %x ignores contrast and saturation" % std, tool(GREY | rb, RGB888, 10, 50, 50),
                       lambda d, w=want: (d == w, "")))
    for s_std, srb in RANGE_BITS.items():
        for d_std, drb in RANGE_BITS.items():
            for (b, c, s) in ((0, 0, 0), (10, 0, 0), (0, -128, 0), (-30, 60, -90)):
                if (b, c, s) == (0, 0, 0) and (s_std & 3) == (d_std & 3):
                    continue  # no table without an adjustment
                want = model_yuv2yuv(s_std, d_std, b, c, s)
                checks.append(("yuv2yuv %x -> %x bcs %d %d %d" % (s_std, d_std, b, c, s),
                               tool(I420 | srb, I420 | drb, b, c, s), lambda d, w=want: (d == w, "")))
    # Hand-computed cases: identity, video to full, contrast -128.
    checks.append(("no adjustment builds no table", tool(I420, I420, 0, 0, 0), lambda d: (d is None, "")))
    checks.append(("video to full maps 16 to 0 and 235 to 255", tool(I420, I420 | 0x1000, 0, 0, 0),
                   lambda d: (d is not None and d[16] == 0 and d[235] == 255, "")))
    checks.append(("contrast -128 gives 128 everywhere", tool(I420, I420, 0, -128, 0),
                   lambda d: (d is not None and set(d) == {128}, "")))
    checks.append(("brightness 1 shifts luma by one", tool(I420, I420, 1, 0, 0),
                   lambda d: (d is not None and list(d[:255]) == list(range(1, 256)), "")))
    run_tool()
    for name, slot, judge in checks:
        ok, detail = judge(slot["data"])
        report(name, ok, detail)
    print("%d checks, %d failed" % (len(checks), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
