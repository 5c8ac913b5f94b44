"""Synthetic magnetometer and accelerometer samples for the compass library
and daemon tests (numpy; run with /usr/bin/python3).

Device frame (Android): x to the right, y forward (top of the screen), z out
of the screen. A device lying flat face up reads +1 g on z. World frame:
x east, y north, z up.

Attitude: the accelerometer's "up" vector in the device frame is
    up = (sin(roll), -sin(pitch), +-sqrt(1 - sin(roll)^2 - sin(pitch)^2))
(the sign of z is negative for a device facing down), which makes
    pitch = atan2(-up_y, +-sqrt(up_x^2 + up_z^2)),  roll = asin(up_x).
The device is levelled by the smallest rotation that takes `up` onto the
world's z axis; the heading is the angle, clockwise from north, of the
levelled device's y axis. For pure pitch or pure roll this is the usual
heading of the device's forward axis.

Main entry points:
    field_world(total_nT, dip_deg)            -> world field vector (nT)
    attitude(heading, pitch, roll, face_down) -> 3x3 device-to-world matrix
    up_vector(pitch, roll, face_down)         -> unit up vector, device frame
    sample(heading, pitch, roll, ...)         -> (mag counts, acc counts)
    samples(heading, pitch, roll, n, ...)     -> lists of n noisy samples
    random_attitudes(n, rng, max_tilt)        -> [(heading, pitch, roll)]
"""
import math

import numpy as np

# Counts of the magnetic sensor per 100 uT (the daemon's scale).
COUNTS_PER_100UT = 667
# Accelerometer counts per 1 g as the library sees them by default.
ACC_PER_G = 1024


def field_world(total_nT=48800.0, dip_deg=64.0):
    """Earth field in world coordinates (east, north, up), nT; a positive dip
    points the field downward (northern hemisphere)."""
    d = math.radians(dip_deg)
    return np.array([0.0, total_nT * math.cos(d), -total_nT * math.sin(d)])


def up_vector(pitch_deg, roll_deg, face_down=False):
    """Unit up vector in the device frame for the library's pitch and roll."""
    sx = math.sin(math.radians(roll_deg))
    sy = -math.sin(math.radians(pitch_deg))
    rest = 1.0 - sx * sx - sy * sy
    if rest < -1e-12:
        raise ValueError("pitch %g and roll %g cannot be combined" % (pitch_deg, roll_deg))
    sz = math.sqrt(max(rest, 0.0))
    return np.array([sx, sy, -sz if face_down else sz])


def up_from_inclination(incl_deg, toward_deg=0.0):
    """Unit up vector whose angle from the device z axis is incl_deg, tilted
    toward the device direction toward_deg (0 = +x, 90 = +y)."""
    i, t = math.radians(incl_deg), math.radians(toward_deg)
    return np.array([math.sin(i) * math.cos(t), math.sin(i) * math.sin(t), math.cos(i)])


def _rotation_between(a, b):
    """Smallest rotation matrix taking unit vector a onto unit vector b."""
    a = a / np.linalg.norm(a)
    b = b / np.linalg.norm(b)
    v = np.cross(a, b)
    c = float(np.dot(a, b))
    s = np.linalg.norm(v)
    if s < 1e-12:
        if c > 0:
            return np.eye(3)
        # Half turn about the device x axis (any axis normal to a works).
        axis = np.array([1.0, 0.0, 0.0]) if abs(a[0]) < 0.9 else np.array([0.0, 1.0, 0.0])
        axis = axis - a * np.dot(axis, a)
        axis /= np.linalg.norm(axis)
        return 2.0 * np.outer(axis, axis) - np.eye(3)
    k = v / s
    K = np.array([[0, -k[2], k[1]], [k[2], 0, -k[0]], [-k[1], k[0], 0]])
    return np.eye(3) + s * K + (1 - c) * (K @ K)


def attitude_from_up(heading_deg, up):
    """Device-to-world matrix for a device whose up vector is `up`."""
    tilt = _rotation_between(np.asarray(up, float), np.array([0.0, 0.0, 1.0]))
    h = math.radians(heading_deg)
    # Levelled x goes to (cos h, -sin h, 0), levelled y to (sin h, cos h, 0).
    yaw = np.array([[math.cos(h), math.sin(h), 0.0], [-math.sin(h), math.cos(h), 0.0], [0.0, 0.0, 1.0]])
    return yaw @ tilt


def attitude(heading_deg, pitch_deg, roll_deg, face_down=False):
    return attitude_from_up(heading_deg, up_vector(pitch_deg, roll_deg, face_down))


def sample(heading_deg, pitch_deg, roll_deg, offset=(0, 0, 0), total_nT=48800.0, dip_deg=64.0,
           face_down=False, up=None, counts_per_100uT=COUNTS_PER_100UT, acc_per_g=ACC_PER_G,
           mag_noise=0.0, acc_noise=0.0, rng=None):
    """One sample pair: (magnetometer counts, accelerometer counts), each a
    list of three ints in the device frame, the magnetometer with the
    hard-iron offset added. `up` overrides pitch/roll/face_down."""
    if up is None:
        up = up_vector(pitch_deg, roll_deg, face_down)
    R = attitude_from_up(heading_deg, up)
    b_dev = R.T @ field_world(total_nT, dip_deg)
    mag = b_dev * counts_per_100uT / 100000.0 + np.asarray(offset, float)
    acc = np.asarray(up, float) * acc_per_g
    if rng is not None:
        mag = mag + np.array([rng.uniform(-mag_noise, mag_noise) for _ in range(3)])
        acc = acc + np.array([rng.uniform(-acc_noise, acc_noise) for _ in range(3)])
    return [int(round(v)) for v in mag], [int(round(v)) for v in acc]


def samples(heading_deg, pitch_deg, roll_deg, n, rng=None, **kw):
    """n noisy sample pairs of one attitude: two lists of [x, y, z]."""
    mags, accs = [], []
    for _ in range(n):
        m, a = sample(heading_deg, pitch_deg, roll_deg, rng=rng, **kw)
        mags.append(m)
        accs.append(a)
    return mags, accs


def random_attitudes(n, rng, max_tilt=80.0):
    """n attitudes spread over headings and tilts (heading, pitch, roll) with
    |pitch|, |roll| up to max_tilt and a valid combination."""
    out = []
    while len(out) < n:
        h = rng.uniform(0, 360)
        p = rng.uniform(-max_tilt, max_tilt)
        r = rng.uniform(-max_tilt, max_tilt)
        if math.sin(math.radians(p)) ** 2 + math.sin(math.radians(r)) ** 2 <= 0.98:
            out.append((h, p, r))
    return out


def field_radius_counts(total_nT=48800.0, counts_per_100uT=COUNTS_PER_100UT):
    """Radius of the field sphere in counts."""
    return total_nT * counts_per_100uT / 100000.0


def library_pitch_roll_incl(up):
    """Pitch, roll and inclination in degrees as the library defines them."""
    x, y, z = up
    rxz = math.hypot(x, z)
    pitch = math.degrees(math.atan2(-y, -rxz if z < 0 else rxz))
    roll = math.degrees(math.atan2(x, math.hypot(z, y)))
    incl = abs(math.degrees(math.atan2(math.hypot(x, y), z)))
    return pitch, roll, incl
