// Admission of an aggregate: every refusal happens here, before any
// candidate is read. The request is checked against its collection and
// indexes, its candidate query is planned, and the strategy and groups cap
// are chosen. Reads the catalog, the index registry and (count-only plans)
// the live row count; writes nothing.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/engine/database/database_fwd.h"
#include "core/engine/query/aggregate/aggregate_plan.h"
#include "core/engine/query/aggregate/aggregate_request.h"
#include "core/engine/query/typed_query.h"
#include "core/engine/run/query_error.h"
#include "core/engine/store/layout.h"

namespace dravino::engine::query::aggregate {

// Every refusal is InvalidInput, as its Database error: "an aggregate has
// more than 16 accumulators", "... more than 16 HAVING predicates", "a
// HAVING predicate names no accumulator", "a HAVING value must be finite",
// "the group order names no accumulator", "a divided group key requires an
// Int scalar index", "a divided group key requires a positive divisor: ...",
// "count(*) takes no input", "this aggregate function requires an input",
// "sum and avg require a numeric input column", "HAVING compares numbers;
// min/max over a non-numeric column yields text or bool", the field
// refusals of resolve_aggregate_field, "an aggregate cannot be driven by the
// ordered nearest walk". The errors of the collection lookup, of
// resolve_scalar_index, of the live row count and of the planner pass
// through.
// The caller's database must outlive the plan.
run::QueryResult<AggregatePlan> admit_aggregate(database::Database& db, const AggregateRequest& request);

// The kind of the first declared column named `name`. InvalidInput "an
// aggregate names an invalid field" for "", "_id", "_key", "__zq_key" and
// "_collection"; "an aggregate names a field this collection does not
// declare".
Result<store::Kind> resolve_aggregate_field(std::span<const store::Column> columns, std::string_view name);

// The groups that a posting join computes from index postings alone, or
// none when the request does not allow one (see the definition).
std::optional<PostingJoinPlan> build_posting_join_plan(const cursors::PreparedDriver& driver, const GroupKey& key,
                                                       std::span<const CompiledAccumulator> accumulators,
                                                       size_t filter_count, bool skip_scan);

}  // namespace dravino::engine::query::aggregate
