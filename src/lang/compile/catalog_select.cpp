/*
 * Answers a SELECT or SHOW over a catalog relation while the statement is being prepared, with the
 * finished rows as the result. The relation builds its whole row list, and column names are
 * resolved to positions that index both relation.columns and the cells of a row. WHERE trees
 * become CatalogFilter trees and select items become copied columns or compiled row expressions. A
 * SELECT then filters, sorts, projects, removes duplicates and cuts to the limit, in that order,
 * since each step depends on the one before. Beside the rows, the result carries texts that
 * describe the driver, statement, filters and order.
 */
#include "lang/compile/catalog_select.h"

#include <fmt/format.h>

#include <algorithm>

#include "lang/compile/constant.h"
#include "lang/compile/expr_text.h"
#include "lang/compile/row_eval.h"
#include "lang/debug_render.h"
#include "lang/names.h"
#include "lang/overloaded.h"
#include "lang/tree_node.h"
#include "lang/try.h"
#include "lang/value/row_compare.h"
#include "lang/value/row_value_convert.h"

namespace dravino::lang::compile {

namespace {

using catalog::CatalogRelation;
using catalog::CatalogRow;
using value::RowOrder;

std::string relation_display(const CatalogRelation& relation) {
  return display_qualified_name(relation.schema, relation.name);
}

std::string_view compare_op_text(sql::CompareOp op) { return sql::compare_op_symbol(op); }

// Maps a three-way ordering to the truth of one operator. For 3 against 5 the ordering is Less, so
// Lt, Le and Ne hold.
bool compare_holds(sql::CompareOp op, RowOrder r) {
  // Must come before the switch: Ne, Le and Ge are written as "not that ordering", so an
  // incomparable pair would otherwise satisfy them.
  if (r == RowOrder::Incomparable) return false;
  switch (op) {
    case sql::CompareOp::Eq: return r == RowOrder::Equal;
    case sql::CompareOp::Ne: return r != RowOrder::Equal;
    case sql::CompareOp::Lt: return r == RowOrder::Less;
    case sql::CompareOp::Le: return r != RowOrder::Greater;
    case sql::CompareOp::Gt: return r == RowOrder::Greater;
    case sql::CompareOp::Ge: return r != RowOrder::Less;
  }
  return false;
}

std::string joined_sql_texts(const std::vector<RowValue>& values) {
  std::string out;
  for (const RowValue& v : values) out += (out.empty() ? "" : ", ") + v.sql_text();
  return out;
}

// Compiles one WHERE node; `conjunct` is the whole tree a refusal quotes.
class CatalogFilterCompiler {
 public:
  // Keeps references only, so the context, relation and tree must outlive the compiler;
  // compile_catalog_select uses it as a temporary within one expression.
  CatalogFilterCompiler(CompileCtx& ctx, const CatalogRelation& relation, const sql::WhereExpr& conjunct)
      : ctx_(ctx), relation_(relation), conjunct_(conjunct) {}

  // Walks the tree recursively. The node changes at each level while conjunct_ stays the same, so
  // a refusal deep inside a NOT or OR still quotes the full condition.
  LangResult<CatalogFilter> compile(const sql::WhereExpr& node) {
    using W = sql::WhereExpr;
    return std::visit(
        Overloaded{
            [&](const W::Leaf& leaf) { return predicate(leaf.predicate); },
            [&](const W::Not& n) -> LangResult<CatalogFilter> {
              auto inner = LANG_TRY(compile(*n.operand));
              // The operand is boxed because a CatalogFilter cannot hold another one directly by
              // value.
              return CatalogFilter{CatalogFilter::Not{boxed(std::move(inner))}};
            },
            [&](const W::And& a) -> LangResult<CatalogFilter> {
              return CatalogFilter{CatalogFilter::And{LANG_TRY(members(a.operands))}};
            },
            [&](const W::Or& o) -> LangResult<CatalogFilter> {
              return CatalogFilter{CatalogFilter::Or{LANG_TRY(members(o.operands))}};
            },
        },
        node.node);
  }

 private:
  LangResult<std::vector<CatalogFilter>> members(const std::vector<sql::WhereExpr>& operands) {
    std::vector<CatalogFilter> out;
    out.reserve(operands.size());
    // Keeps the operands in written order, which is the order sql_text prints and matches tests
    // them in. The first operand that fails to compile ends the loop.
    for (const sql::WhereExpr& operand : operands) out.push_back(LANG_TRY(compile(operand)));
    return out;
  }

  LangResult<CatalogFilter> predicate(const sql::Predicate& predicate) {
    using P = sql::Predicate;
    using F = CatalogFilter;
    return std::visit(
        Overloaded{
            [&](const P::Compare& c) -> LangResult<F> {
              // The column is resolved before the value, so an unknown column is reported without
              // folding the operand or noting it on the context.
              const uint64_t column = LANG_TRY(catalog_column(relation_, c.column));
              return F{F::Compare{column, c.op, LANG_TRY(catalog_filter_value(ctx_, c.value))}};
            },
            [&](const P::Between& b) -> LangResult<F> {
              const uint64_t column = LANG_TRY(catalog_column(relation_, b.column));
              RowValue low = LANG_TRY(catalog_filter_value(ctx_, b.lower));
              RowValue high = LANG_TRY(catalog_filter_value(ctx_, b.upper));
              return F{F::Between{column, std::move(low), std::move(high)}};
            },
            [&](const P::IsNull& n) -> LangResult<F> {
              F is_null{F::IsNull{LANG_TRY(catalog_column(relation_, n.column))}};
              if (!n.negated) return is_null;
              // IS NOT NULL has no node of its own: it is a Not around IsNull, and sql_text prints
              // it as NOT (x IS NULL).
              return F{F::Not{boxed(std::move(is_null))}};
            },
            [&](const P::InList& in) -> LangResult<F> {
              const uint64_t column = LANG_TRY(catalog_column(relation_, in.column));
              std::vector<RowValue> values;
              values.reserve(in.values.size());
              for (const sql::Operand& v : in.values) values.push_back(LANG_TRY(catalog_filter_value(ctx_, v)));
              return F{F::InList{column, std::move(values)}};
            },
            [&](const P::Constant& c) -> LangResult<F> { return F{F::Constant{c.value}}; },
            [&](const auto&) -> LangResult<F> {
              // The generic lambda takes every predicate type without an overload above, so a
              // newly added type is refused here at run time and does not stop the build.
              return std::unexpected(LangError::unsupported(fmt::format(
                  "a predicate over `{}` is a comparison, IN, BETWEEN or IS NULL on one of its own columns: the rows "
                  "are a bounded list built at prepare and there is no index over them, so a text search, a "
                  "geometry, a traversal or a semi-join has nothing here to answer it. Refused rather than answered "
                  "by a scan with a different meaning: {}",
                  relation_display(relation_), debug_text(conjunct_))));
            },
        },
        predicate.value);
  }

  CompileCtx& ctx_;
  const CatalogRelation& relation_;
  const sql::WhereExpr& conjunct_;
};

// Turns a parsed row expression into one that eval_row_expr can run on a catalog row, with column
// names replaced by positions. Nested arguments go through compile again, so an unsupported part
// at any depth refuses the whole expression.
class CatalogRowExprCompiler {
 public:
  CatalogRowExprCompiler(CompileCtx& ctx, const CatalogRelation& relation) : ctx_(ctx), relation_(relation) {}

  LangResult<CompiledRowExpr> compile(const sql::ParsedRowExpr& expr) {
    using P = sql::ParsedRowExpr;
    using C = CompiledRowExpr;
    return std::visit(
        Overloaded{
            [&](const P::Column& c) -> LangResult<C> {
              auto found = std::ranges::find_if(relation_.columns, [&](const catalog::CatalogColumn& column) {
                return eq_ignore_ascii_case(column.name, c.name);
              });
              if (found == relation_.columns.end()) {
                return std::unexpected(LangError::engine(
                    fmt::format("`{}` has no column `{}`", relation_display(relation_), c.name)));
              }
              // The distance from the first column is the cell index used later, so a row's cells
              // must stand in the same order as relation_.columns.
              return C{C::Column{static_cast<uint64_t>(found - relation_.columns.begin())}};
            },
            [&](const P::Lit& l) -> LangResult<C> {
              // Only null, boolean, number and string literals pass. Any other operand, such as a
              // parameter like $1, is refused before eval_constant is called.
              const bool constant = l.value.as<sql::Operand::Null>() || l.value.as<sql::Operand::Bool>() ||
                                    l.value.as<sql::Operand::Num>() || l.value.as<sql::Operand::Str>();
              if (!constant) return std::unexpected(refusal(expr));
              auto json = LANG_TRY(eval_constant(ctx_.bind_context(), l.value));
              return C{C::Lit{value::row_value_of_json(std::move(json))}};
            },
            [&](const P::CastText& c) -> LangResult<C> {
              auto arg = LANG_TRY(compile(*c.arg));
              return C{C::CastText{boxed(std::move(arg))}};
            },
            [&](const P::Str& s) -> LangResult<C> {
              std::vector<C> args;
              args.reserve(s.args.size());
              // Arguments are compiled left to right and keep their places, since the function
              // receives them by position.
              for (const P& arg : s.args) args.push_back(LANG_TRY(compile(arg)));
              return C{C::Str{s.func, std::move(args)}};
            },
            [&](const P::Concat& c) -> LangResult<C> {
              auto left = LANG_TRY(compile(*c.left));
              auto right = LANG_TRY(compile(*c.right));
              return C{C::Concat{boxed(std::move(left)), boxed(std::move(right))}};
            },
            [&](const auto&) -> LangResult<C> { return std::unexpected(refusal(expr)); },
        },
        expr.node);
  }

 private:
  // Quotes the expression it is given, which is the nested part where compilation stopped, unlike
  // the filter compiler's refusal with its whole condition.
  static LangError refusal(const sql::ParsedRowExpr& expr) {
    return LangError::unsupported(fmt::format(
        "`{}` over a catalog view: its columns are text, names and small integers, so the row functions over them "
        "are the §4.1 STRING set, `||` and `::text`. A §4.2 date/time function, a cast to date and arithmetic have "
        "nothing here to act on",
        render_row_expr(expr)));
  }

  CompileCtx& ctx_;
  const CatalogRelation& relation_;
};

// One output of a catalog SELECT: a column copied, or an expression over the
// whole relation row.
using CatalogOutput = std::variant<uint64_t, CompiledRowExpr>;

// Builds one output row in select-list order. An expression that fails on this row returns its
// error, and the caller then gives up the whole SELECT.
LangResult<std::vector<RowValue>> project(const std::vector<CatalogOutput>& outputs, const CatalogRow& row) {
  std::vector<RowValue> out;
  out.reserve(outputs.size());
  for (const CatalogOutput& output : outputs) {
    if (const auto* column = std::get_if<uint64_t>(&output)) {
      // The cell is copied, not moved, because the same column may be selected twice or be read by
      // a later expression: in SELECT name, name both outputs need it.
      out.push_back(row[*column]);
    } else {
      out.push_back(LANG_TRY(eval_row_expr(std::get<CompiledRowExpr>(output), row)));
    }
  }
  return out;
}

// The first row of each group whose values show the same texts, in order.
void keep_distinct(std::vector<std::vector<RowValue>>& rows) {
  // A plain list searched from the start for each row, so the cost grows with rows times distinct
  // rows; it relies on catalog lists being short.
  std::vector<std::string> seen;
  std::erase_if(rows, [&](const std::vector<RowValue>& row) {
    std::string key;
    for (size_t i = 0; i < row.size(); ++i) {
      // The separator marks where one value's text ends. Without it the texts "ab", "c" and "a",
      // "bc" would both give the key "abc", and the second row would be dropped as a duplicate.
      if (i) key += '\x01';
      key += row[i].sql_text();
    }
    if (std::ranges::find(seen, key) != seen.end()) return true;
    seen.push_back(std::move(key));
    return false;
  });
}

// The relation's rows, its builder's notice passed on to the client.
LangResult<std::vector<CatalogRow>> built_rows(CompileCtx& ctx, const CatalogRelation& relation) {
  catalog::CatalogRows built = LANG_TRY(relation.build_rows(ctx.database));
  // The notice is passed on as soon as the rows exist, so it stays on the context even if a later
  // step refuses the statement.
  if (built.notice) ctx.notices.push_back(std::move(*built.notice));
  // The explicit move is needed because a member of a local is not moved implicitly on return;
  // without it the whole list would be copied.
  return std::move(built.rows);
}

// The count is that of the rows built, so callers must take it before any filter removes rows.
std::string driver_text(const CatalogRelation& relation, size_t built) {
  return fmt::format("rows({}): {} row(s) built from the catalog at prepare", relation_display(relation), built);
}

}  // namespace

// Tests one row by walking the filter tree. Cells are indexed with positions that catalog_column
// found at compile time, so the row must come from the same relation as the filter.
bool CatalogFilter::matches(const CatalogRow& row) const {
  using value::compare_row_values;
  return std::visit(
      Overloaded{
          [&](const Compare& c) { return compare_holds(c.op, compare_row_values(row[c.column], c.value)); },
          [&](const InList& in) {
            // A list value that cannot be compared with the cell just fails to match, and an empty
            // list matches no row.
            return std::ranges::any_of(
                in.values, [&](const RowValue& v) { return compare_row_values(row[in.column], v) == RowOrder::Equal; });
          },
          [&](const Between& b) {
            // Both bounds are inclusive. For BETWEEN 2 AND 5, a cell of 2 is Equal to the low
            // bound and Less than the high one, so it passes; 6 is Greater than the high bound and
            // fails.
            const RowOrder low = compare_row_values(row[b.column], b.low);
            if (low == RowOrder::Less || low == RowOrder::Incomparable) return false;
            const RowOrder high = compare_row_values(row[b.column], b.high);
            return high == RowOrder::Less || high == RowOrder::Equal;
          },
          [&](const IsNull& n) { return row[n.column].is_null_or_missing(); },
          [&](const Constant& c) { return c.value; },
          [&](const Not& n) { return !n.inner->matches(row); },
          [&](const And& a) { return std::ranges::all_of(a.members, [&](const CatalogFilter& f) { return f.matches(row); }); },
          [&](const Or& o) { return std::ranges::any_of(o.members, [&](const CatalogFilter& f) { return f.matches(row); }); },
      },
      node);
}

// Renders the compiled tree back to SQL for the result's filter list, with the relation's own
// column spelling in place of the query's.
std::string CatalogFilter::sql_text(const CatalogRelation& relation) const {
  auto name = [&](uint64_t column) { return relation.columns[column].name; };
  auto joined = [&](const std::vector<CatalogFilter>& members, std::string_view separator) {
    std::string out;
    // Only OR groups and NOT operands get parentheses. AND binds tighter than OR, so (a OR b) AND
    // c and (a AND b OR c) both keep their meaning as printed.
    for (const CatalogFilter& f : members) out += (out.empty() ? "" : std::string(separator)) + f.sql_text(relation);
    return out;
  };
  return std::visit(
      Overloaded{
          [&](const Compare& c) {
            return fmt::format("{} {} {}", name(c.column), compare_op_text(c.op), c.value.sql_text());
          },
          [&](const InList& in) { return fmt::format("{} IN ({})", name(in.column), joined_sql_texts(in.values)); },
          [&](const Between& b) {
            return fmt::format("{} BETWEEN {} AND {}", name(b.column), b.low.sql_text(), b.high.sql_text());
          },
          [&](const IsNull& n) { return fmt::format("{} IS NULL", name(n.column)); },
          [&](const Constant& c) { return std::string(c.value ? "true" : "false"); },
          [&](const Not& n) { return fmt::format("NOT ({})", n.inner->sql_text(relation)); },
          [&](const And& a) { return joined(a.members, " AND "); },
          [&](const Or& o) { return fmt::format("({})", joined(o.members, " OR ")); },
      },
      node);
}

// Resolves a name to its position, ignoring ASCII case and taking the first match. That position
// indexes row cells as well as relation.columns.
LangResult<uint64_t> catalog_column(const CatalogRelation& relation, std::string_view name) {
  for (size_t i = 0; i < relation.columns.size(); ++i) {
    if (eq_ignore_ascii_case(relation.columns[i].name, name)) return i;
  }
  // The list of names is built only after the search has failed, for the error text; columns a and
  // b give "a, b".
  std::string names;
  for (const catalog::CatalogColumn& column : relation.columns) {
    names += fmt::format("{}{}", names.empty() ? "" : ", ", column.name);
  }
  return std::unexpected(LangError::engine(
      fmt::format("`{}` has no column `{}`; it has {}", relation_display(relation), name, names)));
}

// Folds a filter operand to one fixed value. Matching then compares every row with that value and
// does not evaluate the operand again.
LangResult<RowValue> catalog_filter_value(CompileCtx& ctx, const sql::Operand& operand) {
  // The notes are made before the fold, so they are on the context even when eval_constant returns
  // an error.
  ctx.note_prepare_fold(operand, "a filter over a catalog view, which is applied at prepare");
  ctx.note_prepare_fold(operand, "a value read into the plan");
  auto json = LANG_TRY(eval_constant(ctx.bind_context(), operand));
  return value::row_value_of_json(std::move(json));
}

// Entry point for code that cannot name CatalogRowExprCompiler, which is local to this source
// file.
LangResult<CompiledRowExpr> compile_catalog_row_expr(CompileCtx& ctx, const CatalogRelation& relation,
                                                     const sql::ParsedRowExpr& expr) {
  return CatalogRowExprCompiler(ctx, relation).compile(expr);
}

// Gives a shortened statement, not one to run again. Selecting name and a function of it with a
// condition and a limit reads "SELECT name, ? FROM r WHERE ... LIMIT 5". The conditions and the
// sort key are reported in separate fields of the result.
std::string catalog_select_text(const CatalogRelation& relation, const sql::SelectStatement& select) {
  std::string items;
  for (const sql::SelectItem& item : select.items) {
    if (!items.empty()) items += ", ";
    if (item.expr.as<sql::SelectExpr::Star>()) {
      items += "*";
    } else if (const auto* column = item.expr.as<sql::SelectExpr::Column>()) {
      items += item.alias ? fmt::format("{} AS {}", column->name, *item.alias) : column->name;
    } else {
      items += "?";
    }
  }
  return fmt::format("SELECT {}{} FROM {}{}{}", select.distinct ? "DISTINCT " : "", items, relation_display(relation),
                     select.conjuncts.empty() ? "" : " WHERE ...",
                     select.limit ? fmt::format(" LIMIT {}", *select.limit) : std::string());
}

// Runs the whole SELECT and returns its rows. The row list is changed in place step by step, so
// moving a step changes the answer.
LangResult<CatalogRows> compile_catalog_select(CompileCtx& ctx, const CatalogRelation& relation,
                                               const sql::SelectStatement& select, bool explain_only) {
  const std::string display = relation_display(relation);
  // This refusal and the next one come before the rows are built, so a grouped or aggregate query
  // costs no catalog read and leaves no builder notice.
  if (select.group_by || !select.having.empty()) {
    return std::unexpected(LangError::unsupported(fmt::format(
        "GROUP BY / HAVING over `{}`: the catalog views are a bounded in-memory row list with no aggregate driver, "
        "so a folded answer over them has no atomic. Read the rows and fold them in the caller",
        display)));
  }
  // One aggregate anywhere in the list refuses the statement, even beside plain columns.
  if (std::ranges::any_of(select.items, [](const sql::SelectItem& i) { return i.expr.as<sql::SelectExpr::Aggregate>(); })) {
    return std::unexpected(LangError::unsupported(fmt::format(
        "an aggregate over `{}`: the catalog views are a bounded in-memory row list with no aggregate driver. Read "
        "the rows and fold them in the caller",
        display)));
  }
  std::vector<CatalogRow> rows = LANG_TRY(built_rows(ctx, relation));
  // Taken now because the filter below shrinks rows, while the driver text reports how many were
  // built.
  const size_t built = rows.size();

  // The two lists grow together, one name for each output, so that column headings line up with
  // the projected cells.
  std::vector<CatalogOutput> outputs;
  std::vector<std::string> names;
  for (const sql::SelectItem& item : select.items) {
    using S = sql::SelectExpr;
    if (item.expr.as<S::Star>()) {
      // A star expands where it stands, so SELECT *, name returns name twice.
      for (size_t i = 0; i < relation.columns.size(); ++i) {
        outputs.emplace_back(uint64_t{i});
        names.emplace_back(relation.columns[i].name);
      }
    } else if (const auto* column = item.expr.as<S::Column>()) {
      outputs.emplace_back(LANG_TRY(catalog_column(relation, column->name)));
      // Without an alias the heading keeps the query's spelling: SELECT NAME over a column called
      // name is headed NAME, while a star would give name.
      names.push_back(item.alias.value_or(column->name));
    } else if (const auto* function = item.expr.as<S::Function>()) {
      outputs.emplace_back(LANG_TRY(compile_catalog_row_expr(ctx, relation, *function->expr)));
      names.push_back(item.alias ? *item.alias : render_row_expr(*function->expr));
    } else {
      return std::unexpected(LangError::unsupported(fmt::format(
          "`{}` answers columns of the catalog, so its select list is `*`, its own column names, or a §4.1 string "
          "function over one of them; {} is none of those",
          display, debug_text(item.expr))));
    }
  }

  std::vector<CatalogFilter> filters;
  filters.reserve(select.conjuncts.size());
  for (const sql::WhereExpr& conjunct : select.conjuncts) {
    // The conjunct is passed twice: once as the tree a refusal quotes, once as the node where the
    // walk begins.
    filters.push_back(LANG_TRY(CatalogFilterCompiler(ctx, relation, conjunct).compile(conjunct)));
  }
  // A row stays only if all filters match, and with no conjuncts every row stays. This runs on
  // full relation rows, so WHERE may use a column that is not selected.
  std::erase_if(rows, [&](const CatalogRow& row) {
    return !std::ranges::all_of(filters, [&](const CatalogFilter& f) { return f.matches(row); });
  });

  std::optional<std::string> order;
  if (select.order_by) {
    const auto* column = select.order_by->as<sql::OrderKey::Column>();
    if (!column) {
      return std::unexpected(LangError::unsupported(fmt::format(
          "`{}` is ordered by one of its own columns: a distance, a vector or a ranking key names an index, and a "
          "catalog view has none",
          display)));
    }
    // The key is looked up in the relation before projection. It may therefore be a column that is
    // not selected, but a select-list alias is not found.
    const uint64_t position = LANG_TRY(catalog_column(relation, column->column));
    std::ranges::stable_sort(rows, [&](const CatalogRow& x, const CatalogRow& y) {
      return value::compare_rows_by_column(position, x, y);
    });
    // Descending order reverses the finished ascending sort, so ties are reversed too. If b and c
    // tie and were built in that order, ASC gives b, c and DESC gives c, b.
    if (select.order_by->descending) std::ranges::reverse(rows);
    order = fmt::format("{} {}", column->column, select.order_by->descending ? "DESC" : "ASC");
  }

  CatalogRows out;
  out.rows.reserve(rows.size());
  // Every row left is projected before the limit is applied, so an expression that fails on a row
  // past the limit still fails the statement.
  for (const CatalogRow& row : rows) out.rows.push_back(LANG_TRY(project(outputs, row)));
  // Compares projected rows, so two rows that differ only in a column not selected count as one.
  // It must run before the limit: x, x, y with LIMIT 2 gives x, y, whereas cutting first would
  // leave only x.
  if (select.distinct) keep_distinct(out.rows);
  // The size test keeps resize from growing the list, which would pad a short result with empty
  // rows.
  if (select.limit && out.rows.size() > *select.limit) out.rows.resize(*select.limit);

  out.limit = select.limit;
  out.columns = std::move(names);
  out.driver = driver_text(relation, built);
  out.statement = catalog_select_text(relation, select);
  for (const CatalogFilter& f : filters) out.filters.push_back(f.sql_text(relation));
  out.order = std::move(order);
  out.distinct = select.distinct;
  // Only recorded for the caller; the rows above are built and filtered whether or not it is set.
  out.explain_only = explain_only;
  return out;
}

// The simpler path behind SHOW: at most one equality filter, and plain columns in the order asked
// for, with an empty list meaning all of them. The statement text comes from the caller and is
// stored as given.
LangResult<CatalogRows> catalog_rows(CompileCtx& ctx, std::string_view relation_name, std::string statement,
                                     std::optional<CatalogRowsFilter> filter, std::vector<std::string_view> columns) {
  const CatalogRelation* relation = CatalogRelation::lookup(relation_name);
  // Must stand before the first dereference. The check treats an unknown relation as a broken
  // internal rule, not as a user error to return.
  kernel::check(relation != nullptr, "a SHOW names a relation outside the catalog table");
  std::vector<CatalogRow> rows = LANG_TRY(built_rows(ctx, *relation));
  CatalogRows out;
  // Written before the filter runs, so it counts all the rows built, as in compile_catalog_select.
  out.driver = driver_text(*relation, rows.size());
  if (filter) {
    const uint64_t position = LANG_TRY(catalog_column(*relation, filter->column));
    out.filters.push_back(fmt::format("{} = '{}'", filter->column, filter->value));
    std::erase_if(rows, [&](const CatalogRow& row) {
      // The kind is tested first, so as_text is called on text cells only and a cell of any other
      // kind drops its row. The value must match exactly, case included, although the column name
      // was looked up without regard to case.
      return row[position].kind() != RowValue::Kind::Text || row[position].as_text() != filter->value;
    });
  }
  std::vector<uint64_t> positions;
  if (columns.empty()) {
    for (size_t i = 0; i < relation->columns.size(); ++i) positions.push_back(i);
  } else {
    for (std::string_view column : columns) positions.push_back(LANG_TRY(catalog_column(*relation, column)));
  }
  // Headings use the relation's spelling, even if the caller wrote a column name in another case.
  for (uint64_t p : positions) out.columns.emplace_back(relation->columns[p].name);
  out.rows.reserve(rows.size());
  for (CatalogRow& row : rows) {
    std::vector<RowValue> projected;
    projected.reserve(positions.size());
    // Cells are moved out because the source rows are not read again. A caller must therefore name
    // each column at most once, since a second use would read a cell already moved from.
    for (uint64_t p : positions) projected.push_back(std::move(row[p]));
    out.rows.push_back(std::move(projected));
  }
  out.statement = std::move(statement);
  return out;
}

}  // namespace dravino::lang::compile
