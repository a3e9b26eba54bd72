// SELECT over one stored relation, as the grammar enforces its shape: one
// relation (no joins), at most one GROUP BY key (a column, or a column over a
// positive whole divisor), HAVING as a conjunction of accumulator
// comparisons, at most one ORDER BY key, and LIMIT as a literal whole number.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "lang/lang_error.h"
#include "lang/sql/predicate.h"
#include "lang/sql/rank_expr.h"
#include "lang/sql/row_expr.h"
#include "lang/sql/where_expr.h"

namespace dravino::lang::front {
class Parser;
}  // namespace dravino::lang::front

namespace dravino::lang::sql {

enum class AggregateFunction : uint8_t { Count, Sum, Min, Max, Avg };

// count, sum, min, max, avg
std::string_view aggregate_function_name(AggregateFunction function);

// One output column.
struct SelectExpr {
  struct Star {
    bool operator==(const Star&) const = default;
  };
  struct Id {  // _id
    bool operator==(const Id&) const = default;
  };
  struct Key {  // _key
    bool operator==(const Key&) const = default;
  };
  struct Column {
    std::string name;
    bool operator==(const Column&) const = default;
  };
  // The statement's own ranking value; the expression written is read in
  // full and dropped, and only "expression at byte {}" is kept.
  struct OrderValue {
    std::string label;
    bool operator==(const OrderValue&) const = default;
  };
  struct Aggregate {
    AggregateFunction function = AggregateFunction::Count;
    std::optional<std::string> argument;  // absent for count(*)
    bool operator==(const Aggregate&) const = default;
  };
  struct Function {
    Box<ParsedRowExpr> expr;
    bool operator==(const Function&) const = default;
  };
  // The companion of a GROUP BY `col / n` key.
  struct Divided {
    std::string column;
    int64_t divisor = 1;  // at least 1
    bool operator==(const Divided&) const = default;
  };

  std::variant<Star, Id, Key, Column, OrderValue, Aggregate, Function, Divided> value;

  template <typename V>
  const V* as() const {
    return std::get_if<V>(&value);
  }
  bool operator==(const SelectExpr&) const = default;
};

struct SelectItem {
  SelectExpr expr;
  std::optional<std::string> alias;
  bool operator==(const SelectItem&) const = default;
};

struct GroupKey {
  std::string column;
  std::optional<int64_t> divisor;  // at least 1, for `col / n`
  bool operator==(const GroupKey&) const = default;
};

struct HavingTerm {
  AggregateFunction function = AggregateFunction::Count;
  std::optional<std::string> argument;  // absent for count(*)
  CompareOp op = CompareOp::Eq;
  Operand value;
  bool operator==(const HavingTerm&) const = default;
};

// The one ORDER BY key: a kind of order, and its direction.
struct OrderKey {
  struct Column {
    std::string column;
    bool operator==(const Column&) const = default;
  };
  struct Nearest {  // column <-> point: a geodesic nearest walk from one centre
    std::string column;
    PointArg point;
    bool operator==(const Nearest&) const = default;
  };
  struct Vector {  // column <=>, <-> or <#> a vector literal or parameter
    std::string column;
    DistanceOp op = DistanceOp::Cosine;
    Operand target;
    bool operator==(const Vector&) const = default;
  };
  struct Text {  // bm25(), ts_rank(), ts_rank_cd()
    std::string column;
    TsQuery query;
    bool operator==(const Text&) const = default;
  };
  struct Score {  // any other ranking expression
    ScoreTree tree;
    bool operator==(const Score&) const = default;
  };

  std::variant<Column, Nearest, Vector, Text, Score> key;
  bool descending = false;

  template <typename V>
  const V* as() const {
    return std::get_if<V>(&key);
  }
  bool operator==(const OrderKey&) const = default;
};

struct SelectStatement {
  bool distinct = false;
  std::vector<SelectItem> items;  // never empty
  // The stored name (bare, or schema NUL name); "pg_catalog.t" or
  // "information_schema.t" for the catalog schemas; absent for FROM ALL.
  std::optional<std::string> relation;
  std::vector<WhereExpr> conjuncts;  // empty without WHERE
  std::optional<GroupKey> group_by;
  std::vector<HavingTerm> having;  // all must hold
  std::optional<OrderKey> order_by;
  std::optional<uint64_t> limit;
  bool operator==(const SelectStatement&) const = default;
};

void fmt_debug(AggregateFunction function, std::string& out);
void fmt_debug(const SelectExpr& expr, std::string& out);
void fmt_debug(const SelectItem& item, std::string& out);
void fmt_debug(const GroupKey& key, std::string& out);
void fmt_debug(const HavingTerm& term, std::string& out);
void fmt_debug(const OrderKey& key, std::string& out);

// --- Grammar: the SELECT over one relation (select_parse.cpp) and its
// select list and select expressions (select_item_parse.cpp).
LangResult<SelectStatement> select(front::Parser& p);  // cursor on SELECT
// count/sum/min/max/avg followed by `(`; none (nothing consumed) otherwise.
LangResult<std::optional<SelectExpr::Aggregate>> aggregate_call(front::Parser& p);
LangResult<std::vector<WhereExpr>> where_clause(front::Parser& p);  // the condition as conjuncts
// A whole number in GROUP BY or ORDER BY names the select item at that
// position, counted from 1.
LangResult<GroupKey> group_by(front::Parser& p, std::span<const SelectItem> items);
LangResult<std::vector<HavingTerm>> having(front::Parser& p);
LangResult<OrderKey> order_by(front::Parser& p, std::span<const SelectItem> items);
LangResult<SelectItem> select_item(front::Parser& p);
// Whether `word` (upper-cased, `k` tokens ahead) opens a row expression.
bool is_row_expression_start(const front::Parser& p, std::string_view word, size_t k);
// Level 0 is a whole select expression: + - over * / over the distance
// operators over leaves (level 3).
LangResult<RankExpr> select_expr(front::Parser& p, unsigned level);
LangResult<RankExpr> select_leaf(front::Parser& p);
// `, <shape>` after the column of ST_Distance, held to the geography rule.
LangResult<GeoArg> st_distance_point(front::Parser& p);

}  // namespace dravino::lang::sql
