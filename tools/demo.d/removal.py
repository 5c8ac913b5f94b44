#!/usr/bin/python3
"""Which people an object-removal result still shows.

usage: removal.py RESULT.jpg BURST [--marks FILE] [--tapped PERSON]

BURST holds the five frames f1.jpg .. f5.jpg and the people in them:
people.txt (one hand-set box per person per frame, walking or standing) and
people.png (16-bit: bit K-1 marks a walking person's pixel in frame K, bit
K+7 a standing person's; tools/demo.d/make-samples.py makes it).

The empty view is known where people walk: at each pixel, the median of the
frames in which no person's box covers it (a few pixels around each box
included). A person's pixels in frame K are those of the mask that stand
more than 40 levels off the empty view in a channel. The person is still in
the result when most of those pixels (more than a half) are there: more
than 40 levels off the empty view and nearer the person's pixel of frame K
than the empty view. The result, which the engine may have cropped, is
placed where it matches the empty view best.

Prints one line per person and frame; fails when any walking person is
still in the result. A standing person who stays is reported, not failed:
what a burst shows in most frames is the background to the automatic mode.
--marks FILE writes one `TILE X Y W H COLOUR LABEL` line (result pixels;
TILE given by --tile, default 0) per person still in the result, for
sidebyside.py; --quiet prints the verdict line alone.

--tapped PERSON judges a manual-mode result, one frame with the tapped
objects replaced: it fails when that person is still there and reports the
walking people not tapped without failing."""
import argparse
import os
import sys
import warnings

import cv2
import numpy as np

LEVELS = 40      # a channel this far off counts as a different picture
MARGIN = 4       # pixels around a box that its person may still tint
SHARE = 0.5      # a person stays when more than this share of their pixels stays


def read_people(path):
    """The hand-set boxes of people.txt: (frame, x, y, w, h, kind, person)."""
    people = []
    for line in open(path):
        if line.startswith("#") or not line.strip():
            continue
        k, x, y, w, h, kind, who = line.split()[:7]
        if kind not in ("walking", "standing"):
            raise ValueError("%s: kind %r is neither walking nor standing" % (path, kind))
        people.append((int(k), int(x), int(y), int(w), int(h), kind, who))
    return people


def empty_view(frames, people):
    """Per-pixel median of the frames no person covers there, and where it is known."""
    h, w = frames[0].shape[:2]
    free = np.ones((5, h, w), bool)
    for k, x, y, bw, bh, _, _ in people:
        free[k - 1, max(0, y - MARGIN):y + bh + MARGIN, max(0, x - MARGIN):x + bw + MARGIN] = False
    stack = np.stack(frames).astype(np.float32)
    stack[~free] = np.inf             # sorts after every free frame's value
    stack.sort(0)
    n = free.sum(0)
    known = n > 0
    lo = np.take_along_axis(stack, np.maximum(n - 1, 0)[None, :, :, None] // 2, 0)[0]
    hi = np.take_along_axis(stack, (n // 2)[None, :, :, None], 0)[0]
    view = np.where(known[:, :, None], (lo + hi) / 2, 0).astype(np.float32)
    return view, known


def place(result, view, known):
    """The offset (x, y) of a cropped result in the frames (every second pixel compared)."""
    h, w = result.shape[:2]
    fh, fw = view.shape[:2]
    r = result[::2, ::2]
    best = None
    for y in range(fh - h + 1):
        for x in range(fw - w + 1):
            k = known[y:y + h:2, x:x + w:2]
            d = np.abs(r - view[y:y + h:2, x:x + w:2]).max(2)[k].mean()
            if best is None or d < best[0]:
                best = (d, x, y)
    return best[1], best[2]


_bursts = {}


def load_burst(burst):
    """The burst's frames, people, people mask and empty view (kept for the
    next call), or None with a message when something is missing."""
    if burst not in _bursts:
        frames = [cv2.imread(os.path.join(burst, "f%d.jpg" % k)) for k in range(1, 6)]
        mask = cv2.imread(os.path.join(burst, "people.png"), cv2.IMREAD_UNCHANGED)
        people_txt = os.path.join(burst, "people.txt")
        if any(f is None for f in frames):
            sys.stderr.write("removal: cannot read a frame of %s\n" % burst)
            return None
        if mask is None or mask.dtype != np.uint16 or mask.shape != frames[0].shape[:2] \
                or not os.path.isfile(people_txt):
            sys.stderr.write("removal: %s has no people.png of the frames' size and people.txt\n"
                             % burst)
            return None
        people = read_people(people_txt)
        frames = [f.astype(np.float32) for f in frames]
        _bursts[burst] = (frames, mask, people) + empty_view(frames, people)
    return _bursts[burst]


def judge(result, burst, marks_path=None, tile=0, quiet=False, tapped=None):
    """Prints who is still in result (a BGR picture); 0 when no walking person
    is (with tapped: when that person is not)."""
    loaded = load_burst(burst)
    if loaded is None:
        return 1
    frames, mask, people, view, known = loaded
    h, w = result.shape[:2]
    fh, fw = view.shape[:2]
    if h > fh or w > fw:
        sys.stderr.write("removal: the result is larger than the frames\n")
        return 1
    result = result.astype(np.float32)
    ox, oy = place(result, view, known)
    # Everything below in frame pixels; outside the result counts as not shown.
    shown = np.zeros((fh, fw), bool)
    shown[oy:oy + h, ox:ox + w] = True
    full = np.zeros_like(view)
    full[oy:oy + h, ox:ox + w] = result
    off_view = np.abs(full - view).max(2)

    kept = {}    # person and kind -> (share, frame, box) of the best-kept sighting
    seen = {}    # person and kind -> frames and the largest share kept
    for k, x, y, bw, bh, kind, who in people:
        bit = (k - 1) + (0 if kind == "walking" else 8)
        box = (slice(y, y + bh), slice(x, x + bw))
        frame = frames[k - 1][box]
        v, r, off = view[box], full[box], off_view[box]
        own = known[box] & ((mask[box] >> bit) & 1).astype(bool) \
            & (np.abs(frame - v).max(2) > LEVELS)
        n = int(own.sum())
        if n == 0:
            continue
        stays = own & shown[box] & (off > LEVELS) & (np.abs(r - frame).max(2) < off)
        share = stays.sum() / n
        frames_seen, most = seen.get((who, kind), ([], 0.0))
        seen[(who, kind)] = (frames_seen + [k], max(most, share))
        if share > SHARE and share > kept.get((who, kind), (0,))[0]:
            kept[(who, kind)] = (share, k, (x - ox, y - oy, bw, bh))
    spans = {}
    for (who, kind), (ks, most) in sorted(seen.items()):
        span = "%d" % ks[0] if len(ks) == 1 else "%d-%d" % (ks[0], ks[-1]) \
            if ks == list(range(ks[0], ks[-1] + 1)) else ",".join(map(str, ks))
        spans[(who, kind)] = span
        if (who, kind) not in kept:
            state = "removed"
        elif kind == "walking":
            state = "STILL THERE (as in frame %d)" % kept[(who, kind)][1]
        else:
            state = "kept (stands there in most frames)"
        if not quiet:
            print("  %-3s %-8s in frame%s %-9s %-36s at most %3.0f%% of a sighting in the result"
                  % (who, kind, "s" if len(ks) > 1 else " ", span, state, 100 * most))
    marks = []
    for (who, kind), (_, k, box) in sorted(kept.items()):
        if kind == "walking" and tapped is not None:
            marks.append("%d %d %d %d %d red %s" % ((tile,) + box + (
                "tapped, STILL THERE" if who == tapped else "not tapped",)))
        elif kind == "walking":
            marks.append("%d %d %d %d %d red walks through (as in frame %d): not removed"
                         % ((tile,) + box + (k,)))
        else:
            marks.append("%d %d %d %d %d yellow stands in frames %s: kept"
                         % ((tile,) + box + (spans[(who, kind)],)))
    if marks_path:
        with open(marks_path + ".tmp", "w") as f:
            f.write("".join(m + "\n" for m in marks))
        os.replace(marks_path + ".tmp", marks_path)
    walking_left = sorted(who for who, kind in kept if kind == "walking")
    standing = sorted(who for who, kind in kept if kind == "standing")
    if tapped is not None:
        if (tapped, "walking") not in seen:
            print("  %s is not a walking person of this burst" % tapped)
            return 1
        others = [who for who in walking_left if who != tapped]
        rest = "; walking people not tapped, still there: %s" % (", ".join(others) or "none")
        if tapped in walking_left:
            print("  %s STILL THERE after the tap: the tap did not remove them%s" % (tapped, rest))
            return 1
        print("  %s removed by the tap: their place shows the empty view%s" % (tapped, rest))
        return 0
    if walking_left:
        print("  walking people still in the result (%s): the removal failed"
              % ", ".join(walking_left))
        return 1
    print("  every walking person removed%s"
          % ("; kept, as standing in most frames: " + ", ".join(standing) if standing else ""))
    return 0


def main():
    ap = argparse.ArgumentParser(usage=__doc__)
    ap.add_argument("result")
    ap.add_argument("burst")
    ap.add_argument("--marks")
    ap.add_argument("--tile", type=int, default=0)
    ap.add_argument("--quiet", action="store_true")
    ap.add_argument("--tapped")
    a = ap.parse_args()
    result = cv2.imread(a.result)
    if result is None:
        sys.stderr.write("removal: cannot read %s\n" % a.result)
        return 1
    return judge(result, a.burst, a.marks, a.tile, a.quiet, a.tapped)


if __name__ == "__main__":
    sys.exit(main())
