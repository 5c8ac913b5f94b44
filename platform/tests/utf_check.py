"""Compares the platform's UTF-8/UTF-16 conversions with iconv and with
Java's modified UTF-8, and feeds them cut-off sequences.

usage: utf_check.py UTFCONV_PROGRAM
"""
import hashlib
import os
import random
import shutil
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
src_dir = os.environ.get("TARVEX_SOURCE_DIR", os.path.join(here, "..", ".."))
arm_run = os.path.join(src_dir, "tools", "arm-run")
tool = sys.argv[1]
work = tempfile.mkdtemp(prefix="utfcheck")
failures = []


def path(name):
    return os.path.join(work, name)


def put(name, data):
    with open(path(name), "wb") as f:
        f.write(data)


def get(name):
    with open(path(name), "rb") as f:
        return f.read()


# The conversions are queued and run by one process of the tool (its batch
# mode): job(mode, data) gives the job's number, run_jobs() every job's
# (result, output bytes) in that order.
jobs = []


def job(mode, data):
    k = len(jobs)
    put("in%d" % k, data)
    jobs.append("%s %s %s" % (mode, path("in%d" % k), path("out%d" % k)))
    return k


def run_jobs():
    put("jobs", ("\n".join(jobs) + "\n").encode())
    p = subprocess.run([arm_run, tool, "batch", path("jobs")], capture_output=True, text=True)
    lines = p.stdout.splitlines()
    if p.returncode != 0 or len(lines) != len(jobs):
        raise SystemExit("batch failed (%d, %d of %d results): %s" % (p.returncode, len(lines), len(jobs),
                                                                     p.stderr[-2000:]))
    out = []
    for k, (line, spec) in enumerate(zip(lines, jobs)):
        head, _, value = line.partition(" ")
        if head != "[%d]" % k or value.startswith("error"):
            raise SystemExit("%s failed: %s" % (spec.split()[0], line))
        out.append((int(value), get("out%d" % k)))
    return out


def java_modified_utf8(data):
    """Java's modified UTF-8 of the UTF-16LE units in data. A JVM start is
    most of this check's host time and its answer depends on the program,
    the JVM and data alone: with TARVEX_BURST_CACHE (both build trees get
    it) the answer is kept there under a key of those, written under a
    temporary name and renamed into place, and taken from there by a later
    run."""
    program = os.path.join(here, "ModifiedUtf8.java")
    kept = None
    cache = os.environ.get("TARVEX_BURST_CACHE") or None
    if cache:
        h = hashlib.sha256()
        exe = os.path.realpath(shutil.which("java") or "java")
        st = os.stat(exe) if os.path.exists(exe) else None
        h.update(("%s %s %s\n" % (exe, st and st.st_size, st and st.st_mtime_ns)).encode())
        with open(program, "rb") as f:
            h.update(f.read())
        h.update(b"\0" + data)
        kept = os.path.join(cache, "utf-java", h.hexdigest()[:24] + ".out")
        if os.path.exists(kept):
            with open(kept, "rb") as f:
                return f.read()
    put("java_in", data)
    java = subprocess.run(["java", program, path("java_in"), path("java_out")], capture_output=True, text=True)
    if java.returncode != 0:
        raise SystemExit("java failed: " + java.stderr[-2000:])
    out = get("java_out")
    if kept:
        os.makedirs(os.path.dirname(kept), exist_ok=True)
        fd, tmp = tempfile.mkstemp(dir=os.path.dirname(kept))
        with os.fdopen(fd, "wb") as f:
            f.write(out)
        os.replace(tmp, kept)
    return out


def iconv(data, frm, to):
    put("iconv_in", data)
    p = subprocess.run(["iconv", "-f", frm, "-t", to, path("iconv_in")], capture_output=True)
    return p.returncode, p.stdout


def check(name, got, want):
    if got != want:
        if isinstance(got, bytes):
            got, want = got[:40], want[:40]
        failures.append("%s: got %r want %r" % (name, got, want))


def utf16le(units):
    return b"".join(bytes([u & 0xFF, u >> 8]) for u in units)


# Mixed text: ASCII, Latin, Greek, Cyrillic, CJK, symbols and the edges of
# the one-, two- and three-byte ranges; then random BMP characters.
rng = random.Random(1214)
sample = "Grüße, Καλημέρα, Привет, 你好, 日本語, €100, ﬁx, \u0080\u07ff\u0800\uffff\u00a0~\x7f\x01"
ranges = [(0x01, 0x7F), (0x80, 0x7FF), (0x800, 0xD7FF), (0xE000, 0xFFFF)]
units = [ord(c) for c in sample]
for _ in range(4000):
    lo, hi = rng.choice(ranges)
    units.append(rng.randint(lo, hi))
text16 = utf16le(units)

rc, want8 = iconv(text16, "UTF-16LE", "UTF-8")
assert rc == 0, "iconv could not convert the sample"
rc, want16 = iconv(want8, "UTF-8", "UTF-16LE")
assert rc == 0
u16to8, w2mb = job("u16to8", text16), job("w2mb", text16)
u8to16, mb2w = job("u8to16", want8), job("mb2w", want8)

# Units 0 and lone or paired surrogates: Java's modified UTF-8 encodes each
# unit on its own and 0 as C0 80, as MWideCharToMultiByte does.
odd = [0x41, 0, 0x20AC, 0xD83D, 0xDE00, 0xDC00, 0, 0xD800, 0x7FF, 0x42, 0]
odd += [rng.randint(0, 0xFFFF) for _ in range(2000)]
w2mb_odd = job("w2mb", utf16le(odd))

# Cut-off sequences: the text cut at every byte of its last characters.
# Where iconv calls the end incomplete, MUTF8ToUnicode must refuse (-1) and
# MMultiByteToWideChar must convert the complete characters only; the
# sanitizer build of the tool reports any access past the exact buffers.
tail = "a\u00e9\u20ac\u07ff\uffff".encode("utf-8")
cuts = []
for cut in range(1, len(tail) + 1):
    data = tail[:cut]
    rc, ref16 = iconv(data, "UTF-8", "UTF-16LE")
    # the complete prefix, as iconv sees it (-c drops the incomplete end)
    p = subprocess.run(["iconv", "-c", "-f", "UTF-8", "-t", "UTF-16LE", path("iconv_in")], capture_output=True)
    cuts.append((cut, rc, ref16, p.stdout, job("u8to16", data), job("mb2w", data)))

# Invalid leads are refused.
invalid = [(bad, job("u8to16", bad)) for bad in [b"\xf0\x9f\x98\x80", b"ok\xff", b"\x80abc", b"\xbf"]]

res = run_jobs()
n, got = res[u16to8]
check("MUnicodeToUTF8", got, want8)
check("MUnicodeToUTF8 count", n, len(want8))
n, got = res[w2mb]
check("MWideCharToMultiByte", got, want8)
n, got = res[u8to16]
check("MUTF8ToUnicode", got, want16)
check("MUTF8ToUnicode count", n, len(units))
n, got = res[mb2w]
check("MMultiByteToWideChar", got, want16)

n, got = res[w2mb_odd]
check("MWideCharToMultiByte modified UTF-8", got, java_modified_utf8(utf16le(odd)))

for cut, rc, ref16, prefix16, u8, mb in cuts:
    n, got = res[u8]
    if rc == 0:
        check("MUTF8ToUnicode cut %d" % cut, got, ref16)
    else:
        check("MUTF8ToUnicode cut %d result" % cut, n, -1)
    n, got = res[mb]
    check("MMultiByteToWideChar cut %d" % cut, got, prefix16)

for bad, k in invalid:
    n, _ = res[k]
    check("MUTF8ToUnicode invalid %r" % bad, n, -1)

subprocess.run(["rm", "-rf", work])
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("utf conversions agree with iconv and modified UTF-8")
