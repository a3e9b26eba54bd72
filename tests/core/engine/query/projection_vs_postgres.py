"""Row projection against PostgreSQL 15's jsonb: the driver (argv[1]) loads
documents through our C interface and writes the fields it projects from
each stored row; a throwaway server loads the same documents as jsonb and
answers SELECT doc->'a', doc->'b', ... for every list of names. The two
must agree value for value, parsed: a member missing on one side must be
missing on the other (SQL NULL there), and a projected vector's lanes must
equal the document's numbers cast to real and printed as float8."""
import json
import os
import pathlib
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[3] / "support"))
from check_support import postgres, psql, psql_rows, run_driver  # noqa: E402

MISSING = "<missing>"


def column(name):
    if name == "v":
        return ("(SELECT string_agg((x::real::float8)::text, ',' ORDER BY o) "
                "FROM jsonb_array_elements_text(doc->'v') WITH ORDINALITY AS t(x, o))")
    return "doc->'%s'" % name


def main():
    driver = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="dravino-projection-") as work:
        run_driver(driver, work)
        names = [line.split(",") for line in open(os.path.join(work, "names.txt")).read().splitlines()]
        ours = {}
        for line in open(os.path.join(work, "ours.tsv")).read().splitlines():
            number, key, fields = line.split("\t")
            ours[(int(number), key)] = json.loads(fields)
        docs = [line.split("\t", 1) for line in open(os.path.join(work, "docs.tsv")).read().splitlines()]

        with postgres() as env:
            load = ["CREATE TABLE docs (key text PRIMARY KEY, doc jsonb);"]
            load += ["INSERT INTO docs VALUES ($k$%s$k$, $d$%s$d$::jsonb);" % (key, doc) for key, doc in docs]
            psql(env, "\n".join(load))
            checked = 0
            failures = []
            for number, list_names in enumerate(names):
                sql = "SELECT key, %s FROM docs ORDER BY key;" % ", ".join(column(n) for n in list_names)
                rows = psql_rows(env, sql, null=MISSING)
                if len(rows) != len(docs):
                    failures.append("list %s: %d rows from the server" % (list_names, len(rows)))
                for row in rows:
                    key, values = row[0], row[1:]
                    mine = ours.get((number, key))
                    if mine is None:
                        failures.append("list %s, %s: no projected row of ours" % (list_names, key))
                        continue
                    for name, theirs in zip(list_names, values):
                        checked += 1
                        if theirs == MISSING:
                            agree = name not in mine
                        elif name == "v":
                            agree = name in mine and [float(x) for x in theirs.split(",")] == mine[name] \
                                and ",".join(repr(x) for x in mine[name]) == ",".join(
                                    repr(float(x)) for x in theirs.split(","))
                        else:
                            agree = name in mine and json.loads(theirs) == mine[name]
                        if not agree:
                            failures.append("list %s, %s, %s: ours %s, postgresql %s"
                                            % (list_names, key, name, json.dumps(mine.get(name, MISSING)), theirs))
        for failure in failures[:40]:
            print(failure, file=sys.stderr)
        if failures or checked == 0:
            print("projection_vs_postgres: %d of %d fields differ" % (len(failures), checked), file=sys.stderr)
            return 1
        print("projection_vs_postgres: %d fields agree" % checked)
        return 0


if __name__ == "__main__":
    sys.exit(main())
