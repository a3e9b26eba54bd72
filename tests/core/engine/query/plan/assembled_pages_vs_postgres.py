"""Assembled pages against PostgreSQL 15: the driver (argv[1]) prints random
documents and the pages of queries ordered by v with projected fields a, b
and c under random row limits and page sizes 1 to 5. A throwaway server
loads the same documents as jsonb with a seq column; the concatenated pages
must equal SELECT doc->'a', doc->'b', doc->'c' ... ORDER BY (doc->>'v')::bigint
NULLS FIRST, seq LIMIT L, fields compared parsed (a missing member is SQL
NULL, a JSON null is jsonb null), and only the last page may be done."""
import json
import os
import subprocess
import sys

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "support", "pg")
FIELDS = ("a", "b", "c")


def psql(env, sql):
    out = subprocess.run(["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1"], input=sql, env=env, check=True,
                         capture_output=True, text=True).stdout
    return out.splitlines()


def main():
    out = subprocess.run([sys.argv[1]], check=True, capture_output=True, text=True).stdout
    docs, runs = [], []
    for line in out.splitlines():
        parts = line.split("\t")
        if parts[0] == "doc":
            docs.append((int(parts[1]), parts[2]))
        else:
            runs.append(parts[1:])
    started = subprocess.run([os.path.join(SUPPORT, "start-postgres")], check=True, capture_output=True,
                             text=True).stdout
    env = dict(os.environ)
    for assignment in started.split()[1:]:
        name, value = assignment.split("=", 1)
        env[name] = value
    failures = []
    try:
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
    finally:
        subprocess.run([os.path.join(SUPPORT, "stop-postgres"), env["PG_ROOT"]], check=False)
    for failure in failures:
        print(failure, file=sys.stderr)
    if failures or not runs:
        return 1
    print("assembled_pages_vs_postgres: %d runs agree" % len(runs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
