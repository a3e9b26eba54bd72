/*
 * Compiles a filter tree into a BooleanNode tree by recursive descent, and offers three walks over
 * the result: a deep copy, a leaf count and a test for posting-backed membership. Negation travels
 * down as a flag instead of as a node: a complement flips it, a union or intersection swaps its
 * kind under it, and a leaf finally applies it. Scalar and key leaves apply it by rewriting their
 * range, while text, point and set leaves are wrapped in a Complement. The compile functions call
 * each other with the depth raised by one per level, and the first error returned by a child ends
 * the whole compilation.
 */
#include "core/engine/query/boolean_filter.h"

#include <algorithm>
#include <utility>

#include "core/engine/database/database.h"
#include "core/engine/query/point_filter_leaf.h"
#include "core/engine/query/scalar_filter.h"

namespace dravino::engine::query {
namespace {

using run::QueryError;
using run::QueryResult;

QueryResult<BooleanNode> refuse(std::string_view text) {
  return std::unexpected(QueryError::database(Error::invalid_input(text)));
}

// Takes the leaf by value and moves it to the heap. The unique_ptr that holds it makes BooleanNode
// move-only, which is why a copy has to go through clone().
BooleanNode complement_of(BooleanNode leaf) {
  return BooleanNode{BooleanNode::Complement{std::make_unique<BooleanNode>(std::move(leaf))}};
}

// The complement of a Range as the ranges below its lower and above its
// upper bound; an empty list when both ends are unbounded.
std::vector<ScalarKeyRange> complement_pieces(const ScalarKeyRange::Range& range) {
  // An unbounded end has nothing beyond it and adds no piece. The range from 3 up to but not
  // including 7 gives everything below 3 and everything from 7 upward; the range from 3 with no
  // upper end gives only the first of these.
  std::vector<ScalarKeyRange> pieces;
  if (auto below = range.lower.complement()) {
    pieces.push_back(ScalarKeyRange::Range{KeyBound::unbounded(), std::move(*below)});
  }
  if (auto above = range.upper.complement()) {
    pieces.push_back(ScalarKeyRange::Range{std::move(*above), KeyBound::unbounded()});
  }
  return pieces;
}

// The complement of Empty. In a scalar leaf it still leaves out the nullish key, so it stands for
// the rows that hold a value and not for all rows of the collection.
const ScalarKeyRange kEverything = ScalarKeyRange::Range{KeyBound::unbounded(), KeyBound::unbounded()};

// The complement of a range that is not Null or Missing, each piece made a
// leaf by `make`: one piece stands in a one-child Union, none is the Empty
// range.
template <typename MakeLeaf>
BooleanNode complement_range(const ScalarKeyRange& range, MakeLeaf make) {
  std::vector<ScalarKeyRange> pieces;
  // Empty has to be settled before the last branch below: std::get there throws for anything but a
  // Range, which is also why callers must keep Null and Missing out.
  if (std::holds_alternative<ScalarKeyRange::Empty>(range.span())) return make(kEverything);
  if (const auto* exact = std::get_if<ScalarKeyRange::Exact>(&range.span())) {
    // Both bounds exclude the key, so the complement of exactly 5 is everything below 5 and
    // everything above 5, with 5 in neither piece.
    pieces.push_back(ScalarKeyRange::Range{KeyBound::unbounded(), KeyBound::excluded(exact->key)});
    pieces.push_back(ScalarKeyRange::Range{KeyBound::excluded(exact->key), KeyBound::unbounded()});
  } else {
    pieces = complement_pieces(std::get<ScalarKeyRange::Range>(range.span()));
  }
  // With both ends unbounded nothing remains. An Empty leaf says so, where a Union without
  // children would break the rule that a Union has at least one.
  if (pieces.empty()) return make(ScalarKeyRange::Empty{});
  BooleanNode::Union either;
  for (auto& piece : pieces) either.children.push_back(make(std::move(piece)));
  return BooleanNode{std::move(either)};
}

// The index is resolved first because its kind decides how the filter is compiled into a key
// range. The nullish cases are then sorted out by hand, since complement_range cannot take them.
QueryResult<BooleanNode> compile_scalar_leaf(database::Database& db, uint32_t collection,
                                             const QueryFilter::Scalar& leaf, bool negated) {
  auto descriptor = resolve_scalar_index(db, collection, leaf.index);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  auto range = compile_scalar_filter(descriptor->kind, leaf.filter);
  if (!range) return std::unexpected(std::move(range.error()));
  const bool is_null = std::holds_alternative<ScalarKeyRange::Null>(range->span());
  const bool is_missing = std::holds_alternative<ScalarKeyRange::Missing>(range->span());
  if (!negated) {
    if (is_null || is_missing) {
      return refuse(
          "IS NULL and IS MISSING cannot be a boolean leaf: NULL and MISSING share one nullish index key and only "
          "the row tells them apart, so there is no set an index can prove");
    }
    return BooleanNode{BooleanNode::Scalar{std::move(*descriptor), std::move(*range)}};
  }
  if (is_missing) {
    return refuse(
        "IS NOT MISSING has no set: a row whose field is present and NULL is on the same nullish index key as a "
        "missing one, so the complement of MISSING cannot be proved from postings");
  }
  // IS NOT NULL is every row with a value, as the complement of Empty.
  const ScalarKeyRange complemented = is_null ? ScalarKeyRange(ScalarKeyRange::Empty{}) : std::move(*range);
  // The descriptor is copied here, not moved as in the plain case, because the callback runs once
  // for each piece and an exact key or a range bounded at both ends gives two.
  return complement_range(complemented, [&](ScalarKeyRange piece) {
    return BooleanNode{BooleanNode::Scalar{*descriptor, std::move(piece)}};
  });
}

// Needs no index lookup and has no refusal of its own, so it returns a bare node. Its negated form
// goes through the same range rewriting as a scalar leaf and needs no Complement above it.
BooleanNode compile_key_leaf(uint32_t collection, const QueryFilter::Key& leaf, bool negated) {
  auto range = ScalarKeyRange::from_bounds(leaf.lower, leaf.upper);
  const auto make = [&](ScalarKeyRange piece) { return BooleanNode{BooleanNode::Key{std::move(piece), collection}}; };
  return negated ? complement_range(range, make) : make(std::move(range));
}

// Reads the collection's sequence counter once and holds the whole list against that value. An
// empty list is accepted and compiles to a Set without members.
QueryResult<BooleanNode> compile_set_leaf(database::Database& db, uint32_t collection,
                                          const QueryFilter::SemiJoin& leaf) {
  auto counter = db.read_sequence_record(collection);
  if (!counter) return std::unexpected(QueryError::from_engine(std::move(counter.error())));
  auto sequences = std::make_shared<std::vector<uint64_t>>();
  sequences->reserve(leaf.entities.size());
  // The checks run on the list as given, also on ids that are then dropped. With a counter of 10,
  // the list 4, 9, 12 compiles to 4, 9, while 4, 12, 12 is refused although both 12s lie above the
  // counter.
  for (size_t i = 0; i < leaf.entities.size(); ++i) {
    const auto& id = leaf.entities[i];
    if (id.collection.value != collection) return refuse("a semi-join set names an id of another collection");
    if (id.sequence == 0) return refuse("a semi-join set names entity sequence zero");
    if (i > 0 && id.sequence <= leaf.entities[i - 1].sequence) {
      return refuse("a semi-join set must be ascending and without duplicates");
    }
    // An id the collection never allocated names no row.
    if (id.sequence <= *counter) sequences->push_back(id.sequence);
  }
  // The list becomes const from here on, so copies of the node can share it without seeing it
  // change.
  return BooleanNode{BooleanNode::Set{std::move(sequences)}};
}

// Node is the kind of the result, which the caller has already swapped if the parent was negated.
// The flag is passed on unchanged to each child, and the children keep their order.
template <typename Node>
QueryResult<BooleanNode> compile_children(database::Database& db, uint32_t collection,
                                          const std::vector<QueryFilter>& children, bool negated, uint64_t depth) {
  Node node;
  node.children.reserve(children.size());
  for (const auto& child : children) {
    auto compiled = compile_boolean_filter(db, collection, child, negated, depth + 1);
    if (!compiled) return std::unexpected(std::move(compiled.error()));
    node.children.push_back(std::move(*compiled));
  }
  return BooleanNode{std::move(node)};
}

// The Complement's unique_ptr rules out copying the variant directly, so each alternative is
// rebuilt here. The overloads for Union, Intersection and Complement are exact matches and win
// over the generic one, which is left with the leaves.
struct NodeCopier {
  template <typename Children>
  static Children copy(const Children& node) {
    Children copy;
    copy.children.reserve(node.children.size());
    for (const auto& child : node.children) copy.children.push_back(child.clone());
    return copy;
  }
  BooleanNode operator()(const BooleanNode::Union& u) const { return BooleanNode{copy(u)}; }
  BooleanNode operator()(const BooleanNode::Intersection& i) const { return BooleanNode{copy(i)}; }
  BooleanNode operator()(const BooleanNode::Complement& c) const { return complement_of(c.child->clone()); }
  // Leaves copy by value; a Set's list is shared, not copied.
  BooleanNode operator()(const auto& leaf) const { return BooleanNode{leaf}; }
};

}  // namespace

BooleanNode BooleanNode::clone() const {
  return std::visit(NodeCopier{}, value);
}

// Counts the compiled tree, not the filter it came from: a negated equality on one scalar value
// was split into two ranges and therefore counts as two.
uint64_t count_boolean_leaves(const BooleanNode& node) {
  const auto sum = [](const std::vector<BooleanNode>& children) {
    uint64_t total = 0;
    for (const auto& child : children) total += count_boolean_leaves(child);
    return total;
  };
  if (const auto* u = std::get_if<BooleanNode::Union>(&node.value)) return sum(u->children);
  if (const auto* i = std::get_if<BooleanNode::Intersection>(&node.value)) return sum(i->children);
  if (const auto* c = std::get_if<BooleanNode::Complement>(&node.value)) return count_boolean_leaves(*c->child);
  return 1;
}

bool boolean_filter_from_postings(const BooleanNode& node) {
  if (std::holds_alternative<BooleanNode::Set>(node.value)) return false;
  // A union takes members from each child, so a single Set child could bring in one that no
  // posting backs. An intersection's members lie in all of its children, so one posting-backed
  // child vouches for them.
  if (const auto* u = std::get_if<BooleanNode::Union>(&node.value)) {
    return std::ranges::all_of(u->children, boolean_filter_from_postings);
  }
  if (const auto* i = std::get_if<BooleanNode::Intersection>(&node.value)) {
    return std::ranges::any_of(i->children, boolean_filter_from_postings);
  }
  // A Complement ends up here without a look at its child, so the complement of a Set gives true
  // although the Set itself gives false.
  return true;
}

// The depth is checked before the node is looked at, so a leaf that lies too deep is refused
// before its index is touched. Leaves count as a level: a leaf under seven nested operators is at
// depth 8 and passes, under eight it is at 9 and is refused.
QueryResult<BooleanNode> compile_boolean_filter(database::Database& db, uint32_t collection,
                                                const QueryFilter& filter, bool negated, uint64_t depth) {
  if (depth > kMaxBooleanDepth) return refuse("a boolean filter nests deeper than 8 levels");
  // For leaves that have no range to rewrite. A leaf that failed to compile passes through with
  // its error, so callers can hand over a result unchecked.
  const auto negate_leaf = [negated](QueryResult<BooleanNode> leaf) -> QueryResult<BooleanNode> {
    if (!leaf || !negated) return leaf;
    return complement_of(std::move(*leaf));
  };
  struct Compiler {
    database::Database& db;
    uint32_t collection;
    bool negated;
    uint64_t depth;
    const decltype(negate_leaf)& negate;

    QueryResult<BooleanNode> operator()(const QueryFilter::Scalar& leaf) const {
      return compile_scalar_leaf(db, collection, leaf, negated);
    }
    QueryResult<BooleanNode> operator()(const QueryFilter::JsonEquality&) const {
      return refuse("a JSON equality cannot be a boolean leaf: it has no index and is answered from the row");
    }
    QueryResult<BooleanNode> operator()(const QueryFilter::Graph&) const {
      return refuse(
          "a traversal cannot be a boolean leaf: a traversal is a bounded frontier, not a membership set over an "
          "index");
    }
    QueryResult<BooleanNode> operator()(const QueryFilter::Point& leaf) const {
      auto prepared = prepare_point_filter(db, collection, leaf.index, leaf.filter);
      if (!prepared) return std::unexpected(std::move(prepared.error()));
      return negate(BooleanNode{BooleanNode::Point{std::move(prepared->filter), std::move(prepared->index)}});
    }
    QueryResult<BooleanNode> operator()(const QueryFilter::Geometry&) const {
      return refuse(
          "a geometry predicate cannot be a boolean leaf: a geometry posting's box is a candidate test and the "
          "refine reads the row, so there is no set to union or complement");
    }
    QueryResult<BooleanNode> operator()(const QueryFilter::Text& leaf) const {
      auto prepared = index::text::prepare_text_query(db, collection, leaf.index, leaf.query, leaf.mode);
      if (!prepared) return std::unexpected(std::move(prepared.error()));
      // Tested on the prepared query, since only preparation shows whether the text holds a
      // phrase. The refusal applies whether or not the leaf is negated.
      if (prepared->phrase_tokens) {
        return refuse(
            "a phrase cannot be a boolean leaf: its postings establish all-term candidacy and the ordered adjacency "
            "is settled against the authoritative primary text, which is a row read");
      }
      return negate(BooleanNode{BooleanNode::Text{std::move(*prepared)}});
    }
    QueryResult<BooleanNode> operator()(const QueryFilter::Key& leaf) const {
      return compile_key_leaf(collection, leaf, negated);
    }
    QueryResult<BooleanNode> operator()(const QueryFilter::SemiJoin& leaf) const {
      return negate(compile_set_leaf(db, collection, leaf));
    }
    QueryResult<BooleanNode> operator()(const QueryFilter::Union& u) const {
      if (u.children.empty()) return refuse("a disjunction needs at least one leaf");
      // De Morgan: not (a or b) becomes (not a) and (not b). The node kind changes here and the
      // flag goes on to the children, so no Complement is left above the group.
      if (negated) return compile_children<BooleanNode::Intersection>(db, collection, u.children, true, depth);
      return compile_children<BooleanNode::Union>(db, collection, u.children, false, depth);
    }
    QueryResult<BooleanNode> operator()(const QueryFilter::Intersection& i) const {
      if (i.children.empty()) return refuse("a conjunction needs at least one leaf");
      if (negated) return compile_children<BooleanNode::Union>(db, collection, i.children, true, depth);
      return compile_children<BooleanNode::Intersection>(db, collection, i.children, false, depth);
    }
    QueryResult<BooleanNode> operator()(const QueryFilter::Complement& c) const {
      if (!c.child) return refuse("a boolean complement needs a child");
      // Adds no node, only flips the flag, so two nested complements cancel out. Each of them
      // still uses up a level of depth.
      return compile_boolean_filter(db, collection, *c.child, !negated, depth + 1);
    }
  };
  return std::visit(Compiler{db, collection, negated, depth, negate_leaf}, filter.value);
}

}  // namespace dravino::engine::query
