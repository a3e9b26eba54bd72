// The approximate search of a quantized index: one page of the k nearest
// rows. Entries are scored on their int8 lanes (a walk of the index's keys,
// or point reads of a given candidate list), the ef best are shortlisted,
// and the shortlist is reranked exactly from the rows' sidecars after each
// entry is checked to be still the quantization of its sidecar. Only reads.
//
// The WorkCallback is charged kind 0 per entry put to a row test and kind 1
// per entry scored (in batches of 256 during a walk, with what is pending
// at the end), and kind 1 with 0 as a pure check: once at the start, once
// per listed candidate examined, before every 256th lane of a listed
// candidate, and twice per reranked entry. A failing callback ends the
// search with its own error at the start and in a walk's reports, and with
// Cancelled elsewhere (its caller keeps the real cause).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/index/vector/approximate_distance.h"
#include "core/engine/index/vector/candidate.h"
#include "core/engine/index/vector/metric.h"
#include "core/engine/index/vector/work_callback.h"
#include "core/engine/store/error.h"

namespace dravino::engine::index::vector {

// One row of a candidate list.
struct FilteredCandidate {
  uint64_t sequence = 0;
  uint32_t collection = 0;
};

// Whether a row may be scored; the rank stage tests its membership sets.
using RowTest = std::function<bool(uint64_t sequence)>;

// Every entry of the index; only the listed rows (of the index's
// collection, sequences strictly ascending); or the entries a test admits.
using QuantizedRestriction = std::variant<std::monostate, std::span<const FilteredCandidate>, const RowTest*>;

struct QuantizedSearchResult {
  std::vector<VectorCandidate> hits;  // at most k, best first
  uint32_t ef = 0;
  // Listed candidates examined, or index entries scored.
  uint64_t work = 0;
  uint64_t reranked = 0;
  VectorScanKind kind = VectorScanKind::SymmetricInt8ScanV1;
};

struct QuantizedSearchRequest {
  uint64_t index = 0;
  std::span<const float> query;
  VectorMetric metric = VectorMetric::L2;
  uint64_t k = 0;
  uint64_t ef = 0;
  QuantizedRestriction restriction;
  std::optional<ResumePosition> resume;
  uint64_t max_examined = UINT64_MAX;  // entries or candidates examined
  uint64_t max_scored = UINT64_MAX;    // entries scored in a walk
};

// InvalidInput "quantized vector search requires 1 <= k <= ef <= 65536"
// before the index is read, "index is not a quantized vector index", "index
// is not ready", "query vector has wrong dimension or non-finite lane",
// "cosine query vector must have nonzero norm", "filtered candidates must
// be same-collection, sorted and unique"; Kernel ResourceLimit "quantized
// vector max_examined exceeded" on reaching entry max_examined + 1, and
// "quantized vector max_scored exceeded"; Corrupt for damage, among them
// "quantized vector entry differs from authoritative sidecar".
Result<QuantizedSearchResult> quantized_search(database::Database& db, const QuantizedSearchRequest& request,
                                               const WorkCallback& work);

// InvalidInput as above unless every listed row is of `collection` and the
// sequences strictly ascend; any other restriction passes.
Result<void> check_filtered_candidates(uint32_t collection, const QuantizedRestriction& restriction);

// One listed candidate's examination: a check through the callback
// (Cancelled when it fails), then the limit, then the count.
Result<void> note_quantized_examined(uint64_t& examined, uint64_t max_examined, const WorkCallback& work);

// Scores one listed candidate's stored entry and pushes it onto the
// shortlist (push then evict at capacity ef). Corrupt "quantized vector
// approximate scoring" when the query cannot be scored.
Result<void> quantized_score_candidates(database::Database& db, const catalog::IndexDescriptor& descriptor,
                                        FilteredCandidate candidate, std::span<const uint8_t> entry, size_t dimension,
                                        std::span<const float> query, VectorMetric metric,
                                        QuantizedShortlist& shortlist, const WorkCallback& work);

// The shortlist's entries in sequence order, each checked against its
// sidecar and scored exactly; the k nearest after `resume`, best first.
Result<std::vector<VectorCandidate>> quantized_rerank(database::Database& db,
                                                      const catalog::IndexDescriptor& descriptor,
                                                      QuantizedShortlist& shortlist, std::span<const float> query,
                                                      double query_squared_norm, VectorMetric metric, uint64_t k,
                                                      const std::optional<ResumePosition>& resume,
                                                      const WorkCallback& work);

}  // namespace dravino::engine::index::vector
