"""Runs the ARM probe of the azimuth library under qemu (tools/arm-run)."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.environ.get("TARVEX_SOURCE_DIR", os.path.normpath(os.path.join(HERE, "..", "..")))


def run_probe(probe, lines):
    """Feeds the command lines to the probe and returns its output lines."""
    text = "".join(l + "\n" for l in lines)
    res = subprocess.run([os.path.join(REPO, "tools", "arm-run"), probe], input=text,
                         capture_output=True, text=True, timeout=1200)
    if res.returncode != 0:
        sys.stderr.write(res.stderr)
        raise SystemExit("probe failed with %d" % res.returncode)
    return res.stdout.splitlines()


class Checker:
    """Counts failures; prints the first few of each kind."""

    def __init__(self):
        self.failures = 0
        self.shown = {}
        self.checks = 0

    def check(self, kind, ok, msg):
        self.checks += 1
        if ok:
            return
        self.failures += 1
        n = self.shown.get(kind, 0)
        if n < 5:
            print("FAIL %s: %s" % (kind, msg))
        self.shown[kind] = n + 1

    def finish(self):
        print("%d checks, %d failures" % (self.checks, self.failures))
        sys.exit(1 if self.failures else 0)
