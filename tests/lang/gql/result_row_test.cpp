// GQL result values as SQL receives them, and bound parameter values
// converted by the types the statement gives its parameters.
#include "lang/gql/result_row.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "lang/gql/parameters.h"

namespace dravino::lang::gql {
namespace {

using Tag = GqlType::Tag;
using value::ParamValue;
using value::RowValue;

// Checks the conversions at both ends of a GQL query: result values on their way out to SQL, alone
// as JSON or as whole rows, and bound parameters on their way in. In both directions the declared
// type travels beside the value and steers the conversion. The helpers turn a success or an error
// into one string, so a table of cases can hold both.
std::string result_row_json(const GqlValue& value, const GqlType& type) {
  auto json = gql_value_to_json(value, type, "v");
  return json ? json->dump() : json.error().display();
}

TEST(GqlResultValues, JsonFormsOfValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto i = [](int64_t v) { return GqlValue::integer(v); };
  // The type decides how the same integer is read: -1 is a number as Int, but one microsecond
  // before 1970 as Timestamp. Dates round down to the day, so 86,399,999,999 is still 1970-01-01
  // and -1 is 1969-12-31, where division toward zero would give 1970-01-01. Bytes become hex
  // digits. A vector element is widened from float to double, so 0.1f prints as
  // 0.10000000149011612.
  const std::tuple<GqlValue, GqlType, std::string> cases[] = {
      {i(0), GqlType::of(Tag::Timestamp), "\"1970-01-01T00:00:00Z\""},
      {i(-1), GqlType::of(Tag::Timestamp), "\"1969-12-31T23:59:59.999999Z\""},
      {i(86'399'999'999), GqlType::of(Tag::Date), "\"1970-01-01\""},
      {i(-1), GqlType::of(Tag::Date), "\"1969-12-31\""},
      {i(-1), GqlType::of(Tag::Int), "-1"},
      {GqlValue::bytes({0x00, 0xff}), GqlType::of(Tag::Bytes), "\"00ff\""},
      {GqlValue::vector(std::vector<float>{1.5f, 0.1f}), GqlType::vector(2), "[1.5,0.10000000149011612]"},
      {GqlValue::vector(std::vector<float>{1.0f, static_cast<float>(nan)}), GqlType::vector(2),
       "unsupported: column `v` holds NaN inside a list, which a JSON array cannot carry"},
      {GqlValue::list({i(5), GqlValue()}, GqlType::of(Tag::Int)), GqlType::list_of(GqlType::of(Tag::Date)),
       "[\"1970-01-01\",null]"},
      {GqlValue::list({GqlValue::floating(-INFINITY)}, GqlType::of(Tag::Float)), GqlType(),
       "unsupported: column `v` holds -inf inside a list, which a JSON array cannot carry"},
      {GqlValue::list({GqlValue::node({7, {3}})}, GqlType::node({})), GqlType::list_of(GqlType::node({})),
       "`v` holds a node, which SQL cannot represent; return `v._key` or `ELEMENT_ID(v)` (SQLSTATE 42804)"},
      {GqlValue::json(json::JsonValue::parse(R"({"a":[1,null]})")), GqlType::of(Tag::Json), R"({"a":[1,null]})"},
  };
  // For lists the declared element type wins over the one the list carries: an Int 5 in a list of
  // Date prints as a day. Nulls pass through, but NaN, infinities and nodes inside a list are
  // errors.
  for (const auto& [value, type, expected] : cases) EXPECT_EQ(result_row_json(value, type), expected) << expected;
}

TEST(GqlResultValues, RowsStopAtTheirFirstFailingColumn) {
  const std::vector<std::string> names = {"t", "b", "n", "l"};
  const std::vector<GqlType> types = {GqlType::of(Tag::Timestamp), GqlType::of(Tag::Bytes), GqlType::node({}),
                                      GqlType::list_of(GqlType::of(Tag::Int))};
  const std::vector<GqlValue> row = {GqlValue::integer(0), GqlValue::bytes({0xab}), GqlValue::node({7, {3}}),
                                     GqlValue::list({GqlValue::integer(1)}, GqlType::of(Tag::Int))};
  // The first two columns convert, so the error has to name the third. No partial row is returned.
  EXPECT_EQ(gql_row_to_sql(names, types, row).error().display(),
            "`n` is a node, which SQL cannot represent; return `n._key` or `ELEMENT_ID(n)` (SQLSTATE 42804)");
  const std::vector<std::string> kept = {"t", "b", "l", "f"};
  const std::vector<GqlType> kept_types = {types[0], types[1], types[3], GqlType::of(Tag::Float)};
  // The same values without the node, plus a float, now convert as a whole.
  const std::vector<GqlValue> kept_row = {row[0], row[1], row[3], GqlValue::floating(2.5)};
  // Timestamps and bytes reach SQL as text and the list as JSON, while the float stays a number.
  EXPECT_EQ(*gql_row_to_sql(kept, kept_types, kept_row),
            (std::vector<RowValue>{RowValue::text("1970-01-01T00:00:00Z"), RowValue::text("ab"),
                                   RowValue::json(json::JsonValue::parse("[1]")), RowValue::floating(2.5)}));
}

TEST(GqlParameterValues, ConvertedByTheStatementsTypes) {
  const auto json = [](std::string_view text) { return ParamValue(json::JsonValue::parse(text)); };
  const auto convert = [](ParamValue value, std::optional<GqlType> type) {
    // One value goes in at a time, so the messages below name $1.
    const std::vector<ParamValue> values = {std::move(value)};
    const std::vector<std::optional<GqlType>> types = {std::move(type)};
    auto converted = gql_param_from_json(values, types);
    return converted ? converted->at(0).debug_text() : converted.error().display();
  };
  const GqlType list = GqlType::list_of(GqlType::of(Tag::Int));
  // Conversion is strict: an integer is accepted for Float and stays Int(5), but is refused for
  // Text, and text is not parsed into a date. Null fits the Bool asked for here. A list parameter
  // needs a JSON array, whose elements must be of one kind. Integers and floats together count as
  // one, so [1, 2.5, null] becomes a Float list with 1.0 first, and an empty array has an Unknown
  // element type. With no type given, the vector passes as it is.
  const std::tuple<ParamValue, std::optional<GqlType>, std::string> cases[] = {
      {ParamValue(int64_t{5}), GqlType::of(Tag::Float), "Int(5)"},
      {ParamValue(int64_t{5}), GqlType::of(Tag::Text),
       "parameter: $1 is TEXT, from where the statement uses it, not Int(5)"},
      {ParamValue(ParamValue::Null{}), GqlType::of(Tag::Bool), "Null"},
      {ParamValue(std::string("a")), GqlType::of(Tag::Date),
       "parameter: $1 is DATE, from where the statement uses it, not Text(\"a\")"},
      {ParamValue(std::vector<float>{1, 2}), list,
       "parameter: $1 is read as a list (`FOR ... IN $1`, `... IN $1`): bind a JSON array, not a vector"},
      {ParamValue(true), list,
       "parameter: $1 is read as a list (`FOR ... IN $1`, `... IN $1`): bind a JSON array, not a scalar"},
      {json(R"({"a":1})"), list,
       "parameter: $1 is read as a list (`FOR ... IN $1`, `... IN $1`): bind a JSON array, not a JSON value that "
       "is not an array"},
      {json(R"([1, "a"])"), list,
       "parameter: $1 is a list mixing a value of type BIGINT and a value of type TEXT elements: a list holds one "
       "kind"},
      {json("[1, 2.5, null]"), list, "List(ListRef { items: [Float(1.0), Float(2.5), Null], elem: Float })"},
      {json("[]"), list, "List(ListRef { items: [], elem: Unknown })"},
      {ParamValue(std::vector<float>{1, 2}), std::nullopt, "Vector([1.0, 2.0])"},
  };
  for (const auto& [value, type, expected] : cases) EXPECT_EQ(convert(value, type), expected) << expected;
}

}  // namespace
}  // namespace dravino::lang::gql
