#!/usr/bin/env python3
"""Recomputes our BM25 scores from raw statistics and requires the same bits.

Usage: bm25_scores.py PATH_TO_SCORE_DRIVER
Seeded random (N, T, dl, [(tf, df)]) tuples, with edge cases, go to the
driver; each answer must equal the score computed here with math.log, k1 = 1.2
and b = 0.75 written as 2.2, 1.2, 0.75 and 0.25, in this order of operations,
or the refusal expected for statistics that cannot be scored.
"""
import math
import random
import struct
import subprocess
import sys

SEED, COUNT = 20240612, 20000
U64_MAX = 2**64 - 1


def expected(n, t, dl, pairs):
    if any(df > n for _, df in pairs):
        return "error: text document frequency exceeds corpus document count"
    if t == 0:
        avgdl = 1.0
    elif n == 0:
        return "error: text corpus statistics cannot score postings"
    else:
        avgdl = float(t) / float(n)
    idfs = [0.0 if df == 0 else math.log(((float(n) - float(df)) + 0.5) / (float(df) + 0.5) + 1.0)
            for _, df in pairs]
    norm = ((float(dl) * 0.75) / avgdl + 0.25) * 1.2
    score = 0.0
    for (tf, _), idf in zip(pairs, idfs):
        if tf == 0 or tf > dl:
            return "error: text posting/statistics scoring bounds"
        score += ((float(tf) * 2.2) * idf) / (norm + float(tf))
    if not (math.isfinite(score) and score > 0.0):
        return "error: non-finite text score"
    return struct.pack(">d", score).hex()


def cases(rng):
    # Worked cases: tf 1 at the average length, at twice it, df 0 and df = N.
    yield 10, 100, 10, [(1, 3)]
    yield 10, 100, 20, [(1, 3)]
    yield 10, 100, 10, [(1, 0)]
    yield 10, 100, 10, [(2, 10)]
    yield 0, 0, 0, [(1, 0)]
    yield 5, 0, 0, [(1, 1)]
    yield U64_MAX, U64_MAX, 2**32 - 1, [(2**32 - 1, 2**53 + 1)]
    for _ in range(COUNT):
        scale = rng.choice([10, 1000, 10**6, 10**9, 2**40, U64_MAX])
        n = rng.randint(0, scale)
        t = rng.choice([0, rng.randint(0, n * 20 if n * 20 <= U64_MAX else U64_MAX), rng.randint(0, U64_MAX)])
        dl = rng.choice([0, 1, rng.randint(1, 300), rng.randint(1, 16384), rng.randint(1, 2**32 - 1)])
        pairs = []
        for _ in range(rng.randint(1, 4)):
            tf = rng.choice([1, dl, rng.randint(1, max(dl, 1)), rng.randint(0, dl + 1)])
            df = rng.choice([0, 1, n, rng.randint(0, n), rng.randint(0, n + 2)])
            pairs.append((min(tf, 2**32 - 1), df))
        yield n, t, dl, pairs


def main(driver):
    rng = random.Random(SEED)
    tuples = list(cases(rng))
    request = "".join(f"{n} {t} {dl} " + " ".join(f"{tf}:{df}" for tf, df in pairs) + "\n"
                      for n, t, dl, pairs in tuples)
    answers = subprocess.run([driver], input=request, check=True, capture_output=True,
                             text=True).stdout.splitlines()
    failures = []
    if len(answers) != len(tuples):
        failures.append(f"the driver answered {len(answers)} of {len(tuples)} lines")
    scored = 0
    for (n, t, dl, pairs), answer in zip(tuples, answers):
        want = expected(n, t, dl, pairs)
        scored += not want.startswith("error")
        if answer != want:
            failures.append(f"N={n} T={t} dl={dl} {pairs}: ours {answer}, recomputed {want}")
    for f in failures[:20]:
        print(f)
    print(f"{len(tuples)} tuples compared ({scored} scored), {len(failures)} differences")
    return 1 if failures or scored < len(tuples) // 4 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
