#!/usr/bin/env python3
"""Compares the GQL order of Int and Float values with Python's exact
comparison of int and float (NaN placed above every number, equal to
itself), and requires equal pairs to hash alike.

Usage: number_order_vs_python.py PATH_TO_NUMBER_ORDER_DRIVER
"""
import math
import random
import subprocess
import sys

SEED, COUNT = 20240612, 20000
I64_MIN, I64_MAX = -(2**63), 2**63 - 1


def interesting_ints():
    out = [0, 1, -1, I64_MIN, I64_MAX, I64_MAX - 1, I64_MIN + 1]
    for base in (2**53, 2**63, 2**62, 2**31):
        for d in range(-3, 4):
            for s in (1, -1):
                v = s * (base + d)
                if I64_MIN <= v <= I64_MAX:
                    out.append(v)
    return out


def interesting_floats():
    out = [0.0, -0.0, math.inf, -math.inf, math.nan, 0.5, -0.5, 1e300, -1e300, 5e-324]
    for base in (2.0**53, 2.0**63, 2.0**64, 2.0**127, 2.0**62):
        for s in (1.0, -1.0):
            v = s * base
            out += [v, math.nextafter(v, math.inf), math.nextafter(v, -math.inf)]
    return out


def random_number(rng, ints, floats):
    r = rng.random()
    if r < 0.3:
        return ("i", rng.choice(ints))
    if r < 0.55:
        return ("f", rng.choice(floats))
    if r < 0.7:
        return ("i", rng.randint(I64_MIN, I64_MAX))
    if r < 0.85:
        # an integer and a float close to each other
        return ("f", float(rng.choice(ints)) + rng.choice([0.0, 0.5, -0.5, 1.0]))
    return ("f", rng.uniform(-1e19, 1e19))


def expected(a, b):
    x, y = a[1], b[1]
    xn = isinstance(x, float) and math.isnan(x)
    yn = isinstance(y, float) and math.isnan(y)
    if xn or yn:
        return 0 if xn and yn else (1 if xn else -1)
    return (x > y) - (x < y)


def text(v):
    kind, x = v
    return f"i {x}" if kind == "i" else f"f {float.hex(x)}"


def main(driver):
    rng = random.Random(SEED)
    ints, floats = interesting_ints(), interesting_floats()
    pairs = [(random_number(rng, ints, floats), random_number(rng, ints, floats)) for _ in range(COUNT)]
    for i in ints:
        pairs.append((("i", i), ("f", float(i))))
    request = "".join(f"{text(a)} {text(b)}\n" for a, b in pairs)
    answers = subprocess.run([driver], input=request, check=True, capture_output=True,
                             text=True).stdout.splitlines()
    if len(answers) != len(pairs):
        print(f"the driver answered {len(answers)} of {len(pairs)} pairs")
        return 1
    failures = []
    for (a, b), line in zip(pairs, answers):
        sign, same_hash = map(int, line.split())
        want = expected(a, b)
        if sign != want:
            failures.append(f"{text(a)} vs {text(b)}: ours {sign}, Python {want}")
        elif want == 0 and same_hash != 1:
            failures.append(f"{text(a)} and {text(b)} are equal but hash differently")
    for f in failures[:20]:
        print(f)
    print(f"{len(pairs)} pairs, {len(failures)} disagreements")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
