#!/usr/bin/env python3
"""Checks the GQL scan seed and Expand against networkx.

Usage: expand_vs_networkx.py PATH_TO_EXPAND_DRIVER
For each seed the script draws a random typed multigraph over two
collections (self-loops, repeated links, parallel edges of one type through
edge ids, edges of other types between the same ends, and edges of a second
graph context that the base graph must not see), writes it through the
driver (expand_driver.cpp) and keeps it in a networkx MultiDiGraph. A plan
that scans both collections and expands every node, in each direction, with
no type set, one type and two, run at page sizes 1, 3 and 8192, must give
exactly the multiset of (near node, edge) pairs of the graph: each edge
once from its source going out, once from its destination coming in, and
from both ends either way, a self-loop once.
"""
import pathlib
import random
import sys
import tempfile

import networkx as nx

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "support"))
from check_support import Driver  # noqa: E402

SEEDS = [20261215, 8, 61, 977]
COLLECTIONS = ["a", "b"]
TYPES = ["t1", "t2", "t3"]


def name(node):
    return "%s:%s" % node


def expected(graph, direction, types):
    rows = []
    for u, v, data in graph.edges(data=True):
        if types is not None and data["type"] not in types:
            continue
        edge = "%s>%s#%s>%s" % (name(u), data["type"], data["id"], name(v))
        ends = {0: [u], 1: [v], 2: [u] if u == v else [u, v]}[direction]
        rows.extend("%s>%s" % (name(near), edge) for near in ends)
    return sorted(rows)


def run(driver_path, seed):
    rng = random.Random(seed)
    per_collection = rng.randrange(5, 12)
    edges = int(per_collection * 2 * rng.choice([0.5, 1.0, 2.5]))
    graph = nx.MultiDiGraph()
    checks = 0
    with tempfile.TemporaryDirectory() as directory:
        driver = Driver(driver_path, directory + "/db", stop_on_err=True)
        for collection in COLLECTIONS:
            driver.ask("collection", collection)
        for collection in COLLECTIONS:
            for i in range(per_collection):
                node = (collection, "k%d" % i)
                driver.ask("put", collection, node[1])
                graph.add_node(node)
        nodes = sorted(graph.nodes)
        for n in range(edges):
            source = rng.choice(nodes)
            target = source if rng.random() < 0.15 else rng.choice(nodes)
            edge_type = rng.choice(TYPES)
            what = rng.random()
            if what < 0.1:
                driver.ask("ctx", *source, edge_type, *target)  # not the base graph's
            elif what < 0.25 and graph.has_edge(source, target, edge_type):
                edge_id = driver.ask("dup", *source, edge_type, *target)
                graph.add_edge(source, target, "%s#%s" % (edge_type, edge_id), type=edge_type, id=edge_id)
            else:
                driver.ask("link", *source, edge_type, *target)  # a repeat rewrites the one id-less edge
                graph.add_edge(source, target, edge_type, type=edge_type, id="0")
            if n % 40 == 39:
                driver.ask("commit")
        type_sets = [None, [rng.choice(TYPES)], rng.sample(TYPES, 2)]
        for direction in (0, 1, 2):
            for types in type_sets:
                wanted = expected(graph, direction, types)
                for page in (1, 3, 8192):
                    answer = driver.ask("expand", direction, "-" if types is None else ",".join(types), page)
                    got = sorted(answer.split(" ")) if answer else []
                    if got != wanted:
                        sys.exit("expand direction %d types %s page %d (seed %d):\n got    %s\n wanted %s" %
                                 (direction, types, page, seed, got, wanted))
                    checks += 1
        driver.close()
    return checks


def main():
    checks = sum(run(sys.argv[1], seed) for seed in SEEDS)
    print("scan and expand agree with networkx over %d seeds, %d runs" % (len(SEEDS), checks))


if __name__ == "__main__":
    main()
