"""Phone-sized bursts made from the shared ones: each frame cut centrally to
the target's aspect ratio and scaled with OpenCV (bicubic), JPEG quality 92.
Used by tools/bench-engines and the engine memory check; nothing is kept."""
import os

import cv2

# The shared bursts the benchmark scales: three faces (best shot), walkers
# in front of a fixed camera (object removal).
SOURCES = {"bestshot": "bestshot/group-1", "objremove": "objremove/burst-100"}


def make(data, engine, out, width, height):
    src = os.path.join(data, "bursts", SOURCES[engine])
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
