/*
 * Answers text questions about a single node by planning and running an ordinary query over its
 * collection, narrowed to that node. Both entry points first refuse the Search mode, then share
 * run_node_text_query, which returns at most one row. The match passes the text as a filter and
 * asks only whether a row came back; the score passes it as the order and reads the number from
 * the row's rank. Planning and paging errors go back to the caller unchanged.
 */
#include "core/engine/query/gql/node_text_reads.h"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/engine/query/plan/drive_query_page.h"
#include "core/engine/query/plan/plan_query.h"

namespace dravino::engine::query::gql {

using run::QueryError;
using run::QueryResult;

namespace {

// Success carries no data, hence the monostate. The callers run this before planning, so a refused
// query spends nothing from the meter.
QueryResult<std::monostate> refuse_typo_tolerant(const NodeTextQuery& query) {
  if (query.mode != index::text::TextMatch::Search) return std::monostate{};
  return std::unexpected(QueryError::from_engine(
      Error::invalid_input("the typo-tolerant search() is not read per node: its dictionary walk can stop at a "
                           "bound with a notice a per-node answer cannot carry")));
}

// The first row of the node's collection that is the node itself and
// passes `extra`, in `order`; none when the run ends without one.
QueryResult<std::optional<rank::OutputRow>> run_node_text_query(database::Database& db, store::EntityId node,
                                                               std::optional<QueryFilter> extra, QueryOrder order,
                                                               run::BudgetMeter& meter) {
  TypedQuery typed;
  typed.collection = node.collection.value;
  typed.order = std::move(order);
  // The semi-join below lists one node, so a single row is all the answer needs.
  typed.limit = 1;
  typed.filters.push_back(QueryFilter{QueryFilter::SemiJoin{{node}}});
  // Present only for a match. A score leaves it out, because its text query already travels in the
  // order.
  if (extra) typed.filters.push_back(std::move(*extra));
  auto prepared = plan::plan_query(db, typed);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  // A page can come back empty without the run being finished, so an empty page alone does not
  // mean that there is no match. Rows are looked at before the done flag, since the last page may
  // carry both. The same meter serves every page, so the budget spans the whole loop.
  for (;;) {
    auto page = plan::drive_query_page(1, *prepared, meter);
    if (!page) return std::unexpected(std::move(page.error()));
    if (!page->rows.empty()) return std::move(page->rows.front());
    if (page->done) return std::nullopt;
  }
}

// How a BM25 run reported a row it should have scored: the key kind, with
// its payload where it has one.
std::string rank_debug_text(const rank::OutputRow::RowRank& rank) {
  using Row = rank::OutputRow;
  // std::visit needs a call operator that accepts every alternative of the rank, so a new rank
  // kind has to get its text here too.
  struct Shown {
    std::string operator()(const Row::Entity&) const { return "EntityId"; }
    std::string operator()(const Row::Driver&) const { return "Driver"; }
    std::string operator()(const Row::Unscored&) const { return "Missing"; }
    std::string operator()(const Row::Distance& d) const { return fmt::format("Distance({})", d.value); }
    std::string operator()(const Row::Bm25& s) const { return fmt::format("Bm25({})", s.value); }
    std::string operator()(const Row::Score& s) const { return fmt::format("Score({})", s.value); }
    std::string operator()(const Row::Edge& e) const {
      return e.value ? fmt::format("Edge(Some({}))", *e.value) : "Edge(None)";
    }
    std::string operator()(const rank::ScalarOrderValue& v) const {
      struct Payload {
        std::string operator()(const rank::ScalarOrderValue::Null&) const { return "Nullish"; }
        std::string operator()(bool b) const { return fmt::format("Bool({})", b); }
        std::string operator()(int64_t i) const { return fmt::format("I64({})", i); }
        std::string operator()(double f) const { return fmt::format("F64({})", f); }
        std::string operator()(const std::string& t) const { return fmt::format("Text(\"{}\")", t); }
      };
      // Scalar keys nest a second visit for the payload: an integer key of 7 is shown as
      // "Scalar(I64(7))".
      return "Scalar(" + std::visit(Payload{}, v.value) + ")";
    }
  };
  return std::visit(Shown{}, rank);
}

}  // namespace

QueryResult<bool> node_text_match(database::Database& db, store::EntityId node, const NodeTextQuery& query,
                                  run::BudgetMeter& meter) {
  if (auto refused = refuse_typo_tolerant(query); !refused) return std::unexpected(std::move(refused.error()));
  QueryFilter text{QueryFilter::Text{query.index, query.text, query.mode}};
  // Only the presence of a row matters here, so the rows are ordered by entity id and no score is
  // asked for.
  auto row = run_node_text_query(db, node, std::move(text), QueryOrder{QueryOrder::EntityId{}}, meter);
  if (!row) return std::unexpected(std::move(row.error()));
  return row->has_value();
}

QueryResult<double> node_text_score(database::Database& db, store::EntityId node, const NodeTextQuery& query,
                                    run::BudgetMeter& meter) {
  if (auto refused = refuse_typo_tolerant(query); !refused) return std::unexpected(std::move(refused.error()));
  // The text goes into the order and not into a filter, because the number wanted is the rank that
  // this order attaches to the row.
  QueryOrder order{QueryOrder::Bm25{query.index, query.text, query.mode}};
  auto row = run_node_text_query(db, node, std::nullopt, std::move(order), meter);
  if (!row) return std::unexpected(std::move(row.error()));
  // The run ended without a row for the node, which is an ordinary answer and not an error.
  if (!*row) return 0.0;
  // A row ranked by anything other than BM25 is reported as corruption, with the rank spelled out;
  // returning 0.0 would make it look like a node that does not match.
  if (const auto* score = std::get_if<rank::OutputRow::Bm25>(&(*row)->rank)) return score->value;
  return std::unexpected(QueryError::from_engine(
      Error::corrupt_owned(fmt::format("a BM25 order reported {}", rank_debug_text((*row)->rank)))));
}

}  // namespace dravino::engine::query::gql
