#!/usr/bin/env python3
"""Compares the aggregate order of Int and Real values with Python's exact
comparison of int and float (so -0.0 equals Int 0), with a NaN beyond every
number on the side of its sign.

Usage: value_order_vs_python.py PATH_TO_FOLD_DRIVER
"""
import math
import random
import struct
import subprocess
import sys

I64_MIN, I64_MAX = -(2**63), 2**63 - 1


def bits(f):
    return struct.unpack("<Q", struct.pack("<d", f))[0]


def expected(i, f):
    if math.isnan(f):
        return 1 if math.copysign(1.0, f) < 0 else -1
    return (i > f) - (i < f)


def main():
    rng = random.Random(20240948)
    ints = [0, 1, -1, I64_MIN, I64_MAX]
    for base in (2**53, 2**62, 2**63 - 1, 2**31):
        ints += [s * base + d for s in (1, -1) for d in range(-3, 4) if I64_MIN <= s * base + d <= I64_MAX]
    floats = [0.0, -0.0, math.inf, -math.inf, math.nan, -math.nan, 0.5, -0.5, 2.0**63, -(2.0**63), 2.0**53]
    floats += [math.nextafter(f, t) for f in (2.0**63, -(2.0**63), 2.0**53) for t in (math.inf, -math.inf)]
    pairs = []
    for _ in range(20000):
        i = rng.choice(ints) if rng.random() < 0.6 else rng.randint(I64_MIN, I64_MAX)
        r = rng.random()
        f = rng.choice(floats) if r < 0.4 else (float(i) + rng.choice([0.0, 0.5, -0.5, 1.0]) if r < 0.8
                                                else rng.uniform(-1e19, 1e19))
        pairs.append((i, f))
    commands = "".join("cmp i:%d r:%016x\ncmp r:%016x i:%d\n" % (i, bits(f), bits(f), i) for i, f in pairs)
    out = subprocess.run([sys.argv[1]], input=commands, capture_output=True, text=True, check=True).stdout.split()
    failures = []
    for n, (i, f) in enumerate(pairs):
        want = expected(i, f)
        got = (int(out[2 * n]), -int(out[2 * n + 1]))
        if got != (want, want):
            failures.append("Int %d against Real %r: ours %s, expected %d" % (i, f, got, want))
    for line in failures[:20]:
        print(line)
    print("%d pairs, %d disagreements" % (len(pairs), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
