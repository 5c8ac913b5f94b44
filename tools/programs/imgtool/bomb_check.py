#!/usr/bin/python3
"""Header bombs on every road: small cjpeg files (4:2:0, progressive, grey,
4:4:4 with a restart marker every MCU) whose frame header claims 65500 x
65500, 32766 x 32766, 20000 x 20000 or 12000 x 9000, bare and padded with
application segments (so that the stream holds more bytes than a bare
header bomb).

usage: bomb_check.py IMGTOOL JPGTOOL

Roads: the bridges' frame load (imgtool bridge, NV21 and YUYV), loads at
640 x 480 and at the picture's own size, the crop load, jpegcrop, fit,
imgtool decode at 640 x 480 and jpgtool decode at 1/8. Each answers with a
clear result: the loads, crop, fit and bridge refuse (0x1006, or 0x4 for a
picture a 32-bit process cannot hold); decode and jpgtool hand back the
picture they were asked for and say it is incomplete (or refuse with a
code). The heap (counted through the memory functions, `imgtool
--heap-peak`) never holds more than the output asked for and the decode's
working rows (32 MiB whatever the claim: bands of rows, never a picture);
a bare bomb costs the bridges no frame at all (below 4 MiB). The bridge
rows run once more in a process of their own, whose peak resident memory
stays below half the frame: it is never filled.
Prints "N passed, N failed".
"""
import os
import signal
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checklib import ARM_RUN, BIN, Tally, ppm, server  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "jpgtool"))
import jpgbatch  # noqa: E402

IMGTOOL, JPGTOOL = sys.argv[1], sys.argv[2]
WORK = os.path.join(BIN, "imgtool-bomb-check")
SANITIZED = os.environ.get("TARVEX_SANITIZE", "0") in ("1", "ON", "TRUE")
T = Tally()
check = T.check
SLACK = 32 << 20
KINDS = (("420", ["-sample", "2x2"]), ("progressive", ["-sample", "2x2", "-progressive"]),
         ("grey", ["-grayscale"]), ("444 restarts", ["-sample", "1x1", "-restart", "1B"]))
SIZES = ((65500, 65500), (32766, 32766), (20000, 20000), (12000, 9000))


def path(name):
    return os.path.join(WORK, name)


def claim(data, w, h, pad):
    d = bytearray(data)
    for sof in (b"\xff\xc0", b"\xff\xc2"):
        i = d.find(sof)
        if i >= 0:
            d[i + 5:i + 7] = h.to_bytes(2, "big")
            d[i + 7:i + 9] = w.to_bytes(2, "big")
    segs = b""
    while pad > 0:
        n = min(pad, 60000)
        segs += b"\xff\xef" + (n - 2).to_bytes(2, "big") + b"Z" * (n - 4)
        pad -= n
    return bytes(d[:2]) + segs + bytes(d[2:])


def run_peak(tool, args, timeout=300):
    """A run of its own with its peak resident memory in bytes (of the
    emulator, which the wrapper script becomes); None when it had to be
    stopped after `timeout` seconds."""
    with tempfile.TemporaryFile() as o:
        p = subprocess.Popen([ARM_RUN, tool, *args], stdout=o, stderr=subprocess.DEVNULL)
        timer = threading.Timer(timeout, p.kill)
        timer.start()
        _, status, usage = os.wait4(p.pid, 0)
        timer.cancel()
        code = os.waitstatus_to_exitcode(status)
        if code == -signal.SIGKILL:
            return None, 0
        o.seek(0)
        return subprocess.CompletedProcess(p.args, code, o.read().decode()), usage.ru_maxrss * 1024


def heap_peak(stderr):
    for line in stderr.splitlines():
        if line.startswith("heap peak "):
            return int(line.split()[2])
    return None


def main():
    os.makedirs(WORK, exist_ok=True)
    src = path("src.ppm")
    ppm(src, jpgbatch.synthetic(3, 40.0, 10, h=48, w=64))
    it = server(IMGTOOL)
    bombs = []
    for kind, opts in KINDS:
        small = subprocess.run(["cjpeg", *opts, src], check=True, capture_output=True).stdout
        # Under the sanitizers the largest and the smallest claims.
        for w, h in SIZES[::3] if SANITIZED else SIZES:
            # Padding a bare bomb past the bytes its size needs at the least
            # (one bit for each MCU of 32 x 32 pixels) makes the decode meet
            # the end of the data.
            for pad in (0, (w // 32 + 1) * (h // 32 + 1) // 8 + 4096):
                name = "%s %dx%d%s" % (kind, w, h, " padded" if pad else "")
                jpg = path("b-%s-%d-%d-%d.jpg" % (kind.replace(" ", ""), w, h, pad))
                open(jpg, "wb").write(claim(small, w, h, pad))
                bombs.append((name, jpg, w, h, pad))
    for name, jpg, w, h, pad in bombs:
        roads = [("bridge NV21", ["bridge", jpg, path("o.raw"), "--format", "NV21"], w * h * 3 // 2),
                 ("bridge YUYV", ["bridge", jpg, path("o.raw"), "--format", "YUYV"], w * h * 2),
                 ("load 640x480", ["load", jpg, path("o.raw"), "--format", "RGBA8888", "--size", "640x480"],
                  640 * 480 * 4),
                 ("load GRAY8", ["load", jpg, path("o.raw"), "--format", "GRAY8"], w * h),
                 ("load crop", ["load", jpg, path("o.raw"), "--format", "RGB888", "--crop", "0,0,64,48"],
                  64 * 48 * 3),
                 ("jpegcrop", ["jpegcrop", jpg, "0,0,64,48", path("o.jpg")], 64 * 48 * 3),
                 ("fit", ["fit", jpg, "100000", path("o.jpg"), "--size", "640x480"], 640 * 480 * 3),
                 ("decode 640x480", ["decode", jpg, path("o.raw"), "--format", "NV21", "--size", "640x480"],
                  640 * 480 * 3 // 2)]
        for road, args, out in roads:
            p = it.run(["--heap-peak", *args])
            peak = heap_peak(p.stderr)
            code = p.stdout.strip()
            if road.startswith("decode"):
                ok = (p.returncode == 0 and "incomplete or damaged" in p.stderr) or \
                     (p.returncode == 1 and "0x" in code)
            else:
                ok = p.returncode == 1 and ("0x1006" in code or code.endswith("0x4"))
            check(ok, "%s, %s: exit %d %r %r" % (name, road, p.returncode, code, p.stderr[-200:]))
            check(peak is not None and peak <= out + SLACK,
                  "%s, %s: heap peak %s for an output of %d" % (name, road, peak, out))
            if road.startswith("bridge") and not pad:
                check(peak is not None and peak < 4 << 20, "%s, %s: bare bomb held %s" % (name, road, peak))
        # jpgtool decodes at 1/8: the picture it was asked for, flagged (exit
        # 2), or refused (exit 1) where 1/8 is still too large for the tool.
        if pad:
            continue
        p = subprocess.run([ARM_RUN, JPGTOOL, "decode", jpg, path("o.ppm"), "--scale", "8"],
                           capture_output=True, text=True, timeout=300)
        check(p.returncode in (1, 2), "%s, jpgtool 1/8: exit %d %r" % (name, p.returncode, p.stderr[-200:]))
    # The bridges never fill the frame: a process of its own keeps its peak
    # resident memory far below the frame's bytes.
    for name, jpg, w, h, pad in bombs:
        if not pad or w * h * 3 // 2 > 1 << 30 or (SANITIZED and (w, h) != (12000, 9000)):
            continue
        p, rss = run_peak(IMGTOOL, ["bridge", jpg, path("o.raw"), "--format", "NV21"])
        check(p is not None and p.returncode == 1 and "0x1006" in p.stdout,
              "%s, bridge alone: %s" % (name, p and (p.returncode, p.stdout)))
        check(rss < w * h * 3 // 4, "%s, bridge alone: peak resident %d MB for a frame of %d MB"
              % (name, rss >> 20, (w * h * 3 // 2) >> 20))
    T.finish()


if __name__ == "__main__":
    main()
