#!/usr/bin/env python3
"""Recomputes every page of vector-ordered queries and requires the same rows and bits.

Usage: vector_pages_vs_python.py PATH_TO_VECTOR_PAGES_DRIVER
For each query the driver prints (see vector_pages_driver.cpp) this script
scores every stored row with the exact distances of vector_vs_python.py
(lanes widened, sums one lane at a time in lane order), ranks them by
distance (a NaN after every number), then sequence, the rows without a
vector last by sequence, and requires the driver's pages, joined, to be
that order with the same distance bits. An approximate query whose ef
covers every row must give the scored rows of the same order, zero
vectors under Cosine left out (they have no approximate distance).
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../index/vector"))
from vector_vs_python import exact, lanes  # noqa: E402

SEED = 20260321


def order_key(bits_hex):
    b = int(bits_hex, 16)
    if (b >> 52) & 0x7FF == 0x7FF and b & ((1 << 52) - 1):
        return (1, 0)  # NaN after every number
    if b >= 1 << 63:
        b -= 1 << 64
        b ^= (1 << 63) - 1
    return (0, b)


def main(driver):
    out = subprocess.run([driver, str(SEED)], check=True, capture_output=True, text=True).stdout
    rows, queries = [], []
    for line in out.splitlines():
        word, *rest = line.split(" ")
        if word == "rows":
            rows = []
        elif word == "row":
            rows.append((int(rest[0]), None if rest[1] == "-" else lanes(rest[1])))
        elif word == "pages":
            if rest[0] == "exact":
                queries.append(("exact", None, int(rest[1]), int(rest[2]), lanes(rest[3]), list(rows), []))
            else:
                queries.append(("approx", int(rest[1]), int(rest[2]), int(rest[3]), lanes(rest[4]), list(rows), []))
        elif word == "page":
            queries[-1][6].append([])
        elif word == "hit":
            queries[-1][6][-1].append((int(rest[0]), rest[1]))
    failures = []
    for kind, ef, metric, size, query, stored, pages in queries:
        scored = sorted(((exact(query, v)[metric], s) for s, v in stored if v is not None),
                        key=lambda hit: (order_key(hit[0]), hit[1]))
        if kind == "exact":
            want = [(s, b) for b, s in scored] + [(s, "-") for s, v in stored if v is None]
        else:
            zero = {s for s, v in stored if v is not None and not any(v)}
            want = [(s, b) for b, s in scored if not (metric == 0 and s in zero)][:ef]
        got = [hit for page in pages for hit in page]
        sizes_ok = all(len(page) == size for page in pages[:-1]) and len(pages[-1]) <= size
        if got != want or not sizes_ok:
            failures.append(f"{kind} metric {metric} size {size} over {len(stored)} rows of {len(query)} lanes:\n"
                            f"  ours       {got[:6]}...\n  recomputed {want[:6]}...")
    for f in failures[:10]:
        print(f)
    print(f"{len(queries)} queries compared, {len(failures)} differences")
    return 1 if failures or len(queries) != 180 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
