#!/usr/bin/python3
"""Face model tables: read, write, validate, mirror, and write as C++.

Two binary formats, both arrays of little-endian signed 32-bit words (the
README's "Face model tables" section describes them): LUT Haar tables and
sparse tables. A model is also written as JSON for people and trainers:

  {"family": "lut" | "sparse", "window": 20, "word0": 0,
   "stages": [{"threshold": T, "features": [FEATURE, ...]}, ...]}

LUT feature:    {"kind": 0..10, "rects": [[x, y, w, h], ...] (3 for kind 4,
                 else 2), "t": bin offset, "u": bin scale, "lut": [48 ints]}
Sparse feature: {"granules": [[x, y, level], ...] (2k of them: the first k
                 added, the last k subtracted; k = 1..4), "a": bin offset,
                 "u": bin scale, "lut": [48 ints]}

Features may come in any order; tables store LUT features by kind and
sparse features by order, keeping the given order within a group.

usage:
  fdmodel.py build MODEL.json OUT.bin       JSON model -> base table
  fdmodel.py dump TABLE.bin [--base B.bin]   table -> JSON (a mirror needs its base)
  fdmodel.py check TABLE.bin [--base B.bin]  validate; exit 1 with the reason
  fdmodel.py mirror BASE.bin OUT.bin         derive the left-right mirror table
  fdmodel.py cpp TABLE.bin NAME OUT.cpp      C++ source with the table's words
  fdmodel.py builtin DIR [--from STATE]      the built-in tables: each base from
                                             STATE/<name>/cascade.bin (the trainer's
                                             output; thresholds raised as
                                             STATE/raise.tsv says), each mirror
                                             derived from its base; without --from,
                                             placeholders
"""
import json
import struct
import sys

KINDS = 11
BINS = 48
LUT, SPARSE = "lut", "sparse"
MAX_STAGES = 64
MAX_WINDOW = 31
# Mirror LUTs reverse the bins; bin offsets of kinds 0 and 4 become
# MIRROR_M(u) - offset so that the mirrored value lands in bin 47 - b
# (exactly when u divides 47 * 2^21 - 1, e.g. u = 1209).
BIN_SPAN = 47 * (1 << 21) - 1


class TableError(Exception):
    pass


def mirror_m(u):
    if u <= 0:
        raise TableError("bin scale %d of a kind 0 or 4 feature must be positive" % u)
    k1 = (BIN_SPAN + u // 2) // u
    return (1 << 14) * (k1 + 1) - 1


def i32(v):
    if not -(1 << 31) <= v < (1 << 31):
        raise TableError("value %d does not fit 32 bits" % v)
    return v


# ------------------------------------------------------------ feature shapes
def shape_error(kind, rects, size):
    """None when the stored rectangles have the shape of their kind."""
    for r in rects:
        x, y, w, h = r
        if w <= 0 or h <= 0 or x < 0 or y < 0 or x + w > size or y + h > size:
            return "rectangle %s outside the %d-pixel window" % (r, size)
    a, b = rects[0], rects[1]
    same_rows = b[1] == a[1] and b[3] == a[3]
    same_cols = b[0] == a[0] and b[2] == a[2]
    ok = {
        0: lambda: a[2] % 2 == 0 and same_rows and b[0] == a[0] and b[2] == a[2] // 2,
        1: lambda: a[3] % 2 == 0 and same_cols and b[1] == a[1] and b[3] == a[3] // 2,
        2: lambda: a[2] % 3 == 0 and same_rows and b[2] == a[2] // 3 and b[0] == a[0] + a[2] // 3,
        3: lambda: a[3] % 3 == 0 and same_cols and b[3] == a[3] // 3 and b[1] == a[1] + a[3] // 3,
        4: lambda: (a[2] % 2 == 0 and a[3] % 2 == 0 and b == [a[0], a[1], a[2] // 2, a[3] // 2]
                    and rects[2] == [a[0] + a[2] // 2, a[1] + a[3] // 2, a[2] // 2, a[3] // 2]),
        5: lambda: (a[2] == b[2] and a[3] == b[3] and
                    (a[0] == b[0] or a[1] == b[1] or b[1] - a[1] == a[3] >> 1 or
                     (b[0] == a[0] + a[2] and b[1] == a[1] + a[3]) or
                     (b[0] + b[2] == a[0] and b[1] == a[1] + a[3]))),
        6: lambda: (a[2] != a[3] and b[2] == a[3] and b[3] == a[2] and b[1] == a[1] + a[3] and
                    (b[0] + b[2] == a[0] or b[0] == a[0] + a[2])),
        7: lambda: a[2] % 3 == 0 and same_rows and b[2] == a[2] // 3 and b[0] in (a[0], a[0] + 2 * (a[2] // 3)),
        8: lambda: a[3] % 3 == 0 and same_cols and b[3] == a[3] // 3 and b[1] in (a[1], a[1] + 2 * (a[3] // 3)),
        9: lambda: a[2] % 4 == 0 and same_rows and b[2] == a[2] // 4 and b[0] in (a[0], a[0] + 3 * (a[2] // 4)),
        10: lambda: a[3] % 4 == 0 and same_cols and b[3] == a[3] // 4 and b[1] in (a[1], a[1] + 3 * (a[3] // 4)),
    }[kind]()
    return None if ok else "kind %d rectangles %s do not have the kind's shape" % (kind, rects)


def mirror_rects(kind, rects, size):
    """Rectangles of the mirrored feature, re-expressed in the stored shape."""
    m = [[size - r[0] - r[2], r[1], r[2], r[3]] for r in rects]
    if kind == 0:  # B again the left half of the mirrored whole
        a = m[0]
        return [a, [a[0], a[1], a[2] // 2, a[3]]]
    if kind == 4:  # B top-left, C bottom-right quarter
        a = m[0]
        hw, hh = a[2] // 2, a[3] // 2
        return [a, [a[0], a[1], hw, hh], [a[0] + hw, a[1] + hh, hw, hh]]
    return m


# ------------------------------------------------------------ binary tables
class Reader:
    def __init__(self, data):
        if len(data) % 4 or len(data) < 16:
            raise TableError("table of %d bytes: not a whole number of words" % len(data))
        self.data, self.pos = data, 0

    def need(self, n):
        if self.pos + n > len(self.data):
            raise TableError("table ends at byte %d, inside a stage (needs %d more)" % (
                len(self.data), self.pos + n - len(self.data)))

    def words(self, n):
        self.need(4 * n)
        v = struct.unpack_from("<%di" % n, self.data, self.pos)
        self.pos += 4 * n
        return list(v)

    def shorts(self, n):
        self.need(2 * n)
        v = struct.unpack_from("<%dh" % n, self.data, self.pos)
        self.pos += 2 * n
        return list(v)

    def bytes4(self):
        self.need(4)
        v = list(self.data[self.pos:self.pos + 4])
        self.pos += 4
        return v


def read_header(r):
    word0, stages, w, h = r.words(4)
    if not 1 <= stages <= MAX_STAGES:
        raise TableError("stage count %d outside 1..%d" % (stages, MAX_STAGES))
    if w != h or not 4 <= w <= MAX_WINDOW:
        raise TableError("window %dx%d: must be square, 4..%d" % (w, h, MAX_WINDOW))
    return word0, stages, w


def read_lut(data, base=None):
    """Model dict of a LUT Haar table; a mirror table needs its base model."""
    r = Reader(data)
    word0, nstages, size = read_header(r)
    if base is not None and (nstages != len(base["stages"]) or size != base["window"]):
        raise TableError("mirror has %d stages of window %d, base %d of %d" % (
            nstages, size, len(base["stages"]), base["window"]))
    stages = []
    for i in range(nstages):
        n = r.words(1)[0]
        counts = r.words(KINDS)
        t = r.words(1)[0]
        if n < 1 or min(counts) < 0 or sum(counts) != n:
            raise TableError("stage %d: %d weak classifiers, kind counts %s" % (i, n, counts))
        feats = []
        for kind in range(KINDS):
            for _ in range(counts[kind]):
                rects = [r.bytes4() for _ in range(3 if kind == 4 else 2)]
                tt, u = r.words(2)
                err = shape_error(kind, rects, size)
                if err:
                    raise TableError("stage %d: %s" % (i, err))
                feats.append({"kind": kind, "rects": rects, "t": tt, "u": u})
        if base is not None:
            bst = base["stages"][i]
            if [f["kind"] for f in bst["features"]] != [f["kind"] for f in feats]:
                raise TableError("stage %d: feature counts differ from the base" % i)
            own = [f for f in feats if f["kind"] in (0, 4)]
            for f in own:
                f["lut"] = r.shorts(BINS)
            for f, bf in zip(feats, bst["features"]):
                if f["kind"] not in (0, 4):
                    f["lut"] = bf["lut"]
        else:
            order = [f for f in feats if f["kind"] == 0] + [f for f in feats if f["kind"] == 4] + \
                    [f for f in feats if f["kind"] not in (0, 4)]
            for f in order:
                f["lut"] = r.shorts(BINS)
        stages.append({"threshold": t, "features": feats})
    if r.pos != len(data):
        raise TableError("%d bytes after the last stage" % (len(data) - r.pos))
    return {"family": LUT, "window": size, "word0": word0, "stages": stages}


def granule(d):
    return [d & 31, (d >> 5) & 31, d >> 10]


def read_sparse(data, base=None):
    r = Reader(data)
    word0, nstages, size = read_header(r)
    if base is not None and (nstages != len(base["stages"]) or size != base["window"]):
        raise TableError("mirror has %d stages of window %d, base %d of %d" % (
            nstages, size, len(base["stages"]), base["window"]))
    stages = []
    for i in range(nstages):
        n, t = r.words(2)
        orders = r.words(4)
        if n < 1 or min(orders) < 0 or sum(orders) != n:
            raise TableError("stage %d: %d weak classifiers, order counts %s" % (i, n, orders))
        feats = []
        for k in range(1, 5):
            for _ in range(orders[k - 1]):
                ds = r.shorts(2 * k)
                gs = [granule(d & 0xFFFF) for d in ds]
                for g in gs:
                    if g[2] > 3 or g[0] + (1 << g[2]) > size or g[1] + (1 << g[2]) > size:
                        raise TableError("stage %d: granule %s outside the window or above level 3" % (i, g))
                feats.append({"granules": gs})
        if base is not None:
            bst = base["stages"][i]
            if [len(f["granules"]) for f in bst["features"]] != [len(f["granules"]) for f in feats]:
                raise TableError("stage %d: feature counts differ from the base" % i)
            for f, bf in zip(feats, bst["features"]):
                f["a"], f["u"], f["lut"] = bf["a"], bf["u"], bf["lut"]
        else:
            for f in feats:
                f["a"], f["u"] = r.words(2)
            for f in feats:
                f["lut"] = r.shorts(BINS)
        stages.append({"threshold": t, "features": feats})
    if r.pos != len(data):
        raise TableError("%d bytes after the last stage" % (len(data) - r.pos))
    return {"family": SPARSE, "window": size, "word0": word0, "stages": stages}


def sorted_lut(feats):
    return sorted(feats, key=lambda f: f["kind"])


def sorted_sparse(feats):
    return sorted(feats, key=lambda f: len(f["granules"]))


def check_model(model):
    """Raises TableError for anything the loaders would refuse."""
    fam, size = model.get("family"), model.get("window")
    if fam not in (LUT, SPARSE):
        raise TableError("family must be 'lut' or 'sparse'")
    if not isinstance(size, int) or not 4 <= size <= MAX_WINDOW:
        raise TableError("window must be 4..%d" % MAX_WINDOW)
    stages = model.get("stages", [])
    if not 1 <= len(stages) <= MAX_STAGES:
        raise TableError("1..%d stages needed" % MAX_STAGES)
    for i, st in enumerate(stages):
        feats = st.get("features", [])
        if not feats:
            raise TableError("stage %d has no features" % i)
        i32(st["threshold"])
        for f in feats:
            lut = f.get("lut", [])
            if len(lut) != BINS or any(not -32768 <= v < 32768 for v in lut):
                raise TableError("stage %d: a LUT needs 48 signed 16-bit entries" % i)
            if fam == LUT:
                kind = f.get("kind")
                if kind not in range(KINDS) or len(f["rects"]) != (3 if kind == 4 else 2):
                    raise TableError("stage %d: kind %s with %d rectangles" % (i, kind, len(f["rects"])))
                if any(not 0 <= v <= 255 for rc in f["rects"] for v in rc):
                    raise TableError("stage %d: rectangle fields are bytes" % i)
                err = shape_error(kind, f["rects"], size)
                if err:
                    raise TableError("stage %d: %s" % (i, err))
                i32(f["t"]), i32(f["u"])
            else:
                gs = f.get("granules", [])
                if len(gs) not in (2, 4, 6, 8):
                    raise TableError("stage %d: a sparse feature has 2, 4, 6 or 8 granules" % i)
                for x, y, e in gs:
                    if not 0 <= e <= 3 or x < 0 or y < 0 or x + (1 << e) > size or y + (1 << e) > size:
                        raise TableError("stage %d: granule %s outside the window or above level 3" % (i, [x, y, e]))
                i32(f["a"]), i32(f["u"])


def write_table(model, mirror_of=None):
    """Binary table of a model; with mirror_of (the base model) only what a
    mirror table holds."""
    check_model(model)
    out = bytearray(struct.pack("<4i", model.get("word0", 0), len(model["stages"]),
                                model["window"], model["window"]))
    for st in model["stages"]:
        if model["family"] == LUT:
            feats = sorted_lut(st["features"])
            counts = [sum(1 for f in feats if f["kind"] == k) for k in range(KINDS)]
            out += struct.pack("<13i", len(feats), *counts, st["threshold"])
            for f in feats:
                for rc in f["rects"]:
                    out += bytes(rc)
                out += struct.pack("<2i", f["t"], f["u"])
            own = [f for f in feats if f["kind"] == 0] + [f for f in feats if f["kind"] == 4]
            luts = own if mirror_of is not None else own + [f for f in feats if f["kind"] not in (0, 4)]
            for f in luts:
                out += struct.pack("<48h", *f["lut"])
        else:
            feats = sorted_sparse(st["features"])
            orders = [sum(1 for f in feats if len(f["granules"]) == 2 * k) for k in range(1, 5)]
            out += struct.pack("<6i", len(feats), st["threshold"], *orders)
            for f in feats:
                for x, y, e in f["granules"]:
                    out += struct.pack("<H", x | y << 5 | e << 10)
            if mirror_of is None:
                for f in feats:
                    out += struct.pack("<2i", f["a"], f["u"])
                for f in feats:
                    out += struct.pack("<48h", *f["lut"])
    return bytes(out)


def mirror_model(base):
    """The left-right mirror of a base model (features sorted as stored)."""
    check_model(base)
    size = base["window"]
    stages = []
    for st in base["stages"]:
        feats = []
        if base["family"] == LUT:
            for f in sorted_lut(st["features"]):
                g = dict(f, rects=mirror_rects(f["kind"], f["rects"], size))
                if f["kind"] in (0, 4):
                    offset = 8192 - f["t"]
                    g["t"] = i32(8192 - (mirror_m(f["u"]) - offset))
                    g["lut"] = list(reversed(f["lut"]))
                feats.append(g)
        else:
            for f in sorted_sparse(st["features"]):
                gs = [[size - x - (1 << e), y, e] for x, y, e in f["granules"]]
                feats.append(dict(f, granules=gs))
        stages.append({"threshold": st["threshold"], "features": feats})
    return {"family": base["family"], "window": size, "word0": base.get("word0", 0),
            "stages": stages}


def read_table(data, base_data=None):
    """Model of a table of either family (tried as LUT, then sparse)."""
    errors = []
    for reader in (read_lut, read_sparse):
        try:
            base = reader(base_data) if base_data is not None else None
            return reader(data, base)
        except TableError as e:
            errors.append(str(e))
    raise TableError("; ".join("as %s: %s" % (f, e) for f, e in zip((LUT, SPARSE), errors)))


def cpp_source(data, name):
    words = struct.unpack("<%dI" % (len(data) // 4), data)
    lines = ["// Generated by tools/fdmodel/fdmodel.py; do not edit.",
             '#include "facedetect/models/fdmodels.h"', "",
             "const uint32_t %s[%d] = {" % (name, len(words))]
    for i in range(0, len(words), 6):
        lines.append("    " + " ".join("0x%08x," % w for w in words[i:i + 6]))
    lines.append("};")
    lines.append("const int32_t %s_bytes = %d;" % (name, len(data)))
    return "\n".join(lines) + "\n"


# --------------------------------------------------- placeholder built-ins
def placeholder(family, stages, seed):
    """A small valid model: every kind (or order) in each stage, zero LUTs
    under a threshold of 1, so it rejects every window. It stands in until
    trained tables exist."""
    feats = []
    if family == LUT:
        proto = [
            (0, [[2, 2, 8, 6], [2, 2, 4, 6]]), (1, [[4, 3, 6, 8], [4, 3, 6, 4]]),
            (2, [[1, 5, 9, 4], [4, 5, 3, 4]]), (3, [[6, 1, 4, 12], [6, 5, 4, 4]]),
            (4, [[8, 8, 8, 6], [8, 8, 4, 3], [12, 11, 4, 3]]), (5, [[2, 2, 4, 4], [10, 2, 4, 4]]),
            (6, [[4, 2, 6, 3], [10, 5, 3, 6]]), (7, [[2, 12, 9, 4], [2, 12, 3, 4]]),
            (8, [[14, 2, 3, 12], [14, 10, 3, 4]]), (9, [[3, 16, 12, 2], [12, 16, 3, 2]]),
            (10, [[16, 4, 2, 12], [16, 4, 2, 3]])]
        for kind, rects in proto:
            feats.append({"kind": kind, "rects": rects, "t": 0, "u": 1209, "lut": [0] * BINS})
    else:
        for k in range(1, 5):
            gs = [[(3 * j + seed) % 16, (5 * j + k) % 16, j % 3] for j in range(2 * k)]
            feats.append({"granules": gs, "a": 0, "u": 1209, "lut": [0] * BINS})
    return {"family": family, "window": 20, "word0": 0,
            "stages": [{"threshold": 1, "features": feats} for _ in range(stages)]}


BUILTIN = [
    ("duqFaceModelTable", LUT, None, 3), ("duqFaceModelTableyaw60", LUT, None, 3),
    ("duqFaceModelTableyawn60", LUT, "duqFaceModelTableyaw60", 3),
    ("duqFaceModelTableRoll30", LUT, None, 3),
    ("duqFaceModelTableRolln30", LUT, "duqFaceModelTableRoll30", 3),
    ("duqSmallFaceSparseModelTable", SPARSE, None, 12), ("duqFaceSparseModelTable", SPARSE, None, 3),
    ("duqFaceSparseModelTableyaw60", SPARSE, None, 3),
    ("duqFaceSparseModelTableyawn60", SPARSE, "duqFaceSparseModelTableyaw60", 3),
    ("duqFaceSparseModelTableRoll30", SPARSE, None, 3),
    ("duqFaceSparseModelTableRolln30", SPARSE, "duqFaceSparseModelTableRoll30", 3),
]


def threshold_raises(state):
    """{table: [(stage indices, delta)]} from STATE/raise.tsv: lines "table
    stages delta" that raise the thresholds of a trained table's last N stages
    (stages = N) or of stage K alone (stages = @K), a calibration after
    training; '#' starts a comment."""
    raises = {}
    try:
        with open("%s/raise.tsv" % state) as fh:
            for line in fh:
                p = line.split("#")[0].split()
                if p:
                    which = [int(p[1][1:])] if p[1].startswith("@") else -int(p[1])
                    raises.setdefault(p[0], []).append((which, int(p[2])))
    except FileNotFoundError:
        pass
    return raises


# Stages the engine runs of a built-in table that it cuts short; the rest
# only keep the layout it was built for and pass every window.
RUN_STAGES = {"duqSmallFaceSparseModelTable": 10}


def apply_raises(model, entries, runs=None):
    """Raises the stage thresholds of a model by the entries of
    threshold_raises (an index list or a negative start for the last stages).
    With runs, only the first runs stages count: "the last N" are the last N
    of those, and a stage beyond them is refused."""
    stages = model["stages"][:runs]
    for which, delta in entries:
        if isinstance(which, list) and not all(0 <= k < len(stages) for k in which):
            raise TableError("raise of stage %s: the table has %d stages%s" % (
                which, len(stages), "" if runs is None else " the engine runs"))
        for st in [stages[k] for k in which] if isinstance(which, list) else stages[which:]:
            st["threshold"] = i32(st["threshold"] + delta)


def write_builtin(folder, state=None):
    models = {}
    raises = threshold_raises(state) if state is not None else {}
    header = ["// Built-in model tables: little-endian words and their sizes in bytes.",
              "// Generated by tools/fdmodel/fdmodel.py; do not edit.", "#pragma once", "",
              "#include <stdint.h>", ""]
    for i, (name, fam, base, stages) in enumerate(BUILTIN):
        if base:
            model = mirror_model(models[base])
            data = write_table(model, mirror_of=models[base])
        elif state is not None:
            data = load("%s/%s/cascade.bin" % (state, name))
            model = (read_lut if fam == LUT else read_sparse)(data)
            if name in raises:
                apply_raises(model, raises[name], RUN_STAGES.get(name))
                data = write_table(model)
        else:
            model = placeholder(fam, stages, i)
            data = write_table(model)
        models[name] = model
        with open("%s/%s.cpp" % (folder, name), "w") as fh:
            fh.write(cpp_source(data, name))
        header.append("extern const uint32_t %s[%d];" % (name, len(data) // 4))
        header.append("extern const int32_t %s_bytes;" % name)
    with open("%s/fdmodels.h" % folder, "w") as fh:
        fh.write("\n".join(header) + "\n")


# ------------------------------------------------------------------- CLI
def load(path):
    with open(path, "rb") as fh:
        return fh.read()


def option(args, flag):
    if flag in args:
        i = args.index(flag)
        value = args[i + 1]
        del args[i:i + 2]
        return value
    return None


def main(argv):
    args = list(argv[1:])
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    cmd = args.pop(0)
    try:
        base = option(args, "--base")
        state = option(args, "--from")
        base_data = load(base) if base else None
        if cmd == "build" and len(args) == 2:
            with open(args[0]) as fh:
                model = json.load(fh)
            with open(args[1], "wb") as fh:
                fh.write(write_table(model))
        elif cmd == "dump" and len(args) == 1:
            json.dump(read_table(load(args[0]), base_data), sys.stdout, indent=1)
            print()
        elif cmd == "check" and len(args) == 1:
            model = read_table(load(args[0]), base_data)
            print("ok: %s table, %d stages, %d weak classifiers" % (
                model["family"], len(model["stages"]),
                sum(len(s["features"]) for s in model["stages"])))
        elif cmd == "mirror" and len(args) == 2:
            model = read_table(load(args[0]))
            with open(args[1], "wb") as fh:
                fh.write(write_table(mirror_model(model), mirror_of=model))
        elif cmd == "cpp" and len(args) == 3:
            data = load(args[0])
            read_table(data, base_data)
            with open(args[2], "w") as fh:
                fh.write(cpp_source(data, args[1]))
        elif cmd == "builtin" and len(args) == 1:
            write_builtin(args[0], state)
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except (TableError, OSError, ValueError, KeyError, TypeError) as e:
        print("fdmodel: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
