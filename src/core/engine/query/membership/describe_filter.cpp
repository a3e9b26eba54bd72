/*
 * Turns a compiled filter tree and the key ranges in it into text. describe_boolean_filter visits
 * a node and, for inner nodes, calls itself again through joined or on the complement's child, so
 * the text nests as the tree does. Scalar and key leaves hand their range to describe_key_range,
 * which prints only what kind of range it is. Nothing is kept between calls.
 */
#include "core/engine/query/membership/describe_filter.h"

#include <fmt/format.h>

#include "core/kernel/debug_text.h"
#include "core/kernel/plain_decimal.h"

namespace dravino::engine::query::membership {
namespace {

// The brackets tell whether the bound itself belongs to the range: an Excluded lower bound with no
// upper one gives "range (value)..*".
std::string bound_word(const KeyBound& bound) {
  switch (bound.kind) {
    case KeyBound::Kind::Included: return "[value]";
    case KeyBound::Kind::Excluded: return "(value)";
    case KeyBound::Kind::Unbounded: break;
  }
  return "*";
}

const char* match_word(index::text::TextMatch mode) {
  switch (mode) {
    case index::text::TextMatch::Any: return "Any";
    case index::text::TextMatch::All: return "All";
    case index::text::TextMatch::Phrase: return "Phrase";
    case index::text::TextMatch::Search: return "Search";
  }
  return "Any";
}

std::string joined(const std::vector<BooleanNode>& children) {
  std::string text;
  for (const auto& child : children) {
    // Works as a first-child test because no node's text is empty; a node without children prints
    // as "union()" or "intersect()".
    if (!text.empty()) text += ", ";
    text += describe_boolean_filter(child);
  }
  return text;
}

}  // namespace

std::string describe_key_range(const ScalarKeyRange& range) {
  struct Words {
    std::string operator()(const ScalarKeyRange::Range& r) const {
      return "range " + bound_word(r.lower) + ".." + bound_word(r.upper);
    }
    std::string operator()(const ScalarKeyRange::Empty&) const { return "empty range"; }
    std::string operator()(const ScalarKeyRange::Exact&) const { return "= <value>"; }
    std::string operator()(const ScalarKeyRange::Null&) const { return "IS NULL"; }
    std::string operator()(const ScalarKeyRange::Missing&) const { return "IS MISSING"; }
  };
  // A new alternative in the range's variant does not compile here until Words can take it.
  return std::visit(Words{}, range.span());
}

std::string describe_boolean_filter(const BooleanNode& node) {
  struct Words {
    std::string operator()(const BooleanNode::Text& leaf) const {
      std::string terms;
      for (const auto& term : leaf.query.terms) {
        if (!terms.empty()) terms += ", ";
        // Unlike key values, the search terms themselves appear in the output.
        terms += kernel::quote_debug(term);
      }
      return fmt::format("{} text {} [{}]", leaf.query.index.name, match_word(leaf.query.mode), terms);
    }
    std::string operator()(const BooleanNode::Scalar& leaf) const {
      return fmt::format("{}.{} {}", leaf.index.name, leaf.index.field, describe_key_range(leaf.range));
    }
    std::string operator()(const BooleanNode::Point& leaf) const {
      if (const auto* radius = std::get_if<index::spatial::PointFilter::Radius>(&leaf.filter.area)) {
        return fmt::format("{}.{} within {} m", leaf.index.name, leaf.index.field, kernel::plain_decimal(radius->metres));
      }
      // Reached for every area that is not a Radius; the box's corners are left out.
      return fmt::format("{}.{} bbox", leaf.index.name, leaf.index.field);
    }
    std::string operator()(const BooleanNode::Key& leaf) const { return "_key " + describe_key_range(leaf.range); }
    std::string operator()(const BooleanNode::Set& leaf) const {
      // Only the size is printed, but the pointer must not be null.
      return fmt::format("semi-join set, {} ids", leaf.sequences->size());
    }
    std::string operator()(const BooleanNode::Union& u) const { return "union(" + joined(u.children) + ")"; }
    std::string operator()(const BooleanNode::Intersection& i) const {
      return "intersect(" + joined(i.children) + ")";
    }
    std::string operator()(const BooleanNode::Complement& c) const {
      return "complement(" + describe_boolean_filter(*c.child) + ")";
    }
  };
  return std::visit(Words{}, node.value);
}

}  // namespace dravino::engine::query::membership
