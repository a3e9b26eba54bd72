// GqlType: the static type of a GQL value, slot, parameter or column. A
// closed value type: copying copies its label or edge type list and its
// list element deeply. Tags are fixed (the runtime reads them): 0 Unknown,
// 1 Bool, 2 Int, 3 Float, 4 Text, 5 Json, 6 Vector (optional dimension),
// 7 Geo, 8 Bytes, 9 Timestamp, 10 Date, 11 Node (label set), 12 Edge (edge
// type set), 13 Path, 14 List (element type). No nullability: that is kept
// beside the type.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/catalog/graph_keys.h"

namespace dravino::engine::query::gql {

class GqlValue;

class GqlType {
 public:
  enum class Tag : uint32_t {
    Unknown, Bool, Int, Float, Text, Json, Vector, Geo, Bytes, Timestamp, Date, Node, Edge, Path, List,
  };

  // Unknown.
  GqlType() = default;
  // A variant without payload; Vector, Node and Edge start without one
  // (any dimension, any label, any type). List needs list_of.
  static GqlType of(Tag tag);
  static GqlType vector(std::optional<uint32_t> dimension);
  static GqlType node(std::vector<store::CollectionId> labels);
  static GqlType edge(std::vector<catalog::EdgeTypeId> edge_types);
  static GqlType list_of(GqlType element);
  // The type of one value by its kind alone: Null Unknown, a vector of any
  // dimension, a node of any label, an edge of any type, a list of Unknown.
  static GqlType of_value(const GqlValue& value);

  GqlType(const GqlType& other);
  GqlType& operator=(const GqlType& other);
  GqlType(GqlType&&) noexcept = default;
  GqlType& operator=(GqlType&&) noexcept = default;
  ~GqlType() = default;

  Tag tag() const { return tag_; }
  std::optional<uint32_t> dimension() const { return dimension_; }
  const std::vector<store::CollectionId>& labels() const { return labels_; }
  const std::vector<catalog::EdgeTypeId>& edge_types() const { return edge_types_; }
  // Requires a List.
  const GqlType& element() const;

  // Structural: the same tag and payload, list elements at any depth.
  bool operator==(const GqlType& other) const;

  // The common type of a and b, or both given back unchanged when there is
  // none: Unknown yields to the other; equal types stay; Int with Float is
  // Float; nodes (edges) unite their label (type) sets in first-seen order,
  // an empty set (any) winning. Lists unify only when equal.
  static std::expected<GqlType, std::pair<GqlType, GqlType>> unify(GqlType a, GqlType b);

  // "a node", "an edge", "a path", "a list", else "a value of type {}" with
  // the SQL name of the tag.
  static std::string describe(Tag tag);
  // The SQL name: TEXT for Unknown, Text, Node, Edge and Path; one level of
  // list spelled out ("BIGINT[]"), lists of anything structured "JSONB[]".
  std::string sql_name() const;

  // Unknown, Vector(Some(3)), Node([CollectionId(3)]), List(Int).
  void fmt_debug(std::string& out) const;
  // `pretty`: the alternate form, each parenthesised field on its own
  // indented line.
  std::string debug_text(bool pretty = false) const;

 private:
  explicit GqlType(Tag tag) : tag_(tag) {}

  Tag tag_ = Tag::Unknown;
  std::optional<uint32_t> dimension_;
  std::vector<store::CollectionId> labels_;
  std::vector<catalog::EdgeTypeId> edge_types_;
  std::unique_ptr<GqlType> element_;
};

// The type of a list's elements, folded from `start` with GqlType::unify
// over each element's GqlType::of_value, first to last; the first failure
// of unify is the answer. An empty list gives `start`.
std::expected<GqlType, std::pair<GqlType, GqlType>> list_element_type(std::span<const GqlValue> values,
                                                                      GqlType start);

}  // namespace dravino::engine::query::gql
