"""Synthetic magnetometer and accelerometer readings of a device in a known
pose, for driving compassd through the scripted sensor drivers.

World frame: x east, y north, z up. Device frame: x right, y top, z out of
the screen. A pose is a heading (direction of the device's top edge,
clockwise from north), a rotation about the device x axis (top edge up) and
one about the device y axis, applied in that order from a flat device.
Readings: accelerometer 9800 = 1 g measuring the upward reaction; magnetometer
in raw counts, 667 counts per 100 uT, plus a hard-iron offset.
"""
import math

import numpy as np

G_RAW = 9800
COUNTS_PER_100UT = 667
FIELD_UT = 45.0
DIP_DEG = 60.0
FIELD_COUNTS = FIELD_UT * COUNTS_PER_100UT / 100.0
OFFSET = np.array([137.0, -211.0, 89.0])


def rot_x(a):
    c, s = math.cos(a), math.sin(a)
    return np.array([[1, 0, 0], [0, c, -s], [0, s, c]])


def rot_y(a):
    c, s = math.cos(a), math.sin(a)
    return np.array([[c, 0, s], [0, 1, 0], [-s, 0, c]])


def rot_z(a):
    c, s = math.cos(a), math.sin(a)
    return np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]])


def pose_matrix(heading_deg, tilt_x_deg, tilt_y_deg):
    """Device axes expressed in the world frame (columns)."""
    return rot_z(-math.radians(heading_deg)) @ rot_x(math.radians(tilt_x_deg)) @ \
        rot_y(math.radians(tilt_y_deg))


def earth_field():
    d = math.radians(DIP_DEG)
    return FIELD_COUNTS * np.array([0.0, math.cos(d), -math.sin(d)])


def readings(R, offset=OFFSET):
    """(accelerometer raw ints, magnetometer raw ints, true field in counts)."""
    acc = R.T @ np.array([0.0, 0.0, G_RAW])
    field = R.T @ earth_field()
    mag = field + offset
    return [int(v) for v in np.rint(acc)], [int(v) for v in np.rint(mag)], field


def expected_angles(R):
    """Heading of the top edge, and pitch and roll as the daemon defines them
    from gravity (pitch: atan2(-gy, +-sqrt(gx^2 + gz^2)), negative root when
    gz < 0; roll: atan2(gx, sqrt(gz^2 + gy^2))), all in 1/100 degree."""
    top = R[:, 1]
    heading = math.degrees(math.atan2(top[0], top[1])) % 360.0
    g = R.T @ np.array([0.0, 0.0, 1.0])
    root = math.sqrt(g[0] ** 2 + g[2] ** 2)
    pitch = math.degrees(math.atan2(-g[1], -root if g[2] < 0 else root))
    roll = math.degrees(math.atan2(g[0], math.sqrt(g[2] ** 2 + g[1] ** 2)))
    return heading * 100.0, pitch * 100.0, roll * 100.0


def random_rotations(n, seed):
    """n rotations uniformly distributed (normalised Gaussian quaternions)."""
    rng = np.random.RandomState(seed)
    out = []
    for q in rng.normal(size=(n, 4)):
        w, x, y, z = q / np.linalg.norm(q)
        out.append(np.array([
            [1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
            [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
            [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]]))
    return out


def remap_inverse(code, v):
    """Sensor-frame sample that the daemon's axis code turns into v."""
    x, y, z = v
    table = {0: (x, y, z), 1: (-y, x, z), 2: (-x, -y, z), 3: (y, -x, z),
             4: (-x, y, -z), 5: (-y, -x, -z), 6: (x, -y, -z), 7: (y, x, -z)}
    return list(table[code])
