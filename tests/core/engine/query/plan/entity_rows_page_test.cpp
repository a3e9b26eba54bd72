// Pages that project fields of every row in entity order, read straight off
// the row leaves, against the same pages through the driver walk, the rank
// stage and page assembly, which a limit on the charged resources keeps
// them to: the rows, their fields and keys, each page's work, its end and
// its resume point, page after page over rows with gaps between them.
#include <gtest/gtest.h>

#include "core/engine/database/database.h"
#include "core/engine/query/plan/drive_query_page.h"
#include "core/engine/query/plan/plan_query.h"
#include "support/catalog_fixture.h"
#include "support/text_table.h"

namespace dravino::engine::query::plan {
namespace {

using store::Kind;

class EntityRowsPageTest : public ::testing::Test {
 protected:
  EntityRowsPageTest() {
    for (int s = 1; s <= 40; ++s) {
      JsonValue doc = {{"v", s}, {"a", "row " + std::to_string(s)}};
      if (s % 6 == 0) doc.erase("a");
      testing::must(table.insert(std::move(doc)));
    }
    for (uint64_t s : {3, 4, 17, 40}) testing::must(table.remove(s));
    testing::must(fixture.db().commit());
  }

  // Every page of the query, one line each: the rows (sequence, key, fields),
  // the page's work and end, and the resume point it leaves.
  std::string pages(uint64_t page_size, std::optional<uint64_t> limit, bool with_key, const run::QueryBudget& budget) {
    TypedQuery typed{table.collection(), {}, {QueryOrder::Driver{}}, std::vector<std::string>{"a", "v"}, limit,
                     {}, with_key};
    PreparedQuery q = testing::must_query(plan_query(fixture.db(), typed));
    std::string text;
    for (int n = 0; n < 50; ++n) {
      auto page = drive_query_page(page_size, q, budget, nullptr);
      if (!page) return text + page.error().display();
      for (const auto& row : page->rows) {
        text += std::to_string(row.entity.sequence) + (row.key ? "/" + *row.key : std::string()) + ":";
        for (const auto& f : row.fields) {
          const auto* json = std::get_if<JsonValue>(&f.value);
          text += f.name + "=" + (json ? json->dump() : "MISSING") + ",";
        }
        text += " ";
      }
      const auto& w = page->work;
      text += "| primary " + std::to_string(w.primary_reads) + " candidates " + std::to_string(w.candidates) +
              " decodes " + std::to_string(w.row_decodes) + " bytes " + std::to_string(w.output_bytes) +
              (page->done ? " done" : "") + " resume " + std::to_string(q.cursor.resume.last.sequence) + "\n";
      if (page->done || page->rows.empty()) return text;
    }
    return text + "too many pages";
  }

  testing::CatalogFixture fixture;
  testing::TextTable table{fixture, "items", {{"v", Kind::Int}, {"a", Kind::Text}}};
};

TEST_F(EntityRowsPageTest, LeafPagesAreTheRankedPages) {
  run::QueryBudget limited;
  limited.primary_reads = 1'000'000;
  const struct {
    uint64_t page_size;
    std::optional<uint64_t> limit;
    bool with_key;
  } cases[] = {{7, std::nullopt, true}, {4, 10, false}, {8192, std::nullopt, true}, {5, 30, true}, {3, 0, false}};
  for (const auto& c : cases) {
    const std::string ranked = pages(c.page_size, c.limit, c.with_key, limited);
    EXPECT_EQ(pages(c.page_size, c.limit, c.with_key, run::QueryBudget{}), ranked) << ranked;
    EXPECT_EQ(ranked.find("too many"), std::string::npos) << ranked;
  }
}

}  // namespace
}  // namespace dravino::engine::query::plan
