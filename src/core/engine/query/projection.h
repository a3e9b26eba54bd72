// Row projection: the fields a query projects, by name, out of one stored
// dense row (format in store/dense_row.h). A ProjectionPlan maps the
// columns of one layout onto the projected positions and is rebuilt only
// when a row of another layout arrives; the decode reads and checks the
// whole row but builds only the projected values; a projected vector is
// read from its sidecar and charged to the run. One damaged column,
// projected or not, refuses the whole row as Corrupt "dense-v3 row: {}".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/engine/database/database_fwd.h"
#include "core/engine/run/budget_meter.h"
#include "core/engine/run/query_error.h"
#include "core/engine/store/dense_row_reader.h"
#include "core/engine/store/layout.h"
#include "core/engine/store/record.h"
#include "core/json/json_value.h"

namespace dravino::engine::query {

// The decoded value of one projected position: JSON, Missing (no such
// field in the row), Null, or a vector column whose lanes are still in
// their sidecar.
using ProjectedValue = store::FieldValue;

// The value of one output field: JSON, Missing (left out of the answer
// object) or Null.
using OutputValue = std::variant<JsonValue, store::MissingField, store::NullField>;

struct ProjectedField {
  std::string name;
  OutputValue value;
};

// Kept by its caller across the rows of one page, for one list of names.
struct ProjectionPlan {
  uint64_t layout_id = 0;
  std::optional<uint64_t> column_count;  // none until first prepared
  // Per layout column, the first projected position naming it.
  std::vector<std::optional<uint32_t>> column_map;
  bool has_undeclared_names = false;
  // The names that no column declares, each with its first position,
  // sorted by name: they are looked up among the row's extras.
  std::vector<std::pair<std::string, uint32_t>> undeclared;
  // (position, earlier position of the same name): a repeated name gets
  // the value of its first occurrence.
  std::vector<std::pair<uint32_t, uint32_t>> repeats;
  size_t name_count = 0;
  std::vector<ProjectedValue> values;  // one per position, refilled by every decode
};

// Builds the plan for `layout` and `names` unless it was built for that
// layout id already. Layout::validate's message when the layout is bad.
store::RecordResult<void> prepare_projection_plan(ProjectionPlan& plan, const store::Layout& layout,
                                                  std::span<const std::string> names);

// Fills plan.values from the row, after the full check of the row: "projection
// plan does not match this layout" for a plan prepared for another layout or
// number of names, then the dense-row reader's messages.
store::RecordResult<void> decode_projection(const store::Layout& layout, std::span<const uint8_t> row,
                                            std::span<const std::string> names, ProjectionPlan& plan);

// Appends one field per name to `out`, in the order of the names, the
// vectors read from their sidecars; nothing, and no row decode counted,
// for no names. A bad row is Corrupt "dense-v3 row: {}"; one budget check
// per field. Fields appended before a failure stay; the caller drops them.
run::QueryResult<void> build_projected_row(database::Database& db, uint64_t sequence, uint32_t collection,
                                           const store::Layout& layout, std::span<const uint8_t> row,
                                           std::span<const std::string> names, ProjectionPlan& plan,
                                           std::vector<ProjectedField>& out, run::BudgetMeter& meter);

// A VectorField read from its sidecar into a JSON array of its lanes, after
// charging one VectorSidecars and `dimension` VectorLanes; every other
// value passes unchanged. Failed for a poisoned Database; Corrupt
// "projected vector sidecar is missing", "exact vector sidecar length",
// "non-finite exact vector sidecar"; kernel failures as engine errors.
run::QueryResult<OutputValue> load_projected_vector(database::Database& db, uint64_t sequence, uint32_t collection,
                                                    ProjectedValue value, run::BudgetMeter& meter);

}  // namespace dravino::engine::query
