// The value of a compiled ranking expression for one candidate. Each leaf
// takes what the candidate's driver already holds (its scalar posting, its
// nearest or point posting, the Text driver's term counts) and reads the
// stored row only when nothing else answers, at most once per candidate.
// Arithmetic is IEEE binary64; a quotient by either zero is NaN.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/geometry/shape.h"
#include "core/engine/index/text/text_score_state.h"
#include "core/engine/query/driver_candidate.h"
#include "core/engine/query/rank/rank_request.h"
#include "core/engine/query/row_reader.h"
#include "core/engine/query/score_expr.h"
#include "core/engine/run/budget_meter.h"
#include "core/engine/run/query_error.h"

namespace dravino::engine::query::rank {

// What one run lends every evaluation.
struct ScoreRun {
  database::Database& db;
  RowReader& reader;
  index::text::TextScoreState& text;
  run::BudgetMeter& meter;
  // The centre of the Nearest walk that drives the candidates, if one does:
  // a Distance leaf takes a nearest posting's distance only when its own
  // centre is this one, bit for bit.
  std::optional<geometry::Position> nearest_centre;
};

// The expression's value for `candidate`, filling `slots` when a leaf needs
// the row (counting one row decode when it was empty). Missing values are
// no errors: a scalar leaf scores 0, a bm25 leaf that does not match 0, a
// search_score leaf with a group unmatched 0, a vector leaf without a
// vector -inf, a distance leaf without a point +inf. Errors: the row
// read's, the field readers', the text check's (verify_text_candidate),
// Corrupt "prepared text query exceeds its term bound", a TextPostings
// refusal, score_exact_candidate's and score_scalar_value's. The right
// operand is not evaluated after the left one failed.
run::QueryResult<double> evaluate_score_expr(ScoreRun& run, const ScoreExpr& expr, const DriverCandidate& candidate,
                                             RowSlots& slots);

// The number a scalar leaf's key stands for: null 0, false 0, true 1, an
// integer its nearest double, a real itself. Corrupt "score scalar is not
// numeric" for a Text value; decode_scalar_order_key's errors.
run::QueryResult<double> score_scalar_value(const catalog::IndexDescriptor& index, std::span<const uint8_t> key);

}  // namespace dravino::engine::query::rank
