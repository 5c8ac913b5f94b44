#!/usr/bin/python3
"""The best-shot demo (fotrel.py) with a stand-in for tools/fotrel-run that
returns given faces and composes each person's face from a given frame of
samples/bestshot: the demo must draw every face returned (a false face in
red) and count it, fail when a person's face is missing or not from its
sharp frame (also when it is from there but pasted soft), and print each
code's meaning. The side-by-side picture must
be wide rather than tall (at most 3/4 as tall as wide), so that it reads on
one screen. Prints "N passed, N failed".

The demo runs in this process (its main(), reloaded for each case's
environment, its output caught): a Python of its own a case would load
OpenCV again each time."""
import contextlib
import importlib
import io
import os
import sys
import tempfile

import cv2

SRC = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BURST = os.path.join(SRC, "samples", "bestshot")
sys.path.insert(0, os.path.join(SRC, "tools", "demo.d"))

STUB = r'''#!/usr/bin/python3
# fotrel-run's output for STUB_FACES ("x y w h;..." frame boxes) and a result
# composed from frame 1 with person I's box from frame STUB_FROM[I].
# (PIL and numpy: OpenCV would take most of the stand-in's time to load.)
import os, sys
import numpy as np
from PIL import Image
burst, out = sys.argv[1], sys.argv[2]
frames = [np.asarray(Image.open(os.path.join(burst, "f%d.jpg" % k)).convert("RGB")) for k in range(1, 6)]
truth = [list(map(int, l.split()[:5])) for l in open(os.path.join(burst, "truth.txt"))
         if l.strip() and not l.startswith("#")]
result = frames[0].copy()
for (x, y, w, h, _), k in zip(truth, os.environ["STUB_FROM"].split()):
    part = frames[int(k) - 1][y - 4:y + h + 4, x - 4:x + w + 4]
    if os.environ.get("STUB_SOFT"):  # the face pasted a little soft
        from PIL import ImageFilter
        part = np.asarray(Image.fromarray(part).filter(ImageFilter.GaussianBlur(0.7)))
    result[y - 4:y + h + 4, x - 4:x + w + 4] = part
Image.fromarray(result).save(out, "JPEG", quality=95)
fh, fw = frames[0].shape[:2]
s = min(800 / fw, 600 / fh)
ox, oy = (800 - fw * s) / 2, (600 - fh * s) / 2
print("version 1.0.0.0")
print("init 0")
print("result 0")
for i, f in enumerate(os.environ["STUB_FACES"].split(";")):
    x, y, w, h = map(int, f.split())
    print("face %d rect %d %d %d %d candidate 0 candidates 5"
          % (i, round(x * s + ox), round(y * s + oy), round((x + w) * s + ox), round((y + h) * s + oy)))
print("jpeg 100 bytes -> " + out)
'''


class Run:
    """What a run of the demo gave: its exit code and what it printed."""

    def __init__(self, returncode, stdout, stderr):
        self.returncode, self.stdout, self.stderr = returncode, stdout, stderr


def run_demo(env):
    """fotrel.py's main() with env added to the environment (and taken out
    again), as its command line would run it: the exit code (an exception
    is a failing run, its trace in stderr) and the output."""
    saved = {k: os.environ.get(k) for k in env}
    os.environ.update(env)
    out, err = io.StringIO(), io.StringIO()
    try:
        import fotrel
        fotrel = importlib.reload(fotrel)  # module settings read from this environment
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            try:
                rc = fotrel.main()
            except SystemExit as e:
                rc = e.code if isinstance(e.code, int) else 1
            except Exception:  # noqa: BLE001 (a crash of the demo is a failing run)
                import traceback
                traceback.print_exc()
                rc = 1
    finally:
        for k, v in saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v
    return Run(rc or 0, out.getvalue(), err.getvalue())


def main():
    truth = [l.split()[:5] for l in open(os.path.join(BURST, "truth.txt"))
             if l.strip() and not l.startswith("#")]
    boxes = [" ".join(t[:4]) for t in truth]
    sharp = " ".join(t[4] for t in truth)
    wrong = " ".join(["1"] + [t[4] for t in truth[1:]])
    false_face = "40 40 120 120"
    # faces returned; frames composed; demo exit; texts; result marks; red marks
    cases = [
        (";".join([false_face] + boxes), sharp, 0,
         ["result 0 (done)", "4 face(s) for the 3 people", "1 false face(s) (face 0)"], 4, 1),
        (";".join(boxes), sharp, 0, ["3 face(s) for the 3 people", "0 false face(s)"], 3, 0),
        (";".join(boxes), wrong, 1, ["not its sharp frame"], 3, 0),
        # From the sharp frames but softened: nearer the sharp frames than
        # the blurred ones, yet short of their sharpness.
        (";".join(boxes), sharp + " soft", 1, ["not its sharp frame"], 3, 0),
        (";".join(boxes[:1] + boxes[2:] + [false_face]), sharp, 1,
         ["person 2 (", "no face returned", "1 false face(s) (face 2)"], 3, 1),
    ]
    passed = failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        stub = os.path.join(tmp, "fotrel-run")
        with open(stub, "w") as f:
            f.write(STUB)
        os.chmod(stub, 0o755)
        for faces, frames, want, texts, nmarks, nred in cases:
            out = os.path.join(tmp, "out")
            soft = frames.endswith(" soft")
            p = run_demo(dict(TARVEX_FOTREL_RUN=stub, TARVEX_DEMO_OUT=out, STUB_FACES=faces,
                              STUB_FROM=frames.replace(" soft", ""), STUB_SOFT="1" if soft else ""))
            marks = [l for l in open(os.path.join(out, "bestshot-marks.txt"))] \
                if os.path.exists(os.path.join(out, "bestshot-marks.txt")) else []
            on_result = [m for m in marks if m.startswith("0 ")]
            red = [m for m in on_result if " red " in m]
            missing = [t for t in texts if t not in p.stdout]
            sheet = cv2.imread(os.path.join(out, "bestshot-side-by-side.jpg"))
            shape = sheet.shape[1::-1] if sheet is not None else None
            if p.returncode == want and not missing and len(on_result) == nmarks and len(red) == nred \
                    and shape and 4 * shape[1] <= 3 * shape[0]:
                passed += 1
            else:
                failed += 1
                print("FAIL: faces %r from frames %s: exit %d (want %d), missing %r, %d boxes on the "
                      "result (want %d), %d red (want %d), picture %s (at most 3/4 as tall as wide)\n%s%s"
                      % (faces, frames, p.returncode, want, missing, len(on_result), nmarks, len(red),
                         nred, "%dx%d" % shape if shape else "missing", p.stdout, p.stderr[-1500:]))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
