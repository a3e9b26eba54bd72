/*
 * Finds the winners of an approximate vector order in one of two ways. approximate_route picks
 * between a search of the vector index itself, with or without built membership sets as a row
 * test, and a walk of the query's driver that scores candidates into a shortlist and reranks it.
 * Both end in an ApproximatePage of score keys with a report of the work done. The budget meter is
 * shared by all steps: callbacks charge it inside the searches, and a refusal they meet is kept
 * aside in a local so that it can be returned in place of the search's own error.
 */
#include "core/engine/query/rank/approximate_order.h"

#include <algorithm>

#include "core/engine/database/database.h"
#include "core/engine/index/vector/graph_search.h"
#include "core/engine/index/vector/indexed_vector.h"
#include "core/engine/index/vector/quantized_entry.h"
#include "core/engine/index/vector/quantized_search.h"
#include "core/engine/query/cursors/driver_opening.h"
#include "core/engine/query/cursors/vector_work.h"
#include "core/engine/query/rank/vector_cursor.h"

namespace dravino::engine::query::rank {

namespace vec = index::vector;
using cursors::PreparedDriver;
using cursors::PreparedFilter;
using run::QueryError;
using run::QueryResult;
using store::BudgetResource;

namespace {

// The maximum stays as it is, since adding one would wrap to 0 and turn the widest bound into the
// narrowest.
uint64_t plus_one(uint64_t left) { return left == UINT64_MAX ? left : left + 1; }

// Overflow gives UINT64_MAX, so a huge amount is charged as huge instead of wrapping round to a
// small one.
uint64_t saturating_product(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// An overflowed set does not count as built here, so a filter that has one sends the query to the
// shortlist walk.
bool membership_built(const membership::MembershipSet& set) {
  return std::holds_alternative<membership::MembershipSet::List>(set.value) ||
         std::holds_alternative<membership::MembershipSet::Bitmap>(set.value);
}

// The search sizes of a page: k hits, and bounds one above what the budget
// has left so that the charges, not the bounds, refuse.
struct SearchSizes {
  uint64_t k = 1;
  // The number of entries whose lanes the budget can still pay for: 1000 lanes left at dimension
  // 300 give room for 3.
  uint64_t lane_room = 0;
  uint64_t examinable = 0;  // min(left Candidates, left VectorLocators)
};

SearchSizes search_sizes(const RankRequest& r, uint64_t ef, uint64_t dimension) {
  const run::BudgetMeter& m = r.meter;
  // A heap bound of 0 still asks for one hit, and ef caps the rest: a bound of 50 with ef 20 gives
  // k = 20. The dimension must not be 0, as it divides.
  return {std::min(std::max<uint64_t>(r.heap_bound, 1), ef), m.left(BudgetResource::VectorLanes) / dimension,
          std::min(m.left(BudgetResource::Candidates), m.left(BudgetResource::VectorLocators))};
}

RankKey score_key(const vec::VectorCandidate& hit) {
  return RankKey{{RankValue::Score{hit.distance}}, hit.entity, nullptr, std::nullopt, false};
}

// The hits of a search as a page's winners, with the charges of the rerank
// the search did: one sidecar and a dimension of lanes per entry reranked.
QueryResult<ApproximatePage> searched_page(run::BudgetMeter& meter, std::vector<vec::VectorCandidate> hits,
                                           ApproximationReport report, uint64_t dimension) {
  // Charged after the search, because the number of reranked entries is known only from its
  // report.
  if (auto ok = meter.charge(BudgetResource::VectorSidecars, report.reranked); !ok) return std::unexpected(ok.error());
  if (auto ok = meter.charge(BudgetResource::VectorLanes, saturating_product(report.reranked, dimension)); !ok) {
    return std::unexpected(ok.error());
  }
  ApproximatePage page{{}, report};
  const uint64_t reserve = std::max<uint64_t>(hits.size(), 1);
  for (const vec::VectorCandidate& hit : hits) page.winners.push(reserve, score_key(hit));
  return page;
}

// A failed search's error: a refusal its callback stored comes first (the
// search itself only saw Cancelled).
std::unexpected<QueryError> search_failure(Error e, std::optional<QueryError>& refused) {
  if (refused) return std::unexpected(std::move(*refused));
  return run::query_failure(std::move(e));
}

// A null `sets` means a search without a row test. A list that is empty but not null still takes
// the filtered path, which happens when every filter is Folded.
QueryResult<ApproximatePage> index_search(const RankRequest& r, const RankOrder::ApproximateVector& order,
                                          const std::vector<const membership::MembershipSet*>* sets) {
  const catalog::IndexDescriptor& descriptor = order.query.index;
  // The driver decides which search runs, and the descriptor is then asked for its dimension as an
  // index of that family.
  const bool vamana = sets == nullptr && std::holds_alternative<PreparedDriver::VamanaVector>(r.query.driver.value);
  auto dimension = vamana ? vec::vector_index_dimension(descriptor, catalog::IndexFamily::VamanaGraph,
                                                        vec::kVamanaDescriptorRefusal)
                          : vec::vector_index_dimension(descriptor, catalog::IndexFamily::QuantizedVector,
                                                        vec::kQuantizedDescriptorRefusal);
  if (!dimension) return run::query_failure(std::move(dimension.error()));
  auto resume = page_cursor_score_only(r.query.cursor);
  if (!resume) return run::query_failure(std::move(resume.error()));
  const SearchSizes sizes = search_sizes(r, order.ef, *dimension);
  database::Database& db = r.query.db;
  // Declared before the callbacks that report into it, so it outlives them and can be read once
  // the search has failed.
  std::optional<QueryError> refused;

  if (vamana) {
    const vec::WorkCallback work =
        cursors::charge_work_callback(r.meter, refused, *dimension, BudgetResource::VectorLocators);
    auto found = vec::vamana_search(db, descriptor.id, order.query.lanes, order.metric, sizes.k, order.ef, *resume,
                                    plus_one(std::min(sizes.examinable, sizes.lane_room)), work);
    if (!found) return search_failure(std::move(found.error()), refused);
    return searched_page(r.meter, std::move(found->hits),
                         {vec::VectorScanKind::VamanaGraphV1, found->ef, found->examined, found->reranked},
                         *dimension);
  }

  vec::QuantizedSearchRequest request{descriptor.id, order.query.lanes, order.metric, sizes.k, order.ef, {},
                                      *resume};
  vec::RowTest test;
  vec::WorkCallback work;
  if (sets != nullptr) {
    test = cursors::membership_row_test(*sets);
    // The request keeps a pointer to the local test, which is why the test is declared outside
    // this branch: it has to live until quantized_search returns.
    request.restriction = &test;
    // Two bounds, since an entry can be examined and then fail the row test without being scored.
    // With 80 entries examinable and lane room for 3, this allows 81 examined and 4 scored,
    // whereas the search without a test gets one bound of 4.
    request.max_examined = plus_one(sizes.examinable);
    request.max_scored = plus_one(sizes.lane_room);
    work = cursors::charge_filtered_scan_work(r.meter, refused, *dimension);
  } else {
    request.max_examined = plus_one(std::min(sizes.examinable, sizes.lane_room));
    work = cursors::charge_work_callback(r.meter, refused, *dimension, BudgetResource::VectorLocators);
  }
  auto found = vec::quantized_search(db, request, work);
  if (!found) return search_failure(std::move(found.error()), refused);
  return searched_page(r.meter, std::move(found->hits), {found->kind, found->ef, found->work, found->reranked},
                       *dimension);
}

// The walk's entry of a candidate: the one its posting carries when the
// driver walks the order's own index, else read (one VectorLocators); none
// when the row has no entry.
QueryResult<std::optional<Bytes>> shortlist_entry(const RankRequest& r, uint64_t index, const DriverCandidate& c,
                                                  size_t dimension) {
  if (c.posting) {
    // The index must match as well: a posting from another vector index carries that index's
    // entry, not the one this order scores.
    if (const auto* p = std::get_if<DriverPosting::Vector>(&c.posting->value); p && p->index == index) {
      return p->entry;
    }
  }
  if (auto ok = r.meter.charge(BudgetResource::VectorLocators, 1); !ok) return std::unexpected(ok.error());
  auto entry = vec::read_store_key(r.query.db, vec::quantized_vector_key(index, c.entity.sequence));
  if (!entry) return run::query_failure(std::move(entry.error()));
  // Only the entry's own bytes are decoded.
  if (*entry && (*entry)->size() > vec::kQuantizedHeaderSize + dimension) {
    (*entry)->resize(vec::kQuantizedHeaderSize + dimension);
  }
  // An empty optional passes through as it is and tells the caller that the row has no entry,
  // which is not an error.
  return std::move(*entry);
}

// Walks the driver to its end, filters each candidate and scores its quantized entry into the
// shortlist, then reranks what the shortlist kept. The cursor's resume point is handed only to the
// rerank, not to the driver or the scoring, so a later page walks the candidates again from the
// start.
QueryResult<ApproximatePage> shortlist_walk(const RankRequest& r, const RankOrder::ApproximateVector& order) {
  RankedQuery& q = r.query;
  const catalog::IndexDescriptor& descriptor = order.query.index;
  if (descriptor.family == catalog::IndexFamily::VamanaGraph) {
    return run::query_failure(Error::invalid_input(
        "an approximate order over a vamana graph index takes no filter: filter through a quantized vector index"));
  }
  auto dimension = vec::vector_index_dimension(descriptor, catalog::IndexFamily::QuantizedVector,
                                               vec::kQuantizedDescriptorRefusal);
  if (!dimension) return run::query_failure(std::move(dimension.error()));
  auto resume = page_cursor_score_only(q.cursor);
  if (!resume) return run::query_failure(std::move(resume.error()));

  cursors::DriverOpening opening;
  opening.collection = q.collection;
  opening.graph_results = r.traversals;
  opening.execution_flags = r.flags;
  opening.memberships = q.memberships;
  auto cursor = cursors::open_candidate_driver(q.db, q.driver, std::move(opening));
  if (!cursor) return std::unexpected(std::move(cursor.error()));

  std::optional<QueryError> refused;
  // The scorer's interrupt probe and the rerank's checks: a check each.
  const vec::WorkCallback checks = cursors::charge_filtered_scan_work(r.meter, refused, *dimension);
  vec::QuantizedShortlist shortlist(order.ef);
  shortlist.reserve_for_search();
  RowReader reader(q.db);
  uint64_t examined = 0;
  for (;;) {
    auto step = cursor->step(r.meter);
    if (!step) return std::unexpected(std::move(step.error()));
    if (!*step) break;
    const DriverCandidate& c = **step;
    // Charged for each candidate the driver yields, before the filters run, so rows that are
    // filtered out cost budget too.
    if (auto ok = r.meter.charge(BudgetResource::Candidates, 1); !ok) return std::unexpected(ok.error());
    if (c.entity.collection.value != q.collection) {
      return run::query_failure(Error::corrupt("query driver crossed collection boundary"));
    }
    if (!q.filters.empty()) {
      RowSlots slots;
      // A row the driver already carries is passed on to the filters, so they can use it.
      if (c.row) slots.raw = *c.row;
      auto passes = r.filters.candidate_passes(reader, c, slots, r.meter);
      if (!passes) return std::unexpected(std::move(passes.error()));
      if (!*passes) continue;
    }
    if (examined == UINT64_MAX) return run::query_failure(Error::invalid_input("approximate examined count overflow"));
    // Counts candidates that passed the filters, whether or not they have an entry. If the driver
    // yields 10, 4 pass and 1 of those has no entry, then 10 Candidates are charged, examined is 4
    // and 3 entries are charged for lanes and scored.
    ++examined;
    auto entry = shortlist_entry(r, descriptor.id, c, *dimension);
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (!*entry) continue;
    if (auto ok = r.meter.charge(BudgetResource::VectorLanes, *dimension); !ok) return std::unexpected(ok.error());
    auto scored = vec::quantized_score_candidates(q.db, descriptor, {c.entity.sequence, q.collection}, **entry,
                                                  *dimension, order.query.lanes, order.metric, shortlist, checks);
    if (!scored) return search_failure(std::move(scored.error()), refused);
  }

  // The rerank reads each entry's locator, its sidecar and its entry again,
  // and quantizes and scores the sidecar: paid for before it starts.
  const uint64_t reranked = shortlist.size();
  // For 20 entries of dimension 100 this charges 20 locators, 20 sidecars and 4000 lanes. Both
  // products saturate, so an extreme size cannot wrap to a cheap charge.
  for (const auto& [resource, amount] : {std::pair{BudgetResource::VectorLocators, reranked},
                                         std::pair{BudgetResource::VectorSidecars, reranked},
                                         std::pair{BudgetResource::VectorLanes,
                                                   saturating_product(reranked, saturating_product(2, *dimension))}}) {
    if (auto ok = r.meter.charge(resource, amount); !ok) return std::unexpected(ok.error());
  }
  // At least one hit is asked for even when the request wants none.
  auto hits = vec::quantized_rerank(q.db, descriptor, shortlist, order.query.lanes, order.query.squared_norm,
                                    order.metric, std::max<uint64_t>(r.want, 1), *resume, checks);
  if (!hits) return search_failure(std::move(hits.error()), refused);
  ApproximatePage page{{}, {vec::VectorScanKind::SymmetricInt8ScanV1, order.ef, examined, reranked}};
  const uint64_t reserve = std::max<uint64_t>(r.want, 1);
  for (const vec::VectorCandidate& hit : *hits) page.winners.push(reserve, score_key(hit));
  return page;
}

}  // namespace

ApproximateRoute approximate_route(const RankedQuery& q) {
  const bool quantized_driver = std::holds_alternative<PreparedDriver::QuantizedVector>(q.driver.value);
  // Without filters only the driver's type matters: a walk of a quantized or vamana index is
  // searched directly, and any other driver goes through the shortlist.
  if (q.filters.empty()) {
    const bool own_index = quantized_driver || std::holds_alternative<PreparedDriver::VamanaVector>(q.driver.value);
    return own_index ? ApproximateRoute::IndexSearch : ApproximateRoute::ShortlistWalk;
  }
  if (!quantized_driver) return ApproximateRoute::ShortlistWalk;
  // One filter that the sets cannot answer is enough to give up the filtered search. Folded,
  // Scalar with a List and Point with a Bitmap give FilteredSearch; change the Bitmap to an
  // Overflow and the result is ShortlistWalk.
  for (size_t position = 0; position < q.filters.size(); ++position) {
    const auto& f = q.filters[position].value;
    if (std::holds_alternative<PreparedFilter::Folded>(f)) continue;
    const bool set_answers = std::holds_alternative<PreparedFilter::Scalar>(f) ||
                             std::holds_alternative<PreparedFilter::Point>(f);
    // The position is tested before the slot is read, as there may be fewer membership slots than
    // filters.
    if (!set_answers || position >= q.memberships.size() || !membership_built(q.memberships[position])) {
      return ApproximateRoute::ShortlistWalk;
    }
  }
  return ApproximateRoute::FilteredSearch;
}

QueryResult<ApproximatePage> approximate_winners(const RankRequest& r, const RankOrder::ApproximateVector& order) {
  switch (approximate_route(r.query)) {
    case ApproximateRoute::IndexSearch:
      return index_search(r, order, nullptr);
    case ApproximateRoute::FilteredSearch: {
      if (order.query.index.family == catalog::IndexFamily::VamanaGraph) break;  // the walk refuses it
      std::vector<const membership::MembershipSet*> sets;
      for (size_t position = 0; position < r.query.filters.size(); ++position) {
        if (!std::holds_alternative<PreparedFilter::Folded>(r.query.filters[position].value)) {
          // Indexing is in range because approximate_route chose this case only after finding a
          // built set for each filter that is not Folded. The pointers refer to the query's own
          // slots, which must stay unchanged until the search ends.
          sets.push_back(&r.query.memberships[position]);
        }
      }
      return index_search(r, order, &sets);
    }
    case ApproximateRoute::ShortlistWalk:
      break;
  }
  return shortlist_walk(r, order);
}

}  // namespace dravino::engine::query::rank
