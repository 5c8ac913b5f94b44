#!/usr/bin/python3
"""motiontool paste on a synthetic scene: REF shows an object over a textured
background, SRC the background moved by a few pixels without the object. The
pasted region must show the background within a few levels, nothing outside
the mask's box may change, and bad input must be refused.

usage: paste_checks.py MOTIONTOOL
"""
import os
import sys
import tempfile

import numpy as np
from scipy import ndimage

SRC = os.environ.get("TARVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SRC, "tools", "arm-run.d"))
import armserve  # noqa: E402
server = armserve.shared
failures, checks = [], 0


def check(ok, what):
    global checks
    checks += 1
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def write(path, a):
    kind = b"P6" if a.ndim == 3 else b"P5"
    with open(path, "wb") as f:
        f.write(kind + b"\n%d %d\n255\n" % (a.shape[1], a.shape[0]) + a.astype(np.uint8).tobytes())


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    parts = data.split(maxsplit=4)
    w, h = int(parts[1]), int(parts[2])
    return np.frombuffer(parts[4][: w * h * 3], np.uint8).reshape(h, w, 3)


def run(tool, *args):
    return server(tool).run([*args])


def main():
    tool = sys.argv[1]
    rng = np.random.default_rng(20)
    H, W = 240, 320
    big = ndimage.gaussian_filter(rng.random((H + 20, W + 20, 3)) * 255, (3, 3, 0))
    big = (big - big.min()) / np.ptp(big) * 180 + 40
    ref_bg = big[10:10 + H, 10:10 + W]
    src = big[12:12 + H, 13:13 + W]  # the scene moved by (-3, -2)
    ref = ref_bg.copy()
    ref[100:140, 150:200] = (230, 40, 40)  # the object to remove
    mask = np.zeros((H, W), np.uint8)
    mask[96:144, 146:204] = 255
    with tempfile.TemporaryDirectory() as d:
        p = {k: os.path.join(d, k) for k in ("ref.ppm", "src.ppm", "mask.pgm", "out.ppm")}
        write(p["ref.ppm"], np.rint(ref))
        write(p["src.ppm"], np.rint(src))
        write(p["mask.pgm"], mask)
        r = run(tool, "paste", p["ref.ppm"], p["src.ppm"], p["mask.pgm"], p["out.ppm"])
        check(r.returncode == 0, "paste exits 0 (%s)" % r.stderr.strip())
        if r.returncode == 0:
            out = read_ppm(p["out.ppm"]).astype(int)
            # Against the background after the same trip through 4:2:0.
            clean = read_ppm_roundtrip(tool, d, ref_bg)
            luma = lambda a: a[..., 0] * 0.299 + a[..., 1] * 0.587 + a[..., 2] * 0.114
            inside = np.abs(luma(out[100:140, 150:200]) - luma(clean[100:140, 150:200])).max()
            colour = np.abs(out[100:140, 150:200] - clean[100:140, 150:200]).max()
            print("inside the object: luma within %.1f, colour within %d of the background" % (inside, colour))
            check(inside <= 6, "object replaced by the background, luma (%.1f)" % inside)
            check(colour <= 16, "object replaced by the background, colour (%d)" % colour)
            outside = np.ones((H, W), bool)
            outside[80:160, 130:220] = False
            # Away from the region the round trip through NV21 is all that changes.
            base = read_ppm_roundtrip(tool, d, ref)
            check(np.array_equal(out[outside], base[outside]), "nothing changes outside the region")
        # SRC shows the scene in a band about the object only, another
        # scene beside it: a third of the tracker's points or fewer agree,
        # and their mean (which the engine takes) is the offset.
        other = ndimage.gaussian_filter(np.random.default_rng(21).random((H, W, 3)) * 255, (3, 3, 0))
        other = (other - other.min()) / np.ptp(other) * 180 + 40
        banded = src.copy()
        banded[:, :130] = other[:, :130]
        banded[:, 230:] = other[:, 230:]
        write(p["src.ppm"], np.rint(banded))
        r = run(tool, "paste", p["ref.ppm"], p["src.ppm"], p["mask.pgm"], p["out.ppm"])
        check(r.returncode == 0, "few points agreeing: paste exits 0 (%s)" % r.stderr.strip())
        if r.returncode == 0:
            out = read_ppm(p["out.ppm"]).astype(int)
            inside = np.abs(luma(out[100:140, 150:200]) - luma(clean[100:140, 150:200])).max()
            print("few points agreeing: luma within %.1f inside the object" % inside)
            check(inside <= 6, "few points agreeing: object replaced by the background (%.1f)" % inside)
        write(p["src.ppm"], np.rint(src))
        # Frames without texture give the tracker no point: the offset is
        # unknown and nothing is written.
        flat = os.path.join(d, "flat.ppm")
        write(flat, np.full((H, W, 3), 90))
        if os.path.exists(p["out.ppm"]):
            os.unlink(p["out.ppm"])
        r = run(tool, "paste", flat, flat, p["mask.pgm"], p["out.ppm"])
        check(r.returncode == 1 and "-201" in r.stderr and not os.path.exists(p["out.ppm"]),
              "flat frames: the tracker's -201 ends paste with 1 (%d, %r)" % (r.returncode, r.stderr.strip()))
        write(p["mask.pgm"], np.zeros((H, W), np.uint8))
        r = run(tool, "paste", p["ref.ppm"], p["src.ppm"], p["mask.pgm"], p["out.ppm"])
        check(r.returncode == 1, "an empty mask is refused")
        write(p["mask.pgm"], np.zeros((H // 2, W), np.uint8))
        r = run(tool, "paste", p["ref.ppm"], p["src.ppm"], p["mask.pgm"], p["out.ppm"])
        check(r.returncode == 1, "a mask of another size is refused")
        with open(p["src.ppm"], "wb") as f:
            f.write(b"P6\n320 240\n255\n" + b"\0" * 100)
        r = run(tool, "paste", p["ref.ppm"], p["src.ppm"], p["mask.pgm"], p["out.ppm"])
        check(r.returncode == 1, "a truncated frame is refused")
        r = run(tool, "paste", p["ref.ppm"])
        check(r.returncode == 2, "bad usage gives 2")
        # Widths whose evened value leaves 2 when divided by 4: the tracker
        # reads luma rows rounded up to 4 bytes, which the planes must hold
        # (ASan reports a read past them).
        # A strip too narrow for the tracker's points may be refused by it.
        for w in (31, 63, 255):
            h = 240
            a = np.rint(big[:h, :w])
            b = np.rint(big[2:2 + h, 3:3 + w])
            m = np.zeros((h, w), np.uint8)
            m[100:120, w // 2 - 4:w // 2 + 4] = 255
            write(p["ref.ppm"], a)
            write(p["src.ppm"], b)
            write(p["mask.pgm"], m)
            r = run(tool, "paste", p["ref.ppm"], p["src.ppm"], p["mask.pgm"], p["out.ppm"])
            refused = w < 255 and r.returncode == 1 and ("tracking failed" in r.stderr or
                                                         "offset unknown" in r.stderr)
            check((r.returncode == 0 or refused) and "Sanitizer" not in r.stderr,
                  "%d wide: paste exits 0 (%d, %s)" % (w, r.returncode, r.stderr.strip()[-300:]))
    print("%d passed, %d failed" % (checks - len(failures), len(failures)))
    sys.exit(1 if failures else 0)


def read_ppm_roundtrip(tool, d, ref):
    """REF through the tool with a one-pixel mask far away: the NV21 round
    trip of every pixel outside that pixel's region."""
    H, W = ref.shape[:2]
    m = np.zeros((H, W), np.uint8)
    m[200, 20] = 255
    a, s, k, o = (os.path.join(d, n) for n in ("a.ppm", "s.ppm", "k.pgm", "o.ppm"))
    write(a, np.rint(ref))
    write(s, np.rint(ref))
    write(k, m)
    r = run(tool, "paste", a, s, k, o)
    if r.returncode != 0:
        return np.zeros((H, W, 3), int)
    return read_ppm(o).astype(int)


if __name__ == "__main__":
    main()
