// Exact vector scans over an exact index, ranking rows by the exact distance
// of their sidecars to a query. Both only read.
//
// exact_vector_scan gives one page of winners: it collects every locator of
// the index (one forward walk of the index's keys), then walks the
// collection's sidecars once in key order, scores each sidecar a locator
// names by a merge of the two ascending sequences, and keeps the k nearest
// after the page's resume position. Its WorkCallback is charged kind 0 per
// locator, in batches of 256, and kind 1 per sidecar scored, with what is
// uncharged at every 256th sidecar visited (0 too); each walk charges what
// is left at its end. The limits it is given are one more than what the
// budget has left, so an overrun normally surfaces from the charge.
//
// score_exact_candidate scores one candidate the rank stage holds by two
// point reads, its locator (unless the posting that found it carries one)
// and its sidecar, charging the run's BudgetMeter as it goes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/index/vector/candidate.h"
#include "core/engine/index/vector/metric.h"
#include "core/engine/index/vector/work_callback.h"
#include "core/engine/run/budget_meter.h"
#include "core/engine/store/error.h"

namespace dravino::engine::index::vector {

// At most k candidates, best first, each after `resume` when one is given;
// k = 0 answers an empty list before anything is checked. Corrupt "exact
// vector descriptor family/kind", "exact vector locator key", "exact vector
// sidecar key", "indexed vector sidecar is missing"; the locator's and the
// distance's refusals; Kernel ResourceLimit "exact vector max_examined
// exceeded" past a limit; the callback's own error unchanged.
Result<std::vector<VectorCandidate>> exact_vector_scan(
    database::Database& db, const catalog::IndexDescriptor& descriptor, std::span<const float> query,
    VectorMetric metric, double query_squared_norm, uint64_t k, const std::optional<ResumePosition>& resume,
    uint64_t locator_limit, uint64_t sidecar_limit, const WorkCallback& work);

// The posting of a candidate found through an exact index itself: the index
// read and the locator it held.
struct ExactLocatorPosting {
  uint64_t index = 0;
  std::span<const uint8_t> locator;
};

// Which check a budget holder runs before each charge: the deadline alone,
// or the interrupt check and then the deadline, in which case the sidecar
// is scored by the probed form.
enum class BudgetHolder : uint8_t { DeadlineOnly, Interruptible };

// The distance of one candidate, none when its row has no entry in the
// index (which costs one VectorLocators). A posting from this same index
// saves the locator read and its charge; then each of VectorSidecars (1)
// and VectorLanes (the dimension) is charged after the holder's check.
// Engine failures come back as QueryError::from_engine makes them; a
// missing sidecar is Corrupt "exact vector locator points to missing
// sidecar".
run::QueryResult<std::optional<double>> score_exact_candidate(database::Database& db, EntityId candidate,
                                                              const std::optional<ExactLocatorPosting>& posting,
                                                              const catalog::IndexDescriptor& descriptor,
                                                              std::span<const float> query, double query_squared_norm,
                                                              VectorMetric metric, run::BudgetMeter& meter,
                                                              BudgetHolder holder);

}  // namespace dravino::engine::index::vector
