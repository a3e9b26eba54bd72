/*
 * Turns a stored row into named output values in three steps. The plan sorts the requested names
 * into layout columns, undeclared names and repeats; the decode fills one value per position from
 * the row; then each vector value is loaded from its own key. build_projected_row runs the steps
 * in that order for one row and passes the plan along, so rows that share a layout reuse the name
 * lookup. The plan's values are scratch space that each decode refills.
 */
#include "core/engine/query/projection.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/index/vector/metric.h"
#include "core/engine/store/stored_values.h"

namespace dravino::engine::query {
namespace {

using run::QueryError;
using run::QueryResult;
using store::BudgetResource;
using store::RecordError;
using store::RecordResult;

QueryError damaged_row(const RecordError& e) { return QueryError::database(store::dense_row_corrupt(e)); }

}  // namespace

RecordResult<void> prepare_projection_plan(ProjectionPlan& plan, const store::Layout& layout,
                                           std::span<const std::string> names) {
  // The names themselves are not compared, only their number, so a plan must stay with one list of
  // names. A fresh plan has no column count and is therefore built even for a layout whose id is
  // 0.
  if (plan.column_count && plan.layout_id == layout.id && plan.name_count == names.size()) return {};
  if (auto ok = layout.validate(); !ok) return ok;
  std::vector<std::optional<uint32_t>> column_map(layout.columns.size());
  std::vector<std::pair<std::string, uint32_t>> undeclared;
  std::vector<std::pair<uint32_t, uint32_t>> repeats;
  for (uint32_t p = 0; p < names.size(); ++p) {
    // With columns a, b and names a, x, a, the column map becomes {0, none}, undeclared holds (x,
    // 1) and repeats holds (2, 0). The search stops before p, so a name never finds itself.
    const auto earlier = std::find(names.begin(), names.begin() + p, names[p]);
    if (earlier != names.begin() + p) {
      repeats.emplace_back(p, static_cast<uint32_t>(earlier - names.begin()));
    } else if (const auto column = layout.column_index(names[p])) {
      column_map[*column] = p;
    } else {
      undeclared.emplace_back(names[p], p);
    }
  }
  std::ranges::sort(undeclared);
  // The plan is written only from here on, so a layout that fails validation leaves the earlier
  // plan as it was.
  plan.layout_id = layout.id;
  plan.column_count = layout.columns.size();
  plan.column_map = std::move(column_map);
  plan.has_undeclared_names = !undeclared.empty() || layout.columns.empty();
  plan.undeclared = std::move(undeclared);
  plan.repeats = std::move(repeats);
  plan.name_count = names.size();
  return {};
}

RecordResult<void> decode_projection(const store::Layout& layout, std::span<const uint8_t> row,
                                     std::span<const std::string> names, ProjectionPlan& plan) {
  if (plan.column_count != layout.columns.size() || plan.layout_id != layout.id || plan.name_count != names.size()) {
    return std::unexpected(RecordError{"projection plan does not match this layout"});
  }
  // Positions that neither a column nor an undeclared field fills stay Missing. The assignment
  // also wipes what an earlier row left behind.
  plan.values.assign(names.size(), store::MissingField{});
  const store::RowFieldSlots slots{plan.column_map, plan.undeclared};
  if (auto ok = store::read_row_fields(layout, row, slots, plan.values); !ok) return ok;
  // This has to follow the read, which fills only first occurrences. It copies, because the first
  // position still needs its own value.
  for (const auto& [position, first] : plan.repeats) plan.values[position] = plan.values[first];
  return {};
}

QueryResult<void> build_projected_row(database::Database& db, uint64_t sequence, uint32_t collection,
                                      const store::Layout& layout, std::span<const uint8_t> row,
                                      std::span<const std::string> names, ProjectionPlan& plan,
                                      std::vector<ProjectedField>& out, run::BudgetMeter& meter) {
  if (names.empty()) return {};
  meter.used().count_row_decode();
  if (auto ok = prepare_projection_plan(plan, layout, names); !ok) return std::unexpected(damaged_row(ok.error()));
  if (auto ok = decode_projection(layout, row, names, plan); !ok) return std::unexpected(damaged_row(ok.error()));
  for (size_t p = 0; p < names.size(); ++p) {
    if (auto ok = meter.check(); !ok) return ok;
    // Each position is loaded and charged by itself, repeats included: a vector of dimension 4
    // projected twice costs 2 sidecars and 8 lanes.
    auto value = load_projected_vector(db, sequence, collection, std::move(plan.values[p]), meter);
    if (!value) return std::unexpected(std::move(value.error()));
    out.push_back({names[p], std::move(*value)});
  }
  // The loop has moved the values out, so they are dropped here. An early return skips this, which
  // does no harm as the next decode assigns them anew.
  plan.values.clear();
  return {};
}

QueryResult<OutputValue> load_projected_vector(database::Database& db, uint64_t sequence, uint32_t collection,
                                               ProjectedValue value, run::BudgetMeter& meter) {
  if (auto* json = std::get_if<JsonValue>(&value)) return OutputValue(std::move(*json));
  if (std::holds_alternative<store::NullField>(value)) return OutputValue(store::NullField{});
  if (std::holds_alternative<store::MissingField>(value)) return OutputValue(store::MissingField{});
  // The three tests above leave VectorField as the one alternative, so the pointer is used without
  // a null check. A new kind of field value would need its own branch before this line.
  const auto* vector = std::get_if<store::VectorField>(&value);
  // Both charges come before the store is read, so a query over its budget is refused without
  // fetching the lanes.
  if (auto ok = meter.charge(BudgetResource::VectorSidecars, 1); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = meter.charge(BudgetResource::VectorLanes, vector->dimension); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (db.poisoned()) return std::unexpected(QueryError::database(Error::failed()));
  auto stored = db.store().get(catalog::vector_sidecar_key(collection, sequence, vector->ordinal));
  if (!stored) return std::unexpected(QueryError::database(Error::from_kernel(std::move(stored.error()))));
  // A read that worked but found no key is corruption, since the row itself names the vector; a
  // failed read was reported just above.
  if (!stored->has_value()) {
    return std::unexpected(QueryError::database(Error::corrupt("projected vector sidecar is missing")));
  }
  const std::vector<uint8_t>& lanes = **stored;
  if (auto ok = index::vector::check_exact_vector_sidecar(lanes, vector->dimension); !ok) {
    return std::unexpected(QueryError::from_engine(std::move(ok.error())));
  }
  auto array = store::decode_stored_vector(lanes, vector->dimension);
  if (!array) return std::unexpected(QueryError::database(array.error().corrupt()));
  return OutputValue(std::move(*array));
}

}  // namespace dravino::engine::query
