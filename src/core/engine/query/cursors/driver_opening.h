// Opening a prepared driver: the checks its kind needs, the prefix and start
// key of its walk, the kernel cursor where the walk starts at one key, and
// the position after a page's resume point. Opening reads only the entries
// its seeks touch and charges nothing; the steps charge everything.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>

#include "core/engine/database/database_fwd.h"
#include "core/engine/query/cursors/driver_cursor.h"
#include "core/engine/query/cursors/prepared_driver.h"
#include "core/engine/query/graph_search.h"
#include "core/engine/run/candidate_pages.h"

namespace dravino::engine::query::cursors {

// The execution flags that opening reads: what the candidates carry.
namespace execution_flag {
inline constexpr uint32_t KEEP_ROWS = 1u << 0;           // Entities: the stored row
// Every driver: the stored row of each winner whose walk read it, for the
// writer that takes the page (DriverCandidate::handed_row, RankKey).
inline constexpr uint32_t HAND_ROWS_TO_WRITER = 1u << 1;
inline constexpr uint32_t KEEP_SCALAR_KEYS = 1u << 8;    // Scalar: the posting's key
inline constexpr uint32_t KEEP_EXTERNAL_KEYS = 1u << 16;  // Keys: the external key
inline constexpr uint32_t KEEP_GRAPH_EDGES = 1u << 24;    // Graph: the reaching edge
}  // namespace execution_flag

// What opening reads besides the driver. A membership producer passes the
// defaults: no flags, no resume point, ascending, no slots.
struct DriverOpening {
  uint32_t collection = 0;  // the query's
  // One slot per filter; only Graph reads them.
  std::span<const std::optional<GraphResult>> graph_results;
  uint32_t execution_flags = 0;
  const run::ResumePoint* resume = nullptr;  // none, like kind 255
  bool descending = false;                   // Scalar only
  // One slot per filter; only Membership reads them.
  std::span<const membership::MembershipSet> memberships;
  // The entities earlier pages yielded; only Geometry keeps it, to yield
  // each entity once.
  std::unordered_set<uint64_t> seen;
  // The page's working copy of the query's nearest walk; only Nearest
  // reads it, and borrows it for the cursor's life.
  NearestWalk* nearest_walk = nullptr;
};

// The cursor of `driver`, positioned at the start of its walk or at the
// resume point. Corrupt "boolean driver names no filter position", "a
// boolean driver opened before its membership set was built", "missing
// prepared graph result", "vamana graph descriptor family/kind", "prepared
// text query term lists differ in length"; Failed for a Database marked
// failed and Kernel (StorePoisoned) for a poisoned store, where the opening
// reads the store; Corrupt "resume point payload" for a distance, Hilbert
// or cell resume point of the wrong length; Corrupt "nearest walk missing
// from prepared query"; the seeks' errors.
run::QueryResult<DriverCursor> open_candidate_driver(database::Database& db, const PreparedDriver& driver,
                                                     DriverOpening opening);

// Adds the walk over the rows without a locator to an ExactVector cursor
// whose field a row may lack (no NOT NULL rule on it); any other cursor
// comes back unchanged. Called once, right after opening, for an
// ExactVector order.
run::QueryResult<DriverCursor> add_missing_vector_walk(DriverCursor cursor, database::Database& db);

// Where an ascending scalar walk restarts: at the resume row's own posting
// (kind 1; kind 0 over an Exact range); none for any other resume point.
std::optional<Bytes> scalar_resume_key(uint64_t index, const ScalarKeyRange& range, const run::ResumePoint& resume);
// Where a descending one restarts: above every posting of the resume row's
// key (kind 1), so each row sharing that key is walked again; else none.
std::optional<Bytes> scalar_resume_key_descending(uint64_t index, const run::ResumePoint& resume);

}  // namespace dravino::engine::query::cursors
