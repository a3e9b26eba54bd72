// The makers of the GQL runtime's operators, for build_operator_tree, which
// has checked every slot and width they are given: an operator treats a
// broken shape as an internal failure. Specs are borrowed.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "core/engine/query/gql/gql_operator.h"
#include "core/engine/query/gql/operator_tree.h"
#include "core/engine/query/gql/operator_spec.h"

namespace dravino::engine::query::gql {

// One row of `width` Nulls, then the end.
OperatorBox make_unit(uint16_t width);
// The row lent by the apply above, once.
OperatorBox make_argument();
// Copies of the rows a Buffered lends, in order.
OperatorBox make_replay();
// The branches' rows in branch order, each branch dropped at its end.
OperatorBox make_union(std::deque<OperatorBox> branches);
// Pulls `input` to its end once, holding its rows as SortBytes, then plays
// them to every branch of its Union.
OperatorBox make_buffered(OperatorBox input, std::deque<OperatorBox> branches);

OperatorBox make_seed(OperatorBox input, const SeedSpec& spec);
// `first_batch`: the entries the first refill of a row reads (1 under an
// ExistsApply, 256 elsewhere); each later refill reads twice as many, up
// to 256.
OperatorBox make_expand(OperatorBox input, const ExpandSpec& spec, std::vector<WalkEntry> walk, uint64_t first_batch);

// The path search without a selector: every path, depth first.
OperatorBox make_path_walk(OperatorBox input, uint16_t start_slot, const PathAutomaton& automaton);
// The path search of ANY and ANY SHORTEST, or of ANY CHEAPEST with its
// `cost` expression: InvalidInput unless a cheapest pattern crosses exactly
// one edge link, which binds its edge.
Result<OperatorBox> make_path_bfs(OperatorBox input, uint16_t start_slot, const PathAutomaton& automaton,
                                  std::optional<uint32_t> cost);
// The node BFS of a quantified one-edge pattern.
OperatorBox make_reach(OperatorBox input, const ReachSpec& spec);

OperatorBox make_filter(OperatorBox input, uint32_t condition);
OperatorBox make_let(OperatorBox input, const LetSpec& spec);
OperatorBox make_project(OperatorBox input, const ProjectSpec& spec);
OperatorBox make_unnest(OperatorBox input, const UnnestSpec& spec);

// ORDER BY: stable and blocking. With `keep` (offset + limit of the
// OffsetLimit above) only the best `keep` rows are held, and the SortSpec's
// input-order hint, when it is TRUE at the first row, ends the reading at
// the first row whose first key passes the worst row kept.
OperatorBox make_sort(OperatorBox input, const SortSpec& spec, std::optional<uint64_t> keep);
// The `keep` of a Sort under OFFSET `offset` and LIMIT `limit`: their sum,
// saturating at 2^64 - 1 (two counts of up to 2^63 - 1 never reach it).
uint64_t sort_keep(uint64_t offset, uint64_t limit);
// RETURN DISTINCT: the first of each set of rows equal under the total
// order, holding every row passed until the input ends.
OperatorBox make_distinct(OperatorBox input);
// Skips `offset` rows, then gives at most `limit` (none: all), releasing
// the input as soon as the limit is reached.
OperatorBox make_offset_limit(OperatorBox input, uint64_t offset, std::optional<uint64_t> limit);
// The grouping stage: one row per distinct key list, in order of first
// appearance, keys first, then the aggregates in spec order.
OperatorBox make_aggregate(OperatorBox input, const AggregateOpSpec& spec);

OperatorBox make_optional_apply(OperatorBox outer, OperatorBox inner, const std::vector<uint16_t>& null_slots);
OperatorBox make_exists_apply(OperatorBox outer, InnerSide inner, const ExistsApplySpec& spec);
OperatorBox make_call_apply(OperatorBox outer, InnerSide inner, const std::vector<uint16_t>& output_slots);

}  // namespace dravino::engine::query::gql
