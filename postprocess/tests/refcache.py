"""Reference pictures of the per-pixel oracles kept for both build trees.

The oracles' references depend on the case and the oracle code only, never
on the build: the plain and the sanitized runs of a check compute the same
ones, in pure Python, for most of their host time. With TARVEX_BURST_CACHE
(ctest passes it to both trees) a check keeps its references there in one
file per check under a key of every oracle source of this folder and the
numpy that ran them; a later run of either tree takes them from it and
computes only those it lacks. The file is written under a temporary name
and renamed into place, so that a run reading beside one writing sees the
old file or the new one whole; a file that cannot be read counts as none.
Without the variable every reference is computed.
"""
import glob
import hashlib
import os
import sys
import threading

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "run-tests.d", "testlib"))
import keptfile  # noqa: E402


def _code_print():
    h = hashlib.sha256()
    for name in sorted(glob.glob(os.path.join(HERE, "*.py"))):
        h.update(os.path.basename(name).encode() + b"\0")
        with open(name, "rb") as f:
            h.update(f.read())
    h.update(np.__version__.encode())
    return h.hexdigest()[:20]


def plain(v):
    """A hashable text of an argument: arrays by their type, shape and bytes."""
    if isinstance(v, np.ndarray):
        return "array %s %s %s" % (v.dtype.str, v.shape, hashlib.sha256(v.tobytes()).hexdigest())
    if isinstance(v, (list, tuple)):
        return "(" + ", ".join(plain(x) for x in v) + ")"
    return repr(v)


class RefCache:
    def __init__(self, check):
        root = os.environ.get("TARVEX_BURST_CACHE") or None
        self.check = check
        self.path = os.path.join(root, "oracle-refs", "%s-%s.pickle" % (check, _code_print())) if root else None
        self.known, self.made = {}, {}
        self.hits = 0
        self.lock = threading.Lock()
        if self.path:
            self.known = keptfile.load(self.path)  # none yet, or damaged: all computed

    def get(self, args, make):
        """make() under the key of args (a copy of the kept array when there
        is one)."""
        key = plain(args)
        with self.lock:
            got = self.known.get(key)
            if got is not None:
                self.hits += 1
                return got.copy()
        value = make()
        with self.lock:
            self.made[key] = value.copy()
        return value

    def save(self):
        """Writes the kept and the new references when there are new ones."""
        if self.path and self.made:
            keptfile.save(self.path, {**self.known, **self.made})
