// The GQL scalar functions, casts, arithmetic, `||`, unary minus and the
// text form of values, through the evaluator, with PostgreSQL's messages
// and SQLSTATEs.
#include "lang/gql/scalar.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/catalog_fixture.h"
#include "support/gql_bind.h"

namespace dravino::lang::gql {
namespace {

namespace rt = engine::query::gql;

struct ScalarCase {
  const char* expr;
  const char* expected;  // the debug text of the value, or the error's display
};

// Evaluates one expression after another against a shared fixture and compares the printed
// outcome. A value and an error both become a string, so a single table can mix results and
// refusals.
class GqlScalarEval : public ::testing::Test {
 protected:
  // Binds no parameters and builds a new context for each expression, though the meter is the same
  // one throughout a test.
  std::string eval(std::string_view text) {
    rt::EvalContext context{fixture_.db(), {}, meter_};
    return testing::eval_gql_text(text, {}, context);
  }
  void expect_all(std::span<const ScalarCase> cases) {
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // expression tells which row failed.
    for (const ScalarCase& c : cases) EXPECT_EQ(eval(c.expr), c.expected) << c.expr;
  }

  testing::CatalogFixture fixture_;
  engine::run::QueryBudget budget_;
  // Holds on to budget_, which therefore has to be declared first.
  engine::run::BudgetMeter meter_{budget_};
};

// Integer operations stay integers and refuse to wrap, an operation with a float operand is done
// in floats, and `^` answers a float even for two integers. A NULL operand gives Null, while a
// text or boolean operand is a type error.
TEST_F(GqlScalarEval, IntegerAndFloatArithmetic) {
  // Division truncates toward zero and the remainder takes the sign of the dividend: -7 / 2 is -3,
  // and -3 * 2 + -1 gives back -7. The smallest bigint divided by -1 has no bigint answer and is
  // an error, yet its remainder is 0. Finite operands that overflow are refused, whereas an
  // infinity that was already an operand passes through. An underflow such as 1e-320 / 1e10
  // answers 0.0.
  const ScalarCase cases[] = {
      {"7 / 2", "Int(3)"},
      {"-7 / 2", "Int(-3)"},
      {"-7 % 2", "Int(-1)"},
      {"7 % -2", "Int(1)"},
      {"(-9223372036854775808) % (-1)", "Int(0)"},
      {"(-9223372036854775808) / (-1)", "bigint out of range (SQLSTATE 22003)"},
      {"9223372036854775807 + 1", "bigint out of range (SQLSTATE 22003)"},
      {"(-9223372036854775807) - 2", "bigint out of range (SQLSTATE 22003)"},
      {"4611686018427387904 * 2", "bigint out of range (SQLSTATE 22003)"},
      {"-(-9223372036854775807 - 1)", "bigint out of range (SQLSTATE 22003)"},
      {"1 / 0", "division by zero (SQLSTATE 22012)"},
      {"1 % 0", "division by zero (SQLSTATE 22012)"},
      {"1.0 / 0.0", "division by zero (SQLSTATE 22012)"},
      {"1.5 % 0", "division by zero (SQLSTATE 22012)"},
      {"1.5 % -0.0", "division by zero (SQLSTATE 22012)"},
      {"-7.5 % 2", "Float(-1.5)"},
      {"1 + 0.5", "Float(1.5)"},
      {"2 ^ 3", "Float(8.0)"},
      {"2 ^ -1", "Float(0.5)"},
      {"0 ^ -1", "zero raised to a negative power is undefined (SQLSTATE 2201F)"},
      {"(-8.0) ^ (1.0 / 3)",
       "a negative number raised to a non-integer power yields a complex result (SQLSTATE 2201F)"},
      {"(-2.0) ^ 3.0", "Float(-8.0)"},
      {"10 ^ 400", "value out of range: overflow (SQLSTATE 22003)"},
      {"1e308 * 10.0", "value out of range: overflow (SQLSTATE 22003)"},
      {"1e308 + 1e308", "value out of range: overflow (SQLSTATE 22003)"},
      {"CAST('inf' AS DOUBLE PRECISION) * 2", "Float(inf)"},
      {"CAST('inf' AS DOUBLE PRECISION) - CAST('inf' AS DOUBLE PRECISION)", "Float(NaN)"},
      {"1e-320 / 1e10", "Float(0.0)"},
      {"-(0.0)", "Float(-0.0)"},
      {"'a' + 1", "text + an integer is not defined: arithmetic takes numbers (SQLSTATE 42804)"},
      {"TRUE * 2.0", "a boolean * a float is not defined: arithmetic takes numbers (SQLSTATE 42804)"},
      {"-'a'", "-text is not defined: unary minus takes a number (SQLSTATE 42804)"},
      {"NULL + 1", "Null"},
      {"-NULL", "Null"},
  };
  expect_all(cases);
}

// Domain errors keep the SQLSTATE of their family: 2201F for powers and square roots, 2201E for
// logarithms, 22003 for results out of range.
TEST_F(GqlScalarEval, NumericFunctions) {
  // Negative zero is treated differently by each function: ABS clears the sign, SQRT keeps it, and
  // LN reports a logarithm of zero, not of a negative number. EXP(710) overflows because the
  // largest double is about e^709.78, while EXP(-1000) quietly becomes 0.0.
  const ScalarCase cases[] = {
      {"ABS(-9223372036854775808)", "bigint out of range (SQLSTATE 22003)"},
      {"ABS(-5)", "Int(5)"},
      {"ABS(-0.0)", "Float(0.0)"},
      {"ABS('x')", "ABS takes a number and was given text (SQLSTATE 42804)"},
      {"SQRT(-0.0)", "Float(-0.0)"},
      {"SQRT(4)", "Float(2.0)"},
      {"SQRT(-1)", "cannot take square root of a negative number (SQLSTATE 2201F)"},
      {"POWER(2, 3)", "Float(8.0)"},
      {"POWER(0.0, -2)", "zero raised to a negative power is undefined (SQLSTATE 2201F)"},
      {"POWER(-1, 0.5)", "a negative number raised to a non-integer power yields a complex result (SQLSTATE 2201F)"},
      {"POWER(2, TRUE)", "POWER takes a number and was given a boolean (SQLSTATE 42804)"},
      {"EXP(710)", "value out of range: overflow (SQLSTATE 22003)"},
      {"EXP(-1000)", "Float(0.0)"},
      {"EXP(0)", "Float(1.0)"},
      {"LN(0)", "cannot take logarithm of zero (SQLSTATE 2201E)"},
      {"LN(-0.0)", "cannot take logarithm of zero (SQLSTATE 2201E)"},
      {"LN(-1)", "cannot take logarithm of a negative number (SQLSTATE 2201E)"},
      {"LN(1)", "Float(0.0)"},
      {"LN(NULL)", "Null"},
  };
  expect_all(cases);
}

// Scalars are turned into their text form first, so LENGTH(12.5) counts the four characters of
// "12.5". Lists and JSON are refused instead.
TEST_F(GqlScalarEval, TextFunctions) {
  // SUBSTRING takes a window of positions and then cuts it to the text: start -1 with length 3
  // covers -1, 0 and 1, and only position 1 exists, which leaves "h". Lengths count characters, so
  // é is one although it takes two bytes in UTF-8. Upper case may lengthen the text (ß becomes
  // SS), and a sigma at the end of a word lowers to ς. TRIM removes spaces but leaves tabs. CONCAT
  // skips NULL, whereas `||` with NULL is Null.
  const ScalarCase cases[] = {
      {"UPPER('ß')", "Text(\"SS\")"},
      {"UPPER(TRUE)", "Text(\"TRUE\")"},
      {"LOWER('ΟΔΟΣ')", "Text(\"οδος\")"},
      {"TRIM('  a b  ')", "Text(\"a b\")"},
      {"TRIM(' \ta\t ')", "Text(\"\\ta\\t\")"},
      {"LENGTH(12.5)", "Int(4)"},
      {"LENGTH('héllo')", "Int(5)"},
      {"LENGTH([1])", "LENGTH takes text and was given a list (SQLSTATE 42804)"},
      {"SUBSTRING('hello', 2)", "Text(\"ello\")"},
      {"SUBSTRING('hello', 4)", "Text(\"lo\")"},
      {"SUBSTRING('hello', 0, 3)", "Text(\"he\")"},
      {"SUBSTRING('hello', -1, 3)", "Text(\"h\")"},
      {"SUBSTRING('hello', 10)", "Text(\"\")"},
      {"SUBSTRING('hello', 1.0, 2.0)", "Text(\"he\")"},
      {"SUBSTRING('hello', 1, -1)",
       "unsupported: substring(...) FOR a negative length: Postgres raises here and so does this (SQLSTATE 22011)"},
      {"SUBSTRING('hello', 1.5)", "SUBSTRING takes a whole number and was given a float (SQLSTATE 42804)"},
      {"SUBSTRING('hello', 2, 1e300)", "Text(\"ello\")"},
      {"SUBSTRING('hello' FROM 2 FOR 2)", "Text(\"el\")"},
      {"CONCAT(NULL, NULL)", "Text(\"\")"},
      {"CONCAT('a', NULL, 1, TRUE, 0.5)", "Text(\"a1true0.5\")"},
      {"CONCAT('a', [1])", "CONCAT takes text and was given a list (SQLSTATE 42804)"},
      {"'a' || 1 || FALSE", "Text(\"a1false\")"},
      {"'a' || NULL", "Null"},
      {"'a' || CAST('{}' AS JSONB)", "|| takes text and was given JSON (SQLSTATE 42804)"},
  };
  expect_all(cases);
}

// Three kinds of failure stay apart: 42846 when there is no cast between the types, 22P02 when the
// text does not read as the target type, and 22003 or 22008 when the value does not fit.
TEST_F(GqlScalarEval, Casts) {
  // Floats round half away from zero, so 2.5 gives 3 and -2.5 gives -3. As a double,
  // 9223372036854775807.0 is really 2^63 and out of range, but -2^63 is exact and fits. A cast to
  // DATE goes down to midnight UTC, not toward zero: -1 microsecond lands on -86400000000, the
  // start of the day before 1970. The earliest accepted midnight is day -106751991; one
  // microsecond earlier needs the midnight before it, which is below the 64-bit minimum.
  const ScalarCase cases[] = {
      {"CAST(2.5 AS BIGINT)", "Int(3)"},
      {"CAST(-2.5 AS BIGINT)", "Int(-3)"},
      {"CAST(9.3e18 AS BIGINT)", "bigint out of range (SQLSTATE 22003)"},
      {"CAST(-9223372036854775808.0 AS BIGINT)", "Int(-9223372036854775808)"},
      {"CAST(9223372036854775807.0 AS BIGINT)", "bigint out of range (SQLSTATE 22003)"},
      {"CAST(CAST('nan' AS DOUBLE PRECISION) AS BIGINT)", "bigint out of range (SQLSTATE 22003)"},
      {"CAST(' 42 ' AS BIGINT)", "Int(42)"},
      {"CAST('+7' AS BIGINT)", "Int(7)"},
      {"CAST('-9223372036854775808' AS BIGINT)", "Int(-9223372036854775808)"},
      {"CAST('9223372036854775808' AS BIGINT)",
       "invalid input syntax for type bigint: \"9223372036854775808\" (SQLSTATE 22P02)"},
      {"CAST('4.0' AS BIGINT)", "invalid input syntax for type bigint: \"4.0\" (SQLSTATE 22P02)"},
      {"CAST(' - ' AS BIGINT)", "invalid input syntax for type bigint: \" - \" (SQLSTATE 22P02)"},
      {"CAST(TRUE AS BIGINT)", "Int(1)"},
      {"CAST(' -1.5e3 ' AS DOUBLE PRECISION)", "Float(-1500.0)"},
      {"CAST('.5' AS DOUBLE PRECISION)", "Float(0.5)"},
      {"CAST('-Infinity' AS DOUBLE PRECISION)", "Float(-inf)"},
      {"CAST('1e999' AS DOUBLE PRECISION)", "Float(inf)"},
      {"CAST('-1e-999' AS DOUBLE PRECISION)", "Float(-0.0)"},
      {"CAST('1e' AS DOUBLE PRECISION)", "invalid input syntax for type double precision: \"1e\" (SQLSTATE 22P02)"},
      {"CAST('0x10' AS DOUBLE PRECISION)",
       "invalid input syntax for type double precision: \"0x10\" (SQLSTATE 22P02)"},
      {"CAST(TRUE AS DOUBLE PRECISION)", "cannot cast a boolean to double precision (SQLSTATE 42846)"},
      {"CAST(1.0 AS BOOLEAN)", "cannot cast a float to boolean (SQLSTATE 42846)"},
      {"CAST(0 AS BOOLEAN)", "Bool(false)"},
      {"CAST(-3 AS BOOLEAN)", "Bool(true)"},
      {"CAST(' yes ' AS BOOLEAN)", "Bool(true)"},
      {"CAST('o' AS BOOLEAN)", "invalid input syntax for type boolean: \"o\" (SQLSTATE 22P02)"},
      {"CAST('abc' AS JSONB)", "invalid input syntax for type json: \"abc\" (SQLSTATE 22P02)"},
      {"CAST(' \"x\" ' AS JSONB)", "Json(String(\"x\"))"},
      {"CAST(CAST('[1]' AS JSONB) AS TEXT)", "cannot cast JSON to text (SQLSTATE 42846)"},
      {"CAST(1 AS JSONB)", "cannot cast an integer to jsonb (SQLSTATE 42846)"},
      {"CAST([1] AS TEXT)", "cannot cast a list to text (SQLSTATE 42846)"},
      {"CAST(-1 AS DATE)", "Int(-86400000000)"},
      {"CAST(86400000000 AS DATE)", "Int(86400000000)"},
      {"CAST('2024-03-05 13:14:15Z' AS DATE)", "Int(1709596800000000)"},
      {"CAST('2024-03-05T13:14:15.5Z' AS TIMESTAMPTZ)", "Int(1709644455500000)"},
      {"CAST('yesterday' AS DATE)",
       "parameter: `yesterday` is not an ISO-8601 or Postgres date/time literal: write YYYY-MM-DD, or YYYY-MM-DD "
       "HH:MM:SS[.ffffff] with an optional Z or +HH:MM offset (SQLSTATE 22007)"},
      {"CAST(1.5 AS DATE)", "cannot cast a float to date (SQLSTATE 42846)"},
      {"CAST(5 AS TIMESTAMPTZ)", "Int(5)"},
      // The earliest instant whose midnight a 64-bit count still holds, and
      // the one before it.
      {"CAST(-9223372022400000000 AS DATE)", "Int(-9223372022400000000)"},
      {"CAST(-9223372022400000001 AS DATE)", "date out of range (SQLSTATE 22008)"},
      {"CAST(-9223372036854775808 AS DATE)", "date out of range (SQLSTATE 22008)"},
  };
  expect_all(cases);
}

// The text form is separate from the debug text used elsewhere in these tables: the same 1.0 is
// "1" here and Float(1.0) there.
TEST_F(GqlScalarEval, TextFormOfValues) {
  // Floats print the shortest digits and no exponent, so 1.5e-7 is written out as 0.00000015 and
  // 1e21 with all its zeros. The sign of negative zero survives as "-0".
  const ScalarCase cases[] = {
      {"CAST(0.1 AS TEXT)", "Text(\"0.1\")"},
      {"CAST(1.0 AS TEXT)", "Text(\"1\")"},
      {"CAST(1.5e-7 AS TEXT)", "Text(\"0.00000015\")"},
      {"CAST(1e21 AS TEXT)", "Text(\"1000000000000000000000\")"},
      {"CAST(-0.0 AS TEXT)", "Text(\"-0\")"},
      {"CAST(CAST('nan' AS DOUBLE PRECISION) AS TEXT)", "Text(\"NaN\")"},
      {"CAST(CAST('-inf' AS DOUBLE PRECISION) AS TEXT)", "Text(\"-inf\")"},
      {"CAST(-42 AS TEXT)", "Text(\"-42\")"},
      {"CAST(TRUE AS TEXT)", "Text(\"true\")"},
  };
  expect_all(cases);
}

// A cast that keeps the value hands back the very payload.
TEST_F(GqlScalarEval, IdentityCastsSharePayloads) {
  // Must stay alive through the comparison below, because its payload is what the cast result is
  // expected to point at.
  const GqlValue text = GqlValue::text("abc");
  const GqlValue json = GqlValue::json(JsonValue::array({1}));
  // Compares addresses, not contents: a cast that copied the text would give an equal string and
  // still fail here.
  EXPECT_EQ(&gql_cast(text, GqlCastType::Text)->as_text(), &text.as_text());
  EXPECT_EQ(&gql_cast(json, GqlCastType::Jsonb)->as_json(), &json.as_json());
}

}  // namespace
}  // namespace dravino::lang::gql
