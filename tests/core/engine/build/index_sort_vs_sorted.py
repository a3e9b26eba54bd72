#!/usr/bin/env python3
"""Compares the index sort's merged stream with Python's sorted().

Usage: index_sort_vs_sorted.py PATH_TO_INDEX_SORT_DRIVER
Seeded random (key, value) byte pairs, past 8 MiB of counted size (key +
value + 8) so that the sort writes several runs, with repeated keys,
repeated records and empty keys and values, go to the driver in a private
TMPDIR; its output must equal sorted() of the same pairs (bytes compare
unsigned, a prefix first), and afterwards the base directory must hold
nothing: the sort directory and its runs are gone.
"""
import os
import random
import struct
import subprocess
import sys
import tempfile

SEED = 20240623
BUDGET = 8 * 1024 * 1024
TARGET = 3 * BUDGET + 12345


def records(rng):
    keys = [b""] + [rng.randbytes(rng.randint(1, 12)) for _ in range(3000)]
    values = [b""] + [rng.randbytes(rng.randint(1, 6)) for _ in range(50)]
    counted = 0
    out = []
    while counted < TARGET:
        roll = rng.random()
        if roll < 0.05 and out:
            record = rng.choice(out)  # an identical record
        elif roll < 0.55:
            record = (rng.choice(keys), rng.choice(values))  # repeated keys
        else:
            record = (rng.randbytes(rng.choice([0, 1, 2, 8, 40, 300])),
                      rng.randbytes(rng.choice([0, 0, 3, 16, 200])))
        out.append(record)
        counted += len(record[0]) + len(record[1]) + 8
    # One record larger than the whole budget.
    out.append((b"\xff" * 3, rng.randbytes(BUDGET + 1)))
    rng.shuffle(out)
    return out


def encode(pairs):
    return b"".join(struct.pack(">I", len(k)) + k + struct.pack(">I", len(v)) + v for k, v in pairs)


def decode(data):
    pairs, at = [], 0
    while at < len(data):
        (n,) = struct.unpack_from(">I", data, at)
        key = data[at + 4:at + 4 + n]
        at += 4 + n
        (n,) = struct.unpack_from(">I", data, at)
        value = data[at + 4:at + 4 + n]
        at += 4 + n
        pairs.append((key, value))
    return pairs


def main(driver):
    pairs = records(random.Random(SEED))
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, TMPDIR=tmp)
        done = subprocess.run([driver, "/data/orders"], input=encode(pairs), env=env, capture_output=True)
        if done.returncode != 0:
            print(done.stderr.decode(errors="replace"), file=sys.stderr)
            return 1
        runs = int(done.stderr.decode().split()[1])
        if runs < 3:
            failures.append(f"the sort wrote {runs} runs; the input should need at least 3")
        ours = decode(done.stdout)
        want = sorted(pairs)
        if ours != want:
            first = next((i for i, (a, b) in enumerate(zip(ours, want)) if a != b), min(len(ours), len(want)))
            failures.append(f"{len(ours)} records merged, {len(want)} expected; first difference at {first}")
        base = os.path.join(tmp, "zq-index-sort", "orders")
        if not os.path.isdir(base) or os.listdir(base):
            failures.append(f"the base directory {base} should exist and be empty")
    for f in failures:
        print(f, file=sys.stderr)
    if not failures:
        print(f"{len(pairs)} records in {runs} runs and the buffer merged as sorted() orders them")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
