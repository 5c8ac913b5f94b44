"""Compares the platform's UTF-8/UTF-16 conversions with iconv and with
Java's modified UTF-8, and feeds them cut-off sequences.

usage: utf_check.py UTFCONV_PROGRAM
"""
import os
import random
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


def run_tool(mode, data):
    put("in", data)
    p = subprocess.run([arm_run, tool, mode, path("in"), path("out")], capture_output=True, text=True)
    if p.returncode != 0:
        raise SystemExit("%s failed (%d): %s" % (mode, p.returncode, p.stderr[-2000:]))
    return int(p.stdout.split()[0]), get("out")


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
n, got = run_tool("u16to8", text16)
check("MUnicodeToUTF8", got, want8)
check("MUnicodeToUTF8 count", n, len(want8))
n, got = run_tool("w2mb", text16)
check("MWideCharToMultiByte", got, want8)

rc, want16 = iconv(want8, "UTF-8", "UTF-16LE")
assert rc == 0
n, got = run_tool("u8to16", want8)
check("MUTF8ToUnicode", got, want16)
check("MUTF8ToUnicode count", n, len(units))
n, got = run_tool("mb2w", want8)
check("MMultiByteToWideChar", got, want16)

# Units 0 and lone or paired surrogates: Java's modified UTF-8 encodes each
# unit on its own and 0 as C0 80, as MWideCharToMultiByte does.
odd = [0x41, 0, 0x20AC, 0xD83D, 0xDE00, 0xDC00, 0, 0xD800, 0x7FF, 0x42, 0]
odd += [rng.randint(0, 0xFFFF) for _ in range(2000)]
put("java_in", utf16le(odd))
java = subprocess.run(["java", os.path.join(here, "ModifiedUtf8.java"), path("java_in"), path("java_out")],
                      capture_output=True, text=True)
if java.returncode != 0:
    raise SystemExit("java failed: " + java.stderr[-2000:])
n, got = run_tool("w2mb", utf16le(odd))
check("MWideCharToMultiByte modified UTF-8", got, get("java_out"))

# Cut-off sequences: the text cut at every byte of its last characters.
# Where iconv calls the end incomplete, MUTF8ToUnicode must refuse (-1) and
# MMultiByteToWideChar must convert the complete characters only; the
# sanitizer build of the tool reports any access past the exact buffers.
tail = "a\u00e9\u20ac\u07ff\uffff".encode("utf-8")
for cut in range(1, len(tail) + 1):
    data = tail[:cut]
    rc, ref16 = iconv(data, "UTF-8", "UTF-16LE")
    n, got = run_tool("u8to16", data)
    if rc == 0:
        check("MUTF8ToUnicode cut %d" % cut, got, ref16)
    else:
        check("MUTF8ToUnicode cut %d result" % cut, n, -1)
    # the complete prefix, as iconv sees it (-c drops the incomplete end)
    p = subprocess.run(["iconv", "-c", "-f", "UTF-8", "-t", "UTF-16LE", path("iconv_in")], capture_output=True)
    n, got = run_tool("mb2w", data)
    check("MMultiByteToWideChar cut %d" % cut, got, p.stdout)

# Invalid leads are refused.
for bad in [b"\xf0\x9f\x98\x80", b"ok\xff", b"\x80abc", b"\xbf"]:
    n, _ = run_tool("u8to16", bad)
    check("MUTF8ToUnicode invalid %r" % bad, n, -1)

subprocess.run(["rm", "-rf", work])
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("utf conversions agree with iconv and modified UTF-8")
