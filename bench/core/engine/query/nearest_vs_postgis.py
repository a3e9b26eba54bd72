#!/usr/bin/env python3
"""Nearest walks beside PostGIS 3.

Usage: nearest_vs_postgis.py PATH_TO_DRAVINO_BENCH
Runs the program's BM_Nearest (three repetitions, medians), which also writes
its point sets and centres as CSV; loads the same points into a throwaway
PostgreSQL 15 server (tests/support/pg/start-postgres) as geography(Point)
under a GiST index, and times the same queries there inside the server, so
that no round trip is timed: SELECT id FROM t [WHERE id % 20 = 0] ORDER BY
geog <-> centre LIMIT k, over the same 200 centres, three runs, the median.
Prints per query microseconds of both, our time over theirs, and our rings
and postings taken per query. Neither side syncs.
"""
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PG = os.path.join(HERE, "..", "..", "..", "..", "tests", "support", "pg")

TIMING_SQL = r"""
SET client_min_messages = warning;
CREATE EXTENSION IF NOT EXISTS postgis;
CREATE FUNCTION knn_micros(points text, centres text, k int, filtered bool) RETURNS float8
LANGUAGE plpgsql AS $f$
DECLARE
  t0 timestamptz; c record; n int; runs float8[] := '{}';
  q text := format('SELECT count(*) FROM (SELECT id FROM %I %s ORDER BY geog <-> '
                   'ST_SetSRID(ST_MakePoint($1, $2), 4326)::geography LIMIT $3) AS nearest',
                   points, CASE WHEN filtered THEN 'WHERE id % 20 = 0' ELSE '' END);
BEGIN
  FOR run IN 1..3 LOOP
    n := 0;
    t0 := clock_timestamp();
    FOR c IN EXECUTE format('SELECT lon, lat FROM %I', centres) LOOP
      EXECUTE q USING c.lon, c.lat, k;
      n := n + 1;
    END LOOP;
    runs := runs || extract(epoch FROM clock_timestamp() - t0) * 1e6 / n;
  END LOOP;
  RETURN (SELECT percentile_disc(0.5) WITHIN GROUP (ORDER BY x) FROM unnest(runs) AS x);
END $f$;
"""


def psql(env, sql):
    return subprocess.run(["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1"], input=sql, env=env,
                          capture_output=True, text=True, check=True).stdout


def load(env, directory, name):
    csv = os.path.join(directory, name + ".csv")
    psql(env, f"""
CREATE TABLE {name}_raw (id int, lon float8, lat float8);
\\copy {name}_raw FROM '{csv}' CSV
CREATE TABLE {name} AS SELECT id, lon, lat, ST_SetSRID(ST_MakePoint(lon, lat), 4326)::geography AS geog
  FROM {name}_raw;
DROP TABLE {name}_raw;
""")


def main():
    with tempfile.TemporaryDirectory() as directory:
        os.chmod(directory, 0o755)
        env = dict(os.environ, DRAVINO_NEAREST_DUMP=directory)
        out = subprocess.run([sys.argv[1], "--benchmark_filter=^BM_Nearest/", "--benchmark_format=json",
                              "--benchmark_report_aggregates_only=true"],
                             env=env, capture_output=True, text=True, check=True).stdout
        ours = {}
        for b in json.loads(out)["benchmarks"]:
            if b.get("aggregate_name") == "median":
                ours[b["run_name"]] = b
        started = subprocess.run([os.path.join(PG, "start-postgres")], capture_output=True, text=True, check=True)
        pg_env = dict(os.environ)
        for word in started.stdout.split()[1:]:
            key, _, value = word.partition("=")
            pg_env[key] = value
        try:
            psql(pg_env, TIMING_SQL)
            for name in ("uniform", "clustered"):
                load(pg_env, directory, name)
                load(pg_env, directory, name + "_centres")
                psql(pg_env, f"CREATE INDEX ON {name} USING gist (geog); ANALYZE {name};")
            print(f"{'case':<42} {'ours us':>10} {'postgis us':>11} {'ratio':>7} {'rings':>6} {'postings':>9}")
            for run_name, b in sorted(ours.items()):
                args = dict(part.split(":") for part in run_name.split("/")[1:] if ":" in part)
                name = "clustered" if args["clustered"] == "1" else "uniform"
                filtered = args["filtered"] == "1"
                theirs = float(psql(pg_env, f"SELECT knn_micros('{name}', '{name}_centres', {args['k']}, "
                                            f"{'true' if filtered else 'false'});").strip())
                mine = b["real_time"]
                print(f"{run_name:<42} {mine:>10.1f} {theirs:>11.1f} {mine / theirs:>7.2f} "
                      f"{b['rings/query']:>6.2f} {b['postings/query']:>9.1f}")
        finally:
            subprocess.run([os.path.join(PG, "stop-postgres"), pg_env.get("PG_ROOT", "")], check=False)


if __name__ == "__main__":
    main()
