// The query vector of an exact vector order or score leaf, or of an
// approximate vector order, checked against its index once at planning:
// the lanes the walks compare against and their squared norm. The metric is
// the query operator's, not the index's; the caller keeps it, and `ef`.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/index/vector/metric.h"
#include "core/engine/run/query_error.h"

namespace dravino::engine::query {

inline constexpr uint64_t kMaxApproximateEf = 65'536;

struct PreparedVectorQuery {
  catalog::IndexDescriptor index;
  std::vector<float> lanes;  // exactly the index's dimension, all finite
  double squared_norm = 0;   // the lanes widened, squared and summed in lane order
};

// Resolves an exact vector index ("query requires a exact-vector index"),
// whose descriptor must be over a Vector field of dimension 1..=16384
// (Corrupt "exact vector descriptor family/kind"), then checks the lanes:
// InvalidInput "query vector has wrong dimension or non-finite lane",
// "cosine query vector must have nonzero norm" (Cosine only).
run::QueryResult<PreparedVectorQuery> prepare_exact_vector_query(database::Database& db, uint32_t collection,
                                                                 uint64_t index, std::span<const float> lanes,
                                                                 index::vector::VectorMetric metric);

// InvalidInput "approximate vector ef requires 1..=65536" before the index is
// read; then the resolution of a quantized vector or vamana graph index
// ("query index belongs to another collection", "query requires a
// quantized-vector or vamana-graph index", "query index is not ready"),
// check_vector_descriptor, and the lanes as for the exact query.
run::QueryResult<PreparedVectorQuery> prepare_approximate_vector_order(database::Database& db, uint32_t collection,
                                                                       uint64_t index, uint64_t ef,
                                                                       std::span<const float> lanes,
                                                                       index::vector::VectorMetric metric);

// The dimension of a vamana graph or quantized vector descriptor over a
// Vector field of dimension 1..=16384; else Corrupt "vamana graph descriptor
// family/kind" for a vamana graph descriptor, "quantized vector descriptor
// family/kind" for any other.
run::QueryResult<uint64_t> check_vector_descriptor(const catalog::IndexDescriptor& descriptor);

}  // namespace dravino::engine::query
