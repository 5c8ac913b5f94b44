#!/usr/bin/python3
"""The removal judge (burstvariants.judge) on results made by hand from the
shared burst 000 (frames 0-80, reference frame 5: a man standing by the
sign, kept as he is, and two passers-by), plain, under a warm white-balance
drift of 4% a frame, with frame 3 1.5 EV darker, and shaken:

- a part of a passer-by left (his head, the lower legs), smaller than a
  quarter of a person: that walker LEFT, whatever its size; so too his head
  where another frame shows him at that place (once: no one standing);
- the passers-by's places filled with the scene lined up 2 pixels off (the
  kerb and the tape shown beside where they are: a fill's seam) or as the
  other frames showing each place empty show it, in the reference's light,
  where they show the scene unlike the plate (a strip of tape flapping into
  the place of a passer-by in the first frame, which he hides in the
  reference): every walker gone; so too where the result keeps, as the
  reference shows it, a box of the scene 3 pixels aside and grainy (over
  30 levels off the plate at many pixels, the plate moved back fitting
  most of them: scenery a frame shows a little off, no walker);
- a passer-by's place filled from a frame that shows another walker there,
  brought to the reference's light: that walker LEFT (a figure a fill
  brought, unlike the reference's walker);
- the passers-by filled with the scene: gone, and the man kept: standing;
  so too where someone nearer stands beside him in every other frame, his
  hand on the man's arm, so that the man's mover there is over three times
  what the result keeps of him (two men shaking hands);

and the judge of a refusal (burstvariants.fillable) on the burst as it is
(some frame's passers-by could each be filled, the man by the sign
standing) and with the place of a passer-by of the reference taken in
every other frame: by another person in each (people taking turns), or
by him in one (no frame shows the place empty and no one stands there:
not fillable), or by him in two of the four (a person standing: the rest
fillable);

The verdicts expected are the hand-made truth of each result, not the
judge's own output; each seam case also asks that the judge found pieces
there (a fixture that leaves none tests nothing).

usage: judge_check.py
"""
import os
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import burstvariants  # noqa: E402

FRAMES = (0, 20, 40, 60, 80)
REF = 4
# Walkers of the reference frame by the middle of their box: the man by the
# sign, and the passers-by whose parts are left.
STANDING, HEAD_OF, LEGS_OF = (400, 222), (584, 238), (473, 214)
# Rows of a walker left: the top rows (a head) or the bottom ones (feet and
# lower legs).
HEAD_ROWS, LEGS_ROWS = 12, 8
# Changes of the burst (burstvariants.variant; under: frame 3, the one a
# fill of the ghost case comes from, 1.5 EV darker, as an exposure that
# jumps).
KINDS = ("plain", "wb-4", "under", "shake")
# A change of the burst (flapping, passing) and what is done to the result
# (made_result).
CASES = (("plain", "gone"), ("plain", "head"), ("plain", "legs"), ("plain", "small"), ("passing", "head"),
         ("plain", "seam"), ("aside", "scene kept"),
         ("flapping", "from other frames"), ("plain", "ghost"), ("touching", "gone"))
# The tape's strip: rows below the top of the passer-by's box (LEGS_OF)
# and its colour (blue: a white-balance drift moves it well apart frame to
# frame).
TAPE_ROWS, TAPE = (40, 45), (230, 100, 30)
# The coat of the one standing against the man (touching).
OTHER = (60, 40, 120)
# A box of the building's windows that the reference shows 3 pixels
# aside and noisy (sigma 25 levels), as a frame a little off and grainy
# shows the scene: over 30 levels off the plate at many pixels, within 30
# of it at most of them once moved back (scenery_aside).
SCENE_BOX, SCENE_SHIFT, SCENE_NOISE = (610, 30, 640, 60), 3, 25.0
# Bursts for the judge of a refusal (burstvariants.fillable): how many of
# the other frames show the passer-by HEAD_OF of the reference at his
# place (someone else, in a coat of his own, in the rest; turns), and
# whether some frame's passers-by could each be filled, as a user sees
# it. None: the burst as it is (the man by the sign stands there in every
# frame, every passer-by's place is shown empty by another frame). Each
# other frame showing the place taken, by another person in each (people
# taking turns at a spot) or by him in only one: no frame shows it empty
# and no one stands there, so no frame's passers-by could all be filled.
# Him in two of the four: a person standing, kept; the rest filled.
FILL_CASES = ((None, True), (0, False), (1, False), (2, True))
COATS = ((200, 40, 40), (40, 200, 200), (30, 30, 30), (240, 240, 90))


def walker_labels(frames, truths):
    """Labels of the reference's movers and those of walker size in the
    order the judge gives its verdicts, with the middle of each box."""
    own = burstvariants.walkers(frames[REF], truths[REF])
    count, labels, stats, _ = cv2.connectedComponentsWithStats(own.astype(np.uint8), connectivity=8)
    big = [c for c in range(1, count) if burstvariants.person_sized(stats[c, cv2.CC_STAT_AREA], own.size)]
    middles = [(stats[c, 0] + stats[c, 2] // 2, stats[c, 1] + stats[c, 3] // 2) for c in big]
    return labels, big, middles, stats


def nearest(middles, at):
    return int(np.argmin([(x - at[0]) ** 2 + (y - at[1]) ** 2 for x, y in middles]))


def walker_mask(frames, truths, at):
    labels, big, middles, _ = walker_labels(frames, truths)
    return labels == big[nearest(middles, at)]


def flapping(frames, truths):
    """The burst (before any change) with a strip of tape flapping into the
    place of the passer-by LEGS_OF in the first frame, behind any walker;
    in the reference he hides the place."""
    labels, big, middles, stats = walker_labels(frames, truths)
    c = big[nearest(middles, LEGS_OF)]
    strip = cv2.erode((labels == c).astype(np.uint8), np.ones((5, 5), np.uint8)) > 0
    top = stats[c, cv2.CC_STAT_TOP]
    strip[:top + TAPE_ROWS[0]] = False
    strip[top + TAPE_ROWS[1]:] = False
    first = frames[0].copy()
    first[strip & ~burstvariants.walkers(first, truths[0])] = TAPE
    return [first] + list(frames[1:])


def passing(frames, truths):
    """The burst (before any change) with the passer-by HEAD_OF of the
    reference at his place in the first frame too, 2 pixels aside (someone
    there once is no one standing)."""
    him = walker_mask(frames, truths, HEAD_OF)
    first = frames[0].copy()
    # Two pixels aside: the reference moved by that much shows him there
    # better than the reference itself.
    first[np.roll(him, 2, axis=1)] = frames[REF][him]
    return [first] + list(frames[1:])


def touching(frames, truths):
    """The burst (before any change) with someone nearer the camera standing
    beside the man by the sign in every frame but the reference, half his
    width away, his hand on the man's arm: one mover with him there, over
    three times what the result keeps of the man, though it is the man
    standing (two men shaking hands, a head above a sign whose body below
    joins another's)."""
    labels, big, middles, stats = walker_labels(frames, truths)
    x, y, w, h = stats[big[nearest(middles, STANDING)], :4]
    out = list(frames)
    for j in range(len(frames)):
        if j != REF:
            out[j] = frames[j].copy()
            out[j][max(y - h // 4, 0):y + h + h // 4, x + 3 * w // 2:x + 7 * w // 2] = OTHER
            out[j][y + h // 3:y + h // 3 + 6, x + w // 2:x + 3 * w // 2] = OTHER
    return out


def scenery_aside(frames, truths):
    """The burst (before any change) with SCENE_BOX of the reference the
    plate moved by SCENE_SHIFT pixels, with noise."""
    l, t, r, b = SCENE_BOX
    out = list(frames)
    out[REF] = frames[REF].copy()
    aside = np.roll(truths[REF], SCENE_SHIFT, axis=1)[t:b, l:r].astype(np.float64)
    noise = np.random.default_rng(5).normal(0.0, SCENE_NOISE, aside.shape)
    out[REF][t:b, l:r] = np.clip(aside + noise + 0.5, 0, 255).astype(np.uint8)
    return out


def turns(frames, truths, same):
    """The burst (before any change) with the place of the passer-by
    HEAD_OF of the reference taken in every other frame: by him in the
    first `same` of them, by someone else in each of the rest."""
    him = walker_mask(frames, truths, HEAD_OF)
    out, n = list(frames), 0
    for j in range(len(frames)):
        if j != REF:
            out[j] = frames[j].copy()
            out[j][him] = frames[REF][him] if n < same else COATS[n]
            n += 1
    return out


def changed(frames, truths, kind):
    """(frames, truths) of the burst under change `kind` (KINDS)."""
    if kind == "under":
        frames, truths = list(frames), list(truths)
        frames[2], truths[2] = (burstvariants.exposed(v, -1.5) for v in (frames[2], truths[2]))
        return frames, truths
    return burstvariants.variant(frames, truths, kind)


def moved(frames, truths, j, onto):
    """Frame j and its truth moved onto the reference's place."""
    if onto is None:
        return frames[j], truths[j]
    return (cv2.warpAffine(v, onto[j], (v.shape[1], v.shape[0]), flags=cv2.INTER_LINEAR,
                           borderMode=cv2.BORDER_REFLECT) for v in (frames[j], truths[j]))


def relit(f, g, truth):
    """Frame f (truth g) in the light of `truth`: the truths' ratio, as the
    engine brings a frame to the reference's light."""
    lit = f * (truth.astype(np.float64) + 1.0) / (g.astype(np.float64) + 1.0)
    return np.clip(lit + 0.5, 0, 255).astype(np.uint8)


def made_result(case, frames, truths, onto):
    """(result, the walker left or None, pixels left): the truth with the
    man standing kept, and `case` done."""
    labels, big, middles, stats = walker_labels(frames, truths)
    stand = big[nearest(middles, STANDING)]
    result = truths[REF].copy()
    keep = labels == stand
    result[keep] = frames[REF][keep]
    passers = [c for c in big if c != stand]
    places = cv2.dilate(np.isin(labels, passers).astype(np.uint8), np.ones((13, 13), np.uint8)) > 0
    places &= cv2.dilate(keep.astype(np.uint8), np.ones((5, 5), np.uint8)) == 0
    left, count = None, 0
    if case in ("head", "legs"):
        left = nearest(middles, HEAD_OF if case == "head" else LEGS_OF)
        c = big[left]
        part = labels == c
        top, height = stats[c, cv2.CC_STAT_TOP], stats[c, cv2.CC_STAT_HEIGHT]
        if case == "head":
            part[top + HEAD_ROWS:] = False
        else:
            part[:top + height - LEGS_ROWS] = False
        result[part] = frames[REF][part]
        count = int(part.sum())
    elif case == "small":
        # The smallest passer-by kept whole: a far walker, under 1/400 of
        # the frame, is as much a walker left as a near one.
        left = min((stats[c, cv2.CC_STAT_AREA], n) for n, c in enumerate(big) if c != stand)[1]
        part = labels == big[left]
        count = int(part.sum())
        if count * 400 >= part.size:
            raise RuntimeError("no passer-by under 1/400 of the frame")
        result[part] = frames[REF][part]
    elif case == "seam":
        # A fill lined up 2 pixels off: the scene moved down by 2.
        result[places] = burstvariants.shaken(truths[REF], 0.0, 0, 2)[places]
    elif case == "ghost":
        # The place of the passer-by HEAD_OF filled from the other frame
        # whose walkers cover the most of it (frame 3): a fill that brings
        # a figure of its own.
        left = nearest(middles, HEAD_OF)
        place = (cv2.dilate((labels == big[left]).astype(np.uint8), np.ones((13, 13), np.uint8)) > 0) & places
        best = (0, -1)
        for j in range(len(frames)):
            if j != REF:
                f, g = moved(frames, truths, j, onto)
                best = max(best, (int((burstvariants.person_movers(f, g) & place).sum()), j))
        if best[0] * 8 < place.sum():
            raise RuntimeError("no other frame shows a walker over the passer-by's place")
        f, g = moved(frames, truths, best[1], onto)
        result[place] = relit(f, g, truths[REF])[place]
    elif case == "scene kept":
        # Where no map found a mover, the result is the reference.
        l, t, r, b = SCENE_BOX
        result[t:b, l:r] = frames[REF][t:b, l:r]
    elif case == "from other frames":
        # Each pixel from the first other frame showing no walker about it
        # (the tape is none), in the reference's light.
        todo = places.copy()
        for j in range(len(frames)):
            if j == REF:
                continue
            f, g = moved(frames, truths, j, onto)
            walking = burstvariants.person_movers(f, g).astype(np.uint8)
            take = todo & (cv2.dilate(walking, np.ones((7, 7), np.uint8)) == 0)
            result[take] = relit(f, g, truths[REF])[take]
            todo &= ~take
    expected = ["standing" if c == stand else "gone" for c in big]
    if left is not None:
        expected[left] = "LEFT"
    return result, expected, count


def main():
    if not burstvariants.available():
        print("skipped: no bursts")
        return 77
    failed = 0
    for kind in KINDS:
        for change, case in CASES:
            frames, truths = burstvariants.video_burst(FRAMES)
            if change != "plain":
                frames = {"flapping": flapping, "passing": passing, "touching": touching,
                          "aside": scenery_aside}[change](frames, truths)
            frames, truths = changed(frames, truths, kind)
            size = (frames[0].shape[1], frames[0].shape[0])
            onto = burstvariants.shake_warps(kind, size, REF)
            result, expected, count = made_result(case, frames, truths, onto)
            notes = []
            verdicts, ok = burstvariants.judge(result, (0, 0) + size, REF, frames, truths, onto=onto, notes=notes)
            got = [v[3] for v in verdicts]
            seams = [n[1] for n in notes if n[5] is None]
            good = got == expected and ok == ("LEFT" not in expected)
            if case in ("head", "legs"):
                # Smaller than the quarter of a person once taken for a seam.
                good = good and 0 < 4 * 400 * count < size[0] * size[1]
            if case in ("seam", "from other frames", "scene kept"):
                good = good and bool(seams)
            print("%-5s %-8s %-17s %s (expected %s)%s; seams found: %s" % (
                kind, change, case, " ".join(got), " ".join(expected),
                ", %d pixels left" % count if count else "", seams or "none"))
            if not good:
                print("  FAILED")
                failed += 1
        for same, could in FILL_CASES:
            frames, truths = burstvariants.video_burst(FRAMES)
            if same is not None:
                frames = turns(frames, truths, same)
            frames, truths = changed(frames, truths, kind)
            size = (frames[0].shape[1], frames[0].shape[0])
            got = burstvariants.fillable(frames, truths,
                                         onto_of=lambda i: burstvariants.shake_warps(kind, size, i))
            print("%-5s refused, %s: %s (expected %s)" % (
                kind, "as it is" if same is None else "the place taken, by him in %d other frames" % same,
                "fillable" if got else "not fillable", "fillable" if could else "not fillable"))
            if got != could:
                print("  FAILED")
                failed += 1
    print("%d failed" % failed)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
