// Running admitted aggregates page by page over a real collection with real
// scalar postings: the strategies against a direct computation, the page
// frame (sizes, limits, done), the keyless group, the posting join's
// fallback, skip-scan charges, and the EXPLAIN run report.
#include <gtest/gtest.h>

#include <map>

#include "core/engine/query/aggregate/admission.h"
#include "core/engine/query/aggregate/aggregate_page.h"
#include "core/engine/query/aggregate/strategies.h"
#include "lang/lower/aggregate_rows.h"
#include "support/catalog_fixture.h"
#include "support/text_table.h"

namespace dravino::engine::query::aggregate {
namespace {

using store::Kind;

// Gives the tests here one collection, sales, with Int fields k and x and a Text field t, each
// carrying a scalar index. A test inserts its rows, calls ready(), builds a request, admits it to
// a plan and then draws pages from that plan. The plan is mutable state: it remembers how far the
// pages have got and which strategy finally ran, so a test that wants a fresh run admits the
// request again.
class AggregatePageTest : public ::testing::Test {
 protected:
  database::Database& db() { return fixture.db(); }
  void insert(const std::string& doc) { testing::must(table.insert(*json::parse_json(doc))); }
  // Marks the three indexes ready and then commits. The tests call it once, after their last
  // insert and before admission, so the plans are made over committed rows and ready indexes.
  void ready() {
    for (uint64_t index : {k_idx, x_idx, t_idx}) table.set_ready(index);
    testing::must(db().commit());
  }
  // Fills in the collection, key and accumulators and leaves filters, HAVING, order and limit at
  // their defaults. Tests that need those set them on the returned request before admitting it.
  AggregateRequest request(GroupKeySpec key, std::vector<AccumulatorSpec> accs) {
    AggregateRequest r;
    r.collection = table.collection();
    r.group_key = std::move(key);
    r.accumulators = std::move(accs);
    return r;
  }
  // Returns the plan by value so that a test can adjust it, for example lower groups_cap, before
  // the first page. A refusal is recorded with its message.
  AggregatePlan admit(const AggregateRequest& r) {
    auto plan = admit_aggregate(db(), r);
    EXPECT_TRUE(plan.has_value()) << (plan ? "" : plan.error().display());
    return std::move(*plan);
  }
  // Every page to the end: the rows and the pages' sizes.
  std::vector<GroupRow> run_all(AggregatePlan& plan, std::vector<size_t>* sizes = nullptr) {
    std::vector<GroupRow> rows;
    for (;;) {
      // No cursor is passed: the position lives in the plan, so repeated calls on the same plan
      // continue where the last page stopped.
      auto page = aggregate_page(plan);
      EXPECT_TRUE(page.has_value()) << (page ? "" : page.error().display());
      // An error has already been recorded as a test failure, so the rows gathered so far are
      // handed back and the loop cannot spin.
      if (!page) return rows;
      // The size is taken before the rows are moved out and before done is looked at, so an empty
      // last page is recorded too. A run with no groups gives {0}, not {}.
      if (sizes) sizes->push_back(page->rows.size());
      for (auto& row : page->rows) rows.push_back(std::move(row));
      if (page->done) return rows;
    }
  }

  // The order of these members matters. The table is built on the fixture, and the index ids need
  // both, so they must be declared in this sequence to be initialized in it.
  testing::CatalogFixture fixture;
  testing::TextTable table{fixture, "sales", {{"k", Kind::Int}, {"x", Kind::Int}, {"t", Kind::Text}}};
  uint64_t k_idx = fixture.add_scalar_index(table.collection(), "k_idx", "k", Kind::Int);
  uint64_t x_idx = fixture.add_scalar_index(table.collection(), "x_idx", "x", Kind::Int);
  uint64_t t_idx = fixture.add_scalar_index(table.collection(), "t_idx", "t", Kind::Text);
};

// Names the input as a document field, which the streaming and hashed folds read from the row.
AccumulatorSpec page_field(AggregateFunction f, const char* name) {
  return {AggregateInput{AggregateInput::Field{name}}, f};
}
// Names the input by its index id. With a group key that is also an index, this is what lets
// admission pick the posting join.
AccumulatorSpec page_index(AggregateFunction f, uint64_t index) {
  return {AggregateInput{AggregateInput::Index{index}}, f};
}
// The input is empty because count(*) counts candidates and reads no field.
const AccumulatorSpec kPageCount{std::nullopt, AggregateFunction::CountStar};

ScalarValue int_key(int64_t v) { return ScalarValue{v}; }
ScalarValue null_key() { return ScalarValue{ScalarValue::Null{}}; }
// Counts are held as their own alternative, apart from the integers that int_of builds, so an
// expected count has to be written with count_of and an expected sum with int_of.
AccumulatorValue count_of(uint64_t v) { return {AccumulatorValue::Count{v}}; }
AccumulatorValue int_of(int64_t v) { return {v}; }
AccumulatorValue null_of() { return {AccumulatorValue::Null{}}; }

// (key, count(*), count(x), sum(x)) over rows k = i % 5 (null for i % 7 ==
// 0), x = i (missing when i % 4 == 0), for i in 1..60.
TEST_F(AggregatePageTest, EveryStrategyAgreesWithADirectComputation) {
  // An empty optional sorts before any integer, so walking this map yields the Null group first
  // and then keys 0 to 4, the order the strategies are expected to return.
  std::map<std::optional<int64_t>, std::tuple<uint64_t, uint64_t, int64_t>> expected;
  for (int64_t i = 1; i <= 60; ++i) {
    const std::optional<int64_t> k = i % 7 == 0 ? std::nullopt : std::optional<int64_t>(i % 5);
    std::string doc = "{" + (k ? "\"k\": " + std::to_string(*k) : std::string("\"k\": null"));
    // The references are bound once per row, and the first use of a key creates zeroed totals. The
    // null group collects i = 7, 14, ..., 56, which is 8 rows; 28 and 56 have no x, so its
    // count(x) is 6 and its sum is 168.
    auto& [all, some, sum] = expected[k];
    ++all;
    if (i % 4 != 0) {
      doc += ", \"x\": " + std::to_string(i);
      ++some;
      sum += i;
    }
    insert(doc + "}");
  }
  ready();
  std::vector<GroupRow> want;
  for (const auto& [k, v] : expected) {
    // The values come before the key in GroupRow. Each group has at least one row with an x, so
    // the expected sum is an integer and never Null.
    want.push_back({{count_of(std::get<0>(v)), count_of(std::get<1>(v)), int_of(std::get<2>(v))},
                    k ? int_key(*k) : null_key()});
  }
  using F = AggregateFunction;
  struct Case {
    const char* what;
    AggregateShape shape;
    std::vector<AccumulatorSpec> accs;
    uint64_t cap = 0;  // 0: admission's
  };
  // The last two cases make the same request. A groups cap of 3 is below the six groups of the
  // data, so the third has to give up the join and finish as a streaming fold.
  const std::vector<Case> cases = {
      {"streaming", AggregateShape::Streaming, {kPageCount, page_field(F::Count, "x"), page_field(F::Sum, "x")}},
      {"posting join", AggregateShape::PostingJoin,
       {kPageCount, page_index(F::Count, x_idx), page_index(F::Sum, x_idx)}},
      {"join forced into its fallback", AggregateShape::Streaming,
       {kPageCount, page_index(F::Count, x_idx), page_index(F::Sum, x_idx)}, 3},
  };
  for (const Case& c : cases) {
    AggregatePlan plan = admit(request({GroupKeySpec::Index{k_idx}}, c.accs));
    if (c.cap != 0) plan.groups_cap = c.cap;
    std::vector<GroupRow> got = run_all(plan);
    // The shape is compared after the run, because a join that gives way rewrites it in the plan.
    // Checked before, the third case would still show the join.
    EXPECT_EQ(plan.shape, c.shape) << c.what;
    ASSERT_EQ(got.size(), want.size()) << c.what;
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].key, want[i].key) << c.what << " " << i;
      EXPECT_EQ(got[i].values, want[i].values) << c.what << " " << i;
    }
  }
  // The hashed fold over the field key: the same groups, Null first.
  AggregatePlan hashed = admit(request({GroupKeySpec::Field{"k"}}, cases[0].accs));
  // A field key has no index walk to supply sorted groups, so admission picks the hashed fold.
  // Comparing the values position by position still checks the order of its output.
  ASSERT_EQ(hashed.shape, AggregateShape::Hashed);
  std::vector<GroupRow> got = run_all(hashed);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i].values, want[i].values) << i;
}

// Four groups against a cap of three make the posting join give way within a single page. The
// caller gets the complete answer from that same call and finds the reason in the plan.
TEST_F(AggregatePageTest, FallbackHandsBackItsGroupsAndSaysWhy) {
  for (int i = 0; i < 4; ++i) insert("{\"k\": " + std::to_string(i) + ", \"x\": 1}");
  ready();
  AggregatePlan plan = admit(request({GroupKeySpec::Index{k_idx}},
                                     {kPageCount, page_index(AggregateFunction::Sum, x_idx)}));
  plan.groups_cap = 3;  // the fourth group would pass it: give way
  auto page = aggregate_page(plan);
  // The streaming fallback then charges one unit for its page, within the cap.
  ASSERT_TRUE(page.has_value()) << page.error().display();
  EXPECT_EQ(page->rows.size(), 4u);
  // Work spent on accumulator sets in the abandoned join is not left in the charge: the one unit
  // here is the streaming page's own.
  EXPECT_EQ(page->work.groups, 1u);
  EXPECT_EQ(plan.shape, AggregateShape::Streaming);
  ASSERT_TRUE(plan.fallback_note.has_value());
  EXPECT_EQ(*plan.fallback_note,
            "the posting join's id bitmaps would have held more than the 8388608 bytes a page promises, or more "
            "accumulator sets than the caller's groups budget allows; the streaming fold ran instead -- the fold this "
            "request had before the join existed, so a bound here is not a new refusal (QL_CONTRACT section 6)");

  // The report keeps the join lines and no pass-2 source.
  AggregatePlan again = admit(request({GroupKeySpec::Index{k_idx}},
                                      {kPageCount, page_index(AggregateFunction::Sum, x_idx)}));
  // The first plan has finished and is now a streaming one, so the report is tested on a newly
  // admitted plan that goes through the fallback itself.
  again.groups_cap = 3;
  lang::lower::AggregateWorkTotal total;
  auto report = lang::lower::describe_aggregate_run(again, total);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->shape, AggregateShape::Streaming);
  // Both accumulators keep their join line even though the join did not finish, while the shape
  // and the accumulator sources below describe the streaming fold that produced the rows.
  EXPECT_EQ(report->join.size(), 2u);
  EXPECT_EQ(report->accumulators.at(0).second, "nothing is read: count(*) counts candidates");
  EXPECT_EQ(report->accumulators.at(1).second, "row (charged as primary_reads)");
  EXPECT_EQ(total.pages, 1u);
  EXPECT_EQ(total.rows, 4u);
}

TEST_F(AggregatePageTest, PagesOfFinishedGroups) {
  // One group more than a full page of 8192. The values of t are all different, so rows and groups
  // are the same number here.
  for (int i = 0; i < 8193; ++i) insert("{\"t\": \"g" + std::to_string(i) + "\"}");
  ready();
  struct Case {
    const char* what;
    std::optional<uint64_t> limit;
    std::vector<size_t> pages;
  };
  // A limit that falls exactly on the page boundary ends with that page and adds no empty one
  // after it. Limit 8200 lies above the 8193 groups, so it changes nothing, and limit 0 still
  // yields one empty page.
  const std::vector<Case> cases = {
      {"8193 groups", std::nullopt, {8192, 1}},
      {"limit 8192", 8192, {8192}},
      {"limit 8200", 8200, {8192, 1}},
      {"limit 5", 5, {5}},
      {"limit 0", 0, {0}},
  };
  for (const Case& c : cases) {
    AggregateRequest r = request({GroupKeySpec::Field{"t"}}, {kPageCount});
    r.group_limit = c.limit;
    AggregatePlan plan = admit(r);
    std::vector<size_t> sizes;
    run_all(plan, &sizes);
    EXPECT_EQ(sizes, c.pages) << c.what;
    // Asking again after the end is allowed: it gives an empty page that is done, neither an error
    // nor a restart.
    auto after = aggregate_page(plan);
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(after->done && after->rows.empty()) << c.what;
  }
  AggregateRequest limit0 = request({GroupKeySpec::Field{"t"}}, {kPageCount});
  limit0.group_limit = 0;
  AggregatePlan plan = admit(limit0);
  auto page = aggregate_page(plan);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->work, run::QueryWork{}) << "nothing is read";

  AggregateRequest dropped = request({GroupKeySpec::Field{"t"}}, {kPageCount});
  // The predicate names accumulator 0, the count. Each group has one row, so count > 5 drops all
  // 8193 of them.
  dropped.having = {{0, 5.0, HavingComparison::Gt}};
  plan = admit(dropped);
  std::vector<size_t> sizes;
  run_all(plan, &sizes);
  // Groups dropped by HAVING take no room in a page, so the run makes one empty page and does not
  // stop for every 8192 groups it has folded.
  EXPECT_EQ(sizes, std::vector<size_t>{0});
}

// Without a key there is one group even when no row matches, with count 0 and a Null sum. HAVING
// or a limit of 0 can still remove it, and then no row comes back at all.
TEST_F(AggregatePageTest, TheKeylessGroupAlwaysExists) {
  for (int i = 0; i < 3; ++i) insert("{\"x\": 1}");
  ready();
  using F = AggregateFunction;
  struct Case {
    const char* what;
    std::vector<AccumulatorSpec> accs;
    std::vector<HavingPredicate> having;
    std::optional<uint64_t> limit;
    bool no_candidate = false;
    std::vector<std::vector<AccumulatorValue>> rows;
  };
  // Three rows with x = 1 are stored. The plain count sees all three; the no_candidate cases
  // filter on x = 7, which none of them has.
  const std::vector<Case> cases = {
      {"live count", {kPageCount}, {}, std::nullopt, false, {{count_of(3)}}},
      {"live count failing HAVING", {kPageCount}, {{0, 5.0, HavingComparison::Gt}}, std::nullopt, false, {}},
      {"live count, LIMIT 0", {kPageCount}, {}, 0, false, {}},
      {"streaming over no candidate", {kPageCount, page_field(F::Sum, "x")}, {}, std::nullopt, true,
       {{count_of(0), null_of()}}},
      {"no candidate, HAVING count >= 1", {kPageCount, page_field(F::Sum, "x")}, {{0, 1.0, HavingComparison::Ge}},
       std::nullopt, true, {}},
  };
  for (const Case& c : cases) {
    AggregateRequest r = request({}, c.accs);
    r.having = c.having;
    r.group_limit = c.limit;
    if (c.no_candidate) r.filters.push_back(QueryFilter{QueryFilter::Scalar{x_idx, ScalarFilter{ScalarFilter::Eq{int64_t{7}}}}});
    AggregatePlan plan = admit(r);
    std::vector<std::vector<AccumulatorValue>> got;
    for (auto& row : run_all(plan)) got.push_back(row.values);
    EXPECT_EQ(got, c.rows) << c.what;
  }
  // Ordered by an accumulator, the same keyless group comes from the hashed fold.
  AggregateRequest r = request({}, {kPageCount, page_field(F::Sum, "x")});
  r.filters.push_back(QueryFilter{QueryFilter::Scalar{x_idx, ScalarFilter{ScalarFilter::Eq{int64_t{7}}}}});
  // Ordering by accumulator 1, the sum, is what moves this request off the streaming fold. The
  // hashed fold sees no candidate that would open a group, yet must return the same single row.
  r.group_order = {GroupOrder::Kind::Accumulator, true, 1};
  AggregatePlan plan = admit(r);
  ASSERT_EQ(plan.shape, AggregateShape::Hashed);
  auto rows = run_all(plan);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].values, (std::vector<AccumulatorValue>{count_of(0), null_of()}));
}

// A keyless count(*) over a range its scalar walk proves counts a leaf's
// postings together where no limit bounds them, and answers and charges
// what the fold of one candidate at a time does under a limit that keeps it
// to that fold: over leaves of postings, null keys and ranges that start,
// end and lie inside them.
TEST_F(AggregatePageTest, ProvedCountsAreTheCandidateFolds) {
  for (int i = 0; i < 2000; ++i) {
    // The keys run through 0 to 699 twice and then 0 to 599, so most keys have several postings.
    // Every ninth row is null and must stay out of each range, including k < 300, which has no
    // lower bound.
    insert(i % 9 == 0 ? std::string("{\"k\": null}") : "{\"k\": " + std::to_string(i % 700) + "}");
  }
  ready();
  using B = ScalarBound;
  const struct {
    const char* what;
    ScalarFilter filter;
    bool (*holds)(int64_t k);
  } cases[] = {
      {"k < 300", {ScalarFilter::Range{B::unbounded(), B::excluded(int64_t{300})}}, [](int64_t k) { return k < 300; }},
      {"k >= 650", {ScalarFilter::Range{B::included(int64_t{650}), B::unbounded()}}, [](int64_t k) { return k >= 650; }},
      {"100 < k <= 420", {ScalarFilter::Range{B::excluded(int64_t{100}), B::included(int64_t{420})}},
       [](int64_t k) { return k > 100 && k <= 420; }},
      {"k = 5", {ScalarFilter::Eq{int64_t{5}}}, [](int64_t k) { return k == 5; }},
      {"k > 900", {ScalarFilter::Range{B::excluded(int64_t{900}), B::unbounded()}}, [](int64_t k) { return k > 900; }},
  };
  // Calls streaming_fold directly, not through aggregate_page, so that the meter is built here
  // from the budget under test and its charges can be read back. Two count(*) accumulators check
  // that a batch of postings is added to each of them.
  const auto fold = [&](const ScalarFilter& filter, const run::QueryBudget& budget) {
    AggregateRequest r = request({}, {kPageCount, kPageCount});
    r.filters.push_back(QueryFilter{QueryFilter::Scalar{k_idx, filter}});
    AggregatePlan plan = admit(r);
    EXPECT_EQ(plan.shape, AggregateShape::Streaming);
    run::BudgetMeter meter(budget);
    AggregateMeter charged{meter, run::BudgetMeter::Step::Deadline};
    std::vector<GroupRow> rows;
    auto ok = streaming_fold(plan, charged, kAggregatePageGroups, rows);
    EXPECT_TRUE(ok.has_value()) << (ok ? "" : ok.error().display());
    return std::pair{rows, meter.used()};
  };
  // The limits are far above what 2000 rows can use, so they never stop the fold. Their presence
  // alone is what keeps it to one candidate at a time.
  run::QueryBudget limited;
  limited.scalar_postings = 1'000'000;
  limited.candidates = 1'000'000;
  for (const auto& c : cases) {
    const auto [bulk_rows, bulk_work] = fold(c.filter, run::QueryBudget{});
    const auto [one_rows, one_work] = fold(c.filter, limited);
    uint64_t expected = 0;
    // For k = 5 this counts i = 5, 705 and 1405, none of them a multiple of 9, so 3. For k > 900
    // it counts nothing, and the keyless group is still expected with 0.
    for (int i = 0; i < 2000; ++i) expected += i % 9 != 0 && c.holds(i % 700) ? 1 : 0;
    ASSERT_EQ(bulk_rows.size(), 1u) << c.what;
    EXPECT_EQ(bulk_rows[0].values, (std::vector<AccumulatorValue>{count_of(expected), count_of(expected)})) << c.what;
    EXPECT_EQ(bulk_rows[0].values, one_rows.at(0).values) << c.what;
    EXPECT_EQ(bulk_work, one_work) << c.what;
    // Guards the comparison above, which would also hold if neither fold had charged anything.
    EXPECT_GT(bulk_work.scalar_postings, 0u) << c.what;
  }
}

TEST_F(AggregatePageTest, AnInterruptEndsTheNextPage) {
  insert("{\"k\": 1}");
  ready();
  AggregatePlan plan = admit(request({GroupKeySpec::Field{"k"}}, {kPageCount}));
  const run::InterruptCheck stop = [] { return true; };
  // The check is passed by pointer and says stop whenever it is asked, so even a one-row
  // collection must end in Cancelled and not in a page.
  auto page = aggregate_page(plan, AggregateRun{std::nullopt, &stop});
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(page.error().kind(), run::QueryError::Kind::Cancelled);
}

TEST_F(AggregatePageTest, SkipScanSeeksOncePerValue) {
  for (int i = 0; i < 1000; ++i) insert("{\"k\": 4}");
  ready();
  // An indexed key with no accumulators asks for distinct values alone, which is the request that
  // admission turns into a skip scan.
  AggregatePlan plan = admit(request({GroupKeySpec::Index{k_idx}}, {}));
  ASSERT_EQ(plan.shape, AggregateShape::SkipScan);
  auto page = aggregate_page(plan);
  ASSERT_TRUE(page.has_value()) << page.error().display();
  ASSERT_EQ(page->rows.size(), 1u);
  EXPECT_EQ(page->rows[0].key, int_key(4));
  // A thousand rows share the value 4, but the scan takes one candidate for it and jumps past the
  // rest. A walk over the postings would be charged for a thousand.
  EXPECT_EQ(page->work.candidates, 1u);
  EXPECT_EQ(page->work.scalar_postings, 2u) << "the value's seek and the seek that finds the end";
  EXPECT_TRUE(page->done);
}

TEST_F(AggregatePageTest, SkipScanChargesLongTextValues) {
  // The lengths sit on both sides of 96 and 192. The letter varies with the length as well: 95
  // gives e, 96 gives f, 191 gives c and 192 gives d.
  for (size_t length : {95, 96, 191, 192}) insert("{\"t\": \"" + std::string(length, 'a' + length % 7) + "\"}");
  ready();
  AggregatePlan plan = admit(request({GroupKeySpec::Index{t_idx}}, {}));
  ASSERT_EQ(plan.shape, AggregateShape::SkipScan);
  auto page = aggregate_page(plan);
  ASSERT_TRUE(page.has_value()) << page.error().display();
  EXPECT_EQ(page->rows.size(), 4u);
  // One unit for the page, then one for each whole 96 bytes of a value: 95 / 96 = 0, 96 / 96 = 1,
  // 191 / 96 = 1 and 192 / 96 = 2, in total 5.
  EXPECT_EQ(page->work.groups, 1u + 0 + 1 + 1 + 2);
}

TEST_F(AggregatePageTest, StreamingResumesAfterAFullPage) {
  // 8193 groups of two rows each: the first page stops as group 8193 opens.
  for (int i = 0; i < 8193; ++i) {
    for (int j = 0; j < 2; ++j) insert("{\"k\": " + std::to_string(i) + ", \"x\": 1}");
  }
  ready();
  AggregatePlan plan = admit(request({GroupKeySpec::Index{k_idx}}, {kPageCount, page_field(AggregateFunction::Sum, "x")}));
  ASSERT_EQ(plan.shape, AggregateShape::Streaming);
  std::vector<size_t> sizes;
  auto rows = run_all(plan, &sizes);
  EXPECT_EQ(sizes, (std::vector<size_t>{8192, 1}));
  ASSERT_EQ(rows.size(), 8193u);
  // The last group is the one to watch. Its first row is met while page one is closing, so losing
  // that row on resume would give count 1, and folding it twice would give 3.
  for (int64_t i = 0; i < 8193; ++i) {
    EXPECT_EQ(rows[i].key, int_key(i));
    EXPECT_EQ(rows[i].values, (std::vector<AccumulatorValue>{count_of(2), int_of(2)})) << i;
  }
}

TEST_F(AggregatePageTest, RowsRenderTheirColumns) {
  insert("{\"k\": -1}");
  insert("{\"k\": 0}");
  ready();
  AggregatePlan plan = admit(request({GroupKeySpec::Index{k_idx}}, {kPageCount}));
  using lang::compile::AggregateOutput;
  // The plan has a single accumulator, so a column that asks for accumulator 3 points past the end
  // and is expected to render as missing, not to fail.
  const std::vector<AggregateOutput> columns = {{AggregateOutput::Kind::GroupKey, 0},
                                                {AggregateOutput::Kind::Accumulator, 0},
                                                {AggregateOutput::Kind::Accumulator, 3}};
  auto rows = lang::lower::collect_aggregate_rows(plan, columns, lang::lower::KeyRendering::Date);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  using lang::value::RowValue;
  // The key is in microseconds, and one microsecond before the epoch belongs to the previous day.
  // Division that rounds toward zero would wrongly put it on 1970-01-01.
  EXPECT_EQ((*rows)[0], (std::vector<RowValue>{RowValue::text("1969-12-31"), RowValue::integer(1), RowValue::missing()}));
  EXPECT_EQ((*rows)[1], (std::vector<RowValue>{RowValue::text("1970-01-01"), RowValue::integer(1), RowValue::missing()}));
}

TEST_F(AggregatePageTest, TheReportDescribesWhatRan) {
  insert("{\"k\": 15, \"x\": 2}");
  ready();
  // The key is the indexed value divided by 10, so the one row with k = 15 falls in group 1.
  AggregateRequest r = request({GroupKeySpec::Divided{k_idx, 10}}, {kPageCount, page_field(AggregateFunction::Max, "x")});
  // The bound is beyond the range of int64_t, which checks that the report writes it out in full
  // digits. The maximum is 2, so the group fails it.
  r.having = {{1, 1e20, HavingComparison::Ge}};
  AggregatePlan plan = admit(r);
  lang::lower::AggregateWorkTotal total;
  auto report = lang::lower::describe_aggregate_run(plan, total);
  ASSERT_TRUE(report.has_value());
  ASSERT_TRUE(report->group_key.has_value());
  EXPECT_EQ(report->group_key->first, "k / 10");
  EXPECT_EQ(report->group_key->second, "index posting: the driving walk carries the value");
  EXPECT_EQ(report->accumulators.at(1).first, "max(x)");
  EXPECT_EQ(report->having, std::vector<std::string>{"accumulator 1 >= 100000000000000000000"});
  EXPECT_TRUE(report->join.empty());
  EXPECT_EQ(total.pages, 1u);
  // Rows are counted after HAVING, so the only group leaves 0 here while the page that folded it
  // still counts as one.
  EXPECT_EQ(total.rows, 0u);
}

}  // namespace
}  // namespace dravino::engine::query::aggregate
