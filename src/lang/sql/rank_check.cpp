// The ranking check: an ORDER BY expression that is none of the simple keys
// becomes a ScoreTree when it is arithmetic over index leaves and numbers.
// The shape is kept as written: nothing is folded, reordered or merged.
#include "lang/front/parser.h"
#include "lang/overloaded.h"
#include "lang/sql/rank_expr.h"
#include "lang/try.h"

namespace dravino::lang::sql {
namespace {

// Add, Sub, Mul and Div carry the same tags in both trees.
template <int Tag>
LangResult<ScoreTree> binary(BinaryNode<RankExpr, Tag>& node) {
  ScoreTree left = LANG_TRY(rank_expr(std::move(*node.left)));
  ScoreTree right = LANG_TRY(rank_expr(std::move(*node.right)));
  return ScoreTree{BinaryNode<ScoreTree, Tag>{boxed(std::move(left)), boxed(std::move(right))}};
}

LangError not_a_leaf() {
  return LangError::unsupported(
      "a ranking expression is arithmetic over index leaves and numbers: a string or a bare parameter is not a leaf");
}

}  // namespace

LangResult<ScoreTree> rank_expr(RankExpr expr) {
  using R = RankExpr;
  using S = ScoreTree;
  return std::visit(
      Overloaded{
          [](R::Num& n) -> LangResult<S> { return S{S::Literal{n.value}}; },
          [](R::Column& c) -> LangResult<S> { return S{S::Scalar{std::move(c.name)}}; },
          [](R::Bm25& b) -> LangResult<S> { return S{S::Bm25{std::move(b.column), std::move(b.query)}}; },
          [](R::SearchScore&) -> LangResult<S> { return S{S::SearchScore{}}; },
          [](R::StDistance& d) -> LangResult<S> { return S{S::GeoDistance{std::move(d.column), std::move(d.point)}}; },
          [](R::Distance& d) -> LangResult<S> {
            if (auto* s = std::get_if<R::Str>(&d.right->node)) {
              return S{S::VectorDistance{std::move(d.column), d.op, Operand{Operand::Str{std::move(s->text)}}}};
            }
            if (auto* p = std::get_if<R::Param>(&d.right->node)) {
              return S{S::VectorDistance{std::move(d.column), d.op, Operand{Operand::Param{p->number}}}};
            }
            return std::unexpected(LangError::unsupported(
                "inside an arithmetic ranking a distance operator takes a vector literal or a parameter"));
          },
          [](R::Add& n) { return binary(n); },
          [](R::Sub& n) { return binary(n); },
          [](R::Mul& n) { return binary(n); },
          [](R::Div& n) { return binary(n); },
          [](R::Neg& n) -> LangResult<S> { return S{S::Neg{boxed(LANG_TRY(rank_expr(std::move(*n.arg))))}}; },
          [](R::Str&) -> LangResult<S> { return std::unexpected(not_a_leaf()); },
          [](R::Param&) -> LangResult<S> { return std::unexpected(not_a_leaf()); },
          [](R::Geo&) -> LangResult<S> {
            return std::unexpected(LangError::unsupported("a geometry is not a ranking leaf: ST_Distance(col, point) is"));
          },
      },
      expr.node);
}

}  // namespace dravino::lang::sql
