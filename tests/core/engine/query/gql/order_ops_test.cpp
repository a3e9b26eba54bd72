/*
 * Checks the operators that order, deduplicate and cut rows: Sort, Distinct and the page of OFFSET
 * and LIMIT. OrderWorld supplies an input whose tuples carry the keys and a counter of the rows
 * pulled, so a test sees both what comes out and how much was read. Each test builds a spec over
 * that source, turns it into a tree with must_build and drains it in an OpsPage, whose accounting
 * shows the sort memory charged. The spec and the OrderWorld must outlive the run.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/engine/query/gql/operators.h"
#include "ops_fixture.h"

namespace dravino::testing {
namespace {

using namespace engine::query::gql;
using engine::run::QueryBudget;

GqlValue order_int(int64_t v) { return GqlValue::integer(v); }
GqlValue order_text(const char* v) { return GqlValue::text(std::string(v)); }

// Rows of width 2 made from tuples: slot 0 holds the tuple as a list,
// slot 1 stays NULL; every row pulled out of the source is counted.
struct OrderWorld {
  GraphFixture fixture;
  OpsEvaluator evaluator;
  uint64_t pulled = 0;

  // The Unit gives one row, the Unnest turns the list of tuples into one row per tuple in slot 0,
  // and the Let above it evaluates the counter once for each row that passes.
  SpecInput source(std::vector<std::vector<GqlValue>> tuples) {
    std::vector<GqlValue> rows;
    for (auto& tuple : tuples) rows.push_back(GqlValue::list(std::move(tuple), GqlType()));
    const GqlValue all = GqlValue::list(std::move(rows), GqlType());
    const uint32_t list = evaluator.add([all](auto) { return all; });
    // The expression keeps a pointer to this OrderWorld, so the object must not be copied or moved
    // between building the source and draining the tree.
    const uint32_t count = evaluator.add([this](auto) {
      ++pulled;
      return GqlValue();
    });
    auto unnest = spec_box(UnnestSpec{unit_spec(2), list, 0});
    return spec_box(LetSpec{std::move(unnest), {{1, count}}});
  }
  // Member `i` of the row's tuple.
  uint32_t field(size_t i) {
    return evaluator.add([i](std::span<const GqlValue> row) { return row[0].list_items()[i]; });
  }
  uint32_t constant(GqlValue v) {
    return evaluator.add([v](auto) { return v; });
  }
};

// Member `i` of each row's tuple, as debug texts.
std::vector<std::string> order_column(const std::vector<BindingRow>& rows, size_t i) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row[0].list_items()[i].debug_text());
  return out;
}

SpecInput order_sort(SpecInput input, std::vector<SortKey> keys, std::optional<uint32_t> hint = std::nullopt) {
  return spec_box(SortSpec{std::move(input), std::move(keys), hint});
}

SpecInput order_page(SpecInput input, std::optional<uint64_t> offset, std::optional<uint64_t> limit) {
  const auto operand = [](std::optional<uint64_t> v) {
    // An absent bound becomes a default operand, which is not the same as a literal 0: LIMIT 0
    // gives no rows, no LIMIT gives them all.
    return v ? PageOperand{PageOperand::Kind::Literal, *v} : PageOperand{};
  };
  return spec_box(PageSpec{std::move(input), operand(offset), operand(limit)});
}

TEST(GqlSortOpTest, NullPlacementStabilityAndTopRows) {
  struct Case {
    const char* what;
    std::vector<std::vector<GqlValue>> tuples;
    bool descending;
    std::optional<uint64_t> offset, limit;
    std::vector<std::string> expected;  // member 1 of the rows given
  };
  const GqlValue null;
  const std::vector<std::vector<GqlValue>> nulls = {
      {order_int(1), order_text("one")}, {null, order_text("null")}, {order_int(3), order_text("three")}};
  // Three keys are equal, 1, 1.0 and 1, so the letters reveal the order among ties; the 0 in
  // second place must still move to the front.
  const std::vector<std::vector<GqlValue>> ties = {{order_int(1), order_text("a")},
                                                   {order_int(0), order_text("z")},
                                                   {GqlValue::floating(1.0), order_text("b")},
                                                   {order_int(1), order_text("c")}};
  // Sorted, the ties read z, a, b, c. LIMIT 2 OFFSET 1 then skips z and gives a and b.
  const Case cases[] = {
      {"ascending: NULL last", nulls, false, {}, {}, {"Text(\"one\")", "Text(\"three\")", "Text(\"null\")"}},
      {"descending: NULL first", nulls, true, {}, {}, {"Text(\"null\")", "Text(\"three\")", "Text(\"one\")"}},
      {"equal keys keep input order", ties, false, {}, {},
       {"Text(\"z\")", "Text(\"a\")", "Text(\"b\")", "Text(\"c\")"}},
      {"and under a LIMIT", ties, false, {}, 3, {"Text(\"z\")", "Text(\"a\")", "Text(\"b\")"}},
      {"LIMIT 2 OFFSET 1", ties, false, 1, 2, {"Text(\"a\")", "Text(\"b\")"}},
      {"LIMIT 0", ties, false, {}, 0, {}},
      {"OFFSET past the rows", ties, false, 9, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OrderWorld w;
    const uint32_t key = w.field(0);
    SpecInput spec = order_sort(w.source(c.tuples), {{key, c.descending}});
    if (c.offset || c.limit) spec = order_page(std::move(spec), c.offset, c.limit);
    auto built = must_build(*spec);
    OpsPage page(w.fixture.db(), w.evaluator, {});
    EXPECT_EQ(order_column(page.drain(*built.op), 1), c.expected);
    // An absent limit does not compare equal to 0, so this holds for the LIMIT 0 case alone: the
    // Sort must not read its input when it can deliver nothing.
    if (c.limit == 0u) {
      EXPECT_EQ(w.pulled, 0u);
    }
    // Once drained, the Sort has given back its memory, also when it delivered no row.
    EXPECT_EQ(page.accounting.used(engine::store::BudgetResource::SortBytes), 0u);
  }
}

TEST(GqlSortOpTest, TopRowsHoldOneMoreOnlyDuringAReplacement) {
  OrderWorld w;
  const uint32_t key = w.field(0);
  std::vector<std::vector<GqlValue>> tuples;
  // OFFSET 1 LIMIT 2 keeps three rows. 5, 3 and 1 fill them, 4 displaces 5, and 2 displaces 4; of
  // the remaining 1, 2, 3 the offset drops the 1.
  for (int64_t k : {5, 3, 1, 4, 2}) tuples.push_back({order_int(k)});
  auto spec = order_page(order_sort(w.source(tuples), {{key, false}}), 1, 2);
  auto built = must_build(*spec);
  OpsPage page(w.fixture.db(), w.evaluator, {});
  auto rows = page.drain(*built.op);
  EXPECT_EQ(order_column(rows, 0), (std::vector<std::string>{"Int(2)", "Int(3)"}));
  // An entry is charged a fixed 64 bytes plus its row and its key. Each tuple holds one integer,
  // so the first row's size stands for the others. Two replacements still give 4 entries and not
  // 5, because sort_bytes reports the peak.
  const uint64_t entry = 64 + row_bytes(rows[0]) + order_int(0).bytes();
  // Three rows kept (offset + limit), a fourth charged while it displaces one.
  EXPECT_EQ(page.accounting.page_work().sort_bytes, 4 * entry);
}

TEST(GqlSortOpTest, KeepIsOffsetPlusLimitSaturating) {
  constexpr uint64_t kLargest = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(sort_keep(1, 2), 3u);
  // Twice the largest bigint is one below UINT64_MAX, so this sum still fits without saturating.
  EXPECT_EQ(sort_keep(kLargest, kLargest), 18446744073709551614u);
  // Wrapping round would give 0 here, and the Sort would keep no rows.
  EXPECT_EQ(sort_keep(UINT64_MAX, 1), UINT64_MAX);
  // The largest OFFSET and LIMIT build a Sort that holds every row and
  // delivers none past its offset.
  for (const uint64_t offset : {uint64_t{0}, kLargest}) {
    OrderWorld w;
    const uint32_t key = w.field(0);
    auto spec = order_page(order_sort(w.source({{order_int(2)}, {order_int(1)}}), {{key, false}}), offset, kLargest);
    OpsPage page(w.fixture.db(), w.evaluator, {});
    const std::vector<std::string> expected =
        offset == 0 ? std::vector<std::string>{"Int(1)", "Int(2)"} : std::vector<std::string>{};
    // The built tree is a temporary that lives until the end of this full expression, long enough
    // for the drain.
    EXPECT_EQ(order_column(page.drain(*must_build(*spec).op), 0), expected);
  }
}

TEST(GqlSortOpTest, InputOrderHintStopsTheInput) {
  struct Case {
    const char* what;
    GqlValue hint;
    uint64_t pulled;
  };
  // Two rows are kept, keys 1 and 2. The third row ties with the worst kept key and does not end
  // the reading; key 3 is strictly worse, so a TRUE hint stops there after 4 pulls. Other hint
  // values lead to all 5 rows being read.
  const Case cases[] = {
      {"TRUE: the key-3 row stops the reading", GqlValue::boolean(true), 4},
      {"NULL stops nothing", GqlValue(), 5},
      {"a non-boolean stops nothing", order_int(1), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OrderWorld w;
    const uint32_t key = w.field(0), hint = w.constant(c.hint);
    std::vector<std::vector<GqlValue>> tuples;
    int n = 0;
    // The tuples must come in key order for the hint to be true. The second member is the input
    // position, which shows that the earlier of the two 2s is kept.
    for (int64_t k : {1, 2, 2, 3, 4}) tuples.push_back({order_int(k), order_int(n++)});
    auto spec = order_page(order_sort(w.source(tuples), {{key, false}}, hint), {}, 2);
    auto built = must_build(*spec);
    OpsPage page(w.fixture.db(), w.evaluator, {});
    EXPECT_EQ(order_column(page.drain(*built.op), 1), (std::vector<std::string>{"Int(0)", "Int(1)"}));
    EXPECT_EQ(w.pulled, c.pulled);
  }
}

// The budget holds exactly two entries. For 1, 2, 3 the last row is no better than those kept and
// is never charged. For 3, 2, 1 the last row must displace the 3, and the moment when both are
// held needs a third entry.
TEST(GqlSortOpTest, ABudgetOfExactlyTheKeptRowsFailsOnABetterRow) {
  for (const bool better_last : {false, true}) {
    SCOPED_TRACE(better_last);
    OrderWorld w;
    const uint32_t key = w.field(0);
    std::vector<std::vector<GqlValue>> tuples;
    for (int64_t k : better_last ? std::vector<int64_t>{3, 2, 1} : std::vector<int64_t>{1, 2, 3}) {
      tuples.push_back({order_int(k)});
    }
    // The size is worked out before the run from a row shaped like the source's: a list of one
    // integer in slot 0 and NULL in slot 1.
    const uint64_t entry = 64 + row_bytes(BindingRow{GqlValue::list({order_int(1)}, GqlType()), GqlValue()}) +
                           order_int(0).bytes();
    QueryBudget budget;
    budget.sort_bytes = 2 * entry;
    auto spec = order_page(order_sort(w.source(tuples), {{key, false}}), {}, 2);
    auto built = must_build(*spec);
    OpsPage page(w.fixture.db(), w.evaluator, budget);
    std::string error;
    // Passing an error string makes drain report the failure there instead of failing the test.
    auto rows = page.drain(*built.op, &error);
    if (better_last) {
      EXPECT_NE(error.find("SortBytes"), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(rows.size(), 2u);
    }
  }
}

TEST(GqlDistinctOpTest, PassesTheFirstOfEqualRows) {
  struct Case {
    const char* what;
    std::vector<std::vector<GqlValue>> tuples;
    std::vector<std::string> expected;  // member 1
  };
  // Slot 1 is NULL in each row, so rows are equal exactly when their tuples are, and NULL has to
  // count as equal to NULL. In the first case 1.0 with a is dropped as a repeat of 1 with a, while
  // 1 with b stays.
  const Case cases[] = {
      {"1 and 1.0 are one value",
       {{order_int(1), order_text("a")}, {GqlValue::floating(1.0), order_text("a")}, {order_int(1), order_text("b")}},
       {"Text(\"a\")", "Text(\"b\")"}},
      {"NULL equals NULL", {{GqlValue(), order_int(1)}, {GqlValue(), order_int(1)}}, {"Int(1)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OrderWorld w;
    auto spec = spec_box(DistinctSpec{w.source(c.tuples)});
    auto built = must_build(*spec);
    OpsPage page(w.fixture.db(), w.evaluator, {});
    auto rows = page.drain(*built.op);
    EXPECT_EQ(order_column(rows, 1), c.expected);
    // The row passed on is the first one itself, so the value remains an Int and does not turn
    // into the equal Float.
    EXPECT_EQ(rows[0][0].list_items()[0].kind(), c.tuples[0][0].kind());
    // At its end the Distinct gives back what its seen rows held.
    EXPECT_EQ(page.accounting.used(engine::store::BudgetResource::SortBytes), 0u);
    // The page's work keeps the peak even after the memory in use is back to zero, which proves
    // the seen rows were charged.
    EXPECT_GT(page.accounting.page_work().sort_bytes, 0u);
  }
}

TEST(GqlOffsetLimitOpTest, CutsAndStopsPulling) {
  struct Case {
    const char* what;
    std::optional<uint64_t> offset, limit;
    std::vector<std::string> expected;
    uint64_t pulled;
  };
  // OFFSET 3 LIMIT 2 pulls 3 + 2 = 5 of the ten rows and does not ask for a sixth to find the end.
  // Without a LIMIT the input is read to its end, so an offset of 11 pulls all ten.
  const Case cases[] = {
      {"OFFSET 3 LIMIT 2", 3, 2, {"Int(3)", "Int(4)"}, 5},
      {"LIMIT 0 never pulls", {}, 0, {}, 0},
      {"OFFSET past the input", 11, {}, {}, 10},
      {"OFFSET alone", 8, {}, {"Int(8)", "Int(9)"}, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OrderWorld w;
    std::vector<std::vector<GqlValue>> tuples;
    for (int64_t k = 0; k < 10; ++k) tuples.push_back({order_int(k)});
    auto spec = order_page(w.source(tuples), c.offset, c.limit);
    auto built = must_build(*spec);
    OpsPage page(w.fixture.db(), w.evaluator, {});
    EXPECT_EQ(order_column(page.drain(*built.op), 0), c.expected);
    EXPECT_EQ(w.pulled, c.pulled);
    // An operator that has ended must stay ended when it is asked again.
    EXPECT_TRUE(page.drain(*built.op).empty());
  }
}

TEST(GqlOffsetLimitOpTest, OperandsAreIntegersFromZero) {
  // A Parameter operand is an index into this list: 0 is a good integer, 1 a text that is not
  // converted, 2 a negative number, and 3 lies past the end.
  const std::vector<GqlValue> parameters = {order_int(2), order_text("2"), order_int(-1)};
  const auto literal = [](uint64_t v) { return PageOperand{PageOperand::Kind::Literal, v}; };
  const auto parameter = [](uint64_t v) { return PageOperand{PageOperand::Kind::Parameter, v}; };
  struct Case {
    PageOperand operand;
    std::optional<uint64_t> expected;
  };
  const Case cases[] = {
      {literal(0), 0},
      {literal(std::numeric_limits<int64_t>::max()), std::numeric_limits<int64_t>::max()},
      {literal(static_cast<uint64_t>(-1)), {}},
      {parameter(0), 2},
      {parameter(1), {}},
      {parameter(2), {}},
      {parameter(3), {}},
  };
  for (const Case& c : cases) {
    auto resolved = resolve_offset_limit(c.operand, parameters);
    if (c.expected) {
      EXPECT_EQ(resolved.value(), *c.expected);
    } else {
      ASSERT_FALSE(resolved);
      EXPECT_EQ(resolved.error().message(), "OFFSET and LIMIT take an integer from 0 to 9223372036854775807");
    }
  }
  // The builder refuses a bad LIMIT behind a good OFFSET, and builds the good ones.
  PageSpec page{unit_spec(1), literal(1), parameter(1)};
  auto refused = build_operator_tree(OperatorSpec{std::move(page)}, parameters);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "OFFSET and LIMIT take an integer from 0 to 9223372036854775807");
  // Parameter 0 resolves to 2, and the LIMIT is the largest value still accepted.
  PageSpec fine{unit_spec(1), parameter(0), literal(std::numeric_limits<int64_t>::max())};
  EXPECT_TRUE(build_operator_tree(OperatorSpec{std::move(fine)}, parameters));
}

}  // namespace
}  // namespace dravino::testing
