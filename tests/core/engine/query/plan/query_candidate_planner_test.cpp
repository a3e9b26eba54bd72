// The write pass's walk of a statement without filters: one collection's
// rows in sequence order, a page at a time, resumed after the last candidate
// of the page before, each read charged (the one that finds the end too),
// the rows it hands to a writer, and the requests it refuses.
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/query/plan/query_candidate_planner.h"
#include "support/catalog_fixture.h"

namespace dravino::engine::query::plan {
namespace {

using store::EntityId;
using testing::must;

struct Walked {
  std::vector<uint64_t> sequences;
  bool exhausted = false;
  std::optional<run::ResumePoint> resume;
  uint64_t reads = 0;
};

run::QueryResult<Walked> candidate_walk(database::Database& db, uint32_t collection, uint64_t page_size,
                              const std::optional<run::ResumePoint>& resume = std::nullopt,
                              run::DriverChoice choice = {}, const run::QueryBudget& budget = {}) {
  auto planned = QueryCandidatePlanner().plan(db, collection, choice, resume, false);
  if (!planned) return std::unexpected(run::QueryError::from_engine(std::move(planned.error())));
  EXPECT_EQ((*planned)->driver().kind, choice.kind == run::DriverChoice::Kind::Keys ? run::CandidateDriver::Kind::Keys
                                                                                     : run::CandidateDriver::Kind::Entities);
  run::BudgetMeter meter(budget);
  auto page = (*planned)->drive(page_size, meter);
  if (!page) return std::unexpected(std::move(page.error()));
  Walked walked{{}, page->exhausted, page->resume, meter.used().primary_reads};
  for (const EntityId& e : page->entities) {
    EXPECT_EQ(e.collection.value, collection);
    walked.sequences.push_back(e.sequence);
  }
  return walked;
}

std::string candidate_outcome(const run::QueryResult<Walked>& r) { return r ? "ok" : r.error().display(); }

Walked must_candidate_walk(run::QueryResult<Walked> r) {
  if (!r) {
    ADD_FAILURE() << r.error().display();
    throw std::runtime_error(r.error().display());
  }
  return std::move(*r);
}

TEST(QueryCandidatePlannerWalk, WalksOneCollectionsRowsAPageAtATime) {
  testing::CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t a = must(db.create_collection("public", "a", {}));
  const uint32_t b = must(db.create_collection("public", "b", {}));
  for (int i = 1; i <= 5; ++i) {
    must(db.put(a, "k" + std::to_string(i), JsonValue::object()));
    if (i <= 3) must(db.put(b, "k" + std::to_string(i), JsonValue::object()));
  }
  must(db.remove(a, "k3"));

  // A full page reads one row past itself to learn that more follow.
  const Walked first = must_candidate_walk(candidate_walk(db, a, 2));
  EXPECT_EQ(first.sequences, (std::vector<uint64_t>{1, 2}));
  EXPECT_FALSE(first.exhausted);
  EXPECT_EQ(first.reads, 3u);
  EXPECT_EQ(first.resume->last, (EntityId{2, {a}}));

  // The next page starts after it, over the gap, and ends at b's first row.
  const Walked second = must_candidate_walk(candidate_walk(db, a, 2, first.resume));
  EXPECT_EQ(second.sequences, (std::vector<uint64_t>{4, 5}));
  EXPECT_TRUE(second.exhausted);
  EXPECT_EQ(second.reads, 4u) << "the resume row, 4, 5 and the read that found the end";

  const Walked whole = must_candidate_walk(candidate_walk(db, b, run::MAX_PAGE_ROWS));
  EXPECT_EQ(whole.sequences, (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_TRUE(whole.exhausted);
  const Walked past = must_candidate_walk(candidate_walk(db, b, 1, whole.resume));
  EXPECT_TRUE(past.sequences.empty() && past.exhausted && !past.resume);
}

// A writer's walk hands on the rows it read, and only those: its pages,
// reads and charges are the plain walk's.
TEST(QueryCandidatePlannerWalk, HandsAWriterTheRowsItsWalkRead) {
  testing::CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t a = must(db.create_collection("public", "a", {{{"x", store::Kind::Int}}}));
  for (int i = 1; i <= 5; ++i) must(db.put(a, "k" + std::to_string(i), JsonValue{{"x", i}, {"odd", i % 2 == 1}}));
  struct Case {
    const char* name;
    std::vector<QueryFilter> filters;
    run::DriverChoice choice;
    bool rows;
  };
  const Case cases[] = {
      {"every row", {}, {}, true},
      {"a filter that reads each row", {QueryFilter{QueryFilter::JsonEquality{"odd", true}}}, {}, true},
      {"the external keys, no row read", {}, {run::DriverChoice::Kind::Keys}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QueryCandidatePlanner planner(c.filters);
    std::optional<run::ResumePoint> resume[2];
    for (int page = 0; page < 2; ++page) {
      run::CandidatePage walked[2];
      run::QueryWork work[2];
      for (const bool with_rows : {false, true}) {
        auto planned = planner.plan(db, a, c.choice, resume[with_rows], with_rows);
        ASSERT_TRUE(planned) << planned.error().display();
        run::BudgetMeter meter(run::QueryBudget{});
        auto drove = (*planned)->drive(2, meter);
        ASSERT_TRUE(drove) << drove.error().display();
        walked[with_rows] = std::move(*drove);
        work[with_rows] = meter.used();
        resume[with_rows] = walked[with_rows].resume;
      }
      EXPECT_EQ(walked[1].entities, walked[0].entities);
      EXPECT_EQ(work[1], work[0]);
      EXPECT_TRUE(walked[0].rows.empty());
      if (!c.rows) {
        EXPECT_TRUE(walked[1].rows.empty());
        continue;
      }
      ASSERT_EQ(walked[1].rows.size(), walked[1].entities.size());
      for (size_t i = 0; i < walked[1].entities.size(); ++i) {
        const EntityId e = walked[1].entities[i];
        const auto stored = must(store::lift(db.store().get(catalog::row_key(e.collection.value, e.sequence))));
        ASSERT_TRUE(stored);
        EXPECT_EQ(walked[1].rows[i], *stored) << e.sequence;
      }
    }
  }
}

TEST(QueryCandidatePlannerWalk, RefusesWhatItCannotWalk) {
  testing::CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t a = must(db.create_collection("public", "a", {}));
  must(db.put(a, "k", JsonValue::object()));
  run::QueryBudget one_read;
  one_read.primary_reads = 1;
  struct Case {
    const char* name;
    uint64_t page_size;
    run::DriverChoice choice;
    run::QueryBudget budget;
    std::string result;
  };
  const Case cases[] = {
      {"the smallest page", 1, {}, {}, "ok"},
      {"the largest page", 8192, {run::DriverChoice::Kind::Entities}, {}, "ok"},
      {"the driver's own order", 1, {run::DriverChoice::Kind::Order}, {}, "ok"},
      {"the external keys", 1, {run::DriverChoice::Kind::Keys}, {}, "ok"},
      {"an empty page", 0, {}, {}, "Database(InvalidInput(\"query page size requires 1..8192 rows\"))"},
      {"too large a page", 8193, {}, {}, "Database(InvalidInput(\"query page size requires 1..8192 rows\"))"},
      {"a filter to drive",
       1,
       {run::DriverChoice::Kind::Filter},
       {},
       "Database(InvalidInput(\"selected filter cannot drive candidates\"))"},
      {"the end is a read too", 1, {}, one_read, "BudgetExceeded { resource: PrimaryReads, limit: 1, attempted: 2 }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(candidate_outcome(candidate_walk(db, a, c.page_size, std::nullopt, c.choice, c.budget)), c.result);
  }
  EXPECT_EQ(candidate_outcome(candidate_walk(db, 99, 1)).substr(0, 9), "Database(");
}

}  // namespace
}  // namespace dravino::engine::query::plan
