// Ranking expressions. RankExpr is what the select-list and ORDER BY grammar
// reads: arithmetic and distance operators over ranking leaves. ScoreTree is
// a RankExpr the ranking check accepted as a rank key: arithmetic over index
// leaves (scalar values, text scores, vector and geodesic distances) and
// numbers. Both keep the shape that was written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "lang/lang_error.h"
#include "lang/sql/operand.h"
#include "lang/sql/predicate.h"
#include "lang/tree_node.h"

namespace dravino::lang::front {
class Parser;
}  // namespace dravino::lang::front

namespace dravino::lang::sql {

// Cosine `<=>`, L2 `<->`, NegativeDot `<#>`.
enum class DistanceOp : uint8_t { Cosine, L2, NegativeDot };

// The operator of a distance token, or none for any other kind.
std::optional<DistanceOp> distance_op_of(front::TokenKind kind);

struct RankExpr {
  struct Num {
    double value = 0;
    bool operator==(const Num&) const = default;
  };
  struct Str {  // also a vector written as text, '[0.1, 0.2]'
    std::string text;
    bool operator==(const Str&) const = default;
  };
  struct Param {
    uint64_t number = 1;
    bool operator==(const Param&) const = default;
  };
  struct Column {
    std::string name;
    bool operator==(const Column&) const = default;
  };
  struct Geo {
    GeoArg arg;
    bool operator==(const Geo&) const = default;
  };
  struct Bm25 {
    std::string column;
    TsQuery query;
    bool operator==(const Bm25&) const = default;
  };
  struct SearchScore {
    bool operator==(const SearchScore&) const = default;
  };
  struct StDistance {  // geodesic metres from one point
    std::string column;
    PointArg point;
    bool operator==(const StDistance&) const = default;
  };
  struct Distance {
    std::string column;
    Box<RankExpr> right;
    DistanceOp op = DistanceOp::Cosine;
    bool operator==(const Distance&) const = default;
  };
  using Add = BinaryNode<RankExpr, 0>;
  using Sub = BinaryNode<RankExpr, 1>;
  using Mul = BinaryNode<RankExpr, 2>;
  using Div = BinaryNode<RankExpr, 3>;
  using Neg = UnaryNode<RankExpr, 0>;

  std::variant<Num, Str, Param, Column, Geo, Bm25, SearchScore, StDistance, Distance, Add, Sub, Mul, Div, Neg> node;

  template <typename V>
  const V* as() const {
    return std::get_if<V>(&node);
  }
  bool operator==(const RankExpr&) const = default;
};

struct ScoreTree {
  struct Literal {
    double value = 0;
    bool operator==(const Literal&) const = default;
  };
  struct Scalar {  // the value of the column's scalar index
    std::string column;
    bool operator==(const Scalar&) const = default;
  };
  struct Bm25 {
    std::string column;
    TsQuery query;
    bool operator==(const Bm25&) const = default;
  };
  struct SearchScore {  // the score of the statement's search() predicate
    bool operator==(const SearchScore&) const = default;
  };
  struct VectorDistance {
    std::string column;
    DistanceOp op = DistanceOp::Cosine;
    Operand vector;  // Str or Param
    bool operator==(const VectorDistance&) const = default;
  };
  struct GeoDistance {
    std::string column;
    PointArg point;
    bool operator==(const GeoDistance&) const = default;
  };
  using Add = BinaryNode<ScoreTree, 0>;
  using Sub = BinaryNode<ScoreTree, 1>;
  using Mul = BinaryNode<ScoreTree, 2>;
  using Div = BinaryNode<ScoreTree, 3>;
  using Neg = UnaryNode<ScoreTree, 0>;

  std::variant<Literal, Scalar, Bm25, SearchScore, VectorDistance, GeoDistance, Add, Sub, Mul, Div, Neg> node;

  template <typename V>
  const V* as() const {
    return std::get_if<V>(&node);
  }
  bool operator==(const ScoreTree&) const = default;
};

void fmt_debug(DistanceOp op, std::string& out);
void fmt_debug(const RankExpr& expr, std::string& out);
void fmt_debug(const ScoreTree& tree, std::string& out);

// The ranking check (rank_check.cpp): arithmetic over index leaves and numbers.
LangResult<ScoreTree> rank_expr(RankExpr expr);

}  // namespace dravino::lang::sql
