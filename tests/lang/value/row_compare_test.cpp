// The two orders over row values: the partial order of catalog filters and
// the total order ORDER BY sorts with.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "lang/value/row_compare.h"

namespace dravino::lang::value {
namespace {

using O = RowOrder;

TEST(RowValueOrders, PartialOrderReadsTextWhereTheOtherSideAsks) {
  // One text that reads as a boolean and one that does not, for the rows that compare a Bool with
  // text.
  const RowValue t = RowValue::text("yes"), word = RowValue::text("word");
  // Text is read as the type of the other operand, and a failed read against a number gives
  // Incomparable. Integers and doubles compare exactly: 9007199254740993 is 2^53 + 1, which a cast
  // to double would round to 2^53 and so call Equal. Between a Bool and a non-boolean text the
  // answer is Less from both sides, which is why this order cannot drive a sort.
  const struct {
    RowValue a, b;
    RowOrder want;
  } cases[] = {
      {RowValue::integer(5), RowValue::text("+5"), O::Equal},
      {RowValue::integer(5), RowValue::text(" 5"), O::Incomparable},
      {RowValue::integer(5), RowValue::text("5.0"), O::Incomparable},
      {RowValue::text("-7"), RowValue::integer(5), O::Less},
      {RowValue::integer(5), RowValue::text("99999999999999999999"), O::Incomparable},
      {RowValue::integer(9007199254740993), RowValue::floating(9007199254740992.0), O::Greater},
      {RowValue::floating(2.5), RowValue::integer(2), O::Greater},
      {RowValue::integer(-3), RowValue::floating(-2.5), O::Less},
      {RowValue::floating(std::nan("")), RowValue::integer(1), O::Incomparable},
      {RowValue::boolean(true), t, O::Equal},
      {RowValue::boolean(true), word, O::Less},
      {word, RowValue::boolean(false), O::Less},
      {RowValue::null(), RowValue::null(), O::Incomparable},
      {RowValue::text("a"), RowValue::missing(), O::Incomparable},
      {RowValue::text("ab"), RowValue::text("b"), O::Less},
      {RowValue::text("a"), RowValue::text("ab"), O::Less},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_row_values(c.a, c.b), c.want) << c.a.debug() << " vs " << c.b.debug();
  }
}

// Values whose partial order cycles (Int 5 < '10' < 'a' < 5, a Bool and a
// non-boolean text each Less than the other) sort to one order from any
// start.
TEST(RowValueOrders, SortOrderIsTotal) {
  // Kinds group first, with integers and floats merged by value and NaN after the other numbers.
  // The two ids show that the collection outranks the sequence: sequence 3 of collection 1
  // precedes sequence 1 of collection 2.
  const std::vector<RowValue> sorted = {
      RowValue::boolean(false), RowValue::boolean(true), RowValue::integer(-2), RowValue::floating(1.5),
      RowValue::integer(5),     RowValue::floating(std::nan("")), RowValue::text("10"), RowValue::text("a"),
      RowValue::text("word"),   RowValue::id({3, {1}}), RowValue::id({1, {2}}),
  };
  // A fixed seed makes a failing shuffle repeatable.
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::vector<RowValue>> rows;
    for (const RowValue& v : sorted) rows.push_back({v});
    rows.push_back({RowValue::null()});
    rows.push_back({RowValue::missing()});
    std::ranges::shuffle(rows, rng);
    // std::stable_sort needs a strict weak ordering; a comparator that cycled would make the
    // result depend on the shuffle.
    std::ranges::stable_sort(rows, [](const auto& x, const auto& y) { return compare_rows_by_column(0, x, y); });
    for (size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(rows[i][0].debug(), sorted[i].debug()) << i;
    // Null and missing fill the last two places, and the check accepts them in either order.
    EXPECT_TRUE(rows[sorted.size()][0].is_null_or_missing());
    EXPECT_TRUE(rows[sorted.size() + 1][0].is_null_or_missing());
  }
}

}  // namespace
}  // namespace dravino::lang::value
