/*
 * Compiles a parsed score tree into an executable one and answers questions about the result.
 * compile_score_expr checks the limits for a node and hands it to Compiler, whose operand method
 * calls back for each child one level deeper. All nodes share one leaf counter through a
 * reference, while depth is passed by value. The compiled tree is then walked by any_node for the
 * read checks and by bind_driver_text for marking text leaves.
 */
#include "core/engine/query/score_expr.h"

#include <type_traits>

#include "core/engine/database/resolve_query_index.h"
#include "core/engine/index/spatial/region.h"
#include "core/engine/index/spatial/spatial_descriptors.h"
#include "core/engine/query/scalar_filter.h"

namespace dravino::engine::query {
namespace {

using run::CandidateDriver;
using run::QueryError;
using run::QueryResult;

QueryError refusal(std::string_view text) { return QueryError::database(Error::invalid_input(text)); }

// Decides what counts toward the leaf limit, so a new leaf type that is not listed here would go
// uncounted.
bool is_leaf(const ScoreNode& node) {
  return std::holds_alternative<ScoreNode::Literal>(node.value) ||
         std::holds_alternative<ScoreNode::Scalar>(node.value) || std::holds_alternative<ScoreNode::Bm25>(node.value) ||
         std::holds_alternative<ScoreNode::SearchScore>(node.value) ||
         std::holds_alternative<ScoreNode::VectorSimilarity>(node.value) ||
         std::holds_alternative<ScoreNode::Distance>(node.value);
}

// The operands of an Add, Sub, Mul or Div; null for any other node.
template <typename Expr>
auto* binary_of(Expr& expr) {
  using Operands = std::conditional_t<std::is_const_v<Expr>, const ScoreExpr::Binary, ScoreExpr::Binary>;
  return std::visit(
      [](auto& node) -> Operands* {
        // The lambda's declared return type is needed because visit requires one type from all
        // alternatives, while the branches yield different pointer types.
        if constexpr (std::is_base_of_v<ScoreExpr::Binary, std::decay_t<decltype(node)>>) return &node;
        return nullptr;
      },
      expr.value);
}

// Calls `visit` on every node, binary nodes left operand first, until it
// answers true.
template <typename Visit>
bool any_node(const ScoreExpr& expr, const Visit& visit) {
  if (visit(expr)) return true;
  if (const auto* neg = std::get_if<ScoreExpr::Neg>(&expr.value)) return any_node(*neg->operand, visit);
  const auto* binary = binary_of(expr);
  return binary && (any_node(*binary->left, visit) || any_node(*binary->right, visit));
}

bool is_numeric(const store::Kind& kind) {
  using Tag = store::Kind::Tag;
  return kind.tag() == Tag::Int || kind.tag() == Tag::Real || kind.tag() == Tag::Bool;
}

// The index is resolved and its descriptor checked before the centre, so an index error is
// reported ahead of a bad coordinate.
QueryResult<ScoreExpr> compile_distance(database::Database& db, uint32_t collection, const ScoreNode::Distance& leaf) {
  auto descriptor =
      database::resolve_query_index(db, collection, leaf.index, catalog::IndexFamily::SpatialPoint, "spatial-point");
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  if (auto checked = index::spatial::check_point_descriptor(*descriptor); !checked) {
    return std::unexpected(QueryError::from_engine(std::move(checked.error())));
  }
  // A centre off the globe would score NaN for every candidate.
  if (auto ok = index::spatial::check_longitude(leaf.lon); !ok) return std::unexpected(refusal(ok.error()));
  if (auto ok = index::spatial::check_latitude(leaf.lat); !ok) return std::unexpected(refusal(ok.error()));
  return ScoreExpr{ScoreExpr::Distance{std::move(*descriptor), leaf.lon, leaf.lat}};
}

// Visitor for one node at the given depth. For an Add of a and Neg of b at depth 5, a and the Neg
// compile at depth 6 and b at depth 7, while the shared counter rises by 2.
struct Compiler {
  database::Database& db;
  uint32_t collection;
  uint64_t depth;
  uint64_t& leaves;

  // Refuses a missing child before dereferencing it. The compiled child goes on the heap because
  // an expression cannot hold another of its own type by value.
  QueryResult<ScoreExpr::Operand> operand(const ScoreNode::Operand& node) const {
    if (!node) return std::unexpected(refusal("score expression operand is missing"));
    auto compiled = compile_score_expr(db, collection, *node, depth + 1, leaves);
    if (!compiled) return std::unexpected(std::move(compiled.error()));
    return std::make_unique<ScoreExpr>(std::move(*compiled));
  }
  // The left operand compiles fully before the right, so its error wins and its leaves are counted
  // first. The inner braces in the result initialise the Binary base that holds both operands.
  template <typename Node, typename Compiled>
  QueryResult<ScoreExpr> binary(const Node& node) const {
    auto left = operand(node.left);
    if (!left) return std::unexpected(std::move(left.error()));
    auto right = operand(node.right);
    if (!right) return std::unexpected(std::move(right.error()));
    return ScoreExpr{Compiled{{std::move(*left), std::move(*right)}}};
  }

  QueryResult<ScoreExpr> operator()(const ScoreNode::Literal& leaf) const {
    return ScoreExpr{ScoreExpr::Literal{leaf.value}};
  }
  QueryResult<ScoreExpr> operator()(const ScoreNode::Scalar& leaf) const {
    auto descriptor = resolve_scalar_index(db, collection, leaf.index);
    if (!descriptor) return std::unexpected(std::move(descriptor.error()));
    // The scalar resolver accepts any kind, so a Text index passes it and is turned away only
    // here.
    if (!is_numeric(descriptor->kind)) {
      return std::unexpected(refusal("score scalar requires an Int, Real or Bool scalar index"));
    }
    return ScoreExpr{ScoreExpr::Scalar{std::move(*descriptor)}};
  }
  QueryResult<ScoreExpr> operator()(const ScoreNode::Bm25& leaf) const {
    auto query = index::text::prepare_text_query(db, collection, leaf.index, leaf.query, leaf.mode);
    if (!query) return std::unexpected(std::move(query.error()));
    return ScoreExpr{ScoreExpr::Bm25{leaf.mode, std::move(*query)}};
  }
  QueryResult<ScoreExpr> operator()(const ScoreNode::SearchScore& leaf) const {
    // The match mode is fixed to Search here, whereas a Bm25 leaf supplies its own and keeps it in
    // the compiled node.
    auto query = index::text::prepare_text_query(db, collection, leaf.index, leaf.query, index::text::TextMatch::Search);
    if (!query) return std::unexpected(std::move(query.error()));
    return ScoreExpr{ScoreExpr::SearchScore{std::move(*query)}};
  }
  QueryResult<ScoreExpr> operator()(const ScoreNode::VectorSimilarity& leaf) const {
    auto query = prepare_exact_vector_query(db, collection, leaf.index, leaf.vector, leaf.metric);
    if (!query) return std::unexpected(std::move(query.error()));
    return ScoreExpr{ScoreExpr::VectorSimilarity{leaf.metric, std::move(*query)}};
  }
  QueryResult<ScoreExpr> operator()(const ScoreNode::Distance& leaf) const {
    return compile_distance(db, collection, leaf);
  }
  QueryResult<ScoreExpr> operator()(const ScoreNode::Add& n) const { return binary<ScoreNode::Add, ScoreExpr::Add>(n); }
  QueryResult<ScoreExpr> operator()(const ScoreNode::Sub& n) const { return binary<ScoreNode::Sub, ScoreExpr::Sub>(n); }
  QueryResult<ScoreExpr> operator()(const ScoreNode::Mul& n) const { return binary<ScoreNode::Mul, ScoreExpr::Mul>(n); }
  QueryResult<ScoreExpr> operator()(const ScoreNode::Div& n) const { return binary<ScoreNode::Div, ScoreExpr::Div>(n); }
  QueryResult<ScoreExpr> operator()(const ScoreNode::Neg& n) const {
    auto inner = operand(n.operand);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return ScoreExpr{ScoreExpr::Neg{std::move(*inner)}};
  }
};

}  // namespace

// Only Scalar nodes are compared; a text, vector or distance leaf on the same index id does not
// make this true.
bool ScoreExpr::reads_index(uint64_t index) const {
  return any_node(*this, [index](const ScoreExpr& node) {
    const auto* scalar = std::get_if<Scalar>(&node.value);
    return scalar && scalar->index.id == index;
  });
}

// True as soon as one node needs something the driver does not supply. A scalar leaf on index 7 is
// covered by a Scalar driver on index 7, but not by one on index 8 or by a driver of another kind.
bool ScoreExpr::reads_beyond_driver(const CandidateDriver& driver) const {
  const auto drives = [&driver](CandidateDriver::Kind kind, uint64_t index) {
    return driver.kind == kind && driver.index == index;
  };
  return any_node(*this, [&](const ScoreExpr& node) {
    if (const auto* scalar = std::get_if<Scalar>(&node.value)) {
      return !drives(CandidateDriver::Kind::Scalar, scalar->index.id);
    }
    if (const auto* distance = std::get_if<Distance>(&node.value)) {
      // Either kind of driver over the same index covers a distance leaf, so both must fail to
      // match before it counts as a further read.
      return !drives(CandidateDriver::Kind::Spatial, distance->index.id) &&
             !drives(CandidateDriver::Kind::Nearest, distance->index.id);
    }
    // Expanded terms take their frequencies from the index; only a phrase's
    // adjacency needs the stored text.
    if (const auto* bm25 = std::get_if<Bm25>(&node.value)) return bm25->query.phrase_tokens.has_value();
    // Other leaves and the operators themselves do not count; any_node still goes on to an
    // operator's operands.
    return false;
  });
}

// Visits every text leaf and overwrites its reuse key, so a second call leaves nothing of an
// earlier binding.
void ScoreExpr::bind_driver_text(const index::text::PreparedTextQuery& driving, index::text::FrequencyReuseKey stream,
                                 bool few_terms) {
  using Stream = index::text::FrequencyReuseKey::Stream;
  const auto mark = [&](index::text::PreparedTextQuery& query) {
    // Reuse needs the same index, mode and terms as the driving query, and few_terms set. If one
    // differs, as with the same terms under another mode, the leaf gets the Own tag; the stream
    // word is copied in both cases.
    const bool same = few_terms && query.index.id == driving.index.id && query.mode == driving.mode &&
                      query.terms == driving.terms;
    query.frequency_reuse_key = {same ? stream.tag : Stream::Own, stream.word};
  };
  if (auto* bm25 = std::get_if<Bm25>(&value)) {
    mark(bm25->query);
  } else if (auto* search = std::get_if<SearchScore>(&value)) {
    mark(search->query);
  } else if (auto* neg = std::get_if<Neg>(&value)) {
    neg->operand->bind_driver_text(driving, stream, few_terms);
  } else if (auto* binary = binary_of(*this)) {
    binary->left->bind_driver_text(driving, stream, few_terms);
    binary->right->bind_driver_text(driving, stream, few_terms);
  }
}

// The caller owns the leaf counter, and it is not reset here, so expressions compiled with the
// same counter share one limit. Leaves counted before a failure stay counted.
QueryResult<ScoreExpr> compile_score_expr(database::Database& db, uint32_t collection, const ScoreNode& node,
                                          uint64_t depth, uint64_t& leaves) {
  // Tested before the node is visited, so a tree that is too deep stops the recursion here. A node
  // exactly at the limit is still accepted.
  if (depth > kMaxScoreDepth) return std::unexpected(refusal("score expression depth exceeds 32"));
  if (is_leaf(node)) {
    // Stops at the maximum instead of wrapping to 0, which would pass the limit test below. The
    // leaf is counted before it is compiled, so one over the limit is refused without resolving
    // its index.
    if (leaves < UINT64_MAX) ++leaves;
    if (leaves > kMaxScoreLeaves) return std::unexpected(refusal("score expression has more than 8 leaves"));
  }
  return std::visit(Compiler{db, collection, depth, leaves}, node.value);
}

}  // namespace dravino::engine::query
