// Page assembly: turns a page's winners, in page order, into its rows. Row
// reads go in ascending entity order whatever the page order (one forward
// walk of the primary tree), are skipped where a winner carries its row or
// the run already proves its winners live, and every row is paid for: one
// PrimaryReads per read or existence test and its size in OutputBytes.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/engine/query/plan/prepared_query.h"
#include "core/engine/query/projection.h"
#include "core/engine/query/rank/output_row.h"
#include "core/engine/query/rank/rank_key.h"
#include "core/engine/run/budget_meter.h"

namespace dravino::engine::query::plan {

// The rows of the winners, one per winner in their order, or the first
// failure and no page. Every winner that needs fields and carries no row
// has it read: rank-ordered pages in one ascending pass (the row stays
// attached to its winner), pages that ascend by entity in page order;
// Corrupt "query winner is missing its entity" for a row that is gone.
// With the query's with_key, every row read also gives its output row the
// external key.
// A page without fields tests each winner's existence unless the query
// proves it. Rows the winners carry are taken from them. A key of another
// kind than the order's is an internal fault.
run::QueryResult<std::vector<rank::OutputRow>> assemble_page(const PreparedQuery& query,
                                                             std::span<rank::RankKey> winners,
                                                             run::BudgetMeter& meter);

// The external key a stored row begins with, as its key column holds it
// (empty when it holds no text).
run::QueryResult<std::string> row_key(const store::Layout& layout, std::span<const uint8_t> row);

// Whether the query projects nothing and its driver and order already
// prove that every winner has a stored row.
bool winners_known_live(const PreparedQuery& query);

// Whether some filter is tested on the stored row, so that ranking reads
// the row of every candidate.
bool ranking_reads_rows(const PreparedQuery& query);

// The output fields by the query's output columns: the projected fields as
// they stand when every column is a field and the order is not Edge;
// otherwise each column in turn, a field at most once, an edge property
// from the reaching edge's properties (JSON null: Null; absent, or no
// object: Missing).
std::vector<ProjectedField> arrange_output_fields(const PreparedQuery& query, std::vector<ProjectedField> projected,
                                                  const JsonValue* edge_properties);

}  // namespace dravino::engine::query::plan
