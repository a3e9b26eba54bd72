"""Scalar-ordered pages against PostgreSQL 15: the driver (argv[1]) prints
random Int, Real and Text rows (nulls and missing fields among them) and
the pages our ranked executor returns for them, walking the ordering index
or keying every row, ascending and descending, in pages of 1, 7 and 256
rows. A throwaway server loads the same rows, a missing field as NULL, and
the pages of each run must concatenate to ORDER BY v ASC NULLS FIRST, seq
or ORDER BY v DESC NULLS LAST, seq (text in the "C" collation), every page
but the last full and the last not empty."""
import json
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[4] / "support"))
from check_support import pages_in_shape, postgres, psql, run_driver, verdict  # noqa: E402

TYPES = {"int": "bigint", "real": "double precision", "text": "text COLLATE \"C\""}


def literal(kind, shown):
    if shown in ("missing", "null"):
        return "NULL"
    value = json.loads(shown)
    if kind == "text":
        return "'" + value.replace("'", "''") + "'"
    return repr(float(value)) if kind == "real" else str(value)


def main():
    out = run_driver(sys.argv[1])
    rows, runs = {}, []
    for line in out.splitlines():
        fields = line.split("\t")
        if fields[0] == "row":
            rows.setdefault(fields[1], []).append((int(fields[2]), fields[3]))
        else:
            runs.append(fields[1:])
    failures = []
    with postgres() as env:
        load = []
        for kind, kind_rows in rows.items():
            load.append("CREATE TABLE t_%s (seq bigint, v %s);" % (kind, TYPES[kind]))
            load += ["INSERT INTO t_%s VALUES (%d, %s);" % (kind, seq, literal(kind, shown))
                     for seq, shown in kind_rows]
        psql(env, "\n".join(load))
        expected = {}
        for kind in rows:
            for direction, order in (("asc", "v ASC NULLS FIRST, seq"), ("desc", "v DESC NULLS LAST, seq")):
                expected[(kind, direction)] = [int(x) for x in psql(env, "SELECT seq FROM t_%s ORDER BY %s;"
                                                                    % (kind, order))]
        for kind, direction, size, route, text in runs:
            pages = [[int(x) for x in page.split(",") if x] for page in text.split("|")]
            ours = [seq for page in pages for seq in page]
            name = "%s %s pages of %s by %s" % (kind, direction, size, route)
            if ours != expected[(kind, direction)]:
                failures.append("%s: ours %s, postgresql %s" % (name, ours[:20], expected[(kind, direction)][:20]))
            if not pages_in_shape(pages, int(size)):
                failures.append("%s: page sizes %s" % (name, [len(page) for page in pages]))
    return verdict("scalar_pages_vs_postgres", failures, len(runs), "runs")


if __name__ == "__main__":
    sys.exit(main())
