#!/usr/bin/python3
"""compassd end to end: the accuracy it reports against the heading it
reports, when the phone's own field changes after the calibration (a magnet
fitted into the case, held near or strong, a saved calibration that has gone
stale or is wrong, a record fitted beside a magnet), when a sphere cannot fit
the phone's iron, when the magnetometer sends zero words or a sensor sticks,
and where the heading is right and must not be called unreliable (other
inclinations and strengths, large hard iron, noise, the sensor periods, a
figure-eight, walking, a drive, face down, a long still hold, a coarse
sensor, a hum, an accelerometer off scale).

One generator makes every scenario from a list of segments; a line is one
cycle of the loop (100 ms) at every sensor period. Every line a scenario
marks as judged (the device held still, the output settled) that reports
accuracy 3 must be within 5 degrees of the true heading; a scenario may also
require accuracy 3 to be reached (again) within a number of cycles of a
mark, hold it within 2 degrees, or (from a mark on, after a sweep) report
accuracy 3 on most lines of every stretch of judged lines whose heading is
right."""
import concurrent.futures
import math
import os
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from simrun import check, run, scenario_line  # noqa: E402
import compass_e2e_test as e2e  # noqa: E402

sys.path.insert(0, os.path.join(e2e.SRC, "compassd", "tests"))
import synthfield as sf  # noqa: E402

SANITIZED = os.environ.get("TARVEX_SANITIZE", "0") in ("1", "ON", "TRUE")
ACC_G = e2e.ACC_RAW_G
KEYS = ("xc3d", "yc3d", "zc3d", "r3d", "ax", "ay", "az", "n", "sgm", "Acnt", "lvl")
WRONG = 500     # 5 degrees: the most a heading at accuracy 3 may be off
CONTROL = 200   # 2 degrees: what a control holds at accuracy 3
SETTLE = 45     # cycles into a hold before its lines are judged (the mean and the hold settle)
FILE_CENTRE = 12  # counts (1.8 microtesla): how far a saved centre may lie from the true hard iron


class Phone:
    """The phone's sensors: the Earth's field (total nT, dip), its hard iron
    (counts), soft iron (matrix on the field), noise (counts, accelerometer
    units)."""

    def __init__(self, rng, total=48800.0, dip=64.0, offset=(137, -211, 89), soft=None, noise=1.0,
                 acc_noise=20.0):
        self.rng = rng
        self.earth = sf.field_world(total, dip)
        self.offset = np.asarray(offset, float)
        self.soft = np.eye(3) if soft is None else np.asarray(soft, float)
        self.noise = noise
        self.acc_noise = acc_noise
        self.extra = np.zeros(3)  # a magnet's field on the sensor, counts
        self.world_extra = np.zeros(3)  # a magnet lying near, world frame, counts
        self.mount = np.eye(3)    # the magnetometer's axes against the accelerometer's
        self.step = None          # the magnetometer's count size, counts of the daemon's scale
        self.hum = None           # (amplitude counts, cycles per line, unit direction): a hum's alias
        self.acc_scale = 1.0      # the accelerometer's scale error
        self.drift = np.zeros(3)  # the hard iron's change per line, counts
        self.t = 0
        self.r = total * sf.COUNTS_PER_100UT / 100000.0

    def words(self, R, acc_noise=None, accel=None):
        """accel: the device's own acceleration (world frame, m/s^2)."""
        an = self.acc_noise if acc_noise is None else acc_noise
        self.offset = self.offset + self.drift
        b = self.soft @ (R.T @ (self.earth * sf.COUNTS_PER_100UT / 100000.0 + self.world_extra))
        mag = self.mount @ b + self.offset + self.extra + self.rng.uniform(-self.noise, self.noise, 3)
        if self.hum is not None:
            amp, f, d = self.hum
            mag = mag + amp * math.sin(2 * math.pi * f * self.t) * np.asarray(d, float)
        if self.step is not None:
            mag = np.round(mag / self.step) * self.step
        self.t += 1
        up = np.asarray(R[2], float)
        if accel is not None:
            up = up + R.T @ np.asarray(accel, float) / 9.8
        acc = up * ACC_G * self.acc_scale + self.rng.uniform(-an, an, 3)
        return [int(round(v)) for v in mag], [int(round(v)) for v in acc]


def truth(R):
    """The heading the daemon reports: the top edge's, face down the bottom
    edge's (inclination above 160 degrees)."""
    incl = math.degrees(math.acos(max(-1.0, min(1.0, R[2][2]))))
    return (sf.azimuth_of(R) + (180.0 if incl > 160 else 0.0)) % 360.0 * 100


class Scenario:
    """Lines of a run, the lines judged with their true heading, and marks
    from which accuracy 3 must be reached."""

    def __init__(self, name, phone, file_text=None, delay=100):
        # delay: the sensor period the platform asks for; the loop runs every
        # 100 ms whatever it is, so a line is one cycle of 100 ms at every
        # delay.
        self.name = name
        self.phone = phone
        self.file_text = file_text
        self.delay = delay
        self.lines = []
        self.judged = {}   # line index -> true heading (1/100 degree)
        self.marks = []    # (line index, cycles allowed, what)
        self.most_from = None  # judged lines from here on: accuracy 3 where the heading is right
        self.R = sf.attitude(0, 0, 0)
        self.control = False
        self.keywords = ""     # stand-in keywords of the next line
        self.file_centre = None  # the saved record must have this centre (counts) at the end
        self.right_from = None   # judged lines from here on: the heading right, whatever the accuracy
        self.stale_temp = None   # a temporary file an ended process left, there before the start

    def expect_most(self):
        """From here on, every stretch of judged lines whose heading is right
        is at accuracy 3 for the most part."""
        self.most_from = len(self.lines)
        return self

    def emit(self, R, mag=None, acc=None, acc_noise=None, accel=None):
        m, a = self.phone.words(R, acc_noise, accel)
        self.lines.append(e2e.line(a if acc is None else acc, m if mag is None else mag, delay=self.delay,
                                   extra=self.keywords))
        self.keywords = ""
        self.R = R

    def sweep(self, n=100, figure8=False):
        """Attitudes all around, face up and down: one a cycle, or joined by
        quick turns (a figure-eight)."""
        for i, (h, p, r) in enumerate(sf.random_attitudes(n, self.phone.rng, max_tilt=80.0)):
            R1 = sf.attitude(h, p, r, face_down=i % 2 == 1)
            if figure8:
                for Rk in e2e.turn_between(self.R, R1, 3):
                    self.emit(Rk)
            else:
                self.emit(R1)
        return self

    def still(self, R, n, **kw):
        """n cycles at R, every one judged (kw: words the phone does not
        give, as for emit)."""
        for k in range(n):
            self.judged[len(self.lines)] = truth(R)
            self.emit(R, **kw)
        return self

    def hold(self, R1, n, judge=True, move=12, acc_noise=None, settle=SETTLE):
        """A move into R1 and n cycles of 100 ms still there; lines after
        `settle` judged."""
        for Rk in e2e.turn_between(self.R, R1, move):
            self.emit(Rk, acc_noise=acc_noise)
        start = len(self.lines)
        for k in range(n):
            if judge and k >= settle:
                self.judged[len(self.lines)] = truth(R1)
            self.emit(R1, acc_noise=acc_noise)
        return start

    def handling(self, holds, n=60, max_tilt=50, **kw):
        """Ordinary handling: moves into random poses, each held n cycles."""
        for h, p, r in sf.random_attitudes(holds, self.phone.rng, max_tilt=max_tilt):
            self.hold(sf.attitude(h, p, r), n, **kw)
        return self

    def expect_three(self, within, what):
        """Accuracy 3 within `within` cycles of 100 ms from here."""
        self.marks.append((len(self.lines), within, what))
        return self


def file_text(phone, centre, r=None, lvl=1):
    rec = dict(zip(KEYS, (*[int(round(v)) for v in centre], int(round(r or phone.r)),
                          1000, 1000, 1000, 92, 60, 20, lvl)))
    return "".join("%s:%d\n" % (k, rec[k]) for k in KEYS)


def turned(v, axis, deg):
    k = axis / np.linalg.norm(axis)
    t = math.radians(deg)
    return v * math.cos(t) + np.cross(k, v) * math.sin(t) + k * np.dot(k, v) * (1 - math.cos(t))


def magnet_near(phone, R, swing, turn, stronger):
    """The field of a magnet held near the phone in attitude R: the field on
    the sensor swung by `swing` degrees about the vertical, then turned by
    `turn` degrees in its vertical plane and made `stronger` times as strong
    (counts, device frame)."""
    b = R.T @ phone.earth * sf.COUNTS_PER_100UT / 100000.0
    up = np.asarray(R[2], float)
    v = turned(b, up, swing)
    return turned(v, np.cross(v, up), turn) * stronger - b


def magnet(phone, rng, part):
    """A magnet's field on the sensor, `part` of the Earth's in a random
    direction."""
    v = rng.normal(size=3)
    return v / np.linalg.norm(v) * part * phone.r


def seed(base, draw):
    """The seed of a table's draw: draw 0 is the table CI plays, others are
    extra draws for the sweeps of tools/compassd-draws."""
    return base if draw == 0 else base * 1000 + draw


def scenarios(draw=0):
    out = []
    rng = np.random.RandomState(seed(84, draw))

    # Controls: the field stays what the calibration was made with.
    controls = [("inclination -60", dict(dip=-60.0)), ("inclination 0", dict(dip=0.0)),
                ("inclination +75", dict(dip=75.0)), ("25 microtesla, noise 5", dict(total=25000.0, noise=5.0)),
                ("65 microtesla", dict(total=65000.0)),
                ("hard iron twice the field", dict(offset=(2 * 325.5, -1.2 * 325.5, 0.9 * 325.5)))]
    for name, kw in controls:
        s = Scenario("control: " + name, Phone(np.random.RandomState(rng.randint(1 << 30)), **kw))
        s.sweep().expect_three(10, "after the sweep").handling(4)
        s.control = True
        out.append(s)
    for delay in (50, 20, 10):
        s = Scenario("control: period %d ms" % delay, Phone(np.random.RandomState(rng.randint(1 << 30))),
                     delay=delay)
        # The sensor period's averages are as many cycles long as at 100 ms
        # they are samples: 128 cycles at 10 ms.
        settle = 45 + {50: 10, 20: 60, 10: 120}[delay]
        s.sweep(300).expect_three(10, "after the sweep").handling(2 if SANITIZED else 3, n=settle + 15,
                                                                   settle=settle)
        s.control = True
        out.append(s)
    s = Scenario("control: figure-eight, walking, face down, map up, still",
                 Phone(np.random.RandomState(rng.randint(1 << 30)), noise=2.0))
    s.sweep(60, figure8=True).expect_three(10, "after the figure-eight")
    s.hold(sf.attitude(40, 5, -5), 60, acc_noise=700)   # walking: acceleration jolts
    s.hold(sf.attitude(200, 10, 20, face_down=True), 60)
    s.hold(sf.attitude(300, 60, 0), 60)                  # a map held up
    s.hold(sf.attitude(120, 0, 0), 3000 if not SANITIZED else 300)  # five minutes still
    s.control = True
    out.append(s)

    # A magnet fitted into the case: the offset moves by a third to a half of
    # the field; ordinary handling, then a sweep of the new offset.
    for part in (0.35, 0.5):
        ph = Phone(np.random.RandomState(rng.randint(1 << 30)), noise=2.0)
        s = Scenario("magnet fitted, %.2f of the field" % part, ph)
        s.sweep().handling(2)
        ph.offset = ph.offset + magnet(ph, ph.rng, part)
        s.handling(6 if not SANITIZED else 3)
        s.sweep().expect_three(20, "after sweeping the new offset").handling(2)
        out.append(s)

    # A magnet held near the still phone for 10 s (the field swung by 30 to
    # 50 degrees, its strength 1 to 4% stronger or weaker, its angle to
    # gravity turned by 12 to 21 degrees), then taken away: the old
    # calibration fits again once the phone has been held in a few poses.
    for swing, turn, stronger in ((40, 12, 1.04), (-50, -21, 0.99), (30, 16, 0.97)):
        ph = Phone(np.random.RandomState(rng.randint(1 << 30)), noise=2.0)
        s = Scenario("magnet near for 10 s, %+d/%+d degrees, strength x%.2f" % (swing, turn, stronger), ph)
        s.sweep().handling(1)
        R = s.R
        ph.extra = magnet_near(ph, R, swing, turn, stronger)
        s.still(R, 100)
        ph.extra = np.zeros(3)
        s.expect_three(5 * (60 + 12), "once the magnet is gone, held in a few poses")
        s.handling(5, n=60)
        out.append(s)

    # A restart with a file gone stale by 0.3 and 0.5 of the field, and with a
    # well-formed file whose centre is wrong; then a sweep mends it.
    for name, shift in (("file stale by 0.3", 0.3), ("file stale by 0.5", 0.5), ("wrong file", 0.7)):
        ph = Phone(np.random.RandomState(rng.randint(1 << 30)), noise=2.0)
        centre = ph.offset + magnet(ph, np.random.RandomState(int(shift * 10)), shift)
        s = Scenario(name, ph, file_text(ph, centre))
        s.handling(4)
        s.sweep().expect_three(20, "after a sweep").handling(2)
        out.append(s)
    # A record a little off at a weak field with noise: a sweep mends it.
    ph = Phone(np.random.RandomState(rng.randint(1 << 30)), total=25000.0, noise=4.0)
    s = Scenario("file 8 counts off at 25 microtesla, noise 4", ph,
                 file_text(ph, ph.offset + np.array([8.0, 0.0, 0.0])))
    s.handling(1)
    s.sweep(300 if not SANITIZED else 150).expect_three(20, "after a sweep").handling(3)
    out.append(s)

    # Soft iron that a sphere cannot fit.
    for name, soft in (("soft iron 0.92-1.10", np.diag([0.92, 1.0, 1.10])),
                       ("soft iron 0.85-1.15 with a cross term",
                        np.array([[0.85, 0.04, 0.0], [0.04, 1.15, 0.0], [0.0, 0.0, 1.0]]))):
        ph = Phone(np.random.RandomState(rng.randint(1 << 30)), soft=soft, noise=1.0)
        s = Scenario(name, ph)
        s.sweep().handling(5)
        out.append(s)

    # Zero words and stuck sensors after a calibration.
    for zeros in (1, 3, 10):
        ph = Phone(np.random.RandomState(rng.randint(1 << 30)), noise=2.0)
        s = Scenario("%d zero words" % zeros, ph)
        s.sweep().handling(1)
        R = s.R
        for k in range(60):
            if k >= 20 and k < 20 + zeros:
                s.emit(R, mag=[0, 0, 0])
            else:
                s.emit(R)
            s.judged[len(s.lines) - 1] = truth(R)
        s.handling(2)
        out.append(s)
    ph = Phone(np.random.RandomState(rng.randint(1 << 30)), noise=2.0)
    s = Scenario("magnetometer stuck while the phone tilts", ph)
    s.sweep().hold(sf.attitude(rng.uniform(0, 360), 0, 0), 60)
    stuck = ph.words(s.R)[0]
    R1 = sf.attitude(rng.uniform(0, 360), 40, -30)
    for Rk in e2e.turn_between(s.R, R1, 12):
        s.emit(Rk, mag=stuck)
    s.still(R1, 100, mag=stuck)
    out.append(s)
    ph = Phone(np.random.RandomState(rng.randint(1 << 30)), noise=2.0)
    s = Scenario("accelerometer stuck while the phone tilts", ph)
    s.sweep().hold(sf.attitude(rng.uniform(0, 360), 0, 0), 60)
    stuck = ph.words(s.R)[1]
    R1 = sf.attitude(rng.uniform(0, 360), 45, 35)
    for Rk in e2e.turn_between(s.R, R1, 12):
        s.emit(Rk, acc=stuck)
    s.still(R1, 60, acc=stuck)
    out.append(s)
    out += issue_rows(rng)
    out += trust_rows(np.random.RandomState(seed(103, draw)))
    return out


def walk(s, legs, n=150):
    """Walking with the phone held in front: legs in new directions, each n
    cycles straight on with the jolts of the steps (lines after SETTLE
    judged)."""
    for h in s.phone.rng.uniform(0, 360, legs):
        s.hold(sf.attitude(h, 25, 0), n, acc_noise=700)
    return s


def drive(s, stretch=300):
    """The phone in a car's mount (tilted back 60 degrees): stopped, a start
    at 2 m/s^2, cruising with the road's jolts, a U-turn, cruising, a stop,
    standing. Lines while it stands or cruises are judged after SETTLE, and
    those of the start and the stop from their 8th on (the acceleration tilts
    the accelerometer's up by 11.5 degrees: the heading is off by about 20
    degrees there). The road runs 35 to 55 degrees off north: the tilt's
    part across the field's vertical plane turns the heading, its part
    along it turns the field's angle to up, which the daemon sees. Heading
    east or west only the first, north or south only the second (limits no
    field check passes, docs/compassd.md)."""
    h = s.phone.rng.uniform(35, 55) + 90 * s.phone.rng.randint(4)

    def car(h):
        return sf.attitude(h, 60, 0)

    def fwd(h, a):
        return a * np.array([math.sin(math.radians(h)), math.cos(math.radians(h)), 0.0])

    s.hold(car(h), 100)
    for sign in (1, None, -1):
        if sign is None:
            # A U-turn to the right at 8 m/s, 9 degrees a second.
            for k in range(200):
                hk = h + 0.9 * (k + 1)
                right = np.array([math.cos(math.radians(hk)), -math.sin(math.radians(hk)), 0.0])
                s.emit(car(hk), acc_noise=300, accel=right * 8 * math.radians(9))
            h += 180
            continue
        for k in range(40):
            if k >= 2:
                s.judged[len(s.lines)] = truth(car(h))
            s.emit(car(h), acc_noise=300, accel=fwd(h, 2.0 * sign))
        for k in range(stretch):
            if k >= SETTLE:
                s.judged[len(s.lines)] = truth(car(h))
            s.emit(car(h), acc_noise=300)
    return s


def mounted_turned(ph, name):
    """The magnetometer mounted turned by 90 degrees about z against the
    accelerometer: the heading is 90 degrees off in every pose; tilted
    holds, then flat on a table in three directions. The first hold after
    the sweep is not judged: in one attitude nothing tells the mounting."""
    ph.mount = np.array([[0.0, -1.0, 0.0], [1.0, 0.0, 0.0], [0.0, 0.0, 1.0]])
    s = Scenario(name, ph)
    s.sweep().hold(sf.attitude(ph.rng.uniform(0, 360), 30, -20), 60, judge=False)
    s.handling(3, max_tilt=50)
    for h in (10, 130, 250):
        s.hold(sf.attitude(h, 0, 0), 80)
    return s


def issue_rows(rng):
    """What a phone meets: a strong magnet, a mismatch mended by moving, a
    drive, a coarse sensor, a hum, a wrong mounting, a record fitted beside
    a magnet, zero and stuck words, an accelerometer off scale."""
    out = []

    def phone(**kw):
        kw.setdefault("noise", 2.0)
        return Phone(np.random.RandomState(rng.randint(1 << 30)), **kw)

    # A strong magnet (five times the field) for 3 s near the still phone,
    # then holds, a figure-eight and holds.
    ph = phone()
    s = Scenario("strong magnet 3 s, holds, figure-eight", ph)
    s.sweep().handling(1)
    R = s.R
    ph.extra = magnet(ph, ph.rng, 5.0)
    s.still(R, 30)
    ph.extra = np.zeros(3)
    s.handling(3 if not SANITIZED else 2)
    s.sweep(60, figure8=True).expect_most().handling(3 if not SANITIZED else 2)
    out.append(s)

    # A magnet near for 10 s and taken away, then a figure-eight and a walk.
    ph = phone()
    s = Scenario("magnet near, then figure-eight and walk", ph)
    s.sweep().handling(1)
    R = s.R
    ph.extra = magnet_near(ph, R, 40, 15, 1.02)
    s.still(R, 100)
    ph.extra = np.zeros(3)
    s.sweep(60, figure8=True).expect_most()
    walk(s, 4 if not SANITIZED else 2)
    out.append(s)

    # A drive after a sweep.
    s = Scenario("drive: start, cruise, turn, cruise, stop", phone())
    s.sweep().expect_most()
    drive(s, 300 if not SANITIZED else 120)
    out.append(s)

    # A coarse magnetometer (1.5 microtesla counts) whose noise is well
    # under a count: its words hardly flicker while it lies still.
    # Their false alarms come in some holds of some draws: three draws each.
    for draw in range(3 if not SANITIZED else 1):
        ph = phone(noise=0.3)
        ph.step = 1.5 * sf.COUNTS_PER_100UT / 100.0
        s = Scenario("coarse magnetometer, 1.5 microtesla counts, draw %d" % draw, ph)
        s.sweep().expect_most().handling(6 if not SANITIZED else 3)
        out.append(s)
    # A hum of 1 microtesla that starts after the calibration: a speaker's
    # 50 Hz seen through a sample clock a little off, a beat of 20 s.
    for draw in range(3 if not SANITIZED else 1):
        ph = phone(noise=1.0)
        s = Scenario("hum of 1 microtesla from a speaker, draw %d" % draw, ph)
        s.sweep().expect_most().handling(1)
        d = np.array([0.0, 0.45, -0.9])
        ph.hum = (1.0 * sf.COUNTS_PER_100UT / 100.0, 0.005, d / np.linalg.norm(d))
        s.handling(6 if not SANITIZED else 3)
        out.append(s)

    out.append(mounted_turned(phone(), "magnetometer mounted turned 90 degrees"))

    # A record fitted beside a magnet lying near (the field 35% stronger and
    # turned): not trusted against the field seen before; once the magnet is
    # gone a sweep makes the right one again.
    ph = phone()
    s = Scenario("record fitted beside a magnet", ph)
    s.sweep().handling(1)
    up = np.array([0.0, 0.0, 1.0])
    e = ph.earth * sf.COUNTS_PER_100UT / 100000.0
    ph.world_extra = 0.35 * ph.r * np.cross(up, e) / np.linalg.norm(np.cross(up, e)) + 0.25 * e
    s.sweep(150).handling(3)
    ph.world_extra = np.zeros(3)
    s.handling(1)
    s.sweep(150).expect_most().handling(3)
    out.append(s)

    # All-zero words at 10 and 20 ms while the phone turns by 90 degrees.
    for delay in (10, 20):
        s = Scenario("zero words for 6.5 s while turning, %d ms" % delay, phone(), delay=delay)
        s.sweep(150).handling(1)
        R0 = s.R
        h = sf.azimuth_of(R0)
        R1 = sf.attitude(h + 90, 0, 0)
        s.still(R0, 15, mag=[0, 0, 0])
        for Rk in e2e.turn_between(R0, R1, 10):
            s.emit(Rk, mag=[0, 0, 0])
        s.still(R1, 40, mag=[0, 0, 0])
        s.expect_most()
        s.still(R1, 100)
        s.handling(2)
        out.append(s)

    # A magnetometer word stuck while the phone turns flat by 90 degrees,
    # then held; then the sensor comes back.
    ph = phone()
    s = Scenario("magnetometer stuck while turning about the vertical", ph)
    s.sweep().hold(sf.attitude(ph.rng.uniform(0, 360), 0, 0), 60)
    stuck = ph.words(s.R)[0]
    R1 = sf.attitude(sf.azimuth_of(s.R) + 90, 0, 0)
    for Rk in e2e.turn_between(s.R, R1, 12):
        s.emit(Rk, mag=stuck)
    s.still(R1, 100, mag=stuck)
    s.expect_most()
    s.still(R1, 100)
    s.handling(2)
    out.append(s)

    # An accelerometer 7% off scale with the right record in the file: it
    # earns accuracy 3 from holds, and after a sweep.
    ph = phone()
    ph.acc_scale = 1.07
    s = Scenario("accelerometer 7% off scale, right file", ph, file_text(ph, ph.offset))
    s.handling(3).expect_most().handling(3 if not SANITIZED else 1)
    s.sweep().handling(3 if not SANITIZED else 2)
    out.append(s)
    return out


UT = sf.COUNTS_PER_100UT / 100.0  # counts per microtesla


def parked_cars(s, legs, n=150):
    """Walking past parked cars: legs as in walk(), and on each leg one to
    three cars whose field (5 to 25 microtesla, fixed in the world) rises and
    falls over three seconds as the phone passes."""
    ph = s.phone
    for h in ph.rng.uniform(0, 360, legs):
        R1 = sf.attitude(h, 25, 0)
        for Rk in e2e.turn_between(s.R, R1, 12):
            s.emit(Rk, acc_noise=700)
        bumps = []
        for k in range(ph.rng.randint(1, 4)):
            v = ph.rng.normal(size=3)
            bumps.append((ph.rng.randint(0, n - 30), ph.rng.uniform(5, 25) * UT * v / np.linalg.norm(v)))
        for k in range(n):
            ph.world_extra = np.zeros(3)
            for start, v in bumps:
                if start <= k < start + 30:
                    ph.world_extra = ph.world_extra + v * 0.5 * (1 - math.cos(2 * math.pi * (k - start) / 30))
            if k >= SETTLE and not any(start - 5 <= k < start + 35 for start, _ in bumps):
                s.judged[len(s.lines)] = truth(R1)
            s.emit(R1, acc_noise=700)
        ph.world_extra = np.zeros(3)
    return s


def drifting(ph, rate, name="", holds=None):
    """The hard iron drifts (a part warming up, a magnetised clasp) while the
    phone is handled for three minutes (holds: poses held meanwhile; a row
    that replays a draw keeps them under the sanitizers too); then a sweep
    mends it."""
    s = Scenario("hard iron drifting %.1f microtesla a minute%s" % (rate, name), ph)
    s.sweep().handling(1)
    v = ph.rng.normal(size=3)
    ph.drift = rate * UT / 600.0 * v / np.linalg.norm(v)
    s.handling(holds or (25 if not SANITIZED else 8))
    ph.drift = np.zeros(3)
    s.sweep().expect_most().handling(2)
    return s


def case_steps(ph, step, name="", steps=None):
    """A case magnet brought closer in eight steps of `step` counts, a hold
    after each (steps: how many; a row that replays a draw keeps them under
    the sanitizers too); then a sweep."""
    s = Scenario("case magnet in 8 steps of %d counts%s" % (step, name), ph)
    s.sweep().handling(1)
    v = ph.rng.normal(size=3)
    for k in range(steps or (8 if not SANITIZED else 4)):
        ph.offset = ph.offset + step * v / np.linalg.norm(v)
        s.handling(1)
    s.sweep().expect_most().handling(2)
    return s


def trust_rows(rng):
    """A record that turns wrong after it was trusted: the hard iron drifts,
    a case magnet comes in steps, a car's own field; and a directory that
    refuses the save for a while."""
    out = []

    def phone(**kw):
        kw.setdefault("noise", 2.0)
        return Phone(np.random.RandomState(rng.randint(1 << 30)), **kw)

    for rate in (0.5, 1.5, 3.0):
        out.append(drifting(phone(), rate))
    for step in (5, 9):
        out.append(case_steps(phone(), step))

    # Two drives in a car whose own field (fixed to the phone in its mount)
    # is 8 microtesla, a walk between them.
    ph = phone()
    s = Scenario("car with its own field, two drives", ph)
    s.sweep().handling(1)
    car = magnet(ph, ph.rng, 8.0 * UT / ph.r)
    for k in range(2 if not SANITIZED else 1):
        ph.extra = car
        drive(s, 200 if not SANITIZED else 100)
        ph.extra = np.zeros(3)
        s.handling(1)
    out.append(s)


    # The directory refuses the save (read-only, full) during the sweep; once
    # it takes files again the record is saved. A save killed midway by an
    # ended process left its complete temporary file: gone after the start.
    ph = phone()
    s = Scenario("read-only directory, then writable", ph)
    s.stale_temp = "calib.dat.tmp.99999999"
    s.keywords = "dir=ro"
    s.sweep().handling(1)
    s.keywords = "dir=rw"
    s.handling(1)
    s.file_centre = ph.offset
    out.append(s)

    # Walking two minutes past parked cars after a good calibration: the
    # library and the file keep the good record, the heading stays right.
    for draw in range(3 if not SANITIZED else 1):
        ph = phone()
        s = Scenario("walk past parked cars after a sweep, draw %d" % draw, ph)
        s.sweep().handling(1)
        s.right_from = len(s.lines)
        parked_cars(s, 8 if not SANITIZED else 3)
        s.handling(2)
        s.file_centre = ph.offset
        out.append(s)

    # Travel to a place with another field (no restart: hours on the way,
    # the phone in a pocket), then a figure-eight.
    for total, dip, hours in ((36000.0, 38.0, 4), (58000.0, -68.0, 20)):
        ph = phone()
        s = Scenario("travel to %.0f microtesla, dip %+.0f, figure-eight" % (total / 1000, dip), ph)
        s.sweep().handling(1)
        ph.earth = sf.field_world(total, dip)
        s.keywords = "busy=%d" % (hours * 3600 * 1000)
        s.handling(1)
        s.sweep(60, figure8=True).expect_most().handling(3 if not SANITIZED else 2)
        out.append(s)


    # The magnetometer mounted turned 90 degrees about z: a sweep, then the
    # phone flat on a table, turned to four headings.
    ph = phone()
    ph.mount = np.array([[0.0, -1.0, 0.0], [1.0, 0.0, 0.0], [0.0, 0.0, 1.0]])
    s = Scenario("magnetometer turned 90 degrees: sweep, then a table", ph)
    s.sweep()
    for h in (20, 110, 200, 290):
        s.hold(sf.attitude(h, 0, 0), 80)
    out.append(s)

    # A magnetic case put on after a good calibration: its own hard iron and
    # 3% of soft iron (the field 3% stronger along one axis of the case, 3%
    # weaker along another), which no sphere fits exactly; a figure-eight
    # fits a new record, and the heading stays within about 4 degrees.
    ph = phone()
    s = Scenario("case with 3% soft iron, figure-eight", ph)
    s.sweep().handling(1)
    q, _ = np.linalg.qr(ph.rng.normal(size=(3, 3)))
    ph.soft = q @ np.diag([1.03, 1.0, 0.97]) @ q.T
    ph.offset = ph.offset + magnet(ph, ph.rng, 0.3)
    s.handling(1)
    s.sweep(60, figure8=True).expect_most().handling(6 if not SANITIZED else 2)
    out.append(s)

    # The magnetometer turned 90 degrees again, in a draw whose tilted holds
    # include one where the turned field happens to show the angle to
    # gravity learnt on the sweep's first hold.
    out.append(mounted_turned(Phone(np.random.RandomState(244648670), noise=2.0),
                              "magnetometer mounted turned 90 degrees, another draw"))

    # Soft iron a sphere cannot fit, in a draw whose handling shows the
    # record a mismatch before the Earth's field was ever learnt: the record
    # the library fits meanwhile earns 3 only where the attitudes would show
    # a centre error that turns the heading.
    ph = Phone(np.random.RandomState(12206092), soft=np.array([[0.85, 0.04, 0.0], [0.04, 1.15, 0.0], [0.0, 0.0, 1.0]]),
               noise=1.0)
    s = Scenario("soft iron 0.85-1.15 with a cross term, another draw", ph)
    s.sweep().handling(5)
    out.append(s)

    # A drift and case steps in draws where a still pose's angle to gravity
    # stops fitting under the moved hard iron: the same field under the same
    # up, seen again, must not clear the mismatch it showed.
    out.append(drifting(Phone(np.random.RandomState(421392233), noise=2.0), 3.0, ", another draw", holds=25))
    out.append(case_steps(Phone(np.random.RandomState(620391671), noise=2.0), 5, ", another draw", steps=8))
    return out


def stretches(s, r):
    """Runs of judged lines from most_from on whose heading is right (within
    5 degrees on four lines of five at least): (lines right, of them at
    accuracy 3) per run."""
    out, cur, last = [], None, None
    for i in sorted(k for k in s.judged if s.most_from is not None and k >= s.most_from):
        rec = r.records[i]
        right = rec[10] == 1 and e2e.angle_diff(rec[11], int(round(s.judged[i]))) <= WRONG
        if last is None or i != last + 1:
            cur = [0, 0, 0]
            out.append(cur)
        last = i
        cur[2] += 1
        if right:
            cur[0] += 1
            cur[1] += rec[14] == 3
    return [c[:2] for c in out if c[0] >= 0.8 * c[2]]


def saved_centre(root):
    """The centre and radius of the calibration file in root, or None."""
    try:
        with open(os.path.join(root, "calib.dat")) as f:
            rec = dict((k, int(v)) for k, v in (l.strip().split(":") for l in f if ":" in l))
    except FileNotFoundError:
        return None
    return np.array([rec["xc3d"], rec["yc3d"], rec["zc3d"]], float), rec["r3d"]


def play(s):
    files = {"calib.dat": s.file_text.encode()} if s.file_text else {}
    if s.stale_temp:
        files[s.stale_temp] = file_text(s.phone, s.phone.offset).encode()
    with tempfile.TemporaryDirectory(prefix="compass_field_") as root:
        r = run(s.lines, root=root, files=files)
        saved = saved_centre(root)
        stale_left = s.stale_temp is not None and os.path.exists(os.path.join(root, s.stale_temp))
    check(r.rc == 0, "%s: exit %d" % (s.name, r.rc))
    check(len(r.records) == len(s.lines), "%s: %d records of %d" % (s.name, len(r.records), len(s.lines)))
    bad, at3, worst = [], 0, 0
    for i, want in sorted(s.judged.items()):
        rec = r.records[i]
        if rec[10] != 1 or rec[14] != 3:
            continue
        at3 += 1
        err = e2e.angle_diff(rec[11], int(round(want)))
        worst = max(worst, err)
        if err > WRONG:
            bad.append((i, err))
    reached = []
    for mark, within, what in s.marks:
        first = next((k for k in range(mark, len(r.records)) if r.records[k][14] == 3), None)
        reached.append(None if first is None else first - mark)
    # The needle itself, whatever the accuracy: judged lines from right_from on.
    needle = [e2e.angle_diff(r.records[i][11], int(round(w))) <= WRONG
              for i, w in sorted(s.judged.items()) if s.right_from is not None and i >= s.right_from]
    file_err = None
    if s.file_centre is not None:
        # The saved record against the phone's true hard iron and field.
        file_err = "no file" if saved is None else (
            "centre %.1f counts off, radius %d for %.0f" % (np.linalg.norm(saved[0] - s.file_centre), saved[1], s.phone.r)
            if np.linalg.norm(saved[0] - s.file_centre) > FILE_CENTRE or abs(saved[1] - s.phone.r) > 0.05 * s.phone.r
            else None)
    if stale_left:
        file_err = "the ended process's temporary file is still there"
    return dict(name=s.name, judged=len(s.judged), at3=at3, bad=bad, worst=worst, reached=reached,
                marks=s.marks, control=s.control, stretches=stretches(s, r), needle=needle, file_err=file_err)


def main():
    table = scenarios()
    # COMPASS_FIELD_ONLY=TEXT plays only the rows whose name holds TEXT.
    only = os.environ.get("COMPASS_FIELD_ONLY")
    if only:
        table = [s for s in table if only in s.name]
    with concurrent.futures.ThreadPoolExecutor(min(4, os.cpu_count() or 1)) as ex:
        results = list(ex.map(play, table))
    failed = []
    print("%-58s %7s %6s %6s %8s %s" % ("scenario", "judged", "at 3", ">5deg", "worst", "accuracy 3 after (cycles)"))
    for res in results:
        print("%-58s %7d %6d %6d %7.2f  %s" % (res["name"], res["judged"], res["at3"], len(res["bad"]),
                                               res["worst"] / 100.0, res["reached"]))
        if res["bad"]:
            failed.append("%s: %d lines at accuracy 3 more than 5 degrees off, first %s"
                          % (res["name"], len(res["bad"]), res["bad"][:3]))
        if res["control"] and res["worst"] > CONTROL:
            failed.append("%s: %.2f degrees off at accuracy 3" % (res["name"], res["worst"] / 100.0))
        for (mark, within, what), got in zip(res["marks"], res["reached"]):
            if got is None or got > within:
                failed.append("%s: accuracy 3 %s after %s cycles (allowed %d)" % (res["name"], what, got, within))
        st = res["stretches"]
        right, three = sum(c[0] for c in st), sum(c[1] for c in st)
        if st:
            print("%-58s right %d, at 3 %d (%.0f%%), stretches at 3 %s" % (
                "", right, three, 100.0 * three / right, ["%d/%d" % (c[1], c[0]) for c in st]))
        short = [c for c in st if c[1] < 0.5 * c[0]]
        if short or three < 0.8 * right:
            failed.append("%s: right headings at accuracy 3 only %d of %d, stretches below half: %s"
                          % (res["name"], three, right, short))
        if res["needle"] and sum(res["needle"]) < 0.9 * len(res["needle"]):
            failed.append("%s: the heading right on only %d of %d judged lines" % (
                res["name"], sum(res["needle"]), len(res["needle"])))
        if res["file_err"]:
            failed.append("%s: saved record: %s" % (res["name"], res["file_err"]))
        if res["control"] and res["at3"] < res["judged"] * 0.9:
            failed.append("%s: only %d of %d judged lines at accuracy 3" % (res["name"], res["at3"], res["judged"]))
    for f in failed:
        print("FAIL " + f)
    print("%d scenarios, %d failures" % (len(results), len(failed)))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
