// The JSON row answer of the query calls, value kind by value kind: the
// kinds no SQL text reaches on its own (a NaN or infinite float) and the
// column rules (byte order, a repeated name keeping the later value, even a
// later Missing one).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "capi/api/query_answer.h"

namespace dravino::capi::api {
namespace {

using lang::value::RowValue;

TEST(QueryAnswerRow, EachKindAndRepeatedNames) {
  const struct {
    std::vector<std::string> columns;
    std::vector<RowValue> row;
    std::string answer;
  } cases[] = {
      {{"a"}, {RowValue::missing()}, "{}"},
      {{"a"}, {RowValue::null()}, R"({"a":null})"},
      {{"a"}, {RowValue::floating(std::nan(""))}, R"({"a":null})"},
      {{"a"}, {RowValue::floating(-std::numeric_limits<double>::infinity())}, R"({"a":null})"},
      {{"a"}, {RowValue::floating(0.5)}, R"({"a":0.5})"},
      {{"a"}, {RowValue::id({.sequence = 12, .collection = {7}})}, R"({"a":"7:12"})"},
      {{"z", "b", "a"}, {RowValue::integer(1), RowValue::boolean(true), RowValue::text("x")},
       R"({"a":"x","b":true,"z":1})"},
      {{"a", "a"}, {RowValue::integer(1), RowValue::integer(2)}, R"({"a":2})"},
      {{"a", "a"}, {RowValue::integer(1), RowValue::missing()}, "{}"},
      {{"a", "b"}, {RowValue::integer(1)}, R"({"a":1})"},  // only as many as both hold
  };
  for (const auto& c : cases) {
    std::string text;
    AnswerShape(c.columns).append_row(text, c.row);
    EXPECT_EQ(text, c.answer) << c.answer;
  }
}

}  // namespace
}  // namespace dravino::capi::api
