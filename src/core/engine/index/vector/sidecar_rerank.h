// The exact rerank both approximate searches end with: each int8 record
// they kept (a quantized entry or a graph node's head) is tied back to its
// row's sidecar through its locator, checked to be still the quantization
// of that sidecar, and scored exactly; the k nearest after the resume
// position are the page. Only reads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/index/vector/candidate.h"
#include "core/engine/index/vector/metric.h"
#include "core/engine/index/vector/work_callback.h"
#include "core/engine/store/error.h"

namespace dravino::engine::index::vector {

// One kept record and the row it copies.
struct RerankRecord {
  std::span<const uint8_t> record;
  uint64_t sequence = 0;
  uint32_t collection = 0;
};

// What one family's rerank checks its descriptor against, and its Corrupt
// texts.
struct RerankFamily {
  catalog::IndexFamily family;
  std::string_view descriptor_refusal;
  std::string_view locator_mismatch;
  std::string_view missing_sidecar;
  std::string_view stale_record;
};

// Sidecars a rerank found matching their records, kept while neither can
// have changed: a sidecar found here is neither read nor checked again.
class CheckedSidecars {
 public:
  virtual ~CheckedSidecars() = default;
  virtual const std::vector<uint8_t>* find(uint64_t sequence) const = 0;
  virtual void keep(uint64_t sequence, std::span<const uint8_t> sidecar) = 0;
  // Starts the memory's fetch of where find(sequence) looks first: a rerank
  // asks for all its records' together before it reads them one by one.
  virtual void prefetch(uint64_t sequence) const = 0;
};

// The records in the order given, each after a check through the callback
// (Cancelled when it fails) and again before its exact score: Failed on a
// poisoned Database; per record the descriptor refusal, the locator's
// errors with `locator_mismatch`, `missing_sidecar`, quantize_vector's
// refusals, `stale_record`, then Corrupt "exact vector sidecar length" for
// a query of another dimension and the distance's refusals.
Result<std::vector<VectorCandidate>> rerank_against_sidecars(
    database::Database& db, const catalog::IndexDescriptor& descriptor, const RerankFamily& family,
    std::span<const RerankRecord> records, size_t dimension, std::span<const float> query, double query_squared_norm,
    VectorMetric metric, uint64_t k, const std::optional<ResumePosition>& resume, const WorkCallback& work,
    CheckedSidecars* checked = nullptr);

}  // namespace dravino::engine::index::vector
