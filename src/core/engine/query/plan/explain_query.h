// The explanation of a prepared query: how it produces its candidates, how
// each filter is known to hold, how the rows are ordered and what they
// carry, built from the prepared query alone (storage is never read), and
// the lines EXPLAIN prints for it. Indexes print as "name (field)",
// coordinates with six decimals, metres with one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/query/plan/prepared_query.h"
#include "core/engine/query/scalar_key_range.h"
#include "core/engine/query/score_expr.h"
#include "core/engine/run/candidate_driver.h"

namespace dravino::engine::query::plan {

// How a candidate is known to pass a filter; the codes are stable.
enum class FilterEvidence : uint8_t {
  DriverWalk = 0,
  MembershipBuilt = 1,
  MembershipUnbuilt = 2,
  MembershipOverflow = 3,
  IndexProbe = 4,
  CarriedKey = 5,
  Row = 6,
  Folded = 7,
  TraversalFrontier = 8,
};

struct FilterExplanation {
  FilterEvidence evidence = FilterEvidence::Row;
  uint64_t evidence_position = 0;  // Folded: the filter that answers both
  std::string description;
  std::optional<std::string> index_name;
  std::optional<std::string> field_name;
  std::string kind_name;  // "scalar", "json", "graph", "point", "geometry", "text", "key", "boolean"
  uint64_t position = 0;
};

struct QueryExplanation {
  std::optional<uint64_t> limit;
  std::string walk;
  std::vector<FilterExplanation> filters;
  std::string order_description;
  std::vector<std::string> score_leaves;  // Score order only
  std::vector<std::string> projection;
  run::CandidateDriver driver;
  std::string order_name;  // "entity_id", "scalar", ..., "edge"
  bool scan = false;       // the driver's work is proportional to the collection
  bool ranking_reads_row = false;
};

QueryExplanation explain_prepared_query(const PreparedQuery& query);

// "empty range", "= one encoded value", "IS NULL", "IS MISSING", or
// "range lower [9 bytes, upper unbounded bytes" ("[" inclusive, "("
// exclusive, each with its key's length).
std::string describe_key_range(const ScalarKeyRange& range);

// Appends one text per leaf of `expr`, left to right.
void describe_score_leaves(const ScoreExpr& expr, std::vector<std::string>& out);

// The words EXPLAIN prints for an evidence code.
std::string describe_filter_evidence(FilterEvidence evidence, uint64_t position);

// The driver, its walk and, for a driver that visits the whole collection,
// the SCAN note: the head of every driver section.
std::vector<std::string> driver_lines(const QueryExplanation& explanation);

// The lines EXPLAIN of a row SELECT prints for the explanation, in order:
// driver, walk, the SCAN note, filters, order, the score leaves of a
// ranking expression, limit, projection.
std::vector<std::string> explanation_lines(const QueryExplanation& explanation);

}  // namespace dravino::engine::query::plan
