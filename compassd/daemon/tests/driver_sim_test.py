#!/usr/bin/python3
"""The daemon's driver cycle against the scripted sensor drivers: requests,
accelerometer averaging, sleeps, period changes, failing requests, start-up
failures and damaged calibration files."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from simrun import check, main, run, scenario_line as L, tdiv  # noqa: E402


def acc_oracle(samples):
    """Per cycle: mean of the last eight raw samples (zeros before start-up),
    truncated toward zero, then scaled from 9800 to 1024 per g."""
    out, hist = [], [[0] * 7 for _ in range(3)]
    for s in samples:
        row = []
        for i in range(3):
            mean = tdiv(sum(hist[i]) + s[i], 8)
            row.append(tdiv(mean * 1024, 9800))
            hist[i] = hist[i][1:] + [s[i]]
        out.append(row)
    return out


def test_accelerometer_history_average():
    samples = [(100, 0, -1000), (100, 0, -1000), (9800, -9800, 4900), (-3, 7, 12000),
               (2**31 - 1, -2**31, 0), (2**31 - 1, -2**31, 1), (5, 5, 5), (9800, 0, 0),
               (9800, 0, 0), (9800, 0, 0), (0, 0, 0)]
    r = run([L(1, 100, text=s) for s in samples])
    check(r.rc == 0, "exit status %d" % r.rc)
    want = [[1, *v, 3] + [0] * 10 for v in acc_oracle(samples)]
    check(r.records == want, "records %s\nwant %s" % (r.records, want))
    # Averages 12, 0, -125 reach the library as 1, 0, -13.
    check(r.has("ACC data after ioctl: 1, 0, -13\n"), "first average logged")
    check(r.has("ACC2: 1, 0, -13\n"), "library input logged")
    check(r.has("acc, 1, 0, -13, (lvl:3)"), "output logged")


def test_failed_accelerometer_read_keeps_driver_words():
    r = run([L(1, 100, acc_valid=1, a=(5, -6, 7), text=None),
             L(1, 100, acc_valid=0, a=(5, -6, 7), text=None),
             L(1, 100, acc_valid=2, a=(8, 9, 10), text=None)])
    check(r.rc == 0, "exit status %d" % r.rc)
    check(r.count("ioctl(cmd = GSENSOR_IOCTL_READ_SENSORDATA) error (Input/output error)") == 3,
          "one error line per failed read")
    # Valid word 1: sent unchanged and unaveraged; 0: nothing; 2: fed to the
    # library but no group (the group wants exactly 1).
    check(r.records == [[1, 5, -6, 7, 3] + [0] * 10], "records %s" % r.records)
    check(r.has("ACC2: 8, 9, 10\n"), "valid word 2 still feeds the library")
    # A failed read does not enter the history: the next good read averages
    # with zeros only.
    r2 = run([L(1, 100, text=None), L(1, 100, text=(800, 0, 0))])
    check(r2.records == [[1, 10, 0, 0, 3] + [0] * 10], "records %s" % r2.records)


def test_accelerometer_text_edge_cases():
    pad = "64_0_fffffc18".ljust(32, "_")
    r = run([L(1, 100, a=(1, 2, 3), text=(0, 0, 0), extra="raw=" + "1" * 32),
             L(1, 100, a=(1, 2, 3), text=(0, 0, 0), extra="raw=" + pad),
             L(1, 100, a=(800, 1600, 2400), text=(0, 0, 0), extra="raw=fff"),
             L(1, 100, a=(4, 5, 6), text=(0, 0, 0), extra="raw=zz")])
    check(r.rc == 0, "exit status %d" % r.rc)
    # 32 digits without terminator: one value, saturated to 0xffffffff = -1.
    # Missing values keep the driver words.
    samples = [(-1, 2, 3), (100, 0, -1000), (0xfff, 1600, 2400), (4, 5, 6)]
    want = [[1, *v, 3] + [0] * 10 for v in acc_oracle(samples)]
    check(r.records == want, "records %s\nwant %s" % (r.records, want))


def test_enable_flags_gate_the_cycle():
    r = run([L(1, 100, text=(9800, 0, 0), extra="enable_a=0"),
             L(1, 100, text=(9800, 0, 0), extra="enable_a=1 enable_b=0"),
             L(1, 100, text=(9800, 0, 0), extra="enable_b=1 fail=ENABLE_A"),
             L(1, 100, text=(9800, 0, 0), extra="fail=ENABLE_B"),
             L(1, 100, text=(9800, 0, 0))])
    check(r.rc == 0, "exit status %d" % r.rc)
    c = r.cycles()
    check(len(c) == 5, "five cycles: %s" % c)
    check(c[0] == ["ioctl GET_ENABLE_A", "sleep 100000"], "cycle 1 %s" % c[0])
    check(c[1] == ["ioctl GET_ENABLE_A", "ioctl GET_ENABLE_B", "sleep 100000"], "cycle 2 %s" % c[1])
    check(c[2] == ["ioctl GET_ENABLE_A failed", "sleep 100000"], "cycle 3 %s" % c[2])
    check(c[3] == ["ioctl GET_ENABLE_A", "ioctl GET_ENABLE_B failed", "sleep 100000"],
          "cycle 4 %s" % c[3])
    check("ioctl GET_DATA" in c[4], "cycle 5 runs")
    # Nothing logged by the gated cycles; the fifth logs its input first.
    after = r.after_start()
    check(after and after[0] == (6, "MAG1: 0, 0, 0; activate:1\n"), "log after start %s" % after[:2])
    # Only the fifth cycle read the accelerometer: 9800/8 -> 1225 -> 128.
    check(r.records == [[1, 128, 0, 0, 3] + [0] * 10], "records %s" % r.records)


def test_sleep_after_each_cycle():
    r = run([L(1, 100, text=(0, 0, 0)),
             L(1, 100, text=(0, 0, 0), extra="busy=40"),
             L(1, 100, text=(0, 0, 0), extra="busy=150"),
             L(1, 100, text=(0, 0, 0), extra="busy=70"),
             L(1, 100, text=(0, 0, 0), extra="busy=100"),
             L(1, 100, text=(0, 0, 0), extra="busy=-5"),
             L(0, 100, extra="enable_a=0 busy=30")])
    check(r.rc == 0, "exit status %d" % r.rc)
    want = [100000, 60000, 1000, 30000, 1000, 1000, 70000]
    check(r.sleeps() == want, "sleeps %s want %s" % (r.sleeps(), want))


def test_period_changes():
    prm = "orvapi_prm.gblMagPeriod = %d\n"
    r = run([L(1, 20, text=(0, 0, 0)),      # accelerometer only: no change
             L(2, 20),                      # 20 ms set applied once
             L(2, 20),
             L(4, 30, text=(0, 0, 0)),      # invalid: reported once
             L(4, 30, text=(0, 0, 0)),
             L(6, 50),
             L(2, 100)])
    check(r.rc == 0, "exit status %d" % r.rc)
    after = r.after_start()
    settings = [t for p, t in after if t.startswith("setting ")]
    check(settings == ["setting 20(msec) parameter for TRVQ lib.",
                       "setting 30(msec) parameter for TRVQ lib.",
                       "setting 50(msec) parameter for TRVQ lib.",
                       "setting 100(msec) parameter for TRVQ lib."], "settings %s" % settings)
    invalid = [t for p, t in after if t.startswith("invalid delay")]
    check(invalid == ["invalid delay time (30 msec)"], "invalid %s" % invalid)
    applied = [t for p, t in after if p == 3 and t.startswith("orvapi_prm.gblMagPeriod")]
    check(applied == [prm % 20, prm % 50, prm % 100], "applied %s" % applied)
    # The 20 ms set in full: 17 members after the period, at debug priority.
    i = after.index((3, prm % 20))
    members = [t for p, t in after[i + 1:i + 18]]
    check(members[0] == "orvapi_prm.cl3Mode = 5\n" and members[2] == "orvapi_prm.cl3MaxInCnt = 500\n"
          and members[16] == "orvapi_prm.dr3AziAve = 70\n", "20 ms set %s" % members)
    # The invalid delay is reported before its setting line.
    j = after.index((6, "invalid delay time (30 msec)"))
    check(after[j + 1] == (6, "setting 30(msec) parameter for TRVQ lib."), "order %s" % after[j:j + 2])


def test_orientation_needs_fresh_magnetic_and_accelerometer_samples():
    r = run([L(4, 100, text=(0, 0, 9800)),                          # no magnetic sample
             L(4, 100, mag_valid=1, m=(10, 20, 30), text=None),     # acc fresh from before
             L(4, 100, mag_valid=1, m=(10, 20, 30), text=None),     # acc no longer fresh
             L(4, 100, mag_valid=1, m=(10, 20, 30), text=(0, 0, 9800))])
    check(r.rc == 0, "exit status %d" % r.rc)
    ori = [rec[10] for rec in r.records]
    check(ori == [1, 1], "orientation groups %s (records %s)" % (ori, r.records))
    check(len(r.records) == 2, "no record in cycles without a group: %s" % r.records)
    check(all(rec[:10] == [0] * 10 for rec in r.records), "orientation only: %s" % r.records)
    check(r.count("Start calculation azimuth") >= 1 and r.has("[START_DIR3D]"), "direction started")


def test_failing_driver_requests():
    r = run([L(1, 100, text=(0, 0, 0), extra="fail=GET_DATA"),
             L(1, 100, text=(0, 0, 0), extra="fail=SET_DATA"),
             L(3, 100, mag_valid=1, m=(1, 2, 3), text=(0, 0, 0), extra="fail=AXIS_MAP"),
             L(1, 100, text=(9800, 0, 0))])
    check(r.rc == 0, "exit status %d" % r.rc)
    c = r.cycles()
    check(c[0] == ["ioctl GET_ENABLE_A", "ioctl GET_ENABLE_B", "ioctl GET_DATA failed",
                   "sleep 100000"], "cycle 1 %s" % c[0])
    check(r.count("ioctl(cmd = CORLANIO_AD_GET_DATA) error (Input/output error)") == 1, "get error")
    check(r.count("ioctl(cmd = CORLANIO_AD_SET_DATA) error (Input/output error)") == 1, "set error")
    check("ioctl GET_AXIS_MAP failed" in c[2] and r.has("MAG2: 1, 2, 3\n"), "axis map failure")
    check(len(r.records) == 2, "records of cycles 3 and 4 only: %s" % r.records)


def test_start_up_failures():
    r = run([L(1, 100, text=(0, 0, 0))], fail="fork")
    check(r.rc == 255, "fork failure exit %d" % r.rc)
    check(r.log == [], "nothing logged: %s" % r.log)
    r = run([L(1, 100, text=(0, 0, 0))], fail="msensor")
    check(r.rc == 255, "msensor exit %d" % r.rc)
    check(len(r.log) == 2 and r.log[1] == (6, "Open msensor err!\n"), "log %s" % r.log)
    check(r.texts()[0].startswith("CORLAN_ksq4412m OrvApiDaemon, pid =["), "first line %s" % r.log)
    check(not any("gsensor" in l for l in r.trace), "gsensor not opened: %s" % r.trace)
    r = run([L(1, 100, text=(0, 0, 0))], fail="gsensor")
    check(r.rc == 255 and r.has("Open gsensor err!\n"), "gsensor %d %s" % (r.rc, r.log))
    check(not r.has("open calibration file."), "no start-up after a failed open")


def s_calib(**over):
    rec = dict(xc3d=-120, yc3d=345, zc3d=80, r3d=300, ax=1010, ay=990, az=1005, n=87,
               sgm=1234, Acnt=14, lvl=1)
    rec.update(over)
    return "".join("%s:%d\n" % (k, v) for k, v in rec.items()).encode()


def test_damaged_calibration_files_are_not_used():
    good = s_calib()
    cases = {
        "empty": b"",
        "truncated": good[:len(good) // 2],
        "key mid-line": b"# xc3d:1\n" + good.replace(b"xc3d:", b"old xc3d:"),
        "out of range": good.replace(b"r3d:300", b"r3d:4294967596"),
        "huge line": b"r3d:" + b"9" * 100000 + b"\n" + good,
        "long line hiding a key": b"x" * 127 + b"lvl:1\n" + good,
        "binary": bytes(range(256)) * 8,
        "duplicate": good + b"lvl:3\n",
        "gain 0": s_calib(ay=0),
        "negative gain": s_calib(az=-1000),
        "centre beyond the sensor": s_calib(xc3d=40000),
        "level 9": s_calib(lvl=9),
        "more points than the calibration keeps": s_calib(n=100000),
    }
    for name, data in cases.items():
        r = run([L(1, 100, text=(0, 0, 0))], files={"calib.dat": data})
        check(r.rc == 0, "%s: exit status %d" % (name, r.rc))
        check(r.has("open calibration file.") and r.has("Ignored damaged calibration file."),
              "%s: refusal logged" % name)
        check(not any(t.startswith("orvapi_clb.") for t in r.texts(3)), "%s: no field taken" % name)
        check(len(r.records) == 1, "%s: daemon runs on" % name)
    # The intact record is taken field by field.
    r = run([L(1, 100, text=(0, 0, 0))], files={"calib.dat": good})
    check(r.rc == 0 and not r.has("Ignored damaged calibration file."), "good file taken")
    check(r.has("orvapi_clb.r3d = 300\n", 3) and r.has("orvapi_clb.lvl = 1\n", 3), "fields logged")
    # So is one written with CR LF, blanks around the colon and the value,
    # and no final newline.
    loose = good.replace(b":", b" : ").replace(b"\n", b" \r\n")[:-2]
    r = run([L(1, 100, text=(0, 0, 0))], files={"calib.dat": loose})
    check(r.rc == 0 and not r.has("Ignored damaged calibration file."), "loose file taken")
    check(r.has("orvapi_clb.xc3d = -120\n", 3) and r.has("orvapi_clb.lvl = 1\n", 3), "loose fields logged")
    r = run([L(1, 100, text=(0, 0, 0))])
    check(r.has("Couldn't open."), "missing file")


if __name__ == "__main__":
    main([test_accelerometer_history_average, test_failed_accelerometer_read_keeps_driver_words,
          test_accelerometer_text_edge_cases, test_enable_flags_gate_the_cycle,
          test_sleep_after_each_cycle, test_period_changes,
          test_orientation_needs_fresh_magnetic_and_accelerometer_samples,
          test_failing_driver_requests, test_start_up_failures,
          test_damaged_calibration_files_are_not_used])
