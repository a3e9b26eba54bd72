// CompiledRank: an ORDER BY ranking expression compiled against the catalog,
// each leaf tied to the ready index that answers it, so a ranking never
// falls back to reading rows. Operands that a re-bind can change are kept
// beside the values bound from them. The tree keeps the written shape.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/engine/index/vector/metric.h"
#include "lang/compile/bind.h"
#include "lang/compile/compile_ctx.h"
#include "lang/lang_error.h"
#include "lang/sql/operand.h"
#include "lang/sql/rank_expr.h"
#include "lang/tree_node.h"

namespace dravino::lang::compile {

using engine::index::vector::VectorMetric;

// A point's two operands, copied when either needs binding.
using KeptPoint = std::optional<sql::PointArg>;

// A text query bound for a rank: the index, the bound query, and its source
// when a re-bind can change it.
struct RankQuery {
  uint64_t index = 0;
  BoundTextQuery query;
  std::optional<sql::TsQuery> rebind;
  bool operator==(const RankQuery&) const = default;
};

struct CompiledRank {
  struct Number {
    double value = 0;
    bool operator==(const Number&) const = default;
  };
  struct Scalar {
    uint64_t index = 0;
    bool operator==(const Scalar&) const = default;
  };
  struct TextRank {
    RankQuery query;
    bool operator==(const TextRank&) const = default;
  };
  // The statement's one search(): its query text and its text index.
  struct SearchScore {
    uint64_t index = 0;
    std::string text;
    bool operator==(const SearchScore&) const = default;
  };
  struct VectorDistance {
    VectorMetric metric = VectorMetric::Cosine;
    uint64_t index = 0;
    std::vector<float> vector;
    std::optional<sql::Operand> rebind;
    bool operator==(const VectorDistance&) const = default;
  };
  struct GeoDistance {
    uint64_t index = 0;
    LonLat centre;
    KeptPoint rebind;
    bool operator==(const GeoDistance&) const = default;
  };
  using Add = BinaryNode<CompiledRank, 0>;
  using Sub = BinaryNode<CompiledRank, 1>;
  using Mul = BinaryNode<CompiledRank, 2>;
  using Div = BinaryNode<CompiledRank, 3>;
  using Neg = UnaryNode<CompiledRank, 0>;

  std::variant<Number, Scalar, TextRank, SearchScore, VectorDistance, GeoDistance, Add, Sub, Mul, Div, Neg> node;

  template <typename V>
  const V* as() const {
    return std::get_if<V>(&node);
  }
  bool operator==(const CompiledRank&) const = default;
};

// The metric of a distance operator: <=> cosine, <-> L2, <#> negative dot.
VectorMetric metric_of(sql::DistanceOp op);

// Copies of both operands when either needs binding, else none.
KeptPoint keep_point_operands(const sql::PointArg& point);

// The ready text index over `column` ("a text index"), then the query bound
// in its match mode; the source is kept when it needs binding.
LangResult<RankQuery> compile_rank_query(CompileCtx& ctx, uint32_t collection, std::string_view column,
                                         const sql::TsQuery& query);

// Called once the WHERE has compiled, so the search record is complete.
// Children compile left before right; the first error wins. Depth and leaf
// limits are the engine's, checked when the statement is planned.
LangResult<CompiledRank> compile_rank_expr(CompileCtx& ctx, uint32_t collection, const sql::ScoreTree& tree);

// `Add(Mul(SearchScore, Number(0.5)), TextRank(4))`: for tests and notes.
void fmt_debug(const CompiledRank& rank, std::string& out);

}  // namespace dravino::lang::compile
