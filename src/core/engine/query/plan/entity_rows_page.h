// A page of a query that projects fields of every row of one collection in
// entity order (no filter, the Entities driver in its own order, nothing
// carried from an earlier page), read straight off the row leaves and
// assembled as each row is met: the rows, resume point, work counts and
// failures that the driver walk, the rank stage and page assembly give
// such a query. Each row is assembled before the next is read, where they
// read a page's rows before assembling any, so the route serves only a run
// that no limit bounds on the resources either charges.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "core/engine/query/plan/prepared_query.h"
#include "core/engine/query/rank/page_cursor.h"
#include "core/engine/run/budget_meter.h"
#include "core/engine/store/dense_row_reader.h"

namespace dravino::engine::query::plan {

// The page of at most `page_size` rows (1..8192, checked by the caller), or
// none when the route does not serve the query, which is left as it was.
std::optional<run::QueryResult<rank::QueryPage>> entity_rows_page(PreparedQuery& query, uint64_t page_size,
                                                                  run::BudgetMeter& meter);

// A row of such a query read off its leaf as its own scalars.
struct ScalarRow {
  store::EntityId entity;
  std::span<const store::ScalarField> fields;  // one per projected name, in order
  // Where the query asks for it: "" when the key column holds no text.
  std::optional<std::string_view> key;
};

// What a whole walk hands each row: true to go on.
struct EntityRowTakers {
  // A row whose layout declares every projected name, and the key column
  // where the key is asked for, as a Bool, Int, Real or Text column.
  std::function<bool(const ScalarRow&)> scalars;
  // Any other row, as page assembly makes it.
  std::function<bool(rank::OutputRow&&)> assembled;
};

// Every row of such a query, from its start, in one walk of the row leaves
// under one meter: the rows, order, charges and failures of its pages one
// after another, without the JSON of rows that need none. None, before any
// row, when the route does not serve the query; the query's paging state is
// left as it was, so it is spent once it runs.
std::optional<run::QueryResult<void>> each_entity_row(PreparedQuery& query, run::BudgetMeter& meter,
                                                      const EntityRowTakers& take);

}  // namespace dravino::engine::query::plan
