#!/usr/bin/python3
"""Files damaged behind the last block, and legal rarities, on every road
that hands back pixels: jpgtool decode (whole, at 1/2, a region), imgtool
decode (whole, in strips of 8, at 1/2, a region), imgtool load (whole, at
1/2, a crop), imgtool jpegcrop and fit, and the bridges' frame load
(imgtool bridge).

usage: damage_check.py IMGTOOL JPGTOOL

The damaged files are cjpeg's with a bit flipped in the scan data, junk
before EOI (behind the scan, and between a segment after the scan and EOI),
restart markers renumbered, swapped, deleted and doubled (baseline and
progressive) and a DHT symbol of size 0 with a run of 1-14; djpeg must call
each broken.
No road may answer a plain success on them: jpgtool exits 2 or 1, imgtool
decode warns or fails, the loads, crop, fit and bridge load refuse. The
region roads take a rectangle that reaches the last block. The legal
rarities (an Adobe RGB file with ids 1,2,3 or 0,1,2, transform 1 on ids
R,G,B, odd sides at every sampling) must be good on every road and, on the
roads at full size, within 3 levels of djpeg on the last column and row as
inside. The rarities include the samplings 4x2, 3x2, 1x3 and 2x3, luma
of 1x4 or 3x1 over chroma of 1x2 or 3x1, and Adobe files of transform 0
whose G and B are subsampled; Huffman tables that no scan uses or whose
unused symbols djpeg tolerates (a DC table listing sizes 12-15, an
over-full table in an unused slot, baseline tables in slots 2 and 3); and
one to five junk bytes before EOI wherever djpeg takes them silently; a
progressive file whose later scans are missing but which ends in EOI.
Prints "N passed, N failed".
"""
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checklib import ARM_RUN, BIN, ROOT, Tally, ppm, server  # noqa: E402
sys.path.insert(0, os.path.join(ROOT, "tools", "run-tests.d", "testlib"))
sys.path.insert(0, os.path.join(ROOT, "tools", "programs", "jpgtool"))
import jpgbatch  # noqa: E402
from pnm import read_pnm  # noqa: E402
IMGTOOL, JPGTOOL = sys.argv[1], sys.argv[2]
SANITIZED = os.environ.get("TARVEX_SANITIZE", "0") in ("1", "ON", "TRUE")
WORK = os.path.join(BIN, "imgtool-damage-check")
T = Tally()
check = T.check


def path(name):
    return os.path.join(WORK, name)


def cjpeg(src, *opts):
    return subprocess.run(["cjpeg", "-quality", "90", *opts, src], check=True, capture_output=True).stdout


def djpeg_flags(data, name):
    """djpeg's word on a file: a warning or an error means broken."""
    open(path(name), "wb").write(data)
    p = subprocess.run(["djpeg", "-pnm", path(name)], capture_output=True)
    return p.returncode != 0 or b"Corrupt" in p.stderr or b"Premature" in p.stderr


def segments(data):
    """[(marker, offset, length)] of the segments before the first SOS."""
    out, at = [], 2
    while at + 4 <= len(data) and data[at] == 0xFF:
        m, n = data[at + 1], (data[at + 2] << 8) | data[at + 3]
        out.append((m, at, n))
        if m == 0xDA:
            break
        at += 2 + n
    return out


def scan_data(data):
    """(first, end) bytes of the (only) scan's entropy-coded data."""
    m, at, n = segments(data)[-1]
    assert m == 0xDA
    return at + 2 + n, len(data) - 2


def frame_ids(data):
    for m, at, n in segments(data):
        if m in (0xC0, 0xC2):
            return [data[at + 10 + 3 * q] for q in range(data[at + 9])]
    return []


def with_ids(data, ids):
    """The three component ids renamed in the frame and every scan header."""
    old = frame_ids(data)
    out = bytearray(data)
    for i in range(len(out) - 10):
        if out[i] != 0xFF:
            continue
        if out[i + 1] in (0xC0, 0xC2) and out[i + 9] == 3:
            for q in range(3):
                out[i + 10 + 3 * q] = ids[q]
        if out[i + 1] == 0xDA:
            for q in range(out[i + 4]):
                out[i + 5 + 2 * q] = ids[old.index(data[i + 5 + 2 * q])]
    return bytes(out)


def adobe_transform(data, t):
    """The Adobe segment's transform byte set to t."""
    at = data.index(b"Adobe")
    return data[:at + 11] + bytes([t]) + data[at + 12:]


def dht_symbol(data, cls, old, new):
    """Symbol old of the first DHT table of class cls replaced by new."""
    out = bytearray(data)
    for m, at, n in segments(data):
        if m != 0xC4:
            continue
        p, end = at + 4, at + 2 + n
        while p < end:
            tc, counts = data[p] >> 4, data[p + 1:p + 17]
            vals = p + 17
            if tc == cls and old in data[vals:vals + sum(counts)]:
                out[vals + data[vals:vals + sum(counts)].index(old)] = new
                return bytes(out)
            p = vals + sum(counts)
    raise AssertionError("no symbol 0x%02X" % old)


APP_AFTER_SCAN = b"\xff\xe1\x00\x10" + b"Exif\x00\x00" + bytes(range(8))
# Long enough for djpeg to see past its bit buffer.
JUNK = bytes(range(0x20, 0x50))


def restart_markers(data):
    """Offsets of the RSTn markers in the entropy data of every scan."""
    out, at = [], data.index(b"\xff\xda")
    while True:
        at = data.find(b"\xff", at + 1)
        if at < 0 or at + 1 >= len(data):
            return out
        if 0xD0 <= data[at + 1] <= 0xD7:
            out.append(at)


def restart_damage(data):
    """[(name, bytes)]: restart markers renumbered, swapped, deleted and
    doubled, a third of the way into the markers."""
    marks = restart_markers(data)
    assert len(marks) >= 6, "too few restart markers"
    k = len(marks) // 3
    a, b = marks[k], marks[k + 1]
    renumbered = bytearray(data)
    renumbered[a + 1] = 0xD0 + (data[a + 1] - 0xD0 + 4) % 8
    swapped = bytearray(data)
    swapped[a + 1], swapped[b + 1] = data[b + 1], data[a + 1]
    return [("restart marker %d renumbered" % k, bytes(renumbered)),
            ("restart markers %d and %d swapped" % (k, k + 1), bytes(swapped)),
            ("restart marker %d deleted" % k, data[:a] + data[a + 2:]),
            ("restart marker %d doubled" % k, data[:a + 2] + data[a:])]


def damaged(src):
    """[(name, bytes)], each one djpeg calls broken."""
    files = {"4:2:0": cjpeg(src, "-sample", "2x2"), "4:2:2": cjpeg(src, "-sample", "2x1"),
             "4:4:4": cjpeg(src, "-sample", "1x1"), "grey": cjpeg(src, "-grayscale"),
             "progressive": cjpeg(src, "-progressive", "-sample", "2x2"),
             "restarts": cjpeg(src, "-sample", "2x2", "-restart", "1")}
    out = []
    for kind in ("4:2:0", "4:4:4", "grey", "restarts", "progressive"):
        data = files[kind]
        first, end = scan_data(data)
        # Single bit flips from 30% of the data on until two of them leave
        # bytes behind a scan's last block with no other sign (djpeg's one
        # word: extraneous bytes before the next marker) and one more shows
        # another way.
        quiet = other = 0
        for at in range(first + (end - first) * 3 // 10, end - 8, (end - first) // 97):
            if quiet >= 2 and other >= 1:
                break
            for bit in (3, 6):
                flipped = bytearray(data)
                flipped[at] ^= 1 << bit
                if flipped[at] == 0xFF or data[at] == 0xFF or data[at - 1] == 0xFF:
                    continue
                name = "%s, bit %d of byte %d flipped" % (kind, bit, at)
                open(path("probe.jpg"), "wb").write(bytes(flipped))
                p = subprocess.run(["djpeg", "-pnm", path("probe.jpg")], capture_output=True)
                words = p.stderr.strip().split(b"\n")
                if len(words) == 1 and b"extraneous bytes before marker" in words[0] and quiet < 2:
                    quiet += 1
                elif p.stderr and other < 1:
                    other += 1
                else:
                    continue
                out.append((name, bytes(flipped)))
                break
        check(quiet == 2, "%s: two flips found that djpeg sees only behind the last block" % kind)
    for kind in ("4:2:0", "4:2:2", "progressive", "restarts"):
        data = files[kind]
        out.append(("%s, junk before EOI" % kind, data[:-2] + JUNK + data[-2:]))
    # Restart markers out of turn (renumbered, two swapped), missing and
    # doubled, in a baseline and a progressive file.
    files["progressive restarts"] = cjpeg(src, "-progressive", "-sample", "2x2", "-restart", "1")
    for kind in ("restarts", "progressive restarts"):
        for name, data in restart_damage(files[kind]):
            out.append(("%s, %s" % (kind, name), data))
    out.append(("4:2:0, an APP segment after the scan, then junk before EOI",
                files["4:2:0"][:-2] + APP_AFTER_SCAN + JUNK + files["4:2:0"][-2:]))
    # A DHT symbol of size 0 with a run of 1-14 (the 0xC1 -> 0xC0,
    # and a common one).
    out.append(("4:2:0, AC symbol 0xC1 made 0xC0", dht_symbol(files["4:2:0"], 1, 0xC1, 0xC0)))
    out.append(("4:2:0, AC symbol 0x21 made 0x20", dht_symbol(files["4:2:0"], 1, 0x21, 0x20)))
    out.append(("4:4:4, AC symbol 0x11 made 0x10", dht_symbol(files["4:4:4"], 1, 0x11, 0x10)))
    for k, (name, data) in enumerate(out):
        check(djpeg_flags(data, "d%d.djpeg.jpg" % k), "%s: djpeg calls it broken" % name)
    return out


def with_segment(data, seg):
    """seg inserted just before the first SOS."""
    at = data.index(b"\xff\xda")
    return data[:at] + seg + data[at:]


def dht(tc, counts, vals):
    body = bytes([tc]) + bytes(counts) + bytes(vals)
    return b"\xff\xc4" + (len(body) + 2).to_bytes(2, "big") + body


def dc_unused_sizes(data):
    """The first DC table with four 16-bit codes more, of sizes 12 to 15
    (which no 8-bit data uses)."""
    out = bytearray(data)
    for m, at, n in segments(data):
        if m != 0xC4 or data[at + 4] >> 4 != 0:
            continue
        p = at + 4
        counts = list(data[p + 1:p + 17])
        total = sum(counts)
        counts[15] += 4
        body = bytes([data[p]]) + bytes(counts) + data[p + 17:p + 17 + total] + bytes([12, 13, 14, 15])
        rest = data[p + 17 + total:at + 2 + n]
        seg = b"\xff\xc4" + (len(body) + len(rest) + 2).to_bytes(2, "big") + body + rest
        return bytes(out[:at]) + seg + bytes(out[at + 2 + n:])
    raise AssertionError("no DC table")


RE_ENCODE_REFUSED = ("4x2", "3x2", "1x3", "2x3", "1x4 with chroma 1x2", "3x1 with chroma 3x1")


def rarities(src_even, src_odd):
    """[(name, bytes, even sides)]: legal files djpeg decodes exactly."""
    out = []
    rgb = cjpeg(src_even, "-rgb")
    assert b"Adobe" in rgb and frame_ids(rgb) == [ord("R"), ord("G"), ord("B")]
    out.append(("Adobe RGB, ids 1,2,3", with_ids(rgb, [1, 2, 3]), True))
    out.append(("Adobe RGB, ids 0,1,2", with_ids(rgb, [0, 1, 2]), True))
    out.append(("Adobe transform 1 on ids R,G,B (YCbCr)", adobe_transform(cjpeg(src_even, "-rgb"), 1), True))
    # R full, G and B subsampled as chroma (2 x 2 and 2 x 1).
    for sample in ("2x2", "2x1"):
        sub = cjpeg(src_even, "-rgb", "-sample", sample)
        assert b"Adobe" in sub
        out.append(("Adobe RGB, G and B subsampled %s" % sample, sub, True))
    samplings = [("4:2:0", "2x2"), ("4:2:2", "2x1"), ("4:4:0", "1x2"), ("4:4:4", "1x1"), ("4:1:1", "4x1"),
                 ("4x2", "4x2"), ("3x2", "3x2"), ("1x3", "1x3"), ("2x3", "2x3"),
                 ("1x4 with chroma 1x2", "1x4,1x2,1x2"), ("3x1 with chroma 3x1", "3x1,3x1,3x1")]
    for name, sample in samplings:
        out.append(("%s, 333 x 251" % name, cjpeg(src_odd, "-sample", sample), False))
    out.append(("progressive 4:2:0, 333 x 251", cjpeg(src_odd, "-progressive", "-sample", "2x2"), False))
    # Huffman tables are judged where a scan uses them: a DC table listing
    # sizes no data uses, an over-full table in a slot no scan uses, and
    # baseline tables in slots 2 and 3.
    base = cjpeg(src_even, "-sample", "2x2")
    prog0 = cjpeg(src_even, "-progressive", "-sample", "2x2")
    out.append(("DC table listing sizes 12-15", dc_unused_sizes(base), True))
    out.append(("over-full DC table in slot 3, unused", with_segment(base, dht(0x03, [3] + [0] * 15, [0, 1, 2])), True))
    std_dc = ([0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0], list(range(12)))
    out.append(("baseline tables in slots 2 and 3, unused",
                with_segment(base, dht(0x02, *std_dc) + dht(0x13, [0, 2] + [0] * 14, [0, 1])), True))
    # A progressive file whose later scans are missing but which ends in
    # EOI: the scans there are the picture (djpeg is silent too).
    for keep in (4, 7):
        starts = [i for i in range(len(prog0) - 1) if prog0[i] == 0xFF and prog0[i + 1] == 0xDA]
        cut = starts[keep]
        dht_before = prog0.rfind(b"\xff\xc4", starts[keep - 1], cut)
        cut = dht_before if dht_before > 0 else cut
        out.append(("progressive 4:2:0, scans %d on missing, EOI" % (keep + 1), prog0[:cut] + b"\xff\xd9", True))
    # One to five junk bytes before EOI, which djpeg takes silently.
    prog = cjpeg(src_even, "-progressive", "-sample", "2x2")
    for kind, data in (("4:2:0", base), ("progressive 4:2:0", prog)):
        for n in range(1, 6):
            junk = data[:-2] + bytes([0x21 + 7 * k for k in range(n)]) + data[-2:]
            if not djpeg_flags(junk, "junk%d.jpg" % n):
                out.append(("%s, %d junk bytes before EOI" % (kind, n), junk, True))
    out.append(("grey, 333 x 251", cjpeg(src_odd, "-grayscale"), False))
    return out


def main():
    os.makedirs(WORK, exist_ok=True)
    W, H = (160, 120) if SANITIZED else (320, 240)
    src = path("src.ppm")
    ppm(src, jpgbatch.synthetic(7, 50.0, 12, h=H, w=W))
    src_odd = path("odd.ppm")
    # The odd sides' last column and row in colours of their own, which only
    # their own chroma samples carry.
    odd = jpgbatch.synthetic(9, 40.0, 8, h=251, w=333)
    odd[:, -1] = (230, 40, 40)
    odd[-1, :] = (40, 60, 230)
    ppm(src_odd, odd)
    bad = damaged(src)
    good = rarities(src, src_odd)
    cases = [(n, d, False, True) for n, d in bad] + [(n, d, True, even) for n, d, even in good]
    it = server(IMGTOOL)
    lines = []
    for k, (name, data, legal, even) in enumerate(cases):
        jpg = path("c%d.jpg" % k)
        open(jpg, "wb").write(data)
        w, h = (W, H) if even else (333, 251)
        lines += ["decode %s %s.pnm" % (jpg, jpg), "decode %s %s.s.pnm --scale 2" % (jpg, jpg),
                  "decode %s %s.r.pnm --scale 1 --region %d,%d,%d,%d" % (jpg, jpg, w // 3, h // 2, w - w // 3,
                                                                          h - h // 2)]
    jres = jpgbatch.run_batches(ARM_RUN, JPGTOOL, lines, WORK, workers=2)
    for k, (name, data, legal, even) in enumerate(cases):
        jpg = path("c%d.jpg" % k)
        w, h = (W, H) if even else (333, 251)
        verdicts = {}
        for road, (rc, msg) in zip(("jpgtool", "jpgtool 1/2", "jpgtool region"), jres[3 * k:3 * k + 3]):
            verdicts[road] = {0: "good", 2: "flagged", 1: "refused"}.get(rc, "exit %d %s" % (rc, msg))
        region = "%d,%d,%d,%d" % (w // 3, h // 2, w, h)
        for road, extra in (("imgtool decode", ["--format", "RGB888"]),
                            ("imgtool decode strips", ["--format", "RGB888", "--strip", "8"]),
                            ("imgtool decode 1/2", ["--format", "NV21", "--size", "%dx%d" % ((w + 1) // 2, (h + 1) // 2)]),
                            ("imgtool decode region", ["--format", "I420", "--region", region])):
            p = it.run(["decode", jpg, raw_name(jpg, road), *extra])
            verdicts[road] = ("refused" if p.returncode == 1 and "error:" in p.stdout
                              else "exit %d %s" % (p.returncode, p.stdout) if p.returncode
                              else "flagged" if "incomplete or damaged" in p.stderr
                              else "good" if not p.stderr.strip() else "stderr " + p.stderr)
        roads = [("imgtool load", ["load", jpg, jpg + ".load.raw", "--format", "RGB888"]),
                 ("imgtool load 1/2", ["load", jpg, jpg + ".l2.raw", "--format", "RGB565",
                                       "--size", "%dx%d" % (w // 2, h // 2)]),
                 ("imgtool load crop", ["load", jpg, jpg + ".lc.raw", "--format", "RGB888", "--crop", region]),
                 ("imgtool jpegcrop", ["jpegcrop", jpg, region, jpg + ".crop.jpg"]),
                 ("imgtool fit", ["fit", jpg, "0", jpg + ".fit.jpg"])]
        if even:
            roads.append(("bridge load", ["bridge", jpg, jpg + ".bridge.raw", "--format", "NV21"]))
        for road, args in roads:
            p = it.run(args)
            verdicts[road] = ("good" if p.returncode == 0 else "refused" if "0x1006" in p.stdout
                              else "exit %d %s" % (p.returncode, p.stdout.strip()))
        if legal:
            # The crop re-encode keeps the file's sampling, which the
            # encoder takes only for its own kinds: the rare samplings are
            # refused as unsupported (0x3), a clear answer.
            wrong = {road: v for road, v in verdicts.items() if v != "good" and not (
                road == "imgtool jpegcrop" and name.split(",")[0] in RE_ENCODE_REFUSED and
                v.startswith("exit 1") and v.endswith(": 0x3"))}
        else:
            wrong = {road: v for road, v in verdicts.items() if v not in ("flagged", "refused")}
        print("%-64s %s" % (name, "good" if legal and not wrong else "not a success" if not wrong else wrong))
        check(not wrong, "%s: %s" % (name, wrong))
        if legal and not wrong:
            compare(name, jpg, w, h, even, loose="missing" in name)
    T.finish()


def raw_name(jpg, road):
    return "%s.%s.raw" % (jpg, road.replace(" ", "_").replace("/", "-"))


def compare(name, jpg, w, h, even, loose=False):
    """The full-size roads against djpeg: the last column and row apart.
    loose: djpeg smooths the blocks of a progressive picture whose
    coefficients did not all arrive, which we do not; the mean difference
    is held to 2 levels there instead."""
    open(jpg + ".ref.pnm", "wb").write(subprocess.run(
        ["djpeg", "-dct", "int", "-nosmooth", "-pnm", jpg], check=True, capture_output=True).stdout)
    ref = read_pnm(jpg + ".ref.pnm").astype(int)
    if ref.ndim == 2:
        ref = np.dstack([ref] * 3)
    pictures = {"jpgtool": read_pnm(jpg + ".pnm")}
    for road in ("imgtool decode", "imgtool decode strips"):
        raw = np.fromfile(raw_name(jpg, road), np.uint8)
        pictures[road] = raw.reshape(h, w, 3)[..., ::-1]
    pictures["imgtool load"] = np.fromfile(jpg + ".load.raw", np.uint8).reshape(h, w, 3)[..., ::-1]
    for road, pic in pictures.items():
        pic = pic.astype(int)
        if pic.ndim == 2:
            pic = np.dstack([pic] * 3)
        diff = np.abs(pic - ref)
        if loose:
            print("    %-24s %.2f levels from djpeg on average" % (road, diff.mean()))
            check(diff.mean() <= 2, "%s, %s: %.2f levels from djpeg on average" % (name, road, diff.mean()))
            continue
        inside = diff[:-1, :-1].max()
        edge = max(diff[-1].max(), diff[:, -1].max())
        print("    %-24s %d inside, %d on the last column and row" % (road, inside, edge))
        check(inside <= 3 and edge <= 3, "%s, %s: %d levels from djpeg inside, %d on the last column and row"
              % (name, road, inside, edge))


if __name__ == "__main__":
    main()
