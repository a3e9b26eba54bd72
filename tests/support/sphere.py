"""Points on the unit sphere for the independent checks: a longitude and
latitude in degrees as a unit vector, and the point a fraction of the way
along the great-circle arc between two positions, as the spatial
predicates treat segments."""
import math

DEGREE = math.pi / 180


def unit(lon, lat):
    lon, lat = lon * DEGREE, lat * DEGREE
    return (math.cos(lat) * math.cos(lon), math.cos(lat) * math.sin(lon), math.sin(lat))


def slerp(p, q, t):
    a, b = unit(*p), unit(*q)
    omega = math.acos(max(-1.0, min(1.0, sum(x * y for x, y in zip(a, b)))))
    if omega < 1e-12:
        return p
    s = math.sin(omega)
    c = [math.sin((1 - t) * omega) / s * x + math.sin(t * omega) / s * y for x, y in zip(a, b)]
    n = math.sqrt(sum(x * x for x in c))
    c = [x / n for x in c]
    return (math.atan2(c[1], c[0]) / DEGREE, math.asin(max(-1.0, min(1.0, c[2]))) / DEGREE)
