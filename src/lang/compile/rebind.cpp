#include "lang/compile/rebind.h"

#include "lang/compile/compile_statement.h"
#include "lang/compile/constant.h"
#include "lang/compile/prepared_sql.h"
#include "lang/compile/spatial_predicate.h"
#include "lang/overloaded.h"
#include "lang/try.h"

namespace dravino::lang::compile {

namespace {

using engine::query::KeyBound;
using engine::query::ScalarBound;
using engine::query::ScalarFilter;

LangError no_such_position() {
  return LangError::unsupported("a rebind found a scalar slot whose compiled predicate has no such position");
}

// A range bound keeps whether it is inclusive or exclusive; only its value
// changes. An unbounded side has no slot to fill.
LangResult<void> set_bound(ScalarBound& bound, engine::query::ScalarValue value) {
  if (bound.kind == KeyBound::Kind::Unbounded) return std::unexpected(no_such_position());
  bound.value = std::move(value);
  return {};
}

LangResult<void> rebind_scalar(const BindContext& bind, CompiledFilter::Scalar& leaf) {
  for (const RebindEntry& entry : leaf.rebind) {
    auto value = LANG_TRY(bind_scalar_value(bind, leaf.domain, entry.operand, leaf.column));
    if (auto* eq = std::get_if<ScalarFilter::Eq>(&leaf.condition.value)) {
      if (entry.side != RebindSide::Both) return std::unexpected(no_such_position());
      eq->value = std::move(value);
      continue;
    }
    auto* range = std::get_if<ScalarFilter::Range>(&leaf.condition.value);
    if (!range || entry.side == RebindSide::Both) return std::unexpected(no_such_position());
    LANG_TRY_VOID(set_bound(entry.side == RebindSide::Lower ? range->lower : range->upper, std::move(value)));
  }
  return {};
}

LangResult<void> rebind_key(const BindContext& bind, CompiledFilter::Key& leaf) {
  for (const RebindEntry& entry : leaf.rebind) {
    const std::string text = LANG_TRY(eval_text_constant(bind, entry.operand));
    const std::vector<uint8_t> key(text.begin(), text.end());
    if (entry.side != RebindSide::Upper) leaf.lower.key = key;
    if (entry.side != RebindSide::Lower) leaf.upper.key = key;
  }
  return {};
}

template <typename Children>
LangResult<void> rebind_all(const BindContext& bind, Children& children) {
  for (auto& child : children) LANG_TRY_VOID(rebind_filter(bind, child));
  return {};
}

LangResult<void> rebind_order(const BindContext& bind, SelectOrder& order) {
  return std::visit(
      Overloaded{
          [&](SelectOrder::Distance& d) -> LangResult<void> {
            if (d.rebind) d.centre = LANG_TRY(bind_point(bind, *d.rebind));
            return {};
          },
          [&](SelectOrder::TextRank& t) -> LangResult<void> {
            if (t.query.rebind) t.query.query = LANG_TRY(bind_text_query_value(bind, *t.query.rebind));
            return {};
          },
          [&](SelectOrder::Vector& v) -> LangResult<void> {
            if (v.rebind) v.vector = LANG_TRY(bind_vector(bind, *v.rebind));
            return {};
          },
          [&](SelectOrder::Rank& r) { return rebind_score(bind, r.expr); },
          [](auto&) -> LangResult<void> { return {}; },
      },
      order.value);
}

LangResult<void> rebind_in_place(const BindContext& bind, CompiledStatement& compiled) {
  if (auto* select = std::get_if<CompiledSelect>(&compiled.payload)) {
    for (auto& filter : select->filters) LANG_TRY_VOID(rebind_filter(bind, filter));
    return rebind_order(bind, select->order);
  }
  if (auto* aggregate = std::get_if<CompiledAggregate>(&compiled.payload)) {
    for (auto& filter : aggregate->filters) LANG_TRY_VOID(rebind_filter(bind, filter));
  }
  if (auto* explained = std::get_if<ExplainedWrite>(&compiled.payload)) {
    for (auto& filter : explained->filters) LANG_TRY_VOID(rebind_filter(bind, filter));
  }
  // A GQL plan reads its parameters when it runs, which checks their count
  // and kinds.
  if (auto* gql = std::get_if<CompiledGql>(&compiled.payload)) gql->params.assign(bind.params.begin(), bind.params.end());
  // Texts and the other kinds have no slots: the compiler leaves a rebind
  // blocker for every parameter it folds into them.
  return {};
}

}  // namespace

LangResult<void> rebind_filter(const BindContext& bind, CompiledFilter& node) {
  return std::visit(
      Overloaded{
          [&](CompiledFilter::Scalar& s) { return rebind_scalar(bind, s); },
          [&](CompiledFilter::Point& p) -> LangResult<void> {
            if (p.rebind) p.filter = LANG_TRY(bind_point_filter(bind, p.rebind->relation, p.rebind->argument, p.rebind->metres));
            return {};
          },
          [&](CompiledFilter::Geometry& g) -> LangResult<void> {
            if (g.rebind) {
              g.predicate = LANG_TRY(bind_geometry_predicate(bind, g.rebind->relation, g.rebind->argument, g.rebind->metres));
            }
            return {};
          },
          [&](CompiledFilter::Text& t) -> LangResult<void> {
            if (t.rebind) t.query = LANG_TRY(bind_text_query_value(bind, *t.rebind));
            return {};
          },
          [&](CompiledFilter::Key& k) { return rebind_key(bind, k); },
          [&](CompiledFilter::Or& o) { return rebind_all(bind, o.children); },
          [&](CompiledFilter::And& a) { return rebind_all(bind, a.children); },
          [&](CompiledFilter::Not& n) { return rebind_filter(bind, *n.child); },
          [](CompiledFilter::Semi&) -> LangResult<void> { return {}; },
      },
      node.value);
}

LangResult<void> rebind_score(const BindContext& bind, CompiledRank& node) {
  return std::visit(
      Overloaded{
          [&](CompiledRank::TextRank& t) -> LangResult<void> {
            if (t.query.rebind) t.query.query = LANG_TRY(bind_text_query_value(bind, *t.query.rebind));
            return {};
          },
          [&](CompiledRank::VectorDistance& v) -> LangResult<void> {
            if (v.rebind) v.vector = LANG_TRY(bind_vector(bind, *v.rebind));
            return {};
          },
          [&](CompiledRank::GeoDistance& g) -> LangResult<void> {
            if (g.rebind) g.centre = LANG_TRY(bind_point(bind, *g.rebind));
            return {};
          },
          [&]<typename Node>(Node& n) -> LangResult<void> {
            if constexpr (requires { n.left; }) {
              LANG_TRY_VOID(rebind_score(bind, *n.left));
              return rebind_score(bind, *n.right);
            } else if constexpr (requires { n.arg; }) {
              return rebind_score(bind, *n.arg);
            } else {
              return {};
            }
          },
      },
      node.node);
}

LangResult<void> CompiledStatement::rebind(PreparedSql& prepared, engine::database::Database& database,
                                           std::span<const value::ParamValue> params) {
  // Catalog rows are built at prepare: a run with the rows of an earlier
  // catalog would answer stale counts, so they are always built again.
  // A write's slots are not re-bound in place (its filters and values sit in
  // the write's own payload), so a write compiles again: running it with the
  // parameters of its first run would change the wrong rows.
  const bool recompile = !prepared.rebind_blockers.empty() || prepared.compiled.kind == CompiledKind::CatalogRows ||
                         prepared.compiled.kind == CompiledKind::Write;
  if (!recompile) return rebind_in_place(BindContext{database, params}, prepared.compiled);
  if (!prepared.statement) {
    return std::unexpected(
        LangError::unsupported("this prepared statement cannot be rebound and did not keep its parsed form"));
  }
  std::vector<std::string> notices;
  auto compiled = compile_statement(*prepared.statement, database, params, notices, {}, nullptr);
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  prepared.rebind_blockers = std::move(compiled->fold_notes);
  compiled->fold_notes.clear();
  prepared.compiled = std::move(*compiled);
  prepared.notices = std::move(notices);
  return {};
}

}  // namespace dravino::lang::compile
