"""PNM pictures and PSNR for the host-side checks: pictures are numpy arrays
of h x w x channels 8-bit samples."""
import re

import numpy as np


def read_pnm(p):
    """A binary PGM (1 channel) or PPM (3 channels)."""
    d = open(p, "rb").read()
    m = re.match(rb"(P[56])\s+(\d+)\s+(\d+)\s+(\d+)\s", d)
    w, h = int(m.group(2)), int(m.group(3))
    ch = 3 if m.group(1) == b"P6" else 1
    return np.frombuffer(d[m.end():], np.uint8)[: w * h * ch].reshape(h, w, ch)


def write_ppm(p, a):
    h, w = a.shape[:2]
    with open(p, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h))
        f.write(np.ascontiguousarray(a, np.uint8).tobytes())


def psnr(a, b):
    """In dB; 99 for equal pictures, -1 for pictures of different shapes."""
    if a.shape != b.shape:
        return -1.0
    mse = np.mean((a.astype(float) - b.astype(float)) ** 2)
    return 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)
