#!/usr/bin/python3
"""Calibration, direction and inclination of the azimuth library against a
synthetic Earth field (synthfield.py): known field strength and dip, known
heading, pitch and roll, a known hard-iron offset and noise."""
import math
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import synthfield as sf  # noqa: E402
from orvprobe_run import Checker, run_probe  # noqa: E402

rng = random.Random(4242)
chk = Checker()
OFFSET = (137, -412, 58)
DIP = 64.0
TOTAL = 48800.0
RADIUS = sf.field_radius_counts(TOTAL)
KW = dict(offset=OFFSET, total_nT=TOTAL, dip_deg=DIP, mag_noise=1.5, acc_noise=3.0)

cmds = ["show 3 4 5 11 13 15", "init 667", "preset 3",
        # The daemon's 100 ms averages; inclination runs on after each result.
        "param dr3MagAvLen 5 dr3AccAvLen 5 dr3AziAve 30 incAutoStart 1 incCont 1",
        "cl3 0"]


def feed(pose, n, **extra):
    kw = dict(KW)
    kw.update(extra)
    mags, accs = sf.samples(pose[0], pose[1], pose[2], n, rng=rng, **kw)
    for m, a in zip(mags, accs):
        cmds.append("acc %d %d %d" % tuple(a))
        cmds.append("mag %d %d %d" % tuple(m))


# ---- calibration: the device turned through many directions ----
for pose in sf.random_attitudes(700, rng, max_tilt=85):
    feed(pose, 1)
cmds += ["mark calibration", "calib", "mark record", "cl3 1", "dir3 0", "mark start-direction"]

# ---- direction: headings 0..345 with pitch and roll up to 60 degrees ----
# Each pose is approached from the opposite heading at its own tilt, so that
# the averages see the attitude settle before the field turns.
TILTS = [(0, 0), (30, 0), (-45, 0), (60, 0), (-60, 0), (0, 30), (0, -60), (0, 60), (20, -25), (-30, 30),
         (42, 42), (-45, 40), (40, -45), (-40, -40)]
poses = []
for tilt in TILTS:
    for h in range(0, 360, 15):
        poses.append((h, tilt[0], tilt[1]))
for i, pose in enumerate(poses):
    feed((pose[0] + 180, pose[1], pose[2]), 12)
    feed(pose, 40)
    cmds.append("mark pose %d" % i)

# ---- inclination: steady poses, the module averages eight samples ----
cmds.append("mark direction-end")
INC_POSES = [(10, 0, 0), (100, 20, 10), (200, -30, 5), (300, 5, -40), (45, 0, 0)]
for i, pose in enumerate(INC_POSES):
    feed(pose, 60)
    cmds.append("mark inclination %d" % i)

# ---- face down and back, by inclination (thresholds 160 and 140 degrees) ----
FACE = [(150, 8), (165, 9), (155, 9), (145, 9), (135, 8), (150, 8), (161, 9), (175, 9), (139, 8)]
for i, (incl, mode) in enumerate(FACE):
    feed((90, 0, 0), 12, up=sf.up_from_inclination(incl, 90))
    cmds.append("mark face %d" % i)

out = run_probe(sys.argv[1], cmds)

# Split the output at the marks; each mark names the lines before it.
sections, cur = {}, []
for line in out:
    if line.startswith("mark "):
        sections[line[5:]] = cur
        cur = []
    else:
        cur.append(line)


def events(lines, ev):
    return [list(map(int, l.split()[2:])) for l in lines if l.startswith("ev %d " % ev)]


# Calibration: the stage-0 result first; a later stage reports a result only
# when its fit replaces the calibration (one kept is not stored again), so
# stages 1 and 2 may follow, in that order.
cal = sections["calibration"]
reasons = [e[0] for e in events(cal, 15) if e[0] in (3, 4, 5)]
first = [r for i, r in enumerate(reasons) if r not in reasons[:i]]
chk.check("cal-order", first[:1] == [3] and first == sorted(first), "first results by reason %s" % first)
calib_line = [l for l in sections["record"] if l.startswith("calib ")]
chk.check("cal-present", len(calib_line) == 1, "no calibration record")
c = list(map(int, calib_line[0].split()[1:]))
for i in range(3):
    chk.check("cal-centre", abs(c[i] - OFFSET[i]) <= 3, "centre %s vs offset %s" % (c[:3], OFFSET))
chk.check("cal-radius", abs(c[3] - RADIUS) <= 3, "radius %d vs %.1f" % (c[3], RADIUS))
chk.check("cal-level", c[10] in (1, 2, 3, 4, 5, 6, 7), "level %d" % c[10])
print("calibration: centre %s radius %d (truth %s %.1f) sgm %d level %d" % (c[:3], c[3], OFFSET, RADIUS, c[8], c[10]))

# Direction: the true heading is Android's azimuth of the pose.
worst_az = worst_att = 0.0
for i, pose in enumerate(poses):
    sec = sections["pose %d" % i]
    az = events(sec, 4)
    att = events(sec, 5)
    chk.check("dir-events", az and att, "pose %s: no azimuth or attitude" % (pose,))
    if not az or not att:
        continue
    got = az[-1][0] / 100.0
    d = abs((got - pose[0] + 180) % 360 - 180)
    worst_az = max(worst_az, d)
    chk.check("azimuth", d <= 1.5, "pose %s: azimuth %.2f" % (pose, got))
    p, r, inc = sf.library_pitch_roll_incl(sf.up_vector(pose[1], pose[2]))
    gp, gr = att[-1][1] / 100.0, att[-1][2] / 100.0
    worst_att = max(worst_att, abs(gp - p), abs(gr - r))
    chk.check("pitch", abs(gp - p) <= 1.0, "pose %s: pitch %.2f vs %.2f" % (pose, gp, p))
    chk.check("roll", abs(gr - r) <= 1.0, "pose %s: roll %.2f vs %.2f" % (pose, gr, r))
    chk.check("mode", att[-1][0] == 8, "pose %s: attitude mode %d" % (pose, att[-1][0]))
print("direction: worst azimuth error %.2f deg, worst pitch/roll error %.2f deg over %d poses"
      % (worst_az, worst_att, len(poses)))

# Inclination: the results of each steady pose once its averages (eight
# samples) and one whole evaluation (ten pairs) hold only that pose.
dips = []
for i in range(len(INC_POSES)):
    res = events(sections["inclination %d" % i], 11)
    chk.check("dip-count", len(res) >= 5, "pose %d: only %d inclination results" % (i, len(res)))
    for arg, dip, h, lvl in res[2:]:
        dips.append(dip)
        chk.check("dip", abs(dip - DIP) <= 1, "pose %d: dip %d vs %.0f" % (i, dip, DIP))
        chk.check("horizontal", abs(h - c[3] * math.cos(math.radians(dip))) <= 1, "H %d for dip %d" % (h, dip))
print("inclination: dips %s" % sorted(set(dips)))

# Face down and back.
for i, (incl, mode) in enumerate(FACE):
    att = events(sections["face %d" % i], 5)
    got = att[-1][0] if att else None
    chk.check("face", got == mode, "inclination %d: mode %s, want %d" % (incl, got, mode))
chk.finish()
