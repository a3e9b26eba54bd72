#include "core/engine/index/vector/candidate.h"

#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

#include "core/kernel/fault.h"

namespace dravino::engine::index::vector {

namespace {

constexpr size_t kReservedCandidates = 1024;

auto order_key(const QuantizedCandidate& c) { return std::tuple(distance_key(c.distance), c.collection, c.sequence); }

}  // namespace

std::strong_ordering compare_candidates(const VectorCandidate& a, const VectorCandidate& b) {
  return std::tuple(distance_key(a.distance), a.entity.collection.value, a.entity.sequence) <=>
         std::tuple(distance_key(b.distance), b.entity.collection.value, b.entity.sequence);
}

bool graph_hit_less(const GraphHit& a, const GraphHit& b) {
  return std::pair(distance_key(a.distance), a.sequence) < std::pair(distance_key(b.distance), b.sequence);
}

bool shortlist_less(const QuantizedCandidate& a, const QuantizedCandidate& b) { return order_key(a) < order_key(b); }

bool rerank_order_less(const QuantizedCandidate& a, const QuantizedCandidate& b) {
  return std::tuple(a.sequence, a.layout, a.ordinal, a.collection) <
         std::tuple(b.sequence, b.layout, b.ordinal, b.collection);
}

bool is_after_resume_position(const VectorCandidate& candidate, const ResumePosition& position) {
  const bool candidate_nan = std::isnan(candidate.distance);
  const bool position_nan = std::isnan(position.distance);
  if (candidate_nan != position_nan) return candidate_nan;
  if (!candidate_nan) {
    const int64_t c = distance_key(candidate.distance);
    const int64_t p = distance_key(position.distance);
    if (c != p) return c > p;
  }
  if (candidate.entity.collection.value != position.collection) {
    return candidate.entity.collection.value > position.collection;
  }
  return candidate.entity.sequence > position.sequence;
}

VectorTopK::VectorTopK(size_t capacity) : capacity_(capacity) {
  kernel::check(capacity >= 1, "a top-k keeps at least one candidate");
}

void VectorTopK::reserve_for_search() { heap_.reserve(std::min(capacity_, kReservedCandidates)); }

void VectorTopK::offer(const VectorCandidate& candidate) {
  if (heap_.size() == capacity_) {
    if (!candidate_less(candidate, heap_.front())) return;
    std::pop_heap(heap_.begin(), heap_.end(), candidate_less);
    heap_.back() = candidate;
  } else {
    heap_.push_back(candidate);
  }
  std::push_heap(heap_.begin(), heap_.end(), candidate_less);
}

void VectorTopK::push_evict(const VectorCandidate& candidate) {
  heap_.push_back(candidate);
  std::push_heap(heap_.begin(), heap_.end(), candidate_less);
  if (heap_.size() > capacity_) {
    std::pop_heap(heap_.begin(), heap_.end(), candidate_less);
    heap_.pop_back();
  }
}

double VectorTopK::admission_bound() const {
  return heap_.size() < capacity_ ? std::numeric_limits<double>::infinity() : heap_.front().distance;
}

std::vector<VectorCandidate> VectorTopK::into_sorted() && {
  std::stable_sort(heap_.begin(), heap_.end(), candidate_less);
  return std::move(heap_);
}

QuantizedShortlist::QuantizedShortlist(size_t capacity) : capacity_(capacity) {
  kernel::check(capacity >= 1, "a shortlist keeps at least one entry");
}

void QuantizedShortlist::reserve_for_search() {
  heap_.reserve(std::min(capacity_, kReservedCandidates));
  slots_.reserve(std::min(capacity_, kReservedCandidates));
}

void QuantizedShortlist::push(QuantizedCandidate candidate) {
  uint32_t slot = static_cast<uint32_t>(slots_.size());
  if (free_.empty()) {
    slots_.push_back(std::move(candidate));
  } else {
    slot = free_.back();
    free_.pop_back();
    slots_[slot] = std::move(candidate);
  }
  const QuantizedCandidate& kept = slots_[slot];
  heap_.push_back({distance_key(kept.distance), kept.collection, kept.sequence, slot});
  std::push_heap(heap_.begin(), heap_.end());
}

std::optional<QuantizedCandidate> QuantizedShortlist::pop() {
  if (heap_.empty()) return std::nullopt;
  std::pop_heap(heap_.begin(), heap_.end());
  const uint32_t slot = heap_.back().slot;
  heap_.pop_back();
  free_.push_back(slot);
  return std::move(slots_[slot]);
}

void QuantizedShortlist::offer(std::span<const uint8_t> entry, uint64_t sequence, uint32_t collection,
                               double distance, uint32_t layout, uint16_t ordinal) {
  if (heap_.size() < capacity_) {
    push({{entry.begin(), entry.end()}, sequence, collection, distance, layout, ordinal});
    return;
  }
  Ranked admitted{distance_key(distance), collection, sequence, heap_.front().slot};
  if (!(admitted < heap_.front())) return;
  // The admitted entry takes the root's slot and sinks from the root to its
  // place: one pass down the heap instead of a pop and a push.
  QuantizedCandidate& slot = slots_[admitted.slot];
  slot.entry.assign(entry.begin(), entry.end());
  slot.sequence = sequence;
  slot.collection = collection;
  slot.distance = distance;
  slot.layout = layout;
  slot.ordinal = ordinal;
  const size_t n = heap_.size();
  size_t hole = 0;
  for (size_t child = 1; child < n; child = 2 * hole + 1) {
    if (child + 1 < n && heap_[child] < heap_[child + 1]) ++child;
    if (!(admitted < heap_[child])) break;
    heap_[hole] = heap_[child];
    hole = child;
  }
  heap_[hole] = admitted;
}

void QuantizedShortlist::push_evict(QuantizedCandidate candidate) {
  push(std::move(candidate));
  if (heap_.size() > capacity_) pop();
}

double QuantizedShortlist::admission_bound() const {
  return heap_.size() < capacity_ ? std::numeric_limits<double>::infinity() : slots_[heap_.front().slot].distance;
}

std::vector<QuantizedCandidate> QuantizedShortlist::take_in_rerank_order() {
  // The small heap records are sorted, each entry then moved once; the
  // sequences mostly decide, and the full order only where they tie.
  std::sort(heap_.begin(), heap_.end(), [this](const Ranked& a, const Ranked& b) {
    if (a.sequence != b.sequence) return a.sequence < b.sequence;
    return rerank_order_less(slots_[a.slot], slots_[b.slot]);
  });
  std::vector<QuantizedCandidate> entries;
  entries.reserve(heap_.size());
  for (const Ranked& kept : heap_) entries.push_back(std::move(slots_[kept.slot]));
  heap_.clear();
  slots_.clear();
  free_.clear();
  return entries;
}

}  // namespace dravino::engine::index::vector
