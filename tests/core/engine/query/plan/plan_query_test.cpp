// The planner and the page loop over a real store: refusals in step order,
// folding, the driver choice and its marks, the execution summary, pages
// end to end through the ranked executor and the write pass on the planner.
#include <gtest/gtest.h>

#include "core/engine/database/database.h"
#include "core/engine/query/aggregate/admission.h"
#include "core/engine/query/cursors/driver_opening.h"
#include "core/engine/query/plan/drive_query_page.h"
#include "core/engine/query/plan/driver_probes.h"
#include "core/engine/query/plan/plan_query.h"
#include "core/engine/query/plan/query_candidate_planner.h"
#include "core/engine/query/scalar_filter.h"
#include "core/engine/writes/write_pass.h"
#include "support/catalog_fixture.h"
#include "support/text_table.h"

namespace dravino::engine::query::plan {
namespace {

using cursors::PreparedDriver;
using cursors::PreparedFilter;
using run::DriverChoice;
using run::QueryBudget;
using store::Kind;

// `index` is the id the fixture returned for a scalar index, so one helper serves filters on both
// `v` and `w`; the filter is moved into the variant.
QueryFilter plan_scalar(uint64_t index, ScalarFilter f) { return {QueryFilter::Scalar{index, std::move(f)}}; }
ScalarFilter plan_eq(int64_t v) { return {ScalarFilter::Eq{v}}; }
ScalarFilter plan_range(ScalarBound lo, ScalarBound hi) { return {ScalarFilter::Range{std::move(lo), std::move(hi)}}; }
// The bound is strict: plan_above(2) leaves out the row whose v is 2, and plan_above(5) starts at
// 6.
ScalarFilter plan_above(int64_t v) { return plan_range(ScalarBound::excluded(v), ScalarBound::unbounded()); }

// GoogleTest builds a new fixture object for each test, so a test may drop collections, damage
// records or delete rows without changing what the next one sees. The expected strings throughout
// are worked out by hand from the ten rows inserted here, so a changed row value or insertion
// order alters most of them.
class PlanQueryTest : public ::testing::Test {
 protected:
  PlanQueryTest() {
    // Both indexes exist already, because member initializers run before this body; they are
    // marked ready ahead of the first insert, so the rows arrive with the indexes in place.
    table.set_ready(v_idx);
    table.set_ready(w_idx);
    // v by sequence 1..10: 4 9 null 1 7 missing 9 3 6 2; w is v mod 2.
    const char* rows[] = {R"({"v":4,"w":0})", R"({"v":9,"w":1})", R"({"v":null})", R"({"v":1,"w":1})",
                          R"({"v":7,"w":1})", R"({"w":0})",        R"({"v":9,"w":1})", R"({"v":3,"w":1})",
                          R"({"v":6,"w":0})", R"({"v":2,"w":0})"};
    // Insertion order gives the sequences 1 to 10 that the tests name. `must` turns a failed parse
    // or insert into a test failure here rather than a puzzling page later.
    for (const char* r : rows) testing::must(table.insert(*dravino::json::parse_json(r)));
    testing::must(db().commit());
  }

  database::Database& db() { return fixture.db(); }

  // With the defaults this is the plainest query: entity order and a driver left to the planner.
  // Tests that need a projection, a limit or another collection assign that field on the returned
  // value.
  TypedQuery query(std::vector<QueryFilter> filters, QueryOrder order = {QueryOrder::EntityId{}},
                   DriverChoice choice = {}) {
    return TypedQuery{collection, std::move(filters), std::move(order), std::nullopt, std::nullopt, choice};
  }

  // Success and refusal both come back as text, so a table can mix the two and compare strings.
  // The message is taken from the inner engine error, without the `Database(...)` wrapping that
  // display() shows.
  std::string refusal(const TypedQuery& q) {
    auto planned = plan_query(db(), q);
    return planned ? "planned" : planned.error().error().message();
  }

  // Every page's sequences, "|" between pages.
  std::string pages(PreparedQuery& prepared, uint64_t page_size) {
    // The position lives in `prepared.cursor`, so each call goes on from the page before and a
    // prepared query can be read through once. The budget is fresh per page, and an error's text
    // replaces whatever was gathered so far.
    std::string text;
    // The cap turns a cursor that stops advancing into the text "never done" instead of a hanging
    // test.
    for (int guard = 0; guard < 100; ++guard) {
      auto page = drive_query_page(page_size, prepared, QueryBudget{}, nullptr);
      if (!page) return page.error().display();
      // A page without rows adds no separator, so a closing empty page leaves no trace in the
      // text: "1 2|5" tells where rows were split, not how many calls were made.
      if (!page->rows.empty()) {
        if (!text.empty()) text += "|";
        for (size_t i = 0; i < page->rows.size(); ++i) {
          text += (i ? " " : "") + std::to_string(page->rows[i].entity.sequence);
        }
      }
      if (page->done) return text;
    }
    return "never done";
  }

  // Declaration order matters for the members below: `table` is built on `fixture`, `collection`
  // is read from `table`, and both index ids need `fixture` and `collection`. C++ initializes
  // members in this order, so moving one up would read an object not yet built.
  testing::CatalogFixture fixture;
  testing::TextTable table{fixture, "items", {{"v", Kind::Int}, {"w", Kind::Int}}};
  uint32_t collection = table.collection();
  uint64_t v_idx = fixture.add_scalar_index(collection, "v_idx", "v", Kind::Int);
  uint64_t w_idx = fixture.add_scalar_index(collection, "w_idx", "w", Kind::Int);
};

TEST_F(PlanQueryTest, RefusalsComeInStepOrder) {
  // The limit is tested from both sides: 64 filters plan, and one more is refused.
  std::vector<QueryFilter> many(64, plan_scalar(v_idx, plan_above(0)));
  EXPECT_EQ(refusal(query(many)), "planned");
  many.push_back(plan_scalar(v_idx, plan_above(0)));
  TypedQuery too_many = query(many);
  // The query now has a second thing for the planner to examine, and the expected text is still
  // the one about the filter count, which pins that step as the earlier.
  too_many.projection = std::vector<std::string>{"_key"};
  EXPECT_EQ(refusal(too_many), "query has more than 64 filters");

  struct Case {
    TypedQuery q;
    std::string text;
  };
  // The fixture gave out no such id, yet the distance case expects the complaint about direction,
  // so direction is judged before the index is looked up.
  const uint64_t missing_index = 999;
  // Two different mistakes share the driver refusal: choice 1 points past the single filter, and
  // choice 0 names a key filter with no bounds. The JSON cases differ by field alone: `v` is
  // declared Int and refused, while `extra` is undeclared and plans.
  Case cases[] = {
      {query({}, {QueryOrder::Distance{missing_index, 0, 0, true}}), "distance order is ascending only"},
      {query({plan_scalar(v_idx, plan_eq(1))}, {}, {DriverChoice::Kind::Filter, 1}),
       "selected filter cannot drive candidates"},
      {query({{QueryFilter::Key{KeyBound::unbounded(), KeyBound::unbounded()}}}, {}, {DriverChoice::Kind::Filter, 0}),
       "selected filter cannot drive candidates"},
      {query({{QueryFilter::JsonEquality{"_key", JsonValue(1)}}}), "invalid JSON equality field"},
      {query({{QueryFilter::JsonEquality{"v", JsonValue(1)}}}), "JSON equality requires a Json field or an undeclared extra"},
      {query({{QueryFilter::JsonEquality{"extra", JsonValue(1)}}}), "planned"},
      {query({}, {QueryOrder::Edge{"weight", false}}),
       "reading the reaching edge requires exactly one graph filter: a row reached by two traversals has two reaching "
       "edges and neither is `the` one"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.q), c.text) << c.text;

  TypedQuery projected = query({});
  // The same name twice is enough for a refusal, although `v` is a declared field.
  projected.projection = std::vector<std::string>{"v", "v"};
  EXPECT_EQ(refusal(projected), "invalid or duplicate projection field");
  projected.projection = std::vector<std::string>{"@edge."};
  EXPECT_EQ(refusal(projected), "a projected edge property needs a name after `@edge.`");
  // A bare `@edge` plans here with no graph filter at all, unlike the edge order in the table
  // above, which demands exactly one.
  projected.projection = std::vector<std::string>{"@edge", "v"};
  EXPECT_EQ(refusal(projected), "planned");
}

// A collection id that no record holds (never created, or dropped) is a
// query's mistake, refused NotFound by the planner and the aggregate's
// admission alike; only a record that is there and unreadable is damage.
TEST_F(PlanQueryTest, AnUnknownCollectionIsRefusedAndOnlyDamageIsCorrupt) {
  // The two collections are committed before either is touched, so the drop and the damage below
  // act on records that were really stored.
  const uint32_t dropped = testing::must(db().create_collection("public", "dropped", {}));
  const uint32_t damaged = testing::must(db().create_collection("public", "damaged", {}));
  testing::must(db().commit());
  // Dropping takes two calls, begin first and then the drop itself; the test needs both done so
  // that no record of the collection remains.
  testing::must(db().begin_drop_collection(dropped, catalog::DropMode::Cascade));
  testing::must(db().drop_collection(dropped));
  // Each key that holds a copy of the metadata gets the same unreadable bytes. One intact copy
  // left behind would no longer fit the expected text, which speaks of all copies.
  fixture.put_copies(catalog::collection_copy_keys(damaged), std::vector<uint8_t>(40, 7));
  const std::string not_found = "Database(NotFound(\"collection\"))";
  // Zero, a dropped id and an id beyond those created here must look alike to the caller; the
  // damaged one must not be mistaken for them.
  const std::pair<uint32_t, std::string> cases[] = {
      {0, not_found},
      {dropped, not_found},
      {damaged + 100, not_found},
      {damaged, "Database(Corrupt(\"all metadata copies missing or damaged\"))"},
  };
  for (const auto& [id, expected] : cases) {
    TypedQuery q = query({});
    // The helper fills in the fixture's own collection, so the id under test has to be set
    // afterwards.
    q.collection = id;
    auto planned = plan_query(db(), q);
    EXPECT_EQ(planned ? "planned" : planned.error().display(), expected) << id;
    aggregate::AggregateRequest request;
    request.collection = id;
    // The aggregate path gets the same id and must give the same text, so the two entry points
    // cannot drift apart in how they classify a bad collection.
    auto admitted = aggregate::admit_aggregate(db(), request);
    EXPECT_EQ(admitted ? "admitted" : admitted.error().display(), expected) << id;
  }
}

TEST_F(PlanQueryTest, ScalarRangesOnOneIndexFold) {
  // No value is both above 5 and below 3. The merged range becomes Empty, and the query still
  // plans rather than being refused.
  auto empty = testing::must_query(plan_query(
      db(), query({plan_scalar(v_idx, plan_above(5)), plan_scalar(v_idx, plan_range(ScalarBound::unbounded(),
                                                                                     ScalarBound::excluded(int64_t{3})))})));
  EXPECT_TRUE(std::holds_alternative<ScalarKeyRange::Empty>(
      std::get<PreparedFilter::Scalar>(empty.filters[0].value).range.span()));
  // A folded filter keeps its slot and records which one absorbed it, so filter positions, and any
  // driver choice that names one, stay valid.
  EXPECT_EQ(std::get<PreparedFilter::Folded>(empty.filters[1].value).into, 0u);

  const auto at_least_5 = plan_scalar(v_idx, plan_range(ScalarBound::included(int64_t{5}), ScalarBound::unbounded()));
  // The surviving slot depends on the choice. By default the second filter folds into slot 0; when
  // filter 1 is chosen to drive, slot 0 folds into it instead, so the driver is still a real
  // range.
  for (const uint64_t target : {0u, 1u}) {
    const DriverChoice choice = target == 0 ? DriverChoice{} : DriverChoice{DriverChoice::Kind::Filter, 1};
    auto folded = testing::must_query(plan_query(db(), query({at_least_5, plan_scalar(v_idx, plan_eq(5))}, {}, choice)));
    const auto& kept = std::get<PreparedFilter::Scalar>(folded.filters[target].value);
    // Values from 5 upward met with exactly 5 leave a single key, so the result is Exact whichever
    // slot survives.
    EXPECT_TRUE(std::holds_alternative<ScalarKeyRange::Exact>(kept.range.span())) << target;
    EXPECT_EQ(std::get<PreparedFilter::Folded>(folded.filters[1 - target].value).into, target);
    EXPECT_EQ(pages(folded, 8), "");  // no row holds 5
  }
}

TEST_F(PlanQueryTest, TheChoiceAndItsMarks) {
  // An equality drives before a range; the range waits for its set and the
  // driver's own equality is not probed.
  auto q = testing::must_query(
      plan_query(db(), query({plan_scalar(v_idx, plan_above(2)), plan_scalar(w_idx, plan_eq(1))})));
  // The equality on `w` wins although it is listed second, so position in the filter list does not
  // decide the driver.
  EXPECT_EQ(q.driver.summary().display(), "Scalar(IndexId(" + std::to_string(w_idx) + "))");
  EXPECT_FALSE(std::get<PreparedFilter::Scalar>(q.filters[1].value).exact_probe);
  // Memberships line up with filters by position: slot 0 is the range on `v`, slot 1 the equality
  // that drives.
  EXPECT_TRUE(std::holds_alternative<membership::MembershipSet::Unbuilt>(q.memberships[0].value));
  EXPECT_TRUE(std::holds_alternative<membership::MembershipSet::Ineligible>(q.memberships[1].value));

  // Under Entities the equality is probed; IS NULL never gets a set.
  auto e = testing::must_query(plan_query(
      db(), query({plan_scalar(w_idx, plan_eq(1)), plan_scalar(v_idx, {ScalarFilter::IsNull{}})}, {},
                  {DriverChoice::Kind::Entities})));
  EXPECT_TRUE(std::get<PreparedFilter::Scalar>(e.filters[0].value).exact_probe);
  EXPECT_TRUE(std::holds_alternative<membership::MembershipSet::Ineligible>(e.memberships[1].value));

  // A Driver order takes the walk order of its driver.
  auto d = testing::must_query(
      plan_query(db(), query({plan_scalar(v_idx, plan_above(2))}, {QueryOrder::Driver{}})));
  const auto& key = std::get<PreparedOrder::Driver>(d.order.value).key_kind;
  EXPECT_EQ(std::get<rank::RankKeyKind::Scalar>(key.value).index, v_idx);
  // Together with the summary test this shows three walk orders: 0 under the entity driver, 1 for
  // a filter's scalar range, and 2 for a scalar order walked descending.
  EXPECT_EQ(d.driver_walk_order(), 1);
}

TEST_F(PlanQueryTest, ExecutionSummary) {
  namespace flag = cursors::execution_flag;
  auto streams = testing::must_query(plan_query(
      db(), query({}, {QueryOrder::Scalar{v_idx, false}}, {DriverChoice::Kind::Entities})));
  EXPECT_EQ(streams.driver_walk_order(), 0);
  EXPECT_TRUE(streams.streams_in_driver_order());

  auto backwards = testing::must_query(
      plan_query(db(), query({}, {QueryOrder::Scalar{v_idx, true}}, {DriverChoice::Kind::Order})));
  EXPECT_EQ(backwards.driver_walk_order(), 2);
  EXPECT_TRUE(backwards.scalar_walk_descending());
  // The flags form a bit set, so just this bit is tested and others may be set beside it.
  EXPECT_NE(backwards.execution_flags() & flag::KEEP_SCALAR_KEYS, 0u);

  // Order and driver are the same as in the first query of this test; the added projection alone
  // turns streaming in driver order off.
  TypedQuery projected = query({}, {QueryOrder::Scalar{v_idx, false}}, {DriverChoice::Kind::Entities});
  projected.projection = std::vector<std::string>{"v"};
  EXPECT_FALSE(testing::must_query(plan_query(db(), projected)).streams_in_driver_order());
}

TEST(DriverProbes, CommonKeyThreshold) {
  // The answers here run from 64 to 1024, and the last pair lands between the two. The third
  // passes the largest uint64 and still expects 1024, so an intermediate sum that wrapped round to
  // something small would be caught.
  EXPECT_EQ(common_key_threshold(10, 1'000), 64u);
  EXPECT_EQ(common_key_threshold(100, 1'000'000), 1'024u);
  EXPECT_EQ(common_key_threshold(UINT64_MAX, 3), 1'024u);
  EXPECT_EQ(common_key_threshold(4, 10'000), 100u);
}

TEST_F(PlanQueryTest, PagesAgreeUnderEveryChoice) {
  // WHERE v > 2 ORDER BY v, id: 8(3) 1(4) 9(6) 5(7) 2(9) 7(9).
  const std::vector<QueryFilter> filters = {plan_scalar(v_idx, plan_above(2))};
  const DriverChoice choices[] = {{}, {DriverChoice::Kind::Entities}, {DriverChoice::Kind::Filter, 0},
                                  {DriverChoice::Kind::Order}};
  // Four choices in two directions make eight plans. The driver may change how rows are found, but
  // never which rows come back, their order or where the pages split.
  for (const DriverChoice& choice : choices) {
    for (const bool descending : {false, true}) {
      auto prepared =
          testing::must_query(plan_query(db(), query(filters, {QueryOrder::Scalar{v_idx, descending}}, choice)));
      // Rows 2 and 7 both hold 9, and they read "2 7" in both directions: descending reverses the
      // value, while ties stay in ascending id order.
      EXPECT_EQ(pages(prepared, 4), descending ? "2 7 5 9|1 8" : "8 1 9 5|2 7")
          << prepared.driver.summary().display() << descending;
    }
  }
  auto limited = query(filters, {QueryOrder::EntityId{}});
  // The limit counts over the whole query, not per page. The matches by id are 1 2 5 7 8 9; the
  // first page takes two, and the second stops after one.
  limited.limit = 3;
  auto prepared = testing::must_query(plan_query(db(), limited));
  EXPECT_EQ(pages(prepared, 2), "1 2|5");
}

TEST_F(PlanQueryTest, ADriversNullPostingStillFacesItsFilter) {
  // NULL and missing share the nullish posting, which proves no filter:
  // the row decides, also where the rows are read in batches for the order.
  struct Case {
    ScalarFilter filter;
    std::string by_entity;
    std::string by_w;
  };
  // In the last case rows 3 and 6 fall out, since an unbounded range still wants a value. By `w`,
  // rows 1 9 10 hold 0 and 2 4 5 7 8 hold 1. Row 3 has no `w` at all and is still returned when
  // ordered by it.
  const Case cases[] = {
      {{ScalarFilter::IsNull{}}, "3", "3"},
      {{ScalarFilter::IsMissing{}}, "6", "6"},
      {plan_range(ScalarBound::unbounded(), ScalarBound::unbounded()), "1 2 4 5 7 8 9 10", "1 9 10 2 4 5 7 8"},
  };
  for (const Case& c : cases) {
    for (const bool by_w : {false, true}) {
      const QueryOrder order = by_w ? QueryOrder{QueryOrder::Scalar{w_idx, false}} : QueryOrder{QueryOrder::EntityId{}};
      // Filter 0 is forced to drive, so candidates come from the `v` postings even when the order
      // is on `w` and the rows must be ranked afterwards.
      auto prepared = testing::must_query(
          plan_query(db(), query({plan_scalar(v_idx, c.filter)}, order, {DriverChoice::Kind::Filter, 0})));
      EXPECT_EQ(pages(prepared, 8192), by_w ? c.by_w : c.by_entity) << c.by_entity << " " << by_w;
    }
  }
}

TEST_F(PlanQueryTest, TheLoopChecksItsPageAndStopsAtTheLimit) {
  auto prepared = testing::must_query(plan_query(db(), query({})));
  // These are the nearest sizes outside the accepted range. The same prepared query is used again
  // further down, after both refusals.
  for (const uint64_t size : {0u, 8193u}) {
    auto page = drive_query_page(size, prepared, QueryBudget{}, nullptr);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().error().message(), "query page size requires 1..8192 rows");
  }
  // With no rows left to give, the loop must return before it does anything that costs.
  prepared.cursor.limit = 0;
  QueryBudget past{};
  past.deadline = run::MonotonicClock::now() - std::chrono::hours(1);  // a clock reading would fail
  auto done = testing::must_query(drive_query_page(5, prepared, past, nullptr));
  EXPECT_TRUE(done.done);
  EXPECT_TRUE(done.rows.empty());
  // Equality with a default QueryWork means nothing at all was charged, not just that no rows came
  // out.
  EXPECT_EQ(done.work, run::QueryWork{});
}

TEST_F(PlanQueryTest, PendingWinnersComeFirstAndSurviveAFailedAssembly) {
  auto prepared = testing::must_query(plan_query(db(), query({}, {QueryOrder::Scalar{v_idx, false}})));
  // Winners are kept in reverse, with the next one to hand out at the back, hence the count down
  // from 10. The loop ends when s reaches 0, before the unsigned value could wrap.
  for (uint64_t s = 10; s >= 1; --s) {
    // The keys are made from the sequence, not from the stored `v`. By `v` the rows would not come
    // as 1 2 3 4, so that result can only be the pending winners and not a new walk.
    auto key = testing::must_query(compile_scalar_predicate(Kind::Int, ScalarValue{static_cast<int64_t>(s)}));
    prepared.cursor.winners.push_back(
        rank::RankKey{{rank::RankValue::Scalar{std::move(key)}}, {s, {collection}}, {}, std::nullopt, false});
  }
  // This replaces the step that turns winners into output rows, so the failure strikes after
  // winners are picked and before a page exists.
  const rank::PageAssembly failing = [](std::span<rank::RankKey>,
                                        run::BudgetMeter&) -> run::QueryResult<std::vector<rank::OutputRow>> {
    return std::unexpected(run::QueryError::cancelled());
  };
  EXPECT_FALSE(drive_query_page(4, prepared, QueryBudget{}, nullptr, &failing));
  // The failed call must leave all ten in place, still in order; taking them off before assembly
  // succeeded would lose four rows to the caller.
  ASSERT_EQ(prepared.cursor.winners.size(), 10u);
  EXPECT_EQ(prepared.cursor.winners.back().entity.sequence, 1u);
  auto page = testing::must_query(drive_query_page(4, prepared, QueryBudget{}, nullptr));
  ASSERT_EQ(page.rows.size(), 4u);
  EXPECT_EQ(page.rows[0].entity.sequence, 1u);
  EXPECT_EQ(page.rows[3].entity.sequence, 4u);
  // Four of ten were handed out, and the six still waiting are why the page is not done.
  EXPECT_EQ(prepared.cursor.winners.size(), 6u);
  EXPECT_FALSE(page.done);
}

TEST_F(PlanQueryTest, AStatementBudgetIsRestatedAgainstItsTotal) {
  auto prepared = testing::must_query(plan_query(db(), query({})));
  QueryBudget budget{};
  budget.candidates = 10;
  run::QueryWork spent{};
  // Seven of ten candidates are spent, so this page may take three. The fourth fails, and the
  // error must speak for the whole statement: limit 10, attempted 7 + 4 = 11, not 4 against 3.
  spent.candidates = 7;
  auto page = drive_query_page(8, prepared, StatementBudget{budget, spent, nullptr});
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().display(), "BudgetExceeded { resource: Candidates, limit: 10, attempted: 11 }");
}

TEST_F(PlanQueryTest, AnOverflowingSetIsLeftToTheRowTestUnlessItIsBoolean) {
  // A range whose postings outrun the budget keeps its slot in overflow;
  // its rows are tested one by one and the page goes on.
  auto ranged = testing::must_query(
      plan_query(db(), query({plan_scalar(v_idx, plan_above(2))}, {}, {DriverChoice::Kind::Entities})));
  QueryBudget two_postings{};
  // Six rows have v above 2, so the set cannot be finished within two postings.
  two_postings.scalar_postings = 2;
  auto page = testing::must_query(drive_query_page(8192, ranged, two_postings, nullptr));
  std::string sequences;
  for (const auto& row : page.rows) sequences += std::to_string(row.entity.sequence) + " ";
  // All six matches are present, in entity order, although the set that would have answered for
  // them was given up.
  EXPECT_EQ(sequences, "1 2 5 7 8 9 ");
  EXPECT_TRUE(std::holds_alternative<membership::MembershipSet::Overflow>(ranged.memberships[0].value));

  // A boolean set cannot be left to the row test: past the span a bitmap
  // covers, the complement's universe overflows and the page fails.
  testing::must(db().write_sequence_record(collection, 67'108'865));
  const QueryFilter listed{QueryFilter::SemiJoin{}};
  auto complement = testing::must_query(plan_query(
      db(), query({{QueryFilter::Complement{std::make_shared<const QueryFilter>(listed)}}}, {},
                  {DriverChoice::Kind::Entities})));
  auto failed = drive_query_page(8, complement, QueryBudget{}, nullptr);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "BudgetExceeded { resource: MembershipBytes, limit: 8388608, attempted: 8388609 }");
  // The slot goes back to Unbuilt rather than Overflow, which would mean that the rows are to be
  // tested one by one.
  EXPECT_TRUE(std::holds_alternative<membership::MembershipSet::Unbuilt>(complement.memberships[0].value));
}

TEST_F(PlanQueryTest, ADeletePassOnThePlannerRemovesExactlyTheMatches) {
  const std::vector<QueryFilter> filters = {plan_scalar(v_idx, plan_above(5))};
  const QueryCandidatePlanner planner(filters);
  QueryBudget budget{};
  // The pass is given the planner's address, so the planner has to outlive the update call.
  const writes::WritePass pass{&planner, {}, collection, writes::WriteKind::Delete, false, {}, std::nullopt, budget};
  const auto outcome = testing::must(db().update(pass));
  EXPECT_EQ(outcome.rows_written, 4u);  // 2, 5, 7, 9
  auto rest = testing::must_query(plan_query(db(), query({})));
  // Rows 3 and 6, null and missing, survive: neither compares as above 5.
  EXPECT_EQ(pages(rest, 8192), "1 3 4 6 8 10");

  // A bad filter is a clear refusal, nothing written.
  const std::vector<QueryFilter> bad = {plan_scalar(v_idx, {ScalarFilter::Eq{std::string("x")}})};
  const QueryCandidatePlanner refused(bad);
  const writes::WritePass bad_pass{&refused, {}, collection, writes::WriteKind::Delete, false, {}, std::nullopt, budget};
  EXPECT_FALSE(db().update(bad_pass));
}

}  // namespace
}  // namespace dravino::engine::query::plan
