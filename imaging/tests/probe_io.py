"""Shared parts of the imaging oracle scripts: running a probe under qemu on
a payload of little-endian cases, reading what it writes, and the tally of
checks."""
import os
import struct
import subprocess
import tempfile

import numpy as np

SRC = os.environ.get("TARVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
ARM_RUN = os.path.join(SRC, "tools", "arm-run")
failures = []
checks = 0


def check(ok, what):
    global checks
    checks += 1
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def passed():
    return checks - len(failures)


def run(probe, cmd, payload):
    """The probe's output for `cmd` on the payload; the script stops when
    the probe fails."""
    with tempfile.TemporaryDirectory() as d:
        i, o = os.path.join(d, "in"), os.path.join(d, "out")
        with open(i, "wb") as f:
            f.write(payload)
        r = subprocess.run([ARM_RUN, probe, cmd, i, o], capture_output=True, text=True)
        if r.returncode != 0:
            print(r.stdout, r.stderr)
            raise SystemExit("probe %s failed with %d" % (cmd, r.returncode))
        with open(o, "rb") as f:
            return f.read()


def i32(*v):
    return struct.pack("<%di" % len(v), *v)


def f32(*v):
    return struct.pack("<%df" % len(v), *v)


class Out:
    """Reads a probe's output front to back."""

    def __init__(self, data):
        self.d, self.p = data, 0

    def ints(self, n):
        v = struct.unpack_from("<%di" % n, self.d, self.p)
        self.p += 4 * n
        return v

    def array(self, n, dtype, shape):
        size = np.dtype(dtype).itemsize * n
        a = np.frombuffer(self.d, dtype=dtype, count=n, offset=self.p).reshape(shape)
        self.p += size
        return a
