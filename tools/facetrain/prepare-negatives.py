"""Packs the face-free photos into one grey cache for the trainer:
u32 count, then per photo u32 width, u32 height and the pixels (little-endian).
Usage: prepare-negatives.py PHOTO_DIR CACHE [MAX_PHOTOS [PATTERN]]; the
photo names go to CACHE.names, one a line."""
import glob
import os
import struct
import sys

import cv2

src, dst = sys.argv[1], sys.argv[2]
pattern = sys.argv[4] if len(sys.argv) > 4 else "*.png"
files = sorted(glob.glob(os.path.join(src, pattern)))
if len(sys.argv) > 3 and int(sys.argv[3]) > 0:
    files = files[: int(sys.argv[3])]
if not files:
    sys.exit("no photos in " + src)
tmp = dst + ".tmp"
with open(tmp, "wb") as out:
    out.write(struct.pack("<I", len(files)))
    for f in files:
        img = cv2.imread(f, cv2.IMREAD_GRAYSCALE)
        if img is None:
            sys.exit("cannot read " + f)
        out.write(struct.pack("<II", img.shape[1], img.shape[0]))
        out.write(img.tobytes())
os.replace(tmp, dst)
with open(dst + ".names", "w") as names:
    names.write("".join(os.path.basename(f) + "\n" for f in files))
print(f"{len(files)} photos -> {dst}")
