// Writes GQL arithmetic, scalar function and cast cases that PostgreSQL 15
// answers too: the fixed cases of the evaluator's tests and random Int and
// Float operands near the edges of their ranges, each answered as a
// decimal integer, a double's bits in hexadecimal, a text, a boolean, NULL
// or "error" and the SQLSTATE. Messages are ours and are not compared.
// Usage: gql_scalar_driver DIR; writes the files answers-vs-postgres
// compares.
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lang/gql/evaluator.h"
#include "support/catalog_fixture.h"
#include "support/gql_bind.h"
#include "support/pg_cases.h"

namespace dravino::lang::gql {
namespace {

namespace rt = engine::query::gql;
using testing::sql_quote;

// try_eval runs each case as dynamic SQL inside its own exception block, so a failing case becomes
// the text "error" plus its SQLSTATE and the rest still run. Doubles leave as the hex of
// float8send, high byte first, which matches the 16 digits that ours() prints: 1.0 is
// 3ff0000000000000 on both sides. NaN is spelled out because its bits can differ between equal
// answers.
constexpr std::string_view kPrelude = R"(SET client_min_messages = warning;
SET extra_float_digits = 3;
CREATE FUNCTION try_eval(q text, t text) RETURNS text LANGUAGE plpgsql AS $$
DECLARE r text;
BEGIN
  IF t = 'float8' THEN
    EXECUTE 'SELECT CASE WHEN v = ''NaN''::float8 THEN ''NaN'' ELSE encode(float8send(v), ''hex'') END '
            'FROM (SELECT (' || q || ')::float8 AS v) s' INTO r;
  ELSE
    EXECUTE 'SELECT (' || q || ')::text' INTO r;
  END IF;
  RETURN coalesce(r, 'NULL');
EXCEPTION WHEN others THEN RETURN 'error ' || SQLSTATE;
END $$;
)";

// An operand written both ways: a GQL parameter value and a SQL literal.
struct Operand {
  GqlValue value;
  // Carries its own cast and its own parentheses or quotes, so it can be pasted next to any
  // operator without changing how the server parses it.
  std::string sql;
};

// The parentheses matter for negative numbers. The cast binds tighter than the minus, so
// -9223372036854775808::int8 would cast the positive number first and overflow, while
// (-9223372036854775808)::int8 is valid.
Operand int_operand(int64_t x) { return {GqlValue::integer(x), fmt::format("({})::int8", x)}; }
Operand float_operand(double x) {
  if (std::isinf(x)) return {GqlValue::floating(x), x > 0 ? "'Infinity'::float8" : "'-Infinity'::float8"};
  // Seventeen significant digits are enough to read back the same double, so both sides compute on
  // identical bits: 0.1 is sent as '0.10000000000000001'.
  return {GqlValue::floating(x), fmt::format("'{:.17g}'::float8", x)};
}

// Collects cases and answers each one on our side as it is added, while the server's half is kept
// as a SELECT to be run later. One fixture, budget and meter serve all the cases of a run.
class ScalarCases {
 public:
  ScalarCases() : meter_(budget_) {}

  // `gql` over $1 and $2 (the operands), `sql` the server's form of it,
  // answered as a value of `type` (int8, float8, text or bool).
  void add(const std::string& gql, const std::string& sql, std::string_view type, std::vector<GqlValue> params = {}) {
    // The parameters' debug text goes into the case's label, since random cases share the same GQL
    // text, such as "$1 + $2", and could not be told apart without it.
    cases_.add(gql + " " + fmt::format("{}", fmt::join(params_text(params), ", ")),
               fmt::format("SELECT try_eval({}, {});", sql_quote(sql), sql_quote(type)), ours(gql, params));
  }
  // Our side gets the operands as bound parameters and the server gets them as literals. The
  // operator is pasted unchanged into both, so it must be spelled alike in the two languages.
  void binary(const std::string& op, const Operand& a, const Operand& b, std::string_view type) {
    add("$1 " + op + " $2", a.sql + " " + op + " " + b.sql, type, {a.value, b.value});
  }
  void call(const std::string& fn, const Operand& a, std::string_view type) {
    add(fn + "($1)", fn + "(" + a.sql + ")", type, {a.value});
  }
  bool write(const std::string& dir) const { return cases_.write(dir, kPrelude); }

 private:
  static std::vector<std::string> params_text(const std::vector<GqlValue>& params) {
    std::vector<std::string> out;
    for (const GqlValue& p : params) out.push_back(p.debug_text());
    return out;
  }

  // Binds the text as the only expression of a fresh plan, hence index 0 below, and renders the
  // result exactly as try_eval does. A change to either rendering needs the same change in the
  // other, or equal answers will compare as different.
  std::string ours(const std::string& gql, const std::vector<GqlValue>& params) {
    GqlPlan plan;
    plan.expressions.push_back(testing::bind_gql_for_test(gql));
    PlanEvaluator evaluator(plan);
    rt::EvalContext context{fixture_.db(), params, meter_};
    auto value = evaluator.evaluate_value(0, {}, context);
    if (!value) return fmt::format("error {}", evaluator.take_error(std::move(value.error())).sqlstate());
    switch (value->kind()) {
      case GqlValue::Kind::Null: return "NULL";
      case GqlValue::Kind::Bool: return value->as_bool() ? "true" : "false";
      case GqlValue::Kind::Int: return fmt::format("{}", value->as_int());
      case GqlValue::Kind::Float:
        if (std::isnan(value->as_float())) return "NaN";
        // Comparing bits keeps apart values that a decimal form could blur, such as 0.0
        // (0000000000000000) and -0.0 (8000000000000000). The zero padding keeps the width equal
        // to the server's.
        return fmt::format("{:016x}", std::bit_cast<uint64_t>(value->as_float()));
      case GqlValue::Kind::Text: return value->as_text();
      default: return value->debug_text();
    }
  }

  testing::CatalogFixture fixture_;
  engine::run::QueryBudget budget_;
  // Built from budget_, so it must stay declared after it: members are initialised in the order of
  // declaration.
  engine::run::BudgetMeter meter_;
  testing::PgCases cases_;
};

// The cases written out in both languages, where GQL and SQL read alike.
void fixed_cases(ScalarCases& cases) {
  // The SQL column is worded so that the server computes on matching types. A bare 2.5 is numeric
  // there and rounds to 3 as the evaluator does, where a float8 would round to 2. TRUE goes
  // through INT4 because the server has no cast from boolean to bigint. Dates and timestamps are
  // turned into microseconds since 1970, the integer the evaluator answers with.
  const struct {
    const char* gql;
    const char* sql;
    const char* type;
  } fixed[] = {
      {"7 / 2", "7::int8 / 2::int8", "int8"},
      {"-7 / 2", "-7::int8 / 2::int8", "int8"},
      {"-7 % 2", "-7::int8 % 2::int8", "int8"},
      {"7 % -2", "7::int8 % -2::int8", "int8"},
      {"(-9223372036854775807 - 1) % (-1)", "(-9223372036854775808)::int8 % (-1)::int8", "int8"},
      {"(-9223372036854775807 - 1) / (-1)", "(-9223372036854775808)::int8 / (-1)::int8", "int8"},
      {"1 / 0", "1::int8 / 0::int8", "int8"},
      {"1.0 / 0.0", "1.0::float8 / 0.0::float8", "float8"},
      {"2 ^ 3", "2::int8 ^ 3::int8", "float8"},
      {"2 ^ -1", "2::int8 ^ (-1)::int8", "float8"},
      {"0 ^ -1", "0::int8 ^ (-1)::int8", "float8"},
      {"(-8.0) ^ (1.0 / 3)", "(-8.0)::float8 ^ (1.0::float8 / 3::int8)", "float8"},
      {"(-2.0) ^ 3.0", "(-2.0)::float8 ^ 3.0::float8", "float8"},
      {"1e308 * 10.0", "1e308::float8 * 10.0::float8", "float8"},
      {"ABS(-9223372036854775807 - 1)", "abs((-9223372036854775808)::int8)", "int8"},
      {"ABS(-0.0)", "abs('-0'::float8)", "float8"},
      {"SQRT(-0.0)", "sqrt('-0'::float8)", "float8"},
      {"SQRT(-1)", "sqrt((-1)::float8)", "float8"},
      {"POWER(2, 3)", "power(2::float8, 3::float8)", "float8"},
      {"EXP(710)", "exp(710::float8)", "float8"},
      {"LN(-0.0)", "ln('-0'::float8)", "float8"},
      {"LN(-1)", "ln((-1)::float8)", "float8"},
      {"LN(0)", "ln(0::float8)", "float8"},
      {"LENGTH('hello')", "length('hello')", "int8"},
      {"TRIM('  a b ')", "btrim('  a b ', ' ')", "text"},
      {"SUBSTRING('hello', 2)", "substring('hello' from 2)", "text"},
      {"SUBSTRING('hello', -1, 3)", "substring('hello' from -1 for 3)", "text"},
      {"SUBSTRING('hello', 0, 3)", "substring('hello' from 0 for 3)", "text"},
      {"SUBSTRING('hello', 1, -1)", "substring('hello' from 1 for -1)", "text"},
      {"CONCAT(NULL, NULL)", "concat(NULL, NULL)", "text"},
      {"CONCAT('a', NULL, 1, 2.5)", "concat('a', NULL, 1, 2.5)", "text"},
      {"CAST(2.5 AS BIGINT)", "CAST(2.5 AS BIGINT)", "int8"},
      {"CAST(-2.5 AS BIGINT)", "CAST(-2.5 AS BIGINT)", "int8"},
      {"CAST(9.3e18 AS BIGINT)", "CAST(9.3e18::float8 AS BIGINT)", "int8"},
      {"CAST(' 42 ' AS BIGINT)", "CAST(' 42 ' AS BIGINT)", "int8"},
      {"CAST('4.0' AS BIGINT)", "CAST('4.0' AS BIGINT)", "int8"},
      {"CAST('-9223372036854775808' AS BIGINT)", "CAST('-9223372036854775808' AS BIGINT)", "int8"},
      {"CAST(' -1.5e3 ' AS DOUBLE PRECISION)", "CAST(' -1.5e3 ' AS DOUBLE PRECISION)", "float8"},
      {"CAST('-Infinity' AS DOUBLE PRECISION)", "CAST('-Infinity' AS DOUBLE PRECISION)", "float8"},
      {"CAST('x1' AS DOUBLE PRECISION)", "CAST('x1' AS DOUBLE PRECISION)", "float8"},
      {"CAST(TRUE AS BIGINT)", "CAST(TRUE AS INT4)", "int8"},
      {"CAST(0 AS BOOLEAN)", "CAST(0 AS BOOLEAN)", "bool"},
      {"CAST(' yes ' AS BOOLEAN)", "CAST(' yes ' AS BOOLEAN)", "bool"},
      {"CAST('o' AS BOOLEAN)", "CAST('o' AS BOOLEAN)", "bool"},
      {"CAST(1.0 AS BOOLEAN)", "CAST(1.0::float8 AS BOOLEAN)", "bool"},
      {"CAST('abc' AS JSONB)", "CAST('abc' AS JSONB)", "text"},
      {"CAST('2024-03-05 13:14:15+02:00' AS TIMESTAMPTZ)",
       "(extract(epoch FROM TIMESTAMPTZ '2024-03-05 13:14:15+02:00') * 1000000)::int8", "int8"},
      {"CAST('2024-03-05 13:14:15Z' AS DATE)",
       "(extract(epoch FROM (TIMESTAMPTZ '2024-03-05 13:14:15Z' AT TIME ZONE 'UTC')::date) * 1000000)::int8", "int8"},
  };
  for (const auto& c : fixed) cases.add(c.gql, c.sql, c.type);
}

// Where the evaluator departs from the server by design: the server refuses
// an underflow (a product, quotient or power of nonzero finite operands
// that rounds to zero) that the evaluator answers with zero, and answers a
// negative base raised to an infinite power, which the evaluator refuses as
// a non-integer power.
bool departs_by_design(const std::string& op, double a, double b) {
  if (op == "^" && a < 0 && std::isinf(b)) return true;
  if (op != "*" && op != "/" && op != "^") return false;
  // Repeats the operation in plain doubles to see whether it rounds to zero: 1e-200 * 1e-200 gives
  // 0 from nonzero operands, so that case is left out.
  const double z = op == "*" ? a * b : op == "/" ? a / b : std::pow(a, b);
  // Exact zeros must stay in the comparison: 0 * 5 and 5 * 0 have a zero operand, and 1 / Infinity
  // has an infinite one, so none of them counts as an underflow.
  return z == 0 && a != 0 && std::isfinite(a) && std::isfinite(b) && (op == "^" || b != 0);
}

void random_cases(ScalarCases& cases, std::mt19937_64& rng) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  std::uniform_int_distribution<int64_t> small(-3, 3), any(kMin, kMax);
  std::uniform_int_distribution<int> pick(0, 5);
  auto edge_int = [&]() -> int64_t {
    switch (pick(rng)) {
      case 0: return kMax - small(rng) - 3;
      case 1: return kMin + small(rng) + 3;
      // Two such operands multiply to about 2^64, well past the bigint range, while their sums and
      // differences fit.
      case 2: return (int64_t{1} << 32) + small(rng);
      // Sits where a square stops fitting: 3037000499 squared is 9223372030926249001, just below
      // 2^63, and 3037000500 squared is just above it.
      case 3: return -(int64_t{3037000499}) + small(rng);
      case 4: return small(rng);
      default: return any(rng);
    }
  };
  std::uniform_real_distribution<double> unit(-1, 1);
  std::uniform_int_distribution<int> exponent(-320, 308);
  auto edge_float = [&]() -> double {
    switch (pick(rng)) {
      case 0: return std::numeric_limits<double>::max() * unit(rng);
      // The product runs left to right, so it reaches infinity only when unit is beyond about
      // 0.449 in size. This branch is where the infinite operands come from.
      case 1: return 1e308 * unit(rng) * 4;
      // Spreads operands over the decimal exponents, down into the subnormals, where a uniform
      // draw over the whole range would hardly ever land.
      case 2: return unit(rng) * std::pow(10.0, exponent(rng));
      // Straddles the upper limit of the bigint cast: 2^63 itself is out of range, and the next
      // double below it, 2^63 - 1024, still fits.
      case 3: return 0x1p63 + unit(rng) * 4096;
      case 4: return static_cast<double>(small(rng)) / 2;
      // Gives zero or up to three steps of the smallest subnormal on either side of it.
      default: return std::numeric_limits<double>::denorm_min() * small(rng);
    }
  };
  for (int i = 0; i < 300; ++i) {
    const Operand a = int_operand(edge_int()), b = int_operand(edge_int());
    for (const char* op : {"+", "-", "*", "/", "%"}) cases.binary(op, a, b, "int8");
    cases.call("abs", a, "int8");
  }
  for (int i = 0; i < 300; ++i) {
    // The plain doubles are kept beside the operands because departs_by_design and the filters
    // below need numbers, not SQL text.
    const double x = edge_float(), y = edge_float();
    const Operand a = float_operand(x), b = float_operand(y);
    for (const char* op : {"+", "-", "*", "/", "^"}) {
      // Skipping a case draws no random number, so changing the exclusions leaves the operands of
      // all the other cases as they were.
      if (!departs_by_design(op, x, y)) cases.binary(op, a, b, "float8");
    }
    const Operand mixed = int_operand(edge_int());
    // The integer operand is widened to double for the check, as the mixed product is itself a
    // float8.
    if (!departs_by_design("*", x, static_cast<double>(mixed.value.as_int()))) cases.binary("*", a, mixed, "float8");
    cases.binary("-", mixed, a, "float8");
    for (const char* fn : {"sqrt", "ln"}) cases.call(fn, a, "float8");
    // The server reports an underflow where exp rounds to zero, for x below about -745, and the
    // evaluator answers 0 there.
    if (std::exp(x) != 0) cases.call("exp", a, "float8");
    // Doubles at or above 2^52 are whole, so the server's float8 rounding
    // (to even) and the evaluator's (away from zero) agree there.
    if (std::fabs(x) >= 0x1p52) cases.add("CAST($1 AS BIGINT)", a.sql + "::int8", "int8", {a.value});
  }
}

}  // namespace
}  // namespace dravino::lang::gql

namespace scalar_driver {

int driver_main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gql_scalar_driver DIR\n");
    return 2;
  }
  dravino::lang::gql::ScalarCases cases;
  // The seed is fixed so that a mismatch can be produced again by another run of the same build.
  std::mt19937_64 rng(67);
  dravino::lang::gql::fixed_cases(cases);
  dravino::lang::gql::random_cases(cases, rng);
  // Exit status 1 means the files could not be written and 2 a wrong command line. Differing
  // answers do not show here, since this program compares nothing.
  return cases.write(argv[1]) ? 0 : 1;
}

}  // namespace scalar_driver
