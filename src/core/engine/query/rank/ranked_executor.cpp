/*
 * Ranks one page of a query: it picks the search that yields the winners, then sorts, cuts and
 * assembles them and moves the cursor. Approximate orders, and exact ones that a scan can serve,
 * produce winners by their own search; other pages open the driver and run a PageWalk over it. The
 * walk takes each candidate through the collection, resume and membership checks, the filters, the
 * order's key and the bounded set of winners, until the driver ends or a stop rule holds. All
 * routes meet in end_page, which changes the cursor only after the rows are assembled, so a failed
 * page leaves it as it was.
 */
#include "core/engine/query/rank/ranked_executor.h"

#include <algorithm>

#include "core/engine/database/database.h"
#include "core/engine/query/cursors/driver_opening.h"
#include "core/engine/query/filters/candidate_row.h"
#include "core/engine/query/filters/text_verification.h"
#include "core/engine/query/rank/approximate_order.h"
#include "core/engine/query/rank/distance_order.h"
#include "core/engine/query/rank/edge_order.h"
#include "core/engine/query/rank/exact_order.h"
#include "core/engine/query/rank/scalar_order.h"
#include "core/engine/query/rank/score_evaluation.h"
#include "core/engine/query/rank/winners.h"
#include "core/engine/query/row_batch.h"
#include "core/engine/store/dense_row.h"

namespace dravino::engine::query::rank {

using cursors::PreparedDriver;
using cursors::PreparedFilter;
using run::QueryError;
using run::QueryResult;
using store::BudgetResource;

namespace {

// The most candidates one row batch gathers.
constexpr uint64_t kRowBatchCandidates = 4096;

std::unexpected<QueryError> rank_corrupt(std::string_view text) { return run::query_failure(Error::corrupt(text)); }

bool set_is_built(const membership::MembershipSet& set) {
  return std::holds_alternative<membership::MembershipSet::List>(set.value) ||
         std::holds_alternative<membership::MembershipSet::Bitmap>(set.value);
}

// Whether some filter but the driving one must read the stored row.
bool filters_need_rows(const RankedQuery& q) {
  // The driver has already proved its own filter, so that one asks for no row here.
  const auto driving = q.driver.proved_filter();
  for (size_t position = 0; position < q.filters.size(); ++position) {
    if (driving == position) continue;
    const auto& f = q.filters[position].value;
    // A position beyond the membership list counts as not built, so the filter falls back to
    // needing the row.
    const bool built = position < q.memberships.size() && set_is_built(q.memberships[position]);
    // These four kinds need the row even when a set is built for them; the scalar and point
    // filters below are spared it by a built set, and a scalar one also by its index probe.
    if (std::holds_alternative<PreparedFilter::Text>(f) || std::holds_alternative<PreparedFilter::Geometry>(f) ||
        std::holds_alternative<PreparedFilter::JsonEquality>(f) || std::holds_alternative<PreparedFilter::Key>(f)) {
      return true;
    }
    if (const auto* s = std::get_if<PreparedFilter::Scalar>(&f); s && !s->exact_probe && !built) return true;
    if (std::holds_alternative<PreparedFilter::Point>(f) && !built) return true;
  }
  return false;
}

// Whether a stored row answers every filter: none is a traversal, a text
// filter or a scalar filter answered by probing its index entry.
bool rows_answer_filters(const RankedQuery& q) {
  // Unlike filters_need_rows, this counts the driving filter too: a Graph filter gives false even
  // when the driver itself proved it.
  return std::ranges::none_of(q.filters, [](const PreparedFilter& f) {
    const auto* s = std::get_if<PreparedFilter::Scalar>(&f.value);
    return std::holds_alternative<PreparedFilter::Graph>(f.value) ||
           std::holds_alternative<PreparedFilter::Text>(f.value) || (s && s->exact_probe);
  });
}

bool has_membership_filter(const RankedQuery& q) {
  return std::ranges::any_of(
      q.filters, [](const PreparedFilter& f) { return std::holds_alternative<PreparedFilter::Boolean>(f.value); });
}

// Whether the order reads each candidate's stored row: a Scalar order the
// driver's walk does not carry, a Distance order whose point it does not, a
// Score order whose expression reads beyond the driver.
bool order_needs_rows(const RankedQuery& q, uint32_t flags) {
  // Orders not named in this function give false, though their evaluation may still read a row
  // through the candidate's slots.
  if (const auto* d = std::get_if<RankOrder::Distance>(&q.order.value)) return distance_order_needs_rows(*d, q.driver);
  if (const auto* score = std::get_if<RankOrder::Score>(&q.order.value)) {
    return score->expr->reads_beyond_driver(q.driver.summary());
  }
  return std::holds_alternative<RankOrder::Scalar>(q.order.value) &&
         (flags & cursors::execution_flag::KEEP_SCALAR_KEYS) == 0;
}

// Whether the driver yields candidates in ascending EntityId order, so one
// primary cursor can serve their rows.
bool driver_ascends_by_entity(const PreparedDriver& driver) {
  // An Exact range holds the scalar value fixed, which leaves the entity as what the walk ascends
  // by. Over a wider range the entities start again at each value.
  if (const auto* s = std::get_if<PreparedDriver::Scalar>(&driver.value)) {
    return std::holds_alternative<ScalarKeyRange::Exact>(s->range.span());
  }
  return std::holds_alternative<PreparedDriver::Entities>(driver.value) ||
         std::holds_alternative<PreparedDriver::Graph>(driver.value) ||
         std::holds_alternative<PreparedDriver::Text>(driver.value) ||
         std::holds_alternative<PreparedDriver::Membership>(driver.value);
}

// Batch gathers candidates and tests their rows together in fill_row_batch. RowFirst reads each
// undecided candidate's row and tests it with row_passes. Candidate leaves it to candidate_passes
// to read a row if a filter calls for one.
enum class FilterRoute : uint8_t { Batch, RowFirst, Candidate };

// One page's walk: the state of steps 3 to 8.
class PageWalk {
 public:
  PageWalk(RankRequest& r, cursors::DriverCursor& cursor, std::optional<RankKey> resume)
      : r_(r),
        q_(r.query),
        cursor_(cursor),
        resume_(std::move(resume)),
        reader_(r.query.db),
        score_run_{r.query.db, reader_, text_, r.meter, nearest_centre(r.query.driver)} {
    const bool rows_for_order = order_needs_rows(q_, r.flags);
    // Tells fill_row_batch whether the rows are wanted after the filters, by the projection or by
    // the order.
    keep_rows_ = q_.projects_fields || rows_for_order;
    // Batches are considered first. RowFirst is left for pages where the filters alone want the
    // row: neither the projection nor the order does.
    if (use_row_batches(q_, r.flags)) {
      route_ = FilterRoute::Batch;
    } else if (!q_.projects_fields && !rows_for_order && filters_need_rows(q_) && rows_answer_filters(q_)) {
      route_ = FilterRoute::RowFirst;
      reader_.set_cursor_mode(driver_ascends_by_entity(q_.driver));
    }
    // The nearest walk sizes its rings by what the filters admit, so outside
    // batches its candidates meet the sets in the filter tests instead.
    precheck_ = has_membership_filter(q_) &&
                !(route_ != FilterRoute::Batch && std::holds_alternative<PreparedDriver::Nearest>(q_.driver.value));
    // Only these two orders can build a candidate's key from the candidate itself, before any row
    // is read. Under other orders the resume test waits until rank_one has the key.
    behind_resume_ = resume_ && r_.walk_relation == WalkRelation::InOrder &&
                     (std::holds_alternative<RankOrder::EntityId>(q_.order.value) ||
                      std::holds_alternative<RankOrder::Driver>(q_.order.value));
  }

  // Runs the walk to its end or to a stop rule.
  QueryResult<void> run() {
    // With a limit of 10 and 10 rows returned, want is 0: nothing is stepped or charged, and the
    // page closes empty.
    if (r_.want == 0) return {};
    for (;;) {
      auto next = route_ == FilterRoute::Batch ? next_of_batch() : intake();
      if (!next) return std::unexpected(std::move(next.error()));
      if (!*next) return {};
      auto stop = rank_one(std::move(**next));
      if (!stop) return std::unexpected(std::move(stop.error()));
      if (*stop) return {};
    }
  }

  Winners& winners() { return winners_; }

 private:
  // Steps, charges and checks candidates until one passes the membership
  // pre-check; none at the end of the walk.
  QueryResult<std::optional<DriverCandidate>> intake() {
    for (;;) {
      auto step = cursor_.step(r_.meter);
      if (!step || !*step) return step;
      // Charged before the checks below, so a candidate dropped as already returned or as outside
      // a membership set still costs one unit.
      if (auto charged = r_.meter.charge(BudgetResource::Candidates, 1); !charged) {
        return std::unexpected(std::move(charged.error()));
      }
      if ((*step)->entity.collection.value != q_.collection) {
        return rank_corrupt("query driver crossed collection boundary");
      }
      if (behind_resume_) {
        auto behind = taken_by_earlier_page(**step);
        if (!behind) return std::unexpected(std::move(behind.error()));
        if (*behind) continue;
      }
      // Dropping a candidate here spares both a place in the batch and the row read its filters
      // might need.
      if (precheck_) {
        auto in = candidate_in_membership_sets(q_.filters, q_.memberships, **step);
        if (!in) return std::unexpected(std::move(in.error()));
        if (!*in) continue;
      }
      return step;
    }
  }

  // A walk reopened at the resume point gives back what the previous page
  // took before anything new, and its rows may be gone: a writing pass
  // removed them, while a set that a filter built before still names them.
  // Where the candidate carries its own key, those are dropped before any
  // filter reads a row; the first one after the resume point ends the test,
  // since an InOrder walk gives nothing behind it later.
  QueryResult<bool> taken_by_earlier_page(const DriverCandidate& c) {
    RankValue value{RankValue::Entity{}};
    if (const auto* d = std::get_if<RankOrder::Driver>(&q_.order.value)) {
      auto walked = driver_order_value(d->key_kind, c);
      if (!walked) return std::unexpected(std::move(walked.error()));
      value = std::move(*walked);
    }
    const RankKey key{std::move(value), c.entity, nullptr, std::nullopt, r_.descending};
    // The resume point itself counts as taken. With entity order resumed at sequence 40,
    // candidates 39 and 40 are dropped and 41 clears the flag, so no later candidate is compared
    // here.
    behind_resume_ = compare_rank_keys(key, *resume_) <= 0;
    return behind_resume_;
  }

  QueryResult<std::optional<DriverCandidate>> next_of_batch() {
    if (next_ == batch_.size()) {
      batch_.clear();
      next_ = 0;
      // The batch follows the page's need: a want of 51 gathers 51 candidates at a time, a want of
      // 10000 gathers 4096. If filters reject some, the next call after the last one is handed out
      // gathers another batch.
      const uint64_t size = std::min(r_.want, kRowBatchCandidates);
      while (batch_.size() < size) {
        auto c = intake();
        if (!c) return std::unexpected(std::move(c.error()));
        if (!*c) break;
        batch_.push_back(std::move(**c));
      }
      // A batch cut short by the end of the walk is still ranked; the end is reported by the
      // refill that gathers nothing.
      if (batch_.empty()) return std::nullopt;
      const RowTest test = [this](const DriverCandidate& c, std::span<const uint8_t> row, run::BudgetMeter& m) {
        return r_.filters.row_passes(c, row, m);
      };
      if (auto filled = fill_row_batch(reader_, test, keep_rows_, batch_, read_order_, r_.meter); !filled) {
        return std::unexpected(std::move(filled.error()));
      }
    }
    return std::move(batch_[next_++]);
  }

  // Steps 6 to 8 for one candidate: whether the walk stops.
  QueryResult<bool> rank_one(DriverCandidate c) {
    RowSlots slots;
    // A row that came with the candidate goes into the slot, so the steps below reuse it instead
    // of reading it again.
    if (c.row) slots.raw = std::move(*c.row);
    if (c.verdict == FilterVerdict::NoStoredRow) return rank_corrupt("query candidate points to a missing entity");
    // Skipped for a candidate that already carries its row or a verdict. The read is charged
    // before it happens, so an exhausted budget stops the page first.
    if (route_ == FilterRoute::RowFirst && !slots.raw && c.verdict == FilterVerdict::Undecided) {
      if (auto charged = r_.meter.charge(BudgetResource::PrimaryReads, 1); !charged) {
        return std::unexpected(std::move(charged.error()));
      }
      auto row = read_entity_row(reader_, c.entity.sequence, c.entity.collection.value);
      if (!row) return run::query_failure(std::move(row.error()));
      if (!*row) return rank_corrupt("query candidate points to a missing entity");
      auto passes = r_.filters.row_passes(c, **row, r_.meter);
      if (!passes) return std::unexpected(std::move(passes.error()));
      c.verdict = *passes ? FilterVerdict::Pass : FilterVerdict::Fail;
      // Kept for the key and for a writer that wants the row, so the candidate's row is read once.
      slots.raw = std::move(**row);
    }
    // Reached undecided on the Candidate route, or on RowFirst when the row came with the
    // candidate. Without filters the verdict stays Undecided and the candidate goes on to be
    // ranked.
    if (c.verdict == FilterVerdict::Undecided && !q_.filters.empty()) {
      auto passes = r_.filters.candidate_passes(reader_, c, slots, r_.meter);
      if (!passes) return std::unexpected(std::move(passes.error()));
      c.verdict = *passes ? FilterVerdict::Pass : FilterVerdict::Fail;
    }
    if (c.verdict == FilterVerdict::Fail) return false;

    // The key is computed only after the filters, so rejected candidates cost no distance, text
    // score or expression.
    auto value = key_value(c, slots);
    if (!value) return std::unexpected(std::move(value.error()));
    if (!*value) return false;  // no key: a Distance order's row without a point, a BM25 miss
    // The payload may be moved only now, since an Edge order has just read it in key_value.
    RankKey key{std::move(**value), c.entity, std::move(c.payload), std::nullopt, r_.descending};

    // Drops what earlier pages returned, the resume point included. A candidate with the same
    // value but a higher entity still passes, so ties continue across pages.
    if (resume_ && compare_rank_keys(key, *resume_) <= 0) return false;
    // A tie must not stop this walk, because a later tie has a lower entity and ranks better.
    // Ascending with room for 2 and values 5, 5, 5, 6 on entities 9, 7, 3, 8: entity 3 displaces
    // 9, and only the 6 ends the walk.
    if (r_.walk_relation == WalkRelation::InOrderTiesReversed && winners_.size() >= r_.want) {
      const RankKey* w = winners_.worst();
      if (w != nullptr && rank_value_after(key.value, r_.descending, w->value)) return true;
    }
    // Room is made before the row is attached, so a key that takes no place costs no layout
    // lookup.
    if (winners_.make_room(key, r_.heap_bound)) {
      if (auto attached = attach_winner_row(q_.projects_fields, q_.db, key, slots); !attached) {
        return run::query_failure(std::move(attached.error()));
      }
      if ((r_.flags & cursors::execution_flag::HAND_ROWS_TO_WRITER) != 0) key.handed_row = row_read(c, slots);
      winners_.push(r_.want, std::move(key));
    }
    // Each further key of an InOrder walk would rank after those held, so the walk can end at
    // want. That is normally one more than the page returns, which is how end_page learns that
    // more rows exist.
    return r_.walk_relation == WalkRelation::InOrder && winners_.size() >= r_.want;
  }

  // The bytes of the candidate's row that the walk has read, taken.
  static std::optional<Bytes> row_read(DriverCandidate& c, RowSlots& slots) {
    // Bytes the candidate carries for handing on come first, then the slots. Taking the decoded
    // row's bytes leaves that slot unusable, so this must be the last use of the candidate's row.
    if (c.handed_row) return std::exchange(c.handed_row, std::nullopt);
    if (slots.raw) return std::exchange(slots.raw, std::nullopt);
    if (slots.decoded) return std::move(slots.decoded->bytes);
    return std::nullopt;
  }

  // Step 7: the order branch; none leaves the candidate out.
  QueryResult<std::optional<RankValue>> key_value(const DriverCandidate& c, RowSlots& slots) {
    // Each candidate gets the same empty value, so the entity tie-break alone ranks the page.
    if (std::holds_alternative<RankOrder::EntityId>(q_.order.value)) return RankValue{RankValue::Entity{}};
    if (const auto* d = std::get_if<RankOrder::Driver>(&q_.order.value)) return driver_order_value(d->key_kind, c);
    if (const auto* e = std::get_if<RankOrder::ExactVector>(&q_.order.value)) {
      return exact_order_value(q_.db, *e, c, r_.meter);
    }
    if (const auto* d = std::get_if<RankOrder::Distance>(&q_.order.value)) return distance_value(*d, c, slots);
    if (const auto* e = std::get_if<RankOrder::Edge>(&q_.order.value)) return edge_rank_value(c.payload, e->property);
    if (const auto* bm25 = std::get_if<RankOrder::Bm25>(&q_.order.value)) {
      auto score = filters::verify_text_candidate(q_.db, reader_, *bm25->query, c.entity.sequence,
                                                  c.entity.collection.value, c.text_frequencies, slots.decoded,
                                                  slots.raw, text_, r_.meter,
                                                  run::BudgetMeter::Step::InterruptThenDeadline);
      if (!score) return std::unexpected(std::move(score.error()));
      // A candidate the text query does not match is left out, not given a score of 0.
      if (!*score) return std::nullopt;
      return RankValue{RankValue::Score{**score}};
    }
    if (const auto* score = std::get_if<RankOrder::Score>(&q_.order.value)) {
      auto value = evaluate_score_expr(score_run_, *score->expr, c, slots);
      if (!value) return std::unexpected(std::move(value.error()));
      return RankValue{RankValue::Score{*value}};
    }
    // Scalar is the one order left: rank_candidates sends ApproximateVector elsewhere before a
    // PageWalk exists.
    const auto& scalar = std::get<RankOrder::Scalar>(q_.order.value);
    // A value held by the posting saves the row; otherwise fetch_row fills the decoded slot that
    // the last line reads.
    if (auto value = scalar_order_posting_value(scalar.index, c)) return std::move(*value);
    if (auto fetched = r_.filters.fetch_row(reader_, c, slots, r_.meter); !fetched) {
      return std::unexpected(std::move(fetched.error()));
    }
    return scalar_order_row_value(scalar.index, *slots.decoded, r_.meter.used());
  }

  QueryResult<std::optional<RankValue>> distance_value(const RankOrder::Distance& order, const DriverCandidate& c,
                                                       RowSlots& slots) {
    auto metres = [&]() -> QueryResult<std::optional<double>> {
      const geometry::Position centre{order.lon, order.lat};
      // A distance the candidate itself can give ends the lambda before any row is fetched or
      // counted as decoded.
      if (auto held = posting_distance(order.index, centre, score_run_.nearest_centre, c)) return held;
      if (auto fetched = r_.filters.fetch_row(reader_, c, slots, r_.meter); !fetched) {
        return std::unexpected(std::move(fetched.error()));
      }
      r_.meter.used().count_row_decode();
      return row_distance(order.index, centre, *slots.decoded);
    }();
    if (!metres) return std::unexpected(std::move(metres.error()));
    if (!*metres) return std::nullopt;
    // Distances rank as Score values, and as a Distance order is not descending, the fewest metres
    // come first.
    return RankValue{RankValue::Score{**metres}};
  }

  RankRequest& r_;
  RankedQuery& q_;
  cursors::DriverCursor& cursor_;
  std::optional<RankKey> resume_;
  // The reader and the text state must stay declared above score_run_, which is initialised from
  // them; members are built in declaration order.
  RowReader reader_;
  index::text::TextScoreState text_;
  ScoreRun score_run_;
  Winners winners_;
  std::vector<DriverCandidate> batch_;
  size_t next_ = 0;
  RowReadOrder read_order_;
  FilterRoute route_ = FilterRoute::Candidate;
  bool keep_rows_ = false;
  bool precheck_ = false;
  bool behind_resume_ = false;  // the walk may still give back the previous page's candidates
};

}  // namespace

// Moves the row from the slots into the key, so the slot it came from is empty afterwards. A
// decoded row is preferred because its layout is known, while raw bytes need theirs resolved,
// which can fail.
Result<void> attach_winner_row(bool projects_fields, database::Database& db, RankKey& key, RowSlots& slots) {
  if (!projects_fields) return {};
  if (slots.decoded) {
    key.row = std::exchange(slots.decoded, std::nullopt);
  } else if (slots.raw) {
    Bytes bytes = *std::exchange(slots.raw, std::nullopt);
    auto layout = filters::resolve_row_layout(db, bytes);
    if (!layout) return std::unexpected(std::move(layout.error()));
    key.row = StoredRow{std::move(bytes), std::move(*layout)};
  } else {
    // With both slots empty the key keeps no row, and that is not an error at this point.
    key.row.reset();
  }
  return {};
}

bool use_row_batches(const RankedQuery& q, uint32_t flags) {
  const auto& d = q.driver.value;
  const bool driver_order = std::holds_alternative<RankOrder::Driver>(q.order.value);
  // These walks ascend by entity, so a single primary cursor can read their rows one after another
  // without a batch.
  if (driver_ascends_by_entity(q.driver)) return false;  // Entities, Graph, Text, Membership, an Exact Scalar walk
  if (const auto* s = std::get_if<PreparedDriver::Scalar>(&d)) {
    const auto* order = std::get_if<RankOrder::Scalar>(&q.order.value);
    // The walk already follows the page's order here, so its candidates are taken one at a time.
    if (driver_order || (order && order->index.id == s->index.id)) return false;
  }
  if (driver_order && (std::holds_alternative<PreparedDriver::Spatial>(d) ||
                       std::holds_alternative<PreparedDriver::Geometry>(d) ||
                       std::holds_alternative<PreparedDriver::Keys>(d))) {
    return false;
  }
  // A batch pays only if some step wants the row, and it works only if the row alone can decide
  // every filter. One Text filter is enough to rule it out.
  return (filters_need_rows(q) || order_needs_rows(q, flags)) && rows_answer_filters(q);
}

namespace {

// Step 9, the end of the page: sorts and cuts the winners, has them
// assembled, and moves the cursor. `cursor` is the page's driver walk,
// none when the order's own search produced the winners.
QueryResult<QueryPage> end_page(RankRequest& r, Winners& winners, const cursors::DriverCursor* cursor,
                                const std::optional<ApproximationReport>& approximation) {
  RankedQuery& q = r.query;
  // Counted before take() empties the winners, since the surplus and the heap bound are judged by
  // it below.
  const uint64_t n = winners.size();
  const uint64_t p = r.page_rows;
  // Sorting is skipped only when the keys arrived in page order and were never arranged as a heap.
  if (r.walk_relation != WalkRelation::InOrder || winners.is_heap()) sort_rank_keys(winners.keys(), r.descending);
  std::vector<RankKey> keys = winners.take();

  std::optional<std::unordered_set<uint64_t>> seen;
  if (r.walk_relation == WalkRelation::InOrder && cursor != nullptr) {
    if (const auto* g = std::get_if<cursors::GeometryState>(&cursor->state())) {
      seen = g->seen;
      // The walk has marked the surplus winners as seen, though this page does not return them.
      // With 50 page rows and 51 winners, the 51st is unmarked so that a later walk can yield it
      // again.
      for (uint64_t i = p; i < n; ++i) seen->erase(keys[i].entity.sequence);
    }
  }
  const bool more = n > p;
  std::vector<RankKey> carried;
  if (more) {
    if (q.streams_in_driver_order) {
      carried.assign(std::make_move_iterator(keys.begin() + static_cast<ptrdiff_t>(p)),
                     std::make_move_iterator(keys.end()));
      // The next winner has to be last in the carried list, so surplus keys ranked 51, 52, 53 are
      // stored as 53, 52, 51.
      std::ranges::reverse(carried);
    }
    // Cut before advance_page_cursor sees the keys; otherwise the resume point would be a surplus
    // winner, and the next page would skip it.
    keys.resize(p);
  }

  // Assembly can fail on its budget, so it runs while the cursor is still untouched.
  auto rows = r.assemble(keys, r.meter);
  if (!rows) return std::unexpected(std::move(rows.error()));
  auto page = advance_page_cursor(q.cursor, q.driver.summary(), std::move(*rows), keys, more, approximation,
                                  r.meter.used());
  if (!page) return run::query_failure(std::move(page.error()));
  // The seen set and the carried winners are stored only once the cursor has advanced, which keeps
  // all its fields in step.
  if (seen) q.cursor.seen = std::move(*seen);
  if (more && q.streams_in_driver_order) {
    q.cursor.winners = std::move(carried);
    // A count equal to the bound means further winners may have been turned away, so the carried
    // list may not be the whole rest.
    q.cursor.more = n == r.heap_bound;
  }
  return std::move(*page);
}

}  // namespace

QueryResult<QueryPage> rank_candidates(RankRequest& r) {
  RankedQuery& q = r.query;
  // This search brings its own winners, so the driver is not opened and end_page gets no cursor.
  if (const auto* approximate = std::get_if<RankOrder::ApproximateVector>(&q.order.value)) {
    auto searched = approximate_winners(r, *approximate);
    if (!searched) return std::unexpected(std::move(searched.error()));
    return end_page(r, searched->winners, nullptr, searched->report);
  }
  const auto* exact = std::get_if<RankOrder::ExactVector>(&q.order.value);
  if (exact && exact_scan_serves(q)) {
    auto scanned = exact_scan_winners(r, *exact);
    if (!scanned) return std::unexpected(std::move(scanned.error()));
    return end_page(r, *scanned, nullptr, std::nullopt);
  }
  // Decoded before the driver opens, so a malformed resume point fails the page without starting a
  // walk.
  auto resume = rank_key_of(q.cursor.resume, r.descending);
  if (!resume) return run::query_failure(std::move(resume.error()));

  cursors::DriverOpening opening;
  opening.collection = q.collection;
  opening.graph_results = r.traversals;
  opening.execution_flags = r.flags;
  opening.resume = r.seek_key;
  opening.descending = r.reverse_walk;
  opening.memberships = q.memberships;
  opening.nearest_walk = r.nearest;
  // Matches the condition in end_page under which the walk's seen set is saved back to the cursor.
  if (r.walk_relation == WalkRelation::InOrder) opening.seen = q.cursor.seen;
  auto cursor = cursors::open_candidate_driver(q.db, q.driver, std::move(opening));
  if (!cursor) return std::unexpected(std::move(cursor.error()));

  // The driver is wrapped before PageWalk is built, because the walk holds a reference to the
  // cursor it steps.
  if (exact) {
    cursor = cursors::add_missing_vector_walk(std::move(*cursor), q.db);
    if (!cursor) return std::unexpected(std::move(cursor.error()));
  }

  PageWalk walk(r, *cursor, std::move(*resume));
  if (auto walked = walk.run(); !walked) return std::unexpected(std::move(walked.error()));
  return end_page(r, walk.winners(), &*cursor, std::nullopt);
}

// Bm25 is descending because the highest relevance comes first. The orders without a direction of
// their own, distances among them, fall through to false.
bool RankOrder::descending() const {
  if (const auto* s = std::get_if<Scalar>(&value)) return s->descending;
  if (const auto* e = std::get_if<Edge>(&value)) return e->descending;
  if (const auto* s = std::get_if<Score>(&value)) return s->descending;
  return std::holds_alternative<Bm25>(value);
}

RankRequest RankRequest::for_page(RankedQuery& query, run::BudgetMeter& meter, uint64_t page_size,
                                  WalkRelation walk_relation, uint32_t flags, bool reverse_walk,
                                  std::span<const std::optional<GraphResult>> traversals, CandidateFilters& filters,
                                  const PageAssembly& assemble) {
  const uint64_t remaining = query.cursor.remaining();
  // One row beyond the page is wanted to tell whether more follow. The largest page size is left
  // as it is, since adding 1 would wrap to 0 and end the walk at once.
  const uint64_t want = std::min(remaining, page_size == UINT64_MAX ? page_size : page_size + 1);
  // With 200000 rows remaining and a page size of 100, a streaming query keeps up to 116508
  // winners; any other keeps 101.
  const uint64_t heap_bound =
      query.streams_in_driver_order ? std::max(want, std::min(remaining, kMaxCarriedWinners)) : want;
  const bool unordered = walk_relation == WalkRelation::Unordered;
  // The values are positional and must follow the member order of RankRequest. The seek key points
  // into the query's cursor, so the cursor must outlive the request. The nearest walk starts as
  // null.
  return RankRequest{query,
                     heap_bound,
                     meter,
                     query.order.descending(),
                     std::min(remaining, page_size),
                     walk_relation,
                     traversals,
                     flags,
                     unordered || query.cursor.resume.kind == run::ResumePoint::kNone ? nullptr : &query.cursor.resume,
                     reverse_walk,
                     want,
                     filters,
                     assemble,
                     nullptr};
}

}  // namespace dravino::engine::query::rank
