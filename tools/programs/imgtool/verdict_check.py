#!/usr/bin/python3
"""Pins the verdict on files that end without their end-of-image marker, on
every road: jpgtool decode (whole and a region), imgtool decode (whole, in
strips, scaled) and imgtool load (whole and scaled).

usage: verdict_check.py IMGTOOL JPGTOOL

One rule: a file in which every coefficient of every component arrived is
good (jpgtool exits 0, imgtool decode says nothing on stderr, the load
succeeds) though its EOI is missing or an application segment or comment
behind its scans runs past the end of the file; a file from which anything
is missing is flagged (jpgtool exits 2, imgtool decode warns, the load
refuses with 0x1006). The files are cjpeg's and jpegtran's, cut or given a
segment by hand at marker boundaries found here; the good ones must also
decode as their intact original does (jpgtool, byte for byte), which djpeg
checks against at most 3 levels.
Prints "N passed, N failed".
"""
import os
import re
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
WORK = os.path.join(BIN, "imgtool-verdict-check")
T = Tally()
check = T.check


def path(name):
    return os.path.join(WORK, name)


def cjpeg(src, name, *opts):
    data = subprocess.run(["cjpeg", "-quality", "90", *opts, src], check=True, capture_output=True).stdout
    open(path(name), "wb").write(data)
    return data


def jpegtran(data, name, *opts):
    open(path(name + ".in"), "wb").write(data)
    out = subprocess.run(["jpegtran", *opts, path(name + ".in")], check=True, capture_output=True).stdout
    open(path(name), "wb").write(out)
    return out


def sos_offsets(data):
    return [m.start() for m in re.finditer(rb"\xff\xda", data)]


def rst_offsets(data):
    return [m.start() for m in re.finditer(rb"\xff[\xd0-\xd7]", data)]


APP_PAST_END = b"\xff\xe1\x04\x00" + b"Exif\x00\x00" + bytes(range(40))
COM_PAST_END = b"\xff\xfe\x00\x80" + b"a comment cut short"


def files(src):
    """[(name, bytes, good, intact original's bytes or None)]."""
    with open(path("yc.scans"), "w") as f:
        f.write("0: 0 63 0 0;\n2: 0 63 0 0;\n1: 0 63 0 0;\n")
    base = cjpeg(src, "base.jpg", "-sample", "2x2")
    rst = cjpeg(src, "rst.jpg", "-sample", "2x1", "-restart", "2")
    prog = cjpeg(src, "prog.jpg", "-progressive", "-sample", "2x2")
    prog444 = cjpeg(src, "prog444.jpg", "-progressive", "-sample", "1x1")
    pgrey = cjpeg(src, "pgrey.jpg", "-progressive", "-grayscale")
    seq = cjpeg(src, "seq.jpg", "-scans", path("yc.scans"), "-sample", "2x2")
    prst = jpegtran(base, "prst.jpg", "-progressive", "-restart", "1")
    out = []
    for name, data in (("baseline", base), ("baseline with restarts", rst), ("progressive", prog),
                       ("progressive 4:4:4", prog444), ("progressive grey", pgrey),
                       ("three scans", seq), ("progressive with restarts", prst)):
        assert data.endswith(b"\xff\xd9")
        out.append((name + " without EOI", data[:-2], True, data))
        out.append((name + " without EOI's last byte", data[:-1], True, data))
    out.append(("baseline, then an APP segment past the end", base[:-2] + APP_PAST_END, True, base))
    out.append(("baseline, then a comment past the end", base[:-2] + COM_PAST_END, True, base))
    out.append(("progressive, then an APP segment past the end", prog[:-2] + APP_PAST_END, True, prog))
    out.append(("three scans, then an APP segment past the end", seq[:-2] + APP_PAST_END, True, seq))
    # Something missing: scans, part of a scan, restart intervals.
    soss = sos_offsets(prog)
    out.append(("progressive without its last scan", prog[:soss[-1]], False, None))
    out.append(("progressive after its first scan", prog[:soss[1]], False, None))
    out.append(("progressive, an APP segment past the end for its last scans",
                prog[:soss[-3]] + APP_PAST_END, False, None))
    out.append(("progressive cut inside its last scan", prog[:(soss[-1] + len(prog)) // 2], False, None))
    out.append(("progressive grey without its last scan", pgrey[:sos_offsets(pgrey)[-1]], False, None))
    out.append(("three scans without the last", seq[:sos_offsets(seq)[-1]], False, None))
    out.append(("baseline cut inside its scan", base[:(sos_offsets(base)[0] + len(base)) // 2], False, None))
    out.append(("baseline with restarts cut before a restart marker", rst[:rst_offsets(rst)[-2]], False, None))
    out.append(("progressive with restarts cut before a restart marker of its last scan",
                prst[:[r for r in rst_offsets(prst) if r > sos_offsets(prst)[-1]][-2]], False, None))
    return out


def main():
    os.makedirs(WORK, exist_ok=True)
    img = jpgbatch.synthetic(11, 50.0, 12)  # 227 x 149: partial MCUs on both sides
    src = path("src.ppm")
    ppm(src, img)
    cases = files(src)
    it = server(IMGTOOL)
    # jpgtool's decodes in two batch processes: whole, a region at 1/2 in
    # the bottom right corner, and the intact originals.
    lines = []
    for k, (name, data, good, orig) in enumerate(cases):
        jpg = path("c%d.jpg" % k)
        open(jpg, "wb").write(data)
        open(jpg + ".orig.jpg", "wb").write(orig or data)
        lines += ["decode %s %s.pnm" % (jpg, jpg), "decode %s %s.r.pnm --scale 2 --region 90,50,24,25" % (jpg, jpg),
                  "decode %s.orig.jpg %s.orig.pnm" % (jpg, jpg)]
    jres = jpgbatch.run_batches(ARM_RUN, JPGTOOL, lines, WORK, workers=2)
    for k, (name, data, good, orig) in enumerate(cases):
        jpg = path("c%d.jpg" % k)
        verdicts = {}
        # jpgtool: 0 good, 2 flagged, anything else a failure.
        for road, (rc, msg) in zip(("jpgtool", "jpgtool region"), jres[3 * k:3 * k + 2]):
            verdicts[road] = {0: "good", 2: "flagged"}.get(rc, "exit %d %s" % (rc, msg))
        # imgtool decode: a word on stderr flags.
        for road, extra in (("imgtool decode", ["--format", "RGB888"]),
                            ("imgtool decode strips", ["--format", "I420", "--strip", "16"]),
                            ("imgtool decode scaled", ["--format", "NV21", "--size", "114x75"])):
            p = it.run(["decode", jpg, jpg + ".raw", *extra])
            verdicts[road] = ("exit %d %s" % (p.returncode, p.stdout) if p.returncode
                              else "flagged" if "incomplete or damaged" in p.stderr
                              else "good" if not p.stderr.strip() else "stderr " + p.stderr)
        # Loads refuse what is flagged.
        for road, extra in (("imgtool load", ["--format", "RGB888"]),
                            ("imgtool load scaled", ["--format", "RGB565", "--size", "57x38"])):
            p = it.run(["load", jpg, jpg + ".l.raw", *extra])
            verdicts[road] = ("good" if p.returncode == 0 else "flagged" if "0x1006" in p.stdout
                              else "exit %d %s" % (p.returncode, p.stdout))
        want = "good" if good else "flagged"
        wrong = {road: v for road, v in verdicts.items() if v != want}
        print("%-72s %s" % (name, want if not wrong else wrong))
        check(not wrong, "%s: want %s, got %s" % (name, want, wrong))
        if good and "jpgtool" not in wrong:
            # The same picture as the intact file, and djpeg's within 3.
            ours = read_pnm(jpg + ".pnm")
            check(jres[3 * k + 2][0] == 0 and np.array_equal(ours, read_pnm(jpg + ".orig.pnm")),
                  "%s: decodes as the intact file" % name)
            open(jpg + ".ref.pnm", "wb").write(subprocess.run(
                ["djpeg", "-dct", "int", "-nosmooth", "-pnm", jpg + ".orig.jpg"],
                check=True, capture_output=True).stdout)
            ref = read_pnm(jpg + ".ref.pnm")
            diff = np.abs(ours.astype(int) - ref.astype(int)).max()
            check(diff <= 3, "%s: %d levels from djpeg" % (name, diff))
    T.finish()


if __name__ == "__main__":
    main()
