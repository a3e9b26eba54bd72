// ParsedExpr: a GQL expression as the parser reads it, inside a GQL body and
// in the SQL shell around GRAPH_TABLE. Variables and properties stay names
// (the planner binds them), aggregates stay calls, and EXISTS keeps the
// clauses of its body. An owned tree: copying copies all of it. Its depth is
// bounded by the parser's nesting limit, so the walks recurse over it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lang/box.h"
#include "lang/front/token.h"
#include "lang/gql/functions.h"
#include "lang/lang_error.h"
#include "lang/sql/operand.h"
#include "lang/sql/predicate.h"
#include "lang/tree_node.h"

namespace dravino::lang::front {
class Parser;
}  // namespace dravino::lang::front

namespace dravino::lang::gql {

struct HostForm;
struct GqlClause;
struct GqlCaseArm;

struct GqlLiteral {
  using Null = sql::Operand::Null;
  using Bool = sql::Operand::Bool;
  // The number token's double, integer flag and exact integer value.
  using Num = front::NumberValue;
  struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
  };

  std::variant<Null, Bool, Num, Text> value;
  bool operator==(const GqlLiteral&) const = default;
};

enum class GqlArithOp : uint8_t { Add, Sub, Mul, Div, Mod, Pow };

enum class GqlCastType : uint8_t { Text, BigInt, DoublePrecision, Boolean, Jsonb, Date, TimestampTz };

enum class GqlAggregate : uint8_t { Count, Sum, Avg, Min, Max, ArrayAgg };

// "COUNT, SUM, AVG, MIN, MAX and ARRAY_AGG", for the expression pack's refusal.
std::string gql_aggregate_list_text();
// The element and path function names the same way, PATH_LENGTH first.
std::string gql_element_list_text();

struct ParsedExpr {
  struct Literal {
    GqlLiteral value;
    bool operator==(const Literal&) const = default;
  };
  struct Param {
    uint64_t number = 1;  // n of $n
    bool operator==(const Param&) const = default;
  };
  // A variable, or a column of the relation written alias.column.
  struct Name {
    std::string name;
    bool operator==(const Name&) const = default;
  };
  struct Property {
    std::string variable;
    std::string property;
    bool operator==(const Property&) const = default;
  };
  struct Compare {
    sql::CompareOp op;
    Box<ParsedExpr> left;
    Box<ParsedExpr> right;
    bool operator==(const Compare&) const = default;
  };
  struct Not {
    Box<ParsedExpr> expr;
    bool operator==(const Not&) const = default;
  };
  struct And {
    Box<ParsedExpr> left;
    Box<ParsedExpr> right;
    bool operator==(const And&) const = default;
  };
  struct Or {
    Box<ParsedExpr> left;
    Box<ParsedExpr> right;
    bool operator==(const Or&) const = default;
  };
  // Unary minus over anything but a number literal, which folds instead.
  struct Neg {
    Box<ParsedExpr> expr;
    bool operator==(const Neg&) const = default;
  };
  struct Arith {
    GqlArithOp op;
    Box<ParsedExpr> left;
    Box<ParsedExpr> right;
    bool operator==(const Arith&) const = default;
  };
  struct Concat {
    Box<ParsedExpr> left;
    Box<ParsedExpr> right;
    bool operator==(const Concat&) const = default;
  };
  struct IsNull {
    bool negated = false;
    Box<ParsedExpr> expr;
    bool operator==(const IsNull&) const = default;
  };
  // x [NOT] IN (a, b, ...): at least one item.
  struct InList {
    bool negated = false;
    Box<ParsedExpr> expr;
    std::vector<ParsedExpr> items;
    bool operator==(const InList&) const = default;
  };
  // x [NOT] IN l: one list-valued expression.
  struct InValue {
    bool negated = false;
    Box<ParsedExpr> expr;
    Box<ParsedExpr> list;
    bool operator==(const InValue&) const = default;
  };
  struct Case {
    std::optional<Box<ParsedExpr>> operand;  // absent in a searched CASE
    std::vector<GqlCaseArm> arms;            // at least one
    std::optional<Box<ParsedExpr>> otherwise;
    bool operator==(const Case&) const = default;
  };
  struct Cast {
    GqlCastType target;
    Box<ParsedExpr> expr;
    bool operator==(const Cast&) const = default;
  };
  struct Coalesce {
    std::vector<ParsedExpr> args;  // at least one
    bool operator==(const Coalesce&) const = default;
  };
  struct NullIf {
    Box<ParsedExpr> a;
    Box<ParsedExpr> b;
    bool operator==(const NullIf&) const = default;
  };
  struct Scalar {
    GqlScalarFn function;
    std::vector<ParsedExpr> args;
    bool operator==(const Scalar&) const = default;
  };
  struct Aggregate {
    GqlAggregate function;
    bool distinct = false;
    std::optional<Box<ParsedExpr>> arg;  // absent for COUNT(*)
    bool operator==(const Aggregate&) const = default;
  };
  struct Element {
    GqlElementFn function;
    Box<ParsedExpr> arg;
    bool operator==(const Element&) const = default;
  };
  struct List {
    std::vector<ParsedExpr> items;
    bool operator==(const List&) const = default;
  };
  struct Host {
    Box<HostForm> form;
    bool operator==(const Host&) const = default;
  };
  // The clauses of an EXISTS { ... } body; its RETURN was checked and dropped.
  struct Exists {
    Box<std::vector<GqlClause>> clauses;
    bool operator==(const Exists&) const = default;
  };

  std::variant<Literal, Param, Name, Property, Compare, Not, And, Or, Neg, Arith, Concat, IsNull, InList, InValue,
               Case, Cast, Coalesce, NullIf, Scalar, Aggregate, Element, List, Host, Exists>
      node;

  template <typename V>
  const V* as() const {
    return std::get_if<V>(&node);
  }

  // The direct child expressions in the order every walk takes them: both
  // operands left to right, the tested value before its list, a CASE's
  // operand, then each WHEN before its THEN, then ELSE. An EXISTS body is
  // no expression child.
  std::vector<const ParsedExpr*> children() const;

  // Whether this node or a descendant is an aggregate call; EXISTS bodies
  // are not entered.
  bool has_aggregate() const;

  bool operator==(const ParsedExpr&) const;
};

struct GqlCaseArm {
  ParsedExpr when;
  ParsedExpr then;
  bool operator==(const GqlCaseArm&) const = default;
};

// --- Grammar (expr_parse.cpp, call_parse.cpp): OR over AND over NOT and one
// comparison over IN over `||` and the distance operators over + - over
// * / % over ^ over unary minus over primaries.
LangResult<ParsedExpr> gql_expr(front::Parser& p);
LangResult<ParsedExpr> gql_and(front::Parser& p);
LangResult<ParsedExpr> gql_not(front::Parser& p);
LangResult<ParsedExpr> gql_in(front::Parser& p);
LangResult<ParsedExpr> gql_concat(front::Parser& p);
enum class GqlLevel : uint8_t { Additive, Multiplicative, Power };
LangResult<ParsedExpr> gql_operator_level(front::Parser& p, GqlLevel level);
LangResult<ParsedExpr> gql_unary(front::Parser& p);
LangResult<ParsedExpr> gql_primary(front::Parser& p);
LangResult<ParsedExpr> gql_property_ref(front::Parser& p);
LangResult<std::vector<ParsedExpr>> gql_expr_list(front::Parser& p);  // after `(`, through `)`
LangResult<ParsedExpr> gql_case(front::Parser& p);                    // after CASE
LangResult<GqlCastType> gql_cast_target(front::Parser& p);
// A word followed by `(`: the expression pack, the host forms and the
// pack's refusals. The cursor on the word.
LangResult<ParsedExpr> gql_call(front::Parser& p);

}  // namespace dravino::lang::gql
