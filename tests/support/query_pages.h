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

// An assembly that lists the winners with their ranking number, no fields.
engine::query::rank::PageAssembly valued_assembly();

// The pages that hold rows, of `page_size` rows each, until one says done, or the first error's
// display text.
std::expected<std::vector<RankedPage>, std::string> drive_valued_pages(engine::query::plan::PreparedQuery& prepared,
                                                                       uint64_t page_size);

}  // namespace dravino::testing
