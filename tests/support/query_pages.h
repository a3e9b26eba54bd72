// A prepared query's pages as the driver loop returns them, each row with
// the number it was ranked by (a distance or score, an Edge order's value,
// none otherwise), for the tests and checks of the ranked orders.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/query/plan/prepared_query.h"
#include "core/engine/query/rank/rank_request.h"

namespace dravino::testing {

struct RankedRow {
  uint64_t sequence = 0;
  std::optional<double> value;
};
struct RankedPage {
  std::vector<RankedRow> rows;
  engine::run::QueryWork work;
};

// The number a page row was ranked by: a distance, a score, an Edge order's
// value; none for the other orders and an absent edge value.
std::optional<double> ranked_number(const engine::query::rank::OutputRow& row);

// The pages of the driver loop that hold rows, `page_size` rows each,
// assembled as the engine assembles them, until one says done; or the
// first error's display text.
std::expected<std::vector<RankedPage>, std::string> drive_valued_pages(engine::query::plan::PreparedQuery& prepared,
                                                                       uint64_t page_size);

}  // namespace dravino::testing
