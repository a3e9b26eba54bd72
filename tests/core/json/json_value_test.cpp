/*
 * Pins down how JSON text is read, written, measured and compared. Most tests walk a table of
 * cases and stream the failing input into the message, so one bad row can be told from the others.
 * The last test ties the functions together: random values are rendered, parsed back, compared,
 * rendered again and measured, so reader, writer, length count and equality must all agree. The
 * tests share no state, and the random one starts from a fixed seed, so a failure comes back on
 * the next run.
 */
#include "core/json/json_value.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "core/unicode/utf8.h"
#include "support/random_json.h"

namespace dravino::json {
namespace {

// Folds both outcomes into one string, the rendered value or the fault's display text. A test that
// expects a value therefore shows the fault when the read fails.
std::string parsed(std::string_view text, size_t max_depth = kJsonTextMaxDepth) {
  auto v = parse_json(text, max_depth);
  return v ? render_json(*v) : v.error().display();
}

TEST(JsonText, ReadsOneValueInNormalForm) {
  struct Case {
    const char* text;
    const char* rendered;
  };
  const Case cases[] = {
      {" {\"b\":[1,-2,3.5,\"x\"],\"a\":null}\t\r\n", R"({"a":null,"b":[1,-2,3.5,"x"]})"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"1e2", "100.0"},
      {"\"\\u00e9\\ud83d\\ude00\"", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
      {R"({"a":1,"a":2})", R"({"a":2})"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text), c.rendered) << c.text;
  // Rendered text cannot show whether an integer is held signed or unsigned, so the held type is
  // asked for directly. Even "-0" must end up unsigned.
  EXPECT_TRUE(parse_json("-0")->is_number_unsigned());
  EXPECT_TRUE(parse_json("[5]")->at(0).is_number_unsigned());
  EXPECT_TRUE(parse_json("-5")->is_number_integer());
  EXPECT_TRUE(parse_json("5.0")->is_number_float());
}

TEST(JsonText, FaultsNameTheirLineAndColumn) {
  struct Case {
    // A std::string, not a const char*, because some cases hold a NUL byte and must keep what
    // follows it; those give their length explicitly.
    std::string text;
    const char* display;
  };
  // Lines and columns count from 1. Input that ends too early is reported one past its last byte,
  // so "[1" faults at column 3, while the overflowing number in "[1e999]" is reported at its last
  // digit, column 6.
  const Case cases[] = {
      {"", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 1"},
      {"[1", "syntax error while parsing array - unexpected end of input; expected ']' at line 1 column 3"},
      {"[1,\n  x]", "syntax error while parsing value - invalid literal at line 2 column 3"},
      {"[1] 2", "syntax error while parsing value - unexpected number literal; expected end of input at line 1 column 5"},
      {"[1] x", "syntax error while parsing value - invalid literal; expected end of input at line 1 column 5"},
      {"\f1", "syntax error while parsing value - invalid literal at line 1 column 1"},
      {"[1e999]", "number overflow parsing '1e999' at line 1 column 6"},
      {"\xEF\xBB\xBF{}", "syntax error while parsing value - unexpected byte order mark at line 1 column 1"},
      {"\n\"a\xFF\"", "syntax error while parsing value - invalid string: ill-formed UTF-8 byte at line 2 column 3"},
      {std::string("[1]\0[2]", 7),
       "syntax error while parsing value - unexpected NUL byte; expected end of input at line 1 column 4"},
      {std::string("[1,\0 2]", 7),
       "syntax error while parsing value - unexpected NUL byte; expected '[', '{', or a literal at line 1 column 4"},
      {std::string("{\"a\":1\0}", 8),
       "syntax error while parsing object - unexpected NUL byte; expected '}' at line 1 column 7"},
  };
  for (const auto& c : cases) {
    auto v = parse_json(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().display(), c.display) << c.text;
    // The message must be well-formed UTF-8 even when the input was not, so a stray byte such as
    // 0xFF may not be copied into it.
    EXPECT_TRUE(unicode::is_utf8(v.error().display()));
  }
}

TEST(JsonText, NestsAtMostTheLimit) {
  // Writes every opener and then every closer: two levels of "[" and "]" give "[[]]".
  auto nested = [](size_t levels, std::string_view open, std::string_view close) {
    std::string s;
    for (size_t i = 0; i < levels; ++i) s += open;
    for (size_t i = 0; i < levels; ++i) s += close;
    return s;
  };
  EXPECT_TRUE(parse_json(nested(128, "[", "]")));
  EXPECT_EQ(parsed(nested(129, "[", "]")), "recursion limit exceeded at line 1 column 129");
  // Each opener is five bytes long, so the third brace stands at 2 * 5 + 1 = column 11. The
  // bracket inside the member name is string content and must not count as a level.
  EXPECT_EQ(parsed(nested(3, "{\"[\":", "}"), 2), "recursion limit exceeded at line 1 column 11");
  // A syntax fault before the limit is reported first.
  EXPECT_EQ(parsed("[x" + nested(200, "[", "]") + "]"),
            "syntax error while parsing value - invalid literal at line 1 column 2");
}

TEST(JsonValue, NormalisesNonNegativeIntegersToUnsigned) {
  JsonValue v = {{"a", 5}, {"b", -5}, {"c", {0, 2.0}}};
  // A plain int literal is stored signed. Without this check the test would also pass if 5 were
  // unsigned from the start and the call did nothing.
  ASSERT_FALSE(v["a"].is_number_unsigned());
  normalize_json_integers(v);
  EXPECT_TRUE(v["a"].is_number_unsigned());
  EXPECT_FALSE(v["b"].is_number_unsigned());
  EXPECT_TRUE(v["c"][0].is_number_unsigned());
  EXPECT_TRUE(v["c"][1].is_number_float());
}

TEST(JsonValue, EqualityKeepsIntegersAndDoublesApart) {
  struct Case {
    JsonValue a, b;
    bool equal;
  };
  // Signed and unsigned integers of the same value are equal, but an integer never equals a
  // double. The pair of -1 and the largest uint64_t has the same 64 bits, so comparing after a
  // cast would wrongly call them equal.
  const Case cases[] = {
      {1u, 1, true},
      {1, 1.0, false},
      {1.0, 1.0, true},
      {-0.0, 0.0, true},
      {-1, std::numeric_limits<uint64_t>::max(), false},
      {std::numeric_limits<uint64_t>::max(), std::numeric_limits<uint64_t>::max(), true},
      {JsonValue::array({1, 2}), JsonValue::array({1u, 2u}), true},
      {JsonValue::array({1}), JsonValue::array({1.0}), false},
      {JsonValue::array({1}), JsonValue::array({1, 1}), false},
      {JsonValue{{"a", 1}}, JsonValue{{"a", 1u}}, true},
      {JsonValue{{"a", 1}}, JsonValue{{"b", 1}}, false},
      {"a", "a", true},
      {"a", "b", false},
      {nullptr, false, false},
      {nullptr, nullptr, true},
      {JsonValue::object(), JsonValue::array(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_values_equal(c.a, c.b), c.equal) << c.a.dump() << " vs " << c.b.dump();
    // Asked again with the sides swapped, since the two operands may be held in different number
    // types and the answer must not depend on their order.
    EXPECT_EQ(json_values_equal(c.b, c.a), c.equal) << c.b.dump() << " vs " << c.a.dump();
  }
}

TEST(JsonValue, NumericEqualityMeetsIntegersAndDoubles) {
  struct Case {
    JsonValue a, b;
    bool equal;
  };
  // Integers and doubles meet by exact value here. The largest uint64_t, 2^64 - 1, rounds to 2^64
  // when converted to double, so comparing as doubles would wrongly match it; 2^63 and -2^63 are
  // exact doubles and do match. Strings and booleans still never equal a number.
  const Case cases[] = {
      {5u, 5.0, true},
      {5u, 5.5, false},
      {-3, -3.0, true},
      {0u, -0.0, true},
      {-0.0, 0.0, true},
      {-1, std::numeric_limits<uint64_t>::max(), false},
      {std::numeric_limits<int64_t>::min(), -9223372036854775808.0, true},
      {std::numeric_limits<uint64_t>::max(), 18446744073709551616.0, false},  // 2^64 lies outside
      {uint64_t{1} << 63, 9223372036854775808.0, true},
      {JsonValue::parse(R"([1,{"a":2}])"), JsonValue::parse(R"([1.0,{"a":2.0}])"), true},
      {JsonValue::parse("[1,2]"), JsonValue::parse("[2,1]"), false},
      {JsonValue::parse(R"({"a":1})"), JsonValue::parse(R"({"a":1,"b":2})"), false},
      {JsonValue::parse(R"({"a":1})"), JsonValue::parse(R"({"b":1})"), false},
      {"5", 5u, false},
      {nullptr, nullptr, true},
      {true, 1u, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_values_equal_numeric(c.a, c.b), c.equal) << c.a.dump() << " vs " << c.b.dump();
    EXPECT_EQ(json_values_equal_numeric(c.b, c.a), c.equal) << c.b.dump() << " vs " << c.a.dump();
  }
}

TEST(JsonValue, NumberViews) {
  EXPECT_EQ(json_as_i64(JsonValue(uint64_t{INT64_MAX})), INT64_MAX);
  // 2^63 is one past INT64_MAX and has no signed form, so the view is empty and does not wrap to a
  // negative number.
  EXPECT_EQ(json_as_i64(JsonValue(uint64_t{1} << 63)), std::nullopt);
  EXPECT_EQ(json_as_i64(JsonValue(-3)), -3);
  EXPECT_EQ(json_as_i64(JsonValue(2.0)), std::nullopt);
  // The double view may round: 2^64 - 1 comes back as 2^64. The integer view is stricter and
  // refuses even 2.0.
  EXPECT_EQ(json_as_f64(JsonValue(std::numeric_limits<uint64_t>::max())), 18446744073709551616.0);
  EXPECT_EQ(json_as_f64(JsonValue(-3)), -3.0);
  EXPECT_EQ(json_as_f64(JsonValue("3")), std::nullopt);
}

TEST(JsonText, WritesCompactly) {
  struct Case {
    JsonValue value;
    const char* text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Names sort by their bytes, so "z" (0x7A) comes before the name starting with 0xC3. Bytes from
  // 0x7F up are written raw. Doubles keep a decimal point or an exponent, which lets them read
  // back as doubles, and the exponent form is already in use at 1e16 and 1.5e-5. NaN and the
  // infinities have no JSON spelling and become null.
  const Case cases[] = {
      {JsonValue::parse(R"({"b":1,"a":2,"_key":"k"})"), R"({"_key":"k","a":2,"b":1})"},
      {JsonValue{{"\xC3\xA9", 1}, {"z", 2}}, "{\"z\":2,\"\xC3\xA9\":1}"},
      {JsonValue::array({nullptr, true, false, JsonValue::array(), JsonValue::object()}), "[null,true,false,[],{}]"},
      {"\"\\\b\f\n\r\t\x01\x1f\x7f \xC3\xA9\xF0\x9F\x98\x80", R"("\"\\\b\f\n\r\t\u0001\u001f)" "\x7f \xC3\xA9\xF0\x9F\x98\x80\""},
      {std::string("\0", 1), R"("\u0000")"},
      // Escapes past the first eight bytes, and long runs that need none.
      {"abcdefg\n", R"("abcdefg\n")"},
      {"abcdefgh\"ijklmnop\\q\x1fr", R"("abcdefgh\"ijklmnop\\q\u001fr")"},
      {"0123456789abcdef\x7f\xC3\xA9 ~!#[]", "\"0123456789abcdef\x7f\xC3\xA9 ~!#[]\""},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
      {1.0, "1.0"},
      {-3.5, "-3.5"},
      {0.25, "0.25"},
      {0.1, "0.1"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.0001, "0.0001"},
      {1.5e-5, "1.5e-5"},
      {1e15, "1000000000000000.0"},
      {9007199254740993.0, "9007199254740992.0"},
      {1e16, "1e16"},
      {123456789012345680.0, "1.2345678901234568e17"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {JsonValue::array({inf, -inf}), "[null,null]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_json(c.value), c.text) << c.value.dump();
    EXPECT_EQ(json_text_len(c.value, 0), std::string_view(c.text).size()) << c.value.dump();
  }
}

TEST(JsonText, LengthIsCountedWithoutWriting) {
  // {"a":[1,"x\n"]} takes 15 bytes, because the line feed is written as the two characters of its
  // escape.
  EXPECT_EQ(json_text_len(JsonValue{{"a", JsonValue::array({1, "x\n"})}}, 0), 15u);
  EXPECT_EQ(json_text_len(JsonValue(-12), 0), 3u);
  EXPECT_EQ(json_text_len(JsonValue("\x01"), 0), 8u);
  // The second argument is a count to start from: 10 plus the four bytes of null.
  EXPECT_EQ(json_text_len(JsonValue(nullptr), 10), 14u);
  // Five more bytes would pass the top of uint64_t. The sum stays at the maximum, since a wrapped
  // one would look like a tiny length.
  EXPECT_EQ(json_text_len(JsonValue::array({1, 2}), UINT64_MAX - 3), UINT64_MAX);
}

TEST(JsonText, WrittenValuesReadBackEqual) {
  std::mt19937_64 rng(31);
  for (int i = 0; i < 3000; ++i) {
    const JsonValue v = testing::random_json(rng, 4);
    const std::string text = render_json(v);
    auto back = parse_json(text);
    ASSERT_TRUE(back) << text << ": " << back.error().display();
    ASSERT_TRUE(json_values_equal(*back, v)) << text << " read back as " << render_json(*back);
    // Equality treats 0.0 and -0.0 as the same, so a lost sign would only show up in the second
    // rendering.
    ASSERT_EQ(render_json(*back), text);
    ASSERT_EQ(json_text_len(v, 0), text.size()) << text;
  }
}

}  // namespace
}  // namespace dravino::json
