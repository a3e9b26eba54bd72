/*
 * Checks typed predicate values against an index's kind and encodes them into key ranges.
 * compile_scalar_filter dispatches on the filter's form, and Eq and Range values both go through
 * compile_scalar_predicate, so they meet the same type check and encoder.
 */
#include "core/engine/query/scalar_filter.h"

#include "core/engine/database/resolve_query_index.h"
#include "core/engine/store/scalar_key.h"

namespace dravino::engine::query {
namespace {

using run::QueryError;
using run::QueryResult;

// The ScalarValue alternative an index kind accepts, if any.
std::optional<size_t> accepted_alternative(const store::Kind& kind) {
  switch (kind.tag()) {
    case store::Kind::Tag::Bool: return 0;
    case store::Kind::Tag::Int: return 1;
    case store::Kind::Tag::Real: return 2;
    case store::Kind::Tag::Text: return 3;
    default: return std::nullopt;
  }
}

QueryResult<KeyBound> compile_bound(const store::Kind& kind, const ScalarBound& bound) {
  // Returns before looking at the value, because an unbounded bound carries a default one, a Bool
  // false, which an Int index would refuse.
  if (bound.kind == KeyBound::Kind::Unbounded) return KeyBound::unbounded();
  auto key = compile_scalar_predicate(kind, bound.value);
  if (!key) return std::unexpected(std::move(key.error()));
  return KeyBound{bound.kind, std::move(*key)};
}

}  // namespace

QueryResult<catalog::IndexDescriptor> resolve_scalar_index(database::Database& db, uint32_t collection,
                                                           uint64_t index) {
  return database::resolve_query_index(db, collection, index, catalog::IndexFamily::Scalar, "scalar");
}

QueryResult<std::vector<uint8_t>> compile_scalar_predicate(const store::Kind& kind, const ScalarValue& value) {
  // An empty optional equals no index, so kinds without a scalar alternative are refused here as
  // well. An integer 3 against a Real index compares 2 with 1 and is refused.
  if (accepted_alternative(kind) != value.index()) {
    return std::unexpected(
        QueryError::database(Error::invalid_input("scalar predicate value does not match the index kind")));
  }
  const JsonValue json = std::visit([](const auto& v) { return JsonValue(v); }, value);
  auto key = store::ScalarKey::encode_value(kind, &json);
  if (!key) return std::unexpected(QueryError::from_engine(std::move(key.error())));
  return std::move(*key);
}

QueryResult<ScalarKeyRange> compile_scalar_filter(const store::Kind& kind, const ScalarFilter& filter) {
  struct Compiler {
    const store::Kind& kind;
    QueryResult<ScalarKeyRange> operator()(const ScalarFilter::Eq& eq) const {
      auto key = compile_scalar_predicate(kind, eq.value);
      if (!key) return std::unexpected(std::move(key.error()));
      return ScalarKeyRange::Exact{std::move(*key)};
    }
    QueryResult<ScalarKeyRange> operator()(const ScalarFilter::Range& range) const {
      // The lower bound is compiled first, so its error is the one reported when both values are
      // bad.
      auto lower = compile_bound(kind, range.lower);
      if (!lower) return std::unexpected(std::move(lower.error()));
      auto upper = compile_bound(kind, range.upper);
      if (!upper) return std::unexpected(std::move(upper.error()));
      return ScalarKeyRange::from_bounds(std::move(*lower), std::move(*upper));
    }
    // The nullish forms carry no value to encode, so they succeed for every kind.
    QueryResult<ScalarKeyRange> operator()(const ScalarFilter::IsNull&) const { return ScalarKeyRange::Null{}; }
    QueryResult<ScalarKeyRange> operator()(const ScalarFilter::IsMissing&) const {
      return ScalarKeyRange::Missing{};
    }
  };
  return std::visit(Compiler{kind}, filter.value);
}

}  // namespace dravino::engine::query
