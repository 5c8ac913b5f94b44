"""Runs the built compassd through tools/compassd-sim and collects what it did.

Used by the daemon's script tests; needs TARVEX_SOURCE_DIR and
TARVEX_BINARY_DIR (set by ctest).
"""
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile
import traceback

SRC = os.environ.get("TARVEX_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BUILD = os.environ.get("TARVEX_BINARY_DIR") or os.path.join(SRC, "build", "arm")
SIM = os.path.join(SRC, "tools", "compassd-sim")
TAG = "CorlanOrvApiDaemon"


class Run:
    def __init__(self, rc, records, log, trace, root):
        self.rc = rc
        self.records = records  # lists of 15 ints
        self.log = log          # (priority, text) in order
        self.trace = trace      # stand-in trace lines
        self.root = root

    def texts(self, prio=None):
        return [t for p, t in self.log if prio is None or p == prio]

    def count(self, text, prio=6):
        return sum(1 for p, t in self.log if t == text and p == prio)

    def has(self, text, prio=6):
        return self.count(text, prio) > 0

    def cycles(self):
        """Trace lines grouped per cycle (split at each sleep)."""
        out, cur = [], []
        started = False
        for line in self.trace:
            if line.startswith("ioctl GET_ENABLE_A"):
                started = True
            if not started or line == "end":
                continue
            cur.append(line)
            if line.startswith("sleep "):
                out.append(cur)
                cur = []
        if cur:
            out.append(cur)
        return out

    def sleeps(self):
        return [int(l.split()[1]) for l in self.trace if l.startswith("sleep ")]

    def after_start(self):
        """Log entries after the start-up sequence."""
        for i, (p, t) in enumerate(self.log):
            if t == "[START_CL3D]":
                return self.log[i + 1:]
        return []


def parse_log(text):
    """Entries of the log stand-in ("priority tag text\n"); texts may hold
    newlines of their own."""
    chunks = re.split(r"(?m)^(\d+) %s " % TAG, text)
    entries = []
    for i in range(1, len(chunks) - 1, 2):
        body = chunks[i + 1]
        entries.append((int(chunks[i]), body[:-1] if body.endswith("\n") else body))
    return entries


def scenario_line(activate, delay, acc_valid=0, a=(0, 0, 0), mag_valid=0, m=(0, 0, 0),
                  text=(0, 0, 0), extra=""):
    words = [activate, delay, acc_valid, *a, mag_valid, *m]
    tail = "-" if text is None else " ".join(str(v) for v in text)
    return " ".join(str(w) for w in words) + " " + tail + (" " + extra if extra else "")


def run(lines, root=None, fail=None, files=None, timeout=600):
    """Plays the scenario lines; files maps names in the calibration directory
    to their bytes before the run. Returns a Run."""
    with tempfile.TemporaryDirectory(prefix="compassd_sim_") as tmp:
        scen = os.path.join(tmp, "scenario.txt")
        rec = os.path.join(tmp, "record.txt")
        log = os.path.join(tmp, "log.txt")
        trace = os.path.join(tmp, "trace.txt")
        if root is None:
            root = os.path.join(tmp, "orvapi")
            os.mkdir(root)
        for name, data in (files or {}).items():
            with open(os.path.join(root, name), "wb") as f:
                f.write(data)
        with open(scen, "w") as f:
            f.write("\n".join(lines) + "\n")
        env = dict(os.environ)
        env.update(TARVEX_BUILD_DIR=BUILD, SENSOR_TRACE=trace, TARVEX_LOG_FILE=log)
        env.pop("SENSOR_FAIL", None)
        if fail:
            env["SENSOR_FAIL"] = fail
        p = subprocess.run([SIM, scen, rec, root], env=env, timeout=timeout,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if p.stderr:
            sys.stderr.write(p.stderr.decode(errors="replace"))

        def slurp(path):
            try:
                with open(path, errors="replace") as f:
                    return f.read()
            except FileNotFoundError:
                return ""
        records = [[int(w) for w in l.split()] for l in slurp(rec).splitlines() if l.strip()]
        return Run(p.returncode, records, parse_log(slurp(log)), slurp(trace).splitlines(), root)


def main(cases):
    """Runs test functions in parallel; prints one line per case."""
    workers = min(4, os.cpu_count() or 1)
    failed = 0

    def one(fn):
        try:
            fn()
            return None
        except Exception:  # noqa: BLE001 - report every failure
            return traceback.format_exc()

    with concurrent.futures.ThreadPoolExecutor(workers) as ex:
        results = list(ex.map(one, cases))
    for fn, err in zip(cases, results):
        if err:
            failed += 1
            print("FAIL %s\n%s" % (fn.__name__, err))
        else:
            print("ok   %s" % fn.__name__)
    print("%d passed, %d failed" % (len(cases) - failed, failed))
    sys.exit(1 if failed else 0)


def check(cond, msg):
    if not cond:
        raise AssertionError(msg)


def tdiv(a, b):
    """Integer division truncating toward zero (C semantics)."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q
