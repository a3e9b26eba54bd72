#!/usr/bin/env python3
"""Checks the C edge calls against a networkx MultiDiGraph.

Usage: edges_vs_networkx.py PATH_TO_EDGES_DRIVER
For each seed the script draws a run of links, links with properties,
unlinks, document deletes and puts over two collections (self-loops,
repeats and several edge types included), feeds it line by line to the
driver (edges_driver.cpp), which applies it through the C calls, and keeps
the same graph in a MultiDiGraph whose edge keys are the edge types (one
edge per source, type and destination). Now and then it asks
dravino_neighbours for every document, in directions 0, 1, 2 and others,
for each type and for none, with limits around the true count, and
dravino_scan_count_edges, and requires the answers the graph gives: the
distinct neighbours in creation order of their documents, each with the
document dravino_get answers, or a refusal exactly past the limit.
"""
import json
import pathlib
import random
import sys
import tempfile

import networkx as nx

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "support"))
from check_support import Driver, expect  # noqa: E402

SEEDS = [20250301, 7, 99991]
OPS = 360
DOCS = 14  # per collection: incident edges stay far below the delete bound
TYPES = ["x", "y", "z"]
COLLECTIONS = ["a", "b"]  # created in this order, so "a" has the lower id
LIMIT_REFUSAL = ("dravino_neighbours with limit %d refused: a neighbour answer is complete or refused, and the "
                 "bound is 256 edges (docs/core/GRAPH_CONTRACT.md §4.1); a wider walk is GRAPH_TABLE")
TOO_MANY = ("5", 'InvalidInput("neighbor result exceeds requested complete-result limit")')


class Model:
    def __init__(self):
        self.graph = nx.MultiDiGraph()
        self.documents = {}  # (collection, key) -> document
        self.order = {}  # (collection, key) -> (collection index, creation number)
        self.created = 0

    def missing(self, collection, key):
        return ("7", "no row `%s` in collection `%s`" % (key, collection))

    def put(self, node, document):
        if node not in self.documents:
            self.created += 1
            self.order[node] = (COLLECTIONS.index(node[0]), self.created)
            self.graph.add_node(node)
        self.documents[node] = document
        return ("0",)

    def delete(self, node):
        if node not in self.documents:
            return ("0",)
        del self.documents[node]
        self.graph.remove_node(node)
        return ("1",)

    def link(self, source, edge_type, target):
        for node in (source, target):
            if node not in self.documents:
                return ("-1",) + self.missing(*node)
        self.graph.add_edge(source, target, key=edge_type)
        return ("0",)

    def unlink(self, source, edge_type, target):
        if self.graph.number_of_edges() == 0:
            return ("0",)
        for node in (source, target):
            if node not in self.documents:
                return ("-1",) + self.missing(*node)
        if self.graph.has_edge(source, target, edge_type):
            self.graph.remove_edge(source, target, edge_type)
            return ("1",)
        return ("0",)

    def neighbours(self, node, edge_type, direction, limit):
        if limit > 256:
            return ("NULL", "1", LIMIT_REFUSAL % limit)
        if node not in self.documents:
            return ("NULL",) + self.missing(*node)
        found = set()
        walk_out = direction & 0xFF != 1
        walk_in = direction & 0xFF != 0
        if walk_out:
            found.update(v for _, v, k in self.graph.out_edges(node, keys=True) if edge_type in (None, k))
        if walk_in:
            found.update(u for u, _, k in self.graph.in_edges(node, keys=True) if edge_type in (None, k))
        if len(found) > limit:
            return ("NULL",) + TOO_MANY
        answer = [{"collection": c, "document": dict(self.documents[(c, k)], _key=k), "key": k}
                  for c, k in sorted(found, key=lambda n: self.order[n])]
        return (json.dumps(answer, separators=(",", ":"), sort_keys=True, ensure_ascii=False),)


def check_all(driver, model, rng):
    expect("edge count", driver.ask_fields("count"), (str(model.graph.number_of_edges()),))
    for node in sorted(model.documents):
        for edge_type in [None] + TYPES:
            for direction in (0, 1, 2, 7, 256, -1):
                true_count = len(json.loads(model.neighbours(node, edge_type, direction, 256)[0]))
                for limit in sorted({max(true_count - 1, 0), true_count, true_count + 1, 256, 257, 1 << 40}):
                    got = driver.ask_fields("neighbours", node[0], node[1], edge_type or "-", direction, limit)
                    expect("neighbours %r %r %d limit %d" % (node, edge_type, direction, limit), got,
                           model.neighbours(node, edge_type, direction, limit))
                    if len(got) == 1 and rng.random() < 0.05:
                        for entry in json.loads(got[0]):
                            expect("the document of %r" % entry["key"],
                                   driver.ask_fields("get", entry["collection"], entry["key"]),
                                   (json.dumps(entry["document"], separators=(",", ":"), sort_keys=True,
                                               ensure_ascii=False),))
    missing = ("a", "nobody")
    expect("a missing start", driver.ask_fields("neighbours", "a", "nobody", "-", 0, 10),
           model.neighbours(missing, None, 0, 10))
    expect("an unknown collection", driver.ask_fields("neighbours", "nowhere", "k", "-", 0, 10),
           ("NULL", "5", "collection `nowhere` is not in the catalog"))


def run(driver_path, seed):
    rng = random.Random(seed)
    model = Model()
    with tempfile.TemporaryDirectory() as directory:
        driver = Driver(driver_path, directory + "/db")
        for collection in COLLECTIONS:
            expect("collection", driver.ask_fields("collection", collection), ("1",))
        # Before any edge, unlink answers 0 whatever it names.
        expect("unlink without edges", driver.ask_fields("unlink", "nowhere", "k", "x", "a", "k"), ("0",))

        def node():
            return (rng.choice(COLLECTIONS), "k%d" % rng.randrange(DOCS))

        for collection in COLLECTIONS:
            for i in range(DOCS):
                document = {"n": i}
                expect("put", driver.ask_fields("put", collection, "k%d" % i, json.dumps(document)),
                       model.put((collection, "k%d" % i), document))
        for op in range(OPS):
            what = rng.random()
            source, target, edge_type = node(), node(), rng.choice(TYPES)
            if rng.random() < 0.1:
                target = source
            if what < 0.35:
                got = driver.ask_fields("link", source[0], source[1], edge_type, target[0], target[1])
                expect("link", got, model.link(source, edge_type, target))
            elif what < 0.55:
                properties = {"w": rng.randrange(100)}
                got = driver.ask_fields("link_with", source[0], source[1], edge_type, target[0], target[1],
                                        json.dumps(properties))
                expect("link_with", got, model.link(source, edge_type, target))
            elif what < 0.8:
                got = driver.ask_fields("unlink", source[0], source[1], edge_type, target[0], target[1])
                expect("unlink", got, model.unlink(source, edge_type, target))
            elif what < 0.88:
                expect("delete", driver.ask_fields("delete", source[0], source[1]), model.delete(source))
            else:
                document = {"n": rng.randrange(1000)}
                expect("put", driver.ask_fields("put", source[0], source[1], json.dumps(document)),
                       model.put(source, document))
            if op % 90 == 89:
                check_all(driver, model, rng)
        driver.close()


def main():
    for seed in SEEDS:
        run(sys.argv[1], seed)
    print("edges agree with networkx over %d seeds" % len(SEEDS))


if __name__ == "__main__":
    main()
