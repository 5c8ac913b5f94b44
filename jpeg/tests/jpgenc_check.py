#!/usr/bin/python3
"""Encoder checks against the host's JPEG tools (cjpeg/djpeg) and numpy.

Usage: jpgenc_check.py formats|quant|markers|bands|stress
Runs the ARM driver jpgenctool through tools/arm-run.
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

SRC = os.environ["TARVEX_SOURCE_DIR"]
BIN = os.environ["TARVEX_BINARY_DIR"]
DATA = os.environ.get("TARVEX_DATA_DIR", "")
TOOL = os.path.join(BIN, "jpeg", "jpgenctool")
ARM_RUN = os.path.join(SRC, "tools", "arm-run")
sys.path.insert(0, os.path.join(SRC, "tools", "arm-run.d"))
sys.path.insert(0, os.path.join(SRC, "tools", "run-tests.d", "testlib"))
import armserve  # noqa: E402
import pnm  # noqa: E402
PHOTO = os.path.join(DATA, "bursts", "objremove", "burst-000", "f1.jpg")
SKIP = 77
# Under the sanitizers every run is slow: fewer cases where the cases only
# repeat the same code paths.
SAN = os.environ.get("TARVEX_SANITIZE") in ("1", "ON", "TRUE")

TMP = tempfile.mkdtemp(prefix="jpgenc-")
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


server = armserve.shared


def run_tool(*args):
    cmd = [ARM_RUN, TOOL] + [str(a) for a in args]
    p = server(TOOL).run(cmd[2:])
    if p.returncode != 0:
        failures.append("%s -> %d %s" % (" ".join(cmd[2:]), p.returncode, p.stderr.strip()))
        print("FAIL:", failures[-1])
        return False
    return True


def djpeg(path, *opts):
    """Decoded image (numpy) and djpeg's stderr; None when djpeg fails."""
    out = path + ".dec"
    with open(out, "wb") as f:
        p = subprocess.run(["djpeg"] + list(opts) + [path], stdout=f, stderr=subprocess.PIPE,
                           text=True)
    if p.returncode != 0:
        return None, p.stderr
    return read_picture(out), p.stderr.strip()


def read_picture(path):
    """A binary PGM (h x w) or PPM (h x w x 3, RGB); None when the file is
    missing or not a whole one. (The pictures read here are all PNM: reading
    them needs no OpenCV, whose loading costs most of a second a run.)"""
    try:
        img = pnm.read_pnm(path)
    except (OSError, AttributeError, ValueError):
        return None
    return np.array(img[:, :, 0] if img.shape[2] == 1 else img)


def psnr(a, b):
    m = np.mean((a.astype(float) - b.astype(float)) ** 2)
    return 99.0 if m == 0 else 10 * np.log10(255.0 ** 2 / m)


def luma(rgb):
    y = rgb.astype(float) @ np.array([0.299, 0.587, 0.114])
    return np.clip(np.round(y), 0, 255)


def photo(w=235, h=177):
    """A crop of a natural photo (odd size: partial MCUs on both edges)."""
    if not os.path.exists(PHOTO):
        print("no photo at", PHOTO)
        sys.exit(SKIP)
    p = subprocess.run(["djpeg", PHOTO], capture_output=True, check=True)
    path = os.path.join(TMP, "full.ppm")
    open(path, "wb").write(p.stdout)
    rgb = read_picture(path)
    crop = rgb[101:101 + h, 203:203 + w]
    out = os.path.join(TMP, "photo.ppm")
    pnm.write_ppm(out, crop)
    return out, crop


def segments(data):
    """Marker segments up to SOS: list of (marker, payload)."""
    segs, i = [], 2
    while i + 4 <= len(data):
        if data[i] != 0xFF:
            break
        m = data[i + 1]
        n = data[i + 2] << 8 | data[i + 3]
        segs.append((m, data[i + 4:i + 2 + n]))
        i += 2 + n
        if m == 0xDA:
            break
    return segs, i


def dqt_tables(data):
    """Quantisation tables by slot, in zigzag order as stored."""
    tabs = {}
    for m, p in segments(data)[0]:
        if m == 0xDB:
            j = 0
            while j < len(p):
                tabs[p[j] & 15] = list(p[j + 1:j + 65])
                j += 65
    return tabs


# ---------------------------------------------------------------------------

def test_formats():
    """Every accepted input layout encodes to a stream djpeg decodes cleanly,
    close to the input at quality 85."""
    src, rgb = photo()
    ref_y = luma(rgb)
    q565 = rgb.copy()
    q565[:, :, 0] = (rgb[:, :, 0] >> 3) * 8 + (rgb[:, :, 0] >> 5)
    q565[:, :, 1] = (rgb[:, :, 1] >> 2) * 4 + (rgb[:, :, 1] >> 6)
    q565[:, :, 2] = (rgb[:, :, 2] >> 3) * 8 + (rgb[:, :, 2] >> 5)
    cases = [(f, 0) for f in (0, 1, 2, 3, 4, 8, 9, 10, 11, 12, 13, 14, 15, 21, 22)]
    cases += [(f, s) for f in (5, 7, 16, 23) for s in ((0, 1) if SAN else (0, 1, 3))]
    for fmt, samp in cases:
        out = os.path.join(TMP, "f%d_%d.jpg" % (fmt, samp))
        if not run_tool(src, out, "--format", fmt, "--sampling", samp, "--quality", 85,
                        "--strip", 16):
            continue
        dec, err = djpeg(out)
        check(dec is not None and err == "", "format %d/%d: djpeg says %r" % (fmt, samp, err))
        if dec is None:
            continue
        grey, _ = djpeg(out, "-grayscale")
        want_y = luma(q565) if fmt == 23 else ref_y
        # The RGB565 luma formula peaks at 250 for white; its PSNR is lower.
        limit = 34.0 if fmt == 23 else 36.0
        py = psnr(grey, want_y)
        check(py >= limit, "format %d/%d: luma PSNR %.2f < %.1f" % (fmt, samp, py, limit))
        if fmt != 0:
            prgb = psnr(dec, q565 if fmt == 23 else rgb)
            check(prgb >= 33.0, "format %d/%d: RGB PSNR %.2f < 33" % (fmt, samp, prgb))
        else:
            check(dec.ndim == 2, "format 0 should give one component")
        print("format %2d sampling %d: luma %.2f dB" % (fmt, samp, py))

    chroma_means()


def ycc(rgb):
    """JFIF RGB -> Y, Cb, Cr, unrounded."""
    r, g, b = [rgb[..., k].astype(np.float64) for k in range(3)]
    return (0.299 * r + 0.587 * g + 0.114 * b,
            128 - 0.168736 * r - 0.331264 * g + 0.5 * b,
            128 + 0.5 * r - 0.418688 * g - 0.081312 * b)


def ycc_to_rgb(y, cb, cr):
    """The decoder's fixed-point YCbCr -> RGB (16 fraction bits, rounded)."""
    fix = lambda v: int(v * 65536 + 0.5)
    x, z = cb.astype(np.int64) - 128, cr.astype(np.int64) - 128
    r = y + ((fix(1.402) * z + 32768) >> 16)
    g = y + ((-fix(0.34414) * x - fix(0.71414) * z + 32768) >> 16)
    b = y + ((fix(1.772) * x + 32768) >> 16)
    return np.clip(np.stack([r, g, b], axis=-1), 0, 255).astype(np.uint8)


def chroma_means():
    """RGB input at 4:2:0: each chroma sample is the rounded mean of the
    pixels of its 2x2 group, (a+b+c+d+2)>>2, and of the two or one pixels of
    the groups an odd side cuts. Each 16x16 cell repeats its own 2x2 pattern
    of four colours of one luma, so every block is flat and quality 100
    carries its samples exactly; djpeg without smoothing shows them."""
    rng = np.random.default_rng(59)
    cols = rng.integers(0, 256, size=(200000, 3))
    fy, fb, fr = ycc(cols)
    # Colours whose three values round far from a tie.
    safe = np.all([np.abs(v - np.floor(v) - 0.5) > 0.05 for v in (fy, fb, fr)], axis=0)
    cols, fy, fb, fr = cols[safe], np.round(fy[safe]), np.round(fb[safe]), np.round(fr[safe])
    by_luma = {}
    for i, v in enumerate(fy.astype(int)):
        by_luma.setdefault(v, []).append(i)
    lumas = [v for v in sorted(by_luma) if 20 < v < 235 and len(by_luma[v]) >= 4]
    mw, mh = 7, 5                       # MCU columns and rows; the last of each cut
    w, h = 16 * (mw - 1) + 1, 16 * (mh - 1) + 1
    rgb = np.zeros((h, w, 3), np.uint8)
    want = np.zeros((h, w, 3), np.uint8)
    residues = {4: set(), 2: set()}
    for my in range(mh):
        for mx in range(mw):
            v = lumas[rng.integers(len(lumas))]
            quad = rng.choice(by_luma[v], 4, replace=False)
            x0, y0 = 16 * mx, 16 * my
            x1, y1 = min(w, x0 + 16), min(h, y0 + 16)
            pat = np.array([[quad[0], quad[1]], [quad[2], quad[3]]])
            # The pixels one 2x2 group of this cell holds.
            got = pat[:min(2, y1 - y0), :min(2, x1 - x0)].ravel()
            n = len(got)
            means = []
            for f in (fb, fr):
                s = int(sum(f[got]))
                residues.setdefault(n, set()).add(s % n)
                means.append((s + n // 2) // n)     # round half up, closed form
            for y in range(y0, y1):
                for x in range(x0, x1):
                    rgb[y, x] = cols[pat[y % 2, x % 2]]
            want[y0:y1, x0:x1] = ycc_to_rgb(np.full((y1 - y0, x1 - x0), v),
                                              np.full((y1 - y0, x1 - x0), means[0]),
                                              np.full((y1 - y0, x1 - x0), means[1]))
    # The table exercises every remainder the rounding term decides.
    check(residues[4] == {0, 1, 2, 3} and residues[2] == {0, 1},
          "chroma means: remainders %r" % residues)
    src = os.path.join(TMP, "means.ppm")
    pnm.write_ppm(src, rgb)
    out = os.path.join(TMP, "means.jpg")
    if not run_tool(src, out, "--format", 16, "--sampling", 0, "--quality", 100):
        return
    dec, err = djpeg(out, "-nosmooth")
    check(dec is not None and err == "", "chroma means: djpeg %r" % err)
    if dec is None:
        return
    bad = np.argwhere(np.any(dec != want, axis=-1))
    check(len(bad) == 0, "chroma means: %d of %d pixels differ, first at %s: %s, want %s"
          % (len(bad), w * h, bad[0] if len(bad) else None,
             dec[tuple(bad[0])] if len(bad) else None, want[tuple(bad[0])] if len(bad) else None))


K1 = [16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55,
      14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62,
      18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
      49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99]
K2 = [17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
      24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99] + [99] * 32
ZIGZAG = [0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48,
          41, 34, 27, 20, 13, 6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15,
          23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63]


def scaled(base, s):
    return [min(255, max(1, (b * s + 50) // 100)) for b in base]


def test_quant():
    """Quantisation tables: T.81 Annex K at quality 50 (also as cjpeg writes
    them), cjpeg's tables wherever the scale factor is at most 240, and the
    chroma scale clamped at 240 below quality 21."""
    img = os.path.join(TMP, "q.ppm")
    pnm.write_ppm(img, np.full((16, 16, 3), 90, np.uint8))
    annex = {0: [K1[z] for z in ZIGZAG], 1: [K2[z] for z in ZIGZAG]}
    c50 = os.path.join(TMP, "c50.jpg")
    subprocess.run(["cjpeg", "-quality", "50", "-baseline", "-outfile", c50, img], check=True)
    check(dqt_tables(open(c50, "rb").read()) == annex, "cjpeg at 50 differs from Annex K")
    qualities = (-5, 10, 20, 50, 100, 150) if SAN else (
        -5, 0, 1, 5, 10, 20, 21, 25, 50, 75, 85, 90, 95, 99, 100, 150)
    for q in qualities:
        out = os.path.join(TMP, "q%d.jpg" % q)
        if not run_tool(img, out, "--quality", q):
            continue
        got = dqt_tables(open(out, "rb").read())
        qq = min(max(q, 1), 100)
        ref = os.path.join(TMP, "c%d.jpg" % qq)
        subprocess.run(["cjpeg", "-quality", str(qq), "-baseline", "-outfile", ref, img],
                       check=True)
        cj = dqt_tables(open(ref, "rb").read())
        s = 5000 // qq if qq < 50 else 200 - 2 * qq
        check(got.get(0) == cj[0], "quality %d: luminance table differs from cjpeg" % q)
        if s <= 240:
            check(got.get(1) == cj[1], "quality %d: chrominance differs from cjpeg" % q)
        want = scaled(annex[1], min(s, 240))
        check(got.get(1) == want, "quality %d: chrominance not clamped at scale 240" % q)
        if q == 50:
            check(got == annex, "quality 50 differs from Annex K")


def test_markers():
    """Header bytes of a grey and a 4:2:0 stream, caller header bytes, restart
    markers, and the height counted when it was not known."""
    src, rgb = photo(64, 40)
    grey = os.path.join(TMP, "grey.jpg")
    if run_tool(src, grey, "--format", 0):
        d = open(grey, "rb").read()
        head = bytes.fromhex("FFD8FFE000104A46494600010100000100010000FFDB004300")
        check(d.startswith(head), "grey header starts %s" % d[:25].hex())
        segs, _ = segments(d)
        kinds = [(m, len(p) + 2) for m, p in segs]
        check(kinds == [(0xE0, 16), (0xDB, 67), (0xC0, 11), (0xC4, 31), (0xC4, 181),
                        (0xDA, 8)], "grey segments %s" % kinds)
    c420 = os.path.join(TMP, "c420.jpg")
    if run_tool(src, c420, "--format", 16, "--sampling", 0):
        segs, _ = segments(open(c420, "rb").read())
        kinds = [(m, len(p) + 2) for m, p in segs]
        check(kinds == [(0xE0, 16), (0xDB, 67), (0xDB, 67), (0xC0, 17), (0xC4, 31),
                        (0xC4, 181), (0xC4, 31), (0xC4, 181), (0xDA, 12)],
              "4:2:0 segments %s" % kinds)
        sof = dict(segs)[0xC0]
        check(sof[5:] == bytes.fromhex("03012200021101031101"), "SOF components %s" % sof.hex())
        check(sof[1:5] == bytes([0, 40, 0, 64]), "SOF size %s" % sof[1:5].hex())
        sos = dict(segs)[0xDA]
        check(sos == bytes.fromhex("03010002110311003F00"), "SOS %s" % sos.hex())
        dht = [p[0] for m, p in segs if m == 0xC4]
        check(dht == [0x00, 0x10, 0x01, 0x11], "DHT classes %s" % dht)

    # Caller header bytes replace APP0; an empty header keeps APP0.
    app1 = bytes.fromhex("FFE1000A") + b"Tarvex\x00\x01"
    hfile = os.path.join(TMP, "app1.bin")
    open(hfile, "wb").write(app1)
    hdr = os.path.join(TMP, "hdr.jpg")
    if run_tool(src, hdr, "--header", hfile):
        d = open(hdr, "rb").read()
        check(d[:2 + len(app1)] == b"\xff\xd8" + app1, "caller header not after SOI")
        check(b"JFIF" not in d[:64], "APP0 written with caller header")
        dec, err = djpeg(hdr)
        check(dec is not None and err == "", "caller header stream: %r" % err)
    empty = os.path.join(TMP, "empty.bin")
    open(empty, "wb").close()
    emp = os.path.join(TMP, "emp.jpg")
    if run_tool(src, emp, "--header", empty):
        check(open(emp, "rb").read()[2:4] == b"\xff\xe0", "empty header: APP0 missing")

    # Restart markers every 3 MCUs: 4 x 3 MCUs of 16 x 16 -> 12 MCUs, markers
    # before MCUs 3, 6, 9; the pixels are those of the stream without them.
    plain = os.path.join(TMP, "plain.jpg")
    rst = os.path.join(TMP, "rst.jpg")
    if run_tool(src, plain) and run_tool(src, rst, "--restart", 3):
        d = open(rst, "rb").read()
        segs, start = segments(d)
        check(dict(segs).get(0xDD) == bytes([0, 3]), "DRI segment")
        body = d[start:]
        found = [body[i + 1] for i in range(len(body) - 1)
                 if body[i] == 0xFF and 0xD0 <= body[i + 1] <= 0xD7]
        check(found == [0xD0, 0xD1, 0xD2], "restart markers %s" % [hex(x) for x in found])
        a, ea = djpeg(plain)
        b, eb = djpeg(rst)
        check(a is not None and b is not None and ea == "" and eb == "", "restart decode")
        if a is not None and b is not None:
            check(np.array_equal(a, b), "restart markers change the pixels")

    # A marker after every MCU: 11 markers, their numbers wrapping from D7
    # back to D0; djpeg reads the stream without a word, pixels unchanged.
    wrap = os.path.join(TMP, "rstwrap.jpg")
    if run_tool(src, plain) and run_tool(src, wrap, "--restart", 1):
        body = open(wrap, "rb").read()[segments(open(wrap, "rb").read())[1]:]
        found = [body[i + 1] for i in range(len(body) - 1)
                 if body[i] == 0xFF and 0xD0 <= body[i + 1] <= 0xD7]
        check(found == [0xD0 + k % 8 for k in range(11)], "wrapping restart markers %s" % [hex(x) for x in found])
        a, ea = djpeg(plain)
        b, eb = djpeg(wrap)
        check(b is not None and eb == "", "wrapping restart decode: %r" % eb)
        if a is not None and b is not None:
            check(np.array_equal(a, b), "wrapping restart markers change the pixels")

    # Height unknown at creation: counted and written back into SOF0.
    unk = os.path.join(TMP, "unk.jpg")
    if run_tool(src, unk, "--unknown-height", "--strip", 16):
        sof = dict(segments(open(unk, "rb").read())[0])[0xC0]
        check(sof[1:3] == bytes([0, 40]), "counted height %s" % sof[1:3].hex())
        a, _ = djpeg(plain)
        b, err = djpeg(unk)
        check(b is not None and err == "" and np.array_equal(a, b), "unknown-height decode")


def test_bands():
    """Bands encoded on separate threads and joined decode exactly like the
    image encoded in one pass. Bands of unknown height are refused."""
    out = os.path.join(TMP, "unknown-bands.jpg")
    for bands in (2, 3):
        p = server(TOOL).run(["noise:37x61", out, "--bands", bands, "--unknown-height", "--format", 0,
                              "--sampling", 4])
        check(p.returncode == 2, "%d bands of unknown height: exit %d" % (bands, p.returncode))
    # Asked for, bands of unknown height join through the library into the
    # whole picture: the first band's header is rewritten to the rows joined.
    src, rgb = photo(37, 61)
    for fmt, sampling in ((0, 4), (0, 0), (16, 0), (4, 0)):
        for bands in (2, 3, 4):
            one = os.path.join(TMP, "unknown-one.jpg")
            if not (run_tool(src, one, "--format", fmt, "--sampling", sampling, "--unknown-height") and
                    run_tool(src, out, "--format", fmt, "--sampling", sampling, "--bands", bands,
                             "--join-unknown-height")):
                continue
            a, ea = djpeg(one)
            b, eb = djpeg(out)
            tag = "format %d sampling %d in %d bands of unknown height" % (fmt, sampling, bands)
            ok = a is not None and b is not None and eb == "" and ea == ""
            check(ok, "%s: djpeg %r %r" % (tag, ea, eb))
            if ok:
                check(b.shape[:2] == (61, 37), "%s: djpeg reads %dx%d" % (tag, b.shape[1], b.shape[0]))
                check(b.shape == a.shape and np.array_equal(a, b), "%s: pixels differ from one pass" % tag)
    # 16 x 48 in 3 bands: every band is a single MCU.
    cases = [(235, 177, 3, 16), (16, 48, 3, 16)]
    if not SAN:
        cases += [(64, 48, 2, 0), (40, 33, 3, 4), (96, 64, 4, 1)]
    for w, h, bands, fmt in cases:
        src, rgb = photo(w, h)
        one = os.path.join(TMP, "one.jpg")
        joined = os.path.join(TMP, "joined.jpg")
        if not (run_tool(src, one, "--format", fmt) and
                run_tool(src, joined, "--format", fmt, "--bands", bands)):
            continue
        a, ea = djpeg(one)
        b, eb = djpeg(joined)
        ok = a is not None and b is not None and ea == "" and eb == ""
        check(ok, "%dx%d in %d bands: djpeg %r %r" % (w, h, bands, ea, eb))
        if ok:
            check(np.array_equal(a, b), "%dx%d in %d bands: pixels differ" % (w, h, bands))
        da, db = open(one, "rb").read(), open(joined, "rb").read()
        check(da == db, "%dx%d in %d bands: stream differs from one pass" % (w, h, bands))


def test_stress():
    """Worst case for the bit writer (noise at quality 100, tiny output
    buffers) and small or odd sizes; every stream decodes cleanly."""
    sizes = ((1, 1, []), (17, 17, []), (33, 9, ["--buffer", 1]), (64, 48, ["--buffer", 64]),
             (160, 96, []), (7, 130, ["--strip", 16]))
    for i, (w, h, extra) in enumerate(sizes):
        kinds = ((16, 3), (16, 0), (0, 0), (23, 0))
        if SAN:
            kinds = kinds[i % 2::2]
        for fmt, samp in kinds:
            out = os.path.join(TMP, "n%dx%d_%d.jpg" % (w, h, fmt))
            if not run_tool("noise:%dx%d" % (w, h), out, "--quality", 100, "--format", fmt,
                            "--sampling", samp, *extra):
                continue
            dec, err = djpeg(out)
            check(dec is not None and err == "", "noise %dx%d format %d: %r" % (w, h, fmt, err))
            if dec is not None:
                check(dec.shape[:2] == (h, w), "noise %dx%d: decoded %s" % (w, h, dec.shape))


def sof1_with_table2(data):
    """The same stream as an extended sequential frame whose chroma uses
    Huffman tables 2 (table ids and scan selectors renumbered)."""
    d = bytearray(data)
    i = 2
    while i + 4 <= len(d):
        m, n = d[i + 1], d[i + 2] << 8 | d[i + 3]
        if m == 0xC0:
            d[i + 1] = 0xC1
        elif m == 0xC4:
            j = i + 4
            while j < i + 2 + n:
                if d[j] & 15 == 1:
                    d[j] = (d[j] & 0xF0) | 2
                j += 17 + sum(d[j + 1:j + 17])
        elif m == 0xDA:
            for k in range(d[i + 4]):
                if d[i + 6 + 2 * k] == 0x11:
                    d[i + 6 + 2 * k] = 0x22
            break
        i += 2 + n
    return bytes(d)


def test_transcode():
    """Encoders made from a decoder re-code its coefficients: the pixels stay
    those of the source, with standard, own or reduced tables and with restart
    markers; Huffman table numbers above 1 are refused rather than written
    without a frame header."""
    src, rgb = photo()
    cases = {"plain": ["-quality", "80"], "restart": ["-quality", "80", "-restart", "2"],
             "optimised444": ["-quality", "80", "-optimize", "-sample", "1x1"],
             "grey": ["-quality", "75", "-grayscale"]}
    for name, opts in cases.items():
        jpg = os.path.join(TMP, name + ".jpg")
        subprocess.run(["cjpeg"] + opts + ["-outfile", jpg, src], check=True)
        ref, _ = djpeg(jpg)
        if SAN and name != "restart":
            continue
        for mode in (0, 1, 2):
            out = os.path.join(TMP, "%s_%d.jpg" % (name, mode))
            if not run_tool("transcode", jpg, out, "--huffman", mode):
                continue
            dec, err = djpeg(out)
            check(dec is not None and err == "", "transcode %s/%d: %r" % (name, mode, err))
            if dec is not None:
                check(np.array_equal(dec, ref), "transcode %s/%d: pixels differ" % (name, mode))
    ext = os.path.join(TMP, "ext.jpg")
    open(ext, "wb").write(sof1_with_table2(open(os.path.join(TMP, "plain.jpg"), "rb").read()))
    ref, err = djpeg(ext)
    check(ref is not None and err == "", "crafted SOF1 stream: %r" % err)
    p = subprocess.run([ARM_RUN, TOOL, "transcode", ext, os.path.join(TMP, "ext1.jpg"),
                        "--huffman", "1"], capture_output=True, text=True)
    check(p.returncode == 3 and "create 0x8008" in p.stdout,
          "table 2 taken over: %d %r" % (p.returncode, p.stdout))
    out = os.path.join(TMP, "ext0.jpg")
    if run_tool("transcode", ext, out, "--huffman", 0):
        dec, err = djpeg(out)
        check(dec is not None and np.array_equal(dec, ref), "table 2 stream with standard tables")


def test_clip():
    """Reduced AC tables: symbols they lack still get codes, so even noise at
    quality 100 makes a stream that decodes cleanly and closely."""
    src, rgb = photo(96, 64)
    sources = [("noise", "noise:48x40")] + ([] if SAN else [("photo", src)])
    for name, source in sources:
        out = os.path.join(TMP, "clip_%s.jpg" % name)
        if not run_tool(source, out, "--clip", "--quality", 100, "--sampling", 3):
            continue
        plain = os.path.join(TMP, "noclip_%s.jpg" % name)
        run_tool(source, plain, "--quality", 100, "--sampling", 3)
        dec, err = djpeg(out)
        check(dec is not None and err == "", "clip %s: %r" % (name, err))
        ref, _ = djpeg(plain)
        if dec is not None:
            check(np.array_equal(dec, ref), "clip %s: pixels differ from standard tables" % name)


def test_thumbnail():
    """The reduced reconstruction written while encoding matches the decoded
    stream: djpeg's decoding at 1/1 and 1/8 within rounding, and at 1/2 and
    1/4 (different reduced transforms) the box average of djpeg's full
    decoding closely."""
    src, rgb = photo(200, 120)
    for scale in (8, 2) if SAN else (8, 4, 2, 1):
        out = os.path.join(TMP, "th%d.jpg" % scale)
        pgm = os.path.join(TMP, "th%d.pgm" % scale)
        if not run_tool(src, out, "--format", 1, "--thumb", scale, pgm, "--strip", 32):
            continue
        ours = read_picture(pgm)
        full, err = djpeg(out, "-grayscale")
        check(ours is not None and full is not None, "thumbnail 1/%d missing" % scale)
        if ours is None or full is None:
            continue
        h, w = full.shape[0] // scale, full.shape[1] // scale
        if scale in (1, 8):
            ref, _ = djpeg(out, "-grayscale", "-scale", "1/%d" % scale)
            diff = np.abs(ours[:h, :w].astype(int) - ref[:h, :w].astype(int)).max()
            check(diff <= 1, "thumbnail 1/%d: max difference %d" % (scale, diff))
        else:
            box = full[:h * scale, :w * scale].astype(float)
            box = box.reshape(h, scale, w, scale).mean(axis=(1, 3))
            p = psnr(ours[:h, :w], box)
            check(p >= 38.0, "thumbnail 1/%d: PSNR %.2f against the box average" % (scale, p))


def test_jpgtool():
    """jpgtool encode: baseline JFIF with 4:2:0 sampling from a PPM."""
    tool = os.path.join(BIN, "tools", "jpgtool", "jpgtool")
    if not os.path.exists(tool):
        print("no jpgtool in this build")
        sys.exit(SKIP)
    src, rgb = photo()
    out = os.path.join(TMP, "jpgtool.jpg")
    p = subprocess.run([ARM_RUN, tool, "encode", src, out, "--quality", "85"],
                       capture_output=True, text=True)
    check(p.returncode == 0, "jpgtool encode: %s" % p.stderr)
    if p.returncode != 0:
        return
    d = open(out, "rb").read()
    check(d[:4] == b"\xff\xd8\xff\xe0" and d[6:11] == b"JFIF\x00", "not JFIF")
    sof = dict(segments(d)[0]).get(0xC0)
    check(sof is not None and sof[5:] == bytes.fromhex("03012200021101031101"),
          "not baseline 4:2:0")
    dec, err = djpeg(out)
    check(dec is not None and err == "", "djpeg: %r" % err)
    grey, _ = djpeg(out, "-grayscale")
    py = psnr(grey, luma(rgb))
    check(py >= 36.0, "jpgtool encode: luma PSNR %.2f" % py)
    print("jpgtool encode: luma %.2f dB, RGB %.2f dB" % (py, psnr(dec, rgb)))


def main():
    tests = {"formats": test_formats, "quant": test_quant, "markers": test_markers,
             "bands": test_bands, "stress": test_stress, "jpgtool": test_jpgtool,
             "transcode": test_transcode, "clip": test_clip, "thumbnail": test_thumbnail}
    tests[sys.argv[1]]()
    if failures:
        print("%d failures" % len(failures))
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
