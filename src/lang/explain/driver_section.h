// The lines that say how a planned query was driven, written once for the
// EXPLAIN of a row SELECT, of an aggregate and of an UPDATE or DELETE, and
// the rebind line that ends the first two. They only format: nothing is
// read but the pool's access counters.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/engine/database/database_fwd.h"
#include "core/engine/query/plan/explain_query.h"
#include "lang/explain/explain_run.h"

namespace dravino::lang::explain {

// Driver, walks, filters, order, limit, projection, the approximation when
// one is given, rows and pages, work, the pool's accesses (left out on a
// poisoned database) and one line per notice; every line ends with "\n".
std::string explain_driver_section(engine::database::Database& database,
                                   const engine::query::plan::QueryExplanation& description,
                                   const ExplainTotals& totals, const std::optional<ApproximationReport>& approximation,
                                   std::span<const std::string> notices);

// The shorter section of an UPDATE or DELETE that is described without
// being run: the driver, its walk, the SCAN note and the filters, each
// filter by its kind and text alone.
std::string explain_write_driver(const engine::query::plan::QueryExplanation& description);

// "rows: {} in {} page(s)" and its newline: the run's totals.
std::string explain_rows_line(uint64_t rows, uint64_t pages);

// The work line's counters, "work: candidates=... output_bytes=N", without
// the line's end: an EXPLAIN of GQL adds its runtime's counters to it.
std::string explain_work_counters(const engine::run::QueryWork& work);

// "rebind: yes -- ..." when nothing blocks a re-bind, else "rebind: no --"
// with the blockers joined by "; ".
std::string explain_rebind_note(std::span<const std::string> blockers);

}  // namespace dravino::lang::explain
