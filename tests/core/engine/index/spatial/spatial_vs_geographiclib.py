#!/usr/bin/env python3
"""Checks our WGS84 measures, planar predicates and arc box independently.

Usage: spatial_vs_geographiclib.py PATH_TO_SPATIAL_DRIVER
- geodesic_distance against python3-geographiclib and GeodSolve -i
  (geographiclib-tools) to 1e-6 m, poles and near-antipodes included;
- point_segment_distance against the least distance found along the same
  great-circle arc with python3-geographiclib;
- point_in_ring_closed and _open, shape_within_planar (convex containers)
  and bbox_overlap_float4 against GEOS (python3-shapely), away from the
  tolerance bands;
- point_in_ring_spheroidal on rings within a cap, simple and self-crossing,
  against the parity of the edges that the great-circle arc from the point
  to a place outside the cap crosses, away from edges and vertices;
- the arc box of random segments against dense samples of the arc as unit
  vectors on the sphere: every sample lies in the box, and the box reaches
  no further than the arc's extreme (refined from the samples) plus rounding.
It also reports how often the arc box of a shape under one degree rounds to
the same binary32 box as its vertex box.
"""
import decimal
import math
import pathlib
import random
import struct
import subprocess
import sys

from geographiclib.geodesic import Geodesic
from shapely import wkt as shapely_wkt
from shapely.geometry import MultiPoint, Point, Polygon, box

sys.dont_write_bytecode = True  # no cache beside the shared module in the source tree
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[4] / "support"))
from sphere import DEGREE, slerp, unit  # noqa: E402

SEED = 20240930
WGS84 = Geodesic.WGS84


def ask(driver, requests):
    text = "".join("\t".join(r) + "\n" for r in requests)
    out = subprocess.run([driver], input=text, check=True, capture_output=True, text=True).stdout
    answers = out.splitlines()
    if len(answers) != len(requests):
        raise RuntimeError(f"the driver answered {len(answers)} of {len(requests)} requests")
    return answers


def nums(*values):
    return " ".join(repr(float(v)) for v in values)


def fixed(value):
    """The shortest decimal that reads back as the double, without an
    exponent: GeodSolve takes the 'e' of -7.34e-05 for East."""
    return format(decimal.Decimal(repr(float(value))), "f")


def wkt_of(geometry):
    return shapely_wkt.dumps(geometry, rounding_precision=-1)


def refine(f, lo, hi, steps=80):
    """Golden-section minimum of f on [lo, hi]."""
    g = (math.sqrt(5) - 1) / 2
    x1, x2 = hi - g * (hi - lo), lo + g * (hi - lo)
    f1, f2 = f(x1), f(x2)
    for _ in range(steps):
        if f1 <= f2:
            hi, x2, f2 = x2, x1, f1
            x1 = hi - g * (hi - lo)
            f1 = f(x1)
        else:
            lo, x1, f1 = x1, x2, f2
            x2 = lo + g * (hi - lo)
            f2 = f(x2)
    return min(f1, f2)


def least_along(f, samples):
    """The least f(t) over [0, 1]: the best of evenly spaced samples, refined."""
    values = [f(i / samples) for i in range(samples + 1)]
    i = min(range(len(values)), key=values.__getitem__)
    return min(values[i], refine(f, max(0.0, (i - 1) / samples), min(1.0, (i + 1) / samples)))


def random_position(rng):
    return (rng.uniform(-180, 180), rng.uniform(-90, 90))


def check_distances(driver, rng, failures):
    pairs = [(random_position(rng), random_position(rng)) for _ in range(300)]
    for _ in range(60):  # near each other
        p = random_position(rng)
        pairs.append((p, (p[0] + rng.uniform(-1e-3, 1e-3), max(-90, min(90, p[1] + rng.uniform(-1e-3, 1e-3))))))
    for _ in range(60):  # poles
        pairs.append(((rng.uniform(-180, 180), rng.choice([-90.0, 90.0])), random_position(rng)))
    for _ in range(80):  # near-antipodes, where the inverse problem is hardest
        lon, lat = rng.uniform(-180, 180), rng.uniform(-89, 89)
        eps = 10 ** rng.uniform(-9, -1)
        other = lon + 180 - eps if lon < 0 else lon - 180 + eps
        pairs.append(((lon, lat), (other, -lat + rng.uniform(-eps, eps))))
    pairs.append(((0.0, 0.0), (0.0, 1.0)))
    pairs.append(((-7.34e-05, 2.5e-07), (1e-20, -3e-06)))  # coordinates Python writes with an exponent
    ours = [float(a) for a in ask(driver, [("distance", nums(*p, *q)) for p, q in pairs])]
    tool = subprocess.run(["GeodSolve", "-i", "-p", "9"], check=True, capture_output=True, text=True,
                          input="".join(f"{fixed(p[1])} {fixed(p[0])} {fixed(q[1])} {fixed(q[0])}\n" for p, q in pairs)).stdout.splitlines()
    for (p, q), d, line in zip(pairs, ours, tool):
        python = WGS84.Inverse(p[1], p[0], q[1], q[0])["s12"]
        solved = float(line.split()[2])
        if abs(d - python) > 1e-6 or abs(d - solved) > 1e-6:
            failures.append(f"distance {p} {q}: ours {d!r}, geographiclib {python!r}, GeodSolve {solved!r}")
    return len(pairs)


def check_segments(driver, rng, failures):
    cases = []
    for i in range(120):
        p = (rng.uniform(-180, 180), rng.uniform(-80, 80))
        span = [0.01, 1, 10, 40][i % 4]
        q = (p[0] + rng.uniform(-span, span), max(-89, min(89, p[1] + rng.uniform(-span, span))))
        a = (p[0] + rng.uniform(-2 * span, 2 * span), max(-89, min(89, p[1] + rng.uniform(-2 * span, 2 * span))))
        cases.append((a, p, q))
    ours = [float(d) for d in ask(driver, [("segment", nums(*a, *p, *q)) for a, p, q in cases])]
    for (a, p, q), d in zip(cases, ours):
        def f(t):
            lon, lat = slerp(p, q, t)
            return WGS84.Inverse(a[1], a[0], lat, lon)["s12"]
        theirs = least_along(f, 48)
        if abs(d - theirs) > 1e-6 + 1e-12 * theirs:
            failures.append(f"segment {a} to {p}-{q}: ours {d!r}, along the arc {theirs!r}")
    return len(cases)


def star_polygon(rng, centre, radius, convex=False):
    n = rng.randint(3, 9)
    angles = sorted(rng.uniform(0, 2 * math.pi) for _ in range(n))
    points = [(centre[0] + radius * (1 if convex else rng.uniform(0.3, 1)) * math.cos(t),
               centre[1] + radius * (1 if convex else rng.uniform(0.3, 1)) * math.sin(t)) for t in angles]
    return Polygon(points) if not convex else MultiPoint(points).convex_hull


def away_from_boundary(geometry, container, band):
    points = geometry.coords if geometry.geom_type in ("Point", "LineString") else geometry.exterior.coords
    return all(container.exterior.distance(Point(c)) > band for c in points)


def check_planar(driver, rng, failures):
    rings, withins, boxes = [], [], []
    for _ in range(150):
        polygon = star_polygon(rng, (rng.uniform(-170, 170), rng.uniform(-80, 80)), rng.uniform(0.001, 10))
        if not polygon.is_valid:
            continue
        minx, miny, maxx, maxy = polygon.bounds
        for _ in range(8):
            p = Point(rng.uniform(minx, maxx), rng.uniform(miny, maxy))
            if polygon.exterior.distance(p) > 1e-7:
                rings.append((p, polygon))
        ring = list(polygon.exterior.coords)
        k = rng.randrange(len(ring) - 1)
        rings.append((Point(ring[k]), polygon))  # a vertex: on the boundary
        rings.append((Point((ring[k][0] + ring[k + 1][0]) / 2, (ring[k][1] + ring[k + 1][1]) / 2), polygon))
    answers = ask(driver, [("ring", nums(p.x, p.y), wkt_of(polygon)) for p, polygon in rings])
    for (p, polygon), answer in zip(rings, answers):
        closed, open_ = (a == "1" for a in answer.split())
        on_edge = polygon.exterior.distance(p) < 1e-12
        inside = polygon.contains(p)
        if closed != (inside or on_edge) or open_ != (inside and not on_edge):
            failures.append(f"ring {wkt_of(p)} in {wkt_of(polygon)}: ours closed {closed} open {open_}, GEOS inside {inside}")

    for _ in range(300):
        centre, radius = (rng.uniform(-170, 170), rng.uniform(-80, 80)), rng.uniform(0.01, 5)
        container = star_polygon(rng, centre, radius, convex=True)
        near = lambda: (centre[0] + rng.uniform(-1.2, 1.2) * radius, centre[1] + rng.uniform(-1.2, 1.2) * radius)
        kind = rng.randrange(3)
        if kind == 0:
            shape = Point(near())
        elif kind == 1:
            shape = shapely_wkt.loads("LINESTRING(" + ", ".join(f"{x!r} {y!r}" for x, y in (near(), near(), near())) + ")")
        else:
            shape = star_polygon(rng, near(), radius * 0.3)
            if not shape.is_valid:
                continue
        if container.is_valid and away_from_boundary(shape, container, 1e-7):
            withins.append((shape, container))
    answers = ask(driver, [("within", wkt_of(a), wkt_of(b)) for a, b in withins])
    for (a, b), answer in zip(withins, answers):
        if (answer == "1") != a.within(b):
            failures.append(f"within {wkt_of(a)} / {wkt_of(b)}: ours {answer}, GEOS {a.within(b)}")

    def random_box():
        x, y = rng.uniform(-180, 170), rng.uniform(-90, 85)
        return box(x, y, x + rng.uniform(0, 10), y + rng.uniform(0, 5))
    for _ in range(400):
        a, b = random_box(), random_box()
        if rng.random() < 0.5:  # near each other
            b = box(a.bounds[2] + rng.uniform(-0.5, 0.5), a.bounds[1] + rng.uniform(-1, 1),
                    a.bounds[2] + rng.uniform(0.5, 3), a.bounds[3] + rng.uniform(-1, 1))
        gaps = [abs(u - v) for u in a.bounds for v in b.bounds]
        if min(gaps) > 1e-4 and b.is_valid:
            boxes.append((a, b))
    answers = ask(driver, [("bbox", wkt_of(a), wkt_of(b)) for a, b in boxes])
    for (a, b), answer in zip(boxes, answers):
        if (answer == "1") != a.intersects(b):
            failures.append(f"bbox {wkt_of(a)} / {wkt_of(b)}: ours {answer}, GEOS {a.intersects(b)}")
    return len(rings), len(withins), len(boxes)


def vsub(a, b):
    return tuple(x - y for x, y in zip(a, b))


def vdot(a, b):
    return sum(x * y for x, y in zip(a, b))


def vcross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def vnorm(a):
    n = math.sqrt(vdot(a, a))
    return tuple(x / n for x in a)


def position(v):
    return (math.atan2(v[1], v[0]) / DEGREE, math.asin(max(-1.0, min(1.0, v[2]))) / DEGREE)


def towards(centre, bearing, angle):
    """The position `angle` degrees from `centre` on the given bearing."""
    c = unit(*centre)
    east = vnorm(vcross((0.0, 0.0, 1.0), c)) if abs(c[2]) < 0.999999 else (0.0, 1.0, 0.0)
    north = vcross(c, east)
    a, b = angle * DEGREE, bearing * DEGREE
    d = tuple(math.sin(b) * e + math.cos(b) * n for e, n in zip(east, north))
    return position(tuple(math.cos(a) * x + math.sin(a) * y for x, y in zip(c, d)))


def arc_crossings(p, r, ring):
    """How many edges of the ring the minor arc p-r crosses, or None when the
    arc passes too near a vertex, or the point too near an edge's circle, to
    tell."""
    n_pr = vnorm(vcross(p, r))
    count = 0
    for i in range(len(ring)):
        a, b = ring[i], ring[(i + 1) % len(ring)]
        n_ab = vcross(a, b)
        if vdot(n_ab, n_ab) < 1e-24:
            continue
        n_ab = vnorm(n_ab)
        sides = [vdot(n_pr, a), vdot(n_pr, b), vdot(n_ab, p), vdot(n_ab, r)]
        if min(abs(s) for s in sides) < 1e-9:
            return None
        if (sides[0] > 0) != (sides[1] > 0) and (sides[2] > 0) != (sides[3] > 0):
            x = vnorm(vcross(n_pr, n_ab))
            for y in (x, tuple(-c for c in x)):
                if vdot(vcross(p, y), n_pr) >= 0 and vdot(vcross(y, r), n_pr) >= 0 and \
                        vdot(vcross(a, y), n_ab) >= 0 and vdot(vcross(y, b), n_ab) >= 0:
                    count += 1
    return count


def check_sphere_rings(driver, rng, failures):
    """Rings whose vertices lie within a cap of radius under 90 degrees, in
    angular order (simple) or in random order (crossing themselves). Every
    minor arc between two vertices stays in the cap, so a place further from
    its centre than its radius is outside, and the point is inside exactly
    when the arc from there crosses the ring an odd number of times."""
    cases = []
    for i in range(160):
        centre = random_position(rng)
        radius = rng.choice([3, 10, 30, 60, 80]) * rng.uniform(0.5, 1)
        n = rng.randint(3, 12)
        bearings = [rng.uniform(0, 360) for _ in range(n)]
        if i % 2 == 0:
            bearings.sort()
        ring = [towards(centre, b, radius * rng.uniform(0.2, 1)) for b in bearings]
        text = "POLYGON((" + ",".join(f"{x!r} {y!r}" for x, y in ring + ring[:1]) + "))"
        vectors = [unit(*v) for v in ring]
        outside = [unit(*towards(centre, b, radius + (180 - radius) * 0.6)) for b in (0, 120, 240)]
        for k in range(12):
            p = towards(centre, rng.uniform(0, 360), radius * rng.uniform(0, 1.2)) if k < 9 else random_position(rng)
            pv = unit(*p)
            reference = max(outside, key=lambda o: vdot(o, pv))  # the one furthest from p's antipode
            crossings = arc_crossings(pv, reference, vectors)
            if crossings is not None:
                cases.append((p, text, crossings % 2 == 1))
    answers = ask(driver, [("sphering", nums(*p), text) for p, text, _ in cases])
    for (p, text, inside), answer in zip(cases, answers):
        if (answer == "1") != inside:
            failures.append(f"sphering {p} in {text}: ours {answer}, crossing parity {int(inside)}")
    return len(cases)


def random_segment(rng, i):
    kind = i % 5
    p = (rng.uniform(-180, 180), rng.uniform(-89, 89))
    if kind == 0:  # short
        q = (p[0] + rng.uniform(-1, 1), max(-90, min(90, p[1] + rng.uniform(-1, 1))))
    elif kind == 1:  # long, at high latitudes
        sign = rng.choice([-1, 1])
        p = (rng.uniform(-180, 180), sign * rng.uniform(40, 89))
        q = (p[0] + rng.uniform(-179, 179), sign * rng.uniform(40, 89))
    elif kind == 2:  # across the antimeridian
        p = (rng.uniform(150, 180), rng.uniform(-80, 80))
        q = (rng.uniform(-180, -150), rng.uniform(-80, 80))
    elif kind == 3:  # anywhere
        q = (rng.uniform(-180, 180), rng.uniform(-89, 89))
    else:  # through or near a pole
        sign = rng.choice([-1, 1])
        p = (rng.uniform(-180, 180), sign * rng.uniform(60, 89))
        q = (p[0] + 180 + rng.uniform(-2, 2), sign * rng.uniform(60, 89))
    return p, (math.remainder(q[0], 360), q[1])


def check_arc_boxes(driver, rng, failures):
    segments = [random_segment(rng, i) for i in range(400)]
    answers = ask(driver, [("arcbox", f"LINESTRING({p[0]!r} {p[1]!r},{q[0]!r} {q[1]!r})") for p, q in segments])
    for (p, q), answer in zip(segments, answers):
        west, east, south, north = map(float, answer.split())
        a, b = unit(*p), unit(*q)
        if sum(x * y for x, y in zip(a, b)) < -0.999999999:
            continue  # nearly antipodal: no one great circle; the box spans both poles
        samples = [slerp(p, q, i / 4000) for i in range(4001)]
        every_longitude = east - west > 180
        for lon, lat in samples:
            in_lon = every_longitude or any(west - 1e-12 <= x <= east + 1e-12 for x in (lon, lon - 360, lon + 360))
            if not (south - 1e-12 <= lat <= north + 1e-12 and in_lon):
                failures.append(f"arc box of {p}-{q} is {answer}; the arc passes ({lon!r}, {lat!r})")
                break
        top = -refine(lambda t: -slerp(p, q, t)[1], 0, 1) if max(s[1] for s in samples[1:-1]) > max(p[1], q[1]) else max(p[1], q[1])
        bottom = refine(lambda t: slerp(p, q, t)[1], 0, 1) if min(s[1] for s in samples[1:-1]) < min(p[1], q[1]) else min(p[1], q[1])
        if north - top > 1e-9 or bottom - south > 1e-9:
            failures.append(f"arc box of {p}-{q} is {answer}; the arc spans latitudes {bottom!r} to {top!r}")
    return len(segments)


def next_float(f, up):
    """The binary32 next to the binary32 f, upward or downward."""
    if f == 0:
        return struct.unpack("f", struct.pack("I", 0x00000001 if up else 0x80000001))[0]
    bits = struct.unpack("I", struct.pack("f", f))[0]
    bits += 1 if (f > 0) == up else -1
    return struct.unpack("f", struct.pack("I", bits))[0]


def float_outward(v, up):
    """The smallest binary32 not below v (up) or the largest not above it."""
    f = struct.unpack("f", struct.pack("f", v))[0]
    if (f < v) if up else (f > v):
        f = next_float(f, up)
    return f


def report_small_shapes(driver, rng):
    """How often a shape under one degree keeps the binary32 box of its
    vertices: lines through random points, and rectangles whose edges run
    along parallels (where arcs bulge most)."""
    lines, rectangles = [], []
    for _ in range(2000):
        x, y = rng.uniform(-179, 178), rng.uniform(-88, 87)
        size = 10 ** rng.uniform(-4, 0)
        lines.append([(x + rng.uniform(0, size), y + rng.uniform(0, size)) for _ in range(rng.randint(2, 6))])
        w, h = size, size * rng.uniform(0.1, 1)
        rectangles.append([(x, y), (x + w, y), (x + w, y + h), (x, y + h), (x, y)])
    requests = [("arcbox", "LINESTRING(" + ",".join(f"{x!r} {y!r}" for x, y in s) + ")") for s in lines]
    requests += [("arcbox", "POLYGON((" + ",".join(f"{x!r} {y!r}" for x, y in s) + "))") for s in rectangles]
    answers = ask(driver, requests)
    unchanged = [0, 0]
    for i, (points, answer) in enumerate(zip(lines + rectangles, answers)):
        _, _, south, north = map(float, answer.split())
        lats = [y for _, y in points]
        unchanged[i >= len(lines)] += (float_outward(min(lats), False), float_outward(max(lats), True)) == \
            (float_outward(south, False), float_outward(north, True))
    return unchanged, len(lines)


def main(driver):
    rng = random.Random(SEED)
    failures = []
    counts = {
        "distances": check_distances(driver, rng, failures),
        "point-segment distances": check_segments(driver, rng, failures),
        "ring, within and box cases (each)": check_planar(driver, rng, failures),
        "rings on the sphere": check_sphere_rings(driver, random.Random(SEED + 1), failures),
        "arc boxes": check_arc_boxes(driver, rng, failures),
    }
    (lines, rectangles), small = report_small_shapes(driver, rng)
    for f in failures[:20]:
        print(f)
    print("; ".join(f"{what}: {n}" for what, n in counts.items()) + f"; {len(failures)} differences")
    print(f"shapes under one degree whose binary32 box the arcs leave unchanged: lines through random points "
          f"{lines} of {small}, rectangles along parallels {rectangles} of {small}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
