/*
 * Turns index key bytes, driver postings and stored rows into the values candidates are ordered
 * by, and decodes such a key back into a typed value. scalar_order_posting_value answers with none
 * instead of an error when the candidate has no matching posting, which leaves a caller free to go
 * on to scalar_order_row_value; both yield key bytes of one form, so their results can be
 * compared. driver_order_value has no such fallback and fails with Corrupt.
 */
#include "core/engine/query/rank/scalar_order.h"

#include "core/engine/query/index_field_values.h"
#include "core/engine/store/scalar_key.h"

namespace dravino::engine::query::rank {

using run::QueryResult;

namespace {

std::unexpected<run::QueryError> corrupt(std::string_view text) { return run::query_failure(Error::corrupt(text)); }

ScalarIndexView view_of(const catalog::IndexDescriptor& index) {
  return ScalarIndexView{index.kind, index.expression ? &*index.expression : nullptr};
}

// Null both when the candidate has no posting and when it holds another type; the pointer looks
// into the candidate and must not outlive it.
template <typename P>
const P* posting_as(const DriverCandidate& candidate) {
  return candidate.posting ? std::get_if<P>(&candidate.posting->value) : nullptr;
}

}  // namespace

QueryResult<ScalarOrderValue> decode_scalar_order_key(const catalog::IndexDescriptor& index,
                                                      std::span<const uint8_t> key) {
  auto decoded = store::ScalarKey::decode(index.kind, key);
  if (!decoded) return run::query_failure(std::move(decoded.error()));
  // The decoder may stop before the end of the bytes: a 12-byte key whose value takes 9 leaves 3
  // over, and is refused rather than cut short.
  if (decoded->length < key.size()) return corrupt("scalar order key has a suffix");
  const JsonValue& v = decoded->value;
  // Null is taken before the kinds are compared, so a null key is accepted whatever the index's
  // kind.
  if (v.is_null()) return ScalarOrderValue{ScalarOrderValue::Null{}};
  const store::Kind kind = index.kind;
  if (v.is_boolean() && kind == store::Kind::Bool) return ScalarOrderValue{v.get<bool>()};
  if (v.is_number() && kind == store::Kind::Int) {
    const auto i = json::json_as_i64(v);
    if (!i) return corrupt("scalar integer order value");
    return ScalarOrderValue{*i};
  }
  if (v.is_number() && kind == store::Kind::Real) return ScalarOrderValue{*json::json_as_f64(v)};
  if (v.is_string() && kind == store::Kind::Text) return ScalarOrderValue{v.get<std::string>()};
  return corrupt("scalar order value kind");
}

std::optional<RankValue> scalar_order_posting_value(const catalog::IndexDescriptor& index,
                                                    const DriverCandidate& candidate) {
  const auto* posting = posting_as<DriverPosting::Scalar>(candidate);
  // A scalar posting from another index holds a key of that index, so the type alone is not enough
  // to accept it.
  if (posting == nullptr || posting->index != index.id) return std::nullopt;
  return RankValue{RankValue::Scalar{posting->key}};
}

QueryResult<Bytes> scalar_row_key(const catalog::IndexDescriptor& index, const StoredRow& row) {
  auto field = store::read_row_field(*row.layout, row.bytes, index.field);
  if (!field) return run::query_failure(std::move(field.error()));
  auto key = scalar_index_value(*field, view_of(index));
  if (!key) return run::query_failure(std::move(key.error()));
  return std::move(*key);
}

QueryResult<RankValue> scalar_order_row_value(const catalog::IndexDescriptor& index, const StoredRow& row,
                                              run::QueryWork& work) {
  // Counted before the read, so a row that fails to decode is counted too.
  work.count_row_decode();
  auto key = scalar_row_key(index, row);
  if (!key) return std::unexpected(std::move(key.error()));
  return RankValue{RankValue::Scalar{std::move(*key)}};
}

QueryResult<RankValue> driver_order_value(const RankKeyKind& kind, const DriverCandidate& candidate) {
  using K = RankKeyKind;
  using V = RankValue;
  if (std::holds_alternative<K::Entity>(kind.value)) return V{V::Entity{}};
  if (const auto* k = std::get_if<K::Scalar>(&kind.value)) {
    const auto* p = posting_as<DriverPosting::Scalar>(candidate);
    if (p == nullptr || p->index != k->index) return corrupt("driver order lost its scalar posting key");
    return V{V::Scalar{p->key}};
  }
  if (const auto* k = std::get_if<K::Cell>(&kind.value)) {
    const auto* p = posting_as<DriverPosting::Point>(candidate);
    if (p == nullptr || p->index != k->index) return corrupt("driver order lost its spatial cell");
    return V{V::Cell{p->hilbert}};
  }
  if (const auto* k = std::get_if<K::GeomCell>(&kind.value)) {
    const auto* p = posting_as<DriverPosting::Geometry>(candidate);
    if (p == nullptr || p->index != k->index) return corrupt("driver order lost its geometry cell");
    return V{V::GeomCell{p->level, p->cell}};
  }
  // Reached by every kind not tested above, so a new kind needs its own branch before this one; no
  // index id is compared here.
  const auto* p = posting_as<DriverPosting::Key>(candidate);
  if (p == nullptr) return corrupt("driver order lost its mapping key");
  return V{V::Key{p->key}};
}

}  // namespace dravino::engine::query::rank
