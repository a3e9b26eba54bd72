// Pages of a ranked query over a real store, driven the way the driver loop
// drives them (support/rank_pages.h), through the two seams the executor
// takes: the filter tests, here a predicate over sequences, and page
// assembly, here a list of the winners.
#include <gtest/gtest.h>

#include <functional>

#include "core/engine/catalog/key_space.h"
#include "core/engine/query/cursors/driver_opening.h"
#include "core/engine/query/rank/ranked_executor.h"
#include "core/engine/store/scalar_key.h"
#include "support/catalog_fixture.h"
#include "support/rank_pages.h"
#include "support/text_table.h"

namespace dravino::engine::query::rank {
namespace {

using cursors::PreparedDriver;
using run::BudgetMeter;
using run::QueryBudget;
using store::Kind;
namespace flag = cursors::execution_flag;

// The parse result is dereferenced unchecked, so only well-formed JSON may be passed.
JsonValue rank_doc(const std::string& text) { return *dravino::json::parse_json(text); }

// What one query's pages need beside the store.
struct RankRun {
  // The tests fill this struct by position. A new field belongs at the end and needs a default,
  // otherwise existing initialisers would shift or stop compiling.
  PreparedDriver driver;
  RankOrder order;
  // Tells how the driver's walk relates to the order. Unordered forces every candidate to be seen;
  // the ordered relations let the walk stop early.
  WalkRelation walk = WalkRelation::Unordered;
  uint32_t flags = 0;
  // Set for a descending order over the scalar index, together with InOrderTiesReversed, because
  // walking backwards also meets equal keys from the greatest entity down.
  bool reverse_walk = false;
  bool streams = false;
  std::optional<uint64_t> limit = std::nullopt;
};

class RankedPageTest : public ::testing::Test {
 protected:
  // The rows are inserted into an empty table in this order, so they get sequences 1 to 8. The
  // index is a member initialiser and therefore exists before the first insert.
  RankedPageTest() {
    // seq 1: 3; 2: null; 3: missing; 4: 7; 5: 0; 6: -3; 7: 0; 8: null.
    for (const char* text : {R"({"v": 3})", R"({"v": null})", R"({})", R"({"v": 7})", R"({"v": 0})",
                             R"({"v": -3})", R"({"v": 0})", R"({"v": null})"}) {
      testing::must(table.insert(rank_doc(text)));
    }
    testing::must(db().commit());
  }

  database::Database& db() { return fixture.db(); }
  catalog::IndexDescriptor descriptor() { return testing::must(db().index_descriptor(index)); }

  // Reads the fixture's fields at the time of the call, so a test must change the collection,
  // filters or memberships before it builds the query. The cursor belongs to the caller, who
  // inspects it after each page.
  RankedQuery query_of(const RankRun& run, PageCursor& cursor) {
    return RankedQuery{db(), collection, run.driver, filters, memberships, run.order, false, run.streams, cursor};
  }
  // The stub filters are passed as the object they point to now; a test that replaces them has to
  // do so first.
  RankRequest request_of(RankedQuery& q, const RankRun& run, BudgetMeter& meter, uint64_t page_size) {
    return RankRequest::for_page(q, meter, page_size, run.walk, run.flags, run.reverse_walk, traversals, *tests,
                                 assemble);
  }

  // Every page of the run, "|" between pages.
  std::string pages(const RankRun& run, uint64_t page_size) {
    // A fresh cursor makes each call start from the first row; within the call it carries the
    // state from page to page.
    PageCursor cursor;
    cursor.limit = run.limit;
    RankedQuery q = query_of(run, cursor);
    BudgetMeter meter(QueryBudget{});
    const testing::RankPagePlan plan{run.walk, run.flags, run.reverse_walk, traversals};
    auto driven = testing::drive_rank_pages(q, meter, page_size, plan, *tests, assemble, 64);
    // An error is returned as text in place of the rows, so a test can expect either with one
    // string comparison.
    if (!driven) return driven.error();
    std::string text;
    for (const auto& page : *driven) {
      if (!text.empty()) text += "|";
      for (size_t i = 0; i < page.size(); ++i) text += (i ? " " : "") + std::to_string(page[i]);
    }
    return text;
  }

  // Declaration order matters, since members are initialised in it: the table needs the fixture,
  // the collection id needs the table, the index needs the collection and the stub needs the
  // database.
  testing::CatalogFixture fixture;
  testing::TextTable table{fixture, "things", {{"v", Kind::Int}}};
  uint32_t collection = table.collection();
  uint64_t index = fixture.add_scalar_index(collection, "v_idx", "v", Kind::Int);
  std::vector<cursors::PreparedFilter> filters;
  std::vector<membership::MembershipSet> memberships;
  std::vector<std::optional<GraphResult>> traversals;
  // By default each sequence passes; a test that wants rejections installs another predicate.
  std::unique_ptr<testing::RankStubFilters> tests =
      std::make_unique<testing::RankStubFilters>(fixture.db(), [](uint64_t) { return true; });
  bool fail_assembly = false;
  // The lambda reads fail_assembly through this on each call, so a test can switch the failure on
  // between two pages.
  PageAssembly assemble = [this, listing = testing::listing_assembly()](
                              std::span<RankKey> winners, BudgetMeter& meter) -> run::QueryResult<std::vector<OutputRow>> {
    if (fail_assembly) return std::unexpected(run::QueryError::cancelled());
    return listing(winners, meter);
  };
};

// The driver decides how candidates are found, not which rows come out or in what order, so five
// ways of running must agree on one string.
TEST_F(RankedPageTest, ScalarOrderGivesTheSameRowsWhoeverDrives) {
  const PreparedDriver entities{PreparedDriver::Entities{}};
  const PreparedDriver scalar{PreparedDriver::Scalar{std::nullopt, descriptor(), ScalarKeyRange::Range{}}};
  // Rows 2, 3 and 8 have no value. The others ascend as -3 (6), 0 (5 and 7), 3 (1) and 7 (4).
  // Descending reverses the values but keeps 5 before 7, so it is not the ascending list read
  // backwards.
  for (const bool descending : {false, true}) {
    // Nulls and missing fields first ascending and last descending, by
    // entity in both directions; ties by entity too.
    const std::string all = descending ? "4 1 5 7 6 2 3 8" : "2 3 8 6 5 7 1 4";
    const RankOrder order{RankOrder::Scalar{descriptor(), descending}};
    const RankRun runs[] = {
        {entities, order, WalkRelation::Unordered, 0, false, false},
        {entities, order, WalkRelation::Unordered, 0, false, true},
        {scalar, order, WalkRelation::Unordered, 0, false, true},  // the walk's order unused: keys from rows
        {{PreparedDriver::Keys{}}, order, WalkRelation::Unordered, 0, false, true},  // rows read in batches
        {scalar, order, descending ? WalkRelation::InOrderTiesReversed : WalkRelation::InOrder,
         flag::KEEP_SCALAR_KEYS, descending, false},
    };
    for (const RankRun& run : runs) {
      // Size 1 puts a page break inside each tie, where resuming needs the entity as well as the
      // value. Size 8 fits all rows on one page.
      for (const uint64_t size : {1, 2, 3, 8}) {
        std::string joined = pages(run, size);
        // Only the row order matters here, so page breaks become spaces. An extra empty page at
        // the end would leave a trailing space and fail the comparison.
        std::replace(joined.begin(), joined.end(), '|', ' ');
        EXPECT_EQ(joined, all) << descending << " " << size << " " << int(run.walk) << " " << run.streams;
      }
    }
  }
}

TEST_F(RankedPageTest, OrderedWalksStopAsSoonAsThePageIsKnown) {
  const PreparedDriver scalar{PreparedDriver::Scalar{std::nullopt, descriptor(), ScalarKeyRange::Range{}}};
  const struct {
    bool descending;
    WalkRelation walk;
    const char* first_page;
    uint64_t candidates;
  } cases[] = {
      // want 3: the third winner ends the walk, no fourth step.
      {false, WalkRelation::InOrder, "2 3", 3},
      // 7, 3, then 0 (seq 7, ties reversed) and 0 (seq 5) tie with the
      // worst; -3 is strictly worse and ends the walk.
      {true, WalkRelation::InOrderTiesReversed, "4 1", 5},
  };
  // Walking backwards meets 7, 3, 0 of sequence 7, 0 of sequence 5 and then -3. Ending at the
  // third winner would leave sequence 7 in a place that belongs to 5, so the walk has to read on
  // to a strictly worse value: five candidates, not three.
  for (const auto& c : cases) {
    PageCursor cursor;
    const RankOrder order{RankOrder::Scalar{descriptor(), c.descending}};
    const RankRun run{scalar, order, c.walk, flag::KEEP_SCALAR_KEYS, c.descending, false};
    RankedQuery q = query_of(run, cursor);
    BudgetMeter meter(QueryBudget{});
    // A page of 2 wants 3 winners; the third is not returned and only proves that another page
    // follows.
    RankRequest r = request_of(q, run, meter, 2);
    auto page = rank_candidates(r);
    ASSERT_TRUE(page) << page.error().display();
    std::string rows;
    for (const auto& row : page->rows) rows += (rows.empty() ? "" : " ") + std::to_string(row.entity.sequence);
    EXPECT_EQ(rows, c.first_page);
    EXPECT_FALSE(page->done);
    EXPECT_EQ(meter.used().candidates, c.candidates);
    EXPECT_EQ(meter.used().primary_reads, 0u);  // keys from the postings
    // The stub counts the rows it fetches; none are needed when the keys come from the index and
    // there are no filters.
    EXPECT_EQ(tests->fetches, 0);
  }
}

// The executor looks for one winner more than the page holds. Eight rows on a page of 8 leave the
// ninth place empty, so the page is known to be last and no empty page follows it.
TEST_F(RankedPageTest, PageBoundsFollowTheLimit) {
  const RankRun run{{PreparedDriver::Entities{}}, {RankOrder::EntityId{}}, WalkRelation::InOrder};
  // 8 rows: pages of 8 say none follow; of 7, that more follow.
  EXPECT_EQ(pages(run, 8), "1 2 3 4 5 6 7 8");
  EXPECT_EQ(pages(run, 7), "1 2 3 4 5 6 7|8");
  // A limit of 10 after 4 rows: want = heap_bound = page_rows = 6.
  PageCursor cursor;
  cursor.limit = 10;
  // Only the total is set, not a resume point, so the walk still begins at sequence 1 although
  // four rows count as emitted.
  cursor.rows_emitted = 4;
  RankRun streaming = run;
  streaming.streams = true;
  RankedQuery q = query_of(streaming, cursor);
  BudgetMeter meter(QueryBudget{});
  // The page size of 256 would ask for 257 winners, but 10 - 4 = 6 rows remain under the limit,
  // and that smaller number wins.
  RankRequest r = request_of(q, streaming, meter, 256);
  EXPECT_EQ(r.want, 6u);
  EXPECT_EQ(r.heap_bound, 6u);
  EXPECT_EQ(r.page_rows, 6u);
  auto page = rank_candidates(r);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->rows.size(), 6u);
  // Rows 7 and 8 still exist; the page is last because the limit is used up.
  EXPECT_TRUE(page->done);
  EXPECT_TRUE(cursor.winners.empty());
  // With the limit reached, want 0 steps nothing.
  RankRequest none = request_of(q, streaming, meter, 256);
  // The meter is shared with the page before, so only the difference shows whether the second
  // request took a step.
  const uint64_t before = meter.used().candidates;
  auto empty = rank_candidates(none);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->rows.empty());
  EXPECT_EQ(meter.used().candidates, before);
  EXPECT_EQ(cursor.resume.last.sequence, 6u);  // a page without winners keeps it
}

// Winners beyond the page stay in the cursor for the next one, and the cursor advances only after
// the page has been assembled.
TEST_F(RankedPageTest, SurplusIsCarriedAndAFailedAssemblyChangesNothing) {
  const RankRun run{{PreparedDriver::Entities{}}, {RankOrder::Scalar{descriptor(), false}},
                    WalkRelation::Unordered, 0, false, true};
  PageCursor cursor;
  RankedQuery q = query_of(run, cursor);
  BudgetMeter meter(QueryBudget{});
  RankRequest r = request_of(q, run, meter, 2);
  // The five best are 2, 3, 8, 6 and 5. The page takes 2 and 3; the other three are stored in
  // reverse, as 5, 6, 8, so the next page can take its winners from the back. Sequences 7, 1 and 4
  // are beyond the heap, which is why more is set.
  r.heap_bound = 5;  // a page that fills its heap: more may lie beyond it
  auto page = rank_candidates(r);
  ASSERT_TRUE(page);
  ASSERT_EQ(cursor.winners.size(), 3u);
  EXPECT_EQ(cursor.winners.back().entity.sequence, 8u);  // the next winner last
  EXPECT_EQ(cursor.winners.front().entity.sequence, 5u);
  EXPECT_TRUE(cursor.more);
  EXPECT_FALSE(page->done);

  const run::ResumePoint resume = cursor.resume;
  // Without the carried winners the next request has to scan again from the resume point, so the
  // failure comes after real ranking work.
  cursor.winners.clear();
  cursor.more = false;
  fail_assembly = true;
  RankRequest again = request_of(q, run, meter, 2);
  auto failed = rank_candidates(again);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "Cancelled");
  EXPECT_EQ(cursor.resume.last, resume.last);
  EXPECT_EQ(cursor.resume.payload, resume.payload);
  EXPECT_TRUE(cursor.winners.empty());
  // Still the two rows of the first page: the failed page neither counts its rows nor moves the
  // resume point, so it can be asked for again.
  EXPECT_EQ(cursor.rows_emitted, 2u);
}

TEST_F(RankedPageTest, CandidatesAreChargedBeforeTheFilters) {
  // The graph driver walks a finished traversal, here sequences 1 and 2; Graph{0} below is the
  // index into this list.
  traversals.push_back(GraphResult{{{1, {collection}}, {2, {collection}}}, std::nullopt});
  filters.push_back({cursors::PreparedFilter::JsonEquality{"v", JsonValue(99)}});
  // One membership set for each filter, as the two lists are matched by position.
  memberships.resize(1);
  tests = std::make_unique<testing::RankStubFilters>(db(), [](uint64_t) { return false; });
  const RankRun run{{PreparedDriver::Graph{0}}, {RankOrder::EntityId{}}, WalkRelation::InOrder};
  PageCursor cursor;
  RankedQuery q = query_of(run, cursor);
  QueryBudget budget;
  // With room for one candidate, the second step attempts 1 + 1 = 2 and fails. If only candidates
  // that pass the filters were charged, nothing would count and the page would come back empty
  // without an error.
  budget.candidates = 1;
  BudgetMeter meter(budget);
  RankRequest r = request_of(q, run, meter, 4);
  // The first candidate fails the filters and still counts.
  auto page = rank_candidates(r);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().display(), "BudgetExceeded { resource: Candidates, limit: 1, attempted: 2 }");
}

// The keys b, a and ab get sequences 1, 2 and 3. In byte order they are a, ab, b, hence 2 3 1:
// neither insertion order nor sequence order would pass.
TEST_F(RankedPageTest, DriverOrderFollowsTheExternalKeys) {
  const uint32_t keyed = fixture.add_collection("keyed", {});
  for (const char* key : {"b", "a", "ab"}) testing::must(db().put(keyed, key, rank_doc("{}")));
  testing::must(db().commit());
  // Queries built from here on read the new collection; the fixture's index still belongs to the
  // old one and is not used.
  collection = keyed;
  const RankRun run{{PreparedDriver::Keys{}}, {RankOrder::Driver{{RankKeyKind::Key{}}}}, WalkRelation::InOrder,
                    flag::KEEP_EXTERNAL_KEYS};
  EXPECT_EQ(pages(run, 1), "2|3|1");
  EXPECT_EQ(pages(run, 3), "2 3 1");
  // Without its key the candidate cannot be ranked.
  RankRun bare = run;
  // The flag makes the driver keep each external key with its candidate. Without it the posting
  // has no key, and the run must fail instead of falling back to another order.
  bare.flags = 0;
  EXPECT_EQ(pages(bare, 3), "Database(Corrupt(\"driver order lost its mapping key\"))");
}

// A winner takes over the row already read for the filters, decoded or raw, so that projection
// need not read it again. With both slots empty the call still succeeds and the key has no row.
TEST_F(RankedPageTest, WinnersKeepTheirRowOnlyWhenThePageProjects) {
  // The first star unwraps the store's result, the second the optional row, so sequence 1 must
  // exist.
  const Bytes stored = **fixture.store().get(catalog::row_key(collection, 1));
  const auto layout = testing::must(filters::resolve_row_layout(db(), stored));
  const struct {
    bool projects;
    bool decoded;
    bool raw;
    bool kept;
  } cases[] = {
      {false, true, true, false}, {true, true, false, true}, {true, false, true, true}, {true, false, false, false}};
  for (const auto& c : cases) {
    RowSlots slots;
    if (c.decoded) slots.decoded = StoredRow{stored, layout};
    if (c.raw) slots.raw = stored;
    // The key starts with a marker row. A page that does not project must leave it alone; for a
    // projecting page it is removed first, so a row found afterwards can only come from the slots.
    RankKey key{{RankValue::Entity{}}, {1, {collection}}, nullptr, StoredRow{{1}, nullptr}, false};
    if (c.projects) key.row.reset();
    ASSERT_TRUE(attach_winner_row(c.projects, db(), key, slots));
    EXPECT_EQ(key.row.has_value(), c.kept || !c.projects);
    if (c.kept) {
      EXPECT_EQ(key.row->bytes, stored);
      // In the raw case the slot holds bytes alone, so the layout has to be resolved through the
      // database and must match the one resolved above.
      EXPECT_EQ(key.row->layout, layout);
      // A moved-from std::optional still reports a value, so the slot has to be emptied explicitly
      // for this to hold.
      EXPECT_FALSE(c.decoded ? slots.decoded.has_value() : slots.raw.has_value());  // moved, not copied
    }
  }
  RowSlots damaged;
  // The slot is filled but its row has no bytes to find a layout from. That is an error, unlike an
  // empty slot.
  damaged.raw = Bytes{};
  RankKey key{{RankValue::Entity{}}, {1, {collection}}, nullptr, std::nullopt, false};
  EXPECT_FALSE(attach_winner_row(true, db(), key, damaged));
}

}  // namespace
}  // namespace dravino::engine::query::rank
