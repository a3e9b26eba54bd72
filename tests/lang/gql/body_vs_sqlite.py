#!/usr/bin/env python3
"""Checks GQL bodies run through GRAPH_TABLE against SQLite.

Usage: body_vs_sqlite.py PATH_TO_BODY_DRIVER
For each seed the script draws a random typed graph over two labels a and
b (nodes with an integer v and a text tag; edges of types t1 and t2,
self-loops and repeats among them), writes it through the driver
(body_driver.cpp) and keeps the same graph in SQLite 3 as a node table and
an edge table. Each GQL statement of the table below (one- and two-hop
MATCH with property filters, RETURN DISTINCT, grouping, NEXT and UNION) must
give the same multiset of rows as its SQL question asked of SQLite.
"""
import pathlib
import random
import sqlite3
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "support"))
from check_support import Driver  # noqa: E402

SEEDS = [20261215, 73, 5, 4242]
LABELS = ["a", "b"]
TYPES = ["t1", "t2"]
TAGS = ["x", "y", "z"]

# (GQL body, SQL over node(label, key, v, tag) and edge(sl, sk, type, dl, dk));
# {k} is a threshold drawn per seed.
QUESTIONS = [
    ("MATCH (n IS a) FILTER n.v > {k} RETURN n._key AS k, n.v AS v",
     "SELECT key, v FROM node WHERE label = 'a' AND v > {k}"),
    ("MATCH (n IS a)-[IS t1]->(m IS b) WHERE m.v < {k} RETURN n._key AS s, m._key AS d",
     "SELECT e.sk, e.dk FROM edge e JOIN node m ON m.label = e.dl AND m.key = e.dk "
     "WHERE e.sl = 'a' AND e.type = 't1' AND e.dl = 'b' AND m.v < {k}"),
    ("MATCH (n IS b)<-[IS t2]-(m) RETURN n._key AS s, m.tag AS t",
     "SELECT e.dk, m.tag FROM edge e JOIN node m ON m.label = e.sl AND m.key = e.sk "
     "WHERE e.dl = 'b' AND e.type = 't2'"),
    ("MATCH (n IS a)-[IS t1]->(m)-[IS t2]->(o) WHERE o.v >= {k} RETURN n._key AS s, m.v AS mv, o._key AS d",
     "SELECT e1.sk, m.v, e2.dk FROM edge e1 JOIN edge e2 ON e2.sl = e1.dl AND e2.sk = e1.dk "
     "JOIN node m ON m.label = e1.dl AND m.key = e1.dk JOIN node o ON o.label = e2.dl AND o.key = e2.dk "
     "WHERE e1.sl = 'a' AND e1.type = 't1' AND e2.type = 't2' AND o.v >= {k}"),
    ("MATCH (n IS a)-[]->(m) RETURN DISTINCT m.tag AS t",
     "SELECT DISTINCT m.tag FROM edge e JOIN node m ON m.label = e.dl AND m.key = e.dk WHERE e.sl = 'a'"),
    ("MATCH (n IS a)-[IS t1]->(m) RETURN n._key AS k, COUNT(*) AS c, MAX(m.v) AS top",
     "SELECT e.sk, COUNT(*), MAX(m.v) FROM edge e JOIN node m ON m.label = e.dl AND m.key = e.dk "
     "WHERE e.sl = 'a' AND e.type = 't1' GROUP BY e.sk"),
    ("MATCH (n IS a) RETURN n.v AS v, n.tag AS t NEXT FILTER v >= {k} RETURN t, v",
     "SELECT tag, v FROM node WHERE label = 'a' AND v >= {k}"),
    ("MATCH (n IS a) RETURN n.tag AS t UNION MATCH (n IS b) RETURN n.tag AS t",
     "SELECT tag FROM node WHERE label = 'a' UNION SELECT tag FROM node WHERE label = 'b'"),
    ("MATCH (n IS a) FILTER n.v < {k} RETURN n.tag AS t UNION ALL MATCH (n IS b)-[IS t1]->() RETURN n.tag AS t",
     "SELECT tag FROM node WHERE label = 'a' AND v < {k} UNION ALL SELECT n.tag FROM edge e "
     "JOIN node n ON n.label = e.sl AND n.key = e.sk WHERE e.sl = 'b' AND e.type = 't1'"),
    ("MATCH (n IS a) RETURN n.tag AS t, n.v AS v NEXT RETURN DISTINCT t",
     "SELECT DISTINCT tag FROM node WHERE label = 'a'"),
]


def value_text(v):
    """A value as the front door writes it in SQL: text quoted."""
    if v is None:
        return "NULL"
    return "'%s'" % v if isinstance(v, str) else str(v)


def rows_text(rows):
    return sorted("|".join(value_text(v) for v in row) for row in rows)


def run(driver_path, seed):
    rng = random.Random(seed)
    sql = sqlite3.connect(":memory:")
    sql.execute("CREATE TABLE node (label TEXT, key TEXT, v INTEGER, tag TEXT)")
    sql.execute("CREATE TABLE edge (sl TEXT, sk TEXT, type TEXT, dl TEXT, dk TEXT)")
    checks = 0
    with tempfile.TemporaryDirectory() as directory:
        driver = Driver(driver_path, directory + "/db", stop_on_err=True)
        for label in LABELS:
            driver.ask("label", label)
        nodes = []
        for label in LABELS:
            for i in range(rng.randrange(4, 15)):
                node = (label, "k%d" % i, rng.randrange(10), rng.choice(TAGS))
                driver.ask("node", *node)
                sql.execute("INSERT INTO node VALUES (?, ?, ?, ?)", node)
                nodes.append(node[:2])
        edges = set()
        for _ in range(rng.randrange(len(nodes), 3 * len(nodes))):
            source = rng.choice(nodes)
            target = source if rng.random() < 0.1 else rng.choice(nodes)
            edge_type = rng.choice(TYPES)
            driver.ask("link", *source, edge_type, *target)  # a repeat rewrites the one edge
            edges.add((*source, edge_type, *target))
        sql.executemany("INSERT INTO edge VALUES (?, ?, ?, ?, ?)", sorted(edges))
        driver.ask("commit")
        for body, question in QUESTIONS:
            k = rng.randrange(10)
            statement = "SELECT * FROM GRAPH_TABLE (base %s)" % body.format(k=k)
            answer = driver.ask("sql", statement)
            got = sorted(answer.split(";")) if answer else []
            wanted = rows_text(sql.execute(question.format(k=k)).fetchall())
            if got != wanted:
                sys.exit("seed %d: %s\n  got    %s\n  wanted %s" % (seed, statement, got, wanted))
            checks += 1
        driver.close()
    return checks


def main():
    checks = sum(run(sys.argv[1], seed) for seed in SEEDS)
    print("GQL bodies agree with SQLite: %d statements over %d graphs" % (checks, len(SEEDS)))


if __name__ == "__main__":
    main()
