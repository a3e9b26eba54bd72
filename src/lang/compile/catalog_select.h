// Statements answered from the built-in catalog relations: a SELECT over one
// of them, the SHOW statements, and the SELECT of constants. The relation's
// rows are built once from the live catalog while the statement compiles,
// then filtered, ordered, projected, de-duplicated and cut to the LIMIT;
// the compiled CatalogRows carries the finished rows, so running it reads
// nothing and a prepared one answers its compilation's rows every time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lang/box.h"
#include "lang/catalog/catalog_relation.h"
#include "lang/compile/compile_ctx.h"
#include "lang/compile/row_expr.h"
#include "lang/lang_error.h"
#include "lang/sql/select_statement.h"
#include "lang/sql/session.h"
#include "lang/value/row_answer.h"
#include "lang/value/row_value.h"

namespace dravino::lang::compile {

// One compiled WHERE conjunct over a catalog relation; `column` is a
// position in the relation's column list. A Null or Missing value satisfies
// no comparison, IN or BETWEEN (`<>` included), only IS NULL.
struct CatalogFilter {
  struct Compare {
    uint64_t column = 0;
    sql::CompareOp op = sql::CompareOp::Eq;
    RowValue value;
    bool operator==(const Compare&) const = default;
  };
  struct InList {
    uint64_t column = 0;
    std::vector<RowValue> values;
    bool operator==(const InList&) const = default;
  };
  struct Between {  // both bounds included
    uint64_t column = 0;
    RowValue low, high;
    bool operator==(const Between&) const = default;
  };
  struct IsNull {  // Null or Missing
    uint64_t column = 0;
    bool operator==(const IsNull&) const = default;
  };
  struct Constant {
    bool value = false;
    bool operator==(const Constant&) const = default;
  };
  struct Not {
    Box<CatalogFilter> inner;
    bool operator==(const Not&) const = default;
  };
  struct And {  // the empty list holds
    std::vector<CatalogFilter> members;
    bool operator==(const And&) const = default;
  };
  struct Or {  // the empty list does not hold
    std::vector<CatalogFilter> members;
    bool operator==(const Or&) const = default;
  };

  std::variant<Compare, InList, Between, IsNull, Constant, Not, And, Or> node;

  bool matches(const catalog::CatalogRow& row) const;
  // The condition as SQL, columns by the relation's own names.
  std::string sql_text(const catalog::CatalogRelation& relation) const;
  bool operator==(const CatalogFilter&) const = default;
};

// The payload of CompiledKind::CatalogRows: the finished answer and what
// EXPLAIN tells of how it was made.
struct CatalogRows {
  std::optional<uint64_t> limit;  // none for SHOW
  std::vector<std::string> columns;
  std::vector<std::vector<RowValue>> rows;
  std::string driver;     // where the rows came from and how many were built
  std::string statement;  // the statement as EXPLAIN shows it
  std::vector<std::string> filters;  // one SQL text per WHERE conjunct
  std::optional<std::string> order;  // "{column} ASC|DESC"
  bool distinct = false;
  bool explain_only = false;  // EXPLAIN SELECT: answered by explain()

  // A copy of the columns and rows; reads nothing and never fails.
  value::RowAnswer run() const;
  // "statement: ...", "driver: ...", "columns: ...", "filters: ...", "order:
  // ...", "distinct: ...", "limit: ...", "rows: ...", "work: ...", each
  // line ended by a line feed.
  std::string explain() const;
  bool operator==(const CatalogRows&) const = default;
};

// A SELECT whose FROM names a catalog relation (EXPLAIN SELECT with
// `explain_only`).
LangResult<CatalogRows> compile_catalog_select(CompileCtx& ctx, const catalog::CatalogRelation& relation,
                                               const sql::SelectStatement& select, bool explain_only);

// A filter of a SHOW: only rows whose value at `column` is the Text of
// exactly these bytes.
struct CatalogRowsFilter {
  std::string column;
  std::string value;
};
// The rows of one db_* relation for a SHOW statement, optionally filtered
// and projected to `columns` (empty: every column). `relation` must be one
// of the table's names.
LangResult<CatalogRows> catalog_rows(CompileCtx& ctx, std::string_view relation, std::string statement,
                                     std::optional<CatalogRowsFilter> filter, std::vector<std::string_view> columns);

// The position of a column, its name matched ASCII case-insensitively;
// Engine "`{}` has no column `{}`; it has {}" otherwise.
LangResult<uint64_t> catalog_column(const catalog::CatalogRelation& relation, std::string_view name);

// A constant operand folded at prepare to a row value: an integer keeps its
// exact value (beyond i64, the nearest Float).
LangResult<RowValue> catalog_filter_value(CompileCtx& ctx, const sql::Operand& operand);

// The select list of a catalog SELECT may compute the string functions, ||
// and ::text over the relation's columns, whose slots are positions in the
// relation's column list.
LangResult<CompiledRowExpr> compile_catalog_row_expr(CompileCtx& ctx, const catalog::CatalogRelation& relation,
                                                     const sql::ParsedRowExpr& expr);

// "SELECT [DISTINCT ]items FROM relation[ WHERE ...][ LIMIT n]": items as
// `*`, a column, "column AS alias", or "?" for anything computed.
std::string catalog_select_text(const catalog::CatalogRelation& relation, const sql::SelectStatement& select);

// The SHOW statements and the SELECT of constants, answered at prepare.
LangResult<CatalogRows> compile_show(CompileCtx& ctx, const sql::ShowKind& show);
LangResult<CatalogRows> compile_fromless_select(CompileCtx& ctx, const sql::FromlessSelect& select);

}  // namespace dravino::lang::compile
