/*
 * Turns a parsed score tree into a CompiledRank by recursion: an operator compiles its operands
 * and boxes them under the matching node, and a column leaf obtains its index from the context
 * before its operands are bound. Values are bound at once, and the source of one that needs
 * binding is kept next to it for a re-bind. The search_score() leaf looks nothing up; it reads the
 * search recorded in the context, so the WHERE must be compiled before the ranking. The first
 * error ends the walk. fmt_debug follows the finished tree in the same way to print it.
 */
#include "lang/compile/rank_compile.h"

#include <fmt/format.h>

#include "lang/compile/column_lookup.h"
#include "lang/overloaded.h"
#include "lang/try.h"

namespace dravino::lang::compile {

namespace {

using sql::ScoreTree;

// The caller passes true when the record holds several searches and false when it holds none. Both
// cases are refused under the same name and tier and differ only in the message.
LangError search_score_refusal(bool several) {
  return LangError::refused(
      "search_score",
      several ? "QL_CONTRACT §4.6: search_score() is the Score leaf of ONE search() predicate, and this statement "
                "writes more than one; there is no spelling that says which, so it is refused rather than bound to "
                "whichever compiled last."
              : "QL_CONTRACT §4.6: search_score() scores the search() predicate of its own statement; with no "
                "search() in the WHERE there is nothing to score, and a number with no predicate behind it would "
                "mean nothing.",
      Tier::Two);
}

// The arithmetic nodes of both trees share one shape per operator.
template <typename Out, typename In>
LangResult<CompiledRank> compile_pair(CompileCtx& ctx, uint32_t collection, const In& node) {
  // Callers name only the output node, as in compile_pair<CompiledRank::Add>, and the input type
  // is deduced. Both children must be present, as they are dereferenced without a test. When both
  // sides would fail, the left one's error is returned and the right is never compiled.
  CompiledRank left = LANG_TRY(compile_rank_expr(ctx, collection, *node.left));
  CompiledRank right = LANG_TRY(compile_rank_expr(ctx, collection, *node.right));
  return CompiledRank{Out{boxed(std::move(left)), boxed(std::move(right))}};
}

// Calls fmt_debug for each child, which comes back here for nested operators, so a sum inside a
// product prints as `Mul(Add(Scalar(1), Scalar(2)), Scalar(3))`.
void debug_pair(std::string_view name, const auto& node, std::string& out) {
  out += name;
  out += '(';
  fmt_debug(*node.left, out);
  out += ", ";
  fmt_debug(*node.right, out);
  out += ')';
}

}  // namespace

VectorMetric metric_of(sql::DistanceOp op) {
  switch (op) {
    case sql::DistanceOp::Cosine: return VectorMetric::Cosine;
    case sql::DistanceOp::L2: return VectorMetric::L2;
    case sql::DistanceOp::NegativeDot: return VectorMetric::NegativeDot;
  }
  // Reached only for a value outside the three operators above. It yields Cosine, which is also
  // the default metric of a VectorDistance node.
  return VectorMetric::Cosine;
}

// The pair is kept or dropped as a whole: if the longitude is a parameter and the latitude a
// literal 45, the 45 is kept too, so that a re-bind has both halves of the point.
KeptPoint keep_point_operands(const sql::PointArg& point) {
  if (!sql::pair_needs_binding(point.lon, point.lat)) return std::nullopt;
  return point;
}

// The index is required before the query is bound, so a column without a usable text index is
// reported ahead of an error in the query. The source is kept for any match mode, whereas the
// WHERE leaf in compile_text drops it for a search.
LangResult<RankQuery> compile_rank_query(CompileCtx& ctx, uint32_t collection, std::string_view column,
                                         const sql::TsQuery& query) {
  RankQuery out;
  out.index = LANG_TRY(ctx.require_index(collection, column, IndexNeed::Text, std::nullopt, "a text index"));
  out.query = LANG_TRY(bind_text_query_value(ctx.bind_context(), query));
  if (query.source.needs_binding()) out.rebind = query;
  return out;
}

// The result mirrors the input node for node, and nothing is folded or reordered: `0.5 * price`
// becomes a Mul of Number 0.5 and a Scalar holding the index over `price`, and a product of two
// literals stays a Mul.
LangResult<CompiledRank> compile_rank_expr(CompileCtx& ctx, uint32_t collection, const ScoreTree& tree) {
  return std::visit(
      Overloaded{
          [](const ScoreTree::Literal& l) -> LangResult<CompiledRank> { return CompiledRank{CompiledRank::Number{l.value}}; },
          [&](const ScoreTree::Scalar& s) -> LangResult<CompiledRank> {
            const engine::store::Kind kind = LANG_TRY(find_column(ctx.database, collection, s.column));
            // The kind is checked before the index is required, so a text column gets this refusal
            // even if it has a scalar index.
            if (kind == engine::store::Kind::Text) {
              return std::unexpected(LangError::unsupported(fmt::format(
                  "`{}` is TEXT: a Score leaf is numeric, and a text scalar is refused at prepare (`ScoreExpr::Scalar`, "
                  "src/query/mod)",
                  s.column)));
            }
            const uint64_t index =
                LANG_TRY(ctx.require_index(collection, s.column, IndexNeed::Scalar, std::nullopt, "a scalar index"));
            return CompiledRank{CompiledRank::Scalar{index}};
          },
          [&](const ScoreTree::Bm25& b) -> LangResult<CompiledRank> {
            return CompiledRank{CompiledRank::TextRank{LANG_TRY(compile_rank_query(ctx, collection, b.column, b.query))}};
          },
          [&](const ScoreTree::SearchScore&) -> LangResult<CompiledRank> {
            // Only a record of exactly one search gives a leaf, which copies its index and text.
            // Otherwise the refusal is told whether there were several searches or none.
            if (const auto* one = std::get_if<RecordedSearch>(&ctx.search_record)) {
              return CompiledRank{CompiledRank::SearchScore{one->index, one->text}};
            }
            return std::unexpected(search_score_refusal(std::holds_alternative<SeveralSearches>(ctx.search_record)));
          },
          [&](const ScoreTree::VectorDistance& v) -> LangResult<CompiledRank> {
            CompiledRank::VectorDistance out;
            // The metric comes from the operator alone and is stored in the leaf; it is not passed
            // to the index lookup below.
            out.metric = metric_of(v.op);
            out.index = LANG_TRY(
                ctx.require_index(collection, v.column, IndexNeed::ExactVector, std::nullopt, "an exact vector index"));
            out.vector = LANG_TRY(bind_vector(ctx.bind_context(), v.vector));
            // Only a vector that needs binding is kept as an operand; for a literal, the floats
            // bound above are all the leaf holds.
            if (v.vector.needs_binding()) out.rebind = v.vector;
            return CompiledRank{std::move(out)};
          },
          [&](const ScoreTree::GeoDistance& g) -> LangResult<CompiledRank> {
            CompiledRank::GeoDistance out;
            out.index = LANG_TRY(ctx.require_index(collection, g.column, IndexNeed::Point, std::nullopt, "a point index"));
            // The centre holds the point as bound now; the operands stored next to it are what a
            // re-bind reads to replace it.
            out.centre = LANG_TRY(bind_point(ctx.bind_context(), g.point));
            out.rebind = keep_point_operands(g.point);
            return CompiledRank{std::move(out)};
          },
          [&](const ScoreTree::Add& n) { return compile_pair<CompiledRank::Add>(ctx, collection, n); },
          [&](const ScoreTree::Sub& n) { return compile_pair<CompiledRank::Sub>(ctx, collection, n); },
          [&](const ScoreTree::Mul& n) { return compile_pair<CompiledRank::Mul>(ctx, collection, n); },
          [&](const ScoreTree::Div& n) { return compile_pair<CompiledRank::Div>(ctx, collection, n); },
          [&](const ScoreTree::Neg& n) -> LangResult<CompiledRank> {
            // Negation has one child, compiled by the same function, so its error passes through
            // unchanged.
            return CompiledRank{CompiledRank::Neg{boxed(LANG_TRY(compile_rank_expr(ctx, collection, *n.arg)))}};
          },
      },
      tree.node);
}

// Appends to `out` without clearing it, which lets the recursion build one string. Leaves over an
// index print only its number, leaving out query text, vector and centre, so two ranks that differ
// only in those print alike and the output can't stand in for operator==.
void fmt_debug(const CompiledRank& rank, std::string& out) {
  std::visit(Overloaded{
                 [&](const CompiledRank::Number& n) { out += fmt::format("Number({})", n.value); },
                 [&](const CompiledRank::Scalar& s) { out += fmt::format("Scalar({})", s.index); },
                 [&](const CompiledRank::TextRank& t) { out += fmt::format("TextRank({})", t.query.index); },
                 [&](const CompiledRank::SearchScore& s) { out += fmt::format("SearchScore({})", s.index); },
                 [&](const CompiledRank::VectorDistance& v) { out += fmt::format("VectorDistance({})", v.index); },
                 [&](const CompiledRank::GeoDistance& g) { out += fmt::format("GeoDistance({})", g.index); },
                 [&](const CompiledRank::Add& n) { debug_pair("Add", n, out); },
                 [&](const CompiledRank::Sub& n) { debug_pair("Sub", n, out); },
                 [&](const CompiledRank::Mul& n) { debug_pair("Mul", n, out); },
                 [&](const CompiledRank::Div& n) { debug_pair("Div", n, out); },
                 [&](const CompiledRank::Neg& n) {
                   out += "Neg(";
                   fmt_debug(*n.arg, out);
                   out += ')';
                 },
             },
             rank.node);
}

}  // namespace dravino::lang::compile
