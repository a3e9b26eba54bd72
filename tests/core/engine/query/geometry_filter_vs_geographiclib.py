#!/usr/bin/env python3
"""Checks the box of a geometry filter independently.

Usage: geometry_filter_vs_geographiclib.py PATH_TO_GEOMETRY_FILTER_DRIVER
For random shapes (long east-west segments at high latitudes, antimeridian
crossings, rings around a pole, points) and DWithin distances:
- every arc is sampled densely as a great-circle arc between unit vectors,
  as the predicates treat segments, and each sample is stepped out by the
  DWithin distance along many azimuths on the WGS84 ellipsoid
  (python3-geographiclib, Geodesic.WGS84.Direct); every point reached lies
  inside the f32 box of prepare_geometry_filter;
- that f32 box equals numpy's outward rounding of the f64 box (float32,
  then nextafter outward when the rounded value lies inside), bit for bit.
"""
import math
import pathlib
import random
import subprocess
import sys

import numpy as np
from geographiclib.geodesic import Geodesic

sys.dont_write_bytecode = True  # no cache beside the shared module in the source tree
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[3] / "support"))
from sphere import DEGREE, slerp, unit  # noqa: E402

SEED = 36
WGS84 = Geodesic.WGS84
SAMPLES = 60
AZIMUTHS = [i * 15.0 for i in range(24)]


def fmt(v):
    return repr(float(v))


def wkt_line(points):
    return "LINESTRING(" + ", ".join(f"{fmt(x)} {fmt(y)}" for x, y in points) + ")"


def wkt_polygon(ring):
    return "POLYGON((" + ", ".join(f"{fmt(x)} {fmt(y)}" for x, y in ring + [ring[0]]) + "))"


def random_shape(rng):
    """A shape as WKT and the list of its arcs (pairs of positions)."""
    kind = rng.randrange(4)
    if kind == 0:  # long east-west segment at a high latitude
        lat = rng.choice([-1, 1]) * rng.uniform(45, 89)
        west = rng.uniform(-180, 0)
        points = [(west, lat), (min(180.0, west + rng.uniform(20, 179)), lat + rng.uniform(-3, 3))]
        points = [(x, max(-90.0, min(90.0, y))) for x, y in points]
    elif kind == 1:  # across the antimeridian
        points = [(rng.uniform(150, 180), rng.uniform(-80, 80)), (rng.uniform(-180, -150), rng.uniform(-80, 80))]
    elif kind == 2:  # a ring around a pole
        pole = rng.choice([-1, 1])
        lat = pole * rng.uniform(60, 88)
        start = rng.uniform(-180, -100)
        ring = [(start + i * 360 / 5 + rng.uniform(0, 20), lat + rng.uniform(-1, 1)) for i in range(5)]
        ring = [(x if x <= 180 else x - 360, y) for x, y in ring]
        arcs = list(zip(ring, ring[1:] + ring[:1]))
        return wkt_polygon(ring), arcs, ring
    else:  # a point
        p = (rng.uniform(-180, 180), rng.uniform(-89.9, 89.9))
        return f"POINT({fmt(p[0])} {fmt(p[1])})", [], [p]
    return wkt_line(points), [(points[0], points[1])], points


def samples(arcs, vertices):
    out = list(vertices)
    for p, q in arcs:
        out.extend(slerp(p, q, i / SAMPLES) for i in range(SAMPLES + 1))
    return out


def outward(box):
    west, east, south, north = box
    down = lambda v: np.nextafter(np.float32(v), np.float32(-np.inf)) if float(np.float32(v)) > v else np.float32(v)
    up = lambda v: np.nextafter(np.float32(v), np.float32(np.inf)) if float(np.float32(v)) < v else np.float32(v)
    return [down(west), up(east), down(south), up(north)]


def main():
    driver = sys.argv[1]
    rng = random.Random(SEED)
    cases = []
    for _ in range(240):
        wkt, arcs, vertices = random_shape(rng)
        metres = rng.choice([0.0, 0.0, rng.uniform(1, 1000), rng.uniform(1000, 500_000), rng.uniform(5e5, 4e6)])
        predicate = "intersects" if metres == 0.0 and rng.random() < 0.5 else "dwithin"
        cases.append((predicate, wkt, metres, arcs, vertices))
    text = "".join(f"{p}\t{w}\t{fmt(m)}\n" for p, w, m, _, _ in cases)
    out = subprocess.run([driver], input=text, check=True, capture_output=True, text=True).stdout.splitlines()
    if len(out) != len(cases):
        raise RuntimeError(f"the driver answered {len(out)} of {len(cases)} requests")

    failures = []
    points_checked = 0
    for (predicate, wkt, metres, arcs, vertices), line in zip(cases, out):
        if line.startswith("error"):
            failures.append(f"{predicate} {wkt} {metres}: {line}")
            continue
        values = [float(v) for v in line.split()]
        box64, box32 = values[:4], values[4:]
        expected = [float(v) for v in outward(box64)]
        if [np.float32(v).tobytes() for v in box32] != [np.float32(v).tobytes() for v in expected] or box32 != expected:
            failures.append(f"{wkt} {metres}: f32 box {box32} is not the outward rounding {expected} of {box64}")
        west, east, south, north = box32
        all_longitudes = west <= -180 and east >= 180
        for lon, lat in samples(arcs, vertices):
            reached = [(lon, lat)]
            if metres > 0:
                for azimuth in AZIMUTHS:
                    g = WGS84.Direct(lat, lon, azimuth, metres)
                    reached.append((g["lon2"], g["lat2"]))
            for x, y in reached:
                points_checked += 1
                inside = south <= y <= north and (all_longitudes or west <= x <= east)
                if not inside:
                    failures.append(f"{predicate} {wkt} {metres}: ({x!r}, {y!r}) lies outside the box {box32}")
                    break
    for f in failures[:20]:
        print(f)
    print(f"{len(cases)} shapes, {points_checked} points checked, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
