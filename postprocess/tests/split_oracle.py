#!/usr/bin/python3
"""Mode 256 end to end: pptool converts the whole destination (source and
destination each ending at a guard page) through the three routines of a
mode-256 handle (the aligned interior by the block routine, the border
strips by the per-pixel routine), and the result must equal the reference
conversion of scaled_oracle.py over the same split:

- interior M of the destination rectangle R: aligned to 2 (a buffer
  address or first pitch not a multiple of 4, or mirroring with an extent
  not a multiple of 4) by the mode-2 routine, else to 4 (left and top
  rounded up past the edge: (x + 4) // 4 * 4) by the mode-3 routine;
- with M aligned to 4, the ring between M and the rectangle aligned to 2
  by the mode-2 routine, so that the rectangle aligned to 2 always goes
  through a group routine, whatever the pitches;
- the strips between that and R by the per-pixel routine.

Sources I420, NV21, YUYV, RGB565 into RGB565, RGBA8888, YUYV, I420 at odd
and even sizes, unscaled, enlarged and shrunk, with and without smoothing,
rotated and mirrored (unscaled rotations by 90 and 270 degrees at even
sizes among them); error diffusion into BGR565 through all three routines.

usage: split_oracle.py PPTOOL
"""
import os
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import anytoany_oracle as A  # noqa: E402
import refcache  # noqa: E402
import scaled_oracle as S  # noqa: E402

SEED = int(os.environ.get("PP_SEED", "20261218"))


def first_pitch(layout):
    return layout.planes[0][1] if not layout.rgb else layout.w * layout.bytes


say = S.say


def regions(sname, sw, sh, dname, dw, dh, orient):
    src, dst = A.Layout(sname, sw, sh), A.Layout(dname, dw, dh)
    # pptool's buffers end at a page boundary: their start is aligned as
    # their size is.
    misaligned = (first_pitch(dst) % 4 or first_pitch(src) % 4 or dst.size % 4 or src.size % 4)
    mirror_odd = (orient & 6) and (dw % 4 or dh % 4)
    R = (0, 0, dw, dh)
    E = [(R[0] + 1) // 2 * 2, (R[1] + 1) // 2 * 2, R[2] // 2 * 2, R[3] // 2 * 2]
    if misaligned or mirror_odd:
        M, inner = list(E), "2"
    else:
        M, inner = [(R[0] + 4) // 4 * 4, (R[1] + 4) // 4 * 4, R[2] // 4 * 4, R[3] // 4 * 4], "3"
    E[0], E[1] = min(E[0], E[2]), min(E[1], E[3])
    M[0], M[1] = min(M[0], M[2]), min(M[1], M[3])
    out = []
    if M[0] < M[2] and M[1] < M[3]:
        out.append((tuple(M), inner))
    if inner == "3":
        out += ring(E, M, "2")
        out += ring(R, E, "1")
    else:
        out += ring(R, M, "1")
    return out


def ring(outer, inner, routine):
    """The four strips between inner (clipped to outer) and outer."""
    ol, ot, orr, ob = outer
    il, ir = max(ol, min(inner[0], orr)), max(ol, min(inner[2], orr))
    it, ib = max(ot, min(inner[1], ob)), max(ot, min(inner[3], ob))
    strips = [(ol, ot, orr, it), (ol, ib, orr, ob), (ol, it, il, ib), (ir, it, orr, ib)]
    return [((l, t, r, b), routine) for (l, t, r, b) in strips if l < r and t < b]


def run_case(tmp, s, sw, sh, d, dw, dh, orient, smooth, dither=False, cache=False, guard_front=False):
    # A palette source runs the per-pixel routine over the whole picture.
    split = [((0, 0, dw, dh), "1")] if s.startswith("INDEX") else regions(s, sw, sh, d, dw, dh, orient)
    return S.run_case(tmp, s, sw, sh, d, dw, dh, orient, "256", smooth, split=split, seed=SEED, dither=dither,
                      cache=cache, guard_front=guard_front)


def main():
    # The references of this check's cases kept apart from the scaled check's.
    S.REFS = refcache.RefCache("split_oracle")
    # (source size, destination size in the routine's orientation, orientations, smoothing)
    shapes = [((13, 9), (13, 9), (0, 7), False),
              ((9, 7), (15, 11), (2, 3), False),
              ((17, 13), (11, 9), (4, 5), True),
              ((9, 7), (15, 11), (0,), True),
              ((12, 8), (24, 16), (0, 6), False),
              ((12, 8), (20, 12), (0,), True),
              ((12, 8), (20, 12), (0, 6), False),
              # unscaled and transposed: the interior and ring by block code
              ((12, 8), (12, 8), (3, 5, 1), False),
              ((16, 10), (16, 10), (7,), False)]
    cases = []
    for s in ("I420", "NV21", "YUYV", "RGB565"):
        for d in ("RGB565", "RGBA8888", "YUYV", "I420"):
            for (sw, sh), (ew, eh), orients, smooth in shapes:
                for orient in orients:
                    dw, dh = (eh, ew) if orient & 1 else (ew, eh)
                    cases.append((s, sw, sh, d, dw, dh, orient, smooth))
    # Error diffusion into 16-bit RGB: every routine of the split diffuses,
    # each of its rectangles from the start values (2-aligned buffers send
    # the interior to the mode-2 routine).
    for s in ("I420", "NV21", "YUYV"):
        for (sw, sh), (ew, eh), orients in (((13, 9), (13, 9), (0, 2, 3)), ((12, 8), (12, 8), (4, 5)),
                                           ((9, 7), (15, 11), (0, 3)), ((9, 7), (16, 12), (0, 6))):
            for orient in orients:
                dw, dh = (eh, ew) if orient & 1 else (ew, eh)
                cases.append((s, sw, sh, "BGR565", dw, dh, orient, False, True))
    # Through the handle cache (pptool --cache): the same split; palette
    # sources with every entry of the caller's palette.
    for s, d, (sw, sh), (dw, dh), orient, smooth, dither in (
            ("I420", "RGB565", (13, 9), (13, 9), 0, False, False), ("NV21", "BGR565", (9, 7), (15, 11), 3, False, True),
            ("YUYV", "I420", (12, 8), (24, 16), 6, False, False), ("RGB565", "RGBA8888", (17, 13), (11, 9), 5, True, False),
            ("INDEX8", "RGB565", (13, 9), (13, 9), 0, False, False), ("INDEX4", "RGBA8888", (9, 7), (15, 11), 2, True, False),
            ("INDEX1", "I420", (17, 13), (9, 11), 3, False, False)):
        cases.append((s, sw, sh, d, dw, dh, orient, smooth, dither, True))
    # Buffers starting right after an inaccessible page: nothing is read or
    # written before a plane's first byte (sizes whose buffers are aligned
    # at either end, so the split is the same).
    for s, d, (sw, sh), (dw, dh), orient, smooth in (
            ("I420", "RGB565", (16, 12), (16, 12), 0, False), ("NV21", "RGBA8888", (16, 12), (24, 20), 7, True),
            ("YUYV", "I420", (16, 12), (12, 16), 3, False), ("RGB565", "YUYV", (16, 12), (8, 8), 6, True),
            ("I420", "I420", (16, 12), (12, 16), 5, False), ("NV21", "I420", (16, 12), (16, 12), 2, False)):
        cases.append((s, sw, sh, d, dw, dh, orient, smooth, False, False, True))
    with tempfile.TemporaryDirectory() as tmp:
        with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            results = list(pool.map(lambda ic: run_case(os.path.join(tmp, str(ic[0])), *ic[1]), enumerate(cases)))
    failures = results.count(False)
    S.REFS.save()
    print("%d checks, %d failed (%d references kept from an earlier run)" % (len(cases), failures, S.REFS.hits))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
