// Row values as the functions read them: their text, their whole number and
// their SQL display text; PostgreSQL's boolean words; LIKE prefixes and the
// upper bound of a prefix range.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json/json_value.h"
#include "lang/value/row_value.h"
#include "lang/value/row_value_convert.h"
#include "lang/value/text_predicates.h"

namespace dravino::lang::value {
namespace {

// The second argument is the calling function's name, which errors repeat. Numbers become plain
// decimal text with no exponent, whether large (1e21) or small (-1.5e-7).
TEST(RowValueText, TextsAndWholeNumbers) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(row_value_text(RowValue::floating(1.0), "f"), "1");
  EXPECT_EQ(row_value_text(RowValue::floating(0.5), "f"), "0.5");
  EXPECT_EQ(row_value_text(RowValue::floating(1e21), "f"), "1000000000000000000000");
  // The shortest digits, then zeros: not the double's exact binary value.
  EXPECT_EQ(row_value_text(RowValue::floating(1e23), "f"), "100000000000000000000000");
  EXPECT_EQ(row_value_text(RowValue::floating(-1.5e-7), "f"), "-0.00000015");
  EXPECT_EQ(row_value_text(RowValue::floating(std::nan("")), "f"), "NaN");
  EXPECT_EQ(row_value_text(RowValue::floating(-inf), "f"), "-inf");
  EXPECT_EQ(row_value_text(RowValue::integer(-7), "f"), "-7");
  EXPECT_EQ(row_value_text(RowValue::boolean(true), "f"), "true");
  // A JSON value is refused as text; the error opens with the function's name and shows the value
  // held.
  EXPECT_EQ(row_value_text(RowValue::json(JsonValue::array({1})), "upper").error().display(),
            LangError::parameter("upper takes text and the row holds Json(Array [Number(1)])").display());
  EXPECT_FALSE(row_value_text(RowValue::null(), "f"));

  EXPECT_EQ(row_value_whole_number(RowValue::floating(1.0), "n"), 1);
  EXPECT_EQ(row_value_whole_number(RowValue::floating(-2.0), "n"), -2);
  // Finite values beyond the 64-bit range are clamped: 1e300 gives the largest int64_t, -1e300 the
  // smallest.
  EXPECT_EQ(row_value_whole_number(RowValue::floating(1e300), "n"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(row_value_whole_number(RowValue::floating(-1e300), "n"), std::numeric_limits<int64_t>::min());
  // Clamping does not extend to the infinities: they are refused, like NaN and a value with a
  // fraction.
  for (double bad : {1.5, inf, -inf, std::nan("")}) {
    EXPECT_FALSE(row_value_whole_number(RowValue::floating(bad), "n")) << bad;
  }
  EXPECT_EQ(row_value_whole_number(RowValue::floating(1.5), "substring").error().display(),
            LangError::parameter("substring takes a whole number and the row holds Float(1.5)").display());
  // A text is refused even when it spells a whole number.
  EXPECT_FALSE(row_value_whole_number(RowValue::text("5"), "n"));
}

TEST(RowValueText, SqlTextDoublesQuotes) {
  EXPECT_EQ(RowValue::missing().sql_text(), "MISSING");
  EXPECT_EQ(RowValue::null().sql_text(), "NULL");
  EXPECT_EQ(RowValue::boolean(false).sql_text(), "FALSE");
  EXPECT_EQ(RowValue::integer(-5).sql_text(), "-5");
  EXPECT_EQ(RowValue::floating(2.5).sql_text(), "2.5");
  // A text that holds a quote cannot close the literal early.
  EXPECT_EQ(RowValue::text("it's' OR '1'='1").sql_text(), "'it''s'' OR ''1''=''1'");
  // The keys come out in sorted order, a before b, and 2.0 keeps its fraction.
  EXPECT_EQ(RowValue::json(JsonValue::parse(R"({"b":[1,2.0],"a":"x"})")).sql_text(), R"({"a":"x","b":[1,2.0]})");
  EXPECT_EQ(RowValue::id({42, {7}}).sql_text(), "7:42");
}

// Case and surrounding white space are ignored, and a word may be cut short while it still points
// to one value: "of" can only be off, but "o" could be on or off and gives none. Extra characters,
// as in "truee" or "01", match nothing.
TEST(BoolText, PostgresWords) {
  const struct {
    const char* text;
    std::optional<bool> want;
  } cases[] = {
      {"t", true},       {"TRUE", true},     {" TRU ", true},   {"y", true},      {"yes", true},  {"on", true},
      {"1", true},       {"f", false},       {"FaLsE", false},  {"n", false},     {"no", false},  {"of", false},
      {"off", false},    {"0", false},       {"o", {}},         {"yess", {}},     {"", {}},       {"  ", {}},
      {"truee", {}},     {"2", {}},          {"nope", {}},      {"\ttrue\n", true}, {"offf", {}}, {"01", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_bool_text(c.text), c.want) << c.text;
}

TEST(PrefixRanges, LikePrefixAndUpperBound) {
  EXPECT_EQ(like_prefix("abc%"), "abc");
  // No prefix results when a second wildcard is present (a_c%, a%c%), the closing % is absent
  // (abc), nothing precedes it (%), or the pattern holds a backslash escape.
  for (const char* none : {"a_c%", "abc", "%", "a%c%", "a\\%%", ""}) EXPECT_EQ(like_prefix(none), std::nullopt) << none;

  using K = PrefixBound::Kind;
  EXPECT_EQ(prefix_upper_bound("abc"), (PrefixBound{K::Bound, "abd"}));
  // 0xFF cannot be raised, so both trailing ones are dropped and the b before them becomes c.
  EXPECT_EQ(prefix_upper_bound("ab\xff\xff"), (PrefixBound{K::Bound, "ac"}));
  EXPECT_EQ(prefix_upper_bound(""), PrefixBound{});
  // Once the 0xFF is dropped no byte is left to raise, so the result equals that of the empty
  // prefix.
  EXPECT_EQ(prefix_upper_bound("\xff"), PrefixBound{});
  // 0x7F raised by one is 0x80, a continuation byte that cannot follow an ASCII letter in UTF-8.
  EXPECT_EQ(prefix_upper_bound("a\x7f").kind, K::NotUtf8);
  EXPECT_EQ(prefix_upper_bound("\xc3\xbf").kind, K::NotUtf8);  // ÿ: its last byte is 0xBF
  EXPECT_EQ(prefix_upper_bound("\xc3\xa9"), (PrefixBound{K::Bound, "\xc3\xaa"}));
}

}  // namespace
}  // namespace dravino::lang::value
