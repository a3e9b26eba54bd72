/*
 * Computes a ranking score by walking an expression tree recursively, with an evaluator overload
 * for each kind of node. Leaves look first at the candidate's posting or term counts where those
 * can answer, and otherwise go to the row slots or an index; a row decoded for one leaf stays in
 * the slots, so later leaves of the same candidate can reuse it. The slots must therefore belong
 * to the candidate being scored. Errors travel up as unexpected values and end the walk, while
 * missing data becomes a number.
 */
#include "core/engine/query/rank/score_evaluation.h"

#include <bit>
#include <cmath>
#include <limits>

#include "core/engine/index/text/database_tree.h"
#include "core/engine/query/filters/candidate_row.h"
#include "core/engine/query/filters/text_verification.h"
#include "core/engine/query/rank/distance_order.h"
#include "core/engine/query/rank/exact_order.h"
#include "core/engine/query/rank/scalar_order.h"

namespace dravino::engine::query::rank {

using run::QueryResult;
using store::BudgetResource;

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// The bits of a quiet NaN, spelled out so that each quotient by zero has the same pattern.
constexpr uint64_t kQuotientNaN = 0x7FF8000000000000;
constexpr size_t kMaxScoreTerms = 64;
constexpr auto kFullCheck = run::BudgetMeter::Step::InterruptThenDeadline;


// Holds only references, so the run, candidate and slots must outlive it; one is built per
// evaluation.
class Evaluator {
 public:
  Evaluator(ScoreRun& run, const DriverCandidate& candidate, RowSlots& slots)
      : run_(run), c_(candidate), slots_(slots) {}

  QueryResult<double> operator()(const ScoreExpr& expr) { return std::visit(*this, expr.value); }

  QueryResult<double> operator()(const ScoreExpr::Literal& leaf) { return leaf.value; }

  QueryResult<double> operator()(const ScoreExpr::Scalar& leaf) {
    // Index ids must agree, since the driver may walk a scalar index other than the one this leaf
    // names.
    if (const auto* p = posting<DriverPosting::Scalar>(); p && p->index == leaf.index.id) {
      return score_scalar_value(leaf.index, p->key);
    }
    if (auto row = fetch_row(); !row) return std::unexpected(std::move(row.error()));
    auto key = scalar_row_key(leaf.index, *slots_.decoded);
    if (!key) return std::unexpected(std::move(key.error()));
    return score_scalar_value(leaf.index, *key);
  }

  QueryResult<double> operator()(const ScoreExpr::Bm25& leaf) {
    auto score = filters::verify_text_candidate(run_.db, run_.reader, leaf.query, c_.entity.sequence,
                                                c_.entity.collection.value, c_.text_frequencies, slots_.decoded,
                                                slots_.raw, run_.text, run_.meter, kFullCheck);
    if (!score) return std::unexpected(std::move(score.error()));
    return score->value_or(0.0);
  }

  // Averages the best present term weight of each group: with two groups whose best weights are 3
  // and 5 the score is (3 + 5) / 2 = 4. A group with no present term makes the whole score 0,
  // whatever the other groups reached.
  QueryResult<double> operator()(const ScoreExpr::SearchScore& leaf) {
    const auto& query = leaf.query;
    const size_t n = query.terms.size();
    // Leaving here on no groups also keeps the division at the end from having a zero divisor.
    if (n == 0 || query.match_groups.empty()) return 0.0;
    if (n > kMaxScoreTerms) return run::query_failure(Error::corrupt("prepared text query exceeds its term bound"));
    std::vector<bool>& present = run_.text.candidate.matched;
    // The flags live in the run's shared text state, so they are sized and cleared here before
    // each use; a value left by an earlier candidate could otherwise count as a match.
    present.assign(n, false);
    if (filters::text_frequencies_stand_in(query, c_.text_frequencies)) {
      for (size_t i = 0; i < n; ++i) present[i] = c_.text_frequencies->tf[i] != 0;
    } else {
      for (size_t i = 0; i < n; ++i) {
        // Charged per term before its lookup, so a refused budget stops the loop with that term's
        // postings unread.
        if (auto ok = run_.meter.charge(BudgetResource::TextPostings, 1); !ok) {
          return std::unexpected(std::move(ok.error()));
        }
        auto tf = index::text::text_term_frequency(run_.db, query.index.id, query.terms[i], c_.entity.sequence,
                                                   run_.text);
        if (!tf) return run::query_failure(std::move(tf.error()));
        present[i] = tf->value_or(0) != 0;
      }
    }
    double total = 0;
    for (const auto& group : query.match_groups) {
      double best = -kInfinity;
      for (const index::text::FuzzyMatch& m : group) {
        // A NaN weight never wins: the comparison is false.
        if (m.term_index < n && present[m.term_index] && m.score > best) best = m.score;
      }
      // The best weight is still -inf when no term of the group was present or none had a usable
      // weight.
      if (!std::isfinite(best)) return 0.0;
      total += best;
    }
    return total / static_cast<double>(query.match_groups.size());
  }

  // Negated so that a nearer vector scores higher: an L2 square of 9 gives -3, while a distance of
  // 9 under another metric gives -9.
  QueryResult<double> operator()(const ScoreExpr::VectorSimilarity& leaf) {
    auto distance = exact_candidate_distance(run_.db, leaf.query, leaf.metric, c_, run_.meter);
    if (!distance) return std::unexpected(std::move(distance.error()));
    if (!*distance || std::isnan(**distance)) return -kInfinity;
    // The vector orders rank L2 by its square, which orders alike; an
    // expression adds, scales and compares the distance itself.
    return leaf.metric == index::vector::VectorMetric::L2 ? -std::sqrt(**distance) : -**distance;
  }

  QueryResult<double> operator()(const ScoreExpr::Distance& leaf) {
    const geometry::Position centre{leaf.lon, leaf.lat};
    if (auto held = posting_distance(leaf.index, centre, run_.nearest_centre, c_)) return *held;
    if (auto row = fetch_row(); !row) return std::unexpected(std::move(row.error()));
    auto metres = row_distance(leaf.index, centre, *slots_.decoded);
    if (!metres) return std::unexpected(std::move(metres.error()));
    return metres->value_or(kInfinity);
  }

  QueryResult<double> operator()(const ScoreExpr::Add& n) {
    return binary(n, [](double l, double r) { return l + r; });
  }
  QueryResult<double> operator()(const ScoreExpr::Sub& n) {
    return binary(n, [](double l, double r) { return l - r; });
  }
  QueryResult<double> operator()(const ScoreExpr::Mul& n) {
    return binary(n, [](double l, double r) { return l * r; });
  }
  QueryResult<double> operator()(const ScoreExpr::Div& n) {
    // The test matches -0.0 too. Without it 1 / 0 would be +inf instead of NaN.
    return binary(n, [](double l, double r) { return r == 0 ? std::bit_cast<double>(kQuotientNaN) : l / r; });
  }
  QueryResult<double> operator()(const ScoreExpr::Neg& n) {
    auto v = (*this)(*n.operand);
    if (!v) return v;
    return -*v;
  }

 private:
  template <typename P>
  const P* posting() const {
    return c_.posting ? std::get_if<P>(&c_.posting->value) : nullptr;
  }

  // The left operand goes first, so its charges and row reads come before the right's, and a row
  // it decoded is already in the slots for the right.
  template <typename Op>
  QueryResult<double> binary(const ScoreExpr::Binary& n, Op op) {
    auto left = (*this)(*n.left);
    if (!left) return left;
    auto right = (*this)(*n.right);
    if (!right) return right;
    return op(*left, *right);
  }

  // The candidate's row in the decoded slot; a decode the slot did not
  // already hold counts once.
  QueryResult<void> fetch_row() {
    // Noted before the fetch fills the slot; asked afterwards, the slot would hold a row either
    // way and no decode would be counted.
    const bool was_empty = !slots_.decoded.has_value();
    auto fetched = filters::fetch_candidate_row(run_.db, run_.reader, c_.entity.sequence, c_.entity.collection.value,
                                                slots_.decoded, slots_.raw, run_.meter, kFullCheck);
    if (!fetched) return fetched;
    if (was_empty) run_.meter.used().count_row_decode();
    return {};
  }

  ScoreRun& run_;
  const DriverCandidate& c_;
  RowSlots& slots_;
};

}  // namespace

QueryResult<double> evaluate_score_expr(ScoreRun& run, const ScoreExpr& expr, const DriverCandidate& candidate,
                                        RowSlots& slots) {
  Evaluator evaluate(run, candidate, slots);
  return evaluate(expr);
}

QueryResult<double> score_scalar_value(const catalog::IndexDescriptor& index, std::span<const uint8_t> key) {
  auto decoded = decode_scalar_order_key(index, key);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return std::visit(
      [](const auto& v) -> QueryResult<double> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, ScalarOrderValue::Null>) {
          return 0.0;
        } else if constexpr (std::is_same_v<V, bool>) {
          return v ? 1.0 : 0.0;
        } else if constexpr (std::is_same_v<V, int64_t>) {
          // Beyond 2^53 neighbours can merge: 9007199254740993 becomes 9007199254740992, so two
          // different keys may score alike.
          return static_cast<double>(v);
        } else if constexpr (std::is_same_v<V, double>) {
          return v;
        } else {
          return run::query_failure(Error::corrupt("score scalar is not numeric"));
        }
      },
      decoded->value);
}

}  // namespace dravino::engine::query::rank
