// Scalar predicates as a query states them (plain typed values against a
// scalar index) and their preparation into the encoded key spans that the
// scalar cursors and membership builders walk. A value must be of the
// variant its index's kind names: there is no coercion, so 3.0 never finds
// an Int key nor 3 a Real one.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/query/scalar_key_range.h"
#include "core/engine/run/query_error.h"
#include "core/engine/store/kind.h"

namespace dravino::engine::query {

// Bool, Int, Real, Text (UTF-8 bytes), in this order.
using ScalarValue = std::variant<bool, int64_t, double, std::string>;

// A KeyBound over a value not yet encoded.
struct ScalarBound {
  static ScalarBound included(ScalarValue value) { return {KeyBound::Kind::Included, std::move(value)}; }
  static ScalarBound excluded(ScalarValue value) { return {KeyBound::Kind::Excluded, std::move(value)}; }
  static ScalarBound unbounded() { return {KeyBound::Kind::Unbounded, {}}; }

  KeyBound::Kind kind = KeyBound::Kind::Unbounded;
  ScalarValue value;  // ignored when unbounded
};

struct ScalarFilter {
  struct Eq {
    ScalarValue value;
  };
  struct Range {
    ScalarBound lower;
    ScalarBound upper;
  };
  // IS NULL and IS MISSING walk the same nullish key; the row tells them
  // apart.
  struct IsNull {};
  struct IsMissing {};

  std::variant<Eq, Range, IsNull, IsMissing> value;
};

// resolve_query_index for the scalar family: InvalidInput "query index
// belongs to another collection", "query requires a scalar index", "query
// index is not ready".
run::QueryResult<catalog::IndexDescriptor> resolve_scalar_index(database::Database& db, uint32_t collection,
                                                                uint64_t index);

// The ScalarKey bytes of `value` for an index over `kind`. InvalidInput
// "scalar predicate value does not match the index kind" for a value of
// another variant or an index over Json, Geo, Point or Vector; the encoder's
// refusals ("finite scalar Real value required", "scalar Text index value
// exceeds 1024 UTF-8 bytes"). -0.0 encodes as +0.0.
run::QueryResult<std::vector<uint8_t>> compile_scalar_predicate(const store::Kind& kind, const ScalarValue& value);

// Eq: Exact; Range: both values encoded, lower first, then
// ScalarKeyRange::from_bounds; IsNull: Null; IsMissing: Missing. Fails as
// compile_scalar_predicate.
run::QueryResult<ScalarKeyRange> compile_scalar_filter(const store::Kind& kind, const ScalarFilter& filter);

}  // namespace dravino::engine::query
