/*
 * Builds static types and folds two of them into one: the factories fill only the payload of their
 * tag, unify looks for the common type by tag and payload, and list_element_type runs unify across
 * a list's values. An empty label or edge type set means any, so uniting with it widens the
 * result. Equality, naming and debug text look through element_, which must be set whenever the
 * tag is List.
 */
#include "core/engine/query/gql/gql_type.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/engine/query/gql/gql_value.h"
#include "core/kernel/debug_text.h"
#include "core/kernel/fault.h"

namespace dravino::engine::query::gql {

// A List made here would lack element_, which operator==, sql_name and fmt_debug dereference
// without a test of their own.
GqlType GqlType::of(Tag tag) {
  kernel::check(tag != Tag::List, "a list type is made with its element");
  return GqlType(tag);
}

GqlType GqlType::vector(std::optional<uint32_t> dimension) {
  GqlType t(Tag::Vector);
  t.dimension_ = dimension;
  return t;
}

GqlType GqlType::node(std::vector<store::CollectionId> labels) {
  GqlType t(Tag::Node);
  t.labels_ = std::move(labels);
  return t;
}

GqlType GqlType::edge(std::vector<catalog::EdgeTypeId> edge_types) {
  GqlType t(Tag::Edge);
  t.edge_types_ = std::move(edge_types);
  return t;
}

GqlType GqlType::list_of(GqlType element) {
  GqlType t(Tag::List);
  t.element_ = std::make_unique<GqlType>(std::move(element));
  return t;
}

// No kind maps to Timestamp or Date, and a list's items are not looked at; list_element_type is
// what reads them.
GqlType GqlType::of_value(const GqlValue& value) {
  switch (value.kind()) {
    case GqlValue::Kind::Null: return GqlType();
    case GqlValue::Kind::Bool: return GqlType(Tag::Bool);
    case GqlValue::Kind::Int: return GqlType(Tag::Int);
    case GqlValue::Kind::Float: return GqlType(Tag::Float);
    case GqlValue::Kind::Text: return GqlType(Tag::Text);
    case GqlValue::Kind::Json: return GqlType(Tag::Json);
    case GqlValue::Kind::Vector: return vector(std::nullopt);
    case GqlValue::Kind::Geo: return GqlType(Tag::Geo);
    case GqlValue::Kind::Bytes: return GqlType(Tag::Bytes);
    case GqlValue::Kind::Node: return node({});
    case GqlValue::Kind::Edge: return edge({});
    case GqlValue::Kind::Path: return GqlType(Tag::Path);
    case GqlValue::Kind::List: return list_of(GqlType());
  }
  kernel::fault("a GQL value has a kind of its own");
}

// The unique_ptr member rules out a default copy, so the element is cloned, repeating this
// constructor once per level of list nesting.
GqlType::GqlType(const GqlType& other)
    : tag_(other.tag_),
      dimension_(other.dimension_),
      labels_(other.labels_),
      edge_types_(other.edge_types_),
      element_(other.element_ ? std::make_unique<GqlType>(*other.element_) : nullptr) {}

// The copy is complete before the move assignment takes it, so an exception while copying leaves
// this type as it was.
GqlType& GqlType::operator=(const GqlType& other) {
  if (this != &other) *this = GqlType(other);
  return *this;
}

const GqlType& GqlType::element() const {
  kernel::check(tag_ == Tag::List && element_ != nullptr, "the element type is read of a list type");
  return *element_;
}

bool GqlType::operator==(const GqlType& other) const {
  if (tag_ != other.tag_ || dimension_ != other.dimension_ || labels_ != other.labels_ ||
      edge_types_ != other.edge_types_) {
    return false;
  }
  // Tags already match here, so one List means two, and both elements are there to compare.
  return tag_ != Tag::List || *element_ == *other.element_;
}

namespace {

// a's ids in order, then b's that a lacks; an empty side means any, and any wins.
template <typename Id>
std::vector<Id> unite(std::vector<Id> a, const std::vector<Id>& b) {
  // Returning early keeps any from shrinking: [] with [3] stays []. Otherwise [3, 5] with [5, 7]
  // gives [3, 5, 7].
  if (a.empty() || b.empty()) return {};
  for (const Id& id : b) {
    if (std::find(a.begin(), a.end(), id) == a.end()) a.push_back(id);
  }
  return a;
}

}  // namespace

std::expected<GqlType, std::pair<GqlType, GqlType>> GqlType::unify(GqlType a, GqlType b) {
  if (a.tag_ == Tag::Unknown) return b;
  if (b.tag_ == Tag::Unknown) return a;
  // Equality is strict about payload and order. Vector(3) and a Vector without dimension differ
  // here and match no later rule, so they have no common type; node sets [3, 5] and [5, 3] differ
  // too but meet in unite.
  if (a == b) return a;
  const bool numbers = (a.tag_ == Tag::Int && b.tag_ == Tag::Float) || (a.tag_ == Tag::Float && b.tag_ == Tag::Int);
  if (numbers) return GqlType(Tag::Float);
  if (a.tag_ == Tag::Node && b.tag_ == Tag::Node) return node(unite(std::move(a.labels_), b.labels_));
  if (a.tag_ == Tag::Edge && b.tag_ == Tag::Edge) return edge(unite(std::move(a.edge_types_), b.edge_types_));
  // No branch above has moved from a or b when this line is reached, so the caller gets both
  // intact.
  return std::unexpected(std::pair{std::move(a), std::move(b)});
}

namespace {

const char* scalar_sql_name(GqlType::Tag tag) {
  using Tag = GqlType::Tag;
  switch (tag) {
    case Tag::Bool: return "BOOLEAN";
    case Tag::Int: return "BIGINT";
    case Tag::Float: return "DOUBLE PRECISION";
    case Tag::Json: return "JSONB";
    case Tag::Vector: return "VECTOR";
    case Tag::Geo: return "GEOMETRY";
    case Tag::Bytes: return "BYTEA";
    case Tag::Timestamp: return "TIMESTAMPTZ";
    case Tag::Date: return "DATE";
    default: return "TEXT";
  }
}

}  // namespace

std::string GqlType::describe(Tag tag) {
  switch (tag) {
    case Tag::Node: return "a node";
    case Tag::Edge: return "an edge";
    case Tag::Path: return "a path";
    case Tag::List: return "a list";
    default: return fmt::format("a value of type {}", scalar_sql_name(tag));
  }
}

std::string GqlType::sql_name() const {
  if (tag_ != Tag::List) return scalar_sql_name(tag_);
  // Only the listed element tags keep their own name: List(Int) is BIGINT[], while List(Bytes),
  // List(Vector) and a list of lists become JSONB[].
  switch (element_->tag_) {
    case Tag::Unknown:
    case Tag::Text:
    case Tag::Bool:
    case Tag::Int:
    case Tag::Float:
    case Tag::Timestamp:
    case Tag::Date: return std::string(scalar_sql_name(element_->tag_)) + "[]";
    default: return "JSONB[]";
  }
}

void GqlType::fmt_debug(std::string& out) const {
  // Indexed by the tag's number, so its order must follow Tag exactly.
  static constexpr const char* kNames[] = {"Unknown", "Bool", "Int",   "Float", "Text", "Json", "Vector", "Geo",
                                           "Bytes",   "Timestamp", "Date", "Node",  "Edge", "Path", "List"};
  out += kNames[static_cast<uint32_t>(tag_)];
  auto ids = [&out](const auto& list) {
    out += "([";
    for (size_t i = 0; i < list.size(); ++i) {
      if (i > 0) out += ", ";
      out += list[i].display();
    }
    out += "])";
  };
  switch (tag_) {
    case Tag::Vector: out += dimension_ ? fmt::format("(Some({}))", *dimension_) : "(None)"; break;
    case Tag::Node: ids(labels_); break;
    case Tag::Edge: ids(edge_types_); break;
    case Tag::List:
      out += "(";
      element_->fmt_debug(out);
      out += ")";
      break;
    default: break;
  }
}

std::string GqlType::debug_text(bool pretty) const {
  std::string out;
  fmt_debug(out);
  return pretty ? kernel::pretty_debug(out) : out;
}

std::expected<GqlType, std::pair<GqlType, GqlType>> list_element_type(std::span<const GqlValue> values,
                                                                      GqlType start) {
  GqlType folded = std::move(start);
  for (const GqlValue& value : values) {
    // Values 1 and 2.5 from Unknown fold to Int, then Float. A nested list arrives as
    // List(Unknown), so it fits a start of Unknown or List(Unknown) but fails against List(Int).
    auto unified = GqlType::unify(std::move(folded), GqlType::of_value(value));
    if (!unified) return std::unexpected(std::move(unified.error()));
    folded = std::move(*unified);
  }
  return folded;
}

}  // namespace dravino::engine::query::gql
