#!/usr/bin/env python3
"""Checks the point walks independently.

Usage: nearest_vs_geographiclib.py PATH_TO_NEAREST_DRIVER
The driver prints its points, then what its walks handed out. A nearest list
must be the points (those passing the filter, within the bound) sorted by
WGS84 distance from the centre (python3-geographiclib, Geodesic.WGS84.Inverse),
then by sequence, cut to the limit; a point whose distance lies within 1e-6 m
of another's may stand in its place, and points within 1e-6 m of the bound
may go either way. A radius walk must give exactly the points at most the
radius away (points within 1e-6 m of it left out of the comparison), a box
walk the points inside the box, edges included, longitudes 180 and -180 being
one meridian.
"""
import subprocess
import sys

from geographiclib.geodesic import Geodesic

WGS84 = Geodesic.WGS84
TOLERANCE_M = 1e-6


def in_box(west, east, south, north, lon, lat):
    if not south <= lat <= north:
        return False
    if west <= east:
        return west <= lon <= east or (lon == 180 and west == -180) or (lon == -180 and east == 180)
    return lon >= west or lon <= east or (lon == 180 and east >= -180) or (lon == -180 and west <= 180)


def check_nearest(fields, got, points, failures):
    lon0, lat0 = float(fields[1]), float(fields[2])
    bound = None if fields[3] == "none" else float(fields[3])
    limit, keep, _page = int(fields[4]), int(fields[5]), int(fields[6])
    distance = {s: WGS84.Inverse(lat0, lon0, lat, lon)["s12"] for s, (lon, lat) in points.items()}
    edge = set()
    if bound is not None:
        edge = {s for s, d in distance.items() if abs(d - bound) <= TOLERANCE_M}
    want = sorted((distance[s], s) for s in points
                  if (keep == 0 or s % keep == 0) and s not in edge and (bound is None or distance[s] <= bound))
    want = [s for _, s in want]
    mine = [s for s in got if s not in edge]
    if limit:
        want = want[:limit]
        mine = mine[:limit]
    if len(set(got)) != len(got):
        failures.append(f"nearest {' '.join(fields[1:])}: an entity twice")
        return
    if len(mine) != len(want):
        failures.append(f"nearest {' '.join(fields[1:])}: {len(mine)} points, expected {len(want)}")
        return
    for i, (a, b) in enumerate(zip(mine, want)):
        if a != b and abs(distance[a] - distance[b]) > TOLERANCE_M:
            failures.append(f"nearest {' '.join(fields[1:])}: at {i} {a} ({distance[a]} m), expected {b} "
                            f"({distance[b]} m)")
            return


def main():
    out = subprocess.run([sys.argv[1]], capture_output=True, text=True, check=True).stdout
    points = {}
    failures, checked = [], 0
    for line in out.splitlines():
        head, _, found = line.partition("=")
        fields = head.split()
        got = [int(s) for s in found.split()]
        if fields[0] == "point":
            points[int(fields[1])] = (float(fields[2]), float(fields[3]))
            continue
        checked += 1
        if fields[0] == "nearest":
            check_nearest(fields, got, points, failures)
        elif fields[0] == "radius":
            lon0, lat0, metres = float(fields[1]), float(fields[2]), float(fields[3])
            for seq, (lon, lat) in points.items():
                s12 = WGS84.Inverse(lat0, lon0, lat, lon)["s12"]
                if abs(s12 - metres) <= TOLERANCE_M:
                    continue
                if (s12 <= metres) != (seq in got):
                    failures.append(f"{line}\n  point {seq} at {s12} m")
        elif fields[0] == "bbox":
            west, east, south, north = map(float, fields[1:5])
            want = sorted(s for s, (lon, lat) in points.items() if in_box(west, east, south, north, lon, lat))
            if got != want:
                failures.append(f"{line}\n  expected: {want}")
    if failures or checked < 200:
        print("\n".join(failures[:20]) or f"only {checked} walks checked")
        sys.exit(1)
    print(f"{checked} walks agree")


if __name__ == "__main__":
    main()
