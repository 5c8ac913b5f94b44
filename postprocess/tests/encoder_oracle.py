#!/usr/bin/python3
"""Disassembles the words of every encoder case with the cross binutils'
objdump and compares them with the case's instruction text.

usage: encoder_oracle.py EZUENC_TOOL
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

TOOL = sys.argv[1]
SRC = os.environ.get("TARVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
ARM_RUN = os.path.join(SRC, "tools", "arm-run")
OBJDUMP = shutil.which("arm-linux-gnueabihf-objdump")
if not OBJDUMP:
    print("skipped: arm-linux-gnueabihf-objdump missing")
    sys.exit(77)


def disassemble(words, tmp):
    path = os.path.join(tmp, "w.bin")
    with open(path, "wb") as f:
        f.write(struct.pack("<%dI" % len(words), *words))
    out = subprocess.run([OBJDUMP, "-D", "-b", "binary", "-marm", path], capture_output=True, text=True).stdout
    texts = []
    for line in out.splitlines():
        m = re.match(r"\s*[0-9a-f]+:\s+[0-9a-f]{8}\s+(.*)$", line)
        if m:
            text = re.split(r"\s[;@]", m.group(1))[0]
            texts.append(" ".join(text.replace("\t", " ").split()))
    return texts


def main():
    res = subprocess.run([ARM_RUN, TOOL], capture_output=True, text=True)
    if res.returncode != 0:
        print(res.stdout, res.stderr)
        return 1
    failures = 0
    lines = res.stdout.splitlines()
    with tempfile.TemporaryDirectory() as tmp:
        for line in lines:
            name, words, want = line.split("\t")
            if words.startswith("COUNT"):
                failures += 1
                print("FAIL %s: passes counted %s" % (name, words))
                continue
            got = disassemble([int(w, 16) for w in words.split()], tmp)
            if got != want.split("|"):
                failures += 1
                print("FAIL %s: %s, wanted %s" % (name, " | ".join(got), want))
            else:
                print("ok   %s: %s" % (name, " | ".join(got)))
    print("%d cases, %d failed" % (len(lines), failures))
    return 1 if failures or not lines else 0


if __name__ == "__main__":
    sys.exit(main())
