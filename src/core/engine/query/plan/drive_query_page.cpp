/*
 * Produces one page of a prepared query under a metered budget. Two of the entry overloads build a
 * meter, one from a plain budget and one from a statement's running total, and both end in the
 * overload that takes a meter. That one builds the membership sets and then picks a route: winners
 * already waiting in the cursor, the entity page shortcut, or a full ranking pass. The routes
 * share the cursor inside the query, and a page assembly turns their winner keys into output rows
 * where keys have to become rows.
 */
#include "core/engine/query/plan/drive_query_page.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "core/engine/database/database.h"
#include "core/engine/query/cursors/driver_opening.h"
#include "core/engine/query/filters/node_predicates.h"
#include "core/engine/query/plan/assemble_page.h"
#include "core/engine/query/plan/entity_rows_page.h"
#include "core/engine/query/plan/membership_preparation.h"
#include "core/engine/query/rank/compiled_filters.h"
#include "core/engine/query/rank/ranked_executor.h"

namespace dravino::engine::query::plan {

using cursors::PreparedFilter;
using run::QueryResult;

namespace {

// The order as the rank stage keys it; Bm25 and Score point into the
// prepared order, which outlives the page.
rank::RankOrder rank_order_of(const PreparedOrder& order) {
  using R = rank::RankOrder;
  // The visit covers the kinds one by one and ends in a static_assert, so a new order kind stops
  // the build here instead of being ranked as an Edge order.
  return std::visit(
      [](const auto& o) -> R {
        using O = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<O, PreparedOrder::EntityId>) {
          return R{R::EntityId{}};
        } else if constexpr (std::is_same_v<O, PreparedOrder::Scalar>) {
          return R{R::Scalar{o.index, o.descending}};
        } else if constexpr (std::is_same_v<O, PreparedOrder::ExactVector>) {
          return R{R::ExactVector{o.query, o.metric}};
        } else if constexpr (std::is_same_v<O, PreparedOrder::ApproximateVector>) {
          return R{R::ApproximateVector{o.query, o.metric, o.ef}};
        } else if constexpr (std::is_same_v<O, PreparedOrder::Bm25>) {
          return R{R::Bm25{&o.query}};
        } else if constexpr (std::is_same_v<O, PreparedOrder::Driver>) {
          return R{R::Driver{o.key_kind}};
        } else if constexpr (std::is_same_v<O, PreparedOrder::Distance>) {
          return R{R::Distance{o.lon, o.lat, o.index}};
        } else if constexpr (std::is_same_v<O, PreparedOrder::Score>) {
          return R{R::Score{&o.expr, o.descending}};
        } else {
          static_assert(std::is_same_v<O, PreparedOrder::Edge>);
          return R{R::Edge{o.property, o.descending}};
        }
      },
      order.value);
}

// Serves the page from the winners an earlier page ranked; the winners
// stay as they were when it fails.
QueryResult<rank::QueryPage> serve_pending(PreparedQuery& q, uint64_t page_rows, run::BudgetMeter& meter,
                                           const rank::PageAssembly& assemble) {
  // Pending winners are held in reverse page order with the next one at the back, so a page is cut
  // off the end without shifting the rest. With 5 pending and page_rows 3, the last 3 keys move
  // out, 2 stay, and the reverse puts the former last key first on the page.
  auto& pending = q.cursor.winners;
  const uint64_t take = std::min<uint64_t>(pending.size(), page_rows);
  std::vector<rank::RankKey> keys(std::make_move_iterator(pending.end() - static_cast<ptrdiff_t>(take)),
                                  std::make_move_iterator(pending.end()));
  pending.resize(pending.size() - take);
  std::ranges::reverse(keys);
  // Undoes the cut exactly: the keys go back to reverse order and are appended, so the next
  // attempt finds the same winners at the back.
  auto restore = [&] {
    std::ranges::reverse(keys);
    std::ranges::move(keys, std::back_inserter(pending));
  };
  auto rows = assemble(keys, meter);
  if (!rows) {
    restore();
    return std::unexpected(std::move(rows.error()));
  }
  // Another page follows if winners are still waiting here, or if the cursor already said that
  // candidates remain beyond those ranked.
  const bool more = !pending.empty() || q.cursor.more;
  // The cursor can still refuse to advance after the rows are built. The keys are then put back
  // and the rows dropped, so a retry assembles them again.
  auto page = rank::advance_page_cursor(q.cursor, q.driver.summary(), std::move(*rows), keys, more, std::nullopt,
                                        meter.used());
  if (!page) {
    restore();
    return run::query_failure(std::move(page.error()));
  }
  return std::move(*page);
}

// The empty done page of a query whose limit is reached.
std::optional<rank::QueryPage> finished_page(const PreparedQuery& q) {
  if (q.cursor.remaining() != 0) return std::nullopt;
  return rank::QueryPage{{}, std::nullopt, q.driver.summary(), {}, true};
}

// Runs the graph traversals before ranking, because the compiled filter tests are built over their
// results. The first traversal that fails ends the page before any candidate is ranked.
QueryResult<rank::QueryPage> rank_page(PreparedQuery& q, uint64_t page_size, run::BudgetMeter& meter,
                                       run::BudgetMeter::Step step, const rank::PageAssembly& assemble) {
  const rank::RankOrder order = rank_order_of(q.order);
  const uint32_t flags = q.execution_flags();
  const bool keep_edges = (flags & cursors::execution_flag::KEEP_GRAPH_EDGES) != 0;
  // One slot per filter, left empty for filters that are not traversals. Results are stored under
  // g->position, which therefore has to be below the filter count.
  std::vector<std::optional<GraphResult>> reach(q.filters.size());
  for (size_t p = 0; p < q.filters.size(); ++p) {
    const auto* g = std::get_if<PreparedFilter::Graph>(&q.filters[p].value);
    if (!g) continue;
    std::vector<index::graph::EdgePropertyFilter> views;
    filters::GraphNodePredicates predicates(g->node_predicates);
    auto result = run_graph_search(*q.db, g->traversal(views, &predicates), keep_edges, meter, step);
    if (!result) return std::unexpected(std::move(result.error()));
    reach[g->position] = std::move(*result);
  }

  const uint8_t walk = q.driver_walk_order();
  rank::RankedQuery ranked{*q.db,    q.collection, q.driver, q.filters, q.memberships, order, !q.fields.empty(),
                           q.streams_in_driver_order(), q.cursor};
  rank::CompiledFilters tests(*q.db, q.collection, q.filters, q.memberships, reach);
  rank::RankRequest request = rank::RankRequest::for_page(ranked, meter, page_size, static_cast<rank::WalkRelation>(walk),
                                                          flags, q.scalar_walk_descending(), reach, tests, assemble);
  // The page works on a copy of the nearest walk, kept only if it succeeds.
  std::optional<cursors::NearestWalk> working = q.nearest;
  // The request points at the local copy, so that copy has to live until rank_candidates returns.
  // A query without a nearest walk passes null.
  request.nearest = working ? &*working : nullptr;
  auto page = rank::rank_candidates(request);
  if (page && working) q.nearest = std::move(working);
  return page;
}

}  // namespace

// One shared instance, built on first use and valid for the rest of the program, so callers may
// keep its address. It ignores the meter and has no failure path.
const rank::PageAssembly& entity_assembly() {
  static const rank::PageAssembly assemble = [](std::span<rank::RankKey> winners,
                                                run::BudgetMeter&) -> QueryResult<std::vector<rank::OutputRow>> {
    std::vector<rank::OutputRow> rows;
    rows.reserve(winners.size());
    for (const rank::RankKey& k : winners) rows.push_back(rank::OutputRow{k.entity, {}, rank::OutputRow::Driver{}});
    return rows;
  };
  return assemble;
}

QueryResult<rank::QueryPage> drive_query_page(uint64_t page_size, PreparedQuery& q, run::BudgetMeter& meter,
                                              const rank::PageAssembly* custom) {
  // Checked here as well as in the other overloads, since a caller with its own meter enters
  // directly.
  if (auto ok = run::check_page_size(page_size); !ok) return std::unexpected(std::move(ok.error()));
  if (auto done = finished_page(q)) return std::move(*done);
  const run::BudgetMeter::Step step = meter.interrupt_check() != nullptr ? run::BudgetMeter::Step::InterruptThenDeadline
                                                                         : run::BudgetMeter::Step::Deadline;
  if (auto ok = meter.check(step); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = prepare_membership_sets(q, meter, step); !ok) return std::unexpected(std::move(ok.error()));
  // Pending winners are cut to what the limit still allows: with 10 rows remaining and a page size
  // of 50, at most 10 are served.
  const uint64_t page_rows = std::min(q.cursor.remaining(), page_size);
  // The default assembly holds the query by reference and must not outlive this call.
  const rank::PageAssembly assemble =
      custom ? *custom : rank::PageAssembly([&q](std::span<rank::RankKey> winners, run::BudgetMeter& m) {
        return assemble_page(q, winners, m);
      });
  // Waiting winners come before any new ranking: they are next in page order, and ranking first
  // would put later rows ahead of them.
  if (!q.cursor.winners.empty()) return serve_pending(q, page_rows, meter, assemble);
  // This route makes the page's rows without the assembly, so it is tried only when the caller
  // brought none of its own.
  if (!custom) {
    if (auto page = entity_rows_page(q, page_size, meter)) return std::move(*page);
  }
  return rank_page(q, page_size, meter, step, assemble);
}


QueryResult<rank::QueryPage> drive_query_page(uint64_t page_size, PreparedQuery& query, const run::QueryBudget& budget,
                                              const run::InterruptCheck* interrupt, const rank::PageAssembly* assemble) {
  if (auto ok = run::check_page_size(page_size); !ok) return std::unexpected(std::move(ok.error()));
  if (auto done = finished_page(query)) return std::move(*done);
  // Built after the finished check, so that an empty done page costs no clock reading.
  run::BudgetMeter meter(budget, interrupt);
  return drive_query_page(page_size, query, meter, assemble);
}

QueryResult<rank::QueryPage> drive_query_page(uint64_t page_size, PreparedQuery& query, StatementBudget statement,
                                              const rank::PageAssembly* assemble) {
  if (auto ok = run::check_page_size(page_size); !ok) return std::unexpected(std::move(ok.error()));
  if (auto done = finished_page(query)) return std::move(*done);
  run::BudgetMeter meter(statement.budget, statement.spent, statement.interrupt);
  auto page = drive_query_page(page_size, query, meter, assemble);
  if (!page) return std::unexpected(run::restate_budget_failure(std::move(page.error()), statement.budget, statement.spent));
  // Work is added after success only, and the failure above is restated while spent still holds
  // just the earlier pages. With 100 reads allowed and 60 spent, this page may use 40; if it uses
  // 15, spent becomes 75.
  run::fold_page_work(statement.spent, page->work);
  return page;
}

}  // namespace dravino::engine::query::plan
