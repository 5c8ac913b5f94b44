#!/usr/bin/python3
"""libtarvex_vanimo through the ARM JVM (-Xcheck:jni; with ASan when the build
has it), judged on the host.

Fixtures: the first shared burst scaled to 640 x 480 by OpenCV and encoded by
cjpeg (256 x 192 under the sanitizers: the engine analyses it as it is, 640 x
480 halved to 320 x 240, so a third less analysis and a sixth of the frame-
size steps; the halving of frames beyond 450 x 350 runs under the sanitizers
through the same wrapper in objremove_vanimo_test's 512 x 384 scene; the bad
calls, taps, cancels and threads do not depend on the frames' size, and the
pictures are judged the same way), a JPEG cut inside its header, one of
another size, one of odd sides, one of 24 x 24 and a PNG. The Java test
(tarvex.vanimotest.VanimoBridgeTest) runs the bad calls, both modes, the taps,
the tint and the cancels, and writes its JPEGs. Here djpeg decodes them: the
automatic result must be closer to the clean plate than the reference frame
inside the moving regions and equal the reference outside them; the manual
result after a tap must be closer to the plate inside the tapped object than
before it, and the restoring tap must bring the picture back.

usage: vanimo_check.py CLASSPATH LIBDIRS
"""
import os
import resource
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np

SRC = os.environ.get("TARVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
DATA = os.environ.get("TARVEX_DATA_DIR", os.path.join(SRC, "..", "shared", "data"))
BURSTS = os.path.join(DATA, "bursts", "objremove")
SANITIZED = os.environ.get("TARVEX_SANITIZE", "0") in ("1", "ON", "TRUE")
W, H = (256, 192) if SANITIZED else (640, 480)
# Under the sanitizers the Java test's threads run most of their engine runs
# (two at once, a manual run beside automatic ones, cancels from a third
# thread, a reader beside runs back to back, a list that calls back), the
# cancels (each holds its run in the list's get() until the cancel is sent),
# the run after a cancel and the manual run whose objects the list refuses
# on the same burst at three quarters of that size, 192 x 144 (at 160 x 120
# and below its walkers are too small to be told from scenery, and the burst
# is refused with 0x8003): what counts there is the
# locking, cancelling and refusing each case goes through, which the
# frames' size does not change; the Java test still asks every such run for
# "objects removed" (the refusing list for the objects it refuses) and the
# threads' manual run for objects offered, so a smaller burst that lost its
# moving people fails it. The plain pass runs every case on its 640 x 480
# burst.
THREADS_W, THREADS_H = 192, 144
MIN_OUTSIDE_DB = 30.0
SKIPPED = 77  # the test's SKIP_RETURN_CODE


def psnr(a, b, where):
    err = ((a.astype(np.float64) - b.astype(np.float64)) ** 2)[where].mean()
    return 99.0 if err == 0 else 10 * np.log10(255.0 * 255.0 / err)


def cjpeg(bgr, path):
    h, w = bgr.shape[:2]
    ppm = b"P6 %d %d 255\n" % (w, h) + cv2.cvtColor(bgr, cv2.COLOR_BGR2RGB).tobytes()
    jpg = subprocess.run(["cjpeg", "-quality", "92", "-sample", "2x2"], input=ppm, capture_output=True,
                         check=True).stdout
    open(path, "wb").write(jpg)


def djpeg(path):
    out = subprocess.run(["djpeg", "-ppm", path], capture_output=True, check=True).stdout
    parts = out.split(maxsplit=4)
    w, h = int(parts[1]), int(parts[2])
    rgb = np.frombuffer(parts[4][:w * h * 3], np.uint8).reshape(h, w, 3)
    return cv2.cvtColor(rgb, cv2.COLOR_RGB2BGR)


def fixtures(fix):
    burst = os.path.join(BURSTS, "burst-000")
    os.makedirs(os.path.join(fix, "burst"))
    frames = []
    for k in range(1, 6):
        small = cv2.resize(cv2.imread(os.path.join(burst, "f%d.jpg" % k)), (W, H), interpolation=cv2.INTER_AREA)
        cjpeg(small, os.path.join(fix, "burst", "f%d.jpg" % k))
        frames.append(djpeg(os.path.join(fix, "burst", "f%d.jpg" % k)))
        if SANITIZED:
            os.makedirs(os.path.join(fix, "threads"), exist_ok=True)
            cjpeg(cv2.resize(cv2.imread(os.path.join(burst, "f%d.jpg" % k)), (THREADS_W, THREADS_H),
                             interpolation=cv2.INTER_AREA), os.path.join(fix, "threads", "f%d.jpg" % k))
    head = open(os.path.join(fix, "burst", "f3.jpg"), "rb").read()[:100]
    open(os.path.join(fix, "damaged.jpg"), "wb").write(head)
    cjpeg(cv2.resize(frames[0], (W // 2, H // 2), interpolation=cv2.INTER_AREA),
          os.path.join(fix, "other-size.jpg"))
    cjpeg(cv2.resize(frames[0], (W - 1, H - 1), interpolation=cv2.INTER_AREA), os.path.join(fix, "odd.jpg"))
    # Too small for the engine's feature tracker to align.
    cjpeg(cv2.resize(frames[0], (24, 24), interpolation=cv2.INTER_AREA), os.path.join(fix, "small.jpg"))
    # A picture that is not a JPEG.
    cv2.imwrite(os.path.join(fix, "frame.png"), frames[0][:64, :64])
    plate = cv2.resize(cv2.imread(os.path.join(BURSTS, "plate.png")), (W, H), interpolation=cv2.INTER_AREA)
    mask = cv2.resize(cv2.imread(os.path.join(burst, "mask.png"), cv2.IMREAD_GRAYSCALE), (W, H),
                      interpolation=cv2.INTER_NEAREST) > 0
    return frames, plate, mask


def locate(result, frame):
    """Top-left of the result's crop in the frame (the background dominates)."""
    score = cv2.matchTemplate(frame.astype(np.float32), result.astype(np.float32), cv2.TM_SQDIFF)
    return cv2.minMaxLoc(score)[2]


def run_jvm(cmd, env, log):
    """Runs the JVM; (exit code, output). A run over 25 minutes counts as a hang."""
    t0 = time.monotonic()
    c0 = resource.getrusage(resource.RUSAGE_CHILDREN)
    with open(log, "w") as f:
        try:
            code = subprocess.run(cmd, env=env, stdout=f, stderr=subprocess.STDOUT, text=True,
                                  timeout=1500).returncode
        except subprocess.TimeoutExpired:
            code = -1
    c1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = c1.ru_utime + c1.ru_stime - c0.ru_utime - c0.ru_stime
    text = open(log, errors="replace").read()
    # What the JVM run costs (its start is about a second of CPU under qemu).
    return code, text + "time: JVM run: %.1f s, %.1f s of CPU\n" % (time.monotonic() - t0, cpu)


class Checks:
    def __init__(self):
        self.passed = self.failed = 0

    def that(self, ok, what):
        print(("ok   " if ok else "FAIL ") + what)
        if ok:
            self.passed += 1
        else:
            self.failed += 1


def judge_auto(c, out, frames, plate, mask):
    path = os.path.join(out, "auto.jpg")
    if not os.path.exists(path):
        c.that(False, "automatic result written")
        return
    result = djpeg(path)
    h, w = result.shape[:2]
    c.that(w <= W and h <= H and w > W * 3 // 4 and h > H * 3 // 4, "result size %dx%d" % (w, h))
    l, t = locate(result, frames[0])
    m = mask[t:t + h, l:l + w]
    crops = [f[t:t + h, l:l + w] for f in frames]
    ref = max(range(5), key=lambda k: psnr(result, crops[k], ~m))
    inside = psnr(result, plate[t:t + h, l:l + w], m)
    ref_inside = psnr(crops[ref], plate[t:t + h, l:l + w], m)
    outside = psnr(result, crops[ref], ~m)
    print("  crop at (%d, %d), reference frame %d" % (l, t, ref))
    c.that(inside > ref_inside, "inside the moving regions against the plate: result %.2f dB, reference %.2f dB"
           % (inside, ref_inside))
    c.that(outside >= MIN_OUTSIDE_DB, "outside them against the reference: %.2f dB" % outside)


def judge_manual(c, out, frames, plate, mask):
    names = ["manual-initial.jpg", "manual-removed.jpg", "manual-restored.jpg", "taps.txt"]
    if not all(os.path.exists(os.path.join(out, n)) for n in names):
        c.that(False, "manual results written")
        return
    initial, removed, restored = (djpeg(os.path.join(out, n)) for n in names[:3])
    info = {ln.split()[0]: [int(v) for v in ln.split()[1:]] for ln in open(os.path.join(out, "taps.txt"))}
    bw, bh = info["bitmap"]
    h, w = initial.shape[:2]
    # The picture fitted into the bitmap, centred; the rect back in picture pixels.
    s = min(bw / w, bh / h)
    ox, oy = (bw - w * s) / 2, (bh - h * s) / 2
    L, T, R, B = info["removed"]
    x0, x1 = int(max(0, (L - ox) / s)), int(min(w, (R - ox) / s + 1))
    y0, y1 = int(max(0, (T - oy) / s)), int(min(h, (B - oy) / s + 1))
    l, t = locate(initial, frames[0])
    box = np.zeros((h, w), bool)
    box[y0:y1, x0:x1] = True
    where = box & mask[t:t + h, l:l + w]
    if where.sum() < 50:
        where = box
    p = plate[t:t + h, l:l + w]
    before, after = psnr(initial, p, where), psnr(removed, p, where)
    c.that(after > before, "tapped object %s (picture %d..%d x %d..%d) against the plate: %.2f dB before, %.2f after"
           % (info["removed"], x0, x1, y0, y1, before, after))
    back = psnr(restored, initial, box)
    c.that(back >= 35.0, "restoring tap brings the picture back: %.2f dB" % back)


def main():
    cp, libdirs = sys.argv[1], sys.argv[2]
    if not os.path.isdir(BURSTS):
        print("skipped: no bursts at", BURSTS)
        return SKIPPED
    c = Checks()
    with tempfile.TemporaryDirectory() as tmp:
        fix, out = os.path.join(tmp, "fix"), os.path.join(tmp, "out")
        os.makedirs(out)
        frames, plate, mask = fixtures(fix)
        env = dict(os.environ)
        env["TARVEX_ASAN"] = "1" if SANITIZED else "0"
        env["TARVEX_QEMU_ENV"] = "LD_LIBRARY_PATH=" + libdirs
        # The library's log, where the test sees a call wait for the lock.
        env["TARVEX_LOG_FILE"] = os.path.join(tmp, "library.log")
        cmd = [os.path.join(SRC, "tools", "arm-java"), "-cp", cp, "-Djava.library.path=" + libdirs,
               "tarvex.vanimotest.VanimoBridgeTest", fix, out]
        code, text = run_jvm(cmd, env, os.path.join(tmp, "jvm.log"))
        sys.stdout.write(text[-20000:])
        c.that(code == 0, "the Java test ends with 0 (got %d)" % code)
        judge_auto(c, out, frames, plate, mask)
        judge_manual(c, out, frames, plate, mask)
    print("%d passed, %d failed" % (c.passed, c.failed))
    return 1 if c.failed else 0


if __name__ == "__main__":
    sys.exit(main())
