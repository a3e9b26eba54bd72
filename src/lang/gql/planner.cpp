/*
 * Keeps the bookkeeping of one compilation: which slots are held, how far the parameter table
 * reaches, and which stages are finished.
 */
#include "lang/gql/planner.h"

#include <algorithm>

#include <fmt/format.h>

namespace dravino::lang::gql {

bool holds_slot(std::span<const uint16_t> slots, uint16_t slot) {
  return std::find(slots.begin(), slots.end(), slot) != slots.end();
}

void add_slot_once(std::vector<uint16_t>& slots, uint16_t slot) {
  if (!holds_slot(slots, slot)) slots.push_back(slot);
}

LangResult<void> GqlPlanner::read_parameter(uint64_t number) {
  if (number > kMaxGqlParameter) {
    return std::unexpected(LangError::unsupported(
        fmt::format("a statement reads parameters $1 to ${} at most, not ${}", kMaxGqlParameter, number)));
  }
  // The table only grows, so reading $3 and then $1 keeps three entries and whatever was recorded
  // for $3.
  if (parameters.size() < number) parameters.resize(number);
  return {};
}

std::vector<std::optional<GqlType>> GqlPlanner::parameter_types() const {
  std::vector<std::optional<GqlType>> types;
  types.reserve(parameters.size());
  for (const std::optional<ParameterUse>& use : parameters) {
    // An absent entry and an untyped use both come out as no type.
    types.push_back(use && use->typed ? std::optional<GqlType>(use->typed->type) : std::nullopt);
  }
  return types;
}

void GqlPlanner::record_stage(StageOutput output, size_t first_item, bool outer_select) {
  stages.push_back(StageRecord{schema, std::move(output), first_item, outer_select});
}

}  // namespace dravino::lang::gql
