/*
 * Defines the orders that search results are ranked and resumed by, and keeps the best k of a
 * stream in bounded max-heaps. VectorTopK heaps the candidates themselves. QuantizedShortlist
 * heaps small key records that name a slot, and each slot points into one shared byte block, so
 * reordering never moves an entry. The shortlist's records are in heap order only from the moment
 * it reaches capacity; code that reads the root below that must either avoid it or build the heap
 * first.
 */
#include "core/engine/index/vector/candidate.h"

#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

#include "core/kernel/fault.h"

namespace dravino::engine::index::vector {

namespace {

// Caps the room taken up front, so a very large k does not allocate for candidates that may never
// come.
constexpr size_t kReservedCandidates = 1024;

}  // namespace

std::strong_ordering compare_candidates(const VectorCandidate& a, const VectorCandidate& b) {
  // Comparing the doubles themselves would give only a partial order, with NaN unordered. The
  // integer keys place every bit pattern, which the heaps and sorts need.
  return std::tuple(distance_key(a.distance), a.entity.collection.value, a.entity.sequence) <=>
         std::tuple(distance_key(b.distance), b.entity.collection.value, b.entity.sequence);
}

bool graph_hit_less(const GraphHit& a, const GraphHit& b) {
  return std::pair(distance_key(a.distance), a.sequence) < std::pair(distance_key(b.distance), b.sequence);
}

bool is_after_resume_position(const VectorCandidate& candidate, const ResumePosition& position) {
  const bool candidate_nan = std::isnan(candidate.distance);
  const bool position_nan = std::isnan(position.distance);
  // When just one side is NaN, the candidate is after exactly if it is that one. The keys alone
  // would put a NaN with its sign bit set before -inf.
  if (candidate_nan != position_nan) return candidate_nan;
  // Two NaNs skip the distance comparison, so differing payload bits cannot decide and the tie
  // goes to collection and sequence.
  if (!candidate_nan) {
    const int64_t c = distance_key(candidate.distance);
    const int64_t p = distance_key(position.distance);
    // Keys tell zeros apart: after a position at -0.0, a candidate at +0.0 counts as later
    // whatever its collection or sequence.
    if (c != p) return c > p;
  }
  if (candidate.entity.collection.value != position.collection) {
    return candidate.entity.collection.value > position.collection;
  }
  return candidate.entity.sequence > position.sequence;
}

VectorTopK::VectorTopK(size_t capacity) : capacity_(capacity) {
  // A full heap's root is read without an empty test; at capacity 0 an empty heap would count as
  // full.
  kernel::check(capacity >= 1, "a top-k keeps at least one candidate");
}

void VectorTopK::reserve_for_search() { heap_.reserve(std::min(capacity_, kReservedCandidates)); }

void VectorTopK::offer(const VectorCandidate& candidate) {
  if (heap_.size() == capacity_) {
    // With capacity 2 holding distances 1 and 5, an offer of 7 is dropped here, while 3 replaces
    // the 5. A candidate equal to the root is dropped too.
    if (!candidate_less(candidate, heap_.front())) return;
    // Moves the root to the back, where the new candidate overwrites it before being sifted up.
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
  // The heap holds one more than capacity for a moment, and the candidate just pushed may be the
  // one that goes.
  if (heap_.size() > capacity_) {
    std::pop_heap(heap_.begin(), heap_.end(), candidate_less);
    heap_.pop_back();
  }
}

double VectorTopK::admission_bound() const {
  // A candidate at exactly this distance can still enter on a lower collection or sequence, so a
  // caller may skip only what lies strictly above it.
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
  // The slot room also sizes the byte block when the first entry is filled, so reserving has to
  // come before the first entry to help there.
  slots_.reserve(std::min(capacity_, kReservedCandidates));
}

void QuantizedShortlist::fill(Slot& slot, std::span<const uint8_t> entry, uint64_t sequence, uint32_t collection,
                              double distance, uint32_t layout, uint16_t ordinal) {
  // A fresh slot has length 0, so its first entry is appended. A reused slot of equal length is
  // overwritten in place; otherwise the slot moves to the block's end.
  if (slot.length != entry.size()) {
    // The first entry sizes the block for as many as are reserved: every
    // entry of one index is as long.
    if (bytes_.empty()) bytes_.reserve(slots_.capacity() * entry.size());
    // An offset rather than a pointer, since the block may move as it grows.
    slot.at = bytes_.size();
    slot.length = entry.size();
    bytes_.insert(bytes_.end(), entry.begin(), entry.end());
  } else {
    std::copy(entry.begin(), entry.end(), bytes_.begin() + static_cast<ptrdiff_t>(slot.at));
  }
  slot.sequence = sequence;
  slot.collection = collection;
  slot.distance = distance;
  slot.layout = layout;
  slot.ordinal = ordinal;
}

void QuantizedShortlist::add(std::span<const uint8_t> entry, uint64_t sequence, uint32_t collection, double distance,
                             uint32_t layout, uint16_t ordinal) {
  uint32_t slot = static_cast<uint32_t>(slots_.size());
  if (free_.empty()) {
    slots_.emplace_back();
  } else {
    // A freed slot keeps its offset and length, so an entry of the same length reuses its bytes.
    slot = free_.back();
    free_.pop_back();
  }
  fill(slots_[slot], entry, sequence, collection, distance, layout, ordinal);
  heap_.push_back({distance_key(distance), collection, sequence, slot});
  // Short of capacity no offer reads the order: the records are heaped
  // once, when the shortlist fills, and sifted one by one only past that.
  if (heap_.size() == capacity_) {
    std::make_heap(heap_.begin(), heap_.end());
  } else if (heap_.size() > capacity_) {
    std::push_heap(heap_.begin(), heap_.end());
  }
}

void QuantizedShortlist::push(const QuantizedCandidate& candidate) {
  // Nothing is evicted here, so repeated pushes can take the shortlist past its capacity.
  add(candidate.entry, candidate.sequence, candidate.collection, candidate.distance, candidate.layout,
      candidate.ordinal);
}

void QuantizedShortlist::drop_root() {
  // Needs a valid heap: push_evict calls this only above capacity, and pop heaps the records first
  // when there are fewer.
  std::pop_heap(heap_.begin(), heap_.end());
  free_.push_back(heap_.back().slot);
  heap_.pop_back();
}

std::optional<QuantizedCandidate> QuantizedShortlist::pop() {
  if (heap_.empty()) return std::nullopt;
  if (heap_.size() < capacity_) std::make_heap(heap_.begin(), heap_.end());
  const Slot& root = slots_[heap_.front().slot];
  const std::span<const uint8_t> bytes = bytes_of(root);
  // The bytes are copied out before the slot is freed, so a later entry in that slot cannot change
  // the result.
  QuantizedCandidate popped{{bytes.begin(), bytes.end()}, root.sequence, root.collection, root.distance,
                            root.layout, root.ordinal};
  drop_root();
  return popped;
}

void QuantizedShortlist::offer(std::span<const uint8_t> entry, uint64_t sequence, uint32_t collection,
                               double distance, uint32_t layout, uint16_t ordinal) {
  if (heap_.size() < capacity_) {
    add(entry, sequence, collection, distance, layout, ordinal);
    return;
  }
  // Takes over the root's slot number, which plays no part in the comparison. A tie with the root
  // is refused.
  Ranked admitted{distance_key(distance), collection, sequence, heap_.front().slot};
  if (!(admitted < heap_.front())) return;
  // The admitted entry takes the root's slot and sinks from the root to its
  // place: one pass down the heap instead of a pop and a push.
  fill(slots_[admitted.slot], entry, sequence, collection, distance, layout, ordinal);
  const size_t n = heap_.size();
  size_t hole = 0;
  // With keys 9, 7, 8, 3 and an admitted 5, the larger child 8 moves up to the root, the hole at
  // index 2 has no children, and the result is 8, 7, 5, 3.
  for (size_t child = 1; child < n; child = 2 * hole + 1) {
    if (child + 1 < n && heap_[child] < heap_[child + 1]) ++child;
    if (!(admitted < heap_[child])) break;
    heap_[hole] = heap_[child];
    hole = child;
  }
  heap_[hole] = admitted;
}

void QuantizedShortlist::push_evict(const QuantizedCandidate& candidate) {
  push(candidate);
  if (heap_.size() > capacity_) drop_root();
}

double QuantizedShortlist::admission_bound() const {
  // The record holds only the integer key, so the distance itself is read from the slot.
  return heap_.size() < capacity_ ? std::numeric_limits<double>::infinity() : slots_[heap_.front().slot].distance;
}

std::vector<ShortlistedEntry> QuantizedShortlist::take_in_rerank_order() {
  // The small heap records are sorted; the sequences mostly decide, and
  // the full order only where they tie.
  std::sort(heap_.begin(), heap_.end(), [this](const Ranked& a, const Ranked& b) {
    if (a.sequence != b.sequence) return a.sequence < b.sequence;
    const Slot& x = slots_[a.slot];
    const Slot& y = slots_[b.slot];
    return std::tuple(x.layout, x.ordinal, x.collection) < std::tuple(y.layout, y.ordinal, y.collection);
  });
  std::vector<ShortlistedEntry> entries;
  entries.reserve(heap_.size());
  for (const Ranked& kept : heap_) {
    const Slot& slot = slots_[kept.slot];
    entries.push_back({bytes_of(slot), slot.sequence, slot.collection, slot.distance, slot.layout, slot.ordinal});
  }
  // The byte block is left alone, because the returned spans point into it.
  heap_.clear();
  slots_.clear();
  free_.clear();
  return entries;
}

}  // namespace dravino::engine::index::vector
