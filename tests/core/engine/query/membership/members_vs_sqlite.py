#!/usr/bin/env python3
"""Checks the membership producers independently.

Usage: members_vs_sqlite.py PATH_TO_MEMBERS_DRIVER
The driver prints its rows, then the sets its producers collected. The rows
go into an SQLite table (NULL for a NULL or missing value, the external key
as a BLOB, which SQLite orders bytewise, a shorter key first); every scalar
and key range is asked of SQLite with the matching comparisons. A radius set
must hold the points whose WGS84 distance from the centre
(python3-geographiclib, Geodesic.WGS84.Inverse) is at most the radius; points
within 1e-6 m of the radius may go either way. A box set must hold the points
inside the box, edges included, longitudes 180 and -180 being one meridian.
"""
import sqlite3
import subprocess
import sys

from geographiclib.geodesic import Geodesic

WGS84 = Geodesic.WGS84
TOLERANCE_M = 1e-6


def lower(kind):
    return {"in": ">=", "ex": ">"}.get(kind)


def upper(kind):
    return {"in": "<=", "ex": "<"}.get(kind)


def ranged(db, column, low_kind, low, high_kind, high):
    where, args = [f"{column} IS NOT NULL"], []
    if lower(low_kind):
        where.append(f"{column} {lower(low_kind)} ?")
        args.append(low)
    if upper(high_kind):
        where.append(f"{column} {upper(high_kind)} ?")
        args.append(high)
    rows = db.execute(f"SELECT rowid FROM t WHERE {' AND '.join(where)} ORDER BY rowid", args)
    return [r[0] for r in rows]


def blob(text):
    return b"" if text == "-" else bytes.fromhex(text)


def in_box(west, east, south, north, lon, lat):
    if not south <= lat <= north:
        return False
    if west <= east:
        return west <= lon <= east or (lon == 180 and west == -180) or (lon == -180 and east == 180)
    return lon >= west or lon <= east or (lon == 180 and east >= -180) or (lon == -180 and west <= 180)


def main():
    out = subprocess.run([sys.argv[1]], capture_output=True, text=True, check=True).stdout
    db = sqlite3.connect(":memory:")
    db.execute("CREATE TABLE t (rowid INTEGER PRIMARY KEY, x INTEGER, k BLOB, lon REAL, lat REAL)")
    db.execute("CREATE INDEX tx ON t (x)")
    points = {}
    failures, checked = [], 0
    for line in out.splitlines():
        head, _, found = line.partition(" = ") if " = " in line else (line.rstrip(" ="), "", "")
        fields = head.split()
        got = [int(s) for s in found.split()] if found else []
        if fields[0] == "row":
            seq, key, value, lon, lat = int(fields[1]), blob(fields[2]), fields[3], float(fields[4]), float(fields[5])
            x = None if value in ("null", "missing") else int(value)
            db.execute("INSERT OR REPLACE INTO t VALUES (?, ?, ?, ?, ?)", (seq, x, key, lon, lat))
            points[seq] = (lon, lat)
            continue
        checked += 1
        if fields[0] == "scalar":
            want = ranged(db, "x", fields[1], int(fields[2]), fields[3], int(fields[4]))
            if got != want:
                failures.append(f"{line}\n  sqlite: {want}")
        elif fields[0] == "key":
            want = ranged(db, "k", fields[1], blob(fields[2]), fields[3], blob(fields[4]))
            if got != want:
                failures.append(f"{line}\n  sqlite: {want}")
        elif fields[0] == "radius":
            lon0, lat0, metres = float(fields[1]), float(fields[2]), float(fields[3])
            for seq, (lon, lat) in points.items():
                s12 = WGS84.Inverse(lat0, lon0, lat, lon)["s12"]
                if abs(s12 - metres) <= TOLERANCE_M:
                    continue
                if (s12 <= metres) != (seq in got):
                    failures.append(f"{line}\n  row {seq} at {s12} m")
        elif fields[0] == "bbox":
            west, east, south, north = map(float, fields[1:5])
            want = sorted(s for s, (lon, lat) in points.items() if in_box(west, east, south, north, lon, lat))
            if got != want:
                failures.append(f"{line}\n  expected: {want}")
    # Every row must have been seen once: a row replaced by a later key is gone.
    live = {r[0] for r in db.execute("SELECT rowid FROM t")}
    if set(points) - live:
        failures.append("rows replaced but still listed")
    if failures or checked < 400:
        print("\n".join(failures[:20]) or f"only {checked} sets checked")
        sys.exit(1)
    print(f"{checked} sets agree")


if __name__ == "__main__":
    main()
