/*
 * Reads node and edge data on demand and converts it to runtime values. A node property goes
 * through read_node_row, which fetches the bytes and the layout they name, then through field
 * decoding, vector loading and a conversion chosen by the column's kind. An edge property goes
 * through read_edge_properties, which uses the bag on the reference or decodes the primary entry.
 * The budget meter is passed down each of these paths, and a failed charge ends the read with its
 * error.
 */
#include "core/engine/query/gql/node_reads.h"

#include "core/engine/catalog/key_space.h"
#include "core/engine/catalog/stored_layout.h"
#include "core/engine/database/database.h"
#include "core/engine/index/graph/edge_properties.h"
#include "core/engine/query/gql/json_conversions.h"
#include "core/engine/query/projection.h"
#include "core/engine/store/dense_row.h"
#include "core/engine/store/dense_row_reader.h"

namespace dravino::engine::query::gql {

using run::QueryError;
using run::QueryResult;
using store::BudgetResource;

namespace {

// Wraps an engine error for whichever result type the caller returns, which is why the type is
// named at each call.
template <typename T>
QueryResult<T> node_read_failure(Error e) {
  return std::unexpected(QueryError::from_engine(std::move(e)));
}

// A present, non-null member as the GQL value its column's kind gives.
QueryResult<GqlValue> member_value(JsonValue member, const store::Column* column) {
  // Tested before the column's kind, since a null in a Json or Geo column would otherwise become a
  // Json or Geo value holding null instead of NULL.
  if (member.is_null()) return GqlValue();
  // A member the layout does not declare has no column, so its JSON type alone decides the kind:
  // an array of numbers becomes Json here, but a Vector under a vector column.
  if (column == nullptr) return json_to_value(member);
  switch (column->kind.tag()) {
    case store::Kind::Tag::Json: return GqlValue::json(std::move(member));
    case store::Kind::Tag::Geo:
    case store::Kind::Tag::Point: return GqlValue::geo(std::make_shared<const JsonValue>(std::move(member)));
    case store::Kind::Tag::Vector: {
      if (!member.is_array()) return node_read_failure<GqlValue>(Error::corrupt("projected vector"));
      const auto& lanes = member.get_ref<const JsonValue::array_t&>();
      auto vector = json_to_f32_vector(lanes);
      if (!vector) return node_read_failure<GqlValue>(Error::corrupt("projected vector"));
      return GqlValue::vector(std::move(*vector));
    }
    default: return json_to_value(member);
  }
}

}  // namespace

QueryResult<NodeRow> read_node_row(database::Database& db, store::EntityId node, run::BudgetMeter& meter) {
  // Charged before the store is touched, so a page whose budget is used up stops without doing the
  // read.
  if (auto ok = meter.charge(BudgetResource::PrimaryReads, 1); !ok) return std::unexpected(std::move(ok.error()));
  if (db.poisoned()) return node_read_failure<NodeRow>(Error::failed());
  auto stored = store::lift(db.store().get(catalog::row_key(node.collection.value, node.sequence)));
  // Two layers are unwrapped: the outer one reports a failing store, the inner one is empty when
  // the key has no row.
  if (!stored) return node_read_failure<NodeRow>(std::move(stored.error()));
  if (!*stored) return node_read_failure<NodeRow>(Error::corrupt("a graph node's row is missing"));
  meter.used().count_row_decode();
  // The layout stays null until the id in the row's header has been looked up; a failure in
  // between returns an error, not the half-filled row.
  NodeRow row{std::move(**stored), nullptr};
  auto layout_id = store::read_row_header(row.bytes);
  if (!layout_id) return node_read_failure<NodeRow>(std::move(layout_id.error()));
  auto layout = db.layout(*layout_id);
  if (!layout) return node_read_failure<NodeRow>(std::move(layout.error()));
  row.layout = std::move(*layout);
  return row;
}

QueryResult<GqlValue> read_node_property(database::Database& db, store::EntityId node, std::string_view name,
                                         run::BudgetMeter& meter) {
  auto row = read_node_row(db, node, meter);
  if (!row) return std::unexpected(std::move(row.error()));
  // Must come before both lookups below, because the field decoder and the layout know the key
  // only by its stored name.
  if (name == "_key") name = catalog::KEY_COLUMN;
  auto field = store::read_row_field(*row->layout, row->bytes, name);
  if (!field) return node_read_failure<GqlValue>(std::move(field.error()));
  const auto column_index = row->layout->column_index(name);
  // Points into the layout that row keeps alive, so it must not be used after row is gone. It is
  // null for a member that is not a declared column.
  const store::Column* column = column_index ? &row->layout->columns[*column_index] : nullptr;
  // Runs between decoding and conversion, so that member_value receives a vector column's lanes as
  // a JSON array.
  auto loaded = load_projected_vector(db, node.sequence, node.collection.value, std::move(*field), meter);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  auto* member = std::get_if<JsonValue>(&*loaded);
  // A field that comes back as something other than a JSON value reads as NULL and not as an
  // error.
  if (member == nullptr) return GqlValue();
  return member_value(std::move(*member), column);
}

QueryResult<std::shared_ptr<const JsonValue>> read_edge_properties(database::Database& db, const EdgeRef& edge,
                                                                   run::BudgetMeter& meter) {
  // Returned before the charge, and as the same shared object, so the caller gets no private copy
  // of the bag.
  if (edge.bag) return edge.bag;
  if (auto ok = meter.charge(BudgetResource::GraphEdges, 1); !ok) return std::unexpected(std::move(ok.error()));
  auto entry = db.read_primary_edge(edge.key, edge.id);
  if (!entry) return std::unexpected(QueryError::from_engine(std::move(entry.error())));
  auto properties = index::graph::decode_edge_properties(*entry);
  if (!properties) return std::unexpected(QueryError::from_engine(std::move(properties.error())));
  return std::make_shared<const JsonValue>(std::move(*properties));
}

QueryResult<GqlValue> read_edge_property(database::Database& db, const EdgeRef& edge, std::string_view name,
                                         run::BudgetMeter& meter) {
  // Each call starts afresh: reading two properties of an edge without a bag charges two
  // GraphEdges.
  auto properties = read_edge_properties(db, edge, meter);
  if (!properties) return std::unexpected(std::move(properties.error()));
  // Borrowed from the shared pointer in properties, which has to stay in scope until the member is
  // converted.
  const JsonValue& object = **properties;
  if (!object.is_object()) return GqlValue();
  auto member = object.find(name);
  if (member == object.end()) return GqlValue();
  // Edge properties have no declared columns, so an array of numbers comes out as Json, never as a
  // Vector.
  return json_to_value(*member);
}

std::vector<std::string> document_field_names(const JsonValue& document) {
  std::vector<std::string> names;
  if (!document.is_object()) return names;
  for (const auto& [name, value] : document.items()) {
    // Renamed in place without sorting again: members `__zq_key` and `_a` are listed as `_key`,
    // `_a`, although `_a` sorts before `_key`.
    names.push_back(name == catalog::KEY_COLUMN ? std::string("_key") : name);
  }
  return names;
}

std::vector<std::string> edge_property_names(const JsonValue& properties) {
  std::vector<std::string> names;
  if (!properties.is_object()) return names;
  // No renaming here, unlike for node documents: an edge property called `__zq_key` is listed
  // under that very name.
  for (const auto& [name, value] : properties.items()) names.push_back(name);
  return names;
}

}  // namespace dravino::engine::query::gql
