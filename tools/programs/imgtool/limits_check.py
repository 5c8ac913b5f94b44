#!/usr/bin/python3
"""Checks what `imgtool` does at its limits.

usage: limits_check.py IMGTOOL

- A 1.4 KB JPEG (baseline 4:4:4, progressive, baseline with restarts) whose header claims
  64250 x 64250 decodes to 640 x 480 within 30 s under qemu (the data ends
  after one MCU: the rest is fill, which is written without decoding) and
  says on stderr that the data ended early; a cut photo says so too, a whole
  one does not. At its own size it is refused with a code (the picture
  cannot be held in a 32-bit process), not an abort.
- Loads of such files at their own size (20000 x 20000 grey to GRAY8 and
  RGBA8888, 10000 x 10000 4:4:4 and progressive) stop at the first strip of
  fill with 0x1006 (or 0x4 where the bitmap cannot be had), and the run's
  peak memory stays below half the picture's bytes: neither the fill nor a
  clearing of the bitmap writes all of it.
- --size 0x5, 5x0, -3x4 and 5x are refused as usage errors (exit 2), and
  so is an --opacity outside 0 to 255.
- Writes that fail (a file-size limit) give the write code 0x1007 with a
  message in jpegcrop, load and decode, and leave no file behind.
- Packed 4:2:2 rows are whole pixel pairs in decode, load and save alike: a
  YUYV decode of an odd-width JPEG saves back with `save ... YUYV`.
- A save under a file-size limit fails and keeps the file that was there,
  through the file and the memory roads, for JPEG and BMP.
- JPEGs of 32768 pixels or more on a side (40000 x 160 grey and 160 x 40000
  4:2:0) decode and load to every scaled size that fits, close to djpeg's
  picture (mean within 3 levels); converted at their own size they are
  refused as too large (0x4), never as a bad argument; in their own colour
  and size they decode. A 200 x 100 crop of a 40000 x 160 colour panorama
  decodes, loads and crops (jpegcrop) close to djpeg's picture.
Prints "N passed, N failed".
"""
import os
import resource
import signal
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checklib import ARM_RUN, BIN, Tally, ppm, server  # noqa: E402
TOOL = sys.argv[1]
WORK = os.path.join(BIN, "imgtool-limits-check")
T = Tally()
check = T.check
SANITIZED = os.environ.get("TARVEX_SANITIZE") in ("1", "ON", "TRUE")


def cjpeg(src, dst, *extra):
    with open(dst, "wb") as f:
        f.write(subprocess.run(["cjpeg", *extra, src], check=True, capture_output=True).stdout)
    return dst


def claim(path, out, w, h):
    d = bytearray(open(path, "rb").read())
    for sof in (b"\xff\xc0", b"\xff\xc2"):
        i = d.find(sof)
        if i >= 0:
            d[i + 5:i + 7] = h.to_bytes(2, "big")
            d[i + 7:i + 9] = w.to_bytes(2, "big")
    open(out, "wb").write(d)
    return out


def run(args, fsize=None, timeout=120):
    """A run of its own (for limits and timing), with its wall time."""
    def limit():
        if fsize is not None:
            # Writes past the limit fail (EFBIG) instead of ending the process.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (fsize, resource.RLIM_INFINITY))
    t = time.time()
    p = subprocess.run([ARM_RUN, TOOL, *args], capture_output=True, text=True, preexec_fn=limit,
                       timeout=timeout)
    return p, time.time() - t


def run_peak(args, timeout=300):
    """A run of its own with its peak resident memory in bytes (of the
    emulator, which the wrapper script becomes); None when it had to be
    stopped after `timeout` seconds."""
    with tempfile.TemporaryFile() as o:
        p = subprocess.Popen([ARM_RUN, TOOL, *args], stdout=o, stderr=subprocess.DEVNULL)
        timer = threading.Timer(timeout, p.kill)
        timer.start()
        _, status, usage = os.wait4(p.pid, 0)
        timer.cancel()
        p.returncode = os.waitstatus_to_exitcode(status)
        if p.returncode == -signal.SIGKILL:
            return None, 0
        o.seek(0)
        return subprocess.CompletedProcess(p.args, p.returncode, o.read().decode()), usage.ru_maxrss * 1024


def bombs(src):
    small = cjpeg(src, os.path.join(WORK, "small.jpg"), "-sample", "1x1")
    prog = cjpeg(src, os.path.join(WORK, "smallp.jpg"), "-sample", "2x2", "-progressive")
    # With restart intervals the end of the data is the reader's own call:
    # no restart marker ends it.
    rst = cjpeg(src, os.path.join(WORK, "smallr.jpg"), "-sample", "1x1", "-restart", "1")
    out = os.path.join(WORK, "bomb.raw")
    for name, jpg in (("baseline", small), ("progressive", prog), ("restart", rst)):
        bomb = claim(jpg, os.path.join(WORK, "bomb-%s.jpg" % name), 64250, 64250)
        check(os.path.getsize(bomb) < 2000, "%s bomb is small" % name)
        try:
            p, secs = run(["decode", bomb, out, "--format", "RGBA8888", "--size", "640x480"])
        except subprocess.TimeoutExpired:
            check(False, "%s bomb at 640x480: still decoding after 120 s" % name)
            continue
        check(p.returncode == 0 and p.stdout.split() == ["640", "480"],
              "%s bomb at 640x480: exit %d %s" % (name, p.returncode, p.stdout))
        check(secs < 30, "%s bomb at 640x480 took %.1f s" % (name, secs))
        check("incomplete or damaged" in p.stderr, "%s bomb: no word of the early end: %s" % (name, p.stderr))
        p, secs = run(["decode", bomb, out, "--format", "RGBA8888"])
        check(p.returncode == 1 and "0x4" in p.stdout and secs < 30,
              "%s bomb at its own size: exit %d %s %s" % (name, p.returncode, p.stdout, p.stderr[-300:]))
    whole = cjpeg(src, os.path.join(WORK, "whole.jpg"), "-sample", "2x2")
    data = open(whole, "rb").read()
    cut = os.path.join(WORK, "cut.jpg")
    sos = data.find(b"\xff\xda")
    open(cut, "wb").write(data[: sos + (len(data) - sos) // 2])
    # Fit, load and crop of bombs and of a cut file stop at the end of the
    # data and report it (0x1006), or refuse a size (0x4), in seconds.
    grey = cjpeg(src, os.path.join(WORK, "grey.jpg"), "-grayscale")
    for name, jpg in (("grey 65500", claim(grey, os.path.join(WORK, "g65500.jpg"), 65500, 65500)),
                      ("grey 20000", claim(grey, os.path.join(WORK, "g20000.jpg"), 20000, 20000)),
                      ("baseline 64250", os.path.join(WORK, "bomb-baseline.jpg")),
                      ("progressive 64250", os.path.join(WORK, "bomb-progressive.jpg")), ("cut", cut)):
        for args in (["fit", jpg, "100000", out], ["fit", jpg, "100000", out, "--size", "640x480"],
                     ["load", jpg, out, "--format", "RGBA8888", "--size", "640x480"],
                     ["jpegcrop", jpg, "0,0,40,30", out]):
            try:
                p, secs = run(args)
            except subprocess.TimeoutExpired:
                check(False, "%s %s: still running after 120 s" % (args[0], name))
                continue
            code = p.stdout.strip()
            check(p.returncode == 1 and ("0x1006" in code or "0x4" in code) and secs < 30,
                  "%s %s %s: exit %d %s in %.1f s" % (name, args[0], " ".join(args[4:]), p.returncode, code, secs))
    # Loads at the picture's own size stop at the first strip of fill: the
    # bitmap's pages are never all written (by the fill or by clearing), so
    # the run's peak memory stays far below the picture's bytes. (The time
    # limit only guards against a hang.)
    c10000 = claim(small, os.path.join(WORK, "c10000.jpg"), 10000, 10000)
    p10000 = claim(prog, os.path.join(WORK, "p10000.jpg"), 10000, 10000)
    for name, jpg, fmt, size in (("grey 20000", os.path.join(WORK, "g20000.jpg"), "GRAY8", 20000 * 20000),
                                 ("grey 20000", os.path.join(WORK, "g20000.jpg"), "RGBA8888", 20000 * 20000 * 4),
                                 ("4:4:4 10000", c10000, "RGBA8888", 10000 * 10000 * 4),
                                 ("progressive 10000", p10000, "RGB888", 10000 * 10000 * 3)):
        p, peak = run_peak(["load", jpg, out, "--format", fmt])
        if p is None:
            check(False, "load %s in %s at its own size: still running after 300 s" % (name, fmt))
            continue
        code = p.stdout.strip()
        check(p.returncode == 1 and ("0x1006" in code or "0x4" in code),
              "load %s in %s at its own size: exit %d %s" % (name, fmt, p.returncode, code))
        check(peak < size // 2, "load %s in %s at its own size: peak memory %d MB for a picture of %d MB"
              % (name, fmt, peak >> 20, size >> 20))
    for jpg, ended in ((whole, False), (cut, True)):
        p = server(TOOL).run(["decode", jpg, out, "--format", "NV21"])
        check(p.returncode == 0 and (("incomplete or damaged" in p.stderr) == ended),
              "%s: exit %d, stderr %r" % (os.path.basename(jpg), p.returncode, p.stderr))


def sizes(jpg):
    out = os.path.join(WORK, "s.raw")
    for bad in ("0x5", "5x0", "-3x4", "5x", "x5", "5x5x"):
        for cmd in (["decode", jpg, out, "--format", "RGBA8888", "--size", bad],
                    ["load", jpg, out, "--format", "RGBA8888", "--size", bad]):
            p = server(TOOL).run(cmd)
            check(p.returncode == 2, "%s --size %s: exit %d" % (cmd[0], bad, p.returncode))
    for bad in ("300", "256", "-1", "abc", ""):
        p = server(TOOL).run(["decode", jpg, out, "--format", "RGBA8888", "--opacity", bad])
        check(p.returncode == 2, "decode --opacity %r: exit %d" % (bad, p.returncode))
    p = server(TOOL).run(["decode", jpg, out, "--format", "RGBA8888", "--opacity", "255"])
    check(p.returncode == 0, "decode --opacity 255: exit %d" % p.returncode)


def yuyv(src):
    jpg = cjpeg(src, os.path.join(WORK, "odd.jpg"), "-sample", "2x1")  # 61 x 41
    raw = os.path.join(WORK, "odd-decode.raw")
    p = server(TOOL).run(["decode", jpg, raw, "--format", "YUYV"])
    check(p.returncode == 0 and os.path.getsize(raw) == 31 * 4 * 41,
          "YUYV decode of 61 x 41: %d bytes" % (os.path.getsize(raw) if os.path.exists(raw) else -1))
    loaded = os.path.join(WORK, "odd-load.raw")
    p = server(TOOL).run(["load", jpg, loaded, "--format", "YUYV"])
    check(p.returncode == 0 and os.path.getsize(loaded) == 31 * 4 * 41,
          "YUYV load of 61 x 41: %d bytes" % (os.path.getsize(loaded) if os.path.exists(loaded) else -1))
    back = os.path.join(WORK, "odd-back.jpg")
    p = server(TOOL).run(["save", raw, "61", "41", "YUYV", back])
    check(p.returncode == 0 and p.stdout.split() == ["61", "41"], "YUYV save of the decode: %s %s" %
          (p.stdout, p.stderr[-300:]))
    # Read back, the rows line up with the decode's (luma bytes, 4:2:2 again).
    again = os.path.join(WORK, "odd-again.raw")
    p = server(TOOL).run(["decode", back, again, "--format", "YUYV"])
    if p.returncode == 0:
        a = np.fromfile(raw, np.uint8).reshape(41, 124)[:, 0::2][:, :61].astype(float)
        b = np.fromfile(again, np.uint8).reshape(41, 124)[:, 0::2][:, :61].astype(float)
        mse = np.mean((a - b) ** 2)
        value = 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)
        check(value >= 30, "YUYV saved and decoded again: luma PSNR %.2f" % value)
    else:
        check(False, "YUYV decode of the saved file: %s" % p.stdout)


def saves(src):
    raw = os.path.join(WORK, "big.raw")
    h, w = 149, 227
    a = (np.random.RandomState(3).rand(h, w, 4) * 255).astype(np.uint8)
    a.tofile(raw)
    for via in (["--via", "file"], ["--via", "memory"], ["--type", "bmp"]):
        target = os.path.join(WORK, "kept.out")
        open(target, "wb").write(b"old picture")
        p, _ = run(["save", raw, str(w), str(h), "RGBA8888", target, *via], fsize=4000)
        left = sorted(n for n in os.listdir(WORK) if n.startswith("kept.out"))
        check(p.returncode != 0 and open(target, "rb").read() == b"old picture" and left == ["kept.out"],
              "save %s under a 4,000-byte limit: exit %d, files %s" % (" ".join(via), p.returncode, left))
        p = server(TOOL).run(["save", raw, str(w), str(h), "RGBA8888", target, *via])
        check(p.returncode == 0 and os.path.getsize(target) > 4000, "save %s without a limit" % " ".join(via))
    # Writes of the other commands under the limit fail with the write
    # code (0x1007) and a message, and leave nothing behind. (The sanitizer
    # runtime cannot start under a file-size limit in the emulator: these
    # run in the plain build only.)
    if SANITIZED:
        print("note: write failures of jpegcrop, load and decode not tried under the sanitizer")
        return
    big = os.path.join(WORK, "big.ppm")
    ppm(big, (np.random.RandomState(4).rand(200, 300, 3) * 255).astype(np.uint8))
    jpg = cjpeg(big, os.path.join(WORK, "big.jpg"), "-quality", "95")
    for args in (["jpegcrop", jpg, "0,0,300,200"], ["load", jpg], ["decode", jpg]):
        target = os.path.join(WORK, "kept.out")
        open(target, "wb").write(b"old picture")
        extra = ["--format", "RGBA8888"] if args[0] != "jpegcrop" else []
        p, _ = run(args + [target] + extra, fsize=4000)
        left = sorted(n for n in os.listdir(WORK) if n.startswith("kept.out"))
        check(p.returncode == 1 and "0x1007" in p.stdout and left == ["kept.out"],
              "%s under a 4,000-byte limit: exit %d %s, files %s" % (args[0], p.returncode, p.stdout.strip(), left))
        if args[0] == "jpegcrop":
            check(open(target, "rb").read() == b"old picture", "jpegcrop keeps the old file")


# The wide, tall and panorama pictures' runs need no process of their own
# (no limit, no timing): they go through the tool's server, one process
# start instead of one a run.
def wide():
    for name, w, h, opts in (("wide", 40000, 160, ["-grayscale"]), ("tall", 160, 40000, ["-sample", "2x2"])):
        # A row of sines times a column of cosines (the same numbers as over
        # a full grid, for a 250th of the work).
        xx, yy = np.arange(w), np.arange(h)[:, None]
        g = (128 + 100 * np.sin(xx / 37.0) * np.cos(yy / 23.0)).astype(np.uint8)
        src = os.path.join(WORK, name + ".ppm")
        ppm(src, np.dstack([g, 255 - g, g // 2]))
        jpg = cjpeg(src, os.path.join(WORK, name + ".jpg"), *opts)
        ref = subprocess.run(["djpeg", "-pnm", jpg], check=True, capture_output=True).stdout
        want = np.frombuffer(ref[-(w * h * (1 if opts[0] == "-grayscale" else 3)):], np.uint8).mean()
        out = os.path.join(WORK, name + ".raw")
        t = lambda a, b: (a, b) if w > h else (b, a)  # noqa: E731
        for road, cmd in enumerate(("decode", "load")):
            for k, size in enumerate((t(5000, 20), t(32000, 128), t(32000, 3), t(640, 2))):
                # Under the sanitizers (what counts there is the paths, the
                # picture's closeness is judged by the plain build) each
                # scaled size runs once, decode and load taking two each.
                if SANITIZED and k % 2 != road:
                    continue
                p = server(TOOL).run([cmd, jpg, out, "--format", "RGBA8888", "--size", "%dx%d" % size])
                ok = p.returncode == 0 and p.stdout.split() == [str(v) for v in size]
                px = np.fromfile(out, np.uint8).reshape(-1, 4) if ok else np.zeros((1, 4))
                colour = [k for k in range(4) if not (px[:, k] == 255).all()]  # not the alpha byte
                mean = px[:, colour].mean() if ok and len(colour) == 3 else -1
                check(ok and abs(mean - want) < 3, "%s %s at %dx%d: exit %d %s mean %.1f, djpeg's %.1f"
                      % (cmd, name, size[0], size[1], p.returncode, p.stdout.strip(), mean, want))
            p = server(TOOL).run([cmd, jpg, out, "--format", "RGBA8888"])
            check(p.returncode == 1 and "0x4" in p.stdout, "%s %s at its own size: exit %d %s"
                  % (cmd, name, p.returncode, p.stdout.strip()))
        native = "GRAY8" if opts[0] == "-grayscale" else "I420"
        p = server(TOOL).run(["decode", jpg, out, "--format", native])
        check(p.returncode == 0 and p.stdout.split() == [str(w), str(h)], "decode %s in %s: exit %d %s"
              % (name, native, p.returncode, p.stdout.strip()))


def psnr(a, b):
    m = ((a.astype(float) - b.astype(float)) ** 2).mean()
    return 99.0 if m == 0 else 10 * np.log10(255.0 ** 2 / m)


def panorama():
    """A 200 x 100 crop of a 40000 x 160 colour panorama through decode
    --region, load --crop and jpegcrop: converted in a frame around the
    crop, it matches djpeg's picture of the panorama cut to the crop, and
    decode gives the bytes it gives for the same crop of the panorama's
    first 30000 columns (which the converter takes whole)."""
    w, h, rect = 40000, 160, (20007, 30, 20207, 130)
    xx, yy = np.arange(w, dtype=float), np.arange(h, dtype=float)[:, None]  # a row and a column
    img = np.clip(np.dstack([128 + 100 * np.sin(xx / (31.0 + 6 * c) + c) * np.cos(yy / 23.0)
                             for c in range(3)]), 0, 255).astype(np.uint8)
    jpgs = []
    for name, cols in (("pano", w), ("pano30k", 30000)):
        ppm(os.path.join(WORK, name + ".ppm"), np.ascontiguousarray(img[:, :cols]))
        jpgs.append(cjpeg(os.path.join(WORK, name + ".ppm"), os.path.join(WORK, name + ".jpg"), "-sample", "2x2"))
    ref = subprocess.run(["djpeg", "-dct", "int", "-nosmooth", "-ppm", jpgs[0]], check=True,
                         capture_output=True).stdout
    ref = np.frombuffer(ref[-w * h * 3:], np.uint8).reshape(h, w, 3)[rect[1]:rect[3], rect[0]:rect[2]]
    box = "%d,%d,%d,%d" % rect
    got = {}
    for how, args in (("decode", ["decode", "{jpg}", "{out}", "--format", "RGB888", "--region", box]),
                      ("load", ["load", "{jpg}", "{out}", "--format", "RGB888", "--crop", box]),
                      ("jpegcrop", ["jpegcrop", "{jpg}", box, "{out}"])):
        for jpg in jpgs:
            out = os.path.join(WORK, "%s-%s.out" % (os.path.basename(jpg)[:-4], how))
            p = server(TOOL).run([a.format(jpg=jpg, out=out) for a in args])
            if jpg != jpgs[0]:
                got[how + "30k"] = open(out, "rb").read() if p.returncode == 0 else b""
                continue
            ok = p.returncode == 0
            if ok and how == "jpegcrop":
                pic = subprocess.run(["djpeg", "-ppm", out], capture_output=True).stdout
                px = np.frombuffer(pic[-200 * 100 * 3:], np.uint8).reshape(100, 200, 3)
                need = 30.0
            elif ok:
                got[how] = open(out, "rb").read()
                px = np.frombuffer(got[how], np.uint8).reshape(100, 200, 3)[:, :, ::-1]  # B,G,R bytes
                need = 38.0
            value = psnr(px, ref) if ok else 0.0
            check(ok and value >= need, "%s of a 40000-wide panorama: exit %d %s, %.1f dB to djpeg"
                  % (how, p.returncode, p.stdout.strip(), value))
    check(got.get("decode") == got.get("decode30k") and got.get("load") == got.get("load30k"),
          "the panorama crop converts as in a whole frame")


def main():
    os.makedirs(WORK, exist_ok=True)
    yy, xx = np.mgrid[0:41, 0:61].astype(float)
    img = np.clip(np.dstack([100 + 60 * np.sin(xx / 5), 50 + 3 * yy, 200 - 2 * xx]), 0, 255).astype(np.uint8)
    src = os.path.join(WORK, "src.ppm")
    ppm(src, img)
    bombs(src)
    sizes(cjpeg(src, os.path.join(WORK, "plain.jpg")))
    yuyv(src)
    saves(src)
    wide()
    panorama()
    T.finish()


if __name__ == "__main__":
    main()
