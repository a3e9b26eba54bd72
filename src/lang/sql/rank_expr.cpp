/*
 * Maps the distance operator tokens to DistanceOp and renders that enum and both ranking trees,
 * RankExpr as parsed and ScoreTree as checked, as debug text. The renderers append to the caller's
 * string and never clear it, so nested values build up one line of output in order. Each tree is
 * visited with one handler per node type and no catch-all, so a new node type does not compile
 * until it is given a rendering.
 */
#include "lang/sql/rank_expr.h"

#include <array>

#include "lang/debug_render.h"
#include "lang/overloaded.h"

namespace dravino::lang::sql {

using front::TokenKind;

// An empty result means the token is no distance operator, so this serves as a test as well as a
// mapping. `<#>` is the negated inner product, which makes ascending order put the largest product
// first.
std::optional<DistanceOp> distance_op_of(TokenKind kind) {
  switch (kind) {
    case TokenKind::LtEqGt: return DistanceOp::Cosine;
    case TokenKind::LtMinusGt: return DistanceOp::L2;
    case TokenKind::LtHashGt: return DistanceOp::NegativeDot;
    default: return std::nullopt;
  }
}

void fmt_debug(DistanceOp op, std::string& out) {
  // Indexed by the enum's numeric value, so the names must stand in the order of its declaration.
  // An enumerator added without a name here would read past the end of the array.
  static constexpr std::array<std::string_view, 3> kNames = {"Cosine", "L2", "NegativeDot"};
  out += kNames[static_cast<size_t>(op)];
}

void fmt_debug(const RankExpr& expr, std::string& out) {
  using R = RankExpr;
  // Operator nodes hand their children to debug_tuple, which is how the text comes to nest like
  // the tree.
  std::visit(Overloaded{
                 [&](const R::Num& n) { debug_tuple("Num", out, n.value); },
                 [&](const R::Str& s) { debug_tuple("Str", out, s.text); },
                 [&](const R::Param& p) { debug_tuple("Param", out, p.number); },
                 [&](const R::Column& c) { debug_tuple("Column", out, c.name); },
                 [&](const R::Geo& g) { debug_tuple("Geo", out, g.arg); },
                 [&](const R::Bm25& b) { DebugRecord("Bm25", out).field("column", b.column).field("query", b.query).close(); },
                 [&](const R::SearchScore&) { out += "SearchScore"; },
                 [&](const R::StDistance& d) {
                   DebugRecord("StDistance", out).field("column", d.column).field("point", d.point).close();
                 },
                 [&](const R::Distance& d) {
                   // The right side is printed before the operator, whereas VectorDistance below
                   // prints the operator first. Text that is compared with this output depends on
                   // the field order.
                   DebugRecord("Distance", out).field("column", d.column).field("right", d.right).field("op", d.op).close();
                 },
                 [&](const R::Add& n) { debug_tuple("Add", out, n.left, n.right); },
                 [&](const R::Sub& n) { debug_tuple("Sub", out, n.left, n.right); },
                 [&](const R::Mul& n) { debug_tuple("Mul", out, n.left, n.right); },
                 [&](const R::Div& n) { debug_tuple("Div", out, n.left, n.right); },
                 [&](const R::Neg& n) { debug_tuple("Neg", out, n.arg); },
             },
             expr.node);
}

void fmt_debug(const ScoreTree& tree, std::string& out) {
  using S = ScoreTree;
  // Strings, parameters and geometries have no node of their own here: rank_expr refuses them as
  // leaves. A string or parameter to the right of a distance operator survives as the vector
  // operand of VectorDistance.
  std::visit(Overloaded{
                 [&](const S::Literal& l) { debug_tuple("Literal", out, l.value); },
                 [&](const S::Scalar& s) { debug_tuple("Scalar", out, s.column); },
                 [&](const S::Bm25& b) { DebugRecord("Bm25", out).field("column", b.column).field("query", b.query).close(); },
                 [&](const S::SearchScore&) { out += "SearchScore"; },
                 [&](const S::VectorDistance& d) {
                   DebugRecord("VectorDistance", out)
                       .field("column", d.column)
                       .field("op", d.op)
                       .field("vector", d.vector)
                       .close();
                 },
                 [&](const S::GeoDistance& d) {
                   DebugRecord("GeoDistance", out).field("column", d.column).field("point", d.point).close();
                 },
                 [&](const S::Add& n) { debug_tuple("Add", out, n.left, n.right); },
                 [&](const S::Sub& n) { debug_tuple("Sub", out, n.left, n.right); },
                 [&](const S::Mul& n) { debug_tuple("Mul", out, n.left, n.right); },
                 [&](const S::Div& n) { debug_tuple("Div", out, n.left, n.right); },
                 [&](const S::Neg& n) { debug_tuple("Neg", out, n.arg); },
             },
             tree.node);
}

}  // namespace dravino::lang::sql
