#!/usr/bin/env python3
"""Checks the host calls of GQL expressions on random values against Python 3:
ST_Distance between a stored point and ST_MakePoint against
python3-geographiclib's WGS84 inverse to 1e-6 m, ST_DWithin against that
distance (outside a 1e-6 m band around the radius), and <=>, <-> and <#>
recomputed from the f32 bytes, one term per lane in lane order, to the bit
(<-> the square root of the squared sum; cosine against a zero norm NaN).

Usage: host_call_vs_python.py PATH_TO_HOST_CALL_DRIVER
"""
import math
import random
import struct
import subprocess
import sys

from geographiclib.geodesic import Geodesic

SEED, POINTS, VECTORS = 74, 3000, 3000
WGS84 = Geodesic.WGS84
QUIET_NAN = "7ff8000000000000"


def dbits(x):
    return "%016x" % struct.unpack("<Q", struct.pack("<d", x))[0]


def rbits(x):
    if x != x:
        return QUIET_NAN
    return dbits(0.0 if x == 0 else x)


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def total(terms):
    s = 0.0
    for t in terms:
        s += t
    return s


def distances(a, b):
    dot = total(x * y for x, y in zip(a, b))
    l2 = total((x - y) * (x - y) for x, y in zip(a, b))
    na, nb = total(x * x for x in a), total(y * y for y in b)
    cos = float("nan") if na == 0 or nb == 0 else 1 - dot / (math.sqrt(na) * math.sqrt(nb))
    return [rbits(cos), rbits(math.sqrt(l2)), rbits(-dot)]


def point_cases(rng):
    cases = [((0.0, 0.0), (0.0, 0.0)), ((10.0, 20.0), (10.0, 20.0)), ((0.0, 90.0), (120.0, 90.0)),
             ((-179.5, 0.0), (179.5, 0.0))]
    while len(cases) < POINTS:
        p = (rng.uniform(-180, 180), rng.uniform(-90, 90))
        r = rng.random()
        if r < 0.4:
            q = (rng.uniform(-180, 180), rng.uniform(-90, 90))
        elif r < 0.8:
            step = 10 ** rng.uniform(-6, 0)
            q = (max(-180, min(180, p[0] + rng.uniform(-step, step))), max(-90, min(90, p[1] + rng.uniform(-step, step))))
        else:
            q = (p[0] - 180 if p[0] > 0 else p[0] + 180, -p[1] + rng.uniform(-1e-3, 1e-3))
            q = (q[0], max(-90, min(90, q[1])))
        cases.append((p, q))
    return cases


def vector_cases(rng):
    cases = [([0.0, 0.0], [3.0, 4.0]), ([0.0, 0.0], [0.0, 0.0]), ([], []), ([1.0], [-1.0])]
    while len(cases) < VECTORS:
        n = rng.randint(1, 40)
        scale = 10 ** rng.uniform(-20, 20)
        a = [f32(rng.uniform(-1, 1) * scale) for _ in range(n)]
        b = [f32(rng.uniform(-1, 1) * scale) if rng.random() < 0.9 else a[i] for i in range(n)]
        cases.append((a, b))
    return cases


def lanes_hex(v):
    return struct.pack("<%df" % len(v), *v).hex()


def main(driver):
    rng = random.Random(SEED)
    points = point_cases(rng)
    radii = []
    lines = []
    for p, q in points:
        s12 = WGS84.Inverse(p[1], p[0], q[1], q[0])["s12"]
        radius = s12 * rng.choice((0.5, 0.999999, 1.0, 1.000001, 2.0)) + rng.choice((0.0, 1e-3, -1e-3))
        radius = max(radius, 0.0)
        radii.append((s12, radius))
        lines.append("S " + " ".join(dbits(x) for x in (p[0], p[1], q[0], q[1], radius)))
    vecs = vector_cases(rng)
    lines += ["V %s %s" % (lanes_hex(a) or "-", lanes_hex(b) or "-") for a, b in vecs]
    out = subprocess.run([driver], input="\n".join(lines) + "\n", capture_output=True, text=True, check=True)
    answers = out.stdout.splitlines()
    if len(answers) != len(lines):
        print(f"{len(answers)} answers for {len(lines)} requests", file=sys.stderr)
        return 1
    failures = []
    for (p, q), (s12, radius), answer in zip(points, radii, answers):
        got_bits, within = answer.split()
        got = struct.unpack("<d", struct.pack("<Q", int(got_bits, 16)))[0]
        if abs(got - s12) > 1e-6:
            failures.append(f"ST_Distance {p} {q}: ours {got!r}, geographiclib {s12!r}")
        if abs(s12 - radius) > 1e-6 and (within == "1") != (s12 <= radius):
            failures.append(f"ST_DWithin {p} {q} {radius!r}: ours {within}, geographiclib distance {s12!r}")
    for (a, b), answer in zip(vecs, answers[len(points):]):
        if answer.split() != distances(a, b):
            failures.append(f"vectors {a} {b}: ours {answer}, python {' '.join(distances(a, b))}")
    for f in failures[:20]:
        print(f, file=sys.stderr)
    print(f"{len(points)} spatial and {len(vecs)} vector cases, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
