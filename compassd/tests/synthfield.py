"""Synthetic magnetometer and accelerometer samples for the compass library
and daemon tests (numpy; run with /usr/bin/python3).

Device frame (Android): x to the right, y forward (top of the screen), z out
of the screen. A device lying flat face up reads +1 g on z. World frame:
x east, y north, z up.

Attitude: the accelerometer's "up" vector in the device frame is
    up = (sin(roll), -sin(pitch), +-sqrt(1 - sin(roll)^2 - sin(pitch)^2))
(the sign of z is negative for a device facing down), which makes
    pitch = atan2(-up_y, +-sqrt(up_x^2 + up_z^2)),  roll = asin(up_x).
The heading is Android's azimuth: the angle, clockwise from north, of the
device's y axis projected onto the horizontal plane. It is undefined while
the y axis is vertical.

Main entry points:
    field_world(total_nT, dip_deg)            -> world field vector (nT)
    attitude(heading, pitch, roll, face_down) -> 3x3 device-to-world matrix
    azimuth_of(R)                             -> Android azimuth of a matrix
    android_azimuth(acc, mag)                 -> Android azimuth from the two
                                                 sensor vectors (degrees)
    rotation(axis, deg)                       -> world rotation matrix
    upright(h, tilt, side, top_down)          -> matrix of a device held upright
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


def attitude_from_up(heading_deg, up):
    """Device-to-world matrix (rows: east, north, up in device coordinates)
    of a device whose up vector is `up` and whose projected y axis points to
    heading_deg."""
    up = np.asarray(up, float)
    up = up / np.linalg.norm(up)
    y = np.array([0.0, 1.0, 0.0])
    yh = y - np.dot(y, up) * up
    n = np.linalg.norm(yh)
    if n < 1e-9:
        raise ValueError("heading undefined: the y axis is vertical")
    a = yh / n                 # the direction of the heading, horizontal
    b = np.cross(a, up)        # 90 degrees clockwise of it (seen from above)
    h = math.radians(heading_deg)
    north = math.cos(h) * a - math.sin(h) * b
    east = math.sin(h) * a + math.cos(h) * b
    return np.array([east, north, up])


def attitude(heading_deg, pitch_deg, roll_deg, face_down=False):
    return attitude_from_up(heading_deg, up_vector(pitch_deg, roll_deg, face_down))


def azimuth_of(R):
    """Android azimuth (degrees, 0..360) of a device-to-world matrix: east
    and north components of the device's y axis."""
    return math.degrees(math.atan2(R[0][1], R[1][1])) % 360.0


def rotation(axis, deg):
    """Matrix of a rotation by deg (right hand) about a world axis."""
    k = np.asarray(axis, float)
    k = k / np.linalg.norm(k)
    K = np.array([[0, -k[2], k[1]], [k[2], 0, -k[0]], [-k[1], k[0], 0]])
    t = math.radians(deg)
    return np.eye(3) + math.sin(t) * K + (1 - math.cos(t)) * (K @ K)


def upright(h, tilt, side=0.0, top_down=False):
    """Device-to-world matrix of a device held upright with its back (-z)
    toward heading h, then leant by `tilt` degrees: side 0 leans the top away
    (the screen turns up), side 90 leans it to the right. top_down turns the
    device upside down. The top's projection then points side degrees
    clockwise of h whatever the tilt."""
    hr = math.radians(h)
    back = np.array([math.sin(hr), math.cos(hr), 0.0])
    up = np.array([0.0, 0.0, 1.0])
    y = -up if top_down else up
    z = -back
    x = np.cross(y, z)
    R = np.array([x, y, z]).T  # columns: world images of the device axes
    lean = math.radians(side)
    away = math.cos(lean) * back + math.sin(lean) * np.cross(back, up)
    axis = np.cross(up, away)  # tilts the top toward `away`
    return rotation(axis, -tilt if top_down else tilt) @ R


def android_azimuth(acc, mag):
    """Azimuth in degrees (0..360) as Android's getRotationMatrix followed by
    getOrientation compute it from an accelerometer vector (up) and a
    magnetic vector, both in the device frame; None where undefined."""
    A = np.asarray(acc, float)
    E = np.asarray(mag, float)
    H = np.cross(E, A)
    nh = np.linalg.norm(H)
    if nh < 0.1 or np.linalg.norm(A) == 0:
        return None
    H = H / nh
    A = A / np.linalg.norm(A)
    M = np.cross(A, H)
    # R = [H; M; A] row-wise; azimuth = atan2(R[1], R[4]).
    if abs(H[1]) + abs(M[1]) < 1e-12:
        return None
    return math.degrees(math.atan2(H[1], M[1])) % 360.0


def _exact(heading_deg, pitch_deg, roll_deg, offset=(0, 0, 0), total_nT=48800.0, dip_deg=64.0,
           face_down=False, up=None, matrix=None, counts_per_100uT=COUNTS_PER_100UT,
           acc_per_g=ACC_PER_G):
    """The noise-free pair of sample(), before rounding (arrays of floats)."""
    if matrix is not None:
        R = np.asarray(matrix, float)
        up = R[2]
    else:
        if up is None:
            up = up_vector(pitch_deg, roll_deg, face_down)
        R = attitude_from_up(heading_deg, up)
    b_dev = R.T @ field_world(total_nT, dip_deg)
    mag = b_dev * counts_per_100uT / 100000.0 + np.asarray(offset, float)
    acc = np.asarray(up, float) * acc_per_g
    return mag, acc


def _noisy(mag, acc, mag_noise, acc_noise, rng):
    """The pair with the noise of one sample added (three draws for the
    magnetometer, then three for the accelerometer), rounded to counts."""
    if rng is not None:
        mag = mag + np.array([rng.uniform(-mag_noise, mag_noise) for _ in range(3)])
        acc = acc + np.array([rng.uniform(-acc_noise, acc_noise) for _ in range(3)])
    return [int(round(v)) for v in mag], [int(round(v)) for v in acc]


def sample(heading_deg, pitch_deg, roll_deg, offset=(0, 0, 0), total_nT=48800.0, dip_deg=64.0,
           face_down=False, up=None, matrix=None, counts_per_100uT=COUNTS_PER_100UT,
           acc_per_g=ACC_PER_G, mag_noise=0.0, acc_noise=0.0, rng=None):
    """One sample pair: (magnetometer counts, accelerometer counts), each a
    list of three ints in the device frame, the magnetometer with the
    hard-iron offset added. `up` overrides pitch/roll/face_down; `matrix` (a
    device-to-world matrix) overrides everything else of the attitude."""
    mag, acc = _exact(heading_deg, pitch_deg, roll_deg, offset, total_nT, dip_deg, face_down, up, matrix,
                      counts_per_100uT, acc_per_g)
    return _noisy(mag, acc, mag_noise, acc_noise, rng)


def samples(heading_deg, pitch_deg, roll_deg, n, rng=None, mag_noise=0.0, acc_noise=0.0, **kw):
    """n noisy sample pairs of one attitude: two lists of [x, y, z]. The same
    as n calls of sample(), the attitude worked out once."""
    mag, acc = _exact(heading_deg, pitch_deg, roll_deg, **kw)
    mags, accs = [], []
    for _ in range(n):
        m, a = _noisy(mag, acc, mag_noise, acc_noise, rng)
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
