#!/usr/bin/python3
"""compassd end to end: a calibration sweep, then the device held still in
known poses. Checks the orientation, magnetic and accelerometer groups that
the daemon writes to the driver against the scripted truth, that the
calibration file is written and restored on the next run, and that a record
the library refuses is not used."""
import concurrent.futures
import fcntl
import math
import os
import stat
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from simrun import SRC, check, main, run, scenario_line, tdiv  # noqa: E402

sys.path.insert(0, os.path.join(SRC, "compassd", "tests"))
import synthfield as sf  # noqa: E402

SANITIZED = os.environ.get("TARVEX_SANITIZE", "0") in ("1", "ON", "TRUE")
ACT = 7          # accelerometer, magnetic field and orientation wanted
APPROACH = 16    # cycles of settling into a pose
HOLD = 45        # cycles held still afterwards
TOL = 200        # 2 degrees, 1/100 degree
ACC_RAW_G = 9800  # accelerometer driver units per g
OFFSET = (137, -211, 89)  # hard-iron offset, counts
SCALE = sf.COUNTS_PER_100UT
RADIUS = sf.field_radius_counts()

# (heading, pitch, roll) in degrees; the heading is Android's azimuth. Flat,
# tilted about one axis, then pitch and roll together up to 45 degrees.
POSES = [(0, 0, 0), (90, 0, 0), (200, 0, 0), (315, 0, 0), (45, 25, 0), (130, -30, 0),
         (250, 0, 20), (20, 0, -35), (300, 20, 15), (170, -15, -25),
         (60, 45, 40), (150, -40, 45), (240, 40, -45), (330, -45, -40), (15, 30, 30), (105, -30, -30)]


def readings(h, p, r):
    """(accelerometer raw, magnetometer counts with offset, true field nT)."""
    mag, acc = sf.sample(h, p, r, offset=OFFSET, acc_per_g=ACC_RAW_G)
    field = sf.attitude(h, p, r).T @ sf.field_world()
    return acc, mag, field


def remap_inverse(code, v):
    """Sensor-frame sample that the daemon's axis code turns into v."""
    x, y, z = v
    table = {0: (x, y, z), 1: (-y, x, z), 2: (-x, -y, z), 3: (y, -x, z),
             4: (-x, y, -z), 5: (-y, -x, -z), 6: (x, -y, -z), 7: (y, x, -z)}
    return list(table[code])


def line(acc, mag, axis=0, extra="", delay=100):
    raw = remap_inverse(axis, mag)
    return scenario_line(ACT, delay, mag_valid=1, m=raw, text=acc, extra=extra)


def sweep_lines(n=100, seed=11):
    """The device turned through attitudes all around, face up and down."""
    rng = np.random.RandomState(seed)
    out = []
    for i, (h, p, r) in enumerate(sf.random_attitudes(n, rng, max_tilt=80.0)):
        mag, acc = sf.sample(h, p, r, offset=OFFSET, acc_per_g=ACC_RAW_G, face_down=i % 2 == 1)
        out.append(line(acc, mag))
    return out


def pose_lines(axis=0):
    """Per pose: the device first points the opposite way with the pose's tilt
    (the attitude averages settle), then turns into the pose and stays."""
    lines, spans = [], []
    for n, (h, p, r) in enumerate(POSES):
        acc, mag, field = readings(h, p, r)
        acc_b, mag_b, _ = readings(h + 180, p, r)
        start = len(lines)
        for k in range(APPROACH):
            extra = "axis=%d" % axis if n == 0 and k == 0 and axis else ""
            lines.append(line(acc_b, mag_b, axis, extra))
        lines += [line(acc, mag, axis)] * HOLD
        spans.append((start, len(lines), (h, p, r), mag, field))
    return lines, spans


def angle_diff(a, b):
    return abs((a - b + 18000) % 36000 - 18000)


def acc_expected(texts):
    hist, out = [[0] * 7 for _ in range(3)], []
    for t in texts:
        row = []
        for i in range(3):
            row.append(tdiv(tdiv(sum(hist[i]) + t[i], 8) * 1024, 9800))
            hist[i] = hist[i][1:] + [t[i]]
        out.append(row)
    return out


def read_calib(path):
    rec = {}
    with open(path) as f:
        for l in f:
            k, v = l.rstrip("\n").split(":")
            rec[k] = int(v)
    return rec


def last_calibration(r):
    """The record of the run's last "[Clb]," log line, keyed as in the file."""
    clb = [t for t in r.texts() if t.startswith("[Clb],")][-1]
    calib = dict((k, int(v)) for k, v in (f.split(":") for f in clb.split(",")[2:]))
    calib["Acnt"] = calib.pop("acnt")
    return calib


def nearest_div(p, s):
    """(p + p % s) / s with C's remainder and truncating division."""
    r = int(math.fmod(p, s))
    return tdiv(p + r, s)


def check_poses(r, lines, spans, calib, label):
    """Every pose's last record: orientation within 2 degrees, calibrated
    accuracy; magnetic group in nT; accelerometer group averaged."""
    check(len(r.records) == len(lines), "%s: one record per cycle (%d of %d)"
          % (label, len(r.records), len(lines)))
    texts = [[int(w) for w in l.split()[10:13]] for l in lines]
    accs = acc_expected(texts)
    for i, rec in enumerate(r.records):
        check(rec[0:5] == [1, *accs[i], 3], "%s: accelerometer group of cycle %d: %s want %s"
              % (label, i, rec[0:5], accs[i]))
        check(rec[5] == 1 and rec[9] == 3, "%s: magnetic group of cycle %d: %s" % (label, i, rec))
    worst = 0
    for start, end, pose, mag, field in spans:
        want_h, want_p, want_r = (100 * v for v in pose)
        last = r.records[end - 1]
        check(last[10] == 1, "%s: orientation group at %d" % (label, end - 1))
        az, pitch, roll, acc = last[11:15]
        what = "%s pose %s: got %d %d %d" % (label, pose, az, pitch, roll)
        worst = max(worst, angle_diff(az, want_h))
        check(angle_diff(az, want_h) <= TOL, what + " (azimuth)")
        check(abs(pitch - want_p) <= TOL, what + " (pitch)")
        check(abs(roll - want_r) <= TOL, what + " (roll)")
        check(acc >= 1, "%s: calibrated accuracy, got %d" % (label, acc))
        # Magnetic group: the true field within the calibration's error, and
        # exactly the stored calibration applied to the sample.
        nt = last[6:9]
        truth = field
        tol = 0.01 * np.linalg.norm(truth)
        check(all(abs(nt[k] - truth[k]) <= tol for k in range(3)),
              "%s: field %s nT, truth %s" % (label, nt, np.rint(truth)))
        c = (calib["xc3d"], calib["yc3d"], calib["zc3d"])
        g = (calib["ax"], calib["ay"], calib["az"])
        exact = [nearest_div((mag[k] - c[k]) * g[k] * 100, SCALE) for k in range(3)]
        check(nt == exact, "%s: field %s nT, calibration gives %s" % (label, nt, exact))
    print("%s: worst azimuth error %.2f deg over %d poses" % (label, worst / 100.0, len(spans)))


def test_calibrate_then_restore():
    with tempfile.TemporaryDirectory(prefix="compassd_e2e_") as root:
        calib_path = os.path.join(root, "calib.dat")
        sweep = sweep_lines()
        poses, spans = pose_lines()
        r = run(sweep + poses, root=root)
        check(r.rc == 0, "first run exit %d" % r.rc)
        check(os.path.exists(calib_path), "calibration saved: %s" % os.listdir(root))
        check(stat.S_IMODE(os.stat(calib_path).st_mode) == 0o644, "file mode 0644")
        check(os.listdir(root) == ["calib.dat"], "no temporary left: %s" % os.listdir(root))
        calib = read_calib(calib_path)
        off = [calib["xc3d"], calib["yc3d"], calib["zc3d"]]
        check(all(abs(off[k] - OFFSET[k]) <= 5 for k in range(3)),
              "centre %s, offset %s" % (off, OFFSET))
        check(abs(calib["r3d"] - RADIUS) <= 6, "radius %d, field %.1f" % (calib["r3d"], RADIUS))
        check(calib["lvl"] in (1, 2, 3), "calibration level %d" % calib["lvl"])
        check(r.has("save calibration file."), "save logged")
        shift = len(sweep)
        check_poses(r, sweep + poses, [(s + shift, e + shift, *rest) for s, e, *rest in spans],
                    calib, "first run")

        # Second run: no sweep, the driver reports through axis code 5; the
        # restored calibration must serve from the first cycle on, at most at
        # accuracy 2 until the live field is seen to fit it (still poses in
        # three directions), then at its level's.
        poses5, spans5 = pose_lines(axis=5)
        r2 = run(poses5, root=root)
        check(r2.rc == 0, "second run exit %d" % r2.rc)
        want_acc = {1: 3, 2: 2, 3: 1}[calib["lvl"]]
        check(r2.records[0][10] == 1 and r2.records[0][14] == min(want_acc, 2),
              "first orientation of the second run %s, accuracy %d" % (r2.records[0], min(want_acc, 2)))
        check(r2.records[-1][14] == want_acc, "last orientation of the second run %s, accuracy %d"
              % (r2.records[-1], want_acc))
        check(r2.has("orvapi_clb.r3d = %d\n" % calib["r3d"], 3), "record read")
        check(not r2.has("Error OrvSetCalibInfo"), "record accepted")
        check_poses(r2, poses5, spans5, read_calib(calib_path), "second run")


def s_default_clb_line(text):
    return text.startswith("[Clb],") and "xc3d:4096,yc3d:4096,zc3d:4096,r3d:166," in text


def test_refused_records_fall_back_to_the_default_calibration():
    good = "".join("%s:%d\n" % kv for kv in [
        ("xc3d", 137), ("yc3d", -211), ("zc3d", 89), ("r3d", 300), ("ax", 1000), ("ay", 1000),
        ("az", 1000), ("n", 60), ("sgm", 40), ("Acnt", 20), ("lvl", 1)])
    acc, mag, field = readings(90, 0, 0)
    lines = [line(acc, mag)] * 3
    # The library refuses a radius below 16 counts: logged, default installed.
    r = run(lines, files={"calib.dat": good.replace("r3d:300", "r3d:5").encode()})
    check(r.rc == 0, "exit %d" % r.rc)
    check(r.has("Error OrvSetCalibInfo"), "refusal logged")
    clb = [t for p, t in r.log if t.startswith("[Clb],")]
    check(clb and s_default_clb_line(clb[0]) and clb[0].endswith(",lvl:8"), "default record %s" % clb)
    check(all(rec[14] == 0 for rec in r.records), "no accuracy: %s" % r.records)
    # Default calibration: centre 4096 counts (relative to the first sample).
    want = [nearest_div((mag[k] - 4096) * 100000, SCALE) for k in range(3)]
    check(r.records[0][6:9] == want, "field %s with the default, want %s" % (r.records[0][6:9], want))
    # A damaged file does not reach the library at all.
    r = run(lines, files={"calib.dat": good[:-3].encode()})
    check(r.has("Ignored damaged calibration file.") and not r.has("Error OrvSetCalibInfo"),
          "damaged file ignored")
    clb = [t for p, t in r.log if t.startswith("[Clb],")]
    check(clb and s_default_clb_line(clb[0]), "default record %s" % clb)
    # The intact file serves: the field relative to the centre, accuracy 2
    # from lvl 1 (3 only once the live field is seen to fit the record).
    r = run(lines, files={"calib.dat": good.encode()})
    check(all(rec[14] == 2 for rec in r.records), "accuracy from the file: %s" % r.records)
    want = [nearest_div((mag[k] - c) * 100000, SCALE)
            for k, c in enumerate((137, -211, 89))]
    check(r.records[0][6:9] == want, "field %s, want %s" % (r.records[0][6:9], want))
    r = run(lines, files={"calib.dat": good.replace("lvl:1", "lvl:2").encode()})
    check(all(rec[14] == 2 for rec in r.records), "accuracy 2 from lvl 2: %s" % r.records)


GOOD_RECORD = "".join("%s:%d\n" % kv for kv in [
    ("xc3d", 137), ("yc3d", -211), ("zc3d", 89), ("r3d", 300), ("ax", 1000), ("ay", 1000),
    ("az", 1000), ("n", 60), ("sgm", 40), ("Acnt", 20), ("lvl", 1)])


def test_lock_held_by_another_process_for_the_whole_run():
    """This process keeps a reader's (shared) or a writer's (exclusive) flock
    on calib.dat while the daemon calibrates and reports: the daemon records
    every cycle with the right orientation, never replaces the file under the
    lock and keeps trying, with bounded pauses instead of waiting."""
    for op, name in ((fcntl.LOCK_SH, "shared"), (fcntl.LOCK_EX, "exclusive")):
        with tempfile.TemporaryDirectory(prefix="compassd_lock_") as root:
            path = os.path.join(root, "calib.dat")
            with open(path, "w") as f:
                f.write(GOOD_RECORD)
            sweep = sweep_lines()
            poses, spans = pose_lines()
            fd = os.open(path, os.O_RDONLY)
            try:
                fcntl.flock(fd, op | fcntl.LOCK_NB)
                # A blocked daemon never ends: the bound is far above a run's
                # time even sanitized on a loaded machine.
                r = run(sweep + poses, root=root, timeout=400)
            finally:
                os.close(fd)
            label = "%s lock" % name
            check(r.rc == 0, "%s: exit %d" % (label, r.rc))
            with open(path) as f:
                check(f.read() == GOOD_RECORD, "%s: file replaced under the lock" % label)
            check(sorted(os.listdir(root)) == ["calib.dat"], "%s: left %s" % (label, os.listdir(root)))
            deferred = r.count("Calibration file locked by another process, save deferred.")
            check(deferred > 0, "%s: saves deferred" % label)
            # Bounded: short pauses, never a cycle's worth (that a lock held
            # briefly is waited for is the calibration file's unit test).
            pauses = [int(l.split()[1]) for l in r.trace if l.startswith("pause ")]
            check(all(p <= 10000 for p in pauses), "%s: pauses %s" % (label, pauses[:5]))
            per_cycle = [sum(int(l.split()[1]) for l in c if l.startswith("pause ")) for c in r.cycles()]
            check(max(per_cycle) <= 30000, "%s: %d us of pauses in one cycle" % (label, max(per_cycle)))
            loads = r.count("Calibration file locked by another process, load deferred.")
            if op == fcntl.LOCK_SH:
                check(loads == 0 and r.has("orvapi_clb.r3d = 300\n", 3), "%s: read at start-up" % label)
            else:
                check(loads > 0 and not r.has("orvapi_clb.r3d = 300\n", 3), "%s: load deferred" % label)
            # The daemon's own calibration of the sweep serves the poses.
            calib = last_calibration(r)
            shift = len(sweep)
            check_poses(r, sweep + poses, [(s + shift, e + shift, *rest) for s, e, *rest in spans],
                        calib, label)


# ---- quick moves into tilted holds ----

QUICK_POSES = [(60, 45, 40), (150, -40, 45), (240, 40, -45), (330, -45, -40), (15, 30, 30),
               (105, -30, -30), (200, 45, 0), (290, 0, 45)]
MOVE_CYCLES = (1, 2, 3, 12)  # the pose reached within so many cycles
# Turns of 15 to 30 degrees that tilt the phone by only 4 to 7 degrees: the
# attitude settles after the field, by less than the turn but by enough to
# move the heading if the hold froze the output too early.
RETILT_POSES = [(60, 40, 30), (75, 44, 26), (95, 38, 33), (110, 43, 28), (130, 37, 31),
                (150, 42, 27), (170, 36, 32), (200, 41, 29)]
RETILT_CYCLES = (1, 3)
QUICK_HOLD = 60
EXACT_TOL = 30  # 0.3 degree: without sensor noise the hold keeps Android's azimuth


def turn_between(R0, R1, n):
    """The n attitudes of an even turn from R0 to R1 (device-to-world
    matrices), the last one R1: one axis, constant angular speed."""
    D = R1 @ R0.T
    c = max(-1.0, min(1.0, (np.trace(D) - 1) / 2))
    th = math.acos(c)
    if th < 1e-9:
        return [R1] * n
    axis = np.array([D[2, 1] - D[1, 2], D[0, 2] - D[2, 0], D[1, 0] - D[0, 1]]) / (2 * math.sin(th))
    return [sf.rotation(axis, math.degrees(th) * i / n) @ R0 for i in range(1, n + 1)]


def matrix_line(R, rng=None):
    """Scenario line of attitude R; with rng, sensor noise of +-2 counts on
    the magnetometer and +-60 units (0.35 degree) on the accelerometer."""
    mag, acc = sf.sample(0, 0, 0, offset=OFFSET, acc_per_g=ACC_RAW_G, matrix=R,
                         mag_noise=2.0, acc_noise=60.0, rng=rng)
    return line(acc, mag), mag, acc


def android_reference(mag, acc, calib):
    """Android's azimuth (1/100 degree) from the same calibrated field: the
    daemon's calibration applied to the raw sample, then the closed form of
    getRotationMatrix and getOrientation (numpy, synthfield)."""
    centre = (calib["xc3d"], calib["yc3d"], calib["zc3d"])
    gain = (calib["ax"], calib["ay"], calib["az"])
    field = [(mag[k] - centre[k]) * gain[k] / 1000.0 for k in range(3)]
    return sf.android_azimuth(acc, field) * 100


def moves_then_still(groups, hold, rng):
    """Scenario lines of moves into each pose of groups ((cycles, poses)
    pairs), each reached in that many cycles from the one before and held
    still for `hold` cycles, the first from the pose half a turn away lying
    flat; rng draws the sensor noise (None: exact samples). Returns the lines
    and (start, end, cycles, pose) of each hold."""
    lines, holds, R = sweep_lines(), [], None
    for n, poses in groups:
        for pose in poses:
            R1 = sf.attitude(*pose)
            if R is None:
                R = sf.attitude(pose[0] + 180, 0, 0)
                lines += [matrix_line(R, rng)[0] for _ in range(20)]
            lines += [matrix_line(Rk, rng)[0] for Rk in turn_between(R, R1, n)]
            start = len(lines)
            lines += [matrix_line(R1, rng)[0] for _ in range(hold)]
            holds.append((start, len(lines), n, pose))
            R = R1
    return lines, holds


def test_quick_moves_into_tilted_holds():
    """After the calibration sweep the device turns from one tilted pose into
    the next (heading, pitch and roll all change) within 1, 2 or 3 cycles,
    or slowly, and is held: the azimuth it then holds is Android's within 0.3
    degree with exact samples, within 2 degrees with sensor noise (Android's
    azimuth then from the noise-free pose); pitch and roll are the pose's.
    Then turns that change the tilt only a little, where the hold must still
    wait for the attitude to settle."""
    # Under the sanitizers (what counts there is the paths the samples take,
    # the accuracy is judged by the plain build on every case) the exact run
    # alone, with half the quick poses for each length of move; every
    # length and the small turns still run.
    quick = QUICK_POSES[:len(QUICK_POSES) // 2] if SANITIZED else QUICK_POSES
    groups = [(n, quick) for n in MOVE_CYCLES] + [(n, RETILT_POSES) for n in RETILT_CYCLES]
    for noisy in (False,) if SANITIZED else (False, True):
        rng = np.random.RandomState(5) if noisy else None
        lines, holds = moves_then_still(groups, QUICK_HOLD, rng)
        r = run(lines)
        label = "noisy" if noisy else "exact"
        check(r.rc == 0, "%s: exit %d" % (label, r.rc))
        check(len(r.records) == len(lines), "%s: one record per cycle (%d of %d)"
              % (label, len(r.records), len(lines)))
        calib = last_calibration(r)
        worst = {n: 0 for n in MOVE_CYCLES}
        for start, end, n, pose in holds:
            _, mag, acc = matrix_line(sf.attitude(*pose))
            want = android_reference(mag, acc, calib)
            last = r.records[end - 1]
            az, pitch, roll = last[11:14]
            err = angle_diff(az, int(round(want)))
            worst[n] = max(worst[n], err)
            what = "%s: pose %s reached in %d cycles: azimuth %d, Android %.0f, pitch %d, roll %d" % (
                label, pose, n, az, want, pitch, roll)
            check(last[10] == 1 and err <= (TOL if noisy else EXACT_TOL), what)
            check(abs(pitch - 100 * pose[1]) <= TOL and abs(roll - 100 * pose[2]) <= TOL, what)
            # Settled: the last ten cycles report one value (with noise, the
            # mean may still creep by a few hundredths of a degree a cycle).
            tail = [rec[11] for rec in r.records[end - 10:end]]
            spread = max(angle_diff(v, tail[-1]) for v in tail)
            check(spread <= (20 if noisy else 0), what + " (not settled: %s)" % tail)
        print("quick moves, %s: worst azimuth error by cycles of the move: %s" % (label, ", ".join(
            "%d: %.2f deg" % (n, worst[n] / 100.0) for n in MOVE_CYCLES)))


QUIET_SEEDS = (1, 2, 3, 4)
QUIET_HOLD = 90
QUIET_FROM = 45  # cycles: the attitude's averages and the mean settled
QUIET_TOL = 20   # 0.2 degree
# The moves into the still holds: the small tilt changes (reached in 1 and in
# 3 cycles), and quick moves where heading, pitch and roll all change (in 1,
# 2, 3 cycles or slowly) into the first four quick poses, tilted by 40 to 45
# degrees both ways in pitch and in roll.
QUIET_MOVES = [("small tilt changes", RETILT_POSES, RETILT_CYCLES), ("quick moves", QUICK_POSES[:4], MOVE_CYCLES)]


def test_still_heading_after_moves_with_noise():
    """Sensor noise, several draws: after each move the phone lies still for
    9 s. Once the attitude's averages and the azimuth mean have settled
    (4.5 s), the heading stays within 0.2 degree to the end of the hold.
    Neither the noise about the attitude reached may start the settling over
    (as it did from an attitude reference taken on the way into the pose),
    nor the noise of the raw field about the pose make the hold take the
    mean of a later moment (as it did from a stillness reference that was
    one noisy sample)."""
    def play(job):
        label, poses, cycles, seed = job
        rng = np.random.RandomState(seed)
        lines, holds = moves_then_still([(n, poses) for n in cycles], QUIET_HOLD, rng)
        r = run(lines)
        label = "%s, seed %d" % (label, seed)
        check(r.rc == 0, "%s: exit %d" % (label, r.rc))
        check(len(r.records) == len(lines), "%s: one record per cycle" % label)
        worst = 0
        for start, _, n, pose in holds:
            got = [rec[11] for rec in r.records[start + QUIET_FROM:start + QUIET_HOLD]]
            moved = max(angle_diff(v, got[0]) for v in got)
            worst = max(worst, moved)
            check(moved <= QUIET_TOL, "%s: pose %s reached in %d cycles: the still heading moved %.2f deg "
                  "after %d cycles: %s" % (label, pose, n, moved / 100.0, QUIET_FROM, got))
        return worst

    # Under the sanitizers one draw: every path of the settling and of the
    # stillness reference is taken.
    seeds = QUIET_SEEDS[:1] if SANITIZED else QUIET_SEEDS
    jobs = [(label, poses, cycles, seed) for label, poses, cycles in QUIET_MOVES for seed in seeds]
    with concurrent.futures.ThreadPoolExecutor(min(4, len(jobs))) as ex:
        worst = list(ex.map(play, jobs))
    for i, (label, _, _) in enumerate(QUIET_MOVES):
        print("still heading after %s: moved at most %.2f deg over %d draws"
              % (label, max(worst[i * len(seeds):(i + 1) * len(seeds)]) / 100.0, len(seeds)))


SLOW_RATE = 0.2   # degrees per second: 0.02 degree a cycle
SLOW_CYCLES = 400
SLOW_FROM = 100   # cycles into the turn
# 4 degrees: the hold's threshold (6 counts of a horizontal field of about 142
# counts, 2.4 degrees), the mean's lag and the noise.
SLOW_TOL = 400


def test_slow_turn_is_followed():
    """With sensor noise the phone, flat and tilted, turns about the vertical
    so slowly (0.2 degree a second, 8 degrees in 40 s) that the raw field
    never spans the stillness threshold within the buffer: the hold must
    still see the drift add up against its reference and follow, its heading
    within 4 degrees of the turning one from 10 s into the turn."""
    rng = np.random.RandomState(7)
    tilts = [(30, -15)] if SANITIZED else [(0, 0), (30, -15)]
    lines, turns = sweep_lines(), []
    for pitch, roll in tilts:
        lines += [matrix_line(sf.attitude(40, pitch, roll), rng)[0] for _ in range(40)]
        start = len(lines)
        heads = [40 + SLOW_RATE * k / 10.0 for k in range(1, SLOW_CYCLES + 1)]
        lines += [matrix_line(sf.attitude(h, pitch, roll), rng)[0] for h in heads]
        turns.append((start, heads, pitch, roll))
    r = run(lines)
    check(r.rc == 0, "exit %d" % r.rc)
    check(len(r.records) == len(lines), "one record per cycle (%d of %d)" % (len(r.records), len(lines)))
    for start, heads, pitch, roll in turns:
        errs = [angle_diff(r.records[start + k][11], int(round(100 * heads[k])))
                for k in range(SLOW_FROM, SLOW_CYCLES)]
        worst = max(errs)
        check(worst <= SLOW_TOL, "pitch %d, roll %d: the heading %.2f deg away from the slowly turning one "
              "(%d cycles into the turn)" % (pitch, roll, worst / 100.0, SLOW_FROM + errs.index(worst)))
        print("slow turn, pitch %d, roll %d: heading at most %.2f deg away" % (pitch, roll, worst / 100.0))


def test_magnetic_group_and_axis_code():
    """Activate 2 alone: a magnetic group in each cycle with a magnetic sample,
    in nT of the default calibration; the axis code turns the sample first."""
    def nt(v):
        return [nearest_div((c - 4096) * 100000, SCALE) for c in v]
    r = run([scenario_line(2, 100, mag_valid=1, m=(10, 20, 30), text=None),
             scenario_line(2, 100, mag_valid=0, m=(10, 20, 30), text=None),
             scenario_line(2, 100, mag_valid=1, m=(10, 20, 30), text=None, extra="axis=5"),
             scenario_line(2, 100, mag_valid=1, m=(-7, 300, 41), text=None, extra="axis=3")])
    check(r.rc == 0, "exit %d" % r.rc)
    want = [[0] * 5 + [1, *nt(v), 3] + [0] * 5 for v in ((10, 20, 30), (-20, -10, -30), (-300, -7, 41))]
    check(r.records == want, "records %s\nwant %s" % (r.records, want))
    raw = [t for t in r.texts() if t.startswith("[SNS_Raw]")]
    check(len(raw) == 3 and raw[1].endswith("    -20,    -10,    -30"), "library input %s" % raw)
    check(r.count("MAG2: 10, 20, 30\n") == 2, "samples logged as received")


# ---- an upright hold through restarts of the direction module ----

# (back, side): the back toward `back` degrees, the top leant `side` degrees
# clockwise of it on the way up: the top's projection then points to back +
# side whatever the tilt, and that is the heading the phone keeps when held
# upright inside the cone, truly upright (tilt 0, where the top's projection
# is noise alone) or leant by 3 degrees.
UP_ROLLS = [(40, 30), (200, -60), (310, 75), (100, -15)]
UP_TILTS = (40, 30, 20, 15, 10, 8, 7, 6)  # the y axis from the vertical, degrees
UP_HOLD_TILTS = (0, 3)                    # inside the 5-degree cone
# A phone held still does not see its heading move: without sensor noise by
# 0.3 degree at most. With noise (+-2 counts on a horizontal field of 142
# counts, each raw azimuth scatters by about half a degree) a restart of the
# direction module empties its averages, and the first azimuths after it
# come from a short mean: the heading may step by up to 1.5 degrees, no more.
STILL_TOL = {False: 30, True: 150}


def upright_approach(back, side, hold_tilt, rng=None, first_extra=""):
    """Scenario lines of the phone raised to upright, and a maker of the line
    of the upright hold (with `extra` keywords and a sensor period)."""
    lines = []
    for i, tilt in enumerate(UP_TILTS):
        for k in range(6):
            _, mag, acc = matrix_line(sf.upright(back, tilt, side), rng)
            lines.append(line(acc, mag, extra=first_extra if i == 0 and k == 0 else ""))
    R = sf.upright(back, hold_tilt, side)

    def hold(extra="", delay=100):
        _, mag, acc = matrix_line(R, rng)
        return line(acc, mag, extra=extra, delay=delay)
    return lines, hold


def check_still(r, start, end, ref, noisy, label):
    """Records start..end-1 all report heading ref within STILL_TOL."""
    got = [rec[11] for rec in r.records[start:end]]
    worst = max(angle_diff(v, ref) for v in got)
    check(worst <= STILL_TOL[noisy], "%s: heading moved %.2f deg while the phone was still: %s"
          % (label, worst / 100.0, got))
    return worst


def test_upright_hold_keeps_its_heading_through_restarts():
    """Raised to upright after the calibration sweep, with several rolls,
    and held still inside the cone (truly upright and leant by 3 degrees):
    the heading is the one the top pointed to on the way up, and stays while
    the platform changes the sensor period (50 ms, back to 100 ms), each
    change restarting the direction module. Without and with sensor noise. A
    second run starts with its calibration file locked by another process,
    so the calibration arrives (late load) while the phone is already held
    upright."""
    def play(noisy):
        rng = np.random.RandomState(63) if noisy else None
        label = "noisy" if noisy else "exact"
        with tempfile.TemporaryDirectory(prefix="compassd_upright_") as root:
            lines = sweep_lines()
            spans = []
            for back, side in UP_ROLLS[:2] if SANITIZED else UP_ROLLS:
                for tilt in UP_HOLD_TILTS:
                    approach, hold = upright_approach(back, side, tilt, rng)
                    lines += approach + [hold() for _ in range(40)]
                    a = len(lines)
                    lines += [hold(delay=50) for _ in range(40)]
                    b = len(lines)
                    lines += [hold() for _ in range(40)]
                    spans.append((back, side, tilt, a, b, len(lines)))
            r = run(lines, root=root)
            check(r.rc == 0, "%s: first run exit %d" % (label, r.rc))
            check(len(r.records) == len(lines), "%s: one record per cycle" % label)
            moved, worst = [], 0
            for back, side, tilt, a, b, end in spans:
                what = "%s, back %d, side %d, tilt %d" % (label, back, side, tilt)
                truth = (back + side) % 360 * 100
                held = r.records[a - 1][11]
                worst = max(worst, angle_diff(held, truth))
                check(angle_diff(held, truth) <= TOL, "%s: upright heading %d, the top pointed to %d"
                      % (what, held, truth))
                moved += [check_still(r, a, b, held, noisy, what + ", period 100 -> 50 ms"),
                          check_still(r, b, end, held, noisy, what + ", period 50 -> 100 ms")]

            # The calibration arrives while the phone is held upright.
            late = []
            for back, side in UP_ROLLS[:1 if SANITIZED else 2]:
                approach, hold = upright_approach(back, side, 0, rng, first_extra="lock=ex")
                lines = approach + [hold() for _ in range(30)]
                a = len(lines)
                lines += [hold(extra="lock=0")] + [hold() for _ in range(49)]
                r2 = run(lines, root=root)
                what = "%s, back %d, side %d" % (label, back, side)
                check(r2.rc == 0, "%s: second run exit %d" % (what, r2.rc))
                check(r2.has("Calibration file locked by another process, load deferred."), "load deferred")
                check(r2.has("orvapi_clb.r3d = %d\n" % read_calib(os.path.join(root, "calib.dat"))["r3d"], 3),
                      "record read late")
                got = r2.records[-1][11]
                truth = (back + side) % 360 * 100
                check(angle_diff(got, truth) <= TOL, "%s: calibration installed upright: heading %d, the top "
                      "pointed to %d" % (what, got, truth))
                late.append(check_still(r2, a + 2, len(lines), got, noisy, what + ", after the late calibration"))
        print("upright hold, %s: worst heading error %.2f deg; moved at most %.2f deg through the restarts, "
              "%.2f deg after a late calibration" % (label, worst / 100.0, max(moved) / 100.0, max(late) / 100.0))

    with concurrent.futures.ThreadPoolExecutor(1 if SANITIZED else 2) as ex:
        for f in [ex.submit(play, noisy) for noisy in (False, True)]:
            f.result()


def test_saturated_magnetometer_words():
    """A driver that sends magnetometer words far beyond the sensor's range
    (the extremes of int32, for several cycles, after the calibration): the
    daemon records every cycle and, back at a real pose, reports its heading
    again. Under the sanitizers any overflow on the way stops the run."""
    sweep = sweep_lines()
    acc, mag, _ = readings(130, 20, -15)
    pose = line(acc, mag)
    junk = [(2**31 - 1,) * 3, (-2**31,) * 3, (2**31 - 1, -2**31, 0), (-2**31, 2**31 - 1, 2**31 - 1)]
    lines = sweep + [pose] * 40
    ends = [len(lines)]
    for m in junk:
        lines += [line(acc, list(m))] * 5 + [pose] * 60
        ends.append(len(lines))
    r = run(lines)
    check(r.rc == 0, "exit %d" % r.rc)
    check(len(r.records) == len(lines), "one record per cycle (%d of %d)" % (len(r.records), len(lines)))
    calib = last_calibration(r)
    want = android_reference(mag, acc, calib)
    for end in ends:
        az = r.records[end - 1][11]
        check(angle_diff(az, int(round(want))) <= TOL, "cycle %d: heading %d, Android %.0f" % (end, az, want))


if __name__ == "__main__":
    main([test_calibrate_then_restore, test_refused_records_fall_back_to_the_default_calibration,
          test_lock_held_by_another_process_for_the_whole_run, test_quick_moves_into_tilted_holds,
          test_still_heading_after_moves_with_noise, test_slow_turn_is_followed,
          test_magnetic_group_and_axis_code, test_upright_hold_keeps_its_heading_through_restarts,
          test_saturated_magnetometer_words])
