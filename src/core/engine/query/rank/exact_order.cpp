/*
 * Ranks rows by exact vector distance along two paths. The scan path reads the resume point, scans
 * under bounds taken from the remaining budget, and fills a short page with rows that have no
 * vector. The loop path scores one candidate at a time and turns a missing vector into an Unscored
 * key. Both charge the request's meter, and the scan path's tail comes from
 * collect_rows_without_vector, which also resumes a page that ended inside that tail.
 */
#include "core/engine/query/rank/exact_order.h"

#include <algorithm>

#include "core/engine/catalog/key_space.h"
#include "core/engine/database/column_rules.h"
#include "core/engine/database/database.h"
#include "core/engine/database/index_tree.h"
#include "core/engine/index/vector/exact_scan.h"
#include "core/engine/index/vector/exact_locator.h"
#include "core/engine/index/vector/indexed_vector.h"
#include "core/engine/query/cursors/state_steps.h"
#include "core/engine/query/cursors/vector_work.h"
#include "core/engine/query/rank/vector_cursor.h"
#include "core/kernel/key_order.h"

namespace dravino::engine::query::rank {

using run::QueryError;
using run::QueryResult;
using store::BudgetResource;

namespace {

// One more than `left`, the largest u64 when that wraps: a search bound
// that lets the charges, not the bound, refuse the last unit paid for.
uint64_t bound_above(uint64_t left) { return left == UINT64_MAX ? left : left + 1; }

}  // namespace

// Both conditions matter: the scan never tests filters, and it visits the order's index rather
// than another driver's candidates.
bool exact_scan_serves(const RankedQuery& query) {
  return query.filters.empty() && std::holds_alternative<cursors::PreparedDriver::ExactVector>(query.driver.value);
}

QueryResult<Winners> exact_scan_winners(const RankRequest& r, const RankOrder::ExactVector& order) {
  namespace vec = index::vector;
  const catalog::IndexDescriptor& descriptor = order.query.index;
  auto dimension = vec::vector_index_dimension(descriptor, catalog::IndexFamily::ExactVector,
                                               vec::kExactDescriptorRefusal);
  if (!dimension) return run::query_failure(std::move(dimension.error()));
  // The cursor has three cases: none starts the scan at the front, a resume position continues
  // among the scored rows, and an EntityId continues among the rows without a vector.
  auto cursor = page_cursor_score(r.query.cursor);
  if (!cursor) return run::query_failure(std::move(cursor.error()));
  database::Database& db = r.query.db;
  const uint64_t k = r.heap_bound;

  if (cursor->has_value()) {
    if (const auto* entity = std::get_if<store::EntityId>(&**cursor)) {
      // Every scored row went out on earlier pages.
      auto ids = collect_rows_without_vector(db, descriptor.id, descriptor.collection, *entity, k, r.meter);
      // This branch returns without scanning, so a page resumed in the tail holds entity keys
      // only.
      if (!ids) return std::unexpected(std::move(ids.error()));
      return collect_entity_rank_keys(std::move(*ids));
    }
  }
  std::optional<vec::ResumePosition> after;
  if (cursor->has_value()) after = std::get<vec::ResumePosition>(**cursor);

  const run::BudgetMeter& m = r.meter;
  // The tightest of three budgets decides how many sidecars can be paid for, lanes being converted
  // to whole vectors. With 500 candidates, 400 sidecars and 3000 lanes left at dimension 8, the
  // room is min(500, 400, 375) = 375, and the scan gets 376 as its bound.
  const uint64_t sidecar_room = std::min({m.left(BudgetResource::Candidates), m.left(BudgetResource::VectorSidecars),
                                          m.left(BudgetResource::VectorLanes) / *dimension});
  // The work callback holds a reference to this slot and leaves the budget's refusal in it, so the
  // slot must outlive the scan.
  std::optional<QueryError> refused;
  const vec::WorkCallback work =
      cursors::charge_work_callback(r.meter, refused, *dimension, BudgetResource::VectorSidecars);
  auto scored = vec::exact_vector_scan(db, descriptor, order.query.lanes, order.metric, order.query.squared_norm, k,
                                       after, bound_above(m.left(BudgetResource::VectorLocators)),
                                       bound_above(sidecar_room), work);
  // Looked at before the scan's own result, so that a refusal ends the page with the budget's
  // error and not with whatever the scan returned after being stopped.
  if (refused) return std::unexpected(std::move(*refused));
  if (!scored) return run::query_failure(std::move(scored.error()));

  std::vector<store::EntityId> unscored;
  // Rows without a vector rank after every scored row, so they are sought only when the scan left
  // space. With k = 10 and 7 scored rows, at most 3 are collected.
  if (scored->size() < k) {
    // When the field cannot be missing, the walk over the collection's rows is skipped along with
    // its charges.
    auto may_be_missing = database::index_field_may_be_missing(db, descriptor);
    if (!may_be_missing) return std::unexpected(std::move(may_be_missing.error()));
    if (*may_be_missing) {
      auto ids = collect_rows_without_vector(db, descriptor.id, descriptor.collection, std::nullopt,
                                             k - scored->size(), r.meter);
      if (!ids) return std::unexpected(std::move(ids.error()));
      unscored = std::move(*ids);
    }
  }
  Winners winners;
  // Both pushes share one figure, 10 for 7 scored and 3 unscored rows, and it stays at 1 when
  // nothing was found.
  const uint64_t reserve = std::max<uint64_t>(scored->size() + unscored.size(), 1);
  push_entity_rank_keys(winners, reserve, std::move(unscored));
  for (const vec::VectorCandidate& hit : *scored) {
    winners.push(reserve, RankKey{{RankValue::Score{hit.distance}}, hit.entity, nullptr, std::nullopt, false});
  }
  return winners;
}

// Passes the posting's index id along with its locator, because nothing here compares it with the
// query's index. Without an ExactVector posting the optional stays empty and the scorer has to
// find the locator itself.
QueryResult<std::optional<double>> exact_candidate_distance(database::Database& db, const PreparedVectorQuery& query,
                                                            index::vector::VectorMetric metric,
                                                            const DriverCandidate& candidate,
                                                            run::BudgetMeter& meter) {
  std::optional<index::vector::ExactLocatorPosting> posting;
  if (candidate.posting) {
    if (const auto* p = std::get_if<DriverPosting::ExactVector>(&candidate.posting->value)) {
      posting = index::vector::ExactLocatorPosting{p->index, p->locator};
    }
  }
  return index::vector::score_exact_candidate(db, candidate.entity, posting, query.index, query.lanes,
                                              query.squared_norm, metric, meter,
                                              index::vector::BudgetHolder::Interruptible);
}

QueryResult<RankValue> exact_order_value(database::Database& db, const RankOrder::ExactVector& order,
                                         const DriverCandidate& candidate, run::BudgetMeter& meter) {
  auto distance = exact_candidate_distance(db, order.query, order.metric, candidate, meter);
  if (!distance) return std::unexpected(std::move(distance.error()));
  // No distance is a rank of its own, not an error: the row stays on the page as Unscored.
  if (!*distance) return RankValue{RankValue::Unscored{}};
  return RankValue{RankValue::Score{**distance}};
}

// Walks the collection's row keys in order and probes the exact index once for each, keeping the
// rows whose probe finds nothing. The cost follows the rows looked at, not the rows returned, so a
// mostly indexed collection can spend much budget for few ids.
QueryResult<std::vector<store::EntityId>> collect_rows_without_vector(database::Database& db, uint64_t index,
                                                                      uint32_t collection,
                                                                      std::optional<store::EntityId> resume,
                                                                      uint64_t n, run::BudgetMeter& meter) {
  std::vector<store::EntityId> ids;
  // Asking for nothing succeeds before the poisoned check and without touching the tree.
  if (n == 0) return ids;
  if (db.poisoned()) return run::query_failure(Error::failed());
  const Bytes prefix = catalog::keyspace_prefix(catalog::tag::ROW, collection);
  // The seek includes the resume row's own key. If that row is gone, the cursor simply lands on
  // the next one.
  const Bytes start = resume ? catalog::row_key(collection, resume->sequence) : prefix;
  auto opened = database::open_tree_cursor(db, std::nullopt, start);
  if (!opened) return run::query_failure(std::move(opened.error()));
  if (!*opened) return ids;
  kernel::TreeCursor& rows = **opened;
  for (;;) {
    auto entry = rows.next();
    if (!entry) return run::query_failure(Error::from_kernel(std::move(entry.error())));
    // The tree holds other keys too, so leaving the prefix ends the walk just as the end of the
    // tree does, with fewer than n ids.
    if (!*entry || !kernel::has_prefix((*entry)->key, prefix)) return ids;
    auto sequence = cursors::trailing_sequence((*entry)->key, prefix.size(), "entity identity");
    if (!sequence) return std::unexpected(std::move(sequence.error()));
    // Skips the row the last page ended on, before any charge, so it is neither repeated nor paid
    // for twice.
    if (resume && resume->sequence == *sequence && resume->collection.value == collection) continue;
    // Charged before the locator read, so a refusal stops the walk ahead of the work it would not
    // cover.
    if (auto ok = cursors::charge_unit(meter, BudgetResource::PrimaryReads); !ok) return std::unexpected(ok.error());
    if (auto ok = cursors::charge_unit(meter, BudgetResource::VectorLocators); !ok) return std::unexpected(ok.error());
    auto locator = index::vector::read_store_key(db, index::vector::exact_vector_key(index, *sequence));
    if (!locator) return run::query_failure(std::move(locator.error()));
    // A locator means the row has a vector and belongs to the scored part.
    if (*locator) continue;
    ids.push_back({*sequence, {collection}});
    if (ids.size() == n) return ids;
  }
}

}  // namespace dravino::engine::query::rank
