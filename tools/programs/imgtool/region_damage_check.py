#!/usr/bin/python3
"""Region decodes of damaged progressive files: every region road flags
what djpeg's crop of the same region calls broken.

usage: region_damage_check.py IMGTOOL JPGTOOL

Progressive cjpeg files (4:2:0, grey, 4:4:4 with restart intervals, 4:2:2
of odd sides) get one bit flipped in the entropy data of one scan; the
flips djpeg warns about when it crops the region (a progressive region
needs every scan, so djpeg reads them all) are the damaged files, whether
the flip codes MCUs inside the region or behind it (both kinds must be in
the table). Regions: the top quarter, and a rectangle in the middle.
Roads: jpgtool decode --region (exit 2), imgtool decode --region (stderr
says the data is incomplete or damaged), imgtool load --crop and imgtool
jpegcrop (0x1006). The intact files are good on every road (no false
alarm).
Prints "N passed, N failed".
"""
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checklib import ARM_RUN, BIN, Tally, ppm, server  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "jpgtool"))
import jpgbatch  # noqa: E402

IMGTOOL, JPGTOOL = sys.argv[1], sys.argv[2]
WORK = os.path.join(BIN, "imgtool-region-damage-check")
SANITIZED = os.environ.get("TARVEX_SANITIZE", "0") in ("1", "ON", "TRUE")
T = Tally()
check = T.check
FLIPS = 6 if SANITIZED else 14  # damaged files kept per picture


def path(name):
    return os.path.join(WORK, name)


def scans(data):
    """[(start, end)] of each scan's entropy data."""
    out, at = [], 0
    while True:
        s = data.find(b"\xff\xda", at)
        if s < 0:
            return out
        st = s + 2 + ((data[s + 2] << 8) | data[s + 3])
        en = st
        while not (data[en] == 0xFF and data[en + 1] != 0 and not 0xD0 <= data[en + 1] <= 0xD7):
            en += 1
        out.append((st, en))
        at = en


def djpeg_crop_warns(jpg, w, h, x, y):
    p = subprocess.run(["djpeg", "-crop", "%dx%d+%d+%d" % (w, h, x, y), jpg], capture_output=True)
    return p.returncode != 0 or b"Corrupt" in p.stderr or b"Premature" in p.stderr


def flips(data, seed, want, regions, name):
    """Damaged files: (file, region, inside) for `want` flips djpeg's crop
    of the region calls broken. inside: the flip lies in the first part of
    its scan's data that a region of that height covers."""
    rnd = random.Random(seed)
    spans = [s for s in scans(data) if s[1] - s[0] > 8]
    out, tries = [], 0
    while len(out) < want and tries < 40 * want:
        tries += 1
        st, en = rnd.choice(spans)
        pos = rnd.randrange(st + 1, en - 1)
        b = bytearray(data)
        if b[pos] == 0xFF or b[pos - 1] == 0xFF:
            continue
        b[pos] ^= 1 << rnd.randrange(8)
        if b[pos] == 0xFF:
            continue
        region = regions[len(out) % len(regions)]
        jpg = path("%s-%d.jpg" % (name, tries))
        open(jpg, "wb").write(b)
        if djpeg_crop_warns(jpg, region[2], region[3], region[0], region[1]):
            frac = (pos - st) / (en - st)
            out.append((jpg, region, frac < (region[3] + region[1]) / region[4]))
    return out


def roads(it, jpg, region):
    """Verdict of each road on the region (x, y, w, h)."""
    x, y, w, h = region[:4]
    ltrb = "%d,%d,%d,%d" % (x, y, x + w, y + h)
    out = {}
    p = subprocess.run([ARM_RUN, JPGTOOL, "decode", jpg, jpg + ".ppm", "--region", "%d,%d,%d,%d" % (x, y, w, h)],
                       capture_output=True, text=True, timeout=300)
    out["jpgtool region"] = {0: "good", 2: "flagged", 1: "refused"}.get(p.returncode, "exit %d" % p.returncode)
    p = it.run(["decode", jpg, jpg + ".raw", "--format", "I420", "--region", ltrb])
    out["imgtool decode region"] = ("refused" if p.returncode else "flagged" if "incomplete or damaged" in p.stderr
                                    else "good")
    for road, args in (("imgtool load crop", ["load", jpg, jpg + ".l.raw", "--format", "RGB888", "--crop", ltrb]),
                       ("imgtool jpegcrop", ["jpegcrop", jpg, ltrb, jpg + ".c.jpg"])):
        p = it.run(args)
        out[road] = "good" if p.returncode == 0 else "refused" if "0x1006" in p.stdout else \
            "exit %d %s" % (p.returncode, p.stdout.strip())
    return out


def main():
    os.makedirs(WORK, exist_ok=True)
    it = server(IMGTOOL)
    pictures = (("420", 320, 240, ["-sample", "2x2"]), ("grey", 320, 240, ["-grayscale"]),
                ("444 restarts", 320, 240, ["-sample", "1x1", "-restart", "2"]),
                ("422 odd", 333, 251, ["-sample", "2x1"]))
    inside = behind = 0
    for k, (name, w, h, opts) in enumerate(pictures):
        src = path("src%d.ppm" % k)
        ppm(src, jpgbatch.synthetic(11 + k, 40.0, 10, h=h, w=w))
        jpg = path("p%d.jpg" % k)
        data = subprocess.run(["cjpeg", "-progressive", *opts, src], check=True, capture_output=True).stdout
        open(jpg, "wb").write(data)
        regions = [(0, 0, w, h // 4, h), (w // 4, h // 3, w // 2, h // 6, h)]
        for region in regions:
            verdicts = roads(it, jpg, region)
            bad = {r: v for r, v in verdicts.items() if v != "good"}
            check(not bad, "%s intact, region %s: %s" % (name, region[:4], bad))
        for jpg_bad, region, ins in flips(data, 100 + k, FLIPS, regions, "p%d" % k):
            inside += ins
            behind += not ins
            verdicts = roads(it, jpg_bad, region)
            wrong = {r: v for r, v in verdicts.items() if v not in ("flagged", "refused")}
            check(not wrong, "%s %s, region %s (%s the region): %s" % (
                name, os.path.basename(jpg_bad), region[:4], "inside" if ins else "behind", wrong))
    print("damaged files: %d with the flip inside the region's part of its scan, %d behind it" % (inside, behind))
    check(inside > 0 and behind > 0, "the table holds flips inside (%d) and behind (%d) the region" % (inside, behind))
    T.finish()


if __name__ == "__main__":
    main()
