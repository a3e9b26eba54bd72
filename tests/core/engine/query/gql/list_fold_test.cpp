/*
 * Runs lists of values through ListFold and compares the result, or the refusal, as text.
 * fold_text feeds the values one by one with add and then closes the fold with finish; either step
 * may fail, and both failures are written the same way. A separate test covers check_operand,
 * which refuses an operand that is not a list.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/engine/query/gql/list_fold.h"

namespace dravino::testing {
namespace {

using namespace engine::query::gql;

// The fold of `values` as a debug text, or the error's message and SQLSTATE.
std::string fold_text(FoldKind kind, bool distinct, const std::vector<GqlValue>& values) {
  ListFold fold(kind, distinct);
  for (const GqlValue& v : values) {
    if (auto added = fold.add(v); !added) {
      return added.error().error().message() + " " + std::string(added.error().error().sqlstate());
    }
  }
  // finish is called on an rvalue, so the fold is used up here and takes no more values.
  auto done = std::move(fold).finish();
  if (!done) return done.error().error().message() + " " + std::string(done.error().error().sqlstate());
  return done->debug_text();
}

TEST(GqlListFoldTest, Folds) {
  const GqlValue one = GqlValue::integer(1), one_f = GqlValue::floating(1.0), null;
  const GqlValue max = GqlValue::integer(std::numeric_limits<int64_t>::max());
  struct Case {
    FoldKind kind;
    bool distinct;
    std::vector<GqlValue> values;
    std::string expected;
  };
  // Without values COUNT gives 0 and ArrayAgg an empty list, but the others give NULL. NULL is
  // skipped except by ArrayAgg: AVG of 1, 2 and NULL is 3 / 2 = 1.5. Since 1 and 1.0 are equal,
  // DISTINCT counts them once; on such a tie Max takes the later value and Min keeps the first.
  // The range of SUM is checked on the total, so max + 1 - 1 passes although the step between
  // leaves the range.
  const Case cases[] = {
      {FoldKind::Count, false, {}, "Int(0)"},
      {FoldKind::Sum, false, {}, "Null"},
      {FoldKind::Avg, false, {}, "Null"},
      {FoldKind::Min, false, {}, "Null"},
      {FoldKind::Max, false, {}, "Null"},
      {FoldKind::ArrayAgg, false, {}, "List(ListRef { items: [], elem: Unknown })"},
      {FoldKind::Count, false, {one, null, one_f}, "Int(2)"},
      {FoldKind::Count, true, {one, null, one_f}, "Int(1)"},
      {FoldKind::ArrayAgg, false, {one, null}, "List(ListRef { items: [Int(1), Null], elem: Int })"},
      {FoldKind::ArrayAgg, false, {one, GqlValue::text("a")}, "List(ListRef { items: [Int(1), Text(\"a\")], elem: Unknown })"},
      {FoldKind::Max, false, {one, one_f}, "Float(1.0)"},
      {FoldKind::Min, false, {one, one_f}, "Int(1)"},
      {FoldKind::Sum, false, {max, one}, "bigint out of range 22003"},
      {FoldKind::Sum, false, {max, one, GqlValue::integer(-1)}, "Int(9223372036854775807)"},
      {FoldKind::Sum, false, {one, GqlValue::floating(0.5)}, "Float(1.5)"},
      {FoldKind::Avg, false, {one, GqlValue::integer(2), null}, "Float(1.5)"},
      {FoldKind::Avg, false, {one, GqlValue::text("a")}, "AVG takes numbers, not text 42804"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fold_text(c.kind, c.distinct, c.values), c.expected)
        << fold_kind_name(c.kind) << (c.distinct ? " DISTINCT" : "");
  }
}

TEST(GqlListFoldTest, TheOperandIsAList) {
  EXPECT_TRUE(ListFold::check_operand(FoldKind::Sum, GqlValue::list({}, GqlType())));
  const std::pair<FoldKind, GqlValue> refused[] = {
      {FoldKind::Sum, GqlValue::integer(3)},
      {FoldKind::Count, GqlValue::node({1, engine::store::CollectionId{2}})},
  };
  // Paired with refused by index, so both arrays need the same length and order.
  const char* expected[] = {"SUM folds a list, not an integer", "COUNT folds a list, not a node"};
  for (size_t i = 0; i < std::size(refused); ++i) {
    auto checked = ListFold::check_operand(refused[i].first, refused[i].second);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().error().message(), expected[i]);
    EXPECT_EQ(checked.error().error().sqlstate(), "42804");
  }
}

}  // namespace
}  // namespace dravino::testing
