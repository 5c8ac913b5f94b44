#!/usr/bin/python3
"""Checks `imgtool save` against djpeg and PIL.

usage: save_check.py IMGTOOL

Raw pictures in RGBA8888, RGB565, YUYV, NV21, I420 and GRAY8 (YUV made with
numpy in BT.601 full range) are saved through the savers into a file and
into a memory stream: djpeg must decode them without a warning, and on a
photo the decode must reach 36 dB against the input at quality 90; saved
from RGB888 or RGBA8888 at quality 90 a picture keeps the luma and chroma
it keeps saved as I420 (within 0.1 and 0.3 dB). The strip
and band encoders are checked the same way and the joined bands against a
single-pass encode byte for byte. BMP files must read back pixel-exact with
PIL (24-bit, 16-bit 5-6-5, 1-bit with its palette).
Prints "N passed, N failed" and exits non-zero on any failure.
"""
import os
import re
import subprocess
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checklib import BIN, Tally, ppm, server  # noqa: E402
DATA = os.environ.get("TARVEX_DATA_DIR", "")
TOOL = sys.argv[1]
WORK = os.path.join(BIN, "imgtool-save-check")
PHOTO_DB = 36.0

T = Tally()
check = T.check


def path(name):
    return os.path.join(WORK, name)


def imgtool(*args):
    return server(TOOL).run([str(a) for a in args])


def djpeg(jpg):
    """(rc, stderr, HxWx3 or HxW array)."""
    r = subprocess.run(["djpeg", "-dct", "int", "-nosmooth", jpg], capture_output=True)
    if r.returncode != 0 or not r.stdout:
        return r.returncode, r.stderr, None
    m = re.match(rb"(P[56])\s+(\d+)\s+(\d+)\s+255\s", r.stdout)
    w, h = int(m.group(2)), int(m.group(3))
    ch = 3 if m.group(1) == b"P6" else 1
    a = np.frombuffer(r.stdout[m.end():], np.uint8)[: w * h * ch].reshape(h, w, ch)
    return r.returncode, r.stderr, a[:, :, 0] if ch == 1 else a


def psnr(a, b):
    if a.shape != b.shape:
        return -1.0
    mse = np.mean((a.astype(float) - b.astype(float)) ** 2)
    return 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


# Pictures ------------------------------------------------------------------

def synthetic(w, h):
    y, x = np.mgrid[0:h, 0:w].astype(float)
    r = 128 + 100 * np.sin(x / 9.0) * np.cos(y / 13.0)
    g = 40 + 170 * x / max(w - 1, 1)
    b = 60 + 150 * y / max(h - 1, 1) + 20 * ((x + y) % 7 == 0)
    return np.clip(np.dstack([r, g, b]), 0, 255).astype(np.uint8)


def photo():
    if not DATA:
        return None
    src = os.path.join(DATA, "bursts", "bestshot", "group-1", "f1.jpg")
    if not os.path.exists(src):
        return None
    r = subprocess.run(["djpeg", "-ppm", src], capture_output=True)
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", r.stdout)
    w, h = int(m.group(1)), int(m.group(2))
    a = np.frombuffer(r.stdout[m.end():], np.uint8).reshape(h, w, 3)
    # A centre crop at the camera's resolution; the last MCU row only partly
    # covered, an even width for YUYV.
    ch, cw = min(h, 301) | 1, min(w, 396) & ~1
    y0, x0 = (h - ch) // 2, (w - cw) // 2
    return np.ascontiguousarray(a[y0:y0 + ch, x0:x0 + cw])


def yuv(rgb):
    r, g, b = [rgb[..., i].astype(float) for i in range(3)]
    y = 0.299 * r + 0.587 * g + 0.114 * b
    u = 128 - 0.168736 * r - 0.331264 * g + 0.5 * b
    v = 128 + 0.5 * r - 0.418688 * g - 0.081312 * b
    q = lambda p: np.clip(np.round(p), 0, 255)
    return q(y), u, v


def sub(c, fx, fy):
    h, w = c.shape
    c = np.pad(c, ((0, (-h) % fy), (0, (-w) % fx)), mode="edge")
    c = c.reshape(c.shape[0] // fy, fy, c.shape[1] // fx, fx).mean(axis=(1, 3))
    return np.clip(np.round(c), 0, 255).astype(np.uint8)


def raw(fmt, rgb):
    """(bytes, reference RGB or grey the saved picture stands for)."""
    h, w = rgb.shape[:2]
    if fmt == "RGBA8888":
        p = rgb.astype(np.uint32)
        word = (p[..., 0] << 24) | (p[..., 1] << 16) | (p[..., 2] << 8) | 255
        return word.astype("<u4").tobytes(), rgb
    if fmt == "RGB888":  # bytes B, G, R
        return np.ascontiguousarray(rgb[..., ::-1]).tobytes(), rgb
    if fmt == "RGB565":
        p = rgb.astype(np.uint16)
        word = ((p[..., 0] >> 3) << 11) | ((p[..., 1] >> 2) << 5) | (p[..., 2] >> 3)
        r5, g6, b5 = word >> 11, (word >> 5) & 63, word & 31
        ref = np.dstack([(r5 << 3) | (r5 >> 2), (g6 << 2) | (g6 >> 4), (b5 << 3) | (b5 >> 2)])
        return word.astype("<u2").tobytes(), ref.astype(np.uint8)
    y, u, v = yuv(rgb)
    y8 = y.astype(np.uint8)
    if fmt == "GRAY8":
        return y8.tobytes(), y8
    if fmt == "YUYV":
        assert w % 2 == 0
        uu, vv = sub(u, 2, 1), sub(v, 2, 1)
        out = np.empty((h, w * 2), np.uint8)
        out[:, 0::4], out[:, 2::4] = y8[:, 0::2], y8[:, 1::2]
        out[:, 1::4], out[:, 3::4] = uu, vv
        return out.tobytes(), rgb
    uu, vv = sub(u, 2, 2), sub(v, 2, 2)
    if fmt == "I420":
        return y8.tobytes() + uu.tobytes() + vv.tobytes(), rgb
    if fmt == "NV21":
        vu = np.empty((uu.shape[0], uu.shape[1] * 2), np.uint8)
        vu[:, 0::2], vu[:, 1::2] = vv, uu
        return y8.tobytes() + vu.tobytes(), rgb
    raise ValueError(fmt)


# Checks --------------------------------------------------------------------

def save(name, fmt, rgb, *opts):
    h, w = rgb.shape[:2]
    data, ref = raw(fmt, rgb)
    src = path(name + ".raw")
    open(src, "wb").write(data)
    out = path(name + ".jpg")
    r = imgtool("save", src, w, h, fmt, out, *opts)
    check(r.returncode == 0 and r.stdout.split() == [str(w), str(h)], "%s: imgtool %s %s" % (name, r.stdout, r.stderr))
    return out, ref


def decoded(name, jpg, ref, floor):
    rc, err, img = djpeg(jpg)
    check(rc == 0 and not err and img is not None, "%s: djpeg rc %d %s" % (name, rc, err))
    if img is None:
        return None
    p = psnr(img, ref)
    if floor is not None:
        check(p >= floor, "%s: %.2f dB below %.1f" % (name, p, floor))
    return p


def colours(pictures):
    for label, rgb, floor in pictures:
        for fmt in ("RGBA8888", "RGB565", "YUYV", "NV21", "I420", "GRAY8"):
            for via in ("file", "memory"):
                name = "%s-%s-%s" % (label, fmt, via)
                jpg, ref = save(name, fmt, rgb, "--via", via)
                p = decoded(name, jpg, ref, floor)
                if p is not None and label == "photo":
                    print("%s: %.2f dB" % (name, p))
            if fmt in ("RGBA8888", "I420"):
                same = open(path("%s-%s-file.jpg" % (label, fmt)), "rb").read() == \
                    open(path("%s-%s-memory.jpg" % (label, fmt)), "rb").read()
                check(same, "%s %s: file and memory stream differ" % (label, fmt))


def sample_photo():
    """A crop of the project's own sample photo: detail in the colours."""
    src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "samples", "bestshot", "f1.jpg")
    r = subprocess.run(["djpeg", "-ppm", src], capture_output=True, check=True)
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", r.stdout)
    w, h = int(m.group(1)), int(m.group(2))
    a = np.frombuffer(r.stdout[m.end():], np.uint8).reshape(h, w, 3)
    return np.ascontiguousarray(a[h // 4:h // 4 + 157, w // 3:w // 3 + 203])


def rgb_like_i420(pictures):
    """A JPEG saved from RGB keeps what the same picture saved as I420 keeps
    (quality 90): luma against the exact luma, chroma against the means of
    the exact chroma over 2 x 2 cells (what 4:2:0 carries). The RGB road
    once took one pixel's chroma of each cell: 2-3 dB of chroma lost."""
    for label, rgb in pictures:
        _, u, v = yuv(rgb)
        y = 0.299 * rgb[..., 0] + 0.587 * rgb[..., 1] + 0.114 * rgb[..., 2]
        refs = (y, sub_exact(u), sub_exact(v))
        got = {}
        for fmt in ("I420", "RGB888", "RGBA8888"):
            name = "%s-q90-%s" % (label, fmt)
            jpg, _ = save(name, fmt, rgb, "--quality", 90)
            rc, err, img = djpeg(jpg)
            if img is None:
                check(False, "%s: djpeg rc %d %s" % (name, rc, err))
                continue
            dy, du, dv = yuv(img)
            dy = 0.299 * img[..., 0] + 0.587 * img[..., 1] + 0.114 * img[..., 2]
            got[fmt] = [psnr(dy, refs[0]), psnr(sub_exact(du), refs[1]), psnr(sub_exact(dv), refs[2])]
            print("%s: Y %.2f Cb %.2f Cr %.2f dB" % (name, *got[fmt]))
        for fmt in ("RGB888", "RGBA8888"):
            if fmt in got and "I420" in got:
                loss = [b - a for a, b in zip(got[fmt], got["I420"])]
                check(loss[0] <= 0.1 and max(loss[1:]) <= 0.3,
                      "%s %s: %.2f dB luma, %.2f and %.2f dB chroma below I420" % (label, fmt, *loss))


def exact_i420(rgb):
    """The picture's JFIF I420 in integers: each luma with 16 fraction bits
    rounded, each chroma the mean of its 2 x 2 cell (of the pixels it has at
    an edge) rounded once, a half rounded down."""
    h, w = rgb.shape[:2]
    r, g, b = [rgb[..., i].astype(np.int64) for i in range(3)]
    y = ((19595 * r + 38470 * g + 7471 * b + 32768) >> 16).astype(np.uint8)
    planes = [y]
    for c in (-11059 * r - 21709 * g + 32768 * b, 32768 * r - 27439 * g - 5329 * b):
        cells = np.zeros(((h + 1) // 2, (w + 1) // 2), np.int64)
        count = np.zeros_like(cells)
        for dy in (0, 1):
            for dx in (0, 1):
                part = c[dy::2, dx::2]
                cells[:part.shape[0], :part.shape[1]] += part
                count[:part.shape[0], :part.shape[1]] += 1
        # mean / 65536 + 128, a half rounded down: ceil(x - 1/2).
        num = cells + count * (128 << 16)
        den = count << 16
        planes.append((-((den - 2 * num) // (2 * den))).astype(np.uint8))
    return b"".join(p.tobytes() for p in planes)


def rgb_exact_bytes(pictures):
    """A JPEG saved from RGB lines is, byte for byte, the JPEG saved the same
    way from the picture's exact I420 (odd sides; whole at quality 90, and
    through the strip encoder in strips of 16 rows)."""
    for label, rgb in pictures:
        h, w = rgb.shape[:2]
        src = path(label + "-exact.raw")
        open(src, "wb").write(exact_i420(rgb))
        for way in (("--quality", 90), ("--strip", 16)):
            ref = path("%s-exact%s.jpg" % (label, way[0]))
            r = imgtool("save", src, w, h, "I420", ref, *way)
            check(r.returncode == 0, "%s: imgtool save I420 %s %s" % (label, way, r.stderr))
            for fmt in ("RGB888", "RGBA8888"):
                name = "%s-exact-%s%s" % (label, fmt, way[0])
                jpg, _ = save(name, fmt, rgb, *way)
                same = r.returncode == 0 and open(jpg, "rb").read() == open(ref, "rb").read()
                check(same, "%s: saved from %s differs from the exact I420's JPEG" % (name, fmt))
                print("%s: %s" % (name, "the exact I420's bytes" if same else "DIFFERS"))


def sub_exact(c):
    h, w = c.shape
    c = np.pad(c, ((0, h % 2), (0, w % 2)), mode="edge")
    return c.reshape(c.shape[0] // 2, 2, c.shape[1] // 2, 2).mean(axis=(1, 3))


def pieces(label, rgb):
    # Strips of 16 rows at quality 85; two bands joined against one pass.
    jpg, ref = save(label + "-strips", "RGBA8888", rgb, "--strip", 16)
    decoded(label + "-strips", jpg, ref, PHOTO_DB - 3 if label == "photo" else None)
    for fmt, rows in (("RGBA8888", 64), ("I420", 48), ("I420", 16), ("YUYV", 32)):
        if fmt == "YUYV" and rgb.shape[1] % 2:
            continue
        one, _ = save("%s-one-%s" % (label, fmt), fmt, rgb, "--via", "memory")
        two, ref = save("%s-bands-%s-%d" % (label, fmt, rows), fmt, rgb, "--bands", rows)
        check(open(one, "rb").read() == open(two, "rb").read(),
              "%s %s bands at %d: joined differs from one pass" % (label, fmt, rows))
        decoded("%s-bands-%s" % (label, fmt), two, ref, PHOTO_DB if label == "photo" else None)


def odd_lines():
    # 33 lines: converted and encoded as 32 and 1.
    big = synthetic(226, 149)
    for w, h in ((61, 33), (1, 1), (17, 2)):
        rgb = np.ascontiguousarray(big[:h, :w])
        jpg, ref = save("odd-%dx%d" % (w, h), "RGBA8888", rgb)
        p = decoded("odd-%dx%d" % (w, h), jpg, ref, None)
        check(p is not None and p > 30, "odd %dx%d: %s dB" % (w, h, p))


def bmp():
    rng = np.random.RandomState(5)
    for w, h in ((37, 21), (1, 1), (64, 3), (5, 8)):
        rgb = rng.randint(0, 256, (h, w, 3)).astype(np.uint8)
        cases = []
        # 24 bits: B, G, R bytes.
        cases.append(("RGB888", rgb[..., ::-1].tobytes(), lambda im: np.asarray(im.convert("RGB")), rgb))
        word, ref565 = raw("RGB565", rgb)
        f565 = lambda im: np.asarray(im.convert("RGB"))
        cases.append(("RGB565", word, f565, ref565))
        bits = rng.randint(0, 2, (h, w)).astype(np.uint8)
        packed = np.packbits(bits, axis=1).tobytes()
        cases.append(("GRAY1", packed, lambda im: np.asarray(im.convert("L")), bits * 255))
        for fmt, data, read, want in cases:
            src = path("bmp-%s-%dx%d.raw" % (fmt, w, h))
            out = path("bmp-%s-%dx%d.bmp" % (fmt, w, h))
            open(src, "wb").write(data)
            r = imgtool("save", src, w, h, fmt, out, "--type", "bmp")
            check(r.returncode == 0, "bmp %s %dx%d: %s" % (fmt, w, h, r.stdout))
            if r.returncode:
                continue
            blob = open(out, "rb").read()
            check(int.from_bytes(blob[2:6], "little") == len(blob), "bmp %s size field" % fmt)
            im = Image.open(out)
            im.load()
            got = read(im)
            if fmt == "RGB565":
                # 5- and 6-bit fields compared as fields, whatever the widening.
                got = np.dstack([got[..., 0] >> 3, got[..., 1] >> 2, got[..., 2] >> 3])
                want = np.dstack([want[..., 0] >> 3, want[..., 1] >> 2, want[..., 2] >> 3])
            # A positive height puts the bottom row first.
            check(got.shape == want.shape and np.array_equal(got, want[::-1]),
                  "bmp %s %dx%d: pixels differ" % (fmt, w, h))
            if fmt == "GRAY1":
                check(im.mode in ("1", "P", "L") and int.from_bytes(blob[10:14], "little") == 62
                      and blob[54:62] == bytes([0, 0, 0, 0, 255, 255, 255, 0]),
                      "bmp 1-bit palette")


def failures():
    rgb = synthetic(40, 24)
    data, _ = raw("RGBA8888", rgb)
    src = path("fail.raw")
    open(src, "wb").write(data)
    for out in (path("no/such/dir/x.jpg"), WORK):
        r = imgtool("save", src, 40, 24, "RGBA8888", out)
        check(r.returncode == 1 and "0x1007" in r.stdout, "unwritable %s: %s" % (out, r.stdout))
    check(not os.path.exists(path("no")), "no directory made")
    # A link at OUT stays a link; the file it names takes the JPEG.
    for via in ("file", "memory"):
        real, link = path("real-%s.jpg" % via), path("link-%s.jpg" % via)
        for p in (real, link):
            if os.path.lexists(p):
                os.unlink(p)
        open(real, "wb").write(b"old")
        os.symlink(os.path.basename(real), link)
        r = imgtool("save", src, 40, 24, "RGBA8888", link, "--via", via)
        rc, err, _ = djpeg(real)
        check(r.returncode == 0 and os.path.islink(link) and rc == 0 and not err,
              "save --via %s through a link: %s" % (via, r.stdout))
    r = imgtool("save", src, 40, 24, "RGBA8888", path("q.jpg"), "--quality", 101)
    check(r.returncode == 1 and "0x2" in r.stdout and not os.path.exists(path("q.jpg")),
          "quality 101: %s" % r.stdout)


def main():
    os.makedirs(WORK, exist_ok=True)
    pictures = [("synthetic", synthetic(226, 149), None)]
    p = photo()
    if p is None:
        print("photo: skipped (no data)")
        T.skipped += 1
    else:
        pictures.append(("photo", p, PHOTO_DB))
    colours(pictures)
    rgb_like_i420([(label, rgb) for label, rgb, _ in pictures] + [("sample", sample_photo())])
    rgb_exact_bytes([(label, rgb) for label, rgb, _ in pictures] + [("sample", sample_photo()),
                                                                    ("odd", synthetic(61, 33))])
    for label, rgb, _ in pictures:
        pieces(label, rgb)
    odd_lines()
    bmp()
    failures()
    # Without the photo the run is not whole: skipped (77), unless a case
    # failed.
    T.finish(skip_code=77 if p is None else None)


if __name__ == "__main__":
    main()
