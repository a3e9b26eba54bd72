"""Distance-ordered pages against GeographicLib: the driver (argv[1]) prints
random points, rows without one, and the pages our driver loop returns for
a Distance order from several centres, walking outward from the centre or
keying every stored row. Each run's pages must concatenate to every row with
a point, by Geodesic.WGS84.Inverse distance from the centre, then sequence
(two rows whose distances lie within 1e-6 m of each other may come either
way), each row's distance within 1e-6 m of GeographicLib's, every page but
the last full and the last not empty."""
import pathlib
import sys

from geographiclib.geodesic import Geodesic

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[4] / "support"))
from check_support import pages_in_shape, run_driver, verdict  # noqa: E402

TOLERANCE_M = 1e-6


def check(fields, found, points, failures):
    lon0, lat0, route, size = float(fields[1]), float(fields[2]), fields[3], int(fields[4])
    name = "from %s %s by %s pages of %d" % (fields[1], fields[2], route, size)
    pages = [[tuple(row.split(":")) for row in page.split()] for page in found.split("|")]
    ours = [(int(s), float(d)) for page in pages for s, d in page]
    theirs = {s: Geodesic.WGS84.Inverse(lat0, lon0, lat, lon)["s12"] for s, (lon, lat) in points.items()}
    expected = [s for _, s in sorted((d, s) for s, d in theirs.items())]
    if sorted(s for s, _ in ours) != sorted(expected):
        failures.append("%s: %d rows, expected %d" % (name, len(ours), len(expected)))
        return
    for i, ((s, d), e) in enumerate(zip(ours, expected)):
        if abs(d - theirs[s]) > TOLERANCE_M:
            failures.append("%s: row %d has %r m, GeographicLib %r m" % (name, s, d, theirs[s]))
            return
        if s != e and abs(theirs[s] - theirs[e]) > TOLERANCE_M:
            failures.append("%s: at %d row %d (%r m), expected %d (%r m)" % (name, i, s, theirs[s], e, theirs[e]))
            return
    if not pages_in_shape(pages, size):
        failures.append("%s: page sizes %s" % (name, [len(page) for page in pages]))


def main():
    out = run_driver(sys.argv[1])
    points, runs, failures = {}, 0, []
    for line in out.splitlines():
        head, _, found = line.partition("=")
        fields = head.split()
        if fields[0] == "point":
            points[int(fields[1])] = (float(fields[2]), float(fields[3]))
        elif fields[0] == "pages":
            runs += 1
            check(fields, found, points, failures)
    return verdict("distance_pages_vs_geographiclib", failures, runs, "runs")


if __name__ == "__main__":
    sys.exit(main())
