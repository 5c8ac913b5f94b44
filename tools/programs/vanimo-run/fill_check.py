#!/usr/bin/python3
"""tools/vanimo-run on a burst whose JPEGs put 0xFF fill bytes before their
markers (a JPEG may pad any marker with them): the driver finds the frame
size behind them and hands the burst to the library, which runs it.

usage: fill_check.py BUILD_DIR
"""
import os
import subprocess
import sys
import tempfile

SRC = os.environ.get("TARVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
SAMPLE = os.path.join(SRC, "samples", "objremove")


def padded(data):
    """Three fill bytes before every marker segment ahead of the scan."""
    out, i = bytearray(data[:2]), 2
    while i + 4 <= len(data) and data[i] == 0xFF:
        marker = data[i + 1]
        length = (data[i + 2] << 8) | data[i + 3]
        out += b"\xff\xff\xff" + data[i:i + 2 + length]
        i += 2 + length
        if marker == 0xDA:
            break
    return bytes(out) + data[i:]


def main():
    build = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        for k in range(1, 6):
            with open(os.path.join(SAMPLE, "f%d.jpg" % k), "rb") as f:
                data = f.read()
            with open(os.path.join(tmp, "f%d.jpg" % k), "wb") as f:
                f.write(padded(data))
        # An ASan build needs its runtimes preloaded into the Java runtime.
        env = dict(os.environ, TARVEX_BUILD_DIR=build, TARVEX_ASAN=os.environ.get("TARVEX_SANITIZE", "0"))
        p = subprocess.run([os.path.join(SRC, "tools", "vanimo-run"), tmp, os.path.join(tmp, "out.jpg")],
                           capture_output=True, text=True, timeout=900, env=env)
        print(p.stdout.strip())
        print(p.stderr.strip()[-500:])
        lines = p.stdout.split("\n")
        ok = p.returncode == 0 and any(l.startswith("init ") and l.endswith(" 0") for l in lines) and \
            any(l.startswith("auto 0x800") for l in lines)
        print("passed" if ok else "FAILED")
        return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
