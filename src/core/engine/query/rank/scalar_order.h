// The keys of the Scalar and Driver orders, and the typed value of a scalar
// order key. A Scalar key is the ScalarKey the ordering index holds for the
// candidate: the posting's own bytes when the driver walks that index, else
// encoded from the stored row, so the page follows the index's value order
// (the null key first ascending) whoever drives. A Driver key is the
// posting the walk stood on, which must be the one its kind names.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/query/driver_candidate.h"
#include "core/engine/query/rank/rank_key.h"
#include "core/engine/query/rank/rank_order.h"
#include "core/engine/run/budget_meter.h"
#include "core/engine/run/query_error.h"
#include "core/engine/store/dense_row_reader.h"

namespace dravino::engine::query::rank {

struct ScalarOrderValue {
  struct Null {
    bool operator==(const Null&) const = default;
  };
  std::variant<Null, bool, int64_t, double, std::string> value;
  bool operator==(const ScalarOrderValue&) const = default;
};

// The value of a whole key of the index's declared kind. The decoder's
// Corrupt texts ("missing scalar key tag", ...), or Corrupt "scalar order
// key has a suffix", "scalar integer order value", "scalar order value
// kind".
run::QueryResult<ScalarOrderValue> decode_scalar_order_key(const catalog::IndexDescriptor& index,
                                                           std::span<const uint8_t> key);

// A Scalar order's key from the candidate's posting on the ordering index;
// none when the candidate carries no such posting.
std::optional<RankValue> scalar_order_posting_value(const catalog::IndexDescriptor& index,
                                                    const DriverCandidate& candidate);
// The key the index holds for the stored row's field: the null key for a
// missing or null field. The row reader's Corrupt texts, "scalar index
// field is a historical vector" and "indexed scalar row value: {}".
run::QueryResult<Bytes> scalar_row_key(const catalog::IndexDescriptor& index, const StoredRow& row);
// A Scalar order's key from the stored row's field, counting one row
// decode in `work`: the null key for a missing or null field. The row
// reader's Corrupt texts, "scalar index field is a historical vector" and
// "indexed scalar row value: {}".
run::QueryResult<RankValue> scalar_order_row_value(const catalog::IndexDescriptor& index, const StoredRow& row,
                                                   run::QueryWork& work);

// A Driver order's key. Corrupt "driver order lost its scalar posting key",
// "... spatial cell", "... geometry cell" or "... mapping key" when the
// candidate lacks the posting its kind names.
run::QueryResult<RankValue> driver_order_value(const RankKeyKind& kind, const DriverCandidate& candidate);

}  // namespace dravino::engine::query::rank
