#!/usr/bin/python3
"""compassd end to end, what a phone meets in its first minute: a good saved
calibration and then one smooth turn, a restart with moves between holds, a
period change or a late load before the turn, a bad first magnetometer word,
a restart while lying in the face-down band, two daemons on one empty
directory and a calibration file that is a link or too large. The daemon
must never report accuracy 3 with a heading that is badly off, and nothing
of this may undo a good calibration."""
import atexit
import concurrent.futures
import math
import os
import shutil
import sys
import tempfile
import threading

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from simrun import check, main, run  # noqa: E402
import compass_e2e_test as e2e  # noqa: E402

sys.path.insert(0, os.path.join(e2e.SRC, "compassd", "tests"))
import synthfield as sf  # noqa: E402

SANITIZED = os.environ.get("TARVEX_SANITIZE", "0") in ("1", "ON", "TRUE")
OFFSET = e2e.OFFSET
KEYS = ("xc3d", "yc3d", "zc3d", "r3d", "ax", "ay", "az", "n", "sgm", "Acnt", "lvl")
# The true hard-iron offset and field radius, as a full sweep saves them.
GOOD = dict(zip(KEYS, (*OFFSET, int(round(sf.field_radius_counts())), 1000, 1000, 1000, 92, 60, 20, 1)))
GOOD_TEXT = "".join("%s:%d\n" % (k, GOOD[k]) for k in KEYS)
WRONG = 500  # 5 degrees: the most a heading reported at accuracy 3 may be off


def noisy_line(R, rng, delay=100, extra="", mag_noise=1.0, acc_noise=20.0):
    """Scenario line of attitude R with sensor noise (+-1 count, +-20 units)."""
    mag, acc = sf.sample(0, 0, 0, offset=OFFSET, acc_per_g=e2e.ACC_RAW_G, matrix=R,
                         mag_noise=mag_noise, acc_noise=acc_noise, rng=rng)
    return e2e.line(acc, mag, extra=extra, delay=delay)


def inclination(R):
    """Angle between the device's z axis and the vertical, degrees."""
    return math.degrees(math.acos(max(-1.0, min(1.0, R[2][2]))))


def heading_truth(R, face_down):
    """The heading the daemon reports: the top edge's azimuth, or the bottom
    edge's while the device counts as face down."""
    return (sf.azimuth_of(R) + (180.0 if face_down else 0.0)) % 360.0 * 100


def check_heading(rec, want, label, tol=WRONG):
    """An orientation group whose heading is within tol of want when its
    accuracy is 3 (the highest)."""
    check(rec[10] == 1, "%s: no orientation group" % label)
    err = e2e.angle_diff(rec[11], int(round(want)))
    check(rec[14] < 3 or err <= tol, "%s: heading %.2f deg off at accuracy %d" % (label, err / 100.0, rec[14]))
    return err


def scratch(prefix):
    """A directory of this run's, removed when the tests end."""
    d = tempfile.mkdtemp(prefix=prefix)
    atexit.register(shutil.rmtree, d, True)
    return d


def with_file(text):
    root = scratch("compassd_minute_")
    with open(os.path.join(root, "calib.dat"), "w") as f:
        f.write(text)
    return root


def file_of(root):
    with open(os.path.join(root, "calib.dat")) as f:
        return f.read()


# ---- a good calibration and one smooth turn ----

def one_turn(rng, delay=100, first_extra=""):
    """Lines of a device lying flat, turned in 3 s (30 cycles, one axis at
    constant speed) to a random attitude, face up or down; the attitude
    reached and whether it counts as face down."""
    R0 = sf.attitude(rng.uniform(0, 360), 0, 0)
    (h, p, r), = sf.random_attitudes(1, rng, max_tilt=80)
    R1 = sf.attitude(h, p, r, face_down=bool(rng.randint(2)))
    lines = [noisy_line(R0, rng, delay=delay, extra=first_extra)]
    lines += [noisy_line(R0, rng, delay=delay) for _ in range(9)]
    lines += [noisy_line(Rk, rng, delay=delay) for Rk in e2e.turn_between(R0, R1, 30)]
    # From flat the inclination only grows along the turn: face down once
    # past 160 degrees.
    return lines, R1, inclination(R1) > 160


# Cycles after a turn's end before the hold's heading is judged: the
# azimuth mean (30 samples) has taken only samples of the hold.
TURN_SETTLE = 30


def test_one_turn_keeps_a_good_calibration():
    """A good calib.dat, then one turn: the points of a turn lie on one circle
    and calibrate nothing; the file stays as it was, and every line of the
    hold reports its heading, never more than 5 degrees off at accuracy 3.
    Whether the turn's directions pin the file's centre well enough for 3
    is the field check's to say (most turns do not); the file's level 1
    never reports more."""
    turns = 10 if SANITIZED else 30
    rng = np.random.RandomState(71)
    cases = []
    for _ in range(turns):
        lines, R1, down = one_turn(rng)
        start = len(lines)
        lines += [noisy_line(R1, rng) for _ in range(50)]
        cases.append((lines, start, R1, down))
    worst, threes = [], []
    lock = threading.Lock()

    def play(case):
        lines, start, R1, down = case
        root = with_file(GOOD_TEXT)
        r = run(lines, root=root)
        label = "turn to incl %.0f" % inclination(R1)
        check(r.rc == 0, "%s: exit %d" % (label, r.rc))
        check(file_of(root) == GOOD_TEXT, "%s: calibration replaced: %s" % (label, file_of(root)))
        err = max(check_heading(rec, heading_truth(R1, down), "%s, line %d" % (label, k))
                  for k, rec in enumerate(r.records[start + TURN_SETTLE:], start + TURN_SETTLE))
        # The hold reports accuracy 2, which check_heading leaves unjudged:
        # the file's record must still give the right heading.
        check(err <= WRONG, "%s: heading %.2f deg off in the hold" % (label, err / 100.0))
        check(r.records[-1][14] in (2, 3), "%s: accuracy %d with the file's level 1" % (label, r.records[-1][14]))
        with lock:
            worst.append(err)
            threes.append(r.records[-1][14] == 3)

    with concurrent.futures.ThreadPoolExecutor(2) as ex:
        for f in [ex.submit(play, c) for c in cases]:
            f.result()
    print("one turn after a good file: %d turns, worst heading error %.2f deg, %d ending at accuracy 3"
          % (len(worst), max(worst) / 100.0, sum(threes)))


def test_turns_after_a_period_change_that_follows_a_sweep():
    """The daemon calibrates itself with a full sweep; each period change
    restarts the calibration, and one turn follows: the sweep's calibration
    stays and every hold keeps its heading."""
    rng = np.random.RandomState(72)
    lines = e2e.sweep_lines()
    holds = []
    for k, delay in enumerate((50, 100, 20, 100, 50, 100)):
        turn, R1, down = one_turn(rng, delay)
        lines += turn
        lines += [noisy_line(R1, rng, delay=delay) for _ in range(50)]
        holds.append((len(lines), R1, down))
    r = run(lines)
    check(r.rc == 0, "exit %d" % r.rc)
    check(r.count("setting 50(msec) parameter for TRVQ lib.") == 2, "period changes")
    calib = e2e.last_calibration(r)
    off = [calib["xc3d"] - OFFSET[0], calib["yc3d"] - OFFSET[1], calib["zc3d"] - OFFSET[2]]
    check(max(abs(v) for v in off) <= 3, "calibration moved: %s" % calib)
    for end, R1, down in holds:
        check_heading(r.records[end - 1], heading_truth(R1, down), "hold at %d" % end, tol=e2e.TOL)


def test_late_load_survives_a_turn():
    """The file is locked by another process at start-up; the device turns
    (face up or down) before the lock is released: the turn gives no
    calibration, so until the release the daemon reports accuracy 0 (it has
    none but the default), and the late load still installs the good
    record."""
    def play(seed):
        rng = np.random.RandomState(seed)
        lines, R1, down = one_turn(rng, first_extra="lock=ex")
        lines += [noisy_line(R1, rng) for _ in range(20)]
        locked = len(lines)
        lines += [noisy_line(R1, rng, extra="lock=0")] + [noisy_line(R1, rng) for _ in range(50)]
        root = with_file(GOOD_TEXT)
        r = run(lines, root=root)
        label = "turn to incl %.0f" % inclination(R1)
        check(r.rc == 0, "%s: exit %d" % (label, r.rc))
        check(r.has("Calibration file locked by another process, load deferred."), "%s: load deferred" % label)
        raised = [k for k, rec in enumerate(r.records[:locked]) if rec[14] != 0]
        check(not raised, "%s: accuracy %s before the load, from cycle %s on" % (
            label, sorted({r.records[k][14] for k in raised}), raised[:1]))
        check(r.has("orvapi_clb.xc3d = %d\n" % OFFSET[0], 3), "%s: record read late" % label)
        check(file_of(root) == GOOD_TEXT, "%s: file replaced: %s" % (label, file_of(root)))
        # The record read late serves the heading; it is not yet seen to fit
        # the live field (one hold), so the accuracy is 2.
        last = r.records[-1]
        check(last[14] == 2, "%s: accuracy %d after the late load" % (label, last[14]))
        err = e2e.angle_diff(last[11], int(round(heading_truth(R1, down))))
        check(err <= e2e.TOL, "%s: heading %.2f deg off after the late load" % (label, err / 100.0))

    with concurrent.futures.ThreadPoolExecutor(2) as ex:
        for f in [ex.submit(play, seed) for seed in range(2 if SANITIZED else 4)]:
            f.result()


def test_restart_with_moves_between_holds_keeps_the_record():
    """A good calib.dat and an ordinary restart: the device moves between
    tilted holds, each move 1 to 1.5 s. The record stays (only a clearly
    better fit of the same points may replace it) and every hold keeps its
    heading."""
    def play(seed):
        rng = np.random.RandomState(seed)
        R = sf.attitude(0, 0, 0)
        lines = [noisy_line(R, rng, mag_noise=2, acc_noise=60) for _ in range(10)]
        holds = []
        for _ in range(4):
            R1 = sf.attitude(rng.uniform(0, 360), rng.uniform(-45, 45), rng.uniform(-45, 45))
            lines += [noisy_line(Rk, rng, mag_noise=2, acc_noise=60)
                      for Rk in e2e.turn_between(R, R1, rng.randint(10, 16))]
            lines += [noisy_line(R1, rng, mag_noise=2, acc_noise=60) for _ in range(40)]
            holds.append((len(lines), R1))
            R = R1
        root = with_file(GOOD_TEXT)
        r = run(lines, root=root)
        check(r.rc == 0, "exit %d" % r.rc)
        now = e2e.read_calib(os.path.join(root, "calib.dat"))
        check(all(now[k] == GOOD[k] for k in ("xc3d", "yc3d", "zc3d", "r3d", "ax", "ay", "az")),
              "restart %d: record replaced: %s" % (seed, now))
        return max(check_heading(r.records[end - 1], heading_truth(R1, False), "restart %d hold %d" % (seed, i),
                                 tol=e2e.TOL) for i, (end, R1) in enumerate(holds))

    with concurrent.futures.ThreadPoolExecutor(2) as ex:
        worst = [f.result() for f in [ex.submit(play, seed) for seed in range(2 if SANITIZED else 5)]]
    print("restart with moves between holds: worst heading error %.2f deg" % (max(worst) / 100.0))


def test_handling_with_a_good_file_keeps_the_record():
    """A good calib.dat, then 15 s of handling: attitudes all around within a
    cap of tilts (30 or 50 degrees from flat, face up), with sensor noise.
    The points span three dimensions, and a sphere fitted to a cap of them
    strays by a few counts while fitting them a little better than the true
    one: only a clearly better fit may replace the record, so its centre,
    radius and gains stay exactly as saved, and the last hold's heading is
    right."""
    cases = [(1, 30, 1), (1, 30, 4), (2, 30, 1), (2, 50, 2)]

    def play(case):
        seed, tilt, noise = case
        rng = np.random.RandomState(seed)
        lines = [noisy_line(sf.attitude(h, p, r), rng, mag_noise=noise)
                 for h, p, r in sf.random_attitudes(150, rng, max_tilt=tilt)]
        R = sf.attitude(rng.uniform(0, 360), rng.uniform(-tilt, tilt), rng.uniform(-tilt, tilt))
        lines += [noisy_line(R, rng, mag_noise=noise) for _ in range(40)]
        root = with_file(GOOD_TEXT)
        r = run(lines, root=root)
        label = "seed %d, tilts to %d, noise %d" % case
        check(r.rc == 0, "%s: exit %d" % (label, r.rc))
        now = e2e.read_calib(os.path.join(root, "calib.dat"))
        check(all(now[k] == GOOD[k] for k in ("xc3d", "yc3d", "zc3d", "r3d", "ax", "ay", "az")),
              "%s: record replaced: %s" % (label, now))
        return check_heading(r.records[-1], heading_truth(R, False), label, tol=e2e.TOL)

    with concurrent.futures.ThreadPoolExecutor(2) as ex:
        worst = list(ex.map(play, cases[:2] if SANITIZED else cases))
    print("handling with a good file: worst heading error %.2f deg" % (max(worst) / 100.0))


# ---- one bad first magnetometer word ----

# Words beyond the 16-bit sensor's range, its saturated readings at the
# rails of that range, and stray readings one count inside the rails, from
# which every good word differs by more than 16 bits.
BAD_FIRST_WORDS = [(2**31 - 1,) * 3, (-2**31,) * 3, (40000, 0, 0), (100000,) * 3, (-100000,) * 3,
                   (32767,) * 3, (-32768,) * 3, (-32767,) * 3, (32766,) * 3]


def test_bad_first_word_costs_one_sample():
    """The first magnetometer word is out of the sensor's range: the daemon
    calibrates from the sweep that follows exactly as without that word, and
    reports the poses' headings."""
    rng = np.random.RandomState(75)
    sweep = e2e.sweep_lines()
    poses = []
    for pose in ((20, 10, -15), (250, -30, 25)):
        R = sf.attitude(*pose)
        poses += [noisy_line(R, rng, mag_noise=0, acc_noise=0)] * 40
    ends = (len(sweep) + 40, len(sweep) + 80)

    def play(first):
        lines = ([e2e.line((0, 0, e2e.ACC_RAW_G), list(first))] if first else []) + sweep + poses
        r = run(lines)
        check(r.rc == 0, "first word %s: exit %d" % (first, r.rc))
        return r, (1 if first else 0)

    clean, _ = play(None)
    want = e2e.last_calibration(clean)
    check(all(abs(want[k] - OFFSET[i]) <= 5 for i, k in enumerate(("xc3d", "yc3d", "zc3d"))),
          "clean run's calibration %s" % want)
    with concurrent.futures.ThreadPoolExecutor(2) as ex:
        results = list(ex.map(play, BAD_FIRST_WORDS))
    for first, (r, shift) in zip(BAD_FIRST_WORDS, results):
        label = "first word %s" % (first,)
        got = e2e.last_calibration(r)
        check(got == want, "%s: calibration %s, without that word %s" % (label, got, want))
        for end, pose in zip(ends, ((20, 10, -15), (250, -30, 25))):
            rec = r.records[end + shift - 1]
            check(rec[14] >= 1, "%s: accuracy %d" % (label, rec[14]))
            check_heading(rec, heading_truth(sf.attitude(*pose), False), "%s pose %s" % (label, pose),
                          tol=e2e.TOL)


# ---- a restart while lying in the face-down band ----

def laid_back(rng, heading, incl):
    """Attitude with the given inclination, its y axis toward heading."""
    up = sf.up_from_inclination(incl, 90)
    return sf.attitude_from_up(heading, up)


def test_restart_in_the_face_down_band_keeps_the_heading():
    """Laid face down and then back to 150 degrees the device still reports
    its bottom edge; a period change, the orientation switched off and on
    and a late calibration (each restarting the direction module) leave the
    heading where it was."""
    rng = np.random.RandomState(76)
    root = scratch("compassd_band_")
    down = laid_back(rng, 120, 170)
    band = laid_back(rng, 120, 150)
    truth = heading_truth(band, True)

    def settle(R):
        return [noisy_line(R, rng, mag_noise=0.5, acc_noise=5) for _ in range(30)]

    lines = e2e.sweep_lines() + settle(down) + settle(band)
    marks = [len(lines)]
    lines += [noisy_line(band, rng, delay=50, mag_noise=0.5, acc_noise=5)] + settle(band)[1:]
    marks.append(len(lines))
    off = noisy_line(band, rng, mag_noise=0.5, acc_noise=5).split(" ", 1)[1]
    lines += ["3 " + off] * 3 + settle(band)
    marks.append(len(lines))
    r = run(lines, root=root)
    check(r.rc == 0, "exit %d" % r.rc)
    before = r.records[marks[0] - 1][11]
    check(e2e.angle_diff(before, int(round(truth))) <= e2e.TOL, "at 150 degrees: heading %d, bottom edge %.0f"
          % (before, truth))
    for m, what in zip(marks[1:], ("period change", "orientation off and on")):
        got = r.records[m - 1][11]
        check(e2e.angle_diff(got, before) <= e2e.TOL, "after the %s: heading %d, before %d" % (what, got, before))

    # The calibration arrives late while the device lies at 150 degrees.
    lines = [noisy_line(down, rng, extra="lock=ex")] + settle(down) + settle(band)
    lines += [noisy_line(band, rng, extra="lock=0")] + settle(band)
    r2 = run(lines, root=root)
    check(r2.rc == 0 and r2.has("Calibration file locked by another process, load deferred."), "late load")
    got = r2.records[-1][11]
    check(r2.records[-1][14] >= 1, "accuracy after the late load")
    check(e2e.angle_diff(got, int(round(truth))) <= e2e.TOL,
          "after the late calibration: heading %d, bottom edge %.0f" % (got, truth))



# ---- two daemons on one empty directory ----

def whole_record(text):
    """True when text is a complete record of the eleven keys."""
    rec = {}
    for l in text.splitlines():
        k, _, v = l.partition(":")
        rec[k] = v
    return sorted(rec) == sorted(KEYS) and all(v.lstrip("-").isdigit() for v in rec.values())


def test_two_daemons_on_one_empty_directory():
    """Two daemons calibrate at once into one directory that holds no file
    yet, each saving many times; a reader polls the file and removes each
    whole record it finds, so that every save meets an empty directory
    again. Every save succeeds, the reader never finds a partial record, and
    no temporary file is left."""
    root = scratch("compassd_two_")
    path = os.path.join(root, "calib.dat")
    scripts = []
    for seed in (81, 82):
        rng = np.random.RandomState(seed)
        lines = []
        for i, (h, p, r) in enumerate(sf.random_attitudes(150 if SANITIZED else 400, rng, max_tilt=80)):
            mag, acc = sf.sample(h, p, r, offset=OFFSET, acc_per_g=e2e.ACC_RAW_G, face_down=i % 2 == 1,
                                 mag_noise=1.0, rng=rng)
            lines.append(e2e.line(acc, mag))
        scripts.append(lines)
    done = threading.Event()
    seen = {"reads": 0, "partial": []}

    def poll():
        while not done.is_set():
            try:
                with open(path) as f:
                    text = f.read()
            except FileNotFoundError:
                continue
            seen["reads"] += 1
            if not whole_record(text):
                seen["partial"].append(text)
            elif not done.is_set():
                os.unlink(path)

    poller = threading.Thread(target=poll)
    poller.start()
    try:
        with concurrent.futures.ThreadPoolExecutor(2) as ex:
            runs = list(ex.map(lambda lines: run(lines, root=root), scripts))
    finally:
        done.set()
        poller.join()
    saves = [r.count("save calibration file.") for r in runs]
    for k, r in enumerate(runs):
        check(r.rc == 0, "daemon %d: exit %d" % (k, r.rc))
        check(not r.has("Couldn't save."), "daemon %d: a save failed (%d saves)" % (k, saves[k]))
    check(not seen["partial"], "a reader found %d partial records, e.g. %r" % (len(seen["partial"]),
                                                                             seen["partial"][:1]))
    left = os.listdir(root)
    check(left in ([], ["calib.dat"]), "left in the directory: %s" % left)
    if left:
        check(whole_record(file_of(root)), "final file %r" % file_of(root))
    print("two daemons: %s saves, %d reads of the file, all whole" % (saves, seen["reads"]))


# ---- a calibration file that is a link, or too large ----

def test_link_or_oversized_file_keeps_the_defaults():
    """calib.dat is a symbolic link to a good record elsewhere, or a good
    record padded past 64 KiB: neither is read, the default calibration
    stays (accuracy 0), and neither is written through or grown."""
    rng = np.random.RandomState(77)
    lines = [noisy_line(sf.attitude(30, 10, 5), rng) for _ in range(5)]
    for what in ("link", "oversized"):
        root = scratch("compassd_odd_")
        path = os.path.join(root, "calib.dat")
        elsewhere = os.path.join(scratch("compassd_elsewhere_"), "good.dat")
        with open(elsewhere, "w") as f:
            f.write(GOOD_TEXT)
        if what == "link":
            os.symlink(elsewhere, path)
        else:
            with open(path, "w") as f:
                f.write(GOOD_TEXT + "\n" * (1 << 20))
        size = os.lstat(path).st_size
        r = run(lines, root=root)
        check(r.rc == 0, "%s: exit %d" % (what, r.rc))
        check(r.has("Ignored damaged calibration file."), "%s: not refused" % what)
        clb = [t for t in r.texts() if t.startswith("[Clb],")]
        check(clb and "xc3d:4096,yc3d:4096,zc3d:4096," in clb[0], "%s: record %s" % (what, clb[:1]))
        check(all(rec[14] == 0 for rec in r.records), "%s: accuracy %s" % (what, [rec[14] for rec in r.records]))
        with open(elsewhere) as f:
            check(f.read() == GOOD_TEXT, "%s: the linked file changed" % what)
        check(os.lstat(path).st_size == size, "%s: calib.dat changed" % what)


if __name__ == "__main__":
    main([test_one_turn_keeps_a_good_calibration, test_turns_after_a_period_change_that_follows_a_sweep,
          test_late_load_survives_a_turn, test_restart_with_moves_between_holds_keeps_the_record,
          test_handling_with_a_good_file_keeps_the_record,
          test_bad_first_word_costs_one_sample, test_restart_in_the_face_down_band_keeps_the_heading,
          test_two_daemons_on_one_empty_directory, test_link_or_oversized_file_keeps_the_defaults])
