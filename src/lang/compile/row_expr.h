// Compiled row expressions: the computed columns of a SELECT list and the
// values of UPDATE assignments, compiled once per statement and then
// evaluated over each row without the catalog. Column names become slots of
// the statement's referenced-column list, literals and parameters become
// values, the statement clock is folded in, and a column declared DATE,
// TIMESTAMP or TIMESTAMPTZ that reaches text is wrapped to be formatted as a
// date or timestamp rather than shown as its microseconds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/engine/store/kind.h"
#include "lang/box.h"
#include "lang/compile/bind_context.h"
#include "lang/lang_error.h"
#include "lang/sql/row_expr.h"
#include "lang/tree_node.h"
#include "lang/value/row_value.h"

namespace dravino::lang::compile {

using value::RowValue;

struct CompiledRowExpr {
  struct Column {
    uint64_t slot = 0;  // index into the statement's referenced-column list
    bool operator==(const Column&) const = default;
  };
  struct Lit {
    RowValue value;
    bool operator==(const Lit&) const = default;
  };
  struct Micros {  // the folded clock, current_date or an interval
    int64_t micros = 0;
    bool operator==(const Micros&) const = default;
  };
  struct Extract {
    value::TimeUnit unit;
    Box<CompiledRowExpr> arg;
    bool operator==(const Extract&) const = default;
  };
  struct Trunc {
    value::TimeUnit unit;
    Box<CompiledRowExpr> arg;
    bool operator==(const Trunc&) const = default;
  };
  using Age = BinaryNode<CompiledRowExpr, 0>;  // left - right
  struct ToChar {
    Box<CompiledRowExpr> arg;
    std::string format;  // one of the templates to_char knows
    bool operator==(const ToChar&) const = default;
  };
  using ToTimestamp = UnaryNode<CompiledRowExpr, 0>;
  using ToDate = UnaryNode<CompiledRowExpr, 1>;
  using CastDate = UnaryNode<CompiledRowExpr, 2>;
  using CastText = UnaryNode<CompiledRowExpr, 3>;
  // A temporal column on its way to text.
  struct TemporalText {
    bool date_only = false;
    Box<CompiledRowExpr> arg;
    bool operator==(const TemporalText&) const = default;
  };
  struct Str {
    sql::StrFunc func = sql::StrFunc::Lower;
    std::vector<CompiledRowExpr> args;  // as written; the count is checked per row
    bool operator==(const Str&) const = default;
  };
  using Add = BinaryNode<CompiledRowExpr, 1>;
  using Sub = BinaryNode<CompiledRowExpr, 2>;
  using Concat = BinaryNode<CompiledRowExpr, 3>;
  struct Geo {
    sql::GeoOutput func;
    Box<CompiledRowExpr> arg;
    bool operator==(const Geo&) const = default;
  };

  std::variant<Column, Lit, Micros, Extract, Trunc, Age, ToChar, ToTimestamp, ToDate, CastDate, CastText,
               TemporalText, Str, Add, Sub, Concat, Geo>
      node;

  bool operator==(const CompiledRowExpr&) const = default;
};

// A declared column as a row expression reads it: its kind, and for an Int
// column declared DATE, TIMESTAMP or TIMESTAMPTZ that it holds an instant.
struct RowColumn {
  enum class Temporal : uint8_t { None, Date, Timestamp };
  engine::store::Kind kind = engine::store::Kind::Text;
  Temporal temporal = Temporal::None;
};

// What compiling a row expression reads and writes of its statement. The
// statement's compile context provides it.
class RowExprScope {
 public:
  // The declared column of exactly that name in the statement's collection;
  // an undeclared name or an unreadable catalog is the error.
  virtual LangResult<RowColumn> column(std::string_view name) = 0;
  // The database and parameters constants fold against.
  virtual const BindContext& bind() = 0;
  // The statement clock, microseconds since 1970, read once per compile.
  virtual int64_t clock() = 0;
  // The note "{} is folded at prepare by {what}" when the operand can only be
  // known once the statement is bound.
  virtual void note_prepare_fold(const sql::Operand& operand, std::string_view what) = 0;
  // Adds a fold note unless an equal one is there.
  virtual void add_fold_note(std::string note) = 0;

 protected:
  ~RowExprScope() = default;
};

// Compiles `expr`, appending the names it reads to `columns` (each name
// once, in the order of first reference). The first error ends it; names
// appended before stay.
LangResult<CompiledRowExpr> compile_row_expr(RowExprScope& scope, const sql::ParsedRowExpr& expr,
                                             std::vector<std::string>& columns);

// "lower" .. "starts_with", as messages and SQL texts name the function.
std::string_view str_func_name(sql::StrFunc func);
// "st_asbinary" .. "st_srid", as messages name the function.
std::string_view geo_func_name(const sql::GeoOutput& func);

}  // namespace dravino::lang::compile
