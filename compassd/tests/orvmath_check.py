#!/usr/bin/python3
"""Maths kit, software float and sphere fit of the azimuth library against
independent oracles: Python's exact integers and fractions, math, numpy."""
import math
import os
import random
import sys
from fractions import Fraction

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from orvprobe_run import Checker, run_probe  # noqa: E402

rng = random.Random(20261214)
chk = Checker()
cmds = []
expect = []  # (kind, callback(output_line))


def case(cmd, kind, fn):
    cmds.append(cmd)
    expect.append((kind, cmd, fn))


def half_away(fr):
    """Nearest integer of a fraction, halves away from zero."""
    sign = -1 if fr < 0 else 1
    a = abs(fr)
    return sign * int(math.floor(a + Fraction(1, 2)))


# ---- integer square roots: exact against math.isqrt ----
vals = [0, 1, 2, 3, 4, 15, 16, 17, 24, 25, 2**31 - 1, 2**30, 2**30 - 1, 46340**2, 46341**2 - 1, -1, -2**31]
vals += [rng.randrange(0, 2**31) for _ in range(300)] + [rng.randrange(0, 46341) ** 2 for _ in range(50)]
for a in vals:
    case("isqrt %d" % a, "isqrt", lambda o, a=a: int(o) == (math.isqrt(a) if a > 0 else 0))
vals64 = [2**63 - 1, 2**62, 2**62 - 1, 10**18, (2**31 - 1) ** 2, 0, -5]
vals64 += [rng.randrange(0, 2**63) for _ in range(200)]
for a in vals64:
    case("isqrt64 %d" % a, "isqrt64", lambda o, a=a: int(o) == (math.isqrt(a) if a > 0 else 0))

# ---- multiply-divide: exact rational rounding (halves away from zero) ----
def bitlen(v):
    return abs(v).bit_length()


md = [(7, 3, 2), (-7, 3, 2), (7, -3, 2), (-7, -3, -2), (5, 5, 0), (1, 1, 3), (2, 1, 4), (-2, 1, 4)]
for _ in range(300):
    md.append((rng.randint(-40000, 40000), rng.randint(-40000, 40000), rng.choice([1, 2, 3, 7, 667, 1000, rng.randint(-5000, 5000) or 9])))
for _ in range(200):
    md.append((rng.randint(-2**31, 2**31 - 1), rng.randint(-3000, 3000), rng.randint(1, 2**31 - 1) * rng.choice([1, -1])))
for a, b, c in md:
    def f(o, a=a, b=b, c=c):
        r = int(o)
        if c == 0:
            return r == 0
        exact = Fraction(a * b, c)
        if bitlen(a) + bitlen(b) <= 31:
            return r == half_away(exact)
        if abs(exact) >= 2**31:
            return True  # saturated; only the in-range results are defined
        return abs(r - exact) <= 1
    case("muldiv %d %d %d" % (a, b, c), "muldiv", f)

# ---- CORDIC atan2 in 1/100 degree ----
# Fourteen iterations with truncating magnitude shifts leave up to 2.9
# centi-degrees for atan2 and up to 11 Q14 units for sine and cosine.
ATAN2_TOL = 3
SINCOS_TOL = 11
grid = [v for v in range(-1000, 1001, 40)] + [-1, 1, -3, 3]
for y in grid:
    for x in grid:
        if x == 0 and y == 0:
            continue
        ref = math.degrees(math.atan2(y, x)) * 100

        def f(o, ref=ref):
            r = int(o)
            d = abs(r - ref)
            d = min(d, 36000 - d)
            return d <= ATAN2_TOL and -18000 <= r <= 18000
        case("atan2 %d %d" % (y, x), "atan2", f)
for _ in range(400):
    y, x = rng.randint(-2**31, 2**31 - 1), rng.randint(-2**31, 2**31 - 1)
    ref = math.degrees(math.atan2(y, x)) * 100
    case("atan2 %d %d" % (y, x), "atan2-large",
         lambda o, ref=ref: min(abs(int(o) - ref), 36000 - abs(int(o) - ref)) <= ATAN2_TOL)

# ---- CORDIC sine and cosine in Q14 ----
angles = list(range(-72000, 72001, 97)) + [0, 9000, -9000, 18000, -18000, 27000, 36000, 2**31 - 1, -2**31]
for a in angles:
    rs, rc = math.sin(math.radians(a / 100)) * 16384, math.cos(math.radians(a / 100)) * 16384

    def f(o, rs=rs, rc=rc):
        s, c = map(int, o.split())
        return abs(s - rs) <= SINCOS_TOL and abs(c - rc) <= SINCOS_TOL and abs(s) <= 16384 and abs(c) <= 16384
    case("sincos %d" % a, "sincos", f)

# ---- degree tables: nearest integers with the listed exceptions ----
SIN_EXC = {21: 5871, 133: 11983, 201: -5871, 313: -11983}
COS_EXC = {111: -5871, 223: -11983, 291: 5871}
TAN_EXC = {91: -29333, 271: -29333, 267: 9769, 90: 0, 270: 0}


def nearest(v):
    return int(math.floor(v + 0.5)) if v >= 0 else -int(math.floor(-v + 0.5))


for which, fn, scale, exc in (("sin", math.sin, 16384, SIN_EXC), ("cos", math.cos, 16384, COS_EXC),
                               ("tan", math.tan, 512, TAN_EXC)):
    want = [exc.get(d, nearest(fn(math.radians(d)) * scale) if d not in (90, 270) or which != "tan" else 0)
            for d in range(360)]
    case("table " + which, "table-" + which,
         lambda o, want=want: [int(v) for v in o.split()] == want)

# ---- whole-degree inverse functions: within 1 degree ----
for _ in range(300):
    y, x = rng.randint(-5000, 5000), rng.randint(-5000, 5000)
    if x == 0 or y == 0:
        continue
    ref = math.degrees(math.atan2(y, x))
    case("atandeg %d %d" % (y, x), "atandeg", lambda o, ref=ref: abs(int(o) - ref) <= 1.0)
for _ in range(300):
    b = rng.randint(1, 20000) * rng.choice([1, -1])
    a = rng.randint(-abs(b) + 1, abs(b) - 1)
    ra = math.degrees(math.acos(a / b))
    rs = math.degrees(math.asin(a / b))
    case("acosdeg %d %d" % (a, b), "acosdeg", lambda o, ra=ra: abs(int(o) - ra) <= 1.0)
    case("asindeg %d %d" % (a, b), "asindeg", lambda o, rs=rs: abs(int(o) - rs) <= 1.0)

# ---- vector norms: exact below 2^14 per component, else a relative error ----
for _ in range(300):
    lim = rng.choice([100, 16383, 2**20, 2**30])
    v = [rng.randint(-lim, lim) for _ in range(3)]
    exact = math.isqrt(sum(c * c for c in v))

    def f(o, v=v, exact=exact):
        r = int(o)
        if max(abs(c) for c in v) < 2**14:
            return r == exact
        return abs(r - exact) <= exact * 2**-11 + 1
    case("norm %d %d %d" % tuple(v), "norm", f)
for _ in range(200):
    a = [rng.randint(-2**31, 2**31 - 1) for _ in range(3)]
    b = [rng.randint(-2**31, 2**31 - 1) for _ in range(3)]
    exact = math.isqrt(sum((q - p) ** 2 for p, q in zip(a, b)))
    want = min(exact, 2**31 - 1)
    case("dist %d %d %d %d %d %d" % tuple(a + b), "dist",
         lambda o, want=want: abs(int(o) - want) <= want * 2**-11 + 1)

# ---- cosine of the angle between two vectors, Q14 ----
for _ in range(300):
    lim = rng.choice([16384, 1000, 2**24])
    a = [rng.randint(-lim, lim) for _ in range(3)]
    b = [rng.randint(-lim, lim) for _ in range(3)]
    na, nb = np.linalg.norm(a), np.linalg.norm(b)
    if na == 0 or nb == 0:
        continue
    ref = float(np.dot(a, b) / (na * nb)) * 16384
    case("cosangle %d %d %d %d %d %d" % tuple(a + b), "cosangle", lambda o, ref=ref: abs(int(o) - ref) <= 24)
case("cosangle 0 0 0 1 2 3", "cosangle-zero", lambda o: int(o) == 2147483647)
for deg in range(0, 360, 5):
    c = nearest(math.cos(math.radians(deg)) * 16384)
    s = nearest(math.sin(math.radians(deg)) * 16384)
    ref = math.cos(math.radians(deg)) * 16384
    case("cosangle 16384 0 0 %d %d 0" % (c, s), "cosangle-unit", lambda o, ref=ref: abs(int(o) - ref) <= 24)

# ---- rotation about an axis: Rodrigues with the degree tables, times |axis| ----
for _ in range(200):
    v = [rng.randint(-2000, 2000) for _ in range(3)]
    ax = [rng.randint(-1500, 1500) for _ in range(3)]
    d = rng.randint(-720, 720)
    n = math.isqrt(sum(c * c for c in ax))
    if n == 0:
        continue
    k = np.array(ax, float) / np.linalg.norm(ax)
    t = math.radians(d)
    vv = np.array(v, float)
    rot = vv * math.cos(t) + np.cross(k, vv) * math.sin(t) + k * np.dot(k, vv) * (1 - math.cos(t))
    ref = rot * n

    def f(o, ref=ref):
        r = [int(x) for x in o.split()]
        # The integer |axis| truncates: relative error up to about 3/|axis|.
        tol = abs(ref).max() * (3.0 / n + 1e-3) + 4
        return r[0] == 1 and all(abs(r[i + 1] - ref[i]) <= tol for i in range(3))
    case("rotaxis %d %d %d %d %d %d %d" % (v[0], v[1], v[2], d, ax[0], ax[1], ax[2]), "rotaxis", f)
case("rotaxis 1 2 3 45 0 0 0", "rotaxis-zero", lambda o: o.split() == ["0", "0", "0", "0"])

# ---- software float against fractions ----
def sf_value(w, e):
    m = w & 0x7FFFFFFF
    if m == 0:
        return Fraction(0)
    v = Fraction(m) * Fraction(2) ** (e - 157)
    return -v if w & 0x80000000 else v


def sf_normal(w, e):
    m = w & 0x7FFFFFFF
    return (m == 0 and e == 0 and w == 0) or (m >> 30) == 1


def rand_i64():
    bits = rng.randint(1, 62)
    return rng.randint(-(2**bits), 2**bits)


floats = []
for v in [1, -2, 3, 2**31, 2**62, -(2**62), 10**15, -7, 123456789012] + [rand_i64() for _ in range(150)]:
    floats.append(v)

    def f(o, v=v):
        w, e, ok = map(int, o.split())
        val = sf_value(w, e)
        if ok != 1 or not sf_normal(w, e):
            return False
        # Conversion drops low bits: toward zero, relative error below 2^-30.
        return abs(val) <= abs(v) and (v == 0 or abs(v - val) / abs(v) < Fraction(1, 2**30)) and (val * v >= 0)
    case("sf64 %d" % v, "sf64", f)
case("sf64 1", "sf-one", lambda o: o.split() == [str(2**30), "127", "1"])
case("sf64 -2", "sf-minus-two", lambda o: o.split() == [str(0x80000000 | 2**30), "128", "1"])


def sf_of(v):
    """Exact soft-float encoding of an int64 whose magnitude fits 31 bits after normalising."""
    if v == 0:
        return (0, 0)
    m, e = abs(v), 157
    while m >= 2**31:
        m >>= 1
        e += 1
    while m < 2**30:
        m <<= 1
        e -= 1
    return ((0x80000000 if v < 0 else 0) | m, e)


def rand_sf():
    m = rng.randint(2**30, 2**31 - 1)
    e = rng.randint(60, 250)
    s = rng.choice([0, 0x80000000])
    return (s | m, e)


ops = []
for _ in range(250):
    a, b = rand_sf(), rand_sf()
    if rng.random() < 0.5:
        b = (b[0], max(0, min(255, a[1] + rng.randint(-3, 3))))
    ops.append((a, b))
ops.append(((2**30, 127), (0x80000000 | 2**30, 127)))  # 1 + (-1)
for a, b in ops:
    va, vb = sf_value(*a), sf_value(*b)
    ulp = Fraction(2) ** (max(a[1], b[1]) - 157)
    for op in ("add", "sub", "mul", "div"):
        exact = {"add": va + vb, "sub": va - vb, "mul": va * vb, "div": va / vb}[op]

        def f(o, op=op, exact=exact, ulp=ulp, va=va, vb=vb):
            w, e, ok = map(int, o.split())
            val = sf_value(w, e)
            if not sf_normal(w, e):
                return False
            if exact != 0 and abs(exact) >= Fraction(2) ** (255 - 157 + 31):
                return ok == 0 and val == 0  # exponent overflow fails
            if exact != 0 and abs(exact) < Fraction(2) ** (-157 + 30):
                return ok == 1  # underflow gives zero (or a tiny value) with success
            if ok != 1:
                return False
            same_sign = (va >= 0) == (vb >= 0)
            if op == "mul":
                return abs(val) <= abs(exact) and abs(exact - val) <= abs(exact) / 2**29
            if op == "div":
                return abs(exact - val) <= abs(exact) / 2**29
            effective_add = same_sign if op == "add" else not same_sign
            if effective_add:  # dropped bits only: toward zero
                return abs(val) <= abs(exact) and abs(exact - val) <= abs(exact) / 2**29
            return abs(exact - val) <= 2 * ulp
        case("sfop %s %d %d %d %d" % (op, a[0], a[1], b[0], b[1]), "sf-" + op, f)
case("sfop add %d 127 %d 127" % (2**30 + 5, 0x80000000 | (2**30 + 5)), "sf-cancel", lambda o: o.split() == ["0", "0", "1"])
case("sfop div %d 127 0 0" % 2**30, "sf-div0", lambda o: o.split() == ["0", "0", "0"])
case("sfop mul %d 200 %d 200" % (2**30, 2**30), "sf-overflow", lambda o: o.split()[2] == "0")
for _ in range(150):
    a = rand_sf()
    a = (a[0] & 0x7FFFFFFF, a[1])
    exact = sf_value(*a)

    def f(o, exact=exact):
        w, e, ok = map(int, o.split())
        val = sf_value(w, e)
        # Floor of the square root of the radicand: toward zero.
        return ok == 1 and sf_normal(w, e) and val * val <= exact and abs(val * val - exact) <= exact / 2**29
    case("sfsqrt %d %d" % a, "sf-sqrt", f)
case("sfsqrt %d 127" % (0x80000000 | 2**30), "sf-sqrt-neg", lambda o: o.split() == ["0", "0", "0"])
for _ in range(150):
    m = rng.randint(2**30, 2**31 - 1)
    e = rng.randint(100, 170)
    s = rng.choice([0, 0x80000000])
    exact = sf_value(s | m, e)

    def f(o, exact=exact, e=e):
        v, ok = map(int, o.split())
        if e > 157:
            return ok == 0 and v == 0
        return ok == 1 and v == int(exact)  # int() truncates toward zero
    case("sftoint %d %d" % (s | m, e), "sf-toint", f)

# ---- sphere fit against numpy least squares ----
def sphere_points(c, r, n, noise):
    pts = []
    for _ in range(n):
        d = np.array([rng.gauss(0, 1) for _ in range(3)])
        d /= np.linalg.norm(d)
        p = np.array(c) + d * r + np.array([rng.uniform(-noise, noise) for _ in range(3)])
        pts.append([int(round(v)) for v in p])
    return pts


def lstsq_sphere(pts):
    P = np.array(pts, float)
    A = np.c_[P, np.ones(len(P))]
    b = -(P ** 2).sum(1)
    (D, E, F, G), *_ = np.linalg.lstsq(A, b, rcond=None)
    return -D / 2, -E / 2, -F / 2, math.sqrt((D * D + E * E + F * F) / 4 - G)


def fit_cmd(pts):
    return "fit %d %s" % (len(pts), " ".join("%d %d %d" % tuple(p) for p in pts))


FIT_TOL = 1.25
for i in range(60):
    c = [rng.randint(-3000, 3000) for _ in range(3)]
    r = rng.randint(100, 1000)
    noise = rng.choice([0, 1, 2, 3])
    pts = sphere_points(c, r, rng.randint(40, 200), noise)
    ref = lstsq_sphere(pts)

    def f(o, ref=ref):
        ok, x, y, z, rr = map(int, o.split())
        got = (x, y, z, rr)
        # Conversion to int truncates toward zero: up to one count, plus the
        # 31-bit rounding of the normal equations.
        return ok == 1 and all(abs(g - e) <= FIT_TOL for g, e in zip(got, ref))
    case(fit_cmd(pts), "fit-random", f)
six = [(100 + 300, -50, 20), (100 - 300, -50, 20), (100, -50 + 300, 20), (100, -50 - 300, 20), (100, -50, 20 + 300),
       (100, -50, 20 - 300), (100 + 173, -50 + 173, 20 + 173), (100 - 173, -50 + 173, 20 - 173)]
case(fit_cmd(six), "fit-exact",
     lambda o: o.split()[0] == "1" and all(abs(int(g) - e) <= 1 for g, e in zip(o.split()[1:], (100, -50, 20, 300))))
line = [(10 * k, 20 * k, -5 * k) for k in range(6)]
case(fit_cmd(line), "fit-collinear", lambda o: o.split()[0] == "0")
case(fit_cmd(line[:4]), "fit-collinear4", lambda o: o.split()[0] == "0")
for plane in ("z", "x", "y"):
    pts = []
    for k in range(24):
        a = 2 * math.pi * k / 24
        u, v = int(round(300 * math.cos(a))) + 40, int(round(300 * math.sin(a))) - 70
        pts.append({"z": (u, v, 0), "x": (0, u, v), "y": (u, 0, v)}[plane])
    case(fit_cmd(pts), "fit-coplanar-" + plane, lambda o: o.split()[0] == "0")
case(fit_cmd([(5, 5, 5)] * 10), "fit-one-place", lambda o: o.split()[0] == "0")

# ---- spread statistics against exact integer arithmetic ----
for _ in range(40):
    c = [rng.randint(-500, 500) for _ in range(3)]
    r = rng.randint(100, 600)
    gy, gz = rng.randint(800, 1200), rng.randint(800, 1200)
    pts = sphere_points(c, r, rng.randint(2, 60), 5)
    hs = []
    for x, y, z in pts:
        dx = (x - c[0]) * 100
        dy = int(Fraction(gy * (y - c[1]), 10))  # truncation toward zero
        dz = int(Fraction(gz * (z - c[2]), 10))
        hs.append(math.isqrt(dx * dx + dy * dy + dz * dz))
    m2 = sum((h - r * 100) ** 2 for h in hs)
    want = math.isqrt(m2 if len(hs) < 2 else m2 // (len(hs) - 1))
    cmd = "spread %d %d %d %d %d %d %d %s" % (c[0], c[1], c[2], r, gy, gz, len(pts),
                                                " ".join("%d %d %d" % tuple(p) for p in pts))
    case(cmd, "spread", lambda o, want=want: int(o) == want)
case("welford 1 77", "welford-one", lambda o: o.split() == ["77", "0", "0"])
for _ in range(20):
    vals = [rng.randint(-100000, 100000) for _ in range(rng.randint(2, 40))]
    mean = Fraction(sum(vals), len(vals))
    var = sum((v - mean) ** 2 for v in vals) / (len(vals) - 1)
    # The running mean truncates each step (at most one count per value).
    case("welford %d %s" % (len(vals), " ".join(map(str, vals))), "welford",
         lambda o, mean=mean, var=var, n=len(vals): abs(int(o.split()[0]) - mean) <= n and
         abs(int(o.split()[1]) - var) <= var / 1000 + n * 200000 and
         abs(int(o.split()[2]) - math.sqrt(var)) <= math.sqrt(var) / 500 + 2)

out = run_probe(sys.argv[1], cmds)
chk.check("count", len(out) == len(cmds), "%d answers for %d commands" % (len(out), len(cmds)))
for (kind, cmd, fn), o in zip(expect, out):
    try:
        ok = fn(o)
    except Exception as ex:  # malformed answer
        ok = False
        o = "%s (%s)" % (o, ex)
    chk.check(kind, ok, "%s -> %s" % (cmd[:100], o[:200]))
chk.finish()
