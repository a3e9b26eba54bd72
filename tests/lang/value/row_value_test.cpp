/*
 * Pins the debug text of row values and the basic contract of their kinds. The first test builds
 * one value after another through the factory functions and compares its rendering with a literal;
 * the second checks kind numbers, equality, the null-or-missing test and a mismatched accessor.
 */
#include "lang/value/row_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dravino::lang::value {
namespace {

TEST(RowValue, DebugTextNamesTheKindAndItsPayload) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    RowValue value;
    const char* debug;
  };
  // Floats keep a mark that sets them apart from Int, either a `.0` or an exponent. Plain notation
  // covers 0.0001 and 1e15, while 1.5e-5 and 1e16 switch to exponents, and negative zero keeps its
  // sign. Object keys print in sorted order, so `a` precedes `k` although it was written second.
  const Case cases[] = {
      {RowValue::missing(), "Missing"},
      {RowValue::null(), "Null"},
      {RowValue::boolean(true), "Bool(true)"},
      {RowValue::integer(-5), "Int(-5)"},
      {RowValue::floating(1.0), "Float(1.0)"},
      {RowValue::floating(16.5), "Float(16.5)"},
      {RowValue::floating(0.25), "Float(0.25)"},
      {RowValue::floating(-0.0), "Float(-0.0)"},
      {RowValue::floating(123456.789), "Float(123456.789)"},
      {RowValue::floating(1e15), "Float(1000000000000000.0)"},
      {RowValue::floating(1e16), "Float(1e16)"},
      {RowValue::floating(-2.5e20), "Float(-2.5e20)"},
      {RowValue::floating(0.0001), "Float(0.0001)"},
      {RowValue::floating(1.5e-5), "Float(1.5e-5)"},
      {RowValue::floating(std::nan("")), "Float(NaN)"},
      {RowValue::floating(-inf), "Float(-inf)"},
      {RowValue::text("a\"b\\c\n"), "Text(\"a\\\"b\\\\c\\n\")"},
      {RowValue::json(JsonValue::parse(R"([1, "x", 0.5])")), "Json(Array [Number(1), String(\"x\"), Number(0.5)])"},
      {RowValue::json(JsonValue::parse(R"({"k": null, "a": [true]})")),
       "Json(Object {\"a\": Array [Bool(true)], \"k\": Null})"},
      {RowValue::id({.sequence = 9, .collection = {3}}),
       "Id(EntityId { collection: CollectionId(3), sequence: 9 })"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.debug(), c.debug);
}

TEST(RowValue, KindsFollowTheDeclarationOrderAndAccessorsCheckThem) {
  EXPECT_EQ(static_cast<int>(RowValue::missing().kind()), 0);
  // Together with the 0 above, this pins both ends of the numbering, so a kind inserted between
  // them shows up here.
  EXPECT_EQ(static_cast<int>(RowValue::id({}).kind()), 7);
  EXPECT_TRUE(RowValue::missing().is_null_or_missing());
  EXPECT_FALSE(RowValue::text("").is_null_or_missing());
  // Missing and null share the combined test, yet they must stay unequal to each other.
  EXPECT_NE(RowValue::missing(), RowValue::null());
  EXPECT_EQ(RowValue::text("a"), RowValue::text("a"));
  // Reading with the wrong accessor throws instead of converting the integer to text.
  EXPECT_THROW((void)RowValue::integer(1).as_text(), kernel::InternalFault);
}

}  // namespace
}  // namespace dravino::lang::value
