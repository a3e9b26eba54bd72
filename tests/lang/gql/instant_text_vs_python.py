#!/usr/bin/env python3
"""Checks the text a GQL result column of type TIMESTAMPTZ or DATE leaves
as against Python 3's datetime arithmetic from the epoch: random
microsecond instants across years 1 to 9999 (and the edges of each day and
of the range), written YYYY-MM-DDTHH:MM:SS[.ffffff]Z and YYYY-MM-DD.

Usage: instant_text_vs_python.py PATH_TO_INSTANT_TEXT_DRIVER
"""
import datetime
import json
import random
import subprocess
import sys

SEED, COUNT = 68, 20000
EPOCH = datetime.datetime(1970, 1, 1)
DAY = 86_400_000_000


def micros_of(moment):
    delta = moment - EPOCH
    return (delta.days * 86_400 + delta.seconds) * 1_000_000 + delta.microseconds


LOW = micros_of(datetime.datetime(1, 1, 1))
HIGH = micros_of(datetime.datetime(9999, 12, 31, 23, 59, 59, 999_999))


def expected(kind, micros):
    moment = EPOCH + datetime.timedelta(microseconds=micros)
    if kind == "D":
        return f"{moment.year:04}-{moment.month:02}-{moment.day:02}"
    text = f"{moment.year:04}-{moment.month:02}-{moment.day:02}T{moment.hour:02}:{moment.minute:02}:{moment.second:02}"
    if moment.microsecond:
        text += f".{moment.microsecond:06}"
    return text + "Z"


def main():
    rng = random.Random(SEED)
    instants = [0, -1, 1, DAY - 1, DAY, -DAY, -DAY - 1, LOW, HIGH, micros_of(datetime.datetime(2000, 2, 29)),
                micros_of(datetime.datetime(1900, 3, 1)) - 1]
    while len(instants) < COUNT:
        if rng.random() < 0.2:
            instants.append(rng.randint(LOW // DAY, HIGH // DAY) * DAY + rng.choice((0, -1, 1)))
        else:
            instants.append(rng.randint(LOW, HIGH))
    instants = [min(max(t, LOW), HIGH) for t in instants]
    cases = [(kind, t) for t in instants for kind in ("T", "D")]
    stdin = "".join(f"{kind} {t}\n" for kind, t in cases)
    out = subprocess.run([sys.argv[1]], input=stdin, capture_output=True, text=True, check=True).stdout.splitlines()
    assert len(out) == len(cases), (len(out), len(cases))
    failures = 0
    for (kind, t), ours in zip(cases, out):
        want = expected(kind, t)
        if json.loads(ours) != want:
            failures += 1
            if failures <= 20:
                print(f"{kind} {t}: ours {ours}, python {want!r}", file=sys.stderr)
    if failures:
        print(f"{failures} of {len(cases)} texts differ", file=sys.stderr)
        sys.exit(1)
    print(f"{len(cases)} instant texts agree")


if __name__ == "__main__":
    main()
