#!/usr/bin/python3
"""Checks jpgtool's decoder against libjpeg-turbo's djpeg.

usage: jpgdec_check.py JPGTOOL corpus|progressive|regions|bad|tables|fuzz [COUNT]

The corpus is made at test time with cjpeg and jpegtran from a synthetic
picture and, when the data folder is there, a natural photo. Prints
"N passed, N failed" and exits non-zero on any failure; without the photo,
the corpus, progressive, regions and bad modes exit 77 (skipped).
"""
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys

import numpy as np

ROOT = os.environ.get("TARVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BIN = os.environ.get("TARVEX_BINARY_DIR", "/tmp")
DATA = os.environ.get("TARVEX_DATA_DIR", "")
ARM_RUN = os.path.join(ROOT, "tools", "arm-run")
sys.path.insert(0, os.path.join(ROOT, "tools", "run-tests.d", "testlib"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import jpgbatch  # noqa: E402
from pnm import psnr, read_pnm, write_ppm  # noqa: E402
TOOL = sys.argv[1]
MODE = sys.argv[2]
# One folder per mode and argument: the fuzz slice and the full fuzz run may
# run at the same time.
WORK = os.path.join(BIN, "jpgdec-check", "-".join(sys.argv[2:]))
SIZES = [(1, 1), (7, 9), (33, 17), (101, 75), (227, 149)]
SAMPLINGS = {"444": "1x1", "422": "2x1", "440": "1x2", "420": "2x2", "411": "4x1"}

passed = 0
failed = []


def check(ok, what):
    global passed
    if ok:
        passed += 1
    else:
        failed.append(what)
        print("FAIL:", what, flush=True)


def sh(args, **kw):
    return subprocess.run(args, check=True, capture_output=True, **kw).stdout


def path(name):
    return os.path.join(WORK, name)


PHOTO = os.path.join(DATA, "bursts", "bestshot", "group-1", "f1.jpg")


def have_photo():
    return bool(DATA) and os.path.exists(PHOTO)


def sources():
    """Source pictures: {name: ppm path}."""
    img = jpgbatch.synthetic(5, 60.0, 10)
    out = {}
    write_ppm(path("synthetic.ppm"), img)
    for (sw, sh_) in SIZES:
        name = "syn%dx%d" % (sw, sh_)
        write_ppm(path(name + ".ppm"), img[:sh_, :sw])
        out[name] = path(name + ".ppm")
    if have_photo():
        with open(path("photo.ppm"), "wb") as f:
            f.write(sh(["djpeg", "-scale", "1/4", "-ppm", PHOTO]))
        out["photo"] = path("photo.ppm")
    return out


def cjpeg(src, dst, *opts):
    with open(dst, "wb") as f:
        f.write(sh(["cjpeg", "-quality", "90", *opts, src]))
    return dst


def jpegtran(src, dst, *opts):
    with open(dst, "wb") as f:
        f.write(sh(["jpegtran", *opts, src]))
    return dst


def decode_args(jpg, out, scale=1, region=None):
    args = ["decode", jpg, out, "--scale", str(scale)]
    if region:
        args += ["--region", "%d,%d,%d,%d" % region]
    return args


def ours(jpg, out, scale=1, region=None):
    return ours_many([(jpg, out, scale, region)])[0]


def ours_many(jobs):
    """Runs decodes (jpg, out, scale, region) in a few batch processes;
    returns [(exit code, output)] in job order."""
    return jpgbatch.run_batches(ARM_RUN, TOOL, [" ".join(decode_args(*j)) for j in jobs], WORK)


def reference(jpg, out, scale=1):
    args = ["djpeg", "-dct", "int", "-nosmooth", "-pnm"]
    if scale != 1:
        args += ["-scale", "1/%d" % scale]
    with open(out, "wb") as f:
        f.write(sh(args + [jpg]))


def run_jobs(jobs):
    names = ["%s.s%d" % (jpg, scale) for jpg, scale in jobs]
    res = ours_many([(jpg, n + ".ours.pnm", scale, None) for (jpg, scale), n in zip(jobs, names)])
    for (jpg, scale), n in zip(jobs, names):
        reference(jpg, n + ".ref.pnm", scale)
    for (jpg, scale), n, (rc, msg) in zip(jobs, names, res):
        name = "%s at 1/%d" % (os.path.basename(jpg), scale)
        if rc != 0:
            check(False, "%s: exit %d: %s" % (name, rc, msg.strip()))
            continue
        value = psnr(read_pnm(n + ".ours.pnm"), read_pnm(n + ".ref.pnm"))
        need = 38.0 if scale == 1 else 30.0
        print("%-40s %6.2f dB" % (name, value))
        check(value >= need, "%s: PSNR %.2f below %.0f" % (name, value, need))


def corpus():
    src = sources()
    jobs = []
    for name, ppm in src.items():
        big = name in ("photo", "syn227x149")
        for kind, factors in SAMPLINGS.items():
            jpg = cjpeg(ppm, path("%s.%s.jpg" % (name, kind)), "-sample", factors, "-dct", "int")
            jobs += [(jpg, s) for s in ((1, 2, 4, 8) if big else (1,))]
        jpg = cjpeg(ppm, path("%s.grey.jpg" % name), "-grayscale")
        jobs += [(jpg, s) for s in ((1, 2, 4, 8) if big else (1,))]
        # Components named R, G, B hold the colours themselves.
        jpg = cjpeg(ppm, path("%s.rgb.jpg" % name), "-rgb")
        jobs += [(jpg, s) for s in ((1, 2, 4, 8) if big else (1,))]
    for name in ("photo", "syn227x149", "syn33x17"):
        if name not in src:
            continue
        ppm = src[name]
        jobs.append((cjpeg(ppm, path(name + ".rst1.jpg"), "-sample", "2x2", "-restart", "1b"), 1))
        jobs.append((cjpeg(ppm, path(name + ".rst2rows.jpg"), "-sample", "2x1", "-restart", "2"), 2))
        jobs.append((cjpeg(ppm, path(name + ".opt.jpg"), "-sample", "1x1", "-optimize"), 1))
        jobs.append((cjpeg(ppm, path(name + ".opt420.jpg"), "-optimize", "-restart", "3b"), 4))
    run_jobs(jobs)


SCANS_SA = """
0,1,2: 0 0 0 1;
0: 1 5 0 2;
2: 1 63 0 1;
1: 1 63 0 1;
0: 6 63 0 2;
0: 1 63 2 1;
0,1,2: 0 0 1 0;
2: 1 63 1 0;
1: 1 63 1 0;
0: 1 63 1 0;
"""
SCANS_SEQ = "0: 0 63 0 0;\n2: 0 63 0 0;\n1: 0 63 0 0;\n"


def progressive():
    src = sources()
    with open(path("sa.scans"), "w") as f:
        f.write(SCANS_SA)
    with open(path("seq.scans"), "w") as f:
        f.write(SCANS_SEQ)
    jobs = []
    for name in ("syn101x75", "syn7x9", "photo"):
        if name not in src:
            continue
        ppm = src[name]
        scales = (1, 2, 4, 8) if name != "syn7x9" else (1, 8)
        for kind, factors in SAMPLINGS.items():
            jpg = cjpeg(ppm, path("%s.p%s.jpg" % (name, kind)), "-progressive", "-sample", factors)
            jobs += [(jpg, s) for s in (scales if kind in ("420", "411") else (1, 8))]
        jobs += [(cjpeg(ppm, path(name + ".pgrey.jpg"), "-progressive", "-grayscale"), s) for s in scales]
        jobs += [(cjpeg(ppm, path(name + ".prgb.jpg"), "-progressive", "-rgb"), s) for s in scales]
        sa = cjpeg(ppm, path(name + ".sa.jpg"), "-scans", path("sa.scans"))
        jobs += [(sa, s) for s in scales]
        seq = cjpeg(ppm, path(name + ".seq.jpg"), "-scans", path("seq.scans"), "-sample", "2x2")
        jobs += [(seq, s) for s in scales]
        base = cjpeg(ppm, path(name + ".base.jpg"), "-sample", "2x1")
        jt = jpegtran(base, path(name + ".jt.jpg"), "-progressive", "-restart", "1")
        jobs += [(jt, s) for s in scales]
    run_jobs(jobs)
    # The multi-scan sequential file must really be spread over scans.
    seq = open(path("syn101x75.seq.jpg"), "rb").read()
    check(seq.count(b"\xff\xda") == 3 and b"\xff\xc2" not in seq, "sequential file has three scans")


def regions():
    src = sources()
    name = "photo" if "photo" in src else "syn227x149"
    ppm = src[name]
    files = [
        cjpeg(ppm, path("r420.jpg"), "-sample", "2x2", "-restart", "5b"),
        cjpeg(ppm, path("r444.jpg"), "-sample", "1x1"),
        cjpeg(ppm, path("rgrey.jpg"), "-grayscale"),
        cjpeg(ppm, path("rprog.jpg"), "-progressive", "-sample", "2x1"),
        cjpeg(ppm, path("rrgb.jpg"), "-rgb"),
    ]
    jobs = []
    wholes = [(jpg, "%s.s%d.full.pnm" % (jpg, scale), scale, None) for jpg in files for scale in (1, 2, 8)]
    for (jpg, full, scale, _), (rc, msg) in zip(wholes, ours_many(wholes)):
        check(rc == 0, "%s whole decode: %s" % (jpg, msg))
        if rc == 0:
            a = read_pnm(full)
            h, w = a.shape[:2]
            m = max(1, 16 // scale)
            # Off boundaries: 3 samples (1 at the smallest MCU) into the
            # second MCU column.
            off = m + min(3, m - 1)
            rects = [(0, 0, min(w, 3 * m), min(h, 2 * m)),           # on MCU boundaries
                     (off, 5 % h, max(1, w // 3), max(1, h // 4)),    # off boundaries
                     (w - max(1, w // 5), h - max(1, h // 6), max(1, w // 5), max(1, h // 6)),  # bottom right
                     (w // 2, 0, 1, h)]                               # one column, every row
            for r in rects:
                jobs.append((jpg, scale, r, a))
    outs = ["%s.s%d.%d_%d_%d_%d.pnm" % (jpg, scale, *r) for jpg, scale, r, _ in jobs]
    res = ours_many([(jpg, o, scale, r) for (jpg, scale, r, _), o in zip(jobs, outs)])
    for (jpg, scale, r, a), o, (rc, msg) in zip(jobs, outs, res):
        x, y, w, h = r
        ok = rc == 0 and np.array_equal(read_pnm(o), a[y:y + h, x:x + w])
        check(ok, "region %s of %s at 1/%d: exit %d %s" % (r, os.path.basename(jpg), scale, rc, msg))
    wallpaper()


def wallpaper():
    """A 5640 x 3172 progressive picture (a desktop wallpaper's size, 17.9 M
    pixels) decodes whole and by region against djpeg; under the sanitizers
    by region alone (the whole decode takes no other path)."""
    h, w = 3172, 5640
    y, x = np.mgrid[0:h, 0:w].astype(np.float32)
    img = np.dstack([128 + 90 * np.sin(x / 170) * np.cos(y / 130), 128 + 80 * np.cos((x + y) / 290), 60 + x / 40])
    write_ppm(path("wall.ppm"), np.clip(img, 0, 255).astype(np.uint8))
    jpg = cjpeg(path("wall.ppm"), path("wall.jpg"), "-progressive", "-sample", "2x2")
    reference(jpg, path("wall.ref.pnm"))
    ref = read_pnm(path("wall.ref.pnm"))
    region = (w - 77, h - 45, 77, 45)  # bottom right, off the MCU grid
    jobs = [(jpg, path("wall.r.pnm"), 1, region)]
    if os.environ.get("TARVEX_SANITIZE", "0") not in ("1", "ON", "TRUE"):
        jobs.append((jpg, path("wall.pnm"), 1, None))
    res = ours_many(jobs)
    x0, y0, rw, rh = region
    for (_, out, _, r), (rc, msg) in zip(jobs, res):
        want = ref[y0:y0 + rh, x0:x0 + rw] if r else ref
        got = read_pnm(out) if rc == 0 else None
        diff = -1 if got is None or got.shape != want.shape else int(np.abs(got.astype(int) - want).max())
        print("wallpaper %s: exit %d, %d levels from djpeg" % ("region" if r else "whole", rc, diff))
        check(rc == 0 and 0 <= diff <= 3, "wallpaper %s: exit %d %s, %d levels from djpeg"
              % ("region" if r else "whole", rc, msg.strip(), diff))


def marker_offsets(data, code):
    return [m.start() for m in re.finditer(re.escape(bytes([0xFF, code])), data)]


def bad():
    src = sources()
    ppm = src.get("photo", src["syn227x149"])
    base = open(cjpeg(ppm, path("b.jpg"), "-sample", "2x2"), "rb").read()
    # Cut inside the entropy data: decodes, with grey below the cut.
    sos = marker_offsets(base, 0xDA)[0]
    cut = path("cut.jpg")
    open(cut, "wb").write(base[: sos + (len(base) - sos) // 2])
    rc, msg = ours(cut, path("cut.ppm"))
    check(rc == 2, "truncated baseline decodes and says so: exit %d %s" % (rc, msg))
    if rc == 2:
        a = read_pnm(path("cut.ppm"))
        check(np.all(a[-8:] == 128), "rows after the cut are grey")
        ref = read_pnm(path("cut.ppm"))
        reference(path("b.jpg"), path("b.ref.ppm"))
        full = read_pnm(path("b.ref.ppm"))
        check(psnr(ref[:16], full[:16]) > 38, "rows before the cut are intact")

    expected = []

    def expect_code(data, name, code):
        p = path(name + ".jpg")
        open(p, "wb").write(data)
        expected.append((p, name, code))

    sof = marker_offsets(base, 0xC0)[0]
    b = bytearray(base)
    b[sof + 1] = 0xC9  # arithmetic coding
    expect_code(bytes(b), "sof9", 0x8008)
    arith = subprocess.run(["cjpeg", "-arithmetic", ppm], capture_output=True)
    if arith.returncode == 0:
        expect_code(arith.stdout, "arith", 0x8008)
    b = bytearray(base)
    b[sof + 1] = 0xC1
    b[sof + 4] = 12  # 12-bit precision
    expect_code(bytes(b), "precision12", 0x8010)
    b = bytearray(base)
    b[sof + 5:sof + 7] = b"\x00\x00"  # height 0
    expect_code(bytes(b), "height0", 0x8010)
    b = bytearray(base)
    b[sof + 11] = 0x02  # luma h = 0
    expect_code(bytes(b), "sampling0", 0x8010)
    b = bytearray(base)
    b[sof + 14] = 0x33  # chroma 3x3 does not divide luma 2x2
    expect_code(bytes(b), "sampling-rules", 0x8008)
    b = bytearray(base)
    b[sof + 13] = b[sof + 10]  # second component takes the first one's id
    expect_code(bytes(b), "duplicate-id", 0x8010)
    b = bytearray(base)
    b[sos + 2 + 2 + 1 + 6 + 1] = 64  # Se
    expect_code(bytes(b), "se64", 0x8010)
    b = bytearray(base)
    b[sos + 2 + 2 + 1 + 1] = 0x23  # Td 2 / Ta 3 under SOF0
    expect_code(bytes(b), "missing-table", 0x8010)
    # Four components (an R, G, B file with a fourth one) stay refused.
    rgb = open(cjpeg(ppm, path("b.rgb.jpg"), "-rgb"), "rb").read()
    at = marker_offsets(rgb, 0xC0)[0]
    nf = rgb[at + 9]
    sof4 = bytearray(rgb[at:at + 10 + 3 * nf]) + bytes([ord("K"), 0x11, 0])
    sof4[2:4] = (len(sof4) - 2).to_bytes(2, "big")
    sof4[9] = 4
    expect_code(rgb[:at] + bytes(sof4) + rgb[at + 10 + 3 * nf:], "four-components", 0x8008)
    dht = marker_offsets(base, 0xC4)[0]
    b = bytearray(base)
    b[dht + 4] = 0x00
    b[dht + 5:dht + 21] = bytes([0, 1] + [0] * 14)
    b[dht + 21] = 13  # a DC table with category 13
    expect_code(bytes(b), "dc-category", 0x8010)
    # Huge dimensions with a few bytes of data: refused by the tool, no crash.
    b = bytearray(base)
    b[sof + 5:sof + 9] = b"\xff\xff\xff\xff"
    p = path("huge.jpg")
    open(p, "wb").write(b)
    rc, msg = ours(p, path("huge.ppm"), 8)
    check(rc in (0, 1) and "Sanitizer" not in msg, "huge image: " + msg)

    # A progressive file cut before every scan but the first, or in the
    # middle of a scan's data, decodes to the end and says that its data
    # ended early.
    prog = open(cjpeg(ppm, path("p.jpg"), "-progressive", "-sample", "2x2"), "rb").read()
    soss = marker_offsets(prog, 0xDA)
    cuts = soss[1:]
    for s_ in soss:
        data = s_ + 2 + (prog[s_ + 2] << 8 | prog[s_ + 3])
        end = next(m.start() for m in re.finditer(rb"\xff[^\x00\xd0-\xd7]", prog[data:])) + data
        cuts.append((data + end) // 2)
    jobs = []
    for i, c in enumerate(cuts):
        open(path("pcut%d.jpg" % i), "wb").write(prog[:c])
        jobs.append((path("pcut%d.jpg" % i), path("pcut%d.ppm" % i), 1 + (i % 2), None))
    # Only its end of image missing, the file is whole: not flagged.
    open(path("pnoeoi.jpg"), "wb").write(prog[:-2])
    jobs.append((path("pnoeoi.jpg"), path("pnoeoi.ppm"), 1, None))
    res = ours_many(jobs)
    for c, (rc, msg) in zip(cuts, res):
        check(rc == 2, "progressive cut at %d: exit %d %s" % (c, rc, msg.strip()))
    check(res[-1][0] == 0, "progressive without EOI: exit %d %s" % res[-1])
    # Scans with illegal parameters.
    first = marker_offsets(prog, 0xDA)[0]
    ns = prog[first + 4]
    spec = first + 5 + 2 * ns
    for name, patch in (("ss-se", (spec, bytes([5, 1]))), ("dc-se", (spec, bytes([0, 9]))),
                        ("ahal", (spec + 2, bytes([0x35])))):
        b = bytearray(prog)
        b[patch[0]:patch[0] + len(patch[1])] = patch[1]
        expect_code(bytes(b), "prog-" + name, 0x8010)
    res = ours_many([(p, p + ".ppm", 1, None) for p, _, _ in expected])
    for (p, name, code), (rc, msg) in zip(expected, res):
        check(rc == 1 and ("0x%X" % code) in msg,
              "%s: want 0x%X, got exit %d %s" % (name, code, rc, msg.strip()))


def segments(data):
    """The marker segments of a JPEG file: [(marker, bytes)], each with its
    marker and length; a scan's entropy-coded data is a segment of marker
    None behind its SOS."""
    assert data[:2] == b"\xff\xd8"
    out, at = [(0xD8, data[:2])], 2
    while at < len(data):
        assert data[at] == 0xFF, "marker expected at %d" % at
        m = data[at + 1]
        if m == 0xD9:
            out.append((m, data[at:at + 2]))
            break
        n = data[at + 2] << 8 | data[at + 3]
        out.append((m, data[at:at + 2 + n]))
        at += 2 + n
        if m == 0xDA:
            end = at
            while not (data[end] == 0xFF and data[end + 1] not in (0, *range(0xD0, 0xD8))):
                end += 1
            out.append((None, data[at:end]))
            at = end
    return out


def dqt(tables):
    """A DQT segment of 8-bit tables {slot: 64 values in zigzag order}."""
    body = b"".join(bytes([slot]) + bytes(v) for slot, v in tables.items())
    return b"\xff\xdb" + (len(body) + 2).to_bytes(2, "big") + body


def dqt_tables(segs):
    """{slot: zigzag values} of every 8-bit table the DQT segments define."""
    out = {}
    for m, b in segs:
        if m != 0xDB:
            continue
        at = 4
        while at < len(b):
            assert b[at] >> 4 == 0
            out[b[at] & 15] = b[at + 1:at + 65]
            at += 65
    return out


def reuse_slot(data, table, before_scan):
    """The file with every component but the first naming slot 0, whose
    table a DQT redefines to `table` in front of SOS number before_scan (the
    first scan holding no luma): the slot's meaning changes between scans,
    as T.81 allows."""
    out, scans = b"", 0
    for m, b in segments(data):
        if m in (0xC0, 0xC1, 0xC2):
            b = bytearray(b)
            for q in range(1, b[9]):
                b[10 + 3 * q + 2] = 0
            b = bytes(b)
        if m == 0xDA:
            if scans == before_scan:
                out += dqt({0: table})
            scans += 1
        out += b
    return out


def insert_after_scan(data, scan, segment):
    """segment inserted behind the data of SOS number `scan`."""
    out, scans, after = b"", 0, False
    for m, b in segments(data):
        out += b
        if m == 0xDA:
            after = scans == scan
            scans += 1
        elif m is None and after:
            out += segment
            after = False
    return out


def tables():
    """Files that redefine a quantisation table between scans, legally:
    each component keeps the table its first scan found in its slot. djpeg
    shows each exactly like the file it was made from (checked here), so
    ours must too: the same output as for that file, byte for byte."""
    src = sources()
    ppm = src["syn227x149"]
    junk = {0: bytes([255] * 64), 1: bytes(range(1, 65))}
    with open(path("yc.scans"), "w") as f:
        f.write("0: 0 63 0 0;\n1 2: 0 63 0 0;\n")
    with open(path("ycc.scans"), "w") as f:
        f.write("0: 0 63 0 0;\n2: 0 63 0 0;\n1: 0 63 0 0;\n")
    with open(path("pdc.scans"), "w") as f:
        f.write("0: 0 0 0 1;\n1: 0 0 0 1;\n2: 0 0 0 1;\n0: 1 63 0 1;\n1: 1 63 0 0;\n2: 1 63 0 0;\n"
                "0: 0 0 1 0;\n1 2: 0 0 1 0;\n0: 1 63 1 0;\n")
    cases = []  # (name, original, derived)
    for kind, factors in (("420", "2x2"), ("444", "1x1"), ("422", "2x1")):
        for script, scan in (("yc", 1), ("ycc", 1)):
            orig = cjpeg(ppm, path("t.%s.%s.jpg" % (script, kind)), "-sample", factors,
                         "-scans", path(script + ".scans"))
            data = open(orig, "rb").read()
            luma_then_chroma = reuse_slot(data, dqt_tables(segments(data))[1], scan)
            cases.append(("%s %s slot 0 for every component" % (kind, script), orig, luma_then_chroma))
        # Progressive: each component's first scan alone, the chroma ones
        # after a DQT giving slot 0 the chroma table; junk into both slots
        # behind the last first scan, which no component may take.
        orig = cjpeg(ppm, path("t.pdc.%s.jpg" % kind), "-sample", factors, "-scans", path("pdc.scans"))
        data = open(orig, "rb").read()
        reused = reuse_slot(data, dqt_tables(segments(data))[1], 1)
        cases.append(("%s progressive slot 0 for every component" % kind, orig, reused))
        cases.append(("%s progressive, slot 0 reused, then junk tables" % kind, orig,
                      insert_after_scan(reused, 3, dqt(junk))))
        prog = cjpeg(ppm, path("t.prog.%s.jpg" % kind), "-sample", factors, "-progressive")
        pdata = open(prog, "rb").read()
        for scan in (0, 4):
            cases.append(("%s progressive, junk tables after scan %d" % (kind, scan), prog,
                          insert_after_scan(pdata, scan, dqt(junk))))
        base = cjpeg(ppm, path("t.base.%s.jpg" % kind), "-sample", factors)
        cases.append(("%s baseline, junk tables behind the scan" % kind, base,
                      insert_after_scan(open(base, "rb").read(), 0, dqt(junk))))
    jobs, names = [], []
    for i, (name, orig, derived) in enumerate(cases):
        p = path("t%d.jpg" % i)
        open(p, "wb").write(derived)
        reference(orig, p + ".origref.pnm")
        reference(p, p + ".ref.pnm")
        check(open(p + ".ref.pnm", "rb").read() == open(p + ".origref.pnm", "rb").read(),
              "%s: djpeg shows the derived file as the original" % name)
        # At 1/4 too: a scale change rebuilds every table a component keeps.
        jobs += [(orig, p + ".orig.pnm", 1, None), (p, p + ".pnm", 1, None),
                 (orig, p + ".orig4.pnm", 4, None), (p, p + ".4.pnm", 4, None)]
        names.append((name, p))
    res = ours_many(jobs)
    for k, (name, p) in enumerate(names):
        rcs = [rc for rc, _ in res[4 * k:4 * k + 4]]
        check(rcs == [0] * 4, "%s: exit %s %s" % (name, rcs, " ".join(m.strip() for _, m in res[4 * k:4 * k + 4])))
        if rcs != [0] * 4:
            continue
        check(np.array_equal(read_pnm(p + ".4.pnm"), read_pnm(p + ".orig4.pnm")),
              "%s: differs at 1/4 from the original's decode" % name)
        a, ref = read_pnm(p + ".pnm").astype(int), read_pnm(p + ".ref.pnm").astype(int)
        diff = np.abs(a - ref)
        print("%-58s max %3d mean %.3f vs djpeg" % (name, diff.max(), diff.mean()))
        check(np.array_equal(a, read_pnm(p + ".orig.pnm")), "%s: differs from the original's decode" % name)
        check(diff.max() <= 3, "%s: up to %d levels from djpeg" % (name, diff.max()))


def fuzz(count):
    src = sources()
    seeds = []
    for name in ("syn33x17", "syn101x75", "syn7x9"):
        ppm = src[name]
        seeds.append(cjpeg(ppm, path(name + ".f1.jpg"), "-sample", "2x2", "-restart", "1b"))
        seeds.append(cjpeg(ppm, path(name + ".f2.jpg"), "-progressive", "-sample", "2x1"))
        seeds.append(cjpeg(ppm, path(name + ".f3.jpg"), "-grayscale", "-optimize"))
        seeds.append(jpegtran(seeds[-3], path(name + ".f4.jpg"), "-progressive", "-restart", "1"))
        seeds.append(cjpeg(ppm, path(name + ".f5.jpg"), "-sample", "4x1"))
    per = 500
    jobs = [(min(per, count - i), 1000 + i) for i in range(0, count, per)]

    def one(job):
        n, seed = job
        p = subprocess.run([ARM_RUN, TOOL, "fuzz", str(n), str(seed)] + seeds,
                           capture_output=True, text=True, timeout=3000)
        return job, p.returncode, p.stdout + p.stderr

    with concurrent.futures.ThreadPoolExecutor(max(2, os.cpu_count() or 2)) as ex:
        for (n, seed), rc, out in ex.map(one, jobs):
            ok = rc == 0 and ("%d files decoded" % n) in out
            check(ok, "fuzz seed %d: exit %d\n%s" % (seed, rc, out[-3000:]))


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    if MODE == "corpus":
        corpus()
    elif MODE == "progressive":
        progressive()
    elif MODE == "regions":
        regions()
    elif MODE == "bad":
        bad()
    elif MODE == "tables":
        tables()
    elif MODE == "fuzz":
        fuzz(int(sys.argv[3]))
    else:
        print("unknown mode", MODE)
        return 2
    print("%d passed, %d failed" % (passed, len(failed)))
    if failed or passed == 0:
        return 1
    # The photo cases of these modes need ../shared/data: without it the run
    # is not whole and ctest counts it as skipped (77), not passed.
    if MODE in ("corpus", "progressive", "regions", "bad") and not have_photo():
        print("skipped: the photo cases (no %s)" % PHOTO)
        return 77
    return 0


if __name__ == "__main__":
    sys.exit(main())
