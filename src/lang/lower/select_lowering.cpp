/*
 * Turns a compiled SELECT into the engine's query form and has it planned. lower_select fills the
 * query from filters that are already lowered and takes its order from lower_select_order, which
 * hands a ranked order's expression to the recursive lower_rank_expr. plan_select_query then runs
 * the planner and translates its error.
 */
#include "lang/lower/select_lowering.h"

#include <memory>

#include "core/engine/query/plan/plan_query.h"
#include "core/kernel/fault.h"
#include "lang/local_ef_search.h"
#include "lang/overloaded.h"

namespace dravino::lang::lower {

namespace {

using compile::CompiledRank;
using compile::SelectOrder;

// The node is moved to the heap as const, so a parent cannot alter an operand once it is built.
ScoreNode::Operand shared(ScoreNode node) { return std::make_shared<const ScoreNode>(std::move(node)); }

// Binary operators differ only in `Out`. Both operand pointers are dereferenced untested, so a
// compiled binary node must carry a left and a right.
template <typename Out>
ScoreNode pair(const auto& node) {
  ScoreNode::Operand left = shared(lower_rank_expr(*node.left));
  ScoreNode::Operand right = shared(lower_rank_expr(*node.right));
  return ScoreNode{Out{std::move(left), std::move(right)}};
}

}  // namespace

// Recursion follows the nesting of the expression: (a + b) * 2 becomes a Mul over an Add and a
// Literal 2. The visitor has no catch-all, so a new kind of rank node needs its own case here.
ScoreNode lower_rank_expr(const CompiledRank& rank) {
  return std::visit(
      Overloaded{
          [](const CompiledRank::Number& n) { return ScoreNode{ScoreNode::Literal{n.value}}; },
          [](const CompiledRank::Scalar& s) { return ScoreNode{ScoreNode::Scalar{s.index}}; },
          [](const CompiledRank::TextRank& t) {
            return ScoreNode{ScoreNode::Bm25{t.query.index, t.query.query.text, t.query.query.mode}};
          },
          [](const CompiledRank::SearchScore& s) { return ScoreNode{ScoreNode::SearchScore{s.index, s.text}}; },
          [](const CompiledRank::VectorDistance& v) {
            // The leaf is a similarity; the distance written is its negation.
            return ScoreNode{ScoreNode::Neg{shared(ScoreNode{ScoreNode::VectorSimilarity{v.index, v.metric, v.vector}})}};
          },
          [](const CompiledRank::GeoDistance& g) {
            // The centre is passed by position, longitude first, as in the distance order below.
            return ScoreNode{ScoreNode::Distance{g.index, g.centre.lon, g.centre.lat}};
          },
          [](const CompiledRank::Add& n) { return pair<ScoreNode::Add>(n); },
          [](const CompiledRank::Sub& n) { return pair<ScoreNode::Sub>(n); },
          [](const CompiledRank::Mul& n) { return pair<ScoreNode::Mul>(n); },
          [](const CompiledRank::Div& n) { return pair<ScoreNode::Div>(n); },
          [](const CompiledRank::Neg& n) { return ScoreNode{ScoreNode::Neg{shared(lower_rank_expr(*n.arg))}}; },
      },
      rank.node);
}

QueryOrder lower_select_order(const SelectOrder& order) {
  return std::visit(
      Overloaded{
          [](const SelectOrder::None&) { return QueryOrder{QueryOrder::Driver{}}; },
          [](const SelectOrder::EntityId&) { return QueryOrder{QueryOrder::EntityId{}}; },
          [](const SelectOrder::Scalar& s) { return QueryOrder{QueryOrder::Scalar{s.index, s.descending}}; },
          [](const SelectOrder::Distance& d) {
            // The trailing flag is a constant, because nothing read from a distance order supplies
            // it.
            return QueryOrder{QueryOrder::Distance{d.index, d.centre.lon, d.centre.lat, false}};
          },
          [](const SelectOrder::TextRank& t) {
            return QueryOrder{QueryOrder::Bm25{t.query.index, t.query.query.text, t.query.query.mode}};
          },
          [](const SelectOrder::Vector& v) {
            // With both indexes named, a bound of 40 picks the approximate index with ef 40, and
            // no bound picks the exact one. With only an exact index, a bound changes nothing.
            const std::optional<uint64_t> ef = local_ef_search();
            if (ef && v.approximate) {
              return QueryOrder{QueryOrder::ApproximateVector{*v.approximate, v.metric, *ef, v.vector}};
            }
            if (v.exact) return QueryOrder{QueryOrder::ExactVector{*v.exact, v.metric, v.vector}};
            // The exact index is absent by now, so the approximate one is the last candidate; the
            // check comes before its optional is dereferenced.
            kernel::check(v.approximate.has_value(),
                          "internal error: entered unreachable code: a vector order names an index");
            return QueryOrder{QueryOrder::ApproximateVector{*v.approximate, v.metric, kDefaultApproximateEf, v.vector}};
          },
          [](const SelectOrder::Rank& r) { return QueryOrder{QueryOrder::Score{lower_rank_expr(r.expr), r.descending}}; },
      },
      order.value);
}

engine::run::DriverChoice driver_choice(const compile::WriteDriver& driver) {
  engine::run::DriverChoice choice;
  // The tag is carried over by number, so its values must stay in step with the enumerators of
  // Kind; reordering one side alone would select a different driver without a compile error.
  choice.kind = static_cast<engine::run::DriverChoice::Kind>(driver.tag);
  choice.position = driver.payload;
  return choice;
}

TypedQuery lower_select(const compile::CompiledSelect& select, std::vector<engine::query::QueryFilter> filters) {
  TypedQuery query;
  query.collection = select.collection;
  query.filters = std::move(filters);
  query.order = lower_select_order(select.order);
  if (!select.input_columns.empty()) query.projection = select.input_columns;
  query.with_key = std::ranges::any_of(select.outputs, [](const compile::OutputValue& o) {
    return o.kind == compile::OutputValue::Kind::Key;
  });
  query.limit = select.limit;
  query.driver = driver_choice(select.driver);
  return query;
}

LangResult<PreparedQuery> plan_select_query(engine::database::Database& db, const TypedQuery& query) {
  auto prepared = engine::query::plan::plan_query(db, query);
  // The planner's error type is not the one LangResult carries, so it is converted before it is
  // returned.
  if (!prepared) return std::unexpected(LangError::from_query(std::move(prepared.error())));
  return std::move(*prepared);
}

}  // namespace dravino::lang::lower
