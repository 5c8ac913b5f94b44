#!/usr/bin/python3
"""Azimuth of the direction module over a table of attitudes, against numpy:
the free attitude (any orientation, combined tilts, face down with both sign
conventions, the y axis near the vertical) and the seven fixed attitudes.
Noise-free samples with a known calibration, so the oracle sees exactly the
vectors the library sees: Android's azimuth (getRotationMatrix followed by
getOrientation) of the accelerometer and the field less the centre."""
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import synthfield as sf  # noqa: E402
from orvprobe_run import Checker, run_probe  # noqa: E402

chk = Checker()
OFFSET = (137, -412, 58)
RADIUS = int(round(sf.field_radius_counts()))
CONE = 6.0  # degrees of the y axis from the vertical where Android's azimuth is checked
cmds = []
cases = []  # (mark, kind, details)


def start(params):
    cmds.extend(["show 4 5", "init 667", "preset 3", "param " + params,
                 "setcalib %d %d %d %d 1000 1000 1000 100 10 20 1" % (OFFSET + (RADIUS,)), "dir3 0"])


def feed(R, n, kind, **info):
    """n samples of the device with device-to-world matrix R, then a mark."""
    mag, acc = sf.sample(0, 0, 0, offset=OFFSET, matrix=R)
    for _ in range(n):
        cmds.append("acc %d %d %d" % tuple(acc))
        cmds.append("mag %d %d %d" % tuple(mag))
    info.update(acc=acc, field=[mag[k] - OFFSET[k] for k in range(3)], R=R)
    cmds.append("mark %d" % len(cases))
    cases.append((kind, info))


def random_rotation(rng):
    q = rng.normal(size=4)
    w, x, y, z = q / np.linalg.norm(q)
    return np.array([[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
                     [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
                     [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]])


def y_from_vertical(R):
    return math.degrees(math.acos(min(1.0, abs(R[2][1]))))


def inclination(acc):
    return math.degrees(math.acos(acc[2] / np.linalg.norm(acc)))


# Plain averages of one sample, so every mark shows the azimuth of its pose.
ONE = "dr3MagAvLen 1 dr3AccAvLen 1 dr3AziAve 1"
# The rate limiter with period 1, step 0.01 degree and divisor 1 passes every
# azimuth through and leaves out the stillness hold.
PASS = ONE + " dr3SmtPeriod 1 dr3SmtStep 1 dr3SmtStepN 1"

# ---- any orientation, face down by the default thresholds (160 / 140) ----
rng = np.random.RandomState(17)
for rev in (0, 1):
    start(ONE + " dr3AndRev %d" % rev)
    for _ in range(300):
        feed(random_rotation(rng), 3, "free", rev=rev)

# ---- combined tilts: pitch and roll together up to 45 degrees ----
start(ONE)
for h in range(0, 360, 30):
    for p in (-45, -30, 0, 30, 45):
        for r in (-45, -30, 0, 30, 45):
            feed(sf.attitude(h + 7, p, r), 3, "free", rev=0)


# ---- the y axis near the vertical ----
NEAR = []  # (label, [(mark, expected azimuth or None)])
for label, side, top_down in (("screen up", 0.0, False), ("right side", 90.0, False),
                              ("upside down", 0.0, True)):
    start(PASS)
    h0 = 40.0
    seq = []
    for tilt in (14, 10, 8, 4, 2, 0, -2, 1):
        R = sf.upright(h0, tilt, side, top_down)
        feed(R, 2, "near", label=label)
        seq.append((len(cases) - 1, tilt))
    # The module restarts inside the cone (new parameters, a new calibration):
    # the heading stays.
    for restart in ("param " + PASS, "setcalib %d %d %d %d 1000 1000 1000 100 10 20 1" % (OFFSET + (RADIUS,))):
        cmds.append(restart)
        feed(sf.upright(h0, 1, side, top_down), 2, "near", label=label)
        seq.append((len(cases) - 1, ("restarted by " + restart.split()[0], 0)))
    for phi in range(10, 70, 10):
        feed(sf.upright(h0 + phi, 1, side, top_down), 2, "near", label=label)
        seq.append((len(cases) - 1, ("turn", phi)))
    feed(sf.upright(h0 + 60, 10, side, top_down), 2, "near", label=label)
    seq.append((len(cases) - 1, 10))
    NEAR.append((label, seq))

# Noise at an exactly vertical y axis, and the same noise lying flat.
NOISE = {}
for label, R in (("upright", sf.upright(200, 0)), ("flat", sf.attitude(200, 0, 0))):
    start(PASS)
    noise_rng = np.random.RandomState(5)
    NOISE[label] = []
    for i in range(60):
        mag, acc = sf.sample(0, 0, 0, offset=OFFSET, matrix=R, mag_noise=1.5, acc_noise=3.0, rng=noise_rng)
        cmds.append("acc %d %d %d" % tuple(acc))
        cmds.append("mag %d %d %d" % tuple(mag))
        cmds.append("mark %d" % len(cases))
        cases.append(("noise", dict(acc=acc, field=[mag[k] - OFFSET[k] for k in range(3)])))
        NOISE[label].append(len(cases) - 1)

# ---- fixed attitudes: the frame axes in device coordinates ----
FRAMES = {1: [(1, 0, 0), (0, 1, 0), (0, 0, 1)], 2: [(1, 0, 0), (0, 0, -1), (0, 1, 0)],
          3: [(0, 1, 0), (0, 0, -1), (-1, 0, 0)], 4: [(-1, 0, 0), (0, 0, -1), (0, -1, 0)],
          5: [(0, -1, 0), (0, 0, -1), (1, 0, 0)], 6: [(1, 0, 0), (0, -1, 0), (0, 0, -1)],
          7: [(-1, 0, 0), (0, 1, 0), (0, 0, -1)]}
for att, rows in FRAMES.items():
    start(ONE + " dr3AttMode %d" % att)
    T = np.array(rows, float)
    for h in range(5, 360, 30):
        hr = math.radians(h)
        level = np.array([[math.cos(hr), math.sin(hr), 0], [-math.sin(hr), math.cos(hr), 0], [0, 0, 1]])
        for tilt in ((0, 0), (12, 0), (0, -12), (15, 10)):
            R = sf.rotation((1, 0, 0), tilt[0]) @ sf.rotation((0, 1, 0), tilt[1]) @ level @ T
            # The heading of the frame's y axis, projected.
            Y = R @ T[1]
            feed(R, 3, "fixed", att=att, tilt=tilt, want=math.degrees(math.atan2(Y[0], Y[1])) % 360)

out = run_probe(sys.argv[1], cmds)
sections, cur = [], []
for line in out:
    if line.startswith("mark "):
        sections.append(cur)
        cur = []
    elif line.startswith("ev "):
        cur.append(list(map(int, line.split()[1:])))


def last(i, ev):
    got = [e[1:] for e in sections[i] if e[0] == ev]
    return got[-1] if got else None


def diff(a, b):
    return abs((a - b + 180) % 360 - 180)


def azimuth(i):
    e = last(i, 4)
    return None if e is None else e[0] / 100.0


worst = {}


def note(kind, d):
    worst[kind] = max(worst.get(kind, 0.0), d)


for i, (kind, info) in enumerate(cases):
    if kind != "free":
        continue
    R = info["R"]
    att = last(i, 5)
    got = azimuth(i)
    chk.check("events", att is not None and got is not None, "case %d: no azimuth or attitude" % i)
    if att is None or got is None:
        continue
    incl = inclination(info["acc"])
    mode = att[0]
    if incl <= 139.9:
        chk.check("mode", mode == 8, "inclination %.1f: mode %d" % (incl, mode))
    elif incl > 160.1:
        chk.check("mode", mode == 9, "inclination %.1f: mode %d" % (incl, mode))
    if y_from_vertical(R) < CONE:
        continue
    want = sf.android_azimuth(info["acc"], info["field"])
    # Face down, the default sign convention reports the bottom edge's azimuth.
    if mode == 9 and info["rev"] == 0:
        want = (want + 180) % 360
    d = diff(got, want)
    note("free, face down" if mode == 9 else "free", d)
    chk.check("free", d <= 1.0, "attitude %s mode %d: azimuth %.2f, Android %.2f"
              % (np.round(R, 3).tolist(), mode, got, want))

for label, seq in NEAR:
    outs = [(azimuth(m), what, cases[m][1]) for m, what in seq]
    entry = None
    for got, what, info in outs:
        chk.check("near", got is not None, "%s: no azimuth" % label)
        if got is None:
            break
        if isinstance(what, int) and abs(what) >= 8:
            want = sf.azimuth_of(info["R"])
            d = diff(got, want)
            note("near, outside the cone", d)
            chk.check("near", d <= 1.0, "%s lean %d: azimuth %.2f, Android %.2f" % (label, what, got, want))
            entry = got
        elif isinstance(what, int):
            # Inside: the output goes on from the last value outside.
            d = diff(got, entry)
            note("near, inside the cone", d)
            chk.check("near", d <= 1.0, "%s lean %d: azimuth %.2f after %.2f" % (label, what, got, entry))
        else:
            d = diff(got, entry + what[1])
            note("near, %s inside the cone" % what[0].split()[0], d)
            chk.check("near", d <= 1.0, "%s, %s %d inside: azimuth %.2f, want %.2f"
                      % (label, what[0], what[1], got, entry + what[1]))



def spread(vals):
    vals = [v for v in vals if v is not None]
    ds = [((v - vals[0] + 180) % 360 - 180) for v in vals]
    return max(ds) - min(ds)


# Upright, the output wavers no more than lying flat under the same noise.
az = {k: [azimuth(m) for m in v[10:]] for k, v in NOISE.items()}
chk.check("noise", None not in az["upright"] + az["flat"], "no azimuth under noise")
if None not in az["upright"] + az["flat"]:
    chk.check("noise", spread(az["upright"]) <= spread(az["flat"]) + 1.0,
              "vertical y with noise: spread %.2f, flat %.2f" % (spread(az["upright"]), spread(az["flat"])))
    android = [sf.android_azimuth(cases[m][1]["acc"], cases[m][1]["field"]) for m in NOISE["upright"][10:]]
    print("noise: azimuth spread %.2f deg upright, %.2f deg flat (Android's upright value: %.1f deg)"
          % (spread(az["upright"]), spread(az["flat"]), spread(android)))

for i, (kind, info) in enumerate(cases):
    if kind != "fixed":
        continue
    got = azimuth(i)
    att = last(i, 5)
    chk.check("fixed", got is not None and att is not None and att[0] == info["att"],
              "attitude %d: events %s" % (info["att"], sections[i]))
    if got is None:
        continue
    # Level: exact; tilted: the heading and tilt angles are whole degrees
    # and the field's dip magnifies their rounding.
    tol = 0.5 if info["tilt"] == (0, 0) else 3.0
    d = diff(got, info["want"])
    note("fixed, level" if info["tilt"] == (0, 0) else "fixed, tilted", d)
    chk.check("fixed", d <= tol, "attitude %d tilt %s: azimuth %.2f, want %.2f"
              % (info["att"], info["tilt"], got, info["want"]))

for k in sorted(worst):
    print("worst azimuth error, %s: %.2f deg" % (k, worst[k]))
chk.finish()
