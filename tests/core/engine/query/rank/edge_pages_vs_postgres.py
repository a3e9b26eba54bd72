"""Edge-ordered pages against PostgreSQL 15: the driver (argv[1]) prints the
properties of the edges that reach random targets from one hub and the pages
our driver loop returns for an Edge order on "w", ascending and descending,
in pages of 1, 7 and 256 rows. A throwaway server loads the same properties
as jsonb, and the pages of each run must concatenate to
ORDER BY CASE WHEN jsonb_typeof(e->'w') = 'number' THEN (e->>'w')::float8 END
ASC (or DESC) NULLS LAST, seq, every page but the last full and the last not
empty."""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[4] / "support"))
from check_support import pages_in_shape, postgres, psql, run_driver, verdict  # noqa: E402

VALUE = "CASE WHEN jsonb_typeof(e->'w') = 'number' THEN (e->>'w')::float8 END"


def main():
    out = run_driver(sys.argv[1])
    edges, runs = [], []
    for line in out.splitlines():
        head, _, rest = line.partition("=")
        fields = head.split(" ", 2)
        if fields[0] == "edge":
            edges.append((int(fields[1]), fields[2]))
        else:
            runs.append((fields[1], int(fields[2]), rest))
    failures = []
    with postgres() as env:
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
            if not pages_in_shape(pages, size):
                failures.append("%s: page sizes %s" % (name, [len(page) for page in pages]))
    return verdict("edge_pages_vs_postgres", failures, len(runs), "runs")


if __name__ == "__main__":
    sys.exit(main())
