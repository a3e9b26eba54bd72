#!/usr/bin/env python3
"""Checks the text form of GQL floats (CAST(x AS TEXT)) against Python 3:
the shortest digits that read back (repr), written without an exponent
(format(Decimal(repr(x)), 'f')) and without a trailing '.0'; and float()
of our text must give back the same bits.

Usage: float_text_vs_python.py PATH_TO_FLOAT_TEXT_DRIVER
"""
import math
import random
import struct
import subprocess
import sys
from decimal import Decimal

SEED, COUNT = 67, 20000


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def from_bits(b):
    return struct.unpack("<d", struct.pack("<Q", b))[0]


def interesting():
    out = [0.0, -0.0, math.inf, -math.inf, math.nan, 0.1, 1.5e-7, 1e21, 5e-324, -5e-324, 2.2250738585072014e-308,
           1.7976931348623157e308, 0.3, 1 / 3]
    for e in range(-324, 309):
        out.append(float(f"1e{e}"))
    for base in (2.0**53, 2.0**63, 2.0**64, 2.0**-1074 * 3):
        for s in (1.0, -1.0):
            v = s * base
            out += [v, math.nextafter(v, math.inf), math.nextafter(v, -math.inf)]
    return out


def expected(x):
    if math.isnan(x):
        return "NaN"
    if math.isinf(x):
        return "inf" if x > 0 else "-inf"
    text = format(Decimal(repr(x)), "f")
    return text[:-2] if text.endswith(".0") else text


def main():
    rng = random.Random(SEED)
    values = interesting()
    while len(values) < COUNT:
        r = rng.random()
        if r < 0.4:
            values.append(from_bits(rng.getrandbits(64)))
        elif r < 0.6:
            values.append(from_bits(rng.getrandbits(52)) * rng.choice((1, -1)))  # subnormals
        else:
            values.append(rng.uniform(-1, 1) * 10.0 ** rng.randint(-30, 30))
    stdin = "".join(f"{bits(x):016x}\n" for x in values)
    out = subprocess.run([sys.argv[1]], input=stdin, capture_output=True, text=True, check=True).stdout.splitlines()
    assert len(out) == len(values), (len(out), len(values))
    failures = 0
    for x, ours in zip(values, out):
        want = expected(x)
        back = float(ours)
        same_bits = math.isnan(x) and math.isnan(back) or bits(back) == bits(x)
        if ours != want or not same_bits:
            failures += 1
            if failures <= 20:
                print(f"{x!r}: ours {ours!r}, python {want!r}, read back {back!r}", file=sys.stderr)
    if failures:
        print(f"{failures} of {len(values)} texts differ", file=sys.stderr)
        sys.exit(1)
    print(f"{len(values)} float texts agree")


if __name__ == "__main__":
    main()
