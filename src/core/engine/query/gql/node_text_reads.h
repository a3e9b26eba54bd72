// Whether one node matches a text query, and its BM25 score, read for an
// expression that evaluates a text form row by row. Each runs the engine
// query of the node's collection restricted to that one node, under the
// page's meter, so the statement's budget covers it.
#pragma once

#include <cstdint>
#include <string>

#include "core/engine/database/database_fwd.h"
#include "core/engine/index/text/text_query.h"
#include "core/engine/run/budget_meter.h"
#include "core/engine/run/query_error.h"
#include "core/engine/store/layout.h"

namespace dravino::engine::query::gql {

// A bound text query against one text index of the node's collection.
struct NodeTextQuery {
  uint64_t index = 0;
  std::string text;
  index::text::TextMatch mode = index::text::TextMatch::Any;
};

// Both refuse the typo-tolerant Search mode with InvalidInput: its walk of
// the dictionary may stop at a bound, with a notice a per-node answer has
// nowhere to carry.
run::QueryResult<bool> node_text_match(database::Database& db, store::EntityId node, const NodeTextQuery& query,
                                       run::BudgetMeter& meter);
// 0.0 for a node that does not match.
run::QueryResult<double> node_text_score(database::Database& db, store::EntityId node, const NodeTextQuery& query,
                                         run::BudgetMeter& meter);

}  // namespace dravino::engine::query::gql
