"""Results a check keeps between runs: one pickled table in a file named
PREFIX-KEY.pickle, KEY being 20 hex digits of whatever decides its content.

load() gives the table, or an empty one when the file is missing or cannot
be read (everything is computed again). save() writes under a temporary name
beside the file and renames it into place, so a run reading beside one
writing sees the old file or the new one whole, then removes the files of
the same prefix under other keys: no run asks for them again.
"""
import glob
import os
import pickle
import re
import tempfile


def load(path):
    try:
        with open(path, "rb") as f:
            table = pickle.load(f)
        return table if isinstance(table, dict) else {}
    except Exception:  # none yet, or damaged
        return {}


def save(path, table):
    folder, name = os.path.split(path)
    m = re.fullmatch(r"(.+)-[0-9a-f]{20}\.pickle", name)
    if not m:
        raise ValueError("not a kept file's name: " + name)
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(prefix=".kept-", dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            pickle.dump(table, f, protocol=pickle.HIGHEST_PROTOCOL)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise
    prefix = m.group(1)
    for old in glob.glob(os.path.join(folder, glob.escape(prefix) + "-*.pickle")):
        if old != path and re.fullmatch(re.escape(prefix) + r"-[0-9a-f]{20}\.pickle", os.path.basename(old)):
            try:
                os.unlink(old)
            except OSError:
                pass
