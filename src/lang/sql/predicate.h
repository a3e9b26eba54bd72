// Predicates: the leaves of a WHERE condition. Each is recognised by its
// written shape, which is one an index or a row filter can answer: a column
// compared, matched, tested for NULL or MISSING or membership, an expression
// an expression index holds (lower(col), col->>'m', date_trunc, EXTRACT,
// ::date, the statement clock), a text match, a spatial relation, or two
// numbers compared without a column (folded here). Plain data, deep-copied.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lang/lang_error.h"
#include "lang/sql/operand.h"
#include "lang/value/time_unit.h"

namespace dravino::lang::front {
class Parser;
}  // namespace dravino::lang::front

namespace dravino::lang::sql {

enum class CompareOp : uint8_t { Eq, Ne, Lt, Le, Gt, Ge };

// How messages print the operator: =, <>, <, <=, >, >=.
std::string_view compare_op_symbol(CompareOp op);
// The operator of a comparison token, or none for any other kind.
std::optional<CompareOp> compare_op_of(front::TokenKind kind);

// The relation of a spatial predicate; Overlaps is `col && shape`.
enum class SpatialOp : uint8_t { DWithin, Intersects, Within, Contains, Overlaps };

// A text query: the query text as a literal or a parameter, whether it is
// written in tsquery syntax (to_tsquery) or as plain text, and whether the
// match tolerates typos (search()).
struct TsQuery {
  Operand source;
  bool tsquery_syntax = false;
  bool fuzzy = false;
  bool operator==(const TsQuery&) const = default;
};

// The statement clock (read once per statement), truncated to its day when
// `date_only`, shifted by `offset` microseconds.
struct Clock {
  bool date_only = false;
  int64_t offset = 0;
  bool operator==(const Clock&) const = default;
};

// A bound of a clock comparison: a literal or the clock.
struct DateOperand {
  struct Lit {
    Operand value;
    bool operator==(const Lit&) const = default;
  };
  using Clock = sql::Clock;

  std::variant<Lit, Clock> value;
  bool operator==(const DateOperand&) const = default;
};

// The date and time forms of a predicate over one column c.
struct TimeShape {
  struct Extract {  // EXTRACT(unit FROM c) op value
    value::TimeUnit unit;
    CompareOp op = CompareOp::Eq;
    Operand value;
    bool operator==(const Extract&) const = default;
  };
  struct ExtractBetween {
    value::TimeUnit unit;
    Operand lower, upper;
    bool operator==(const ExtractBetween&) const = default;
  };
  struct Trunc {  // date_trunc('unit', c) op value
    value::TimeUnit unit;
    CompareOp op = CompareOp::Eq;
    Operand value;
    bool operator==(const Trunc&) const = default;
  };
  struct TruncBetween {
    value::TimeUnit unit;
    Operand lower, upper;
    bool operator==(const TruncBetween&) const = default;
  };
  struct CastDate {  // c::date op value
    CompareOp op = CompareOp::Eq;
    Operand value;
    bool operator==(const CastDate&) const = default;
  };
  struct Clock {  // c op <clock expression>
    CompareOp op = CompareOp::Eq;
    DateOperand value;
    bool operator==(const Clock&) const = default;
  };
  struct ClockBetween {  // a clock expression on at least one side
    DateOperand lower, upper;
    bool operator==(const ClockBetween&) const = default;
  };

  std::variant<Extract, ExtractBetween, Trunc, TruncBetween, CastDate, Clock, ClockBetween> shape;
  bool operator==(const TimeShape&) const = default;
};

// The text-function forms of a predicate over one column c. `written` is
// "LIKE" or "starts_with": only a LIKE pattern holds wildcards, so the two
// forms of one prefix differ in meaning.
struct TextFnShape {
  struct LowerEq {
    Operand value;
    bool operator==(const LowerEq&) const = default;
  };
  struct JsonEq {
    std::string member;  // 1 to 128 bytes
    Operand value;
    bool operator==(const JsonEq&) const = default;
  };
  struct LowerPrefix {
    Operand value;
    std::string_view written;
    bool operator==(const LowerPrefix&) const = default;
  };
  struct Prefix {
    Operand value;
    std::string_view written;
    bool operator==(const Prefix&) const = default;
  };

  std::variant<LowerEq, JsonEq, LowerPrefix, Prefix> shape;
  bool operator==(const TextFnShape&) const = default;
};

inline constexpr std::string_view kWrittenLike = "LIKE";
inline constexpr std::string_view kWrittenStartsWith = "starts_with";

// Every `column` is the last part of the name as written; `_key` has
// variants of its own.
struct Predicate {
  struct Compare {
    std::string column;
    CompareOp op = CompareOp::Eq;
    Operand value;
    bool operator==(const Compare&) const = default;
  };
  struct Between {
    std::string column;
    Operand lower, upper;
    bool operator==(const Between&) const = default;
  };
  struct IsNull {
    std::string column;
    bool negated = false;
    bool operator==(const IsNull&) const = default;
  };
  struct IsMissing {
    std::string column;
    bool operator==(const IsMissing&) const = default;
  };
  struct KeyCompare {
    CompareOp op = CompareOp::Eq;
    Operand value;
    bool operator==(const KeyCompare&) const = default;
  };
  struct KeyBetween {
    Operand lower, upper;
    bool operator==(const KeyBetween&) const = default;
  };
  struct Text {
    std::string column;
    TsQuery query;
    bool operator==(const Text&) const = default;
  };
  struct Spatial {
    SpatialOp predicate = SpatialOp::DWithin;
    std::string column;
    GeoArg argument;
    std::optional<Operand> metres;  // the radius of DWithin
    bool operator==(const Spatial&) const = default;
  };
  struct InList {
    std::string column;
    std::vector<Operand> values;  // at least one
    bool operator==(const InList&) const = default;
  };
  struct KeyInList {
    std::vector<Operand> values;
    bool operator==(const KeyInList&) const = default;
  };
  // The rows whose external key is among the values of `column` in `table`.
  struct Semi {
    std::string table;  // stored form
    std::string column;
    bool operator==(const Semi&) const = default;
  };
  struct Constant {
    bool value = false;
    bool operator==(const Constant&) const = default;
  };
  struct Time {
    std::string column;
    TimeShape shape;
    bool operator==(const Time&) const = default;
  };
  struct TextFn {
    std::string column;
    TextFnShape shape;
    bool operator==(const TextFn&) const = default;
  };

  std::variant<Compare, Between, IsNull, IsMissing, KeyCompare, KeyBetween, Text, Spatial, InList, KeyInList, Semi,
               Constant, Time, TextFn>
      value;

  template <typename V>
  const V* as() const {
    return std::get_if<V>(&value);
  }
  bool operator==(const Predicate&) const = default;
};

void fmt_debug(CompareOp op, std::string& out);
void fmt_debug(SpatialOp op, std::string& out);
void fmt_debug(const TsQuery& query, std::string& out);
void fmt_debug(const Clock& clock, std::string& out);
void fmt_debug(const DateOperand& operand, std::string& out);
void fmt_debug(const TimeShape& shape, std::string& out);
void fmt_debug(const TextFnShape& shape, std::string& out);
void fmt_debug(const Predicate& predicate, std::string& out);

// --- Grammar: one predicate (predicate_parse.cpp), IN lists
// (in_list_parse.cpp) and the clock operand (clock_parse.cpp).
struct PredicateRead {
  Predicate predicate;
  bool negated = false;  // the predicate consumed a NOT of its own (NOT IN, NOT LIKE, NOT BETWEEN)
};
LangResult<PredicateRead> predicate(front::Parser& p);
// A boolean column standing alone as a predicate, which holds when the
// column is `holds`: `col` reads as `col = TRUE`, and under NOT as `col =
// FALSE` (both leave out a NULL, as the bare column does); the words TRUE
// and FALSE are constants. None, with nothing consumed, when the cursor
// holds anything else.
LangResult<std::optional<Predicate>> bare_boolean(front::Parser& p, bool holds);
// One of = <> != < <= > >=; `label` names what stands before it.
LangResult<CompareOp> compare_op(front::Parser& p, std::string_view label);
LangResult<value::TimeUnit> extract_field(front::Parser& p);
LangResult<std::string> json_member(front::Parser& p);  // the quoted member after ->>
LangResult<Predicate> search_call(front::Parser& p);
LangResult<Predicate> to_tsvector_predicate(front::Parser& p);
// After IN: a value list, or a one-column subquery over the key. A list of
// more values than a boolean filter has leaves is a syntax error at the
// first value past the limit.
inline constexpr size_t kMaxInListValues = 64;
LangResult<Predicate> in_list(front::Parser& p, std::string column);
// CURRENT_TIMESTAMP, NOW() or CURRENT_DATE with +/- INTERVAL terms; none
// (nothing consumed) when the cursor holds no clock word.
LangResult<std::optional<Clock>> clock_operand(front::Parser& p);
LangResult<int64_t> interval_literal(front::Parser& p);  // cursor on INTERVAL

}  // namespace dravino::lang::sql
