/*
 * Turns ranked winners into output rows, in rank order: it fetches and projects the fields asked
 * for, restores the rank value, arranges the columns and charges the output bytes. When the order
 * does not ascend by entity, id_order_pass first reads or tests the winners in id order, and the
 * final loop then looks up no rows itself. When it does ascend, the loop reads or tests each
 * winner as it reaches it. Existence tests are left out where the driver, the order or the filters
 * already showed the winners to be live. A winner found to have no row fails the whole page.
 */
#include "core/engine/query/plan/assemble_page.h"

#include <algorithm>
#include <utility>

#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/query/filters/candidate_row.h"
#include "core/engine/query/rank/scalar_order.h"
#include "core/engine/query/row_reader.h"
#include "core/engine/store/dense_row_reader.h"
#include "core/kernel/fault.h"
#include "core/kernel/leaf_warming.h"

namespace dravino::engine::query::plan {

using cursors::PreparedDriver;
using cursors::PreparedFilter;
using rank::OutputRow;
using rank::RankKey;
using rank::RankValue;
using run::QueryResult;
using store::BudgetResource;

namespace {

// Any other state, Overflow included, counts as not built, so ranking_reads_rows then assumes the
// filter was checked against rows.
bool membership_built(const membership::MembershipSet& set) {
  return std::holds_alternative<membership::MembershipSet::List>(set.value) ||
         std::holds_alternative<membership::MembershipSet::Bitmap>(set.value);
}

// Whether every member of the tree is a live entity: a conjunction when
// any child is, a disjunction when every child is; a prebuilt set may name
// rows deleted since.
bool tree_proves_live(const BooleanNode& node) {
  if (std::holds_alternative<BooleanNode::Set>(node.value)) return false;
  if (const auto* all = std::get_if<BooleanNode::Intersection>(&node.value)) {
    // An intersection without children gives false, which costs at most an extra existence test.
    return std::ranges::any_of(all->children, tree_proves_live);
  }
  if (const auto* any = std::get_if<BooleanNode::Union>(&node.value)) {
    // A union without children gives true, which holds because it has no members.
    return std::ranges::all_of(any->children, tree_proves_live);
  }
  return true;
}

// False for every order but a score. driver_proves_live takes a score that needs nothing beyond
// the driver as proof for the spatial and nearest drivers.
bool score_stays_on_driver(const PreparedQuery& q) {
  const auto* score = std::get_if<PreparedOrder::Score>(&q.order.value);
  return score && !score->expr.reads_beyond_driver(q.driver.summary());
}

// False is the cautious answer: it costs at most one charged existence test per winner, while a
// wrong true would let a deleted entity onto the page. A new driver kind falls into the last
// branch and gets false.
bool driver_proves_live(const PreparedQuery& q) {
  const auto& order = q.order.value;
  const bool by_entity = std::holds_alternative<PreparedOrder::EntityId>(order);
  const bool by_distance = std::holds_alternative<PreparedOrder::Distance>(order);
  const auto* by_driver = std::get_if<PreparedOrder::Driver>(&order);
  return std::visit(
      [&](const auto& d) -> bool {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, PreparedDriver::Text> || std::is_same_v<D, PreparedDriver::Entities> ||
                      std::is_same_v<D, PreparedDriver::Keys>) {
          return true;
        } else if constexpr (std::is_same_v<D, PreparedDriver::Scalar>) {
          // A scalar driver that stands for a filter proves liveness only over a Range or Exact
          // span. One without a filter needs help from some scalar filter marked exact_probe.
          if (d.filter) {
            const auto& span = d.range.span();
            return std::holds_alternative<ScalarKeyRange::Range>(span) ||
                   std::holds_alternative<ScalarKeyRange::Exact>(span);
          }
          return std::ranges::any_of(q.filters, [](const PreparedFilter& f) {
            const auto* s = std::get_if<PreparedFilter::Scalar>(&f.value);
            return s && s->exact_probe;
          });
        } else if constexpr (std::is_same_v<D, PreparedDriver::Spatial>) {
          // Ordering by the driver counts here only when its rank key is a cell, whereas the
          // Nearest branch accepts any driver order.
          const bool cell_walk = by_driver && std::holds_alternative<rank::RankKeyKind::Cell>(by_driver->key_kind.value);
          return by_entity || by_distance || cell_walk || score_stays_on_driver(q);
        } else if constexpr (std::is_same_v<D, PreparedDriver::Nearest>) {
          return by_entity || by_driver || by_distance || score_stays_on_driver(q);
        } else if constexpr (std::is_same_v<D, PreparedDriver::Membership>) {
          // A filter number outside the query's filters proves nothing, and the test keeps the
          // lookup below in range.
          if (d.filter >= q.filters.size()) return false;
          const auto* b = std::get_if<PreparedFilter::Boolean>(&q.filters[d.filter].value);
          return b && tree_proves_live(b->tree);
        } else {
          return false;  // Graph, Geometry and the vector drivers
        }
      },
      q.driver.value);
}

// The filter the driver itself satisfies, as far as row reads go.
std::optional<uint64_t> driver_own_filter(const PreparedDriver& driver) {
  // The answer is an index into q.filters. Membership drivers carry one too but give none here,
  // which changes nothing for ranking_reads_rows, as it has no test for Boolean filters.
  return std::visit(
      [](const auto& d) -> std::optional<uint64_t> {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, PreparedDriver::Scalar> || std::is_same_v<D, PreparedDriver::Nearest> ||
                      std::is_same_v<D, PreparedDriver::Text> || std::is_same_v<D, PreparedDriver::Keys> ||
                      std::is_same_v<D, PreparedDriver::Graph> || std::is_same_v<D, PreparedDriver::Spatial> ||
                      std::is_same_v<D, PreparedDriver::Geometry>) {
          return d.filter;
        } else {
          return std::nullopt;
        }
      },
      driver.value);
}

// The same order can be asked for by entity id or through a driver whose rank key is the entity.
// assemble_page relies on this to read rows while it walks the winners, without sorting them
// first.
bool ascends_by_entity(const PreparedOrder& order) {
  if (std::holds_alternative<PreparedOrder::EntityId>(order.value)) return true;
  const auto* d = std::get_if<PreparedOrder::Driver>(&order.value);
  return d && std::holds_alternative<rank::RankKeyKind::Entity>(d->key_kind.value);
}

// A prepared order fixes which kind of value its rank keys hold. A mismatch is a mistake in the
// program, not bad data, so it faults instead of returning an error.
[[noreturn]] void order_and_key_disagree() {
  kernel::fault("internal error: entered unreachable code: prepared order and rank key agree");
}

double scored(const RankKey& key) {
  const auto* s = std::get_if<RankValue::Score>(&key.value.value);
  if (!s) order_and_key_disagree();
  return s->value;
}

// Rebuilds the rank shown to the caller from the order and the winner's key. Only the scalar order
// can return an error, because it has to decode stored key bytes; the others copy a value or
// fault.
QueryResult<OutputRow::RowRank> row_rank_of(const PreparedOrder& order, const RankKey& key) {
  using R = OutputRow;
  const auto& v = key.value.value;
  return std::visit(
      [&](const auto& o) -> QueryResult<R::RowRank> {
        using O = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<O, PreparedOrder::EntityId>) {
          if (!std::holds_alternative<RankValue::Entity>(v)) order_and_key_disagree();
          return R::Entity{};
        } else if constexpr (std::is_same_v<O, PreparedOrder::Scalar>) {
          const auto* s = std::get_if<RankValue::Scalar>(&v);
          if (!s) order_and_key_disagree();
          auto value = rank::decode_scalar_order_key(o.index, s->key);
          if (!value) return std::unexpected(std::move(value.error()));
          return std::move(*value);
        } else if constexpr (std::is_same_v<O, PreparedOrder::ExactVector>) {
          // Unscored has to be tested first, since `scored` faults on any value but a score. No
          // other order accepts an unscored key.
          if (std::holds_alternative<RankValue::Unscored>(v)) return R::Unscored{};
          return R::Distance{scored(key)};
        } else if constexpr (std::is_same_v<O, PreparedOrder::ApproximateVector> ||
                             std::is_same_v<O, PreparedOrder::Distance>) {
          return R::Distance{scored(key)};
        } else if constexpr (std::is_same_v<O, PreparedOrder::Bm25>) {
          return R::Bm25{scored(key)};
        } else if constexpr (std::is_same_v<O, PreparedOrder::Driver>) {
          // A driver rank carries no value, so the key is not checked against the order here.
          return R::Driver{};
        } else if constexpr (std::is_same_v<O, PreparedOrder::Score>) {
          return R::Score{scored(key)};
        } else {
          // Whatever order is left must come with an edge value.
          const auto* e = std::get_if<RankValue::Edge>(&v);
          if (!e) order_and_key_disagree();
          return R::Edge{e->value};
        }
      },
      order.value);
}

// The ranking chose this entity, so a missing row is reported as corruption and not passed over,
// which would quietly shorten the page.
std::unexpected<run::QueryError> winner_missing() {
  return run::query_failure(Error::corrupt("query winner is missing its entity"));
}

// One charged read of a winner's row, with its Layout.
QueryResult<rank::StoredRow> read_winner_row(database::Database& db, RowReader& reader, const store::EntityId& entity,
                                             run::BudgetMeter& meter) {
  // Charged before the read, so a spent budget stops the query without touching the row, and a row
  // that turns out to be missing has still been paid for.
  if (auto ok = meter.charge(BudgetResource::PrimaryReads, 1); !ok) return std::unexpected(std::move(ok.error()));
  auto row = read_entity_row(reader, entity.sequence, entity.collection.value);
  if (!row) return run::query_failure(std::move(row.error()));
  if (!*row) return winner_missing();
  auto layout = filters::resolve_row_layout(db, **row);
  if (!layout) return run::query_failure(std::move(layout.error()));
  return rank::StoredRow{std::move(**row), std::move(*layout)};
}

// One charged existence test.
QueryResult<void> test_winner_exists(RowReader& reader, uint64_t sequence, uint32_t collection,
                                     run::BudgetMeter& meter) {
  if (auto ok = meter.charge(BudgetResource::PrimaryReads, 1); !ok) return ok;
  auto exists = row_exists(reader, sequence, collection);
  if (!exists) return run::query_failure(std::move(exists.error()));
  if (!*exists) return winner_missing();
  return {};
}

// How many winners' row leaves the id-order pass warms at once.
constexpr size_t kWarmedRows = 32;

// The id-order pass of a rank-ordered page: the rows of the winners that
// need fields and carry none are read in ascending (collection, sequence)
// order and attached; without fields, every winner's existence is tested
// in ascending sequence order.
QueryResult<void> id_order_pass(const PreparedQuery& q, std::span<RankKey> winners, bool settled,
                                run::BudgetMeter& meter) {
  RowReader reader(*q.db);
  // Both kinds of lookup below go in ascending order, and assemble_page likewise turns this mode
  // on only for ascending orders.
  reader.set_cursor_mode(true);
  if (!q.fields.empty()) {
    // Positions are sorted, not the winners themselves, so the winners keep their rank order and
    // each row is attached in place.
    std::vector<size_t> unread;
    for (size_t i = 0; i < winners.size(); ++i) {
      // A row kept from the ranking is neither read nor charged again.
      if (!winners[i].row) unread.push_back(i);
    }
    // Winners (2, 3), (1, 9) and (1, 4), given as collection and sequence, are read as (1, 4), (1,
    // 9), (2, 3).
    std::ranges::sort(unread, {}, [&](size_t i) {
      return std::pair{winners[i].entity.collection.value, winners[i].entity.sequence};
    });
    // Rows far apart each wait on memory for their leaf; the leaves of a
    // chunk are warmed together first, so they wait once. A chunk's leaves
    // fit the processor's cache until their reads.
    std::vector<std::vector<uint8_t>> keys;
    for (size_t at = 0; at < unread.size(); at += kWarmedRows) {
      // With 70 unread rows the chunks hold 32, 32 and 6; the minimum keeps the last one inside
      // the vector.
      const auto chunk = std::span(unread).subspan(at, std::min(kWarmedRows, unread.size() - at));
      keys.clear();
      for (size_t i : chunk) {
        keys.push_back(catalog::row_key(winners[i].entity.collection.value, winners[i].entity.sequence));
      }
      // Warming goes to the store's tree directly and not through the reader, so the poisoned
      // states are tested here. Skipping it leaves the charged reads below to run as usual.
      if (!q.db->poisoned() && !q.db->store().poisoned()) {
        store::pagewal::PageWalStore& store = q.db->store();
        // Warming itself is not charged to the meter. An error from it ends the pass before any
        // row of this chunk is charged.
        if (auto warm = kernel::warm_leaves(store.tree(store::pagewal::PRIMARY_TREE_ID, store.root()), keys); !warm) {
          return run::query_failure(Error::from_kernel(std::move(warm.error())));
        }
      }
      for (size_t i : chunk) {
        auto row = read_winner_row(*q.db, reader, winners[i].entity, meter);
        if (!row) return std::unexpected(std::move(row.error()));
        winners[i].row = std::move(*row);
      }
    }
    return {};
  }
  // Without fields the pass exists only to test liveness, so settled winners leave it nothing to
  // do.
  if (settled) return {};
  std::vector<uint64_t> sequences;
  sequences.reserve(winners.size());
  for (const RankKey& w : winners) sequences.push_back(w.entity.sequence);
  std::ranges::sort(sequences);
  for (uint64_t sequence : sequences) {
    if (auto ok = test_winner_exists(reader, sequence, q.collection, meter); !ok) return ok;
  }
  return {};
}

}  // namespace

// Takes field 0 of the row as the key. A value that is not text gives an empty string, not an
// error, and the text is copied so that the result does not depend on the row's bytes.
QueryResult<std::string> row_key(const store::Layout& layout, std::span<const uint8_t> row) {
  auto field = store::read_row_scalar(layout, row, 0);
  if (!field) return run::query_failure(std::move(field.error()));
  const auto* text = std::get_if<std::string_view>(&*field);
  return std::string(text ? *text : std::string_view());
}

bool winners_known_live(const PreparedQuery& q) {
  // With fields the answer is no even for a driver that proves liveness, because a winner without
  // its row has to be read anyway and that read notices a missing entity.
  if (!q.fields.empty()) return false;
  return std::holds_alternative<PreparedOrder::Bm25>(q.order.value) || driver_proves_live(q);
}

// Whether checking some filter made the ranking read each winner's row, which already shows that
// the row exists. One such filter is enough.
bool ranking_reads_rows(const PreparedQuery& q) {
  const auto own = driver_own_filter(q.driver);
  for (size_t p = 0; p < q.filters.size(); ++p) {
    const auto& f = q.filters[p].value;
    // There may be fewer memberships than filters; a filter without an entry counts as not built.
    const bool built = p < q.memberships.size() && membership_built(q.memberships[p]);
    // Geometry and phrase filters are tested ahead of the driver's own filter, so they count as
    // reading rows even when the driver stands for them.
    if (std::holds_alternative<PreparedFilter::Geometry>(f)) return true;
    if (const auto* t = std::get_if<PreparedFilter::Text>(&f); t && t->query.phrase_tokens) return true;
    // An empty `own` equals no index, so a driver without a filter skips nothing here.
    if (own == p) continue;
    // An exact probe or a built set answers a scalar filter without the row. The JSON and key
    // filters below count as row reads even when a set is built.
    if (const auto* s = std::get_if<PreparedFilter::Scalar>(&f); s && !s->exact_probe && !built) return true;
    if (std::holds_alternative<PreparedFilter::JsonEquality>(f) || std::holds_alternative<PreparedFilter::Key>(f)) {
      return true;
    }
    if (std::holds_alternative<PreparedFilter::Point>(f) && !built) return true;
  }
  return false;
}

std::vector<ProjectedField> arrange_output_fields(const PreparedQuery& q, std::vector<ProjectedField> projected,
                                                  const JsonValue* edge_properties) {
  const bool fields_only = std::ranges::all_of(
      q.columns, [](const OutputColumn& c) { return std::holds_alternative<OutputColumn::Field>(c.value); });
  // With nothing but field columns the projected values already are the output. An edge order is
  // arranged column by column even then.
  if (fields_only && !std::holds_alternative<PreparedOrder::Edge>(q.order.value)) return projected;
  std::vector<ProjectedField> out;
  out.reserve(q.columns.size());
  // Values are moved out of `projected`, so each can be given away once; the flags keep a repeated
  // index from picking up a moved-from value. A column whose index is taken or out of range adds
  // nothing.
  std::vector<bool> used(projected.size(), false);
  for (const OutputColumn& column : q.columns) {
    if (const auto* f = std::get_if<OutputColumn::Field>(&column.value)) {
      if (f->index < projected.size() && !used[f->index]) {
        used[f->index] = true;
        out.push_back(std::move(projected[f->index]));
      }
      continue;
    }
    const auto& e = std::get<OutputColumn::EdgeProperty>(column.value);
    // Stays missing when the winner has no edge, its properties are not an object or the name is
    // absent. A JSON null becomes NullField, so the two cases remain distinct in the output.
    OutputValue value = store::MissingField{};
    if (edge_properties && edge_properties->is_object()) {
      if (auto it = edge_properties->find(e.property); it != edge_properties->end()) {
        value = it->is_null() ? OutputValue(store::NullField{}) : OutputValue(*it);
      }
    }
    out.push_back({e.column, std::move(value)});
  }
  return out;
}

QueryResult<std::vector<OutputRow>> assemble_page(const PreparedQuery& q, std::span<RankKey> winners,
                                                  run::BudgetMeter& meter) {
  std::vector<OutputRow> page;
  if (winners.empty()) return page;
  const bool ascending = ascends_by_entity(q.order);
  const bool projects = !q.fields.empty();
  // Without fields, rows count as settled where the run already proved its
  // winners live. With fields, a winner without its row is always read:
  // the ranking may have left rows behind under its kept-bytes bound.
  const bool settled = winners_known_live(q) || std::holds_alternative<PreparedDriver::Entities>(q.driver.value) ||
                       ranking_reads_rows(q);
  // Has to finish before the loop below, which looks up rows only for ascending orders and expects
  // them attached otherwise.
  if (!ascending) {
    if (auto ok = id_order_pass(q, winners, settled, meter); !ok) return std::unexpected(std::move(ok.error()));
  }
  RowReader reader(*q.db);
  reader.set_cursor_mode(ascending);
  // Declared outside the loop so that one plan serves every row of the page.
  ProjectionPlan plan;
  page.reserve(winners.size());
  for (RankKey& winner : winners) {
    auto rank = row_rank_of(q.order, winner);
    if (!rank) return std::unexpected(std::move(rank.error()));
    std::vector<ProjectedField> projected;
    projected.reserve(q.fields.size());
    // Taking the row out of the winner lets its bytes go at the end of this turn instead of
    // staying with the winners until the page is done.
    std::optional<rank::StoredRow> row = std::exchange(winner.row, std::nullopt);
    if (!row && ascending && projects) {
      auto read = read_winner_row(*q.db, reader, winner.entity, meter);
      if (!read) return std::unexpected(std::move(read.error()));
      row = std::move(*read);
    } else if (!row && ascending && !settled) {
      if (auto ok = test_winner_exists(reader, winner.entity.sequence, q.collection, meter); !ok) {
        return std::unexpected(std::move(ok.error()));
      }
    }
    // No row at this point means no fields were asked for, and `projected` rightly stays empty.
    if (row) {
      if (auto ok = build_projected_row(*q.db, winner.entity.sequence, winner.entity.collection.value, *row->layout,
                                        row->bytes, q.fields, plan, projected, meter);
          !ok) {
        return std::unexpected(std::move(ok.error()));
      }
    }
    std::optional<std::string> key;
    // The key is taken only from a row already at hand; no read is made for the key alone.
    if (row && q.with_key) {
      auto stored = row_key(*row->layout, row->bytes);
      if (!stored) return std::unexpected(std::move(stored.error()));
      key = std::move(*stored);
    }
    const JsonValue* edge = winner.edge ? &winner.edge->properties : nullptr;
    OutputRow out{winner.entity, arrange_output_fields(q, std::move(projected), edge), std::move(*rank), std::move(key)};
    auto bytes = rank::output_row_bytes(out);
    if (!bytes) return run::query_failure(std::move(bytes.error()));
    // Charged once the row is complete and before it joins the page. Running out of budget fails
    // the query and does not return the rows gathered so far.
    if (auto ok = meter.charge(BudgetResource::OutputBytes, *bytes); !ok) return std::unexpected(std::move(ok.error()));
    page.push_back(std::move(out));
  }
  return page;
}

}  // namespace dravino::engine::query::plan
