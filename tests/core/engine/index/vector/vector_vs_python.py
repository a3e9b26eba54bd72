#!/usr/bin/env python3
"""Recomputes our vector arithmetic from the f32 bytes alone and requires the same bits.

Usage: vector_vs_python.py PATH_TO_VECTOR_DRIVER
For each seeded case the driver prints (see vector_driver.cpp) this script
reads the lanes with struct, widens them to Python floats (IEEE binary64),
adds one term per lane in lane order, and compares the exact, GQL and
approximate distances bit for bit and the quantized entry byte for byte.
Halves round away from zero; a distance equal to zero is +0.0; cosine
against a zero norm is the quiet NaN 0x7ff8000000000000.
"""
import math
import struct
import subprocess
import sys

SEED, COUNT = 20250117, 4000
QUIET_NAN = "7ff8000000000000"


def lanes(hex_bytes):
    raw = bytes.fromhex(hex_bytes)
    return list(struct.unpack("<%df" % (len(raw) // 4), raw))


def bits(value):
    if value != value:
        return QUIET_NAN
    if value == 0:
        value = 0.0
    return "%016x" % struct.unpack("<Q", struct.pack("<d", value))[0]


def total(terms):
    s = 0.0
    for t in terms:
        s += t
    return s


def cosine(dot, na, nb):
    if na == 0 or nb == 0:
        return float("nan")
    return 1 - dot / (math.sqrt(na) * math.sqrt(nb))


def exact(query, stored):
    dot = total(q * s for q, s in zip(query, stored))
    l2 = total((s - q) * (s - q) for q, s in zip(query, stored))
    qn = total(q * q for q in query)
    sn = total(s * s for s in stored)
    return [bits(cosine(dot, qn, sn)), bits(l2), bits(-dot)]


def round_half_away(x):
    whole = math.trunc(x)
    rest = x - whole
    if rest >= 0.5:
        whole += 1
    elif rest <= -0.5:
        whole -= 1
    return whole


def quantize(locator_hex, stored):
    largest = 0.0
    for x in stored:
        largest = max(largest, abs(x))
    scale = largest / 127.0
    steps = [0] * len(stored) if scale == 0 else \
        [max(-127, min(127, round_half_away(x / scale))) for x in stored]
    entry = bytes.fromhex(locator_hex) + struct.pack("<d", scale) + struct.pack("<%db" % len(steps), *steps)
    return entry.hex(), scale, steps


def approximate(query, scale, steps):
    values = [step * scale for step in steps]
    dot = total(v * q for v, q in zip(values, query))
    l2 = total((v - q) * (v - q) for v, q in zip(values, query))
    en = total(v * v for v in values)
    qn = total(q * q for q in query)
    return ["none" if en == 0 else bits(cosine(dot, en, qn)), bits(l2), bits(-dot)]


def main(driver):
    out = subprocess.run([driver, str(SEED), str(COUNT)], check=True, capture_output=True, text=True).stdout
    failures = []
    cases = out.splitlines()
    for line in cases:
        dimension, query_hex, stored_hex, locator_hex, ours_exact, ours_gql, ours_entry, ours_approx = \
            line.split("\t")
        query, stored = lanes(query_hex), lanes(stored_hex)
        if len(query) != int(dimension) or len(stored) != int(dimension):
            failures.append(f"lane count differs from the dimension in: {line[:120]}")
            continue
        theirs = exact(query, stored)
        entry, scale, steps = quantize(locator_hex, stored)
        expected = {
            "exact distances": (ours_exact.split(" "), theirs),
            "GQL distances": (ours_gql.split(" "), theirs),
            "quantized entry": (ours_entry, entry),
            "approximate distances": (ours_approx.split(" "), approximate(query, scale, steps)),
        }
        for what, (ours, recomputed) in expected.items():
            if ours != recomputed:
                failures.append(f"{what} differ for query {query_hex} stored {stored_hex}:\n"
                                f"  ours       {ours}\n  recomputed {recomputed}")
    for f in failures[:20]:
        print(f)
    print(f"{len(cases)} cases compared, {len(failures)} differences")
    return 1 if failures or len(cases) != COUNT else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
