// The two loops that run an admitted aggregate to its end: the statement's
// run, which renders each finished group as a result row, and EXPLAIN's,
// which counts and drops the rows and then reports what ran (a posting join
// that gave way shows its fallback fold and why).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <span>
#include <utility>
#include <vector>

#include "core/engine/database/database_fwd.h"
#include "core/engine/query/aggregate/aggregate_page.h"
#include "core/engine/query/plan/explain_query.h"
#include "lang/compile/aggregate_compile.h"
#include "lang/lang_error.h"
#include "lang/value/row_value.h"

namespace dravino::lang::lower {

namespace aggregate = engine::query::aggregate;

using compile::AggregateOutput;
// An Int group key shows as an instant's ISO-8601 text, the day that holds
// the instant (YYYY-MM-DD), or the integer.
using compile::KeyRendering;

using AggregateRows = std::vector<std::vector<value::RowValue>>;

// Pages until done; one row per finished group, its values in column order
// (an accumulator column past the row's values is Missing). A page's error
// ends the run as a LangError, with no partial rows.
LangResult<AggregateRows> collect_aggregate_rows(aggregate::AggregatePlan& plan,
                                                 std::span<const AggregateOutput> columns, KeyRendering rendering,
                                                 const aggregate::AggregateRun& run = {});

// The rows of a compiled aggregate SELECT: admitted, run to its end, one
// row per finished group, its values in select-list order.
LangResult<AggregateRows> aggregate_select_rows(engine::database::Database& db,
                                                const compile::CompiledAggregate& aggregate,
                                                const aggregate::AggregateRun& run = {});

// The EXPLAIN work total: the pages' counters folded together, then the
// rows and pages counted.
struct AggregateWorkTotal {
  engine::run::QueryWork work;
  uint64_t rows = 0;
  uint64_t pages = 0;
};

struct AggregateRunReport {
  // The candidates' walk, as EXPLAIN of a row query describes it.
  engine::query::plan::QueryExplanation query;
  aggregate::AggregateShape shape = aggregate::AggregateShape::Streaming;
  // The key text ("price", "price / 10") and where its value comes from.
  std::optional<std::pair<std::string, std::string>> group_key;
  std::vector<std::pair<std::string, std::string>> accumulators;  // (description, source)
  std::vector<std::string> having;
  std::vector<std::string> join;
  std::optional<uint64_t> group_limit;
  uint64_t groups_cap = 0;
  uint64_t groups_seen = 0;
  enum class CountNote : uint8_t { None, LiveRowCount, NoLiveRowCountRecord };
  CountNote count_note = CountNote::None;
  std::optional<std::string> fallback_note;
};

// Runs the aggregate to its end exactly as a statement would, adding every
// page's work to `total`, then reports on the plan as the run left it. A
// page's error ends the run as a LangError; `total` keeps the pages before.
LangResult<AggregateRunReport> describe_aggregate_run(aggregate::AggregatePlan& plan, AggregateWorkTotal& total,
                                                      const aggregate::AggregateRun& run = {});

}  // namespace dravino::lang::lower
