#!/usr/bin/python3
"""objremove-run on the shared object-removal bursts turned and brightened
the way a hand-held phone changes them between shots (frames 2-5 against
frame 1; OpenCV turns, brightens and encodes them), judged against the clean
plate and the bursts' masks of moving regions with numpy.

- Turned by 0.6 and 0.75 degrees (corners of the working frame moved by
  2.5 and 3.1 pixels) the frames cannot be lined up closely enough to tell
  movers from scenery: the status is 0x8003 and the result is frame 1 as it
  was.
- Turned by 0.4 degrees (1.7 pixels) or zoomed by 0.5% (1.2 pixels) they
  still can: 0x8001 and the result inside the mask closer to the plate than
  every frame.
- Frames 2 and 4 brighter or darker by 0.2, 1/3 or 0.6 EV (exposure scales
  linear light), every frame re-encoded by cjpeg as progressive 4:2:2 at
  quality 85 or at quality 70: 0x8001, inside the mask closer to the plate
  than every frame, and within 1.5 dB of what the same burst at one
  exposure gives (a fill from a frame of another exposure not brought to the
  reference's shows as a box); or, for a burst in which no frame's walkers
  could each be filled from another frame (removal_check.clearable:
  walkers at busy spots), or that the engine is known to refuse though it
  could be cleared (removal_check.REFUSED_THOUGH_FILLABLE: burst 100),
  0x8003 with the reference untouched.
- Wherever 0x8001 is answered the walkers are gone: each walker of the
  reference back to the plate, or a person standing in most frames
  (burstvariants.judge, the plate changed as the frames were); when every
  one is gone, at least 28 dB inside the mask.
- Burst 000 as a 3000x4000 portrait (frames turned a quarter and scaled,
  its reduced grid stopping short of the frame's last rows): 0x8001, inside
  the mask within 1.5 dB of the burst at its own size.
- A frame cut at 10% of its scan and frames of odd sides are refused with
  the bridge's codes (0x1006, 0x2).

usage: turned_check.py OBJREMOVE_RUN
"""
import os
import subprocess
import sys
import tempfile

import cv2
import numpy as np

from burstvariants import judge
from removal_check import clearable, known_refusal, served

SRC = os.environ.get("TARVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
DATA = os.environ.get("TARVEX_DATA_DIR", os.path.join(SRC, "..", "shared", "data"))
BURSTS = os.path.join(DATA, "bursts", "objremove")
SKIP = 77


def psnr(a, b, where):
    """PSNR of a[where] against b[where]; where is a mask of rows and
    columns (every channel counted) or of every sample. Two 8-bit pictures
    have their squared differences summed by OpenCV in integers (exact, as
    the float sum of the squares is), without float copies of the frames."""
    if a.dtype == np.uint8 and b.dtype == np.uint8 and a.shape == b.shape and \
            (where.shape == a.shape[:2] or (where.shape == a.shape and where.all())):
        if where.shape == a.shape:
            n, sq = a.size, cv2.norm(a, b, cv2.NORM_L2SQR)
        else:
            n = int(np.count_nonzero(where)) * (a.shape[2] if a.ndim == 3 else 1)
            sq = cv2.norm(a, b, cv2.NORM_L2SQR, mask=where.view(np.uint8)) if n else 0.0
        if n == 0:
            return psnr_float(a, b, where)
        err = sq / n
    else:
        return psnr_float(a, b, where)
    return 99.0 if err == 0 else 10 * np.log10(255.0 * 255.0 / err)


def psnr_float(a, b, where):
    err = ((a.astype(np.float64) - b.astype(np.float64)) ** 2)[where].mean()
    return 99.0 if err == 0 else 10 * np.log10(255.0 * 255.0 / err)


_SOURCES = {}


def source(path, flags=cv2.IMREAD_COLOR):
    """A shared picture as decoded, read once (every variant starts from the
    same frames, plate and mask; nothing writes into them)."""
    if (path, flags) not in _SOURCES:
        image = cv2.imread(path, flags)
        image.setflags(write=False)
        _SOURCES[(path, flags)] = image
    return _SOURCES[(path, flags)]


def turned(image, degrees, zoom=1.0):
    h, w = image.shape[:2]
    m = cv2.getRotationMatrix2D((w / 2.0, h / 2.0), degrees, zoom)
    return cv2.warpAffine(image, m, (w, h), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REFLECT)


def exposed(image, ev):
    """image (8-bit) at ev steps of exposure: the levels through a table of
    the same float steps a whole-picture pass takes."""
    levels = np.arange(256, dtype=np.uint8)
    linear = (levels / 255.0) ** 2.2 * 2.0 ** ev
    table = np.clip(255.0 * linear ** (1 / 2.2) + 0.5, 0, 255).astype(np.uint8)
    return table[image]


def portrait(image, size):
    return cv2.resize(cv2.rotate(image, cv2.ROTATE_90_CLOCKWISE), size, interpolation=cv2.INTER_CUBIC)


def cjpeg(image, path, args):
    ppm = cv2.imencode(".ppm", image)[1].tobytes()
    with open(path, "wb") as f:
        f.write(subprocess.run(["cjpeg"] + args, input=ppm, capture_output=True, check=True).stdout)


def run(tool, folder, degrees, ev, zoom=1.0, encode=None, size=None):
    """Writes the changed burst, runs the engine; the status, reference,
    crop, the result and the five frames as written. encode: cjpeg's
    arguments; size: a portrait size to turn and scale every frame to."""
    with tempfile.TemporaryDirectory() as tmp:
        frames, truths = [], []
        for k in range(1, 6):
            image = source(os.path.join(folder, "f%d.jpg" % k))
            truth = source(os.path.join(BURSTS, "plate.png"))
            if size:
                image, truth = portrait(image, size), portrait(truth, size)
            if k > 1 and (degrees or zoom != 1.0):
                image, truth = turned(image, degrees, zoom), turned(truth, degrees, zoom)
            if k in (2, 4) and ev:
                image, truth = exposed(image, ev), exposed(truth, ev)
            truths.append(truth)
            path = os.path.join(tmp, "f%d.jpg" % k)
            if encode:
                cjpeg(image, path, encode)
            else:
                cv2.imwrite(path, image, [cv2.IMWRITE_JPEG_QUALITY, 92])
            frames.append(cv2.imread(path, cv2.IMREAD_COLOR))
        out = os.path.join(tmp, "out.ppm")
        p = served(tool, [tmp, out])
        if p.returncode != 0:
            raise RuntimeError("objremove-run: %d %s" % (p.returncode, p.stderr))
        info = {}
        for line in p.stdout.splitlines():
            words = line.split()
            if words[0] in ("status", "reference", "crop", "removed"):
                info[words[0]] = [int(w, 0) for w in words[1:]]
        result = cv2.imread(out, cv2.IMREAD_COLOR)
    return info, result, frames, truths


def inside(folder, info, result, frames, size=None):
    l, t, r, b = info["crop"]
    plate = source(os.path.join(BURSTS, "plate.png"))
    mask = source(os.path.join(folder, "mask.png"), cv2.IMREAD_GRAYSCALE)
    if size:
        plate, mask = portrait(plate, size), portrait(mask, size)
    plate, mask = plate[t:b, l:r], mask[t:b, l:r] > 127
    return psnr(result, plate, mask), [psnr(f[t:b, l:r], plate, mask) for f in frames]


def refusals(tool, folder, share=None):
    """Frames the bridge refuses are refused with its codes: a JPEG cut at
    10% of its scan gives 0x1006, frames of odd sides 0x2. share: the
    burst's place in the list when the bursts take turns (even: the cut,
    odd: the odd sides); None: both."""
    cut = odd = True
    with tempfile.TemporaryDirectory() as tmp:
        if share is None or share % 2 == 0:
            for k in range(1, 6):
                with open(os.path.join(folder, "f%d.jpg" % k), "rb") as f:
                    data = f.read()
                if k == 3:
                    start = data.index(b"\xff\xda")
                    data = data[:start + (len(data) - start) // 10]
                with open(os.path.join(tmp, "f%d.jpg" % k), "wb") as f:
                    f.write(data)
            p = served(tool, [tmp, os.path.join(tmp, "o.ppm")])
            cut = p.returncode == 1 and "f3.jpg" in p.stderr and "(0x1006)" in p.stderr
            print("  f3.jpg cut at 10%%: exit %d, %s%s" % (p.returncode, p.stderr.strip(), "" if cut else "  FAILED"))
        if share is None or share % 2 == 1:
            for k in range(1, 6):
                image = cv2.imread(os.path.join(folder, "f%d.jpg" % k), cv2.IMREAD_COLOR)
                cv2.imwrite(os.path.join(tmp, "f%d.jpg" % k), image[:-1, :-1], [cv2.IMWRITE_JPEG_QUALITY, 92])
            p = served(tool, [tmp, os.path.join(tmp, "o.ppm")])
            odd = p.returncode == 1 and "f1.jpg" in p.stderr and "(0x2)" in p.stderr
            print("  odd frames: exit %d, %s%s" % (p.returncode, p.stderr.strip(), "" if odd else "  FAILED"))
        ok = cut and odd
    return ok


# Turn (degrees), exposure step of frames 2 and 4 (EV), zoom, cjpeg's arguments.
VARIANTS = ((0.75, 0, 1, None), (0.6, 0, 1, None), (0.4, 0, 1, None), (0, 0, 1.005, None),
            (0, 0.2, 1, None), (0, -0.2, 1, None), (0, 1 / 3.0, 1, None), (0, 0.6, 1, None),
            (0, -0.6, 1, None), (0, 0, 1, ["-quality", "85", "-sample", "2x1", "-progressive"]),
            (0, 0, 1, ["-quality", "70", "-sample", "2x2"]))
PORTRAIT, PORTRAIT_BURST = (3000, 4000), "burst-000"
# Under the sanitizers: the variants of the bursts in even and in odd places
# of the list (see main).
SANITIZED_VARIANTS = ((2, 8, 9), (0, 7))
# What a removal that says the walkers are gone reaches inside the mask.
GOAL_DB = 28.0
SANITIZED = os.environ.get("TARVEX_SANITIZE", "0") in ("1", "ON", "TRUE")


def main():
    tool = sys.argv[1]
    if not os.path.isfile(os.path.join(BURSTS, "plate.png")):
        print("skipped: no bursts at", BURSTS)
        return SKIP
    passed = failed = 0
    for burst in sorted(d for d in os.listdir(BURSTS) if d.startswith("burst-")):
        folder = os.path.join(BURSTS, burst)
        # Under the sanitizers (several times slower) what counts is the paths
        # the frames take (memory safety, undefined behaviour), not the
        # pictures, which the plain build judges on every case. There the
        # bursts share the refusals and the variants: each refusal runs once,
        # on alternate bursts; burst 000 (whose walkers are removed) takes the
        # turn under the gate, an exposure step and the progressive 4:2:2
        # re-encode, each a removal from frames brought to the reference;
        # burst 100 (whose walkers may stay) the turn over the gate and the
        # exposure step the other way. Left out there: the second turn over
        # the gate (0.6 degrees: the same refusal as 0.75), the zoom (measured
        # with the turn as one similarity, and the frames only shifted either
        # way), the exposure steps between (0.2 and 1/3 EV: the same exposure
        # match, with other gains, as -0.6 and +0.6 EV), the baseline 4:2:0
        # re-encode at quality 70 (the decoder's path of every burst at
        # quality 92), the portrait, and the run at one exposure (the removal
        # check's own run) with the weighing of the removals against it, a
        # judgement of the picture.
        order = sorted(d for d in os.listdir(BURSTS) if d.startswith("burst-")).index(burst)
        variants = [v for k, v in enumerate(VARIANTS)
                    if not SANITIZED or k in SANITIZED_VARIANTS[order % 2]]
        could, known = clearable(folder), known_refusal(folder)
        print("%s: %s%s" % (burst, "a frame's walkers could each be filled" if could
                            else "no frame's walkers could all be filled",
                            "; refused all the same (known: %s)" % known if could and known else ""))
        plain = []

        def at_one_exposure():
            if not plain:
                info, result, frames, _ = run(tool, folder, 0, 0)
                plain.append(inside(folder, info, result, frames)[0])
                print("  at one exposure 0x%04X, inside %.2f dB" % (info["status"][0], plain[0]))
            return plain[0]

        if not SANITIZED:
            at_one_exposure()
        ok = refusals(tool, folder, order if SANITIZED else None)
        passed += ok
        failed += not ok
        for degrees, ev, zoom, encode in variants:
            info, result, frames, truths = run(tool, folder, degrees, ev, zoom, encode)
            status = info["status"][0]
            if degrees >= 0.5:
                same = psnr(result, frames[0], np.ones(result.shape, bool))
                ok = status == 0x8003 and info["reference"][0] == 0 and info["removed"][0] == 0 and \
                    result.shape == frames[0].shape and same > 40
                what = "result against frame 1 %.2f dB" % same
            elif status == 0x8003:
                # Said of a burst no frame of which could be cleared; never
                # of one whose walkers can go. The result is then the
                # reference untouched.
                same = psnr(result, frames[info["reference"][0]], np.ones(result.shape, bool))
                ok = (not could or bool(known)) and info["removed"][0] == 0 and same > 40
                what = "result against the reference %.2f dB" % same
            else:
                # Each walker of the reference gone, or a person standing in
                # most frames (kept on purpose); when every one is gone, the
                # mask as a whole reaches the goal and the burst's own figure.
                got, own = inside(folder, info, result, frames)
                verdicts, each = judge(result, info["crop"], info["reference"][0], frames, truths)
                standing = any(v[3] == "standing" for v in verdicts)
                ok = status == 0x8001 and each and (standing or (
                    got > max(own) and got >= GOAL_DB and
                    (bool(degrees) or zoom != 1 or SANITIZED or got > at_one_exposure() - 1.5)))
                what = "inside %.2f dB, frames %s; walkers %s" % (
                    got, " ".join("%.2f" % v for v in own), " ".join("%s %.1f dB" % (v[3], v[1]) for v in verdicts))
            print("  turned %.2f deg, zoom %.3f, %+.2f EV, %s: 0x%04X, %s%s" %
                  (degrees, zoom, ev, " ".join(encode) if encode else "q92", status, what,
                   "" if ok else "  FAILED"))
            passed += ok
            failed += not ok
        if burst == PORTRAIT_BURST and not SANITIZED:
            info, result, frames, _ = run(tool, folder, 0, 0, size=PORTRAIT)
            got, own = inside(folder, info, result, frames, PORTRAIT)
            ok = info["status"][0] == 0x8001 and got > max(own) and got >= GOAL_DB and got > at_one_exposure() - 1.5
            print("  %dx%d: 0x%04X, inside %.2f dB, frames %s%s" %
                  (PORTRAIT + (info["status"][0], got, " ".join("%.2f" % v for v in own),
                               "" if ok else "  FAILED")))
            passed += ok
            failed += not ok
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
