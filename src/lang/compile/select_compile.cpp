/*
 * Compiles a parsed SELECT into a CompiledSelect: limit, collection, filters, order and output
 * columns. compile_select() first sets constant predicates aside, then resolves the collection
 * that every later step looks names up in. OutputBuild then turns the select items into labels
 * paired with output values, adding columns and functions to the same CompiledSelect as it goes.
 * Notices gather in the shared CompileCtx along the way, and the first error ends the compile.
 */
#include "lang/compile/select_compile.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/engine/database/database.h"
#include "lang/compile/column_lookup.h"
#include "lang/compile/expr_text.h"
#include "lang/compile/relations.h"
#include "lang/compile/row_scope.h"
#include "lang/compile/where.h"
#include "lang/local_ef_search.h"
#include "lang/overloaded.h"
#include "lang/try.h"

namespace dravino::lang::compile {

namespace {

using engine::catalog::IndexFamily;
using engine::catalog::IndexState;
using sql::OrderKey;
using sql::SelectExpr;

// The search-list size the notice quotes when the statement set no ef_search of its own.
constexpr uint64_t kDefaultEf = 100;

// The slot of `name` in the referenced-column list, appended when new.
uint64_t input_slot(std::vector<std::string>& columns, std::string_view name) {
  // Follows the same find-or-append rule as compile_row_expr(), so a column that is both selected
  // plainly and read by a function takes one slot in the shared list.
  auto found = std::ranges::find(columns, name);
  if (found != columns.end()) return static_cast<uint64_t>(found - columns.begin());
  columns.emplace_back(name);
  return columns.size() - 1;
}

// The first ready index of `family` over exactly `column`.
std::optional<uint64_t> first_ready(const std::vector<engine::catalog::IndexDescriptor>& indexes,
                                    std::string_view column, IndexFamily family) {
  // An index that exists but is not Ready is passed over, so the caller sees it as absent. Among
  // several ready ones the first in list order wins.
  for (const auto& index : indexes) {
    if (index.field == column && index.family == family && index.lifecycle.state == IndexState::Ready) return index.id;
  }
  return std::nullopt;
}

// Binds the target vector and records both the exact and the approximate index when they exist,
// rather than choosing one. It fails only when binding or the index lookup fails, or when the
// column has neither kind ready.
LangResult<SelectOrder::Vector> compile_vector_order(CompileCtx& ctx, uint32_t collection, const OrderKey::Vector& v) {
  SelectOrder::Vector out;
  out.metric = metric_of(v.op);
  out.vector = LANG_TRY(bind_vector(ctx.bind_context(), v.target));
  // The bound vector holds only for the current parameters, so the target as written is kept to be
  // bound again. A target that needs no binding leaves this empty.
  if (v.target.needs_binding()) out.rebind = v.target;
  const auto& indexes = *LANG_TRY(ctx.indexes(collection));
  out.exact = first_ready(indexes, v.column, IndexFamily::ExactVector);
  std::string_view approximate_name = "vamana graph index";
  out.approximate = first_ready(indexes, v.column, IndexFamily::VamanaGraph);
  // The vamana graph is preferred, and the quantized index is looked for only without one. The
  // name changes along with the id so that the notice names the index actually recorded.
  if (!out.approximate) {
    out.approximate = first_ready(indexes, v.column, IndexFamily::QuantizedVector);
    approximate_name = "quantized index";
  }
  const std::optional<uint64_t> ef = local_ef_search();
  // An approximate answer is announced when there is no exact index or when ef_search was set.
  // With both indexes and no setting nothing is said; with both and ef_search = 40 the notice says
  // ef=40; with only an approximate index and no setting it says ef=100.
  if (out.approximate && (!out.exact || ef)) {
    ctx.notices.push_back(fmt::format(
        "ORDER BY a vector distance on `{}` is APPROXIMATE (ef={}): the {} answers it, and the shortlist bounds the "
        "whole result set of this prepared query",
        v.column, ef.value_or(kDefaultEf), approximate_name));
  } else if (!out.approximate && out.exact && ef) {
    ctx.notices.push_back(fmt::format(
        "SET LOCAL ef_search = {} was seen but `{}` has only an exact vector index; the answer is exact and the "
        "shortlist bound is unused",
        *ef, v.column));
  } else if (!out.approximate && !out.exact) {
    return std::unexpected(LangError::unsupported(fmt::format(
        "no vector index on `{0}`: a vector order names the exact family (page-order sidecar scan), the quantized one "
        "(compact scan then f32 rerank) or the vamana graph (a walk of the nodes the search list reaches, then the "
        "same f32 rerank). `CREATE INDEX i ON t USING exact ({0})`, `USING quantized ({0})` or `USING vamana ({0})`; "
        "docs/lang/INDEX_CONTRACT.md says why this one is not automatic",
        v.column)));
  }
  return out;
}

// Maps each kind of ORDER BY key to its compiled order and refuses directions the engine's orders
// cannot walk. Scalar and score keys accept both directions, `_id`, nearest and vector keys only
// ascending, and text rank only descending.
LangResult<SelectOrder> compile_order(CompileCtx& ctx, uint32_t collection, const std::optional<OrderKey>& order) {
  if (!order) return SelectOrder{SelectOrder::None{}};
  const bool descending = order->descending;
  return std::visit(
      Overloaded{
          [&](const OrderKey::Column& c) -> LangResult<SelectOrder> {
            // Tested before the index lookup because `_id` is ordered by the primary tree and
            // needs no scalar index.
            if (c.column == "_id") {
              if (descending) {
                return std::unexpected(LangError::unsupported(
                    "ORDER BY _id DESC: QueryOrder::EntityId ascends; the primary tree is walked forwards"));
              }
              return SelectOrder{SelectOrder::EntityId{}};
            }
            const uint64_t index =
                LANG_TRY(ctx.require_index(collection, c.column, IndexNeed::Scalar, std::nullopt, "a scalar index"));
            return SelectOrder{SelectOrder::Scalar{index, descending}};
          },
          [&](const OrderKey::Nearest& n) -> LangResult<SelectOrder> {
            // The direction is checked before the index and the point, so a DESC is refused with
            // this message even when the column has no point index.
            if (descending) {
              return std::unexpected(LangError::unsupported(
                  "ORDER BY <-> DESC: QueryOrder::Distance refuses Descending at prepare -- there is no reverse KNN "
                  "walk, and treating DESC as ASC would answer a different question"));
            }
            SelectOrder::Distance out;
            out.index = LANG_TRY(ctx.require_index(collection, n.column, IndexNeed::Point, std::nullopt, "a point index"));
            out.centre = LANG_TRY(bind_point(ctx.bind_context(), n.point));
            out.rebind = keep_point_operands(n.point);
            return SelectOrder{std::move(out)};
          },
          [&](const OrderKey::Vector& v) -> LangResult<SelectOrder> {
            if (descending) {
              return std::unexpected(
                  LangError::unsupported("ORDER BY <=> DESC: a vector order ascends by distance; the nearest is first"));
            }
            return SelectOrder{LANG_TRY(compile_vector_order(ctx, collection, v))};
          },
          [&](const OrderKey::Text& t) -> LangResult<SelectOrder> {
            // Unlike the other keys, the query compiles before the direction is checked, so a bad
            // column or query is reported ahead of the ASC refusal.
            RankQuery query = LANG_TRY(compile_rank_query(ctx, collection, t.column, t.query));
            if (!descending) {
              return std::unexpected(LangError::unsupported(
                  "ORDER BY ts_rank_cd(...) ASC: QueryOrder::Bm25 ranks best-first and has no ascending form; write "
                  "DESC"));
            }
            return SelectOrder{SelectOrder::TextRank{std::move(query)}};
          },
          [&](const OrderKey::Score& s) -> LangResult<SelectOrder> {
            return SelectOrder{SelectOrder::Rank{LANG_TRY(compile_rank_expr(ctx, collection, s.tree)), descending}};
          },
      },
      order->key);
}

// What an order key ranks by, in one form: a lone column, text score or
// vector distance as that leaf, and a nearest walk from a point by the
// metres ST_Distance to that point answers.
sql::ScoreTree ranked_value(const OrderKey& key) {
  using T = sql::ScoreTree;
  // Lets keys of different shapes compare equal when they rank by the same value: a lone column
  // `x` and a score whose tree is just Scalar `x` both become T::Scalar{x}. The direction is not
  // part of the result.
  return std::visit(Overloaded{
                        [](const OrderKey::Column& c) { return T{T::Scalar{c.column}}; },
                        [](const OrderKey::Nearest& n) { return T{T::GeoDistance{n.column, n.point}}; },
                        [](const OrderKey::Vector& v) { return T{T::VectorDistance{v.column, v.op, v.target}}; },
                        [](const OrderKey::Text& t) { return T{T::Bm25{t.column, t.query}}; },
                        [](const OrderKey::Score& s) { return s.tree; },
                    },
                    key.key);
}

// Builds the output side of one SELECT, writing straight into the CompiledSelect it borrows. Two
// pairs of lists grow in step: columns with outputs, and functions with row_function_notes. A
// Function output stores its position in functions, so entries must not be removed or reordered
// once added.
struct OutputBuild {
  CompileCtx& ctx;
  uint32_t collection;
  const std::optional<OrderKey>& order_by;
  CompiledSelect& out;
  // Must stay declared after ctx and collection: members initialize in declaration order, and this
  // initializer reads both.
  StatementRowScope scope{ctx, engine::store::CollectionId{collection}};

  void add(std::string name, OutputValue value) {
    // Label and value are pushed together so that position i in one list describes position i in
    // the other.
    out.columns.push_back(std::move(name));
    out.outputs.push_back(value);
  }

  // Adds one column under its alias or its own name. A plain column is answered from its slot; a
  // temporal one becomes a function output that formats the slot's stored microseconds as text.
  LangResult<void> column(std::string_view name, const std::optional<std::string>& alias) {
    const ColumnFacts facts = LANG_TRY(lookup_column(ctx.database, collection, name));
    const uint64_t slot = input_slot(out.input_columns, name);
    std::string label = alias.value_or(std::string(name));
    if (!facts.temporal_type) {
      add(std::move(label), {OutputValue::Kind::Column, slot});
      return {};
    }
    const bool date_only = *facts.temporal_type == "DATE";
    // The function still reads the raw value through the slot taken above. For a DATE column in
    // slot 0 as the first function, this stores TemporalText over Column{0}, and the output below
    // points at function 0.
    out.functions.push_back(
        CompiledRowExpr{CompiledRowExpr::TemporalText{date_only, boxed(CompiledRowExpr{CompiledRowExpr::Column{slot}})}});
    out.row_function_notes.push_back(
        fmt::format("{} -> ISO-8601 text (declared {}, stored Int microseconds)", name, *facts.temporal_type));
    add(std::move(label), {OutputValue::Kind::Function, out.functions.size() - 1});
    return {};
  }

  LangResult<void> item(const sql::SelectItem& item) {
    return std::visit(
        Overloaded{
            [&](const SelectExpr::Star&) -> LangResult<void> {
              auto info = ctx.database.collection_info(collection);
              if (!info) return std::unexpected(LangError::from_engine(std::move(info.error())));
              // Expanded names go through column() like written ones, so temporal columns under a
              // star also come out as text and repeated names share a slot.
              for (const std::string& name : visible_column_names(info->columns)) {
                LANG_TRY_VOID(column(name, std::nullopt));
              }
              return {};
            },
            [&](const SelectExpr::Id&) -> LangResult<void> {
              add(item.alias.value_or("_id"), {OutputValue::Kind::Id, 0});
              return {};
            },
            [&](const SelectExpr::Key&) -> LangResult<void> {
              add(item.alias.value_or("_key"), {OutputValue::Kind::Key, 0});
              return {};
            },
            [&](const SelectExpr::Column& c) -> LangResult<void> { return column(c.name, item.alias); },
            [&](const SelectExpr::Function& f) -> LangResult<void> {
              CompiledRowExpr expr = LANG_TRY(compile_row_expr(scope, *f.expr, out.input_columns));
              // Rendered from the parsed form, which still has the column names that the compiled
              // one replaced with slots. The text also serves as the label when there is no alias,
              // and is moved there only after the note has used it.
              std::string text = render_row_expr(*f.expr);
              out.functions.push_back(std::move(expr));
              out.row_function_notes.push_back(fmt::format(
                  "{} -> evaluated over this row's projected values, after the index-side stage (cost is proportional "
                  "to the rows RETURNED)",
                  text));
              add(item.alias.value_or(std::move(text)), {OutputValue::Kind::Function, out.functions.size() - 1});
              return {};
            },
            [&](const SelectExpr::OrderValue& o) -> LangResult<void> {
              return rank_value(o.label, o.ranking, item.alias);
            },
            [&](const SelectExpr::Divided& d) -> LangResult<void> {
              // Rebuilds `column / divisor` as a rank expression so that it can be compared with
              // the ORDER BY in the same form. If order_key_of() gives no key, rank_value()
              // receives an empty ranking and refuses the item.
              sql::RankExpr divided{sql::RankExpr::Div{
                  boxed(sql::RankExpr{sql::RankExpr::Column{d.column}}),
                  boxed(sql::RankExpr{sql::RankExpr::Num{static_cast<double>(d.divisor)}})}};
              auto ranking = sql::order_key_of(std::move(divided));
              return rank_value(fmt::format("`{} / {}`", d.column, d.divisor),
                                ranking ? std::optional(std::move(*ranking)) : std::nullopt, item.alias);
            },
            [&](const SelectExpr::Aggregate& a) -> LangResult<void> {
              // A plain select has no output kind for an aggregate, so one that gets this far is
              // refused by name.
              return std::unexpected(LangError::unsupported(fmt::format(
                  "{}() in a select list that is not a folded answer", sql::aggregate_function_name(a.function))));
            },
        },
        item.expr.value);
  }

  // The row can report only the value it was ranked by, so an expression
  // other than the ORDER BY's would answer that value under its own name.
  LangResult<void> rank_value(std::string_view text, const std::optional<OrderKey>& ranking,
                              const std::optional<std::string>& alias) {
    // Comes first because the comparison below dereferences order_by.
    if (!order_by) {
      return std::unexpected(LangError::unsupported(fmt::format(
          "{} in a select list: the only expression a row can report here is this statement's own ranking value, "
          "and this statement has no ORDER BY",
          text)));
    }
    // Compares the ranked values, not the keys as written, so ASC or DESC plays no part. With
    // ORDER BY a, an item that ranks by `b` is refused, and so is one with no ranking at all.
    if (!ranking || ranked_value(*ranking) != ranked_value(*order_by)) {
      return std::unexpected(LangError::unsupported(fmt::format(
          "{} in a select list: the only expression a row can report here is this statement's own ranking value, "
          "and this expression is not the ORDER BY's; write it as the ORDER BY key to report it, or select the "
          "columns it reads and compute it in the host",
          text)));
    }
    // Like `_id` and `_key`, this output has no list to index into, so its second field is just 0.
    add(alias.value_or("score"), {OutputValue::Kind::RankValue, 0});
    return {};
  }
};

}  // namespace

WriteDriver driver_for(const std::vector<CompiledFilter>& filters) {
  // Tests each filter's own node only; a key filter nested inside another filter does not select
  // the key range.
  const bool by_key = std::ranges::any_of(filters, [](const CompiledFilter& f) { return f.as<CompiledFilter::Key>(); });
  return WriteDriver{by_key ? kDriveByKeyRange : 0, 0};
}

LangResult<CompiledSelect> compile_select(CompileCtx& ctx, const sql::SelectStatement& select) {
  CompiledSelect out;
  out.limit = select.limit;
  std::vector<const sql::WhereExpr*> conjuncts;
  bool constant_false = false;
  // Only a constant standing as a whole conjunct is taken out. `TRUE AND a = 1` leaves one filter,
  // while `a = 1 AND FALSE` keeps the filter and sets the flag. A constant deeper inside an OR or
  // NOT stays in its conjunct and goes to compile_where().
  for (const sql::WhereExpr& conjunct : select.conjuncts) {
    const auto* leaf = conjunct.as<sql::WhereExpr::Leaf>();
    const auto* constant = leaf ? std::get_if<sql::Predicate::Constant>(&leaf->predicate.value) : nullptr;
    if (!constant) {
      conjuncts.push_back(&conjunct);
    } else if (!constant->value) {
      constant_false = true;
    }
  }
  // Overrides the statement's own limit. Compilation still carries on, so an unknown column or a
  // missing index is reported even though no row would be read.
  if (constant_false) {
    ctx.notices.emplace_back(
        "a constant FALSE predicate: the statement returns no rows, so it compiles to LIMIT 0 -- no driver is stepped "
        "and no row is read");
    out.limit = 0;
  }
  // Must come before the relation is dereferenced on the next line.
  if (!select.relation) return std::unexpected(from_all_refusal("FROM ALL"));
  out.collection = LANG_TRY(resolve_collection(ctx.database, *select.relation));
  for (const sql::WhereExpr* conjunct : conjuncts) {
    out.filters.push_back(LANG_TRY(compile_where(ctx, out.collection, *conjunct)));
  }
  out.order = LANG_TRY(compile_order(ctx, out.collection, select.order_by));

  // Holds references into `out`, so the items land there directly and there is nothing to copy
  // back afterwards.
  OutputBuild outputs{ctx, out.collection, select.order_by, out};
  for (const sql::SelectItem& item : select.items) LANG_TRY_VOID(outputs.item(item));
  // Checked once over the finished outputs, so selecting `_key` twice still gives a single notice.
  if (std::ranges::any_of(out.outputs, [](const OutputValue& v) { return v.kind == OutputValue::Kind::Key; })) {
    ctx.notices.emplace_back(
        "selecting `_key` costs one `get_by_id` per returned row: a page cannot project the reserved field the "
        "external key lives in, so the key is fetched after the walk. `_id` is free");
  }
  out.driver = driver_for(out.filters);
  // Taken last, to collect whatever plan notes the steps above left in the context. The clear()
  // that follows is needed because a moved-from vector has no guaranteed contents, and stale notes
  // would otherwise reach the next user of the same context.
  out.range_rewrites = std::move(ctx.plan_notes);
  ctx.plan_notes.clear();
  return out;
}

}  // namespace dravino::lang::compile
