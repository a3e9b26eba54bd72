/*
 * Evaluates functions over paths, nodes, edges and lists, with eval_element_function as the entry
 * that tests the argument's kind before it takes the value apart. The path helpers start at the
 * last segment and follow parent links back to the start, so forward order has to be restored
 * afterwards. Labels and property names come from the database, where engine errors are wrapped as
 * QueryErrors and errors that already are QueryErrors pass through unchanged. The two identifier
 * builders are public and also serve the functions that name an edge's end nodes.
 */
#include "core/engine/query/gql/element_functions.h"

#include <algorithm>
#include <limits>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "core/engine/catalog/stored_layout.h"
#include "core/engine/database/database.h"
#include "core/engine/query/gql/node_reads.h"
#include "core/engine/store/dense_row_reader.h"

namespace dravino::engine::query::gql {

using run::QueryError;
using run::QueryResult;
using Kind = GqlValue::Kind;

namespace {

std::unexpected<QueryError> wrong_argument(ElementFn function, std::string_view takes, const GqlValue& argument) {
  return std::unexpected(QueryError::database(Error::constraint(
      "42804", fmt::format("{} takes {}, not {}", kElementFnNames[static_cast<size_t>(function)], takes,
                           GqlValue::kind_name(argument.kind())))));
}

std::unexpected<QueryError> element_read_failure(Error e) { return std::unexpected(QueryError::from_engine(std::move(e))); }

// The nodes of a path, its start first.
std::vector<GqlValue> path_nodes(const PathSegment& last) {
  std::vector<GqlValue> nodes;
  // A path has one node more than it has edges: a len of 2 reserves room for three nodes, and a
  // path of len 0 still gives its single node.
  nodes.reserve(static_cast<size_t>(last.len) + 1);
  // Segments link only to their parents, so this collects the last node first and the reverse
  // below puts the start in front.
  for (const PathSegment* s = &last; s != nullptr; s = s->parent()) nodes.push_back(GqlValue::node(s->node.id));
  std::reverse(nodes.begin(), nodes.end());
  return nodes;
}

// Keeps the order that collect_path_steps gives and drops each step's `forward` flag. The edges
// can be moved out because `steps` is a local value.
std::vector<GqlValue> path_edges(const PathSegment& last) {
  PathSteps steps = collect_path_steps(last);
  std::vector<GqlValue> edges;
  edges.reserve(steps.steps.size());
  for (auto& [edge, forward] : steps.steps) edges.push_back(GqlValue::edge(std::move(edge)));
  return edges;
}

// False as soon as any node occurs twice, a return to the start included: nodes 1, 2, 1 are not
// acyclic, while a lone node is. Sorting brings equal pairs together, so comparing neighbours
// finds every repeat.
bool path_is_acyclic(const PathSegment& last) {
  std::vector<std::pair<uint32_t, uint64_t>> seen;
  for (const PathSegment* s = &last; s != nullptr; s = s->parent()) {
    seen.emplace_back(s->node.id.collection.value, s->node.id.sequence);
  }
  std::sort(seen.begin(), seen.end());
  return std::adjacent_find(seen.begin(), seen.end()) == seen.end();
}

// Tests for repeated edges, not repeated nodes. Going from node 1 to node 2 and back over two
// edges that differ only in their id is a trail, though not acyclic. The identity has no field for
// the direction of the crossing, so the same edge walked back counts as a repeat.
bool path_is_trail(const PathSegment& last) {
  // An edge is its key and its id; the property bag does not tell edges apart.
  using EdgeIdentity = std::tuple<uint32_t, uint64_t, uint64_t, uint32_t, uint64_t, uint64_t, uint64_t>;
  std::vector<EdgeIdentity> seen;
  // The start segment was reached by no edge, so the walk stops before reading its edge; a path of
  // one node gives true.
  for (const PathSegment* s = &last; s != nullptr && !s->is_start(); s = s->parent()) {
    const catalog::EdgeKey& k = s->edge.key;
    seen.emplace_back(k.source.collection.value, k.source.sequence, k.edge_type.value, k.destination.collection.value,
                      k.destination.sequence, k.context.value, s->edge.id);
  }
  std::sort(seen.begin(), seen.end());
  return std::adjacent_find(seen.begin(), seen.end()) == seen.end();
}

// The element type is stated rather than taken from the items, so an empty list is still a list of
// text.
GqlValue text_list(std::vector<std::string> names) {
  std::vector<GqlValue> items;
  items.reserve(names.size());
  for (std::string& name : names) items.push_back(GqlValue::text(std::move(name)));
  return GqlValue::list(std::move(items), GqlType::of(GqlType::Tag::Text));
}

// Gives a list of exactly one name: the collection's for a node, the edge type's for an edge.
// Callers must have ruled out other kinds, since anything that is not a node is read as an edge.
QueryResult<GqlValue> labels_of(const GqlValue& element, database::Database& db) {
  if (element.kind() == Kind::Node) {
    auto collection = db.live_collection(element.as_node().id.collection.value);
    if (!collection) return element_read_failure(std::move(collection.error()));
    return text_list({collection->name});
  }
  // A poisoned database ends the call here, before the edge type's name is looked up.
  if (db.poisoned()) return element_read_failure(Error::failed());
  auto name = db.graph_name_descriptor(catalog::GraphNameKind::EdgeType, element.as_edge().key.edge_type.value);
  if (!name) return element_read_failure(std::move(name.error()));
  return text_list({std::move(*name)});
}

// A node's stored member names, NULL ones and vector columns included,
// in ascending byte order, the external key as `_key` where its stored
// name sorts.
QueryResult<GqlValue> node_property_names(const store::EntityId& node, database::Database& db,
                                          run::BudgetMeter& meter) {
  auto row = read_node_row(db, node, meter);
  if (!row) return std::unexpected(std::move(row.error()));
  auto decoded = store::decode_row_document(*row->layout, row->bytes);
  // Bytes that do not decode against the row's own layout are reported as a corrupt row, not as a
  // fault of the query.
  if (!decoded) return element_read_failure(store::dense_row_corrupt(decoded.error()));
  std::vector<std::string> stored;
  for (const auto& [name, value] : decoded->document.items()) stored.push_back(name);
  // The decoded row reports its vector columns as ordinals apart from the document, so their names
  // have to come from the layout.
  for (const uint64_t ordinal : decoded->vector_columns) stored.push_back(row->layout->columns[ordinal].name);
  std::sort(stored.begin(), stored.end());
  // Renaming before the sort would place the key by `_key` instead of by its stored name.
  for (std::string& name : stored) {
    if (name == catalog::KEY_COLUMN) name = "_key";
  }
  return text_list(std::move(stored));
}

// Edge properties need no row layout, and no name is replaced here; the sort makes the order
// independent of how the properties are stored.
QueryResult<GqlValue> edge_names(const EdgeRef& edge, database::Database& db, run::BudgetMeter& meter) {
  auto properties = read_edge_properties(db, edge, meter);
  if (!properties) return std::unexpected(std::move(properties.error()));
  std::vector<std::string> names = edge_property_names(**properties);
  std::sort(names.begin(), names.end());
  return text_list(std::move(names));
}

}  // namespace

// Sequence 42 in collection 7 gives "n1:7.42"; the prefix keeps node identifiers distinct from
// edge identifiers.
std::string node_element_id(const store::EntityId& node) {
  return fmt::format("n1:{}.{}", node.collection.value, node.sequence);
}

// The context comes before the edge type: an edge from 7.42 to 9.5 with context 0, type 3 and id 8
// gives "e1:7.42:0:3:9.5:8".
std::string edge_element_id(const EdgeRef& edge) {
  const catalog::EdgeKey& k = edge.key;
  return fmt::format("e1:{}.{}:{}:{}:{}.{}:{}", k.source.collection.value, k.source.sequence, k.context.value,
                     k.edge_type.value, k.destination.collection.value, k.destination.sequence, edge.id);
}

// There is no branch for NULL, so the caller has to settle a NULL argument beforehand.
QueryResult<GqlValue> eval_element_function(ElementFn function, const GqlValue& argument, database::Database& db,
                                            run::BudgetMeter& meter) {
  const Kind kind = argument.kind();
  const bool element = kind == Kind::Node || kind == Kind::Edge;
  switch (function) {
    case ElementFn::PathLength:
    case ElementFn::PathFirst:
    case ElementFn::PathLast:
    case ElementFn::Nodes:
    case ElementFn::Edges:
    case ElementFn::IsAcyclic:
    case ElementFn::IsTrail: {
      if (kind != Kind::Path) return wrong_argument(function, "a path", argument);
      const PathSegment& last = argument.as_path();
      // Shares the one kind test above among the seven path functions. The default stands for
      // IsTrail, so a path function added to the outer labels needs its own case here or it would
      // answer as IsTrail.
      switch (function) {
        case ElementFn::PathLength: return GqlValue::integer(last.len);
        case ElementFn::PathFirst: {
          // Takes one step per segment and relies on the chain ending in a start segment, as the
          // loop has no null test.
          const PathSegment* s = &last;
          while (!s->is_start()) s = s->parent();
          return GqlValue::node(s->node.id);
        }
        case ElementFn::PathLast: return GqlValue::node(last.node.id);
        case ElementFn::Nodes: return GqlValue::list(path_nodes(last), GqlType::node({}));
        case ElementFn::Edges: return GqlValue::list(path_edges(last), GqlType::edge({}));
        case ElementFn::IsAcyclic: return GqlValue::boolean(path_is_acyclic(last));
        default: return GqlValue::boolean(path_is_trail(last));
      }
    }
    case ElementFn::ElementId:
      if (kind == Kind::Node) return GqlValue::text(node_element_id(argument.as_node().id));
      if (kind == Kind::Edge) return GqlValue::text(edge_element_id(argument.as_edge()));
      return wrong_argument(function, "a node or an edge", argument);
    case ElementFn::SourceNodeId:
    case ElementFn::DestinationNodeId: {
      if (kind != Kind::Edge) return wrong_argument(function, "an edge", argument);
      const catalog::EdgeKey& k = argument.as_edge().key;
      // Uses the same format as ELEMENT_ID, so the result equals that function's text for the same
      // node. The ends come from the edge's key, not from the way a path crossed it.
      return GqlValue::text(node_element_id(function == ElementFn::SourceNodeId ? k.source : k.destination));
    }
    case ElementFn::Labels:
      if (!element) return wrong_argument(function, "a node or an edge", argument);
      return labels_of(argument, db);
    case ElementFn::PropertyNames:
      if (!element) return wrong_argument(function, "a node or an edge", argument);
      if (kind == Kind::Node) return node_property_names(argument.as_node().id, db, meter);
      return edge_names(argument.as_edge(), db, meter);
    case ElementFn::ArrayLength: {
      if (kind != Kind::List) return wrong_argument(function, "a list", argument);
      // Capping the size first keeps the cast to a signed integer from turning negative.
      constexpr auto kMax = static_cast<size_t>(std::numeric_limits<int64_t>::max());
      return GqlValue::integer(static_cast<int64_t>(std::min(argument.list_items().size(), kMax)));
    }
  }
  // Every case above returns, so this is reached only by a value outside the enum.
  return GqlValue();
}

}  // namespace dravino::engine::query::gql
