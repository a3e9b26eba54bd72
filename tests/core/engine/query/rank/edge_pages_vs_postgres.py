"""Edge-ordered pages against PostgreSQL 15: the driver (argv[1]) prints the
properties of the edges that reach random targets from one hub and the pages
our driver loop returns for an Edge order on "w", ascending and descending,
in pages of 1, 7 and 256 rows. A throwaway server loads the same properties
as jsonb, and the pages of each run must concatenate to
ORDER BY CASE WHEN jsonb_typeof(e->'w') = 'number' THEN (e->>'w')::float8 END
ASC (or DESC) NULLS LAST, seq, every page but the last full and the last not
empty."""
import os
import subprocess
import sys

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "support", "pg")
VALUE = "CASE WHEN jsonb_typeof(e->'w') = 'number' THEN (e->>'w')::float8 END"


def psql(env, sql):
    out = subprocess.run(["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1"], input=sql, env=env, check=True,
                         capture_output=True, text=True).stdout
    return out.splitlines()


def main():
    out = subprocess.run([sys.argv[1]], check=True, capture_output=True, text=True).stdout
    edges, runs = [], []
    for line in out.splitlines():
        head, _, rest = line.partition("=")
        fields = head.split(" ", 2)
        if fields[0] == "edge":
            edges.append((int(fields[1]), fields[2]))
        else:
            runs.append((fields[1], int(fields[2]), rest))
    started = subprocess.run([os.path.join(SUPPORT, "start-postgres")], check=True, capture_output=True,
                             text=True).stdout
    env = dict(os.environ)
    for assignment in started.split()[1:]:
        name, value = assignment.split("=", 1)
        env[name] = value
    failures = []
    try:
        load = ["CREATE TABLE t (seq bigint, e jsonb);"]
        load += ["INSERT INTO t VALUES (%d, '%s');" % (seq, text.replace("'", "''")) for seq, text in edges]
        psql(env, "\n".join(load))
        expected = {d: [int(x) for x in psql(env, "SELECT seq FROM t ORDER BY %s %s NULLS LAST, seq;" % (VALUE, d))]
                    for d in ("asc", "desc")}
        for direction, size, text in runs:
            pages = [[int(x) for x in page.split()] for page in text.split("|")]
            ours = [seq for page in pages for seq in page]
            name = "%s pages of %d" % (direction, size)
            if ours != expected[direction]:
                failures.append("%s: ours %s, postgresql %s" % (name, ours[:20], expected[direction][:20]))
            if any(len(page) != size for page in pages[:-1]) or not pages[-1] or len(pages[-1]) > size:
                failures.append("%s: page sizes %s" % (name, [len(page) for page in pages]))
    finally:
        subprocess.run([os.path.join(SUPPORT, "stop-postgres"), env["PG_ROOT"]], check=False)
    for failure in failures:
        print(failure, file=sys.stderr)
    if failures or not runs:
        return 1
    print("edge_pages_vs_postgres: %d runs agree" % len(runs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
