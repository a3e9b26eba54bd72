/*
 * Compares ranked candidates and turns a winner's key into the compact form a cursor resumes from,
 * and back. Every comparison runs through value_order, which weighs the kind first and then the
 * value under the page's direction; ordered adds the entity as the tie-break. resume_point_of and
 * rank_key_of must stay inverses, kind by kind, so that a rebuilt key compares equal to the winner
 * that left it. The edge, the row and the handed bytes are lost on that trip, which is harmless to
 * the order because no comparison reads them.
 */
#include "core/engine/query/rank/rank_key.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace dravino::engine::query::rank {

namespace {

// Comparing 0 with the ordering flips it: less becomes greater, while equal stays equal and still
// falls through to the tie-break.
std::strong_ordering reversed_if(std::strong_ordering o, bool descending) {
  return descending ? 0 <=> o : o;
}

// IEEE 754 total order (-0.0 before +0.0), reversed when descending.
std::strong_ordering total_order(double a, double b, bool descending) {
  return reversed_if(std::strong_order(a, b), descending);
}

// Bytes compare unsigned and a prefix sorts first, so {1, 2} precedes {1, 2, 0}; descending
// reverses that too.
std::strong_ordering bytes_order(const Bytes& a, const Bytes& b, bool descending) {
  return reversed_if(std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end()), descending);
}

// Steps 2 and 3 of the order: the values alone.
std::strong_ordering value_order(const RankValue& a, const RankValue& b, bool descending) {
  using V = RankValue;
  if (a.kind() != b.kind()) {
    // Only Score and Unscored meet, Unscored last in both directions; any
    // other pair is never built, and ranks by kind to stay a total order.
    return a.kind() <=> b.kind();
  }
  // Both kinds are equal from here on, so each std::get matches. The case numbers are variant
  // indexes, so reordering the variant means changing them here and in rank_key_of.
  switch (a.kind()) {
    case 1:
      return bytes_order(std::get<V::Scalar>(a.value).key, std::get<V::Scalar>(b.value).key, descending);
    case 2: {
      const double x = std::get<V::Score>(a.value).value;
      const double y = std::get<V::Score>(b.value).value;
      // False sorts before true, so the NaN side is the greater one, and two NaNs tie whatever
      // their bits. Left to total_order, a descending page would put a positive NaN first.
      if (std::isnan(x) || std::isnan(y)) return std::isnan(x) <=> std::isnan(y);  // NaN last, both ways
      return total_order(x, y, descending);
    }
    case 3:
      return reversed_if(std::get<V::Cell>(a.value).cell <=> std::get<V::Cell>(b.value).cell, descending);
    case 4: {
      const auto& x = std::get<V::GeomCell>(a.value);
      const auto& y = std::get<V::GeomCell>(b.value);
      // The level outweighs the cell: ascending, (3, 900) comes before (4, 10).
      return reversed_if(std::pair(x.level, x.cell) <=> std::pair(y.level, y.cell), descending);
    }
    case 5:
      return bytes_order(std::get<V::Key>(a.value).key, std::get<V::Key>(b.value).key, descending);
    case 6: {
      const auto& x = std::get<V::Edge>(a.value).value;
      const auto& y = std::get<V::Edge>(b.value).value;
      // The operands are swapped so that an absent x against a present y gives true <=> false,
      // which is greater. Two absent values tie.
      if (!x || !y) return y.has_value() <=> x.has_value();  // absent last, both ways
      return total_order(*x, *y, descending);
    }
    default:  // Entity, Unscored
      return std::strong_ordering::equal;
  }
}

std::strong_ordering ordered(const RankKey& a, const RankKey& b, bool descending) {
  if (const auto o = value_order(a.value, b.value, descending); o != 0) return o;
  // The direction is not applied here: of two equal scores on a descending page, sequence 4 still
  // ranks before sequence 9.
  return std::pair(a.entity.collection.value, a.entity.sequence) <=>
         std::pair(b.entity.collection.value, b.entity.sequence);
}

// Writes the low bytes of the value, highest first: 0x0102 in 4 bytes becomes 00 00 01 02.
void push_be(Bytes& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Does no bounds check, so the caller must have tested the payload's length first.
uint64_t be_at(const Bytes& in, size_t at, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | in[at + i];
  return value;
}

}  // namespace

std::strong_ordering compare_rank_keys(const RankKey& a, const RankKey& b) { return ordered(a, b, a.descending); }

bool rank_key_less(const RankKey& a, const RankKey& b, bool descending) { return ordered(a, b, descending) < 0; }

bool rank_value_after(const RankValue& a, bool descending, const RankValue& b) {
  return value_order(a, b, descending) > 0;
}

run::ResumePoint resume_point_of(const RankKey& key) {
  using V = RankValue;
  run::ResumePoint point{key.value.kind(), {}, key.entity};
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, V::Scalar> || std::is_same_v<T, V::Key>) {
          point.payload = v.key;
        } else if constexpr (std::is_same_v<T, V::Score>) {
          push_be(point.payload, std::bit_cast<uint64_t>(v.value), 8);
        } else if constexpr (std::is_same_v<T, V::Cell>) {
          push_be(point.payload, v.cell, 4);
        } else if constexpr (std::is_same_v<T, V::GeomCell>) {
          point.payload.push_back(v.level);
          push_be(point.payload, v.cell, 4);
        } else if constexpr (std::is_same_v<T, V::Edge>) {
          // An empty payload is what marks an absent value; a present 0.0 still takes 8 bytes.
          if (v.value) push_be(point.payload, std::bit_cast<uint64_t>(*v.value), 8);
        }
      },
      key.value.value);
  return point;
}

Result<std::optional<RankKey>> rank_key_of(const run::ResumePoint& resume, bool descending) {
  using V = RankValue;
  if (resume.kind == run::ResumePoint::kNone) return std::nullopt;
  const Bytes& p = resume.payload;
  const auto sized = [&](size_t n) { return p.size() == n; };
  RankValue value;
  switch (resume.kind) {
    case 0:
    case 7:
      if (!sized(0)) return std::unexpected(Error::corrupt("resume point payload"));
      value.value = resume.kind == 0 ? V{V::Entity{}}.value : V{V::Unscored{}}.value;
      break;
    case 1:
      // Scalar and Key payloads are raw bytes of any length, so there is no size to test.
      value.value = V::Scalar{p};
      break;
    case 2:
      if (!sized(8)) return std::unexpected(Error::corrupt("resume point payload"));
      value.value = V::Score{std::bit_cast<double>(be_at(p, 0, 8))};
      break;
    case 3:
      if (!sized(4)) return std::unexpected(Error::corrupt("resume point payload"));
      value.value = V::Cell{static_cast<uint32_t>(be_at(p, 0, 4))};
      break;
    case 4:
      if (!sized(5)) return std::unexpected(Error::corrupt("resume point payload"));
      value.value = V::GeomCell{p[0], static_cast<uint32_t>(be_at(p, 1, 4))};
      break;
    case 5:
      value.value = V::Key{p};
      break;
    case 6:
      if (!sized(0) && !sized(8)) return std::unexpected(Error::corrupt("resume point payload"));
      // The size test above leaves only 0 or 8 bytes, so a payload that is not empty is a whole
      // double.
      value.value = V::Edge{p.empty() ? std::nullopt : std::optional(std::bit_cast<double>(be_at(p, 0, 8)))};
      break;
    default:
      return std::unexpected(Error::corrupt("resume point kind"));
  }
  return RankKey{std::move(value), resume.last, nullptr, std::nullopt, descending};
}

}  // namespace dravino::engine::query::rank
