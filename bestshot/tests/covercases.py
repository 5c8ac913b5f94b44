"""Variant bursts where something other than a face stands where a face
belongs, and bursts of more faces than the engine takes, for
variant_check.py's tables covered and many (numpy, OpenCV): their cases,
the eleven-face picture, and the judge's helpers (which frames cover a
face, which faces the tool reports as persons)."""
import cv2
import numpy as np

import burstmake


def eleven_faces():
    """The five-face picture beside its mirror image (ten faces) with an
    eleventh face in the free wall at the left: group-1's face at 0.8 its
    size, blended in over 12 pixels. Returns the picture and the boxes."""
    base, faces = burstmake.clean_group()
    h, w = base.shape[:2]
    pic = np.ascontiguousarray(np.hstack([base, base[:, ::-1]])).astype(np.float32)
    faces = list(faces) + [(2 * w - x - fw, y, fw, fh) for x, y, fw, fh in faces]
    x, y, fw, fh = faces[3]
    m = fw // 4
    crop = cv2.resize(base[y - m:y + fh + m, x - m:x + fw + m], None, fx=0.8, fy=0.8,
                      interpolation=cv2.INTER_AREA).astype(np.float32)
    ch, cw = crop.shape[:2]
    px, py = 40, 300
    alpha = np.zeros((ch, cw), np.float32)
    alpha[12:-12, 12:-12] = 1
    alpha = cv2.blur(alpha, (13, 13))[:, :, None]
    pic[py:py + ch, px:px + cw] = pic[py:py + ch, px:px + cw] * (1 - alpha) + crop * alpha
    side = int(round(fw * 0.8))
    faces.append((px + int(round(m * 0.8)), py + int(round(m * 0.8)), side, side))
    return np.clip(pic + 0.5, 0, 255).astype(np.uint8), faces


# Something other than a face where a face belongs in one frame
# (burstmake.put_cover: a passer-by's body, a post, the head turned to
# profile, a hand or an object of the skin's colour), or the face's own
# expression changed there: (name, scene, burst parameters, faces given). A face whose sharp
# frame keeps it clear must come from there with status 0 (none of these
# allows a warning); a face whose sharp frame is covered cannot, and the
# burst must warn (22 or 23). Whatever the status, no face may show what
# covers it in any frame (the frame nearest the picture's face is never
# one where it is covered).
COVERED = [
    ("passer-by before face 0 in frame 2, sharp in frame 4", "five faces",
     {"covers": (("passer", 0, 2),)}, True),
    ("passer-by before face 0 in frame 2, sharp in frame 4", "five faces",
     {"covers": (("passer", 0, 2),)}, False),
    ("passer-by before face 0 in frame 3, sharp in the reference", "five faces",
     {"covers": (("passer", 0, 3),), "best": (1, 5, 3, 2, 5)}, True),
    ("passer-by before face 1 in face 0's sharp frame 4", "five faces",
     {"covers": (("passer", 1, 4),)}, True),
    ("head turned to profile in its sharp frame", "five faces",
     {"covers": (("profile", 2, 3),)}, True),
    ("post over a face in its sharp frame", "five faces",
     {"covers": (("post", 1, 5),)}, True),
    ("passer-by before the middle face in frame 2", "group-3",
     {"covers": (("passer", 1, 2),)}, True),
    ("passer-by before face 3 in frame 4 at 800x563", "plain backdrop",
     {"covers": (("passer", 3, 4),), "size": (800, 563)}, True),
    # The head turned a little in its sharp frame (its face squeezed to 0.8
    # of the box): that face may be taken, placed where it belongs, or
    # refused with a warning.
] + [("head turned a little in face %d's sharp frame, 800x563" % i, "five faces",
      {"covers": (("turn", i, f),), "size": (800, 563), "warnings": (22, 23)}, True)
     for i, f in ((0, 4), (1, 5), (2, 3))] + [
    # A hand of the skin's own colour over the mouth, and an object of that
    # colour over the lower third of a face, in that face's sharp frame
    # (burstmake.put_hand): the whole face still correlates with the other
    # frames' (0.9 and more), the part covered stands brighter where they
    # show the face dark.
    ("hand over face 0's mouth in its sharp frame 4", "five faces",
     {"covers": (("hand", 0, 4),)}, True),
    ("skin-coloured object over face 2's lower third in its sharp frame 3", "five faces",
     {"covers": (("skin", 2, 3),)}, True),
    # The face's own expression changed in its sharp frame (a smile, the
    # mouth opened to talk): that frame's face, with status 0.
    ("smile in face 0's sharp frame 4", "five faces", {"covers": (("smile", 0, 4),)}, True),
    ("mouth opened to talk in face 4's sharp frame 5", "five faces",
     {"covers": (("talk", 4, 5),)}, True),
] + [
    # The detector's box on the shoulder below face 2 (found in three
    # frames, a person of its own) is covered in frame 5 too and measures
    # alike in the others: its sharp frame may be the hidden one (23).
    ("passer-by before face 2 in frame 5, 800x563", "five faces",
     {"covers": (("passer", 2, 5),), "size": (800, 563), "warnings": (23,)}, False),
]


# More faces than the engine takes (ten): the five-face picture beside its
# mirror image with an eleventh face, sharp in frame 3, on the wall at the
# left (eleven_faces); faces detected. The burst must warn (25, or 22, 23,
# 24): never status 0. Every face the tool reports as a person must come
# from its sharp frame where the warning is 25 (the engine vouches for the
# faces it took), and every face it does not report stays frame 1's.
MANY = [
    ("eleven faces, the eleventh sharp in frame 3", "eleven faces",
     {"best": (4, 5, 3, 2, 5, 5, 4, 2, 3, 4, 3), "size": (2400, 844), "many": True}, False),
]


def persons_of(truth, rects):
    """Per truth face, whether a reported rectangle lies over it (at least
    a third of the two boxes' union)."""
    out = []
    for x, y, fw, fh, _ in truth:
        hit = False
        for l, t, r, b in rects:
            iw, ih = min(x + fw, r) - max(x, l), min(y + fh, b) - max(y, t)
            inter = max(iw, 0) * max(ih, 0)
            hit = hit or 3 * inter >= fw * fh + (r - l) * (b - t) - inter
        out.append(hit)
    return out


def covered_frames(kw, truth, shape):
    """Per face, the frames (1..5) where a cover of kw lies over its box."""
    out = [set() for _ in truth]
    for kind, i, frame in kw.get("covers", ()):
        if kind == "turn" or kind in burstmake.EXPRESSIONS:
            continue  # the face itself, turned or of another expression
        x0, y0, x1, y1 = burstmake.cover_rect(truth[i], kind, shape)
        for j, (x, y, fw, fh, _) in enumerate(truth):
            if x0 < x + fw and x < x1 and y0 < y + fh and y < y1:
                out[j].add(frame)
    return out
