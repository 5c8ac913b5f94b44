#!/usr/bin/python3
"""Checks the built-in model tables of facedetect/models/.

- Every base table passes the model tool's validation and has the stage
  count and weak-classifier counts the engine was built for; the stages of
  the small-face table the engine does not run pass every window.
- Every mirror table is byte for byte the model tool's derivation from its
  base.
- Mirrored tables on mirrored pictures (the ARM cascade tool, scale 1.0):
  a sparse mirror gives the base's stage sums exactly (rotations 1, 4 and
  2 <-> 3); a LUT mirror gives kind 0 and 4 feature values of opposite sign
  and all others equal, every kind 0 and 4 bin is the reversed base bin or
  one off (the offset rule is exact only for some bin scales), and a stage
  whose bins all mirror exactly has the base's stage sum.

usage: fdmodels_check.py TOOL   (TOOL = the ARM facedetect_cascade_tool)
"""
import os
import re
import struct
import subprocess
import sys
import tempfile

import numpy as np

TOOL = sys.argv[1]
SRC = os.environ.get("TARVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
MODELS = os.path.join(SRC, "facedetect", "models")
ARM_RUN = os.path.join(SRC, "tools", "arm-run")
sys.path.insert(0, os.path.join(SRC, "tools", "fdmodel"))
import fdmodel  # noqa: E402

# (name, base, stages, weak classifiers) of the engine's table list.
TABLES = [
    ("duqFaceModelTable", None, 13, 650), ("duqFaceModelTableyaw60", None, 14, 793),
    ("duqFaceModelTableyawn60", "duqFaceModelTableyaw60", 14, 793),
    ("duqFaceModelTableRoll30", None, 13, 693),
    ("duqFaceModelTableRolln30", "duqFaceModelTableRoll30", 13, 693),
    ("duqSmallFaceSparseModelTable", None, 12, 585),
    ("duqFaceSparseModelTableyaw60", None, 14, 815),
    ("duqFaceSparseModelTableyawn60", "duqFaceSparseModelTableyaw60", 14, 815),
    ("duqFaceSparseModelTableRoll30", None, 13, 699),
    ("duqFaceSparseModelTableRolln30", "duqFaceSparseModelTableRoll30", 13, 699),
]
FAILS = []


def check(cond, what):
    if not cond:
        FAILS.append(what)
        print("FAIL", what)


def table_bytes(name):
    text = open(os.path.join(MODELS, name + ".cpp")).read()
    body = text[text.index("{") + 1:text.index("};")]
    words = [int(w, 16) for w in re.findall(r"0x([0-9a-f]{8})", body)]
    size = int(re.search(r"_bytes = (\d+);", text).group(1))
    data = struct.pack("<%dI" % len(words), *words)
    check(size == len(data), "%s: stated size %d, %d bytes of words" % (name, size, len(data)))
    return data


def mirror_picture_windows(rng, n, w, h):
    """A smooth random picture, its mirror and n window corners (x, y, x')."""
    pic = rng.integers(0, 256, (h, w)).astype(np.float64)
    k = np.ones(3) / 3
    for _ in range(2):  # blur a little, so feature values spread over the bins
        pic = np.apply_along_axis(lambda r: np.convolve(r, k, "same"), 1, pic)
        pic = np.apply_along_axis(lambda c: np.convolve(c, k, "same"), 0, pic)
    pic = np.clip(pic * 1.6 - 80 + rng.normal(0, 6, pic.shape), 0, 255).astype(np.uint8)
    wins = [(int(rng.integers(0, w - 20)), int(rng.integers(0, h - 20))) for _ in range(n)]
    return pic, pic[:, ::-1].copy(), wins


def tool_case(kind, base, table, pic, wins, scales=None):
    out = struct.pack("<i", kind)
    for t in (base, table):
        t = t or b""
        out += struct.pack("<i", len(t)) + t
    if scales is not None:
        out += struct.pack("<i", scales)
    out += struct.pack("<2i", pic.shape[1], pic.shape[0]) + pic.tobytes()
    out += struct.pack("<i", len(wins)) + b"".join(struct.pack("<2i", x, y) for x, y in wins)
    return out


def run_tool(cases):
    with tempfile.TemporaryDirectory() as d:
        inp, outp = os.path.join(d, "in"), os.path.join(d, "out")
        open(inp, "wb").write(b"".join(cases))
        subprocess.run([ARM_RUN, TOOL, inp, outp], check=True)
        return list(np.fromfile(outp, dtype="<i4"))


ROT_MIRROR = {1: 1, 2: 3, 3: 2, 4: 4}


def lut_bin(v, t, u):
    """The bin of normalised values v (numpy int64 arrays, elementwise with t
    and u). q is held within 2^40 either way: past 48 x 2^21 / |u| every q
    gives the same end bin, and u q then stays within 64 bits."""
    q = np.clip((8192 - t + v) >> 14, -(1 << 40), 1 << 40)
    return np.clip((u * q + (1 << 20)) >> 21, 0, 47)


def check_lut_mirror(name, base_name, data, base_data, rng):
    base, mirror = fdmodel.read_lut(base_data), fdmodel.read_lut(data, fdmodel.read_lut(base_data))
    nfeat = [len(s["features"]) for s in base["stages"]]
    pic, mpic, wins = mirror_picture_windows(rng, 40, 96, 64)
    mwins = [(pic.shape[1] - x - 20, y) for x, y in wins]
    words = run_tool([tool_case(1, None, base_data, pic, wins, 1),
                      tool_case(1, base_data, data, mpic, mwins, 1)])
    per = 3 + len(nfeat) + sum(nfeat)
    block = 1 + len(wins) * 4 * per
    check(words[0] == 0 and words[block] == 0 and len(words) == 2 * block, "%s: tool output" % name)
    rec = lambda off, wi, r: words[off + 1 + (wi * 4 + r - 1) * per:][:per]
    feats = [(s, f) for s, st in enumerate(base["stages"]) for f in st["features"]]
    mfeats = [f for st in mirror["stages"] for f in st["features"]]
    # Per feature, in table order: its stage, whether the mirror negates it
    # (kinds 0 and 4), and the bin offsets and scales of both tables.
    stage_of = np.array([s for s, _ in feats])
    odd = np.array([f["kind"] in (0, 4) for _, f in feats])
    sign = np.where(odd, -1, 1)
    t, u = (np.array([f[k] for _, f in feats], dtype=np.int64) for k in ("t", "u"))
    mt, mu = (np.array([f[k] for f in mfeats], dtype=np.int64) for k in ("t", "u"))
    check(len(feats) == len(mfeats) == sum(nfeat), "%s: feature counts" % name)
    sums_differ = bins = off = 0
    for wi in range(len(wins)):
        for r in range(1, 5):
            a, b = rec(0, wi, r), rec(block, wi, ROT_MIRROR[r])
            check(a[0] == b[0], "%s window %d: inverse norms %d and %d" % (name, wi, a[0], b[0]))
            fa = np.array(a[3 + len(nfeat):], dtype=np.int64)
            fb = np.array(b[3 + len(nfeat):], dtype=np.int64)
            for k in np.nonzero(fb != sign * fa)[0]:
                check(False, "%s window %d rotation %d: feature values %d, %d" % (name, wi, r, fa[k], fb[k]))
            inv = int(a[0])
            miss = np.abs(lut_bin(inv * fa, t, u) + lut_bin(inv * fb, mt, mu) - 47) * odd
            for k in np.nonzero(miss > 1)[0]:
                check(False, "%s: a mirrored bin %d bins off" % (name, miss[k]))
            bins += int(odd.sum())
            off += int(miss.sum())
            stage_off = np.bincount(stage_of, weights=miss, minlength=len(nfeat))
            for s, (x, y) in enumerate(zip(a[3:3 + len(nfeat)], b[3:3 + len(nfeat)])):
                sums_differ += x != y
                check(x == y or stage_off[s], "%s window %d rotation %d stage %d: sums %d, %d with every bin mirrored"
                      % (name, wi, r, s, x, y))
    total = len(wins) * 4 * len(nfeat)
    print("%s: %d of %d kind 0/4 bins one off by the mirror offset rule, %d of %d stage sums differ" % (
        name, off, bins, sums_differ, total))
    # The rule is exact only when u divides 47 x 2^21 - 1; otherwise a value
    # within one step of 2^14 of a bin edge can land one bin off. A wrong
    # offset would put most values off.
    check(off <= bins // 10, "%s: %d of %d mirrored bins off" % (name, off, bins))


def check_sparse_mirror(name, data, base_data, rng):
    nst = fdmodel.read_sparse(base_data)["stages"]
    pic, mpic, wins = mirror_picture_windows(rng, 40, 96, 64)
    mwins = [(pic.shape[1] - x - 20, y) for x, y in wins]
    words = run_tool([tool_case(2, None, base_data, pic, wins), tool_case(2, base_data, data, mpic, mwins)])
    per = len(nst) + 4
    block = 1 + len(wins) * (1 + 4 * per)
    check(words[0] == 0 and words[block] == 0 and len(words) == 2 * block, "%s: tool output" % name)
    for wi in range(len(wins)):
        a = words[1 + wi * (1 + 4 * per):][:1 + 4 * per]
        b = words[block + 1 + wi * (1 + 4 * per):][:1 + 4 * per]
        check(a[0] == b[0], "%s window %d: inverse norms" % (name, wi))
        for r in range(1, 5):
            m = ROT_MIRROR[r]
            check(a[1 + (r - 1) * per:1 + r * per] == b[1 + (m - 1) * per:1 + m * per],
                  "%s window %d rotation %d: stage sums and runs differ" % (name, wi, r))
    print("%s: %d windows x 4 rotations equal to the base on the mirrored picture" % (name, len(wins)))


def main():
    rng = np.random.default_rng(27)
    data = {}
    for name, base, stages, weak in TABLES:
        data[name] = table_bytes(name)
        try:
            reader = fdmodel.read_lut if "Sparse" not in name else fdmodel.read_sparse
            model = reader(data[name], reader(data[base]) if base else None)
        except fdmodel.TableError as e:
            check(False, "%s: refused by the model tool: %s" % (name, e))
            continue
        check(len(model["stages"]) == stages, "%s: %d stages" % (name, len(model["stages"])))
        got = sum(len(s["features"]) for s in model["stages"])
        check(got == weak, "%s: %d weak classifiers" % (name, got))
        heads = [len(s["features"]) for s in model["stages"][:5]]
        check(heads == [3, 10, 15, 20, 30], "%s: first stages %s" % (name, heads))
        # Stages the engine does not run only keep the layout: each passes
        # every window (all LUT entries zero, so a stage sum of 0, above a
        # negative threshold).
        for k, st in enumerate(model["stages"][fdmodel.RUN_STAGES.get(name, stages):], fdmodel.RUN_STAGES.get(name, stages)):
            check(st["threshold"] < 0 and not any(v for f in st["features"] for v in f["lut"]),
                  "%s: stage %d, which the engine does not run, can reject a window" % (name, k))
        if base:
            bm = reader(data[base])
            derived = fdmodel.write_table(fdmodel.mirror_model(bm), mirror_of=bm)
            check(derived == data[name], "%s: not the model tool's mirror of %s" % (name, base))
            if reader is fdmodel.read_lut:
                check_lut_mirror(name, base, data[name], data[base], rng)
            else:
                check_sparse_mirror(name, data[name], data[base], rng)
    # The unloaded frontal sparse table is built in too.
    try:
        fdmodel.read_sparse(table_bytes("duqFaceSparseModelTable"))
    except fdmodel.TableError as e:
        check(False, "duqFaceSparseModelTable: %s" % e)
    if FAILS:
        print("%d failures" % len(FAILS))
        return 1
    print("built-in tables: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
