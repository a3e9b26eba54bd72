#!/usr/bin/env python3
"""Recomputes every exact scan of the driver by brute force and requires the same hits.

Usage: exact_scan_vs_python.py PATH_TO_EXACT_SCAN_DRIVER
For each scan the driver prints (see exact_scan_driver.cpp) this script
scores every stored row with the exact distances of vector_vs_python.py
(lanes widened, sums one lane at a time in lane order), ranks them by the
IEEE-754 total order of the distance bits, then by sequence, and compares
the first k with the driver's hits, sequences and bits alike.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vector_vs_python import exact, lanes  # noqa: E402

SEED = 20250214


def order_key(bits_hex):
    """The total order of a distance: negative values have their 63 low bits flipped."""
    b = int(bits_hex, 16)
    if b >= 1 << 63:
        b -= 1 << 64
        b ^= (1 << 63) - 1
    return b


def main(driver):
    out = subprocess.run([driver, str(SEED)], check=True, capture_output=True, text=True).stdout
    rows, scans, failures = [], [], []
    for line in out.splitlines():
        word, *rest = line.split(" ")
        if word == "rows":
            rows = []
        elif word == "row":
            rows.append((int(rest[0]), lanes(rest[1])))
        elif word == "scan":
            scans.append((int(rest[0]), int(rest[1]), lanes(rest[2]), list(rows), []))
        elif word == "hit":
            scans[-1][4].append((int(rest[0]), rest[1]))
    for metric, k, query, stored, ours in scans:
        ranked = sorted(((exact(query, vector)[metric], sequence) for sequence, vector in stored),
                        key=lambda hit: (order_key(hit[0]), hit[1]))
        theirs = [(sequence, bits) for bits, sequence in ranked[:k]]
        if ours != theirs:
            failures.append(f"metric {metric} k {k} over {len(stored)} rows of {len(query)} lanes:\n"
                            f"  ours       {ours[:5]}...\n  recomputed {theirs[:5]}...")
    for f in failures[:10]:
        print(f)
    print(f"{len(scans)} scans compared, {len(failures)} differences")
    return 1 if failures or len(scans) != 48 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
