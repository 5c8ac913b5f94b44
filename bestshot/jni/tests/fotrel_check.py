#!/usr/bin/python3
"""libtarvex_fotrel through the armhf Java runtime (-Xcheck:jni; ASan builds
with TARVEX_SANITIZE=1), judged on the host with djpeg, numpy and OpenCV.

  fotrel_check.py calls   the bad-call test class on the sample burst of
                          samples/bestshot scaled to 224 pixels wide
                          (224x158, its faces 28 to 35 pixels wide: the
                          engine works on the frames as they are, at about
                          half the cost of the quarter size 320x225; the
                          bad calls, cancels, threads and memory do not
                          depend on the frames' size, which the burst and
                          odd checks and the fuzz slice vary); under the
                          sanitizers the frames are the band of that burst
                          that holds its three faces (152x56, the faces as
                          large: a run costs a third), the stress makes two
                          runs instead of four, and the cancels leave out
                          the two that free nothing while a run goes on
  fotrel_check.py odd     tools/fotrel-run on the burst below (odd height;
                          under the sanitizers the part of it at a quarter
                          that holds its faces, 288x137): the result keeps
                          the frames' size; one column less (odd width) is
                          refused
  fotrel_check.py burst   tools/fotrel-run on a shared burst at half size
                          (under the sanitizers at a quarter, 400x282: the
                          engine works on both at the same working size, so
                          its code runs the same way under the checks, and
                          the frame-size steps, decoding, composing,
                          drawing and encoding, cost a quarter; cut there to
                          the 320x220 that hold its four faces):
                          the final JPEG against the engine's own composition
                          (tools/programs/bestshot-run; not under the sanitizers) and
                          the picture drawn at frame size, letter-boxing in a
                          wider and a taller bitmap (the wider alone under
                          the sanitizers), a pick, 200x200 thumbnails
  fotrel_check.py warning an exposure ramp and a steady burst made from the
                          shared group-3 (800x563) through tools/fotrel-run:
                          native_Process answers 0 and
                          native_GetBurstWarning what tools/bestshot-run's
                          status says (24 for the ramp); two objects
                          that ran them on two threads at once each read
                          their own burst's warning
Exit 77 (skipped) when the shared burst the last three need is missing.
"""
import os
import re
import resource
import subprocess
import sys
import tempfile
import time
import zlib

import cv2
import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
import facecheck  # noqa: E402

SRC = os.environ.get("TARVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BIN = os.environ.get("TARVEX_BINARY_DIR", os.path.join(SRC, "build", "arm"))
DATA = os.environ.get("TARVEX_DATA_DIR", os.path.join(SRC, "..", "shared", "data"))
ASAN = os.environ.get("TARVEX_SANITIZE", "0") in ("1", "ON", "TRUE")
BURST = os.path.join(DATA, "bursts", "bestshot", "group-3")
SAMPLE = os.path.join(SRC, "samples", "bestshot")
SKIPPED = 77  # ctest's SKIP_RETURN_CODE for these tests
JVM_TROUBLE = re.compile(r"WARNING in native method|FATAL ERROR|ERROR: AddressSanitizer|runtime error:")

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def env():
    e = dict(os.environ)
    e["TARVEX_BUILD_DIR"] = BIN
    e["TARVEX_ASAN"] = "1" if ASAN else "0"
    return e


def child_cpu():
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime


def jvm(args, timeout=1500):
    t0, c0 = time.monotonic(), child_cpu()
    p = subprocess.run(args, capture_output=True, text=True, timeout=timeout, env=env())
    out = p.stdout + p.stderr
    global LAST_LOG
    LAST_LOG = [l for l in p.stderr.splitlines() if re.match(r"\d tarvex_fotrel ", l)]
    # What each JVM costs (its start is about a second of CPU under qemu).
    print("time: JVM run %s: %.1f s, %.1f s of CPU" % (os.path.basename(args[0]), time.monotonic() - t0,
                                                      child_cpu() - c0))
    sys.stdout.write(out)
    check(not JVM_TROUBLE.search(out), "no JNI warning or sanitizer report")
    return p.returncode, p.stdout


def djpeg(path):
    p = subprocess.run(["djpeg", "-pnm", path], capture_output=True, check=True)
    d = p.stdout
    m = re.match(rb"(P[56])\s+(\d+)\s+(\d+)\s+(\d+)\s", d)
    w, h = int(m.group(2)), int(m.group(3))
    ch = 3 if m.group(1) == b"P6" else 1
    return np.frombuffer(d[m.end():], np.uint8)[: w * h * ch].reshape(h, w, ch)


def djpeg_like_ppm(path):
    d = open(path, "rb").read()
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+\d+\s", d)
    w, h = int(m.group(1)), int(m.group(2))
    return np.frombuffer(d[m.end():], np.uint8)[: w * h * 3].reshape(h, w, 3)


def read_png(path):
    a = cv2.imread(path, cv2.IMREAD_COLOR)
    return None if a is None else a[:, :, ::-1]


def psnr(a, b):
    if a.shape != b.shape:
        return -1.0
    mse = np.mean((a.astype(float) - b.astype(float)) ** 2)
    return 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


# The scale of the shared burst for the burst and odd checks; under the
# sanitizers a quarter (see above), its height made odd for the odd check
# by one row less.
SCALE = "1/4" if ASAN else "1/2"


def half_burst(tmp, cut=(0, 0), scale="1/2", band=None):
    """The burst at half size (djpeg's 1/2 IDCT, cjpeg quality 92, 4:2:0),
    or at another scale, cut to BAND (left, top, width, height) when given,
    then by (columns, rows) at the right and bottom."""
    out = os.path.join(tmp, "half%dx%d" % cut)
    os.makedirs(out, exist_ok=True)
    for k in range(1, 6):
        ppm = subprocess.run(["djpeg", "-scale", scale, "-pnm", os.path.join(BURST, "f%d.jpg" % k)],
                             capture_output=True, check=True).stdout
        if cut != (0, 0) or band:
            m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", ppm)
            w, h = int(m.group(1)), int(m.group(2))
            px = np.frombuffer(ppm[m.end():], np.uint8)[: w * h * 3].reshape(h, w, 3)
            if band:
                x, y, bw, bh = band
                px = px[y:y + bh, x:x + bw]
            px = px[: px.shape[0] - cut[1], : px.shape[1] - cut[0]]
            ppm = b"P6\n%d %d\n255\n" % (px.shape[1], px.shape[0]) + np.ascontiguousarray(px).tobytes()
        jpg = subprocess.run(["cjpeg", "-quality", "92", "-sample", "2x2"], input=ppm,
                             capture_output=True, check=True).stdout
        open(os.path.join(out, "f%d.jpg" % k), "wb").write(jpg)
    return out


def small_burst(tmp, width, crop=None):
    """The burst scaled to WIDTH pixels wide by OpenCV (area sampling), the
    height in proportion, cut to CROP (left, top, width, height) when given,
    encoded by cjpeg (quality 92, 4:2:0)."""
    out = os.path.join(tmp, "w%d" % width)
    os.makedirs(out, exist_ok=True)
    for k in range(1, 6):
        rgb = read_png(os.path.join(BURST, "f%d.jpg" % k))
        h = round(rgb.shape[0] * width / rgb.shape[1])
        rgb = cv2.resize(rgb, (width, h), interpolation=cv2.INTER_AREA)
        if crop:
            x, y, cw, ch = crop
            rgb = rgb[y:y + ch, x:x + cw]
        rgb = np.ascontiguousarray(rgb)
        ppm = b"P6\n%d %d\n255\n" % (rgb.shape[1], rgb.shape[0]) + rgb.tobytes()
        jpg = subprocess.run(["cjpeg", "-quality", "92", "-sample", "2x2"], input=ppm,
                             capture_output=True, check=True).stdout
        open(os.path.join(out, "f%d.jpg" % k), "wb").write(jpg)
    return out


def fotrel_runs(*runs):
    """tools/fotrel-run with each (burst, out, options...) a run of one JVM
    (a start of the JVM costs seconds under qemu): each run's exit status,
    result, faces and picks."""
    args = []
    for k, r in enumerate(runs):
        args += (["--next"] if k else []) + list(r)
    rc, text = jvm([os.path.join(SRC, "tools", "fotrel-run")] + args)
    infos = []
    for line in text.splitlines():
        w = line.split()
        if w[:1] == ["run"]:
            infos.append({"rc": None, "faces": [], "picks": []})
        elif not infos:
            continue
        elif w[:1] == ["status"]:
            infos[-1]["rc"] = int(w[1])
        elif w[:1] == ["result"]:
            infos[-1]["result"] = int(w[1], 0)
        elif w[:1] == ["warning"]:
            infos[-1]["warning"] = int(w[1])
        elif w[:1] == ["face"]:
            infos[-1]["faces"].append({"rect": [int(v) for v in w[3:7]], "candidate": int(w[8]),
                                       "count": int(w[10])})
        elif w[:1] == ["pick"]:
            infos[-1]["picks"].append(int(w[3], 0))
    check(len(infos) == len(runs) and all(i["rc"] is not None for i in infos),
          "fotrel-run made %d runs to their end (exit %d)" % (len(runs), rc))
    check(rc == (0 if all(i["rc"] == 0 for i in infos) else 1),
          "fotrel-run's exit %d says whether every run succeeded" % rc)
    while len(infos) < len(runs):
        infos.append({"rc": None, "faces": [], "picks": []})
    return infos


def fotrel_run(burst, out, *extra):
    return fotrel_runs((burst, out) + extra)[0]


def drawn_area(img):
    """Left, top, right, bottom of what was drawn into a black bitmap."""
    lit = img.max(axis=2) > 0
    cols, rows = np.where(lit.any(axis=0))[0], np.where(lit.any(axis=1))[0]
    return cols[0], rows[0], cols[-1] + 1, rows[-1] + 1


def same_picture(img, area, picture):
    """PSNR of the drawn area against the picture resized to it. The
    converter samples without filtering and places the picture in steps of
    4 pixels: the best shift within 4 pixels is taken, and both are compared
    at a quarter of the drawn size without their outer 8 pixels."""
    x0, y0, x1, y1 = area
    shown = img[y0:y1, x0:x1].astype(np.float32)
    want = cv2.resize(picture, (x1 - x0, y1 - y0), interpolation=cv2.INTER_AREA).astype(np.float32)
    m = 8
    best = -1.0
    for dy in range(-4, 5):
        for dx in range(-4, 5):
            a = shown[m:-m, m:-m]
            b = want[m + dy:want.shape[0] - m + dy, m + dx:want.shape[1] - m + dx]
            q = (max(1, a.shape[1] // 4), max(1, a.shape[0] // 4))
            best = max(best, psnr(cv2.resize(a, q, interpolation=cv2.INTER_AREA),
                                  cv2.resize(b, q, interpolation=cv2.INTER_AREA)))
    return best


def sharpness(img):
    """Variance of the Laplacian of the grey picture (an RGB picture)."""
    return facecheck.laplacian_variance(cv2.cvtColor(np.ascontiguousarray(img), cv2.COLOR_RGB2GRAY))


def letterbox(iw, ih, bw, bh):
    """Drawn size and offset of the frame in the bitmap, written out again here."""
    if bh * iw < bw * ih:
        dw, dh = bh * iw // ih, bh
    else:
        dw, dh = bw, bw * ih // iw
    return dw, dh, (bw - dw) // 2, (bh - dh) // 2


# The band of the sample burst at 224 wide that holds its three faces
# (left, top, width, height): the frames of the bad-call test under the
# sanitizers. The engine's cost there goes with the frames' area; the
# bridge's calls, cancels, threads and memory, which that test is about,
# take the same paths on any burst with faces.
CALLS_BAND = (56, 24, 152, 56)


def test_class(name, *args):
    """The JVM's command that runs the test class tarvex.fotreltest.NAME of
    the build on ARGS (the library found where the build puts it)."""
    cp = ":".join(os.path.join(BIN, d) for d in (
        "android/android_java-classes", "android/fotrel_java-classes",
        "android/tarvex_testkit-classes", "bestshot/fotreltest_java-classes"))
    libs = os.path.join(BIN, "bestshot") + ":" + os.path.join(BIN, "android")
    os.environ["TARVEX_QEMU_ENV"] = "LD_LIBRARY_PATH=" + libs
    return [os.path.join(SRC, "tools", "arm-java"), "-cp", cp, "-Djava.library.path=" + libs,
            "tarvex.fotreltest." + name] + list(args)


def tiny_bursts(burst):
    """Five JPEGs of 16x16 and of 24x24 (the burst's first frame shrunk by
    OpenCV, encoded by cjpeg) in the folders tiny16 and tiny24 of burst:
    frames too small for the engine to align, which the bridge must refuse
    from their headers."""
    rgb = read_png(os.path.join(burst, "f1.jpg"))
    for side in (16, 24):
        out = os.path.join(burst, "tiny%d" % side)
        os.makedirs(out, exist_ok=True)
        small = np.ascontiguousarray(cv2.resize(rgb, (side, side), interpolation=cv2.INTER_AREA))
        ppm = b"P6\n%d %d\n255\n" % (side, side) + small.tobytes()
        jpg = subprocess.run(["cjpeg", "-quality", "92", "-sample", "2x2"], input=ppm,
                             capture_output=True, check=True).stdout
        for k in range(1, 6):
            open(os.path.join(out, "f%d.jpg" % k), "wb").write(jpg)


def run_calls():
    with tempfile.TemporaryDirectory() as tmp:
        burst = small_burst(tmp, 224, CALLS_BAND if ASAN else None)
        tiny_bursts(burst)
        # The library's log, where the test sees a call wait for the lock.
        os.environ["TARVEX_LOG_FILE"] = os.path.join(tmp, "library.log")
        rc, text = jvm(test_class("FotrelBridgeTest", burst, *(["sanitized"] if ASAN else [])))
        check(rc == 0 and re.search(r"\b[1-9]\d* passed, 0 failed", text) is not None,
              "bad calls from Java (exit %d)" % rc)


# Under the sanitizers the burst check's frames are the part of the burst
# at a quarter that holds its four faces, 320x220: worked at their own size
# as the whole quarter is, the same four persons (two of them overlapping)
# and the same burst warning, and narrower than the 640x320 bitmap as the
# whole frame is (the same letter-box branch), at three fifths of the
# pixels.
BURST_BAND = (80, 20, 320, 220)


def run_burst():
    with tempfile.TemporaryDirectory() as tmp:
        burst = half_burst(tmp, scale=SCALE, band=BURST_BAND if ASAN else None)
        ref = djpeg(os.path.join(burst, "f1.jpg"))
        ih, iw = ref.shape[:2]
        # 1. A bitmap of the frame's own size: rectangles in frame pixels and
        #    the drawn picture at full size, against the final JPEG.
        full_png = os.path.join(tmp, "full.png")
        thumbs = os.path.join(tmp, "thumbs")
        jpg1 = os.path.join(tmp, "full.jpg")
        a = fotrel_run(burst, jpg1, "--bitmap", "%dx%d" % (iw, ih), "--thumbs", thumbs,
                       "--preview", full_png)
        check(a["rc"] == 0 and a.get("result") == 0, "full run: result 0")
        check(len(a["faces"]) >= 1, "faces found: %d" % len(a["faces"]))
        final = djpeg(jpg1)
        drawn = read_png(full_png)
        fh, fw = final.shape[:2]
        check((fw, fh) == (iw, ih), "final JPEG %dx%d from frames of %dx%d" % (fw, fh, iw, ih))
        p = same_picture(drawn, drawn_area(drawn), final)
        check(p >= 30.0, "final JPEG equals the drawn picture: %.1f dB" % p)
        # The engine's own composition of the burst (tools/programs/bestshot-run): the
        # same persons, candidates and picture. Not under the sanitizers:
        # there the three bridge runs of this burst take the engine's code
        # under the checks, and a fourth run only compares pictures.
        tool = os.path.join(BIN, "tools", "bestshot-run", "bestshot-run")
        if os.path.exists(tool) and not ASAN:
            ppm = os.path.join(tmp, "engine.ppm")
            e = subprocess.run([os.path.join(SRC, "tools", "arm-run"), tool, burst, ppm],
                               capture_output=True, text=True, timeout=1500)
            persons = [w.split() for w in e.stdout.splitlines() if w.startswith("person ")]
            check(e.returncode == 0 and len(persons) == len(a["faces"]),
                  "bestshot-run finds the same %d persons" % len(a["faces"]))
            for f, w in zip(a["faces"], persons):
                frames = [int(v) for v in w[10].split(",")]
                rect = [int(v) for v in w[5:9]]
                check(len(frames) == f["count"] and frames[f["candidate"]] == int(w[3]) and
                      max(abs(u - v) for u, v in zip(rect, f["rect"])) <= 4,
                      "person %s: frame %s, candidates %s, rect %s" % (w[1], w[3], w[10], rect))
            engine = djpeg_like_ppm(ppm)
            p = psnr(final, engine[:fh, :fw])
            check(p >= 35.0, "final JPEG equals the engine's composed picture: %.1f dB" % p)
        # Outside the faces the picture is the reference frame.
        keep = np.ones((fh, fw), bool)
        for f in a["faces"]:
            l, t, r, b = f["rect"]
            w = r - l
            keep[max(0, t - w):b + w, max(0, l - w):r + w] = False
        po = psnr(final[keep], ref[keep])
        check(po >= 30.0, "outside the faces the final JPEG is frame 1: %.1f dB" % po)
        # Thumbnails: one 200x200 JPEG per candidate.
        for i, f in enumerate(a["faces"]):
            for k in range(f["count"]):
                t = djpeg(os.path.join(thumbs, "face%d-%d.jpg" % (i, k)))
                check(t.shape == (200, 200, 3) and t.std() > 5,
                      "thumbnail face %d candidate %d is a 200x200 picture" % (i, k))

        # 2. Wider and taller bitmaps: rectangles mapped, picture centred,
        #    margins untouched (the bitmap starts black).
        def overlaps(p, q):
            return p[0] < q[2] and q[0] < p[2] and p[1] < q[3] and q[1] < p[3]

        def thumb(i, k):
            return djpeg(os.path.join(thumbs, "face%d-%d.jpg" % (i, k)))

        # The pick: a face that overlaps no other, and the candidate whose
        # thumbnail is sharpest (every face of the burst is sharp in one frame
        # only), or the blurriest when the sharpest is the one shown.
        face, pick_to, sharper = None, None, True
        for i, f in enumerate(a["faces"]):
            if face is not None or f["count"] < 2 or any(
                    overlaps(f["rect"], g["rect"]) for j, g in enumerate(a["faces"]) if j != i):
                continue
            sharp = [sharpness(thumb(i, k)[50:150, 50:150]) for k in range(f["count"])]
            order = sorted(range(f["count"]), key=lambda k: sharp[k])
            face = i
            sharper = order[-1] != f["candidate"]
            pick_to = order[-1] if sharper else order[0]
        # Under the sanitizers the wider bitmap alone (with the pick): the
        # engine's run is the same in both, and the taller letter-box's
        # branch and a drawing from a row offset have their own tests
        # (fotrelbridge_util_test, postprocess_mpp_test).
        boxes = ((640, 320, True),) if ASAN else ((640, 320, True), (320, 480, False))
        runs = []
        for bw, bh, pick in boxes:
            png = os.path.join(tmp, "box%dx%d.png" % (bw, bh))
            jpg = os.path.join(tmp, "box%dx%d.jpg" % (bw, bh))
            extra = ["--bitmap", "%dx%d" % (bw, bh), "--preview", png]
            if pick and face is not None:
                extra += ["--pick", "%d:%d" % (face, pick_to)]
            runs.append((burst, jpg) + tuple(extra))
        for (bw, bh, pick), b in zip(boxes, fotrel_runs(*runs)):
            png = os.path.join(tmp, "box%dx%d.png" % (bw, bh))
            jpg = os.path.join(tmp, "box%dx%d.jpg" % (bw, bh))
            other = pick_to if pick and face is not None else None
            check(b["rc"] == 0 and b.get("result") == 0, "%dx%d: result 0" % (bw, bh))
            dw, dh, ox, oy = letterbox(iw, ih, bw, bh)
            want = [[dw * v // iw + ox if j % 2 == 0 else dh * v // ih + oy
                     for j, v in enumerate(f["rect"])] for f in a["faces"]]
            got = [f["rect"] for f in b["faces"]]
            check(got == want, "%dx%d: rectangles mapped %s (expected %s)" % (bw, bh, got, want))
            img = read_png(png)
            # The converter fits the picture in steps of 4 pixels: the drawn
            # area lies within 4 pixels of the letter-box the rectangles use,
            # and the bitmap around it stays as it was (black).
            lit = img.max(axis=2) > 0
            x0, y0, x1, y1 = drawn_area(img)
            check(max(abs(x0 - ox), abs(x1 - ox - dw), abs(y0 - oy), abs(y1 - oy - dh)) <= 4 and
                  (ox > 0 or oy > 0) and not lit[:y0].any() and not lit[y1:].any() and
                  not lit[:, :x0].any() and not lit[:, x1:].any(),
                  "%dx%d: picture at %d,%d size %dx%d, letter-box %d,%d size %dx%d, margins untouched"
                  % (bw, bh, x0, y0, x1 - x0, y1 - y0, ox, oy, dw, dh))
            ps = same_picture(img, (x0, y0, x1, y1), djpeg(jpg))
            check(ps >= 26.0, "%dx%d: the final picture is what was drawn (%.1f dB)" % (bw, bh, ps))
            if other is None:
                continue
            # 3. The pick shows that candidate: the face turns sharp (or
            #    blurred) as its thumbnail is.
            check(b["picks"] == [0], "pick %d:%d accepted" % (face, other))
            picked = djpeg(jpg)
            l, t, r, bt = a["faces"][face]["rect"]
            inner = (slice(t + (bt - t) // 4, bt - (bt - t) // 4), slice(l + (r - l) // 4, r - (r - l) // 4))
            s_new, s_old = sharpness(picked[inner]), sharpness(final[inner])
            ratio = s_new / max(s_old, 1e-6)
            check(ratio >= 1.3 if sharper else ratio <= 1 / 1.3,
                  "face %d with candidate %d is %s: sharpness %.1f, before %.1f"
                  % (face, other, "sharper" if sharper else "blurrier", s_new, s_old))
            away = np.ones((fh, fw), bool)
            w = r - l
            t, bt, l, r = max(0, t - w // 4), bt + w // 4, max(0, l - w // 4), r + w // 4
            away[max(0, t - w):bt + w, max(0, l - w):r + w] = False
            po = psnr(picked[away], final[away])
            check(po >= 35.0, "away from the picked face the picture stays: %.1f dB" % po)


# Under the sanitizers the odd check's frames are the band of the burst at
# a quarter (400x282) that holds its four faces, 137 rows high (odd): the
# engine works on both at their own size (frames of 400 pixels or less are
# not scaled down), so the odd rows take the same paths, at a third of the
# pixels.
ODD_BAND = (96, 40, 288, 137)


def run_odd():
    """The burst at half size has an odd height (the detector searches even
    sizes; under the sanitizers the band above is odd, and one row less
    would make an even one odd): the result keeps every row of the frames,
    drawn and encoded. An odd width cannot be held in packed 4:2:2 (columns
    go in pairs): refused with 3, nothing drawn."""
    band = ODD_BAND if ASAN else None
    os.environ.pop("TARVEX_LOG_FILE", None)  # the library's log to stderr
    with tempfile.TemporaryDirectory() as tmp:
        burst = half_burst(tmp, scale=SCALE, band=band)
        ref = djpeg(os.path.join(burst, "f1.jpg"))
        rows = 0
        if ref.shape[0] % 2 == 0:
            rows = 1
            burst = half_burst(tmp, (0, rows), SCALE, band)
            ref = djpeg(os.path.join(burst, "f1.jpg"))
        ih, iw = ref.shape[:2]
        check(ih % 2 == 1, "the burst's height %d is odd" % ih)
        png = os.path.join(tmp, "odd.png")
        jpg = os.path.join(tmp, "odd.jpg")
        # Both runs in one JVM: the refusal comes after a run that succeeded.
        narrow = half_burst(tmp, (1, rows), SCALE, band)
        png_narrow = os.path.join(tmp, "oddwidth.png")
        a, b = fotrel_runs((burst, jpg, "--bitmap", "%dx%d" % (iw, ih), "--preview", png),
                           (narrow, os.path.join(tmp, "oddwidth.jpg"), "--bitmap", "%dx%d" % (iw - 1, ih),
                            "--preview", png_narrow))
        check(a["rc"] == 0 and a.get("result") == 0 and len(a["faces"]) >= 1,
              "%dx%d: result 0, %d faces" % (iw, ih, len(a["faces"])))
        final = djpeg(jpg)
        check(final.shape == ref.shape, "%dx%d: final JPEG %dx%d" % (iw, ih, final.shape[1], final.shape[0]))
        if final.shape == ref.shape:
            # The last rows are the frame's (no face lies there).
            pe = psnr(final[-8:], ref[-8:])
            check(pe >= 30.0, "%dx%d: the last rows are frame 1's: %.1f dB" % (iw, ih, pe))
        drawn = read_png(png)
        x0, y0, x1, y1 = drawn_area(drawn)
        check((x0, y0, x1, y1) == (0, 0, iw, ih),
              "%dx%d: the preview fills the bitmap to its last row (drawn %d,%d to %d,%d)"
              % (iw, ih, x0, y0, x1, y1))
        p = same_picture(drawn, (x0, y0, x1, y1), final)
        check(p >= 30.0, "%dx%d: the preview is the final picture: %.1f dB" % (iw, ih, p))

        drawn = read_png(png_narrow)
        check(b.get("result") == 3 and not b["faces"] and drawn.max() == 0,
              "%dx%d: refused with %s, nothing drawn" % (iw - 1, ih, b.get("result")))
        # The library's log (on stderr: no TARVEX_LOG_FILE here) names the
        # frame and the burst refused, with the code as the tables give it.
        want = ["5 tarvex_fotrel JPEG 0 is %dx%d: frame width must be even (3)" % (iw - 1, ih),
                "5 tarvex_fotrel burst refused (3)"]
        check(LAST_LOG == want, "the log of the refusal: %s" % LAST_LOG)


def run_warning():
    """The engine's burst warning reaches the app: group-3's picture (every
    face blurred but in its sharp frame) at 800x563, once with an exposure
    ramp of +0.2 EV a frame and once without, and eleven faces (more than
    the engine takes: 25), through tools/fotrel-run in one JVM; each run
    answers 0 and native_GetBurstWarning gives what tools/bestshot-run's
    status says for the same burst (24 for the ramp, 25 for eleven faces).
    Then two objects of one JVM run the two bursts on two threads at once
    (FotrelWarningTest): each reads its own burst's warning afterwards,
    whichever ran last."""
    import variant_check
    tool = os.path.join(BIN, "tools", "bestshot-run", "bestshot-run")
    with tempfile.TemporaryDirectory() as tmp:
        bursts = []
        eleven = dict(variant_check.MANY[0][2])
        eleven.pop("many")
        for name, scene, kw in (
                ("ramp", "group-3", {"gains": tuple(variant_check.ev(0.2 * k) for k in range(5)),
                                     "size": variant_check.HALVED}),
                ("steady", "group-3", {"size": variant_check.HALVED}),
                ("eleven", "eleven faces", eleven)):
            folder = os.path.join(tmp, name)
            variant_check.make(scene, folder, kw)
            e = subprocess.run([os.path.join(SRC, "tools", "arm-run"), tool, folder,
                                os.path.join(tmp, name + ".ppm")], capture_output=True, text=True,
                               timeout=1500)
            status = [int(l.split()[1]) for l in e.stdout.splitlines() if l.startswith("status ")]
            check(e.returncode == 0 and len(status) == 1, "%s: bestshot-run status %s" % (name, status))
            bursts.append((name, folder, status[0] if status else None))
        check(bursts[0][2] == 24, "the ramp warns 24 in bestshot-run: %s" % bursts[0][2])
        check(bursts[2][2] == 25, "eleven faces warn 25 in bestshot-run: %s" % bursts[2][2])
        runs = fotrel_runs(*[(folder, os.path.join(tmp, name + ".jpg")) for name, folder, _ in bursts])
        for (name, _, status), r in zip(bursts, runs):
            check(r.get("result") == 0 and r.get("warning") == status,
                  "%s: native_Process %s, native_GetBurstWarning %s, the engine's status %s"
                  % (name, r.get("result"), r.get("warning"), status))
        if all(status is not None for _, _, status in bursts[:2]):
            rc, text = jvm(test_class("FotrelWarningTest", *[str(v) for _, folder, status in bursts[:2]
                                                             for v in (folder, status)]))
            check(rc == 0 and re.search(r"\b[1-9]\d* passed, 0 failed", text) is not None,
                  "two objects on two threads each read their own burst's warning (exit %d)" % rc)


def main():
    global BURST
    if sys.argv[1] == "calls":
        # The bad calls and the cancel need any burst with faces: the
        # project's own sample.
        BURST = SAMPLE
    if not os.path.isdir(BURST):
        print("no shared burst at %s: skipped" % BURST)
        return SKIPPED
    {"calls": run_calls, "burst": run_burst, "odd": run_odd, "warning": run_warning}[sys.argv[1]]()
    print("%d failed" % len(failures) if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
