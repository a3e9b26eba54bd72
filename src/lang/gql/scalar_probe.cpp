#include "lang/gql/scalar_probe.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "core/kernel/fault.h"

namespace dravino::lang::gql {

namespace {

using engine::query::ScalarBound;
using engine::query::ScalarFilter;
using engine::query::ScalarValue;
using engine::query::gql::GqlValue;
using Op = sql::CompareOp;
using Probe = std::optional<ScalarFilter>;

constexpr double kTwo63 = 0x1p63;

// The one-sided filter of `op` at `bound`.
ScalarFilter compare_at(Op op, ScalarValue bound) {
  switch (op) {
    case Op::Eq: return {ScalarFilter::Eq{std::move(bound)}};
    case Op::Lt: return {ScalarFilter::Range{ScalarBound::unbounded(), ScalarBound::excluded(std::move(bound))}};
    case Op::Le: return {ScalarFilter::Range{ScalarBound::unbounded(), ScalarBound::included(std::move(bound))}};
    case Op::Gt: return {ScalarFilter::Range{ScalarBound::excluded(std::move(bound)), ScalarBound::unbounded()}};
    case Op::Ge: return {ScalarFilter::Range{ScalarBound::included(std::move(bound)), ScalarBound::unbounded()}};
    case Op::Ne: break;
  }
  kernel::fault("an index probe compares with one of = < <= > >=");
}

// Every value of the key between two finite ends: the range a bound past
// every stored value leaves, which unlike an open range holds no NULL key.
template <typename T>
ScalarFilter every_value(T low, T high) {
  return {ScalarFilter::Range{ScalarBound::included(low), ScalarBound::included(high)}};
}

bool below(Op op) { return op == Op::Lt || op == Op::Le; }
bool above(Op op) { return op == Op::Gt || op == Op::Ge; }

// A float against Int keys: equality only with an integral float; `<` and
// `>=` move to the ceiling, `<=` and `>` to the floor, which keep the same
// integers. At or past 2^63 (NaN included) every integer is below the value,
// at or past -2^63 every one above it.
Probe float_against_int(Op op, double f) {
  if (std::isnan(f) || f >= kTwo63) {
    return below(op) ? Probe(every_value(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()))
                     : std::nullopt;
  }
  if (f < -kTwo63) {
    return above(op) ? Probe(every_value(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()))
                     : std::nullopt;
  }
  // In [-2^63, 2^63) the ceiling and the floor are integers of that range
  // (doubles this large have no fraction), so the casts are exact.
  switch (op) {
    case Op::Eq: return std::trunc(f) == f ? Probe(compare_at(op, static_cast<int64_t>(f))) : std::nullopt;
    case Op::Lt:
    case Op::Ge: return compare_at(op, static_cast<int64_t>(std::ceil(f)));
    default: return compare_at(op, static_cast<int64_t>(std::floor(f)));
  }
}

// An integer against Real keys. The nearest double `d` either equals it, or
// no double lies between the two: then `< i` and `<= i` keep the doubles up
// to d (d below i) or below d (d above i), and `>`, `>=` the mirror.
Probe int_against_real(Op op, int64_t i) {
  const double d = static_cast<double>(i);
  // d can round up to 2^63, which no int64 holds.
  const int order = d >= kTwo63 ? 1 : (static_cast<int64_t>(d) > i) - (static_cast<int64_t>(d) < i);
  if (order == 0) return compare_at(op, d);
  if (op == Op::Eq) return std::nullopt;
  if (below(op)) return compare_at(order < 0 ? Op::Le : Op::Lt, d);
  return compare_at(order > 0 ? Op::Ge : Op::Gt, d);
}

// A float against Real keys, which are finite: an infinite or NaN bound is
// past every key.
Probe float_against_real(Op op, double f) {
  if (std::isfinite(f)) return compare_at(op, f);
  const bool low = f < 0;  // -inf; NaN orders above every number
  const bool keeps_all = low ? above(op) : below(op);
  return keeps_all ? Probe(every_value(std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max()))
                   : std::nullopt;
}

}  // namespace

LangResult<Probe> scalar_probe_filter(std::string_view property, engine::store::Kind key, Op op,
                                      const GqlValue& value) {
  using Kind = GqlValue::Kind;
  using Tag = engine::store::Kind::Tag;
  if (value.is_null()) return Probe();
  switch (key.tag()) {
    case Tag::Int:
      if (value.kind() == Kind::Int) return compare_at(op, value.as_int());
      if (value.kind() == Kind::Float) return float_against_int(op, value.as_float());
      break;
    case Tag::Real:
      if (value.kind() == Kind::Int) return int_against_real(op, value.as_int());
      if (value.kind() == Kind::Float) return float_against_real(op, value.as_float());
      break;
    case Tag::Text:
      if (value.kind() == Kind::Text) return compare_at(op, value.as_text());
      break;
    case Tag::Bool:
      if (value.kind() == Kind::Bool) return compare_at(op, value.as_bool());
      break;
    default: break;
  }
  return std::unexpected(LangError::sql(fmt::format("`{}` is indexed as {} and is compared with {}", property,
                                                    key.display(), GqlValue::kind_name(value.kind())),
                                        "42804"));
}

}  // namespace dravino::lang::gql
