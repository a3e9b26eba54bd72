#!/usr/bin/env python3
"""Aggregate folds against PostgreSQL 15: random value lists (int8, float8
without NaN and -0.0, text, with nulls), one group per list, folded by the
driver (argv[1]) through the accumulators and finish_group; the server
computes count(*), count(x), sum, min, max and avg over the same lists from
VALUES (text COLLATE "C"). Values must agree (Real sums and averages within
a relative 1e-12), an int8 sum beyond the 64-bit range must be our overflow
refusal, and groups sorted by their sums must equal ORDER BY s DESC/ASC, k.
"""
import pathlib
import random
import struct
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[4] / "support"))
from check_support import decode_value, postgres, psql_rows, run_driver  # noqa: E402

I64_MIN, I64_MAX = -(2**63), 2**63 - 1


def encode(kind, v):
    if v is None:
        return "n"
    if kind == "i":
        return "i:%d" % v
    if kind == "r":
        return "r:%016x" % struct.unpack("<Q", struct.pack("<d", v))[0]
    return "t:" + v.encode().hex()


def literal(kind, v):
    if v is None:
        return "NULL::%s" % {"i": "int8", "r": "float8", "t": "text"}[kind]
    if kind == "i":
        return "%d::int8" % v
    if kind == "r":
        return "%r::float8" % v
    return "$q$%s$q$::text COLLATE \"C\"" % v


def random_list(rng, kind):
    values = []
    wide = rng.random() < 0.2
    for _ in range(rng.randint(0, 12)):
        if rng.random() < 0.2:
            values.append(None)
        elif kind == "i":
            values.append(rng.randint(I64_MAX // 2, I64_MAX) if wide else rng.randint(-1000, 1000))
        elif kind == "r":
            values.append(rng.choice([rng.uniform(-1e6, 1e6), float(rng.randint(-5, 5)) or 0.0, 1e15, 0.25]))
        else:
            values.append("".join(rng.choice("ab\u00e9z") for _ in range(rng.randint(0, 4))))
    return values


def agree(ours, theirs, kind, column):
    if theirs == "<null>":
        return ours is None
    if ours is None:
        return False
    if column in ("sum", "avg") and (isinstance(ours, float) or column == "avg"):
        t = float(theirs)
        return ours == t or abs(ours - t) <= 1e-12 * max(abs(ours), abs(t))
    if kind == "r" and column in ("min", "max"):
        return ours == float(theirs)
    if kind == "t" and column in ("min", "max"):
        return ours == theirs
    return ours == int(theirs)


def main():
    rng = random.Random(4848)
    lists = {kind: [random_list(rng, kind) for _ in range(60)] for kind in ("i", "r", "t")}
    commands = []
    for kind, groups in lists.items():
        for key, values in enumerate(groups):
            commands.append("group %s %d %s" % (kind, key, " ".join(encode(kind, v) for v in values)))
    commands += ["sort i desc", "sort i asc", "sort r desc", "sort r asc"]
    out = run_driver(sys.argv[1], input="\n".join(commands) + "\n").splitlines()
    failures = []
    with postgres() as env:
        line = 0
        theirs_sorted = {}
        for kind, groups in lists.items():
            columns = ["count", "count_x", "min", "max"] if kind == "t" else \
                ["count", "count_x", "sum", "min", "max", "avg"]
            calls = "count(*), count(x), min(x), max(x)" if kind == "t" else \
                "count(*), count(x), sum(x), min(x), max(x), avg(x)"
            rows = ["(%d, %s)" % (k, literal(kind, v)) for k, vs in enumerate(groups) for v in (vs or [None])]
            sql = "SELECT k, %s FROM (VALUES %s) AS t(k, x) GROUP BY k ORDER BY k;" % (calls, ", ".join(rows))
            result = psql_rows(env, sql, null="<null>")
            for k, values in enumerate(groups):
                mine = out[line].split()
                line += 1
                row = result[k][1:]
                if not values:  # one NULL row stood in for the empty list
                    row[0] = "0"
                if mine[0] == "err":
                    message = bytes.fromhex(mine[1]).decode()
                    big = row[2] != "<null>" and not (I64_MIN <= int(row[2]) <= I64_MAX)
                    if not (kind == "i" and big and message == "sum exceeds the range of a 64-bit integer"):
                        failures.append("%s group %d: ours %s, postgresql %s" % (kind, k, message, row))
                    continue
                for column, o, t in zip(columns, [decode_value(w) for w in mine[1:]], row):
                    if not agree(o, t, kind, column):
                        failures.append("%s group %d %s: ours %r, postgresql %s" % (kind, k, column, o, t))
            if kind != "t":
                for direction in ("DESC", "ASC"):
                    sql = ("SELECT k FROM (SELECT k, sum(x) AS s FROM (VALUES %s) AS t(k, x) GROUP BY k "
                           "HAVING coalesce(sum(x), 0) BETWEEN %d AND %d) g ORDER BY s %s, k NULLS FIRST;"
                           % (", ".join(rows), I64_MIN, I64_MAX, direction))
                    theirs_sorted[(kind, direction)] = " ".join(r[0] for r in psql_rows(env, sql))
        for (kind, direction) in (("i", "DESC"), ("i", "ASC"), ("r", "DESC"), ("r", "ASC")):
            mine = out[line].strip()
            line += 1
            if mine != theirs_sorted[(kind, direction)]:
                failures.append("%s sorted %s: ours %s, postgresql %s"
                                % (kind, direction, mine, theirs_sorted[(kind, direction)]))
        if psql_rows(env, "SELECT -7 / 5, -3 / 5, -1 / 10, 1 / 10;")[0] != ["-1", "0", "0", "0"]:
            failures.append("integer division differs from truncation toward zero")
    for f in failures[:30]:
        print(f)
    print("%d lists, %d disagreements" % (sum(len(g) for g in lists.values()), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
