#!/usr/bin/env python3
"""Checks the GQL path searches and Reach against networkx.

Usage: path_search_vs_networkx.py PATH_TO_PATH_SEARCH_DRIVER
For each seed the script draws a random typed multigraph (self-loops,
repeated links, parallel edges of one type through edge ids), writes it
through path_search_driver.cpp and keeps it in a networkx MultiDiGraph.
From sampled starts, for directions 0 (->), 1 (<-, the reversed graph) and
2 (-, the undirected graph) and for one edge type or none:
- ANY SHORTEST {1,d} ends, other than the start, are exactly the nodes at
  single_source_shortest_path_length 1..d, each with that many edges, for
  every d; ANY gives the same rows;
- ANY CHEAPEST {1,} costs match single_source_dijkstra_path_length (the
  lightest of parallel edges);
- ACYCLIC {1,k} gives, per end, as many rows as all_simple_edge_paths with
  cutoff k;
- TRAIL {1,k} (directions 0 and 1) gives, per end, as many rows as the
  simple paths of at most k nodes of the line graph from an edge leaving
  the start to one entering the end;
- Reach 1..k gives the distinct ends of ACYCLIC {1,k}, in entity order.
"""
import collections
import pathlib
import random
import sys
import tempfile

import networkx as nx

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[4] / "support"))
from check_support import Driver, expect  # noqa: E402

SEEDS = [20261215, 7, 301, 4096]
TYPES = ["t1", "t2", "t3"]


def rows_of(answer):
    rows = []
    for item in answer.split():
        key, edges, cost = item.split(":")
        rows.append((key, int(edges), int(cost)))
    return rows


def view(graph, edge_type, direction):
    typed = nx.MultiDiGraph()
    typed.add_nodes_from(graph.nodes)
    typed.add_edges_from((u, v, k, d) for u, v, k, d in graph.edges(keys=True, data=True)
                         if edge_type in (None, d["type"]))
    if direction == 1:
        return typed.reverse(copy=True)
    if direction == 2:
        return typed.to_undirected()
    return typed


def trail_counts(walked, start, k):
    """Trails of 1..k edges from start, per end, as simple paths of the line graph."""
    line = nx.line_graph(walked)
    counts = collections.Counter()
    leaving = [e for e in line.nodes if e[0] == start]
    for first in leaving:
        counts[first[1]] += 1
        for last in line.nodes:
            if last == first:
                continue
            for _ in nx.all_simple_paths(line, first, last, cutoff=k - 1):
                counts[last[1]] += 1
    return counts


def run(driver_path, seed):
    rng = random.Random(seed)
    count = rng.randrange(6, 11)
    edges = int(count * rng.choice([1.0, 1.6, 2.4]))
    graph = nx.MultiDiGraph()
    sequence = {}
    checks = 0
    with tempfile.TemporaryDirectory() as directory:
        driver = Driver(driver_path, directory + "/db", stop_on_err=True)
        nodes = ["k%d" % i for i in range(count)]
        for node in nodes:
            sequence[node] = int(driver.ask("put", node))
            graph.add_node(node)

        def cost(u, v, edge_id):
            return 1 + (7 * sequence[u] + 13 * sequence[v] + 3 * edge_id) % 5

        linked = set()  # (source, type, target) of the id-less edges
        for _ in range(edges):
            source = rng.choice(nodes)
            target = source if rng.random() < 0.1 else rng.choice(nodes)
            edge_type = rng.choice(TYPES)
            if (source, edge_type, target) in linked:
                if rng.random() >= 0.3:
                    continue
                edge_id = int(driver.ask("dup", source, edge_type, target))
            else:
                driver.ask("link", source, edge_type, target)
                linked.add((source, edge_type, target))
                edge_id = 0
            # Keys name the direction, so the undirected view keeps a -> b and b -> a apart.
            graph.add_edge(source, target, "%s>%s %s#%d" % (source, target, edge_type, edge_id), type=edge_type,
                           weight=cost(source, target, edge_id))

        for edge_type in [None, rng.choice(TYPES)]:
            typed = edge_type or "-"
            for direction in (0, 1, 2):
                walked = view(graph, edge_type, direction)
                for start in rng.sample(nodes, 3):
                    where = "from %s direction %d type %s (seed %d)" % (start, direction, typed, seed)
                    distance = nx.single_source_shortest_path_length(walked, start)
                    farthest = max(distance.values())
                    for d in range(1, farthest + 2):
                        wanted = {n: at for n, at in distance.items() if 1 <= at <= d and n != start}
                        answers = [driver.ask("search", selector, 0, direction, typed, 1, d, start)
                                   for selector in (1, 2)]
                        expect("ANY and ANY SHORTEST " + where, answers[0], answers[1])
                        got = {key: edges for key, edges, _ in rows_of(answers[1]) if key != start}
                        expect("ANY SHORTEST {1,%d} %s" % (d, where), got, wanted)
                        checks += 1

                    cheapest = nx.single_source_dijkstra_path_length(walked, start, weight="weight")
                    got = {key: c for key, _, c in rows_of(driver.ask("search", 3, 0, direction, typed, 1, "-", start))
                           if key != start}
                    expect("ANY CHEAPEST " + where, got, {n: c for n, c in cheapest.items() if n != start})
                    checks += 1

                    k = rng.randrange(1, 4)
                    acyclic = collections.Counter(key for key, _, _ in rows_of(
                        driver.ask("search", 0, 2, direction, typed, 1, k, start)))
                    wanted = collections.Counter()
                    for end in nodes:
                        if end != start:
                            # Some networkx releases let a self-loop into a simple path: skip those.
                            paths = sum(1 for path in nx.all_simple_edge_paths(walked, start, end, cutoff=k)
                                        if all(edge[0] != edge[1] for edge in path))
                            if paths:
                                wanted[end] = paths
                    expect("ACYCLIC {1,%d} %s" % (k, where), acyclic, wanted)
                    checks += 1

                    reach = driver.ask("reach", direction, typed, 1, k, start).split()
                    expect("Reach 1..%d %s" % (k, where), reach,
                           sorted(acyclic, key=lambda n: sequence[n]))
                    checks += 1

                    if direction != 2:
                        trails = collections.Counter(key for key, _, _ in rows_of(
                            driver.ask("search", 0, 1, direction, typed, 1, k, start)))
                        expect("TRAIL {1,%d} %s" % (k, where), trails, +trail_counts(walked, start, k))
                        checks += 1
        driver.close()
    return checks


def main():
    checks = sum(run(sys.argv[1], seed) for seed in SEEDS)
    print("GQL path searches agree with networkx over %d seeds, %d checks" % (len(SEEDS), checks))


if __name__ == "__main__":
    main()
