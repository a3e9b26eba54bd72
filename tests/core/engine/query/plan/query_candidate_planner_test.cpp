// The write pass's walk of a statement without filters: one collection's
// rows in sequence order, a page at a time, resumed after the last candidate
// of the page before, each read charged (the one that finds the end too),
// the rows it hands to a writer, and the requests it refuses.
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/query/plan/drive_query_page.h"
#include "core/engine/query/plan/plan_query.h"
#include "core/engine/query/plan/query_candidate_planner.h"
#include "support/catalog_fixture.h"

namespace dravino::engine::query::plan {
namespace {

using store::EntityId;
using testing::must;

// One page of a walk in a form that is easy to compare: bare sequences, and the primary reads
// charged for that page alone.
struct Walked {
  std::vector<uint64_t> sequences;
  bool exhausted = false;
  std::optional<run::ResumePoint> resume;
  uint64_t reads = 0;
};

// Plans and drives a single page with a planner that has no filters. A planning failure is an
// engine error and is wrapped as a QueryError, so callers see one error type whichever half
// refused.
run::QueryResult<Walked> candidate_walk(database::Database& db, uint32_t collection, uint64_t page_size,
                              const std::optional<run::ResumePoint>& resume = std::nullopt,
                              run::DriverChoice choice = {}, const run::QueryBudget& budget = {}) {
  auto planned = QueryCandidatePlanner().plan(db, collection, choice, resume, false);
  if (!planned) return std::unexpected(run::QueryError::from_engine(std::move(planned.error())));
  // Keys is the one choice that changes the driver here; the others that plan, Order among them,
  // walk the entities.
  EXPECT_EQ((*planned)->driver().kind, choice.kind == run::DriverChoice::Kind::Keys ? run::CandidateDriver::Kind::Keys
                                                                                     : run::CandidateDriver::Kind::Entities);
  // A new meter for each call makes `reads` the cost of this page, not a running total.
  run::BudgetMeter meter(budget);
  auto page = (*planned)->drive(page_size, meter);
  if (!page) return std::unexpected(std::move(page.error()));
  // The meter is read after the drive, when the page's charges are complete; the values follow the
  // field order of Walked.
  Walked walked{{}, page->exhausted, page->resume, meter.used().primary_reads};
  for (const EntityId& e : page->entities) {
    EXPECT_EQ(e.collection.value, collection);
    walked.sequences.push_back(e.sequence);
  }
  return walked;
}

std::string candidate_outcome(const run::QueryResult<Walked>& r) { return r ? "ok" : r.error().display(); }

// GoogleTest's ASSERT macros need a function returning void, so this one records the failure and
// throws. The caller then never dereferences a page that does not exist.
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
  // The puts alternate between the two collections, yet each numbers its own rows: `a` gets 1 to 5
  // and `b` gets 1 to 3.
  for (int i = 1; i <= 5; ++i) {
    must(db.put(a, "k" + std::to_string(i), JsonValue::object()));
    if (i <= 3) must(db.put(b, "k" + std::to_string(i), JsonValue::object()));
  }
  // This leaves a hole at sequence 3, so the walk cannot pass by simply counting upward.
  must(db.remove(a, "k3"));

  // A full page reads one row past itself to learn that more follow.
  const Walked first = must_candidate_walk(candidate_walk(db, a, 2));
  EXPECT_EQ(first.sequences, (std::vector<uint64_t>{1, 2}));
  EXPECT_FALSE(first.exhausted);
  EXPECT_EQ(first.reads, 3u);
  // The resume point is the last row returned, 2, and not the row read ahead, 4. Naming the row
  // read ahead would make the next page start after it and lose it.
  EXPECT_EQ(first.resume->last, (EntityId{2, {a}}));

  // The next page starts after it, over the gap, and ends at b's first row.
  const Walked second = must_candidate_walk(candidate_walk(db, a, 2, first.resume));
  EXPECT_EQ(second.sequences, (std::vector<uint64_t>{4, 5}));
  // The page is exactly full and still knows that it is the last, because the read after row 5
  // found no further row of `a`.
  EXPECT_TRUE(second.exhausted);
  EXPECT_EQ(second.reads, 4u) << "the resume row, 4, 5 and the read that found the end";

  const Walked whole = must_candidate_walk(candidate_walk(db, b, run::MAX_PAGE_ROWS));
  EXPECT_EQ(whole.sequences, (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_TRUE(whole.exhausted);
  // An exhausted page that held rows still carries a resume point. Going on from it gives an empty
  // page, and an empty page has none.
  const Walked past = must_candidate_walk(candidate_walk(db, b, 1, whole.resume));
  EXPECT_TRUE(past.sequences.empty() && past.exhausted && !past.resume);
}

// A writer's walk hands on the rows it read, and only those: its pages,
// reads and charges are the plain walk's.
TEST(QueryCandidatePlannerWalk, HandsAWriterTheRowsItsWalkRead) {
  testing::CatalogFixture fixture;
  auto& db = fixture.db();
  // Just `x` is declared, so `odd` is stored as an undeclared extra, which a JSON equality filter
  // is allowed to test.
  const uint32_t a = must(db.create_collection("public", "a", {{{"x", store::Kind::Int}}}));
  for (int i = 1; i <= 5; ++i) must(db.put(a, "k" + std::to_string(i), JsonValue{{"x", i}, {"odd", i % 2 == 1}}));
  struct Case {
    const char* name;
    std::vector<QueryFilter> filters;
    run::DriverChoice choice;
    // Whether a walk asked for rows can hand any on; a driver that never reads the rows has none
    // to give.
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
    // Index 0 is the plain walk and index 1 the one that hands on rows. Each follows its own
    // resume point, so a wrong point in one shows up as a different second page.
    std::optional<run::ResumePoint> resume[2];
    // Two pages of two cover a fresh start and a resumed one. Without a filter they hold 1 2 and 3
    // 4; with `odd` they hold 1 3 and then 5.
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
      // The charges must be equal: handing on a row passes along bytes the walk had already read
      // and may not cost a second read.
      EXPECT_EQ(work[1], work[0]);
      EXPECT_TRUE(walked[0].rows.empty());
      if (!c.rows) {
        // There are no rows to pair with the entities here, so the size check below would fail for
        // a correct page.
        EXPECT_TRUE(walked[1].rows.empty());
        continue;
      }
      // Rows are matched to entities by position, so the counts must agree before the loop indexes
      // both.
      ASSERT_EQ(walked[1].rows.size(), walked[1].entities.size());
      for (size_t i = 0; i < walked[1].entities.size(); ++i) {
        const EntityId e = walked[1].entities[i];
        // The comparison is with the stored bytes under the row's key, so a row that was decoded
        // and encoded again would have to come out identical.
        const auto stored = must(store::lift(db.store().get(catalog::row_key(e.collection.value, e.sequence))));
        ASSERT_TRUE(stored);
        EXPECT_EQ(walked[1].rows[i], *stored) << e.sequence;
      }
    }
  }
}

// The page the query's own ranked walk gives a writer, as the planner gave
// it before a pass without filters walked the row leaves itself.
run::QueryResult<run::CandidatePage> ranked_page(database::Database& db, uint32_t collection, uint64_t page_size,
                                                 const std::optional<run::ResumePoint>& resume, bool with_rows,
                                                 run::BudgetMeter& meter) {
  // This is the reference side of the comparison: the same unfiltered pass, planned as an ordinary
  // query and driven through the ranked page loop, then reshaped into the page type a planner
  // returns.
  auto prepared = plan_query(db, pass_query(collection, {}, {}));
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  if (resume) prepared->cursor.resume = *resume;
  prepared->hand_rows_to_writer = with_rows;
  std::vector<std::vector<uint8_t>> rows;
  // Lifts the row bytes off the winners before the usual assembly turns them into entities. `rows`
  // sits outside so that it survives the call, and is cleared first so that nothing from an
  // earlier call remains.
  const rank::PageAssembly handing = [&rows](std::span<rank::RankKey> winners, run::BudgetMeter& m) {
    rows.clear();
    for (rank::RankKey& k : winners) {
      // It is all or nothing: if one winner lacks its row, the rows gathered so far are dropped,
      // since a shorter list would no longer line up with the entities.
      if (!k.handed_row) {
        rows.clear();
        break;
      }
      rows.push_back(std::move(*k.handed_row));
    }
    return entity_assembly()(winners, m);
  };
  auto page = drive_query_page(page_size, *prepared, meter, with_rows ? &handing : &entity_assembly());
  if (!page) return std::unexpected(std::move(page.error()));
  run::CandidatePage out;
  for (const rank::OutputRow& row : page->rows) out.entities.push_back(row.entity);
  // An empty page reports no resume point, even though the cursor may hold the one it started
  // from.
  if (!out.entities.empty()) out.resume = prepared->cursor.resume;
  out.exhausted = page->done;
  // When no rows were asked for, `rows` is empty and the sizes differ on any page with entities,
  // so the page goes out without rows.
  if (rows.size() == out.entities.size()) out.rows = std::move(rows);
  return out;
}

// The pass without filters reads the row leaves straight, and its pages are
// the ranked walk's in every part a pass reads: candidates, rows, resume
// point, end, the work charged, each meter test made and each failure, page
// after page from any starting point.
TEST(QueryCandidatePlannerWalk, TheLeafWalkGivesTheRankedWalksPages) {
  testing::CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t a = must(db.create_collection("public", "a", {{{"x", store::Kind::Int}}}));
  const uint32_t b = must(db.create_collection("public", "b", {}));
  const uint32_t empty = must(db.create_collection("public", "empty", {}));
  // The text grows by seven bytes a row, from 7 to 63, so rows in `a` differ in length and a
  // buffer reused at the wrong size would show.
  for (int i = 1; i <= 9; ++i) {
    must(db.put(a, "k" + std::to_string(i), JsonValue{{"x", i}, {"t", std::string(i * 7, 'v')}}));
    must(db.put(b, "k" + std::to_string(i), JsonValue::object()));
  }
  // Seven rows remain in `a`: 1 2 4 5 6 8 9. Several page sizes and budgets in the table are
  // chosen around that number.
  must(db.remove(a, "k3"));
  must(db.remove(a, "k7"));
  // Enough rows for many leaves, with removed runs among them.
  const uint32_t many = must(db.create_collection("public", "many", {}));
  for (int i = 1; i <= 700; ++i) must(db.put(many, "k" + std::to_string(i), JsonValue{{"t", std::string(60, 'w')}}));
  // Removes 41 neighbouring rows and leaves 659, with one long gap for the walk to cross.
  for (int i = 300; i <= 340; ++i) must(db.remove(many, "k" + std::to_string(i)));
  const auto at = [](uint32_t collection, uint64_t sequence, uint8_t kind = 0) {
    return std::optional(run::ResumePoint{kind, {}, EntityId{sequence, {collection}}});
  };
  // These budgets bind the whole walk, not one page, because the work of earlier pages is passed
  // to each new meter.
  run::QueryBudget four_candidates;
  four_candidates.candidates = 4;
  run::QueryBudget five_reads;
  // A page of three rows costs four reads with the one ahead, so the second page starts with a
  // single read left.
  five_reads.primary_reads = 5;
  run::QueryBudget exact_reads;
  exact_reads.primary_reads = 8;  // seven rows and the read that finds the end, on one page
  run::QueryBudget reads_on_a_later_leaf;
  // The first page of 256 takes 257 reads, which leaves 143 for the second; the failure therefore
  // falls well inside the collection and not on its first leaf.
  reads_on_a_later_leaf.primary_reads = 400;
  run::QueryBudget past_deadline;
  past_deadline.deadline = run::MonotonicClock::now() - std::chrono::seconds(1);
  struct Case {
    const char* name;
    uint32_t collection;
    std::vector<uint64_t> page_sizes;  // the last repeats until the walk ends
    std::optional<run::ResumePoint> resume;
    run::QueryBudget budget;
    uint64_t interrupt_at = 0;  // the interrupt check that says stop; 0: none is asked
  };
  // No case states an expected result: whatever the ranked walk does, success or failure, is what
  // the leaf walk must do. The resume at 299 in `many` stands right before the gap, so the next
  // row is 341.
  const Case cases[] = {
      {"a page a row", a, {1}, std::nullopt, {}},
      {"pages of two", a, {2}, std::nullopt, {}},
      {"pages that end on the last row", a, {7}, std::nullopt, {}},
      {"a page larger than the rows", a, {256}, std::nullopt, {}},
      {"changing page sizes", a, {3, 1, 8192}, std::nullopt, {}},
      {"resumed at a removed row", a, {2}, at(a, 3), {}},
      {"resumed at a stored row", a, {2}, at(a, 4), {}},
      {"resumed at the last row", a, {2}, at(a, 9), {}},
      {"resumed past the end", a, {2}, at(a, 100), {}},
      {"a resume point that names none", a, {2}, at(a, 5, run::ResumePoint::kNone), {}},
      {"resumed by an ordinal point", a, {2}, at(a, 5, 7), {}},
      {"resumed in another collection", a, {2}, at(b, 2), {}},
      {"an empty collection", empty, {4}, std::nullopt, {}},
      {"the next collection follows", b, {4}, at(b, 1), {}},
      {"many leaves", many, {256}, std::nullopt, {}},
      {"many leaves, odd pages", many, {97}, at(many, 299), {}},
      {"reads run out on a later leaf", many, {256}, std::nullopt, reads_on_a_later_leaf},
      {"candidates run out mid-page", a, {3}, std::nullopt, four_candidates},
      {"reads run out mid-page", a, {3}, std::nullopt, five_reads},
      {"reads run out at the end read", a, {256}, std::nullopt, exact_reads},
      {"the deadline has passed", a, {2}, std::nullopt, past_deadline},
      {"interrupted at the first test", a, {2}, std::nullopt, {}, 1},
      {"interrupted mid-page", a, {3}, std::nullopt, {}, 9},
      {"interrupted on a later page", a, {2}, at(a, 2), {}, 14},
  };
  for (const Case& c : cases) {
    for (const bool with_rows : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.name << (with_rows ? ", with rows" : ""));
      const QueryCandidatePlanner planner;
      // Index 0 is the ranked walk and index 1 the leaf walk. Position, work and interrupt count
      // are kept apart, so each walk lives with its own results and an error in one cannot be
      // hidden by the other.
      std::optional<run::ResumePoint> resume[2] = {c.resume, c.resume};
      run::QueryWork spent[2];
      uint64_t asked[2] = {0, 0};
      bool ended = false;
      for (size_t n = 0; !ended; ++n) {
        // The longest walk in the table is seven pages, one row each, so twenty is reached only by
        // a walk that does not advance.
        ASSERT_LT(n, 20u) << "the walk never ended";
        // Sizes {3, 1, 8192} give pages 0, 1 and 2 those values, and any later page stays at 8192.
        const uint64_t page_size = c.page_sizes[std::min(n, c.page_sizes.size() - 1)];
        run::QueryResult<run::CandidatePage> page[2];
        run::QueryWork used[2];
        uint64_t steps[2];
        for (int leaf = 0; leaf < 2; ++leaf) {
          // The count runs on across pages, so a stop at check 14 can fall on a later page. When
          // the case asks for no interrupt the meter gets a null check and the counters stay at
          // zero.
          const run::InterruptCheck interrupt = [&, leaf] { return ++asked[leaf] == c.interrupt_at; };
          run::BudgetMeter meter(c.budget, spent[leaf], c.interrupt_at != 0 ? &interrupt : nullptr);
          if (leaf == 1) {
            // The leaf walk is planned anew for each page, as a resumed pass would be, so the
            // resume point is all that links one page to the next.
            auto planned = planner.plan(db, c.collection, {}, resume[1], with_rows);
            ASSERT_TRUE(planned) << planned.error().display();
            // Buffers handed back hold stale bytes, more or fewer than a row.
            std::vector<std::vector<uint8_t>> spare;
            // On the first page there are three buffers of 1, 12 and 23 bytes, and one more is
            // added per page. They are given back even when no rows are wanted, and must then stay
            // out of the page.
            for (size_t i = 0; i < n + 3; ++i) spare.emplace_back(i * 11 + 1, uint8_t{0xEE});
            (*planned)->reuse_rows(std::move(spare));
            page[1] = (*planned)->drive(page_size, meter);
          } else {
            page[0] = ranked_page(db, c.collection, page_size, resume[0], with_rows, meter);
          }
          // Work and steps are taken before the result is examined, so a page that failed is held
          // to the same counts as one that succeeded.
          used[leaf] = meter.used();
          steps[leaf] = meter.steps();
        }
        EXPECT_EQ(steps[1], steps[0]) << "the deadline tests made";
        EXPECT_EQ(asked[1], asked[0]);
        // This has to be an ASSERT, as the code below dereferences both pages or both errors. If
        // the two disagree, exactly one failed, and its error is the one printed.
        ASSERT_EQ(page[1].has_value(), page[0].has_value())
            << (page[1] ? page[0].error().display() : page[1].error().display());
        if (!page[0]) {
          // A deadline's failure states the time the page took.
          const auto stated = [](const run::QueryError& e) {
            const std::string text = e.display();
            // The text is cut before the elapsed time, which differs from run to run; the resource
            // and the limit are still compared. Other failures are compared whole.
            return text.find("Deadline") == std::string::npos ? text : text.substr(0, text.find("attempted"));
          };
          EXPECT_EQ(stated(page[1].error()), stated(page[0].error()));
          break;
        }
        EXPECT_EQ(page[1]->entities, page[0]->entities);
        EXPECT_EQ(page[1]->rows, page[0]->rows);
        // Rows are absent in just two situations: they were not asked for, or the page has no
        // entities.
        EXPECT_EQ(page[1]->rows.empty(), !with_rows || page[1]->entities.empty());
        EXPECT_EQ(page[1]->exhausted, page[0]->exhausted);
        ASSERT_EQ(page[1]->resume.has_value(), page[0]->resume.has_value());
        if (page[0]->resume) {
          EXPECT_EQ(page[1]->resume->kind, page[0]->resume->kind);
          EXPECT_EQ(page[1]->resume->payload, page[0]->resume->payload);
          EXPECT_EQ(page[1]->resume->last, page[0]->resume->last);
        }
        EXPECT_EQ(used[1], used[0]);
        for (int leaf = 0; leaf < 2; ++leaf) {
          // Each walk's work is added to its own total, which the next page's meter starts from;
          // this is what lets a budget run out several pages in.
          run::fold_page_work(spent[leaf], used[leaf]);
          if (page[leaf]->resume) resume[leaf] = page[leaf]->resume;
        }
        // An empty page ends the loop as well, since it brings no new resume point and the next
        // round would ask for the same page again.
        ended = page[0]->exhausted || page[0]->entities.empty();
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
  // The collection holds one row. A page of one reads it and then reads again to learn whether
  // more follow, so a budget of one read fails at the second.
  one_read.primary_reads = 1;
  struct Case {
    const char* name;
    uint64_t page_size;
    run::DriverChoice choice;
    run::QueryBudget budget;
    std::string result;
  };
  // Sizes 1 and 8192 are the accepted ends, 0 and 8193 their nearest neighbours outside. The
  // Filter choice is refused because this planner was given no filter that could drive.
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
  // No collection here was given id 99. The nine characters compared are the prefix "Database(",
  // which pins the failure as an engine error and leaves its exact kind open.
  EXPECT_EQ(candidate_outcome(candidate_walk(db, 99, 1)).substr(0, 9), "Database(");
}

}  // namespace
}  // namespace dravino::engine::query::plan
