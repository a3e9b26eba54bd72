#!/usr/bin/env python3
"""Checks planned queries and the planner's delete pass independently.

Usage: plan_pages_vs_sqlite.py PATH_TO_PLAN_PAGES_DRIVER
The driver prints its rows, then each planned query under each driver choice
with its pages, then each delete with the rows it removed and the rows left.
SQLite (python3 sqlite3) keeps the same rows (NULL for a NULL or missing v, m
marking the missing ones, the external key as a BLOB, which SQLite orders
bytewise) and must select the same sequences with
SELECT rowid FROM t WHERE ... ORDER BY ... LIMIT ..., in the order the pages
give them; every page but the last must be full. A choice may be refused
only as one that names a filter that cannot drive, and any choice of a query
with two key filters.
"""
import sqlite3
import subprocess
import sys

CANNOT_DRIVE = "selected filter cannot drive candidates"
ONE_KEY_FILTER = "query has more than one key filter"


def main():
    out = subprocess.run([sys.argv[1]], capture_output=True, text=True, check=True).stdout
    db = sqlite3.connect(":memory:")
    db.execute("CREATE TABLE t (rowid INTEGER PRIMARY KEY, v INTEGER, m INTEGER, w INTEGER, k BLOB UNIQUE)")
    queries = deletes = failures = 0
    choices = set()

    def fail(text):
        nonlocal failures
        failures += 1
        if failures <= 8:
            print(text)

    for line in out.splitlines():
        fields = line.split("\t")
        kind = fields[0]
        if kind == "row":
            seq, key, value, w = fields[1:]
            v = None if value in ("null", "missing") else int(value)
            db.execute("DELETE FROM t WHERE k = ?", (bytes.fromhex(key),))
            db.execute("INSERT INTO t VALUES (?, ?, ?, ?, ?)",
                       (int(seq), v, int(value == "missing"), int(w), bytes.fromhex(key)))
        elif kind == "refused":
            if not (fields[1].startswith("filter") and CANNOT_DRIVE in fields[2]) and ONE_KEY_FILTER not in fields[2]:
                fail(f"REFUSED {fields[1]}: {fields[2]}")
        elif kind == "query":
            label, size, where, order, limit, pages = fields[1:]
            size = int(size)
            if not pages.startswith("= ") and pages != "=":
                fail(f"FAILED {label} size {size} WHERE {where} ORDER BY {order}: {pages}")
                continue
            split = [p.split() for p in pages[1:].split("|")]
            got = [int(s) for p in split for s in p]
            sql = f"SELECT rowid FROM t WHERE {where} ORDER BY {order} LIMIT {limit}"
            want = [r[0] for r in db.execute(sql)]
            queries += 1
            choices.add(label)
            if got != want:
                fail(f"MISMATCH {label} {sql}\n  ours   {split}\n  sqlite {want}")
            elif any(len(p) != size for p in split[:-1]) or len(split[-1]) > size:
                fail(f"PAGES {label} size {size} {sql}\n  ours   {split}")
        elif kind == "delete":
            label, where, count = fields[1:]
            want = db.execute(f"DELETE FROM t WHERE {where}").rowcount
            deletes += 1
            if int(count.lstrip("= ")) != want:
                fail(f"DELETE {label} WHERE {where}: ours {count}, sqlite {want}")
        elif kind == "left":
            got = [int(s) for s in fields[1].lstrip("=").replace("|", " ").split()]
            want = [r[0] for r in db.execute("SELECT rowid FROM t ORDER BY rowid")]
            if got != want:
                fail(f"LEFT ours {got}\n  sqlite {want}")
        else:
            fail(f"UNKNOWN {line}")
    print(f"{queries} queries under {len(choices)} choices, {deletes} deletes, {failures} mismatches")
    if queries < 500 or deletes < 10 or failures:
        sys.exit(1)


if __name__ == "__main__":
    main()
