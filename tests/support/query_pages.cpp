/*
 * Runs a prepared query to its end and reduces each row to its sequence and ranking number.
 */
#include "support/query_pages.h"

#include "core/engine/query/plan/drive_query_page.h"

namespace dravino::testing {

using engine::query::rank::OutputRow;
using engine::query::rank::RankKey;
using engine::query::rank::RankValue;

std::optional<double> ranked_number(const OutputRow& row) {
  return std::visit(
      [](const auto& r) -> std::optional<double> {
        using R = std::decay_t<decltype(r)>;
        // These alternatives have a `value` that converts to the return type, so an absent edge
        // value stays empty.
        if constexpr (std::is_same_v<R, OutputRow::Distance> || std::is_same_v<R, OutputRow::Bm25> ||
                      std::is_same_v<R, OutputRow::Score> || std::is_same_v<R, OutputRow::Edge>) {
          return r.value;
        } else {
          return std::nullopt;
        }
      },
      row.rank);
}

std::expected<std::vector<RankedPage>, std::string> drive_valued_pages(engine::query::plan::PreparedQuery& prepared,
                                                                       uint64_t page_size) {
  std::vector<RankedPage> pages;
  // A query that never says done ends in an error after 100,000 pages instead of hanging the test.
  for (int guard = 0; guard < 100'000; ++guard) {
    auto page = engine::query::plan::drive_query_page(page_size, prepared, engine::run::QueryBudget{}, nullptr);
    if (!page) return std::unexpected(page.error().display());
    RankedPage out;
    out.work = page->work;
    for (const OutputRow& row : page->rows) {
      out.rows.push_back({row.entity.sequence, ranked_number(row)});
    }
    // An empty page is dropped along with its work, but does not end the loop; only `done` or an
    // error does.
    if (!out.rows.empty()) pages.push_back(std::move(out));
    if (page->done) return pages;
  }
  return std::unexpected("not done after the last page");
}

}  // namespace dravino::testing
