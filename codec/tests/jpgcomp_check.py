#!/usr/bin/python3
"""Checks the JPEG decoder component against the JPEG library and djpeg.

usage: jpgcomp_check.py JPGCOMP corpus|regions|hostile|strips|ends|damage|fuzz [COUNT]

The corpus is made at test time with cjpeg and jpegtran. The ARM driver
compares every decode with the library's own decode of the same area bit for
bit; this script compares what it writes with libjpeg-turbo's djpeg
(-dct int -nosmooth): at least 38 dB at 1/1 and 30 dB at smaller scales
(there luma sample by sample and chroma by its mean over the cells one of
our chroma samples covers: djpeg decodes subsampled chroma at a larger
size).
The strips mode decodes cjpeg files whose last MCU row is nearly empty in
strips through the decoder object and the zoom decode, against one call,
and in the file's own colour at three sizes in strips, from later rows and
into padded rows, against one call into exact rows; 1x4, 2x4, 3x1, 4x2,
3x2, 1x3 and 2x3 files
also to B,G,R on three roads against djpeg.
The ends mode decodes intact progressive, multi-scan and baseline files made
with many scan scripts, refinement scans and restart intervals (none may be
reported as ending early), the same files cut every 4% of their scan data
(every cut must be reported, by the flag or by an error code), and baseline
files whose restart intervals are damaged (each must be reported). The
damage mode damages scan headers and entropy-coded data of progressive and
baseline files: every file djpeg warns about must be reported, and so must a
progressive file whose components have DC scans of their own when a later
one's header is turned into an end of image (a component without DC, of
which djpeg says nothing); the intact file must not be.
Prints "N passed, N failed" and exits non-zero on any failure.
"""
import concurrent.futures
import glob
import hashlib
import os
import random
import re
import shutil
import subprocess
import sys
import threading

import numpy as np

ROOT = os.environ.get("TARVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BIN = os.environ.get("TARVEX_BINARY_DIR", "/tmp")
ARM_RUN = os.path.join(ROOT, "tools", "arm-run")
sys.path.insert(0, os.path.join(ROOT, "tools", "run-tests.d", "testlib"))
sys.path.insert(0, os.path.join(ROOT, "tools", "programs", "jpgtool"))
import jpgbatch  # noqa: E402
import keptfile  # noqa: E402
from pnm import psnr, read_pnm, write_ppm  # noqa: E402
TOOL = sys.argv[1]
MODE = sys.argv[2]
WORK = os.path.join(BIN, "jpgcomp-check", "-".join(sys.argv[2:]))
SIZES = [(1, 1), (7, 9), (33, 17), (101, 75), (227, 149)]
SAMPLINGS = {"444": "1x1", "422": "2x1", "440": "1x2", "420": "2x2", "411": "4x1"}
SCALES = (1, 2, 4, 8)
# Under the sanitizers what counts is the paths a file takes through the
# decoder (memory safety, undefined behaviour), not how close its picture
# comes, which the plain build judges on every file. There every hostile
# and fuzzed file still runs, each file that is cut is cut in every place a
# cut falls in, each file damaged at random bytes is damaged in every place
# those fall in, and restart intervals are damaged in the spread's files and
# one file of each kind they lack (see ends and damage); the sweeps of
# intact files run one representative of each path class (see corpus,
# regions, ends and strips).
SANITIZED = os.environ.get("TARVEX_SANITIZE", "0") in ("1", "ON", "TRUE")
# ARM processes a run of the driver is spread over. Each one starts qemu
# and translates the decoder afresh (about 2 s of CPU under the sanitizers,
# more than a hundred files' decodes): two, whatever the machine's cores
# (ctest runs other tests beside this one).
WORKERS = min(2, len(os.sched_getaffinity(0)))

passed = 0
failed = []


def check(ok, what):
    global passed
    if ok:
        passed += 1
    else:
        failed.append(what)
        print("FAIL:", what, flush=True)


class HostRuns:
    """The runs of cjpeg, jpegtran and djpeg (the corpus and djpeg's
    pictures and warnings): they depend on their arguments, the files those
    name and the tools alone, never on the build, and the plain and the
    sanitized run of a mode make the same ones. With TARVEX_BURST_CACHE
    (ctest passes it to both build trees) their results are kept there, one
    file per mode under a key of the tools' versions, binaries and this
    file, written under a temporary name and renamed into place; a run
    takes the results it finds under the key of its arguments (every file
    argument by its bytes) and runs the tool for the others. A file that
    cannot be read counts as none."""

    def __init__(self):
        self.known, self.made, self.hits = {}, {}, 0
        self.lock = threading.Lock()
        root = os.environ.get("TARVEX_BURST_CACHE") or None
        self.path = None
        if not root:
            return
        h = hashlib.sha256()
        with open(os.path.abspath(__file__), "rb") as f:
            h.update(f.read())
        for tool in ("cjpeg", "djpeg", "jpegtran"):
            exe = shutil.which(tool)
            st = os.stat(exe)
            h.update(("%s %d %d\n" % (exe, st.st_size, st.st_mtime_ns)).encode())
            p = subprocess.run([tool, "-version"], capture_output=True)
            h.update(p.stdout + p.stderr)
        self.folder = os.path.join(root, "jpgcomp-host")
        self.path = os.path.join(self.folder, "%s-%s.pickle" % ("-".join(sys.argv[2:]), h.hexdigest()[:20]))
        self.known = keptfile.load(self.path)  # none yet, or damaged: every tool runs

    def run(self, args):
        """(exit code, stdout, stderr) of args."""
        key = []
        for a in args:
            if a != os.devnull and os.path.isfile(a):
                with open(a, "rb") as f:
                    key.append("file " + hashlib.sha256(f.read()).hexdigest())
            else:
                key.append(a)
        key = "\0".join(key)
        with self.lock:
            got = self.known.get(key)
            if got is not None:
                self.hits += 1
                return got
        p = subprocess.run(args, capture_output=True)
        got = (p.returncode, p.stdout, p.stderr)
        with self.lock:
            self.made[key] = got
        return got

    def save(self):
        if self.path and self.made:
            keptfile.save(self.path, {**self.known, **self.made})


HOST = HostRuns()


def sh(args):
    rc, out, err = HOST.run(args)
    if rc:
        raise subprocess.CalledProcessError(rc, args, out, err)
    return out


def djpeg_verdict(f):
    """(exit code, stderr) of djpeg decoding f."""
    rc, _, err = HOST.run(["djpeg", "-pnm", "-outfile", os.devnull, f])
    return rc, err


def path(name):
    return os.path.join(WORK, name)


def synthetic():
    """A 227 x 149 picture of smooth colour ramps over a noisy checkerboard."""
    return jpgbatch.synthetic(7, 50.0, 8)


def sources():
    """Source pictures {name: ppm}: a synthetic picture cut to every size,
    and the project's sample burst photo at 1/4 (320 x 225: its last MCU row
    holds one row, and its chroma is busy)."""
    img = synthetic()
    out = {}
    for (sw, sh_) in SIZES:
        name = "syn%dx%d" % (sw, sh_)
        write_ppm(path(name + ".ppm"), img[:sh_, :sw])
        out[name] = path(name + ".ppm")
    photo = os.path.join(ROOT, "samples", "bestshot", "f1.jpg")
    with open(path("photo.ppm"), "wb") as f:
        f.write(sh(["djpeg", "-scale", "1/4", "-ppm", photo]))
    out["photo"] = path("photo.ppm")
    return out


def cjpeg(src, dst, *opts):
    with open(dst, "wb") as f:
        f.write(sh(["cjpeg", "-quality", "90", *opts, src]))
    return dst


def reference(jpg, out, scale):
    args = ["djpeg", "-dct", "int", "-nosmooth", "-pnm"]
    if scale != 1:
        args += ["-scale", "1/%d" % scale]
    with open(out, "wb") as f:
        f.write(sh(args + [jpg]))


def run_batches(jobs):
    """jobs: [(jpg, out, scale, region or None)] -> [(exit, text)]."""
    lines = [" ".join([jpg, out, str(scale)] + ([str(v) for v in region] if region else []))
             for jpg, out, scale, region in jobs]
    return jpgbatch.run_batches(ARM_RUN, TOOL, lines, WORK, workers=WORKERS)


def chroma_cells(jpg):
    """Output pixels a chroma sample covers across and down, (h, v), for a
    YCbCr file; None for grey and R,G,B files."""
    data = open(jpg, "rb").read()
    m = re.search(rb"\xff[\xc0-\xc2]", data)
    n = data[m.start() + 9]
    comps = [data[m.start() + 10 + 3 * i: m.start() + 13 + 3 * i] for i in range(n)]
    if n != 3 or bytes(c[0] for c in comps) == b"RGB":
        return None
    hs = [c[1] >> 4 for c in comps]
    vs = [c[1] & 15 for c in comps]
    return max(hs) // hs[1], max(vs) // vs[1]


def ycbcr(a):
    a = a.astype(float)
    r, g, b = a[..., 0], a[..., 1], a[..., 2]
    return (0.299 * r + 0.587 * g + 0.114 * b,
            -0.168736 * r - 0.331264 * g + 0.5 * b,
            0.5 * r - 0.418688 * g - 0.081312 * b)


def cell_means(c, ox, oy, h, v):
    """Means of plane c over the cells of h x v pixels of the image's grid
    that c holds whole, c's top-left pixel being (ox, oy) of it (a cell cut
    by c's sides is half another picture's sample)."""
    ys = (np.arange(c.shape[0]) + oy) // v
    xs = (np.arange(c.shape[1]) + ox) // h
    idx = (ys - ys[0])[:, None] * (xs[-1] - xs[0] + 1) + (xs - xs[0])[None, :]
    counts = np.bincount(idx.ravel())
    return (np.bincount(idx.ravel(), c.ravel()) / np.maximum(counts, 1))[counts == h * v]


def scaled_psnr(ours, ref, cells, ox, oy):
    """At a reduced scale our chroma keeps the file's subsampling (one IDCT
    size for every component), while djpeg decodes subsampled chroma at a
    larger size: luma is compared sample by sample, chroma by its mean over
    the cells one of our chroma samples covers. The lower of the two."""
    if cells is None:
        return psnr(ours, ref)
    a, b = ycbcr(ours), ycbcr(ref)
    values = [psnr(a[0], b[0])]
    for q in (1, 2):
        mine, theirs = cell_means(a[q], ox, oy, *cells), cell_means(b[q], ox, oy, *cells)
        if mine.size == 0:
            continue
        mse = np.mean((mine - theirs) ** 2)
        values.append(99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse))
    return min(values)


def judge(jobs):
    """Runs the jobs and compares each written area with djpeg's picture
    cut to the same area."""
    res = run_batches(jobs)
    refs = {}
    for (jpg, out, scale, region), (rc, msg) in zip(jobs, res):
        name = "%s at 1/%d%s" % (os.path.basename(jpg), scale, " region %s" % (region,) if region else "")
        if rc != 0:
            check(False, "%s: exit %d: %s" % (name, rc, msg.strip()))
            continue
        scale = int(re.search(r"image \d+ \d+ scale (\d+)", msg).group(1))
        key = (jpg, scale)
        if key not in refs:
            refp = "%s.s%d.ref.pnm" % (jpg, scale)
            reference(jpg, refp, scale)
            refs[key] = read_pnm(refp)
        ref = refs[key]
        ours = read_pnm(out)
        m = re.search(r"image (\d+) (\d+)", msg)
        iw, ih = int(m.group(1)), int(m.group(2))
        l, t, r, b = region or (0, 0, iw, ih)
        ref = ref[t // scale:-(-b // scale), l // scale:-(-r // scale)]
        # At a reduced scale the last column and row of an image whose size
        # the scale does not divide repeat their neighbours (edge repair,
        # checked bit for bit by the driver); djpeg keeps the partial pixel.
        keep_w = ours.shape[1] - (1 if r >= iw and iw % scale else 0)
        keep_h = ours.shape[0] - (1 if b >= ih and ih % scale else 0)
        full = psnr(ours, ref)
        if keep_w == 0 or keep_h == 0:
            print("%-48s repaired edge only (%6.2f dB)" % (name, full))
            check(True, name)
            continue
        if scale == 1:
            value = psnr(ours[:keep_h, :keep_w], ref[:keep_h, :keep_w])
        else:
            value = scaled_psnr(ours[:keep_h, :keep_w], ref[:keep_h, :keep_w], chroma_cells(jpg),
                                l // scale, t // scale)
        need = 38.0 if scale == 1 else 30.0
        print("%-48s %6.2f dB (%6.2f dB with the repaired edge)" % (name, value, full))
        check(value >= need, "%s: PSNR %.2f below %.0f" % (name, value, need))
    return res


def corpus():
    src = sources()
    jobs = []
    taken = set()
    for n, (name, ppm) in enumerate(src.items()):
        files = [cjpeg(ppm, path("%s.%s.jpg" % (name, k)), "-sample", f) for k, f in SAMPLINGS.items()]
        files.append(cjpeg(ppm, path(name + ".grey.jpg"), "-grayscale"))
        files.append(cjpeg(ppm, path(name + ".rgb.jpg"), "-rgb"))
        files.append(cjpeg(ppm, path(name + ".rst.jpg"), "-sample", "2x2", "-restart", "1b"))
        files.append(cjpeg(ppm, path(name + ".prog.jpg"), "-progressive", "-sample", "2x1"))
        for k, jpg in enumerate(files):
            # Under the sanitizers every file decodes at two of the scales,
            # in turn over the files and the sources, so that each kind of
            # file and each source still meets every scale (checked below).
            scales = [s for i, s in enumerate(SCALES) if not SANITIZED or (i - k - n) % 2 == 0]
            jobs += [(jpg, "%s.s%d.pnm" % (jpg, s), s, None) for s in scales]
            taken |= {(n, s) for s in scales} | {(k, -s) for s in scales}
    check(taken == {(n, s) for n in range(len(src)) for s in SCALES} | {(k, -s) for k in range(9) for s in SCALES},
          "every source and every kind of file at every scale")
    judge(jobs)
    # The R,G,B file must really be one: component ids R, G, B.
    data = open(path("syn101x75.rgb.jpg"), "rb").read()
    sof = data.index(b"\xff\xc0")
    check(data[sof + 10] == ord("R") and data[sof + 13] == ord("G"), "cjpeg -rgb gives R,G,B ids")


def regions():
    src = sources()
    ppm = src["photo"]
    files = [
        cjpeg(ppm, path("r420.jpg"), "-sample", "2x2", "-restart", "5b"),
        cjpeg(ppm, path("r444.jpg"), "-sample", "1x1"),
        cjpeg(ppm, path("r411.jpg"), "-sample", "4x1"),
        cjpeg(ppm, path("rgrey.jpg"), "-grayscale"),
        cjpeg(ppm, path("rrgb.jpg"), "-rgb"),
        cjpeg(ppm, path("rprog.jpg"), "-progressive", "-sample", "2x1"),
    ]
    h, w = read_pnm(ppm).shape[:2]
    rects = [(0, 0, 48, 32),                       # on MCU boundaries
             (10, 10, 50, 50),                     # off boundaries
             (17, 5, 17 + w // 3, 5 + h // 4),
             (w - w // 5, h - h // 6, w, h),       # bottom right corner
             (w // 2, 0, w // 2 + 1, h),           # one column, every row
             (w - 1, h - 1, w, h),                 # the last pixel
             (0, 0, w, h)]                         # the whole image as a region
    jobs = []
    taken = set()
    for f, jpg in enumerate(files):
        for i, s in enumerate(SCALES):
            for k, r in enumerate(rects):
                # Under the sanitizers every file and scale takes every
                # other region, in turn, so that each region still meets
                # every file and every scale (checked below).
                if SANITIZED and (f + i + k) % 2:
                    continue
                jobs.append((jpg, "%s.s%d.r%d.pnm" % (jpg, s, k), s, r))
                taken |= {(f, k), (-1 - i, k)}
    check(taken == {(f, k) for f in range(len(files)) for k in range(len(rects))} |
          {(-1 - i, k) for i in range(len(SCALES)) for k in range(len(rects))},
          "every region in every file and at every scale")
    judge(jobs)


def marker(data, code):
    return [m.start() for m in re.finditer(re.escape(bytes([0xFF, code])), data)]


def cut_places(data, first):
    """[(start, end, place)] of a file's bytes from its first scan header on:
    its marker segments ("marker C4" ...) and each scan's entropy-coded data
    with its restart markers ("scan N"), N counted from 0. A cut at a byte
    ends the data in the place that holds the byte."""
    out, i, n = [], first, 0
    while i + 1 < len(data):
        code = data[i + 1]
        end = i + 2 if code == 0xD9 else i + 2 + (data[i + 2] << 8 | data[i + 3])
        out.append((i, end, "marker %02X" % code))
        i = end
        if code == 0xDA:
            m = re.compile(rb"\xff[^\x00\xd0-\xd7]").search(data, i)
            end = m.start() if m else len(data)
            out.append((i, end, "scan %d" % n))
            n, i = n + 1, end
    return out


def hostile_files():
    """(path, expected init-or-decode code or None for any code)."""
    src = sources()
    ppm = src["photo"]
    base = open(cjpeg(ppm, path("b.jpg"), "-sample", "2x2"), "rb").read()
    sof, sos, dht = marker(base, 0xC0)[0], marker(base, 0xDA)[0], marker(base, 0xC4)[0]
    out = []

    def add(name, data, code):
        p = path(name + ".jpg")
        open(p, "wb").write(data)
        out.append((p, code))

    def patched(pos, value):
        b = bytearray(base)
        b[pos:pos + len(value)] = value
        return bytes(b)

    add("sof9", patched(sof + 1, b"\xc9"), 3)
    b = bytearray(base)
    b[sof + 1] = 0xC1
    b[sof + 4] = 12  # 12-bit samples
    add("precision12", bytes(b), 0x1006)
    add("height0", patched(sof + 5, b"\x00\x00"), 0x1006)
    add("sampling0", patched(sof + 11, b"\x02"), 0x1006)
    add("sampling-rules", patched(sof + 14, b"\x33"), 3)
    add("duplicate-id", patched(sof + 13, bytes([base[sof + 10]])), 0x1006)
    add("se64", patched(sos + 2 + 2 + 1 + 6 + 1, b"\x40"), 0x1006)
    add("missing-table", patched(sos + 2 + 2 + 1 + 1, b"\x23"), 0x1006)
    b = bytearray(base)
    b[dht + 4] = 0x00
    b[dht + 5:dht + 21] = bytes([0, 1] + [0] * 14)
    b[dht + 21] = 13
    add("dc-category", bytes(b), 0x1006)
    # Luma 3x3 with chroma 1x1: a sampling the component has no layout for
    # (2x3 has one now: its case decodes in the strips check).
    add("sampling-3x3", patched(sof + 11, b"\x33"), 3)
    add("huge", patched(sof + 5, b"\xff\xff\xff\xff"), None)
    add("wide", patched(sof + 5, b"\x00\x01\xff\xff"), None)
    add("empty", b"", 0x1006)
    add("soi-only", b"\xff\xd8", None)
    for k in range(1, 14):
        add("cut%d" % k, base[: len(base) * k // 14], None)
    prog = open(cjpeg(ppm, path("p.jpg"), "-progressive", "-sample", "2x2"), "rb").read()
    first = marker(prog, 0xDA)[0]
    spec = first + 5 + 2 * prog[first + 4]
    for name, pos, val in (("ss-se", spec, b"\x05\x01"), ("dc-se", spec, b"\x00\x09"),
                           ("ahal", spec + 2, b"\x35")):
        b = bytearray(prog)
        b[pos:pos + len(val)] = val
        add("prog-" + name, bytes(b), 0x1006)
    for k in range(1, 8):
        add("pcut%d" % k, prog[: len(prog) * k // 8], None)
    return out


def run_hostile(files):
    # A second process does not pay for its start (a second qemu and
    # translation of the decoder) over fewer than a couple of hundred files.
    workers = WORKERS if len(files) >= 200 else 1
    chunks = [files[i::workers] for i in range(workers)]

    def one(chunk):
        if not chunk:
            return 0, "", ""
        p = subprocess.run([ARM_RUN, TOOL, "hostile"] + chunk, capture_output=True, text=True,
                           timeout=3000)
        return p.returncode, p.stdout, p.stderr

    lines, ok = {}, True
    with concurrent.futures.ThreadPoolExecutor(workers) as ex:
        for chunk, (rc, out, err) in zip(chunks, ex.map(one, chunks)):
            clean = rc == 0 and "Sanitizer" not in err and "runtime error" not in err
            check(clean, "hostile run of %d files: exit %d %s" % (len(chunk), rc, err[-2000:]))
            ok = ok and clean
            for line in out.splitlines():
                m = re.match(r"(\S+) init=0x([0-9A-F]+) whole=0x([0-9A-F]+) region=0x([0-9A-F]+) "
                             r"ended=(-?\d+)$", line)
                if m:
                    lines[m.group(1)] = [int(g, 16) for g in m.groups()[1:4]] + [int(m.group(5))]
    return lines


def hostile():
    files = hostile_files()
    lines = run_hostile([p for p, _ in files])
    for p, code in files:
        got = lines.get(p)
        name = os.path.basename(p)
        if got is None:
            check(False, "%s: no result" % name)
            continue
        init, whole, ended = got[0], got[1], got[3]
        if code is None:
            print("%-24s init 0x%X whole 0x%X ended %d" % (name, init, whole, ended))
            # A cut file is reported, by a code or by the data-end flag.
            check(not re.match(r"p?cut\d", name) or init or whole or ended == 1, name)
        else:
            check(code in (init, whole) and (init == code or init == 0),
                  "%s: want 0x%X, got init 0x%X whole 0x%X" % (name, code, init, whole))
    # A failed initialisation leaves nothing half made: the code is a
    # platform code, never one of the library's.
    check(all(v[0] < 0x8000 or v[0] == 0x80000 for v in lines.values()), "platform codes only")


# Scan scripts for jpegtran -scans over three components: successive
# approximation of DC and AC down to the last bit, bands split and refined
# over another split, components in separate DC scans, and a sequential
# file in one scan per component.
SCRIPTS = {
    "deep": """0,1,2: 0-0, 0, 2; 0: 1-5, 0, 2; 2: 1-63, 0, 1; 1: 1-63, 0, 1; 0: 6-63, 0, 2;
               0: 1-63, 2, 1; 0,1,2: 0-0, 2, 1; 0,1,2: 0-0, 1, 0; 2: 1-63, 1, 0;
               1: 1-63, 1, 0; 0: 1-63, 1, 0;""",
    "split": """0: 0-0, 0, 1; 1: 0-0, 0, 1; 2: 0-0, 0, 1; 0: 1-2, 0, 3; 0: 3-63, 0, 3;
                1: 1-63, 0, 2; 2: 1-63, 0, 2; 0: 1-9, 3, 2; 0: 10-63, 3, 2; 0: 1-63, 2, 1;
                0: 1-63, 1, 0; 1: 1-63, 2, 1; 2: 1-63, 2, 1; 1: 1-63, 1, 0; 2: 1-63, 1, 0;
                0: 0-0, 1, 0; 1: 0-0, 1, 0; 2: 0-0, 1, 0;""",
    "bands": """0,1,2: 0-0, 0, 0; 0: 1-1, 0, 1; 0: 2-2, 0, 1; 0: 3-20, 0, 1; 0: 21-63, 0, 1;
                1: 1-63, 0, 0; 2: 1-63, 0, 0; 0: 1-63, 1, 0;""",
    "sequential": "0: 0-63, 0, 0; 1: 0-63, 0, 0; 2: 0-63, 0, 0;",
}
GREY_SCRIPT = "0: 0-0, 0, 1; 0: 1-5, 0, 2; 0: 6-63, 0, 2; 0: 1-63, 2, 1; 0: 0-0, 1, 0; 0: 1-63, 1, 0;"


def ends():
    src = sources()
    rng = np.random.RandomState(59)
    # Pictures of random sizes and content besides the sources: smooth
    # fields with noise of random strength, so that end-of-band runs of
    # every length end the scans.
    for k in range(12):
        w, h = int(rng.randint(9, 260)), int(rng.randint(9, 200))
        y, x = np.mgrid[0:h, 0:w].astype(float)
        img = np.dstack([128 + 100 * np.sin(x / rng.uniform(3, 60) + c) * np.cos(y / rng.uniform(3, 60))
                         for c in range(3)]) + rng.normal(0, rng.uniform(0, 40), (h, w, 3))
        name = "rnd%d" % k
        write_ppm(path(name + ".ppm"), np.clip(img, 0, 255).astype(np.uint8))
        src[name] = path(name + ".ppm")
    intact = []
    for name, ppm in sorted(src.items()):
        if name == "syn1x1":
            continue
        q = str(int(rng.choice([30, 60, 75, 90, 97])))
        for tag, opts in (("p420", ["-sample", "2x2"]), ("p422", ["-sample", "2x1"]), ("p444", ["-sample", "1x1"]),
                          ("pgrey", ["-grayscale"]), ("prst", ["-sample", "2x2", "-restart", "1"]),
                          ("prstb", ["-sample", "1x1", "-restart", "3b"])):
            out = path("%s.%s.jpg" % (name, tag))
            with open(out, "wb") as f:
                f.write(sh(["cjpeg", "-quality", q, "-progressive", *opts, ppm]))
            intact.append(out)
        base = cjpeg(ppm, path(name + ".base.jpg"), "-sample", "2x2")
        grey = cjpeg(ppm, path(name + ".bgrey.jpg"), "-grayscale")
        for script, text in SCRIPTS.items():
            for rst in ([], ["-restart", "2b"]):
                sfile = path("%s.txt" % script)
                open(sfile, "w").write(text)
                out = path("%s.%s%s.jpg" % (name, script, "-rst" if rst else ""))
                with open(out, "wb") as f:
                    f.write(sh(["jpegtran", "-scans", sfile, *rst, base]))
                intact.append(out)
        sfile = path("grey.txt")
        open(sfile, "w").write(GREY_SCRIPT)
        out = path(name + ".greyscans.jpg")
        with open(out, "wb") as f:
            f.write(sh(["jpegtran", "-scans", sfile, grey]))
        intact.append(out)
    # Baseline files with restart intervals of every kind: here a restart
    # marker is no end of the data, so the reader alone must see the end.
    for name, ppm in sorted(src.items()):
        if name == "syn1x1":
            continue
        for tag, opts in (("b420r1", ["-sample", "2x2", "-restart", "1"]),
                          ("b444r5b", ["-sample", "1x1", "-restart", "5b"]),
                          ("b411r2b", ["-sample", "4x1", "-restart", "2b"])):
            intact.append(cjpeg(ppm, path("%s.%s.jpg" % (name, tag)), *opts))
    # The project's own sample photos, made progressive and given restart
    # intervals without loss, as a camera app may be handed them.
    frames = sorted(glob.glob(os.path.join(ROOT, "samples", "*", "f*.jpg")))
    frame_rst = {}
    for k, frame in enumerate(frames):
        for tag, opts in (("prog", ["-progressive"]), ("rst", ["-restart", str(1 + k % 3)])):
            out = path("frame%d.%s.jpg" % (k, tag))
            with open(out, "wb") as f:
                f.write(sh(["jpegtran", *opts, frame]))
            intact.append(out)
            frame_rst[out] = "rst" + opts[-1]
    check(len(frames) >= 10, "%d sample photos found" % len(frames))
    # Every file decodes without a warning from djpeg.
    for f in intact:
        rc, err = djpeg_verdict(f)
        check(rc == 0 and not err, "djpeg reads %s cleanly" % os.path.basename(f))
    # Cuts every 4% of the scan data of a spread of the files.
    spread = ("syn227x149", "rnd3.", "photo", "frame0.", "frame6.")
    pick = [f for f in intact if any(t in f for t in spread)]
    # Under the sanitizers the intact files decoded whole are those of the
    # spread (every scan script, sampling and restart kind on an odd size,
    # a random one, the photo and two camera frames) and of the smallest
    # picture (7 x 9, one MCU): the other sources only repeat those paths.
    # The cut files run in every place of each file that a cut falls in
    # (see cut_places), the damaged ones of every kind (see below).
    whole = [f for f in intact if f in pick or "syn7x9." in f] if SANITIZED else intact
    cut, cut_at, kept_at = [], set(), set()
    for j, f in enumerate(pick):
        data = open(f, "rb").read()
        first = marker(data, 0xDA)[0]
        places = cut_places(data, first)
        seen = set()
        # Under the sanitizers each file is cut once in each of its places
        # (the first cut there in an order that starts at a position of its
        # own, so that every position is still cut in some file; checked
        # below): a cut elsewhere in the same scan's data or marker segment
        # ends the data on the same path.
        for i in range(24):
            k = 1 + (i + 7 * j) % 24
            at = first + (len(data) - first) * k // 25
            where = [w for s, e, w in places if s <= at < e][0]
            cut_at.add((f, where))
            if SANITIZED and where in seen:
                continue
            seen.add(where)
            kept_at |= {(f, where), k}
            out = path("cut-%s-%02d.jpg" % (os.path.basename(f)[:-4], k))
            open(out, "wb").write(data[:at])
            cut.append(out)
    print("%d cut files of %d files in %d places" % (len(cut), len(pick), len(cut_at)))
    check(kept_at == cut_at | set(range(1, 25)), "every place of each file and every position cut")
    # Damage inside the restart intervals of baseline files: an interval cut
    # short, bytes left before a restart marker, a restart marker lost. Each
    # is reported; djpeg warns about the short and lost ones (bytes left
    # inside its look-ahead it drops without a word).
    damaged, kind = [], {}
    for f in [f for f in intact if re.search(r"\.(b420r1|b444r5b|b411r2b|rst)\.jpg$", f)]:
        data = open(f, "rb").read()
        rst = [m.start() for m in re.finditer(b"\xff[\xd0-\xd7]", data)]
        if len(rst) < 6:
            continue
        a, b = rst[3] + 2, rst[4]
        base = os.path.basename(f)[:-4]
        for tag, bad in (("short", data[:a + min(20, (b - a) // 2)] + data[b:]),
                         ("extra", data[:b] + b"\x5a\x3c\x99" + data[b:]),
                         ("lost", data[:rst[2]] + data[rst[2] + 2:])):
            out = path("dmg-%s-%s.jpg" % (base, tag))
            open(out, "wb").write(bad)
            damaged.append(out)
            # What sets a damaged file's path apart: the file's sampling
            # and restart interval (its cjpeg or jpegtran options) and the
            # damage.
            kind[out] = (frame_rst.get(f, base.split(".")[1]), tag, f in pick)
    # Under the sanitizers the damaged files of the spread run, and one of
    # each kind the spread lacks (the camera frames' longer intervals): the
    # other sources and frames only repeat those paths (checked).
    run = damaged
    if SANITIZED:
        first = {}
        for f in damaged:
            first.setdefault(kind[f][:2], f)
        run = [f for f in damaged if kind[f][2] or first[kind[f][:2]] == f and
               not any(v[2] and v[:2] == kind[f][:2] for v in kind.values())]
        check({kind[f][:2] for f in run} == {v[:2] for v in kind.values()}, "every kind of damaged restart file runs")
        print("%d of %d damaged restart files run" % (len(run), len(damaged)))
    # The intact, cut and damaged files in one run of the driver (one
    # process start per worker instead of three).
    lines = run_hostile(whole + cut + run)
    alarms = [os.path.basename(f) for f in whole if lines.get(f, [1, 1, 1, -1])[1:4:2] != [0, 0]]
    check(not alarms, "%d of %d intact files decode without an end alarm: %s"
          % (len(whole) - len(alarms), len(whole), " ".join(alarms[:20])))
    missed = [os.path.basename(f) for f in cut if f not in lines or (lines[f][1] == 0 and lines[f][3] != 1)]
    check(len(pick) >= 20 and not missed, "%d of %d cut files (from %d) reported: missed %s"
          % (len(cut) - len(missed), len(cut), len(pick), " ".join(missed[:20])))
    for f in [f for f in damaged if not f.endswith("-extra.jpg")]:
        check(b"Corrupt JPEG data" in djpeg_verdict(f)[1], "djpeg warns about %s" % os.path.basename(f))
    missed = [os.path.basename(f) for f in run if f not in lines or (lines[f][1] == 0 and lines[f][3] != 1)]
    check(len(damaged) >= 60 and not missed, "%d of %d damaged restart files reported: missed %s"
          % (len(run) - len(missed), len(run), " ".join(missed[:20])))


def damage():
    """Damaged scans judged against djpeg's warnings: a scan header turned
    into a comment or an end of image (its data then lies outside any scan,
    or a component never gets its DC), and bytes changed at random in the
    entropy-coded data. Every file djpeg warns about must be reported."""
    src = sources()
    rng = random.Random(73)
    files, flips = [], {}
    with open(path("sample.ppm"), "wb") as f:
        f.write(sh(["djpeg", "-scale", "1/4", "-ppm", os.path.join(ROOT, "samples", "bestshot", "f1.jpg")]))
    src["sample"] = path("sample.ppm")
    for name in ("sample", "syn227x149", "rnd"):
        if name == "rnd":
            img = np.clip(synthetic().astype(int)[::-1, ::-1] + 30, 0, 255).astype(np.uint8)
            write_ppm(path("rnd.ppm"), img)
            ppm = path("rnd.ppm")
        else:
            ppm = src[name]
        for tag, opts in (("p420", ["-progressive", "-sample", "2x2"]), ("p444", ["-progressive", "-sample", "1x1"]),
                          ("prst", ["-progressive", "-sample", "2x2", "-restart", "2"]),
                          ("b420", ["-sample", "2x2"]), ("brst", ["-sample", "2x1", "-restart", "3b"])):
            data = open(cjpeg(ppm, path("%s.%s.jpg" % (name, tag)), *opts), "rb").read()
            sos = marker(data, 0xDA)
            for i, at in enumerate(sos):
                for what, code in (("com", 0xFE), ("eoi", 0xD9)):
                    b = bytearray(data)
                    b[at + 1] = code
                    out = path("d-%s.%s-sos%d-%s.jpg" % (name, tag, i, what))
                    open(out, "wb").write(bytes(b))
                    files.append(out)
            places = cut_places(data, sos[0])
            for j in range(24):
                b = bytearray(data)
                at = rng.randrange(sos[0] + 14, len(data) - 2)
                b[at] = rng.randrange(256)
                out = path("d-%s.%s-flip%d.jpg" % (name, tag, j))
                open(out, "wb").write(bytes(b))
                files.append(out)
                flips[out] = (name, tag, [w for s, e, w in places if s <= at < e][0])

    # Each component's DC in a scan of its own: a later DC scan's header turned
    # into an end of image leaves a component without any DC. djpeg says
    # nothing of it, yet the picture lacks that component: reported all the same.
    script = path("dc-apart.txt")
    with open(script, "w") as f:
        f.write("0: 0 0 0 0;\n1: 0 0 0 0;\n2: 0 0 0 0;\n0: 1 63 0 0;\n1: 1 63 0 0;\n2: 1 63 0 0;\n")
    no_dc, intact = [], []
    for name in ("sample", "syn227x149"):
        data = open(cjpeg(src[name], path("%s.dcapart.jpg" % name), "-sample", "2x2", "-scans", script), "rb").read()
        intact.append(path("%s.dcapart.jpg" % name))
        for i, at in enumerate(marker(data, 0xDA)[1:3], 1):
            b = bytearray(data)
            b[at + 1] = 0xD9
            out = path("d-%s.dcapart-sos%d-eoi.jpg" % (name, i))
            open(out, "wb").write(bytes(b))
            no_dc.append(out)

    def warns(f):
        rc, err = djpeg_verdict(f)
        return rc != 0 or bool(err)

    with concurrent.futures.ThreadPoolExecutor(max(2, os.cpu_count() or 2)) as ex:
        warned = [f for f, w in zip(files, ex.map(warns, files)) if w]
    # Under the sanitizers every turned scan header runs, and of the bytes
    # changed at random in a file the first (in an order of the file's own,
    # so that every flip number still runs somewhere) in each place of its
    # data (a scan's entropy-coded data or a marker segment, see cut_places)
    # for each of djpeg's verdicts met there (checked below).
    run = files
    if SANITIZED:
        groups = sorted({v[:2] for v in flips.values()})
        order = sorted(flips, key=lambda f: (groups.index(flips[f][:2]),
                                             (int(re.search(r"flip(\d+)\.jpg$", f).group(1)) + 7 * groups.index(flips[f][:2])) % 24))
        warns_of = set(warned)
        classes = {f: flips[f] + (f in warns_of,) for f in flips}
        first = {}
        for f in order:
            first.setdefault(classes[f], f)
        run = [f for f in files if f not in flips or first[classes[f]] == f]
        numbers = {int(re.search(r"flip(\d+)\.jpg$", f).group(1)) for f in run if f in flips}
        check({classes[f] for f in run if f in flips} == set(classes.values()) and numbers == set(range(24)),
              "every place and verdict of each file's flips runs, every flip number")
        print("%d of %d damaged files run" % (len(run), len(files)))
    warned_all, warned = warned, [f for f in warned if f in run]
    lines = run_hostile(run + no_dc + intact)

    def reported(f):
        return f in lines and (lines[f][0] != 0 or lines[f][1] != 0 or lines[f][3] == 1)

    missed = [os.path.basename(f) for f in warned if not reported(f)]
    print("%d damaged files, djpeg warns about %d" % (len(files), len(warned_all)))
    check(len(warned_all) >= 150 and not missed, "%d of %d files djpeg warns about reported: missed %s"
          % (len(warned) - len(missed), len(warned), " ".join(missed[:20])))
    missed = [os.path.basename(f) for f in no_dc if not reported(f)]
    check(not missed, "a component without DC not reported: %s" % " ".join(missed))
    alarms = [os.path.basename(f) for f in intact if reported(f)]
    check(not alarms, "intact files with separate DC scans reported: %s" % " ".join(alarms))


def fuzz(count):
    src = sources()
    seeds = []
    for name in ("syn33x17", "syn101x75", "syn7x9"):
        ppm = src[name]
        seeds.append(open(cjpeg(ppm, path(name + ".f1.jpg"), "-sample", "2x2", "-restart", "1b"), "rb").read())
        seeds.append(open(cjpeg(ppm, path(name + ".f2.jpg"), "-progressive", "-sample", "2x1"), "rb").read())
        seeds.append(open(cjpeg(ppm, path(name + ".f3.jpg"), "-grayscale", "-optimize"), "rb").read())
        seeds.append(open(cjpeg(ppm, path(name + ".f4.jpg"), "-rgb"), "rb").read())
        seeds.append(open(cjpeg(ppm, path(name + ".f5.jpg"), "-sample", "4x1"), "rb").read())
    rng = random.Random(2826)
    files = []
    for i in range(count):
        d = bytearray(rng.choice(seeds))
        for _ in range(rng.randint(1, 6)):
            pos = rng.randrange(len(d))
            op = rng.random()
            if op < 0.6:
                d[pos] = rng.randrange(256)
            elif op < 0.8:
                d = d[:pos] + d[pos + rng.randint(1, 16):]
            else:
                d[pos:pos] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 8)))
        p = path("m%05d.jpg" % i)
        open(p, "wb").write(bytes(d))
        files.append(p)
    lines = run_hostile(files)
    check(len(lines) == len(files), "%d of %d mutated files ended with a code" % (len(lines), len(files)))


# Heights one, two and nine rows past a 16-row MCU row (the last chroma row
# of 4:2:0 and 4:4:0 half covered, or the last MCU row nearly empty), on odd
# widths; 4:2:2 and 4:4:4 meet the same heights at half size.
STRIP_SIZES = [(37, 49), (101, 65), (45, 17), (37, 50), (59, 57), (227, 145), (33, 66)]
STRIP_SAMPLINGS = {"420": ["-sample", "2x2"], "422": ["-sample", "2x1"], "440": ["-sample", "1x2"],
                   "444": ["-sample", "1x1"], "grey": ["-grayscale"], "411": ["-sample", "4x1"],
                   "420p": ["-sample", "2x2", "-progressive"], "420r": ["-sample", "2x2", "-restart", "1b"],
                   "h1v4": ["-sample", "1x4"], "h2v4": ["-sample", "2x4"], "h3v1": ["-sample", "3x1"],
                   "h4v2": ["-sample", "4x2"], "h3v2": ["-sample", "3x2"], "h1v3": ["-sample", "1x3"],
                   "h2v3": ["-sample", "2x3"]}
# Samplings without an old colour number: their B,G,R through the decoder
# object, the zoom decode and the older object's plain decoding against
# djpeg (the older object once took them for video range, 28 dB).
RARE_SAMPLINGS = ("h1v4", "h2v4", "h3v1", "h4v2", "h3v2", "h1v3", "h2v3")
RARE_SIZES = [(37, 49), (101, 65)]


def strips():
    """Strips of 1, 3, 8 and 16 rows through the decoder object and the zoom
    decode give the bytes of the decoder object's one whole call; the rare
    samplings' whole B,G,R decodes match djpeg on every road."""
    img = synthetic()
    jobs = []
    for (w, h) in STRIP_SIZES:
        name = "s%dx%d" % (w, h)
        write_ppm(path(name + ".ppm"), img[:h, :w])
        for k, opts in STRIP_SAMPLINGS.items():
            jobs.append(cjpeg(path(name + ".ppm"), path("%s.%s.jpg" % (name, k)), *opts))
    rare = [path("s%dx%d.%s.jpg" % (w, h, k)) for (w, h) in RARE_SIZES for k in RARE_SAMPLINGS]
    if SANITIZED:
        # Under the sanitizers each sampling meets three of the sizes, in
        # turn (every size still meets several samplings, each of its
        # heights past an MCU row), and each rare sampling one size on the
        # three roads; the plain build runs every file.
        n = len(STRIP_SIZES)
        jobs = [f for i, (w, h) in enumerate(STRIP_SIZES) for j, k in enumerate(STRIP_SAMPLINGS)
                if (i - j) % n in (0, 2, 4) for f in [path("s%dx%d.%s.jpg" % (w, h, k))]]
        rare = [path("s%dx%d.%s.jpg" % (RARE_SIZES[j % len(RARE_SIZES)] + (k,))) for j, k in enumerate(RARE_SAMPLINGS)]
    workers = WORKERS
    chunks = [jobs[i::workers] for i in range(workers)]

    # Under the sanitizers each file takes the ways through the file's own
    # colour (strips, padded rows, later first rows) at one or two of its
    # three sizes, by its number here and the size in turn (FILE@K): every
    # way still runs on every file, which its last line says.
    tag = {f: "%s@%d" % (f, k) if SANITIZED else f for k, f in enumerate(jobs)}

    def one(chunk):
        p = subprocess.run([ARM_RUN, TOOL, "strips"] + [tag[f] for f in chunk], capture_output=True, text=True,
                           timeout=3000)
        return p.returncode, p.stdout, p.stderr

    def rgb_outs(jpg):
        return [jpg + ".%s.ppm" % road for road in ("object", "zoom", "plain")]

    def rgb(files):
        """The rare files' B,G,R in one ARM process: [(exit, output, outs)]
        in file order; a file without its exit line failed (-1)."""
        p = subprocess.run([ARM_RUN, TOOL, "rgb"] + [a for f in files for a in [f] + rgb_outs(f)], capture_output=True,
                           text=True, timeout=600)
        done, text = {}, ""
        for line in p.stdout.splitlines():
            m = re.match(r"\[(\d+)\] exit (-?\d+)$", line)
            if m:
                done[int(m.group(1))] = (int(m.group(2)), text)
                text = ""
            else:
                text += line + "\n"
        return [done.get(i, (-1, text)) + (rgb_outs(f),) for i, f in enumerate(files)], p.stderr

    with concurrent.futures.ThreadPoolExecutor(workers) as ex:
        rgb_run = ex.submit(rgb, rare)
        for chunk, (rc, out, err) in zip(chunks, ex.map(one, chunks)):
            clean = "Sanitizer" not in err and "runtime error" not in err
            check(clean, "strips run: %s" % err[-2000:])
            lines = out.splitlines()
            for f in chunk:
                mine = [x for x in lines if x.startswith(f + " ")]
                ways = [x for x in mine if " native ways " in x]
                mine = [x for x in mine if x not in ways]
                # Per file: whole size 4 + 4 zoom strips + zoom whole; half size 4;
                # the file's own colour at three sizes.
                check(len(mine) == 16, "%s: %d results" % (os.path.basename(f), len(mine)))
                for x in mine:
                    check(x.endswith(" ok"), os.path.basename(x))
                if SANITIZED:
                    check(ways == [f + " native ways 9 of 9"], "%s: every way taken: %s" % (os.path.basename(f), ways))
            check(rc in (0, 3), "strips run exit %d" % rc)
    rgbs, err = rgb_run.result()
    check("Sanitizer" not in err and "runtime error" not in err, "rgb run: %s" % err[-2000:])
    for jpg, (rc, msg, outs) in zip(rare, rgbs):
        name = os.path.basename(jpg)
        check(rc == 0, "%s rgb: exit %d %s %s" % (name, rc, msg[-2000:], err[-2000:]))
        if rc:
            continue
        reference(jpg, jpg + ".ref.ppm", 1)
        ref = read_pnm(jpg + ".ref.ppm")
        for road, out in zip(("decoder object", "zoom decode", "older object's plain decode"), outs):
            value = psnr(read_pnm(out), ref)
            check(value >= 38.0, "%s through the %s: %.2f dB to djpeg" % (name, road, value))


def main():
    os.makedirs(WORK, exist_ok=True)
    if MODE == "corpus":
        corpus()
    elif MODE == "regions":
        regions()
    elif MODE == "hostile":
        hostile()
    elif MODE == "strips":
        strips()
    elif MODE == "ends":
        ends()
    elif MODE == "damage":
        damage()
    elif MODE == "fuzz":
        fuzz(int(sys.argv[3]))
    else:
        sys.exit("unknown mode " + MODE)
    HOST.save()
    print("%d tool runs of %d kept from an earlier run" % (HOST.hits, HOST.hits + len(HOST.made)))
    print("%d passed, %d failed" % (passed, len(failed)))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
