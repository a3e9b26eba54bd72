// ScoreExpr: a ranking expression compiled once per prepared query, with
// every leaf's index resolved and its query prepared. At most 32 levels and
// 8 leaves bound the work per candidate and the recursion. The walkers
// answer what the executors ask of an expression before they run it: which
// scalar index it reads, whether it needs a candidate's stored row, and
// which of its text leaves reuse the driving text walk's frequencies.
#pragma once

#include <cstdint>
#include <memory>
#include <variant>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/index/text/prepared_text_query.h"
#include "core/engine/index/vector/metric.h"
#include "core/engine/query/typed_query.h"
#include "core/engine/query/vector_query.h"
#include "core/engine/run/candidate_driver.h"
#include "core/engine/run/query_error.h"

namespace dravino::engine::query {

inline constexpr uint64_t kMaxScoreDepth = 32;
inline constexpr uint64_t kMaxScoreLeaves = 8;

struct ScoreExpr {
  using Operand = std::unique_ptr<ScoreExpr>;

  struct Literal {
    double value = 0;
  };
  // Over an Int, Real or Bool field.
  struct Scalar {
    catalog::IndexDescriptor index;
  };
  struct Bm25 {
    index::text::TextMatch mode = index::text::TextMatch::Any;
    index::text::PreparedTextQuery query;  // prepared in `mode`
  };
  struct SearchScore {
    index::text::PreparedTextQuery query;  // prepared in Search mode
  };
  struct VectorSimilarity {
    index::vector::VectorMetric metric = index::vector::VectorMetric::Cosine;
    PreparedVectorQuery query;
  };
  // Metres on the WGS84 ellipsoid from a checked centre, in degrees.
  struct Distance {
    catalog::IndexDescriptor index;
    double lon = 0;
    double lat = 0;
  };
  struct Binary {
    Operand left;
    Operand right;
  };
  struct Add : Binary {};
  struct Sub : Binary {};
  struct Mul : Binary {};
  struct Div : Binary {};
  struct Neg {
    Operand operand;
  };

  // The alternatives number as the typed query's ScoreNode kinds.
  std::variant<Literal, Scalar, Bm25, SearchScore, VectorSimilarity, Distance, Add, Sub, Mul, Div, Neg> value;

  uint8_t tag() const { return static_cast<uint8_t>(value.index()); }

  // Whether a Scalar leaf reads `index`.
  bool reads_index(uint64_t index) const;

  // Whether evaluating may need the candidate's stored row under `driver`:
  // a Scalar leaf unless the Scalar driver walks its index, a Distance leaf
  // unless the Spatial or Nearest driver walks its index, a Bm25 leaf whose
  // query is a phrase (its adjacency is settled on the stored text).
  bool reads_beyond_driver(const run::CandidateDriver& driver) const;

  // Marks every Bm25 and SearchScore leaf: `stream` when `few_terms` (the
  // driving query has at most 8 terms) and the leaf's query has the driving
  // query's index, mode and terms, else Own; the mark keeps the stream's
  // filter position either way.
  void bind_driver_text(const index::text::PreparedTextQuery& driving, index::text::FrequencyReuseKey stream,
                        bool few_terms);
};

// Compiles `node` at `depth` (the root is 1); `leaves` counts the leaves met
// so far, depth first, left before right. InvalidInput "score expression
// depth exceeds 32" before anything else of a node; "score expression has
// more than 8 leaves" before the ninth leaf's index is resolved; "score
// scalar requires an Int, Real or Bool scalar index"; a Distance centre
// through the longitude and latitude checks. The index resolvers' and query
// preparers' errors pass through.
run::QueryResult<ScoreExpr> compile_score_expr(database::Database& db, uint32_t collection, const ScoreNode& node,
                                               uint64_t depth, uint64_t& leaves);

}  // namespace dravino::engine::query
