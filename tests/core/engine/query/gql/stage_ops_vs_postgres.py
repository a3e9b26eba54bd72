#!/usr/bin/env python3
"""The GQL Aggregate, Sort, Distinct and OffsetLimit operators against
PostgreSQL 15: the driver (argv[1]) runs hand-built plans over a Seed scan
of random rows and writes the rows and its answers; the server answers the
same questions in SQL over the same rows, `pos` being a row's place in the
scan. Groups compare as sets (their order aside), ordered cases in order;
doubles (AVG among them) within a relative 1e-12, integers exactly. In
table big the server sums as numeric: a group whose sum leaves 64 bits
must end our run with 22003 just where its row would stand. Skipped (77)
where no server can start.
"""
import pathlib
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[4] / "support"))
from check_support import decode_value, postgres, psql_rows, run_driver  # noqa: E402

SKIPPED = 77
INT64 = range(-2**63, 2**63)


def folds(v):
    return "count(*), count({0}), count(DISTINCT {0}), sum({0}), avg({0})::float8, min({0}), max({0})".format(v)


TKXRG = "SELECT k, x, r, g FROM t ORDER BY k NULLS LAST, r DESC NULLS FIRST, x NULLS LAST, g NULLS LAST"


def cut(offset, limit):
    return "".join([" LIMIT %d" % limit if limit is not None else "", " OFFSET %d" % offset if offset else ""])


# Each case: its SQL and whether the rows compare in order.
CASES = {
    "agg_k_x": ("SELECT k, %s FROM t GROUP BY k" % folds("x"), False),
    "agg_k_r": ("SELECT k, %s FROM t GROUP BY k" % folds("r"), False),
    "agg_g_x": ("SELECT g, %s FROM t GROUP BY g" % folds("x"), False),
    "agg_kg": ("SELECT k, g, count(*), sum(r), max(x) FROM t GROUP BY k, g", False),
    "agg_all": ("SELECT %s FROM t" % folds("x"), False),
    "agg_nothing": ("SELECT %s FROM t WHERE false" % folds("r"), False),
    "agg_nothing_keyed": ("SELECT k, %s FROM t WHERE false GROUP BY k" % folds("r"), False),
    "agg_sorted": ("SELECT k, count(*), sum(x) FROM t GROUP BY k ORDER BY count(*) DESC, k NULLS LAST LIMIT 10", True),
    "sort_x_desc": ("SELECT x, r FROM t ORDER BY x DESC NULLS FIRST, r NULLS LAST LIMIT 20 OFFSET 3", True),
    "sort_g_stable": ("SELECT g, k, x, r FROM t ORDER BY g NULLS LAST, pos LIMIT 40 OFFSET 10", True),
    "sort_g_stable_desc": ("SELECT g, k, x, r FROM t ORDER BY g DESC NULLS FIRST, pos LIMIT 60", True),
    "distinct_kg": ("SELECT DISTINCT k, g FROM t", False),
    "distinct_kg_sorted": ("SELECT DISTINCT k, g FROM t ORDER BY k NULLS LAST, g DESC NULLS FIRST LIMIT 30 OFFSET 5",
                           True),
    "distinct_kg_cut": ("SELECT k, g FROM t GROUP BY k, g ORDER BY min(pos) LIMIT 7 OFFSET 3", True),
    "cut_only": ("SELECT k, x FROM t ORDER BY pos LIMIT 4 OFFSET 11", True),
    "big_back": ("SELECT k, count(*), sum(x) FROM big WHERE k >= 4 GROUP BY k", False),
    "big_avg": ("SELECT k, avg(x)::float8, min(x), max(x) FROM big GROUP BY k", False),
}
for offset, limit in [(None, None), (0, 10), (5, 10), (None, 0), (690, 50), (1000, 5), (7, None), (None, 1)]:
    name = "sort_%s_%s" % ("-" if offset is None else offset, "-" if limit is None else limit)
    CASES[name] = (TKXRG + cut(offset, limit), True)
# Groups of big in the order of their first row, with their exact sums.
BIG_SUMS = "SELECT k, count(*), sum(x) FROM big GROUP BY k ORDER BY min(pos)"


def sql_literal(v):
    return "NULL" if v is None else repr(v)


def same(ours, theirs):
    """One of our values against the server's text (empty for NULL)."""
    if theirs == "":
        return ours is None
    if ours is None:
        return False
    if isinstance(ours, float):
        t = float(theirs)
        return ours == t or abs(ours - t) <= 1e-12 * max(abs(ours), abs(t))
    return ours == int(theirs)


def rows_agree(mine, theirs):
    return len(mine) == len(theirs) and all(len(m) == len(t) and all(same(o, v) for o, v in zip(m, t))
                                            for m, t in zip(mine, theirs))


def order_key(row):
    return [(v is None, v) for v in row]


def main():
    cases, current = {}, None
    for line in run_driver(sys.argv[1]).splitlines():
        words = line.split("\t")
        if words[0] == "case":
            current = cases.setdefault(words[1], {"rows": [], "err": None})
        elif words[0] == "row":
            current["rows"].append([decode_value(w) for w in words[1:]])
        elif words[0] == "err":
            current["err"] = (words[1], words[2])
    t_rows, big_rows = cases.pop("t")["rows"], cases.pop("big")["rows"]
    load = ["CREATE TABLE t (pos int8, k int8, x int8, r float8, g float8);",
            "CREATE TABLE big (pos int8, k int8, x int8);",
            "INSERT INTO t VALUES %s;" % ", ".join(
                "(%d, %s)" % (i, ", ".join(sql_literal(v) for v in row)) for i, row in enumerate(t_rows)),
            "INSERT INTO big VALUES %s;" % ", ".join(
                "(%d, %s)" % (i, ", ".join(sql_literal(v) for v in row)) for i, row in enumerate(big_rows))]

    failures = []
    try:
        server = postgres()
        env = server.__enter__()
    except subprocess.CalledProcessError as e:
        print("stage_ops_vs_postgres: skipped: no PostgreSQL server could start: %s" % e.stderr.strip())
        return SKIPPED
    try:
        psql_rows(env, "\n".join(load))
        for name, (sql, ordered) in CASES.items():
            ours = cases.get(name)
            if ours is None:
                failures.append("%s: the driver did not run it" % name)
                continue
            if ours["err"]:
                failures.append("%s: %s" % (name, ours["err"]))
                continue
            theirs = psql_rows(env, sql + ";")
            mine = ours["rows"]
            if not ordered:
                mine = sorted(mine, key=order_key)
                theirs = sorted(theirs, key=lambda row: order_key([None if v == "" else float(v) for v in row]))
            if not rows_agree(mine, theirs):
                failures.append("%s:\n ours       %r\n postgresql %r" % (name, mine[:12], theirs[:12]))

        # Our groups up to the first sum the server finds outside 64 bits,
        # which must fail the run with 22003.
        groups = psql_rows(env, BIG_SUMS + ";")
        inside = []
        for k, count, total in groups:
            if int(total) not in INT64:
                break
            inside.append([k, count, total])
        ours = cases["big_sums"]
        if len(inside) == len(groups):
            failures.append("big_sums: no group leaves 64 bits; the rows test nothing")
        elif not rows_agree(ours["rows"], inside) or not ours["err"] or ours["err"][0] != "22003":
            failures.append("big_sums: ours %r then %r, postgresql %r" % (ours["rows"], ours["err"], groups))
        running, left = {}, set()
        for k, x in big_rows:
            running[k] = running.get(k, 0) + x
            if running[k] not in INT64:
                left.add(k)
        if not any(k in left and total in INT64 for k, total in running.items()):
            failures.append("big_sums: no group's running sum leaves 64 bits and comes back")
    finally:
        server.__exit__(None, None, None)

    for f in failures:
        print(f, file=sys.stderr)
    count = len(CASES) + 1
    if failures:
        print("stage_ops_vs_postgres: %d of %d cases disagree" % (len(failures), count), file=sys.stderr)
        return 1
    print("stage_ops_vs_postgres: %d cases over %d rows and %d wide rows agree" % (count, len(t_rows),
                                                                                    len(big_rows)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
