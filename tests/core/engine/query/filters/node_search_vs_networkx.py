#!/usr/bin/env python3
"""Checks searches under node predicates against networkx and GeographicLib.

Usage: node_search_vs_networkx.py PATH_TO_NODE_SEARCH_DRIVER
The driver prints its documents (an Int n, sometimes NULL, and a point, in
two collections), its typed edges, and the answers of random searches with
minimum = maximum = d under one or two node predicates: an equality, an
inclusive range, a box, a radius. A node passes when it is of each
predicate's collection and meets it; the radius is measured with
Geodesic.WGS84.Inverse (python3-geographiclib), and a search is left out
when one of its radius predicates has a point within 1e-6 m of the radius.
The answer must be the nodes at distance d from the start by
single_source_shortest_path_length (python3-networkx) over the subgraph of
the start and the nodes that pass, of the type's edges when one is named,
reversed for direction 1 and undirected for 2, in (collection, sequence)
order.
"""
import subprocess
import sys

import networkx as nx
from geographiclib.geodesic import Geodesic

WGS84 = Geodesic.WGS84
TOLERANCE_M = 1e-6


class Ambiguous(Exception):
    pass


def holds(predicate, node, value, lon, lat):
    words = predicate.split()
    if int(words[1]) != node[0]:
        return False
    if words[0] == "eq":
        return value is not None and value == int(words[2])
    if words[0] == "range":
        return value is not None and int(words[2]) <= value <= int(words[3])
    if words[0] == "bbox":
        west, east, south, north = map(float, words[2:6])
        return west <= lon <= east and south <= lat <= north
    lon0, lat0, metres = map(float, words[2:5])
    s12 = WGS84.Inverse(lat0, lon0, lat, lon)["s12"]
    if abs(s12 - metres) <= TOLERANCE_M:
        raise Ambiguous()
    return s12 <= metres


def view(graph, edge_type, direction):
    typed = nx.MultiDiGraph()
    typed.add_nodes_from(graph.nodes)
    typed.add_edges_from((u, v) for u, v, t in graph.edges(data="type") if edge_type in (None, t))
    if direction == 1:
        return typed.reverse(copy=True)
    if direction == 2:
        return typed.to_undirected()
    return typed


def main():
    out = subprocess.run([sys.argv[1]], capture_output=True, text=True, check=True).stdout
    graph = nx.MultiDiGraph()
    documents = {}
    failures, checked, left_out, nonempty = [], 0, 0, 0
    for line in out.splitlines():
        fields = line.split()
        if fields[0] == "node":
            node = (int(fields[1]), int(fields[2]))
            value = None if fields[3] == "null" else int(fields[3])
            documents[node] = (value, float(fields[4]), float(fields[5]))
            graph.add_node(node)
            continue
        if fields[0] == "edge":
            graph.add_edge((int(fields[1]), int(fields[2])), (int(fields[4]), int(fields[5])), type=fields[3])
            continue
        head, _, answer = line.partition(" = ")
        parts = head.split(" ; ")
        words = parts[0].split()
        start = (int(words[1]), int(words[2]))
        direction, edge_type, depth = int(words[3]), None if words[4] == "-" else words[4], int(words[5])
        try:
            passing = {n for n, doc in documents.items() if all(holds(p, n, *doc) for p in parts[1:])}
        except Ambiguous:
            left_out += 1
            continue
        walked = view(graph, edge_type, direction).subgraph(passing | {start})
        distance = nx.single_source_shortest_path_length(walked, start)
        want = " ".join("%d:%d" % n for n in sorted(n for n, at in distance.items() if at == depth))
        checked += 1
        if depth > 0 and want:
            nonempty += 1
        if answer != want:
            failures.append("%s\n  networkx: %s" % (line, want))
    if failures or checked < 1000 or nonempty < 100:
        print("\n".join(failures[:20]) or "only %d searches checked, %d reaching a node" % (checked, nonempty))
        sys.exit(1)
    print("%d searches agree (%d reaching a node, %d left out at a radius' edge)" % (checked, nonempty, left_out))


if __name__ == "__main__":
    main()
