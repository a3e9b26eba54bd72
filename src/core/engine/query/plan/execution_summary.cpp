// The four answers the executors ask of a prepared query, from its driver,
// order, filters and projection alone.
#include "core/engine/query/cursors/driver_opening.h"
#include "core/engine/query/plan/prepared_query.h"

namespace dravino::engine::query::plan {

using cursors::PreparedDriver;
using cursors::PreparedFilter;

namespace {

// The Scalar driver on the order's own index.
bool scalar_driver_on(const PreparedDriver& driver, uint64_t index) {
  // Indexes are matched by id alone. A driver of another kind gives a null pointer here, so the
  // answer is false and not an error.
  const auto* s = std::get_if<PreparedDriver::Scalar>(&driver.value);
  return s != nullptr && s->index.id == index;
}

// An empty column list gives false, so a query that returns ids only counts as having no edge
// column.
bool has_edge_column(const std::vector<OutputColumn>& columns) {
  return std::ranges::any_of(
      columns, [](const OutputColumn& c) { return std::holds_alternative<OutputColumn::EdgeProperty>(c.value); });
}

}  // namespace

// Bm25 counts as descending without a flag being consulted. Orders not tested here, such as entity
// id, distance and the vector orders, give false.
bool PreparedOrder::descending() const {
  if (const auto* s = std::get_if<Scalar>(&value)) return s->descending;
  if (const auto* s = std::get_if<Score>(&value)) return s->descending;
  if (const auto* e = std::get_if<Edge>(&value)) return e->descending;
  return std::holds_alternative<Bm25>(value);
}

// The result is a code: 2 for a descending Scalar order on the driver's own index, 1 for the other
// pairings accepted below, 0 for the rest.
uint8_t PreparedQuery::driver_walk_order() const {
  const auto& d = driver.value;
  if (std::holds_alternative<PreparedOrder::EntityId>(order.value)) {
    if (const auto* s = std::get_if<PreparedDriver::Scalar>(&d)) {
      // Within one exact value the entries differ only by entity id. A range over several values
      // goes by value first, so ids would start again at each value.
      return std::holds_alternative<ScalarKeyRange::Exact>(s->range.span()) ? 1 : 0;
    }
    return std::holds_alternative<PreparedDriver::Entities>(d) || std::holds_alternative<PreparedDriver::Text>(d) ||
                   std::holds_alternative<PreparedDriver::Membership>(d)
               ? 1
               : 0;
  }
  if (const auto* s = std::get_if<PreparedOrder::Scalar>(&order.value)) {
    // The order must use the very index being walked. With the driver on index 5, an order on
    // index 7 gives 0; an order on index 5 gives 1, or 2 when descending.
    if (!scalar_driver_on(driver, s->index.id)) return 0;
    return s->descending ? 2 : 1;
  }
  if (std::holds_alternative<PreparedOrder::Distance>(order.value)) {
    return std::holds_alternative<PreparedDriver::Nearest>(d) ? 1 : 0;
  }
  if (std::holds_alternative<PreparedOrder::Driver>(order.value)) {
    return std::holds_alternative<PreparedDriver::Nearest>(d) || std::holds_alternative<PreparedDriver::ExactVector>(d) ||
                   std::holds_alternative<PreparedDriver::QuantizedVector>(d) ||
                   std::holds_alternative<PreparedDriver::VamanaVector>(d)
               ? 0
               : 1;
  }
  return 0;
}

bool PreparedQuery::streams_in_driver_order() const {
  if (!fields.empty() || std::holds_alternative<PreparedOrder::Edge>(order.value) || has_edge_column(columns)) {
    return false;
  }
  if (std::holds_alternative<PreparedOrder::ApproximateVector>(order.value)) return false;
  return driver_walk_order() == 0;
}

uint32_t PreparedQuery::execution_flags() const {
  namespace flag = cursors::execution_flag;
  uint32_t flags = 0;
  // A filter of any kind but Text counts as reading rows, even one the driver walks. A Text filter
  // counts only when it has phrase tokens.
  const bool filter_reads_rows = std::ranges::any_of(filters, [](const PreparedFilter& f) {
    const auto* t = std::get_if<PreparedFilter::Text>(&f.value);
    return t == nullptr || t->query.phrase_tokens.has_value();
  });
  const bool projects = !fields.empty();
  bool reads_rows = filter_reads_rows;
  // One filter that reads rows settles the question, so the order is looked at only when none
  // does.
  if (!reads_rows) {
    std::visit(
        [&](const auto& o) {
          using O = std::decay_t<decltype(o)>;
          if constexpr (std::is_same_v<O, PreparedOrder::Scalar> || std::is_same_v<O, PreparedOrder::ExactVector> ||
                        std::is_same_v<O, PreparedOrder::ApproximateVector> ||
                        std::is_same_v<O, PreparedOrder::Edge>) {
            reads_rows = true;
          } else if constexpr (std::is_same_v<O, PreparedOrder::Distance>) {
            // When the driver walks the point index that the distance is measured on, rows are
            // needed only for the projection; on any other index they are needed for the ranking
            // too.
            const auto* n = std::get_if<PreparedDriver::Nearest>(&driver.value);
            const auto* s = std::get_if<PreparedDriver::Spatial>(&driver.value);
            const bool own = (n && n->index.id == o.index.id) || (s && s->index.id == o.index.id);
            reads_rows = own ? projects : true;
          } else if constexpr (std::is_same_v<O, PreparedOrder::Score>) {
            reads_rows = o.expr.reads_beyond_driver(driver.summary()) || projects;
          } else {
            reads_rows = projects;
          }
        },
        order.value);
  }
  if (reads_rows) flags |= flag::KEEP_ROWS;
  if (hand_rows_to_writer) flags |= flag::HAND_ROWS_TO_WRITER;

  // The order holds one alternative at a time, so at most one of the three tests below can set
  // posting. explain_order reads this flag back to tell whether a Scalar order needs the row.
  if (const auto* s = std::get_if<PreparedDriver::Scalar>(&driver.value)) {
    bool posting = false;
    if (const auto* o = std::get_if<PreparedOrder::Scalar>(&order.value)) posting = o->index.id == s->index.id;
    if (const auto* o = std::get_if<PreparedOrder::Driver>(&order.value)) {
      const auto* k = std::get_if<rank::RankKeyKind::Scalar>(&o->key_kind.value);
      posting = k != nullptr && k->index == s->index.id;
    }
    if (const auto* o = std::get_if<PreparedOrder::Score>(&order.value)) posting = o->expr.reads_index(s->index.id);
    if (posting) flags |= flag::KEEP_SCALAR_KEYS;
  }
  if (const auto* o = std::get_if<PreparedOrder::Driver>(&order.value);
      o && std::holds_alternative<rank::RankKeyKind::Key>(o->key_kind.value)) {
    flags |= flag::KEEP_EXTERNAL_KEYS;
  }
  if (std::holds_alternative<PreparedOrder::Edge>(order.value) || has_edge_column(columns)) {
    flags |= flag::KEEP_GRAPH_EDGES;
  }
  return flags;
}

// True in exactly the case where driver_walk_order returns 2, so the two must change together.
bool PreparedQuery::scalar_walk_descending() const {
  const auto* s = std::get_if<PreparedOrder::Scalar>(&order.value);
  return s != nullptr && s->descending && scalar_driver_on(driver, s->index.id);
}

}  // namespace dravino::engine::query::plan
