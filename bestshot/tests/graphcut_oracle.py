#!/usr/bin/python3
"""Checks the ARM grid max-flow against networkx.

usage: graphcut_oracle.py PROBE   (PROBE = the ARM graphcut_probe)
Random grids with arc capacities whose sum per pair stays below the reverse
cap (4096): the flow must be the maximum flow and the sink side exactly the
nodes that still reach the sink in the residual graph (the same for every
maximum flow). One chain where pushed-back flow meets the cap: the flow is
the closed-form capped value, below networkx's maximum. Two small grids
where an orphan may only be adopted along an arc with residual toward its
tree's root (closed form). Every probe has a time limit: a tree grown the
wrong way loops for ever, and the first probe past the limit ends the
check as failed.
"""
import os
import struct
import subprocess
import sys
import tempfile

import networkx as nx
import numpy as np

PROBE = sys.argv[1]
SRC = os.environ.get("TARVEX_SOURCE_DIR",
                     os.path.join(os.path.dirname(__file__), "..", ".."))
ARM_RUN = os.path.join(SRC, "tools", "arm-run")
rng = np.random.default_rng(int(os.environ.get("GRAPHCUT_SEED", "3315")))
# The largest grid here takes about a second under qemu; the limit leaves
# room for a loaded machine.
PROBE_SECONDS = 30
failures = []


def check(ok, label):
    if not ok:
        failures.append(label)
        print("FAIL", label)


def run_probe(w, h, caps):
    """caps: (h, w, 6) uint16 = source, sink, right, right reverse, down, down reverse."""
    with tempfile.TemporaryDirectory() as d:
        fin, fout = os.path.join(d, "in"), os.path.join(d, "out")
        with open(fin, "wb") as f:
            f.write(struct.pack("<ii", w, h))
            f.write(caps.astype("<u2").tobytes())
        try:
            p = subprocess.run([ARM_RUN, PROBE, fin, fout], capture_output=True,
                               timeout=PROBE_SECONDS)
        except subprocess.TimeoutExpired:
            print(f"FAIL the probe did not end within {PROBE_SECONDS} s on a {w}x{h} grid")
            sys.exit(1)
        if p.returncode != 0:
            raise SystemExit(f"probe failed: {p.returncode} {p.stderr.decode()[-2000:]}")
        data = open(fout, "rb").read()
    flow, augs, largest = struct.unpack("<iii", data[:12])
    side = np.frombuffer(data[12:], np.uint8).reshape(h, w)
    return flow, augs, largest, side


def build(w, h, caps):
    g = nx.DiGraph()
    g.add_nodes_from(["S", "T"])
    for y in range(h):
        for x in range(w):
            s, t, r, rr, dn, dr = (int(v) for v in caps[y, x])
            if s:
                g.add_edge("S", (x, y), capacity=s)
            if t:
                g.add_edge((x, y), "T", capacity=t)
            if x < w - 1:
                g.add_edge((x, y), (x + 1, y), capacity=r)
                g.add_edge((x + 1, y), (x, y), capacity=rr)
            if y < h - 1:
                g.add_edge((x, y), (x, y + 1), capacity=dn)
                g.add_edge((x, y + 1), (x, y), capacity=dr)
    return g


def reaches_sink(g, flow):
    """Nodes with a residual path to T."""
    res = {}
    for u, v, c in g.edges(data="capacity"):
        f = flow[u][v]
        res[(u, v)] = res.get((u, v), 0) + c - f
        res[(v, u)] = res.get((v, u), 0) + f
    into = {}
    for (u, v), r in res.items():
        if r > 0:
            into.setdefault(v, []).append(u)
    seen, stack = {"T"}, ["T"]
    while stack:
        for u in into.get(stack.pop(), []):
            if u not in seen:
                seen.add(u)
                stack.append(u)
    return seen


def cut_value(w, h, caps, side):
    """Capacity of the cut {side 0} -> {side 1} with the original capacities."""
    total = 0
    for y in range(h):
        for x in range(w):
            s, t, r, rr, dn, dr = (int(v) for v in caps[y, x])
            a = side[y, x]
            total += t if a == 0 else s
            if x < w - 1:
                b = side[y, x + 1]
                total += r if (a, b) == (0, 1) else rr if (a, b) == (1, 0) else 0
            if y < h - 1:
                b = side[y + 1, x]
                total += dn if (a, b) == (0, 1) else dr if (a, b) == (1, 0) else 0
    return total


def random_caps(w, h, density):
    caps = np.zeros((h, w, 6), np.int64)
    arcs = rng.integers(0, 2048, (h, w, 4))
    arcs[rng.random((h, w, 4)) < 0.2] = 0
    caps[:, :, 2:] = arcs
    caps[:, -1, 2:4] = 0
    caps[-1, :, 4:6] = 0
    pick = rng.random((h, w))
    src = pick < density
    snk = (pick >= density) & (pick < 2 * density)
    both = (pick >= 2 * density) & (pick < 2.3 * density)
    caps[:, :, 0] = np.where(src | both, rng.integers(1, 6000, (h, w)), 0)
    caps[:, :, 1] = np.where(snk | both, rng.integers(1, 6000, (h, w)), 0)
    return caps


def random_grids():
    cases = [(1, 1, 0.5), (1, 23, 0.2), (19, 1, 0.2), (7, 5, 0.3), (16, 16, 0.1),
             (31, 17, 0.15), (64, 40, 0.05), (64, 64, 0.1), (64, 64, 0.02)]
    for w, h, dens in cases:
        caps = random_caps(w, h, dens)
        label = f"random {w}x{h}"
        flow, augs, largest, side = run_probe(w, h, caps)
        g = build(w, h, caps)
        value, fd = nx.maximum_flow(g, "S", "T")
        check(flow == value, f"{label}: flow {flow} vs networkx {value}")
        sink = reaches_sink(g, fd)
        want = np.array([[1 if (x, y) in sink else 0 for x in range(w)] for y in range(h)],
                        np.uint8)
        check(np.array_equal(side, want),
              f"{label}: sink side differs at {np.argwhere(side != want)[:5].tolist()}")
        check(cut_value(w, h, caps, side) == value, f"{label}: cut capacity")
        check(largest <= 4096, f"{label}: residual {largest} above the cap")
        print(f"{label}: flow {flow} ({augs} paths)")


def capped_chain():
    """Sources n1 (10) and n3 (10000), sinks n0 (10000) and n2 (10), arcs
    n1->n0, n2->n1, n3->n2 of 10000 and n1->n2 of 10. The first path n1->n2
    caps the residual n2->n1 at 4096, so the path n3 n2 n1 n0 carries 4096:
    flow 10 + 4096, sides n0 n1 sink, n2 n3 n4 source. Uncapped: 10010."""
    caps = np.zeros((1, 5, 6), np.int64)
    caps[0, 0, 1] = 10000
    caps[0, 1, 0] = 10
    caps[0, 2, 1] = 10
    caps[0, 3, 0] = 10000
    caps[0, 0, 3] = 10000         # n1 -> n0
    caps[0, 1, 2:4] = (10, 10000)  # n1 -> n2, n2 -> n1
    caps[0, 2, 3] = 10000         # n3 -> n2
    flow, augs, _, side = run_probe(5, 1, caps)
    value = nx.maximum_flow_value(build(5, 1, caps), "S", "T")
    check(value == 10010, f"chain: networkx {value}")
    check(flow == 10 + 4096, f"chain: flow {flow}, want 4106")
    check(side.tolist() == [[1, 1, 0, 0, 0]], f"chain: sides {side.tolist()}")
    check(augs == 2, f"chain: {augs} paths")


def adoption():
    """3x2 grid, top row A o B, S below o. Sink tree: A and B sinks (100),
    S a source (100), S->o 100, o->B 5, A->o 50 and o->A 0. o joins the sink
    tree below B; the path S o B saturates o->B, and the orphan o must not
    be adopted by A: A->o leads away from the sink. Flow 5 (the cut o->B,
    o->A), o and S on the source side. The source tree: the same grid with
    the terminals swapped and every arc reversed (flow 5 along B o S; o and
    S on the sink side)."""
    caps = np.zeros((2, 3, 6), np.int64)
    caps[0, 0, 1] = caps[0, 2, 1] = 100
    caps[1, 1, 0] = 100
    caps[0, 0, 2:4] = (50, 0)     # A -> o 50, o -> A 0
    caps[0, 1, 2:4] = (5, 0)      # o -> B 5
    caps[0, 1, 4:6] = (0, 100)    # S -> o (upward) 100
    mirror = caps.copy()
    mirror[:, :, 0], mirror[:, :, 1] = caps[:, :, 1], caps[:, :, 0]
    mirror[:, :, 2], mirror[:, :, 3] = caps[:, :, 3], caps[:, :, 2]
    mirror[:, :, 4], mirror[:, :, 5] = caps[:, :, 5], caps[:, :, 4]
    for label, c, want in (("sink tree", caps, [[1, 0, 1], [0, 0, 0]]),
                           ("source tree", mirror, [[0, 1, 0], [0, 1, 0]])):
        value = nx.maximum_flow_value(build(3, 2, c), "S", "T")
        check(value == 5, f"adoption, {label}: networkx {value}")
        flow, _, _, side = run_probe(3, 2, c)
        check(flow == 5, f"adoption, {label}: flow {flow}, want 5")
        check(side.tolist() == want, f"adoption, {label}: sides {side.tolist()}, want {want}")
        print(f"adoption, {label}: flow {flow}")


adoption()
random_grids()
capped_chain()
if failures:
    print(f"{len(failures)} failed")
    sys.exit(1)
print("graphcut oracle: all passed")
