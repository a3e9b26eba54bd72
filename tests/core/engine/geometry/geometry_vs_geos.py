#!/usr/bin/env python3
"""Compares our WKB and WKT of seeded random shapes with GEOS (python3-shapely).

Usage: geometry_vs_geos.py PATH_TO_GEOMETRY_DRIVER
- our WKT read by GEOS must give our WKB bytes exactly, in both byte orders
  and as EWKB with SRID 4326;
- GEOS's WKT and WKB of the same geometries, read by our readers, must give
  those bytes again.
"""
import subprocess
import sys

from shapely import wkb, wkt

SEED, COUNT = 20240611, 600


def main(driver):
    written = subprocess.run([driver, "write", str(SEED), str(COUNT)], check=True,
                             capture_output=True, text=True).stdout.splitlines()
    failures = []
    geometries = []
    for line in written:
        text, ndr, xdr, ewkb = line.split("\t")
        g = wkt.loads(text)
        geometries.append(g)
        theirs = (wkb.dumps(g, hex=True, big_endian=False).lower(),
                  wkb.dumps(g, hex=True, big_endian=True).lower(),
                  wkb.dumps(g, hex=True, big_endian=False, srid=4326).lower())
        if theirs != (ndr, xdr, ewkb):
            failures.append(f"WKB differs for {text}:\n  ours   {(ndr, xdr, ewkb)}\n  GEOS's {theirs}")

    request = "".join(f"{wkt.dumps(g, trim=True)}\t{wkb.dumps(g, hex=True, big_endian=True)}\n"
                      for g in geometries)
    answers = subprocess.run([driver, "read"], input=request, check=True,
                             capture_output=True, text=True).stdout.splitlines()
    if len(answers) != len(geometries):
        failures.append(f"the driver answered {len(answers)} of {len(geometries)} lines")
    for g, answer in zip(geometries, answers):
        expected = wkb.dumps(g, hex=True, big_endian=False).lower()
        from_wkt, from_wkb = answer.split("\t")
        if from_wkt != expected:
            failures.append(f"GEOS's WKT {wkt.dumps(g, trim=True)} read as {from_wkt}")
        if from_wkb != expected:
            failures.append(f"GEOS's WKB of {wkt.dumps(g, trim=True)} read as {from_wkb}")

    for f in failures[:20]:
        print(f)
    print(f"{len(geometries)} shapes compared, {len(failures)} differences")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
