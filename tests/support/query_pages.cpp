#include "support/query_pages.h"

#include "core/engine/query/plan/drive_query_page.h"

namespace dravino::testing {

using engine::query::rank::OutputRow;
using engine::query::rank::RankKey;
using engine::query::rank::RankValue;

engine::query::rank::PageAssembly valued_assembly() {
  return [](std::span<RankKey> winners, engine::run::BudgetMeter&)
             -> engine::run::QueryResult<std::vector<OutputRow>> {
    std::vector<OutputRow> rows;
    for (const RankKey& k : winners) {
      OutputRow::OrderValue value = OutputRow::NoOrderValue{};
      if (const auto* s = std::get_if<RankValue::Score>(&k.value.value)) value = s->value;
      if (const auto* e = std::get_if<RankValue::Edge>(&k.value.value)) value = OutputRow::EdgeValue{e->value};
      rows.push_back({k.entity, {}, std::move(value)});
    }
    return rows;
  };
}

std::expected<std::vector<RankedPage>, std::string> drive_valued_pages(engine::query::plan::PreparedQuery& prepared,
                                                                       uint64_t page_size) {
  const auto assemble = valued_assembly();
  std::vector<RankedPage> pages;
  for (int guard = 0; guard < 100'000; ++guard) {
    auto page = engine::query::plan::drive_query_page(page_size, prepared, engine::run::QueryBudget{}, nullptr,
                                                      assemble);
    if (!page) return std::unexpected(page.error().display());
    RankedPage out;
    out.work = page->work;
    for (const OutputRow& row : page->rows) {
      std::optional<double> value;
      if (const auto* d = std::get_if<double>(&row.order_value)) value = *d;
      if (const auto* e = std::get_if<OutputRow::EdgeValue>(&row.order_value)) value = e->value;
      out.rows.push_back({row.entity.sequence, value});
    }
    if (!out.rows.empty()) pages.push_back(std::move(out));
    if (page->done) return pages;
  }
  return std::unexpected("not done after the last page");
}

}  // namespace dravino::testing
