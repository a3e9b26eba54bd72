/*
 * Turns a caller's raw query vector into one that is ready for a walk. Both entry points first
 * obtain an index descriptor and check its kind, then hand it to one shared step that validates
 * the lanes, copies them and computes their norm. The exact path leaves index resolution to the
 * database's resolver, while the approximate path makes its own checks because it accepts two
 * index families. The first failing check decides the error.
 */
#include "core/engine/query/vector_query.h"

#include "core/engine/database/database.h"
#include "core/engine/database/resolve_query_index.h"

namespace dravino::engine::query {
namespace {

using catalog::IndexFamily;
using run::QueryError;
using run::QueryResult;

// For errors raised by the checks here; errors returned by other engine calls go through
// QueryError::from_engine instead.
std::unexpected<QueryError> refuse(Error e) { return std::unexpected(QueryError::database(std::move(e))); }

// Both bounds are inclusive, and a dimension of 0 fails even when the kind is a vector.
bool vector_kind(const catalog::IndexDescriptor& d) {
  const uint64_t dimension = d.kind.dimension();
  return d.kind.is_vector() && dimension >= 1 && dimension <= catalog::MAX_VECTOR_DIMENSION;
}

QueryResult<PreparedVectorQuery> prepare_lanes(catalog::IndexDescriptor descriptor, std::span<const float> lanes,
                                               index::vector::VectorMetric metric) {
  // The norm comes before the return because the descriptor, whose dimension it needs, is moved
  // away there.
  auto norm = index::vector::search_query_norm(lanes, descriptor.kind.dimension(), metric);
  if (!norm) return std::unexpected(QueryError::from_engine(std::move(norm.error())));
  return PreparedVectorQuery{std::move(descriptor), {lanes.begin(), lanes.end()}, *norm};
}

}  // namespace

QueryResult<PreparedVectorQuery> prepare_exact_vector_query(database::Database& db, uint32_t collection,
                                                            uint64_t index, std::span<const float> lanes,
                                                            index::vector::VectorMetric metric) {
  auto descriptor = database::resolve_query_index(db, collection, index, IndexFamily::ExactVector, "exact-vector");
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  if (!vector_kind(*descriptor)) return refuse(Error::corrupt("exact vector descriptor family/kind"));
  return prepare_lanes(std::move(*descriptor), lanes, metric);
}

QueryResult<PreparedVectorQuery> prepare_approximate_vector_order(database::Database& db, uint32_t collection,
                                                                  uint64_t index, uint64_t ef,
                                                                  std::span<const float> lanes,
                                                                  index::vector::VectorMetric metric) {
  // Both 0 and 65537 are refused here, whatever index was named.
  if (ef < 1 || ef > kMaxApproximateEf) {
    return refuse(Error::invalid_input("approximate vector ef requires 1..=65536"));
  }
  auto descriptor = db.cached_index_descriptor(index);
  if (!descriptor) return std::unexpected(QueryError::from_engine(std::move(descriptor.error())));
  // The order of these checks fixes the message: an index that is both in another collection and
  // not ready is reported as belonging to another collection.
  if (descriptor->collection != collection) {
    return refuse(Error::invalid_input("query index belongs to another collection"));
  }
  if (descriptor->family != IndexFamily::QuantizedVector && descriptor->family != IndexFamily::VamanaGraph) {
    return refuse(Error::invalid_input("query requires a quantized-vector or vamana-graph index"));
  }
  if (descriptor->lifecycle.state != catalog::IndexState::Ready) {
    return refuse(Error::invalid_input("query index is not ready"));
  }
  // The family is already known to be one of the two, so only the kind or dimension can fail here;
  // the returned dimension is not needed.
  if (auto checked = check_vector_descriptor(*descriptor); !checked) return std::unexpected(std::move(checked.error()));
  return prepare_lanes(std::move(*descriptor), lanes, metric);
}

QueryResult<uint64_t> check_vector_descriptor(const catalog::IndexDescriptor& descriptor) {
  if (descriptor.family == IndexFamily::VamanaGraph) {
    if (!vector_kind(descriptor)) return refuse(Error::corrupt("vamana graph descriptor family/kind"));
  } else if (descriptor.family != IndexFamily::QuantizedVector || !vector_kind(descriptor)) {
    return refuse(Error::corrupt("quantized vector descriptor family/kind"));
  }
  return descriptor.kind.dimension();
}

}  // namespace dravino::engine::query
