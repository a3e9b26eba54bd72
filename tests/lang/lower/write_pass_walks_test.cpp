// A predicated UPDATE or DELETE takes its candidates a page of 256 at a
// time, each page's walk reopened where the last one stopped. Whichever
// walk the pass rides and whatever the other filters are, it writes every
// matched row once and nothing else: the rows around a page boundary are
// where a walk that gives back the previous page's candidates, or skips
// one, shows.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <set>

#include "core/engine/database/database.h"
#include "lang/compile/compile_statement.h"
#include "lang/explain/explained_write.h"
#include "lang/lower/write_executor.h"
#include "lang/parse/parse_one.h"
#include "support/catalog_fixture.h"

namespace dravino::lang::lower {
namespace {

using testing::must;

// The pass's driver choice as a compiled write carries it.
constexpr compile::WriteDriver kPlanners{0, 0};
constexpr compile::WriteDriver kEntities{1, 0};
constexpr compile::WriteDriver kKeyRange{compile::kDriveByKeyRange, 0};
constexpr compile::WriteDriver filter_at(uint64_t position) { return {2, position}; }

class WritePassWalks : public ::testing::TestWithParam<int> {
 protected:
  WritePassWalks() {
    EXPECT_EQ(run("CREATE TABLE w (n INT, m INT, s TEXT, body TEXT) WITH (index: [n, m], fulltext: [body])"),
              "notice");
  }

  // Compiles `sql`, has it driven as `driver` says, and runs it.
  std::string run(std::string_view sql, compile::WriteDriver driver = kPlanners) {
    auto statement = parse::parse_one(sql);
    if (!statement) return statement.error().display();
    std::vector<std::string> notices;
    auto compiled = compile::compile_statement(std::move(*statement), fixture.db(), {}, notices, {}, nullptr);
    if (!compiled) return compiled.error().display();
    if (auto* explained = std::get_if<compile::ExplainedWrite>(&compiled->payload)) {
      explained->driver = driver;
      auto text = explain::explain_write(fixture.db(), *explained);
      return text ? *text : text.error().display();
    }
    auto& write = std::get<compile::WriteStatement>(compiled->payload);
    if (auto* update = std::get_if<compile::WriteStatement::Update>(&write.value)) update->driver = driver;
    if (auto* del = std::get_if<compile::WriteStatement::Delete>(&write.value)) del->driver = driver;
    auto outcome = execute_write(std::move(write), fixture.db(), std::move(notices), {});
    if (!outcome) return outcome.error().display();
    const auto* rows = std::get_if<compile::WriteOutcome::Rows>(&outcome->value);
    return rows ? fmt::format("rows {}", rows->count) : "notice";
  }

  // The keys of the stored rows, and of those whose `s` is set.
  std::pair<std::set<std::string>, std::set<std::string>> stored() {
    std::set<std::string> all, marked;
    auto scan = must(fixture.db().open_collection_scan(collection, std::nullopt));
    while (auto row = must(scan.next())) {
      const std::string key = row->document.at("__zq_key").get<std::string>();
      all.insert(key);
      const auto s = row->document.find("s");
      if (s != row->document.end() && !s->is_null()) marked.insert(key);
    }
    return {all, marked};
  }

  testing::CatalogFixture fixture;
  uint32_t collection = testing::kFirstCollection;
};

// `matched` rows of the key range match the shape under test. Every fourth
// row between them does not: its n is NULL, and for the shape that tests
// nothing its key lies outside the range instead. Two rows outside the
// range match every shape.
TEST_P(WritePassWalks, EveryMatchedRowIsWrittenOnceWhicheverWalkAndFilters) {
  const int matched = GetParam();
  const std::string_view shapes[] = {"n IN (1, 2, 3)", "(n = 1 OR n >= 2)", "n IS NOT NULL", "n >= 1", ""};
  for (const std::string_view shape : shapes) {
    std::set<std::string> all{"x0", "x1"}, hit;
    std::string insert = "INSERT INTO w (_key, n, m, body) VALUES ('x0', 1, 1, 'stone'), ('x1', 2, 2, 'stone')";
    for (int i = 0; std::ssize(hit) < matched; ++i) {
      const bool misses = i % 4 == 3;
      const std::string key = fmt::format("{}{:05}", misses && shape.empty() ? 'z' : 'k', i);
      all.insert(key);
      if (!misses) hit.insert(key);
      const std::string n = misses && !shape.empty() ? "NULL" : std::to_string(1 + i % 4);
      insert += fmt::format(", ('{}', {}, {}, 'stone')", key, n, i);
    }
    ASSERT_EQ(run(insert), fmt::format("rows {}", all.size()));
    ASSERT_EQ(run("COMMIT"), "rows 0");
    std::set<std::string> left;
    std::ranges::set_difference(all, hit, std::inserter(left, left.end()));

    // Filters: 0 the key range, 1 the range over m, 2 the shape, then the
    // text match when it drives.
    const std::string where =
        fmt::format("_key BETWEEN 'k' AND 'l' AND m >= 0{}{}", shape.empty() ? "" : " AND ", shape);
    const std::string text = " AND to_tsvector('simple', body) @@ to_tsquery('simple', 'stone')";
    const bool shape_is_set = !shape.empty() && shape != "n >= 1";
    struct Walk {
      std::string_view driver;  // as EXPLAIN names it; empty for the planner's own
      compile::WriteDriver choice;
      std::string conjunct;
    };
    std::vector<Walk> walks{{"Entities", kEntities, ""},
                            {"Keys", kKeyRange, ""},
                            {"Scalar", filter_at(1), ""},
                            {"Text", filter_at(shape.empty() ? 2 : 3), text},
                            {"", kPlanners, ""}};
    if (!shape.empty()) walks.push_back({shape_is_set ? "Membership" : "Scalar", filter_at(2), ""});

    for (const Walk& walk : walks) {
      for (const bool update : {false, true}) {
        // An UPDATE left to the planner walks the entities.
        if (update && walk.driver.empty()) continue;
        const std::string sql = update ? fmt::format("UPDATE w SET s = 'hit' WHERE {}{}", where, walk.conjunct)
                                       : fmt::format("DELETE FROM w WHERE {}{}", where, walk.conjunct);
        SCOPED_TRACE(fmt::format("{} over {}", sql, walk.driver.empty() ? "the planner's walk" : walk.driver));
        if (!walk.driver.empty()) {
          const std::string explained = run("EXPLAIN " + sql, walk.choice);
          ASSERT_NE(explained.find(fmt::format("\ndriver: {}", walk.driver)), std::string::npos) << explained;
        }
        EXPECT_EQ(run(sql, walk.choice), fmt::format("rows {}", hit.size()));
        const auto [kept, marked] = stored();
        EXPECT_EQ(kept, update ? all : left);
        if (update) {
          EXPECT_EQ(marked, hit);
        }
        ASSERT_EQ(run("ROLLBACK"), "rows 0");
      }
    }
    ASSERT_EQ(run("DELETE FROM w"), fmt::format("rows {}", all.size()));
    ASSERT_EQ(run("COMMIT"), "rows 0");
  }
}

// One candidate short of a page boundary, on it and over it, after one and
// two pages; CI runs one page exactly and one candidate over two pages,
// DRAVINO_WRITE_PASS_SWEEP=1 all six.
std::vector<int> matched_counts() {
  if (std::getenv("DRAVINO_WRITE_PASS_SWEEP") != nullptr) return {255, 256, 257, 511, 512, 513};
  return {256, 513};
}
INSTANTIATE_TEST_SUITE_P(RowsAroundPages, WritePassWalks, ::testing::ValuesIn(matched_counts()));

}  // namespace
}  // namespace dravino::lang::lower
