#!/usr/bin/env python3
"""Checks boolean filters independently.

Usage: boolean_vs_sqlite.py PATH_TO_BOOLEAN_DRIVER
The driver prints its rows, then each random boolean tree as an SQLite WHERE
clause with the ids its membership set holds. The rows go into an SQLite
table (NULL for a NULL or a missing value, the external key as a BLOB, which
SQLite orders bytewise, a shorter key first), and SQLite evaluates each WHERE
with its three-valued NOT, AND and OR: a row whose value is NULL is in no
range and in no range's complement, as the index's universes have it.
"""
import sqlite3
import subprocess
import sys


def main():
    out = subprocess.run([sys.argv[1]], capture_output=True, text=True, check=True).stdout
    db = sqlite3.connect(":memory:")
    db.execute("CREATE TABLE t (rowid INTEGER PRIMARY KEY, x INTEGER, k BLOB)")
    trees = failures = 0
    for line in out.splitlines():
        if line.startswith("row "):
            _, seq, key, value = line.split(" ")
            x = None if value in ("null", "missing") else int(value)
            db.execute("INSERT OR REPLACE INTO t VALUES (?, ?, ?)", (int(seq), x, bytes.fromhex(key)))
            continue
        assert line.startswith("tree "), line
        where, _, members = line[len("tree "):].rpartition(" =")
        got = [int(s) for s in members.split()]
        want = [r[0] for r in db.execute(f"SELECT rowid FROM t WHERE {where} ORDER BY rowid")]
        trees += 1
        if got != want:
            failures += 1
            if failures <= 5:
                print(f"MISMATCH {where}\n  ours   {got}\n  sqlite {want}")
    print(f"{trees} trees, {failures} mismatches")
    if trees < 100 or failures:
        sys.exit(1)


if __name__ == "__main__":
    main()
