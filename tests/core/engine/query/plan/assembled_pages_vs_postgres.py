"""Assembled pages against PostgreSQL 15: the driver (argv[1]) prints random
documents and the pages of queries ordered by v with projected fields a, b
and c under random row limits and page sizes 1 to 5. A throwaway server
loads the same documents as jsonb with a seq column; the concatenated pages
must equal SELECT doc->'a', doc->'b', doc->'c' ... ORDER BY (doc->>'v')::bigint
NULLS FIRST, seq LIMIT L, fields compared parsed (a missing member is SQL
NULL, a JSON null is jsonb null), and only the last page may be done."""
import json
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[4] / "support"))
from check_support import postgres, psql, run_driver, verdict  # noqa: E402

FIELDS = ("a", "b", "c")


def main():
    out = run_driver(sys.argv[1])
    docs, runs = [], []
    for line in out.splitlines():
        parts = line.split("\t")
        if parts[0] == "doc":
            docs.append((int(parts[1]), parts[2]))
        else:
            runs.append(parts[1:])
    failures = []
    with postgres() as env:
        load = ["CREATE TABLE t (seq bigint, doc jsonb);"]
        load += ["INSERT INTO t VALUES (%d, '%s');" % (seq, text.replace("'", "''")) for seq, text in docs]
        psql(env, "\n".join(load))
        select = ("SELECT json_build_object('seq', seq, 'f', json_build_array(%s)) FROM t "
                  "ORDER BY (doc->>'v')::bigint NULLS FIRST, seq" %
                  ", ".join("doc ? '%s', doc->'%s'" % (f, f) for f in FIELDS))
        for limit, size, *pages_text in runs:
            expected = []
            for line in psql(env, select + ("" if limit == "none" else " LIMIT %s" % limit) + ";"):
                row = json.loads(line)
                f = row["f"]
                fields = {name: f[2 * i + 1] for i, name in enumerate(FIELDS) if f[2 * i]}
                expected.append((row["seq"], fields))
            pages, i = [], 0
            while i < len(pages_text):
                assert pages_text[i] == "page"
                done, rows, i = pages_text[i + 1] == "1", [], i + 2
                while i < len(pages_text) and pages_text[i] != "page":
                    seq, fields = pages_text[i].split("=", 1)
                    rows.append((int(seq), json.loads(fields)))
                    i += 1
                pages.append((done, rows))
            ours = [row for _, rows in pages for row in rows]
            name = "limit %s, pages of %s" % (limit, size)
            if ours != expected:
                failures.append("%s: ours %s, postgresql %s" % (name, ours[:5], expected[:5]))
            if [done for done, _ in pages].count(True) != 1 or not pages[-1][0]:
                failures.append("%s: done flags %s" % (name, [done for done, _ in pages]))
            if any(len(rows) != int(size) for _, rows in pages[:-1]):
                failures.append("%s: page sizes %s" % (name, [len(rows) for _, rows in pages]))
    return verdict("assembled_pages_vs_postgres", failures, len(runs), "runs")


if __name__ == "__main__":
    sys.exit(main())
