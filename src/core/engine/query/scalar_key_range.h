// ScalarKeyRange: the encoded key span of a scalar predicate (ScalarKey
// bytes) or of a key predicate (raw external-key bytes). Keys compare
// bytewise as unsigned bytes, a key that is a prefix of another first. Null
// (IS NULL) and Missing (IS MISSING) both span the nullish key, the single
// byte 00; only a row read tells the two apart.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <variant>
#include <vector>

namespace dravino::engine::query {

struct KeyBound {
  enum class Kind : uint8_t { Included, Excluded, Unbounded };

  static KeyBound included(std::vector<uint8_t> key) { return {Kind::Included, std::move(key)}; }
  static KeyBound excluded(std::vector<uint8_t> key) { return {Kind::Excluded, std::move(key)}; }
  static KeyBound unbounded() { return {Kind::Unbounded, {}}; }

  Kind kind = Kind::Unbounded;
  std::vector<uint8_t> key;  // empty when unbounded

  // The bound on the other side of the same key (Included k and Excluded k
  // trade places); none for Unbounded.
  std::optional<KeyBound> complement() const;
};

class ScalarKeyRange {
 public:
  struct Range {
    KeyBound lower;
    KeyBound upper;
  };
  struct Empty {};
  struct Exact {
    std::vector<uint8_t> key;
  };
  struct Null {};
  struct Missing {};
  using Span = std::variant<Range, Empty, Exact, Null, Missing>;

  // From any of the variants (Range, Empty, Exact, Null, Missing).
  template <typename Variant>
    requires std::is_constructible_v<Span, Variant>
  ScalarKeyRange(Variant span) : span_(std::move(span)) {}

  // Range, or Empty when both bounds hold keys and the lower sorts after
  // the upper, or they are equal and either is Excluded. Equal Included
  // keys stay a Range.
  static ScalarKeyRange from_bounds(KeyBound lower, KeyBound upper);

  const Span& span() const { return span_; }

  // Where `key` lies: less (below the span), equivalent (inside) or greater
  // (past it). The empty span puts every key past it.
  std::strong_ordering position(std::span<const uint8_t> key) const;

  // The key bytes (after the index's keyspace prefix) where an ascending
  // walk over the span starts: none for an unbounded or empty span.
  std::span<const uint8_t> ascending_start() const;

 private:
  Span span_;
};

}  // namespace dravino::engine::query
