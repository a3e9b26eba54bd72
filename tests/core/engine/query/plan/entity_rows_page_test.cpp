// Pages that project fields of every row in entity order, read straight off
// the row leaves, against the same pages through the driver walk, the rank
// stage and page assembly, which a limit on the charged resources keeps
// them to: the rows, their fields and keys, each page's work, its end and
// its resume point, page after page over rows with gaps between them. The
// whole walk of such a query answers the rows its pages answer.
#include <gtest/gtest.h>

#include "core/engine/database/database.h"
#include "core/engine/query/plan/drive_query_page.h"
#include "core/engine/query/plan/entity_rows_page.h"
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
  PreparedQuery prepared(std::optional<uint64_t> limit, bool with_key, std::vector<std::string> fields) {
    TypedQuery typed{table.collection(), {}, {QueryOrder::Driver{}}, std::move(fields), limit, {}, with_key};
    return testing::must_query(plan_query(fixture.db(), typed));
  }

  static std::string row_text(store::EntityId entity, const std::optional<std::string>& key,
                              const std::vector<ProjectedField>& fields) {
    std::string text = std::to_string(entity.sequence) + (key ? "/" + *key : std::string()) + ":";
    for (const auto& f : fields) {
      const auto* json = std::get_if<JsonValue>(&f.value);
      const bool null = std::holds_alternative<store::NullField>(f.value);
      text += f.name + "=" + (json ? json->dump() : null ? "NULL" : "MISSING") + ",";
    }
    return text + " ";
  }

  std::string pages(uint64_t page_size, std::optional<uint64_t> limit, bool with_key, const run::QueryBudget& budget,
                    std::vector<std::string> fields = {"a", "v"}, bool rows_only = false) {
    PreparedQuery q = prepared(limit, with_key, std::move(fields));
    std::string text;
    for (int n = 0; n < 50; ++n) {
      auto page = drive_query_page(page_size, q, budget, nullptr);
      if (!page) return text + page.error().display();
      for (const auto& row : page->rows) text += row_text(row.entity, row.key, row.fields);
      if (rows_only) {
        if (page->done || page->rows.empty()) return text;
        continue;
      }
      const auto& w = page->work;
      text += "| primary " + std::to_string(w.primary_reads) + " candidates " + std::to_string(w.candidates) +
              " decodes " + std::to_string(w.row_decodes) + " bytes " + std::to_string(w.output_bytes) +
              (page->done ? " done" : "") + " resume " + std::to_string(q.cursor.resume.last.sequence) + "\n";
      if (page->done || page->rows.empty()) return text;
    }
    return text + "too many pages";
  }

  // Every row of one walk, as pages show them, and how many were read as
  // scalars.
  std::string walk(std::optional<uint64_t> limit, bool with_key, std::vector<std::string> fields,
                   size_t* scalar_rows) {
    PreparedQuery q = prepared(limit, with_key, fields);
    run::BudgetMeter meter(run::QueryBudget{});
    std::string text;
    *scalar_rows = 0;
    EntityRowTakers take{
        .scalars =
            [&](const ScalarRow& row) {
              ++*scalar_rows;
              std::vector<ProjectedField> shown;
              for (size_t p = 0; p < fields.size(); ++p) {
                const store::ScalarField& f = row.fields[p];
                if (std::holds_alternative<store::MissingField>(f)) {
                  shown.push_back({fields[p], store::MissingField{}});
                } else if (std::holds_alternative<store::NullField>(f)) {
                  shown.push_back({fields[p], store::NullField{}});
                } else {
                  shown.push_back({fields[p], store::scalar_json(f)});
                }
              }
              const auto key = row.key ? std::optional<std::string>(*row.key) : std::nullopt;
              text += row_text(row.entity, key, shown);
              return true;
            },
        .assembled =
            [&](rank::OutputRow&& row) {
              text += row_text(row.entity, row.key, row.fields);
              return true;
            },
    };
    auto walked = each_entity_row(q, meter, take);
    if (!walked) return "not served";
    return *walked ? text : text + walked->error().display();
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

// Rows of plain columns are read as scalars, any other row (a name the
// layout leaves to the row's extras, a JSON column, a row of a layout from
// before a column was added) as assembly makes it; either way each row is
// the pages' row, NULL kept apart from a missing field.
TEST_F(EntityRowsPageTest, AWholeWalkIsItsPagesRows) {
  testing::must(fixture.db().alter_collection(table.collection(),
                                              {.fields = {{"v", Kind::Int}, {"a", Kind::Text}, {"j", Kind::Json}}}));
  testing::must(table.insert({{"v", 41}, {"a", nullptr}, {"j", {{"x", 1}}}}));
  testing::must(table.insert({{"v", 42}, {"extra", true}}));
  testing::must(fixture.db().commit());
  run::QueryBudget limited;
  limited.primary_reads = 1'000'000;
  const struct {
    std::optional<uint64_t> limit;
    bool with_key;
    std::vector<std::string> fields;
    size_t scalar_rows;
  } cases[] = {
      {std::nullopt, true, {"a", "v"}, 38},
      {10, false, {"v", "a"}, 10},
      {0, true, {"a"}, 0},
      {std::nullopt, false, {"v", "j"}, 0},
      {std::nullopt, true, {"extra", "v"}, 0},
  };
  for (const auto& c : cases) {
    const std::string ranked = pages(8192, c.limit, c.with_key, limited, c.fields, true);
    size_t scalar_rows = 0;
    EXPECT_EQ(walk(c.limit, c.with_key, c.fields, &scalar_rows), ranked);
    EXPECT_EQ(scalar_rows, c.scalar_rows) << ranked;
  }
  // A limit on what the walk charges leaves the query to its pages.
  PreparedQuery q = prepared(std::nullopt, true, {"a"});
  run::BudgetMeter meter(limited);
  EXPECT_FALSE(each_entity_row(q, meter, {}).has_value());
}

}  // namespace
}  // namespace dravino::engine::query::plan
