/*
 * Places encoded keys relative to a predicate's span and says where a walk over it starts. All
 * comparisons go through one bytewise order, so bounds, exact keys and the nullish key agree on
 * it. from_bounds settles contradictory bounds up front, which lets position treat a Range as two
 * independent bound checks.
 */
#include "core/engine/query/scalar_key_range.h"

#include <algorithm>

namespace dravino::engine::query {
namespace {

constexpr uint8_t kNullishKey[] = {0x00};

std::strong_ordering compare(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}

// With lower Excluded 05 and upper Included 09, key 05 is less, 09 is equivalent, and 09 00 is
// greater because a longer key sorts after its prefix.
std::strong_ordering place(std::span<const uint8_t> key, const ScalarKeyRange::Range& r) {
  using Kind = KeyBound::Kind;
  if (r.lower.kind != Kind::Unbounded) {
    const auto c = compare(key, r.lower.key);
    if (c < 0 || (c == 0 && r.lower.kind == Kind::Excluded)) return std::strong_ordering::less;
  }
  if (r.upper.kind != Kind::Unbounded) {
    const auto c = compare(key, r.upper.key);
    if (c > 0 || (c == 0 && r.upper.kind == Kind::Excluded)) return std::strong_ordering::greater;
  }
  return std::strong_ordering::equivalent;
}

}  // namespace

// Lets a split at a key cover it exactly once: an upper bound Included k pairs with a lower bound
// Excluded k.
std::optional<KeyBound> KeyBound::complement() const {
  switch (kind) {
    case Kind::Included: return excluded(key);
    case Kind::Excluded: return included(key);
    case Kind::Unbounded: break;
  }
  return std::nullopt;
}

ScalarKeyRange ScalarKeyRange::from_bounds(KeyBound lower, KeyBound upper) {
  using Kind = KeyBound::Kind;
  if (lower.kind != Kind::Unbounded && upper.kind != Kind::Unbounded) {
    const auto c = compare(lower.key, upper.key);
    // Excluded 05 to Excluded 06 stays a Range, since keys such as 05 00 lie between them.
    if (c > 0 || (c == 0 && (lower.kind == Kind::Excluded || upper.kind == Kind::Excluded))) return Empty{};
  }
  return Range{std::move(lower), std::move(upper)};
}

std::strong_ordering ScalarKeyRange::position(std::span<const uint8_t> key) const {
  struct Placer {
    std::span<const uint8_t> key;
    std::strong_ordering operator()(const Range& r) const { return place(key, r); }
    std::strong_ordering operator()(const Empty&) const { return std::strong_ordering::greater; }
    std::strong_ordering operator()(const Exact& e) const { return compare(key, e.key); }
    std::strong_ordering operator()(const Null&) const { return compare(key, kNullishKey); }
    std::strong_ordering operator()(const Missing&) const { return compare(key, kNullishKey); }
  };
  return std::visit(Placer{key}, span_);
}

// The span borrows this object's key bytes, so it must not outlive the range. An Excluded lower
// key is returned as it is; position calls that key less, so the walk has to step over it.
std::span<const uint8_t> ScalarKeyRange::ascending_start() const {
  struct Start {
    std::span<const uint8_t> operator()(const Range& r) const {
      return r.lower.kind == KeyBound::Kind::Unbounded ? std::span<const uint8_t>{} : r.lower.key;
    }
    std::span<const uint8_t> operator()(const Empty&) const { return {}; }
    std::span<const uint8_t> operator()(const Exact& e) const { return e.key; }
    std::span<const uint8_t> operator()(const Null&) const { return kNullishKey; }
    std::span<const uint8_t> operator()(const Missing&) const { return kNullishKey; }
  };
  return std::visit(Start{}, span_);
}

}  // namespace dravino::engine::query
