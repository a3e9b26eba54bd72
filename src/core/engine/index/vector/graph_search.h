// Searches of a Vamana graph. vamana_greedy_search walks best first from the
// entry node, scoring nodes on their int8 heads and keeping the L nearest in
// a search list; it serves queries and, with the Euclidean distance and an
// examined list, the graph's inserts. vamana_search answers one page of a
// query: the greedy search, then an exact rerank of its hits against the
// rows' sidecars, each hit's head checked to be still the quantization of
// its sidecar. Only reads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/index/vector/candidate.h"
#include "core/engine/index/vector/graph_prune.h"
#include "core/engine/index/vector/graph_store.h"
#include "core/engine/index/vector/metric.h"
#include "core/engine/index/vector/sidecar_rerank.h"
#include "core/engine/index/vector/work_callback.h"
#include "core/engine/store/error.h"

namespace dravino::engine::index::vector {

struct GreedySearchParams {
  VectorMetric metric = VectorMetric::L2;
  uint64_t entry = 0;
  size_t search_list = 0;          // L, at least 1
  uint64_t excluded = 0;           // a sequence never examined
  uint64_t max_examined = UINT64_MAX;
  size_t examined_capacity = 0;    // examined nodes kept as GraphHits; above 0 L2 is Euclidean
  const WorkCallback* work = nullptr;
  // Through the nodes kept on the Database (graph_node_cache.h); an
  // insert's search, which writes next, gives its node cache instead, which
  // reads through the kept nodes it names and holds what they cannot.
  bool kept_nodes = false;
  VamanaNodeCache* upkeep = nullptr;
};

struct GreedySearchResult {
  // The search list's nodes that have a distance, nearest first; none for
  // an upkeep operation's search.
  std::vector<GraphHit> hits;
  // The examined_capacity nearest of the examined nodes that have a
  // distance, by distance then sequence: an insert's link candidates. (The
  // first ones examined would be the walk's first hops, far from the node.)
  std::vector<GraphHit> examined;
  // An upkeep operation's search gives its examined list here instead, read
  // in place: among the Database's kept nodes or in the operation's node
  // cache, which hold the records until the operation writes.
  std::vector<PruneCandidate> examined_in_place;
  uint64_t examined_count = 0;
};

// `query_squared_norm` is the sum of the query's squared lanes in lane
// order; under L2 only a search with an examined list reads it, to screen
// the nodes it scores. Charges kind 1: every 256 examinations and once with
// the rest at the end. Kernel ResourceLimit "vamana graph max_examined
// exceeded" before examination max_examined + 1; Corrupt "vamana graph neighbour record is
// missing" for a listed node without a record; the records' own texts.
Result<GreedySearchResult> vamana_greedy_search(database::Database& db, const catalog::IndexDescriptor& descriptor,
                                                size_t dimension, std::span<const double> query,
                                                double query_squared_norm, const GreedySearchParams& params);

// The hits (a graph node's head each), in sequence order, checked against their sidecars and scored
// exactly; the k nearest after `resume`, best first. A failing callback is
// Cancelled. Corrupt "vamana node locator field/layout mismatch", "vamana
// node locator points to missing sidecar", "vamana node head differs from
// authoritative sidecar". A sidecar found matching is kept beside its node
// in the Database's kept nodes, and not read again while the store
// generation lasts.
Result<std::vector<VectorCandidate>> vamana_rerank(database::Database& db, const catalog::IndexDescriptor& descriptor,
                                                   std::vector<RerankRecord> hits, size_t dimension,
                                                   std::span<const float> query, double query_squared_norm,
                                                   VectorMetric metric, uint64_t k,
                                                   const std::optional<ResumePosition>& resume,
                                                   const WorkCallback& work);

struct VamanaSearchResult {
  std::vector<VectorCandidate> hits;  // at most k, best first
  uint32_t ef = 0;
  uint64_t examined = 0;  // node records the greedy search read
  uint64_t reranked = 0;  // hits handed to the rerank
  VectorScanKind kind = VectorScanKind::VamanaGraphV1;
};

// InvalidInput "vamana graph search requires 1 <= k <= ef <= 65536" before
// the index is read, "index is not a vamana graph index", "index is not
// ready", "query vector has wrong dimension or non-finite lane", "cosine
// query vector must have nonzero norm"; the greedy search's and the
// rerank's failures. An empty graph examines nothing.
Result<VamanaSearchResult> vamana_search(database::Database& db, uint64_t index, std::span<const float> query,
                                         VectorMetric metric, uint64_t k, uint64_t ef,
                                         const std::optional<ResumePosition>& resume, uint64_t max_examined,
                                         const WorkCallback& work);

}  // namespace dravino::engine::index::vector
