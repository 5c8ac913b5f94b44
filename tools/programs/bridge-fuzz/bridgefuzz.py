#!/usr/bin/python3
"""Hostile bursts through both Java bridges in one armhf JVM.

  bridgefuzz.py run SEED COUNT [--case NAME]   generate, run and judge
  bridgefuzz.py gen SEED COUNT DIR [--case NAME]  only write the bursts

Bursts are made deterministically from SEED out of the shared bursts,
scaled to 224 x 168 with OpenCV and encoded with libjpeg-turbo's cjpeg
(jpegtran for progressive and restart variants): truncations, bit and byte
flips, frame headers with huge or zero sizes, progressive, grey, 4:4:4 and
4:2:2 frames, frames of other sizes within one burst, 1 x 1 and tiny frames,
PNG, random bytes, empty arrays. The Java driver (tarvex.bridgefuzz.BridgeFuzz)
calls every native of com.tarvex.fotrel.TarvexFotrel and
com.tarvex.vanimo.TarvexVanimo on each burst and prints one line per call.

The judge asks: the JVM ended by itself with 0, no sanitizer report or JNI
warning, every burst and every call printed its code, and each burst's
expectation held:
  refuse  some frame cannot be used (not a JPEG, header cut, size out of
          range, sizes differ): best shot returns neither 0 nor a burst
          warning, object removal no burst status, and neither gives a
          picture afterwards;
  accept  five valid JPEGs of one size (any layout): the decode is not the
          failure: best shot 0 or an engine code, object removal a status;
  any     damaged scan data: any code, but a success must be usable.

--case NAME runs one named burst with its exact codes: sizes (five frames of
five sizes: 2 from both), 1x1 (five 1 x 1 frames: 3 from best shot, 2 from
object removal, which takes only even sides), 16x16 (five
16 x 16 frames of faces: 2 from both, too small for either engine to align),
huge (five headers claiming 30000 x 30000 over a small scan: 3 from both,
refused before any pixel is allocated).
"""
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np

SRC = os.environ.get("TARVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BIN = os.environ.get("TARVEX_BINARY_DIR", os.path.join(SRC, "build", "arm"))
DATA = os.environ.get("TARVEX_DATA_DIR", os.path.join(SRC, "..", "shared", "data"))
ASAN = os.environ.get("TARVEX_SANITIZE", "0") in ("1", "ON", "TRUE")
FACES = os.path.join(DATA, "bursts", "bestshot", "group-3")
PEOPLE = os.path.join(DATA, "bursts", "objremove", "burst-000")
# Small enough that each burst's runs of both engines (and the picks that
# recompose the last result after each refused burst) cost little under the
# sanitizers; large enough that the face bursts still give faces and every
# size that sizes_burst derives from it is even.
W, H = 224, 168
TROUBLE = re.compile(r"WARNING in native method|FATAL ERROR|ERROR: AddressSanitizer|runtime error:|"
                     r"Sanitizer|SIGSEGV|SIGABRT|hs_err_pid|Exception in thread")

# Codes (see the Java classes).
F_OK, F_CANCELLED = 0, 31
F_ENGINE = {21, 22, 23, 24}          # no face in frame 0 and the burst verdicts
V_STATUS = {0x8000, 0x8001, 0x8003}  # automatic mode's burst statuses
V_CANCELLED = 12


# ---------------------------------------------------------------- encoding
def cjpeg(rgb, *args):
    h, w = rgb.shape[:2]
    if rgb.ndim == 2:
        pnm = b"P5 %d %d 255\n" % (w, h) + rgb.tobytes()
    else:
        pnm = b"P6 %d %d 255\n" % (w, h) + rgb.tobytes()
    return subprocess.run(["cjpeg"] + list(args), input=pnm, capture_output=True, check=True).stdout


def jpegtran(data, *args):
    return subprocess.run(["jpegtran"] + list(args), input=data, capture_output=True, check=True).stdout


def load_frames(folder, w, h):
    out = []
    for k in range(1, 6):
        bgr = cv2.imread(os.path.join(folder, "f%d.jpg" % k), cv2.IMREAD_COLOR)
        out.append(cv2.cvtColor(cv2.resize(bgr, (w, h), interpolation=cv2.INTER_AREA), cv2.COLOR_BGR2RGB))
    return out


def plain(rgb):
    return cjpeg(rgb, "-quality", "90", "-sample", "2x2")


def segments(data):
    """(marker, offset of the marker) up to and including the first SOS."""
    out, i = [], 2
    while i + 4 <= len(data) and data[i] == 0xFF:
        m = data[i + 1]
        out.append((m, i))
        if m == 0xDA:
            break
        i += 2 + struct.unpack(">H", data[i + 2:i + 4])[0]
    return out


def sof_offset(data):
    for m, at in segments(data):
        if m in (0xC0, 0xC1, 0xC2):
            return at
    raise ValueError("no frame header")


def scan_start(data):
    m, at = segments(data)[-1]
    return at + 2 + struct.unpack(">H", data[at + 2:at + 4])[0]


def with_size(data, w, h):
    at = sof_offset(data)
    return data[:at + 5] + struct.pack(">HH", h, w) + data[at + 9:]


# ---------------------------------------------------------------- mutations
class Maker:
    """Frames and mutations for one run; every choice comes from rng."""

    def __init__(self, rng):
        self.rng = rng
        self.sources = [load_frames(FACES, W, H), load_frames(PEOPLE, W, H)]
        self.cache = {}
        self.png = cv2.imencode(".png", self.sources[1][0])[1].tobytes()

    def base(self):
        return self.rng.choice(self.sources)

    def layout(self, rgb, kind):
        key = (id(rgb), kind)
        if key not in self.cache:
            self.cache[key] = self.encode(rgb, kind)
        return self.cache[key]

    def encode(self, rgb, kind):
        if kind == "progressive":
            return jpegtran(plain(rgb), "-progressive")
        if kind == "grey":
            return cjpeg(cv2.cvtColor(rgb, cv2.COLOR_RGB2GRAY), "-quality", "90")
        if kind == "444":
            return cjpeg(rgb, "-quality", "90", "-sample", "1x1")
        if kind == "422":
            return cjpeg(rgb, "-quality", "90", "-sample", "2x1")
        if kind == "restart":
            return jpegtran(plain(rgb), "-restart", "1")
        if kind == "optimize":
            return cjpeg(rgb, "-quality", "75", "-optimize")
        return plain(rgb)

    def flips(self, data, count, header):
        b = bytearray(data)
        lo = 2 if header else scan_start(data)
        hi = scan_start(data) if header else len(b) - 2
        for _ in range(count):
            i = self.rng.randrange(lo, hi)
            b[i] ^= 1 << self.rng.randrange(8)
        return bytes(b)

    def bytes_(self, data, count):
        b = bytearray(data)
        for _ in range(count):
            i = self.rng.randrange(2, len(b))
            b[i] = self.rng.randrange(256)
        return bytes(b)

    def burst(self, index):
        """(kind, expectation, five byte strings)."""
        rng = self.rng
        src = self.base()
        frames = [self.layout(f, "plain") for f in src]
        victim = rng.randrange(5)
        kinds = ["valid", "layouts", "cut-scan", "cut-header", "flip-scan", "flip-header", "bytes",
                 "huge", "zero", "sizes", "one", "tiny", "odd", "png", "random", "empty", "soi"]
        kind = kinds[index % len(kinds)] if index < len(kinds) else rng.choice(kinds)
        if kind == "valid":
            return kind, "accept", frames
        if kind == "layouts":
            # Every layout within one burst, one size: a real decode of each.
            lay = ["progressive", "grey", "444", "422", "restart", "optimize"]
            rng.shuffle(lay)
            return kind, "accept", [self.layout(f, l) for f, l in zip(src, lay)]
        if kind == "cut-scan":
            d = self.layout(src[victim], rng.choice(["plain", "progressive", "restart"]))
            frames[victim] = d[:rng.randrange(scan_start(d), len(d))]
            return kind, "any", frames
        if kind == "cut-header":
            d = frames[victim]
            frames[victim] = d[:rng.randrange(0, scan_start(d))]
            return kind, "refuse", frames
        if kind == "flip-scan":
            for k in rng.sample(range(5), rng.randint(1, 5)):
                d = self.layout(src[k], rng.choice(["plain", "progressive", "444", "restart"]))
                frames[k] = self.flips(d, rng.choice([1, 2, 8, 64]), False)
            return kind, "any", frames
        if kind == "flip-header":
            frames[victim] = self.flips(frames[victim], rng.choice([1, 2, 4]), True)
            return kind, "any", frames
        if kind == "bytes":
            frames[victim] = self.bytes_(frames[victim], rng.choice([1, 4, 32, 256]))
            return kind, "any", frames
        if kind == "huge":
            w, h = rng.choice([(65535, 65535), (30000, 30000), (65535, 8), (8, 65535), (20000, 12000)])
            frames[victim] = with_size(frames[victim], w, h)
            if rng.random() < 0.5:  # the header alone
                frames[victim] = frames[victim][:scan_start(frames[victim])]
            return "huge-%dx%d" % (w, h), "refuse", frames
        if kind == "zero":
            frames[victim] = with_size(frames[victim], rng.choice([0, W]), 0)
            return kind, "refuse", frames
        if kind == "sizes":
            return kind, "refuse", sizes_burst(src, rng)
        if kind == "one":
            return kind, "refuse", [one_by_one()] * 5
        if kind == "tiny":
            w, h = rng.choice([(2, 2), (16, 2), (2, 16), (16, 16), (64, 48)])
            return "tiny-%dx%d" % (w, h), "any", [plain(cv2.resize(f, (w, h), interpolation=cv2.INTER_AREA))
                                                   for f in src]
        if kind == "odd":
            # Both layouts share chroma between two columns: an odd width is refused.
            return kind, "refuse", [plain(cv2.resize(f, (W - 1, H - 1), interpolation=cv2.INTER_AREA))
                                    for f in src]
        if kind == "png":
            frames[victim] = self.png
        elif kind == "random":
            frames[victim] = bytes(rng.randrange(256) for _ in range(rng.choice([1, 100, 5000])))
        elif kind == "empty":
            frames[victim] = b""
        elif kind == "soi":
            frames[victim] = rng.choice([b"\xff\xd8", b"\xff\xd8\xff\xd9", b"\xff\xd8\xff"])
        return kind, "refuse", frames


def sizes_burst(src, rng=None):
    """Five frames, five sizes (all even)."""
    dims = [(W, H), (W - 80, H - 60), (W + 80, H + 60), (W // 2, H // 2), (W, H // 2)]
    if rng:
        rng.shuffle(dims)
    return [plain(cv2.resize(f, d, interpolation=cv2.INTER_AREA)) for f, d in zip(src, dims)]


def one_by_one():
    return cjpeg(np.array([[[200, 120, 40]]], np.uint8), "-quality", "90")


def write_bursts(seed, count, folder, case=None):
    rng = random.Random(seed)
    mk = Maker(rng)
    lines = []
    for i in range(count):
        if case == "sizes":
            kind, want, frames = "sizes", "sizes", sizes_burst(mk.sources[0])
        elif case == "16x16":
            kind, want, frames = "tiny-16x16", "16x16", [plain(cv2.resize(f, (16, 16), interpolation=cv2.INTER_AREA))
                                                        for f in mk.sources[0]]
        elif case == "huge":
            kind, want = "huge-30000x30000", "huge"
            frames = [with_size(mk.layout(f, "plain"), 30000, 30000) for f in mk.sources[0]]
        elif case == "1x1":
            kind, want, frames = "one", "1x1", [one_by_one()] * 5
        else:
            kind, want, frames = mk.burst(i)
        names = []
        for k, d in enumerate(frames):
            p = os.path.join(folder, "b%04d-f%d.jpg" % (i, k + 1))
            open(p, "wb").write(d)
            names.append(p)
        # Steps of the driver: c = cancel before the process natives.
        cancel = case is None and rng.random() < 0.04
        lines.append(" ".join([str(i), kind, want, "c" if cancel else "-"] + names))
    manifest = os.path.join(folder, "manifest.txt")
    open(manifest, "w").write("\n".join(lines) + "\n")
    return manifest


# ---------------------------------------------------------------- judging
def parse(out):
    """Per burst: {native: [codes]} from lines 'B id lib.native code [extra]'."""
    bursts = {}
    for ln in out.splitlines():
        w = ln.split()
        if len(w) >= 4 and w[0] == "B":
            bursts.setdefault(int(w[1]) if w[1].isdigit() else -1, {}).setdefault(w[2], []).append(w[3:])
    return bursts


class Judge:
    def __init__(self):
        self.failed = 0
        self.passed = 0

    def that(self, ok, what):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print("FAIL " + what)


def judge_burst(j, i, kind, want, cancel, calls):
    tag = "burst %d (%s, %s%s)" % (i, kind, want, ", cancelled" if cancel else "")
    need = ["fotrel.before", "vanimo.before", "fotrel.process", "fotrel.jpg", "fotrel.facedatas", "fotrel.resultbitmap",
            "vanimo.auto", "vanimo.apply", "vanimo.manual", "vanimo.tap", "vanimo.applymanual"]
    missing = [n for n in need if n not in calls]
    j.that(not missing, "%s: every native printed its result (missing %s)" % (tag, missing))
    if missing:
        return
    fp = int(calls["fotrel.process"][0][0])
    faces = int(calls["fotrel.process"][0][1])
    va = int(calls["vanimo.auto"][0][0])
    vm = int(calls["vanimo.manual"][0][0])
    fjpg = calls["fotrel.jpg"][0][0]
    vapply = calls["vanimo.apply"][0][0]
    print("%s: best shot %d (%d faces), automatic 0x%x, manual 0x%x (%s objects)"
          % (tag, fp, faces, va, vm, calls["vanimo.manual"][0][1]))
    j.that(min(fp, va, vm) >= 0, "%s: no negative code from a process native given a good bitmap" % tag)
    # A cancel sent while nothing runs is dropped: the burst is judged as if
    # none had been sent (neither library may answer it with 31 or 12).
    if cancel:
        j.that(fp != F_CANCELLED and va != V_CANCELLED and vm != V_CANCELLED,
               "%s: a cancel while nothing runs stops no later call (%d, %d, %d)" % (tag, fp, va, vm))
    if want in ("refuse", "sizes", "1x1", "huge"):
        j.that(fp not in (F_OK, F_CANCELLED) and fp not in F_ENGINE and faces == 0,
               "%s: best shot refuses the burst (%d, %d faces)" % (tag, fp, faces))
        j.that(va not in V_STATUS and va not in (0, V_CANCELLED),
               "%s: automatic removal refuses the burst (0x%x)" % (tag, va))
        j.that(vm not in (0, V_CANCELLED) and int(calls["vanimo.manual"][0][1]) == 0,
               "%s: manual removal refuses the burst (0x%x)" % (tag, vm))
        # A refused burst leaves the last picture as it was (nothing is lost) and makes none of its own;
        # taps still edit the manual burst before it, when there is one.
        before = calls["vanimo.before"][0][0]
        tapped = any(int(r[0]) in (0x7001, 0x7002) for r in calls["vanimo.tap"])
        j.that(vapply == before and (tapped or calls["vanimo.applymanual"][0][0] == before),
               "%s: object removal keeps the last picture (%s, then %s and %s)"
               % (tag, before, vapply, calls["vanimo.applymanual"][0][0]))
    if want == "sizes":
        j.that(fp == 2 and va == 2 and vm == 2, "%s: frames of different sizes give 2 (%d, %d, %d)"
               % (tag, fp, va, vm))
    if want == "16x16":
        j.that(fp == 2 and va == 2 and vm == 2, "%s: 16x16 frames give 2 (%d, %d, %d)" % (tag, fp, va, vm))
    if want == "huge":
        j.that(fp == 3 and va == 3 and vm == 3, "%s: 30000x30000 frames give 3 (%d, %d, %d)" % (tag, fp, va, vm))
    if want == "1x1":
        j.that(fp == 3 and va == 2 and vm == 2,
               "%s: 1x1 frames give 3 from best shot, 2 (odd sides) from object removal (%d, %d, %d)" %
               (tag, fp, va, vm))
    if want == "accept":
        j.that(fp == F_OK or fp in F_ENGINE, "%s: best shot decodes every layout (%d)" % (tag, fp))
        j.that(va in V_STATUS, "%s: automatic removal decodes every layout (0x%x)" % (tag, va))
        j.that(vm == 0, "%s: manual removal decodes every layout (0x%x)" % (tag, vm))
    # Whatever the code: a success is usable.
    if fp == F_OK:
        j.that(fjpg.startswith("jpeg:"), "%s: best shot's success gives a JPEG (%s)" % (tag, fjpg))
    if va in V_STATUS:
        j.that(vapply.startswith("jpeg:"), "%s: a burst status gives a JPEG (%s)" % (tag, vapply))
    for name, rows in calls.items():
        for r in rows:
            j.that(re.fullmatch(r"-?\d+|null|jpeg:\d+:[0-9a-f]+", r[0]) is not None and
                   not any(v.startswith("bad") for v in r),
                   "%s: %s ended with a code or a JPEG, bitmap unlocked (%s)" % (tag, name, " ".join(r)))


def run(seed, count, case):
    j = Judge()
    with tempfile.TemporaryDirectory() as tmp:
        manifest = write_bursts(seed, count, tmp, case)
        plan = [ln.split()[:4] for ln in open(manifest)]
        cp = ":".join(os.path.join(BIN, d) for d in (
            "android/android_java-classes", "android/fotrel_java-classes", "objremove/vanimo_java-classes",
            "tools/bridge-fuzz/bridgefuzz_java-classes"))
        libs = ":".join(os.path.join(BIN, d) for d in ("bestshot", "objremove", "android"))
        env = dict(os.environ)
        env["TARVEX_ASAN"] = "1" if ASAN else "0"
        env["TARVEX_QEMU_ENV"] = "LD_LIBRARY_PATH=" + libs
        # TARVEX_FUZZ_LOG keeps the driver's lines (progress of a long run).
        log = os.environ.get("TARVEX_FUZZ_LOG") or os.path.join(tmp, "jvm.log")
        t0 = time.time()
        with open(log, "w") as f:
            try:
                code = subprocess.run([os.path.join(SRC, "tools", "arm-java"), "-cp", cp,
                                       "-Djava.library.path=" + libs, "tarvex.bridgefuzz.BridgeFuzz",
                                       manifest, str(seed)],
                                      env=env, stdout=f, stderr=subprocess.STDOUT, timeout=3300).returncode
            except subprocess.TimeoutExpired:
                code = "hang"
        seconds = time.time() - t0
        out = open(log, errors="replace").read()
    trouble = TROUBLE.search(out)
    if trouble or code != 0:
        sys.stdout.write(out[-30000:])
    j.that(code == 0, "the JVM ends by itself with 0 (got %s)" % code)
    j.that(trouble is None, "no sanitizer report, JNI warning or crash (%s)"
           % (trouble.group(0) if trouble else "none"))
    bursts = parse(out)
    calls = sum(len(v) for b in bursts.values() for v in b.values())
    j.that(("done %d" % count) in out, "the driver went through all %d bursts" % count)
    cycles = [r for i, b in bursts.items() for n, rows in b.items() if n.endswith("init") for r in rows]
    j.that(len(cycles) >= 4 and all(r[0] == "0" for r in cycles),
           "every init and uninit gives 0 (%d calls)" % len(cycles))
    kinds = {}
    for i, kind, want, cancel in plan:
        kinds[kind.split("-")[0]] = kinds.get(kind.split("-")[0], 0) + 1
        judge_burst(j, int(i), kind, want, cancel == "c", bursts.get(int(i), {}))
    bursts.pop(-1, None)
    print("kinds: " + ", ".join("%s %d" % kv for kv in sorted(kinds.items())))
    print("%d bursts, %d calls, %.0f s%s" % (len(bursts), calls, seconds, " (ASan)" if ASAN else ""))
    print("%d passed, %d failed" % (j.passed, j.failed))
    return 1 if j.failed else 0


def main():
    a = sys.argv[1:]
    case = None
    if "--case" in a:
        k = a.index("--case")
        case = a[k + 1]
        del a[k:k + 2]
    if not (os.path.isdir(FACES) and os.path.isdir(PEOPLE)):
        print("skipped: no shared bursts at %s" % DATA)
        return 0
    if a[0] == "gen":
        os.makedirs(a[3], exist_ok=True)
        print(write_bursts(int(a[1]), int(a[2]), a[3], case))
        return 0
    return run(int(a[1]), int(a[2]), case)


if __name__ == "__main__":
    sys.exit(main())
