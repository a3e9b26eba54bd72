#include "core/engine/index/vector/sidecar_rerank.h"

#include <algorithm>

#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/index/vector/indexed_vector.h"
#include "core/engine/index/vector/quantized_entry.h"

namespace dravino::engine::index::vector {

namespace {

// The bytes the memory hands over at a time.
constexpr size_t kRerankLine = 64;

}  // namespace

Result<std::vector<VectorCandidate>> rerank_against_sidecars(Database& db, const IndexDescriptor& descriptor,
                                                             const RerankFamily& family,
                                                             std::span<const RerankRecord> records, size_t dimension,
                                                             std::span<const float> query, double query_squared_norm,
                                                             VectorMetric metric, uint64_t k,
                                                             const std::optional<ResumePosition>& resume,
                                                             const WorkCallback& work, CheckedSidecars* checked) {
  if (db.poisoned()) return std::unexpected(Error::failed());
  // Every check comes first, record by record; the checked sidecars are
  // then scored together, which cannot fail.
  std::vector<std::vector<uint8_t>> read;
  read.reserve(records.size());
  std::vector<const uint8_t*> sidecars;
  sidecars.reserve(records.size());
  if (checked) {
    for (const RerankRecord& kept : records) checked->prefetch(kept.sequence);
  }
  bool matched = false;
  uint32_t matched_layout = 0;
  uint16_t matched_ordinal = 0;
  for (const RerankRecord& kept : records) {
    if (auto r = check_work(work); !r) return std::unexpected(std::move(r.error()));
    if (auto r = vector_index_dimension(descriptor, family.family, family.descriptor_refusal); !r) {
      return std::unexpected(std::move(r.error()));
    }
    const QuantizedEntry head = view_quantized_record(kept.record);
    // A row's records mostly share one layout: a locator that matched
    // matches again while the rerank reads, unless the Database fails.
    if (!matched || head.layout != matched_layout || head.ordinal != matched_ordinal) {
      auto ordinal = check_vector_locator(db, descriptor, head.layout, head.ordinal, family.locator_mismatch);
      if (!ordinal) return std::unexpected(std::move(ordinal.error()));
      matched_layout = head.layout;
      matched_ordinal = *ordinal;
      matched = true;
    } else if (db.poisoned()) {
      return std::unexpected(Error::failed());
    }
    const std::vector<uint8_t>* sidecar = checked ? checked->find(kept.sequence) : nullptr;
    if (sidecar == nullptr) {
      auto fetched = read_store_key(db, catalog::vector_sidecar_key(kept.collection, kept.sequence, matched_ordinal));
      if (!fetched) return std::unexpected(std::move(fetched.error()));
      if (!*fetched) return std::unexpected(Error::corrupt(family.missing_sidecar));
      auto same = is_quantization_of(kept.record, **fetched, dimension);
      if (!same) return std::unexpected(std::move(same.error()));
      if (!*same) return std::unexpected(Error::corrupt(family.stale_record));
      if (checked) checked->keep(kept.sequence, **fetched);
      sidecar = &read.emplace_back(std::move(**fetched));
    }
    if (query.size() != dimension) return std::unexpected(Error::corrupt("exact vector sidecar length"));
    if (auto r = check_work(work); !r) return std::unexpected(std::move(r.error()));
    // A sidecar that quantized is the dimension's length and finite: its
    // distance has no refusal left.
    // The scoring after the checks reads it; its fetch starts now.
    for (size_t at = 0; at < sidecar->size(); at += kRerankLine) __builtin_prefetch(sidecar->data() + at);
    sidecars.push_back(sidecar->data());
  }
  const std::vector<double> wide(query.begin(), query.end());
  std::vector<double> distances(sidecars.size());
  exact_vector_distances(sidecars, wide, metric, query_squared_norm, distances);
  VectorTopK top(k);
  top.reserve_for_search();
  // Two candidates that compare equal are alike in every field, so a full
  // list may refuse one not less than its worst without growing first: it
  // keeps the same k either way.
  for (size_t i = 0; i < records.size(); ++i) {
    const VectorCandidate candidate{distances[i], {records[i].sequence, {records[i].collection}}};
    if (!resume || is_after_resume_position(candidate, *resume)) top.offer(candidate);
  }
  return std::move(top).into_sorted();
}

}  // namespace dravino::engine::index::vector
