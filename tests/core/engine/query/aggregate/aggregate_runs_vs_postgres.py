#!/usr/bin/env python3
"""Aggregate runs against PostgreSQL 15: the driver (argv[1]) loads random
rows into the engine and runs each strategy (streaming over an indexed key,
hashed by a field key or by an accumulator order, skip-scan, the posting
join and a join forced into its fallback) to its end; the server answers
GROUP BY ... HAVING ... ORDER BY ... LIMIT over the same rows (text COLLATE
"C", nulls and missing fields as NULL). Rows must match in order, Real sums
and averages within a relative 1e-12; skip-scan equals SELECT DISTINCT
ORDER BY k NULLS FIRST; date keys equal to_char of the instant for years 1
to 9999; keyless aggregates over no row, with HAVING and LIMIT 0 answer as
the server does; and the strategies give the same rows on the same query.
"""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[4] / "support"))
from check_support import decode_value, postgres, psql, psql_rows, run_driver  # noqa: E402

SIX = "count(*), count({0}), sum({0}), min({0}), max({0}), avg({0})"
GROUPED = "SELECT k, %s FROM t GROUP BY k HAVING count(*) > 8 ORDER BY k NULLS FIRST LIMIT 20" % SIX.format("x")
ALL = "SELECT k, %s FROM t GROUP BY k ORDER BY k NULLS FIRST" % SIX.format("x")
KEYLESS = "SELECT %s FROM t WHERE x = 5000" % SIX.format("x")
INSTANT = "timestamp 'epoch' + (k / 1000000) * interval '1 second' + (k % 1000000) * interval '1 microsecond'"

# Each case: its query, and the columns (from 0) compared within 1e-12.
CASES = {
    "grouped_stream": (GROUPED, {6}),
    "grouped_join": (GROUPED, {6}),
    "grouped_fallback": (GROUPED, {6}),
    "grouped_hashed": (GROUPED, {6}),
    "all_join": (ALL, {6}),
    "all_fallback": (ALL, {6}),
    "top_counts": ("SELECT k, count(*), sum(x) FROM t GROUP BY k ORDER BY count(*) DESC, k NULLS FIRST LIMIT 10",
                   set()),
    "by_sum_asc": ("SELECT k, count(*), sum(x) FROM t GROUP BY k HAVING sum(x) <> 0 "
                   "ORDER BY sum(x) ASC, k NULLS FIRST", set()),
    "text_key_real_sums": ("SELECT s, %s FROM t GROUP BY s HAVING count(*) >= 2 ORDER BY s NULLS FIRST"
                           % SIX.format("r"), {3, 6}),
    "text_index_real_sums": ("SELECT s, %s FROM t GROUP BY s ORDER BY s NULLS FIRST" % SIX.format("r"), {3, 6}),
    "divided": ("SELECT k / 7, %s FROM t GROUP BY k / 7 ORDER BY k / 7 NULLS FIRST" % SIX.format("x"), {6}),
    "distinct_k": ("SELECT DISTINCT k FROM t ORDER BY k NULLS FIRST", set()),
    "distinct_s": ("SELECT DISTINCT s FROM t ORDER BY s NULLS FIRST", set()),
    "days": ("SELECT to_char(%s, 'YYYY-MM-DD') FROM (SELECT DISTINCT k FROM days) d ORDER BY k" % INSTANT, set()),
    "keyless_no_row": (KEYLESS, {5}),
    "keyless_no_row_having": (KEYLESS + " HAVING count(*) > 0", {5}),
    "keyless_no_row_limit_0": (KEYLESS + " LIMIT 0", {5}),
    "live_count": ("SELECT count(*) FROM t", set()),
    "live_count_having": ("SELECT count(*) FROM t HAVING count(*) > 1000", set()),
    "live_count_limit_0": ("SELECT count(*) FROM t LIMIT 0", set()),
}
SAME = [("grouped_stream", "grouped_join", "grouped_fallback", "grouped_hashed"), ("all_join", "all_fallback")]


def decode(word):
    """A value word; m (a missing field) is SQL NULL too."""
    return None if word == "m" else decode_value(word)


def literal(word, kind):
    v = decode(word)
    if v is None:
        return "NULL"
    if kind == "text":
        return "$q$%s$q$" % v
    return repr(v)


def agree(ours, theirs, approximate):
    if theirs == "<null>":
        return ours is None
    if ours is None:
        return False
    if isinstance(ours, str):
        return ours == theirs
    if approximate:
        t = float(theirs)
        return ours == t or abs(ours - t) <= 1e-12 * max(abs(ours), abs(t))
    if isinstance(ours, float):
        return ours == float(theirs)
    return ours == int(theirs)


def main():
    t_rows, days, ours, current = [], [], {}, None
    for line in run_driver(sys.argv[1]).splitlines():
        words = line.split("\t")
        if words[0] == "t":
            t_rows.append(words[1:])
        elif words[0] == "day":
            days.append(words[1])
        elif words[0] == "case":
            current = ours.setdefault(words[1], [])
        else:
            current.append(words[1:])
    load = ["CREATE TABLE t (seq int8, k int8, x int8, r float8, s text COLLATE \"C\");",
            "CREATE TABLE days (k int8);",
            "INSERT INTO t VALUES %s;" % ", ".join(
                "(%s, %s, %s, %s, %s)" % (seq, literal(k, "int"), literal(x, "int"), literal(r, "real"),
                                          literal(s, "text")) for seq, k, x, r, s in t_rows),
            "INSERT INTO days VALUES %s;" % ", ".join("(%s)" % k for k in days)]

    failures = []
    with postgres() as env:
        psql(env, "\n".join(load))
        for name, (sql, approximate) in CASES.items():
            theirs = psql_rows(env, sql + ";", null="<null>")
            mine = [[decode(w) for w in row] for row in ours.get(name, [])]
            if len(mine) != len(theirs):
                failures.append("%s: %d rows, postgresql %d" % (name, len(mine), len(theirs)))
                continue
            for i, (m, t) in enumerate(zip(mine, theirs)):
                if len(m) != len(t) or not all(agree(o, v, c in approximate) for c, (o, v) in enumerate(zip(m, t))):
                    failures.append("%s row %d: ours %r, postgresql %r" % (name, i, m, t))
        for names in SAME:
            for name in names[1:]:
                if ours.get(name) != ours.get(names[0]):
                    failures.append("%s and %s differ" % (names[0], name))
    for f in failures[:30]:
        print(f)
    print("%d cases over %d rows and %d instants, %d disagreements" % (len(CASES), len(t_rows), len(days),
                                                                      len(failures)))
    return 1 if failures or len(ours) != len(CASES) else 0


if __name__ == "__main__":
    sys.exit(main())
