"""Score-ordered pages against PostgreSQL 15: the driver (argv[1]) prints
random rows {r, s, n, b} and the pages our driver loop returns for four
ranking expressions over their scalar leaves, ascending and descending, in
pages of 1, 7 and 500 rows, each row with its score's bits. A throwaway
server loads the same documents as jsonb and evaluates each expression in
float8, a null or missing leaf as 0 (coalesce) and a zero divisor as NULL
(NULLIF), where we give NaN: both rank after every number either way. The
pages of each run must concatenate to
ORDER BY x ASC|DESC NULLS LAST, -0 before +0 in the ascending order, seq,
with equal score bits (NULL against NaN), every page but the last full."""
import os
import struct
import subprocess
import sys

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "support", "pg")
LEAVES = ("SELECT seq, coalesce((d->>'r')::float8, 0) AS r, coalesce((d->>'s')::float8, 0) AS s, "
          "coalesce((d->>'n')::bigint::float8, 0) AS n, coalesce((d->>'b')::boolean::int::float8, 0) AS b FROM t")
# The driver's expressions, in its order.
EXPRESSIONS = [
    "(r + n) / NULLIF(s, 0)",
    "r * s - b * 2.5::float8",
    "-(n / NULLIF(r - s, 0)) + 1::float8",
    "r",
]


def psql(env, sql):
    out = subprocess.run(["psql", "-X", "-q", "-A", "-t", "-F", " ", "-v", "ON_ERROR_STOP=1"], input=sql, env=env,
                         check=True, capture_output=True, text=True).stdout
    return out.splitlines()


def bits(text):
    if text == "":
        return "nan"
    return struct.pack(">d", float(text)).hex()


def ours_bits(hexbits):
    value = struct.unpack(">d", bytes.fromhex(hexbits))[0]
    return "nan" if value != value else hexbits


def main():
    out = subprocess.run([sys.argv[1]], check=True, capture_output=True, text=True).stdout
    rows, runs = [], []
    for line in out.splitlines():
        head, _, rest = line.partition("=")
        fields = head.split(" ", 2)
        if fields[0] == "row":
            rows.append((int(fields[1]), fields[2]))
        else:
            kind, expression, direction, size = head.split()
            runs.append((int(expression), direction, int(size), rest))
    started = subprocess.run([os.path.join(SUPPORT, "start-postgres")], check=True, capture_output=True,
                             text=True).stdout
    env = dict(os.environ)
    for assignment in started.split()[1:]:
        name, value = assignment.split("=", 1)
        env[name] = value
    failures = []
    try:
        load = ["CREATE TABLE t (seq bigint, d jsonb);"]
        load += ["INSERT INTO t VALUES (%d, '%s');" % (seq, text.replace("'", "''")) for seq, text in rows]
        psql(env, "\n".join(load))
        expected = {}
        for e, expression in enumerate(EXPRESSIONS):
            for direction, zeros in (("asc", "DESC"), ("desc", "ASC")):
                sql = ("SELECT seq, x FROM (SELECT seq, %s AS x FROM (%s) leaves) v "
                       "ORDER BY x %s NULLS LAST, (x::text = '-0') %s, seq;" % (expression, LEAVES, direction, zeros))
                expected[(e, direction)] = [(int(line.split(" ")[0]), bits(line.split(" ", 1)[1]))
                                            for line in psql(env, "SET extra_float_digits = 3;\n" + sql)]
        for e, direction, size, text in runs:
            pages = [[(int(word.split(":")[0]), ours_bits(word.split(":")[1])) for word in page.split()]
                     for page in text.split("|")]
            ours = [row for page in pages for row in page]
            name = "expression %d %s pages of %d" % (e, direction, size)
            if ours != expected[(e, direction)]:
                first = next((i for i, (a, b) in enumerate(zip(ours, expected[(e, direction)])) if a != b), None)
                failures.append("%s: first difference at %s: ours %s, postgresql %s" %
                                (name, first, ours[first:first + 3] if first is not None else len(ours),
                                 expected[(e, direction)][first:first + 3] if first is not None else
                                 len(expected[(e, direction)])))
            if any(len(page) != size for page in pages[:-1]) or not pages[-1] or len(pages[-1]) > size:
                failures.append("%s: page sizes %s" % (name, [len(page) for page in pages]))
    finally:
        subprocess.run([os.path.join(SUPPORT, "stop-postgres"), env["PG_ROOT"]], check=False)
    for failure in failures:
        print(failure, file=sys.stderr)
    if failures or not runs:
        return 1
    print("score_pages_vs_postgres: %d runs agree" % len(runs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
