#!/usr/bin/env python3
"""Checks the breadth-first search and the endpoint lists against networkx.

Usage: bfs_vs_networkx.py PATH_TO_BFS_DRIVER
For each seed the script draws a random typed multigraph over two
collections (self-loops, repeated links, parallel edges of one type through
edge ids, edges of other types between the same ends, and edges of a second
graph context that the base graph must not see), writes it through two
drivers (bfs_driver.cpp), one database keeping endpoint sets and one that
keeps none, and keeps it in a networkx MultiDiGraph. Then, from every
document, in directions 0, 1 and 2 and for every edge type and none, the
search with minimum = maximum = d must answer exactly the documents at
distance d of single_source_shortest_path_length (over the reversed graph
for direction 1, the undirected one for 2, the type's subgraph when one is
named), for every d up to one past the farthest, and in entity order; one
search from 1 to the farthest depth must answer the union of those levels.
Both databases must list, for every collection, edge type and direction,
exactly the documents that are a source (0) or a destination (1) of an edge
of that type in the base graph.
"""
import pathlib
import random
import sys
import tempfile

import networkx as nx

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[3] / "support"))
from check_support import Driver, expect  # noqa: E402

SEEDS = [20261214, 5, 77, 4242, 31, 900]
COLLECTIONS = ["a", "b"]  # created in this order: every "a" entity sorts first
TYPES = ["t1", "t2", "t3"]


def view(graph, edge_type, direction):
    """The graph a search walks: the type's edges, reversed or undirected."""
    typed = nx.MultiDiGraph()
    typed.add_nodes_from(graph.nodes)
    typed.add_edges_from((u, v, k) for u, v, k, t in graph.edges(keys=True, data="type") if edge_type in (None, t))
    if direction == 1:
        return typed.reverse(copy=True)
    if direction == 2:
        return typed.to_undirected()
    return typed


def run(driver_path, seed):
    rng = random.Random(seed)
    per_collection = rng.randrange(6, 14)
    edges = int(per_collection * 2 * rng.choice([0.6, 1.0, 2.0, 3.5]))
    graph = nx.MultiDiGraph()
    order = {}  # node -> (collection index, sequence)
    with tempfile.TemporaryDirectory() as directory:
        drivers = [Driver(driver_path, directory + "/sets", "sets"), Driver(driver_path, directory + "/nosets",
                                                                            "nosets")]

        def both(*fields):
            answers = [d.ask(*fields) for d in drivers]
            expect("%r in both databases" % (fields,), answers[1], answers[0])
            if answers[0].startswith("ERR"):
                sys.exit("%r failed: %s" % (fields, answers[0]))
            return answers[0]

        for collection in COLLECTIONS:
            for d in drivers:  # ids differ: the second database made a collection of its own first
                d.ask("collection", collection)
        for collection in COLLECTIONS:
            for i in range(per_collection):
                node = (collection, "k%d" % i)
                order[node] = (COLLECTIONS.index(collection), int(both("put", collection, node[1])))
                graph.add_node(node)
        nodes = sorted(graph.nodes)
        for n in range(edges):
            source = rng.choice(nodes)
            target = source if rng.random() < 0.1 else rng.choice(nodes)
            edge_type = rng.choice(TYPES)
            what = rng.random()
            if what < 0.1:
                both("ctx", *source, edge_type, *target)  # not the base graph's
                continue
            if what < 0.2 and graph.has_edge(source, target, edge_type):
                edge_id = both("dup", *source, edge_type, *target)
                graph.add_edge(source, target, "%s#%s" % (edge_type, edge_id), type=edge_type)
            else:
                both("link", *source, edge_type, *target)  # a repeat rewrites the one id-less edge
                graph.add_edge(source, target, edge_type, type=edge_type)
            if n % 50 == 49:
                both("commit")

        def names(found):
            return " ".join("%s:%s" % node for node in sorted(found, key=lambda node: order[node]))

        searches = 0
        for edge_type in [None] + TYPES:
            for direction in (0, 1, 2):
                walked = view(graph, edge_type, direction)
                for start in nodes:
                    distance = nx.single_source_shortest_path_length(walked, start)
                    farthest = max(distance.values())
                    for d in range(farthest + 2):
                        got = drivers[searches % 2].ask("bfs", *start, direction, edge_type or "-", d, d)
                        expect("bfs from %r direction %d type %s depth %d (seed %d)" % (start, direction, edge_type,
                                                                                        d, seed),
                               got, names(n for n, at in distance.items() if at == d))
                        searches += 1
                    got = drivers[0].ask("bfs", *start, direction, edge_type or "-", 1, max(farthest, 1))
                    expect("bfs from %r direction %d type %s depths 1..%d" % (start, direction, edge_type, farthest),
                           got, names(n for n, at in distance.items() if at >= 1))
        for collection in COLLECTIONS:
            for edge_type in TYPES:
                for direction in (0, 1):
                    ends = {(u, v)[direction] for u, v, t in graph.edges(data="type") if t == edge_type}
                    wanted = names(n for n in ends if n[0] == collection)
                    for d in drivers:
                        expect("endpoints of %s %s direction %d" % (collection, edge_type, direction),
                               d.ask("endpoints", collection, edge_type, direction), wanted)
        for d in drivers:
            d.close()
    return searches


def main():
    searches = sum(run(sys.argv[1], seed) for seed in SEEDS)
    print("breadth-first search agrees with networkx over %d seeds, %d searches" % (len(SEEDS), searches))


if __name__ == "__main__":
    main()
