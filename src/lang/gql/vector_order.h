// The vector order of a RETURN ordered by a distance under a LIMIT: the
// ordering moves into the Seed that produced the node, which then reads its
// rows nearest first through an exact vector index, or through an
// approximate one under SET LOCAL ef_search, and the stage's Sort takes its
// input as it comes while the returned condition holds. Also the typing of
// `$n` written as an OFFSET or LIMIT count.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/store/layout.h"
#include "lang/gql/bound_expr.h"
#include "lang/gql/planner.h"
#include "lang/gql/return.h"
#include "lang/lang_error.h"

namespace dravino::lang::gql {

// Offers the first sort key (a copy of its column's bound expression) to the
// first Seed of the pipeline. Nothing applies (none, and nothing changed)
// unless the key is an ascending distance between a constant and a vector
// property traced back to that Seed, nothing after the Seed reorders or cuts
// its rows, and an index of the property reads in distance order. When it
// applies: the Seed's node source holds the vector order, its notes say how
// it reads, and the answer is the condition under which the Sort's input is
// already in order: TRUE over an exact index, else "SET LOCAL ef_search is
// set". Only a failed catalog read fails.
LangResult<std::optional<BoundExpr>> plan_vector_order(GqlPlanner& planner, const BoundExpr& key, bool descending);

// The count of an OFFSET or LIMIT (`word`) as a page operand: absent, a
// literal, or a parameter index typed BIGINT and listed among the plan's
// count parameters. `$0` and a parameter already typed otherwise fail.
LangResult<runtime::PageOperand> register_count_parameter(GqlPlanner& planner, const std::optional<RowCount>& count,
                                                          std::string_view word);

// The dimension of the first field named `name` whose kind is a vector.
std::optional<uint64_t> find_vector_field(std::span<const engine::store::Column> fields, std::string_view name);

// `found` when present; else the first READY quantized index over the plain
// field `field`.
const engine::catalog::IndexDescriptor* lookup_quantized_index(
    const engine::catalog::IndexDescriptor* found, std::span<const engine::catalog::IndexDescriptor> indexes,
    std::string_view field);

}  // namespace dravino::lang::gql
