// BooleanNode: a boolean set filter (semi-join, union, intersection,
// complement) compiled into a tree whose every leaf an index alone can
// answer. Complements are pushed to the leaves: scalar and key ranges are
// rewritten as their one or two complementary ranges, so only text, point
// and set leaves keep an explicit Complement above them, and no Complement
// stands above a Union or an Intersection.
#pragma once

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/index/spatial/point_filter.h"
#include "core/engine/index/text/prepared_text_query.h"
#include "core/engine/query/scalar_key_range.h"
#include "core/engine/query/typed_query.h"
#include "core/engine/run/query_error.h"

namespace dravino::engine::query {

inline constexpr uint64_t kMaxBooleanDepth = 8;

struct BooleanNode {
  // A text search without a phrase part.
  struct Text {
    index::text::PreparedTextQuery query;
  };
  // Never Null nor Missing: the nullish key is never admitted, so an
  // unbounded range is every row whose field holds a value.
  struct Scalar {
    catalog::IndexDescriptor index;
    ScalarKeyRange range;
  };
  struct Point {
    index::spatial::PointFilter filter;
    catalog::IndexDescriptor index;
  };
  // Raw external-key bytes of the collection's mapping.
  struct Key {
    ScalarKeyRange range;
    uint32_t collection = 0;
  };
  // Strictly ascending, none zero, none above the collection's sequence
  // counter when compiled; shared with every copy and the set built from it.
  struct Set {
    std::shared_ptr<const std::vector<uint64_t>> sequences;
  };
  struct Union {
    std::vector<BooleanNode> children;  // one or more
  };
  struct Intersection {
    std::vector<BooleanNode> children;  // one or more
  };
  // The child's universe minus the child; the child is a Text, Point or Set.
  struct Complement {
    std::unique_ptr<BooleanNode> child;
  };

  std::variant<Text, Scalar, Point, Key, Set, Union, Intersection, Complement> value;

  // A deep copy, except a Set's list, which is shared.
  BooleanNode clone() const;
};

// A Complement counts its child's leaves, a Union or an Intersection the sum
// of its children's, every other node one.
uint64_t count_boolean_leaves(const BooleanNode& node);

// Whether every member of the tree's set stems from index postings, none
// from a semi-join list alone: a Set leaf is false, a Union needs every
// child true (an empty one is true), an Intersection one true child (an
// empty one is false), every other node is true.
bool boolean_filter_from_postings(const BooleanNode& node);

// Compiles `filter` at `depth` (the root is 1), as its own complement when
// `negated`. Refuses, InvalidInput, a node deeper than 8 levels, an empty
// disjunction or conjunction, every leaf whose set no index can prove (JSON
// equality, traversal, geometry, phrase, IS NULL / IS MISSING, the
// complement of IS MISSING) and a semi-join list that names another
// collection, sequence zero, or is not strictly ascending. Leaf preparation
// errors pass through. Nothing survives a failure.
run::QueryResult<BooleanNode> compile_boolean_filter(database::Database& db, uint32_t collection,
                                                     const QueryFilter& filter, bool negated, uint64_t depth);

}  // namespace dravino::engine::query
