"""Phone-sized bursts made from five-frame ones: each frame cut centrally to
the target's aspect ratio and scaled with OpenCV (bicubic), JPEG quality 92.
Used by tools/bench-engines (from the shared bursts) and the engine memory
check (from the project's own samples/); nothing is kept."""
import os

import cv2

# The shared bursts the benchmark scales: three faces (best shot), walkers
# in front of a fixed camera (object removal).
SOURCES = {"bestshot": "bestshot/group-1", "objremove": "objremove/burst-100"}


def shared_source(data, engine):
    """The shared burst the benchmark scales for ENGINE."""
    return os.path.join(data, "bursts", SOURCES[engine])


def make(data, engine, out, width, height):
    return make_from(shared_source(data, engine), out, width, height)


def make_from(src, out, width, height):
    """Scales the burst f1.jpg .. f5.jpg of SRC to WIDTHxHEIGHT into OUT."""
    os.makedirs(out, exist_ok=True)
    for i in range(1, 6):
        img = cv2.imread(os.path.join(src, "f%d.jpg" % i))
        if img is None:
            raise SystemExit("no frame %d in %s" % (i, src))
        h, w = img.shape[:2]
        if w * height > h * width:
            cw = h * width // height
            img = img[:, (w - cw) // 2:(w - cw) // 2 + cw]
        else:
            ch = w * height // width
            img = img[(h - ch) // 2:(h - ch) // 2 + ch]
        img = cv2.resize(img, (width, height), interpolation=cv2.INTER_CUBIC)
        cv2.imwrite(os.path.join(out, "f%d.jpg" % i), img, [cv2.IMWRITE_JPEG_QUALITY, 92])
    return out
